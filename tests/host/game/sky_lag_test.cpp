// The sky-lag estimate on scenes built here: a camera turned by known angles
// per frame, and a background scroll that follows it a given number of frames
// later.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "host/game/sky_lag.h"

namespace {

using host::SkyLag;

video::Mat4 yaw_pitch(double yaw, double pitch)
{
    // A turn about y, then one about x (angles in radians).
    video::Mat4 y, x;
    y.identity();
    x.identity();
    y.at(0, 0) = float(std::cos(yaw));
    y.at(0, 2) = float(std::sin(yaw));
    y.at(2, 0) = float(-std::sin(yaw));
    y.at(2, 2) = float(std::cos(yaw));
    x.at(1, 1) = float(std::cos(pitch));
    x.at(1, 2) = float(-std::sin(pitch));
    x.at(2, 1) = float(std::sin(pitch));
    x.at(2, 2) = float(std::cos(pitch));
    return x * y;
}

// The same camera standing elsewhere: a translation as well as the turn.
video::Mat4 moved(video::Mat4 m, float x, float y, float z)
{
    m.at(0, 3) = x;
    m.at(1, 3) = y;
    m.at(2, 3) = z;
    return m;
}

// A scene whose one full-screen viewport (projection -1..1 by -0.75..0.75)
// holds `models` models and looks along the given camera.
video::Scene scene(const video::Mat4& camera, size_t models = 8, int camera_index = 0, bool full_screen = true)
{
    video::Scene s;
    video::Viewport v;
    v.full_screen = full_screen;
    v.camera = camera;
    v.camera_index = camera_index;
    v.left = -1;
    v.right = 1;
    v.bottom = -0.75f;
    v.top = 0.75f;
    v.models.resize(models);
    s.viewports.push_back(v);
    return s;
}

// Pixels per radian of turn with the projection above: 496 / 2 x 1.11
// across and 384 / 1.5 x 1.08 up.
constexpr double PX_YAW = 248 * 1.11, PX_PITCH = 256 * 1.08;

TEST(CameraTurn, TurnsInPixelsAndTheScenesItRefuses)
{
    const video::Scene still = scene(yaw_pitch(0.3, 0));
    const video::Scene tilted = scene(yaw_pitch(0, -0.1));
    const video::Scene away = scene(moved(yaw_pitch(0.3, 0), 5, 2, -30));
    video::Scene two = still;
    two.viewports.push_back(scene(yaw_pitch(0, 0), 20, 5, false).viewports[0]);
    struct Case {
        const char* what;
        const video::Scene& before;
        video::Scene newest;
        bool ok;
        double yaw, pitch;
    };
    const Case cases[] = {
        {"a turn left-right", still, scene(yaw_pitch(0.32, 0)), true, 0.02 * PX_YAW, 0},
        {"a turn right-left", still, scene(yaw_pitch(0.29, 0)), true, -0.01 * PX_YAW, 0},
        {"a turn up-down", tilted, scene(yaw_pitch(0, -0.09)), true, 0, 0.01 * PX_PITCH},
        {"no turn", still, still, true, 0, 0},
        {"a turn while the camera moves", away, scene(moved(yaw_pitch(0.32, 0), 7, 3, -31)), true,
         0.02 * PX_YAW, 0},
        {"seven models", still, scene(yaw_pitch(0.32, 0), 7), false, 0, 0},
        {"not full-screen", still, scene(yaw_pitch(0.32, 0), 8, 0, false), false, 0, 0},
        {"another root matrix", still, scene(yaw_pitch(0.32, 0), 8, 1), false, 0, 0},
        {"no root matrix", scene(yaw_pitch(0.3, 0), 8, -1), scene(yaw_pitch(0.32, 0), 8, -1), false, 0, 0},
        {"a turn of 60 pixels", still, scene(yaw_pitch(0.3 + 60.01 / PX_YAW, 0)), false, 0, 0},
        {"a turn just under 60 pixels", still, scene(yaw_pitch(0.3 + 59.9 / PX_YAW, 0)), true, 59.9, 0},
        {"a pitch of 60 pixels", tilted, scene(yaw_pitch(0, -0.1 + 60.01 / PX_PITCH)), false, 0, 0},
        {"no viewports", still, video::Scene{}, false, 0, 0},
        {"two viewports against one", still, two, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        float yaw = 99, pitch = 99;
        EXPECT_EQ(host::camera_turn(c.before, c.newest, yaw, pitch), c.ok);
        if (c.ok) {
            EXPECT_NEAR(yaw, c.yaw, 0.01);
            EXPECT_NEAR(pitch, c.pitch, 0.01);
        }
    }
    // The first full-screen viewport of eight models, at the same place in
    // both scenes, is the main camera's; an inset before it is passed over.
    video::Scene inset_before = still, inset_now = scene(yaw_pitch(0.32, 0));
    const video::Viewport inset = scene(yaw_pitch(1, 0), 20, 5, false).viewports[0];
    inset_before.viewports.insert(inset_before.viewports.begin(), inset);
    inset_now.viewports.insert(inset_now.viewports.begin(), inset);
    float yaw = 0, pitch = 0;
    ASSERT_TRUE(host::camera_turn(inset_before, inset_now, yaw, pitch));
    EXPECT_NEAR(yaw, 0.02 * PX_YAW, 0.01);
}

// Feeds frames of a camera turning by `turn(t)` pixels across (radians from
// pixels) whose background scroll follows `lag` frames later.
struct Turning {
    SkyLag lag;
    double angle = 0;
    video::Scene previous = scene(yaw_pitch(0, 0));
    std::vector<double> turns;

    void frame(double turn_px, bool scroll_ok, double scroll_x)
    {
        angle += turn_px / PX_YAW;
        video::Scene newest = scene(yaw_pitch(angle, 0));
        host::sky_lag_step(lag, previous, newest, scroll_ok, float(scroll_x), 0);
        previous = newest;
        turns.push_back(turn_px);
    }
    // The turn `back` frames before the newest one.
    double turn(size_t back) const { return back < turns.size() ? turns[turns.size() - 1 - back] : 0; }
};

double swaying(int t) { return 6 * std::sin(t * 0.7); }

TEST(SkyLag, ASkyThreeFramesBehindEarnsTrustAfterTenSamplesAndShiftsByTheLastThreeTurns)
{
    Turning run;
    for (int t = 1; t <= 25; ++t) {
        SCOPED_TRACE(t);
        const double scroll = t > 3 ? swaying(t - 3) : 0;  // the sky follows three frames late
        run.frame(swaying(t), true, scroll);
        EXPECT_EQ(run.lag.samples, t);
        // Trust grows by a tenth a frame once ten samples came before.
        EXPECT_NEAR(run.lag.trust, std::min(0.1 * std::max(t - 11, 0) + (t > 10 ? 0.1 : 0), 1.0), 1e-5);
        if (t <= 10) {
            EXPECT_EQ(run.lag.lag[0], 0.0f) << "no trust yet, while the camera turns";
        }
        // The sky still lacks the last three frames' turn.
        const double behind = run.turn(0) + run.turn(1) + run.turn(2);
        EXPECT_NEAR(run.lag.lag[0], run.lag.trust * behind, 0.02);
        EXPECT_NEAR(run.lag.turn3[0], run.lag.trust * behind, 0.02);
        EXPECT_EQ(run.lag.lag[1], 0.0f);
    }
}

// A camera whose turn comes back nearly to itself every three frames: the
// sky three frames behind is off the newest turns by 0.3 a frame, 2.4 over
// the eight frames judged, and that little still counts as moving.
TEST(SkyLag, ALagOfThreeFramesIsToldFromNoneByASmallError)
{
    Turning run;
    const auto turn = [](int t) { return (t % 3 == 1 ? 2.5 : 0.0) + 0.1 * t; };
    for (int t = 1; t <= 20; ++t)  // judged from the eleventh on
        run.frame(turn(t), true, t > 3 ? turn(t - 3) : 0);
    EXPECT_NEAR(run.lag.trust, 1.0, 1e-5);  // a tenth for each of the ten frames judged
}

TEST(SkyLag, ASkyThatFollowsAtOnceEarnsNoTrust)
{
    Turning run;
    for (int t = 1; t <= 30; ++t)
        run.frame(swaying(t), true, swaying(t));
    EXPECT_EQ(run.lag.trust, 0.0f);
    EXPECT_EQ(run.lag.lag[0], 0.0f);
    EXPECT_EQ(run.lag.samples, 30);
}

// A sky that stops scrolling while the camera sways on fits with no lag
// no worse than with three frames': the trust earned is neither raised nor
// lost.
TEST(SkyLag, ASkyThatHoldsStillWhileTheCameraSwaysKeepsItsTrust)
{
    Turning run;
    for (int t = 1; t <= 20; ++t)
        run.frame(swaying(t), true, t > 3 ? swaying(t - 3) : 0);
    for (int t = 21; t <= 28; ++t)  // the last lagging scrolls leave the window
        run.frame(swaying(t), true, 0);
    const float trust = run.lag.trust;
    ASSERT_GT(trust, 0.0f);
    for (int t = 29; t <= 50; ++t) {
        SCOPED_TRACE(t);
        run.frame(swaying(t), true, 0);
        EXPECT_EQ(run.lag.trust, trust);
        EXPECT_EQ(run.lag.misses, 0);
    }
}

TEST(SkyLag, OneMissingCameraIsBridgedAndASecondZeroesTheRecord)
{
    Turning run;
    for (int t = 1; t <= 20; ++t)
        run.frame(swaying(t), true, t > 3 ? swaying(t - 3) : 0);
    ASSERT_GT(run.lag.trust, 0.0f);
    const float last_yaw = run.lag.yaw[0];
    const video::Scene menu = scene(yaw_pitch(run.angle, 0), 3);  // too few models for the main camera

    host::sky_lag_step(run.lag, run.previous, menu, true, 0, 0);
    EXPECT_EQ(run.lag.samples, 21);
    EXPECT_EQ(run.lag.misses, 1);
    EXPECT_EQ(run.lag.yaw[0], last_yaw) << "the last turn stands in";
    EXPECT_EQ(run.lag.yaw[1], last_yaw);

    host::sky_lag_step(run.lag, menu, menu, true, 0, 0);
    const SkyLag zero{};
    // Member by member: a zeroing assignment need not clear the padding.
    EXPECT_TRUE(run.lag == zero) << "the second miss in a row zeroes everything";

    // A record zeroed starts counting its samples again.
    run.previous = scene(yaw_pitch(run.angle, 0));
    run.frame(2, true, 0);
    EXPECT_EQ(run.lag.samples, 1);

    // With no turn yet to stand in, a first missing camera zeroes at once.
    SkyLag fresh;
    host::sky_lag_step(fresh, menu, menu, true, 0, 0);
    EXPECT_TRUE(fresh == zero);

    // Before any frame is judged (fewer than ten samples) one missing camera
    // is bridged as well.
    Turning early;
    for (int t = 1; t <= 3; ++t)
        early.frame(swaying(t), true, 0);
    host::sky_lag_step(early.lag, early.previous, menu, true, 0, 0);
    EXPECT_EQ(early.lag.samples, 4);
    EXPECT_EQ(early.lag.misses, 1);
}

// Trust is earned only while at least five of the last eight frames had
// their scroll measured: with four of every eight none comes, with five it
// does (by the end of each run of measured frames).
TEST(SkyLag, TrustNeedsFiveOfTheLastEightScrollsMeasured)
{
    for (int measured : {4, 5}) {
        SCOPED_TRACE(measured);
        Turning run;
        for (int t = 0; t < 48; ++t) {
            run.frame(swaying(t), t % 8 < measured, t > 3 ? swaying(t - 3) : 0);
            if (t > 16 && t % 8 == measured - 1) {
                EXPECT_EQ(run.lag.trust > 0, measured == 5) << t;
            }
        }
    }
}

// A background that jumps by more than 40 pixels in one frame (a cut) moves
// the smoothed position at once; a smaller jump is smoothed towards. Jumps of
// 10 and 50 pixels, and jumps that put the new reading just within and just
// past 40 pixels of the smoothed step.
TEST(SkyLag, ACutMovesThePositionAtOnceASmallJumpIsSmoothed)
{
    const auto settled = [] {
        Turning run;
        for (int t = 1; t <= 20; ++t)
            run.frame(swaying(t), true, t > 3 ? swaying(t - 3) : 0);
        return run;
    };
    // The reading less the step at frame 21 without a jump.
    const Turning before = settled();
    const double off = before.turn(0) + before.turn(1) + before.lag.scroll_sum[0] + swaying(18) -
                       before.lag.position[0];
    for (double jump : {10.0, 50.0, 39.5 - off, 40.5 - off, -39.5 - off, -40.5 - off}) {
        SCOPED_TRACE(jump);
        Turning run = settled();
        const double position = run.lag.position[0], sum = run.lag.scroll_sum[0];
        run.frame(swaying(21), true, swaying(18) + jump);
        ASSERT_GT(run.lag.trust, 0.0f);
        const double raw = run.turn(0) + run.turn(1) + run.turn(2) + sum + swaying(18) + jump;
        const double step = position + run.turn(0);
        const double want = std::fabs(raw - step) > 40 ? raw : step + 0.15 * (raw - step);
        EXPECT_NEAR(run.lag.position[0], want, 0.02);
        EXPECT_NEAR(run.lag.lag[0], run.lag.trust * (want - run.lag.scroll_sum[0]), 0.02);
    }
}

}  // namespace
