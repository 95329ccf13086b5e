// The loop's screen rate and its test switches in whole runs on the demo
// sets: the test screen's display rate and vsync, the present-rate tracker
// finding that the screen takes fewer pictures than its rate says (a shown
// window on the X server), and the test load slowing each picture.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "host/app_runner.h"
#include "host/temp_folder.h"

namespace {

using kxtest::Outcome;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(LoopPace, TheTestScreensRateVsyncAndWhatItReallyTakes)
{
    struct Case {
        const char* what;
        const char* screen;  // KX3_TEST_SCREEN_HZ
        bool hidden;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        // A display that says 120 Hz while presents come at 60: the tracker
        // learns it within a few seconds.
        {"shown, 60 on a display of 120", "60", false,
         {"screen: 120.00 Hz (a picture each refresh)\n", "vsync: on\n",
          "screen: takes 60 pictures a second, not 120 (presents "}},
        // The display's rate after the comma; a hidden run's line has no note.
        {"hidden, the display's rate given", "30,144", true, {"screen: 144.00 Hz\n", "vsync: on\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kxtest::TempFolder data;
        std::vector<std::string> env = {"SDL_AUDIO_DRIVER=dummy", std::string("KX3_TEST_SCREEN_HZ=") + c.screen,
                                        "KX3_QUIT_AFTER=300"};
        if (c.hidden)
            env.push_back("KX3_HIDDEN=1");
        const Outcome r = kxtest::run_program({"--roms", DEMO_DIR}, env, data.path.string());
        EXPECT_EQ(r.status, 0) << r.log;
        for (const std::string& line : c.lines)
            EXPECT_TRUE(has(r.log, line)) << line << "\n" << r.log;
    }
}

// KX3_TEST_LOAD "ms:seconds": each picture takes ms x the render scale
// squared longer until seconds + 5 after the start; the pace line's picture
// time shows it.
TEST(LoopPace, TheTestLoadSlowsEachPicture)
{
    kxtest::TempFolder data;
    const Outcome r = kxtest::run_program(
        {"--roms", DEMO_DIR, "--scale", "1"},
        {"SDL_AUDIO_DRIVER=dummy", "KX3_HIDDEN=1", "KX3_PACE_LOG=1", "KX3_TEST_LOAD=25:30", "KX3_QUIT_AFTER=200"},
        data.path.string());
    EXPECT_EQ(r.status, 0) << r.log;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.log, m, std::regex("; a picture ([0-9.]+) ms"))) << r.log;
    EXPECT_GE(std::stod(m[1]), 25.0) << r.log;
}

}  // namespace
