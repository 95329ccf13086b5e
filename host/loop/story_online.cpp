/*
 * Copies a room's state into a plain view for the story recorder and drives the room through the
 * controller's own calls. Both functions start from the room the controller holds; without one the
 * first returns nothing and the second says that nothing was done. A step acts first and reads the
 * controller again afterwards.
 */
#include "host/loop/story_online.h"

#include "online/online.h"

namespace host {

std::optional<RoomView> story_room(const Online& online)
{
    if (!online.rooms2().room2)
        return std::nullopt;
    const Online::Room2& r = *online.rooms2().room2;
    RoomView v;
    v.phase = r.phase;
    v.place = r.pos;
    for (const Online::Room2Member& m : r.line)
        v.line.push_back(m.ready);
    // The ready check's seconds are negative when none runs, so 0 seconds left still counts as
    // counting.
    v.counting = online.room2_ready_left() >= 0;
    v.seat_a = r.has_a;
    v.seat_b = r.has_b;
    v.watching = r.watcher;
    v.code_and_state = !r.code.empty() && r.have_state;
    v.ready = r.ready;
    return v;
}

std::string story_room_step(Online& online, const std::string& step)
{
    if (!online.rooms2().room2)
        return "nothing done: not in a Rooms 2 room";
    const Online::Room2& r = *online.rooms2().room2;
    // What each step changes, looked at afterwards: the log says what the
    // controller did, not what was asked of it.
    if (step == "leave") {
        // The room is fetched anew after the call instead of through `r`, because leaving can take
        // away the room that `r` refers to.
        online.room2_leave(false);
        return online.rooms2().room2 ? "nothing done: still in the room" : "done: out of the room";
    }
    if (step == "closeroom") {
        if (r.owner_key.empty())
            return "nothing done: only the room's creator closes it";
        online.room2_close();
        return online.rooms2().room2 ? "nothing done: the room is still open" : "done: the room closed";
    }
    // Leave and close stand above this test, so they work before the lobby has let the player in;
    // the ready and line steps do not get past it.
    if (r.mid.empty())
        return "nothing done: the lobby has not let this player in yet";
    if (step == "readyon" || step == "readyoff") {
        // Copied before the call, as the counter is compared with its later value to see whether
        // the request changed anything.
        const int changes = r.changes;
        online.room2_set_ready(step == "readyon", "");
        if (!online.rooms2().room2 || online.rooms2().room2->changes == changes)
            return "nothing done";
        return online.rooms2().room2->ready ? "done: READY on" : "done: READY off (AWAY)";
    }
    if (step == "joinline" || step == "leaveline") {
        const std::string op = step == "joinline" ? "join_line" : "leave_line";
        online.room2_line(step == "joinline");
        // The request counts as made when the last queued operation carries the matching name; the
        // lobby's answer is not awaited.
        const bool sent = online.rooms2().room2 && !online.rooms2().room2->ops.empty() && online.rooms2().room2->ops.back().op == op;
        if (!sent)
            return "nothing done";
        return step == "joinline" ? "done: asked for a place in the line" : "done: asked to leave the line and watch";
    }
    return "nothing done: not a room step";
}

}  // namespace host
