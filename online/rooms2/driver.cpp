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

void Rooms2::room2_poll()
{
    if (!room2)
        return;
    Room2& r = *room2;
    if (r.link && !r.in_session) {
        // The link's STUN, relay and knock work runs inside recv; game
        // datagrams that come while no session runs have nobody to go to.
        std::vector<uint8_t> scratch;
        while (r.link && r.link->recv(scratch)) {
        }
    }
    const double now = act.now_ms;

    if (r.stage == 1) {
        if (room2_enter_fetch && room2_enter_fetch->done.load()) {
            const kxnet::http::Reply reply{room2_enter_fetch->status, room2_enter_fetch->body,
                                           room2_enter_fetch->error};
            room2_enter_fetch.reset();
            room2_joined(reply);
        }
        return;
    }
    if (r.stage == 0) {
        if (room2_gather && room2_gather->done.load()) {
            const std::shared_ptr<online_core::Job> j = std::move(room2_gather);
            if (j->status == 0) {
                online_detail::log("Rooms 2: the lobby wasn't reached (" + j->error + ")");
                const tr::line why = online_detail::lobby_answer({j->status, j->body, j->error}, act.room_code_text(),
                                                                 match.identity.version);
                room2.reset();
                room2_forget();
                act.failure = why;
                act.notices.push_back({2, why});
                return;
            }
            if (!j->stun.empty())
                r.link->use_stun(j->stun);
            if (!j->turn.empty())
                r.link->use_turn(j->turn, j->user, j->credential);
            r.relay_offered = !j->turn.empty();
            match.country_code = online_detail::country(j->country);
        }
        if (room2_gather || !r.link->gathered())
            return;
        if (act.settings.hide_ip && r.link->relay_address().empty()) {
            online_detail::log("Rooms 2: Hide my IP: the relay didn't answer");
            room2.reset();
            room2_forget();
            act.failure = tr::line(tr::HIDE_IP_NO_RELAY);
            act.notices.push_back({2, act.failure});
            return;
        }
        r.gathered_ms = now;
        online_detail::log("Rooms 2: this side: " + online_detail::mask_list(r.link->candidates()) + ", relay " +
                           (r.link->relay_address().empty() ? "none" : "yes"));
        room2_request();
        return;
    }

    // The socket.
    if (!r.socket && now >= r.ws_next_ms) {
        // The lobby takes the membership only in the query of the upgrade;
        // both values were checked to be hex digits when the lobby gave them.
        r.socket = std::make_shared<kxnet::http::Socket>(act.lobby_url_of("/v2/room/ws?code=" + r.code + "&mid=" + r.mid +
                                                                      "&mkey=" + r.mkey));
        r.reorder = true;
    }
    if (r.socket) {
        kxnet::http::Socket::Message m;
        while (room2 && r.socket && r.socket->take(m)) {
            if (m.text == "pong")
                continue;
            kxnet::json::Value v;
            if (!kxnet::json::parse(m.text, v) || v.kind != 5)
                continue;
            r.heard_ms = now;
            if (v["state"].kind == 5) {
                if (r.reorder) {
                    r.reorder = false;
                    r.seq = -1;
                    r.state_time_ms = -1e18;
                }
                room2_apply(v["state"], now);
            } else if (v["removed"].kind == 3) {
                room2_end(v["removed"].text);
                return;
            } else if (online_detail::json_is(v["closed"], true)) {
                room2_end("closed");
                return;
            } else if (v["error"].kind == 3) {
                const std::string error = v["error"].text, op = online_detail::json_string(v["op"]);
                online_detail::log("Rooms 2: the lobby said " + error + " to " + op);
                if (error == "no_room" || error == "off") {
                    room2_end("closed");
                    return;
                }
                room2_refused(op, error);
            }
            if (!room2)
                return;
        }
        const int32_t state = r.socket->state();
        bool closed = state == 2;
        int32_t status = closed ? r.socket->status() : 0;
        std::string reason;
        if (state == 1) {
            if (r.open_ms <= 0) {
                r.open_ms = now;
                r.ws_backoff = 0;
            }
            if (now - r.open_ms >= socket_steady_ms)
                r.ws_backoff = r.ws_quick = 0;
            const double heard = std::max(r.open_ms, r.heard_ms);
            if (now - heard >= quiet_ms) {
                closed = true;
                status = 101;
                reason = "quiet for " + std::to_string(int64_t((now - heard) / 1000)) +
                         " s, its poll unanswered: taken as closed";
            } else {
                if (now - std::max(r.poll_sent_ms, heard) >= poll_op_after_ms) {
                    r.socket->send("{\"op\":\"poll\"}", false);
                    r.poll_sent_ms = now;
                }
                if (now >= r.ping_next_ms) {
                    r.socket->send("ping", false);
                    r.ping_next_ms = now + ping_every_ms;
                }
            }
        }
        if (closed) {
            if (reason.empty())
                reason = "closed (" + r.socket->error() + (status != 0 ? ", " + std::to_string(status) : "") + ")";
            if (r.open_ms > 0 && now - r.open_ms >= socket_steady_ms)
                r.ws_backoff = r.ws_quick = 0;
            double delay = 0;
            if (status == 101 && r.ws_quick++ < quick_max) {
                delay = quick_ms;
            } else {
                delay = std::min(slow_ms * std::ldexp(1.0, std::min(r.ws_backoff, 5)), slow_max_ms);
                r.ws_backoff++;
            }
            online_detail::log("Rooms 2: the room's socket " + reason + ": polling, the socket again in " +
                               std::to_string(int64_t(delay / 1000)) + " s");
            // Its destructor joins the socket's worker.
            online_detail::drop_later(std::move(r.socket));
            r.socket.reset();
            r.open_ms = 0;
            r.ws_next_ms = now + delay;
            r.poll_next_ms = std::min(now, r.poll_next_ms);
        }
    }

    // Owner retries, one a frame.
    Room2OwnerSeq::Retry retry;
    if (room2_retry_due(room2_owner_seq, retry, now))
        room2_owner_send(retry.kind, retry.body, retry.tries + 1);

    // The HTTPS poll while the socket is not open.
    const double interval = (r.pos == 0 || r.ready_you || room2_plays_next(r) || !r.ops.empty()) ? poll_often_ms
                                                                                          : poll_seldom_ms;
    const bool socket_open = r.socket && r.socket->state() == 1;
    const bool polling = std::any_of(room2_requests.begin(), room2_requests.end(),
                                     [](const Room2Request& q) { return q.kind == "poll"; });
    if (!socket_open && !polling && (now >= r.poll_next_ms || now - r.poll_last_ms >= interval)) {
        r.poll_next_ms = now + poll_seldom_ms;
        r.poll_last_ms = now;
        room2_requests.push_back(
            {"poll", online_core::fetch("POST", act.lobby_url_of("/v2/room/poll"), room2_body(""), 8000, 65536), now, "", 0, 0});
    }

    // The answers of the room's requests, in the order they were sent.
    for (size_t i = 0; room2 && i < room2_requests.size();) {
        if (!room2_requests[i].fetch || !room2_requests[i].fetch->done.load()) {
            i++;
            continue;
        }
        const Room2Request q = std::move(room2_requests[i]);
        room2_requests.erase(room2_requests.begin() + std::ptrdiff_t(i));
        const int32_t status = q.fetch->status;
        kxnet::json::Value v;
        const bool parsed = kxnet::json::parse(q.fetch->body, v);

        if (q.kind == "settings" || q.kind == "rules") {
            const bool failed = (status == 200 && parsed && online_detail::json_is(v["ok"], false)) ||
                                ((status != 200 || !parsed) && status != 410 && !(status == 404 && parsed));
            if (failed) {
                const bool queued = status != 403 &&
                                    room2_retry_later(room2_owner_seq, q.kind, q.body, q.seq, q.tries, now);
                const bool newest = std::any_of(room2_owner_seq.latest.begin(), room2_owner_seq.latest.end(),
                                                [&](const Room2OwnerSeq::Latest& l) {
                                                    return l.kind == q.kind && l.seq == q.seq;
                                                });
                const std::string said =
                    status != 0 ? "the lobby said " + std::to_string(status) : q.fetch->error;
                const std::string outcome =
                    queued ? "sent again in " + std::to_string(int64_t(3 * std::ldexp(1.0, q.tries - 1))) + " s"
                    : newest ? std::string("given up")
                             : std::string("a newer one went after it");
                online_detail::log("Rooms 2: the room's " + q.kind + " not taken (" + said + "): " + outcome);
                if (q.kind == "rules" && !queued && newest) {
                    if (r.lobby_rules.known) {
                        r.rules = r.lobby_rules;
                        r.changes++;
                        online_detail::log("Rooms 2: the room's rules shown as the lobby has them again");
                    }
                    if (status == 403)
                        act.notices.push_back({6, tr::line(tr::ROOM2_RULES_OWNER_ONLY)});
                }
                continue;
            }
        }
        if (status == 410 && parsed) {
            room2_end(online_detail::json_string(v["why"]));
            return;
        }
        if (status == 404 && parsed) {
            const std::string error = online_detail::json_string(v["error"]);
            if (error == "no_room" || error == "off" || error == "not_member") {
                room2_end(error == "not_member" ? "gone" : "closed");
                return;
            }
        }
        if (status != 200) {
            online_detail::log("Rooms 2: " + q.kind + ": " +
                               (status == 429 ? std::string("the lobby's busy: later")
                                : status != 0 ? "the lobby said " + std::to_string(status)
                                              : q.fetch->error));
            continue;
        }
        if (!parsed)
            continue;
        if (online_detail::json_is(v["closed"], true)) {
            room2_end("closed");
            return;
        }
        if (v["state"].kind == 5) {
            room2_apply(v["state"], q.sent_at);
            if (!room2)
                return;
        }
        if (online_detail::json_is(v["ok"], false)) {
            const std::string error = online_detail::json_string(v["error"]);
            online_detail::log("Rooms 2: the lobby said " + error + " to " + q.kind);
            room2_refused(q.kind, error);
        } else if (q.kind == "result" || q.kind == "started") {
            std::erase_if(r.ops, [&](const Room2Op& o) { return o.op == q.kind; });
        }
    }
    if (!room2)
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

    // "started", once per match number of the running session.
    bool coming = true;
    const uint8_t in = match.score.players & 3;
    if (r.started && match.versus_seen && in != 3)
        coming = match.rematch_coming();
    if (r.in_session && act.mode == 3 && match.session && r.started_n != r.n && coming && r.seat.token == r.session_token) {
        if (r.started)
            online_detail::log("Rooms 2: match " + std::to_string(r.n) + " begun (" +
                               (in == 3 ? "both in" : "the out player's Start") + ", in " + std::to_string(in) +
                               "): started");
        else
            online_detail::log("Rooms 2: connected with " + match.opponent() + ": started");
        r.started = true;
        r.started_n = r.n;
        room2_send("started", ",\"n\":" + std::to_string(r.n), true, r.n);
    }
    if (r.in_session)
        room2_decided();
    if (!room2)
        return;
    room2_shown();

    // The ready check's test hook.
    if (r.ready_you && !r.ready_pressed && r.ready_test_ms > 0 && r.ready_test_ms <= now) {
        r.ready_test_ms = 0;
        const bool esc = room2_ready_test == "esc";
        online_detail::log(std::string("Rooms 2: (test) ") + (esc ? "Esc" : "Start") + " pressed while getting ready");
        if (esc) {
            room2_set_ready(false, "");
            room2_ready_test.clear();
        } else {
            room2_ready();
        }
    }
    if (room2 && room2_ready_test == "away" && !room2->away_test_done && room2->have_state) {
        room2->away_test_done = true;
        online_detail::log("Rooms 2: (test) READY: off");
        room2_set_ready(false, "");
    }
}

}  // namespace online_rooms2
