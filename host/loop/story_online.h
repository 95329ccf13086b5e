// The test drivers' hold on the online controller: what the story recorder
// sees of a Rooms 2 room, and the timed room steps carried out through the
// controller's own entry points, each saying what it did.
#pragma once
#include <optional>
#include <string>

#include "host/testing/stories.h"

class Online;

namespace host {

// The room as the Rooms 2 screen shows it; none outside a room.
std::optional<RoomView> story_room(const Online& online);

// Carries out "leave", "joinline", "leaveline", "closeroom", "readyon" or
// "readyoff"; what happened, starting "done: " or, when the step could not
// act (no room, the lobby has not let this player in yet, not the room's
// creator), "nothing done: ".
std::string story_room_step(Online& online, const std::string& step);

}  // namespace host
