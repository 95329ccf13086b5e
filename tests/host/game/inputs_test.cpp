// The per-frame inputs through the snapshot seam: keys and pad buttons into
// the board's bytes, Start and coin lengths, the pads' menu chords, and the
// frame's input step on a board.
#include <SDL3/SDL_keyboard.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "host/game/inputs.h"

namespace {

using host::InputSnapshot;
using Input = hdn::Controls::Input;
using settings::PlayerBindings;

// Two players on their default bindings, each frame built from a snapshot.
struct Players {
    host::Bindings bindings = {settings::default_bindings(0), settings::default_bindings(1)};
    host::InputMemory memory;
    bool arcade_way = false;
    InputSnapshot now;
    hdn::Controls out;
    std::string log;

    Players() { now.pads[0].present = now.pads[1].present = true; }
    int frame() {
        return host::read_player_inputs(out, now, memory, bindings, arcade_way,
                                        [&](const std::string& line) { log += line; });
    }
    void key(SDL_Scancode k, bool down) { now.keys[k] = down; }
    void button(int player, SDL_GamepadButton b, bool down) { now.pads[player].buttons[b] = down; }
    void axis(int player, SDL_GamepadAxis a, int value) { now.pads[player].axes[a] = int16_t(value); }
    int at(Input input, int player) { return out.at(input, player); }
    // The frames a one-frame press of `input` then shows, frame by frame.
    std::vector<int> run(Input input, int player, int frames) {
        std::vector<int> seen;
        for (int i = 0; i < frames; ++i) {
            frame();
            seen.push_back(at(input, player));
        }
        return seen;
    }
};

TEST(Inputs, KeysAndCombinationsSetTheirButtons) {
    Players p;
    p.bindings[1].key[settings::ALL_THREE] = SDL_SCANCODE_H;
    p.bindings[1].key2[settings::UP] = SDL_SCANCODE_W;
    p.key(SDL_SCANCODE_Z, true);  // player 1's guard
    p.key(SDL_SCANCODE_H, true);  // player 2's three buttons
    p.key(SDL_SCANCODE_W, true);  // player 2's second up key
    EXPECT_EQ(p.frame(), host::REQUEST_NONE);
    hdn::Controls want;
    want.at(Input::GUARD, 0) = 1;
    want.at(Input::GUARD, 1) = want.at(Input::PUNCH, 1) = want.at(Input::KICK, 1) = 1;
    want.at(Input::UP, 1) = 1;
    EXPECT_EQ(std::vector<uint8_t>(p.out.bytes, p.out.bytes + 24), std::vector<uint8_t>(want.bytes, want.bytes + 24));
}

// Each of the twelve controls on a key of its own sets its button, or for
// the combinations each of their buttons, and nothing else.
TEST(Inputs, EachControlSetsItsOwnButtons) {
    struct Case {
        settings::Control control;
        std::vector<Input> buttons;
    };
    const Case cases[] = {
        {settings::UP, {Input::UP}},
        {settings::DOWN, {Input::DOWN}},
        {settings::LEFT, {Input::LEFT}},
        {settings::RIGHT, {Input::RIGHT}},
        {settings::GUARD, {Input::GUARD}},
        {settings::PUNCH, {Input::PUNCH}},
        {settings::KICK, {Input::KICK}},
        {settings::ESCAPE, {Input::ESCAPE}},
        {settings::GUARD_PUNCH, {Input::GUARD, Input::PUNCH}},
        {settings::PUNCH_KICK, {Input::PUNCH, Input::KICK}},
        {settings::GUARD_KICK, {Input::GUARD, Input::KICK}},
        {settings::ALL_THREE, {Input::GUARD, Input::PUNCH, Input::KICK}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.control));
        Players p;
        p.bindings[1].key2[c.control] = SDL_SCANCODE_F7;
        p.key(SDL_SCANCODE_F7, true);
        p.frame();
        hdn::Controls want;
        for (Input b : c.buttons)
            want.at(b, 1) = 1;
        EXPECT_EQ(std::vector<uint8_t>(p.out.bytes, p.out.bytes + 24),
                  std::vector<uint8_t>(want.bytes, want.bytes + 24));
    }
}

TEST(Inputs, FixedArcadeKeys) {
    Players p;
    p.key(SDL_SCANCODE_5, true);
    p.key(SDL_SCANCODE_6, true);
    p.key(SDL_SCANCODE_F2, true);
    p.key(SDL_SCANCODE_9, true);
    p.frame();
    EXPECT_EQ(p.at(Input::COIN, 0), 1);
    EXPECT_EQ(p.at(Input::COIN, 1), 1);
    EXPECT_EQ(p.at(Input::TEST, 0), 1);
    EXPECT_EQ(p.at(Input::SERVICE, 0), 1);
    EXPECT_EQ(p.at(Input::TEST, 1), 0);
}

TEST(Inputs, AShortStartHoldsSixFrames) {
    Players key, pad;
    key.key(SDL_SCANCODE_1, true);
    key.frame();
    key.key(SDL_SCANCODE_1, false);
    pad.button(1, SDL_GAMEPAD_BUTTON_START, true);
    pad.frame();
    pad.button(1, SDL_GAMEPAD_BUTTON_START, false);
    const std::vector<int> six = {1, 1, 1, 1, 1, 0, 0};  // the press frame was the first
    EXPECT_EQ(key.run(Input::START, 0, 7), six);
    EXPECT_EQ(pad.run(Input::START, 1, 7), six);

    Players held;  // a long press holds start as long as the key
    held.key(SDL_SCANCODE_2, true);
    EXPECT_EQ(held.run(Input::START, 1, 10), std::vector<int>(10, 1));
}

TEST(Inputs, CoinKeyOnlyOnTheArcadeWay) {
    for (bool arcade : {false, true}) {
        Players p;
        p.arcade_way = arcade;
        p.bindings[0].key[settings::COIN] = SDL_SCANCODE_O;
        p.key(SDL_SCANCODE_O, true);  // held on: one coin, not one a frame
        std::vector<int> want = arcade ? std::vector<int>{1, 1, 1, 1, 1, 1, 0, 0} : std::vector<int>(8, 0);
        EXPECT_EQ(p.run(Input::COIN, 0, 8), want) << arcade;
    }
}

TEST(Inputs, MenuKeyAsksOncePerPress) {
    Players p;
    p.bindings[1].key[settings::MENU] = SDL_SCANCODE_ESCAPE;
    p.key(SDL_SCANCODE_ESCAPE, true);
    EXPECT_EQ(p.frame(), host::REQUEST_MENU);
    EXPECT_EQ(p.frame(), host::REQUEST_NONE);
    p.key(SDL_SCANCODE_ESCAPE, false);
    p.frame();
    p.key(SDL_SCANCODE_ESCAPE, true);
    EXPECT_EQ(p.frame(), host::REQUEST_MENU);
}

// A button or key still down when the menu closes (it closed the menu) is
// no new press once the latches are held: the menu does not open again, no
// coin drops, and View let go is no tap. Without the latches each would act.
TEST(Inputs, HeldLatchesMakeAButtonStillDownNoNewPress) {
    struct Case {
        const char* what;
        void (*press)(Players&);
        void (*release)(Players&);  // null: kept down
        Input input;                // what must not show (or UP: nothing)
    };
    const Case cases[] = {
        {"the pad's menu button", [](Players& p) { p.bindings[0].pad[settings::MENU] = SDL_GAMEPAD_BUTTON_GUIDE;
                                                  p.button(0, SDL_GAMEPAD_BUTTON_GUIDE, true); },
         nullptr, Input::UP},
        {"the menu key", [](Players& p) { p.bindings[1].key[settings::MENU] = SDL_SCANCODE_M; p.key(SDL_SCANCODE_M, true); },
         nullptr, Input::UP},
        {"both stick buttons", [](Players& p) { p.button(1, SDL_GAMEPAD_BUTTON_LEFT_STICK, true);
                                               p.button(1, SDL_GAMEPAD_BUTTON_RIGHT_STICK, true); },
         nullptr, Input::UP},
        {"the touchpad", [](Players& p) { p.button(0, SDL_GAMEPAD_BUTTON_TOUCHPAD, true); }, nullptr, Input::UP},
        {"View + Start", [](Players& p) { p.button(0, SDL_GAMEPAD_BUTTON_BACK, true);
                                         p.button(0, SDL_GAMEPAD_BUTTON_START, true); },
         nullptr, Input::UP},
        {"View let go", [](Players& p) { p.button(0, SDL_GAMEPAD_BUTTON_BACK, true); },
         [](Players& p) { p.button(0, SDL_GAMEPAD_BUTTON_BACK, false); }, Input::UP},
        {"the coin key on the arcade way", [](Players& p) { p.arcade_way = true;
                                                           p.bindings[0].key[settings::COIN] = SDL_SCANCODE_O;
                                                           p.key(SDL_SCANCODE_O, true); },
         [](Players& p) { p.key(SDL_SCANCODE_O, false); }, Input::COIN},
    };
    for (const Case& c : cases) {
        for (const bool held : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (held ? ", latches held" : ", not held"));
            Players p;
            p.frame();  // everything up: the menu opened some other way
            c.press(p);
            if (held)
                host::hold_latches(p.memory);  // the menu closes with it down
            int requests = p.frame() != host::REQUEST_NONE;
            int shown = c.input != Input::UP && p.at(c.input, 0);
            if (c.release) {
                c.release(p);
                requests += p.frame() != host::REQUEST_NONE;
                shown += c.input != Input::UP && p.at(c.input, 0);
            }
            EXPECT_EQ(requests + shown > 0, !held);
        }
    }
}

TEST(Inputs, TriggerBindingsNeedTheAxisPast16000) {
    const struct {
        int value;
        bool on;
    } cases[] = {{0, false}, {16000, false}, {16001, true}, {32767, true}};
    for (auto& c : cases) {
        Players p;
        p.axis(0, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, c.value);  // all three by default
        p.axis(1, SDL_GAMEPAD_AXIS_LEFT_TRIGGER, c.value);   // guard and punch
        p.frame();
        EXPECT_EQ(p.at(Input::KICK, 0), c.on) << c.value;
        EXPECT_EQ(p.at(Input::GUARD, 1), c.on) << c.value;
        EXPECT_EQ(p.at(Input::PUNCH, 1), c.on) << c.value;
        EXPECT_EQ(p.at(Input::KICK, 1), 0) << c.value;
    }
}

TEST(Inputs, StickAndDpadDirections) {
    const struct {
        SDL_GamepadAxis axis;
        int value;
        Input on;  // Input::COIN: no direction
    } cases[] = {
        {SDL_GAMEPAD_AXIS_LEFTY, -12000, Input::COIN}, {SDL_GAMEPAD_AXIS_LEFTY, -12001, Input::UP},
        {SDL_GAMEPAD_AXIS_LEFTY, 12000, Input::COIN},  {SDL_GAMEPAD_AXIS_LEFTY, 12001, Input::DOWN},
        {SDL_GAMEPAD_AXIS_LEFTX, -12001, Input::LEFT}, {SDL_GAMEPAD_AXIS_LEFTX, 12001, Input::RIGHT},
        {SDL_GAMEPAD_AXIS_LEFTX, 12000, Input::COIN},  {SDL_GAMEPAD_AXIS_RIGHTX, 32767, Input::COIN},
    };
    for (auto& c : cases) {
        Players p;
        p.axis(0, c.axis, c.value);
        p.frame();
        for (Input d : {Input::UP, Input::DOWN, Input::LEFT, Input::RIGHT})
            EXPECT_EQ(p.at(d, 0), d == c.on) << c.axis << " " << c.value << " " << d;
    }
    Players p;
    p.button(1, SDL_GAMEPAD_BUTTON_DPAD_LEFT, true);
    p.frame();
    EXPECT_EQ(p.at(Input::LEFT, 1), 1);
}

TEST(Inputs, ViewTappedAloneOpensTheMenuOrInsertsACoin) {
    // Default bindings: the menu is View.
    Players menu;
    menu.button(0, SDL_GAMEPAD_BUTTON_BACK, true);
    EXPECT_EQ(menu.frame(), host::REQUEST_NONE);  // acts on release, when it was no chord
    menu.button(0, SDL_GAMEPAD_BUTTON_BACK, false);
    EXPECT_EQ(menu.frame(), host::REQUEST_MENU);

    // Coin on View on the arcade way (as the settings move an older file's View).
    for (bool arcade : {false, true}) {
        Players coin;
        coin.arcade_way = arcade;
        coin.bindings[1].pad[settings::COIN] = SDL_GAMEPAD_BUTTON_BACK;
        coin.bindings[1].pad[settings::MENU] = -1;
        coin.button(1, SDL_GAMEPAD_BUTTON_BACK, true);
        EXPECT_EQ(coin.frame(), host::REQUEST_NONE);
        EXPECT_EQ(coin.at(Input::COIN, 1), 0);
        coin.button(1, SDL_GAMEPAD_BUTTON_BACK, false);
        EXPECT_EQ(coin.frame(), host::REQUEST_NONE);
        EXPECT_EQ(coin.at(Input::COIN, 1), arcade ? 1 : 0);
    }
}

TEST(Inputs, ViewChordsAskForPictureStepsAndHideThePadsButtons) {
    const struct {
        SDL_GamepadButton with;
        int request;
    } cases[] = {
        {SDL_GAMEPAD_BUTTON_START, host::REQUEST_MENU},
        {SDL_GAMEPAD_BUTTON_LEFT_SHOULDER, host::REQUEST_RENDER_SCALE},
        {SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER, host::REQUEST_PICTURE_SHAPE},
        {SDL_GAMEPAD_BUTTON_RIGHT_STICK, host::REQUEST_NONE},  // only marks View used
    };
    std::set<int> asked;  // each chord asks for a step of its own
    for (auto& c : cases)
        asked.insert(c.request);
    EXPECT_EQ(asked.size(), std::size(cases));
    for (auto& c : cases) {
        Players p;
        p.arcade_way = true;
        p.bindings[0].pad[settings::COIN] = SDL_GAMEPAD_BUTTON_BACK;  // View is both menu and coin
        p.button(0, SDL_GAMEPAD_BUTTON_BACK, true);
        p.frame();
        p.button(0, c.with, true);
        p.button(0, SDL_GAMEPAD_BUTTON_SOUTH, true);  // punch, unread under View
        EXPECT_EQ(p.frame(), c.request) << c.with;
        EXPECT_EQ(p.at(Input::PUNCH, 0), 0);
        EXPECT_EQ(p.at(Input::START, 0), 0);
        EXPECT_EQ(p.frame(), host::REQUEST_NONE) << "held chord asks once";
        p.button(0, c.with, false);
        p.button(0, SDL_GAMEPAD_BUTTON_BACK, false);
        EXPECT_EQ(p.frame(), host::REQUEST_NONE) << "releasing View after a chord: " << c.with;
        EXPECT_EQ(p.at(Input::COIN, 0), 0);
        EXPECT_EQ(p.at(Input::PUNCH, 0), 1);
        EXPECT_EQ(p.frame(), host::REQUEST_NONE);
        EXPECT_EQ(p.at(Input::COIN, 0), 0);
    }
}

TEST(Inputs, OtherMenuChords) {
    Players sticks;
    sticks.button(0, SDL_GAMEPAD_BUTTON_LEFT_STICK, true);
    EXPECT_EQ(sticks.frame(), host::REQUEST_NONE);
    sticks.button(0, SDL_GAMEPAD_BUTTON_RIGHT_STICK, true);
    EXPECT_EQ(sticks.frame(), host::REQUEST_MENU);
    EXPECT_EQ(sticks.frame(), host::REQUEST_NONE);

    for (bool bound : {false, true}) {
        Players touch;
        if (bound)
            touch.bindings[1].pad2[settings::KICK] = SDL_GAMEPAD_BUTTON_TOUCHPAD;
        touch.button(1, SDL_GAMEPAD_BUTTON_TOUCHPAD, true);
        EXPECT_EQ(touch.frame(), bound ? host::REQUEST_NONE : host::REQUEST_MENU);
        EXPECT_EQ(touch.at(Input::KICK, 1), bound ? 1 : 0);
    }

    // A menu button of its own, while View is not held.
    Players own;
    own.bindings[0].pad[settings::MENU] = SDL_GAMEPAD_BUTTON_GUIDE;
    own.button(0, SDL_GAMEPAD_BUTTON_GUIDE, true);
    EXPECT_EQ(own.frame(), host::REQUEST_MENU);
}

TEST(Inputs, PlayerTwosRequestWins) {
    Players p;
    p.bindings[0].key[settings::MENU] = SDL_SCANCODE_ESCAPE;
    p.key(SDL_SCANCODE_ESCAPE, true);
    p.button(1, SDL_GAMEPAD_BUTTON_BACK, true);
    p.frame();
    p.key(SDL_SCANCODE_ESCAPE, false);
    p.frame();
    p.key(SDL_SCANCODE_ESCAPE, true);
    p.button(1, SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER, true);
    EXPECT_EQ(p.frame(), host::REQUEST_PICTURE_SHAPE);
}

TEST(Inputs, NoPadReadsOnlyKeys) {
    Players p;
    p.now.pads[0].present = false;
    p.button(0, SDL_GAMEPAD_BUTTON_SOUTH, true);
    p.axis(0, SDL_GAMEPAD_AXIS_LEFTX, 32767);
    p.frame();
    EXPECT_EQ(p.at(Input::PUNCH, 0), 0);
    EXPECT_EQ(p.at(Input::RIGHT, 0), 0);
}

TEST(Inputs, TestRunsLogPlayerOnesInputsWhenTheyChange) {
    Players p;
    p.memory.test_log = true;
    p.frame();
    p.key(SDL_SCANCODE_UP, true);
    p.key(SDL_SCANCODE_X, true);
    p.frame();
    p.frame();
    p.key(SDL_SCANCODE_UP, false);
    p.key(SDL_SCANCODE_X, false);
    p.key(SDL_SCANCODE_I, true);  // player 2 only
    p.frame();
    EXPECT_EQ(p.log, "(test) player 1: up punch\n(test) player 1: -\n");
}

TEST(Inputs, InputWordBits) {
    hdn::Controls c;
    c.at(Input::UP, 1) = c.at(Input::PUNCH, 1) = c.at(Input::ESCAPE, 1) = c.at(Input::COIN, 1) = 1;
    c.at(Input::DOWN, 0) = 1;
    EXPECT_EQ(host::input_word(c, 1), (1u << 0) | (1u << 4) | (1u << 7) | (1u << 9));
    hdn::Controls d;
    host::set_input_word(d, 0, (1u << 3) | (1u << 6) | (1u << 8));
    EXPECT_EQ(d.at(Input::RIGHT, 0), 1);
    EXPECT_EQ(d.at(Input::GUARD, 0), 1);
    EXPECT_EQ(d.at(Input::START, 0), 1);
    EXPECT_EQ(host::input_word(d, 0), (1u << 3) | (1u << 6) | (1u << 8));
    EXPECT_EQ(host::input_word(d, 1), 0);
}

// The frame's input step on a board.
struct Step {
    hdn::Halden board;
    video::SceneBuilder builder;
    settings::Settings settings;
    InputSnapshot now;
    host::FrameInputs state;
    uint64_t frame = 0;

    Step() { board.ram.assign(0x800000, 0); }  // what a loaded set gives
    host::FrameContext context() { return {board, builder, settings, now, frame, false, 0, 4.0f / 3, {}, {}, {}}; }
    host::FrameResult run(host::FrameContext c) {
        auto r = host::frame_inputs(state, c);
        ++frame;
        return r;
    }
    host::FrameResult run() { return run(context()); }
    void state_byte(uint8_t v) { board.ram[board.profile->game_state_addr ^ 3] = v; }
    int at(Input input, int player) { return board.controls.at(input, player); }
};

TEST(FrameInputs, ScriptBytesJoinThePlayersAndTheFreeCameraTakesTheKeys) {
    Step s;
    s.now.keys[SDL_SCANCODE_X] = true;  // player 1 punch
    auto c = s.context();
    c.script = [](hdn::Controls& script, uint64_t frame) {
        EXPECT_EQ(frame, 0u);
        script.at(Input::KICK, 1) = 1;
    };
    s.run(c);
    EXPECT_EQ(s.at(Input::PUNCH, 0), 1);
    EXPECT_EQ(s.at(Input::KICK, 1), 1);

    auto camera = s.context();
    camera.free_camera = true;
    camera.script = [](hdn::Controls& script, uint64_t) { script.at(Input::GUARD, 0) = 1; };
    s.run(camera);
    EXPECT_EQ(s.at(Input::PUNCH, 0), 0);
    EXPECT_EQ(s.at(Input::GUARD, 0), 1);
    EXPECT_EQ(s.at(Input::KICK, 1), 0);
    EXPECT_TRUE(s.builder.free_camera);
    s.run();
    EXPECT_FALSE(s.builder.free_camera);

    // Every byte reaches the board, the first (player 1's coin) and the last
    // (player 2's escape) too.
    auto ends = s.context();
    ends.script = [](hdn::Controls& script, uint64_t) {
        script.at(Input::COIN, 0) = 1;
        script.at(Input::ESCAPE, 1) = 1;
    };
    s.run(ends);
    EXPECT_EQ(s.at(Input::COIN, 0), 1);
    EXPECT_EQ(s.at(Input::ESCAPE, 1), 1);
}

TEST(FrameInputs, WideFactorFollowsThePictureShape) {
    const struct {
        float aspect, wide;
    } cases[] = {{4.0f / 3, 1.05f},   {1.0f, 1.05f},         {16.0f / 9, 1.4f},
                 {21.0f / 9, 1.8375f}, {8.889f, 7.0000875f}, {20.0f, 7.0000875f}};
    for (auto& c : cases) {
        Step s;
        auto ctx = s.context();
        ctx.aspect = c.aspect;
        s.run(ctx);
        EXPECT_NEAR(s.builder.wide, c.wide, 1e-5) << c.aspect;
    }
}

TEST(FrameInputs, DebugModeOnlyWhileNoOnlineActivity) {
    for (int mode : {0, 3, 4})
        for (bool cheat : {false, true}) {
            Step s;
            s.settings.cheat_debug_mode = cheat;
            auto c = s.context();
            c.online_mode = mode;
            s.run(c);
            EXPECT_EQ(s.board.debug_mode, cheat && mode == 0) << mode << cheat;
        }
}

TEST(FrameInputs, ArcadesTestMenuIsDrivenWithTheStickAndStart) {
    Step s;
    s.state_byte(4);
    for (int i = 0; i < 28; ++i)
        s.run();
    s.now.keys[SDL_SCANCODE_K] = true;  // player 2 down, before the menu counts as open
    s.run();
    EXPECT_FALSE(s.state.test_menu);
    s.run();  // the 30th frame in the state
    EXPECT_TRUE(s.state.test_menu);
    EXPECT_EQ(s.at(Input::SERVICE, 0), 0) << "down already held when the menu opened";
    s.now.keys[SDL_SCANCODE_K] = false;
    s.run();
    s.now.keys[SDL_SCANCODE_DOWN] = true;  // player 1 down: six frames of Service
    std::vector<int> service, test;
    for (int i = 0; i < 8; ++i) {
        s.run();
        service.push_back(s.at(Input::SERVICE, 0));
    }
    EXPECT_EQ(service, (std::vector<int>{1, 1, 1, 1, 1, 1, 0, 0}));
    s.now.keys[SDL_SCANCODE_2] = true;  // player 2 start: six frames of Test
    for (int i = 0; i < 8; ++i) {
        s.run();
        test.push_back(s.at(Input::TEST, 0));
    }
    EXPECT_EQ(test, (std::vector<int>{1, 1, 1, 1, 1, 1, 0, 0}));

    s.state_byte(0);
    EXPECT_TRUE(s.run().test_menu_left);
    EXPECT_FALSE(s.state.test_menu);
    EXPECT_FALSE(s.run().test_menu_left);
}

TEST(FrameInputs, AShortVisitToTheTestStateIsNotTheMenu) {
    Step s;
    s.state_byte(4);
    for (int i = 0; i < 20; ++i)
        s.run();
    s.state_byte(1);
    EXPECT_FALSE(s.run().test_menu_left);
    s.state_byte(4);
    for (int i = 0; i < 29; ++i)
        s.run();
    EXPECT_FALSE(s.state.test_menu) << "the count starts again";
}

TEST(FrameInputs, AServiceRequestWaitsForTheBootThenHoldsTestTenFrames) {
    Step s;
    s.state.service_request = true;
    const int boot = s.board.profile->versus_boot_frames;
    s.frame = boot - 2;
    s.run();
    EXPECT_EQ(s.at(Input::TEST, 0), 0);
    s.run();
    EXPECT_EQ(s.at(Input::TEST, 0), 0);
    std::vector<int> test;
    for (int i = 0; i < 12; ++i) {
        s.run();
        test.push_back(s.at(Input::TEST, 0));
    }
    std::vector<int> want(10, 1);
    want.resize(12, 0);
    EXPECT_EQ(test, want);
    EXPECT_FALSE(s.state.service_request);
}

TEST(FrameInputs, RoomsSpamStartPressesStartInAMatch) {
    Step s;
    s.state.room2_spam_start = true;
    std::vector<int> start;
    for (int f = 10; f < 21; ++f) {
        s.frame = f;
        auto c = s.context();
        c.online_mode = 3;
        s.run(c);
        start.push_back(s.at(Input::START, 0));
    }
    EXPECT_EQ(start, (std::vector<int>{1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1}));
    s.frame = 20;
    s.run();  // not in a match
    EXPECT_EQ(s.at(Input::START, 0), 0);
}

// The two test switches are on exactly when their variable is set, to any value.
TEST(FrameInputs, TheTestSwitchesFollowTheirVariables) {
    struct Case {
        const char *vjoy, *spam;
    };
    for (const Case c : {Case{nullptr, nullptr}, Case{"q0@900", nullptr}, Case{nullptr, ""}, Case{"p", "1"}}) {
        SCOPED_TRACE(testing::Message() << (c.vjoy ? c.vjoy : "-") << " " << (c.spam ? c.spam : "-"));
        const std::pair<const char*, const char*> vars[] = {{"KX3_TEST_VJOY", c.vjoy},
                                                            {"KX3_ROOM2_SPAM_START", c.spam}};
        for (auto [name, value] : vars) {
            if (value)
                ::setenv(name, value, 1);
            else
                ::unsetenv(name);
        }
        const host::FrameInputs state;
        for (auto [name, value] : vars)
            ::unsetenv(name);
        EXPECT_EQ(state.memory.test_log, c.vjoy != nullptr);
        EXPECT_EQ(state.room2_spam_start, c.spam != nullptr);
    }
}

TEST(FrameInputs, TheBossCheatMayRewriteAPlayersWord) {
    Step s;
    s.now.keys[SDL_SCANCODE_UP] = true;
    auto c = s.context();
    std::vector<std::pair<int, uint16_t>> seen;
    c.zelvra_stage = [&](int player, uint16_t word) -> uint16_t {
        seen.push_back({player, word});
        return player == 1 ? uint16_t(1u << 8 | 1u << 5) : word;  // player 2: start and kick
    };
    int synced = 0;
    c.sync_brennik_mode = [&] { ++synced; };
    s.run(c);
    EXPECT_EQ(seen, (std::vector<std::pair<int, uint16_t>>{{0, 1}, {1, 0}}));
    EXPECT_EQ(s.at(Input::UP, 0), 1);
    EXPECT_EQ(s.at(Input::START, 1), 1);
    EXPECT_EQ(s.at(Input::KICK, 1), 1);
    EXPECT_EQ(synced, 1);
}

// The step plays the boss-stage cheat itself: on the stage screen, Start +
// Guard asks for the boss's version; offline the luck counter is moved so
// that the current second is good, and Guard is held for the player at that
// second. Online the words and the game's RAM are left alone.
TEST(FrameInputs, TheStepPlaysTheBossCheatOfflineOnly) {
    const struct {
        const char* name;
        int online_mode, setting, column;  // the cursor's column on row 0
        int luck;                          // the luck counter afterwards
        bool guard_held;                   // Guard pressed for the player on the next frame
        const char* log;
        int toast;                         // the event toasted, 0 none
    } cases[] = {
        // Countdown 670: second 10, frame 30 of it. Luck 3 + 10 is made a
        // multiple of 17 by raising the counter to 7.
        {"offline", 0, 7, 0, 7, true, "Zelvra's stage: the pick in 0 s\n", 0},
        {"online", 3, 7, 0, 3, false, "", 0},
        {"off", 0, 0, 0, 3, false, "", 0},
        // Row 0, column 3 is stage 4, which has no boss's version on the
        // base edition.
        {"a stage without it", 0, 7, 3, 3, false,
         "Zelvra's stage: the stage screen never gives this stage's Zelvra version\n", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Step s;
        s.settings.cheat_zelvra_stage = c.setting;
        auto byte = [&](uint32_t a) -> uint8_t& { return s.board.ram[a ^ 3]; };
        byte(0x102008) = 5;     // the mode: the stage screen's
        byte(0x102010) = 20;    // the pick can be confirmed
        const uint32_t countdown = 670;
        std::memcpy(&s.board.ram[0x10200C], &countdown, 4);
        byte(0x100083) = 0x10;  // player 1 may confirm
        byte(0x106092) = 0;     // player 1 is the challenger
        byte(0x10636A) = 255;   // no pick yet
        byte(0x10637C) = 3;     // the luck counter
        byte(0x1020C5) = 0;
        byte(0x1020C6) = uint8_t(c.column);
        byte(0x1020C7) = c.column == 3 ? 4 : 14;

        std::string log;
        int toast = 0;
        const host::ZelvraReport report{[&](const std::string& line) { log += line; },
                                        [&](int event) { toast = event; }, nullptr, {}};
        auto ctx = s.context();
        ctx.online_mode = c.online_mode;
        ctx.zelvra_report = &report;
        s.now.keys[SDL_SCANCODE_1] = true;  // Start
        s.now.keys[SDL_SCANCODE_Z] = true;  // Guard
        s.run(ctx);
        s.now.keys[SDL_SCANCODE_Z] = false;
        s.run(ctx);
        EXPECT_EQ(byte(0x10637C), c.luck);
        EXPECT_EQ(s.at(Input::START, 0), 1);
        EXPECT_EQ(s.at(Input::GUARD, 0), c.guard_held ? 1 : 0);
        EXPECT_EQ(log, c.log);
        EXPECT_EQ(toast, c.toast);
    }
}

}  // namespace
