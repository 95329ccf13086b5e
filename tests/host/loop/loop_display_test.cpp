// The loop's window events and test switches in a whole run on the demo
// sets, in a shown window on the X server (no window manager): the window
// resized and moved at a pass by the test resize, which frees the window
// scale, and the window's size and place kept in the settings at the end;
// the window's sizes in the log; the scripted virtual stick driving player 1,
// stepping the render scale and the picture's shape by the pad's chords and
// ending the run with a quit; the data folder's pad mappings read at the
// start; F9's timings in the title and the log; F3's restart in a hidden run;
// the rate taken for a display that gives none;
// SDL's fullscreen, which no window manager takes here, at the start, by F11
// and by the Display page's row; the screen filter, the brightness and the
// render scale chosen on the menu's pages showing in the picture beside the
// menu at once, while the game is paused under it; the distant textures the
// settings keep drawing the first picture.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "host/app_runner.h"
#include "host/png_pixels.h"
#include "host/temp_folder.h"
#include "host/loop/run_until.h"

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
    // A pad's mapping in the data folder.
    std::ofstream(dir.path / "data" / "gamecontrollerdb.txt")
        << "03000000091200000b00000000000000,Db Pad,a:b0,b:b1,platform:Linux,\n";
    const std::vector<std::string> env = {
        "SDL_AUDIO_DRIVER=dummy",
        "HOME=" + (dir.path / "home").string(),
        "XDG_DATA_HOME=" + (dir.path / "home").string(),
        "KX3_TEST_RESIZE=900x600+40+50@60",
        "KX3_TEST_WINDOW_LOG=1",
        "KX3_SHOT_AT=100",
        "KX3_KEYS=F9@20",
        "KX3_TEST_VJOY=h1@40,+0@70,b8@150,b4@152,b8@200,b5@202,q0@400",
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
    // The pad's own chords, View held and a shoulder pressed: the left one
    // steps the render scale on by one (from the scale the title shows
    // before), the right one the picture's shape from Fit (the whole
    // 900 x 600 window) to 4:3 (800 x 600).
    std::smatch title;
    ASSERT_TRUE(
        std::regex_search(r.log, title, std::regex("\\(test\\) pass 140: the title \"Ostrand 3 \\(Tavrin\\)  ([1-6])x")))
        << r.log;
    const int scale = std::stoi(title[1]);
    EXPECT_TRUE(has(r.log, "\nrender scale " + std::to_string(scale % 6 + 1) + "x\n")) << r.log;
    EXPECT_TRUE(has(r.log, "(test) pass 200: the window 900 x 600 pixels, window_scale 0, the picture 900.0 x 600.0"))
        << r.log;
    EXPECT_TRUE(has(r.log, "(test) pass 380: the window 900 x 600 pixels, window_scale 0, the picture 800.0 x 600.0"))
        << r.log;
    EXPECT_TRUE(has(r.log, "quit after ")) << r.log;
    EXPECT_TRUE(has(r.log, "pads: 1 mappings from " + (dir.path / "data" / "gamecontrollerdb.txt").string() + "\n"))
        << r.log;

    // A shown window's renderer presents a picture each refresh.
    EXPECT_TRUE(has(r.log, "\nvsync: on\n")) << r.log;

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

    // The window's title: the game's name, the 3D's render scale and the
    // picture's shape (or, once F9's first 2 s have passed, the timings).
    EXPECT_TRUE(std::regex_search(
        r.log, std::regex("\\(test\\) pass 40: the title \"Ostrand 3 \\(Tavrin\\)  [1-9]x  [^\"]+\"\n")))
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
// F3 restarts the game in a hidden run, watched until the log says so.
TEST(LoopDisplay, F3RestartsTheGame)
{
    kxtest::TempFolder data;
    // The frame limit only ends a run that outlives the test.
    const std::vector<std::string> env = {"SDL_AUDIO_DRIVER=dummy", "KX3_HIDDEN=1", "KX3_QUIT_AFTER=20000",
                                          "KX3_KEYS=F3@60"};
    const Outcome r =
        kxtest::run_until({"--roms", DEMO_DIR}, env, data.path.string(), {"the game restarted\n"}, 240);
    EXPECT_TRUE(has(r.log, "the game restarted\n")) << r.log;
}

// A display that gives no refresh rate (SDL's dummy driver says 0) is taken
// to be 60 Hz.
TEST(LoopDisplay, ADisplayWithNoRateIsTakenFor60Hz)
{
    kxtest::TempFolder data;
    const Outcome r = kxtest::run_program(
        {"--roms", DEMO_DIR}, {"SDL_VIDEO_DRIVER=dummy", "SDL_AUDIO_DRIVER=dummy", "KX3_HIDDEN=1", "KX3_QUIT_AFTER=30"},
        data.path.string());
    EXPECT_EQ(r.status, 0) << r.log;
    EXPECT_TRUE(has(r.log, "screen: 60.00 Hz\n")) << r.log;
}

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

// The game's picture to the right of the menu's panel (the right 45 % of the
// window, every row): its mean channel value, the mean of its even rows over
// that of its odd rows, and its sharpness: the mean difference of a channel
// between neighbouring pixels of a row.
struct Beside {
    double mean = 0;
    double even_over_odd = 0;
    double sharpness = 0;
};

Beside beside_the_menu(const std::string& path)
{
    int w = 0, h = 0;
    const std::vector<uint32_t> px = kxtest::png_pixels(path, w, h);
    Beside b;
    if (px.empty())
        return b;
    double rows[2] = {0, 0}, steps = 0;
    long count[2] = {0, 0};
    for (int y = 0; y < h; ++y)
        for (int x = w * 55 / 100; x < w; ++x) {
            const uint32_t p = px[size_t(y) * size_t(w) + size_t(x)];
            rows[y & 1] += double((p & 0xFF) + (p >> 8 & 0xFF) + (p >> 16 & 0xFF)) / 3.0;
            ++count[y & 1];
            if (x + 1 < w) {
                const uint32_t q = px[size_t(y) * size_t(w) + size_t(x) + 1];
                for (int shift = 0; shift < 24; shift += 8)
                    steps += std::abs(int(p >> shift & 0xFF) - int(q >> shift & 0xFF)) / 3.0;
            }
        }
    b.mean = (rows[0] + rows[1]) / double(count[0] + count[1]);
    b.sharpness = steps / double(count[0] + count[1]);
    b.even_over_odd = rows[1] > 0 ? (rows[0] / double(count[0])) / (rows[1] / double(count[1])) : 0;
    return b;
}

// Plays the menu keys `keys` over the game in a shown 1366 x 768 window
// (window scale 2 on the X server's 16:9 screen), with the settings lines
// `settings` added to the run's own; each "shot" among them is a picture of
// the page titled `page`, measured beside the menu.
std::vector<Beside> menu_walk_pictures(const fs::path& dir, const std::vector<std::string>& keys,
                                       const std::string& page, const std::string& settings = "")
{
    fs::create_directories(dir / "build");
    fs::create_directories(dir / "data");
    std::ofstream(dir / "data" / "settings.ini")
        << "window_scale = 2\npicture_shape = 0\nupdate_check = 0\nlanguage = en\n" << settings;
    std::string list;
    for (const std::string& k : keys)
        list += (list.empty() ? "" : ",") + k;
    // The menu holds the game while it is open: the frame count only has to
    // outlast the start and the closing of the menu at the end.
    const std::vector<std::string> env = {"SDL_AUDIO_DRIVER=dummy", "KX3_QUIT_AFTER=400", "KX3_MENU_KEYS_FROM=30",
                                          "KX3_MENU_KEYS=" + list};
    const Outcome r = kxtest::run_program({"--roms", DEMO_DIR}, env, (dir / "data").string(), dir.string());
    EXPECT_EQ(r.status, 0) << r.log;
    std::vector<Beside> seen;
    for (size_t k = 0; k < keys.size(); ++k) {
        if (keys[k] != "shot")
            continue;
        const std::string name = "build/host_window_menu_" + std::to_string(k + 1) + ".png";
        if (!has(r.log, "(test) " + name + " shows the page \"" + page + "\"\n")) {
            ADD_FAILURE() << name << " is not of the page " << page << "\n" << r.log;
            return {};
        }
        seen.push_back(beside_the_menu((dir / name).string()));
    }
    return seen;
}

// The Screen filter and colours page over the paused game: each step shows in
// the next picture of the window, with the page still open. At 768 output
// lines (two a line of the arcade's 384) the scanlines weigh the even lines
// 0.8 and the odd ones 1; half the brightness is a quarter of the light
// (0.5 ^ 2.2), which the display's curve shows as about half the values.
TEST(LoopDisplay, TheScreenPageChangesThePictureBesideTheMenuAtOnce)
{
    kxtest::TempFolder dir;
    // Open the menu, then Display > Screen filter and colours; a picture with
    // the filter off, one after Scanlines, one after Brightness down to 50 %.
    std::vector<std::string> keys = {"esc", "down", "enter", "down", "down", "enter", "shot", "right", "shot",
                                     "down", "down"};
    for (int i = 0; i < 10; ++i)
        keys.push_back("left");
    keys.push_back("shot");
    for (int i = 0; i < 3; ++i)
        keys.push_back("esc");
    std::vector<Beside> seen;
    ASSERT_NO_FATAL_FAILURE(seen = menu_walk_pictures(dir.path, keys, "Screen filter and colours"));
    ASSERT_EQ(seen.size(), 3u);
    const Beside &off = seen[0], &scanlines = seen[1], &half = seen[2];
    std::ostringstream why;
    for (const Beside& b : seen)
        why << "mean " << b.mean << ", even lines over odd " << b.even_over_odd << ", sharpness " << b.sharpness
            << "\n";
    // The picture beside the menu holds the game: neither black nor white.
    ASSERT_GT(off.mean, 30.0) << why.str();
    ASSERT_LT(off.mean, 200.0) << why.str();
    // Filter off: every output line alike (each arcade line drawn twice).
    EXPECT_NEAR(off.even_over_odd, 1.0, 0.03) << why.str();
    // Scanlines at once: the even lines at 0.8 of the odd ones (a bright
    // pixel of an odd line clipped at 255 takes a little off that ratio).
    EXPECT_GT(scanlines.even_over_odd, 0.75) << why.str();
    EXPECT_LT(scanlines.even_over_odd, 0.88) << why.str();
    // Brightness 50 % at once, the scanlines still there.
    EXPECT_GT(half.mean / scanlines.mean, 0.38) << why.str();
    EXPECT_LT(half.mean / scanlines.mean, 0.62) << why.str();
    EXPECT_LT(half.even_over_odd, 0.9) << why.str();
}

// The Quality page over the paused game: the render scale stepped from 2x
// down to 1x draws the 3D again at once, at half the resolution: the picture
// beside the menu loses detail (its neighbouring pixels differ less).
TEST(LoopDisplay, TheQualityPagesRenderScaleRedrawsThePausedPictureAtOnce)
{
    kxtest::TempFolder dir;
    std::vector<std::string> keys = {"esc", "down", "enter", "down", "enter", "shot", "left", "shot"};
    for (int i = 0; i < 3; ++i)
        keys.push_back("esc");
    std::vector<Beside> seen;
    ASSERT_NO_FATAL_FAILURE(seen = menu_walk_pictures(dir.path, keys, "Quality"));
    ASSERT_EQ(seen.size(), 2u);
    const Beside &two = seen[0], &one = seen[1];
    ASSERT_GT(two.mean, 30.0);
    EXPECT_LT(one.sharpness, two.sharpness * 0.97) << "2x: " << two.sharpness << ", 1x: " << one.sharpness;
}

// Distant textures kept at Arcade in the settings take effect from the first
// picture: the paused picture under the Quality page at the start is the one
// the row's Arcade draws after a round trip through Sharp, and Sharp (the
// detail chosen by the 768-line picture, not the arcade's 384 lines) shows
// finer texels than either.
TEST(LoopDisplay, DistantTexturesKeptAtArcadeDrawTheFirstPictureSo)
{
    kxtest::TempFolder dir;
    // Open the menu, then Display > Quality, down to Distant textures: a
    // picture as started, one after Sharp, one after Arcade again.
    std::vector<std::string> keys = {"esc", "down", "enter", "down", "enter"};
    for (int i = 0; i < 4; ++i)
        keys.push_back("down");
    for (const char* k : {"shot", "right", "shot", "right", "shot", "esc", "esc", "esc"})
        keys.push_back(k);
    std::vector<Beside> seen;
    ASSERT_NO_FATAL_FAILURE(seen = menu_walk_pictures(dir.path, keys, "Quality", "sharp_textures = 0\n"));
    ASSERT_EQ(seen.size(), 3u);
    const Beside &start = seen[0], &sharp = seen[1], &arcade = seen[2];
    std::ostringstream why;
    why << "sharpness at the start " << start.sharpness << ", Sharp " << sharp.sharpness << ", Arcade "
        << arcade.sharpness;
    ASSERT_GT(start.mean, 30.0) << why.str();
    // The same still frame at the same settings: the start's picture is the
    // Arcade one, far nearer to it than to Sharp (a few thousandths of a
    // shade apart at most, as the frame under the menu is drawn again; Sharp
    // is about a twentieth sharper on the demo's frames, 4.9 to 5.1 %
    // over the frames the menu may open on).
    EXPECT_GT(sharp.sharpness, arcade.sharpness * 1.025) << why.str();
    EXPECT_LT(std::abs(start.sharpness - arcade.sharpness), (sharp.sharpness - arcade.sharpness) / 8) << why.str();
    EXPECT_NEAR(start.mean, arcade.mean, 0.05) << why.str();
}

}  // namespace
