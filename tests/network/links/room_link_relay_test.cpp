// The room link's TURN relay against a scripted relay on loopback, for what a
// real relay will not do on demand: challenges twice, stale nonces, short
// lifetimes, refused refreshes, silence and oversized Data indications.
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

namespace {

using Bytes = std::vector<uint8_t>;
using kxnet::RoomLink;
using kxnet::stun::Message;
namespace st = kxnet::stun;

struct Relay : nettest::LoopbackUdp {
    uint16_t to = 0;  // the link's port, learned from its first request
    // Every request waiting now, decoded (with its wire bytes).
    std::vector<std::pair<Message, Bytes>> take()
    {
        std::vector<std::pair<Message, Bytes>> out;
        uint8_t buf[4096];
        sockaddr_in from{};
        socklen_t fl = sizeof from;
        ssize_t n;
        while ((n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl)) >= 0) {
            to = ntohs(from.sin_port);
            Message m;
            EXPECT_TRUE(Message::decode(buf, size_t(n), m));
            out.push_back({m, Bytes(buf, buf + n)});
        }
        return out;
    }
    void answer(const Message& m)
    {
        const Bytes d = m.encode({});
        raw(d);
    }
    void raw(const Bytes& d) { send_to(to, d); }
};

void add_text(Message& m, uint16_t type, const std::string& s)
{
    m.add(type, reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

Message reply(const Message& req, uint16_t type)
{
    Message m;
    m.type = type;
    m.tid = req.tid;
    return m;
}

Message challenge(const Message& req, int code, const std::string& realm, const std::string& nonce)
{
    Message m = reply(req, uint16_t(req.type | 0x0110));
    const uint8_t ec[4] = {0, 0, uint8_t(code / 100), uint8_t(code % 100)};
    m.add(st::attr_error_code, ec, 4);
    if (!realm.empty()) add_text(m, st::attr_realm, realm);
    if (!nonce.empty()) add_text(m, st::attr_nonce, nonce);
    return m;
}

st::Address addr(const char* ip, uint16_t port)
{
    st::Address a;
    ::inet_pton(AF_INET, ip, a.ip.data());
    a.port = port;
    return a;
}

Message allocated(const Message& req, uint32_t lifetime)
{
    Message m = reply(req, st::allocate_success);
    m.add_address(st::attr_xor_relayed_address, addr("198.51.100.9", 50000));
    m.add_address(st::attr_xor_mapped_address, addr("203.0.113.5", 4000));
    m.add_u32(st::attr_lifetime, lifetime);
    return m;
}

// A link on a manual clock whose relay is the scripted one.
struct Fixture {
    kxnet::ManualClock clock;
    std::unique_ptr<RoomLink> link;
    Relay relay;
    Fixture()
    {
        clock.set_ms(10000);
        link = std::make_unique<RoomLink>(clock);
        std::string err;
        EXPECT_TRUE(link->open(0, err)) << err;
        link->use_turn(relay.text(), "player", "pw");
    }
    void at(double ms)
    {
        clock.set_ms(10000 + ms);
        link->tick();
    }
    // Lets loopback deliver both ways and the link read.
    std::vector<std::pair<Message, Bytes>> exchange()
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        Bytes b;
        while (link->recv(b)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        return relay.take();
    }
    std::string report() { return link->report([](const std::string& s) { return s; }); }
};

bool integrity_ok(const Bytes& wire, const Bytes& key)
{
    if (wire.size() < 44) return false;
    const size_t at = wire.size() - 24;
    if (wire[at] != 0x00 || wire[at + 1] != 0x08) return false;
    uint8_t mac[20];
    st::hmac_sha1(key.data(), key.size(), wire.data(), at, mac);
    return std::memcmp(mac, wire.data() + at + 4, 20) == 0;
}

TEST(RoomLinkRelay, SecondChallengeForTheSameRealmIsARefusedLogin)
{
    Fixture f;
    f.at(0);
    auto got = f.exchange();
    ASSERT_EQ(got.size(), 1u);
    const Message first = got[0].first;  // a copy: `got` is taken again below
    EXPECT_EQ(first.type, st::allocate_request);
    EXPECT_EQ(*first.get(st::attr_requested_transport), (Bytes{17, 0, 0, 0}));
    EXPECT_EQ(first.get(st::attr_username), nullptr);
    EXPECT_FALSE(f.link->gathered());

    f.relay.answer(challenge(first, 401, "kx3.test", "n1"));
    got = f.exchange();
    ASSERT_EQ(got.size(), 1u);  // at once, not at the next due time
    const Message& second = got[0].first;
    EXPECT_EQ(second.type, st::allocate_request);
    EXPECT_NE(second.tid, first.tid);
    EXPECT_EQ(second.get_string(st::attr_username), "player");
    EXPECT_EQ(second.get_string(st::attr_realm), "kx3.test");
    EXPECT_EQ(second.get_string(st::attr_nonce), "n1");
    EXPECT_TRUE(integrity_ok(got[0].second, st::long_term_key("player", "kx3.test", "pw")));

    f.relay.answer(challenge(second, 401, "kx3.test", "n2"));
    f.exchange();
    EXPECT_TRUE(f.link->gathered());
    EXPECT_EQ(f.link->relay_address(), "");
    EXPECT_EQ(f.report(), "relay failed; the relay refused the login");
}

TEST(RoomLinkRelay, StaleNonceIsAskedAgainAndShortLifetimesAreRaised)
{
    Fixture f;
    f.at(0);
    auto got = f.exchange();
    f.relay.answer(challenge(got[0].first, 401, "kx3.test", "n1"));
    got = f.exchange();
    ASSERT_EQ(got.size(), 1u);
    f.relay.answer(challenge(got[0].first, 438, "", "n2"));
    got = f.exchange();
    ASSERT_EQ(got.size(), 1u);
    const Message third = got[0].first;
    EXPECT_EQ(third.get_string(st::attr_nonce), "n2");
    EXPECT_EQ(third.get_string(st::attr_realm), "kx3.test");
    EXPECT_TRUE(integrity_ok(got[0].second, st::long_term_key("player", "kx3.test", "pw")));

    // An answer to an earlier request is not the allocation.
    Message stale = third;
    stale.tid[0] ^= 0xff;
    f.relay.answer(allocated(stale, 30));
    f.exchange();
    EXPECT_EQ(f.link->relay_address(), "");

    f.relay.answer(allocated(third, 30));  // under a minute: taken as 60 s
    f.exchange();
    EXPECT_TRUE(f.link->gathered());
    EXPECT_EQ(f.link->relay_address(), "198.51.100.9:50000");
    EXPECT_EQ(f.link->public_address(), "203.0.113.5:4000");
    EXPECT_EQ(f.report(), "relay ready");

    f.at(29999);
    EXPECT_TRUE(f.exchange().empty());
    f.at(30000);
    got = f.exchange();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first.type, st::refresh_request);
    EXPECT_EQ(*got[0].first.get(st::attr_lifetime), (Bytes{0, 0, 0, 60}));
    EXPECT_EQ(got[0].first.get_string(st::attr_nonce), "n2");
}

TEST(RoomLinkRelay, RefusedRefreshForgetsTheRelayedAddress)
{
    Fixture f;
    f.at(0);
    auto got = f.exchange();
    f.relay.answer(allocated(got[0].first, 600));
    f.exchange();
    ASSERT_EQ(f.link->relay_address(), "198.51.100.9:50000");
    f.at(300000);
    got = f.exchange();
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].first.type, st::refresh_request);
    // No answer: asked again 20 s later.
    f.exchange();
    EXPECT_EQ(f.link->relay_address(), "198.51.100.9:50000");
    const uint8_t ec[4] = {0, 0, 4, 3};
    f.at(320000);
    got = f.exchange();
    ASSERT_EQ(got.size(), 1u);
    Message err2 = reply(got[0].first, st::refresh_error);
    err2.add(st::attr_error_code, ec, 4);
    f.relay.answer(err2);
    f.exchange();
    EXPECT_EQ(f.link->relay_address(), "");
    EXPECT_EQ(f.report(), "relay failed; the relay refused to keep it: 403");
}

TEST(RoomLinkRelay, SilentRelayIsGivenUpAfterEightSends)
{
    Fixture f;
    std::vector<double> sent;
    Bytes first;
    for (double t = 0; t <= 5000; t += 100) {
        f.at(t);
        for (auto& [m, wire] : f.exchange()) {
            if (first.empty()) first = wire;
            EXPECT_EQ(wire, first);  // resent unchanged
            sent.push_back(t);
        }
    }
    EXPECT_EQ(sent, (std::vector<double>{0, 500, 1000, 1500, 2000, 2500, 3000, 3500}));
    EXPECT_TRUE(f.link->gathered());
    EXPECT_EQ(f.report(), "relay failed; the relay didn't answer");
}

// Ticks too sparse for eight sends: the relay is given up once more than
// 6 s have passed since its first send, and the link is gathered then.
TEST(RoomLinkRelay, SilentRelayIsGivenUpSixSecondsAfterItsFirstSend)
{
    Fixture f;
    f.at(0);
    EXPECT_EQ(f.exchange().size(), 1u);
    for (const double t : {4000.0, 6000.0}) {
        f.at(t);
        f.exchange();
        EXPECT_FALSE(f.link->gathered()) << t;
        EXPECT_EQ(f.report(), "relay still asking") << t;
    }
    f.at(6001);
    EXPECT_TRUE(f.link->gathered());
    EXPECT_EQ(f.report(), "relay failed; the relay didn't answer in time");
}

// A relay named by a text that is no address sends nothing and fails as a
// silent relay would, at the ninth due time, so the link is gathered then.
TEST(RoomLinkRelay, RelayTextThatIsNoAddressFailsLikeASilentRelay)
{
    kxnet::ManualClock clock;
    clock.set_ms(10000);
    RoomLink link(clock);
    std::string err;
    ASSERT_TRUE(link.open(0, err)) << err;
    link.use_turn("relay.example:3478", "player", "pw");
    for (double t = 0; t < 4000; t += 100) {
        clock.set_ms(10000 + t);
        link.tick();
        ASSERT_FALSE(link.gathered()) << t;
    }
    clock.set_ms(14000);
    link.tick();
    EXPECT_TRUE(link.gathered());
    EXPECT_EQ(link.relay_address(), "");
    EXPECT_EQ(link.report([](const std::string& s) { return s; }), "relay failed; the relay didn't answer");
}

TEST(RoomLinkRelay, PermissionsDataAndRelease)
{
    Fixture f;
    f.at(0);
    auto got = f.exchange();
    f.relay.answer(allocated(got[0].first, 600));
    f.exchange();
    f.link->allow_loopback(true);
    f.link->set_peer({"192.0.2.7:7700", "10.0.0.5:7700", "[2001:db8::5]:7700", "[fd00::1]:7700"}, "", false);
    got = f.exchange();
    std::vector<std::string> permitted;
    for (auto& [m, wire] : got) {
        ASSERT_EQ(m.type, st::permission_request);
        st::Address a;
        ASSERT_TRUE(m.get_address(st::attr_xor_peer_address, a));
        permitted.push_back(a.text());
        Message ok = reply(m, st::permission_success);
        f.relay.answer(ok);
    }
    // The IPv4 one may be refused or let through: the scripted relay lets all.
    EXPECT_EQ(permitted, (std::vector<std::string>{"192.0.2.7:7700", "[2001:db8:0:0:0:0:0:5]:7700"}));
    f.exchange();

    // A Data indication from the relay delivers its DATA as from the peer.
    Message data;
    data.type = st::data_indication;
    st::random_tid(data.tid.data());
    data.add_address(st::attr_xor_peer_address, addr("192.0.2.7", 7700));
    const Bytes payload = {'K', 'X', 'N', 'P', 1, 2, 3};
    data.add(st::attr_data, payload.data(), payload.size());
    f.relay.answer(data);
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    Bytes b;
    ASSERT_TRUE(f.link->recv(b));
    EXPECT_EQ(b, payload);
    f.link->lock();
    EXPECT_TRUE(f.link->via_relay());
    EXPECT_EQ(f.link->way(), "through this side's relay to 192.0.2.7:7700");

    // Too big to be a whole relayed datagram: dropped.
    Message big = data;
    big.attrs.pop_back();
    const Bytes huge(2100, 'K');
    big.add(st::attr_data, huge.data(), huge.size());
    f.relay.answer(big);
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    EXPECT_FALSE(f.link->recv(b));

    EXPECT_EQ(f.report(),
              "relay ready; the relay let through 192.0.2.7:7700; the relay let through [2001:db8::5]:7700; "
              "through this side's relay to 192.0.2.7:7700: sent 0, got 1 and 0 knocks; 1 from no one expected (" +
                  f.relay.text() + ")");

    // Destroying the link gives the allocation back.
    f.link.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    got = f.relay.take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first.type, st::refresh_request);
    EXPECT_EQ(*got[0].first.get(st::attr_lifetime), (Bytes{0, 0, 0, 0}));
}

// What the relay did goes into the report once per distinct note and at
// most twelve notes in all: permissions refused again every four minutes
// add nothing new, and past twelve even a refused refresh goes unnoted.
TEST(RoomLinkRelay, NotesAreKeptOnceEachAndAtMostTwelve)
{
    Fixture f;
    f.at(0);
    auto got = f.exchange();
    ASSERT_EQ(got.size(), 1u);
    f.relay.answer(allocated(got[0].first, 600));
    f.exchange();
    std::vector<std::string> peers;
    for (int i = 1; i <= 8; ++i) peers.push_back("192.0.2." + std::to_string(i) + ":7700");
    f.link->set_peer(peers, "", false);
    // Refuses every request waiting at the relay with `code`; answers how
    // many permissions and refreshes were asked for.
    auto refuse_all = [&](int code) {
        std::pair<int, int> asked;
        for (auto& [m, wire] : f.exchange()) {
            f.relay.answer(challenge(m, code, "", ""));
            if (m.type == st::permission_request) ++asked.first;
            if (m.type == st::refresh_request) ++asked.second;
        }
        f.exchange();
        return asked;
    };
    auto refused = [](int from, int to, int code) {
        std::string r;
        for (int i = from; i <= to; ++i)
            r += "; the relay refused 192.0.2." + std::to_string(i) + ":7700: " + std::to_string(code);
        return r;
    };
    EXPECT_EQ(refuse_all(403), std::make_pair(8, 0));
    EXPECT_EQ(f.report(), "relay ready" + refused(1, 8, 403));
    // Asked again only once more than four minutes have passed.
    f.at(240000);
    EXPECT_EQ(refuse_all(403), std::make_pair(0, 0));
    f.at(240001);
    EXPECT_EQ(refuse_all(403), std::make_pair(8, 0));
    EXPECT_EQ(f.report(), "relay ready" + refused(1, 8, 403));
    // The refresh falls due with the next round; the relay refuses it first.
    f.at(480002);
    EXPECT_EQ(refuse_all(404), std::make_pair(8, 1));
    EXPECT_EQ(f.report(), "relay failed" + refused(1, 8, 403) + "; the relay refused to keep it: 404" + refused(1, 3, 404));
}

TEST(RoomLinkRelay, LinkStillAskingSendsNothingWhenDestroyed)
{
    Fixture f;
    f.at(0);
    f.exchange();
    f.link.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    EXPECT_TRUE(f.relay.take().empty());
}

}  // namespace
