/*
 * Turns one key press into an action from its scancode, that is, the key's position rather than
 * the letter the layout gives it. It keeps no state: whatever can block a key comes in from the
 * caller.
 */
#include "host/loop/own_keys.h"

#include <SDL3/SDL_keyboard.h>

namespace host {

OwnKey own_key(int scancode, uint16_t modifiers, const OwnKeyState& state)
{
    // Either flag alone is enough to block F3 and P.
    const bool online = state.online_play || state.match_board;
    switch (scancode) {
    case SDL_SCANCODE_RETURN:
        return modifiers & SDL_KMOD_ALT ? OwnKey::fullscreen : OwnKey::none;
    case SDL_SCANCODE_F11:
        return OwnKey::fullscreen;
    case SDL_SCANCODE_F:
        // Shift is not among the blocking modifiers, so Shift+F switches fullscreen while Ctrl+F
        // does nothing.
        return !(modifiers & (SDL_KMOD_CTRL | SDL_KMOD_ALT | SDL_KMOD_GUI)) && !state.f_bound ? OwnKey::fullscreen
                                                                                            : OwnKey::none;
    case SDL_SCANCODE_ESCAPE:
        return OwnKey::pause_menu;
    case SDL_SCANCODE_F3:
        return online ? OwnKey::none : OwnKey::restart;
    case SDL_SCANCODE_F5:
        return OwnKey::render_scale;
    case SDL_SCANCODE_F6:
        return OwnKey::picture_shape;
    case SDL_SCANCODE_F9:
        return OwnKey::timings;
    case SDL_SCANCODE_F12:
        return OwnKey::screenshot;
    case SDL_SCANCODE_P:
        return online ? OwnKey::none : OwnKey::pause;
    default:
        return OwnKey::none;
    }
}

}  // namespace host
