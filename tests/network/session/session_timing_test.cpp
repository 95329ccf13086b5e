// The session in time: silence and its events, quitting, round trips and
// time sync, and which datagrams count as hearing from the peer.
#include <gtest/gtest.h>

#include <algorithm>

#include "network/match.h"

namespace {

using nettest::Match;
using nettest::Probe;
using End = kxnet::Session::End;
using Event = kxnet::Session::Event;

std::vector<int> kinds(kxnet::Session& s)
{
    std::vector<int> k;
    for (auto& e : nettest::take_events(s)) k.push_back(e.kind);
    return k;
}

TEST(Timing, SilenceInterruptsResumesAndLoses)
{
    Match m;
    m.make();
    ASSERT_TRUE(m.connect());
    for (int i = 0; i < 60; ++i) m.frame(1, 2);
    nettest::take_events(*m.host);
    nettest::take_events(*m.guest);

    m.wire.cut = true;
    for (int i = 0; i < 70; ++i) m.frame(1, 2);  // about 1.2 s
    EXPECT_EQ(kinds(*m.host), std::vector<int>{Event::interrupted});
    EXPECT_EQ(kinds(*m.guest), std::vector<int>{Event::interrupted});
    EXPECT_TRUE(m.host->interrupted());


    m.wire.cut = false;
    for (int i = 0; i < 20; ++i) m.frame(1, 2);
    EXPECT_EQ(kinds(*m.host), std::vector<int>{Event::resumed});
    EXPECT_EQ(kinds(*m.guest), std::vector<int>{Event::resumed});

    m.wire.cut = true;
    ASSERT_TRUE(m.poll_until([&] { return m.host->state() == 2 && m.guest->state() == 2; }, 9000, 17));
    for (auto* s : {m.host.get(), m.guest.get()}) {
        EXPECT_EQ(s->end(), End::lost);
        auto ev = nettest::take_events(*s);
        ASSERT_EQ(ev.size(), 2u);
        EXPECT_EQ(ev[0].kind, Event::interrupted);
        EXPECT_EQ(ev[1].kind, Event::ended);
        EXPECT_EQ(ev[1].text, "The connection to your opponent was lost.");
    }
}

// `ms` of one side's work, in frame-long slices, while the other side polls
// and plays on as its own machine would.
void busy(Match& m, kxnet::Session* other, double ms)
{
    for (double done = 0; done < ms; done += 17) {
        m.advance(std::min(17.0, ms - done));
        if (!other) continue;
        other->poll(m.now());
        if (other->state() == 1) other->step(1);
    }
}

// A side busy with its own start (the boot, then the first saves of the
// rollback states, which copy the whole board) sends nothing meanwhile: the
// match must not start with the peer already counting that as silence. Boots
// and saves here take seconds, together more than the 8 s allowed, as on a
// loaded machine.
TEST(Timing, ASlowStartOnEitherSideIsNotTakenForSilence)
{
    struct Case {
        const char* what;
        double boot_ms, save_ms;  // per side
    };
    const Case cases[] = {
        {"slow saves", 200, 600},
        {"slow boots and saves", 2500, 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Match m;
        m.make();
        // Only the first save into each of a side's 9 state buffers is slow.
        int host_slow = 9, guest_slow = 9;
        m.host_game.on_begin = [&m, &c] { busy(m, m.guest.get(), c.boot_ms); };
        m.host_game.on_save = [&] {
            if (host_slow-- > 0) busy(m, m.guest.get(), c.save_ms);
        };
        m.guest_game.on_begin = [&m, &c] { busy(m, m.host.get(), c.boot_ms); };
        m.guest_game.on_save = [&] {
            if (guest_slow-- > 0) busy(m, m.host.get(), c.save_ms);
        };
        ASSERT_TRUE(m.connect()) << "host " << m.host->state() << " (end " << int(m.host->end()) << "), guest "
                                 << m.guest->state() << " (end " << int(m.guest->end()) << ")";
        for (int i = 0; i < 600; ++i) m.frame(1, 2);  // about 10 s of play
        EXPECT_EQ(m.host->state(), 1);
        EXPECT_EQ(m.guest->state(), 1);
        EXPECT_GT(m.host_game.frame(), 550u);
        EXPECT_GT(m.guest_game.frame(), 550u);
    }
}

TEST(Timing, QuitSendsThreeTimesOnceAndThePeerEnds)
{
    for (uint8_t reason : {uint8_t(0), uint8_t(1)}) {
        Probe p;
        p.run();
        p.link.out.clear();
        p.s->quit(reason);
        auto q = p.link.sent_of(kxnet::Msg::quit);
        ASSERT_EQ(q.size(), 3u);
        for (auto& d : q) EXPECT_EQ(d.size(), reason ? 14u : 13u);
        EXPECT_EQ(p.s->end(), End::quit);
        EXPECT_EQ(nettest::take_events(*p.s).back().text, "You left the match.");
        p.s->quit(reason);
        EXPECT_EQ(p.link.out.size(), 3u);
    }

    Match m;
    m.make();
    ASSERT_TRUE(m.connect());
    m.guest->quit(1);
    m.poll_until([&] { return m.host->state() == 2; }, 200);
    EXPECT_EQ(m.host->end(), End::peer_quit);
    EXPECT_EQ(m.host->peer_quit_reason(), 1);
    EXPECT_EQ(nettest::take_events(*m.host).back().text, "Your opponent left the match.");
    EXPECT_TRUE(std::find(m.host_log.begin(), m.host_log.end(), "ended: Your opponent left the match.") !=
                m.host_log.end());
}

TEST(Timing, PeerQuitWhileConnecting)
{
    Probe p;
    p.poll(1);
    p.deliver(kxnet::write_quit(Probe::sid, 0));
    EXPECT_EQ(p.s->end(), End::peer_quit);
    EXPECT_EQ(p.s->peer_quit_reason(), 0);
}

// Inputs from the peer echoing this side's clock: rtt = now - echo - hold.
TEST(Timing, RoundTripsMakePingAndJitter)
{
    Probe p;
    p.poll(10000);
    p.run();
    auto echo = [&](int64_t rtt_plus_hold, uint16_t hold) {
        kxnet::Inputs m;
        m.frame = p.s->frame();
        m.echo_ms = uint32_t(int64_t(p.t + 1) - rtt_plus_hold);
        m.hold_ms = hold;
        p.deliver(kxnet::write_inputs(Probe::sid, m));
    };
    p.inputs(0, {});  // echo 0: nothing measured
    EXPECT_EQ(p.s->stats().ping_samples, 0u);
    echo(80, 20);  // 60 ms
    EXPECT_DOUBLE_EQ(p.s->stats().ping_ms, 60);
    EXPECT_DOUBLE_EQ(p.s->stats().jitter_ms, 0);
    // Lockstep's delay: half the round trip and the jitter in whole frames, and one more.
    EXPECT_EQ(p.s->lockstep_delay(), 3);  // ceil(30 / 17.384) + 1
    echo(160, 0);  // 160 ms
    EXPECT_DOUBLE_EQ(p.s->stats().jitter_ms, 10);
    EXPECT_DOUBLE_EQ(p.s->stats().ping_ms, 70);
    EXPECT_EQ(p.s->lockstep_delay(), 4);  // ceil(45 / 17.384) + 1
    echo(5000, 0);  // too long to be a round trip
    echo(30, 50);   // negative after the hold
    EXPECT_EQ(p.s->stats().ping_samples, 2u);
    EXPECT_DOUBLE_EQ(p.s->stats().ping_ms, 70);
    echo(4999, 0);  // the longest that counts
    EXPECT_EQ(p.s->stats().ping_samples, 3u);
    EXPECT_DOUBLE_EQ(p.s->stats().ping_ms, 0.9 * 70 + 0.1 * 4999);
    EXPECT_EQ(p.s->lockstep_delay(), 15);  // at most 15

    // An echo of 0 measures nothing even in a session's first seconds, when
    // the clock itself would pass for a round trip.
    Probe early;
    early.poll(100);
    early.run();
    early.inputs(0, {});
    EXPECT_EQ(early.s->stats().ping_samples, 0u);

    // 13 frames of half a round trip give 14; the next millisecond's 14 frames give 15.
    for (const auto& [rtt, delay] : {std::pair{450, 14}, std::pair{452, 15}}) {
        Probe q;
        q.poll(10000);
        q.run();
        kxnet::Inputs m;
        m.frame = q.s->frame();
        m.echo_ms = uint32_t(int64_t(q.t + 1) - rtt);
        q.deliver(kxnet::write_inputs(Probe::sid, m));
        EXPECT_DOUBLE_EQ(q.s->stats().ping_ms, rtt);
        EXPECT_EQ(q.s->lockstep_delay(), delay) << rtt;
    }
}

// The time counters add up what the session's clock measured: on a clock
// that stands still through each step they stay at 0, hashing included.
TEST(Timing, TheTimeCountersMeasureOnlyTheSessionsClock)
{
    Match m;
    m.make();
    ASSERT_TRUE(m.connect());
    for (int f = 0; f < 400; ++f) m.frame(0, 0);
    for (kxnet::Session* s : {m.host.get(), m.guest.get()}) {
        const kxnet::Session::Stats& st = s->stats();
        ASSERT_GE(st.steps, 300u);
        ASSERT_FALSE(s->my_hashes().empty());
        EXPECT_EQ(st.save_ms, 0);
        EXPECT_EQ(st.advance_ms, 0);
        EXPECT_EQ(st.rerun_ms, 0);
        EXPECT_EQ(st.hash_ms, 0);
        EXPECT_EQ(st.step_avg_ms, 0);
    }
}

TEST(Timing, TimeSyncHoldsBackTheSideThatRunsAhead)
{
    // Equal advantages: never a skip.
    {
        Probe p;
        p.run();
        for (int i = 0; i < 100; ++i) {
            p.inputs(0, std::vector<uint16_t>(200, 0));
            ASSERT_TRUE(p.s->step(0)) << i;
        }
        EXPECT_EQ(p.s->stats().sync_skips, 0u);
    }
    // Six frames ahead here, and the peer says it is six behind.
    Probe p;
    p.run();
    auto peer = [&] {
        kxnet::Inputs m;
        m.frame = p.s->frame() > 6 ? p.s->frame() - 6 : 0;
        m.advantage = -6;
        m.first = 0;
        m.words.assign(200, 0);
        p.deliver(kxnet::write_inputs(Probe::sid, m));
    };
    for (int i = 0; i < 6; ++i) p.s->step(0);  // before the peer was heard: no sync
    ASSERT_EQ(p.s->frame(), 6u);
    peer();
    EXPECT_FALSE(p.s->step(0));
    EXPECT_EQ(p.s->stats().sync_skips, 1u);
    EXPECT_DOUBLE_EQ(p.s->stats().ahead_avg, 6);
    for (int i = 0; i < 20; ++i) {
        peer();
        EXPECT_TRUE(p.s->step(0)) << i;
    }
    peer();
    EXPECT_FALSE(p.s->step(0));
    EXPECT_EQ(p.s->stats().sync_skips, 2u);
}

// Without the strict threshold a frame ahead is enough for a skip. Each
// side's own estimate is clamped to 120 frames, and both averages are of the
// 60 newest steps.
TEST(Timing, TimeSyncsThresholdClampAndWindow)
{
    Probe loose;
    loose.config.use_sync_threshold = false;
    loose.remake();
    loose.run();
    loose.s->step(0);
    ASSERT_EQ(loose.s->frame(), 1u);
    kxnet::Inputs m;
    m.frame = 0;
    m.advantage = -1;
    m.first = 0;
    m.words.assign(200, 0);
    loose.deliver(kxnet::write_inputs(Probe::sid, m));
    EXPECT_FALSE(loose.s->step(0));
    EXPECT_DOUBLE_EQ(loose.s->stats().ahead_avg, 1);
    EXPECT_EQ(loose.s->stats().sync_skips, 1u);

    // A threshold never reached: the peer stays at frame 0 while this side
    // runs 130 frames on its inputs, its estimates 0 to 129; the clock stands.
    // The peer says 4 for the first 70 steps, then 0.
    Probe far;
    far.config.sync_threshold = 1000;
    far.remake();
    far.run();
    for (int i = 0; i < 130; ++i) {
        m.advantage = int8_t(i < 70 ? 4 : 0);
        far.link.in.push_back(kxnet::write_inputs(Probe::sid, m));
        far.poll(0);
        ASSERT_TRUE(far.s->step(0)) << i;
    }
    // The newest 60 are 70..129: 70..120 and nine more at 120.
    EXPECT_DOUBLE_EQ(far.s->stats().ahead_avg, (51 * 95 + 9 * 120) / 60.0 * 0.5);
    EXPECT_EQ(far.s->stats().sync_skips, 0u);
    // The advantage it tells the peer goes out clamped to 100.
    const auto sent = far.link.sent_of(kxnet::Msg::inputs);
    ASSERT_FALSE(sent.empty());
    kxnet::Reader r(sent.back());
    kxnet::Header h;
    kxnet::Inputs told;
    ASSERT_TRUE(kxnet::read_header(r, h));
    ASSERT_TRUE(kxnet::read_inputs(r, told));
    EXPECT_EQ(told.advantage, 100);
}

// 2.5 s into the silence, with 8 s allowed, 6 whole seconds are left; while
// not interrupted, none are counted.
TEST(Timing, QuietSecondsLeftCountFromTheLastDatagram)
{
    Probe p;
    p.run();  // the start was heard at the probe's time now
    p.poll(500);
    EXPECT_FALSE(p.s->interrupted());
    EXPECT_EQ(p.s->quiet_left_s(), 0);
    p.poll(2000);
    ASSERT_TRUE(p.s->interrupted());
    EXPECT_EQ(p.s->quiet_left_s(), 6);
    p.poll(3000);
    EXPECT_EQ(p.s->quiet_left_s(), 3);

    // Interrupted after more than 1 s of silence, lost after more than 8 s.
    Probe q;
    q.run();
    q.poll(1000);
    EXPECT_FALSE(q.s->interrupted());
    q.poll(1);
    EXPECT_TRUE(q.s->interrupted());
    q.poll(6999);
    EXPECT_EQ(q.s->state(), 1);
    q.poll(1);
    EXPECT_EQ(q.s->state(), 2);
    EXPECT_EQ(q.s->end(), End::lost);
}

TEST(Timing, OnlyWholeSessionDatagramsCountAsHeard)
{
    Probe p;
    p.run();
    p.poll(1500);
    EXPECT_TRUE(p.s->interrupted());
    nettest::take_events(*p.s);

    auto twelve = kxnet::start_packet(kxnet::Msg::inputs, Probe::sid);
    twelve.pop_back();
    p.deliver(twelve);
    EXPECT_TRUE(p.s->interrupted());
    auto other_id = kxnet::start_packet(kxnet::Msg(0), Probe::sid + 1);
    p.deliver(other_id);
    EXPECT_TRUE(p.s->interrupted());

    p.deliver(kxnet::start_packet(kxnet::Msg(0), Probe::sid));  // type 0: heard, nothing else
    EXPECT_FALSE(p.s->interrupted());
    EXPECT_EQ(kinds(*p.s), std::vector<int>{Event::resumed});
    EXPECT_EQ(p.s->state(), 1);
}

TEST(Timing, FirstPollAtTimeZeroIsNotForgotten)
{
    Probe p;
    p.s->poll(0);
    p.s->poll(15000);  // the guest's 15 s connect time counts from that poll
    EXPECT_EQ(p.s->state(), 0);
    p.s->poll(15000.5);
    EXPECT_EQ(p.s->end(), End::timed_out);
}

// One poll takes at most 64 datagrams from the link, whatever they are; the
// rest wait for the next poll.
TEST(Timing, APollTakesAtMostSixtyFourDatagrams)
{
    struct Row {
        const char* what;
        std::vector<uint8_t> datagram;
    };
    const Row rows[] = {
        {"session datagrams", kxnet::start_packet(kxnet::Msg(0), Probe::sid)},
        {"another session's", kxnet::start_packet(kxnet::Msg(0), Probe::sid + 1)},
        {"not the session's at all", {'X', 'X', 'N', 'P', 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Row& r : rows) {
        Probe p;
        p.run();
        for (int i = 0; i < 70; ++i) p.link.in.push_back(r.datagram);
        p.poll(1);
        EXPECT_EQ(p.link.in.size(), 6u) << r.what;
        p.poll(1);
        EXPECT_TRUE(p.link.in.empty()) << r.what;
    }
}

// While running, an inputs datagram goes out with every step and, when no
// step has sent one, at every poll 50 ms or more after the last.
TEST(Timing, PollsKeepInputsGoingEveryFiftyMilliseconds)
{
    Probe p;
    p.run();
    p.s->step(0);
    const size_t after_step = p.link.sent_of(kxnet::Msg::inputs).size();
    struct Row {
        double ms;     // time since the previous poll
        size_t sent;   // inputs datagrams sent since the step
    };
    const Row rows[] = {{30, 0}, {19, 0}, {1, 1}, {10, 1}, {39, 1}, {1, 2}, {200, 3}};
    double at = 0;
    for (const Row& r : rows) {
        at += r.ms;
        p.poll(r.ms);
        EXPECT_EQ(p.link.sent_of(kxnet::Msg::inputs).size() - after_step, r.sent) << at << " ms";
    }
}

}  // namespace
