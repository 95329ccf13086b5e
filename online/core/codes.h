// The alphabets of room codes and player names and the cleaning of typed
// codes, names and room names: what the lobby hands out and what a player may
// type agree here.
#pragma once

#include <string>

#include "settings/online_text.h"

namespace online_menu {
extern const std::string code_alphabet;
extern const std::string name_alphabet;
// Upper case, the code alphabet only, dash and spaces dropped.
std::string clean_code(const std::string& text);
inline std::string clean_name(const std::string& text) { return settings::clean_name(text); }
inline std::string clean_room(const std::string& text) { return settings::clean_room(text); }
}  // namespace online_menu
