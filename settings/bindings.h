// One player's controls as "settings.ini" keeps them: two keys and two pad
// buttons for each of the 15 controls, and the pad the player plays with.
// The host turns key and button numbers into SDL's names and back; this
// folder keeps the record and the layout of its "p1_" / "p2_" lines.
#pragma once
#include <array>
#include <cstdio>
#include <functional>
#include <map>
#include <string>

namespace settings {

inline constexpr int CONTROL_COUNT = 15;

// The controls in the order every array of PlayerBindings uses, by their
// settings names.
inline constexpr std::array<const char*, CONTROL_COUNT> control_names = {
    "up", "down", "left", "right", "guard", "punch", "kick", "escape",
    "guard_punch", "punch_kick", "guard_kick", "all_three", "start", "coin", "menu"};

enum Control : int {
    UP, DOWN, LEFT, RIGHT, GUARD, PUNCH, KICK, ESCAPE,
    GUARD_PUNCH, PUNCH_KICK, GUARD_KICK, ALL_THREE, START, COIN, MENU
};

// Pad button numbers are SDL's gamepad buttons, with the two triggers added.
inline constexpr int PAD_NONE = -1;
inline constexpr int PAD_BACK = 4;            // SDL's Back: "View" on common pads
inline constexpr int PAD_LEFT_TRIGGER = 100;
inline constexpr int PAD_RIGHT_TRIGGER = 101;

struct PlayerBindings {
    std::array<int, CONTROL_COUNT> key{};   // SDL scancodes, 0 = none
    std::array<int, CONTROL_COUNT> key2{};  // second keys, 0 = none
    std::array<int, CONTROL_COUNT> pad{};   // pad buttons, -1 = none
    std::array<int, CONTROL_COUNT> pad2{};  // second pad buttons, -1 = none
    std::string pad_choice = "auto";        // "auto", "none" or a pad's GUID

    bool operator==(const PlayerBindings&) const = default;
};

// Player 0's or player 1's controls before the user changed any.
PlayerBindings default_bindings(int player);

// How key and pad-button numbers are named in the file. The host installs
// SDL's names; a null member falls back to "#" numbers for keys and to SDL's
// fixed gamepad button strings for pads. A name function answers "" when it
// has no name; a lookup answers 0 (keys) or -1 (pads) when it knows none.
struct BindingNames {
    std::string (*key_name)(int scancode) = nullptr;
    int (*key_from_name)(const std::string& name) = nullptr;
    std::string (*pad_name)(int button) = nullptr;
    int (*pad_from_name)(const std::string& name) = nullptr;
};

using KeyMap = std::map<std::string, std::string>;

// Told of a value that was not taken as written: the key, the file's text
// and the text of what is used instead.
using NotTaken = std::function<void(const std::string& key, const std::string& value, const std::string& used)>;

// Reads player `player`'s (0 or 1) "p1_" / "p2_" keys; absent keys keep what
// `out` holds. A key or button name that is not known reads as none, a key
// number past 511 as 511; `not_taken` (when set) hears of each.
void read_bindings(const KeyMap& map, PlayerBindings& out, int player, const BindingNames& names,
                   const NotTaken& not_taken = {});
// Whether read_bindings reads `key` for either player.
bool binding_key(const std::string& key);

// Writes player `player`'s lines: the pad choice, every key, the pad buttons
// of guard to menu, then only the second keys and pad buttons that are set.
void write_bindings(const PlayerBindings& b, std::FILE* f, int player, const BindingNames& names);

// A joystick's name fit for a pad mapping text, which "settings.ini" keeps
// as a line of its own: "Joystick" for none, commas (the text's separator)
// as blanks, and no control characters (a line break would end the line and
// start another key). The pads and the button set-up both name pads so.
std::string mapping_name(const char* name);

// A key or pad value as written and read.
std::string key_text(int scancode, const BindingNames& names);
int key_value(const std::string& text, const BindingNames& names);
std::string pad_text(int button, const BindingNames& names);
int pad_value(const std::string& text, const BindingNames& names);

}  // namespace settings
