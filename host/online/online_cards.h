// What the online pass shows over the game, chosen from the controller's
// state: the banner line, the notice card, and a Rooms 2 room's idle card
// and table card. Pure choices; the pass hands them to the menu.
#pragma once
#include <string>

#include "online/online.h"
#include "ui/menu/game_menu.h"

namespace host {

struct BannerText {
    std::string title, sub, key;
    bool high = false;
    bool ready = false;  // the ready check's banner
};

// What the banner reads besides the controller.
struct BannerFacts {
    int wait = 0;  // the start wait, after its 8 s limit
    bool menu_open = false;
    int zelvra_countdown = 0;     // seconds until the boss stage can be picked
    bool zelvra_not_now = false;  // the boss stage's not-this-time notice is due
    std::string start_key = "START";
};

struct NoticeText {
    std::string title, sub, small;
};

// In a Rooms 2 room only "press Start for a rematch" is shown: the room, not
// the players, decides who plays next.
int effective_wait(int wait, bool in_room2);

// The first case that applies: a make-way, the ready check, the room's own
// banners, the boss stage, the start wait; empty otherwise.
BannerText choose_banner(const Online& on, const BannerFacts& facts);

// The notice card when no table card shows.
NoticeText choose_notice(const Online& on, bool dropped_shown);

// The name at seat "a" or "b" of the room's table; empty when it is free.
std::string seat_name(const Online::Room2& room, const std::string& seat);

// The card shown while this member waits in a Rooms 2 room with no match.
game_menu::versus room2_idle_card(const Online& on);

// Whether a Rooms 2 room's table card shows during a match's set-up (both
// seats taken, the table connecting or playing, no dropped notice, and this
// side connecting with its game begun or seated, or watching a replay that
// has not started or has ended).
bool table_card_due(const Online& on, bool dropped_shown);

// The table card: the two seats' players, the line under them.
game_menu::versus room2_table_card(const Online& on, const std::string& line);

}  // namespace host
