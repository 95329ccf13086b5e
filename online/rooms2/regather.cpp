// Keeps a Rooms 2 room's link fresh. The lobby hands this member's addresses
// to whoever is seated against it, and those addresses age: NAT mappings
// expire, a relay allocation lapses, and a link offered a relay may have come
// up without one. Between matches a new link is gathered, the lobby is told
// its addresses by entering again with the same membership, and the new link
// replaces the room's: at once when no session uses it, else when the next
// seat is taken. A failed attempt keeps the old link and waits ten minutes.
#include <algorithm>
#include <cmath>
#include <system_error>
#include <thread>

#include "network/web/websocket.h"
#include "online/core/codes.h"
#include "online/core/lobby_url.h"
#include "online/core/text.h"
#include "online/rooms2/rooms2.h"

namespace {

constexpr double attempt_every_ms = 60000;      // between two starts
constexpr double after_failure_ms = 600000;     // after a failed one
constexpr double no_relay_first_ms = 180000;    // then doubling, three times at most
constexpr int32_t no_relay_doublings = 3;
constexpr int32_t reenter_timeout_ms = 10000;
constexpr uint64_t reenter_limit = 65536;

bool ready_change_pending(const online_rooms2::Room2& r)
{
    return r.ready != r.you_ready || std::any_of(r.ops.begin(), r.ops.end(), [](const online_rooms2::Room2Op& o) {
               return o.op == "ready" || o.op == "away";
           });
}

}  // namespace

namespace online_rooms2 {

void Rooms2::room2_regather()
{
    if (!room2)
        return;
    Room2& r = *room2;
    const double now = act.now_ms;

    // When a new link would serve the room.
    const bool pending_ready = ready_change_pending(r);
    const bool seatable_soon = !r.watcher && (r.ready || r.you_ready) && !(r.has_a && r.has_b);
    const bool plays_next = room2_plays_next(r);
    const bool next_in_line = plays_next && !r.watcher && !r.refused;
    const bool idle = !r.in_session && (r.pos >= 1 || (r.watcher && r.pos != 0)) && !r.ready_you &&
                      !pending_ready && !plays_next && !seatable_soon && !r.refused && r.have_state && !r.test;
    const bool quiet = !pending_ready && !r.ready_you && r.have_state && !r.test;
    const bool between_matches = r.in_session && r.pos == 0 && r.decided_n == r.n &&
                                 (r.phase == "DECIDED" || r.phase == "READY");
    const bool waiting_at_table =
        !r.in_session && r.pos == 0 && (!(r.has_a && r.has_b) || r.seat.token == r.refused_token);
    const kxnet::RoomLink* in_use = r.link ? r.link.get() : r.in_session ? match.room_link.get() : nullptr;
    const bool no_relay = in_use && in_use->relay_address().empty() && r.relay_offered;
    const bool due = idle || (no_relay && quiet && (between_matches || waiting_at_table || next_in_line));

    const double age = room2_regather_ms;
    const double interval =
        no_relay ? std::min(no_relay_first_ms, age) * std::ldexp(1.0, std::min(r.regather_tries, no_relay_doublings))
                 : age;

    auto fail = [&](const std::string& reason) {
        online_detail::log("Rooms 2: the room's link not gathered again (" + reason +
                           "): the one before kept, tried again in 10 min");
        room2_pending_link.reset();
        room2_regather_job.reset();
        room2_reenter_fetch.reset();
        room2_regathered = false;
        r.regather_next_ms = now + after_failure_ms;
    };

    if (!room2_pending_link) {
        if (!due || now - r.gathered_ms < interval || now < r.regather_next_ms || room2_regather_job)
            return;
        r.regather_next_ms = now + attempt_every_ms;
        auto link = std::make_unique<kxnet::RoomLink>();
        link->allow_loopback(online_detail::lobby_local(act.lobby_url));
        std::string error;
        if (!link->open(0, error)) {
            online_detail::log("Rooms 2: the room's link not gathered again (" + error + ")");
            return;
        }
        link->set_relay_only(act.settings.hide_ip);
        room2_pending_link = std::move(link);
        room2_regathered = false;
        room2_regather_job = online_core::start_job(lobby.gather(act.lobby_url, lobby.turn_json()));
        const int64_t since = int64_t((now - r.gathered_ms) / 60000);
        if (no_relay) {
            r.regather_tries++;
            const std::string where = r.in_session ? ", at the table between matches"
                                      : next_in_line ? ", next in line"
                                                     : "";
            const int64_t next = int64_t(std::min(no_relay_first_ms, age) *
                                         std::ldexp(1.0, std::min(r.regather_tries, no_relay_doublings)) / 60000);
            online_detail::log("Rooms 2: the room's link has no relay: gathered again for one (try " +
                               std::to_string(r.regather_tries) + ", " + std::to_string(since) + " min since the last" +
                               where + "; if it has none, the next in " + std::to_string(next) + " min)");
        } else {
            online_detail::log("Rooms 2: the room's link gathered again (" + std::to_string(since) +
                               " min since the last)");
        }
        return;
    }

    // The link's STUN and relay work runs inside recv; nothing else comes to it yet.
    std::vector<uint8_t> scratch;
    while (room2_pending_link->recv(scratch)) {
    }

    if (room2_regather_job) {
        if (!room2_regather_job->done.load())
            return;
        const std::shared_ptr<online_core::Job> j = std::move(room2_regather_job);
        room2_regather_job.reset();
        if (j->status == 0) {
            fail("the lobby wasn't reached");
            return;
        }
        if (!j->stun.empty())
            room2_pending_link->use_stun(j->stun);
        if (!j->turn.empty())
            room2_pending_link->use_turn(j->turn, j->user, j->credential);
        r.relay_offered = !j->turn.empty();
    }

    if (room2_regathered) {
        // While a session runs on the room's link, the next seat takes the new one.
        if (r.in_session || !r.link)
            return;
        r.link = std::move(room2_pending_link);
        room2_pending_link.reset();
        room2_regathered = false;
        r.gathered_ms = now;
        online_detail::log("Rooms 2: the room's link gathered again: in use");
        if (!r.link->relay_address().empty())
            r.regather_tries = 0;
        return;
    }

    if (!room2_reenter_fetch) {
        if (!room2_pending_link->gathered())
            return;
        if (act.settings.hide_ip && room2_pending_link->relay_address().empty()) {
            fail("Hide my IP: the relay didn't answer");
            return;
        }
        if (!due)
            return;
        // The lobby is told the new link's addresses, not those of the link
        // a session may be using.
        std::swap(match.room_link, room2_pending_link);
        const std::string body = lobby.me_json(",\"caps\":[],\"rb\":6,\"code\":" + json_quote(r.code) +
                                         ",\"mid\":" + json_quote(r.mid) + ",\"mkey\":" + json_quote(r.mkey));
        std::swap(match.room_link, room2_pending_link);
        room2_reenter_fetch = online_core::fetch("POST", act.lobby_url_of("/v2/room/enter"), body, reenter_timeout_ms, reenter_limit);
        room2_reenter_sent_ms = now;
        return;
    }

    if (!room2_reenter_fetch->done.load())
        return;
    const std::shared_ptr<online_core::Fetch> f = std::move(room2_reenter_fetch);
    room2_reenter_fetch.reset();
    kxnet::json::Value v;
    const bool parsed = kxnet::json::parse(f->body, v) && v.kind == 5;
    if (f->status == 410 && parsed) {
        room2_end(online_detail::json_string(v["why"]));
        return;
    }
    if (f->status == 404 && parsed) {
        const std::string error = online_detail::json_string(v["error"]);
        if (error == "no_room" || error == "off") {
            room2_end("closed");
            return;
        }
    }
    const std::string mid = parsed ? online_detail::json_string(v["mid"]) : std::string();
    const std::string mkey = parsed ? online_detail::json_string(v["mkey"]) : std::string();
    if (f->status != 200 || !parsed || !online_detail::lobby_key(mid, 0) || !online_detail::lobby_key(mkey, 32)) {
        fail(f->status == 0 ? f->error : "the lobby said " + std::to_string(f->status));
        return;
    }
    if (mid != r.mid) {
        online_detail::log("Rooms 2: this membership was gone at the lobby: the new one (member " + mid +
                           ", at the line's back) taken");
        r.mid = mid;
        r.mkey = mkey;
        r.ops.clear();
        r.seq = -1;
        r.state_time_ms = -1e18;
        // Its destructor joins the socket's worker.
        online_detail::drop_later(std::move(r.socket));
        r.socket.reset();
        r.open_ms = 0;
        r.ws_next_ms = now;
        room2_keep();
    }
    room2_regathered = true;
    online_detail::log("Rooms 2: the room's link gathered again: " +
                       online_detail::mask_list(room2_pending_link->candidates()) + ", relay " +
                       (room2_pending_link->relay_address().empty() ? "none" : "yes") + "; the lobby told");
    room2_apply(v["state"], room2_reenter_sent_ms);
    if (room2)
        room2_regather();
}

}  // namespace online_rooms2
