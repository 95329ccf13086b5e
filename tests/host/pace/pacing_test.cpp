// The game clock on an injected clock and audio queue: the frames a pass
// owes, the sound's steering, the caps and the dropped backlog; and the main
// loop's frame road on a simulated timeline, with pictures slower than frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "host/pace/pacing.h"

namespace {

using host::ClockPass;
using host::FRAME_RATE;
using host::GameClock;

constexpr uint64_t SECOND = 1000000000ull;

// A clock that has run steadily for a while with the sound at its target.
struct Running {
    GameClock clock;
    uint64_t now = 5 * SECOND;
    Running()
    {
        clock.restart(now);
        for (int i = 0; i < 120; ++i)
            pass(SECOND / 60, 9192);
    }
    ClockPass at(uint64_t step_ns, int64_t queued)
    {
        now += step_ns;
        ClockPass p;
        p.now_ns = now;
        p.queued = queued;
        return p;
    }
    int pass(uint64_t step_ns, int64_t queued) { return clock.step(at(step_ns, queued)); }
};

TEST(GameClock, ASteadyMinuteRunsTheArcadesRate)
{
    struct Case {
        const char* name;
        double screen_hz;
        bool even_pace;
        uint64_t pass_ns;
    };
    const Case cases[] = {
        {"60 Hz passes", 60, false, SECOND / 60},
        {"60 Hz passes locked to the refresh", 60, true, SECOND / 60},
        {"144 Hz passes locked to the refresh", 144, true, SECOND / 144},
        {"uneven 7 ms passes", 60, false, 7000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GameClock clock;
        uint64_t now = SECOND;
        clock.restart(now);
        uint64_t frames = 0;
        for (uint64_t t = 0; t < 60 * SECOND; t += c.pass_ns) {
            now += c.pass_ns;
            ClockPass p;
            p.now_ns = now;
            p.queued = 9192;  // the sound exactly at its target: no steering
            p.even_pace = c.even_pace;
            p.screen_hz = c.screen_hz;
            frames += uint64_t(clock.step(p));
        }
        EXPECT_NEAR(double(frames), 60 * FRAME_RATE, 2.0);
    }
}

// Even pace: passes that come once per n refreshes, a millisecond early and
// late by turns, move the game's clock as whole refreshes would (what is left
// of the jitter is the drift fed back a tenth at a time); without it the
// clock follows each pass's own length.
TEST(GameClock, EvenPaceCountsJitteredPassesAsWholeRefreshes)
{
    struct Case {
        const char* name;
        double screen_hz;
        int refreshes;  // a pass every this many refreshes
        bool even_pace;
        double most_off;  // the largest step of the clock off a whole refreshes' worth, in frames
    };
    // A millisecond of jitter is 0.0575 of a frame; a tenth of it fed back, 0.006.
    const Case cases[] = {
        {"60 Hz, a pass each refresh", 60, 1, true, 0.015},
        {"60 Hz, a pass every second refresh", 60, 2, true, 0.015},
        {"144 Hz, a pass each refresh", 144, 1, true, 0.015},
        {"60 Hz, a pass each refresh, even pace off", 60, 1, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GameClock clock;
        uint64_t now = SECOND;
        clock.restart(now);
        const double pass_ns = 1e9 * c.refreshes / c.screen_hz;
        const double whole = FRAME_RATE * c.refreshes / c.screen_hz;  // the frames a pass's refreshes are worth
        double elapsed_ns = 0, ran = 0, before = 0, most = 0, least = 1e9;
        for (int i = 1; i <= 400; ++i) {
            elapsed_ns += pass_ns + (i % 2 ? 1e6 : -1e6);
            ClockPass p;
            p.now_ns = SECOND + uint64_t(std::llround(elapsed_ns));
            p.even_pace = c.even_pace;
            p.screen_hz = c.screen_hz;  // no audio stream: no steering
            ran += clock.step(p);
            const double at = ran + clock.fraction();
            if (i > 200) {
                most = std::max(most, at - before - whole);
                least = std::min(least, at - before - whole);
            }
            before = at;
        }
        EXPECT_LE(most, c.most_off);
        EXPECT_GE(least, -c.most_off);
        if (!c.even_pace) {
            EXPECT_GT(most, 0.05) << "each pass's own length, the jitter and all";
        }
    }
}

TEST(GameClock, AStallRunsOneFrameNotTheBacklog)
{
    Running r;
    EXPECT_EQ(r.pass(SECOND, 9192), 1);
    // And the clock carries no debt into the next pass: 0.96 of a frame runs none.
    EXPECT_EQ(r.pass(SECOND / 60, 9192), 0);
}

// Eight frames owed are run up to the pass's cap (2 for cheap pictures), the
// rest let go at the cap; from nine on the backlog is dropped for one frame.
TEST(GameClock, ABacklogOfNineFramesIsDroppedEightAreCapped)
{
    struct Case {
        int owed;
        int runs;
    };
    for (const Case c : {Case{8, 2}, Case{9, 1}, Case{12, 1}}) {
        SCOPED_TRACE(c.owed);
        Running r;
        const double late_s = (c.owed + 0.5 - r.clock.fraction()) / FRAME_RATE;
        EXPECT_EQ(r.pass(uint64_t(late_s * 1e9), 9192), c.runs);
        EXPECT_NEAR(r.clock.lost.cap, c.owed < 9 ? c.owed - 2 : 0, 1e-9);
    }
}

TEST(GameClock, TheAudioQueueSetsALeastAndAMostForThePass)
{
    struct Case {
        int64_t queued;
        int least;  // frames the pass runs at least, with almost no time passed
    };
    // ceil(3 - q / 3064) while q is at most 3063 bytes; nothing above.
    const Case cases[] = {{0, 3}, {2000, 3}, {3063, 3}, {3064, 0}, {9192, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.queued);
        Running r;
        const int n = r.pass(1000, c.queued);
        if (c.least > 0)
            EXPECT_EQ(n, c.least);
        else
            EXPECT_EQ(n, 0);
        EXPECT_EQ(r.clock.sound_minimum(), c.least);
        // The frames the sound asked for move the clock too: it owes none back.
        EXPECT_GE(r.clock.clock, double(r.clock.frames));
    }
    // A queue of 52089 bytes or more runs nothing however late the pass is.
    for (int64_t queued : {52089, 60000}) {
        SCOPED_TRACE(queued);
        Running r;
        EXPECT_EQ(r.pass(SECOND / 20, queued), 0);
        EXPECT_LE(r.clock.clock - double(r.clock.frames), 1.0);
        // One frame of the 2.9 owed is kept: it runs as soon as the queue drains.
        EXPECT_EQ(r.pass(1000, 9192), 1);
    }
    EXPECT_GT(Running().pass(SECOND / 20, 52088), 0);
}

TEST(GameClock, TheSmoothedQueueSteersTheRateByAtMostOnePercent)
{
    struct Case {
        double frames_queued;
        double rate;
    };
    const Case cases[] = {
        {3, 57.52416},           // at the target
        {4, 57.52416 * 0.995},   // a frame too many: half a percent slow
        {6, 57.52416 * 0.99},    // three too many: the 1 % limit
        {17, 57.52416 * 0.99},
        {1, 58.0994016},         // running short: 1 % fast
        {0, 58.0994016},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames_queued);
        Running r;
        r.clock.queue = c.frames_queued * host::SOUND_FRAME_BYTES;
        r.pass(1000, int64_t(c.frames_queued * host::SOUND_FRAME_BYTES));
        EXPECT_NEAR(r.clock.rate(), c.rate, 1e-9);
    }
}

TEST(GameClock, AnOnlineMatchAheadOfItsPeerRunsUpToSixPercentSlow)
{
    struct Case {
        double ahead;
        double factor;
    };
    const Case cases[] = {{-1, 1.0}, {0, 1.0}, {1, 0.98}, {2.5, 0.95}, {3, 0.94}, {5, 0.94}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ahead);
        Running r;
        ClockPass p = r.at(SECOND / 60, 60000);  // a full queue means nothing online
        p.online = true;
        p.ahead = c.ahead;
        r.clock.step(p);
        EXPECT_NEAR(r.clock.rate(), FRAME_RATE * c.factor, 1e-9);
        EXPECT_EQ(r.clock.sound_minimum(), 0);
    }
}

TEST(GameClock, SlowPicturesRaiseTheFrameCap)
{
    struct Case {
        double picture_ms;
        int cap;
    };
    const Case cases[] = {{0, 2}, {17.384, 2}, {17.5, 4}, {34.768, 4}, {34.9, 6}, {200, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.picture_ms);
        EXPECT_EQ(host::frame_cap(c.picture_ms), c.cap);
        Running r;
        ClockPass p = r.at(uint64_t(7.5 / FRAME_RATE * 1e9), 9192);  // 7 frames due
        p.picture_ms = c.picture_ms;
        EXPECT_EQ(r.clock.step(p), c.cap);
        EXPECT_EQ(r.clock.cheap, c.cap == 2);
        // The dropped frames are not owed later.
        EXPECT_LT(r.clock.clock - double(r.clock.frames), 1.0);
    }
}

TEST(GameClock, FastForwardRunsEightFrames)
{
    Running r;
    ClockPass p = r.at(SECOND / 60, 9192);
    p.fast_forward = true;
    EXPECT_EQ(r.clock.step(p), 8);
}

TEST(GameClock, AFrozenClockOwesNothingAndCountsTheStillTime)
{
    Running r;
    const uint64_t frames = r.clock.frames;
    ClockPass p = r.at(3 * SECOND, 9192);
    p.frozen = true;
    EXPECT_EQ(r.clock.step(p), 0);
    EXPECT_TRUE(r.clock.frozen);
    EXPECT_NEAR(r.clock.still_s, 3.0, 1e-6);
    EXPECT_EQ(r.clock.clock, double(frames));
    // Running again, only the time since the freeze counts.
    EXPECT_EQ(r.pass(SECOND / 30, 9192), 1);
    EXPECT_FALSE(r.clock.frozen);
}

TEST(GameClock, FramesGivenBackAreDueAgainButNoMore)
{
    Running r;
    const uint64_t before = r.clock.frames;
    ASSERT_EQ(r.pass(uint64_t(2.2 / FRAME_RATE * 1e9), 9192), 2);
    r.clock.give_back(1);
    EXPECT_EQ(r.clock.frames, before + 1);
    EXPECT_LE(r.clock.clock, double(r.clock.frames) + 1);
    EXPECT_GE(r.clock.clock - double(r.clock.frames), 0.5);
    EXPECT_TRUE(r.clock.half_due());
}

TEST(GameClock, FramesGivenBackWithTheirTimeKeptAreAllDueAgain)
{
    // Slow pictures (a cap of 6) and 3.4 frames' time since the last pass.
    const auto three_due = [](Running& r) {
        r.clock.clock = double(r.clock.frames);
        ClockPass p = r.at(uint64_t(3.4 / FRAME_RATE * 1e9), 9192);
        p.picture_ms = 40;
        return r.clock.step(p);
    };
    Running r;
    const uint64_t before = r.clock.frames;
    ASSERT_EQ(three_due(r), 3);
    r.clock.give_back(2, true);
    EXPECT_EQ(r.clock.frames, before + 1);
    EXPECT_NEAR(r.clock.clock, double(before) + 3.4, 1e-3);  // nothing let go
    EXPECT_EQ(r.clock.lost.total(), 0.0);
    // With almost no time passed, the two come due at the next pass.
    EXPECT_EQ(r.pass(1000, 9192), 2);

    // Without keeping the time, all but one frame's worth is let go.
    Running c;
    ASSERT_EQ(three_due(c), 3);
    c.clock.give_back(2);
    EXPECT_NEAR(c.clock.lost.hand_over, 1.4, 1e-3);
    EXPECT_EQ(c.pass(1000, 9192), 1);
}

TEST(GameClock, ACollectedRunCountsTheFramesItRan)
{
    struct Case {
        int ran, due;
        int next;  // frames due at the next pass, with almost no time passed
    };
    // The clock owes 2.5 frames when the run is collected.
    const Case cases[] = {{1, 2, 1}, {2, 2, 0}, {3, 2, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ran << " of " << c.due);
        Running r;
        const uint64_t before = r.clock.frames;
        r.clock.clock = double(before) + 0.5;
        ASSERT_EQ(r.pass(uint64_t(2.0 / FRAME_RATE * 1e9), 9192), 2);
        r.clock.collected(c.ran, c.due);
        EXPECT_EQ(r.clock.frames, before + uint64_t(c.ran));
        EXPECT_EQ(r.pass(1000, 9192), c.next);
    }
}

TEST(GameClock, TheRunAheadCoversTheFramesDueByTheNextPass)
{
    struct Case {
        double pass_frames;  // the smoothed time between passes, in frames
        double owed;         // clock - frames now
        int most;
        int run;
    };
    const Case cases[] = {
        {0.96, 0.2, 6, 1},  // a pass a refresh: the next frame, early
        {0.5, 0.2, 6, 0},   // nothing due by the next pass, and not half a frame now
        {0.5, 0.5, 6, 1},   // half a frame owed: one goes now
        {2.4, 0.7, 6, 3},   // slow passes: the three due by the next one
        {2.4, 0.7, 2, 2},   // no more than the longest run allowed
        {2.4, 0.7, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pass_frames << " " << c.owed << " " << c.most);
        Running r;
        r.clock.pass_s = c.pass_frames / FRAME_RATE;
        r.clock.clock = double(r.clock.frames) + c.owed;
        EXPECT_EQ(r.clock.run_ahead(c.most), c.run);
    }
    // Half a frame owed, and no less, lets the next frame start early.
    Running r;
    r.clock.clock = double(r.clock.frames) + 0.5;
    EXPECT_TRUE(r.clock.half_due());
    r.clock.clock = double(r.clock.frames) + 0.499;
    EXPECT_FALSE(r.clock.half_due());
}

// The frame cap goes by the drawing's time or the whole pass's, whichever
// is longer.
TEST(GameClock, TheCapTimeIsTheLongerOfTheDrawingAndThePass)
{
    struct Case {
        double picture_ms, pass_s, cap_ms;
    };
    const Case cases[] = {{5, 0.040, 40}, {50, 0.040, 50}, {12, 0.012, 12}, {0, 0.0175, 17.5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.picture_ms << " ms, passes " << c.pass_s << " s");
        GameClock clock;
        clock.pass_s = c.pass_s;
        EXPECT_DOUBLE_EQ(host::cap_time_ms(c.picture_ms, clock), c.cap_ms);
    }
}

// A fresh clock has measured no pass yet: its first pass at 60 Hz runs
// nothing ahead but the frame it nearly owes, and cheap pictures keep the
// cap of 2.
TEST(GameClock, AFreshClocksFirstPassIsOneRefreshLong)
{
    GameClock clock;
    clock.restart(SECOND);
    ClockPass p;
    p.now_ns = SECOND + SECOND / 60;
    p.queued = 9192;
    EXPECT_EQ(clock.step(p), 0);
    EXPECT_EQ(clock.run_ahead(6), 1);
    EXPECT_EQ(host::frame_cap(host::cap_time_ms(5, clock)), 2);
}

// What the main loop's frame road gives over a simulated minute.
struct Road {
    double frames = 0, pictures = 0, between = 0;  // a second
};

// The main loop's frame road on a simulated timeline: each pass steps the
// clock, collects the run of frames in flight (waiting for the game thread
// when it has not finished), gives back the frames due beyond the run, hands
// the frames due by the next pass to the game thread as one run (a frame
// takes it `frame_ms`), then draws a picture for `picture_ms` and presents
// it for `present_ms`, then on the next refresh of a 60 Hz display with
// vsync. The smoothed picture time is the drawing's alone.
Road run_road(double picture_ms, double frame_ms, bool vsync, double present_ms = 0)
{
    constexpr double REFRESH_MS = 1000.0 / 60;
    GameClock clock;
    clock.restart(0);
    double t = 0, busy_until = 0, smoothed_picture = picture_ms;
    int in_flight = 0;
    uint64_t frames = 0, pictures = 0, between = 0;
    const auto ns = [](double ms) { return uint64_t(ms * 1e6); };
    while (t < 60000) {
        ClockPass p;
        p.now_ns = ns(t);
        p.picture_ms = host::cap_time_ms(smoothed_picture, clock);
        const int due = clock.step(p);
        if (due > 0 && in_flight > 0) {
            t = std::max(t, busy_until);
            frames += uint64_t(in_flight);
            clock.collected(in_flight, due);
            in_flight = 0;
        } else if (due > 0) {
            clock.give_back(due, true);
        }
        const int run = clock.run_ahead(host::frame_cap(host::cap_time_ms(smoothed_picture, clock)));
        if (in_flight == 0 && run > 0) {
            in_flight = run;
            busy_until = t + frame_ms * run;
        }
        const double fraction = clock.clock - double(clock.frames);
        ++pictures;
        between += fraction > 0 && fraction < 1;
        t += picture_ms + present_ms;
        if (vsync)
            t = std::ceil(t / REFRESH_MS - 1e-9) * REFRESH_MS;
    }
    return {double(frames) / 60, double(pictures) / 60, double(between) / 60};
}

TEST(FrameRoad, SlowPicturesCostPicturesNotFrames)
{
    struct Case {
        double picture_ms, frame_ms;
        bool vsync;
        double pictures;  // the pictures a second the pass alone allows
        double present_ms = 0;
    };
    const Case cases[] = {
        {8, 5, false, 125},   {14, 10, true, 60},    {14, 10, false, 71.4}, {24, 12, false, 41.7},
        {24, 12, true, 30},   {30, 14, false, 33.3}, {40, 10, false, 25},   {60, 10, false, 16.7},
        {30, 8, false, 13.3, 45},  // a present longer than the drawing: the pass owes over four frames
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "pictures " << c.picture_ms << " ms, frames " << c.frame_ms << " ms"
                                        << (c.vsync ? ", vsync" : "") << ", presenting " << c.present_ms << " ms");
        const Road r = run_road(c.picture_ms, c.frame_ms, c.vsync, c.present_ms);
        EXPECT_NEAR(r.frames, FRAME_RATE, FRAME_RATE * 0.01);
        EXPECT_GE(r.pictures, 0.9 * c.pictures);
        // Most pictures fall between two frames (smooth motion).
        EXPECT_GE(r.between, 0.75 * r.pictures);
    }
}

TEST(GameClock, ARestartStartsFromZero)
{
    Running r;
    r.clock.restart(r.now);
    EXPECT_EQ(r.clock.frames, 0u);
    EXPECT_EQ(r.clock.clock, 0.0);
    EXPECT_EQ(r.pass(SECOND / 60, 9192), 0);  // 0.96 of a frame
    EXPECT_EQ(r.pass(SECOND / 60, 9192), 1);
}

}  // namespace
