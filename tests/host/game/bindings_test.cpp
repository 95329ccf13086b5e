// The "p1_" and "p2_" lines of settings.ini with SDL's names of keys and pad
// buttons: the default bindings by name, values read, lines written, and a
// round trip through the settings file.
#include <SDL3/SDL_gamepad.h>
#include <SDL3/SDL_keyboard.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "host/game/bindings.h"
#include "settings/settings.h"

namespace {

using settings::PlayerBindings;

// Built once before any test runs and never changed. The settings functions take the names as an
// argument, so the tests hand them SDL's through this.
const settings::BindingNames names = host::sdl_binding_names();

// Returns the exact text write_bindings produces for one player. The writer wants a FILE*, so the
// text passes through a temporary file that is gone once it is closed.
std::string lines_of(const PlayerBindings& b, int player) {
    FILE* f = std::tmpfile();
    settings::write_bindings(b, f, player, names);
    // The position after the last write is the length of the text in bytes, as tmpfile opens in
    // binary mode. It has to be read before the rewind sets it back to 0.
    std::string text(size_t(std::ftell(f)), '\0');
    // C requires a reposition or flush between writing a stream and reading it.
    std::rewind(f);
    text.resize(std::fread(text.data(), 1, text.size(), f));
    std::fclose(f);
    return text;
}

// The settings file's reader keeps "key = value" lines in a map.
settings::KeyMap as_map(const std::string& text) {
    settings::KeyMap out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // Splits at the first separator, so a value may hold " = " itself. In "p1_key_up = Up" it
        // is found at 9: the key is the first 9 characters and the value starts 3 further on, at
        // 12. Lines without it are skipped, and a repeated key keeps its last value.
        auto eq = line.find(" = ");
        if (eq != std::string::npos)
            out[line.substr(0, eq)] = line.substr(eq + 3);
    }
    return out;
}

// Turns a pad name of the table below into the number a binding stores: -1 for none, SDL's button
// number, or 100 and 101 for the triggers. SDL treats triggers as axes, so its button lookup would
// give -1 for them.
int pad_number(const char* name) {
    if (!name)
        return -1;
    if (std::string(name) == "lefttrigger")
        return 100;
    if (std::string(name) == "righttrigger")
        return 101;
    return int(SDL_GetGamepadButtonFromString(name));
}

// Rows stand in the order of the control numbers, since the loop index picks both the row and the
// binding. A nullptr means unbound, expected as key 0 or pad -1.
TEST(Bindings, DefaultsAreTheTablesKeysAndButtons) {
    // Player 1's key, player 2's key and the pad button of each control, by SDL's names.
    const struct {
        const char *p1, *p2, *pad;
    } table[settings::CONTROL_COUNT] = {
        {"Up", "I", nullptr},       {"Down", "K", nullptr},      {"Left", "J", nullptr},
        {"Right", "L", nullptr},    {"Z", "B", "x"},             {"X", "N", "a"},
        {"C", "M", "b"},            {"V", ",", "y"},             {nullptr, nullptr, "lefttrigger"},
        {nullptr, nullptr, "rightshoulder"}, {nullptr, nullptr, "leftshoulder"},
        {nullptr, nullptr, "righttrigger"},  {"1", "2", "start"}, {nullptr, nullptr, nullptr},
        {nullptr, nullptr, "back"},
    };
    for (int player = 0; player < 2; ++player) {
        const PlayerBindings b = settings::default_bindings(player);
        EXPECT_EQ(b.pad_choice, "auto");
        for (int c = 0; c < settings::CONTROL_COUNT; ++c) {
            const char* key = player ? table[c].p2 : table[c].p1;
            EXPECT_EQ(b.key[c], key ? int(SDL_GetScancodeFromName(key)) : 0) << settings::control_names[c];
            // SDL gives 0 for a name it does not know, which is also the value of an unbound key.
            // Without this check a misspelt name in the table could pass as unbound.
            if (key) {
                EXPECT_NE(b.key[c], 0) << key;  // SDL knows the name
            }
            EXPECT_EQ(b.pad[c], pad_number(table[c].pad)) << settings::control_names[c];
            EXPECT_EQ(b.key2[c], 0);
            // Empty is -1 for pads, not 0 as for keys, because 0 is a real button, SDL's south.
            EXPECT_EQ(b.pad2[c], -1);
        }
    }
}

// A value of "#" and digits is a scancode number, held to 511; other text is looked up as a key
// name, and an unknown name gives 0, the same as "none".
TEST(Bindings, KeyValues) {
    const struct {
        const char* text;
        int key;
    } cases[] = {
        {"none", 0},
        {"Up", SDL_SCANCODE_UP},
        {",", SDL_SCANCODE_COMMA},
        {"Left Shift", SDL_SCANCODE_LSHIFT},
        {"#42", 42},
        {"#0", 0},
        {"#511", 511},
        {"#600", 511},                    // past SDL's scancodes: the last one
        {"#99999999999999999999", 511},   // a run of digits cannot overflow
        {"#a", 0},                        // a letter: a key name SDL does not have
        {"No Such Key", 0},
    };
    for (auto& c : cases)
        EXPECT_EQ(settings::key_value(c.text, names), c.key) << '"' << c.text << '"';
    EXPECT_EQ(settings::key_text(0, names), "none");
    EXPECT_EQ(settings::key_text(SDL_SCANCODE_RETURN, names), "Return");
    EXPECT_EQ(settings::key_text(500, names), "#500");  // SDL names no key there
    // Writing does not clamp as reading does: 600 goes out as "#600" but would come back as 511.
    EXPECT_EQ(settings::key_text(600, names), "#600");
}

// Unknown names end up unbound at -1, never at 0, which would bind the south button.
TEST(Bindings, PadValues) {
    const struct {
        const char* text;
        int pad;
    } cases[] = {
        {"lefttrigger", 100},     {"righttrigger", 101}, {"none", -1}, {"a", SDL_GAMEPAD_BUTTON_SOUTH},
        {"back", SDL_GAMEPAD_BUTTON_BACK}, {"touchpad", SDL_GAMEPAD_BUTTON_TOUCHPAD},
        {"leftshoulder", SDL_GAMEPAD_BUTTON_LEFT_SHOULDER}, {"nonsense", -1}, {"", -1},
    };
    for (auto& c : cases)
        EXPECT_EQ(settings::pad_value(c.text, names), c.pad) << '"' << c.text << '"';
    EXPECT_EQ(settings::pad_text(-1, names), "none");
    EXPECT_EQ(settings::pad_text(100, names), "lefttrigger");
    EXPECT_EQ(settings::pad_text(101, names), "righttrigger");
    EXPECT_EQ(settings::pad_text(SDL_GAMEPAD_BUTTON_COUNT, names), "none");  // no button SDL can name
}

// Compares the whole text, so order and spacing count too. Unbound controls still get a "none"
// line, while directions get no pad line and empty second bindings get no line: 1 + 15 + 11 = 27
// lines.
TEST(Bindings, DefaultLinesOfPlayerOne) {
    EXPECT_EQ(lines_of(settings::default_bindings(0), 0),
              "p1_pad = auto\n"
              "p1_key_up = Up\np1_key_down = Down\np1_key_left = Left\np1_key_right = Right\n"
              "p1_key_guard = Z\np1_key_punch = X\np1_key_kick = C\np1_key_escape = V\n"
              "p1_key_guard_punch = none\np1_key_punch_kick = none\np1_key_guard_kick = none\n"
              "p1_key_all_three = none\np1_key_start = 1\np1_key_coin = none\np1_key_menu = none\n"
              "p1_pad_guard = x\np1_pad_punch = a\np1_pad_kick = b\np1_pad_escape = y\n"
              "p1_pad_guard_punch = lefttrigger\np1_pad_punch_kick = rightshoulder\n"
              "p1_pad_guard_kick = leftshoulder\np1_pad_all_three = righttrigger\n"
              "p1_pad_start = start\np1_pad_coin = none\np1_pad_menu = back\n");
}

TEST(Bindings, SecondBindingsOnlyWhenSetAndNoPadDirections) {
    PlayerBindings b = settings::default_bindings(1);
    b.key2[settings::UP] = SDL_SCANCODE_W;
    b.pad[settings::UP] = SDL_GAMEPAD_BUTTON_NORTH;    // a direction's pad binding is never written
    b.pad2[settings::LEFT] = SDL_GAMEPAD_BUTTON_WEST;  // nor its second one
    b.pad2[settings::COIN] = 101;
    b.pad_choice = "03000000de280000ff11000001000000";
    const std::string text = lines_of(b, 1);
    auto lines = as_map(text);
    EXPECT_EQ(lines["p2_key2_up"], "W");
    EXPECT_EQ(lines["p2_pad2_coin"], "righttrigger");
    EXPECT_EQ(lines["p2_pad"], "03000000de280000ff11000001000000");
    // Absence is checked with count, because indexing the map would insert the key asked for.
    EXPECT_EQ(lines.count("p2_pad_up"), 0u);
    EXPECT_EQ(lines.count("p2_pad2_left"), 0u);
    // 1 pad choice, 15 keys, 11 pad buttons, one second key, one second pad button.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1 + 15 + 11 + 1 + 1);
    EXPECT_EQ(text.find("p1_"), std::string::npos);
}

TEST(Bindings, ReadBackWhatWasWritten) {
    PlayerBindings b = settings::default_bindings(0);
    b.key[settings::PUNCH] = 500;  // no name: travels as "#500"
    b.key2[settings::ESCAPE] = SDL_SCANCODE_SPACE;
    b.key2[settings::DOWN] = SDL_SCANCODE_KP_2;
    b.pad[settings::GUARD] = 100;
    b.pad2[settings::MENU] = SDL_GAMEPAD_BUTTON_TOUCHPAD;
    b.pad[settings::COIN] = SDL_GAMEPAD_BUTTON_BACK;
    // The default here is the back button, so "none" must really be written and read: were the
    // line left out, the default would survive in the copy read back.
    b.pad[settings::MENU] = -1;
    b.pad_choice = "none";
    for (int player = 0; player < 2; ++player) {
        // Reading starts from the player's own defaults. In the second pass those are player 2's
        // keys, so player 1's bindings in b must replace them.
        PlayerBindings read = settings::default_bindings(player);
        settings::read_bindings(as_map(lines_of(b, player)), read, player, names);
        EXPECT_EQ(read, b) << "player " << player;
    }
}

// A key is the game's wherever either player binds it, as a first or a
// second key, to any control; a pad button of the same number is not a key.
TEST(Bindings, AKeyIsBoundWhereverEitherPlayerBindsIt) {
    // A control of -1 binds the F key nowhere, leaving only the pad entry that holds the same
    // number.
    struct Case {
        const char* what;
        int player;
        bool second;
        int control;
        bool bound;
    };
    const Case cases[] = {
        {"player 1's first key", 0, false, settings::UP, true},
        {"player 2's second key", 1, true, settings::CONTROL_COUNT - 1, true},
        {"player 2's first key", 1, false, settings::START, true},
        {"a pad button only", 0, false, -1, false},
    };
    for (const Case& c : cases) {
        std::array<settings::PlayerBindings, 2> players{};
        // G is bound in every case and H in none, so both answers are checked beside F's each
        // time.
        players[0].key[settings::DOWN] = SDL_SCANCODE_G;
        players[1].pad[settings::UP] = SDL_SCANCODE_F;
        // The conditional picks the array itself, not a copy, so the assignment lands in the
        // chosen player's first or second keys.
        if (c.control >= 0)
            (c.second ? players[size_t(c.player)].key2 : players[size_t(c.player)].key)[size_t(c.control)] = SDL_SCANCODE_F;
        EXPECT_EQ(host::key_bound(players, SDL_SCANCODE_F), c.bound) << c.what;
        EXPECT_TRUE(host::key_bound(players, SDL_SCANCODE_G));
        EXPECT_FALSE(host::key_bound(players, SDL_SCANCODE_H));
    }
}

TEST(Bindings, TheSettingsFileReadsSdlNames) {
    settings::SettingsHooks hooks;
    hooks.names = names;
    hooks.log = [](const std::string&) {};
    settings::Settings s;
    settings::read_settings_text("p1_key_punch = Space\np2_pad_kick = rightstick\np2_key2_start = Keypad Enter\n", s,
                                 hooks);
    EXPECT_EQ(s.players[0].key[settings::PUNCH], SDL_SCANCODE_SPACE);
    EXPECT_EQ(s.players[1].pad[settings::KICK], SDL_GAMEPAD_BUTTON_RIGHT_STICK);
    EXPECT_EQ(s.players[1].key2[settings::START], SDL_SCANCODE_KP_ENTER);
    // Written from the settings just read, so the names must survive the way from text to numbers
    // and back.
    const std::string text = settings::settings_text(s, hooks);
    EXPECT_NE(text.find("p1_key_punch = Space\n"), std::string::npos);
    EXPECT_NE(text.find("p2_key2_start = Keypad Enter\n"), std::string::npos);
}

}  // namespace
