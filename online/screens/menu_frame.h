// The activity screens' shared frame, as the screens' own files use it.
#pragma once

#include "online/screens/online_menu.h"

namespace online_menu::frame {

// <div class="scr"><div class="col">
inline constexpr const char* opening = "<div class=\"scr\"><div class=\"col\">";

// One button: the row markup of `index` and the escaped text; nothing for a
// negative index (a button the page left out).
std::string button(int index, int selected, const std::string& text);
// Closes the column, adds the footer (select; Esc does `esc`) and closes the screen.
std::string end(bool pad, tr::text esc);
// Esc (not a repeat) or pad East closes the menu.
std::function<bool(const SDL_Event&)> close_on_back(game_menu& menu);
// Ends the activity (and a held Rooms 2 room) and shows the Online page afresh.
std::function<void()> stop_action(Online& online, OnlineSettings& settings, game_menu& menu, save_hook save);
// True for a back key: pad East, or Esc (and `backspace` too) not repeated.
bool back_event(const SDL_Event& e, bool backspace);
// The session has begun the game (all start data is in).
bool started(const Online& online);
// The other side's name: the one its side sent, else the lobby's, cleaned.
std::string peer_shown_name(const Online& online);

// The screens, each filling `page` (rows, selected row, handler, renderer).
void finding(Online& online, OnlineSettings& settings, game_menu& menu, save_hook save, menu_page& page);
void room_code(Online& online, OnlineSettings& settings, game_menu& menu, save_hook save, menu_page& page);
void waiting(Online& online, OnlineSettings& settings, game_menu& menu, save_hook save, menu_page& page);
void watching(Online& online, OnlineSettings& settings, game_menu& menu, save_hook save, menu_page& page);
void couldnt_connect(Online& online, OnlineSettings& settings, game_menu& menu, save_hook save, menu_page& page,
                     std::shared_ptr<std::string> problem);
void watched_over(Online& online, OnlineSettings& settings, game_menu& menu, save_hook save, menu_page& page,
                  std::shared_ptr<std::string> problem);
void played_over(Online& online, OnlineSettings& settings, game_menu& menu, save_hook save, menu_page& page,
                 std::shared_ptr<std::string> problem);

// A button row: label, empty help, activate only.
menu_item button_row(tr::text label, std::function<void()> activate);

}  // namespace online_menu::frame

namespace online_menu {
// The watched match is a quick match between random players.
bool watch_random(const Online& online);
}  // namespace online_menu
