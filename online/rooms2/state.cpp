// Taking in a Rooms 2 room state: whether it is newer than the last one
// applied, reading it into the room record, the status line, the end of a
// match, the seat's watch key and the room page's change signature.
#include <cmath>
#include <cstdio>

#include "online/core/codes.h"
#include "online/core/text.h"
#include "online/rooms2/rooms2.h"
#include "online/watch/feed.h"
#include "settings/online_text.h"

namespace {

using kxnet::json::Value;

constexpr double match_max = 1073741824.0;  // 2^30

// A number member clamped to lo..hi and truncated; `dflt` when absent or no number.
int32_t clamped(const Value& v, double lo, double hi, int32_t dflt)
{
    if (v.kind != 2)
        return dflt;
    return int32_t(std::trunc(std::fmin(std::fmax(v.number, lo), hi)));
}
bool truth(const Value& v, bool dflt) { return v.kind == 1 ? v.truth : dflt; }
std::string text(const Value& v) { return v.kind == 3 ? v.text : std::string(); }
const char* yes_no(bool b) { return b ? "yes" : "no"; }

std::string player_text(const online_rooms2::Room2Member& m)
{
    return m.name + "/" + m.country + (m.ready ? "/r|" : "/a|");
}

}  // namespace

online_rooms2::Room2Member room2_member_from_json(const Value& value)
{
    online_rooms2::Room2Member m;
    m.name = settings::clean_name(text(value["name"]));
    const std::string c = text(value["country"]);
    m.country = c.size() == 2 ? c : std::string();
    m.ready = truth(value["ready"], true);
    return m;
}

void room2_signature(online_rooms2::Room2& r)
{
    std::string s = r.name + "|";
    if (!r.owner_key.empty())
        s += "o";
    if (r.listed)
        s += "l";
    s += "|" + r.watch + "|";
    s += r.has_a ? player_text(r.seat_a) : "-|";
    s += r.has_b ? player_text(r.seat_b) : "-|";
    s += r.holder + "|" + std::to_string(r.streak) + "|";
    s += std::to_string(r.pos) + (r.watcher ? "w" : "") + (r.ready ? "R" : "A") + "|";
    s += std::to_string(r.watchers) + "|";
    s += r.ready_on ? std::to_string(r.ready_pos) + (r.ready_you ? "y" : "") : std::string("-");
    s += "|";
    for (const auto& m : r.line)
        s += player_text(m);
    if (s != r.signature) {
        r.signature = std::move(s);
        r.changes++;
    }
}

namespace online_rooms2 {

bool Rooms2::room2_apply(const Value& state, double at_ms)
{
    if (!room2 || state.kind != 5)
        return false;
    Room2& r = *room2;
    if (truth(state["closed"], false)) {
        room2_end("closed");
        return false;
    }
    const Value& table = state["table"];
    const int32_t n = table.kind == 5 ? clamped(table["n"], 0, match_max, -1) : -1;
    const bool newer = n >= 0 && n > r.max_n;
    double t = at_ms;
    if (state["seq"].kind == 2) {
        const double s = state["seq"].number;
        if (r.seq > s && !newer) {
            online_detail::log("Rooms 2: a state older than the last (seq " +
                               std::to_string(int64_t(std::fmax(std::fmin(s, 9.2e18), -9.2e18))) +
                               "): not applied");
            return false;
        }
        r.seq = s;
        t = newer ? at_ms : std::fmax(at_ms, r.state_time_ms);
    } else if (!newer && (r.state_time_ms > at_ms || (n >= 0 && n < r.max_n))) {
        // The gap is between two clock readings of this run: well inside an int.
        online_detail::log("Rooms 2: a state older than the last (match " + std::to_string(n) + ", " +
                           std::to_string(int64_t(r.state_time_ms - at_ms)) + " ms): not applied");
        return false;
    }
    r.state_time_ms = t;
    r.max_n = std::max(r.max_n, n);
    room2_state(state);
    return true;
}

namespace {

// What the steps of reading one room state share: the room, the state's
// parts read more than once, and what the room held before this state.
struct StateRead {
    Rooms2& s;
    Room2& r;
    const Value& state;
    const Value& table;
    const Value& you;
    const double now;
    const int32_t old_pos;   // this member's place before the state
    const bool had_state;    // a state had been read before this one
    int32_t last_n = -1;     // the match the table last reports ended; -1 none
};

// 1. The room: its name, listing, ready time and rules.
void read_room(StateRead& p)
{
    Room2& r = p.r;
    const Value& room = p.state["room"];
    r.name = settings::clean_room(text(room["name"]));
    r.listed = truth(room["listed"], false);
    r.ready_ms = clamped(room["ready_ms"], 1000, 120000, 15000);
    const Value& rules = room["rules"];
    r.rules.known = rules.kind == 5;
    if (rules.kind != 5)
        return;
    r.rules.side = truth(rules["side"], false);
    r.rules.change = truth(rules["change"], false);
    r.rules.zelvra = truth(rules["zelvra"], false);
    r.rules.custom = truth(rules["custom"], false);
    r.rules.stage = truth(rules["stage"], true);
    r.rules.max = clamped(rules["max"], 0, 99, 0);
    r.lobby_rules = r.rules;
    r.lobby_rules.custom = false;
    r.lobby_rules.known = true;
    const std::string line = std::string("the winner may change side ") + yes_no(r.rules.side) + ", character " +
                             yes_no(r.rules.change) + ", Zelvra " + yes_no(r.rules.zelvra) + ", players at most " +
                             (r.rules.max == 0 ? std::string("no limit") : std::to_string(r.rules.max)) +
                             ", the challenger's stage select " + yes_no(r.rules.stage);
    if (line != r.rules_text) {
        r.rules_text = line;
        online_detail::log("Rooms 2: the room's rules, as the lobby has them: " + line);
    }
}

// 2. The table: its seats, phase, streak, holder, match and last result.
void read_table(StateRead& p)
{
    Room2& r = p.r;
    const Value& table = p.table;
    r.has_a = table["a"].kind == 5;
    r.seat_a = r.has_a ? room2_member_from_json(table["a"]) : Room2Member{};
    r.has_b = table["b"].kind == 5;
    r.seat_b = r.has_b ? room2_member_from_json(table["b"]) : Room2Member{};
    r.phase = text(table["phase"]);
    r.hc_known = table["hc"].kind == 1;
    r.hc = truth(table["hc"], false);
    r.streak = clamped(table["streak"], 0, 9999, 0);
    r.holder = text(table["holder"]);
    r.n = clamped(table["n"], 0, match_max, 0);
    const Value& last = table["last"];
    r.last.result = text(last["result"]);
    r.last.why = text(last["why"]);
    r.last.winner = text(last["winner"]);
    r.last.twice = truth(last["twice"], false);
    p.last_n = clamped(last["n"], 0, match_max, -1);
}

// 3. The bar: this member passed over while the two at the table could not connect.
void read_bar(StateRead& p)
{
    Room2& r = p.r;
    const Value& bar = p.you["bar"];
    const std::string bar_name = settings::clean_name(text(bar["name"]));
    if (!bar_name.empty() && bar_name != r.bar)
        online_detail::log("Rooms 2: passed over in the line while " + bar_name +
                           " is at the table (the two couldn't connect twice in a row), " +
                           std::to_string(clamped(bar["ms"], 0, 10000000, 0) / 1000) + " s at most");
    r.bar = bar_name;
}

// 4. The line, 5. this member's place (a watcher's start, or leaving the
// table for the line, asks to watch) and 6. the watcher count.
void read_line_and_place(StateRead& p)
{
    Room2& r = p.r;
    r.line.clear();
    for (const auto& v : p.state["line"].items)
        r.line.push_back(room2_member_from_json(v));
    const bool old_watcher = r.watcher;
    r.pos = clamped(p.you["pos"], -1, 99, -1);
    r.watcher = truth(p.you["watcher"], false);
    if ((r.watcher && !old_watcher) || (p.old_pos == 0 && r.pos > 0))
        r.watch_wanted = true;
    r.watchers = clamped(p.state["watchers"], 0, 99, 0);
}

// 7. The running match and the side that holds the table in it.
void read_running_match(StateRead& p)
{
    Room2& r = p.r;
    const Value& running = p.table["match"];
    r.match_n = clamped(running["n"], 0, match_max, -1);
    r.match_streak = clamped(running["streak"], 0, 9999, 0);
    r.match_holder = settings::clean_name(text(running["holder"]));
    if (r.match_n < 0) {
        r.match_side.clear();
        r.match_side_n = -1;
    } else if (r.match_n == r.n && (r.phase == "CONNECTING" || r.phase == "PLAYING" || r.phase == "DECIDED")) {
        r.match_side = r.holder == "a" || r.holder == "b" ? r.holder : std::string();
        r.match_side_n = r.match_n;
    } else if (r.match_n != r.match_side_n) {
        const bool a = r.has_a && !r.match_holder.empty() && r.match_holder == r.seat_a.name;
        const bool b = r.has_b && !r.match_holder.empty() && r.match_holder == r.seat_b.name;
        r.match_side = a && !b ? "a" : b && !a ? "b" : "";
        r.match_side_n = r.match_n;
    }
}

// 8. Seatings, for the HUD of a watcher.
void count_seatings(StateRead& p)
{
    Room2& r = p.r;
    if (r.has_a && r.has_b) {
        const std::string key = r.seat_a.name + "|" + r.seat_b.name;
        if ((r.phase == "CONNECTING" && r.n != r.pairs_n) || key != r.pair) {
            r.pairs++;
            if (r.phase == "CONNECTING")
                r.pairs_n = r.n;
            r.pair = key;
            if (p.s.act.mode == 4 && r.watch_start_ms > r.state_ms)
                r.watch_pairs = r.pairs;
        }
    }
    r.state_ms = p.now;
}

// 9. This member's side and READY; a READY change not yet taken shows.
void read_side_and_ready(StateRead& p)
{
    Room2& r = p.r;
    r.side = text(p.you["side"]);
    r.you_ready = truth(p.you["ready"], true);
    r.ready = r.you_ready;
    for (const auto& op : r.ops) {
        if (op.op == "ready")
            r.ready = true;
        else if (op.op == "away")
            r.ready = false;
    }
}

// 10. The seat; one with an empty token leaves the last seat's values.
void read_seat(StateRead& p)
{
    Room2& r = p.r;
    const Value& seat = p.you["seat"];
    const std::string token = text(seat["token"]);
    r.seated = seat.kind == 5 && !token.empty();
    if (!r.seated)
        return;
    r.seat.token = token;
    r.seat.role = text(seat["role"]);
    r.seat.side = text(seat["side"]);
    r.seat.as = text(seat["as"]);
    r.seat.them = text(seat["them"]);
    const std::string wkey = text(seat["wkey"]);
    r.seat.wkey = online_detail::lobby_key(wkey, 32) ? wkey : std::string();
    const Value& peer = seat["peer"];
    r.seat.peer = room2_member_from_json(peer);
    r.seat.cands.clear();
    for (const auto& c : peer["cands"].items)
        if (c.kind == 3)
            r.seat.cands.push_back(c.text);
    r.seat.relay = text(peer["relay"]);
    r.seat.n = clamped(seat["n"], 0, match_max, 0);
}

// 11. The match number of the session's seat; a refusal of an older seat is over.
void follow_session_seat(StateRead& p)
{
    Room2& r = p.r;
    if (r.in_session && r.seated && r.seat.token == r.session_token)
        r.token_n = r.n;
    if (r.refused && !(r.seated && r.seat.token == r.refused_token))
        r.refused = false;
}

// 12. The ready check.
void read_ready_check(StateRead& p)
{
    Room2& r = p.r;
    const Value& ready = p.state["ready"];
    r.ready_on = ready.kind == 5;
    r.ready_you = truth(ready["you"], false);
    r.ready_pos = clamped(ready["pos"], 0, 99, 0);
    if (r.ready_on)
        r.ready_deadline_ms = p.now + clamped(ready["deadline_ms"], 0, 600000, 0);
}

// 15. The status line, logged when it says something new.
void log_status(StateRead& p)
{
    Rooms2& s = p.s;
    const Room2& r = p.r;
    std::string names;
    for (const auto& m : r.line) {
        if (!names.empty())
            names += ",";
        names += m.name + (m.ready ? "" : "*");
    }
    std::string player;
    if (r.pos == 0)
        player = "at the table, side " + r.side;
    else if (r.watcher)
        player = "watching, not in line";
    else
        player = "in line, " + std::to_string(r.pos) + " of " + std::to_string(r.line.size());
    std::string suffix;
    if (r.ready_on)
        suffix = r.ready_you ? ", getting ready" : ", " + std::to_string(r.ready_pos) + " in line getting ready";
    char buf[400];
    std::snprintf(buf, sizeof buf, "Rooms 2: room %s: %s %s vs %s, streak %d (%s), match %d; line [%s]; this player %s%s",
                  s.act.room_code_text().c_str(), r.phase.c_str(), r.has_a ? r.seat_a.name.c_str() : "-",
                  r.has_b ? r.seat_b.name.c_str() : "-", int(r.streak), r.holder.empty() ? "-" : r.holder.c_str(),
                  int(r.n), names.c_str(), player.c_str(), suffix.c_str());
    std::string status = buf;
    if (!r.ready)
        status += " (AWAY)";
    if (status.size() > 399)
        status.resize(399);
    if (status != s.room2_status_line) {
        s.room2_status_line = status;
        online_detail::log(status);
    }
}

// A match of this member's seat voided because its session didn't start:
// the lobby set this member AWAY, or keeps the two apart after twice.
void connect_void_notices(StateRead& p)
{
    Rooms2& s = p.s;
    const Room2& r = p.r;
    const std::string name = settings::clean_name(s.match.peer_name);
    if (r.pos != 0 && !r.you_ready) {
        std::string msg = "Rooms 2: the lobby set this player AWAY (its session didn't start in time)";
        if (r.last.twice)
            msg += "; the second time in a row with " + name + ": the two kept apart a while";
        online_detail::log(msg);
        s.act.notices.push_back({3, r.last.twice ? tr::line(tr::ROOM2_PAIR_BARRED, {{"name", tr::line::plain(name)}})
                                                 : tr::line(tr::ROOM2_SET_AWAY)});
    } else if (r.pos == 0 && r.last.twice) {
        online_detail::log("Rooms 2: couldn't connect with " + name +
                           " twice in a row: the lobby keeps the two apart a while");
        s.act.notices.push_back({3, tr::line(tr::ROOM2_PAIR_BARRED_STAY, {{"name", tr::line::plain(name)}})});
    }
}

// 16. The end of a match, once per match the lobby reports.
void match_ended(StateRead& p)
{
    Room2& r = p.r;
    if (p.last_n < 0 || p.last_n == r.last.n)
        return;
    r.last.n = p.last_n;
    std::string line = "Rooms 2: match " + std::to_string(p.last_n) + " ended: " + r.last.result;
    if (!r.last.why.empty())
        line += " (" + r.last.why + ")";
    if (!r.last.winner.empty())
        line += ", side " + r.last.winner;
    online_detail::log(line);
    if (r.last.result == "forfeit" && r.pos == 0 && !r.last_them.empty()) {
        r.banner = 5;
        r.banner_text = r.last_them;
        r.banner_until_ms = p.now + 4000;
    }
    if (p.old_pos == 0 && p.had_state && r.last.result == "void" && r.last.why == "connect" && !r.test)
        connect_void_notices(p);
}

// 17. The seat's watch key goes to this side's upload when it hosts.
void hand_watch_key(StateRead& p)
{
    Rooms2& s = p.s;
    const Room2& r = p.r;
    online_watch::Watch& watch = s.watch;
    if (!(r.in_session && r.seated && r.seat.token == r.session_token && s.match.hosting && watch.watch_key.empty() &&
          !r.seat.wkey.empty()))
        return;
    watch.watch_key = r.seat.wkey;
    watch.watch_code = r.watch;
    // A match already under way is sent to the room's watchers from now,
    // also when an earlier feed of it gave up.
    if (s.act.mode == 3 && s.match.session && !watch.feed_running())
        watch.feed_begin();
}

}  // namespace

void Rooms2::room2_state(const Value& state)
{
    if (!room2 || state.kind != 5)
        return;
    Room2& r = *room2;
    StateRead p{*this, r, state, state["table"], state["you"], act.now_ms, r.pos, r.have_state};
    read_room(p);
    read_table(p);
    read_bar(p);
    read_line_and_place(p);
    read_running_match(p);
    count_seatings(p);
    read_side_and_ready(p);
    read_seat(p);
    follow_session_seat(p);
    read_ready_check(p);
    // 13. The room's watch code.
    if (state["watch"].kind == 3)
        r.watch = online_detail::lobby_room_code(state["watch"].text) ? state["watch"].text : std::string();
    // 14. The room page's signature.
    r.have_state = true;
    room2_signature(r);
    log_status(p);
    match_ended(p);
    hand_watch_key(p);
    room2_react();
}

void Rooms2::set_room2_test(const std::string& json, const std::string& code)
{
    Value v;
    if (json.empty() || !kxnet::json::parse(json, v)) {
        room2.reset();
        return;
    }
    if (!room2)
        room2 = std::make_unique<Room2>();
    Room2& r = *room2;
    r.stage = 2;
    r.test = true;
    act.room_code = code;
    r.code = code;
    r.mid = "test";
    r.watch_wanted = false;
    r.owner_key = truth(v["room"]["owner"], false) ? std::string(32, '0') : std::string();
    if (truth(v["entering"], false)) {
        r.mid.clear();
        r.have_state = false;
        r.name = text(v["room"]["name"]);
        r.changes++;
        return;
    }
    room2_state(v);
}

bool Rooms2::room2_test_state(const std::string& json, double at_ms)
{
    Value v;
    if (!room2 || !kxnet::json::parse(json, v))
        return false;
    return room2_apply(v, at_ms);
}

}  // namespace online_rooms2
