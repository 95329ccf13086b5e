/*
 * Turns measured ping, jitter and stalls into the input delay to use next. update derives the need
 * from the link figures, then deals in turn with a lasting need, a burst of stalls, the climb to a
 * raised target and a lowering. It sees progress only through the current delay passed in, so the
 * caller has to apply an answer before asking again.
 */
#include "network/session/auto_delay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kxnet {

int auto_delay(double ping_ms, double jitter_ms, double frame_ms, int room, int minimum)
{
    // A 120 ms ping with 5 ms jitter needs 65 ms, which is 4 frames of 17.38 ms; a room of 3
    // leaves a delay of 1.
    int d = int(std::ceil((ping_ms / 2 + jitter_ms) / frame_ms)) - room;
    return std::clamp(std::max(d, minimum), 0, 15);
}

int AutoDelay::want_with_ping(const Session::Stats& stats, double ping_ms, bool capped) const
{
    int r = stats.peer_room < 0 ? 2 : std::min(stats.peer_room, 3);
    int at_least = frame_ms <= ping_ms ? 1 : 0;
    int d = std::max(int(std::ceil((ping_ms / 2 + stats.jitter_ms) / frame_ms)) - r, at_least);
    return capped ? std::min(15, d) : d;
}

int AutoDelay::want(const Session::Stats& stats) const
{
    return want_with_ping(stats, stats.ping_ms, true);
}

int AutoDelay::rollback_room(const Session::Stats& stats) const
{
    if (stats.steps >= 120 && stats.step_avg_ms > 0) {
        // Until re-runs are measured, one is taken as 80% of a step. Steps of 5 ms and re-runs of
        // 4 ms give (17.38 - 1.5 - 5) / 4, so room for 2.
        double c = stats.rerun_avg_ms > 0 ? stats.rerun_avg_ms : 0.8 * stats.step_avg_ms;
        if (c <= 0.05) return 3;
        return std::clamp(int(std::floor((frame_ms - 1.5 - stats.step_avg_ms) / c)), 0, 3);
    }
    return slow ? 2 : 3;
}

void AutoDelay::say(const char* fmt, const Session::Stats& stats, const char* tail)
{
    char buf[160];
    std::snprintf(buf, sizeof buf, fmt, stats.ping_ms, stats.jitter_ms, tail);
    note = buf;
}

int AutoDelay::update(const Session& session, double now, bool between_rounds)
{
    return update(session.stats(), session.config().delay, session.frame(), now, between_rounds);
}

int AutoDelay::update(const Session::Stats& st, int cur, uint32_t frame, double now, bool between_rounds)
{
    if (frame <= 120 || st.ping_ms <= 0) return -1;
    const int w = want(st);
    const int b = want_with_ping(st, st.ping_ms, false);
    if (w <= floor_want - 2) floor_until = 0;
    const int fl = floor_until > now ? floor : 0;
    const int t = std::max(w, fl);

    if (!started) {
        started = true;
        window_ms = start_ms = now;
        window_stalls = st.stalls;
        say("ping %.0f ms, jitter %.0f ms%s", st, slow ? ", a slow frame here" : "");
        return t;
    }

    if (t > cur) {
        if (raise_since < 0) {
            raise_since = now;
            raise_to = t;
        } else {
            // The smallest target of the 2 s counts, so a short spike cannot raise the delay: 5,
            // 3, 4 gives 3.
            raise_to = std::min(raise_to, t);
        }
        if (now - raise_since >= 2000 && raise_to > raised && raise_to > cur) {
            raised = raise_to;
            say("ping %.0f ms, jitter %.0f ms%s", st, ", for 2 s");
            raise_since = now;
            raise_to = t;
        }
    } else {
        raise_since = -1;
    }

    if (now - window_ms >= 3000) {
        uint64_t d = st.stalls - window_stalls;
        window_stalls = st.stalls;
        window_ms = now;
        const bool high = d >= 10;
        bool counted = high;
        if (probing) {
            probe_stalls += d;
            probe_windows += 1;
            if (probe_windows == 1) {
                counted = false;  // the window right after the raise does not count
            } else {
                probing = false;
                // Sums both windows since the raise: if 20 stalls caused it, 28 or more mean it
                // did not help. That blocks further stall raises for 120 s the first time, for
                // good the second.
                if (probe_stalls * 10 >= raise_stalls * 14) {
                    floor_until = 0;
                    stall_raises += 1;
                    stall_raise_ok_ms = stall_raises == 1 ? now + 120000 : 1e300;
                }
            }
        }
        // stalls_high still holds the previous window's verdict, so two high windows in a row are
        // needed. The result stays within 2 of the link's need and within 15.
        if (now - start_ms >= 15000 && counted && now >= stall_raise_ok_ms && stalls_high &&
            cur < std::min(b, 13) + 2 && raised <= cur) {
            raised = floor = cur + 1;
            floor_until = now + 15000;
            floor_want = w;
            probing = true;
            probe_windows = 0;
            probe_stalls = 0;
            raise_stalls = d;
            char buf[160];
            std::snprintf(buf, sizeof buf, "%llu frames held back in 3 s", static_cast<unsigned long long>(d));
            note = buf;
        }
        stalls_high = high;
    }

    // Climbs one frame per answer, at least 6 frames apart, until the current delay reaches the
    // target.
    if (raised > cur) {
        lower_since = -1;
        if (frame - last_raise_frame < 6) return -1;
        last_raise_frame = frame;
        return cur + 1;
    }

    raised = -1;
    // Requiring the lower delay to suffice at a 10% longer ping keeps it from flipping around a
    // boundary.
    int w2 = std::max(std::min(15, want_with_ping(st, 1.1 * st.ping_ms, false)), fl);
    if (w2 >= cur) {
        lower_since = -1;
        return -1;
    }
    if (lower_since < 0) lower_since = now;
    if (now - lower_since < 3000) return -1;
    if (between_rounds) {
        say("ping %.0f ms, jitter %.0f ms%s", st, ", between rounds");
        lower_note_ms = now;
        return w2;
    }
    if (now - lower_note_ms >= 1000) {
        say("ping %.0f ms, jitter %.0f ms%s", st, "");
        lower_note_ms = now;
        return cur - 1;
    }
    return -1;
}

}  // namespace kxnet
