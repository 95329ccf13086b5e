/*
 * Turns the keyboard, two gamepads, scripts and cheats into the button bytes the board reads for a
 * frame. A snapshot of the devices is mapped through each player's bindings, with the latches and
 * pulse counters in InputMemory separating a fresh press from a held one. frame_inputs then merges
 * the script's buttons, writes the result to the board, lets the boss-stage step change it, and
 * adds the Test and Service pulses last, because the merge overwrites every control byte. Requests
 * for the shell, such as opening the menu, come back in the result instead of reaching the board.
 */
#include "host/game/inputs.h"

#include <SDL3/SDL_keyboard.h>

#include <algorithm>
#include <cstdlib>

#include "board/guest_memory.h"

namespace host {

using settings::CONTROL_COUNT;
using settings::PAD_LEFT_TRIGGER;
using settings::PAD_NONE;
using settings::PAD_RIGHT_TRIGGER;
using settings::PlayerBindings;
using Input = hdn::Controls::Input;

namespace {

// SDL triggers run from 0 to 32767, so this is a little under half of the travel.
constexpr int TRIGGER_ON = 16000;   // a trigger bound as a button is on past this
// Tested with < here and >= on the high side, so the dead zone is symmetric: -12000 to 12000 gives
// no direction, -12001 and 12001 do.
constexpr int STICK_LOW = -12000;   // the stick is up or left below this
constexpr int STICK_HIGH = 12001;   // and down or right from this on
constexpr int COIN_FRAMES = 6;      // a coin is held this long for the game to count it
constexpr int START_FRAMES = 6;     // the shortest Start the game sees

// The game's buttons each control of index 0 to 11 sets.
struct Sets {
    // Entries past count are zero-filled, and zero is no end mark, so a reader must stop at count.
    Input inputs[3];
    int count;
};
// The row number is the control's index in settings, so the rows must keep that order. The last
// four are chords: one bound button presses two or three game buttons together.
constexpr Sets CONTROL_SETS[settings::START] = {
    {{Input::UP}, 1},
    {{Input::DOWN}, 1},
    {{Input::LEFT}, 1},
    {{Input::RIGHT}, 1},
    {{Input::GUARD}, 1},
    {{Input::PUNCH}, 1},
    {{Input::KICK}, 1},
    {{Input::ESCAPE}, 1},
    {{Input::GUARD, Input::PUNCH}, 2},
    {{Input::PUNCH, Input::KICK}, 2},
    {{Input::GUARD, Input::KICK}, 2},
    {{Input::GUARD, Input::PUNCH, Input::KICK}, 3},
};

// Zero or a negative number means no key, and a number past the snapshot reads as not held, so an
// odd binding cannot index outside the array.
bool key_held(const InputSnapshot& now, int key) { return key > 0 && key < int(now.keys.size()) && now.keys[key]; }

// The triggers are axes with button codes of their own, so they are sorted out before the range
// check. Any other code outside the button array reads as not held.
bool pad_held(const PadSnapshot& pad, int button) {
    if (button == PAD_LEFT_TRIGGER)
        return pad.axes[SDL_GAMEPAD_AXIS_LEFT_TRIGGER] > TRIGGER_ON;
    if (button == PAD_RIGHT_TRIGGER)
        return pad.axes[SDL_GAMEPAD_AXIS_RIGHT_TRIGGER] > TRIGGER_ON;
    return button >= 0 && button < int(pad.buttons.size()) && pad.buttons[button];
}

// Has no range check, so pass only SDL's own button constants, never a binding.
bool raw(const PadSnapshot& pad, SDL_GamepadButton button) { return pad.buttons[button]; }

// The coin and menu pad bindings: a first binding of View is served by the
// View tap rules instead.
bool special_held(const PadSnapshot& pad, int first, int second) {
    // Only the first binding is exempt: View as the second binding still counts as an ordinary
    // held button. With View first and another button second, only that other button is seen here.
    bool on = first != PAD_NONE && first != SDL_GAMEPAD_BUTTON_BACK && pad_held(pad, first);
    return on || pad_held(pad, second);
}

// A bound touchpad must not open the menu as well. The scan starts at GUARD because pad directions
// are read from fixed buttons and the stick, not from bindings.
bool touchpad_bound(const PlayerBindings& b) {
    for (int c = settings::GUARD; c < CONTROL_COUNT; ++c)
        if (b.pad[c] == SDL_GAMEPAD_BUTTON_TOUCHPAD || b.pad2[c] == SDL_GAMEPAD_BUTTON_TOUCHPAD)
            return true;
    return false;
}

// Control bytes are laid out as 2 * input + player, so the even index reads player 1. The dash for
// no buttons lets a full release show up as a change in the log.
std::string active_names(const hdn::Controls& c) {
    static constexpr struct {
        Input input;
        const char* name;
    } NAMES[] = {{Input::UP, "up"},       {Input::DOWN, "down"},   {Input::LEFT, "left"},
                 {Input::RIGHT, "right"}, {Input::GUARD, "guard"}, {Input::PUNCH, "punch"},
                 {Input::KICK, "kick"},   {Input::ESCAPE, "escape"}, {Input::START, "start"}};
    std::string out;
    for (auto& n : NAMES)
        if (c[2 * n.input])
            out += (out.empty() ? "" : " ") + std::string(n.name);
    return out.empty() ? "-" : out;
}

}  // namespace

// Copies the device state once, so everything later in the frame judges the same values. SDL
// refreshes this state when events are pumped, so pump first. A null pad leaves its entry as
// constructed.
InputSnapshot take_snapshot(SDL_Gamepad* const pads[2]) {
    InputSnapshot now;
    int count = 0;
    const bool* keys = SDL_GetKeyboardState(&count);
    for (int k = 0; keys && k < std::min(count, int(now.keys.size())); ++k)
        now.keys[k] = keys[k];
    for (int p = 0; p < 2; ++p) {
        if (!pads[p])
            continue;
        PadSnapshot& pad = now.pads[p];
        pad.present = true;
        for (int b = 0; b < SDL_GAMEPAD_BUTTON_COUNT; ++b)
            pad.buttons[b] = SDL_GetGamepadButton(pads[p], SDL_GamepadButton(b));
        for (int a = 0; a < SDL_GAMEPAD_AXIS_COUNT; ++a)
            pad.axes[a] = SDL_GetGamepadAxis(pads[p], SDL_GamepadAxis(a));
    }
    return now;
}

// Marks every button as already held, so whatever is down right now causes no press until it is
// let go and pressed again. view_used is set too, or releasing View would count as a tap. Running
// coin and Start pulses are left alone.
void hold_latches(InputMemory& memory) {
    for (PadState& s : memory.players) {
        s.view_held = s.view_used = true;
        s.start_held = s.start_bound_held = s.menu_held = s.coin_held = true;
        s.touchpad_held = s.sticks_held = true;
        s.left_shoulder_held = s.right_shoulder_held = true;
        s.start_key_held = s.coin_key_held = s.menu_key_held = true;
    }
}

// Rewrites `out` completely and must run once per frame, as the pulses count calls. Only one
// request is returned: when several arise in the same frame the last one set wins, so player 2's
// replaces player 1's.
int read_player_inputs(hdn::Controls& out, const InputSnapshot& now, InputMemory& memory,
                       const Bindings& bindings, bool arcade_way, const InputLog& log) {
    out = {};
    int request = REQUEST_NONE;

    // Fixed keys, whatever the bindings: the arcade's coin slots, Test and Service.
    out.at(Input::COIN, 0) = key_held(now, SDL_SCANCODE_5);
    // The fixed keys are levels that last as long as the key is down and work without arcade_way,
    // unlike the bound coin controls, which give a pulse of COIN_FRAMES.
    out.at(Input::COIN, 1) = key_held(now, SDL_SCANCODE_6);
    out.at(Input::TEST, 0) = key_held(now, SDL_SCANCODE_F2);
    out.at(Input::SERVICE, 0) = key_held(now, SDL_SCANCODE_9);

    for (int p = 0; p < 2; ++p) {
        const PlayerBindings& b = bindings[p];
        PadState& s = memory.players[p];
        // Keys and pad only ever set entries here, so either device can press a button and neither
        // can release the other's. The offsets need UP to ESCAPE to be consecutive, with UP
        // lowest.
        bool on[12] = {};  // UP .. ESCAPE as hdn::Controls::Input - UP
        auto apply = [&](int control) {
            const Sets& sets = CONTROL_SETS[control];
            for (int i = 0; i < sets.count; ++i)
                on[sets.inputs[i] - Input::UP] = true;
        };
        auto either_key = [&](int c) { return key_held(now, b.key[c]) || key_held(now, b.key2[c]); };

        for (int c = 0; c < settings::START; ++c)
            if (either_key(c))
                apply(c);
        const bool start_key = either_key(settings::START);
        // Zero starts the minimum Start stretch, and -1 means none is running. Only a fresh press
        // starts it, so a held key does not renew it.
        if (start_key && !s.start_key_held)
            s.start_frames = 0;
        s.start_key_held = start_key;
        const bool coin_key = either_key(settings::COIN);
        // Acts on the press alone, so a held key gives one coin. The latch below follows the key
        // even when arcade_way is off; switching it on with the key down therefore adds no coin.
        if (coin_key && !s.coin_key_held && arcade_way)
            s.coin_frames = COIN_FRAMES;
        s.coin_key_held = coin_key;
        const bool menu_key = either_key(settings::MENU);
        if (menu_key && !s.menu_key_held)
            request = REQUEST_MENU;
        s.menu_key_held = menu_key;

        // Stays false while View is held, which keeps a bound Start from the game during chords.
        bool start_bound = false;
        const PadSnapshot& pad = now.pads[p];
        if (pad.present) {
            auto either_pad = [&](int c) { return pad_held(pad, b.pad[c]) || pad_held(pad, b.pad2[c]); };
            const int x = pad.axes[SDL_GAMEPAD_AXIS_LEFTX], y = pad.axes[SDL_GAMEPAD_AXIS_LEFTY];
            const bool view = raw(pad, SDL_GAMEPAD_BUTTON_BACK);
            const bool start_raw = raw(pad, SDL_GAMEPAD_BUTTON_START);
            const bool start_binding = either_pad(settings::START);

            const bool coin = special_held(pad, b.pad[settings::COIN], b.pad2[settings::COIN]);
            if (coin && !s.coin_held && arcade_way)
                s.coin_frames = COIN_FRAMES;
            s.coin_held = coin;
            const bool menu = special_held(pad, b.pad[settings::MENU], b.pad2[settings::MENU]);
            // While View is down a menu binding makes no request, but its latch still follows the
            // button, so letting go of View first does not fire it late.
            if (menu && !s.menu_held && !view)
                request = REQUEST_MENU;
            s.menu_held = menu;

            const bool sticks = raw(pad, SDL_GAMEPAD_BUTTON_LEFT_STICK) && raw(pad, SDL_GAMEPAD_BUTTON_RIGHT_STICK);
            if (sticks && !s.sticks_held)
                request = REQUEST_MENU;
            s.sticks_held = sticks;
            const bool touchpad = raw(pad, SDL_GAMEPAD_BUTTON_TOUCHPAD);
            if (touchpad && !s.touchpad_held && !touchpad_bound(b))
                request = REQUEST_MENU;
            s.touchpad_held = touchpad;

            // SDL's y axis grows downwards, so a negative value is up. Directions are set ahead of
            // the View test and therefore pass through whether or not View is held.
            if (raw(pad, SDL_GAMEPAD_BUTTON_DPAD_UP) || y < STICK_LOW)
                on[Input::UP - Input::UP] = true;
            if (raw(pad, SDL_GAMEPAD_BUTTON_DPAD_DOWN) || y >= STICK_HIGH)
                on[Input::DOWN - Input::UP] = true;
            if (raw(pad, SDL_GAMEPAD_BUTTON_DPAD_LEFT) || x < STICK_LOW)
                on[Input::LEFT - Input::UP] = true;
            if (raw(pad, SDL_GAMEPAD_BUTTON_DPAD_RIGHT) || x >= STICK_HIGH)
                on[Input::RIGHT - Input::UP] = true;

            const bool left_shoulder = raw(pad, SDL_GAMEPAD_BUTTON_LEFT_SHOULDER);
            const bool right_shoulder = raw(pad, SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER);
            if (view) {
                // View is a modifier: its chords are the pad's own picture and
                // menu keys, and the game sees none of the pad's buttons.
                if (start_raw && !s.start_held) {
                    // Marks this hold of View as a chord, so that its release is not taken for a
                    // tap.
                    s.view_used = true;
                    request = REQUEST_MENU;
                }
                if (left_shoulder && !s.left_shoulder_held) {
                    s.view_used = true;
                    request = REQUEST_RENDER_SCALE;
                }
                if (right_shoulder && !s.right_shoulder_held) {
                    s.view_used = true;
                    request = REQUEST_PICTURE_SHAPE;
                }
                if (raw(pad, SDL_GAMEPAD_BUTTON_RIGHT_STICK))
                    s.view_used = true;
            } else {
                for (int c = settings::GUARD; c < settings::START; ++c)
                    if (either_pad(c))
                        apply(c);
                start_bound = start_binding;
                if (start_binding && !s.start_bound_held)
                    s.start_frames = 0;
                // A tap can only be known at release, once no chord has used the hold. Pressed in
                // frame 1 and released in frame 3, View acts in frame 3. Menu is tested first, so
                // it wins if both controls have View as their first binding.
                if (s.view_held && !s.view_used) {  // View tapped alone
                    if (b.pad[settings::MENU] == SDL_GAMEPAD_BUTTON_BACK)
                        request = REQUEST_MENU;
                    else if (b.pad[settings::COIN] == SDL_GAMEPAD_BUTTON_BACK && arcade_way)
                        s.coin_frames = COIN_FRAMES;
                }
                // Cleared in each frame with View up, so the next hold starts as a possible tap.
                s.view_used = false;
            }
            s.start_held = start_raw;
            s.start_bound_held = start_binding;
            s.left_shoulder_held = left_shoulder;
            s.right_shoulder_held = right_shoulder;
            s.view_held = view;
        } else {
            // Without a pad the latches drop, so a View hold cut off by unplugging is no tap.
            // Buttons already down when a pad returns count as new presses. Coin and Start pulses
            // still run to their end.
            s.view_held = s.view_used = s.start_held = s.start_bound_held = false;
            s.menu_held = s.coin_held = s.touchpad_held = s.sticks_held = false;
            s.left_shoulder_held = s.right_shoulder_held = false;
        }

        for (int i = 0; i < 8; ++i)
            if (on[i])
                out.at(Input(Input::UP + i), p) = 1;
        // Runs on after the coin control is released, and only sets the byte, so it never cancels
        // the fixed coin keys.
        if (s.coin_frames > 0) {
            out.at(Input::COIN, p) = 1;
            --s.coin_frames;
        }
        bool start = start_key || start_bound;
        // A tap of one frame counts 0 to 6 and gives six frames of Start, the press frame
        // included. A longer hold continues through the held state, with no gap between the two.
        if (s.start_frames >= 0) {
            start = true;
            if (++s.start_frames >= START_FRAMES)
                s.start_frames = -1;
        }
        if (start)
            out.at(Input::START, p) = 1;
    }

    // Logs only when player 1's set of buttons changes, not once a frame.
    if (memory.test_log) {
        std::string names = active_names(out);
        if (names != memory.last_logged) {
            memory.last_logged = names;
            if (log)
                log("(test) player 1: " + names + "\n");
        }
    }
    return request;
}

int read_player_inputs(hdn::Controls& out, SDL_Gamepad* const pads[2], InputMemory& memory,
                       const Bindings& bindings, bool arcade_way, const InputLog& log) {
    return read_player_inputs(out, take_snapshot(pads), memory, bindings, arcade_way, log);
}

// Packs one player's buttons with UP as bit 0 and COIN as bit 9. UP with PUNCH gives 1 + 16 = 17.
// Test and Service have no bit.
uint16_t input_word(const hdn::Controls& c, int player) {
    static constexpr Input BITS[10] = {Input::UP,    Input::DOWN, Input::LEFT,  Input::RIGHT, Input::PUNCH,
                                       Input::KICK,  Input::GUARD, Input::ESCAPE, Input::START, Input::COIN};
    uint16_t word = 0;
    for (int i = 0; i < 10; ++i)
        if (c[2 * BITS[i] + player])
            word |= uint16_t(1u << i);
    return word;
}

// The bit order must match input_word. All ten buttons are written, so a clear bit releases its
// button; Test and Service keep their values.
void set_input_word(hdn::Controls& c, int player, uint16_t word) {
    static constexpr Input BITS[10] = {Input::UP,    Input::DOWN, Input::LEFT,  Input::RIGHT, Input::PUNCH,
                                       Input::KICK,  Input::GUARD, Input::ESCAPE, Input::START, Input::COIN};
    for (int i = 0; i < 10; ++i)
        c.at(BITS[i], player) = (word >> i) & 1;
}

// A 16:9 window gives 0.75 * 1.778 = 1.333, times 1.05 = 1.4. Anything narrower than 4:3 stays at
// 1.05.
float wide_factor(float aspect) {
    // The shape relative to 4:3, taken between 4:3 and 8.889 (1.05 to 7.0):
    // a window far wider than any picture shape widens the culling no further.
    return std::clamp(0.75f * aspect, 1.0f, 0.75f * 8.889f) * 1.05f;
}

FrameInputs::FrameInputs() {
    // Being set is enough for either variable; its value is not read.
    memory.test_log = std::getenv("KX3_TEST_VJOY") != nullptr;
    room2_spam_start = std::getenv("KX3_ROOM2_SPAM_START") != nullptr;
}

FrameResult frame_inputs(FrameInputs& st, const FrameContext& ctx, const InputLog& log) {
    FrameResult result;
    hdn::Halden& board = ctx.board;
    hdn::Controls local;
    result.request = read_player_inputs(local, ctx.now, st.memory, ctx.settings.players, ctx.settings.arcade_mode, log);
    // Cleared only after reading, so the latches stay current and a menu request still gets
    // through while the camera has the controls. Script buttons are added later and are not
    // affected.
    if (ctx.free_camera)
        local = {};
    // Start is down for three frames in ten, such as 20 to 22, and up for the other seven, so the
    // game sees repeated presses.
    if (st.room2_spam_start && ctx.online_mode == 3 && ctx.frame % 10 <= 2)
        local.at(Input::START, 0) = 1;

    st.script_controls = {};
    if (ctx.script)
        ctx.script(st.script_controls, ctx.frame);
    // A script can press a button but not release one the player holds. Every control byte is
    // replaced here, so anything that must reach the board has to be applied after this loop.
    for (size_t i = 0; i < sizeof local.bytes; ++i)
        board.controls[i] = st.script_controls[i] ? 1 : local[i];

    board.debug_mode = ctx.settings.cheat_debug_mode && ctx.online_mode == 0;

    // The boss-stage cheat. Played here only while no online activity runs:
    // it may move the game's luck counter, which the boards of an online
    // match must not see differently. A played match plays it on this side's
    // word instead, without writing the counter (see the online pass).
    st.zelvra.setting = ctx.settings.cheat_zelvra_stage;
    // A supplied hook takes the place of the local step, even online. Both work on the packed
    // word, after the script merge, so scripted buttons count as well.
    if (ctx.zelvra_stage || ctx.online_mode == 0)
        for (int p = 0; p < 2; ++p) {
            const uint16_t word = input_word(board.controls, p);
            uint16_t changed;
            if (ctx.zelvra_stage) {
                changed = ctx.zelvra_stage(p, word);
            } else {
                int event = ZELVRA_NONE, value = 0;
                changed = zelvra_stage_step(st.zelvra, board, p, word, 0, true, event, value);
                if (event != ZELVRA_NONE && ctx.zelvra_report)
                    report_zelvra_stage(*ctx.zelvra_report, event, value);
            }
            if (changed != word)
                set_input_word(board.controls, p, changed);
        }
    if (!ctx.zelvra_stage && ctx.online_mode != 0 && ctx.online_mode != 3)
        // Connecting or watching: no countdown runs.
        st.zelvra.players[0].countdown_s = st.zelvra.players[1].countdown_s = st.zelvra.countdown_s = 0;
    // Follows the reset above, so the report receives zero rather than an old countdown.
    if (!ctx.zelvra_stage && ctx.online_mode != 3 && ctx.zelvra_report)
        share_zelvra_countdown(*ctx.zelvra_report, st.zelvra);
    if (ctx.sync_brennik_mode)
        ctx.sync_brennik_mode();

    // The arcade's own test menu: its state byte reads 4 for a while before
    // it counts as open, as the byte also passes 4 on the way elsewhere.
    const uint32_t addr = board.profile ? board.profile->game_state_addr : 0;
    // Without a profile or a known address the test menu is never detected.
    const bool in_test = addr != 0 && hdn::guest_byte(board.ram, addr) == 4;
    if (in_test) {
        // Thirty frames in a row are needed; one other reading starts the count again. The exit is
        // reported for a single frame, and only if the menu had counted as open.
        if (++st.test_menu_frames == 30)
            st.test_menu = true;
    } else {
        st.test_menu_frames = 0;
        if (st.test_menu) {
            st.test_menu = false;
            result.test_menu_left = true;
        }
    }
    for (int p = 0; p < 2; ++p) {
        const bool down = board.controls.at(Input::DOWN, p), start = board.controls.at(Input::START, p);
        // In the test menu either player's Down becomes a Service pulse and Start a Test pulse, so
        // the menu can be worked from the normal controls. The latches are kept outside the menu
        // too, so a button already down when it opens does nothing.
        if (st.test_menu && down && !st.down_held[p])
            st.service_frames = 6;
        // The larger value is kept so that a running pulse of ten frames is not cut to six.
        if (st.test_menu && start && !st.start_held[p])
            st.test_frames = std::max(st.test_frames, 6);
        st.down_held[p] = down;
        st.start_held[p] = start;
    }
    // The request stays pending until a profile is present and the frame count reaches its boot
    // length, then becomes one Test press of ten frames.
    if (st.service_request && board.profile && int64_t(ctx.frame) >= board.profile->versus_boot_frames) {
        st.service_request = false;
        st.test_frames = 10;
    }
    // The pulse is written again each frame, since the merge above has just overwritten the byte.
    // A pulse started in this call already shows in this frame.
    if (st.service_frames > 0) {
        board.controls.at(Input::SERVICE, 0) = 1;
        --st.service_frames;
    }
    if (st.test_frames > 0) {
        board.controls.at(Input::TEST, 0) = 1;
        --st.test_frames;
    }

    ctx.builder.wide = wide_factor(ctx.aspect);
    ctx.builder.free_camera = ctx.free_camera;
    return result;
}

}  // namespace host
