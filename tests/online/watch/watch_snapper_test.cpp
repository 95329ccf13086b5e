// The snapshot machine: which kept states it takes, how it cuts and paces the
// parts, retries and drops, and how it stops a copy before the session's ring
// slot is written again or the session goes away.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "board/halden.h"
#include "network/match.h"
#include "online/online.h"
#include "online/watch/snapper.h"
#include "watch_toy.h"
#include "support/session_door.h"

using namespace kxnet::watch;
using watchtest::SnapToy;

namespace {

// A session whose ring the test fills: `frame` frames run, all confirmed,
// states kept for the last frames of the ring.
struct Ring {
    nettest::ScriptLink link;
    SnapToy game{4096, 0x1111};
    std::unique_ptr<kxnet::Session> s =
        std::make_unique<kxnet::Session>(link, game, nettest::identity("ME"), nettest::online_config(), true,
                                         std::vector<uint8_t>{});
    size_t R() const { return s->ring_size(); }
    // The session has run `frames` frames; the peer's words are known for `sure`.
    void at(uint32_t frames, uint32_t sure)
    {
        using Door = kxnet::SessionTestDoor;
        Door::frame(*s) = frames;
        Door::local_inputs(*s).assign(frames, 0);
        Door::remote_inputs(*s).assign(sure, 0);
        for (size_t i = 0; i < R(); ++i) Door::state_frames(*s)[i] = -1;
        for (uint32_t f = frames >= R() ? frames - uint32_t(R()) + 1 : 0; f < frames; ++f) {
            size_t slot = f % R();
            Door::states(*s)[slot].assign(4096, uint8_t(f));
            Door::states(*s)[slot][8] = uint8_t(f);
            Door::state_frames(*s)[slot] = int(f);
        }
    }
};

// Waits for the packing thread, stepping the snapper as the controller does.
void collect(Snapper& sn, Ring& r, double now)
{
    for (int i = 0; i < 5000 && sn.phase == 1; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        sn.step(*r.s, r.game, 0xAB, now);
    }
}

// A snapper in its sending phase with `size` packed bytes.
void sending(Snapper& sn, size_t size, double now)
{
    sn.phase = 2;
    sn.packed.assign(size, 0x11);
    sn.began_at = sn.sending_since = sn.next_part = now;
    sn.frame = 600;
    sn.match = 0xAB;
}

}  // namespace

TEST(WatchSnapper, TakesTheNewestConfirmedStateSafeForTwoFrames)
{
    Ring r;
    Snapper sn;
    r.at(100, 96);  // ring of 9: frames 92..99 kept, 96 the newest confirmed
    sn.step(*r.s, r.game, 0xAB, 0);
    EXPECT_EQ(sn.phase, 0) << "not wanted";
    sn.want(0);
    r.game.format = 0;
    sn.step(*r.s, r.game, 0xAB, 0);
    EXPECT_EQ(sn.phase, 0) << "a game without snapshots";
    EXPECT_TRUE(sn.wanted);
    r.game.format = 0x70E5;
    sn.step(*r.s, r.game, 0, 0);
    EXPECT_EQ(sn.phase, 0) << "no match id";

    r.at(100, 92);  // 92's slot is reused at frame 101, the next step but one
    sn.step(*r.s, r.game, 0xAB, 0);
    EXPECT_EQ(sn.phase, 0) << "slot reused within two frames";
    EXPECT_TRUE(sn.wanted);
    r.at(100, 93);
    sn.step(*r.s, r.game, 0xAB, 0);
    ASSERT_EQ(sn.phase, 1);
    EXPECT_FALSE(sn.wanted);
    EXPECT_EQ(sn.frame, 93u);
    EXPECT_EQ(sn.ring, r.R());
    collect(sn, r, 10);
    ASSERT_EQ(sn.phase, 2);
    EXPECT_EQ(sn.last_frame, 93u);
    EXPECT_EQ(sn.last_size, 4096u);

    Snap s;
    ASSERT_TRUE(decode_snap(sn.packed, s, 0, 1 << 20));
    EXPECT_EQ(s.frame, 93u);
    EXPECT_EQ(s.match, 0xABu);
    EXPECT_EQ(s.state, kxnet::SessionTestDoor::states(*r.s)[93 % r.R()]);
    EXPECT_EQ(s.hash, kxnet::state_hash(s.state.data(), s.state.size(), 8));
    EXPECT_TRUE(s.extra.empty());
}

TEST(WatchSnapper, ExtraBytesOverAMebibyteAreLeftOut)
{
    for (size_t extra : {size_t(100), max_extra_bytes, max_extra_bytes + 1}) {
        Ring r;
        Snapper sn;
        r.game.extra_bytes = extra;
        r.at(100, 99);
        sn.want(0);
        sn.step(*r.s, r.game, 0xAB, 0);
        collect(sn, r, 0);
        Snap s;
        ASSERT_TRUE(decode_snap(sn.packed, s, 0, 1 << 20));
        EXPECT_EQ(s.extra.size(), extra > max_extra_bytes ? 0 : extra);
    }
}

TEST(WatchSnapper, AWantIsServedFifteenSecondsAfterTheLastStart)
{
    Ring r;
    Snapper sn;
    r.at(100, 99);
    sn.want(1000);
    sn.step(*r.s, r.game, 0xAB, 1000);
    ASSERT_EQ(sn.phase, 1) << "the first want at the next suitable frame";
    collect(sn, r, 1000);
    sn.stop();
    sn.want(6000);
    sn.step(*r.s, r.game, 0xAB, 15999);
    EXPECT_EQ(sn.phase, 0);
    sn.step(*r.s, r.game, 0xAB, 16000);
    EXPECT_EQ(sn.phase, 1);
    sn.stop();
}

// A packing that gave no bytes (the compressor failed) counts as dropped and
// leaves the snapper free for the next want.
TEST(WatchSnapper, APackingThatGaveNothingIsDroppedAndTheNextWantIsServed)
{
    Ring r;
    Snapper sn;
    r.at(100, 99);
    sn.phase = 1;
    sn.job = std::make_shared<Snapper::Job>();
    sn.job->copying = 0;
    sn.job->done = 1;
    sn.step(*r.s, r.game, 0xAB, 1000);
    EXPECT_EQ(sn.dropped, 1u);
    EXPECT_EQ(sn.phase, 0);
    EXPECT_FALSE(sn.job);
    sn.want(1000);
    sn.step(*r.s, r.game, 0xAB, 1000);
    ASSERT_EQ(sn.phase, 1);
    collect(sn, r, 1000);
    EXPECT_EQ(sn.phase, 2);
    EXPECT_FALSE(sn.packed.empty());
    sn.stop();
}

TEST(WatchSnapper, PartsAreCutAndPaced)
{
    Snapper sn;
    sending(sn, 100000, 0);
    Snapper::Part a, b, c;
    ASSERT_TRUE(sn.next(0, a));
    EXPECT_EQ(a.count, 4u);
    EXPECT_EQ(a.index, 0u);
    EXPECT_EQ(a.bytes.size(), 32768u);
    EXPECT_FALSE(sn.next(1000, b)) << "one in flight until a part's time is known";
    sn.heard(20, 0);
    sn.done(a, true, 60, 100);
    EXPECT_DOUBLE_EQ(sn.part_ms, 40);
    EXPECT_FALSE(sn.next(sn.next_part - 1, b));
    ASSERT_TRUE(sn.next(sn.next_part, b));
    ASSERT_TRUE(sn.next(sn.next_part, c)) << "two in flight afterwards";
    Snapper::Part d;
    EXPECT_FALSE(sn.next(1e6, d));
    EXPECT_EQ(b.index, 1u);
    EXPECT_EQ(c.index, 2u);
    // 32768 bytes at 375000 bytes a second: about 87 ms between parts at least.
    EXPECT_GE(sn.next_part - sn.last_part, 32768 * 1000.0 / 375000);
    sn.done(b, true, 60, 300);
    sn.done(c, true, 60, 300);
    ASSERT_TRUE(sn.next(sn.next_part, d));
    EXPECT_EQ(d.index, 3u);
    EXPECT_EQ(d.bytes.size(), 1696u);
    Snapper::Part e;
    EXPECT_FALSE(sn.next(sn.next_part, e)) << "a slot is free, but every part is out";
    sn.done(d, true, 60, 500);
    EXPECT_EQ(sn.finished, 1u);
    EXPECT_EQ(sn.phase, 0);
    EXPECT_DOUBLE_EQ(sn.send_ms, 500);
}

TEST(WatchSnapper, FailedPartsAreRetriedThreeTimesThenTheSnapshotIsDropped)
{
    for (bool fourth_fails : {false, true}) {
        Snapper sn;
        sending(sn, 70000, 0);
        Snapper::Part p;
        double t = 0;
        ASSERT_TRUE(sn.next(t, p));
        for (int fail = 1; fail <= 3; ++fail) {
            sn.done(p, false, 10, t);
            Snapper::Part again;
            EXPECT_FALSE(sn.next(t + fail * 1000 - 1, again)) << "waits " << fail << " s";
            t += fail * 1000;
            ASSERT_TRUE(sn.next(t, again));
            EXPECT_EQ(again.index, p.index);
            p = again;
        }
        sn.done(p, !fourth_fails, 10, t);
        if (fourth_fails) {
            EXPECT_EQ(sn.dropped, 1u);
            EXPECT_EQ(sn.phase, 0);
            EXPECT_TRUE(sn.packed.empty());
        } else {
            EXPECT_EQ(sn.acked, 1u);
            EXPECT_EQ(sn.phase, 2);
            ASSERT_TRUE(sn.next(sn.next_part, p));
            EXPECT_EQ(p.index, 1u);
        }
    }
}

TEST(WatchSnapper, AnAnswerForAnOlderSnapshotOnlyFreesItsSlot)
{
    Snapper sn;
    sending(sn, 70000, 0);
    Snapper::Part p;
    ASSERT_TRUE(sn.next(0, p));
    Snapper::Part old = p;
    old.frame = 480;
    sn.done(old, true, 10, 5);
    EXPECT_EQ(sn.in_flight, 0);
    EXPECT_EQ(sn.acked, 0u);
    EXPECT_EQ(sn.part_ms, -1);
}

TEST(WatchSnapper, SlowAnswersDropTheSnapshotEarly)
{
    Snapper sn;
    sending(sn, 64 * 32768, 0);  // 64 parts
    Snapper::Part p;
    ASSERT_TRUE(sn.next(0, p));
    // A part takes 3 s beyond a plain answer: 63 more cannot go in 120 s.
    sn.done(p, true, 3000, 3000);
    EXPECT_EQ(sn.dropped, 1u);
    EXPECT_EQ(sn.dropped_early, 1u);
    EXPECT_EQ(sn.phase, 0);
}

TEST(WatchSnapper, TheTimeLimitDropsASnapshotStillSending)
{
    Ring r;
    Snapper sn;
    sending(sn, 70000, 0);
    sn.step(*r.s, r.game, 0xAB, 120000);
    EXPECT_EQ(sn.phase, 2);
    sn.step(*r.s, r.game, 0xAB, 120001);
    EXPECT_EQ(sn.phase, 0);
    EXPECT_EQ(sn.dropped, 1u);
}

TEST(WatchSnapper, ACopyIsCancelledBeforeItsSlotIsWrittenOrItsSessionReplaced)
{
    // In place of the packing job's thread: one that copies until cancelled.
    // The real job it replaces is let finish first, as it reads the ring.
    auto copying_job = [](Snapper& sn) {
        if (sn.job)
            while (!sn.job->done.load()) std::this_thread::yield();
        sn.job = std::make_shared<Snapper::Job>();
        std::thread([job = sn.job] {
            while (!job->cancel.load()) std::this_thread::yield();
            job->copying.exchange(0);
            job->done.exchange(1);
        }).detach();
    };
    Ring r, other;
    other.at(10, 9);
    {
        Snapper sn;
        r.at(100, 99);
        sn.want(0);
        sn.step(*r.s, r.game, 0xAB, 0);
        ASSERT_EQ(sn.phase, 1);
        ASSERT_EQ(sn.frame, 99u);
        ASSERT_EQ(sn.ring, 9u);
        copying_job(sn);
        kxnet::SessionTestDoor::frame(*r.s) = 107;  // the coming step writes frame 107's slot, not 99's
        sn.before_step(*r.s);
        ASSERT_TRUE(sn.job);
        EXPECT_EQ(sn.phase, 1);
        kxnet::SessionTestDoor::frame(*r.s) = 108;  // 99 + 9: its slot
        sn.before_step(*r.s);
        EXPECT_FALSE(sn.job) << "cancelled and waited for";
        EXPECT_EQ(sn.phase, 0);
        EXPECT_TRUE(sn.wanted) << "a new snapshot at once";
        EXPECT_EQ(sn.last_start, -1e18);

        r.at(100, 99);
        sn.step(*r.s, r.game, 0xAB, 5);
        ASSERT_EQ(sn.phase, 1);
        copying_job(sn);
        sn.before_step(*other.s);
        EXPECT_FALSE(sn.job) << "the controller's session was replaced under the copy";

        r.at(100, 99);
        sn.step(*r.s, r.game, 0xAB, 10);
        copying_job(sn);
    }  // the destructor waits for the copy too
}

// The controller's step, with a session, cancels a copy of another
// session's state before the session steps, whether or not the match is
// played yet.
TEST(WatchSnapper, TheControllersStepCancelsACopyOfAnotherSessionsState)
{
    for (int mode : {3, 1}) {
        SCOPED_TRACE(mode);
        Ring r;
        hdn::Halden board;
        Online online{board};
        online.match().session = std::move(r.s);
        online.activity().mode = mode;
        online.watching().snapper = std::make_unique<Snapper>();
        Snapper& sn = *online.watching().snapper;
        // A copy that runs until cancelled, of no session this controller has.
        sn.job = std::make_shared<Snapper::Job>();
        sn.phase = 1;
        std::thread([job = sn.job] {
            while (!job->cancel.load()) std::this_thread::yield();
            job->copying.exchange(0);
            job->done.exchange(1);
        }).detach();
        online.step(0);
        EXPECT_FALSE(sn.job) << "cancelled and waited for";
        EXPECT_EQ(sn.phase, 0);
        EXPECT_TRUE(sn.wanted);
    }
}

// The plain answer time a part's time is measured against: the shortest one
// heard, or a longer one once the shortest is more than 10 s old.
TEST(WatchSnapper, TheShortestRecentAnswerIsThePlainAnswerTime)
{
    struct Step {
        double answer_ms, now;
        double base_ms, base_at;  // after it
    };
    const Step steps[] = {
        {50, 0, 50, 0},            // a fresh snapper keeps its first answer
        {80, 5000, 50, 0},         // longer, and the shortest is recent
        {30, 6000, 30, 6000},      // shorter
        {90, 16000, 30, 6000},     // the shortest is 10 s old, not more
        {90, 16001, 90, 16001},    // more than 10 s old: the new answer stands
        {-1, 40000, 90, 16001},    // no answer time
    };
    Snapper sn;
    for (const Step& s : steps) {
        sn.heard(s.answer_ms, s.now);
        EXPECT_EQ(sn.base_ms, s.base_ms) << s.answer_ms << " at " << s.now;
        EXPECT_EQ(sn.base_at, s.base_at) << s.answer_ms << " at " << s.now;
    }
}
