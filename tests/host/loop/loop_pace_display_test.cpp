// The loop's screen rate and its test switches in whole runs on the demo
// sets: the test screen's display rate and vsync, the present-rate tracker
// finding that the screen takes fewer pictures than its rate says (a shown
// window on the X server), and the test load slowing each picture.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "host/app_runner.h"
#include "host/temp_folder.h"

namespace {

using kxtest::Outcome;


bool found(const std::string& text, const std::string& pattern)
{
    return std::regex_search(text, std::regex(pattern));
}

// Runs the program on the demo sets with `env` until every one of the
// patterns `lines` is found in its log, or `limit_s` seconds have passed,
// then ends it as a user's quit would; the outcome with the log as it stood.
Outcome run_until(const std::vector<std::string>& args, const std::vector<std::string>& env,
                  const std::string& data, const std::vector<std::string>& lines, int limit_s)
{
    Outcome r;
    const pid_t pid = kxtest::start_program(args, env, data);
    if (pid < 0)
        return r;
    auto all = [&] {
        for (const std::string& line : lines)
            if (!found(r.log, line))
                return false;
        return true;
    };
    int status = 0;
    bool ended = false;
    for (int i = 0; i < limit_s * 10 && !all(); ++i) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            ended = true;
            break;
        }
        usleep(100000);
        r.log = kxtest::read_file(data + "/log.txt");
    }
    if (!ended) {
        kill(pid, SIGTERM);
        waitpid(pid, &status, 0);
    }
    r.status = kxtest::exit_status(status);
    r.log = kxtest::read_file(data + "/log.txt") + kxtest::read_file(data + "/stderr.txt");
    return r;
}

TEST(LoopPace, TheTestScreensRateVsyncAndWhatItReallyTakes)
{
    struct Case {
        const char* what;
        const char* screen;  // KX3_TEST_SCREEN_HZ
        bool hidden;
        std::vector<std::string> lines;  // patterns of the log's lines
    };
    const Case cases[] = {
        // A display that says 120 Hz while presents come at 60: the tracker
        // learns within a few seconds that the screen takes fewer pictures.
        // The figure it learns is what the presents show, 60 where the
        // machine draws a picture within a refresh, fewer where it does not
        // (two busy cores drew 25 to 30 a second at 1x, and the tracker said
        // 40, then 30): the figure follows the machine, so the run checks the
        // tracker at work in the loop, and its figures are the present-rate
        // tracker's own tests' (from present times of their own).
        {"shown, 60 on a display of 120", "60", false,
         {"screen: 120\\.00 Hz \\(a picture each refresh\\)\n", "vsync: on\n",
          "screen: takes [0-9]+ pictures a second, not 120 \\(presents [0-9.]+ ms apart\\): a picture a frame\n"}},
        // The display's rate after the comma; a hidden run's line has no note.
        {"hidden, the display's rate given", "30,144", true, {"screen: 144\\.00 Hz\n", "vsync: on\n"}},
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
