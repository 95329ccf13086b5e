// The lobby's construction, and its part of a match's start and end and of
// a stop: the room closed or kept for the next in line, the room's line
// started over, the goodbyes that undo what the lobby made of this player.
#include "online/lobby/lobby.h"

#include <chrono>
#include <system_error>
#include <thread>

#include "online/core/text.h"

namespace online_lobby {

namespace {

// Tells the lobby goodbye for a request still in flight when the activity
// stopped: it waits for the answer (not past the exit flush) and undoes what
// the lobby made of it, a room opened or a place in the quick-match queue.
void goodbye_thread(std::shared_ptr<online_core::Job> job, std::string base, std::string me)
{
    using namespace std::chrono_literals;
    for (int i = 0; i < 400 && !job->done.load() && !online_detail::exiting().load(); i++)
        std::this_thread::sleep_for(100ms);
    if (job->done.load() && job->status == 200) {
        kxnet::json::Value v;
        if (kxnet::json::parse(job->body, v)) {
            auto text = [&](const char* name) { return v[name].kind == 3 ? v[name].text : std::string(); };
            const std::string code = text("code"), key = text("key"), ticket = text("ticket");
            if (!code.empty() && !key.empty()) {
                kxnet::http::request("POST", base + "/v1/close",
                                     "{\"code\":" + json_quote(code) + ",\"key\":" + json_quote(key) + "}", 5000,
                                     65536);
            } else if (!ticket.empty() && !me.empty()) {
                me.pop_back();
                kxnet::http::request("POST", base + "/v1/random/leave", me + ",\"ticket\":" + json_quote(ticket) + "}",
                                     5000, 65536);
            }
        }
    }
    online_detail::pending_posts().fetch_sub(1);
}

}  // namespace

Lobby::Lobby(online_core::Activity& a, online_match::Match& m, online_watch::Watch& w)
    : act(a),
      match(m),
      watch(w),
      players_count(std::make_shared<std::atomic<int32_t>>(-1)),
      players_busy(std::make_shared<std::atomic<bool>>(false))
{
}

void Lobby::match_beginning()
{
    if (!act.lobby)
        return;
    const kxnet::RoomLink* link = match.room_link.get();
    if (link)
        online_detail::log("connected " + std::string(link->via_relay() ? "through a relay" : "directly") + ", " +
                           online_detail::mask_endpoint(link->way()) + ": " +
                           link->report(online_detail::mask_address));
    if (!(match.hosting && room_kept))
        close_room();
}

void Lobby::match_began()
{
    ticket.clear();
    line_state = LineState{};
    if (match.hosting && room_kept && act.lobby)
        line_state.next_ms = act.now_ms;
}

std::string Lobby::room_to_reopen(bool may_reopen)
{
    if (!(may_reopen && act.lobby && match.hosting && room_kept && !act.quick && !room_key.empty()))
        return {};
    closed_code = act.room_code;
    closed_key = room_key;
    room_key.clear();
    return act.room_code;
}

void Lobby::goodbyes()
{
    if (act.lobby && act.lobby_step == 5 && !ticket.empty())
        online_detail::goodbye(act.lobby_url_of("/v1/random/leave"), me_json(",\"ticket\":" + json_quote(ticket)));
    ticket.clear();

    if (act.lobby && job && !job->done.load() && (act.lobby_step == 5 || act.lobby_step == 2)) {
        online_detail::pending_posts().fetch_add(1);
        online_core::spawn([j = job, url = act.lobby_url, me = me_json("")] { goodbye_thread(j, url, me); },
                           [] { online_detail::pending_posts().fetch_sub(1); });
    }
}

void Lobby::stopped()
{
    room_ws_drop();
    room_ws.no_ws = false;
    room_ws.ws_failures = 0;
    room_ws.ws_retry_ms = 0;
    peek_fetch.reset();
    line_state.hold.reset();
    line_state.make_way_ms = 0;
    line_state.decided_ms = 0;
    line_state.asked_for_ms = 0;
    line_state.next_ms = 0;
    hold_next_at = 0;
    room_kept = false;
    room_poll_state[0] = 0;
}

}  // namespace online_lobby
