// The key pages and the pad-button pages of a player, and the filters that
// turn the captured key or button into a binding.
#include "ui/pages/pages.h"

namespace {

// Builds the pages on which a player's keyboard and gamepad bindings are shown, cleared and
// replaced. A control's row finds its binding by player, set and control, reads it afresh for
// display, and starts a menu capture when activated. The capture passes events to a filter, which
// returns false to go on waiting or true to finish. Before storing a new input, a filter removes
// it from the bindings that already hold it, then marks the settings dirty, so a press moves an
// input rather than duplicating it.
const tr::text control_texts[settings::CONTROL_COUNT] = {
    tr::CTL_UP,          tr::CTL_DOWN,       tr::CTL_LEFT,       tr::CTL_RIGHT,      tr::CTL_GUARD,
    tr::CTL_PUNCH,       tr::CTL_KICK,       tr::CTL_ESCAPE,     tr::CTL_GUARD_PUNCH, tr::CTL_PUNCH_KICK,
    tr::CTL_GUARD_KICK,  tr::CTL_ALL_THREE,  tr::CTL_START,      tr::CTL_COIN,       tr::CTL_MENU};

constexpr int SC_BACKSPACE = 42, SC_DELETE = 76;

// Returns a reference into the settings, so assigning through it changes the stored binding. Set 0
// picks the first table and any other number the second. The control is used as an index unchecked
// and must lie in 0 to CONTROL_COUNT - 1.
int& key_of(settings::PlayerBindings& b, int set, int control) {
    return set == 0 ? b.key[size_t(control)] : b.key2[size_t(control)];
}
int& pad_of(settings::PlayerBindings& b, int set, int control) {
    return set == 0 ? b.pad[size_t(control)] : b.pad2[size_t(control)];
}

}  // namespace

std::string key_name_text(int scancode) {
    if (scancode == 0)
        return "-";
    const char* name = SDL_GetScancodeName(SDL_Scancode(scancode));
    // SDL answers an empty string, not null, for a scancode it has no name for, so the text is
    // tested as well as the pointer. Such a key is shown by its number instead.
    if (name && *name)
        return name;
    return tr::fill(tr::CTL_KEY_N, {{"n", std::to_string(scancode)}});
}

std::string pad_button_name(int code) {
    switch (code) {
    case -1: return "-";
    case 0: return "A";
    case 1: return "B";
    case 2: return "X";
    case 3: return "Y";
    case 4: return "View";
    case 5: return "Guide";
    case 6: return "Start";
    case 7: return "Left stick press";
    case 8: return "Right stick press";
    case 9: return "LB";
    case 10: return "RB";
    case 11: return "D-pad up";
    case 12: return "D-pad down";
    case 13: return "D-pad left";
    case 14: return "D-pad right";
    case 20: return "Touchpad click";
    case 100: return "LT";
    case 101: return "RT";
    default: break;
    }
    // Codes without a fixed name above, such as 15, fall back to SDL's own button string. The
    // range check keeps other numbers out of the enum cast, so 102 ends as "?".
    const char* name = code >= 0 && code < SDL_GAMEPAD_BUTTON_COUNT
                           ? SDL_GetGamepadStringForButton(SDL_GamepadButton(code))
                           : nullptr;
    return name && *name ? name : "?";
}

bool key_capture_filter(settings::Settings& s, bool& dirty, int player, int set, int control, const SDL_Event& e) {
    if (e.type != SDL_EVENT_KEY_DOWN)
        return false;
    const int sc = int(e.key.scancode);
    // A reference into the settings, taken before the duplicate search below, which may set this
    // same binding to 0 on its way.
    int& binding = key_of(s.players[size_t(player)], set, control);
    // Backspace and Delete unbind the control, so neither can itself be bound here. A key without
    // a scancode ends the capture the same way.
    if (sc == 0 || sc == SC_BACKSPACE || sc == SC_DELETE) {
        binding = 0;
    } else {
        // Keys the program keeps for itself: pause, coin and start of the
        // test keys, the frame-rate and screenshot keys, fullscreen.
        static const int kept[] = {19, 34, 35, 38, 43, 59, 60, 61, 62, 63, 66, 68, 69};
        // A reserved key leaves the old binding and the dirty flag untouched, and the capture goes
        // on waiting for another key.
        for (int k : kept)
            if (sc == k)
                return false;
        // The search covers both sets of all players, since they share one keyboard. If scancode 4
        // is player 1's punch and is now pressed for player 2's kick, player 1's punch becomes 0
        // and player 2's kick becomes 4.
        for (settings::PlayerBindings& b : s.players)
            for (int c = 0; c < settings::CONTROL_COUNT; ++c) {
                if (b.key[size_t(c)] == sc)
                    b.key[size_t(c)] = 0;
                if (b.key2[size_t(c)] == sc)
                    b.key2[size_t(c)] = 0;
            }
        // Must come after the search: pressing the key the control already has clears it there,
        // and this line puts it back.
        binding = sc;
    }
    dirty = true;
    return true;
}

bool pad_capture_filter(settings::Settings& s, bool& dirty, int player, int set, int control, bool view_ok,
                        const SDL_Event& e) {
    int code;
    if (e.type == SDL_EVENT_GAMEPAD_BUTTON_DOWN) {
        // Where View is not allowed as a binding it cancels: true ends the capture, with nothing
        // written and the settings not marked dirty.
        if (e.gbutton.button == settings::PAD_BACK && !view_ok)
            return true;
        code = e.gbutton.button;
    } else if (e.type == SDL_EVENT_GAMEPAD_AXIS_MOTION) {
        // A trigger counts as pressed from 16001, about half of its travel up to 32767. A light
        // touch of 16000 or less is ignored, so a resting or barely moved trigger does not bind
        // itself.
        if (e.gaxis.value < 16001)
            return false;
        if (e.gaxis.axis == SDL_GAMEPAD_AXIS_LEFT_TRIGGER)
            code = settings::PAD_LEFT_TRIGGER;
        else if (e.gaxis.axis == SDL_GAMEPAD_AXIS_RIGHT_TRIGGER)
            code = settings::PAD_RIGHT_TRIGGER;
        else
            return false;
    } else if (e.type == SDL_EVENT_KEY_DOWN) {
        // The keyboard can clear a pad binding during the capture; other keys are ignored and the
        // wait goes on.
        if (e.key.scancode != SC_BACKSPACE && e.key.scancode != SC_DELETE)
            return false;
        code = settings::PAD_NONE;
    } else {
        return false;
    }
    settings::PlayerBindings& b = s.players[size_t(player)];
    // Unlike keys, buttons are compared within this player's own bindings, so both players can use
    // the same button on their pads. Clearing skips the search, as there is no button to take
    // away. The range matches the controls that pad_buttons_page lists.
    if (code != settings::PAD_NONE)
        for (int c = settings::GUARD; c <= settings::MENU; ++c) {
            if (b.pad[size_t(c)] == code)
                b.pad[size_t(c)] = settings::PAD_NONE;
            if (b.pad2[size_t(c)] == code)
                b.pad2[size_t(c)] = settings::PAD_NONE;
        }
    pad_of(b, set, control) = code;
    dirty = true;
    return true;
}

menu_page MenuPages::keys_page(int player, int set, bool combos) {
    menu_page page;
    page.title = combos     ? tr::CTL_COMBOS
                 : set == 0 ? (player == 0 ? tr::P_P1_KEYBOARD : tr::P_P2_KEYBOARD)
                            : (player == 0 ? tr::P_P1_KEYBOARD2 : tr::P_P2_KEYBOARD2);
    auto control_row = [this, player, set](int c) {
        menu_item row;
        // The control number indexes control_texts directly, so that table must keep the order of
        // the control numbers in settings.
        row.label = control_texts[c];
        row.help = c == settings::COIN   ? tr::CTL_KEY_HELP_COIN
                   : c == settings::MENU ? tr::CTL_KEY_HELP_MENU
                                         : tr::CTL_KEY_HELP;
        // Read each time the menu asks, so the row shows a new binding, or one lost to another
        // control, without rebuilding the page.
        row.value = [this, player, set, c] { return key_name_text(key_of(s.settings.players[size_t(player)], set, c)); };
        row.clear = [this, player, set, c] {
            key_of(s.settings.players[size_t(player)], set, c) = 0;
            dirty();
        };
        row.activate = [this, player, set, c] {
            const std::string prompt = tr::fill(player == 0 ? tr::CTL_PRESS_KEY_P1 : tr::CTL_PRESS_KEY_P2,
                                                {{"control", std::string(control_texts[c])}});
            s.menu.capture(
                prompt,
                [this, player, set, c](const SDL_Event& e) {
                    return key_capture_filter(s.settings, s.settings_dirty, player, set, c, e);
                },
                nullptr);
        };
        return row;
    };
    if (combos) {
        // The combination controls must stay consecutive, from GUARD_PUNCH to ALL_THREE; this loop
        // and the skip in the full list both rely on it.
        for (int c = settings::GUARD_PUNCH; c <= settings::ALL_THREE; ++c)
            page.rows.push_back(control_row(c));
    } else {
        for (int c = 0; c < settings::CONTROL_COUNT; ++c) {
            // One row leading to the combinations takes the place of the first of them, and the
            // check below then leaves out all four. The page it opens is built with combos true
            // and has no such row, so the nesting stops there.
            if (c == settings::GUARD_PUNCH) {
                menu_item row;
                row.label = tr::CTL_COMBOS;
                row.help = tr::fill(tr::CTL_COMBOS_HELP,
                                    {{"list", join_list({tr::CTL_GUARD_PUNCH, tr::CTL_PUNCH_KICK, tr::CTL_GUARD_KICK,
                                                         tr::CTL_ALL_THREE})}});
                row.activate = [this, player, set] { s.menu.push(keys_page(player, set, true)); };
                page.rows.push_back(row);
            }
            if (c >= settings::GUARD_PUNCH && c <= settings::ALL_THREE)
                continue;
            page.rows.push_back(control_row(c));
        }
    }
    page.rows.push_back(back_row());
    return page;
}

menu_page MenuPages::pad_buttons_page(int player, int set) {
    menu_page page;
    page.title = set == 0 ? (player == 0 ? tr::P_P1_PAD : tr::P_P2_PAD) : (player == 0 ? tr::P_P1_PAD2 : tr::P_P2_PAD2);
    for (int c = settings::GUARD; c <= settings::MENU; ++c) {
        menu_item row;
        row.label = control_texts[c];
        row.help = c == settings::COIN   ? tr::CTL_PADB_HELP_COIN
                   : c == settings::MENU ? tr::CTL_PADB_HELP_MENU
                                         : tr::CTL_PADB_HELP;
        row.value = [this, player, set, c] {
            const int code = pad_of(s.settings.players[size_t(player)], set, c);
            // These names are translated here, while the rest use the fixed names of
            // pad_button_name. Each case builds a std::string because a lambda without a stated
            // return type needs the same type from all its returns.
            switch (code) {
            case 7: return std::string(tr::PAD_LEFT_STICK);
            case 8: return std::string(tr::PAD_RIGHT_STICK);
            case 11: return std::string(tr::PAD_DPAD_UP);
            case 12: return std::string(tr::PAD_DPAD_DOWN);
            case 13: return std::string(tr::PAD_DPAD_LEFT);
            case 14: return std::string(tr::PAD_DPAD_RIGHT);
            case 20: return std::string(tr::PAD_TOUCHPAD);
            default: return pad_button_name(code);
            }
        };
        row.clear = [this, player, set, c] {
            pad_of(s.settings.players[size_t(player)], set, c) = settings::PAD_NONE;
            dirty();
        };
        row.activate = [this, player, set, c] {
            // View cancels, unless it is being given to the first Coin or Menu.
            const bool view_ok = set == 0 && (c == settings::COIN || c == settings::MENU);
            // The prompt must agree with view_ok, which the filter also receives: the texts differ
            // according to whether View can be bound or cancels.
            const tr::text id = view_ok ? (player == 0 ? tr::CTL_PRESS_PAD_P1 : tr::CTL_PRESS_PAD_P2)
                                        : (player == 0 ? tr::CTL_PRESS_PAD_VIEW_P1 : tr::CTL_PRESS_PAD_VIEW_P2);
            s.menu.capture(
                tr::fill(id, {{"control", std::string(control_texts[c])}}),
                [this, player, set, c, view_ok](const SDL_Event& e) {
                    return pad_capture_filter(s.settings, s.settings_dirty, player, set, c, view_ok, e);
                },
                nullptr);
        };
        page.rows.push_back(row);
    }
    page.rows.push_back(back_row());
    return page;
}
