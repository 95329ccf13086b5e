// The UDP link on loopback, a whole session over two of them, and the list
// of this machine's addresses.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "network/links/lan_list.h"
#include "network/links/loopback_udp.h"
#include "network/links/udp_link.h"
#include "network/match.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A plain IPv4 UDP socket on 127.0.0.1 standing for another program.
struct Raw : nettest::LoopbackUdp {
    Raw() : LoopbackUdp(200000) {}
    // Gives one datagram, or an empty result when the receive fails. Anything beyond 2048 bytes
    // would be cut off.
    Bytes take()
    {
        uint8_t buf[2048];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        return n < 0 ? Bytes{} : Bytes(buf, buf + n);
    }
};

// Datagrams on loopback arrive at once, but not within the same instant.
bool recv_soon(kxnet::Link& l, Bytes& out)
{
    // Sleeps 1 ms after each miss, so a datagram that never comes costs at least 200 ms here.
    for (int i = 0; i < 200; ++i) {
        if (l.recv(out)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// An unlocked host goes by the first four bytes, which the tests spoil or leave out to have a
// datagram turned away.
const Bytes kxnp{'K', 'X', 'N', 'P', 9, 1, 2, 3, 4, 5, 6, 7, 8};

TEST(UdpLink, UnlockedHostTakesOnlySessionDatagramsAndAnswersTheirSender)
{
    kxnet::UdpLink host;
    std::string err;
    // Port 0 lets the system pick a free one, so tests can't collide on a fixed number; local_port
    // then tells which it was.
    ASSERT_TRUE(host.bind(0, err)) << err;
    uint16_t port = host.local_port();
    ASSERT_NE(port, 0);
    Bytes out;
    EXPECT_FALSE(host.recv(out));
    host.send(kxnp.data(), kxnp.size());  // nobody to answer yet: nothing happens
    EXPECT_EQ(host.peer_address(), "");

    Raw a, b;
    // One datagram is a byte short of the four and the next has the first one wrong. Both go out
    // ahead of the good one, so getting that one first shows that they were skipped.
    a.send_to(port, {'K', 'X', 'N'});
    a.send_to(port, {'X', 'X', 'N', 'P', 1});
    b.send_to(port, kxnp);
    ASSERT_TRUE(recv_soon(host, out));
    EXPECT_EQ(out, kxnp);
    EXPECT_FALSE(host.recv(out));

    Bytes reply{'K', 'X', 'N', 'P', 7};
    // The answer goes to the sender of the datagram that was taken. Those turned away did not make
    // their sender the peer.
    host.send(reply.data(), reply.size());
    EXPECT_EQ(b.take(), reply);
}

TEST(UdpLink, LockKeepsToTheSenderAndItsPort)
{
    kxnet::UdpLink host;
    std::string err;
    ASSERT_TRUE(host.bind(0, err)) << err;
    uint16_t port = host.local_port();
    host.lock();  // nobody heard yet: nothing to keep to
    Raw a, b;
    Bytes out;
    a.send_to(port, kxnp);
    ASSERT_TRUE(recv_soon(host, out));
    host.lock();
    EXPECT_EQ(host.peer_address(), "127.0.0.1");

    // Same address, another port: dropped, even a session datagram.
    b.send_to(port, kxnp);
    // These two bytes would be turned away before the lock. They are sent after b's datagram, so
    // receiving them first shows that b's was dropped.
    Bytes any{1, 2};
    a.send_to(port, any);  // the locked peer may send anything
    ASSERT_TRUE(recv_soon(host, out));
    EXPECT_EQ(out, any);
    EXPECT_FALSE(host.recv(out));
}

// A fixed peer's test of a sender, on both families (the IPv4 one serves a
// system without IPv6).
TEST(UdpLink, TheSameSenderHasTheSameFamilyPortAndAddress)
{
    auto v4 = [](const char* ip, uint16_t port) {
        sockaddr_storage s{};
        auto& a = reinterpret_cast<sockaddr_in&>(s);
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        // An ASSERT returns without a value, which a lambda that returns an address can't do, so
        // this is an EXPECT.
        EXPECT_EQ(inet_pton(AF_INET, ip, &a.sin_addr), 1);
        return s;
    };
    // Flow and scope can be set so that a row can show they don't count in the comparison.
    auto v6 = [](const char* ip, uint16_t port, uint32_t flow = 0, uint32_t scope = 0) {
        sockaddr_storage s{};
        auto& a = reinterpret_cast<sockaddr_in6&>(s);
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(port);
        a.sin6_flowinfo = flow;
        a.sin6_scope_id = scope;
        EXPECT_EQ(inet_pton(AF_INET6, ip, &a.sin6_addr), 1);
        return s;
    };
    struct Row {
        const char* what;
        sockaddr_storage a, b;
        bool same;
    };
    // Two identical addresses of a family that is neither IPv4 nor IPv6 must not count as the same
    // sender.
    sockaddr_storage unix_a{}, unix_b{};
    unix_a.ss_family = unix_b.ss_family = AF_UNIX;
    // The mapped row names one IPv4 address in two forms and is still a mismatch, because the
    // family is part of the test.
    const Row rows[] = {
        {"v4 same", v4("192.0.2.7", 7700), v4("192.0.2.7", 7700), true},
        {"v4 another port", v4("192.0.2.7", 7700), v4("192.0.2.7", 7701), false},
        {"v4 another address", v4("192.0.2.7", 7700), v4("192.0.2.8", 7700), false},
        {"v6 same", v6("2001:db8::7", 7700), v6("2001:db8::7", 7700), true},
        {"v6 another flow and scope", v6("2001:db8::7", 7700, 5, 2), v6("2001:db8::7", 7700), true},
        {"v6 another port", v6("2001:db8::7", 7700), v6("2001:db8::7", 7701), false},
        {"v6 another address", v6("2001:db8::7", 7700), v6("2001:db8::8", 7700), false},
        {"v6 mapped and v4", v6("::ffff:192.0.2.7", 7700), v4("192.0.2.7", 7700), false},
        {"other family", unix_a, unix_b, false},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(kxnet::same_address(r.a, r.b), r.same) << r.what;
        // The answer must not depend on which of the two is the known peer, so each row is also
        // tried the other way round.
        EXPECT_EQ(kxnet::same_address(r.b, r.a), r.same) << r.what;
    }
}

TEST(UdpLink, GuestConnectsToAnIpv4AddressAndSendsThere)
{
    Raw server;
    kxnet::UdpLink guest;
    std::string err;
    ASSERT_TRUE(guest.connect("127.0.0.1", server.port, err)) << err;
    // The peer is known as soon as connect returns, before any datagram has passed.
    EXPECT_EQ(guest.peer_address(), "127.0.0.1");
    guest.send(kxnp.data(), kxnp.size());
    EXPECT_EQ(server.take(), kxnp);

    // Nothing from a stranger gets through.
    Raw stranger;
    // The guest is tied to the server's address and port by connect alone, without a lock, so even
    // a session datagram from another local port is dropped. The full wait of recv_soon is needed
    // below, since a single recv could merely be too early.
    stranger.send_to(guest.local_port(), kxnp);
    Bytes out;
    EXPECT_FALSE(recv_soon(guest, out));
}

// A host name that resolves to nothing (the .invalid domain never does)
// fails with its text and leaves no peer to send to.
TEST(UdpLink, GuestWhoseHostResolvesToNothingSaysSo)
{
    kxnet::UdpLink guest;
    std::string err;
    EXPECT_FALSE(guest.connect("no.such.host.invalid", 7700, err));
    EXPECT_EQ(err, "Couldn't find no.such.host.invalid.");
    EXPECT_EQ(guest.peer_address(), "");
    guest.send(kxnp.data(), kxnp.size());  // nobody to send to: nothing happens
    Bytes out;
    EXPECT_FALSE(guest.recv(out));
}

TEST(UdpLink, BindingAPortInUseSaysSo)
{
    kxnet::UdpLink first, second;
    std::string err;
    ASSERT_TRUE(first.bind(0, err)) << err;
    uint16_t port = first.local_port();
    // The first link still holds the port, so this bind has to fail. The message ends in the
    // system's own words, which is why the expected text is built with strerror.
    EXPECT_FALSE(second.bind(port, err));
    EXPECT_EQ(err, "Couldn't use port " + std::to_string(port) + " (another program may have it): " +
                       std::strerror(EADDRINUSE));
}

// Two sessions on two real UDP links, on the steady clock.
TEST(UdpLink, SessionOverLoopback)
{
    kxnet::UdpLink host_link, guest_link;
    std::string err;
    // The host binds first, because the guest needs the port the system picked for it.
    ASSERT_TRUE(host_link.bind(0, err)) << err;
    ASSERT_TRUE(guest_link.connect("127.0.0.1", host_link.local_port(), err)) << err;

    nettest::ToyGame hg(4096, 1), gg(4096, 2);
    auto blob = nettest::pattern_blob(50000);
    // Only the host brings a blob. The guest starts with an empty one and receives the host's
    // while connecting, which is checked once both are running.
    kxnet::Session host(host_link, hg, nettest::identity("HOST"), nettest::online_config(), true, blob);
    kxnet::Session guest(guest_link, gg, nettest::identity("GUEST"), nettest::online_config(), false, {});
    // The steady clock in milliseconds, the unit that poll takes.
    auto ms = [] {
        return double(kxnet::steady_clock().now_ns()) / 1e6;
    };
    double start = ms();
    // State 1 is running. Both sides must be polled in turn for the exchange to advance, and the
    // 10 s limit turns a hang into a failure of the asserts below.
    while ((host.state() != 1 || guest.state() != 1) && ms() - start < 10000) {
        host.poll(ms());
        guest.poll(ms());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(host.state(), 1);
    ASSERT_EQ(guest.state(), 1);
    EXPECT_EQ(gg.blob, blob);

    const uint32_t N = 600;
    start = ms();
    // Each side polls, then steps: after its step no rollback is pending.
    while ((host.confirmed() < N || guest.confirmed() < N) && ms() - start < 30000) {
        host.poll(ms());
        // Each side's words depend only on its frame number and change at different paces: the
        // host holds each of 0 to 6 for 5 frames, the guest each of 0 to 10 for 3. At frame 37 the
        // host gives 37 / 5 % 7 = 0 and the guest 37 / 3 % 11 = 1.
        host.step(uint16_t(host.frame() / 5 % 7));
        guest.poll(ms());
        guest.step(uint16_t(guest.frame() / 3 % 11));
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    ASSERT_GE(host.confirmed(), N);
    ASSERT_GE(guest.confirmed(), N);
    // Only frames below N are compared, as both sides have confirmed those; later ones may not be
    // final yet.
    for (uint32_t f = 0; f < N; ++f) ASSERT_EQ(hg.digests[f], gg.digests[f]) << f;
    EXPECT_GT(host.stats().ping_samples, 0u);

    // The guest is not polled again, so quit itself has to send the notice that ends the host's
    // session.
    guest.quit(0);
    start = ms();
    while (host.state() != 2 && ms() - start < 2000) {
        host.poll(ms());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(host.end(), kxnet::Session::End::peer_quit);
}

// A LAN list's addresses and virtual flags, in its order.
struct Listed {
    // Entry k of both lists belongs to the same item; keeping them apart lets a test compare each
    // with one EXPECT_EQ.
    std::vector<std::string> addresses;
    std::vector<bool> virtuals;
};
Listed listed(const std::vector<lan_list::Item>& items)
{
    Listed out;
    for (const lan_list::Item& i : items) {
        out.addresses.push_back(i.address);
        out.virtuals.push_back(i.is_virtual);
    }
    return out;
}

TEST(LanList, TestListSortsThePreferredFirstAndSkipsBadItems)
{
    struct Row {
        // Comma-separated items, each an address with an optional interface name after the equals
        // sign. The name decides the virtual flag, and an item without one is not virtual.
        const char* env;
        const char* preferred;
        std::vector<std::string> addresses;
        std::vector<bool> virtuals;
    };
    // The preferred address leads even if it is virtual; then come the real interfaces and last
    // the virtual ones, each group in its given order. So docker0, virbr0, wlan0, Ethernet becomes
    // wlan0, Ethernet, docker0, virbr0. With "none" the list stays empty and the preferred address
    // does not stand in.
    const Row rows[] = {
        {"10.0.0.5=eth0,192.168.1.2=vboxnet0,169.254.1.1", "192.168.1.2", {"192.168.1.2", "10.0.0.5"}, {true, false}},
        {"none", "192.168.1.2", {}, {}},
        {"1.2.3.4x,1.2.3.256,127.0.0.1,0.0.0.0,5.6.7.8", "", {"5.6.7.8"}, {false}},
        {"169.254.1.1,169.254.1.1=x", "", {"169.254.1.1"}, {false}},  // only link-local: the fallback
        {"172.17.0.1=docker0,10.1.1.1=virbr0,10.2.2.2=wlan0,10.3.3.3=Ethernet", "",
         {"10.2.2.2", "10.3.3.3", "172.17.0.1", "10.1.1.1"}, {false, false, true, true}},
        {"10.0.0.9=br-1234,10.0.0.8=vEthernet (WSL)", "", {"10.0.0.9", "10.0.0.8"}, {true, true}},
    };
    for (const Row& r : rows) {
        setenv("KX3_TEST_LAN", r.env, 1);
        const Listed got = listed(lan_list::addresses(r.preferred));
        EXPECT_EQ(got.addresses, r.addresses) << r.env;
        EXPECT_EQ(got.virtuals, r.virtuals) << r.env;
    }
    // The variable belongs to the whole process and would otherwise replace the system's list in
    // later tests.
    unsetenv("KX3_TEST_LAN");
}

// The system's list as getifaddrs gives it: only the IPv4 addresses of
// interfaces that are up and running and not loopback, each octet in its
// place.
TEST(LanList, InterfaceListKeepsTheUsableIpv4Addresses)
{
    struct If {
        const char* name;
        const char* address;  // nullptr: no address; with ':' an IPv6 one
        unsigned flags;
    };
    // Both flags are needed: eth1 and eth4 have one each and appear in no expected list.
    const unsigned up = IFF_UP | IFF_RUNNING;
    const If all[] = {
        {"eth0", "192.168.17.34", up},
        {"lo", "127.0.0.1", up | IFF_LOOPBACK},
        {"eth1", "10.200.3.4", IFF_UP},
        {"eth4", "10.201.3.4", IFF_RUNNING},
        {"wlan0", "fe80::1", up},
        {"eth2", nullptr, up},
        {"docker0", "172.17.0.1", up},
        {"eth3", "169.254.9.9", up},
        {"tun0", "100.64.250.7", up | IFF_POINTOPOINT},
    };
    struct Row {
        std::vector<int> use;  // indexes into `all`, in the list's order
        const char* preferred;
        std::vector<std::string> addresses;
        std::vector<bool> virtuals;
    };
    // In the first row lo, eth1, eth4, wlan0 and eth2 fail the filter, eth3 gives way as
    // link-local, and docker0 moves behind tun0 as virtual. In the second, tun0 comes last in the
    // system's list but leads the result as the preferred one.
    const Row rows[] = {
        {{0, 1, 2, 3, 4, 5, 6, 7, 8}, "", {"192.168.17.34", "100.64.250.7", "172.17.0.1"}, {false, false, true}},
        {{6, 0, 8}, "100.64.250.7", {"100.64.250.7", "192.168.17.34", "172.17.0.1"}, {false, false, true}},
        {{1, 7, 2}, "", {"169.254.9.9"}, {false}},  // only link-local: the fallback
        {{1, 2, 3, 4, 5}, "10.9.8.7", {"10.9.8.7"}, {false}},  // nothing usable: the preferred stands in
        {{}, "", {}, {}},
    };
    for (const Row& r : rows) {
        // All three vectors get their full size up front, because the entries point at each other
        // and into v4 and v6; growing a vector later would leave those pointers dangling.
        std::vector<ifaddrs> list(r.use.size());
        std::vector<sockaddr_in> v4(r.use.size());
        std::vector<sockaddr_in6> v6(r.use.size());
        for (size_t k = 0; k < r.use.size(); k++) {
            const If& f = all[r.use[k]];
            ifaddrs& i = list[k];
            i = {};
            i.ifa_next = k + 1 < list.size() ? &list[k + 1] : nullptr;
            i.ifa_name = const_cast<char*>(f.name);
            i.ifa_flags = f.flags;
            // An interface without an address takes neither branch and keeps a null ifa_addr,
            // which getifaddrs may also give, so the code under test has to check it before
            // reading the family.
            if (f.address && std::strchr(f.address, ':')) {
                v6[k] = {};
                v6[k].sin6_family = AF_INET6;
                ASSERT_EQ(inet_pton(AF_INET6, f.address, &v6[k].sin6_addr), 1);
                i.ifa_addr = reinterpret_cast<sockaddr*>(&v6[k]);
            } else if (f.address) {
                v4[k] = {};
                v4[k].sin_family = AF_INET;
                ASSERT_EQ(inet_pton(AF_INET, f.address, &v4[k].sin_addr), 1);
                i.ifa_addr = reinterpret_cast<sockaddr*>(&v4[k]);
            }
        }
        // An empty vector's data() need not be null, so the empty list is passed as an explicit
        // nullptr.
        const Listed got = listed(lan_list::addresses_of(list.empty() ? nullptr : list.data(), r.preferred));
        EXPECT_EQ(got.addresses, r.addresses) << r.preferred;
        EXPECT_EQ(got.virtuals, r.virtuals) << r.preferred;
    }
}

TEST(LanList, SystemListHasNoLoopback)
{
    // With the variable set, the calls below would return its items instead of this machine's
    // addresses.
    unsetenv("KX3_TEST_LAN");
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // a loopback address.
    for (auto& i : lan_list::addresses("")) EXPECT_NE(i.address.rfind("127.", 0), 0u) << i.address;
    // With nothing else, the preferred address stands in.
    auto got = lan_list::addresses("10.9.8.7");
    // Holds on a machine without a network too: there is either a usable address or the preferred
    // one.
    ASSERT_FALSE(got.empty());
}

}  // namespace
