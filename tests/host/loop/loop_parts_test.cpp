// The loop's own parts that a user meets: the program's keys and what online
// play leaves them, the window title with and without frame timings, the
// window's events (a user's resize, the window manager's fullscreen, the
// window moved), Start in a Rooms 2 ready check, the duties of the menu's
// closing, the test story's room steps through the online controller, and
// who plays the sound of an online match. Windows come from SDL's dummy video
// driver, the audio stream from its dummy audio driver.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "board/halden.h"
#include "host/app/app.h"
#include "host/game/game.h"
#include "host/loop/loop_events.h"
#include "host/loop/match_sound.h"
#include "host/loop/menu_close.h"
#include "host/loop/own_keys.h"
#include "host/loop/story_online.h"
#include "host/loop/title.h"
#include "host/picture/window_shape.h"
#include "host/temp_folder.h"
#include "online/online.h"
#include "support/read_file.h"

namespace {

using host::OwnKey;

TEST(OwnKeys, WhatEachKeyAsksAndWhatOnlinePlayLeavesOut)
{
    struct Case {
        int key;
        uint16_t mod;
        host::OwnKeyState state;
        OwnKey want;
    };
    const host::OwnKeyState alone{}, playing{true, false, false}, match_board{false, true, false},
        f_bound{false, false, true};
    const Case cases[] = {
        {SDL_SCANCODE_RETURN, SDL_KMOD_LALT, alone, OwnKey::fullscreen},
        {SDL_SCANCODE_RETURN, SDL_KMOD_NONE, alone, OwnKey::none},
        {SDL_SCANCODE_F11, SDL_KMOD_NONE, playing, OwnKey::fullscreen},
        {SDL_SCANCODE_F, SDL_KMOD_LSHIFT, alone, OwnKey::fullscreen},
        {SDL_SCANCODE_F, SDL_KMOD_LCTRL, alone, OwnKey::none},
        {SDL_SCANCODE_F, SDL_KMOD_NONE, f_bound, OwnKey::none},
        {SDL_SCANCODE_ESCAPE, SDL_KMOD_NONE, playing, OwnKey::pause_menu},
        {SDL_SCANCODE_F3, SDL_KMOD_NONE, alone, OwnKey::restart},
        {SDL_SCANCODE_F3, SDL_KMOD_NONE, playing, OwnKey::none},
        {SDL_SCANCODE_F3, SDL_KMOD_NONE, match_board, OwnKey::none},
        {SDL_SCANCODE_F5, SDL_KMOD_NONE, playing, OwnKey::render_scale},
        {SDL_SCANCODE_F6, SDL_KMOD_NONE, alone, OwnKey::picture_shape},
        {SDL_SCANCODE_F9, SDL_KMOD_NONE, playing, OwnKey::timings},
        {SDL_SCANCODE_F12, SDL_KMOD_NONE, alone, OwnKey::screenshot},
        {SDL_SCANCODE_P, SDL_KMOD_NONE, alone, OwnKey::pause},
        {SDL_SCANCODE_P, SDL_KMOD_NONE, playing, OwnKey::none},
        {SDL_SCANCODE_P, SDL_KMOD_NONE, match_board, OwnKey::none},
        {SDL_SCANCODE_Q, SDL_KMOD_NONE, alone, OwnKey::none},
    };
    for (const Case& c : cases)
        EXPECT_EQ(host::own_key(c.key, c.mod, c.state), c.want)
            << SDL_GetScancodeName(SDL_Scancode(c.key)) << " " << c.mod << " " << c.state.online_play;
}

constexpr uint64_t S = 1000000000ull;

TEST(WindowTitle, PlainWhenChangedTimingsEveryTwoSeconds)
{
    EXPECT_EQ(host::timings_title("Ostrand 3", 2, 57.5, 60, 3, 4.5),
              "Ostrand 3  2x  57.5 frames/s  60.0 pictures/s  game 3.00 ms/frame  picture 4.50 ms");

    host::WindowTitle t;
    host::WindowTitle::Facts f;
    f.title = "Ostrand 3";
    f.scale = 3;
    f.shape = 1;
    bool log = true;
    EXPECT_EQ(t.step(10 * S, f, log), "Ostrand 3  3x  4:3");
    EXPECT_FALSE(log);
    EXPECT_EQ(t.step(11 * S, f, log), "") << "set only when it changed";

    // F9: frame timings on; the title's counters start again.
    f.timings = true;
    t.forget(20 * S);
    for (int i = 0; i < 115; ++i)
        t.frame(3);
    for (int i = 0; i < 120; ++i)
        t.picture(5);
    EXPECT_EQ(t.step(21 * S, f, log), "") << "not before 2 s";
    EXPECT_EQ(t.step(22 * S, f, log), "Ostrand 3  3x  57.5 frames/s  60.0 pictures/s  game 3.00 ms/frame  picture 5.00 ms");
    EXPECT_TRUE(log);
    EXPECT_EQ(t.step(24 * S, f, log), "Ostrand 3  3x  0.0 frames/s  0.0 pictures/s  game 0.00 ms/frame  picture 0.00 ms")
        << "each title counts its own 2 s";

    // F9 again: the plain title comes back at once.
    f.timings = false;
    t.forget(25 * S);
    EXPECT_EQ(t.step(25 * S, f, log), "Ostrand 3  3x  4:3");
    EXPECT_FALSE(log);
}

TEST(WindowEvents, WhatAChangeOfThePixelSizeIs)
{
    using host::PixelChange;
    host::PixelFacts sized;
    sized.window_scale = 2;
    sized.width = 1100;
    sized.height = 768;
    sized.applied_width = 1024;
    sized.applied_height = 768;
    sized.points_width = 1100;
    sized.points_height = 768;
    sized.applied_points_width = 1024;
    sized.applied_points_height = 768;
    EXPECT_EQ(host::pixel_change(sized), PixelChange::user);

    host::PixelFacts f = sized;
    f.window_scale = 0;  // Free already
    EXPECT_EQ(host::pixel_change(f), PixelChange::none);
    f = sized;
    f.apply_pending = true;
    EXPECT_EQ(host::pixel_change(f), PixelChange::none);
    f = sized;
    f.fullscreen = true;
    EXPECT_EQ(host::pixel_change(f), PixelChange::none);
    f = sized;
    f.width = 1024;  // the size the scale gave
    EXPECT_EQ(host::pixel_change(f), PixelChange::none);
    f = sized;
    f.width = 2048;
    f.height = 1536;  // the same points on a denser display
    f.points_width = 1024;
    f.points_height = 768;
    EXPECT_EQ(host::pixel_change(f), PixelChange::density);
}

// The run's App around a window of SDL's dummy driver.
struct Windowed : public ::testing::Test {
    void SetUp() override
    {
        ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
        app.window = SDL_CreateWindow("test", 800, 600, SDL_WINDOW_RESIZABLE);
        ASSERT_TRUE(app.window) << SDL_GetError();
        app.shape = std::make_unique<host::WindowShape>(app.settings, app.settings_dirty,
                                                         [this](const std::string& l) { log += l; });
        app.shape->window = app.window;
        app.hidden = true;
    }
    void TearDown() override
    {
        app.shape.reset();
        if (app.window)
            SDL_DestroyWindow(app.window);
        app.window = nullptr;
        SDL_Quit();
    }
    SDL_Event window_event(SDL_EventType type, int a = 0, int b = 0)
    {
        SDL_Event e{};
        e.type = type;
        e.window.timestamp = SDL_GetTicksNS();
        e.window.windowID = SDL_GetWindowID(app.window);
        e.window.data1 = a;
        e.window.data2 = b;
        return e;
    }
    host::App app;
    host::WindowEvents st;
    std::string log;
};

TEST_F(Windowed, AUsersResizeMakesTheWindowScaleFree)
{
    app.settings.window_scale = 3;
    app.shape->pixel_width = 1536;
    app.shape->pixel_height = 1152;
    app.shape->point_width = 1536;
    app.shape->point_height = 1152;  // the window is 800 x 600 points now
    testing::internal::CaptureStderr();
    host::window_event(app, st, window_event(SDL_EVENT_WINDOW_PIXEL_SIZE_CHANGED, 800, 600));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "window size: resized to 800 x 600 pixels: Free\n");
    EXPECT_EQ(app.settings.window_scale, 0);
    EXPECT_TRUE(app.settings_dirty);
    EXPECT_FALSE(st.apply_pending);

    // The same points in other pixels: the density changed; the scale is applied again.
    app.settings.window_scale = 3;
    app.settings_dirty = false;
    app.shape->point_width = 800;
    app.shape->point_height = 600;
    host::window_event(app, st, window_event(SDL_EVENT_WINDOW_PIXEL_SIZE_CHANGED, 1600, 1200));
    EXPECT_EQ(app.settings.window_scale, 3);
    EXPECT_FALSE(app.settings_dirty);
    EXPECT_TRUE(st.apply_pending);
}

TEST_F(Windowed, TheWindowManagersFullscreenIsSavedTheProgramsOwnIsNotUndone)
{
    testing::internal::CaptureStderr();
    host::window_event(app, st, window_event(SDL_EVENT_WINDOW_ENTER_FULLSCREEN));
    EXPECT_TRUE(app.settings.fullscreen);
    EXPECT_TRUE(app.settings_dirty);
    app.settings_dirty = false;
    host::window_event(app, st, window_event(SDL_EVENT_WINDOW_ENTER_FULLSCREEN));
    EXPECT_FALSE(app.settings_dirty) << "no change, nothing to save";
    app.settings.window_scale = 2;
    host::window_event(app, st, window_event(SDL_EVENT_WINDOW_LEAVE_FULLSCREEN));
    EXPECT_FALSE(app.settings.fullscreen);
    EXPECT_TRUE(app.settings_dirty);
    EXPECT_TRUE(st.apply_pending) << "back in a window: the window scale again";
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "fullscreen: on by the window manager\nfullscreen: off by the window manager\n");

    // The events of the program's own switch, stamped before it ended, leave
    // the setting as the switch made it.
    const SDL_Event left = window_event(SDL_EVENT_WINDOW_LEAVE_FULLSCREEN);
    app.settings.fullscreen = true;
    app.settings_dirty = false;
    app.shape->own_switch_ns = left.window.timestamp;
    host::window_event(app, st, left);
    EXPECT_TRUE(app.settings.fullscreen);
    EXPECT_FALSE(app.settings_dirty);
}

TEST_F(Windowed, AMovedWindowsPlaceReachesTheSettingsAtTheNextPass)
{
    SDL_SetWindowPosition(app.window, 40, 50);
    SDL_SyncWindow(app.window);
    int x = 0, y = 0, w = 0, h = 0;
    SDL_GetWindowPosition(app.window, &x, &y);
    SDL_GetWindowSize(app.window, &w, &h);
    host::window_event(app, st, window_event(SDL_EVENT_WINDOW_MOVED, x, y));
    EXPECT_TRUE(st.geometry_changed);
    EXPECT_EQ(app.settings.window_w, 0) << "not before the next pass";
    host::window_pass_start(app, st);
    EXPECT_FALSE(st.geometry_changed);
    EXPECT_EQ(app.settings.window_x, x);
    EXPECT_EQ(app.settings.window_y, y);
    EXPECT_EQ(app.settings.window_w, w);
    EXPECT_EQ(app.settings.window_h, h);
    EXPECT_TRUE(app.settings_dirty);
}

TEST(ReadyCheck, StartKeysAndButtonsOfEitherPlayer)
{
    std::array<settings::PlayerBindings, 2> players = {settings::default_bindings(0), settings::default_bindings(1)};
    players[1].key2[settings::START] = SDL_SCANCODE_K;
    players[0].pad2[settings::START] = SDL_GAMEPAD_BUTTON_NORTH;
    auto key = [](SDL_Scancode code, bool repeat) {
        SDL_Event e{};
        e.type = SDL_EVENT_KEY_DOWN;
        e.key.scancode = code;
        e.key.repeat = repeat;
        return e;
    };
    auto button = [](int b) {
        SDL_Event e{};
        e.type = SDL_EVENT_GAMEPAD_BUTTON_DOWN;
        e.gbutton.button = uint8_t(b);
        return e;
    };
    const SDL_Scancode p1_start = SDL_Scancode(players[0].key[settings::START]);
    const SDL_Scancode p2_start = SDL_Scancode(players[1].key[settings::START]);
    ASSERT_NE(p1_start, 0);
    EXPECT_STREQ(host::ready_check_start(key(p1_start, false), players), "keyboard");
    EXPECT_STREQ(host::ready_check_start(key(p2_start, false), players), "keyboard");
    EXPECT_STREQ(host::ready_check_start(key(SDL_SCANCODE_K, false), players), "keyboard");
    EXPECT_EQ(host::ready_check_start(key(p1_start, true), players), nullptr) << "a repeat";
    EXPECT_EQ(host::ready_check_start(key(SDL_SCANCODE_Q, false), players), nullptr);
    EXPECT_STREQ(host::ready_check_start(button(SDL_GAMEPAD_BUTTON_START), players), "pad");
    EXPECT_STREQ(host::ready_check_start(button(SDL_GAMEPAD_BUTTON_NORTH), players), "pad");
    EXPECT_EQ(host::ready_check_start(button(SDL_GAMEPAD_BUTTON_EAST), players), nullptr);
    // The pad's button 0 bound to Start, first or second, counts too.
    EXPECT_EQ(host::ready_check_start(button(SDL_GAMEPAD_BUTTON_SOUTH), players), nullptr);
    for (const bool second : {false, true}) {
        SCOPED_TRACE(second ? "second" : "first");
        std::array<settings::PlayerBindings, 2> bound = players;
        (second ? bound[1].pad2 : bound[1].pad)[settings::START] = SDL_GAMEPAD_BUTTON_SOUTH;
        EXPECT_STREQ(host::ready_check_start(button(SDL_GAMEPAD_BUTTON_SOUTH), bound), "pad");
    }
}

// The menu's closing: the settings written when changed (not in a frame-
// limited run), the latches held, the last match forgotten while no online
// activity runs and no room match is on the board.
TEST(MenuClose, TheDutiesOfTheMenusClosing)
{
    kxtest::TempFolder dir;
    hdn::Halden board;
    Online online(board);
    struct Case {
        int64_t quit_after;
        int mode;
        bool room2_board;
        bool written, cleared;
    };
    const Case cases[] = {
        {-1, 0, false, true, true},
        {300, 0, false, false, true},
        {0, 0, false, false, true},  // a run limited to no frames is a test run too
        {-1, 3, false, true, false},
        {-1, 0, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.quit_after) + " " + std::to_string(c.mode) + " " + std::to_string(c.room2_board));
        host::App app;
        app.online = &online;
        app.quit_after = c.quit_after;
        app.settings_path = dir / "settings.ini";
        std::filesystem::remove(app.settings_path);
        app.settings.volume = 42;
        app.settings_dirty = true;
        online.activity().mode = c.mode;
        online.activity().last.valid = true;
        host::InputMemory latches;
        host::menu_closed_duties(app, c.room2_board, latches);
        EXPECT_EQ(std::filesystem::exists(app.settings_path), c.written);
        EXPECT_EQ(app.settings_dirty, !c.written);
        if (c.written) {
            EXPECT_NE(kxtest::read_file(app.settings_path).find("\nvolume = 42\n"), std::string::npos);
        }
        EXPECT_EQ(online.activity().last.valid, !c.cleared);
        EXPECT_TRUE(latches.players[0].start_key_held && latches.players[1].menu_held && latches.players[0].view_used);
        app.online = nullptr;
    }
    online.activity().mode = 0;
}

// The story's room steps act through the online controller's entry points
// and say what they did, or that they could not act.
TEST(StoryRoomSteps, EachSaysWhatItDid)
{
    hdn::Halden board;
    Online online(board);
    EXPECT_EQ(host::story_room(online), std::nullopt);
    for (const char* step : {"readyon", "readyoff", "joinline", "leaveline", "leave", "closeroom"})
        EXPECT_EQ(host::story_room_step(online, step), "nothing done: not in a Rooms 2 room") << step;

    online.rooms2().room2 = std::make_unique<Online::Room2>();
    online.rooms2().room2->code = "ABCDEF";
    EXPECT_EQ(host::story_room_step(online, "readyoff"), "nothing done: the lobby has not let this player in yet");
    EXPECT_EQ(host::story_room_step(online, "joinline"), "nothing done: the lobby has not let this player in yet");
    EXPECT_EQ(host::story_room_step(online, "closeroom"), "nothing done: only the room's creator closes it");

    Online::Room2& r = *online.rooms2().room2;
    r.mid = "0123456789abcdef";
    EXPECT_FALSE(host::story_room(online)->code_and_state) << "a code before the room's first state";
    r.have_state = true;
    r.pos = 2;
    r.line = {{"ANA", "", true}, {"BO", "", false}};
    EXPECT_EQ(host::story_room_step(online, "readyoff"), "done: READY off (AWAY)");
    EXPECT_FALSE(r.ready);
    EXPECT_EQ(r.ops.back().op, "away");
    EXPECT_EQ(host::story_room_step(online, "readyon"), "done: READY on");
    EXPECT_TRUE(r.ready);
    EXPECT_EQ(host::story_room_step(online, "leaveline"), "done: asked to leave the line and watch");
    EXPECT_EQ(r.ops.back().op, "leave_line");
    EXPECT_EQ(host::story_room_step(online, "joinline"), "done: asked for a place in the line");
    EXPECT_EQ(r.ops.back().op, "join_line");

    const std::optional<host::RoomView> v = host::story_room(online);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->place, 2);
    EXPECT_EQ(v->line, (std::vector<bool>{true, false}));
    EXPECT_TRUE(v->code_and_state);
    EXPECT_TRUE(v->ready);
    r.code.clear();
    EXPECT_FALSE(host::story_room(online)->code_and_state) << "a state without the room's code";
    r.code = "ABCDEF";

    r.owner_key = "00112233445566778899aabbccddeeff";
    EXPECT_EQ(host::story_room_step(online, "closeroom"), "done: the room closed");
    EXPECT_EQ(online.rooms2().room2, nullptr);

    online.rooms2().room2 = std::make_unique<Online::Room2>();
    EXPECT_EQ(host::story_room_step(online, "leave"), "done: out of the room");
    EXPECT_EQ(online.rooms2().room2, nullptr);
    Online::settle_requests(5000);
}

// While an online match is played or watched the sound thread is given the
// audio stream, four slices' worth to keep filled, and plays to the real
// clock by itself; before and after it the stream is taken back and each
// frame's sound goes to it from the loop. The change over is logged once
// each way; with no audio stream there is nothing to hand over or to say.
TEST(MatchSound, AnOnlineMatchsSoundIsTheSoundThreadsToPlay)
{
    SDL_SetHint(SDL_HINT_AUDIO_DRIVER, "dummy");
    ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_AUDIO)) << SDL_GetError();
    const SDL_AudioSpec spec{SDL_AUDIO_S16, 2, 44100};
    SDL_AudioStream* stream = SDL_CreateAudioStream(&spec, &spec);
    ASSERT_TRUE(stream) << SDL_GetError();
    {
        host::Game game(false, [](const std::string&) {});
        game.sound_hold = true;  // the thread plays no slice: only the hand-over is looked at
        auto handed = [&game] {
            std::lock_guard lock(game.sound_mutex);
            return std::pair{game.sound_stream, game.sound_target};
        };
        struct Pass {
            bool match;
            SDL_AudioStream* audio;
            SDL_AudioStream* thread_plays_to;
            int lines;
        };
        const Pass passes[] = {
            {false, stream, nullptr, 0},  // playing alone
            {true, stream, stream, 1},    // the match begins
            {true, stream, stream, 0},
            {false, stream, nullptr, 1},  // over
            {false, stream, nullptr, 0},
            {true, nullptr, nullptr, 0},  // a run with no audio stream
            {false, nullptr, nullptr, 0},
        };
        bool was = false;
        int at = 0;
        for (const Pass& p : passes) {
            SCOPED_TRACE("pass " + std::to_string(at++));
            int lines = 0;
            was = host::hand_match_sound(game, p.audio, p.match, was, [&lines](const std::string&) { ++lines; });
            EXPECT_EQ(was, p.match);
            EXPECT_EQ(handed().first, p.thread_plays_to);
            if (p.thread_plays_to) {
                EXPECT_EQ(handed().second, host::Game::MATCH_TARGET);
            }
            EXPECT_EQ(lines, p.lines);
        }
    }
    SDL_DestroyAudioStream(stream);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

}  // namespace
