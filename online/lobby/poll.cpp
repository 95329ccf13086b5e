// The lobby state machine: hosting a room by code, joining one, and quick
// match, from the relay credentials to the session's start. One call a
// main-loop pass; every request runs as the one lobby job on a detached
// thread, and waiting is done by the lobby's long polls and the next-try
// times, never by sleeping here.
#include <algorithm>
#include <cmath>

#include "online/core/codes.h"
#include "online/core/lobby_url.h"
#include "online/core/text.h"
#include "online/lobby/lobby.h"

namespace online_lobby {

namespace {

using kxnet::http::Reply;
using kxnet::json::Value;

// Text is the only kind that comes through. Any other value reads as an empty string, so callers
// test for emptiness or length instead of the kind.
std::string lobby_text_of(const Value& v) { return v.kind == 3 ? v.text : std::string(); }

// A number member clamped into [lo, hi], the fraction dropped; `none` when
// it is no number.
int32_t lobby_clamped(const Value& v, int32_t lo, int32_t hi, int32_t none)
{
    // `none` is handed back as it is, without being clamped, so it may lie outside the range.
    if (v.kind != 2)
        return none;
    // The comparison is made in double, so a number too large for int32_t is replaced by a limit
    // before the cast. With limits 1 and 99, 3.9 gives 3 and 1e12 gives 99.
    const double t = std::trunc(v.number);
    return t < lo ? lo : t > hi ? hi : int32_t(t);
}

// Anything but a list gives an empty vector, and items that aren't text are skipped, so one odd
// entry doesn't spoil the rest.
std::vector<std::string> lobby_strings(const Value& v)
{
    std::vector<std::string> out;
    if (v.kind == 4)
        for (const Value& item : v.items)
            if (item.kind == 3)
                out.push_back(item.text);
    return out;
}

// The finished job's reply; the job is dropped.
Reply take_reply(Lobby& o)
{
    // Call this only when the job exists and is done, because the fields are read without a check.
    // Dropping the job keeps the same answer from being handled twice and leaves room for the next
    // request.
    Reply r;
    r.status = o.job->status;
    r.body = o.job->body;
    r.error = o.job->error;
    o.job.reset();
    return r;
}

// False both while the request runs and when there is no job, so a caller that must tell the two
// apart tests o.job itself.
bool job_done(const Lobby& o) { return o.job && o.job->done.load(); }

// Step 1: the relay answer, the relay retries when Hide my IP wants a relay
// that did not answer, then the first request of the activity.
void step_ready(Lobby& o)
{
    // This block runs once, for the job that asked for the relay credentials. It ends with the job
    // dropped, and later passes go straight to watching the link gather.
    if (o.job && o.job->done.load()) {
        const online_core::Job& j = *o.job;
        if (!j.stun.empty())
            o.match.room_link->use_stun(j.stun);
        // Kept because a retry may open a new link, which has to be given the same servers again.
        // The order is relay address, user, credential, STUN server.
        o.relay_answer[0] = j.turn;
        o.relay_answer[1] = j.user;
        o.relay_answer[2] = j.credential;
        o.relay_answer[3] = j.stun;
        o.relay_tries = 0;
        // A missing relay isn't a failure in itself. If the service answered, the activity goes on
        // without one, and only Hide my IP turns that into a failure further down.
        if (j.turn.empty())
            online_detail::log(j.status == 0 ? "no relay: the online service wasn't reached (" + j.error + ")"
                                             : "no relay: the online service gave none (" +
                                                   std::to_string(j.status) + ")");
        else
            o.match.room_link->use_turn(j.turn, j.user, j.credential);
        // Status 0 means the service wasn't reached, so there is no point in gathering. The reply
        // is built from the job's texts first, since room_failed drops the job that j refers to.
        if (j.status == 0) {
            const Reply r{0, j.body, j.error};
            o.room_failed(o.act.quick ? tr::line(tr::ONLINE_UNAVAILABLE)
                                  : online_detail::lobby_answer(r, o.act.room_code_text(), o.match.identity.version));
            return;
        }
        // Read before the reset, after which j refers to nothing.
        o.match.country_code = online_detail::country(j.country);
        o.job.reset();
    }
    if (o.job)
        return;
    kxnet::RoomLink& link = *o.match.room_link;
    // Checked only after gathering has finished, because until then an empty relay address just
    // means that no answer has come yet.
    if (link.gathered() && o.act.settings.hide_ip && link.relay_address().empty()) {
        const std::string report = link.report(online_detail::mask_endpoint);
        // With no relay address there is nothing to ask again. Otherwise relay_tries goes from 0
        // to 1 to 2, and the third time the relay is found silent the activity ends, so the
        // player's own address isn't used in its place.
        if (o.relay_answer[0].empty() || o.relay_tries >= 2) {
            online_detail::log("the relay didn't answer (" + report + ")");
            o.room_failed(tr::line(tr::HIDE_IP_NO_RELAY));
            return;
        }
        ++o.relay_tries;
        // The second retry asks the relay's port 53, which firewalls that
        // block the usual port tend to let through.
        online_detail::log("the relay didn't answer (" + report + "): asking it again from a new port" +
                           (o.relay_tries == 2 ? ", on its port 53" : "") + " (" + std::to_string(o.relay_tries) +
                           " of 2)");
        // The new link takes over only if it opens; otherwise the old one stays and is asked
        // again. After the move, `link` refers to a destroyed object, which is why the code below
        // goes through o.match.room_link.
        auto fresh = std::make_unique<kxnet::RoomLink>();
        fresh->allow_loopback(online_detail::lobby_local(o.act.lobby_url));
        std::string why;
        if (fresh->open(0, why)) {
            fresh->set_relay_only(true);
            if (!o.relay_answer[3].empty())
                fresh->use_stun(o.relay_answer[3]);
            o.match.room_link = std::move(fresh);
        }
        // The stored answer stays unchanged and only this copy gets the other port. On the second
        // retry "host:5000" becomes "host:53"; the search runs from the end, so only what follows
        // the last colon is replaced.
        std::string turn = o.relay_answer[0];
        if (o.relay_tries == 2) {
            const size_t colon = turn.rfind(':');
            turn = colon == std::string::npos ? "53" : turn.substr(0, colon + 1) + "53";
        }
        o.match.room_link->use_turn(turn, o.relay_answer[1], o.relay_answer[2]);
        // The link has to gather with the relay asked anew, so the outcome is judged on a later
        // pass.
        return;
    }
    // me_json puts the link's addresses and relay into the request, so nothing is sent before they
    // are known.
    if (!link.gathered())
        return;
    online_detail::log("this side: on its network and public " + online_detail::mask_list(link.candidates()) +
                       ", relay " + online_detail::mask_endpoint(link.relay_address()));
    if (o.act.quick) {
        o.search();
    } else if (o.match.hosting) {
        o.act.lobby_step = 2;
        // The old key goes along only when the wanted code is the one close_room stored last. For
        // any other code it would belong to a different room, so it stays empty and host_members
        // leaves it out.
        const std::string key = !o.want_code.empty() && o.want_code == o.closed_code ? o.closed_key : std::string();
        o.start_job(online_detail::post_job(o.act.lobby_url_of("/v1/host"),
                                            o.me_json(o.host_members(o.want_code, key)), 10000));
    } else {
        // Because the request asks to queue, a busy room can answer with a place in line, which
        // step_finding handles.
        o.act.lobby_step = 4;
        o.start_job(online_detail::post_job(
            o.act.lobby_url_of("/v1/join"), o.me_json(",\"code\":" + json_quote(o.act.room_code) + ",\"queue\":true"),
            10000));
    }
}

// The watch code and key of a hosted room, only when both are well formed.
bool take_watch(Lobby& o, const Value& v)
{
    // Both values are checked before either is stored, so a bad answer leaves the previous code
    // and key together instead of mixing old and new.
    const std::string wid = lobby_text_of(v["wid"]);
    const std::string wkey = lobby_text_of(v["wkey"]);
    if (!online_detail::lobby_room_code(wid) || !online_detail::lobby_key(wkey, 32))
        return false;
    o.watch.watch_code = online_menu::clean_code(wid);
    o.watch.watch_key = wkey;
    return true;
}

// Step 2: the answer to "/v1/host" or to the reopen of a kept room.
void step_opening(Lobby& o)
{
    if (!job_done(o))
        return;
    const Reply r = take_reply(o);
    Value v;
    // The body is parsed only on a 200. Otherwise v keeps its initial state, `parsed` is false,
    // and control falls to the reopen or failure path below.
    const bool parsed = r.status == 200 && kxnet::json::parse(r.body, v);
    const std::string code = lobby_text_of(v["code"]);
    const std::string key = lobby_text_of(v["key"]);
    uint64_t token = 0;
    // The token becomes the session id both sides expect; a session made
    // with none (0) would take a hello from anyone who finds the port, so an
    // answer without a usable one is refused like any other bad answer.
    if (parsed && code.size() == 6 && !key.empty() &&
        online_detail::session_token(lobby_text_of(v["token"]), token)) {
        o.reopening = false;
        o.act.room_code = code;
        o.room_key = key;
        o.match.token = token;
        if (o.act.quick) {
            // A quick match room is never marked as kept, so hold_room does nothing for it.
            o.room_kept = false;
            o.listed_as.clear();
        } else {
            // host_members asks for the room to be kept, but only the lobby's own "persist" set to
            // true makes it so. hold_room relies on this flag.
            o.room_kept = v["persist"].kind == 1 && v["persist"].truth;
        }
        // The lobby may name a room it does not list; only a room asked to be
        // listed is shown and logged under that name.
        const Value& listed = v["listed_as"];
        if (o.act.quick || o.act.settings.room_listed <= 0) {
            o.listed_as.clear();
        } else if (listed.kind == 5) {
            // The room's name wins over the player's. With no usable room name and a player called
            // ACE, the result is clean_room of "ACE'S ROOM"; with neither, the name is empty and
            // nothing is logged.
            const std::string room = online_menu::clean_room(lobby_text_of(listed["room"]));
            const std::string name = online_menu::clean_name(lobby_text_of(listed["name"]));
            o.listed_as = !room.empty()   ? room
                          : !name.empty() ? online_menu::clean_room(name + "'S ROOM")
                                          : std::string();
            if (!o.listed_as.empty())
                online_detail::log("listed in Rooms as " + o.listed_as +
                                   (room.empty() && !o.act.settings.room_name.empty()
                                        ? " (the name typed isn't shown: the lobby's word filter)"
                                        : ""));
        }
        if (take_watch(o, v))
            online_detail::log(std::string(o.act.settings.room_listed > 0 ? "a listed room" : "a room") +
                               ": its matches may be watched with its code");
        // No guest is known yet, so the terms are settled with empty strings and the session is
        // made ahead of time. room_news settles them again with the guest's values and makes a new
        // session only if they changed. The token must already be stored here.
        o.match.use_terms("", "");
        o.match.room_session(true);
        o.act.lobby_step = 3;
        o.room_failures = 0;
        // Zero is already past, so step_open may send its first wait request without delay.
        o.room_timers[1] = 0;
        online_detail::log("room " + o.act.room_code_text() + " open: waiting for a player");
        return;
    }
    if (o.reopening && r.status == 404) {
        // The lobby forgot the room: hosted afresh under the same code, with
        // the same listing, keeping and name it was opened with.
        o.reopening = false;
        // The old code and key are still in place, since only an accepted answer replaces them.
        // The step stays 2, so this answer comes back here; with `reopening` now false, a second
        // 404 ends in room_failed instead of looping.
        o.start_job(online_detail::post_job(o.act.lobby_url_of("/v1/host"),
                                            o.me_json(o.host_members(o.act.room_code, o.room_key)), 10000));
        return;
    }
    o.reopening = false;
    o.room_failed(tr::line(tr::COULDNT_OPEN_ROOM_WHY,
                           {{"why", online_detail::lobby_answer(r, o.act.room_code_text(), o.match.identity.version)}}));
}

// Step 3: one answer about the room's guest (a pushed message or "/v1/wait").
void room_news(Lobby& o, const Reply& r)
{
    Value v;
    if (r.status == 200 && kxnet::json::parse(r.body, v)) {
        // The trouble note is set at the third failure, so it is cleared only if the count got
        // that far. A different note is left alone below that.
        if (o.room_failures >= 3)
            o.act.search_note = {};
        o.room_failures = 0;
        const Value& g = v["guest"];
        // A good answer without a guest only says that the room is still waiting. The step stays 3
        // and step_open goes on listening.
        if (g.kind != 5)
            return;
        o.match.peer_name = lobby_text_of(g["name"]);
        o.match.peer_country = online_detail::country(lobby_text_of(g["country"]));
        // Remembered before use_terms can change them, to tell whether the session made when the
        // room opened still fits.
        const std::string agreed = o.match.terms;
        if (!o.match.use_terms(lobby_text_of(g["as"]), lobby_text_of(g["them"]))) {
            o.host_again(tr::line(tr::THEIR_SETTINGS_UNPLAYABLE));
            return;
        }
        // The session must match the agreed terms. If they are the same, the existing one is kept
        // and only learns its peer through the link.
        if (o.match.terms != agreed)
            o.match.room_session(true);
        const std::vector<std::string> cands = lobby_strings(g["cands"]);
        const std::string relay = lobby_text_of(g["relay"]);
        o.match.room_link->set_peer(cands, relay, true);
        o.act.lobby_step = 6;
        // Starts the 30 seconds that step_connecting allows the guest for its hello.
        o.room_timers[0] = o.act.now_ms;
        online_detail::log("a player joined the room (" + online_menu::clean_name(o.match.peer_name) +
                           "): their addresses " + online_detail::mask_list(cands) + ", relay " +
                           online_detail::mask_endpoint(relay) + "; connecting");
        return;
    }
    // The lobby no longer has the room. A room opened by code ends here, while quick match can
    // simply look for another opponent.
    if (r.status == 404) {
        if (!o.act.quick) {
            o.room_failed(tr::line(tr::ROOM_LOST));
            return;
        }
        // Returns to searching on the same link, so nothing has to be gathered again. Session,
        // peer and hosting state must all go first, and the cleared key keeps close_room from
        // closing a room that is already gone.
        o.match.drop_session();
        o.match.room_link->clear_peer();
        o.room_key.clear();
        o.match.hosting = false;
        o.act.mode = 2;
        o.match.peer_name.clear();
        o.match.peer_country.clear();
        o.search();
        return;
    }
    // These may pass, so the wait is repeated after 2 seconds: no connection (0), 429, 5xx, and
    // also a 200 whose body didn't parse. Other 4xx answers, such as 403, end the activity below.
    if (r.status == 429 || r.status < 400 || r.status > 499) {
        o.room_timers[1] = o.act.now_ms + 2000;
        // Testing for exactly 3 sets the note once, while the count keeps rising so that the next
        // good answer knows to clear it.
        if (++o.room_failures == 3)
            o.act.search_note = tr::line(tr::LOBBY_TROUBLE);
        online_detail::log("waiting: " + (r.status == 0 ? r.error : "the service said " + std::to_string(r.status)));
        return;
    }
    o.room_failed(online_detail::lobby_answer(r, o.act.room_code, o.match.identity.version));
}

// Step 3 waits for a guest in one of two ways. A room opened by code listens on its WebSocket;
// quick match, or a room whose WebSocket was given up, sends one "/v1/wait" after another. Both
// feed room_news.
void step_open(Lobby& o)
{
    Reply r;
    if (!o.act.quick && !o.room_ws.no_ws) {
        if (o.room_ws_poll(r)) {
            room_news(o, r);
            return;
        }
        // room_ws_poll may have set no_ws during the call, hence the second test. If it is still
        // unset there is just no news; if it is now set, the HTTPS wait starts in this same pass.
        if (!o.room_ws.no_ws)
            return;
        o.room_timers[1] = o.act.now_ms;
    }
    if (!o.job) {
        // Holds back the next request after a failed one. After a good answer the time is already
        // past, so the next wait follows on the next pass.
        if (o.act.now_ms < o.room_timers[1])
            return;
        o.start_job(online_detail::post_job(
            o.act.lobby_url_of("/v1/wait"),
            "{\"code\":" + json_quote(o.act.room_code) + ",\"key\":" + json_quote(o.room_key) + "}", 30000));
        return;
    }
    if (!o.job->done.load())
        return;
    room_news(o, take_reply(o));
}

// Step 4: the join request and the room's line.
void step_finding(Lobby& o)
{
    if (!o.job) {
        // Zero means that no repeat is due, as step_ready sends the first join itself. The time is
        // set only when an answer calls for another try, and cleared when that try is sent.
        if (o.room_timers[1] <= 0 || o.act.now_ms < o.room_timers[1])
            return;
        o.room_timers[1] = 0;
        o.start_job(online_detail::post_job(
            o.act.lobby_url_of("/v1/join"), o.me_json(",\"code\":" + json_quote(o.act.room_code) + ",\"queue\":true"),
            10000));
        return;
    }
    if (!o.job->done.load())
        return;
    const Reply r = take_reply(o);
    // While in line, a refusal or a missing room doesn't cost the place at once. If the last
    // in-line answer came at 0 s, a 404 at 19 s is tried again 4 seconds later, but one at 21 s
    // ends the join.
    if ((r.status == 429 || r.status == 404) && o.act.now_ms < o.reopen_deadline_ms) {
        o.room_timers[1] = o.act.now_ms + 4000;
        return;
    }
    Value v;
    // Parsed whatever the status, because the place in line arrives with a 409.
    const bool parsed = kxnet::json::parse(r.body, v);
    if (r.status == 409 && parsed && v["queued"].kind == 2) {
        const int32_t place = lobby_clamped(v["queued"], 1, 99, 1);
        // The place is the lower limit for the length, so the line is never shorter than this
        // side's position: place 3 with a length of 2 becomes 3 of 3.
        const int32_t length = lobby_clamped(v["of"], place, 99, place);
        // The same place comes back with every repeat, so only a change is logged.
        if (place != o.room_poll_state[0])
            online_detail::log("in line for room " + o.act.room_code_text() + ": " + std::to_string(place) + " of " +
                               std::to_string(length));
        o.room_poll_state[0] = place;
        o.room_poll_state[1] = length;
        // Each in-line answer renews the 20 seconds, so the deadline runs out only when such
        // answers stop coming.
        o.reopen_deadline_ms = o.act.now_ms + 20000;
        o.room_timers[1] = o.act.now_ms + 4000;
        return;
    }
    uint64_t token = 0;
    // joined() reads the token again without looking at the result, so an answer with an unusable
    // one has to be refused here.
    if (r.status != 200 || !parsed || !online_detail::session_token(lobby_text_of(v["token"]), token)) {
        o.room_failed(online_detail::lobby_answer(r, o.act.room_code_text(), o.match.identity.version));
        return;
    }
    // The queue state is wiped so that a later join doesn't inherit the old deadline or place.
    o.reopen_deadline_ms = 0;
    o.room_poll_state[0] = 0;
    o.room_poll_state[1] = 0;
    o.joined(v);
}

// Reads the stored peer, so it must be called after the name and country are set. An empty country
// shows as "?".
std::string opponent_words(const Lobby& o)
{
    return online_menu::clean_name(o.match.peer_name) + ", " + (o.match.peer_country.empty() ? "?" : o.match.peer_country);
}

// Step 5: quick match's searches.
void step_random(Lobby& o)
{
    if (!o.job) {
        // As in step_finding, zero means that no request is due, and the time is cleared once the
        // request is taken up.
        if (o.room_timers[1] <= 0 || o.act.now_ms < o.room_timers[1])
            return;
        o.room_timers[1] = 0;
        std::string path = "/v1/random";
        std::string extra;
        // A ticket continues a search the lobby already knows. Only a new search carries the codes
        // to avoid, so they are tidied just then.
        if (!o.ticket.empty()) {
            path = "/v1/random/wait";
            extra = ",\"ticket\":" + json_quote(o.ticket);
        } else {
            auto& avoid = o.avoid;
            const double now = o.act.now_ms;
            // Entries older than 10 minutes are forgotten. The rest are sorted oldest first, so
            // cutting from the front keeps the newest 8: of 11 entries, the first 3 go.
            std::erase_if(avoid, [now](const Lobby::Avoid& a) { return now - a.added_ms > 600000; });
            std::stable_sort(avoid.begin(), avoid.end(),
                             [](const Lobby::Avoid& a, const Lobby::Avoid& b) { return a.added_ms < b.added_ms; });
            if (avoid.size() > 8)
                avoid.erase(avoid.begin(), avoid.end() - 8);
            std::vector<std::string> codes;
            for (const Lobby::Avoid& a : avoid)
                codes.push_back(a.code);
            if (!codes.empty())
                extra = ",\"avoid\":" + json_list(codes);
        }
        o.start_job(online_detail::post_job(o.act.lobby_url_of(path), o.me_json(extra), 30000));
        return;
    }
    if (!o.job->done.load())
        return;
    const Reply r = take_reply(o);
    Value v;
    if (r.status == 200 && kxnet::json::parse(r.body, v)) {
        o.room_failures = 0;
        const std::string role = lobby_text_of(v["role"]);
        const std::string code = lobby_text_of(v["code"]);
        const std::string token_text = lobby_text_of(v["token"]);
        uint64_t token = 0;
        // As host, this side gets the room together with its key. Without a key or a six-character
        // code the answer isn't taken as a match.
        if (role == "host" && code.size() == 6 && !lobby_text_of(v["key"]).empty()) {
            if (!online_detail::session_token(token_text, token)) {
                o.room_failed(online_detail::lobby_answer(r, "", o.match.identity.version));
                return;
            }
            // Hosting and the key are set before the terms are tried. If those turn out
            // unplayable, room_failed calls close_room, which needs both to tell the lobby that
            // the room is closed.
            o.match.hosting = true;
            o.act.mode = 1;
            o.act.room_code = code;
            o.room_key = lobby_text_of(v["key"]);
            o.match.token = token;
            o.match.peer_name = lobby_text_of(v["name"]);
            o.match.peer_country = online_detail::country(lobby_text_of(v["country"]));
            take_watch(o, v);
            o.ticket.clear();
            if (!o.match.use_terms(lobby_text_of(v["as"]), lobby_text_of(v["them"]))) {
                o.room_failed(tr::line(tr::MATCHED_UNPLAYABLE));
                return;
            }
            o.match.room_session(true);
            // The opponent is named already, but its addresses come only with the guest message,
            // so step 3 waits for that. The zero time lets the wait request go out on the next
            // pass.
            o.act.lobby_step = 3;
            o.room_timers[1] = 0;
            online_detail::log("a random opponent (" + opponent_words(o) + "): hosting room " + o.act.room_code_text());
            return;
        }
        if (role == "guest" && code.size() == 6 && !token_text.empty()) {
            if (!online_detail::session_token(token_text, token)) {
                o.room_failed(online_detail::lobby_answer(r, "", o.match.identity.version));
                return;
            }
            o.act.room_code = code;
            o.ticket.clear();
            // Runs before the log line, which reads the name and country it stores. It also takes
            // the token from the answer itself; the local one only served as the check.
            o.joined(v);
            online_detail::log("a random opponent (" + opponent_words(o) + "): joining room " + o.act.room_code_text());
            return;
        }
        // No match yet. The ticket is carried into the next request, and an empty one makes that a
        // new search. The time is set to now because the pacing comes from the long poll.
        o.ticket = lobby_text_of(v["ticket"]);
        o.players_searching = lobby_clamped(v["players"], 0, 1000000, 0);
        o.room_timers[1] = o.act.now_ms;
        return;
    }
    // The lobby no longer knows the ticket, so a new search starts at once. A 404 without a ticket
    // isn't covered here and ends the activity below.
    if (r.status == 404 && !o.ticket.empty()) {
        o.ticket.clear();
        o.room_timers[1] = o.act.now_ms;
        return;
    }
    if (r.status == 429 || r.status < 400 || r.status > 499) {
        // An answering service is tried again for as long as it takes, after 10 seconds for a 429
        // and 3 for the rest. Only failures to reach it (status 0) are counted, and the third
        // without a good answer in between ends the search.
        if (r.status != 0) {
            o.room_timers[1] = o.act.now_ms + (r.status == 429 ? 10000 : 3000);
        } else if (++o.room_failures >= 3) {
            o.room_failed(tr::line(tr::ONLINE_UNAVAILABLE));
        } else {
            o.room_timers[1] = o.act.now_ms + 3000;
        }
        return;
    }
    o.room_failed(online_detail::lobby_answer(r, "", o.match.identity.version));
}

// Step 6: the host gives up on a guest that never said hello; its session
// has no time-out of its own before one.
void step_connecting(Lobby& o)
{
    // Only a host with a session, no name from the peer and no match begun can give up. The clock
    // started when room_news took the guest: at exactly 30000 ms it still waits, and after that
    // the room is offered again.
    if (!o.match.hosting || !o.match.session || !o.match.session->peer_name().empty() || o.match.session->begun() ||
        o.act.now_ms - o.room_timers[0] <= 30000)
        return;
    online_detail::log("no word from the player the room was given: " +
                       o.match.room_link->report(online_detail::mask_endpoint));
    o.host_again(tr::line(tr::NEVER_REACHED));
}

}  // namespace

void Lobby::room_poll()
{
    // room_failed drops the link, so the passes after a failure stop here.
    if (!match.room_link)
        return;
    // Once a session exists it reads the link itself, and draining here would take its packets.
    // Before that, whatever arrives is thrown away.
    if (!match.session) {
        // Each receive also runs the link's STUN, relay and knock work, so
        // gathering goes on before a session reads the link.
        std::vector<uint8_t> drop;
        while (match.room_link->recv(drop)) {
        }
    }
    // One step runs per pass, and a step that changes lobby_step takes effect on the next. Step 0,
    // left by room_failed, does nothing.
    switch (act.lobby_step) {
    case 1:
        step_ready(*this);
        break;
    case 2:
        step_opening(*this);
        break;
    case 3:
        step_open(*this);
        break;
    case 4:
        step_finding(*this);
        break;
    case 5:
        step_random(*this);
        break;
    case 6:
        step_connecting(*this);
        break;
    default:
        break;
    }
}

// Builds a run of members for me_json, which adds them inside its object, so each starts with a
// comma. With the code ABCDEF, no key, no listing and no name, the result is
// ,"want":"ABCDEF","persist":true.
std::string Lobby::host_members(const std::string& want, const std::string& key) const
{
    std::string out;
    if (!want.empty()) {
        out += ",\"want\":" + json_quote(want);
        // A key is sent only along with the code it belongs to.
        if (!key.empty())
            out += ",\"key\":" + json_quote(key);
    }
    // Zero and negative settings both leave the member out instead of sending false.
    if (act.settings.room_listed > 0)
        out += ",\"listed\":true";
    out += ",\"persist\":true";
    if (!act.settings.room_name.empty())
        out += ",\"room\":" + json_quote(act.settings.room_name);
    return out;
}

}  // namespace online_lobby
