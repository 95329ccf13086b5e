// The per-frame inputs: the keyboard and the two players' pads read into the
// board's input bytes, the pads' menu chords, and the frame's input step
// (scripted inputs, the arcade's test menu, the scene builder's switches).
#pragma once
#include <SDL3/SDL_gamepad.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "board/halden.h"
#include "host/game/boss_cheat.h"
#include "settings/settings.h"
#include "video/scene/scene_builder.h"

namespace host {

using InputLog = std::function<void(const std::string&)>;
using Bindings = std::array<settings::PlayerBindings, 2>;  // player 1 first

// What the keyboard and one pad hold at one moment: the seam between SDL and
// the input rules, which tests fill by hand.
struct PadSnapshot {
    bool present = false;
    std::array<bool, SDL_GAMEPAD_BUTTON_COUNT> buttons{};
    std::array<int16_t, SDL_GAMEPAD_AXIS_COUNT> axes{};
};
struct InputSnapshot {
    std::array<bool, 512> keys{};  // by SDL scancode
    PadSnapshot pads[2];
};

// Reads SDL's keyboard state and the two pads (null: no pad).
InputSnapshot take_snapshot(SDL_Gamepad* const pads[2]);

// Requests the main loop acts on.
enum InputRequest { REQUEST_NONE = 0, REQUEST_MENU = 1, REQUEST_RENDER_SCALE = 2, REQUEST_PICTURE_SHAPE = 3 };

// One player's state between frames.
struct PadState {
    bool view_held = false;      // View (back) held last frame
    bool view_used = false;      // View chorded with another button since it went down
    bool start_held = false;     // the pad's raw Start held last frame
    bool start_bound_held = false;  // the start binding held last frame
    bool menu_held = false;      // the pad's menu binding held last frame
    bool coin_held = false;      // the pad's coin binding held last frame
    bool touchpad_held = false;
    bool sticks_held = false;    // both stick buttons held last frame
    bool left_shoulder_held = false, right_shoulder_held = false;
    bool start_key_held = false, coin_key_held = false, menu_key_held = false;
    int coin_frames = 0;         // coin frames still to give
    int start_frames = -1;       // frames since Start went down; -1 idle
};

struct InputMemory {
    PadState players[2];
    bool test_log = false;       // log player 1's inputs as they change (test runs)
    std::string last_logged = "-";
};

// Every latch of both players set as held: a button still down when the
// menu closes is no new press then (Start, coin, the menu's own buttons),
// and View let go afterwards is no tap.
void hold_latches(InputMemory& memory);

// Fills `out` (zeroed first) from the snapshot and returns an InputRequest;
// player 2's request wins over player 1's. `arcade_way` lets coins in.
int read_player_inputs(hdn::Controls& out, const InputSnapshot& now, InputMemory& memory,
                       const Bindings& bindings, bool arcade_way, const InputLog& log = {});
// The same from SDL's keyboard and the two pads.
int read_player_inputs(hdn::Controls& out, SDL_Gamepad* const pads[2], InputMemory& memory,
                       const Bindings& bindings, bool arcade_way, const InputLog& log = {});

// A player's input as one word: bits 0 to 3 up, down, left, right; 4 to 7
// punch, kick, guard, escape; 8 start; 9 coin.
uint16_t input_word(const hdn::Controls& controls, int player);
void set_input_word(hdn::Controls& controls, int player, uint16_t word);

// The scene builder's viewport widening for a picture of this width over height.
float wide_factor(float aspect);

// What one frame's input step is given.
struct FrameContext {
    hdn::Halden& board;
    video::SceneBuilder& builder;
    const settings::Settings& settings;
    const InputSnapshot& now;
    uint64_t frame = 0;          // the host's frame number
    bool free_camera = false;    // the keys and pads drive the camera instead
    int online_mode = 0;         // 0 idle, 3 playing a match, 4 watching one
    float aspect = 4.0f / 3.0f;  // the picture's width over its height
    // Writes a loaded input script's inputs for the frame; empty: no script.
    std::function<void(hdn::Controls&, uint64_t frame)> script;
    // The boss-stage cheat in place of the step's own: the player's input
    // word to use instead. Empty: the step plays the cheat itself (offline
    // only, see frame_inputs) and reports its events and its countdown here,
    // when given. A played match plays it on this side's word instead
    // (match_cheat_word).
    std::function<uint16_t(int player, uint16_t word)> zelvra_stage;
    // Keeps the Brennik one-on-one setting and the game's own byte in step.
    std::function<void()> sync_brennik_mode;
    const ZelvraReport* zelvra_report = nullptr;
};

struct FrameResult {
    int request = REQUEST_NONE;  // an InputRequest
    bool test_menu_left = false;  // the arcade's own test menu just closed
};

// The input step's state between frames.
struct FrameInputs {
    InputMemory memory;
    hdn::Controls script_controls;
    bool service_request = false;  // hold Test for 10 frames once the boot is over
    bool test_menu = false;        // the arcade's own test menu shows
    int test_menu_frames = 0;      // frames in a row its state byte read 4
    int service_frames = 0, test_frames = 0;  // player 1's Service and Test still held
    bool down_held[2] = {}, start_held[2] = {};
    bool room2_spam_start = false;  // test runs: press Start in a match
    ZelvraStage zelvra;             // the boss-stage cheat's state (a played match's too)

    FrameInputs();  // reads the test switches
};

// The per-frame input step, before each frame the main loop runs.
FrameResult frame_inputs(FrameInputs& state, const FrameContext& context, const InputLog& log = {});

}  // namespace host
