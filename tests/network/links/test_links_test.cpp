// The test links: the simulated wire and the lag link.
#include <gtest/gtest.h>

#include <cstdlib>

#include "network/links/clock.h"
#include "network/links/lag_link.h"
#include "network/links/sim_wire.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Records what reaches it.
struct Sink : kxnet::Link {
    // Has to be set before anything is sent here, because send reads the time through it without a
    // check. A test that sends nothing may leave it null.
    const kxnet::ManualClock* clock = nullptr;
    std::vector<std::pair<double, Bytes>> got;
    int locks = 0;
    void send(const uint8_t* d, size_t n) override { got.push_back({double(clock->ns) / 1e6, Bytes(d, d + n)}); }
    // Nothing ever comes in from this side, so calling recv on a lag link over a sink serves only
    // to push out what is due.
    bool recv(Bytes&) override { return false; }
    void lock() override { ++locks; }
};

TEST(SimWire, DefaultDelayIsThirtyMilliseconds)
{
    kxnet::SimWire w({}, {}, 1);
    Bytes d{1, 2, 3}, out;
    w.a().send(d.data(), d.size());
    // Sent at 0, the datagram is due at exactly 30: a hair earlier it must still be in the wire.
    w.now_ms = 29.999;
    EXPECT_FALSE(w.b().recv(out));
    EXPECT_FALSE(w.a().recv(out));  // nothing comes back the other way
    w.now_ms = 30;
    ASSERT_TRUE(w.b().recv(out));
    EXPECT_EQ(out, d);
}

TEST(SimWire, SameSeedSameDeliveries)
{
    // Returns each delivery with its time and the drop count, so comparing two runs covers timing,
    // order, content and loss at once.
    auto run = [](uint32_t seed) {
        // The first set governs what a sends, the only traffic here; its 0.3 is the share lost.
        kxnet::SimWire w({20, 40, 0.3}, {5, 0, 0}, seed);
        std::vector<std::pair<double, Bytes>> got;
        Bytes out;
        for (int t = 0; t < 2000; ++t) {
            w.now_ms = t;
            // The payload is t in two bytes, low byte first, which makes each datagram unique: t =
            // 300 gives {44, 1}.
            Bytes d{uint8_t(t), uint8_t(t >> 8)};
            // t = 0, 3, ... 1998 makes 667 sends, so about 200 are expected to be lost.
            if (t % 3 == 0) w.a().send(d.data(), d.size());
            while (w.b().recv(out)) got.push_back({w.now_ms, out});
        }
        return std::make_pair(got, w.dropped);
    };
    auto one = run(42), two = run(42), other = run(43);
    EXPECT_EQ(one, two);
    EXPECT_NE(one, other);
    // About 30% of 667 lost.
    EXPECT_GT(one.second, 150u);
    EXPECT_LT(one.second, 250u);
    // With jitter, later datagrams overtake earlier ones.
    bool overtaken = false;
    for (size_t i = 1; i < one.first.size(); ++i) overtaken |= one.first[i].second < one.first[i - 1].second;
    EXPECT_TRUE(overtaken);
}

TEST(SimWire, EqualDueTimesKeepTheirOrderAndACutWireLosesAll)
{
    kxnet::SimWire w({}, {}, 1);
    // All five are sent at time 0 and fall due together at 30. Each carries its index, so the
    // reading order shows.
    for (uint8_t i = 0; i < 5; ++i) w.b().send(&i, 1);
    w.now_ms = 30;
    Bytes out;
    for (uint8_t i = 0; i < 5; ++i) {
        ASSERT_TRUE(w.a().recv(out));
        EXPECT_EQ(out[0], i);
    }
    // The cut acts on sending: the next five still count as sent, making 10, but also as dropped,
    // and waiting until 1000 ms brings none of them.
    w.cut = true;
    for (uint8_t i = 0; i < 5; ++i) w.a().send(&i, 1);
    EXPECT_EQ(w.sent, 10u);
    EXPECT_EQ(w.dropped, 5u);
    w.now_ms = 1000;
    EXPECT_FALSE(w.b().recv(out));
}

TEST(LagLink, ReadsItsSettingsFromTheEnvironment)
{
    Sink sink;
    unsetenv("KX3_NET_LAG");
    EXPECT_EQ(kxnet::LagLink::from_env(sink), nullptr);
    // Set but empty counts as unset, while the unreadable text further down still gives a link.
    setenv("KX3_NET_LAG", "", 1);
    EXPECT_EQ(kxnet::LagLink::from_env(sink), nullptr);

    // In order: lateness and jitter in ms, loss as a share of 1 (0.05 is shown as 5%), then the
    // spike's period in seconds, its lateness in ms and its length in seconds.
    setenv("KX3_NET_LAG", "100,20,0.05,10,500,1.5", 1);
    auto l = kxnet::LagLink::from_env(sink);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->describe(), "(test) packets sent 100 ms late, jitter 20, 5% lost; every 10 s 500 ms for 1.5 s");

    // Values left off the end become 0, so a single number is a constant delay.
    setenv("KX3_NET_LAG", "80", 1);
    l = kxnet::LagLink::from_env(sink);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->late_ms, 80);
    EXPECT_EQ(l->jitter_ms, 0);
    EXPECT_EQ(l->loss, 0);
    EXPECT_EQ(l->every_s, 0);

    // Nothing readable: every number is missing, so each is 0.
    setenv("KX3_NET_LAG", "late", 1);
    l = kxnet::LagLink::from_env(sink);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->describe(), "(test) packets sent 0 ms late, jitter 0, 0% lost; every 0 s 0 ms for 0.0 s");
    unsetenv("KX3_NET_LAG");
}

TEST(LagLink, DelaysJittersDropsAndSpikes)
{
    kxnet::ManualClock clock;
    Sink sink;
    sink.clock = &clock;
    kxnet::LagLink l(sink, 100, 20, 0.05, 10, 500, 1.5, clock);
    Bytes out;
    // One datagram every 10 ms for 20 s, due times read from the queue.
    int sent = 0;
    for (int t = 0; t < 20000; t += 10) {
        clock.set_ms(t);
        uint8_t b[4] = {uint8_t(t), uint8_t(t >> 8), uint8_t(t >> 16), 0};
        // Queued plus delivered counts the datagrams kept so far. A send may also move due ones
        // from the queue to the sink, which leaves the sum alone, so growth means that this
        // datagram was not lost.
        size_t before = l.queue.size() + sink.got.size();
        l.send(b, 4);
        ++sent;
        if (l.queue.size() + sink.got.size() > before) {
            // The queue is in sending order, not due order, so the back is the datagram just sent,
            // even right after a spike when earlier ones are due later.
            double delay = l.queue.back().due_ms - t;
            // The spike fills the last 1.5 s of each 10 s, from 10 - 1.5 = 8.5: here t = 8500 to
            // 9990 and 18500 to 19990. Its 500 ms replaces the usual 100, and the jitter still
            // adds less than 20.
            bool spike = std::fmod(t / 1000.0, 10) >= 8.5;
            if (spike) {
                EXPECT_GE(delay, 500) << t;
                EXPECT_LT(delay, 520) << t;
            } else {
                EXPECT_GE(delay, 100) << t;
                EXPECT_LT(delay, 120) << t;
            }
        }
    }
    // The latest due time is below 19990 + 520 = 20510, so one recv at 30000 empties the queue.
    clock.set_ms(30000);
    l.recv(out);
    EXPECT_TRUE(l.queue.empty());
    // Of 2000 datagrams about 100 should be missing; the bounds allow roughly 60 to 140.
    double lost = 1.0 - double(sink.got.size()) / sent;
    EXPECT_GT(lost, 0.03);
    EXPECT_LT(lost, 0.07);
    l.lock();
    EXPECT_EQ(sink.locks, 1);
}

TEST(LagLink, QueuedDatagramsLeaveOnlyOnSendOrRecv)
{
    kxnet::ManualClock clock;
    Sink sink;
    sink.clock = &clock;
    kxnet::LagLink l(sink, 80, 0, 0, 0, 0, 0, clock);
    // Three datagrams 10 ms apart, each still queued when the next goes in:
    // they leave whole, in order, each 80 ms after it was sent.
    const Bytes sent[3] = {{1}, {2, 3}, {4, 5, 6}};
    for (int i = 0; i < 3; ++i) {
        clock.set_ms(10 * i);
        l.send(sent[i].data(), sent[i].size());
    }
    // The due times are 80, 90 and 100, so only the first may leave now.
    clock.set_ms(85);
    Bytes out;
    l.recv(out);
    ASSERT_EQ(sink.got.size(), 1u);
    EXPECT_EQ(sink.got[0].second, sent[0]);
    // Both remaining datagrams are overdue by now, but the passing of time alone moves nothing.
    clock.set_ms(1000);
    EXPECT_EQ(sink.got.size(), 1u);
    l.recv(out);
    ASSERT_EQ(sink.got.size(), 3u);
    EXPECT_EQ(sink.got[1].second, sent[1]);
    EXPECT_EQ(sink.got[2].second, sent[2]);
}

// A datagram due at once goes out within its own send, ahead of one queued
// before it that is not due yet.
TEST(LagLink, ADatagramDueAtOnceLeavesWithinItsSend)
{
    kxnet::ManualClock clock;
    Sink sink;
    sink.clock = &clock;
    kxnet::LagLink l(sink, 50, 0, 0, 0, 0, 0, clock);
    const Bytes first = {1}, second = {2};
    l.send(first.data(), first.size());
    // A due time is fixed when a datagram is sent: the first stays due at 50, while the second,
    // sent with no lateness at time 0, is due at once.
    l.late_ms = 0;
    l.send(second.data(), second.size());
    ASSERT_EQ(sink.got.size(), 1u);
    EXPECT_EQ(sink.got[0].second, second);
    EXPECT_EQ(l.queue.size(), 1u);
}

}  // namespace
