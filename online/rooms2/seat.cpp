// Seating at a Rooms 2 table: the seat the lobby gives this member becomes a
// session with the seated opponent over the room's link; a member moved back
// to the line or to watching leaves the table; a challenger seated while the
// holder's game is still finishing its last match waits for it a little.
#include <cstdlib>

#include "online/core/codes.h"
#include "online/core/text.h"
#include "online/rooms2/rooms2.h"

namespace {

// How long a seated challenger waits for the holder's game to begin
// connecting before it connects anyway.
constexpr double holder_wait_ms = 8000;
// How long the seat's banners stay up.
constexpr double banner_ms = 4000;

// A seat token read as the session id: at most 16 hexadecimal digits, else 0
// (a guest with id 0 would take any host's hello).
uint64_t token_id(const std::string& token)
{
    uint64_t id = 0;
    return online_detail::session_token(token, id) ? id : 0;
}

}  // namespace

namespace online_rooms2 {

bool Rooms2::room2_wait_holder()
{
    if (!room2)
        return false;
    Room2& r = *room2;
    if (r.in_session || !r.hc_known || r.hc || r.phase != "CONNECTING")
        return false;
    if (r.seat.side.empty() || r.holder.empty() || r.seat.side == r.holder)
        return false;
    if (r.wait_token != r.seat.token) {
        r.wait_token = r.seat.token;
        r.wait_since_ms = act.now_ms;
        online_detail::log("Rooms 2: seated; the holder's game not connecting yet (its ending): this one waits for it, " +
                           std::to_string(int(holder_wait_ms / 1000)) + " s at most");
    }
    return act.now_ms - r.wait_since_ms < holder_wait_ms;
}

void Rooms2::room2_seat()
{
    if (!room2)
        return;
    const double now = act.now_ms;

    // 1. The lobby is being told the link's new addresses: its answer first,
    // so that the opponent is handed the addresses this side will use.
    if (room2_reenter_fetch) {
        if (room2->reenter_logged_token != room2->seat.token) {
            room2->reenter_logged_token = room2->seat.token;
            online_detail::log(
                "Rooms 2: seated while the lobby's being told the room's link's new addresses: its answer first");
        }
        return;
    }

    // 2. Staying on, and whether the opponent is a new challenger. A voided
    // match of the same two is replayed under a new token.
    bool staying = false;
    bool challenger = false;
    {
        const Room2& r = *room2;
        staying = r.in_session || !r.last_them.empty();
        challenger = staying && !r.last_token.empty() && r.last_token != r.seat.token;
        const bool replay = r.last.result == "void" &&
                            (r.last.why == "desync" || r.last.why == "disconnect" || r.last.why == "rejoin") &&
                            r.last.n + 1 == r.seat.n && r.last_them == r.seat.peer.name;
        if (replay)
            challenger = false;
    }

    // 3. End what runs; stop_activity hands the match's room link back to the room.
    if (!room2->in_session) {
        if (act.mode != 0 || match.session)
            hooks.stop_activity(false, 0);
    } else {
        if (act.mode == 3)
            match.ended(tr::line(tr::ROOM2_WON_STAYS), false);
        hooks.stop_activity(true, 2);
    }
    if (!room2)
        return;
    Room2& r = *room2;

    // 4. A link gathered again between matches is taken at a seating.
    if (room2_pending_link && !room2_regather_job && !room2_reenter_fetch && room2_regathered) {
        r.link = std::move(room2_pending_link);
        room2_regathered = false;
        r.gathered_ms = now;
        online_detail::log("Rooms 2: the room's link gathered again: in use from this seat");
        if (!r.link->relay_address().empty())
            r.regather_tries = 0;
    }

    // 5.
    if (!r.link) {
        online_detail::log("Rooms 2: the room's link is gone: leaving the room");
        room2_leave(false);
        return;
    }

    // 6. The link goes to the match for the session.
    const bool host_side = r.seat.role == "host";
    match.room_link = std::move(r.link);
    match.room_link->clear_peer();
    act.lobby = true;
    act.quick = false;
    lobby.room_kept = false;
    lobby.room_key.clear();
    act.room_code = r.code;
    match.hosting = host_side;
    match.peer_name = r.seat.peer.name;
    match.peer_country = online_detail::country(r.seat.peer.country);
    match.token = token_id(r.seat.token);
    watch.watch_code = r.watch;
    watch.watch_key = host_side ? r.seat.wkey : std::string();

    // 7.
    r.session_token = r.seat.token;
    r.seat_n = r.token_n = r.seat.n;
    r.started = false;
    r.started_n = -1;
    r.decided_pending = false;
    r.in_session = true;
    r.pressed = r.pressed2 = r.start_pressed = r.win_armed = false;
    r.last_them = r.seat.peer.name;
    r.last_token = r.seat.token;
    r.seat_holder = r.holder == "a" || r.holder == "b" ? r.holder : std::string();
    seat_select_reset();

    // 8.
    if (!match.use_terms(r.seat.as, r.seat.them)) {
        online_detail::log("Rooms 2: the opponent's terms can't be played (" + r.seat.as + ")");
        r.refused_token = r.seat.token;
        hooks.stop_activity(true, 0);
        return;
    }

    // 9. Under the host's settings the room's rule says who picks the stage.
    if (r.rules.known && match.game.host_trailer)
        match.game.stage_select = r.rules.stage;
    match.game.zelvra_refused = false;

    // 10.
    match.room_link->set_peer(r.seat.cands, r.seat.relay, host_side);
    match.room_session(host_side);
    act.mode = host_side ? 1 : 2;
    act.lobby_step = 6;
    lobby.room_timers[0] = now;

    // 11.
    if (r.banner == 4)
        r.banner = 0;
    if (challenger) {
        r.banner = 2;
        r.banner_text = r.seat.peer.name;
        r.banner_until_ms = now + banner_ms;
    }

    // 12.
    std::string line = "Rooms 2: at the table with " + online_menu::clean_name(r.seat.peer.name) + " (match " +
                       std::to_string(r.seat.n) + ", side " + r.seat.side + ", " +
                       (host_side ? "the session's host" : "its guest");
    if (challenger)
        line += ", staying on: a new challenger";
    else if (staying)
        line += ", staying on: the same two again";
    online_detail::log(line + "): their addresses " + online_detail::mask_list(r.seat.cands) + "; connecting");
}

void Rooms2::room2_unseat(bool lost)
{
    if (!room2)
        return;
    Room2& r = *room2;

    // 1. Who now sits where this side sat, else who plays next from the line.
    std::string name;
    if (r.seat.side == "a" && r.has_a)
        name = r.seat_a.name;
    else if (r.seat.side == "b" && r.has_b)
        name = r.seat_b.name;
    else
        name = room2_line_name(r);

    // 2.
    if (lost || r.banner == 1) {
        if (!name.empty()) {
            r.banner = 1;
            r.banner_text = name;
            r.banner_until_ms = act.now_ms + banner_ms;
        } else if (r.banner == 1) {
            r.banner = 0;
        }
    }

    // 3.
    if (act.mode == 3) {
        if (!name.empty())
            match.ended(tr::line(tr::ROOM2_LOST_NEXT, {{"name", tr::line::plain(name)}}), false);
        else
            match.ended(tr::line(r.ready ? tr::ROOM2_TO_LINE : tr::ROOM2_AWAY_SAID), false);
    }

    // 4.
    std::string line =
        "Rooms 2: back in the line (" + std::to_string(r.pos) + " of " + std::to_string(r.line.size()) + ")";
    if (!name.empty())
        line += ": next is " + name;
    online_detail::log(line + "; watching the room");

    // 5.
    hooks.stop_activity(true, 2);
    if (room2) {
        room2->last_them.clear();
        room2->last_token.clear();
    }
}

}  // namespace online_rooms2
