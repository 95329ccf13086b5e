// A member's ops to its Rooms 2 room: sent over the room's WebSocket when it
// is open and over HTTPS otherwise, kept until a room state shows them taken,
// sent again on a doubling schedule and given up after five sends. The room
// has no answer per op: its next state is the answer. Also the member's own
// actions that send them: READY on and off, Start in the ready check, joining
// and leaving the line.
#include <algorithm>
#include <cmath>

#include "network/web/websocket.h"
#include "online/core/codes.h"
#include "online/core/text.h"
#include "online/rooms2/rooms2.h"

namespace {

constexpr int32_t op_tries_max = 5;
// Sends go out at 0, 3, 9, 21 and 45 s, and the op is given up at 93 s if no state has shown it
// taken.
constexpr double op_resend_ms = 3000;  // doubles with every send

bool ready_or_away(const std::string& op) { return op == "ready" || op == "away"; }

// Whether the room's state still shows `o` not taken.
bool not_taken(const online_rooms2::Room2& r, const online_rooms2::Room2Op& o)
{
    // Queued while CONNECTING, the op counts as taken once the phase is PLAYING. Queued during
    // PLAYING there is no such change to see, so it is simply dropped after its third send.
    if (o.op == "started")
        return r.in_session && r.n == o.n &&
               (r.phase == "CONNECTING" || (r.phase == "PLAYING" && !o.connecting && o.tries < 3));
    // DECIDED still counts as not taken; only another phase or a new match number settles a
    // result.
    if (o.op == "result")
        return r.n == o.n && (r.phase == "PLAYING" || r.phase == "DECIDED");
    // In a ready check the sign is ready_you going off, since you_ready may have been on
    // beforehand.
    if (o.op == "ready")
        return !r.watcher && (o.ready_check ? r.ready_you : !r.you_ready);
    if (o.op == "away")
        return !r.watcher && r.you_ready;
    if (o.op == "join_line")
        return r.watcher;
    if (o.op == "leave_line")
        return !r.watcher;
    return false;
}

}  // namespace

// True when sending op makes the pending one pointless: the same op again, whatever its fields, or
// its opposite.
bool room2_op_supersedes(const std::string& op, const online_rooms2::Room2Op& pending)
{
    return op == pending.op || (ready_or_away(op) && ready_or_away(pending.op)) ||
           (op == "join_line" && pending.op == "leave_line") || (op == "leave_line" && pending.op == "join_line");
}

namespace online_rooms2 {

// `fields` is raw JSON text, each member starting with a comma. With `keep` the op joins the
// resend list; resends pass false, as adding it again would set its count back to one.
void Rooms2::room2_send(const std::string& op, const std::string& fields, bool keep, int32_t n)
{
    if (!room2 || room2->mid.empty())
        return;
    Room2& r = *room2;
    if (keep) {
        // Opposites can't both stay: a pending "ready" resent after a later "away" would undo it.
        std::erase_if(r.ops, [&](const Room2Op& o) { return room2_op_supersedes(op, o); });
        r.ops.push_back({op, fields, n, act.now_ms + op_resend_ms, 1, r.phase == "CONNECTING", false});
    }
    if (r.socket && r.socket->state() == 1) {
        r.socket->send("{\"op\":" + json_quote(op) + fields + "}", false);
        return;
    }
    // The op's name is both the path and the request's kind, which take_answer hands to
    // room2_refused to find the op again.
    room2_requests.push_back(
        {op, online_core::fetch("POST", act.lobby_url_of("/v2/room/" + op), room2_body(fields), 8000, 65536), act.now_ms, "", 0, 0});
}

// Run each frame after the answers are taken, so ops that a new state has settled go before any
// resend is considered.
void Rooms2::room2_ops()
{
    if (!room2)
        return;
    Room2& r = *room2;
    const double now = act.now_ms;
    for (size_t i = 0; i < r.ops.size();) {
        Room2Op& o = r.ops[i];
        if (!r.have_state || !not_taken(r, o)) {
            r.ops.erase(r.ops.begin() + std::ptrdiff_t(i));
            continue;
        }
        // While an HTTPS send of the same op is unanswered, it isn't sent again, even if its time
        // has come.
        const bool in_flight = std::any_of(room2_requests.begin(), room2_requests.end(), [&](const Room2Request& q) {
            return q.kind == o.op && q.fetch && !q.fetch->done.load();
        });
        if (in_flight || now < o.resend_ms) {
            i++;
            continue;
        }
        if (o.tries < op_tries_max) {
            o.resend_ms = now + op_resend_ms * std::ldexp(1.0, o.tries);
            o.tries++;
            online_detail::log("Rooms 2: " + o.op + " sent again (" + std::to_string(o.tries) + ")");
            const std::string op = o.op, fields = o.fields;
            room2_send(op, fields, false, -1);
            i++;
            continue;
        }
        online_detail::log("Rooms 2: " + o.op + " not seen taken after " + std::to_string(o.tries) +
                           " tries: given up (the lobby's word stands)");
        r.ops.erase(r.ops.begin() + std::ptrdiff_t(i));
        room2_signature(r);
    }
    if (!r.have_state)
        return;
    // A pending ready or away wins over the lobby's word, so the button doesn't flicker back while
    // the op travels. Once the op is refused or given up, you_ready shows again.
    bool shown = r.you_ready;
    for (const Room2Op& o : r.ops)
        if (ready_or_away(o.op))
            shown = o.op == "ready";
    if (shown != r.ready) {
        r.ready = shown;
        room2_signature(r);
    }
}

// Called for refusals from the socket and from HTTPS alike. "busy" keeps the op and puts its next
// send at least 3 s off, never sooner than already planned; any other error drops it, and
// room2_ops then corrects the shown READY.
void Rooms2::room2_refused(const std::string& op, const std::string& error)
{
    if (!room2)
        return;
    Room2& r = *room2;
    if (error == "busy") {
        for (Room2Op& o : r.ops)
            if (o.op == op)
                o.resend_ms = std::max(act.now_ms + op_resend_ms, o.resend_ms);
        return;
    }
    std::erase_if(r.ops, [&](const Room2Op& o) { return o.op == op; });
}

void Rooms2::room2_set_ready(bool on, const std::string& fields)
{
    if (!room2 || room2->mid.empty())
        return;
    Room2& r = *room2;
    // Shown at once, without waiting for the lobby. `fields` is used only when going away.
    r.ready = on;
    if (on) {
        room2_send("ready", "", true, -1);
    } else {
        if (r.ready_you)
            r.ready_pressed = true;  // AWAY answers the check: this turn is skipped
        room2_send("away", fields, true, -1);
    }
    r.ready = on;
    r.changes++;
    online_detail::log(on ? "Rooms 2: READY: on" : "Rooms 2: READY: off (AWAY)");
}

bool Rooms2::room2_ready()
{
    if (!room2 || !room2->ready_you || room2->ready_pressed)
        return false;
    Room2& r = *room2;
    // Nearly rounds up, for the log only: 4200 ms left gives 5, exactly 4000 gives 4, and a passed
    // deadline gives 0.
    int s = int((r.ready_deadline_ms - act.now_ms) / 1000 + 0.99);
    if (s < 0)
        s = 0;
    r.ready_pressed = true;
    r.changes++;
    room2_send("ready", "", true, -1);
    // The op just queued is at the back. Without this mark not_taken would look at you_ready,
    // which may already be on, and drop the press unsent again.
    if (!r.ops.empty() && r.ops.back().op == "ready")
        r.ops.back().ready_check = true;
    online_detail::log("Rooms 2: ready (Start pressed, " + std::to_string(s) + " s left)");
    return true;
}

void Rooms2::room2_line(bool join)
{
    if (!room2 || room2->mid.empty())
        return;
    room2_send(join ? "join_line" : "leave_line", "", true, -1);
    online_detail::log(join ? "Rooms 2: Join the line" : "Rooms 2: Leave line: watching the room, no place in its line");
}

void Rooms2::room2_watch(bool on)
{
    if (!room2)
        return;
    room2->watch_wanted = on;
    if (!on && act.mode == 4)
        hooks.stop_activity(false, 0);
    // Looked up again because the stop hook has run in between and the room is used right below.
    if (!room2)
        return;
    room2->watch_retry_ms = 0;
    room2_react();
}

}  // namespace online_rooms2
