// The Controls page and the players' pages: which pad each player uses, the
// swap of two players' pads and the reset of a player's controls.
#include "ui/pages/pages.h"

// Builds the menu pages that decide which pad and which bindings each of the two players has.
// controls_page lists the players and pushes player_page for one of them; the functions fill in
// rows, and the work is done later by the rows' lambdas, which read and write s.settings. A pad
// choice is the text "auto", "none" or a GUID in the form pad_guid gives, so choices, plugged-in
// pads and saved mappings are compared as plain strings. A changed choice is followed by dirty()
// and then open_pads(), once both players' entries are written.
std::string pad_guid(SDL_Gamepad* pad) {
    if (!pad)
        return "";
    char text[64] = {};
    SDL_GUIDToString(SDL_GetJoystickGUIDForID(SDL_GetGamepadID(pad)), text, int(sizeof text));
    return text;
}

// A mapping line begins with its pad's GUID, and the text before the first comma is compared
// whole. A line without a comma is compared in full. Returns true if at least one line went.
bool forget_pad_mapping(std::vector<std::string>& lines, const std::string& guid) {
    const size_t before = lines.size();
    std::erase_if(lines, [&guid](const std::string& line) { return line.substr(0, line.find(',')) == guid; });
    return lines.size() != before;
}

namespace {

menu_item action_row(std::string label, std::string help, std::function<void()> activate) {
    menu_item row;
    row.label = std::move(label);
    row.help = std::move(help);
    row.activate = std::move(activate);
    return row;
}

}  // namespace

// An empty name stands for "no pad in hand", so a pad that reports no name gets the general
// gamepad text first. Without a pad, "auto" says that none is there, and a stored GUID says that
// the chosen pad is gone.
std::string MenuPages::pad_choice_label(int player) {
    std::string name;
    if (SDL_Gamepad* p = pad(player)) {
        const char* n = SDL_GetGamepadName(p);
        name = n && *n ? n : std::string(tr::CTL_GAMEPAD);
    }
    const std::string& choice = s.settings.players[size_t(player)].pad_choice;
    if (choice == "none")
        return tr::CTL_NONE;
    if (choice == "auto")
        return name.empty() ? std::string(tr::CTL_ANY_PAD_NONE) : tr::fill(tr::CTL_ANY_PAD, {{"pad", name}});
    return name.empty() ? std::string(tr::CTL_CHOSEN_PAD_GONE) : name;
}

menu_page MenuPages::controls_page() {
    menu_page page;
    page.title = tr::P_CONTROLS;
    for (int p = 0; p < 2; ++p) {
        menu_item row = action_row(p == 0 ? tr::P_PLAYER_1 : tr::P_PLAYER_2, p == 0 ? tr::CTL_P1_HELP : tr::CTL_P2_HELP,
                                   [this, p] { s.menu.push(player_page(p)); });
        row.value = [this, p] { return pad_choice_label(p); };
        page.rows.push_back(row);
    }
    page.rows.push_back(action_row(tr::CTL_SWAP, tr::CTL_SWAP_HELP, [this] {
        // The swap starts from the pads in hand, not from the stored choices: if player 1 is on
        // "auto" with pad X and player 2 has none, the choices become "none" and X's GUID.
        const std::string a = pad(0) ? pad_guid(pad(0)) : "none";
        const std::string b = pad(1) ? pad_guid(pad(1)) : "none";
        if (a == b) {
            // Two pads of one kind (or none at all): the choices cannot tell
            // them apart, so the run swaps the handles instead.
            if (s.swap_pad_handles)
                s.swap_pad_handles();
            return;
        }
        s.settings.players[0].pad_choice = b;
        s.settings.players[1].pad_choice = a;
        dirty();
        open_pads();
    }));
    page.rows.push_back(back_row());
    return page;
}

menu_page MenuPages::player_page(int player) {
    menu_page page;
    page.title = player == 0 ? tr::P_PLAYER_1 : tr::P_PLAYER_2;
    menu_item choice;
    choice.label = tr::CTL_PAD;
    choice.help = tr::CTL_PAD_HELP;
    choice.value = [this, player] { return pad_choice_label(player); };
    choice.change = [this, player](int d) {
        // The list is made anew at each press, so it follows pads plugged in or taken out while
        // the page is open.
        std::vector<std::string> list{"auto"};
        int count = 0;
        if (SDL_JoystickID* ids = SDL_GetGamepads(&count)) {
            for (int i = 0; i < count; ++i) {
                char text[64] = {};
                SDL_GUIDToString(SDL_GetJoystickGUIDForID(ids[i]), text, int(sizeof text));
                list.push_back(text);
            }
            // SDL hands the id array over to the caller, who has to free it.
            SDL_free(ids);
        }
        list.push_back("none");
        std::string& mine = s.settings.players[size_t(player)].pad_choice;
        // A stored pad that is not plugged in is not found, and the step then counts from "auto".
        int at = 0;
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i] == mine) {
                at = int(i);
                break;
            }
        const int n = int(list.size());
        // Adding n before the second remainder keeps a step to the left in range: with auto, one
        // pad and none, left from 0 gives -1, then 2, which is "none".
        mine = list[size_t(((at + d) % n + n) % n)];
        std::string& other = s.settings.players[size_t(1 - player)].pad_choice;
        // One GUID may not stand for both players, so the other player falls back to "auto".
        if (mine != "auto" && mine != "none" && other == mine)
            other = "auto";
        dirty();
        open_pads();
    };
    page.rows.push_back(choice);
    page.rows.push_back(action_row(tr::CTL_KEYBOARD, tr::CTL_KEYBOARD_HELP,
                                   [this, player] { s.menu.push(keys_page(player, 0, false)); }));
    page.rows.push_back(action_row(tr::CTL_KEYBOARD2, tr::CTL_KEYBOARD2_HELP,
                                   [this, player] { s.menu.push(keys_page(player, 1, false)); }));
    page.rows.push_back(action_row(tr::CTL_PAD_BUTTONS, tr::CTL_PAD_BUTTONS_HELP,
                                   [this, player] { s.menu.push(pad_buttons_page(player, 0)); }));
    page.rows.push_back(action_row(tr::CTL_PAD_BUTTONS2, tr::CTL_PAD_BUTTONS2_HELP,
                                   [this, player] { s.menu.push(pad_buttons_page(player, 1)); }));
    page.rows.push_back(
        action_row(tr::CTL_SETUP, tr::CTL_SETUP_HELP, [this, player] { start_button_setup(player); }));
    page.rows.push_back(action_row(tr::CTL_RESET, tr::CTL_RESET_HELP, [this, player] {
        const int other = 1 - player;
        if (SDL_Gamepad* mine = pad(player)) {
            const std::string g = pad_guid(mine);
            // Mappings are kept by GUID, so a pad of the same kind in the other player's hands
            // shares this one; it is then left alone and a toast says so.
            if (pad(other) && pad_guid(pad(other)) == g)
                toast(tr::CTL_RESET_SAME_KIND);
            else if (forget_pad_mapping(s.settings.pad_mappings, g))
                toast(tr::CTL_RESET_FORGOTTEN);
        }
        settings::PlayerBindings& b = s.settings.players[size_t(player)];
        // The whole struct is replaced, pad choice included, which is why the pads are opened
        // again below.
        b = settings::default_bindings(player);
        settings::PlayerBindings& o = s.settings.players[size_t(other)];
        // Keys that the defaults in b.key claim are cleared from both of the other player's key
        // sets, so that one press does not act for two players.
        for (int k : b.key) {
            if (k == 0)
                continue;
            for (int c = 0; c < settings::CONTROL_COUNT; ++c) {
                if (o.key[size_t(c)] == k)
                    o.key[size_t(c)] = 0;
                if (o.key2[size_t(c)] == k)
                    o.key2[size_t(c)] = 0;
            }
        }
        dirty();
        open_pads();
    }));
    page.rows.push_back(back_row());
    return page;
}
