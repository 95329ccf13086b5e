// The viewer's replay: what it asks for and when, how it takes the lobby's
// answers and snapshots, its safety buffer and pace, and how it ends.
#include <gtest/gtest.h>

#include <cmath>

#include "online/watch/spectator.h"
#include "watch_toy.h"

using namespace kxnet::watch;
using watchtest::SnapToy;

namespace {

constexpr uint64_t match_id = 0xCAFE;

struct Replay : ::testing::Test {
    SnapToy game{4096, 0x3333};
    Spectator sp{&game};

    void SetUp() override
    {
        Start st;
        st.match = match_id;
        st.meta.game = "kx3";
        st.blob = {4, 5, 6};
        ASSERT_TRUE(sp.start(st));
    }
    // A frames answer holding frames [first, first + n) of `total`.
    Reply answer(uint32_t first, uint32_t n, uint32_t total, uint8_t state = 1, std::vector<Hash> hashes = {})
    {
        Reply r;
        r.match = match_id;
        r.state = state;
        r.total = total;
        r.watchers = 3;
        r.block.first = first;
        for (uint32_t f = first; f < first + n; ++f) {
            r.block.inputs.push_back(uint16_t(f));
            r.block.inputs.push_back(uint16_t(f * 7));
        }
        r.block.hashes = std::move(hashes);
        return r;
    }
    uint32_t ticks(int n)
    {
        const uint64_t before = sp.frames_run;
        for (int i = 0; i < n; ++i) sp.tick(nullptr, 1000);
        return uint32_t(sp.frames_run - before);
    }
};

}  // namespace

TEST(WatchReplay, AStartTheGameRefusesEndsIt)
{
    SnapToy game;
    game.begin_ok = false;
    Spectator sp(&game);
    EXPECT_EQ(sp.want(0), "start");
    Start st;
    st.match = 1;
    EXPECT_FALSE(sp.start(st));
    EXPECT_EQ(sp.state, Spectator::no_start);
    EXPECT_EQ(sp.note, "The match's start couldn't be loaded.");
    EXPECT_EQ(sp.want(1e9), "");
}

TEST_F(Replay, AsksForTheStartEveryTwoSecondsAndBacksOffToTenSeconds)
{
    SnapToy g;
    Spectator fresh(&g);
    fresh.asked_at = 1000;
    EXPECT_EQ(fresh.want(2999), "");
    EXPECT_EQ(fresh.want(3000), "start");

    // No usable answer: the wait doubles from the poll period up to 10 s.
    const double waits[] = {1000, 2000, 4000, 8000, 10000, 10000};
    double t = 0;
    for (double w : waits) {
        sp.asked_at = t;
        sp.asking = true;
        sp.held_at_ask = sp.held();
        sp.got_reply = false;
        EXPECT_EQ(sp.want(t), "");
        sp.answered(t);
        EXPECT_DOUBLE_EQ(sp.poll_wait, w);
        EXPECT_EQ(sp.want(t + w - 1), "");
        EXPECT_EQ(sp.want(t + w), "frames");
        t += w;
    }
    // New frames: ask again at once while the lobby holds more.
    sp.asking = true;
    sp.held_at_ask = 0;
    sp.reply(answer(0, 100, 500), t);
    sp.answered(t);
    EXPECT_EQ(sp.poll_wait, 0);
    EXPECT_EQ(sp.want(t), "frames");
    sp.live = true;
    EXPECT_EQ(sp.want(t), "") << "the live stream brings the frames";
}

TEST_F(Replay, TheFirstTickFillsAFifteenHundredMillisecondBuffer)
{
    ASSERT_TRUE(sp.reply(answer(0, 200, 200), 0));
    EXPECT_EQ(sp.state, Spectator::catching);
    bool in_step = false;
    int hook = 0;
    sp.on_run = [&](bool on) { hook += on ? 1 : 10; };
    EXPECT_EQ(sp.tick(&in_step, 1000), 114u);
    EXPECT_DOUBLE_EQ(sp.buffer_ms, 1500);
    // 1500 ms is 87 frames: 113 silent frames leave 87 ahead, then one plays.
    EXPECT_EQ(sp.frames_unseen, 113u);
    EXPECT_EQ(sp.played, 114u);
    EXPECT_TRUE(in_step);
    EXPECT_EQ(sp.state, Spectator::playing);
    EXPECT_EQ(hook, 11);
    ASSERT_EQ(game.inputs.size(), 114u);
    EXPECT_EQ(game.inputs[113][0], 113);
    EXPECT_EQ(game.inputs[113][1], 113 * 7);
    EXPECT_TRUE(game.replayed[112]);
    EXPECT_FALSE(game.replayed[113]);
}

// Far behind a live edge whose frames have not all come: catching up runs
// the held frames silently, at most 600 a tick, and always keeps the newest
// back.
TEST_F(Replay, CatchingUpRunsAtMost600FramesATickAndKeepsTheNewestHeldFrameBack)
{
    ASSERT_TRUE(sp.reply(answer(0, 100, 2000), 0));
    EXPECT_EQ(sp.tick(nullptr, 1000), 99u);
    EXPECT_EQ(sp.played, 99u);
    EXPECT_EQ(sp.frames_unseen, 99u);
    EXPECT_EQ(sp.state, Spectator::catching);
    ASSERT_TRUE(sp.reply(answer(100, 1000, 2000), 0));
    EXPECT_EQ(sp.tick(nullptr, 1000), 600u);
    EXPECT_EQ(sp.played, 699u);
    EXPECT_EQ(sp.state, Spectator::catching);
}

TEST_F(Replay, RepliesAddOnlyWhatFollowsTheFramesHeld)
{
    sp.reply(answer(0, 50, 60), 0);
    ASSERT_EQ(sp.held(), 50u);
    // A gap: no frames, but the count, state, watchers and in-range hashes.
    ASSERT_TRUE(sp.reply(answer(55, 5, 80, 1, {{57, 0x57}, {61, 0x61}}), 0));
    EXPECT_EQ(sp.held(), 50u);
    EXPECT_EQ(sp.total, 80u);
    EXPECT_EQ(sp.watchers, 3u);
    EXPECT_EQ(sp.hashes.count(57), 1u);
    EXPECT_EQ(sp.hashes.count(61), 0u) << "past the block's end";
    // An overlap appends the new part only; the count never goes down.
    sp.reply(answer(40, 20, 70), 0);
    EXPECT_EQ(sp.held(), 60u);
    EXPECT_EQ(sp.total, 80u);
    EXPECT_EQ(sp.inputs[2 * 59], 59);

    Reply zero = answer(60, 5, 90);
    zero.match = 0;
    EXPECT_FALSE(sp.reply(zero, 0));
    EXPECT_EQ(sp.state, Spectator::catching) << "a zero id is ignored";
    EXPECT_EQ(sp.total, 80u);
    Reply other = answer(60, 5, 90);
    other.match = 0xBEEF;
    EXPECT_FALSE(sp.reply(other, 0));
    EXPECT_EQ(sp.state, Spectator::ended);
    EXPECT_EQ(sp.note, "next");
}

TEST_F(Replay, TheMatchEndsWhenItIsOverAndEveryFrameRan)
{
    sp.reply(answer(0, 30, 40, 2), 0);
    // Over: no buffer to fill, play starts at once.
    EXPECT_EQ(ticks(1), 1u);
    EXPECT_EQ(sp.state, Spectator::playing);
    ticks(40);
    EXPECT_EQ(sp.played, 30u);
    EXPECT_EQ(sp.state, Spectator::buffering) << "frames 30 to 39 still missing";
    sp.reply(answer(30, 10, 40, 2), 0);
    ticks(20);
    EXPECT_EQ(sp.played, 40u);
    EXPECT_EQ(sp.state, Spectator::ended);
    EXPECT_EQ(sp.note, "over");
    sp.asked_at = 100;
    sp.answered(101);
    EXPECT_EQ(sp.want(1e9), "") << "nothing more to ask once ended and all held";
    sp.asked_at = 100;
    sp.answered(100);
    EXPECT_EQ(sp.want(1e9), "") << "nor when the answer came in the millisecond it was asked";
}

TEST_F(Replay, InStepItSpeedsUpOnAFullBufferAndSlowsDownOnAThinOne)
{
    sp.reply(answer(0, 300, 300), 0);
    sp.tick(nullptr, 1000);
    ASSERT_EQ(sp.played, 214u);
    ASSERT_EQ(sp.steps, 1u);
    sp.reply(answer(300, 31, 331), 0);  // 117 frames ahead: more than 87 + 21
    EXPECT_EQ(ticks(3), 4u) << "the fourth step runs two frames";
    EXPECT_EQ(ticks(1), 1u);
    EXPECT_EQ(sp.extra_frames, 1u);
    EXPECT_EQ(sp.frames_unseen, 213u + 1);

    // Fewer than 29 frames ahead: two frames in three.
    sp.played = 310;
    EXPECT_EQ(ticks(3), 2u);
    EXPECT_EQ(sp.stalls, 0u);
    sp.played = 331;
    ticks(1);
    EXPECT_EQ(sp.state, Spectator::buffering);
    EXPECT_EQ(sp.stalls, 1u);
    EXPECT_NEAR(sp.buffer_ms, 1500 + 2 * sp.frame_ms, 1e-9);
}

// The buffer follows the answers that brought the frames up to the lobby's
// count in the last 10 s: the largest spread of their offsets (the second
// largest from 50 records on) and a frame, within 1.5 to 8 s. A smaller
// target is approached by 0.3 % of the difference a tick, once 3 s passed
// since the last stall.
TEST_F(Replay, TheBufferFollowsTheSpreadOfTheLastTenSecondsOfArrivals)
{
    const double fm = sp.frame_ms;
    // An answer at `t` bringing the frames up to `end`: its offset is
    // t - end x frame_ms.
    const auto arrive = [&](Spectator& s, double t, uint32_t end) {
        const uint32_t held = s.held();
        Reply r = answer(held, end - held, end);
        ASSERT_TRUE(s.reply(r, t));
    };
    sp.reply(answer(0, 10, 10), -1);
    ASSERT_TRUE(sp.arrivals.empty()) << "no arrival without a time";
    sp.buffer_ms = 4000;
    sp.now = 3000;
    sp.tick(nullptr, 0);
    EXPECT_EQ(sp.buffer_ms, 4000) << "3 s since the last stall, not more";
    sp.now = 3000.5;
    sp.tick(nullptr, 0);
    EXPECT_NEAR(sp.buffer_ms, 4000 - 2500 * 0.003, 1e-9);

    // The window: a record exactly 10 s old stays, one older goes.
    for (uint32_t i = 1; i <= 4; ++i) arrive(sp, 1000.0 * i, 10 + 10 * i);
    arrive(sp, 11000, 60);
    EXPECT_EQ(sp.arrivals.size(), 5u);
    arrive(sp, 12000.5, 70);
    ASSERT_EQ(sp.arrivals.size(), 4u);
    EXPECT_EQ(sp.arrivals.front().at, 3000);

    struct Row {
        const char* name;
        int records;      // all offset 0 but the last
        double last_off;  // the last record's offset
        double buffer;
    };
    const Row rows[] = {
        {"3 records: no spread yet", 3, 3000, 1500},
        {"a spread of 3 s", 4, 3000, 3000 + fm},
        {"a spread past the most", 4, 9000, 8000},
        {"49 records: the largest spread", 49, 5000, 5000 + fm},
        {"50 records: the second largest", 50, 5000, 1500},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Spectator s{&game};
        Start st;
        st.match = match_id;
        st.blob = {4, 5, 6};
        ASSERT_TRUE(s.start(st));
        for (int i = 1; i <= r.records; ++i) {
            const uint32_t end = uint32_t(3 * i);
            ASSERT_NO_FATAL_FAILURE(arrive(s, end * fm + (i == r.records ? r.last_off : 0), end));
        }
        ASSERT_EQ(s.arrivals.size(), size_t(r.records));
        s.now = 100000;
        s.tick(nullptr, 0);
        EXPECT_NEAR(s.buffer_ms, r.buffer, 1e-6);
    }
}

TEST_F(Replay, SnapshotsAheadOfTheReplayAreCheckedThenLoaded)
{
    SnapToy ref{4096, 0x4444};
    ref.begin({4, 5, 6});
    for (uint32_t f = 0; f < 500; ++f) {
        uint16_t in[2] = {uint16_t(f), uint16_t(f * 7)};
        ref.advance(in, true);
    }
    Snap s;
    s.match = match_id;
    s.frame = 500;
    s.format = ref.format;
    ref.save(s.state);
    s.hash = state_hash(s.state, 8);

    struct Case {
        const char* what;
        void (*spoil)(Snap&, SnapToy&);
        const char* note;
    };
    const Case refused[] = {
        {"beyond the match", [](Snap& x, SnapToy&) { x.frame = 500001; }, "behind"},
        {"another format", [](Snap& x, SnapToy&) { x.format += 1; }, "another format"},
        {"a game without snapshots", [](Snap&, SnapToy& g) { g.format = 0; }, "another format"},
        {"a short state", [](Snap& x, SnapToy&) { x.state.pop_back(); }, "its state's length isn't this build's"},
        {"a wrong hash", [](Snap& x, SnapToy&) { x.hash ^= 1; }, "its hash isn't its state's"},
    };
    for (const Case& c : refused) {
        Snap bad = s;
        const uint32_t format = game.format;
        c.spoil(bad, game);
        EXPECT_FALSE(sp.snapshot(bad)) << c.what;
        EXPECT_EQ(sp.note, c.note) << c.what;
        EXPECT_EQ(sp.state, Spectator::loaded) << c.what;
        EXPECT_EQ(game.loads, 0u) << c.what;
        game.format = format;
    }

    ASSERT_TRUE(sp.snapshot(s)) << sp.note;
    EXPECT_EQ(sp.played, 500u);
    EXPECT_EQ(sp.snap_frame, 500u);
    EXPECT_EQ(sp.held(), 500u);
    EXPECT_EQ(sp.state, Spectator::catching);
    s.frame = 400;
    EXPECT_FALSE(sp.snapshot(s));
    EXPECT_EQ(sp.note, "behind");

    // The replay goes on from the snapshot with the players' frames.
    sp.reply(answer(480, 40, 520, 2), 0);
    ticks(30);
    EXPECT_EQ(sp.played, 520u);
    EXPECT_EQ(sp.note, "over");
    EXPECT_EQ(game.advances, 20u) << "frames before the snapshot never run";
    for (uint32_t f = 500; f < 520; ++f) {
        uint16_t in[2] = {uint16_t(f), uint16_t(f * 7)};
        ref.advance(in, true);
    }
    EXPECT_EQ(game.digest(), ref.digest());
}

TEST_F(Replay, ASnapshotTheGameCannotTakeWholeFailsTheReplay)
{
    Snap s;
    s.match = match_id;
    s.frame = 10;
    s.format = game.format;
    s.state.assign(4096, 9);
    s.hash = state_hash(s.state, 8);
    struct Broken : SnapToy {
        bool load_snap(const std::vector<uint8_t>& st, const std::vector<uint8_t>& x, uint32_t at) override
        {
            SnapToy::load_snap(st, x, at);
            mem[100] ^= 1;  // a state restored only in part
            return true;
        }
    } broken;
    Spectator sb(&broken);
    Start st;
    st.match = match_id;
    ASSERT_TRUE(sb.start(st));
    EXPECT_FALSE(sb.snapshot(s));
    EXPECT_EQ(sb.state, Spectator::failed);
    EXPECT_EQ(sb.note, "The match's snapshot wasn't taken whole.");
}

TEST_F(Replay, RunTicksOncePerFrameAndDropsABacklog)
{
    sp.reply(answer(0, 200, 200), 0);
    sp.tick(nullptr, 1000);  // to the live edge
    ASSERT_EQ(sp.state, Spectator::playing);
    sp.run(10000, nullptr);
    ASSERT_EQ(sp.clock, 10000);
    const uint64_t before = sp.frames_run;
    bool in_step = false;
    sp.run(10000 + 3 * sp.frame_ms + 1, &in_step);
    EXPECT_EQ(sp.frames_run - before, 3u);
    EXPECT_TRUE(in_step);
    sp.run(20000, nullptr);
    EXPECT_LE(sp.frames_run - before, 3u + 5u) << "at most four ticks for a long pause";
    EXPECT_EQ(sp.clock, 20000);
    // A backlog of more than four frames after the four ticks is dropped; one
    // of four or fewer is kept for the next call.
    sp.run(20000 + 7.5 * sp.frame_ms, nullptr);
    EXPECT_DOUBLE_EQ(sp.clock, 20000 + 4 * sp.frame_ms);
    sp.run(30000, nullptr);
    sp.run(30000 + 8.5 * sp.frame_ms, nullptr);
    EXPECT_DOUBLE_EQ(sp.clock, 30000 + 8.5 * sp.frame_ms);
}

TEST_F(Replay, BehindCountsTheFramesAheadAndTheTimeSinceTheLastArrival)
{
    EXPECT_EQ(sp.behind_s(), 0);
    sp.reply(answer(0, 100, 100), 5000);
    sp.now = 6000;
    EXPECT_NEAR(sp.behind_s(), (100 * sp.frame_ms + 1000) / 1000, 1e-9);
}
