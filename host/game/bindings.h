// SDL's names of keys and gamepad buttons for the players' "p1_" and "p2_"
// lines of settings.ini: the settings' reader and writer take them here.
#pragma once
#include <array>
#include <string>

#include "settings/bindings.h"

namespace host {

// SDL's name of a scancode, "" when it has none (written as "#" and the number).
std::string key_name(int scancode);
// The scancode SDL names so, 0 when none.
int key_from_name(const std::string& name);
// SDL's string of a gamepad button, "" when it has none.
std::string pad_name(int button);
// The gamepad button SDL names so, -1 when none.
int pad_from_name(const std::string& name);

// Whether either player has `scancode` as a key or a second key.
bool key_bound(const std::array<settings::PlayerBindings, 2>& players, int scancode);

// The four above, as the settings' hooks.
settings::BindingNames sdl_binding_names();

}  // namespace host
