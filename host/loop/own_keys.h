// The program's own keys: what a key press that the menu did not take asks
// of the loop. F4 and R belong to the free camera, which looks first.
#pragma once
#include <cstdint>

namespace host {

enum class OwnKey {
    none,
    fullscreen,     // Alt+Enter, F11, or F when no player has it
    pause_menu,     // Escape
    restart,        // F3
    render_scale,   // F5
    picture_shape,  // F6
    timings,        // F9: the frame timings in the window title
    screenshot,     // F12
    pause,          // P
};

// What the loop is doing that some keys must respect.
struct OwnKeyState {
    bool online_play = false;  // the online controller plays or watches a match
    bool match_board = false;  // the board holds an online match's state
    bool f_bound = false;      // F is one of either player's keys
};

// The action of a key-down (not a repeat) with its modifiers (SDL_Keymod).
// During online play and while the board holds a match, P and F3 do nothing:
// the match runs on both sides' clocks, and the board is not the player's.
OwnKey own_key(int scancode, uint16_t modifiers, const OwnKeyState& state);

}  // namespace host
