// The governor on an injected clock: when it cuts, what it cuts first, when
// it lifts, and that without deciding it never changes anything.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/pace/governor.h"

namespace {

using host::Governor;
using host::GovernorView;

constexpr uint64_t MS = 1000000ull;
constexpr uint64_t SECOND = 1000 * MS;

// A governor past its start-up hold, with the log kept.
struct Fixture {
    std::vector<std::string> log;
    Governor g;
    uint64_t now = SECOND;
    GovernorView view;
    explicit Fixture(bool deciding = true, int scale = 2, int antialiasing = 3, double display_hz = 60)
        : g(deciding, [this](const std::string& line) { log.push_back(line); })
    {
        g.scale = scale;
        view.antialiasing = antialiasing;
        view.display_hz = display_hz;
        g.hold(now, 10);
        now += 11 * SECOND;
    }
    // `n` pictures 10 ms apart, each of `ms` with `cpu_ms` on the CPU.
    void pictures(int n, double ms, double cpu_ms = 1)
    {
        for (int i = 0; i < n; ++i) {
            now += 10 * MS;
            g.measure(now, ms, cpu_ms, view);
        }
    }
    // One antialiasing cut, then, 3 s on, the calm pictures that start a calm
    // period; returns its start.
    uint64_t cut_then_calm()
    {
        pictures(31, 40);
        EXPECT_EQ(g.antialiasing_cut, 1);
        now += 3 * SECOND;
        pictures(31, 2);
        return now;
    }
    bool logged(const std::string& text) const
    {
        for (const std::string& line : log)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }
};

TEST(Governor, WithoutDecidingSlowPicturesChangeNothing)
{
    Fixture f(false);
    f.pictures(500, 80);
    EXPECT_FALSE(f.g.smooth_held);
    EXPECT_EQ(f.g.antialiasing_cut, 0);
    EXPECT_EQ(f.g.scale, 2);
    f.g.lift_cuts(f.now, 2);  // no cut to lift: no line
    EXPECT_TRUE(f.log.empty());
}

TEST(Governor, TheFirstThirtyPicturesAfterAHoldNeverCut)
{
    Fixture f;
    f.pictures(30, 40);
    EXPECT_EQ(f.g.antialiasing_cut, 0);
    f.pictures(1, 40);
    EXPECT_EQ(f.g.antialiasing_cut, 1);
}

// The picture time is the first picture's after a hold, then moves 0.05 of
// the way to each new one: one slow picture after calm ones cuts nothing,
// and a slow first one still weighs 0.95^30 = 0.215 of its excess after 30
// more.
TEST(Governor, ThePictureTimeStartsAtTheFirstPictureThenMovesATwentiethTowardsEach)
{
    struct Case {
        const char* name;
        double first_ms, then_ms, last_ms;  // 1 picture, 29 more, then the 31st
        const char* line;                   // none: no cut
    };
    const Case cases[] = {
        // 2 + 0.05 x 38 = 3.9 ms
        {"calm pictures, then a slow one", 2, 2, 40, nullptr},
        // 10 + 30 x 0.95^30 = 16.44 ms
        {"a slow first picture, then calm ones", 40, 10, 10,
         "governor: pictures take 16.4 ms, over a frame's time: antialiasing lowered to 2x for now\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.pictures(1, c.first_ms);
        f.pictures(29, c.then_ms);
        f.pictures(1, c.last_ms);
        if (c.line) {
            ASSERT_EQ(f.log.size(), 1u);
            EXPECT_EQ(f.log[0], c.line);
        } else {
            EXPECT_TRUE(f.log.empty());
        }
    }
}

TEST(Governor, WhatIsCutFirst)
{
    struct Case {
        const char* name;
        double display_hz;
        int antialiasing, scale;
        const char* line;
        bool smooth_held;
        int antialiasing_cut, scale_after;
    };
    const Case cases[] = {
        // At 60 Hz the wanted rate is not above 65: smooth motion is never held.
        {"60 Hz, antialiasing 3x", 60, 3, 2,
         "governor: pictures take 40.0 ms, over a frame's time: antialiasing lowered to 2x for now\n", false, 1, 2},
        {"120 Hz", 120, 3, 2,
         "governor: pictures take 40.0 ms, over 120 a second's time: smooth motion held to 60 pictures a second "
         "for now\n",
         true, 0, 2},
        {"65 Hz, not above 65", 65, 3, 2,
         "governor: pictures take 40.0 ms, over a frame's time: antialiasing lowered to 2x for now\n", false, 1, 2},
        {"66 Hz", 66, 3, 2,
         "governor: pictures take 40.0 ms, over 66 a second's time: smooth motion held to 60 pictures a second "
         "for now\n",
         true, 0, 2},
        {"antialiasing 2x", 60, 2, 2,
         "governor: pictures take 40.0 ms, over a frame's time: antialiasing lowered to off for now\n", false, 1, 2},
        // 3x at scale 3 is 9 samples a pixel, over 8: the level in use is 2x already.
        {"antialiasing 3x at scale 3", 60, 3, 3,
         "governor: pictures take 40.0 ms, over a frame's time: antialiasing lowered to off for now\n", false, 2, 3},
        {"no antialiasing", 60, 1, 3,
         "governor: pictures take 40.0 ms, over a frame's time: the render scale lowered to 2x for now\n", false, 0,
         2},
        {"nothing left", 60, 1, 1, nullptr, false, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(true, c.scale, c.antialiasing, c.display_hz);
        f.pictures(31, 40);
        if (c.line) {
            ASSERT_EQ(f.log.size(), 1u);
            EXPECT_EQ(f.log[0], c.line);
        } else {
            EXPECT_TRUE(f.log.empty());
        }
        EXPECT_EQ(f.g.smooth_held, c.smooth_held);
        EXPECT_EQ(f.g.antialiasing_cut, c.antialiasing_cut);
        EXPECT_EQ(f.g.scale, c.scale_after);
        // Every decision holds for 2 s.
        EXPECT_EQ(f.g.hold_until, f.now + 2 * SECOND);
    }
}

// A picture is over its budget past 0.9 of it. With in-between pictures the
// budget is a refresh at the wanted rate less its share of a frame's cost
// (1000 / r - min(57.52416 / r, 1) x cost); without them an arcade frame's
// time less the cost.
TEST(Governor, ThePictureBudgetFollowsTheRateAndTheFramesCost)
{
    struct Case {
        const char* name;
        double display_hz;
        bool in_between;
        double frame_cost, picture_ms;
        bool over;
    };
    const Case cases[] = {
        // 120 Hz, no cost: 8.333 ms, over past 7.5.
        {"120 Hz in between, under", 120, true, 0, 7.4, false},
        {"120 Hz in between, just under", 120, true, 0, 7.495, false},
        {"120 Hz in between, over", 120, true, 0, 7.6, true},
        // 60 Hz with a cost of 4: 16.667 - 0.9587 x 4 = 12.832 ms, over past 11.549.
        {"60 Hz in between, under", 60, true, 4, 11.5, false},
        {"60 Hz in between, over", 60, true, 4, 11.6, true},
        // No in-between pictures: 17.384 - 4 = 13.384 ms, over past 12.046.
        {"60 Hz, none between, under", 60, false, 4, 12.0, false},
        {"60 Hz, none between, over", 60, false, 4, 12.1, true},
        {"120 Hz, none between, under", 120, false, 4, 12.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(true, 2, 3, c.display_hz);
        f.view.in_between = c.in_between;
        f.g.frame_cost = c.frame_cost;
        f.pictures(31, c.picture_ms);
        EXPECT_EQ(!f.log.empty(), c.over);
        EXPECT_EQ(f.g.smooth_held || f.g.antialiasing_cut > 0, c.over);
    }
}

TEST(Governor, PicturesSlowOnTheCpuKeepTheScaleAndSayItOnce)
{
    Fixture f;
    f.pictures(31, 40, 35);
    f.now += 3 * SECOND;
    f.pictures(31, 40, 35);
    EXPECT_EQ(f.g.antialiasing_cut, 0);
    EXPECT_EQ(f.g.scale, 2);
    ASSERT_EQ(f.log.size(), 1u);
    EXPECT_EQ(f.log[0],
              "governor: pictures take 40.0 ms, 35.0 of it on the CPU at any scale: the scale and antialiasing "
              "kept\n");
}

TEST(Governor, CalmPicturesLiftOneCutAfterTheCalmPeriod)
{
    struct Case {
        int missed_reports;
        double calm_s;
    };
    const Case cases[] = {{0, 10}, {1, 10}, {2, 20}, {3, 40}, {4, 60}, {9, 60}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.missed_reports);
        Fixture f;
        f.pictures(31, 40);
        ASSERT_EQ(f.g.antialiasing_cut, 1);
        f.g.missed_reports = c.missed_reports;
        f.now += 3 * SECOND;
        f.log.clear();
        // 2 ms pictures: 2 x (3/2)^2 = 4.5 ms after the lift, well within 0.6 of 16.7 ms.
        f.pictures(31, 2);  // the first calm sample starts the calm period
        const uint64_t calm_start = f.now;
        while (f.now < calm_start + uint64_t((c.calm_s - 0.5) * 1e9))
            f.pictures(1, 2);
        EXPECT_EQ(f.g.antialiasing_cut, 1) << "lifted too early";
        while (f.now < calm_start + uint64_t((c.calm_s + 0.5) * 1e9))
            f.pictures(1, 2);
        EXPECT_EQ(f.g.antialiasing_cut, 0);
        EXPECT_TRUE(f.logged("governor: calm again: antialiasing back up to 3x\n"));
    }
}

// Each cut on its own is a cut in force: calm lifts it, and a setting change
// says its cuts were lifted.
TEST(Governor, EachCutAloneIsLiftedByCalmAndBySettings)
{
    struct Case {
        const char* name;
        int scale, antialiasing;
        double display_hz;
        const char* calm_line;
    };
    const Case cases[] = {
        {"smooth motion held", 2, 3, 120, "governor: calm again: smooth motion back to 120 pictures a second\n"},
        {"antialiasing lowered", 2, 3, 60, "governor: calm again: antialiasing back up to 3x\n"},
        {"the scale lowered", 3, 1, 60, "governor: calm again: the render scale back up to 3x\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool by_calm : {true, false}) {
            Fixture f(true, c.scale, c.antialiasing, c.display_hz);
            f.pictures(31, 40);
            ASSERT_EQ(int(f.g.smooth_held) + f.g.antialiasing_cut + f.g.scale_cut, 1);
            f.now += 3 * SECOND;
            f.log.clear();
            if (by_calm) {
                const uint64_t start = f.now;
                while (f.now < start + uint64_t(10.8 * 1e9))
                    f.pictures(1, 2);
                EXPECT_EQ(f.log, std::vector<std::string>{c.calm_line});
            } else {
                f.g.lift_cuts(f.now, c.scale);
                EXPECT_EQ(f.log, std::vector<std::string>{"governor: a setting changed: its cuts lifted\n"});
            }
            EXPECT_EQ(int(f.g.smooth_held) + f.g.antialiasing_cut + f.g.scale_cut, 0);
            EXPECT_EQ(f.g.scale, c.scale);
        }
    }
    Fixture none;
    none.g.lift_cuts(none.now, 2);
    EXPECT_TRUE(none.log.empty()) << "no cut to lift";
}

// A lift holds the governor for 2 s: slow pictures then cut nothing; after
// it they are judged again, from a fresh thirty.
TEST(Governor, ALiftHoldsTheGovernorForTwoSeconds)
{
    Fixture f;
    const uint64_t calm_start = f.cut_then_calm();
    while (f.g.antialiasing_cut == 1 && f.now < calm_start + 11 * SECOND)
        f.pictures(1, 2);
    ASSERT_EQ(f.g.antialiasing_cut, 0);
    f.pictures(195, 40);  // 1.95 s
    EXPECT_EQ(f.g.antialiasing_cut, 0) << "cut within the hold";
    f.pictures(5 + 31, 40);
    EXPECT_EQ(f.g.antialiasing_cut, 1);
}

// Pictures too slow for a lift end the calm: the period starts again with
// the next calm picture.
TEST(Governor, PicturesTooSlowForALiftStartTheCalmPeriodAgain)
{
    Fixture f;
    const uint64_t first_start = f.cut_then_calm();
    while (f.now < first_start + 9 * SECOND)
        f.pictures(1, 2);
    // 6 ms pictures: 6 x (3/2)^2 = 13.5 ms after a lift, over 0.6 of 16.7 ms
    // but within the budget.
    f.pictures(60, 6);
    const uint64_t slow_end = f.now;
    while (f.now < slow_end + uint64_t(9.5 * 1e9))
        f.pictures(1, 2);
    EXPECT_EQ(f.g.antialiasing_cut, 1) << "lifted within 10 s of the calm's new start";
    while (f.now < slow_end + 11 * SECOND)
        f.pictures(1, 2);
    EXPECT_EQ(f.g.antialiasing_cut, 0);
}

TEST(Governor, ASettingChangeLiftsEveryCutAtOnce)
{
    Fixture f(true, 3, 1, 120);
    f.pictures(31, 40);  // smooth motion held
    f.now += 3 * SECOND;
    f.pictures(31, 40);  // the scale lowered
    ASSERT_TRUE(f.g.smooth_held);
    ASSERT_EQ(f.g.scale, 2);
    f.log.clear();
    f.g.lift_cuts(f.now, 3);
    EXPECT_EQ(f.log, std::vector<std::string>{"governor: a setting changed: its cuts lifted\n"});
    EXPECT_FALSE(f.g.smooth_held);
    EXPECT_EQ(f.g.scale_cut, 0);
    EXPECT_EQ(f.g.scale, 3);
    EXPECT_EQ(f.g.hold_until, f.now + 3 * SECOND);
}

// A setting change forgets the missed-refresh reports too, whichever way it
// reaches the governor (the window's and picture's setters drop the cuts
// and hold the governor themselves): the next lift needs 10 s of calm again.
TEST(Governor, ASettingChangeForgetsTheMissedRefreshReports)
{
    for (bool dropped : {false, true}) {
        SCOPED_TRACE(dropped ? "drop_cuts" : "lift_cuts");
        Fixture f(true, 3, 3, 60);
        f.pictures(31, 40);
        ASSERT_GT(f.g.antialiasing_cut, 0);
        f.g.missed_reports = 3;  // a lift would need 40 s of calm
        if (dropped)
            f.g.drop_cuts(3);
        else
            f.g.lift_cuts(f.now, 3);
        EXPECT_EQ(f.g.missed_reports, 0);
        EXPECT_EQ(f.g.antialiasing_cut, 0);
        EXPECT_EQ(f.g.scale, 3);
        EXPECT_FALSE(f.g.smooth_held);
    }
}

TEST(Governor, MissedRefreshesAreCountedInThreeSecondWindows)
{
    struct Case {
        int presents;
        int missed_every;  // every n-th present comes two refreshes late; 0 none
        bool flag;
    };
    const Case cases[] = {
        {240, 0, false},
        {240, 5, true},    // one in five missed
        {110, 11, false},  // 11 of 110 with the late present closing the window: not more than one in ten
        {240, 11, false},  // fewer than one in ten
        {100, 2, false},   // too few presents to judge
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.missed_every);
        Fixture f;
        f.g.window_start = f.now;
        uint64_t t = f.now;
        for (int i = 0; i < c.presents; ++i) {
            t += (c.missed_every && i % c.missed_every == c.missed_every - 1) ? 2 * SECOND / 120 : SECOND / 120;
            f.g.note_present(t, true, 1 * MS, 120);
        }
        ASSERT_LT(t, f.g.window_start + 3 * SECOND) << "the window closed early";
        // Close the window.
        f.g.note_present(f.g.window_start + 3 * SECOND + 1, true, 1 * MS, 120);
        EXPECT_EQ(f.g.missed_flag, c.flag);
    }
    // A window is three whole seconds: a present at exactly 3 s still falls in it.
    Fixture f;
    const uint64_t start = f.g.window_start = f.now;
    f.g.note_present(start + 3 * SECOND, false, 1 * MS, 120);
    EXPECT_EQ(f.g.window_start, start);
    f.g.note_present(start + 3 * SECOND + 1, false, 1 * MS, 120);
    EXPECT_EQ(f.g.window_start, start + 3 * SECOND + 1);
}

TEST(Governor, AntialiasingInUseKeepsWithinTheSampleAndWidthLimits)
{
    struct Case {
        int setting, cut, scale;
        double aspect;
        int level;
    };
    const Case cases[] = {
        {3, 0, 2, 4.0 / 3, 3},  {3, 0, 3, 4.0 / 3, 2},  {3, 1, 2, 4.0 / 3, 2}, {0, 0, 1, 4.0 / 3, 1},
        {3, 0, 4, 4.0 / 3, 2},  {2, 0, 5, 4.0 / 3, 1},  // 2 x 5 = 10 samples, over 8
        {3, 0, 2, 21.0 / 9, 3}, {3, 0, 6, 8.888889, 1},  // 6 x 384 x 8.9 x 2 = 40960, over 16384.5
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.setting << " " << c.cut << " " << c.scale << " " << c.aspect);
        EXPECT_EQ(host::antialiasing_in_use(c.setting, c.cut, c.scale, c.aspect), c.level);
    }
}

}  // namespace
