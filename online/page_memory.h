// What the Online page keeps from one build to the next. The page is made
// afresh at every change and reaches only the controller, so the controller
// holds this record for it; nothing below the screens reads it.
#pragma once

#include <cstdint>
#include <set>
#include <string>

namespace online_menu {

// The rooms browser's place between page builds and renders.
struct BrowserState {
    int top = 0;                   // the first listed room shown
    int anchor = 0;                // the selected room's place below `top`
    std::string key;               // the selected room's key; empty off the rooms
    int action_row = 1;            // the last selected row that was not a room
    std::set<std::string> seen;    // every room key listed in this run
    int new_above = 0;             // rooms come since the list was last at its top
    int counted_version = -1;      // the rooms version last added to `seen`
    int shown_version = -1;        // the rooms version the last built page shows
    int shown_players = -2;        // the players-online count the upkeep last saw
};

struct PageMemory {
    BrowserState browser;
    // The COPY CODE note: shown until `copied_until` (menu ticks) while the
    // activity serial still equals `copied_serial`.
    uint64_t copied_until = 0;
    int32_t copied_serial = 0;
    // Set by the online pass around a room page it opens by itself: the page
    // starts on WATCH, else on LEAVE ROOM.
    bool room2_start_on_leave = false;
};

}  // namespace online_menu
