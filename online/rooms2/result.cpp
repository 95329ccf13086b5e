// A seated match's result told to its Rooms 2 room. The lobby keeps the table
// and decides; each seated player tells it what its own board saw, once per
// match number, from confirmed frames only (a rolled-back frame may still
// change who won). Also the end of a seat's session: what it means for the
// room ("disconnect", "desync", or the line moving on) and the line that
// closes the match on screen.
#include <algorithm>

#include "online/core/codes.h"
#include "online/core/text.h"
#include "online/rooms2/rooms2.h"

namespace {

constexpr double banner_long_ms = 600000;
constexpr double out_every_ms = 5000;
constexpr int32_t out_tries_max = 3;

std::string result_fields(const std::string& winner, int32_t n)
{
    return ",\"winner\":\"" + winner + "\",\"n\":" + std::to_string(n);
}

// Who the room calls next, as the decision's log line tells it.
std::string next_text(const online_rooms2::Room2& r)
{
    for (const online_rooms2::Room2Member& m : r.line)
        if (m.ready)
            return m.name + " is next";
    return "nobody READY in the line: the two play on";
}

}  // namespace

namespace online_rooms2 {

void Rooms2::room2_decided()
{
    if (!room2 || act.mode != 3 || !match.session || match.session->state() != 1)
        return;
    Room2& r = *room2;
    const double now = act.now_ms;
    const uint8_t mine = match.hosting ? 1 : 2;
    const std::string own = match.hosting ? "a" : "b";

    // The result code: the game's round count decides when it has one, else
    // who is still in the game once the match has run with both in.
    int R = -1;
    bool usable = true;
    const int32_t rounds = match.confirmed_score.rounds_to_win;
    if (rounds >= 1 && rounds <= 5) {
        R = match.confirmed_score.winner;
        if (R < 0)
            R = 3;
    } else {
        R = match.confirmed_score.score.players & 3;
        usable = match.confirmed_score.versus;
    }

    bool called = false;  // the room has called the next pair and this side won
    if (R == 3 || !usable) {
        if (R == 3)
            r.decided_pending = true;
    } else {
        const bool won = (R & mine) != 0;
        if (r.decided_pending && r.decided_n != r.n && (r.phase == "PLAYING" || r.phase == "DECIDED")) {
            const std::string winner = R == 1 ? "a" : R == 2 ? "b" : "draw";
            r.decided_n = r.n;
            r.decided_pending = false;
            room2_send("result", result_fields(winner, r.n), true, r.n);
            r.result_n = r.n;
            r.result_won = won;
            seat_result(won);
            const std::string who = R == 0 ? std::string("a draw") : won ? std::string("this player won")
                                                                         : match.opponent() + " won";
            online_detail::log("Rooms 2: match " + std::to_string(r.n) + " decided: " + who + " (side " + winner +
                               "); " + next_text(r));
        }
        if (!r.decided_pending && r.decided_n >= 0) {
            if (R != 0) {
                const bool moving_on = room2_moving_on();
                if (moving_on && won && r.banner != 4) {
                    r.banner = 4;
                    r.banner_until_ms = now + banner_long_ms;
                } else if (moving_on && !won && r.banner != 1) {
                    const std::string next = room2_line_name(r);
                    online_detail::log("Rooms 2: the line moves on: " + next +
                                       " next (this player's Start for a rematch held)");
                    r.banner = 1;
                    r.banner_text = next;
                    r.banner_until_ms = now + banner_long_ms;
                }
                // This board still shows the lost match while the room plays
                // the next one: ask the lobby to move on, a few times at most.
                if (!won && !(match.score.seen[2] & mine) && moving_on && r.phase == "PLAYING") {
                    const std::string fields = ",\"out\":" + std::to_string(r.decided_n);
                    if (r.out_n != r.decided_n) {
                        r.out_n = r.decided_n;
                        r.out_tries = 0;
                        online_detail::log("Rooms 2: out of match " + std::to_string(r.decided_n) + ", " +
                                           room2_line_name(r) + " READY: the lobby told to move on");
                        room2_send("out", fields, false, -1);
                        r.out_tries++;
                        r.out_next_ms = now + out_every_ms;
                    } else if (r.out_tries < out_tries_max && now >= r.out_next_ms) {
                        room2_send("out", fields, false, -1);
                        r.out_tries++;
                        r.out_next_ms = now + out_every_ms;
                    }
                }
            }
            // The winner's sequence: armed once a decision stands.
            if (!r.win_armed) {
                r.win_ms = now;
                r.win_frames = int32_t(match.session->confirmed());
            }
            r.win_armed = true;
            if (!(R != 0 && won && r.phase == "READY"))
                return;
            called = true;
        }
    }

    if (!called) {
        // No decision of this board's own stands.
        if (r.win_armed) {
            r.win_armed = false;
            r.start_pressed = false;
            r.pressed = false;
            r.pressed2 = false;
        }
        const bool someone_ready =
            std::any_of(r.line.begin(), r.line.end(), [](const Room2Member& m) { return m.ready; });
        if (!(match.versus_seen && match.score.seen[2] == mine && (r.phase == "DECIDED" || r.phase == "READY") &&
              someone_ready && act.mode == 3))
            return;
        online_detail::log("Rooms 2: the room decided, this game's own decision not come, this player alone in "
                           "the game: its win told, the board still");
        if (r.decided_n != r.n) {
            r.decided_n = r.n;
            room2_send("result", result_fields(own, r.n), true, r.n);
        }
    }

    // The winner is called: the board stays still until the next pair sits.
    if (act.mode == 3 && !room2_win_sequence()) {
        online_detail::log("Rooms 2: won, " + room2_line_name(r) +
                           " called: the board still till the next pair's seated");
        match.ended(tr::line(tr::ROOM2_WON_STAYS), false);
        hooks.stop_activity(true, 2);
    }
}

void Rooms2::room2_session_ended(const kxnet::Session::Event& event)
{
    if (!room2)
        return;
    Room2& r = *room2;
    const int e = match.session ? int(match.session->end()) : 0;
    const int quit_reason = match.session ? match.session->peer_quit_reason() : 0;

    bool moved_on = false;
    if (e == 2 && quit_reason == 2)
        moved_on = true;
    else if (e == 2 || e == 3)
        moved_on = r.decided_n >= 0 && r.decided_n == r.n && r.win_armed &&
                   (room2_moving_on() || r.phase == "READY");

    if (act.mode != 3) {
        // The session never got to the match: this seat is not taken again,
        // and the link counts as old so that a fresh one is gathered.
        r.refused_token = r.session_token;
        r.gathered_ms = std::min(r.gathered_ms, act.now_ms - room2_regather_ms);
        r.refused = true;
        if (match.game.zelvra_refused)
            online_detail::log("Rooms 2: the host's start had Zelvra otherwise than the match's terms: it can't be "
                               "played");
        const std::string report =
            match.room_link ? match.room_link->report([](const std::string& w) { return online_detail::mask_list({w}); })
                      : std::string();
        const std::string name = online_menu::clean_name(match.peer_name.empty() ? match.opponent() : match.peer_name);
        online_detail::log("Rooms 2: the session with " + name + " didn't get going (" + event.text + "): " + report +
                           "; the lobby moves on");
    } else {
        std::string winner;
        if (e == 4)
            winner = "desync";
        else if (!moved_on && e != 1)
            winner = "disconnect";
        const int32_t m = r.token_n >= 0 ? r.token_n : r.seat_n;
        if (!winner.empty() && m >= 0 && m <= r.n && r.decided_n < m) {
            r.decided_n = m;
            room2_send("result", result_fields(winner, m), true, m);
        }
        const std::string name = match.opponent();
        const std::string tail = !winner.empty() ? ": result " + winner
                                 : moved_on      ? std::string(": the room's line moved on")
                                                 : std::string();
        online_detail::log("Rooms 2: the session with " + name + " ended: " + event.text + tail);
        r.again_token = r.session_token;

        tr::line line;
        if (moved_on) {
            const uint8_t mine = match.hosting ? 1 : 2;
            const bool told = r.result_n >= 0 && r.result_n == m;
            if ((told && r.result_won) || (!told && (match.score.players & mine)))
                line = tr::line(tr::ROOM2_WON_STAYS);
            else
                line = tr::line(tr::ROOM2_LOST_NEXT, {{"name", tr::line::plain(room2_line_name(r))}});
        } else if (e == 2) {
            line = tr::line(tr::OPPONENT_LEFT, {{"name", tr::line::plain(name)}});
        } else if (e == 3) {
            line = tr::line(tr::OPPONENT_STOPPED, {{"name", tr::line::plain(name)}});
        } else if (e == 4) {
            line = tr::line(tr::MATCH_OUT_OF_STEP);
        } else {
            line = tr::line::plain(event.text);
        }
        match.ended(line, e == 3);
        act.notices.push_back({1, act.last.reason});
    }
    hooks.stop_activity(true, 0);
    if (room2)
        room2_react();
}

}  // namespace online_rooms2
