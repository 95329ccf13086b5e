#include "settings/bindings.h"

#include <cctype>
#include <cstdlib>

namespace settings {

namespace {

// SDL's gamepad button strings, by button number (a fixed part of its API).
constexpr std::array<const char*, 26> pad_strings = {
    "a", "b", "x", "y", "back", "guide", "start", "leftstick", "rightstick",
    "leftshoulder", "rightshoulder", "dpup", "dpdown", "dpleft", "dpright", "misc1",
    "paddle1", "paddle2", "paddle3", "paddle4", "touchpad", "misc2", "misc3", "misc4",
    "misc5", "misc6"};

std::string prefix(int player) { return player == 0 ? "p1_" : "p2_"; }

}  // namespace

PlayerBindings default_bindings(int player)
{
    // SDL scancodes are the USB keyboard usage numbers: 4 is A, 30 is 1,
    // 54 the comma, 79 to 82 the arrows Right, Left, Down, Up.
    static constexpr std::array<int, CONTROL_COUNT> keys1 = {82, 81, 80, 79, 29, 27, 6, 25, 0, 0, 0, 0, 30, 0, 0};
    static constexpr std::array<int, CONTROL_COUNT> keys2 = {12, 14, 13, 15, 5, 17, 16, 54, 0, 0, 0, 0, 31, 0, 0};
    // x, a, b, y; left trigger, right shoulder, left shoulder, right trigger;
    // start; menu on Back. The d-pad and the stick always steer.
    static constexpr std::array<int, CONTROL_COUNT> pads = {-1, -1, -1, -1, 2, 0, 1, 3, 100, 10, 9, 101, 6, -1, 4};
    PlayerBindings b;
    b.key = player == 0 ? keys1 : keys2;
    b.pad = pads;
    b.pad2.fill(PAD_NONE);
    return b;
}

std::string mapping_name(const char* name)
{
    std::string out;
    for (const char* c = name; c && *c; ++c) {
        const unsigned char u = static_cast<unsigned char>(*c);
        if (u < 0x20 || u == 0x7F)
            continue;
        out += *c == ',' ? ' ' : *c;
    }
    return out.empty() ? "Joystick" : out;
}

std::string key_text(int scancode, const BindingNames& names)
{
    if (scancode == 0)
        return "none";
    std::string name = names.key_name ? names.key_name(scancode) : std::string();
    return name.empty() ? "#" + std::to_string(scancode) : name;
}

int key_value(const std::string& text, const BindingNames& names)
{
    if (text == "none")
        return 0;
    if (text.size() >= 2 && text[0] == '#' && std::isdigit(static_cast<unsigned char>(text[1]))) {
        // Bounded before it is an int: a long run of digits must not overflow.
        const long n = std::strtol(text.c_str() + 1, nullptr, 10);
        return n < 0 ? 0 : n > 511 ? 511 : int(n);
    }
    return names.key_from_name ? names.key_from_name(text) : 0;
}

std::string pad_text(int button, const BindingNames& names)
{
    if (button == PAD_LEFT_TRIGGER)
        return "lefttrigger";
    if (button == PAD_RIGHT_TRIGGER)
        return "righttrigger";
    if (button < 0)
        return "none";
    std::string name;
    if (names.pad_name)
        name = names.pad_name(button);
    else if (button < int(pad_strings.size()))
        name = pad_strings[button];
    return name.empty() ? "none" : name;
}

int pad_value(const std::string& text, const BindingNames& names)
{
    if (text == "lefttrigger")
        return PAD_LEFT_TRIGGER;
    if (text == "righttrigger")
        return PAD_RIGHT_TRIGGER;
    if (names.pad_from_name)
        return names.pad_from_name(text);
    for (size_t i = 0; i < pad_strings.size(); ++i)
        if (text == pad_strings[i])
            return int(i);
    return PAD_NONE;
}

bool binding_key(const std::string& key)
{
    if (key.size() < 3 || (key.compare(0, 3, "p1_") != 0 && key.compare(0, 3, "p2_") != 0))
        return false;
    const std::string rest = key.substr(3);
    if (rest == "pad")
        return true;
    for (int c = 0; c < CONTROL_COUNT; ++c) {
        const std::string name = control_names[c];
        if (rest == "key_" + name || rest == "key2_" + name)
            return true;
        if (c >= GUARD && (rest == "pad_" + name || rest == "pad2_" + name))
            return true;
    }
    return false;
}

void read_bindings(const KeyMap& map, PlayerBindings& out, int player, const BindingNames& names,
                   const NotTaken& not_taken)
{
    const std::string p = prefix(player);
    auto take = [&](const std::string& key, auto&& apply) {
        const auto it = map.find(key);
        if (it != map.end())
            apply(key, it->second);
    };
    // A key's text means what it says when it is "none", a "#" number that
    // needed no bound, or a name that was found.
    auto key = [&](int& field) {
        return [&](const std::string& k, const std::string& v) {
            field = key_value(v, names);
            bool as_written = v == "none" || field != 0;
            if (v.size() >= 2 && v[0] == '#' && std::isdigit(static_cast<unsigned char>(v[1])))
                as_written = v.find_first_not_of("0123456789", 1) == std::string::npos &&
                             std::strtol(v.c_str() + 1, nullptr, 10) == field;
            if (!as_written && not_taken)
                not_taken(k, v, key_text(field, names));
        };
    };
    auto pad = [&](int& field) {
        return [&](const std::string& k, const std::string& v) {
            field = pad_value(v, names);
            if (v != "none" && field == PAD_NONE && not_taken)
                not_taken(k, v, pad_text(field, names));
        };
    };
    for (int c = 0; c < CONTROL_COUNT; ++c) {
        const std::string name = control_names[c];
        take(p + "key_" + name, key(out.key[c]));
        take(p + "key2_" + name, key(out.key2[c]));
        // The d-pad and the stick always steer: up to right have no buttons.
        if (c < GUARD)
            continue;
        take(p + "pad_" + name, pad(out.pad[c]));
        take(p + "pad2_" + name, pad(out.pad2[c]));
    }
    take(p + "pad", [&](const std::string&, const std::string& v) { out.pad_choice = v; });
}

void write_bindings(const PlayerBindings& b, std::FILE* f, int player, const BindingNames& names)
{
    const std::string p = prefix(player);
    // A pad's GUID is hex; a line end in it would start a line of its own.
    const std::string choice = b.pad_choice.substr(0, b.pad_choice.find_first_of(std::string("\n\r\0", 3)));
    std::fprintf(f, "%spad = %s\n", p.c_str(), choice.c_str());
    for (int c = 0; c < CONTROL_COUNT; ++c)
        std::fprintf(f, "%skey_%s = %s\n", p.c_str(), control_names[c], key_text(b.key[c], names).c_str());
    for (int c = GUARD; c < CONTROL_COUNT; ++c)
        std::fprintf(f, "%spad_%s = %s\n", p.c_str(), control_names[c], pad_text(b.pad[c], names).c_str());
    for (int c = 0; c < CONTROL_COUNT; ++c)
        if (b.key2[c] != 0)
            std::fprintf(f, "%skey2_%s = %s\n", p.c_str(), control_names[c], key_text(b.key2[c], names).c_str());
    for (int c = GUARD; c < CONTROL_COUNT; ++c)
        if (b.pad2[c] != PAD_NONE)
            std::fprintf(f, "%spad2_%s = %s\n", p.c_str(), control_names[c], pad_text(b.pad2[c], names).c_str());
}

}  // namespace settings
