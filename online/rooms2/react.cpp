// Acting on a Rooms 2 room's state: taking a seat, the same two playing on,
// telling the lobby a "disconnect" for a seat whose session never gets
// going, leaving the table when the room has moved this member on, watching
// the table from the line, and this member's ready check. Also the three
// questions the match step asks of the room: is the winner's sequence still
// running here, has the room moved on from this match, may the view be stale.
#include <algorithm>

#include "board/halden.h"
#include "board/profile.h"
#include "network/web/websocket.h"
#include "online/core/codes.h"
#include "online/core/text.h"
#include "online/rooms2/rooms2.h"

namespace {

// A seat whose session does not get going, or that has none, is told to the
// lobby as a "disconnect" after these waits.
constexpr double not_going_ms = 30000;
constexpr double no_session_wait_ms = 5000;
constexpr double told_again_ms = 30000;
// The winner's sequence: the game's mode byte while it runs, how long the
// game may show a player gone before the sequence counts as over, and its
// time bounds (the frame bound is about 24 s of the game's frames).
constexpr int win_mode = 7;
constexpr double alone_grace_ms = 2000;
constexpr double win_short_ms = 25000;
constexpr double win_long_ms = 55000;
constexpr int64_t win_frames_max = 1437;

std::string disconnect_fields(int32_t n)
{
    return ",\"winner\":\"disconnect\",\"n\":" + std::to_string(n);
}

// How many of the first `pos` line entries are READY, this member's own entry
// (the `pos`-th) always counted; 0 when not READY in the line.
int32_t line_rank_of(const online_rooms2::Room2& r)
{
    if (r.pos <= 0 || !r.ready || int32_t(r.line.size()) < r.pos)
        return 0;
    int32_t rank = 0;
    for (int32_t i = 0; i < r.pos; i++)
        if (i == r.pos - 1 || r.line[size_t(i)].ready)
            rank++;
    return rank;
}

}  // namespace

// The lobby's word for a decided match is not fixed: a plain win may come as
// the winning side in "result" or only in "winner" (with "result" naming the
// kind of ending). A loss is a decided match whose winning side is the other
// one; a voided match is nobody's loss.
bool room2_lost(const online_rooms2::Room2& r)
{
    const std::string& side = r.seat.side;
    if (r.last.result == "a" || r.last.result == "b")
        return r.last.result != side;
    if (r.last.result == "void")
        return false;
    return (r.last.winner == "a" || r.last.winner == "b") && r.last.winner != side;
}

namespace online_rooms2 {

void Rooms2::room2_react()
{
    if (!room2)
        return;
    {
        const Room2& r = *room2;
        if (r.stage != 2 || !r.have_state || r.test)
            return;
    }
    Room2& r = *room2;
    const double now = act.now_ms;
    const int32_t n = r.n;

    // 1. A new seat; one whose token was used or given up is not taken again.
    if (r.pos == 0 && r.seated && r.seat.token != r.session_token && r.seat.token != r.refused_token) {
        if (room2_win_sequence() || room2_wait_holder())
            return;
        room2_seat();
        return;
    }

    // 2. The same two play on with a token whose session ended or never went.
    if (r.pos == 0 && r.seated && !r.in_session && !r.again_token.empty() && r.again_token == r.seat.token &&
        r.phase == "PLAYING" && n != r.decided_n) {
        online_detail::log("Rooms 2: the same two play on (match " + std::to_string(n) +
                           "): their session started again");
        r.again_token.clear();
        r.session_token.clear();
        if (!room2_win_sequence())
            room2_seat();
        return;
    }

    // 3. A session that does not get going while the table plays.
    if (r.in_session && match.session && match.session->state() != 1 && (r.phase == "PLAYING" || r.phase == "DECIDED") &&
        r.decided_n != n) {
        if (r.no_session_ms == 0)
            r.no_session_ms = now;
        if (now - r.no_session_ms >= not_going_ms) {
            online_detail::log("Rooms 2: the session not going for " +
                               std::to_string(int((now - r.no_session_ms) / 1000)) + " s, the table " + r.phase +
                               ": disconnect told");
            r.decided_n = n;
            r.no_session_ms = 0;
            room2_send("result", disconnect_fields(n), true, n);
            r.refused_token = r.seat.token;
            hooks.stop_activity(true, 0);
            return;
        }
    } else {
        r.no_session_ms = 0;
    }

    // 4. Seated with no session while the table plays.
    if (r.pos == 0 && r.seated && !r.in_session && act.mode == 0 && r.phase == "PLAYING" &&
        (r.seat.token == r.refused_token || r.seat.token == r.session_token) && r.seat.token != r.again_token) {
        if (r.no_session_since_ms <= 0)
            r.no_session_since_ms = now;
        const bool told_before = r.seat.token == r.told_token;
        const double wait = told_before ? told_again_ms : r.seat.token == r.refused_token ? 0 : no_session_wait_ms;
        const double from = told_before ? std::max(r.told_ms, r.no_session_since_ms) : r.no_session_since_ms;
        if (n != r.told_n && n != r.decided_n && now - from >= wait) {
            online_detail::log("Rooms 2: seated with no session, the table playing match " + std::to_string(n) +
                               ": disconnect told");
            r.decided_n = r.told_n = n;
            r.told_token = r.seat.token;
            r.told_ms = now;
            if (r.seat.token != r.refused_token)
                r.again_token = r.seat.token;
            room2_send("result", disconnect_fields(n), true, n);
        }
    } else {
        r.no_session_since_ms = 0;
    }

    // 5. A state from before this seat leaves the seat alone.
    const bool stale = r.in_session && n < r.seat_n;
    if (stale && r.stale_logged_n != n) {
        r.stale_logged_n = n;
        online_detail::log("Rooms 2: a state from before this seat (match " + std::to_string(n) + " < " +
                           std::to_string(r.seat_n) + "): the seat kept");
    }

    if (!stale) {
        // 6. The other player has left the table.
        if (r.pos == 0 && r.in_session && !r.seated && !room2_win_sequence()) {
            online_detail::log("Rooms 2: the other player's no longer at the table: the session ended");
            if (act.mode == 3) {
                const uint8_t mine = match.hosting ? 1 : 2;
                const uint8_t settled = match.score.players & 3;
                if (match.versus_seen && settled != 3 && (settled & mine))
                    match.ended(tr::line(tr::ROOM2_WON_STAYS), false);
                else
                    match.ended(tr::line(tr::ROOM2_FORFEIT, {{"name", tr::line::plain(match.opponent())}}), false);
            }
            hooks.stop_activity(true, 2);
        }

        // 7. Back to the line or to watching.
        if (room2 && (room2->pos > 0 || room2->watcher) && room2->in_session && !room2_win_sequence())
            room2_unseat(!room2->watcher && room2_lost(*room2));
    }
    if (room2) {
        Room2& s = *room2;
        // 8. A later seat does not count as staying on.
        if (s.pos != 0 && !s.in_session) {
            s.last_them.clear();
            s.last_token.clear();
        }
        // 9.
        if (s.in_session && (s.banner == 1 || s.banner == 4) && !room2_moving_on())
            s.banner = 0;
    }

    // 10. What the record still has to do, whatever ended above.
    if (!room2)
        return;
    Room2& s = *room2;
    if ((s.pos > 0 || s.watcher) && s.watch_wanted && !s.watch.empty() && s.has_a && s.has_b && act.mode == 0 &&
        now >= s.watch_retry_ms)
        watch.watch_begin(s.watch);
    if (!room2)
        return;
    Room2& t = *room2;

    if (t.ready_you && !t.ready_told) {
        t.ready_told = true;
        t.ready_pressed = false;
        const int seconds = int((t.ready_deadline_ms - now) / 1000 + 0.5);
        online_detail::log("Rooms 2: getting ready: seated in " + std::to_string(seconds) +
                           " s (AWAY: the menu's SKIP THIS TURN)");
        act.notices.push_back({5, tr::line(tr::ROOM2_CHIP_YOUR_TURN)});
        t.ready_test_ms = room2_ready_test == "now" || room2_ready_test == "esc" ? now + 1000 : 0;
    } else if (!t.ready_you) {
        t.ready_told = false;
    }

    const int32_t rank = line_rank_of(t);
    if (rank == 1 && !t.ready_you && t.line_rank != 1 && t.has_a && t.has_b) {
        t.banner = 3;
        t.banner_until_ms = now + 4000;
    }
    t.line_rank = rank;
}

bool Rooms2::room2_win_sequence() const
{
    if (!room2)
        return false;
    const Room2& r = *room2;
    if (!r.in_session || !r.win_armed || act.mode != 3 || !match.session || r.win_ms <= 0)
        return false;
    const double now = act.now_ms;

    const hdn::Profile* p = match.board ? match.board->profile : nullptr;
    const bool g = !p || !p->mode_addr || online_match::ram_byte(*match.board, p->mode_addr) == win_mode;
    bool board_part = false;
    if ((match.score.seen[2] & 3) == 3) {
        room2_win_timer_ms = 0;
        board_part = g;
    } else {
        if (room2_win_timer_ms <= 0)
            room2_win_timer_ms = now;
        board_part = (match.confirmed_score.score.players & 3) == 3 && g && now - room2_win_timer_ms < alone_grace_ms;
    }
    if (!board_part)
        return false;

    const double since = now - r.win_ms;
    const int64_t frames = int64_t(match.session->confirmed()) - int64_t(r.win_frames);
    return since < win_short_ms || (frames <= win_frames_max && since < win_long_ms);
}

bool Rooms2::room2_moving_on() const
{
    if (!room2 || !room2->in_session)
        return false;
    const Room2& r = *room2;
    if (r.ready_on && !r.ready_you)
        return true;
    if (std::none_of(r.line.begin(), r.line.end(), [](const Room2Member& m) { return m.ready; }))
        return false;
    const int32_t d = r.decided_n;
    if (d == r.n)
        return r.phase == "PLAYING" || r.phase == "DECIDED" || r.phase == "READY";
    if (d >= 0 && r.n == d + 1)
        return r.phase == "PLAYING";
    return false;
}

bool Rooms2::room2_unsure(double age_ms)
{
    if (!room2 || room2->test)
        return false;
    Room2& r = *room2;
    if (r.socket && r.socket->state() == 1)
        return false;
    if (!(act.now_ms - r.state_time_ms > age_ms))
        return false;
    r.poll_next_ms = std::min(r.poll_next_ms, act.now_ms);
    return true;
}

}  // namespace online_rooms2
