// The Rooms 2 pages' own pieces: the member operations they call. The room's
// ready, line and owner operations are still being added to the controller;
// until they are, these answer as a controller without them would: nothing is
// sent and the page is simply built again from the unchanged record.
#pragma once

#include "online/online_menu.h"

namespace online_menu::room2_ops {

// READY NOW inside this member's ready check; true when the press was taken.
bool ready(Online& online);
// READY on, or AWAY with extra JSON members in `fields`.
void set_ready(Online& online, bool on, const std::string& fields);
// Join the line, or leave it and only watch.
void line(Online& online, bool join);
// The room's name, listing and ready check time; false with `error` when refused.
bool settings(Online& online, const std::string& name, bool listed, int ready_ms, tr::line& error);
// The room's rules from the settings' room rules.
void rules(Online& online, const OnlineSettings& settings);

}  // namespace online_menu::room2_ops
