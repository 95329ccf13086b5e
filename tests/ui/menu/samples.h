// The menu framework's own sample pages: a pause page, a settings page with
// headings, values, status lines and more rows than fit, and two custom
// screens (a grid of buttons with its own note, and a scrolling list). Their
// texts come from the translation tables, so every language can be shown.
#pragma once

#include "ui/menu/game_menu.h"

#include <string>
#include <vector>

namespace menu_samples {

// The settings the sample rows step through.
struct State {
    int scale = 2;       // 1..8
    int shape = 0;       // index into the shapes
    int filter = 1;      // 0 off, 1 scanlines, 2 CRT
    int brightness = 100;
    bool smooth = true;
    bool fps = false;
    int volume = 80;
    int activated = -1;  // the last row activated on the pause page
    int cleared = 0;
};

menu_page pause_page(game_menu& menu, State& state);
menu_page display_page(game_menu& menu, State& state);
menu_page sound_page(game_menu& menu, State& state);
// A custom page: a 3 x 3 grid of buttons with its own note area.
menu_page grid_page(game_menu& menu, State& state);
// A custom page: a list of 30 rooms in a "scrolls" list.
menu_page list_page(game_menu& menu, State& state);

// Online screens built from the online style sheet's classes.
menu_page rooms2_page(game_menu& menu, State& state);
menu_page browser_page(game_menu& menu, State& state);
menu_page empty_browser_page(game_menu& menu, State& state);
menu_page connecting_page(game_menu& menu, State& state);
menu_page match_over_page(game_menu& menu, State& state);
menu_page code_page(game_menu& menu, State& state);
menu_page name_page(game_menu& menu, State& state);

// Every sample page, opened in turn: a description and a function that
// opens it on `menu` (pushed over the pause page).
struct Sample {
    const char* name;
    void (*show)(game_menu& menu, State& state);
};
const std::vector<Sample>& all();

// The versus card of a match between two named players.
game_menu::versus versus_card();

} // namespace menu_samples
