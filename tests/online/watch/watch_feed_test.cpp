// The host's watch feed: what it hands out and when, as the lobby's answers
// come back, on a session whose confirmed inputs and hashes the test sets.
#include <gtest/gtest.h>

#include <memory>

#include "network/match.h"
#include "online/watch/feed.h"
#include "support/session_door.h"

using namespace kxnet::watch;

namespace {

// Drives a Feed through a match without any network: play_to writes input words into a session
// through SessionTestDoor, take copies what is confirmed into the feed, next hands out an upload
// for a given time, and done reports how it was answered. Time is a plain number of milliseconds
// passed to each call, so pacing is tested without waiting. Pushes are held back until the Start
// has been accepted, which is why the tests call take_start before they look at one. The last test
// leaves the Feed aside and checks how read_feed_answer judges a reply.
uint16_t p1_word(uint32_t f) { return uint16_t(f * 3 + 1); }
// The top bit tells the players apart: p1_word stays below 0x8000 up to frame 10922, beyond the
// 10000 frames used here, so swapped words cannot compare equal.
uint16_t p2_word(uint32_t f) { return uint16_t(0x8000 | f); }

// A session that has confirmed `frames` frames, as host or guest; the host's
// words are player 1's.
struct Played {
    nettest::ScriptLink link;
    nettest::ToyGame game;
    std::unique_ptr<kxnet::Session> s;
    explicit Played(bool host)
        : s(std::make_unique<kxnet::Session>(link, game, nettest::identity("ME"), nettest::online_config(), host,
                                             std::vector<uint8_t>{}))
    {
    }
    // Starts at the end of the local log, so a second call with a larger count extends the match
    // instead of rewriting it. It records no hashes; tests that need them add their own.
    void play_to(uint32_t frames)
    {
        for (uint32_t f = uint32_t(s->local_inputs().size()); f < frames; ++f) {
            // Local means the session's own side: the host's local log gets player 1's words, a
            // guest's gets player 2's.
            kxnet::SessionTestDoor::local_inputs(*s).push_back(s->host() ? p1_word(f) : p2_word(f));
            kxnet::SessionTestDoor::remote_inputs(*s).push_back(s->host() ? p2_word(f) : p1_word(f));
        }
        kxnet::SessionTestDoor::frame(*s) = frames;
    }
};

struct FeedFixture : ::testing::Test {
    Played host{true};
    Feed feed;
    double t = 1000;
    void SetUp() override
    {
        Start st;
        st.match = 0xFEED;
        st.meta.game = "kx3";
        st.blob = {1, 2, 3};
        feed.begin(st, t);
    }
    // Uses EXPECT because gtest's ASSERT macros need a function returning void. After a failure
    // the caller still gets a default Upload back.
    Feed::Upload next_at(double when)
    {
        Feed::Upload up;
        EXPECT_TRUE(feed.next(when, up)) << "at " << when;
        return up;
    }
    // Decodes the upload's bytes instead of looking into the feed, so the tests see what a
    // receiver would read.
    Frames push_of(const Feed::Upload& up)
    {
        Frames f;
        EXPECT_FALSE(up.start);
        EXPECT_TRUE(decode_push(up.bytes, f));
        return f;
    }
    // Accepts the Start with no frames held. t stays as it is, so the first push is due at t +
    // 200, one default interval later.
    void take_start()
    {
        Feed::Upload up = next_at(t);
        ASSERT_TRUE(up.start);
        feed.done(up, true, 0, 0, t);
    }
};

}  // namespace

TEST_F(FeedFixture, TheStartComesFirstAndAFailedOneAgainAtOnce)
{
    host.play_to(50);
    feed.take(*host.s);
    Feed::Upload up = next_at(t);
    ASSERT_TRUE(up.start);
    Start st;
    ASSERT_TRUE(decode(up.bytes, st));
    EXPECT_EQ(st.match, 0xFEEDu);
    EXPECT_EQ(feed.watchers, 0) << "nobody counted before the lobby answered";
    Feed::Upload none;
    EXPECT_FALSE(feed.next(t + 5000, none)) << "no push while the Start is out";
    feed.done(up, false, 0, 0, t + 10);
    up = next_at(t + 10);
    EXPECT_TRUE(up.start) << "a failed Start is handed out again, without a wait";
    feed.done(up, true, 0, 3, t + 20);
    EXPECT_TRUE(feed.start_taken);
    EXPECT_EQ(feed.watchers, 3);
    // The 50 frames were taken before the Start was accepted; they waited in the feed and all go
    // out in the first push.
    Frames f = push_of(next_at(t + 220));
    EXPECT_EQ(f.first, 0u);
    EXPECT_EQ(f.count(), 50u);
}

TEST_F(FeedFixture, PushesCarryWhatTheLobbyLacksInBlocksOf4096)
{
    take_start();
    host.play_to(10000);
    feed.take(*host.s);
    const uint32_t firsts[] = {0, 4096, 8192};
    // 10000 frames split into 4096 + 4096 + 1808.
    const uint32_t counts[] = {4096, 4096, 1808};
    for (int i = 0; i < 3; ++i) {
        t += 200;
        Feed::Upload up = next_at(t);
        Frames f = push_of(up);
        EXPECT_EQ(f.first, firsts[i]);
        ASSERT_EQ(f.count(), counts[i]);
        // Checks both ends of the block. Words are interleaved, so frame k of the push has player
        // 1's word at 2k and player 2's at 2k + 1.
        for (uint32_t k : {0u, counts[i] - 1}) {
            EXPECT_EQ(f.inputs[2 * k], p1_word(f.first + k));
            EXPECT_EQ(f.inputs[2 * k + 1], p2_word(f.first + k));
        }
        // The answer is a count of frames held, which is also the number of the next frame to
        // send: after the first block it is 4096.
        feed.done(up, true, f.first + f.count(), 0, t);
    }
    // The lobby claims more than was taken: acked stops at the frames taken.
    t += 200;
    Feed::Upload up = next_at(t);
    EXPECT_EQ(push_of(up).count(), 0u) << "a push even with nothing new (score and flags)";
    feed.done(up, true, 20000, 0, t);
    EXPECT_EQ(feed.acked, 10000u);
}

TEST_F(FeedFixture, GuestSessionsGivePlayerOneTheRemoteWords)
{
    Played guest(false);
    guest.play_to(10);
    feed.take(*guest.s);
    take_start();
    Frames f = push_of(next_at(t + 200));
    ASSERT_EQ(f.count(), 10u);
    // Frame 7 has the words 22 and 0x8007. The guest's local log holds player 2's, so the feed has
    // to swap the logs to put player 1 first.
    EXPECT_EQ(f.inputs[2 * 7], p1_word(7));
    EXPECT_EQ(f.inputs[2 * 7 + 1], p2_word(7));
}

TEST_F(FeedFixture, OnlyConfirmedFramesAreTaken)
{
    host.play_to(100);
    // The local log still has 100 words and the frame counter says 100, but a frame needs both
    // players' words, so only frames 0 to 59 count.
    kxnet::SessionTestDoor::remote_inputs(*host.s).resize(60);  // the peer's words are known up to frame 60
    feed.take(*host.s);
    EXPECT_EQ(feed.frames_taken(), 60u);
}

TEST_F(FeedFixture, PacingAfterFailuresAndForTheLastPush)
{
    take_start();
    struct Case {
        double interval, wait;
    };
    // The wait after a failure is the interval, but no longer than 2000 ms: 5000 gives 2000, and
    // 200 stays 200. It runs from the time the push was handed out, not from the failed answer 1
    // ms later.
    for (const Case& c : {Case{5000, 2000}, Case{200, 200}}) {
        feed.interval = c.interval;
        // Moves well past any wait left by the Start or the previous case.
        t += 10000;
        Feed::Upload up = next_at(t);
        feed.done(up, false, 0, 0, t + 1);
        Feed::Upload none;
        EXPECT_FALSE(feed.next(t + c.wait - 1, none)) << c.interval;
        up = next_at(t + c.wait);
        feed.done(up, true, 0, 0, t + c.wait);
        t += c.wait;
    }
    // With an interval of 0, three pushes in a row are due at the same t, as long as each is
    // answered before the next is asked for.
    feed.interval = 0;
    for (int i = 0; i < 3; ++i) {
        Feed::Upload up = next_at(t);
        feed.done(up, true, 0, 0, t);
    }
}

TEST_F(FeedFixture, ASecondUploadOnlyAfterThreeIntervals)
{
    take_start();
    t += 200;
    // Never answered, so it stays in flight for the rest of the test. The default interval is 200
    // ms, which makes the second upload due at 600.
    Feed::Upload first = next_at(t);
    Feed::Upload up;
    EXPECT_FALSE(feed.next(t + 599, up));
    EXPECT_TRUE(feed.next(t + 600, up));
    EXPECT_FALSE(feed.next(t + 5000, up)) << "never a third";
    EXPECT_EQ(feed.in_flight, 2);
}

TEST_F(FeedFixture, GivesUpAfterAMinuteWithoutAGoodAnswer)
{
    take_start();
    double start = t;
    // Sixty failures, one a second, the last exactly 60000 ms after the accepted Start.
    for (double at = start + 1000; at <= start + 60000; at += 1000) {
        Feed::Upload up = next_at(at);
        feed.done(up, false, 0, 0, at);
    }
    EXPECT_FALSE(feed.given_up) << "exactly 60 s is not more than 60 s";
    // More than a minute has passed, yet next still hands out a push: the good answer to it
    // arrives in time to keep the feed going.
    Feed::Upload up = next_at(start + 60500);
    feed.done(up, true, 0, 0, start + 60500);
    up = next_at(start + 60700);
    // 59500 ms after the good answer at 60500. The next failure comes 60001 ms after it, and that
    // one ends the feed.
    feed.done(up, false, 0, 0, start + 120000);
    EXPECT_FALSE(feed.given_up) << "the good answer restarted the minute";
    up = next_at(start + 120000);
    feed.done(up, false, 0, 0, start + 120501);
    EXPECT_TRUE(feed.given_up);
    EXPECT_FALSE(feed.next(start + 200000, up));
    host.play_to(10);
    feed.take(*host.s);
    EXPECT_EQ(feed.frames_taken(), 0u) << "a feed that gave up takes nothing";
}

TEST_F(FeedFixture, ALobbyThatLostTheMatchGetsItAgainFromTheStart)
{
    take_start();
    host.play_to(3000);
    feed.take(*host.s);
    t += 200;
    Feed::Upload up = next_at(t);
    feed.done(up, true, 3000, 0, t);
    t += 200;
    up = next_at(t);
    EXPECT_EQ(push_of(up).first, 3000u);
    // The answer counts as good, but lobby_lost in place of a frame count sends the feed back to
    // its Start.
    feed.done(up, true, lobby_lost, 0, t);
    t += 200;
    up = next_at(t);
    EXPECT_TRUE(up.start);
    feed.done(up, true, 0, 0, t);
    t += 200;
    // take is not called again: the 3000 frames come from the feed's own store, so acknowledged
    // frames have to be kept for the whole match.
    Frames f = push_of(next_at(t));
    EXPECT_EQ(f.first, 0u);
    EXPECT_EQ(f.count(), 3000u);
}

TEST_F(FeedFixture, HashRecordsGoOutUntilAcknowledgedAtMost1000APush)
{
    take_start();
    host.play_to(2400);
    // The session keeps its newest hashes; the feed takes every one it sees.
    for (uint32_t f = 0; f <= 2400; f += 2) kxnet::SessionTestDoor::my_hashes(*host.s)[f] = 0x1000 + f;
    kxnet::SessionTestDoor::my_hashes(*host.s)[2402] = 1;  // beyond the confirmed frames: not yet
    feed.take(*host.s);
    // Even frames 0 to 2400 make 1201 records. Frame 2400 itself counts, because a hash is
    // accepted up to and including the number of confirmed frames.
    EXPECT_EQ(feed.hashes.size(), 1201u);
    EXPECT_EQ(feed.last_hash, 2400);

    t += 200;
    Feed::Upload up = next_at(t);
    Frames f = push_of(up);
    ASSERT_EQ(f.hashes.size(), 1000u);
    EXPECT_EQ(f.hashes.front(), (Hash{0, 0x1000}));
    EXPECT_EQ(up.last_hash, 1998);
    feed.done(up, false, 0, 0, t);
    EXPECT_EQ(feed.hashes.size(), 1201u) << "a lost push loses no record";

    t += 200;
    up = next_at(t);
    // The lobby holds 1000 frames although the push carried hashes up to 1998, so the lower number
    // decides: the 501 records for frames 0 to 1000 go and 700 stay.
    feed.done(up, true, 1000, 0, t);
    EXPECT_EQ(feed.hashes.begin()->first, 1002u) << "dropped up to the acknowledged frame only";
    t += 200;
    up = next_at(t);
    f = push_of(up);
    EXPECT_EQ(f.first, 1000u);
    EXPECT_EQ(f.hashes.front().frame, 1002u);
    EXPECT_EQ(f.hashes.back().frame, 2400u);
    feed.done(up, true, 2400, 0, t);
    EXPECT_TRUE(feed.hashes.empty());

    // last_hash stays at 2400 after the records are dropped, and it is what keeps this changed
    // value out.
    kxnet::SessionTestDoor::my_hashes(*host.s)[2400] = 99;  // seen already: not taken again
    feed.take(*host.s);
    EXPECT_TRUE(feed.hashes.empty());
}

// The first hash record is frame 0's: once acknowledged it is not taken again.
TEST_F(FeedFixture, FrameZerosHashIsTakenOnce)
{
    take_start();
    host.play_to(10);
    auto& mine = kxnet::SessionTestDoor::my_hashes(*host.s);
    // Leaves frame 0's hash as the session's only record.
    mine.clear();
    mine[0] = 0x77;
    feed.take(*host.s);
    // 0 has to mean that frame 0 was taken, as distinct from nothing taken yet; the second take
    // below relies on that difference.
    EXPECT_EQ(feed.last_hash, 0);
    ASSERT_EQ(feed.hashes.size(), 1u);
    t += 200;
    Feed::Upload up = next_at(t);
    EXPECT_EQ(push_of(up).hashes, (std::vector<Hash>{{0, 0x77}}));
    feed.done(up, true, 10, 0, t);
    EXPECT_TRUE(feed.hashes.empty());
    feed.take(*host.s);
    EXPECT_TRUE(feed.hashes.empty());
}

// The lobby may hold more frames than the hash records it was sent (a push
// carries at most 1000): its answer drops only the records that push
// carried, and the rest go out in the next one.
TEST_F(FeedFixture, AnAnswerDropsOnlyTheHashRecordsItsPushCarried)
{
    take_start();
    host.play_to(2400);
    for (uint32_t f = 0; f <= 2400; f += 2) kxnet::SessionTestDoor::my_hashes(*host.s)[f] = 0x1000 + f;
    feed.take(*host.s);
    ASSERT_EQ(feed.hashes.size(), 1201u);

    t += 200;
    Feed::Upload up = next_at(t);
    Frames f = push_of(up);
    ASSERT_EQ(f.inputs.size(), 2u * 2400);  // every frame in one push
    ASSERT_EQ(f.hashes.size(), 1000u);      // the hash records 0 to 1998
    ASSERT_EQ(up.last_hash, 1998);
    // Here the push's last_hash, 1998, is the lower number, not the 2400 frames: 1000 records go
    // and 201 stay, frames 2000 to 2400.
    feed.done(up, true, 2400, 0, t);  // the lobby holds all 2400 frames
    EXPECT_EQ(feed.acked, 2400u);
    ASSERT_EQ(feed.hashes.size(), 201u) << "records never sent were dropped";
    EXPECT_EQ(feed.hashes.begin()->first, 2000u);

    t += 200;
    f = push_of(next_at(t));
    EXPECT_EQ(f.first, 2400u);
    EXPECT_TRUE(f.inputs.empty());
    ASSERT_EQ(f.hashes.size(), 201u);
    EXPECT_EQ(f.hashes.front(), (Hash{2000, 0x1000 + 2000}));
    EXPECT_EQ(f.hashes.back(), (Hash{2400, 0x1000 + 2400}));
}

TEST(WatchFeedAnswer, WhatCountsAsTaken)
{
    struct Case {
        const char* what;
        int status;
        std::string body;
        bool start;
        bool good;
        uint32_t has;
        int watchers;
        double every;
    };
    // A Start is good when ok is a bool, even false; a push is good when has is a number, with -1
    // read as lobby_lost. Out of range numbers are clamped instead of refused: has to 1000000000,
    // watchers to 10000000, every to between 200 and 30000. A missing every gives 200.
    const Case cases[] = {
        {"start taken", 200, R"({"ok":true,"watchers":4,"every":500})", true, true, 0, 4, 500},
        {"start answered false", 200, R"({"ok":false,"every":500})", true, true, 0, 0, 500},
        {"start without ok", 200, R"({"has":0})", true, false, 0, 0, 200},
        {"start, ok not a bool", 200, R"({"ok":1})", true, false, 0, 0, 200},
        {"push", 200, R"({"has":120,"watchers":2})", false, true, 120, 2, 200},
        {"push, lost", 200, R"({"has":-1})", false, true, lobby_lost, 0, 200},
        {"push, has clamped", 200, R"({"has":5e12,"watchers":1e9})", false, true, 1000000000, 10000000, 200},
        {"push, has a string", 200, R"({"has":"120"})", false, false, 0, 0, 200},
        {"every clamped up", 200, R"({"has":1,"every":50})", false, true, 1, 0, 200},
        {"every clamped down", 200, R"({"has":1,"every":60000})", false, true, 1, 0, 30000},
        {"status 500", 500, R"({"ok":true,"has":1})", true, false, 1, 0, 200},
        {"not JSON", 200, "ok", true, false, 0, 0, 200},
    };
    for (const Case& c : cases) {
        FeedAnswer a = read_feed_answer(c.status, c.body, c.start);
        EXPECT_EQ(a.good, c.good) << c.what;
        // For other statuses only good is checked, so the remaining columns of the 500 row are not
        // compared.
        if (c.status != 200) continue;
        EXPECT_EQ(a.has, c.has) << c.what;
        EXPECT_EQ(a.watchers, c.watchers) << c.what;
        EXPECT_EQ(a.every, c.every) << c.what;
    }
    // snap and off need a JSON true; a 1 does not count.
    EXPECT_TRUE(read_feed_answer(200, R"({"ok":true,"snap":true,"off":true})", true).snap);
    EXPECT_TRUE(read_feed_answer(200, R"({"ok":true,"snap":true,"off":true})", true).off);
    EXPECT_FALSE(read_feed_answer(200, R"({"ok":true,"snap":1})", true).snap);
}
