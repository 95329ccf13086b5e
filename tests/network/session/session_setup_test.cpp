// Connecting: the hand-shake, the start blob in chunks, refusals, failed
// starts and connect time-outs, between two sessions on a simulated wire.
#include <gtest/gtest.h>

#include <algorithm>

#include "network/match.h"

namespace {

using nettest::Match;
using nettest::Probe;
using nettest::ScriptLink;
using End = kxnet::Session::End;
using Event = kxnet::Session::Event;

bool has_line(const std::vector<std::string>& log, const std::string& line)
{
    return std::find(log.begin(), log.end(), line) != log.end();
}

std::string last_text(kxnet::Session& s)
{
    auto ev = nettest::take_events(s);
    return ev.empty() ? std::string() : ev.back().text;
}

class BlobSizes : public ::testing::TestWithParam<size_t> {};

TEST_P(BlobSizes, ReachesTheGuestWholeAndBothSidesStart)
{
    const size_t n = GetParam();
    Match m;
    m.host_me.extra = "rounds=3";
    auto blob = nettest::pattern_blob(n);
    m.make(blob);
    ASSERT_TRUE(m.connect(30000));

    EXPECT_EQ(m.guest_game.blob, blob);
    EXPECT_EQ(m.host_game.blob, blob);
    EXPECT_EQ(m.guest_game.extra, "rounds=3");
    EXPECT_EQ(m.host->peer_name(), "GUEST");
    EXPECT_EQ(m.guest->peer_name(), "HOST");

    auto he = nettest::take_events(*m.host), ge = nettest::take_events(*m.guest);
    ASSERT_EQ(he.size(), 1u);
    EXPECT_EQ(he[0].kind, Event::started);
    EXPECT_EQ(he[0].text, "GUEST");
    ASSERT_EQ(ge.size(), 1u);
    EXPECT_EQ(ge[0].text, "HOST");

    EXPECT_TRUE(has_line(m.host_log, "a player's hello: GUEST; sending the settings"));
    EXPECT_TRUE(has_line(m.guest_log, "the host answered (HOST): its settings, " + std::to_string(n) + " bytes"));
    EXPECT_TRUE(has_line(m.host_log, "the player's game is ready: starting this one"));
    EXPECT_TRUE(has_line(m.host_log, "the match begins (input delay 2)"));
    EXPECT_TRUE(has_line(m.guest_log, "the match begins (input delay 2)"));
    // An empty blob needs no chunk: the guest begins on the welcome.
    EXPECT_EQ(has_line(m.guest_log, "the host's settings all here: starting the game"), n > 0);
}

INSTANTIATE_TEST_SUITE_P(Session, BlobSizes, ::testing::Values(size_t(0), size_t(1025), size_t(4 << 20)));

TEST(SessionSetup, BlobOverTheLimitIsIgnoredUntilBothTimeOut)
{
    Match m;
    m.make(nettest::pattern_blob((4u << 20) + 1));
    ASSERT_TRUE(m.poll_until([&] { return m.guest->state() == 2 && m.host->state() == 2; }, 20000));
    EXPECT_EQ(m.guest->end(), End::timed_out);
    EXPECT_EQ(last_text(*m.guest), "Couldn't reach the host: check the address, and that the host's game is waiting.");
    EXPECT_EQ(m.host->end(), End::timed_out);
    EXPECT_EQ(last_text(*m.host), "Your opponent couldn't finish connecting.");
    EXPECT_FALSE(m.guest_game.begun);
}

// The guest's difference, what the guest is told, and what the host logs.
// A host waiting by address turns the sender away and keeps waiting.
TEST(SessionSetup, RefusalsEndTheGuestAndLeaveTheHostWaiting)
{
    struct Row {
        const char* what;
        std::function<void(kxnet::Identity&)> change;
        std::string guest_text, host_text;
    };
    const Row rows[] = {
        {"version", [](kxnet::Identity& i) { i.version = "1.5.0"; },
         "The host has 1.4.0, you have 1.5.0: you both need the same version.",
         "Your opponent has 1.5.0, you have 1.4.0: you both need the same version."},
        {"version shown cleaned", [](kxnet::Identity& i) { i.version = "2.0\x01<b>"; },
         "The host has 1.4.0, you have 2.0\x01<b>: you both need the same version.",
         "Your opponent has 2.0b, you have 1.4.0: you both need the same version."},
        {"version with nothing showable", [](kxnet::Identity& i) { i.version = "<>"; },
         "The host has 1.4.0, you have <>: you both need the same version.",
         "Your opponent has another version, you have 1.4.0: you both need the same version."},
        {"game", [](kxnet::Identity& i) { i.game = "other"; }, "The host is playing another game.",
         "Your opponent is playing another game."},
        {"contents", [](kxnet::Identity& i) { i.content ^= 1; },
         "Your game files (the ROM) aren't the same as the host's.",
         "Your game files (the ROM) aren't the same as your opponent's."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Match m;
        row.change(m.guest_me);
        m.make();
        ASSERT_TRUE(m.poll_until([&] { return m.guest->state() == 2; }, 2000));
        EXPECT_EQ(m.guest->end(), End::refused);
        EXPECT_EQ(last_text(*m.guest), row.guest_text);
        m.poll_until([] { return false; }, 500);
        EXPECT_EQ(m.host->state(), 0);
        EXPECT_TRUE(has_line(m.host_log, "refused a player: " + row.host_text));

        // The next guest, with a new id, is taken by the same host session.
        m.guest_me = nettest::identity("GUEST2");
        m.make_guest();
        ASSERT_TRUE(m.connect());
        EXPECT_EQ(m.host->peer_name(), "GUEST2");
    }
}

TEST(SessionSetup, HostGivenItsPeersIdEndsOnARefusal)
{
    Match m;
    m.host_config.session_id = m.guest_config.session_id = 0xC0DE;
    m.guest_me.content ^= 1;
    m.make();
    ASSERT_TRUE(m.poll_until([&] { return m.host->state() == 2 && m.guest->state() == 2; }, 2000));
    EXPECT_EQ(m.host->end(), End::refused);
    EXPECT_EQ(last_text(*m.host), "Your game files (the ROM) aren't the same as your opponent's.");
    EXPECT_TRUE(has_line(m.host_log, "ended: Your game files (the ROM) aren't the same as your opponent's."));
}

TEST(SessionSetup, FailedBeginsEndWithTheirTexts)
{
    {
        Match m;
        m.guest_game.begin_ok = false;
        m.make(nettest::pattern_blob(3000));
        ASSERT_TRUE(m.poll_until([&] { return m.host->state() == 2 && m.guest->state() == 2; }, 3000));
        EXPECT_EQ(m.guest->end(), End::refused);
        EXPECT_EQ(last_text(*m.guest), "The game couldn't start from the host's settings.");
        // The guest's quit tells the host at once.
        EXPECT_EQ(m.host->end(), End::peer_quit);
        EXPECT_EQ(last_text(*m.host), "Your opponent left the match.");
    }
    {
        Match m;
        m.host_game.begin_ok = false;
        m.make();
        ASSERT_TRUE(m.poll_until([&] { return m.host->state() == 2; }, 3000));
        EXPECT_EQ(m.host->end(), End::refused);
        EXPECT_EQ(last_text(*m.host), "The game couldn't start.");
    }
}

TEST(SessionSetup, ConnectTimeOuts)
{
    {
        // A guest with nobody at the other end gives up after 15 s, not before.
        Match m;
        m.make_guest();
        m.poll_until([] { return false; }, 14900);
        EXPECT_EQ(m.guest->state(), 0);
        ASSERT_TRUE(m.poll_until([&] { return m.guest->state() == 2; }, 300));
        EXPECT_EQ(m.guest->end(), End::timed_out);
        EXPECT_EQ(last_text(*m.guest), "Couldn't reach the host: check the address, and that the host's game is waiting.");
    }
    {
        // A host nobody greets waits as long as it is kept, silent.
        Match m;
        m.make_host(nettest::pattern_blob(100));
        m.poll_until([] { return false; }, 60000, 100);
        EXPECT_EQ(m.host->state(), 0);
        EXPECT_EQ(m.wire.sent, 0u);
    }
    {
        // A guest that vanishes after its hello: the host gives up 15 s later.
        Match m;
        m.make();
        ASSERT_TRUE(m.poll_until([&] { return !m.host->peer_name().empty(); }, 1000));
        m.guest.reset();
        m.wire.cut = true;
        double accepted = m.now();
        ASSERT_TRUE(m.poll_until([&] { return m.host->state() == 2; }, 16000));
        EXPECT_GT(m.now() - accepted, 15000);
        EXPECT_EQ(m.host->end(), End::timed_out);
        EXPECT_EQ(last_text(*m.host), "Your opponent couldn't finish connecting.");
    }
    {
        // The guest's 15 s to the millisecond: still waiting at 15 s, given up after.
        Probe p;
        p.poll(1);  // its start
        p.poll(15000);
        EXPECT_EQ(p.s->state(), 0);
        p.poll(1);
        EXPECT_EQ(p.s->state(), 2);
        EXPECT_EQ(p.s->end(), End::timed_out);
    }
}

// A slow link and a guest whose game takes 14 s to boot after the last chunk:
// longer than 15 s from the hello in all, but the guest kept acknowledging.
TEST(SessionSetup, HostTimerRestartsOnAcknowledgementsSoASlowBootStillConnects)
{
    Match m({2000, 0, 0});
    m.guest_game.on_begin = [&] { m.advance(14000); };
    m.make(nettest::pattern_blob(1025));
    ASSERT_TRUE(m.connect(40000));
    EXPECT_GT(m.now(), 24000);
}

TEST(SessionSetup, NamesAreCleanedAndEmptyOnesNamed)
{
    Match m;
    m.guest_me.name = "\x01\x02\x03";
    m.host_me.name = "";
    m.make();
    ASSERT_TRUE(m.connect());
    EXPECT_EQ(m.host->peer_name(), "PLAYER 2");
    EXPECT_EQ(m.guest->peer_name(), "PLAYER 1");

    Match l;
    l.guest_me.name = "ABCDEFGHIJKLMNOPQRST";
    l.make();
    ASSERT_TRUE(l.connect());
    EXPECT_EQ(l.host->peer_name(), "ABCDEFGHIJ");
}

// A host session driven datagram by datagram.
struct ScriptedHost {
    ScriptLink link;
    kxnet::ManualClock clock;
    nettest::ToyGame game;
    std::unique_ptr<kxnet::Session> s;
    double t = 1;

    explicit ScriptedHost(size_t blob_bytes)
    {
        s = std::make_unique<kxnet::Session>(link, game, nettest::identity("HOST"), nettest::online_config(), true,
                                             nettest::pattern_blob(blob_bytes), clock);
        s->poll(t);
    }
    void at(double ms, std::vector<uint8_t> d = {})
    {
        t = ms;
        clock.set_ms(t);
        if (!d.empty()) link.in.push_back(std::move(d));
        s->poll(t);
    }
    std::vector<uint8_t> hello(uint64_t id)
    {
        kxnet::Hello h;
        h.game = "kx3";
        h.version = "1.4.0";
        h.content = 0x1234567890ABCDEFull;
        h.name = "G";
        return kxnet::write_hello(id, h);
    }
    uint64_t nonce() const
    {
        auto w = link.sent_of(kxnet::Msg::welcome);
        kxnet::Reader r(w.at(0));
        kxnet::Header h;
        kxnet::Welcome m;
        kxnet::read_header(r, h);
        kxnet::read_welcome(r, m);
        return m.nonce;
    }
    std::vector<uint32_t> chunks_sent()
    {
        std::vector<uint32_t> idx;
        for (auto& d : link.sent_of(kxnet::Msg::chunk)) {
            kxnet::Reader r(d);
            kxnet::Header h;
            kxnet::read_header(r, h);
            idx.push_back(kxnet::get_u32(r));
        }
        link.out.clear();
        return idx;
    }
};

std::vector<uint32_t> range(uint32_t from, uint32_t past)
{
    std::vector<uint32_t> v;
    for (uint32_t i = from; i < past; ++i) v.push_back(i);
    return v;
}

TEST(SessionSetup, HostAnswersItsGuestOnlyAndSpacesItsWelcomes)
{
    ScriptedHost h(0);
    h.at(10, h.hello(0xA));
    EXPECT_EQ(h.link.sent_of(kxnet::Msg::welcome).size(), 1u);
    EXPECT_EQ(h.link.locks, 1);
    // Another guest's hello is not even handled once one is accepted.
    const size_t sent = h.link.out.size();
    h.at(10, h.hello(0xB));
    EXPECT_EQ(h.link.out.size(), sent);
    EXPECT_EQ(h.s->peer_name(), "G");
    // A repeat within 100 ms brings nothing; 100 ms after the welcome, another.
    h.at(50, h.hello(0xA));
    h.at(109.5, h.hello(0xA));
    EXPECT_EQ(h.link.sent_of(kxnet::Msg::welcome).size(), 1u);
    h.at(110, h.hello(0xA));
    EXPECT_EQ(h.link.sent_of(kxnet::Msg::welcome).size(), 2u);
    // Never more than ten, by timer or by hello.
    for (int i = 0; i < 40; ++i) h.at(200 + 110.0 * i, h.hello(0xA));
    EXPECT_EQ(h.link.sent_of(kxnet::Msg::welcome).size(), 10u);
    for (auto& w : h.link.sent_of(kxnet::Msg::welcome)) {
        kxnet::Reader r(w);
        kxnet::Header hd;
        ASSERT_TRUE(kxnet::read_header(r, hd));
        EXPECT_EQ(hd.id, 0xAu);  // the guest's id, fixed by its hello
    }

    // Without a word from the guest the welcome goes again 200 ms after the last.
    ScriptedHost quiet(4096);
    quiet.at(10, quiet.hello(0xA));
    quiet.at(209);
    EXPECT_EQ(quiet.link.sent_of(kxnet::Msg::welcome).size(), 1u);
    quiet.at(210);
    EXPECT_EQ(quiet.link.sent_of(kxnet::Msg::welcome).size(), 2u);
}

// Acks that show progress restart the host's connect time; a guest that
// keeps acknowledging the same chunk does not hold it connecting for ever.
TEST(SessionSetup, OnlyProgressRestartsTheHostsConnectTime)
{
    ScriptedHost stuck(100 * 1024);
    stuck.at(10, stuck.hello(0xA));
    const uint64_t nonce = stuck.nonce();
    stuck.at(20, kxnet::write_chunk_ack(0xA, {0, nonce}));  // the first: the nonce confirmed
    for (double t = 1000; t <= 15000; t += 1000) stuck.at(t, kxnet::write_chunk_ack(0xA, {0, nonce}));
    EXPECT_EQ(stuck.s->state(), 0);
    stuck.at(15021, kxnet::write_chunk_ack(0xA, {0, nonce}));
    EXPECT_EQ(stuck.s->end(), kxnet::Session::End::timed_out);
    EXPECT_EQ(nettest::last_event_text(*stuck.s), "Your opponent couldn't finish connecting.");

    ScriptedHost slow(100 * 1024);
    slow.at(10, slow.hello(0xA));
    slow.at(20, kxnet::write_chunk_ack(0xA, {0, slow.nonce()}));
    for (uint32_t k = 1; k <= 6; ++k) slow.at(20 + 10000.0 * k, kxnet::write_chunk_ack(0xA, {k, slow.nonce()}));
    EXPECT_EQ(slow.s->state(), 0);  // 60 s, each ack within 15 s of the one before
    slow.at(60020 + 15001);
    EXPECT_EQ(slow.s->end(), kxnet::Session::End::timed_out);
}

// Each side fills its ring of states once: the guest when its game began,
// before "ready"; the host at the start.
TEST(SessionSetup, EachSideFillsItsRingOnce)
{
    Match m;
    m.make(nettest::pattern_blob(3000));
    ASSERT_TRUE(m.connect());
    const uint64_t ring = uint64_t(m.host_config.window) + 2;
    EXPECT_EQ(m.guest_game.saves, ring);
    EXPECT_EQ(m.host_game.saves, ring);
}

// The input delay is kept within 0 to 15 frames, at the start and when
// changed, and the rollback window within 1 to 30.
TEST(SessionSetup, TheDelayAndWindowAreKeptInTheirRanges)
{
    struct Row {
        int asked, delay, window;
    };
    const Row rows[] = {{-3, 0, 1}, {0, 0, 1}, {1, 1, 1}, {15, 15, 15}, {16, 15, 16}, {30, 15, 30}, {31, 15, 30}};
    for (const Row& r : rows) {
        Match m;
        m.host_config.delay = r.asked;
        m.host_config.window = r.asked;
        m.make_host();
        EXPECT_EQ(m.host->config().delay, r.delay) << r.asked;
        EXPECT_EQ(m.host->config().window, r.window) << r.asked;
        m.host->set_delay(7);
        m.host->set_delay(r.asked);
        EXPECT_EQ(m.host->config().delay, r.delay) << r.asked;
    }
}

// Only a host that is still connecting answers a hello: a guest that gets
// one under its own session id (say from another guest) sends nothing back
// and goes on greeting.
TEST(SessionSetup, AGuestIgnoresAHello)
{
    Probe p;
    p.poll(1);
    const size_t sent = p.link.out.size();
    kxnet::Hello h;
    h.game = "kx3";
    h.version = "0.9";  // another version: a host would refuse it
    h.name = "OTHER";
    p.deliver(kxnet::write_hello(Probe::sid, h));
    h.version = "1.4.0";
    h.content = 0x1234567890ABCDEFull;
    p.deliver(kxnet::write_hello(Probe::sid, h));
    EXPECT_EQ(p.link.out.size(), sent);
    EXPECT_EQ(p.s->state(), 0);
    EXPECT_EQ(p.s->peer_name(), "");
}

// A refusal ends only a guest that is still connecting: a running guest and
// a host (with its guest taken) pass over one.
TEST(SessionSetup, ARefusalCountsOnlyForAConnectingGuest)
{
    const kxnet::Refuse no{uint8_t(kxnet::Refusal::version), "0.9"};
    Probe running;
    running.run();
    ASSERT_EQ(running.s->state(), 1);
    running.deliver(kxnet::write_refuse(Probe::sid, no));
    EXPECT_EQ(running.s->state(), 1);

    ScriptedHost h(4096);
    h.at(10, h.hello(0xA));
    ASSERT_EQ(h.s->peer_name(), "G");
    h.at(20, kxnet::write_refuse(0xA, no));
    EXPECT_EQ(h.s->state(), 0);

    Probe connecting;
    connecting.poll(1);
    connecting.deliver(kxnet::write_refuse(Probe::sid, no));
    EXPECT_EQ(connecting.s->state(), 2);
    EXPECT_EQ(connecting.s->end(), End::refused);
}

TEST(SessionSetup, HelloWithoutItsDelayByteIsIgnored)
{
    ScriptedHost h(0);
    auto cut = h.hello(0xA);
    cut.pop_back();
    h.at(10, cut);
    EXPECT_TRUE(h.link.out.empty());
    EXPECT_TRUE(h.s->peer_name().empty());
}

// A refusal goes out twice, so that one lost datagram does not leave the
// guest greeting a host that has turned it away.
TEST(SessionSetup, HostSendsItsRefusalTwice)
{
    ScriptedHost h(0);
    kxnet::Hello other;
    other.game = "kx3";
    other.version = "1.5.0";
    other.content = 0x1234567890ABCDEFull;
    other.name = "G";
    h.at(10, kxnet::write_hello(0xA, other));
    const auto refusals = h.link.sent_of(kxnet::Msg::refuse);
    ASSERT_EQ(refusals.size(), 2u);
    for (const auto& d : refusals) {
        kxnet::Reader r(d);
        kxnet::Header head;
        kxnet::Refuse m;
        ASSERT_TRUE(kxnet::read_header(r, head));
        ASSERT_TRUE(kxnet::read_refuse(r, m));
        EXPECT_EQ(head.id, 0xAu);
        EXPECT_EQ(m.reason, uint8_t(kxnet::Refusal::version));
        EXPECT_EQ(m.version, "1.4.0");
    }
}

TEST(SessionSetup, ChunkWindowsFollowTheAcknowledgements)
{
    ScriptedHost h(100 * 1024);
    h.at(10, h.hello(0xA));
    uint64_t nonce = h.nonce();
    h.link.out.clear();
    h.at(20, kxnet::write_chunk_ack(0xA, {0, nonce}));
    EXPECT_EQ(h.chunks_sent(), range(0, 32));
    h.at(30, kxnet::write_chunk_ack(0xA, {20, nonce}));
    EXPECT_EQ(h.chunks_sent(), range(32, 52));
    h.at(40, kxnet::write_chunk_ack(0xA, {52, nonce}));
    EXPECT_EQ(h.chunks_sent(), range(52, 84));
    // Behind what the host knows, or with a wrong nonce: nothing.
    h.at(50, kxnet::write_chunk_ack(0xA, {30, nonce}));
    h.at(60, kxnet::write_chunk_ack(0xA, {90, nonce + 1}));
    EXPECT_TRUE(h.chunks_sent().empty());
    // 300 ms without progress: the window from the first missing chunk again.
    h.at(339);
    EXPECT_TRUE(h.chunks_sent().empty());
    h.at(340);
    EXPECT_EQ(h.chunks_sent(), range(52, 84));
}

// The first missing chunk an ack reports.
uint32_t first_missing(const std::vector<uint8_t>& ack)
{
    kxnet::Reader r(ack);
    kxnet::Header h;
    kxnet::ChunkAck a;
    kxnet::read_header(r, h);
    kxnet::read_chunk_ack(r, a);
    return a.first_missing;
}

TEST(SessionSetup, GuestTakesOnlyWholeChunks)
{
    Probe p;
    p.poll(1);
    p.deliver(kxnet::write_welcome(Probe::sid, {"HOST", 1025 + 1024, 3, 77, ""}));
    auto blob = nettest::pattern_blob(2049);
    size_t acks = p.link.sent_of(kxnet::Msg::chunk_ack).size();

    // A short chunk that is not the last one is not taken.
    p.deliver(kxnet::write_chunk(Probe::sid, 0, blob.data(), 1000));
    EXPECT_EQ(p.link.sent_of(kxnet::Msg::chunk_ack).size(), acks);
    // The last chunk must be exactly what is left: 1 byte, not 0 or 2.
    p.deliver(kxnet::write_chunk(Probe::sid, 2, blob.data() + 2048, 0));
    p.deliver(kxnet::write_chunk(Probe::sid, 2, blob.data() + 2047, 2));
    EXPECT_EQ(p.link.sent_of(kxnet::Msg::chunk_ack).size(), acks);
    // An index past the count is not taken either, whole or not.
    p.deliver(kxnet::write_chunk(Probe::sid, 3, blob.data(), 1));
    p.deliver(kxnet::write_chunk(Probe::sid, 3, blob.data(), 1024));
    EXPECT_EQ(p.link.sent_of(kxnet::Msg::chunk_ack).size(), acks);

    p.deliver(kxnet::write_chunk(Probe::sid, 2, blob.data() + 2048, 1));
    p.deliver(kxnet::write_chunk(Probe::sid, 0, blob.data(), 1024));
    EXPECT_EQ(first_missing(p.link.sent_of(kxnet::Msg::chunk_ack).back()), 1u);
    EXPECT_FALSE(p.game.begun);
    p.deliver(kxnet::write_chunk(Probe::sid, 1, blob.data() + 1024, 1024));
    ASSERT_TRUE(p.game.begun);
    EXPECT_EQ(p.game.blob, blob);
    EXPECT_EQ(p.link.sent_of(kxnet::Msg::ready).size(), 1u);
}

// Until the host answers, the guest says hello every 100 ms; then it
// acknowledges every 100 ms until the blob is whole, and says it is ready
// every 100 ms until the match starts: a datagram lost on the way is made
// good by the next.
TEST(SessionSetup, GuestRepeatsEachStepEvery100Ms)
{
    using kxnet::Msg;
    Probe p;
    const auto after = [&](double ms, Msg m, size_t sent) {
        p.poll(ms);
        EXPECT_EQ(p.link.sent_of(m).size(), sent) << "at " << p.t << " ms";
    };
    after(99.5, Msg::hello, 0);
    after(0.5, Msg::hello, 1);  // 100 ms
    after(99.5, Msg::hello, 1);
    after(0.5, Msg::hello, 2);  // 200 ms
    p.deliver(kxnet::write_welcome(Probe::sid, {"HOST", 2049, 3, 77, ""}));  // 201 ms: acknowledged at once
    EXPECT_EQ(p.link.sent_of(Msg::chunk_ack).size(), 1u);
    after(99.5, Msg::chunk_ack, 1);
    after(0.5, Msg::chunk_ack, 2);  // 301 ms
    EXPECT_EQ(first_missing(p.link.sent_of(Msg::chunk_ack).back()), 0u);
    const auto blob = nettest::pattern_blob(2049);
    p.deliver(kxnet::write_chunk(Probe::sid, 0, blob.data(), 1024));  // 302 ms
    after(98.5, Msg::chunk_ack, 3);
    after(0.5, Msg::chunk_ack, 4);  // 401 ms: 100 ms after the last timed one
    EXPECT_EQ(first_missing(p.link.sent_of(Msg::chunk_ack).back()), 1u);
    p.deliver(kxnet::write_chunk(Probe::sid, 1, blob.data() + 1024, 1024));
    p.deliver(kxnet::write_chunk(Probe::sid, 2, blob.data() + 2048, 1));  // 403 ms: begun
    ASSERT_TRUE(p.game.begun);
    EXPECT_EQ(p.link.sent_of(Msg::ready).size(), 1u);
    after(97.5, Msg::ready, 1);
    after(0.5, Msg::ready, 2);  // 501 ms
    EXPECT_EQ(p.link.sent_of(Msg::hello).size(), 2u);
    EXPECT_EQ(p.link.sent_of(Msg::chunk_ack).size(), 6u);
}

TEST(SessionSetup, StartBeforeTheGuestBeganIsIgnored)
{
    Probe p;
    p.poll(1);
    p.deliver(kxnet::start_packet(kxnet::Msg::start, Probe::sid));
    EXPECT_EQ(p.s->state(), 0);
    // Inputs before the game began are ignored too.
    p.inputs(0, {1, 2, 3});
    EXPECT_EQ(p.s->state(), 0);
    EXPECT_TRUE(p.s->remote_inputs().empty());
}

}  // namespace
