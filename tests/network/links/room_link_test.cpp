// The room link on loopback: its address texts, its socket, STUN against a
// scripted responder, the paths between two links, and a whole session
// over them.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "network/links/loopback_udp.h"
#include "network/links/room_link.h"
#include "network/links/stun.h"
#include "network/match.h"

namespace {

using Bytes = std::vector<uint8_t>;
using kxnet::RoomLink;
using kxnet::stun::Message;

// A plain UDP socket on 127.0.0.1 playing a STUN server or a stranger.
struct Responder : nettest::LoopbackUdp {
    // Every datagram waiting now (the wait is short: loopback is quick).
    std::vector<Bytes> take_all()
    {
        // The loop ends at the first failed receive, such as the timeout once the queue is empty.
        // A datagram of zero bytes still counts, because the test is n >= 0.
        std::vector<Bytes> out;
        uint8_t buf[4096];
        ssize_t n;
        while ((n = ::recv(fd, buf, sizeof buf, 0)) >= 0) out.emplace_back(buf, buf + n);
        return out;
    }
};

Message binding_answer(const Message& request, const char* ip, uint16_t port, bool xor_form)
{
    // The answer must carry the request's id, since the link compares it with the ids it has sent.
    // Changing one bit of the request's id beforehand is therefore enough to make a wrong answer.
    Message m;
    m.type = kxnet::stun::binding_success;
    m.tid = request.tid;
    kxnet::stun::Address a;
    ::inet_pton(AF_INET, ip, a.ip.data());
    a.port = port;
    if (xor_form) {
        m.add_address(kxnet::stun::attr_xor_mapped_address, a);
    } else {
        // The plain form is laid out by hand: a zero byte, family 1 for IPv4, the port with its
        // high byte first, then the address. Port 4000 is 0x0fa0, so bytes 2 and 3 are 0x0f and
        // 0xa0.
        const uint8_t v[8] = {0, 1, uint8_t(port >> 8), uint8_t(port), a.ip[0], a.ip[1], a.ip[2], a.ip[3]};
        m.add(kxnet::stun::attr_mapped_address, v, 8);
    }
    return m;
}

// Lets loopback deliver, then runs the link's receive until it is dry.
void drain(RoomLink& link)
{
    // The wait is real time even where the link runs on a manual clock, because the socket itself
    // delivers in real time.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Bytes b;
    while (link.recv(b)) {
    }
}

// Polls up to 300 times, 1 ms apart, and stops at the first datagram the link delivers. Unlike a
// fixed sleep this costs little when loopback is quick, and it still bounds a test whose datagram
// never comes.
bool recv_soon(RoomLink& l, Bytes& out)
{
    for (int i = 0; i < 300; ++i) {
        if (l.recv(out)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Builds a session datagram: the four bytes KXNP, then the tail without its terminating zero, so
// kxnp("early") has 9 bytes. The first byte, 0x4b, has one of its top two bits set, which keeps
// such a datagram from being read as STUN.
Bytes kxnp(const char* tail) { Bytes b = {'K', 'X', 'N', 'P'}; b.insert(b.end(), tail, tail + std::strlen(tail)); return b; }

// Passed to report() where the expected text holds the real addresses, because report() runs the
// addresses it prints through the function it is given.
std::string no_mask(const std::string& s) { return s; }

TEST(RoomAddress, TextsAcceptableAndPrivate)
{
    using namespace kxnet::room_address;
    // Each row puts one text through all the address functions. They judge separately: the
    // IPv4-mapped text has a plain canonical form but is not acceptable as written, and a host
    // name is acceptable but has no canonical form. Rows on both sides of a range pin its edges,
    // such as 172.15, 172.16, 172.31 and 172.32 for the private block.
    struct Row {
        const char* text;
        const char* canonical;
        bool acceptable;           // loopback not allowed
        bool acceptable_loopback;  // loopback allowed
        bool is_private;
    } rows[] = {
        {"192.0.2.7:7700", "192.0.2.7:7700", true, true, false},
        {"0.0.0.0:5000", "0.0.0.0:5000", false, false, false},
        {"224.0.0.1:5000", "224.0.0.1:5000", false, false, false},
        {"127.0.0.1:5000", "127.0.0.1:5000", false, true, false},
        {"[::1]:5000", "[::1]:5000", false, true, false},
        {"[ff02::1]:5000", "[ff02::1]:5000", false, false, false},
        {"[::]:5000", "[::]:5000", false, false, false},
        {"[::ffff:192.0.2.7]:7700", "192.0.2.7:7700", false, false, false},
        {"[2001:DB8:0:0:0:0:0:1]:80", "[2001:db8::1]:80", true, true, false},
        {"172.31.0.1:9", "172.31.0.1:9", true, true, true},
        {"172.32.0.1:9", "172.32.0.1:9", true, true, false},
        {"172.16.0.1:9", "172.16.0.1:9", true, true, true},
        {"172.15.255.1:9", "172.15.255.1:9", true, true, false},
        {"192.168.4.2:9", "192.168.4.2:9", true, true, true},
        {"192.169.4.2:9", "192.169.4.2:9", true, true, false},
        {"193.168.4.2:9", "193.168.4.2:9", true, true, false},
        {"169.253.1.1:9", "169.253.1.1:9", true, true, false},
        {"11.1.2.3:9", "11.1.2.3:9", true, true, false},
        {"1.0.0.1:9", "1.0.0.1:9", true, true, false},
        {"223.255.255.255:9", "223.255.255.255:9", true, true, false},
        {"[fc00::5]:9", "[fc00::5]:9", true, true, true},
        {"[fb00::5]:9", "[fb00::5]:9", true, true, false},
        {"10.1.2.3:9", "10.1.2.3:9", true, true, true},
        {"169.254.1.1:9", "169.254.1.1:9", true, true, true},
        {"[fe80::1]:9", "[fe80::1]:9", true, true, true},
        {"[fd00::5]:9", "[fd00::5]:9", true, true, true},
        {"192.0.2.7:0", "", false, false, false},
        {"192.0.2.7:65536", "", false, false, false},
        {"192.0.2.7", "", false, false, false},
        {"example.org:80", "", true, true, false},  // a name is never sent to
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(canonical(r.text), r.canonical);
        EXPECT_EQ(acceptable(r.text, false), r.acceptable);
        EXPECT_EQ(acceptable(r.text, true), r.acceptable_loopback);
        EXPECT_EQ(is_private(r.text), r.is_private);
    }
    // host_of drops the port and the brackets of an IPv6 text. A text with neither comes back
    // whole.
    EXPECT_EQ(host_of("[2001:db8::1]:80"), "2001:db8::1");
    EXPECT_EQ(host_of("192.0.2.7:80"), "192.0.2.7");
    EXPECT_EQ(host_of("plain"), "plain");
}

TEST(RoomLink, OpenOnATakenPortMovesToAFreeOne)
{
    RoomLink first, second;
    std::string err;
    // Port 0 lets the system choose. The first link stays open to the end of the test, so its port
    // is still taken when the second link asks for it.
    ASSERT_TRUE(first.open(0, err)) << err;
    const uint16_t taken = first.local_port();
    ASSERT_NE(taken, 0);
    ASSERT_TRUE(second.open(taken, err)) << err;
    EXPECT_NE(second.local_port(), 0);
    EXPECT_NE(second.local_port(), taken);
    // A link that was never opened reports port 0, and its recv returns false at once, so callers
    // may poll it before open.
    RoomLink closed;
    EXPECT_EQ(closed.local_port(), 0);
    Bytes b;
    EXPECT_FALSE(closed.recv(b));
}

TEST(RoomLink, ResolvedTextMatchesAnIpv4SendersText)
{
    Responder r;
    // Resolving must give exactly the text a sender's address gets on arrival. Were the two
    // spelled differently, a peer known by a resolved name could not be matched with its own
    // datagrams by text.
    EXPECT_EQ(RoomLink::resolve("localhost", r.port), r.text());
    EXPECT_EQ(RoomLink::resolve("127.0.0.1", r.port), r.text());
    EXPECT_EQ(RoomLink::resolve("no.such.host.invalid", r.port), "");

    // The sender reaches the dual-stack socket as an IPv4-mapped address;
    // its text must still be the plain one.
    RoomLink link;
    std::string err;
    ASSERT_TRUE(link.open(0, err)) << err;
    // No peer has been set, so this datagram belongs to no path. It is counted and its sender
    // named in the report, which is where the test reads the sender's text.
    r.send_to(link.local_port(), {'h', 'i', '!', '!', '!'});
    drain(link);
    EXPECT_EQ(link.report(no_mask), "relay none; 1 from no one expected (" + r.text() + ")");
}

TEST(RoomLink, StunRetriesEvery250MsAndGivesUpAtTheThirteenthDueTime)
{
    // With a manual clock the due times are exact: requests are expected at 0, 250, 500 and so on
    // up to 2750 ms, twelve in all. At 3000 ms the thirteenth would be due, and the link gives up
    // instead of sending it.
    kxnet::ManualClock clock;
    clock.set_ms(1000);
    RoomLink link(clock);
    std::string err;
    ASSERT_TRUE(link.open(0, err)) << err;
    Responder server;
    EXPECT_TRUE(link.gathered());  // nothing asked yet
    link.use_stun(server.text());
    std::vector<double> asked;
    // The 50 ms step divides 250, so each due time falls exactly on a tick. The times are whole
    // numbers held in doubles, which lets the two lists be compared for equality further down.
    for (double t = 0; t < 3000; t += 50) {
        clock.set_ms(1000 + t);
        link.tick();
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        for (const Bytes& d : server.take_all()) {
            Message m;
            ASSERT_TRUE(Message::decode(d.data(), d.size(), m));
            EXPECT_EQ(m.type, kxnet::stun::binding_request);
            EXPECT_TRUE(m.attrs.empty());
            asked.push_back(t);
        }
        EXPECT_FALSE(link.gathered()) << t;
    }
    std::vector<double> expected;
    for (int i = 0; i < 12; ++i) expected.push_back(250.0 * i);
    EXPECT_EQ(asked, expected);
    clock.set_ms(1000 + 3000);
    link.tick();
    // Giving up also ends the gathering, so a caller waiting on gathered() is not held for ever.
    // The public address then stays empty.
    EXPECT_TRUE(link.gathered());
    EXPECT_EQ(link.public_address(), "");

    // Ticks too sparse for twelve requests: the 4000 ms bound ends it.
    RoomLink slow(clock);
    ASSERT_TRUE(slow.open(0, err)) << err;
    // The clock stands at 4000 here, so the 4000 ms bound falls at 8000. At exactly 8000 the link
    // is still waiting, and at 8001 it has given up: the bound itself is not yet too late.
    slow.use_stun(server.text());
    slow.tick();
    clock.set_ms(1000 + 3000 + 4000);
    slow.tick();
    EXPECT_FALSE(slow.gathered());
    clock.set_ms(1000 + 3000 + 4001);
    slow.tick();
    EXPECT_TRUE(slow.gathered());
}

TEST(RoomLink, BindingAnswerCountsOnlyFromTheServerWithAnIdItSent)
{
    // Each row changes one condition. An answer is taken if it comes from the asked server and
    // carries an id the link sent; the attribute's form, XOR or plain, makes no difference.
    struct Row {
        const char* what;
        bool from_server;
        bool same_id;
        bool xor_form;
        bool taken;
    } rows[] = {
        {"xor answer", true, true, true, true},
        {"plain answer from an old server", true, true, false, true},
        {"an id never sent", true, false, true, false},
        {"the right id from another sender", false, true, true, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        RoomLink link;
        std::string err;
        ASSERT_TRUE(link.open(0, err)) << err;
        link.loopback_only(true);
        Responder server, other;
        link.use_stun(server.text());
        link.tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const std::vector<Bytes> got = server.take_all();
        ASSERT_EQ(got.size(), 1u);
        Message req;
        ASSERT_TRUE(Message::decode(got[0].data(), got[0].size(), req));
        // Flipping one bit gives an id the link never sent, while the rest of the answer stays
        // valid.
        if (!r.same_id) req.tid[0] ^= 1;
        const Bytes answer = binding_answer(req, "203.0.113.5", 4000, r.xor_form).encode({});
        (r.from_server ? server : other).send_to(link.local_port(), answer);
        drain(link);
        // A refused answer leaves the gathering open, so a stray or late datagram cannot end the
        // wait for the real one.
        EXPECT_EQ(link.gathered(), r.taken);
        EXPECT_EQ(link.public_address(), r.taken ? "203.0.113.5:4000" : "");
        const std::string own = "127.0.0.1:" + std::to_string(link.local_port());
        // The order counts as well: the link's own address comes first, then the public one.
        const std::vector<std::string> want =
            r.taken ? std::vector<std::string>{own, "203.0.113.5:4000"} : std::vector<std::string>{own};
        EXPECT_EQ(link.candidates(), want);
    }
}

TEST(RoomLink, CandidatesHaveNoRepeatsAndNoneInRelayOnlyMode)
{
    RoomLink link;
    std::string err;
    ASSERT_TRUE(link.open(0, err)) << err;
    link.loopback_only(true);
    Responder server;
    link.use_stun(server.text());
    link.tick();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const std::vector<Bytes> got = server.take_all();
    ASSERT_EQ(got.size(), 1u);
    Message req;
    ASSERT_TRUE(Message::decode(got[0].data(), got[0].size(), req));
    // The public address seen on loopback is this side's own address.
    server.send_to(link.local_port(), binding_answer(req, "127.0.0.1", link.local_port(), true).encode({}));
    drain(link);
    const std::string own = "127.0.0.1:" + std::to_string(link.local_port());
    EXPECT_EQ(link.public_address(), own);
    EXPECT_EQ(link.candidates(), std::vector<std::string>{own});
    // The mode acts on addresses already gathered too: the same link that has just named its own
    // address now names none.
    link.set_relay_only(true);
    EXPECT_TRUE(link.candidates().empty());
}

struct Pair {
    RoomLink host, guest;
    Pair()
    {
        std::string err;
        EXPECT_TRUE(host.open(0, err)) << err;
        EXPECT_TRUE(guest.open(0, err)) << err;
        host.loopback_only(true);
        guest.loopback_only(true);
    }
    std::string host_text() { return "127.0.0.1:" + std::to_string(host.local_port()); }
    std::string guest_text() { return "127.0.0.1:" + std::to_string(guest.local_port()); }
};

TEST(RoomLink, HostKnocksAnswersTheFirstSessionDatagramAndLocks)
{
    Pair p;
    Bytes b;
    // The host's set_peer sends its first knock at once, before the guest knows its peer. The
    // knock waits in the guest's socket and is read only by the guest's first recv, when the path
    // is already known and can count it.
    p.host.set_peer(p.guest.candidates(), "", true);
    p.guest.set_peer(p.host.candidates(), "", false);
    EXPECT_EQ(p.host.way(), "no way yet");

    // The host sends nothing of the session's before it hears the peer.
    p.host.send(kxnp("early").data(), 9);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(p.guest.recv(b));  // the knock is counted, never delivered

    const Bytes hello = kxnp("hello");
    p.guest.send(hello.data(), hello.size());
    ASSERT_TRUE(recv_soon(p.host, b));
    EXPECT_EQ(b, hello);
    const Bytes welcome = kxnp("welcome");
    // The host can send now because the hello showed it a path that works. This is its second
    // datagram on that path, after the knock.
    p.host.send(welcome.data(), welcome.size());
    ASSERT_TRUE(recv_soon(p.guest, b));
    EXPECT_EQ(b, welcome);
    p.host.lock();
    p.guest.lock();
    EXPECT_TRUE(p.host.locked());
    EXPECT_FALSE(p.host.via_relay());
    EXPECT_EQ(p.host.way(), "to " + p.guest_text());
    EXPECT_EQ(p.guest.way(), "to " + p.host_text());

    // After the lock, the same host from another port is not the path.
    Responder other;
    other.send_to(p.guest.local_port(), kxnp("intruder"));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(p.guest.recv(b));

    // The host's two sent datagrams are the knock and the welcome. The early datagram was dropped
    // before the socket, so it does not appear in the count.
    EXPECT_EQ(p.host.report(no_mask), "relay none; to " + p.guest_text() + ": sent 2, got 1 and 0 knocks");
    // The guest got the host's first knock (sent at set_peer) and the
    // welcome; the intruder shares the host's address, so it is counted on
    // a path of its own. Paths are listed in byte order of their texts.
    std::string host_path = "; to <" + p.host_text() + ">: sent 1, got 1 and 1 knocks";
    std::string other_path = "; to <" + other.text() + ">: sent 0, got 1 and 0 knocks";
    if (other.text() < p.host_text()) std::swap(host_path, other_path);
    // The angle brackets show that both paths' addresses go through the masking function, not just
    // the first.
    EXPECT_EQ(p.guest.report([](const std::string& s) { return "<" + s + ">"; }),
              "relay none" + host_path + other_path);
}

// A host knocks on the peer's paths when it is given them, then every
// 150 ms after its last knock for 30 s, and no more once it has locked.
TEST(RoomLink, HostKnocksEvery150MsForThirtySecondsUntilItLocks)
{
    kxnet::ManualClock clock;
    clock.set_ms(1000);
    RoomLink host(clock);
    std::string err;
    ASSERT_TRUE(host.open(0, err)) << err;
    host.loopback_only(true);
    Responder peer;
    // Counts the knocks, datagrams of 8 bytes that begin with KXNQ, until the expected number has
    // come or 100 rounds have passed. Surplus knocks read in the same round are counted too, so
    // the check fails on too many as well as on too few. With 0 expected it makes one round.
    auto knocks = [&](size_t expected) {
        size_t got = 0;
        int waits = 0;
        do {
            for (const Bytes& d : peer.take_all())
                got += d.size() == 8 && Bytes(d.begin(), d.begin() + 4) == Bytes{'K', 'X', 'N', 'Q'};
        } while (got < expected && ++waits < 100);
        return got;
    };
    host.set_peer({peer.text()}, "", true);
    EXPECT_EQ(knocks(1), 1u);
    struct Row {
        double t;
        size_t knocks;
    };
    // The interval runs from the last knock, and missed ones are not made up: after the jump from
    // 300 to 20000 there is one knock, and the next is due at 20150, so 20149 has none. The knock
    // at 29850 would be followed by one at 30000, but the thirty seconds are over by then.
    const Row rows[] = {{149, 0}, {150, 1}, {299, 0}, {300, 1}, {20000, 1}, {20149, 0}, {29850, 1}, {30000, 0}, {40000, 0}};
    for (const Row& r : rows) {
        clock.set_ms(1000 + r.t);
        host.tick();
        EXPECT_EQ(knocks(r.knocks), r.knocks) << r.t;
    }

    // Setting the peer again starts afresh: one knock at once and a new thirty seconds, though the
    // old period has run out.
    host.set_peer({peer.text()}, "", true);
    EXPECT_EQ(knocks(1), 1u);
    peer.send_to(host.local_port(), kxnp("hello"));
    Bytes b;
    ASSERT_TRUE(recv_soon(host, b));
    host.lock();
    EXPECT_TRUE(host.locked());
    // This is 150 ms after the second set_peer, so a knock would be due. Only the lock holds it
    // back.
    clock.set_ms(1000 + 40150);
    host.tick();
    EXPECT_EQ(knocks(0), 0u);
}

TEST(RoomLink, GuestTakesOnlyNamedHostsAndLearnsNewPorts)
{
    RoomLink guest;
    std::string err;
    ASSERT_TRUE(guest.open(0, err)) << err;
    guest.loopback_only(true);
    Responder named;
    guest.set_peer({named.text()}, "", false);
    // Loopback's other hosts are not the named host.
    Responder stranger;
    {
        // 127.0.0.2 is a different host on loopback.
        sockaddr_in a{};
        // The port stays zero, so the system picks one at bind. It is read back with getsockname
        // below, since the port the Responder began with belonged to the closed socket.
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, "127.0.0.2", &a.sin_addr);
        ::close(stranger.fd);
        stranger.fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_EQ(::bind(stranger.fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    }
    Bytes b;
    stranger.send_to(guest.local_port(), kxnp("x"));
    stranger.send_to(guest.local_port(), kxnp("x"));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(guest.recv(b));
    // Both are counted; their sender is named once.
    sockaddr_in at{};
    socklen_t at_size = sizeof at;
    ASSERT_EQ(::getsockname(stranger.fd, reinterpret_cast<sockaddr*>(&at), &at_size), 0);
    const std::string strangers = "; 2 from no one expected (127.0.0.2:" + std::to_string(ntohs(at.sin_port)) + ")";
    const std::string said = guest.report(no_mask);
    // Only the end of the report is compared, because the text for the named host's path comes
    // before it. The size check goes first so that the subtraction cannot wrap below zero.
    EXPECT_TRUE(said.size() >= strangers.size() && said.compare(said.size() - strangers.size(), std::string::npos, strangers) == 0)
        << said;

    // Five new ports of the named host: each is delivered, the first four
    // are learned and then sent to.
    std::vector<std::unique_ptr<Responder>> ports;
    // The sockets are kept in the vector, so each new one gets a port of its own and can still be
    // read after the guest has sent.
    for (int i = 0; i < 5; ++i) {
        ports.push_back(std::make_unique<Responder>());
        ports.back()->send_to(guest.local_port(), kxnp("y"));
        ASSERT_TRUE(recv_soon(guest, b)) << i;
    }
    const Bytes d = kxnp("z");
    // Nothing is locked yet, so one send goes out on every known path: the named address and the
    // four learned ports. The fifth port was heard but not learned, and gets nothing.
    guest.send(d.data(), d.size());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(named.take_all().size(), 1u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(ports[size_t(i)]->take_all().size(), i < 4 ? 1u : 0u) << i;
}

TEST(RoomLink, PeerListKeepsEightAndTheRelay)
{
    RoomLink guest;
    std::string err;
    ASSERT_TRUE(guest.open(0, err)) << err;
    std::vector<Responder> rs(10);
    std::vector<std::string> cands;
    for (const Responder& r : rs) cands.push_back(r.text());
    guest.allow_loopback(false);
    // All ten candidates are loopback addresses, so with loopback refused none becomes a path. The
    // send that follows has nowhere to go, and leaves the sockets empty for the second half.
    guest.set_peer(cands, "", false);
    const Bytes d = kxnp("q");
    guest.send(d.data(), d.size());
    EXPECT_EQ(guest.report(no_mask), "relay none");  // loopback refused: no path at all

    guest.allow_loopback(true);
    Responder relay;
    guest.set_peer({cands[0], "0.0.0.0:1", cands[1], cands[1], cands[2], cands[3], cands[4], cands[5],
                    cands[6], cands[7], cands[8], cands[9]},
                   relay.text(), false);
    guest.send(d.data(), d.size());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (size_t i = 0; i < 10; ++i) EXPECT_EQ(rs[i].take_all().size(), i < 8 ? 1u : 0u) << i;
    EXPECT_EQ(relay.take_all().size(), 1u);
}

TEST(RoomLink, RelayOnlyModeHasNoDirectPaths)
{
    Pair p;
    // The mode is set before set_peer, so the host's candidates are dropped as they come in. The
    // guest names no candidates either, which leaves the host without a path to knock on.
    p.guest.set_relay_only(true);
    p.guest.set_peer(p.host.candidates(), "", false);
    const Bytes d = kxnp("hi");
    p.guest.send(d.data(), d.size());
    p.host.set_peer(p.guest.candidates(), "", true);
    Bytes b;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(p.host.recv(b));
    EXPECT_EQ(p.guest.report(no_mask), "relay none");
}

// Two sessions over two room links on loopback, on the steady clock.
TEST(RoomLink, SessionOverLoopback)
{
    Pair p;
    p.host.set_peer(p.guest.candidates(), "", true);
    p.guest.set_peer(p.host.candidates(), "", false);
    nettest::ToyGame hg(4096, 1), gg(4096, 2);
    // Only the host's session is given the blob; the guest's starts with an empty one. That
    // gg.blob equals it afterwards shows that all 20000 bytes crossed the link.
    auto blob = nettest::pattern_blob(20000);
    kxnet::Session host(p.host, hg, nettest::identity("HOST"), nettest::online_config(), true, blob);
    kxnet::Session guest(p.guest, gg, nettest::identity("GUEST"), nettest::online_config(), false, {});
    auto ms = [] { return double(kxnet::steady_clock().now_ns()) / 1e6; };
    double start = ms();
    // Both sessions are polled in turn on one thread until each reaches state 1. The ten-second
    // limit turns a stuck start into a failed check instead of an endless loop.
    while ((host.state() != 1 || guest.state() != 1) && ms() - start < 10000) {
        host.poll(ms());
        guest.poll(ms());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(host.state(), 1);
    ASSERT_EQ(guest.state(), 1);
    EXPECT_EQ(gg.blob, blob);
    // The test never calls lock() itself: the sessions have locked their links while starting.
    EXPECT_TRUE(p.host.locked());
    EXPECT_TRUE(p.guest.locked());
    EXPECT_EQ(p.guest.way(), "to " + p.host_text());
    const uint32_t N = 120;
    start = ms();
    while ((host.confirmed() < N || guest.confirmed() < N) && ms() - start < 20000) {
        host.poll(ms());
        // The two inputs change at different frames and over different ranges. At frame 34 the
        // host plays 34 / 5 % 7 = 6 and the guest 34 / 3 % 11 = 0, so swapped or late inputs tend
        // to show up in the digests.
        host.step(uint16_t(host.frame() / 5 % 7));
        guest.poll(ms());
        guest.step(uint16_t(guest.frame() / 3 % 11));
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    ASSERT_GE(host.confirmed(), N);
    ASSERT_GE(guest.confirmed(), N);
    // Only the first 120 frames are compared, as both sides have confirmed those. Either side may
    // have run further on frames not yet confirmed.
    for (uint32_t f = 0; f < N; ++f) ASSERT_EQ(hg.digests[f], gg.digests[f]) << f;
}

}  // namespace
