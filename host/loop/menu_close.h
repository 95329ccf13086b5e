// The duties of the menu's closing that need no menu page: the last match's
// result is cleared while no online activity runs, the settings are written
// when they changed (never in a frame-limited test run), the players' button
// latches are set as held so a button still down is no new press, the game
// clock owes no frames for the time the menu stood open, and the governor
// waits 2 s before it judges the pictures again. The loop adds its own: the
// free camera's request and the arcade settings' comparison.
#pragma once

#include "host/game/inputs.h"

namespace host {

struct App;

// `room2_board`: this player's Rooms 2 match runs on the board, whose result
// the menu still shows.
void menu_closed_duties(App& app, bool room2_board, InputMemory& latches);

}  // namespace host
