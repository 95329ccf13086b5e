// The Rooms 2 room's connection, run once a host frame: the room link
// gathering its addresses before the create or enter request, then the room
// WebSocket with its keep-alive and reconnect schedule, the HTTPS polls while
// the socket is down, the answers of the room's HTTPS requests and the owner
// requests' retries, and the rest of the room's per-frame work.
#include <algorithm>
#include <cmath>

#include "network/web/websocket.h"
#include "online/core/codes.h"
#include "online/core/text.h"
#include "online/rooms2/rooms2.h"

namespace {

constexpr double ping_every_ms = 15000;
constexpr double poll_op_after_ms = 45000;  // {"op":"poll"} with nothing heard
constexpr double quiet_ms = 90000;          // then the socket counts as closed
constexpr double socket_steady_ms = 60000;         // an open socket this long resets the reconnect counters
constexpr double quick_ms = 2000;
constexpr int32_t quick_max = 5;
constexpr double slow_ms = 15000;
constexpr double slow_max_ms = 300000;
constexpr double poll_often_ms = 4000;
constexpr double poll_seldom_ms = 10000;

}  // namespace

bool room2_plays_next(const online_rooms2::Room2& r)
{
    if (r.pos < 1 || !r.ready || r.pos > int32_t(r.line.size()))
        return false;
    for (int32_t i = 0; i + 1 < r.pos; i++)
        if (r.line[size_t(i)].ready)
            return false;
    return true;
}

namespace online_rooms2 {

namespace {

// What the steps of one driver call share: the room, the controller's Rooms 2
// part that owns it, and the clock read once the link was drained. `r` is
// only touched while `rooms.room2` still holds it.
struct DriverPass {
    Rooms2& rooms;
    Room2& r;
    const double now;
};

// The link's STUN, relay and knock work runs inside recv; game datagrams that
// come while no session runs have nobody to go to.
void drain_link(Room2& r)
{
    if (!r.link || r.in_session)
        return;
    std::vector<uint8_t> scratch;
    while (r.link && r.link->recv(scratch)) {
    }
}

// Stage 1: the create or enter request's answer.
void take_enter_answer(Rooms2& s)
{
    if (!s.room2_enter_fetch || !s.room2_enter_fetch->done.load())
        return;
    const kxnet::http::Reply reply{s.room2_enter_fetch->status, s.room2_enter_fetch->body,
                                   s.room2_enter_fetch->error};
    s.room2_enter_fetch.reset();
    s.room2_joined(reply);
}

// The gather job's answer: the link's STUN and relay servers and this side's
// country. False when the lobby wasn't reached and the room is gone.
bool take_gather_job(DriverPass& p)
{
    Rooms2& s = p.rooms;
    if (!s.room2_gather || !s.room2_gather->done.load())
        return true;
    const std::shared_ptr<online_core::Job> j = std::move(s.room2_gather);
    if (j->status == 0) {
        online_detail::log("Rooms 2: the lobby wasn't reached (" + j->error + ")");
        const tr::line why = online_detail::lobby_answer({j->status, j->body, j->error}, s.act.room_code_text(),
                                                         s.match.identity.version);
        s.room2.reset();
        s.room2_forget();
        s.act.failure = why;
        s.act.notices.push_back({2, why});
        return false;
    }
    Room2& r = p.r;
    if (!j->stun.empty())
        r.link->use_stun(j->stun);
    if (!j->turn.empty())
        r.link->use_turn(j->turn, j->user, j->credential);
    r.relay_offered = !j->turn.empty();
    s.match.country_code = online_detail::country(j->country);
    return true;
}

// Stage 0: the gather job, then the link's own gathering; once both are done
// the create or enter request goes out, unless Hide my IP finds no relay.
void gather(DriverPass& p)
{
    Rooms2& s = p.rooms;
    Room2& r = p.r;
    if (!take_gather_job(p))
        return;
    if (s.room2_gather || !r.link->gathered())
        return;
    if (s.act.settings.hide_ip && r.link->relay_address().empty()) {
        online_detail::log("Rooms 2: Hide my IP: the relay didn't answer");
        s.room2.reset();
        s.room2_forget();
        s.act.failure = tr::line(tr::HIDE_IP_NO_RELAY);
        s.act.notices.push_back({2, s.act.failure});
        return;
    }
    r.gathered_ms = p.now;
    online_detail::log("Rooms 2: this side: " + online_detail::mask_list(r.link->candidates()) + ", relay " +
                       (r.link->relay_address().empty() ? "none" : "yes"));
    s.room2_request();
}

void open_socket_when_due(DriverPass& p)
{
    Room2& r = p.r;
    if (r.socket || p.now < r.ws_next_ms)
        return;
    // The lobby takes the membership only in the query of the upgrade;
    // both values were checked to be hex digits when the lobby gave them.
    r.socket = std::make_shared<kxnet::http::Socket>(
        p.rooms.act.lobby_url_of("/v2/room/ws?code=" + r.code + "&mid=" + r.mid + "&mkey=" + r.mkey));
    r.reorder = true;
}

// One text of the room's socket. False when the driver stops here: the room
// ended, or went while the message was taken in.
bool take_socket_message(DriverPass& p, const std::string& text)
{
    Rooms2& s = p.rooms;
    Room2& r = p.r;
    if (text == "pong")
        return true;
    kxnet::json::Value v;
    if (!kxnet::json::parse(text, v) || v.kind != 5)
        return true;
    r.heard_ms = p.now;
    if (v["state"].kind == 5) {
        if (r.reorder) {
            r.reorder = false;
            r.seq = -1;
            r.state_time_ms = -1e18;
        }
        s.room2_apply(v["state"], p.now);
    } else if (v["removed"].kind == 3) {
        s.room2_end(v["removed"].text);
        return false;
    } else if (online_detail::json_is(v["closed"], true)) {
        s.room2_end("closed");
        return false;
    } else if (v["error"].kind == 3) {
        const std::string error = v["error"].text, op = online_detail::json_string(v["op"]);
        online_detail::log("Rooms 2: the lobby said " + error + " to " + op);
        if (error == "no_room" || error == "off") {
            s.room2_end("closed");
            return false;
        }
        s.room2_refused(op, error);
    }
    return s.room2 != nullptr;
}

bool take_socket_messages(DriverPass& p)
{
    kxnet::http::Socket::Message m;
    while (p.rooms.room2 && p.r.socket && p.r.socket->take(m))
        if (!take_socket_message(p, m.text))
            return false;
    return true;
}

// How the socket stands after its messages: closed by its worker (with the
// upgrade's status), or taken as closed after a long quiet.
struct SocketEnd {
    bool closed = false;
    int32_t status = 0;
    std::string reason;
};

// An open socket's reconnect counters and keep-alive: the poll op after a
// quiet while, a ping on its schedule, and the quiet that counts as closed.
SocketEnd keep_alive(DriverPass& p)
{
    Room2& r = p.r;
    const double now = p.now;
    const int32_t state = r.socket->state();
    SocketEnd e;
    e.closed = state == 2;
    e.status = e.closed ? r.socket->status() : 0;
    if (state != 1)
        return e;
    if (r.open_ms <= 0) {
        r.open_ms = now;
        r.ws_backoff = 0;
    }
    if (now - r.open_ms >= socket_steady_ms)
        r.ws_backoff = r.ws_quick = 0;
    const double heard = std::max(r.open_ms, r.heard_ms);
    if (now - heard >= quiet_ms) {
        e.closed = true;
        e.status = 101;
        e.reason = "quiet for " + std::to_string(int64_t((now - heard) / 1000)) +
                   " s, its poll unanswered: taken as closed";
        return e;
    }
    if (now - std::max(r.poll_sent_ms, heard) >= poll_op_after_ms) {
        r.socket->send("{\"op\":\"poll\"}", false);
        r.poll_sent_ms = now;
    }
    if (now >= r.ping_next_ms) {
        r.socket->send("ping", false);
        r.ping_next_ms = now + ping_every_ms;
    }
    return e;
}

// A closed socket: a quick reconnect after one that had been upgraded, else
// the slow doubling delay; an HTTPS poll goes out in this same frame.
void drop_socket(DriverPass& p, SocketEnd& e)
{
    Room2& r = p.r;
    const double now = p.now;
    if (e.reason.empty())
        e.reason = "closed (" + r.socket->error() + (e.status != 0 ? ", " + std::to_string(e.status) : "") + ")";
    if (r.open_ms > 0 && now - r.open_ms >= socket_steady_ms)
        r.ws_backoff = r.ws_quick = 0;
    double delay = 0;
    if (e.status == 101 && r.ws_quick++ < quick_max) {
        delay = quick_ms;
    } else {
        delay = std::min(slow_ms * std::ldexp(1.0, std::min(r.ws_backoff, 5)), slow_max_ms);
        r.ws_backoff++;
    }
    online_detail::log("Rooms 2: the room's socket " + e.reason + ": polling, the socket again in " +
                       std::to_string(int64_t(delay / 1000)) + " s");
    // Its destructor joins the socket's worker.
    online_detail::drop_later(std::move(r.socket));
    r.socket.reset();
    r.open_ms = 0;
    r.ws_next_ms = now + delay;
    r.poll_next_ms = std::min(now, r.poll_next_ms);
}

// The room's socket: opened when due, its messages taken, kept alive, or
// dropped and opened again later. False when the room ended.
bool keep_socket(DriverPass& p)
{
    open_socket_when_due(p);
    if (!p.r.socket)
        return true;
    if (!take_socket_messages(p))
        return false;
    SocketEnd e = keep_alive(p);
    if (e.closed)
        drop_socket(p, e);
    return true;
}

// Owner retries, one a frame.
void retry_owner_request(DriverPass& p)
{
    Room2OwnerSeq::Retry retry;
    if (room2_retry_due(p.rooms.room2_owner_seq, retry, p.now))
        p.rooms.room2_owner_send(retry.kind, retry.body, retry.tries + 1);
}

// The HTTPS poll while the socket is not open: more often while this member
// is at the table, called, next to play or has ops pending.
void poll_when_due(DriverPass& p)
{
    Rooms2& s = p.rooms;
    Room2& r = p.r;
    const double now = p.now;
    const double interval = (r.pos == 0 || r.ready_you || room2_plays_next(r) || !r.ops.empty()) ? poll_often_ms
                                                                                          : poll_seldom_ms;
    const bool socket_open = r.socket && r.socket->state() == 1;
    const bool polling = std::any_of(s.room2_requests.begin(), s.room2_requests.end(),
                                     [](const Room2Request& q) { return q.kind == "poll"; });
    if (socket_open || polling || !(now >= r.poll_next_ms || now - r.poll_last_ms >= interval))
        return;
    r.poll_next_ms = now + poll_seldom_ms;
    r.poll_last_ms = now;
    s.room2_requests.push_back({"poll",
                                online_core::fetch("POST", s.act.lobby_url_of("/v2/room/poll"), s.room2_body(""), 8000,
                                                   65536),
                                now, "", 0, 0});
}

// An owner request the lobby did not take; a 410, or a 404 the lobby
// explains, goes to the common handling instead.
bool owner_request_failed(int32_t status, bool parsed, const kxnet::json::Value& v)
{
    return (status == 200 && parsed && online_detail::json_is(v["ok"], false)) ||
           ((status != 200 || !parsed) && status != 410 && !(status == 404 && parsed));
}

// A failed owner request: sent again later while it is the newest of its
// kind (never after a 403); refused rules show the lobby's again.
void owner_request_not_taken(DriverPass& p, const Room2Request& q, int32_t status)
{
    Rooms2& s = p.rooms;
    Room2& r = p.r;
    const bool queued = status != 403 && room2_retry_later(s.room2_owner_seq, q.kind, q.body, q.seq, q.tries, p.now);
    const bool newest = std::any_of(s.room2_owner_seq.latest.begin(), s.room2_owner_seq.latest.end(),
                                    [&](const Room2OwnerSeq::Latest& l) { return l.kind == q.kind && l.seq == q.seq; });
    const std::string said = status != 0 ? "the lobby said " + std::to_string(status) : q.fetch->error;
    const std::string outcome = queued   ? "sent again in " + std::to_string(int64_t(3 * std::ldexp(1.0, q.tries - 1))) + " s"
                                : newest ? std::string("given up")
                                         : std::string("a newer one went after it");
    online_detail::log("Rooms 2: the room's " + q.kind + " not taken (" + said + "): " + outcome);
    if (q.kind != "rules" || queued || !newest)
        return;
    if (r.lobby_rules.known) {
        r.rules = r.lobby_rules;
        r.changes++;
        online_detail::log("Rooms 2: the room's rules shown as the lobby has them again");
    }
    if (status == 403)
        s.act.notices.push_back({6, tr::line(tr::ROOM2_RULES_OWNER_ONLY)});
}

// One answered request of the room's. False when the driver stops here: the
// lobby's word ended the room, or the room went while a state was taken in.
bool take_answer(DriverPass& p, const Room2Request& q)
{
    Rooms2& s = p.rooms;
    const int32_t status = q.fetch->status;
    kxnet::json::Value v;
    const bool parsed = kxnet::json::parse(q.fetch->body, v);
    if ((q.kind == "settings" || q.kind == "rules") && owner_request_failed(status, parsed, v)) {
        owner_request_not_taken(p, q, status);
        return true;
    }
    if (status == 410 && parsed) {
        s.room2_end(online_detail::json_string(v["why"]));
        return false;
    }
    if (status == 404 && parsed) {
        const std::string error = online_detail::json_string(v["error"]);
        if (error == "no_room" || error == "off" || error == "not_member") {
            s.room2_end(error == "not_member" ? "gone" : "closed");
            return false;
        }
    }
    if (status != 200) {
        online_detail::log("Rooms 2: " + q.kind + ": " +
                           (status == 429 ? std::string("the lobby's busy: later")
                            : status != 0 ? "the lobby said " + std::to_string(status)
                                          : q.fetch->error));
        return true;
    }
    if (!parsed)
        return true;
    if (online_detail::json_is(v["closed"], true)) {
        s.room2_end("closed");
        return false;
    }
    if (v["state"].kind == 5) {
        s.room2_apply(v["state"], q.sent_at);
        if (!s.room2)
            return false;
    }
    if (online_detail::json_is(v["ok"], false)) {
        const std::string error = online_detail::json_string(v["error"]);
        online_detail::log("Rooms 2: the lobby said " + error + " to " + q.kind);
        s.room2_refused(q.kind, error);
    } else if (q.kind == "result" || q.kind == "started") {
        std::erase_if(p.r.ops, [&](const Room2Op& o) { return o.op == q.kind; });
    }
    return true;
}

// The answers of the room's requests, in the order they were sent; each is
// taken out of the list before it is read. False when the room is gone.
bool take_answers(DriverPass& p)
{
    Rooms2& s = p.rooms;
    for (size_t i = 0; s.room2 && i < s.room2_requests.size();) {
        if (!s.room2_requests[i].fetch || !s.room2_requests[i].fetch->done.load()) {
            i++;
            continue;
        }
        const Room2Request q = std::move(s.room2_requests[i]);
        s.room2_requests.erase(s.room2_requests.begin() + std::ptrdiff_t(i));
        if (!take_answer(p, q))
            return false;
    }
    return s.room2 != nullptr;
}

// "started", once per match number of the running session.
void report_started(DriverPass& p)
{
    Rooms2& s = p.rooms;
    Room2& r = p.r;
    online_match::Match& match = s.match;
    bool coming = true;
    const uint8_t in = match.score.players & 3;
    if (r.started && match.versus_seen && in != 3)
        coming = match.rematch_coming();
    if (!(r.in_session && s.act.mode == 3 && match.session && r.started_n != r.n && coming &&
          r.seat.token == r.session_token))
        return;
    if (r.started)
        online_detail::log("Rooms 2: match " + std::to_string(r.n) + " begun (" +
                           (in == 3 ? "both in" : "the out player's Start") + ", in " + std::to_string(in) +
                           "): started");
    else
        online_detail::log("Rooms 2: connected with " + match.opponent() + ": started");
    r.started = true;
    r.started_n = r.n;
    s.room2_send("started", ",\"n\":" + std::to_string(r.n), true, r.n);
}

// The ready check's test hook.
void ready_test_hook(DriverPass& p)
{
    Rooms2& s = p.rooms;
    Room2& r = p.r;
    if (r.ready_you && !r.ready_pressed && r.ready_test_ms > 0 && r.ready_test_ms <= p.now) {
        r.ready_test_ms = 0;
        const bool esc = s.room2_ready_test == "esc";
        online_detail::log(std::string("Rooms 2: (test) ") + (esc ? "Esc" : "Start") + " pressed while getting ready");
        if (esc) {
            s.room2_set_ready(false, "");
            s.room2_ready_test.clear();
        } else {
            s.room2_ready();
        }
    }
    if (s.room2 && s.room2_ready_test == "away" && !s.room2->away_test_done && s.room2->have_state) {
        s.room2->away_test_done = true;
        online_detail::log("Rooms 2: (test) READY: off");
        s.room2_set_ready(false, "");
    }
}

}  // namespace

void Rooms2::room2_poll()
{
    if (!room2)
        return;
    Room2& r = *room2;
    drain_link(r);
    DriverPass p{*this, r, act.now_ms};
    if (r.stage == 1) {
        take_enter_answer(*this);
        return;
    }
    if (r.stage == 0) {
        gather(p);
        return;
    }
    if (!keep_socket(p))
        return;
    retry_owner_request(p);
    poll_when_due(p);
    if (!take_answers(p))
        return;
    room2_ops();
    if (!room2)
        return;
    room2_regather();
    if (!room2)
        return;
    room2_react();
    if (!room2)
        return;
    report_started(p);
    if (r.in_session)
        room2_decided();
    if (!room2)
        return;
    room2_shown();
    ready_test_hook(p);
}

}  // namespace online_rooms2
