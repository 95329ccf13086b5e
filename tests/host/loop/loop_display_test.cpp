// The loop's window events and test switches in a whole run on the demo
// sets, in a shown window on the X server (no window manager): the window
// resized and moved at a pass by the test resize, which frees the window
// scale, and the window's size and place kept in the settings at the end;
// the window's sizes in the log; the scripted virtual stick driving player 1
// and ending the run with a quit; F9's timings in the title and the log;
// SDL's fullscreen, which no window manager takes here, at the start, by F11
// and by the Display page's row.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "host/app_runner.h"
#include "host/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using kxtest::Outcome;
using kxtest::read_file;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(LoopDisplay, AResizedWindowIsFreeTheStickPlaysAndF9TimesTheFrames)
{
    kxtest::TempFolder dir;
    fs::create_directories(dir.path / "build");
    fs::create_directories(dir.path / "data");
    fs::create_directories(dir.path / "home");
    // A run of its own (no test run's frame limit, so the settings are
    // written at its end): no update check, and a home of its own for the
    // link scheme's desktop file.
    std::ofstream(dir.path / "data" / "settings.ini") << "window_scale = 1\nupdate_check = 0\nlanguage = en\n";
    const std::vector<std::string> env = {
        "SDL_AUDIO_DRIVER=dummy",
        "HOME=" + (dir.path / "home").string(),
        "XDG_DATA_HOME=" + (dir.path / "home").string(),
        "KX3_TEST_RESIZE=900x600+40+50@60",
        "KX3_TEST_WINDOW_LOG=1",
        "KX3_SHOT_AT=100",
        "KX3_KEYS=F9@20",
        "KX3_TEST_VJOY=h1@40,+0@70,q0@400",
        // SDL drops a stick's moves while no window of the program has the
        // keyboard's focus; with no window manager the focus follows the
        // pointer, which the moved and resized window may leave.
        "SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS=1",
    };
    const Outcome r = kxtest::run_program({"--roms", DEMO_DIR}, env, (dir.path / "data").string(), dir.path.string());
    EXPECT_EQ(r.status, 0) << r.log;

    // The virtual stick: attached at the start, a pad to player 1 through
    // the stick layout, its hat and axis 0 pressed at their passes, the quit.
    EXPECT_TRUE(has(r.log, "(test) a virtual stick: ")) << r.log;
    EXPECT_TRUE(has(r.log, "given a stick's layout")) << r.log;
    EXPECT_TRUE(has(r.log, "(test) the virtual stick: h1 at pass 40\n")) << r.log;
    EXPECT_TRUE(has(r.log, "(test) the virtual stick: +0 at pass 70\n")) << r.log;
    EXPECT_TRUE(has(r.log, "(test) player 1: up\n")) << r.log;
    EXPECT_TRUE(has(r.log, "(test) player 1: right\n")) << r.log;
    EXPECT_TRUE(has(r.log, "(test) the virtual stick: q0 at pass 400\n")) << r.log;
    EXPECT_TRUE(has(r.log, "quit after ")) << r.log;

    // The window at scale 1 (512 x 384), then resized by the test as a user
    // would: Free, and the log's window lines say so.
    EXPECT_TRUE(has(r.log, "window size 1x: 512 x 384 pixels")) << r.log;
    EXPECT_TRUE(has(r.log, "window size: resized to 900 x 600 pixels: Free\n")) << r.log;
    EXPECT_TRUE(has(r.log, "(test) pass 40: the window 512 x 384 pixels, window_scale 1, the picture 512.0 x 384.0, "
                           "its 4:3 512.0 x 384.0 at 0.0\n"))
        << r.log;
    EXPECT_TRUE(std::regex_search(r.log, std::regex("\\(test\\) pass 100: the window 900 x 600 pixels, window_scale 0, "
                                                    "the picture [0-9.]+ x 600.0, its 4:3 800.0 x 600.0 at 50.0\n")))
        << r.log;

    // F9: the title's timings every 2 s, in the log too.
    EXPECT_TRUE(std::regex_search(r.log, std::regex("  [0-9]x  [0-9.]+ frames/s  [0-9.]+ pictures/s  game [0-9.]+ "
                                                    "ms/frame  picture [0-9.]+ ms\n")))
        << r.log;

    // What the settings keep: the window Free, its size and place, the timings on.
    const std::string settings = read_file((dir.path / "data" / "settings.ini").string());
    for (const char* line : {"window_scale = 0\n", "window_w = 900\n", "window_h = 600\n", "window_x = 40\n",
                             "window_y = 50\n", "frame_timings = 1\n"})
        EXPECT_TRUE(has(settings, line)) << line << settings;

    const fs::path shot = dir.path / "build" / "host_window_at_100.png";
    ASSERT_TRUE(fs::exists(shot));
    std::error_code ec;
    fs::create_directories(KX3_SHOTS_DIR, ec);
    fs::copy_file(shot, std::string(KX3_SHOTS_DIR) + "/resized-free.png", fs::copy_options::overwrite_existing, ec);
}

size_t count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

// Fullscreen asked of an X server that has no window manager to give it: at
// the start (the setting on), twice by F11 and once by the Fullscreen row of
// Display > Picture. Each is refused and logged, every F11 asks again (the
// setting followed the window), and the settings end with fullscreen off.
TEST(LoopDisplay, FullscreenNobodyGivesIsLoggedAndLeftOff)
{
    kxtest::TempFolder dir;
    fs::create_directories(dir.path / "data");
    fs::create_directories(dir.path / "home");
    std::ofstream(dir.path / "data" / "settings.ini")
        << "fullscreen = 1\nwindow_scale = 1\nupdate_check = 0\nlanguage = en\n";
    const std::vector<std::string> env = {
        "SDL_AUDIO_DRIVER=dummy",
        "HOME=" + (dir.path / "home").string(),
        "XDG_DATA_HOME=" + (dir.path / "home").string(),
        "KX3_KEYS=F11@20,F11@40",
        // The menu from frame 100: Display, Picture, down to Fullscreen,
        // changed, then the menu closed.
        "KX3_MENU_KEYS_FROM=100",
        "KX3_MENU_KEYS=esc,down,enter,enter,down,down,enter,esc,esc,esc",
        "KX3_TEST_VJOY=q0@900",
        "SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS=1",
    };
    const Outcome r = kxtest::run_program({"--roms", DEMO_DIR}, env, (dir.path / "data").string(), dir.path.string());
    EXPECT_EQ(r.status, 0) << r.log;
    EXPECT_EQ(count(r.log, "fullscreen: on not taken by the window system: the window stays a window\n"), 4u)
        << r.log;
    const std::string settings = read_file((dir.path / "data" / "settings.ini").string());
    EXPECT_FALSE(has(settings, "fullscreen = 1")) << settings;
}

}  // namespace
