// The start-up's and the loop's small parts: the restart's arguments, the
// window's flags and the geometry the settings keep, the draw decision, the
// pace line, the test RAM log's hash, the online glue and whether the
// governor decides.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/app/app.h"
#include "host/app/hooks.h"
#include "host/game/boot.h"
#include "host/game/boss_cheat.h"
#include "host/loop/frame_rules.h"
#include "host/loop/main_loop.h"
#include "kit.h"
#include "network/adapter/start_blob.h"
#include "host/pace/present.h"
#include "host/picture/screenshot.h"
#include "host/temp_folder.h"
#include "host/app/shutdown.h"
#include "ui/pages/pages.h"

namespace {

struct Args {
    std::vector<std::string> text;
    std::vector<char*> argv;
    explicit Args(std::vector<std::string> args) : text(std::move(args))
    {
        text.insert(text.begin(), "kx3dazura");
        for (std::string& a : text)
            argv.push_back(a.data());
        argv.push_back(nullptr);
    }
    int argc() const { return int(text.size()); }
};

TEST(Restart, TheNewCopyGetsEveryArgumentButTheEdition)
{
    struct Case {
        std::vector<std::string> args, passed;
    };
    const Case cases[] = {
        {{"--game", "bn", "--fullscreen"}, {"--fullscreen"}},
        {{"--window", "--game=kx3bn", "--scale", "3"}, {"--window", "--scale", "3"}},
        {{"--roms", "/r"}, {"--roms", "/r"}},
    };
    for (const Case& c : cases) {
        Args a(c.args);
        std::vector<std::string> expected = {"kx3dazura"};
        expected.insert(expected.end(), c.passed.begin(), c.passed.end());
        EXPECT_EQ(host::restart_args(a.argc(), a.argv.data()), expected);
    }
}

TEST(WindowGeometry, AMaximisedWindowKeepsTheSizeItReturnsTo)
{
    settings::Settings s;
    s.window_w = 800, s.window_h = 600, s.window_x = 10, s.window_y = 20;
    EXPECT_TRUE(host::remember_geometry(s, {1920, 1080, 0, 0, true}));
    EXPECT_EQ(s.window_w, 800);
    EXPECT_EQ(s.window_h, 600);
    EXPECT_EQ(s.window_x, 10);
    EXPECT_TRUE(s.window_maximised);
    // Unchanged: nothing to write.
    EXPECT_FALSE(host::remember_geometry(s, {1920, 1080, 0, 0, true}));
    // Restored and moved.
    EXPECT_TRUE(host::remember_geometry(s, {1024, 768, 30, 40, false}));
    EXPECT_EQ(s.window_w, 1024);
    EXPECT_EQ(s.window_y, 40);
    EXPECT_FALSE(s.window_maximised);
    // A window without a size is not kept.
    EXPECT_FALSE(host::remember_geometry(s, {0, 768, 30, 40, false}));
    EXPECT_EQ(s.window_w, 1024);
}

// The first window is 1366 x 768 points, shrunk to 90 % of the display's
// usable area where that is smaller: factor min(1, 0.9 w / 1366, 0.9 h / 768),
// each side cut to whole points.
TEST(WindowGeometry, TheFirstWindowFitsNineTenthsOfTheDisplay)
{
    struct Case {
        int usable_w, usable_h;
        int w, h;
    } cases[] = {
        {1920, 1080, 1366, 768},  // room enough
        {2000, 600, 960, 540},    // 0.9 x 600 / 768 = 0.703125
        {1024, 2000, 921, 518},   // 0.9 x 1024 / 1366: 921.6 x 518.1
        {0, 1080, 1366, 768},     // no usable area known
        {1920, 0, 1366, 768},
    };
    for (const Case& c : cases) {
        int w = 0, h = 0;
        host::default_window_size(c.usable_w, c.usable_h, w, h);
        EXPECT_EQ(w, c.w) << c.usable_w << " x " << c.usable_h;
        EXPECT_EQ(h, c.h) << c.usable_w << " x " << c.usable_h;
    }
}

// The window is made hidden, resizable and of high pixel density; SDL's
// fullscreen when fullscreen is on and either exclusive or not the
// borderless window; maximised only when opened where it was last left.
TEST(WindowGeometry, TheWindowsFlagsAtItsMaking)
{
    const uint64_t base = SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIGH_PIXEL_DENSITY;
    struct Case {
        bool fullscreen, exclusive, borderless, maximised, placed;
        uint64_t flags;
    };
    const Case cases[] = {
        {false, false, true, false, false, base},
        {true, false, true, false, false, base},  // the borderless window comes after
        {true, true, true, false, false, base | SDL_WINDOW_FULLSCREEN},
        {true, false, false, false, false, base | SDL_WINDOW_FULLSCREEN},
        {false, true, false, false, false, base},
        {false, false, true, true, true, base | SDL_WINDOW_MAXIMIZED},
        {false, false, true, true, false, base},  // not where it was left: not maximised
        {false, false, true, false, true, base},
    };
    for (const Case& c : cases) {
        settings::Settings s;
        s.fullscreen = c.fullscreen;
        s.fullscreen_exclusive = c.exclusive;
        s.fullscreen_window = c.borderless;
        s.window_maximised = c.maximised;
        EXPECT_EQ(host::window_flags(s, c.placed), c.flags)
            << c.fullscreen << c.exclusive << c.borderless << c.maximised << c.placed;
    }
}

// The program's own settings hooks know a release version, so the newer
// release remembered by the update check survives reading "settings.ini"
// (and writing it again); a text that is no release is dropped.
TEST(SettingsHooks, TheRememberedUpdateTagSurvivesAStart)
{
    const std::string url = "https://github.com/kx3-devodi/kx3-recomp/releases/tag/";
    struct Case {
        std::string tag;
        bool kept;
    };
    const Case cases[] = {
        {"v1.2.0", true},
        {"1.0-beta2", true},
        {"v1.2.0-4-gabc1234", false},  // a build past a tag
        {"latest", false},
    };
    const settings::SettingsHooks hooks = host::settings_hooks();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        settings::Settings s;
        settings::read_settings_text("update_tag = " + c.tag + "\nupdate_url = " + url + c.tag +
                                         "\nupdate_seen = " + c.tag + "\n",
                                     s, hooks);
        EXPECT_EQ(s.update_tag, c.kept ? c.tag : "");
        EXPECT_EQ(s.update_seen, c.kept ? c.tag : "");
        settings::Settings again;
        settings::read_settings_text(settings::settings_text(s, hooks), again, hooks);
        EXPECT_EQ(again.update_tag, c.kept ? c.tag : "");
        EXPECT_EQ(again.update_url, c.kept ? url + c.tag : "");
    }
}

// The governor only measures unless KX3_GOVERN is set, to anything.
TEST(AppGovernor, ItDecidesOnlyWhileKX3GovernIsSet)
{
    ::unsetenv("KX3_GOVERN");
    EXPECT_FALSE(host::App().governor.deciding);
    ::setenv("KX3_GOVERN", "", 1);
    EXPECT_TRUE(host::App().governor.deciding);
    ::unsetenv("KX3_GOVERN");
}

TEST(DrawDecision, WhenAPassDraws)
{
    using host::DrawCase;
    auto with = [](auto change) {
        DrawCase c;
        change(c);
        return host::decide_draw(c);
    };
    // The first pass always draws, even with nothing new.
    EXPECT_TRUE(with([](DrawCase& c) { c.first_pass = true; }));
    // Running with in-between pictures: by the budget or one each refresh.
    EXPECT_FALSE(with([](DrawCase& c) { c.budget = 0.9; }));
    EXPECT_TRUE(with([](DrawCase& c) { c.budget = 1; }));
    EXPECT_TRUE(with([](DrawCase& c) { c.each_refresh = true; }));
    // A covered window draws only a new frame, and then within the budget.
    EXPECT_FALSE(with([](DrawCase& c) { c.not_visible = true, c.budget = 1.5; }));
    EXPECT_FALSE(with([](DrawCase& c) { c.not_visible = true, c.redraw = true, c.budget = 0.5, c.cap = 30; }));
    EXPECT_TRUE(with([](DrawCase& c) { c.not_visible = true, c.redraw = true, c.budget = 1, c.cap = 30; }));
    // A cap near the game's rate never holds a new frame back.
    EXPECT_TRUE(with([](DrawCase& c) { c.in_between = false, c.redraw = true, c.cap = 54.65; }));
    EXPECT_FALSE(with([](DrawCase& c) { c.in_between = false, c.redraw = true, c.cap = 54.64; }));
    // The free camera moves the picture by itself: by the budget or one each
    // refresh, without a new frame and with the clock frozen.
    EXPECT_FALSE(with([](DrawCase& c) { c.free_camera = true, c.frozen = true, c.redraw = true, c.budget = 0.9; }));
    EXPECT_TRUE(with([](DrawCase& c) { c.free_camera = true, c.frozen = true, c.budget = 1; }));
    EXPECT_TRUE(with([](DrawCase& c) { c.free_camera = true, c.in_between = false, c.each_refresh = true; }));
    // Without pictures for a test: the first pass and every 120th.
    EXPECT_TRUE(with([](DrawCase& c) { c.sparse = true, c.pass = 240, c.budget = 0; }));
    EXPECT_FALSE(with([](DrawCase& c) { c.sparse = true, c.pass = 241, c.budget = 2; }));
}

// A still picture (paused, or the menu open) whose settings changed is
// drawn again, even without a new frame; a picture wider than its scene was
// built for has the scene built again first, when the board is free to.
TEST(DrawDecision, AStillPictureAtOtherSettingsIsDrawnAgain)
{
    struct Case {
        const char* what;
        host::StillFacts f;
        bool draw_again, rebuild;
    };
    auto facts = [](auto change) {
        host::StillFacts f;
        f.key_changed = f.frozen = true;
        f.wide = 1.4f, f.built_wide = 1.05f;
        change(f);
        return f;
    };
    const Case cases[] = {
        {"paused, and wider", facts([](host::StillFacts&) {}), true, true},
        {"paused, no wider", facts([](host::StillFacts& f) { f.wide = 1.05f; }), true, false},
        {"paused, narrower", facts([](host::StillFacts& f) { f.wide = 1.0f; }), true, false},
        {"nothing changed", facts([](host::StillFacts& f) { f.key_changed = false; }), false, false},
        {"the clock runs: the next picture comes anyway", facts([](host::StillFacts& f) { f.frozen = false; }),
         false, false},
        {"the first pass draws anyway", facts([](host::StillFacts& f) { f.first_pass = true; }), false, false},
        {"a frame in flight", facts([](host::StillFacts& f) { f.frame_in_flight = true; }), true, false},
        {"an online match", facts([](host::StillFacts& f) { f.online_match = true; }), true, false},
        {"the free camera", facts([](host::StillFacts& f) { f.free_camera = true; }), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const host::StillPicture still = host::still_picture(c.f);
        EXPECT_EQ(still.draw_again, c.draw_again);
        EXPECT_EQ(still.rebuild_scene, c.rebuild);
    }
    // Drawn again, the still picture is drawn whatever the budget.
    host::DrawCase d;
    d.frozen = true;
    d.still_again = true;
    d.budget = 0;
    EXPECT_TRUE(host::decide_draw(d));
    d.still_again = false;
    EXPECT_FALSE(host::decide_draw(d));
}

TEST(DrawDecision, PicturesBetweenFramesOnlyOfflineWithSmoothMotion)
{
    struct Case {
        bool smooth, fast, online, in_between;
    } cases[] = {
        {true, false, false, true},
        {false, false, false, false},
        {true, true, false, false},   // fast-forward
        {true, false, true, false},   // an online match, played or watched
    };
    for (const Case& c : cases)
        EXPECT_EQ(host::in_between_pictures(c.smooth, c.fast, c.online), c.in_between)
            << c.smooth << c.fast << c.online;
}

TEST(DrawDecision, TheCapAndTheBudget)
{
    EXPECT_EQ(host::picture_cap(0, 60, false), 1e9);
    EXPECT_EQ(host::picture_cap(30, 144, false), 30);
    EXPECT_EQ(host::picture_cap(-1, 144, false), 144);
    EXPECT_EQ(host::picture_cap(-1, 144, true), 60);
    host::PictureBudget b;
    b.time_ns = 1000;
    b.grow(1000 + 500000000, 30);  // half a second at 30 a second
    EXPECT_DOUBLE_EQ(b.value, 2.0);  // at most two ahead
    b.value = 0;
    b.grow(1000 + 500000000 + 20000000, 30);
    EXPECT_NEAR(b.value, 0.6, 1e-9);
}

TEST(PaceLine, FiguresInTheirPlaces)
{
    host::PaceFigures f;
    f.elapsed_s = 10;
    f.still_s = 2;
    f.frames = 460;
    f.pictures = 600;
    f.frame_ms_sum = 460 * 4.0;
    f.picture_ms_sum = 600 * 3.0;
    f.upload_ms_sum = 600 * 0.5;
    f.scale = 2, f.width = 1024, f.height = 768;
    f.antialiasing = 2;
    f.queued = 9192;
    f.between = 450;
    f.at_cut = 5;
    EXPECT_EQ(host::pace_line(f),
              "pace: 57.5 frames/s, 60.0 pictures/s (of 10.0 s: 2.0 s in the menu or paused) (450 between frames, 5 "
              "at a cut); a frame 4.00 ms; a picture 3.00 ms (the CPU's 3D 2.50, uploads 0.50), 2x (1024 x 768), "
              "antialiasing 2x; sound queued 9192 bytes\n");
    // The lines under it: where a pass's time went, the parts of a game
    // frame, and the frames the clock let go, each once it has figures.
    f.passes = 600;
    f.pass_ms_sum = 600 * 16.5;
    f.wait_ms_sum = 600 * 1.0;
    f.here_ms_sum = 600 * 0.5;
    f.compose_ms_sum = 600 * 2.0;
    f.present_ms_sum = 600 * 7.0;
    f.game_frames = 460;
    f.game_board_ms = 460 * 1.5;
    f.game_layers_ms = 460 * 2.0;
    f.lost_hand_over = 20;
    f.lost_backlog = 10;
    f.placement = "the game's thread on core 3";
    f.over[0] = 2, f.over[3] = 4;
    f.over_work_ms_sum = 6 * 20.0;
    const std::string lines = host::pace_line(f);
    EXPECT_NE(lines.find("bytes\n  the game's thread on core 3\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("\n  passes over a refresh and a half: 6 (pictures only 2, first halves 0, second halves 0, "
                         "whole frames 4), their work before the present 20.00 ms\n"),
              std::string::npos)
        << lines;
    EXPECT_EQ(lines.find("a match's sound"), std::string::npos) << "no match: no line of its sound";
    EXPECT_EQ(lines.find("a picture's 3D"), std::string::npos) << "the CPU's 3D has no GPU parts";
    // While the sound thread plays a match, its dry runs come right under
    // the pace line, before the other lines.
    f.match_sound = true;
    f.match_dry = 3;
    EXPECT_NE(host::pace_line(f).find("bytes\n  a match's sound, to the real clock: ran dry 3 times\n  the game's "
                                      "thread on core 3\n"),
              std::string::npos)
        << host::pace_line(f);
    f.match_dry = 0;
    EXPECT_NE(host::pace_line(f).find("\n  a match's sound, to the real clock: ran dry 0 times\n"), std::string::npos)
        << "a match without a dry run says so too";
    f.match_sound = false;
    f.gpu_3d = true;
    f.interp_ms_sum = 600 * 0.25, f.prepare_ms_sum = 600 * 1.0, f.gpu_ms_sum = 600 * 2.0, f.submit_ms_sum = 600 * 0.5;
    EXPECT_NE(host::pace_line(f).find("\n  a picture's 3D: the in-between 0.25 ms, the triangles prepared 1.00 ms, "
                                      "the GPU's renderer 2.00 ms (its set-up 0.50, the rest waiting on the GPU)\n"),
              std::string::npos)
        << host::pace_line(f);
    f.gpu_3d = false;
    EXPECT_NE(lines.find("\n  a pass 16.50 ms: waiting for the game's frame 1.00, frames run here 0.50, drawing 3.00, "
                         "composing 2.00, presenting 7.00\n"),
              std::string::npos)
        << lines;
    EXPECT_NE(lines.find("\n  a frame's parts: the board 1.50 ms, waiting for the sound 0.00, the scene 0.00, the 2D "
                         "layers 2.00, the sky 0.00\n"),
              std::string::npos)
        << lines;
    EXPECT_NE(lines.find("\n  frames the clock let go: 3.0/s (2.0 at a hand-over, 0.0 at the cap, 1.0 in dropped "
                         "backlogs, 0.0 with the sound queue full)\n"),
              std::string::npos)
        << lines;
    f.between = f.at_cut = 0;
    f.passes = f.game_frames = 0;
    f.lost_hand_over = f.lost_backlog = 0;
    f.placement.clear();
    f.over[0] = f.over[3] = 0;
    f.still_s = 0.04;
    f.antialiasing = 1;
    f.smooth_held = true;
    f.frames = 0;
    const std::string line = host::pace_line(f);
    EXPECT_EQ(line.find("in the menu"), std::string::npos);
    EXPECT_EQ(line.find("\n  "), std::string::npos) << "no lines under it without their figures";
    EXPECT_NE(line.find("a frame 0.00 ms"), std::string::npos);
    EXPECT_NE(line.find(", antialiasing off, smooth motion held to 60 a second;"), std::string::npos);
    // One pass is figures enough.
    f.passes = 1;
    f.pass_ms_sum = 20, f.wait_ms_sum = 4, f.here_ms_sum = 0, f.picture_ms_sum = 6, f.compose_ms_sum = 2;
    f.present_ms_sum = 8;
    EXPECT_NE(host::pace_line(f).find("\n  a pass 20.00 ms: waiting for the game's frame 4.00, frames run here 0.00, "
                                      "drawing 6.00, composing 2.00, presenting 8.00\n"),
              std::string::npos)
        << host::pace_line(f);
}

TEST(WindowTitle, ShapeNamesAndFit)
{
    EXPECT_EQ(host::window_title("Ostrand 3", 2, 1, 4.0 / 3), "Ostrand 3  2x  4:3");
    EXPECT_EQ(host::window_title("Ostrand 3", 3, 4, 21.0 / 9), "Ostrand 3  3x  21:9");
    EXPECT_EQ(host::window_title("Ostrand 3", 2, 0, 16.0 / 9), "Ostrand 3  2x  fit (1.78:1)");
}

// A run's first screenshot in a folder without any is number 1.
TEST(ScreenshotNumber, AFreshRunsFirstScreenshotIsNumberOne)
{
    kxtest::TempFolder folder;
    host::App app;
    EXPECT_EQ(host::next_screenshot_path(folder.path.string(), app.screenshot_number), folder / "kx3_0001.png");
    EXPECT_EQ(app.screenshot_number, 1);
}

TEST(RamLog, TheHashStartsFromItsOwnValue)
{
    EXPECT_EQ(host::ram_log_hash(nullptr, 0), 0x14650fb0739d0383ull);
    const uint8_t bytes[] = {0x00, 0x01, 0xFF};
    EXPECT_EQ(host::ram_log_hash(bytes, 3), 0xa9414e4f3a902bf5ull);  // worked out by hand in Python
}

TEST(OnlineGlue, ChimeSamplesAreScaledClampedAndTruncated)
{
    const std::vector<int16_t> in = {20000, -20000, 1001, -1001, 0};
    EXPECT_EQ(host::scaled_samples(in, 2.0f), (std::vector<int16_t>{32767, -32768, 2002, -2002, 0}));
    EXPECT_EQ(host::scaled_samples(in, 0.5f), (std::vector<int16_t>{10000, -10000, 500, -500, 0}));
}

TEST(OnlineGlue, StartButtonNames)
{
    struct Case {
        int button;
        const char* pad;
        int type;
        const char* name;
    };
    const Case cases[] = {
        {SDL_GAMEPAD_BUTTON_START, "Nintendo Switch Pro Controller", SDL_GAMEPAD_TYPE_NINTENDO_SWITCH_PRO, "+"},
        {SDL_GAMEPAD_BUTTON_START, "DualSense", SDL_GAMEPAD_TYPE_PS5, "OPTIONS"},
        {SDL_GAMEPAD_BUTTON_START, "Steam Deck", SDL_GAMEPAD_TYPE_STANDARD, "MENU"},
        {SDL_GAMEPAD_BUTTON_START, "Xbox One", SDL_GAMEPAD_TYPE_XBOXONE, "MENU"},
        {SDL_GAMEPAD_BUTTON_START, "Xbox 360", SDL_GAMEPAD_TYPE_XBOX360, "START"},
        {100, "any", SDL_GAMEPAD_TYPE_STANDARD, "LT"},
        {101, "any", SDL_GAMEPAD_TYPE_STANDARD, "RT"},
        {SDL_GAMEPAD_BUTTON_SOUTH, "any", SDL_GAMEPAD_TYPE_STANDARD, "A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pad);
        EXPECT_EQ(host::start_button_name_for(c.button, c.pad, c.type), c.name);
    }
    // No pad: the Start key's name, upper-cased; no key at all: "-".
    EXPECT_EQ(host::start_button_name(SDL_SCANCODE_RETURN, SDL_GAMEPAD_BUTTON_START, nullptr), "RETURN");
    EXPECT_EQ(key_name_text(0), "-");
    EXPECT_EQ(key_name_text(SDL_SCANCODE_A), "A");
}

TEST(OnlineGlue, PendingCommandsGoInFrontOfTheFramesOwn)
{
    host::PendingCommands pending;
    pending.append({1, 2});
    pending.append({3});
    std::vector<uint8_t> v;
    pending.merge_into(v, [](std::vector<uint8_t>& out) { out = {9, 8}; });
    EXPECT_EQ(v, (std::vector<uint8_t>{1, 2, 3, 9, 8}));
    std::vector<uint8_t> next;
    pending.merge_into(next, [](std::vector<uint8_t>& out) { out = {7}; });
    EXPECT_EQ(next, (std::vector<uint8_t>{7}));
}

TEST(OnlineGlue, TheMatchStepJobReportsWhetherAFrameAdvanced)
{
    host::MatchStep record;
    uint16_t seen = 0;
    host::match_step_job(record, [&](uint16_t word) { seen = word; return false; }, 0x301)();
    EXPECT_EQ(seen, 0x301);
    EXPECT_FALSE(record.ran);
    host::match_step_job(record, [](uint16_t) { return true; }, 0)();
    EXPECT_TRUE(record.ran);
    EXPECT_GE(record.ms, 0.0);
}

// The step handed last pass is taken back once the game thread is idle: a
// frame that advanced is shown and took the word's Start and coin; one that
// did not keeps them for the next word. Nothing handed: nothing waited for.
TEST(OnlineGlue, TheHandedMatchStepIsTakenBackOnce)
{
    struct Row {
        const char* what;
        bool handed, ran;
        bool waited, shown;
        uint16_t held;
    };
    const uint16_t word = host::pad::START | host::pad::COIN | host::pad::RIGHT;
    const Row rows[] = {
        {"nothing handed", false, false, false, false, host::pad::COIN},
        {"a frame advanced", true, true, true, true, 0},
        {"no frame advanced", true, false, true, false, host::pad::START | host::pad::COIN},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        host::MatchStep record;
        record.handed = r.handed;
        record.ran = r.ran;
        record.word = word;
        uint16_t held = host::pad::COIN;
        int waits = 0;
        EXPECT_EQ(host::collect_match_step(record, held, [&] { ++waits; }), r.shown);
        EXPECT_EQ(waits, r.waited ? 1 : 0);
        EXPECT_EQ(held, r.held);
        EXPECT_FALSE(record.handed);
        EXPECT_FALSE(host::collect_match_step(record, held, [&] { ++waits; })) << "taken back once";
        EXPECT_EQ(waits, r.waited ? 1 : 0);
    }
}

// A seen boot's draws at the boot-frame count (960 frames): a scripted run
// takes its switches, another run fresh values; an unseen boot got its draws
// when it ended, and no other frame draws.
TEST(FrameRules, ASeenBootGetsItsDrawsAtTheBootFrameCount)
{
    host::BootSwitches given;
    given.versus_count = 5;
    given.seed_given = true;
    given.seed = 77;
    const host::BootSwitches none;
    struct Case {
        const char* what;
        bool seen, scripted;
        const host::BootSwitches* switches;
        uint64_t before, after;
        bool acted;
        int versus;  // -1 none set, -2 any
        bool seed;   // the seed set: 77 scripted, 0xABCDEF01 fresh
    };
    const Case cases[] = {
        {"scripted, with its switches", true, true, &given, 959, 960, true, 5, true},
        {"a run of frames across the count", true, true, &given, 958, 962, true, 5, true},
        {"scripted without switches: the game's own", true, true, &none, 959, 960, true, -1, false},
        {"the arcade way: fresh draws", true, false, &given, 959, 960, true, -2, true},
        {"before the count", true, false, &given, 958, 959, false, -1, false},
        {"after the count", true, false, &given, 960, 961, false, -1, false},
        {"an unseen boot", false, false, &given, 959, 960, false, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto board = kit::blank_board(hdn::KX3_TAV);
        ASSERT_EQ(board->profile->versus_boot_frames, 960);
        const bool acted = host::seed_seen_boot(*board, c.seen, c.scripted, *c.switches, c.before, c.after,
                                                [] { return 0xABCDEF01u; });
        EXPECT_EQ(acted, c.acted);
        // What the board should hold, made with the game's own setters.
        auto matches = [&](int versus) {
            auto want = kit::blank_board(hdn::KX3_TAV);
            if (versus >= 0)
                kx3net::set_versus_count(*want, uint32_t(versus));
            if (c.seed)
                kx3net::set_random_seed(*want, c.scripted ? 77u : 0xABCDEF01u);
            return want->ram == board->ram;
        };
        bool found = false;
        if (c.versus == -2) {
            for (int v = 0; v < 16 && !found; ++v)
                found = matches(v);
        } else {
            found = matches(c.versus);
        }
        EXPECT_TRUE(found);
    }
    // A profile without a boot frame count gets no draws at any frame.
    auto board = kit::blank_board(hdn::KX3_TAV);
    hdn::Profile uncounted = *board->profile;
    uncounted.versus_boot_frames = 0;
    board->profile = &uncounted;
    const std::vector<uint8_t> ram = board->ram;
    EXPECT_FALSE(host::seed_seen_boot(*board, true, true, given, 0, 1, [] { return 0xABCDEF01u; }));
    EXPECT_EQ(board->ram, ram);
}

TEST(FrameRules, TheOpponentsOrderDrawnAfreshOnlyOnThePlayersOwnBoard)
{
    struct Case {
        bool tavrin, setting;
        int mode;
        bool room2_board, match_board, allowed;
    } cases[] = {
        {true, true, 0, false, false, true},
        {false, true, 0, false, false, false},  // Brennik has no such order
        {true, false, 0, false, false, false},  // the setting off
        {true, true, 1, false, false, false},   // hosting
        {true, true, 3, false, false, false},   // playing online
        {true, true, 0, true, false, false},    // a Rooms 2 match on the board
        {true, true, 0, false, true, false},    // a match's memories
    };
    for (const Case& c : cases)
        EXPECT_EQ(host::order_reseed_allowed(c.tavrin, c.setting, c.mode, c.room2_board, c.match_board), c.allowed)
            << c.tavrin << c.setting << c.mode << c.room2_board << c.match_board;
    host::BootSwitches seeded;
    seeded.seed_given = true;
    seeded.seed = 3;
    const auto fresh = [] { return 0x1234u; };
    EXPECT_EQ(host::order_seed(true, seeded, fresh), 0xDAA66D2Bu);  // 3 x 0x9e3779b9, 32 bits
    EXPECT_EQ(host::order_seed(false, seeded, fresh), 0x1234u);
    EXPECT_EQ(host::order_seed(true, host::BootSwitches{}, fresh), 0x1234u);
}

TEST(FrameRules, TabFastForwardsOnlyThePlayersOwnRunningGame)
{
    struct Case {
        bool tab, frozen, match;
        bool fast;
        const char* what;
    } cases[] = {
        {true, false, false, true, "Tab held over the player's own game"},
        {false, false, false, false, "Tab not held"},
        {true, true, false, false, "paused or the menu open: the clock stands still"},
        {true, false, true, false, "an online match played or watched keeps the peer's pace"},
        {false, false, true, false, "an online match without Tab"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(host::fast_forward(c.tab, c.frozen, c.match), c.fast) << c.what;
}

TEST(FrameRules, TheRoomsBoardAloneAtTheSelectIsNotedOncePerStretch)
{
    host::IdleSelect idle;
    struct Step {
        bool room;
        int mode;
        bool noted;
    } steps[] = {
        {false, 5, false},  // no room
        {true, 4, false},
        {true, 5, true},    // the stretch begins
        {true, 5, false},
        {true, 3, false},
        {true, 5, true},    // another one
        {false, 5, false},
        {true, 5, true},
    };
    int i = 0;
    for (const Step& s : steps)
        EXPECT_EQ(idle.step(s.room, s.mode), s.noted) << "step " << i++;
}

}  // namespace
