// The automatic input delay: the formula, the rollback room, and how update
// raises and lowers the delay over time.
#include <gtest/gtest.h>

#include "network/match.h"
#include "network/session/auto_delay.h"

namespace {

constexpr double F = 17.384;

TEST(AutoDelay, Formula)
{
    struct Row {
        double ping, jitter;
        int room, minimum, want;
    };
    const Row rows[] = {
        {60, 5, 2, 0, 1},     // ceil(35 / 17.384) - 2
        {60, 5, 3, 0, 0},
        {60, 5, 3, 1, 1},     // the minimum holds
        {15, 2, 3, 0, 0},
        {1000, 0, 0, 0, 15},  // capped
        {0, 0, 2, -5, 0},     // never below 0
        {34.768, 0, 0, 0, 1}, // exactly one frame
    };
    for (const Row& r : rows)
        EXPECT_EQ(kxnet::auto_delay(r.ping, r.jitter, F, r.room, r.minimum), r.want) << r.ping << " " << r.room;
}

TEST(AutoDelay, WantCountsAnUnannouncedRoomAsTwoAndAFrameOfPingAsOne)
{
    kxnet::AutoDelay a;
    a.frame_ms = F;
    struct Row {
        double ping, jitter;
        int peer_room, want;
    };
    const Row rows[] = {
        {60, 5, 2, 1},
        {60, 5, -1, 1},  // not announced: 2
        {60, 5, 3, 1},   // 0 by the formula, but the round trip is a frame or more
        {60, 5, 9, 1},   // a room above 3 counts as 3
        {F, 0, 3, 1},    // a round trip of exactly one frame
        // ceil((50 + 10) / 17.384) = 4 frames: the peer's room takes off up to 3 of them.
        {100, 10, 2, 2},
        {100, 10, 3, 1},
        {100, 10, 9, 1},
        {15, 2, 3, 0},
        {2000, 0, 0, 15},
    };
    for (const Row& r : rows) {
        kxnet::Session::Stats st;
        st.ping_ms = r.ping;
        st.jitter_ms = r.jitter;
        st.peer_room = r.peer_room;
        EXPECT_EQ(a.want(st), r.want) << r.ping << " room " << r.peer_room;
    }
}

TEST(AutoDelay, RollbackRoom)
{
    struct Row {
        uint64_t steps;
        double step_avg, rerun_avg;
        bool slow;
        int room;
    };
    const Row rows[] = {
        {120, 10, 2, false, 2},     // floor(5.884 / 2)
        {120, 10, 0.04, false, 3},  // re-runs cost nothing
        {120, 10, 0, false, 0},     // unmeasured re-runs cost 0.8 of a step: floor(5.884 / 8)
        {120, 20, 2, false, 0},     // no time left at all
        {120, 2, 0.5, false, 3},    // capped
        {120, 1, 6, false, 2},      // a step of a millisecond is measured too: floor(14.884 / 6)
        {120, 0.5, 0.5, true, 3},   // measured, so not the slow machine's guess: capped
        {120, 0, 2, true, 2},       // a step time of 0 is no measurement
        {119, 10, 2, false, 3},     // too early to tell
        {119, 10, 2, true, 2},
    };
    for (const Row& r : rows) {
        kxnet::AutoDelay a;
        a.frame_ms = F;
        a.slow = r.slow;
        kxnet::Session::Stats st;
        st.steps = r.steps;
        st.step_avg_ms = r.step_avg;
        st.rerun_avg_ms = r.rerun_avg;
        EXPECT_EQ(a.rollback_room(st), r.room) << r.steps << " " << r.step_avg << " " << r.rerun_avg;
    }
}

// What the keeper reads of a session, set by the test.
struct Readings {
    kxnet::Session::Stats stats;
    kxnet::Config config;
    uint32_t frame = 0;
};

struct Keeper {
    Readings s;
    kxnet::AutoDelay a;

    Keeper(int delay, double ping)
    {
        a.frame_ms = F;
        s.config.delay = delay;
        s.stats.ping_ms = ping;
        s.stats.peer_room = 2;
        s.frame = 200;
    }
    int at(double now, bool between = false) { return a.update(s.stats, s.config.delay, s.frame, now, between); }
    // The owner applies an answer.
    int apply(int d)
    {
        if (d >= 0) s.config.delay = d;
        return d;
    }
};

TEST(AutoDelay, SilentForTheFirstFramesThenAnswersOnce)
{
    Keeper k(2, 130);  // wants 2
    k.s.frame = 120;
    EXPECT_EQ(k.at(0), -1);
    k.s.frame = 121;
    EXPECT_EQ(k.at(10), 2);  // even when it is the delay already
    EXPECT_EQ(k.a.note, "ping 130 ms, jitter 0 ms");
    EXPECT_EQ(k.at(20), -1);

    Keeper slow(2, 130);
    slow.a.slow = true;
    slow.at(0);
    EXPECT_EQ(slow.a.note, "ping 130 ms, jitter 0 ms, a slow frame here");

    Keeper unmeasured(2, 0);
    EXPECT_EQ(unmeasured.at(0), -1);
    EXPECT_FALSE(unmeasured.a.started);
}

TEST(AutoDelay, ANeedOfUnderTwoSecondsChangesNothing)
{
    Keeper k(2, 130);
    k.at(0);
    k.s.stats.ping_ms = 220;  // wants 5
    for (double t = 100; t <= 2000; t += 100) EXPECT_EQ(k.at(t), -1) << t;
    k.s.stats.ping_ms = 130;
    EXPECT_EQ(k.at(2050), -1);
    k.s.stats.ping_ms = 220;
    for (double t = 2100; t <= 4000; t += 100) EXPECT_EQ(k.at(t), -1) << t;
}

TEST(AutoDelay, RaisesOneFrameAtLeastEverySixFrames)
{
    Keeper k(2, 130);
    k.at(0);
    k.s.stats.ping_ms = 220;
    EXPECT_EQ(k.at(100), -1);
    EXPECT_EQ(k.at(1000), -1);
    EXPECT_EQ(k.apply(k.at(2100)), 3);
    EXPECT_EQ(k.a.note, "ping 220 ms, jitter 0 ms, for 2 s");
    k.s.frame += 5;
    EXPECT_EQ(k.at(2150), -1);
    k.s.frame += 1;
    EXPECT_EQ(k.apply(k.at(2200)), 4);
    k.s.frame += 6;
    EXPECT_EQ(k.apply(k.at(2300)), 5);
    k.s.frame += 6;
    EXPECT_EQ(k.at(2400), -1);
    EXPECT_EQ(k.s.config.delay, 5);
}

TEST(AutoDelay, LowersAfterThreeSecondsOneFrameASecondOrAllAtOnceBetweenRounds)
{
    Keeper k(4, 40);  // wants 1
    k.at(0);
    EXPECT_EQ(k.at(100), -1);
    EXPECT_EQ(k.at(3099), -1);
    EXPECT_EQ(k.apply(k.at(3100)), 3);
    EXPECT_EQ(k.at(3600), -1);  // a second between lowerings
    EXPECT_EQ(k.apply(k.at(4100)), 2);

    Keeper r(4, 40);
    r.at(0);
    r.at(100);
    EXPECT_EQ(r.at(3100, true), 1);
    EXPECT_EQ(r.a.note, "ping 40 ms, jitter 0 ms, between rounds");

    // A raise runs to its end even when the ping falls meanwhile; the three
    // seconds before a lowering count from the end of the raise.
    Keeper up(2, 130);
    up.at(0);
    up.s.stats.ping_ms = 220;  // wants 5
    EXPECT_EQ(up.at(10000), -1);
    EXPECT_EQ(up.apply(up.at(12000)), 3);
    up.s.stats.ping_ms = 40;  // wants 1
    up.s.frame += 6;
    EXPECT_EQ(up.apply(up.at(12100)), 4);
    up.s.frame += 6;
    EXPECT_EQ(up.apply(up.at(12200)), 5);
    for (double t = 12300; t < 15300; t += 100) EXPECT_EQ(up.at(t), -1) << t;
    EXPECT_EQ(up.apply(up.at(15300)), 4);

    // The 10% margin: a ping just low enough for 2 does not lower from 3.
    Keeper m(3, 130);  // wants 2, but 143 ms wants 3
    m.at(0);
    for (double t = 100; t <= 8000; t += 500) EXPECT_EQ(m.at(t), -1) << t;
}

// A keeper whose ping wants 2, so that only stalls can raise it, fed one
// 3-second window of `stalls` at a time.
struct StallWindows {
    Keeper k;
    double t = 0;
    explicit StallWindows(int delay = 2, double ping = 130) : k(delay, ping) { k.at(0); }
    int operator()(uint64_t stalls)
    {
        k.s.stats.stalls += stalls;
        t += 3000;
        k.s.frame += 200;
        return k.at(t);
    }
};

TEST(AutoDelay, StallsInTwoWindowsRaiseByOneAndAUselessRaiseIsNotRepeatedSoon)
{
    StallWindows window;
    Keeper& k = window.k;
    const double& t = window.t;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(window(20), -1) << i;  // the first 15 s do not count
    EXPECT_EQ(k.apply(window(20)), 3);
    EXPECT_EQ(k.a.note, "20 frames held back in 3 s");
    EXPECT_TRUE(k.a.probing);
    // The raise did not help: as many stalls in the two windows after it.
    EXPECT_EQ(window(20), -1);
    EXPECT_EQ(window(20), -1);
    EXPECT_FALSE(k.a.probing);
    EXPECT_EQ(k.a.stall_raises, 1);
    EXPECT_DOUBLE_EQ(k.a.stall_raise_ok_ms, t + 120000);
    // Stalls go on, but no new raise for two minutes.
    EXPECT_EQ(window(20), -1);
    EXPECT_EQ(window(20), -1);
    EXPECT_EQ(k.s.config.delay, 3);
}

// A raise is useless when the two windows after it hold 1.4 times the
// stalls of the window that raised it, or more. A useful one with stalls
// still high raises again, up to two frames above what the ping wants.
TEST(AutoDelay, StallRaisesAreJudgedAtOnePointFourAndStopTwoAboveTheNeed)
{
    struct Row {
        uint64_t after[2];
        int useless;
        int answer;  // of the second window after the raise
    };
    for (const Row& r : {Row{{14, 14}, 1, -1}, Row{{14, 13}, 0, 4}, Row{{0, 28}, 1, -1}, Row{{10, 17}, 0, 4}}) {
        SCOPED_TRACE(std::to_string(r.after[0]) + " " + std::to_string(r.after[1]));
        StallWindows window;
        Keeper& k = window.k;
        for (int i = 0; i < 4; ++i) window(20);
        ASSERT_EQ(k.apply(window(20)), 3);
        EXPECT_EQ(window(r.after[0]), -1);
        EXPECT_EQ(k.apply(window(r.after[1])), r.answer);
        EXPECT_EQ(k.a.stall_raises, r.useless);
        if (r.answer < 0)
            continue;
        // At 4, two above the need, stalls raise no further, however useful
        // the raise was (10 and 17 stalls, then 11 and 12).
        EXPECT_EQ(window(11), -1);
        EXPECT_EQ(window(12), -1);
        EXPECT_EQ(k.s.config.delay, 4);
    }
}

// A stall raise holds as a floor for 15 s: only then can the lowering's
// three seconds begin.
TEST(AutoDelay, AStallRaiseIsAFloorForFifteenSeconds)
{
    StallWindows window(1, 90);  // wants 1, and 10% more ping wants 1 too
    Keeper& k = window.k;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(window(20), -1) << i;
    EXPECT_EQ(k.apply(window(20)), 2);  // at 15 s
    for (int i = 0; i < 4; ++i) EXPECT_EQ(window(0), -1) << i;  // to 27 s
    EXPECT_EQ(k.at(29999), -1);
    EXPECT_EQ(k.at(30000), -1);  // the floor's end: the three seconds begin
    EXPECT_EQ(k.at(32999), -1);
    EXPECT_EQ(k.apply(k.at(33000)), 1);
}

// A window counts as full of stalls from 10 of them: 9 a window never raise.
TEST(AutoDelay, TenStallsAWindowCountAsFullNineDoNot)
{
    const std::pair<uint64_t, int> rows[] = {{9, -1}, {10, 3}};
    for (const auto& [stalls, want] : rows) {
        Keeper k(2, 130);
        k.at(0);
        double t = 0;
        int answer = -1;
        for (int i = 0; i < 6 && answer < 0; ++i) {
            k.s.stats.stalls += stalls;
            t += 3000;
            k.s.frame += 200;
            answer = k.at(t);
        }
        EXPECT_EQ(answer, want) << stalls << " stalls a window";
    }
}

}  // namespace
