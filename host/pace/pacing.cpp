/*
 * Converts real time into whole frames: step adds elapsed time times a steered rate to clock and
 * adds the frames it hands out to frames. The difference between the two is what is owed, and
 * give_back, collected, run_ahead and fraction all work on it. Where time is dropped instead of
 * caught up, clock is pulled back and the loss added to lost.
 */
#include "host/pace/pacing.h"

#include <algorithm>
#include <cmath>

namespace host {

int frame_cap(double picture_ms)
{
    if (picture_ms <= FRAME_MS)
        return 2;
    if (picture_ms <= 2 * FRAME_MS)
        return 4;
    return 6;
}

double cap_time_ms(double picture_ms, const GameClock& clock)
{
    return std::max(picture_ms, clock.pass_s * 1000);
}

void GameClock::restart(uint64_t now_ns)
{
    frames = 0;
    clock = 0;
    origin_ns = now_ns;
    real_sum = locked_sum = 0;
    frozen = false;
}

void GameClock::anchor(uint64_t now_ns)
{
    origin_ns = now_ns;
    clock = double(frames);
    real_sum = locked_sum = 0;
}

void GameClock::give_back(int n, bool keep_owed)
{
    if (n <= 0)
        return;
    // The count is unsigned, so taking off more than it holds would wrap.
    frames -= std::min<uint64_t>(frames, uint64_t(n));
    if (keep_owed)
        return;
    // With frames back at 100 and clock at 102.5, 1.5 is recorded as lost and clock becomes 101.
    lost.hand_over += std::max(0.0, clock - (double(frames) + 1));
    clock = std::min(clock, double(frames) + 1);
}

void GameClock::collected(int ran, int due)
{
    // A run of 5 with 2 due adds 3 to frames; a run of 1 with 3 due gives 2 back.
    if (ran > due)
        frames += uint64_t(ran - due);
    else
        give_back(due - ran, true);
}

int GameClock::run_ahead(int most) const
{
    const double owed = clock - double(frames);
    // Negative when frames has passed the clock; the clamp below turns that into 0.
    const int64_t by_next = int64_t(std::floor(clock + pass_s * rate_)) - int64_t(frames);
    const int64_t n = std::max<int64_t>(owed >= 0.5 ? 1 : 0, by_next);
    return int(std::clamp<int64_t>(n, 0, std::max(most, 0)));
}

double GameClock::fraction() const
{
    return std::clamp(clock - double(frames), 0.0, 1.0);
}

int GameClock::step(const ClockPass& p)
{
    const double elapsed = p.now_ns > origin_ns ? double(p.now_ns - origin_ns) / 1e9 : 0.0;
    minimum_ = 0;
    // Moving the origin along keeps the standstill from coming due afterwards.
    if (p.frozen) {
        still_s += elapsed;
        origin_ns = p.now_ns;
        clock = double(frames);
        real_sum = locked_sum = 0;
        frozen = true;
        cheap = true;
        return 0;
    }

    double dt = elapsed;
    pass_s += 0.05 * (dt - pass_s);

    // Even pace: passes that already come once per n refreshes count as
    // exactly n refreshes, the drift fed back a tenth at a time.
    const double r = p.screen_hz;
    bool locked = false;
    if (p.even_pace && r > 0) {
        const double n = std::round(r * pass_s);
        // At 60 Hz a smoothed pass of 18.5 ms is 1.11 refreshes and locks; 19 ms is 1.14 and does
        // not.
        locked = n >= 1 && std::fabs(r * pass_s - n) <= 0.12;
    }
    if (locked) {
        const double dt_locked = std::max(std::round(r * dt), 1.0) / r;
        real_sum += dt;
        const double error = (real_sum - locked_sum) - dt_locked;
        // Drift beyond two refreshes is taken up at once, smaller drift by a tenth.
        dt = error > 2 / r ? real_sum - locked_sum : dt_locked + 0.1 * error;
        dt = std::max(dt, 0.0);
        locked_sum += dt;
        // Rebasing keeps the difference, the only thing used, while the sums stay small enough to
        // be precise.
        if (locked_sum > 1e6) {
            real_sum -= locked_sum;
            locked_sum = 0;
        }
    } else {
        real_sum = locked_sum = 0;
    }

    double rate = FRAME_RATE;
    bool full = false;
    if (!p.online && p.queued >= 0) {
        const double q = double(p.queued);
        queue += std::min(2 * dt, 1.0) * (q - queue);
        // A smoothed queue of 5 frames gives 0.01, the full 1 % slowdown.
        const double x = 0.005 * (queue / SOUND_FRAME_BYTES - SOUND_TARGET_FRAMES);
        // At most 1 % slow while sound piles up, 1 % fast while it runs short.
        rate = x < -0.01 ? FRAME_RATE * 1.01 : FRAME_RATE * (1 - std::min(x, 0.01));
        // Goes by the raw queue, as the smoothed one reacts too late. Below one frame queued this
        // comes to 3.
        if (p.queued <= SOUND_FRAME_BYTES - 1)
            minimum_ = int(std::ceil(SOUND_TARGET_FRAMES - q / SOUND_FRAME_BYTES));
        full = p.queued >= SOUND_FULL_BYTES;
    }
    if (p.online && p.ahead >= 0)
        rate *= 1 - std::min(0.06, 0.02 * p.ahead);
    rate_ = rate;

    clock += dt * rate;
    int64_t due = int64_t(std::floor(clock)) - int64_t(frames);
    if (due >= BACKLOG_DROP) {
        lost.backlog += clock - (double(frames) + 1);
        clock = double(frames) + 1;
        due = 1;
    }
    due = std::max<int64_t>(due, minimum_);
    // Frames forced by the sound pull the clock up, so that frames does not overtake it.
    if (due > 0)
        clock = std::max(clock, double(frames) + double(due));
    int64_t n = std::max<int64_t>(due, 0);

    const int cap = frame_cap(p.picture_ms);
    if (p.fast_forward) {
        clock = double(frames) + 8;
        n = 8;
    } else if (due > cap && n > minimum_) {
        // The sound's minimum outranks the cap: with 5 due, a cap of 2 and a minimum of 3, 3 run
        // and 2 are lost.
        const int64_t kept = std::max<int64_t>(cap, minimum_);
        lost.cap += double(n - kept);
        clock -= double(n - kept);
        n = kept;
    }
    // Comes last so that a full queue stops even fast forward.
    if (full) {
        lost.full += std::max(0.0, clock - (double(frames) + 1));
        clock = std::min(clock, double(frames) + 1);
        n = 0;
    }
    frames += uint64_t(n);
    cheap = cap == 2;
    origin_ns = p.now_ns;
    frozen = false;
    return int(n);
}

}  // namespace host
