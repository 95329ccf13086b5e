// Who has to press Start: at a match's start, and for a rematch after a
// versus match, read from the two players' input histories and the score's
// players-in-game bytes.
#include <cstdio>

#include "online/core/text.h"
#include "online/match/match.h"

namespace {

constexpr uint16_t start_bit = 1u << 8;
// How far back before the frame the game put a player out a Start press still
// counts as pressed for the next match (about three seconds).
constexpr size_t out_lookback = 172;

// True on the frame where Start goes down, not while it is held. With Start bits 0, 1, 1, 0, 1 the
// presses are at 1 and 4. Frame 0 has no earlier frame, so a bit set there counts as a press.
bool pressed_at(const std::vector<uint16_t>& h, size_t i)
{
    return (h[i] & start_bit) && (i == 0 || !(h[i - 1] & start_bit));
}

std::string format(const char* fmt, int player, size_t a, size_t b, size_t c)
{
    char buf[160];
    std::snprintf(buf, sizeof buf, fmt, player, a, b, c);
    return buf;
}

}  // namespace

namespace online_match {

// Says whose Start is missing: 1 this side and 2 the other at the match's start, 3 this side and 4
// the other for a rematch, 0 nobody. If both are missing, this side is named. Scan positions are
// kept between calls, so each call reads only the frames added since the last one.
int Match::start_wait() const
{
    if (act.mode != 3 || !session)
        return 0;
    const std::vector<uint16_t>* hist[2] = {&session->local_inputs(), &session->remote_inputs()};
    // From here on index 0 is the host and 1 the joining side, on both machines. This matches the
    // bits of score.players.
    if (!hosting)
        std::swap(hist[0], hist[1]);
    for (int k = 0; k < 2; k++) {
        if (start_pressed[k])
            continue;
        const std::vector<uint16_t>& h = *hist[k];
        for (; start_scan[k] < h.size(); start_scan[k]++) {
            // A held Start is enough here. The scan looks for the bit itself, not for a fresh
            // press as the rematch scan does.
            if (h[start_scan[k]] & start_bit) {
                start_pressed[k] = true;
                break;
            }
        }
    }
    // Tested after the scan above, so start_pressed is up to date even when a seated match reports
    // nothing to wait for.
    if (hooks.seated() && !versus_seen)
        return 0;
    const int me = hosting ? 0 : 1;
    if (!start_pressed[me])
        return 1;
    if (!start_pressed[1 - me])
        return 2;
    if (!versus_seen)
        return 0;

    bool waits[2] = {};
    for (int k = 0; k < 2; k++) {
        const uint8_t bit = static_cast<uint8_t>(1u << k);
        if (score.players & bit) {
            // All ones means the player is not out. Setting it whenever they are in the game makes
            // the next time they go out start a new search with no press carried over.
            out_scan[k] = ~0ull;
            pressed_since_out[k] = false;
            continue;
        }
        if (score.seen[2] & bit)
            continue;
        const std::vector<uint16_t>& h = *hist[k];
        const size_t known = h.size();
        if (out_scan[k] == ~0ull) {
            // The frame is capped at the history's length, so the look back below stays inside it.
            out_scan[k] = std::min<uint64_t>(out_frame[k], known);
            const size_t from = static_cast<size_t>(out_scan[k]);
            // Catches a press made just before the player went out. With from at 1000 it checks
            // frames 999 down to 828. With from at 50 it stops at frame 0.
            for (size_t back = 1; back <= out_lookback && back <= from; back++) {
                const size_t i = from - back;
                if (pressed_at(h, i)) {
                    pressed_since_out[k] = true;
                    online_detail::log(format("player %d pressed Start at frame %zu, %zu frames before they went out at %zu",
                                              k + 1, i, from - i, from));
                    break;
                }
            }
            // Used only by the log line below, to tell a press found in frames that were already
            // there when the player was first seen out.
            out_seen[k] = known;
            online_detail::log(format("player %d out of the game at frame %zu (seen at %zu)", k + 1, from,
                                      static_cast<size_t>(out_seen[k]), 0));
        }
        // Goes on from where the last call stopped and ends at the first press. Without a press,
        // out_scan rests at the history's end until more frames arrive.
        for (; !pressed_since_out[k] && out_scan[k] < known; out_scan[k]++) {
            const size_t i = static_cast<size_t>(out_scan[k]);
            if (pressed_at(h, i)) {
                pressed_since_out[k] = true;
                char buf[160];
                std::snprintf(buf, sizeof buf, "player %d pressed Start at frame %zu%s", k + 1, i,
                              i < out_seen[k] ? " (before the reading caught up: missed before)" : "");
                online_detail::log(buf);
            }
        }
        waits[k] = !pressed_since_out[k];
    }
    if (waits[me])
        return 3;
    if (waits[1 - me])
        return 4;
    return 0;
}

// True when a player who was out after the versus has pressed Start but is not yet in the game,
// while whoever stayed in still is. If player 1 stayed (a = 1) and s is still 1, a press by player
// 2 gives true. Once s is 3 it is false again.
bool Match::rematch_coming() const
{
    if (act.mode != 3 || !session || !versus_seen || after_versus_players == 3)
        return false;
    // Called for its effect: it brings pressed_since_out up to date. The result is not needed.
    start_wait();
    const uint8_t s = score.players & 3;
    const uint8_t a = after_versus_players & 3;
    if (a & ~s)
        return false;
    for (int k = 0; k < 2; k++) {
        const uint8_t bit = static_cast<uint8_t>(1u << k);
        if (!(a & bit) && !(s & bit) && pressed_since_out[k])
            return true;
    }
    return false;
}

}  // namespace online_match
