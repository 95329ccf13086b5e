// Stopping an activity, and the common start of every activity, which stops
// what runs first. A stop says goodbye to the lobby where it would go on
// listing this player, sends the quit datagrams of a running session, records
// the match as ended, tears the spectating side down and releases the links
// and the job. Nothing here waits for the network: goodbyes and closes that
// may block run on short detached threads.
#include <chrono>
#include <thread>

#include "online/online.h"

namespace {

// Tells the lobby goodbye for a request still in flight when the activity
// stopped: it waits for the answer (not past the exit flush) and undoes what
// the lobby made of it, a room opened or a place in the quick-match queue.
void goodbye_thread(std::shared_ptr<Online::Job> job, std::string base, std::string me)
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

void Online::stop_activity(bool keep_match, unsigned char reason)
{
    if (match_.game.skip_dsp)
        match_.game.skip_dsp(false);
    listed_as.clear();

    if (match_.room_link && act.mode != 3 && act.lobby_step == 6)
        online_detail::log("stopped while connecting: " + match_.room_link->report(online_detail::mask_endpoint));

    if (act.lobby && act.lobby_step == 5 && !ticket.empty())
        online_detail::goodbye(act.lobby_url_of("/v1/random/leave"), me_json(",\"ticket\":" + json_quote(ticket)));
    ticket.clear();

    if (act.lobby && job && !job->done.load() && (act.lobby_step == 5 || act.lobby_step == 2)) {
        online_detail::pending_posts().fetch_add(1);
        try {
            std::thread(goodbye_thread, job, act.lobby_url, me_json("")).detach();
        } catch (const std::system_error&) {
            online_detail::pending_posts().fetch_sub(1);
        }
    }

    if (match_.session) {
        if (!keep_match && act.mode == 3)
            match_.ended(tr::line(tr::NET_YOU_LEFT), false);
        if (match_.session && match_.session->state() != 2)
            match_.session->quit(reason);
    }

    close_room();

    if (act.mode == 4)
        online_detail::log("stopped watching " + watch_code_text());

    // The spectating side.
    watch_.watch_reset();
    hold_next_at = 0;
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
    watch_.watch_code.clear();
    watch_.watch_key.clear();
    watch_.watch_count = -1;
    room_kept = false;
    room_poll_state[0] = 0;
    match_.game.sound_queue = false;

    match_.drop_session();
    match_.udp.reset();

    if (room2) {
        if (match_.room_link) {
            match_.room_link->clear_peer();
            room2->link = std::move(match_.room_link);
        }
        room2->in_session = false;
    }
    match_.room_link.reset();
    job.reset();

    act.mode = 0;
    act.lobby_step = 0;
    act.lobby = false;
    match_.ping_check = false;
}

void Online::stop()
{
    act.serial++;
    stop_activity(false, 0);
    if (room2)
        room2_leave(false);
}

// The common start of every activity: what runs stops, then the activity's
// kind, settings and side, and the records of the last one cleared.
void Online::start_common(int32_t kind, const OnlineSettings& s, bool host_side)
{
    ++act.serial;
    stop_activity(false, 0);
    if (room2)
        room2_leave(false);
    act.last = LastMatch{};
    act.failure = {};
    act.search_note = {};
    match_.peer_name.clear();
    ticket.clear();
    match_.peer_country.clear();
    act.kind = kind;
    if (kind == 3 || kind == 4) {
        act.quick = false;
        match_.country_code.clear();
        reopen_deadline_ms = 0;
    }
    act.settings = s;
    match_.hosting = host_side;
    match_.auto_delay = s.delay < 0;
    match_.auto_delay_chosen = false;
}
