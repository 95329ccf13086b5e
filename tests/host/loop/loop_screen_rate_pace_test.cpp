// The present-rate tracker in a shown run on the demo sets: a display that
// says 120 Hz while presents come at 60. The tracker learns within a few
// seconds that the screen takes fewer pictures, and that it takes 60, where
// the machine draws a picture well within a refresh: on two busy cores that
// drew 25 to 30 pictures a second at 1x, presents never waited and the tracker
// said nothing, or 40 and then 30. So this runner measures the machine as
// much as the code; the tracker's rules are its own tests' (present times of
// their own), and the test command leaves this one out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/app_runner.h"
#include "host/loop/run_until.h"
#include "host/temp_folder.h"

namespace {

TEST(LoopScreenRate, AShownRunLearnsThatTheScreenTakesSixty)
{
    const std::vector<std::string> lines = {
        "screen: 120\\.00 Hz \\(a picture each refresh\\)\n", "vsync: on\n",
        "screen: takes [0-9]+ pictures a second, not 120 \\(presents [0-9.]+ ms apart\\): a picture a frame\n",
        "screen: takes 60 pictures a second[,\n]"};
    kxtest::TempFolder data;
    // The frame limit only ends a run that outlives the test; it makes the
    // run a test run (no update check, nothing kept). The smallest render
    // scale leaves a pass's presents more of the refresh to wait for.
    const kxtest::Outcome r = kxtest::run_until({"--roms", DEMO_DIR, "--scale", "1"},
                                                {"SDL_AUDIO_DRIVER=dummy", "KX3_TEST_SCREEN_HZ=60", "KX3_QUIT_AFTER=20000"},
                                                data.path.string(), lines, 60);
    EXPECT_EQ(r.status, 0) << r.log;
    for (const std::string& line : lines)
        EXPECT_TRUE(kxtest::found(r.log, line)) << line << "\n" << r.log;
}

}  // namespace
