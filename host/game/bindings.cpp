/*
 * Wraps SDL's name lookups for keys and gamepad buttons in functions of plain numbers and strings,
 * bundles them as hooks for the settings, and searches both players' bindings for a key.
 */
#include "host/game/bindings.h"

#include <SDL3/SDL_gamepad.h>
#include <SDL3/SDL_keyboard.h>

namespace host {

std::string key_name(int scancode) {
    // Scancode 0 is SDL's unknown key; the range is checked before the number is cast to SDL's
    // enum.
    if (scancode <= 0 || scancode >= SDL_SCANCODE_COUNT)
        return "";
    const char* name = SDL_GetScancodeName(SDL_Scancode(scancode));
    return name ? name : "";
}

int key_from_name(const std::string& name) { return int(SDL_GetScancodeFromName(name.c_str())); }

std::string pad_name(int button) {
    if (button < 0 || button >= SDL_GAMEPAD_BUTTON_COUNT)
        return "";
    const char* name = SDL_GetGamepadStringForButton(SDL_GamepadButton(button));
    // A std::string must not be built from a null pointer, so a missing name becomes "".
    return name ? name : "";
}

int pad_from_name(const std::string& name) { return int(SDL_GetGamepadButtonFromString(name.c_str())); }

settings::BindingNames sdl_binding_names() {
    settings::BindingNames names;
    names.key_name = key_name;
    names.key_from_name = key_from_name;
    names.pad_name = pad_name;
    names.pad_from_name = pad_from_name;
    return names;
}

bool key_bound(const std::array<settings::PlayerBindings, 2>& players, int scancode)
{
    for (const settings::PlayerBindings& p : players)
        for (int i = 0; i < settings::CONTROL_COUNT; ++i)
            if (p.key[i] == scancode || p.key2[i] == scancode)
                return true;
    return false;
}

}  // namespace host
