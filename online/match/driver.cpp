// The match driver's share of the controller's poll and step: the match's
// start, the periodic statistics lines, the automatic input delay, the
// session step of one frame and what follows it (the per-frame score hook,
// the score counted from confirmed frames, the players in the game), and the
// select's checks before a step.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "board/guest_memory.h"
#include "board/halden.h"
#include "board/profile.h"
#include "online/core/text.h"
#include "online/match/match.h"
#include "online/match/rules.h"

namespace {

// The environment is read once, on the first call; changing the variable later has no effect.
bool sel_log_switch()
{
    static std::once_flag once;
    static bool on = false;
    std::call_once(once, [] { on = std::getenv("KX3_TEST_SEL_LOG") != nullptr; });
    return on;
}

}  // namespace

namespace online_match {

// Address 0 stands for a byte the profile doesn't have. It gives -1, which is also what begin()
// sets select_byte to.
int ram_byte(const hdn::Halden& board, uint32_t address)
{
    return address ? hdn::guest_byte(board.ram, address) : -1;
}

// Clears what the last match left behind before the first step of the new one, then leaves the
// counting to advance() and after_advance().
void Match::begin(const std::string& name)
{
    act.mode = 3;
    match_start_ms = act.now_ms;
    stats_ms = act.now_ms;
    step_stats = StepStats{};
    act.notices.push_back({0, tr::line(tr::PLAYING_PRESS_START, {{"name", tr::line::plain(name)}})});
    const tr::line said = match_said();
    act.notices.push_back({3, said});
    online_detail::log("this match: " + said.en());
    relay_blocked = act.lobby && room_link && room_link->via_relay() && room_link->local_blocked();
    score = kx3net::Score{};
    autodelay = kxnet::AutoDelay{};
    confirmed_score = ConfirmedScore{};
    versus_seen = false;
    rounds_seen = 0;
    round_frame = 0;
    // Marks each slot as empty. Without this, frame 12 of the last match could pass for frame 12
    // of this one in read_confirmed.
    for (FrameScore& f : frame_scores)
        f.frame = 0xFFFFFFFF;
    connect_failures = 0;
    select_byte = -1;
    select_frame = -1;
    prev_seen_players = 0;
    // after_advance stores only values other than 3 here, so 3 means that no versus has ended yet.
    after_versus_players = 3;
    prev_players = 0;
    for (int p = 0; p < 2; ++p) {
        // All bits set means "not out yet"; after_advance puts a real input index here when the
        // player drops out.
        out_frame[p] = ~0ull;
        start_scan[p] = 0;
        start_pressed[p] = false;
        out_scan[p] = ~0ull;
        pressed_since_out[p] = false;
    }
    act.search_note = {};
}

// When the session doesn't step, the board hasn't moved and the score isn't counted, so no frame
// is counted twice.
bool Match::advance(uint16_t word)
{
    if (!session->step(word))
        return false;
    score.frame(*board);
    return true;
}

void Match::after_advance()
{
    // Installed once and kept. Each frame's score bytes go into a ring, in the slot given by the
    // frame number modulo the size. The number is stored only when the bytes could be read, so
    // read_confirmed passes over a frame that has none.
    if (!game.on_frame) {
        game.on_frame = [this](uint32_t frame) {
            FrameScore& entry = frame_scores[frame % frame_scores.size()];
            if (kx3net::Score::bytes(*board, entry.score))
                entry.frame = frame;
        };
    }
    // Read anew until both players have been seen in play, then left alone, so a later change of
    // the setting doesn't alter a match under way.
    if (!versus_seen)
        confirmed_score.rounds_to_win = rounds_to_win();
    read_confirmed();
    if (confirmed_score.score.players == 3)
        confirmed_score.versus = true;
    if (score.players == 3)
        versus_seen = true;
    // players is a mask with 3 for both sides. On leaving 3 the new value is kept: going from 3 to
    // 1 stores 1.
    const uint8_t s = score.players;
    if (prev_players == 3 && s != 3)
        after_versus_players = s;
    prev_players = s;
    const uint8_t bits = score.seen[2];
    const uint64_t known = session->local_inputs().size();
    // A player's bit that was set last time and is clear now means that player has just gone out.
    // The index of the latest local input is noted: with 120 inputs known it is 119, and with none
    // it is 0.
    for (int p = 0; p < 2; ++p)
        if ((prev_seen_players & (1 << p)) && !(bits & (1 << p)))
            out_frame[p] = known ? known - 1 : 0;
    prev_seen_players = bits;
}

// Every 10 seconds or more, prints what happened since the last lines. The session's counters run
// on for the whole match, so step_stats holds the totals as last printed and the lines show the
// differences.
void Match::statistics_lines()
{
    if (stats_ms <= 0 || act.now_ms - stats_ms < 10000)
        return;
    kxnet::Session& s = *session;
    const kxnet::Session::Stats& st = s.stats();
    StepStats& was = step_stats;
    const uint64_t rollbacks = st.rollbacks - was.rollbacks;
    const uint64_t reruns = st.rerun_frames - was.rerun_frames;
    // In lockstep the larger of the two delays is the one reported.
    const int delay = s.lockstep() ? std::max(s.config().delay, s.lockstep_delay()) : s.config().delay;
    char line[512];
    std::string tail = room_link && room_link->via_relay() ? ", through a relay" : "";
    if (st.lockstep_waits)
        tail += ", " + std::to_string(st.lockstep_waits) + " waits for the other side's input in the select, all match";
    // The average is frames run again per rollback: 30 frames over 12 rollbacks print as 2.5. No
    // rollbacks print 0.0 instead of dividing by zero.
    std::snprintf(line, sizeof line,
                  "online: frame %u, ping %.0f ms, delay %d, %" PRIu64 " rollbacks (%.1f frames on average, %d the most "
                  "in the last second), %" PRIu64 " stalls for the other side, %" PRIu64
                  " waits to keep in time, %.1f frames ahead%s\n",
                  s.frame(), st.ping_ms, delay, rollbacks, rollbacks ? double(reruns) / double(rollbacks) : 0.0,
                  st.max_rollback, st.stalls - was.stalls, st.sync_skips - was.sync_skips, double(st.ahead),
                  tail.c_str());
    std::fputs(line, stderr);
    const uint64_t steps = st.steps - was.steps;
    // These figures are divided by the steps taken since the last lines, so with no new steps the
    // line is left out.
    if (steps > 0) {
        const double n = double(steps);
        const double save = st.save_ms - was.save_ms, advance = st.advance_ms - was.advance_ms;
        const double rerun = st.rerun_ms - was.rerun_ms, hash = st.hash_ms - was.hash_ms;
        std::snprintf(line, sizeof line,
                      "online: a frame's step %.2f ms on average, %.1f the worst: its save %.2f, its frame %.2f, frames "
                      "run again %.2f, the desync check %.2f; of late a step %.2f, a frame run again %.2f: %d frames "
                      "can be run again here, %d there\n",
                      (save + advance + rerun + hash) / n, st.worst_step_ms, save / n, advance / n, rerun / n, hash / n,
                      st.step_avg_ms, st.rerun_avg_ms, autodelay.rollback_room(st), st.peer_room);
        std::fputs(line, stderr);
    }
    // The sound line appears only when one of its four counters has moved.
    if (game.late_effects != was.late_effects || game.wrong_guesses != was.wrong_guesses ||
        game.held_music != was.held_music || game.held_behind != was.held_behind) {
        std::snprintf(line, sizeof line,
                      "online: the sound: %" PRIu64 " effects sent late (their frame's guess hadn't them), %" PRIu64
                      " a guess's never made (heard), music held for its frame's inputs in %" PRIu64
                      " frames (%u frames ahead at most this match), %" PRIu64 " frames' effects behind it\n",
                      game.late_effects - was.late_effects, game.wrong_guesses - was.wrong_guesses,
                      game.held_music - was.held_music, game.max_hold, game.held_behind - was.held_behind);
        std::fputs(line, stderr);
    }
    // Must stay after the printing: from here on the current totals are the base for the next
    // differences.
    was.rollbacks = st.rollbacks;
    was.rerun_frames = st.rerun_frames;
    was.stalls = st.stalls;
    was.sync_skips = st.sync_skips;
    was.steps = st.steps;
    was.save_ms = st.save_ms;
    was.advance_ms = st.advance_ms;
    was.rerun_ms = st.rerun_ms;
    was.hash_ms = st.hash_ms;
    was.late_effects = game.late_effects;
    was.wrong_guesses = game.wrong_guesses;
    was.held_music = game.held_music;
    was.held_behind = game.held_behind;
    was.max_hold = game.max_hold;
    // The worst step is a maximum, which can't be subtracted like a total, so it is reset for each
    // period.
    s.reset_worst_step();
    stats_ms = act.now_ms;
}

// Tells the session how many frames can be run again here and, with the automatic delay on, lets
// autodelay choose the input delay.
void Match::steer_delay()
{
    kxnet::Session& s = *session;
    const int room = autodelay.rollback_room(s.stats());
    // Limited to 0 to 30 before the cast, as -1 would otherwise turn into 255.
    s.set_room(uint8_t(room < 0 ? 0 : room > 30 ? 30 : room));
    if (!auto_delay)
        return;
    // Slow means over 7 ms on average for saving and advancing one frame: 4500 ms over 600 steps
    // is 7.5 and counts.
    const bool slow = s.stats().steps > 0 && (s.stats().save_ms + s.stats().advance_ms) / double(s.stats().steps) > 7.0;
    // Updated only until the first delay is chosen; after that the verdict stays as it was.
    if (!auto_delay_chosen)
        autodelay.slow = slow;
    if (score.rounds != uint32_t(rounds_seen)) {
        rounds_seen = int32_t(score.rounds);
        round_frame = s.frame();
    }
    // True for 90 frames after the round count changes: a change seen at frame 1000 counts up to
    // frame 1089. The test for rounds above 0 keeps the start of a match out.
    const bool recent = rounds_seen > 0 && s.frame() - round_frame < 90;
    const int want = autodelay.update(s, act.now_ms, recent);
    const int cur = s.config().delay;
    // A negative answer changes nothing, and the delay set is at most 15.
    if (want >= 0 && want != cur) {
        s.set_delay(want < 15 ? want : 15);
        online_detail::log(auto_delay_chosen
                               ? "input delay " + std::to_string(cur) + " to " + std::to_string(want) + " (" +
                                     autodelay.note + ")"
                               : "Auto input delay " + std::to_string(want) + " (" + autodelay.note + ")");
        auto_delay_chosen = true;
    } else if (want == cur && !auto_delay_chosen) {
        // A first choice equal to the current delay needs no change but still counts as chosen,
        // and is logged once.
        online_detail::log("Auto input delay " + std::to_string(want) + " (" + autodelay.note + ")");
        auto_delay_chosen = true;
    }
}

// Gives 0 when the profile doesn't say where the setting is; read_confirmed then decides no
// winner.
int32_t Match::rounds_to_win() const
{
    const hdn::Profile* p = board->profile;
    if (!p || !p->settings_base || p->vs_rounds_setting < 0)
        return 0;
    const uint64_t at = uint64_t(p->settings_base) + uint64_t(p->vs_rounds_setting);
    return hdn::guest_byte(board->backup, at, 0);
}

// Feeds each frame below the confirmed mark once, in order, so a guess that is later rolled back
// can't decide a match. The winner is worked out by arming at 0-0 and disarming on a result.
void Match::read_confirmed()
{
    ConfirmedScore& c = confirmed_score;
    const uint32_t upto = session->confirmed();
    const int R = c.rounds_to_win;
    for (; c.next_frame < upto; ++c.next_frame) {
        const FrameScore& e = frame_scores[c.next_frame % frame_scores.size()];
        // The slot holds another frame or none, so this frame is passed over.
        if (e.frame != c.next_frame)
            continue;
        // Comes before the check of R, so the confirmed score is followed even when the rounds
        // needed aren't known.
        c.score.feed(e.score);
        if (R < 1 || R > 5)
            continue;
        const int a = e.score[0], b = e.score[1];
        // With R at 2, a score of 2-1 makes the winner 1 and 1-2 makes it 2. Disarming keeps the
        // same final score from deciding again on the next frame.
        if (c.armed && (a >= R || b >= R) && a != b) {
            c.winner = b < a ? 1 : 2;
            c.armed = 0;
            c.both_reached = 0;
        } else if (c.armed && a >= R && b >= R) {
            // Both have reached R with equal scores, such as 2-2. Nothing is decided yet: 3-2
            // would still win through the branch above, while a return to 0-0 is taken as a draw,
            // winner 0.
            c.both_reached = 1;
        } else if (c.armed && c.both_reached && a == 0) {
            if (b == 0) {
                c.winner = 0;
                c.armed = 0;
                c.both_reached = 0;
            }
        } else if (!c.armed && a < R && b < R && a == 0 && b == 0 && (e.score[2] & 3) == 3) {
            // Ready for a new match only at 0-0 with both low bits of the third score byte set; -1
            // is "not decided".
            c.armed = 1;
            c.both_reached = 0;
            c.winner = -1;
        }
    }
}

void Match::select_checks()
{
    kxnet::Session& s = *session;
    const hdn::Profile* p = board->profile;
    const int sel = p ? ram_byte(*board, p->select_mode_addr) : -1;
    if (sel != select_byte) {
        // 5 is the byte's value during the select, so a change away from it ends one.
        if (select_byte == 5)
            ++selects_ended;
        select_byte = sel;
        if (sel == 5 || s.lockstep())
            online_detail::log("the select's byte " + std::to_string(sel) + " at frame " + std::to_string(s.frame()));
    }
    if (sel_log_switch() && p) {
        const int m = ram_byte(*board, p->mode_addr);
        // In mode 5 the screen is the byte 8 past the mode's; other modes are kept negated, so
        // mode 3 is -3 and can't be mistaken for screen 3.
        const int screen = m == 5 ? ram_byte(*board, p->mode_addr + 8) : -m;
        if (screen != sel_log_screen) {
            sel_log_screen = screen;
            online_detail::log("(test) the mode " + std::to_string(m) + ", its screen " + std::to_string(screen) +
                               " at frame " + std::to_string(s.frame()));
        }
    }
    // Holds the first frame seen outside the select and keeps it on later calls; going back into
    // the select clears it to -1.
    if (sel == 5)
        select_frame = -1;
    else if (select_frame < 0)
        select_frame = int32_t(s.frame());
    if (s.lockstep()) {
        s.set_lockstep(false);
        online_detail::log("the character select over: rollback again, input delay " + std::to_string(s.config().delay) +
                           " (frame " + std::to_string(s.frame()) + ", " + std::to_string(s.confirmed()) + " confirmed)");
    }
}

}  // namespace online_match
