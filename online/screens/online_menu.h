// The Online page of the menu: what it shows for each state of the online
// controller (an activity's screen, a failure, a finished match, else the
// rooms browser), the activity screens' frame, the in-match online rows and
// the handling of links into rooms and matches. Everything here runs on the
// main thread inside the menu's event handling and rendering.
#pragma once

#include "online/online.h"
#include "ui/menu/game_menu.h"
#include "ui/tr/tr.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace online_menu {

using save_hook = std::function<void()>;

// One step of an activity screen's steps widget.
struct Step {
    std::string label;  // already in the current language
    int state = 0;      // 0 plain (ahead), 1 now, 2 done, 3 bad
};

// The steps widget: steps joined by lines; a line is "done" when the step
// before it is.
std::string render_steps(const std::vector<Step>& steps);

// One key hint of a screen's footer: the pad button or keyboard key named in
// the current input mode, then what it does. A null or empty name leaves the
// hint out in that mode.
struct KeyHint {
    const char* pad = nullptr;
    const char* key = nullptr;
    tr::line text;
};
std::string key_hints_rml(bool pad, const KeyHint* hints, size_t count);

// Letter boxes: `boxes` boxes holding `text`, the caret in the first empty box
// when `caret`, a dash after the third when `dash`.
std::string typed_code_rml(const std::string& text, size_t boxes, const std::string& kind, bool caret, bool dash,
                           const std::string& filled);

// The flag picture of a listed two-letter country code, or "".
std::string flag_sprite_rml(const std::string& country, const std::string& classes);

// ---- the Online page ----

// The Online page for the present state of `online`.
menu_page page(Online& online, OnlineSettings& settings, game_menu& menu, save_hook save);
// A fresh Online page in place of the top page.
void show_online_page(Online& online, OnlineSettings& settings, game_menu& menu, save_hook save);
// Pops back to the Online page (or the bottom page) and rebuilds it.
void pop_to_online_page(Online& online, OnlineSettings& settings, game_menu& menu, save_hook save);

// Upkeep of an idle Online page on top of the menu: redraws it when the
// players-online count changes, puts `make_page`'s page in its place when the
// rooms list changed (true then). Busy, failed or finished: nothing.
bool keep_up(Online& online, OnlineSettings& settings, game_menu& menu, const std::function<menu_page()>& make_page);

// What the main loop's online pass keeps to hold an open Online page current:
// rebuilt on a change of mode, room code or Rooms 2 state, redrawn on timed
// refreshes while a match runs or a status line moves, kept up while idle.
struct PageUpkeep {
    int32_t room2_signature = 0;
    int32_t mode = 0;
    std::string room_code;
    std::string status;
    uint64_t refreshed_at = 0;  // menu ticks of the last timed refresh

    // One pass, after the controller's poll. `make_page` builds the Online
    // page as the shell opens it (identity filled, settings-saving hook).
    void step(Online& online, OnlineSettings& settings, game_menu& menu, const std::function<menu_page()>& make_page);
};

// ---- links ----

// Why a link may not be followed now; the empty line when it may.
tr::line link_refused(const Online& online);
// Starts what a parsed link asks for ("join" enters a room, "watch" watches a
// match); any other verb is refused. `open_menu` runs once in every case.
bool follow_link(Online& online, OnlineSettings& settings, game_menu& menu, save_hook save, const std::string& verb,
                 const std::string& code, const std::function<void()>& open_menu, tr::line& err);
// Runs `then` now when a player name is set, else after the Your name page.
void ensure_name_then(OnlineSettings& settings, game_menu& menu, save_hook save, const std::function<void()>& then);

// ---- the in-match rows ----

void match_rows(Online& online, OnlineSettings& settings, game_menu& menu, save_hook save,
                std::vector<menu_item>& rows);
menu_item delay_row(Online& online, OnlineSettings& settings, save_hook save);
menu_item connection_row(OnlineSettings& settings, save_hook save);

// ---- room2 screens: the Rooms 2 room page, its settings page and the room screen ----

// What the room screen needs of the page that draws it: the controller, the
// menu, and the index of each button row (-1 for a row the page left out).
struct Room2PageRows {
    Online& online;
    game_menu& menu;
    bool called = false;  // built while this member's ready check ran
    int ready_row = -1;   // READY NOW, or READY: ON / READY: OFF
    int skip_row = -1;
    int join_row = -1;
    int watch_row = -1;
    int leave_line_row = -1;
    int copy_row = -1;
    int settings_row = -1;
    int leave_row = -1;
};

// The room page: the room screen over the room's actions for this member.
menu_page room2_page(Online& online, OnlineSettings& settings, game_menu& menu, save_hook save);
// The room screen's markup for the page's rows, the selected row and the input mode.
std::string room2_room_rml(const Room2PageRows& rows, int selected, bool pad);
// One seat at the table; `holder` when the seat holds the table.
std::string room2_seat_rml(const Online::Room2& room, const Online::Room2Member& seat, bool holder);
// The owner's room settings page, pushed on top of the room page.
void room2_settings_page(Online& online, OnlineSettings& settings, game_menu& menu, save_hook save);
// The settings a rule row (1 side, 2 zelvra, 3 max, 4 stage, 5 change) sends
// when stepped in direction `dir`: a copy of `settings` whose room rules are
// the room's (or, unknown, the settings' own) with the row's edit made.
OnlineSettings room2_rule_change(const Online& online, const OnlineSettings& settings, int row, int dir);

// ---- forms: typed fields, the on-screen keyboard and the forms ----

// The characters each field keeps and the order of each keyboard's keys (the
// code and name alphabets are the controller's, in online.h).
extern const std::string address_alphabet;
extern const std::string name_keys;
extern const std::string address_keys;
extern const std::string room_name_alphabet;
extern const std::string room_name_keys;
// Lower case, the address alphabet only, at most 64 characters.
inline std::string clean_address(const std::string& text) { return settings::clean_address(text); }
// The on-screen keyboard: `keys` in rows of `per_row`, then DELETE (and OK)
// on a last row of their own; each key carries its row's markup.
std::string keyboard_rml(const std::string& keys, size_t per_row, int selected, bool with_ok, const std::string& kind);

// The Enter code page: six letters enter that room.
menu_page code_page(Online& online, OnlineSettings& settings, game_menu& menu, save_hook save);
// The rooms browser's ENTER CODE: a name first when none is set, then the
// Enter code page.
void enter_code(Online& online, OnlineSettings& settings, game_menu& menu, save_hook save);
// More: play by address and the online settings.
menu_page more_page(Online& online, OnlineSettings& settings, game_menu& menu, save_hook save);
menu_page address_page(Online& online, OnlineSettings& settings, game_menu& menu, save_hook save);
menu_page join_address_page(Online& online, OnlineSettings& settings, game_menu& menu, save_hook save);
menu_page settings_page(Online& online, OnlineSettings& settings, game_menu& menu, save_hook save);
// The Your name page; `then` (may be empty) runs after a saved name, with the
// page gone.
menu_page name_page(OnlineSettings& settings, game_menu& menu, save_hook save, std::function<void()> then);

// The Create room form and its Room name page.
menu_page create_room_page(Online& online, OnlineSettings& settings, game_menu& menu, save_hook save);
menu_page room_name_page(OnlineSettings& settings, game_menu& menu, save_hook save);
// The settings' room name, else the player's name and "'S ROOM", cleaned.
std::string room_name_or_default(const OnlineSettings& settings);
// One row of the Create room form's screen; without arrows `value` is RML.
std::string create_row_rml(const std::vector<menu_item>& rows, int selected, int index, const std::string& value,
                           bool arrows, const std::string& classes);

// ---- the rooms browser ----

inline constexpr int FIRST_ROOM = 8;  // rows 0..7: name, four actions, three tabs
inline constexpr int SHOWN = 10;      // room rows on one screen

// A room's identity in the browser, and its title in the current language.
std::string room_key(const Online::RoomRow& row);
std::string room_title(const Online::RoomRow& row);
// True when `a` is listed before `b` for a player in `region`.
bool room_list_order(const Online::RoomRow& a, const Online::RoomRow& b, const std::string& region);
// Selects listed room `i` of `count`, scrolling it into view.
void browser_select_room(BrowserState& st, game_menu& menu, int count, int i);
// One filter tab of the browser.
std::string filter_tab_rml(int index, int selected, tr::text text, bool on);
// The browser's screen over its listed rooms.
std::function<std::string(int, bool)> browser_screen(Online& online, OnlineSettings& settings,
                                                     std::vector<Online::RoomRow> rooms,
                                                     std::shared_ptr<std::string> problem);
// Watches or joins a listed room (`join` false watches a running match);
// success shows the Online page, failure goes into `problem`.
void room_act(Online& online, OnlineSettings& settings, game_menu& menu, save_hook save, const Online::RoomRow& row,
              std::shared_ptr<std::string> problem, bool join);
// The Room page of one listed room.
menu_page room_view(Online& online, OnlineSettings& settings, game_menu& menu, save_hook save,
                    const Online::RoomRow& row);
// The rooms browser: fills the Online page while nothing runs.
void browser_page(Online& online, OnlineSettings& settings, game_menu& menu, save_hook save, menu_page& page,
                  std::shared_ptr<std::string> problem);

// ---- end of forms ----


}  // namespace online_menu

// Records `line` as the last activity's failure and queues it as a notice.
void push_notice(Online& online, const tr::line& line);
