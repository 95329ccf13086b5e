// The loop's screen rate and its test switches in whole runs on the demo
// sets: the test screen's display rate and vsync, and the test load slowing
// each picture. (The present-rate tracker in a shown run measures the machine
// too: host_loop_screen_rate_tests.)
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "host/app_runner.h"
#include "host/loop/run_until.h"
#include "host/temp_folder.h"

namespace {

using kxtest::Outcome;
using kxtest::found;
using kxtest::run_until;


TEST(LoopPace, TheTestScreensRateAndVsync)
{
    struct Case {
        const char* what;
        const char* screen;  // KX3_TEST_SCREEN_HZ
        bool hidden;
        std::vector<std::string> lines;  // patterns of the log's lines
    };
    const Case cases[] = {
        // The display's rate after the comma; a hidden run's line has no note.
        {"hidden, the display's rate given", "30,144", true, {"screen: 144\\.00 Hz\n", "vsync: on\n"}},
        // A shown run's display takes a picture each refresh up to 126 Hz.
        {"shown, 126 Hz", "30,126", false, {"screen: 126\\.00 Hz \\(a picture each refresh\\)\n"}},
        {"shown, 127 Hz", "30,127", false, {"screen: 127\\.00 Hz\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kxtest::TempFolder data;
        // The frame limit only ends a run that outlives the test; it makes
        // the run a test run (no update check, nothing kept).
        std::vector<std::string> env = {"SDL_AUDIO_DRIVER=dummy", std::string("KX3_TEST_SCREEN_HZ=") + c.screen,
                                        "KX3_QUIT_AFTER=20000"};
        if (c.hidden)
            env.push_back("KX3_HIDDEN=1");
        // The smallest render scale: less work in a pass leaves its presents
        // more of the refresh to wait for.
        const Outcome r = run_until({"--roms", DEMO_DIR, "--scale", "1"}, env, data.path.string(), c.lines, 60);
        EXPECT_EQ(r.status, 0) << r.log;
        for (const std::string& line : c.lines)
            EXPECT_TRUE(found(r.log, line)) << line << "\n" << r.log;
    }
}

// KX3_TEST_LOAD "ms:seconds": each picture takes ms x the render scale
// squared longer until seconds + 5 after the start; the pace line's picture
// time shows it, and its count of the passes it made slow by their kind.
TEST(LoopPace, TheTestLoadSlowsEachPicture)
{
    kxtest::TempFolder data;
    const Outcome r = kxtest::run_program(
        {"--roms", DEMO_DIR, "--scale", "1"},
        {"SDL_AUDIO_DRIVER=dummy", "KX3_HIDDEN=1", "KX3_PACE_LOG=1", "KX3_TEST_LOAD=100:600", "KX3_QUIT_AFTER=200"},
        data.path.string());
    EXPECT_EQ(r.status, 0) << r.log;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.log, m, std::regex("; a picture ([0-9.]+) ms"))) << r.log;
    // Far above a picture's own time at scale 1, even on a loaded machine;
    // the load lasts well past a start that a loaded machine makes slow.
    EXPECT_GE(std::stod(m[1]), 100.0) << r.log;
    // Every pass is then over a refresh and a half; those that took up a run
    // of frames from the game thread count as second halves.
    std::smatch over;
    ASSERT_TRUE(std::regex_search(r.log, over,
                                  std::regex("passes over a refresh and a half: [0-9]+ \\(pictures only [0-9]+, first "
                                             "halves [0-9]+, second halves ([0-9]+), whole frames [0-9]+\\)")))
        << r.log;
    EXPECT_GT(std::stoi(over[1]), 0) << r.log;
}

}  // namespace
