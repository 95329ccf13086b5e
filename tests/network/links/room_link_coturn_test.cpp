// The room link against coturn on loopback: two links learn their public
// and relayed addresses from a real STUN and TURN server, then play a
// session directly or, in relay-only mode, through the relay.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "network/links/coturn.h"
#include "network/links/room_link.h"
#include "network/match.h"
#include "network/stub_server.h"

namespace {

using kxnet::RoomLink;

std::string no_mask(const std::string& s) { return s; }

// Passes until `done`, for at most a minute: the limit only ends a case whose
// server never answers, as a busy machine can take seconds over an exchange.
template <class Done>
bool pass_until(RoomLink& link, Done done)
{
    std::vector<uint8_t> b;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && std::chrono::steady_clock::now() < until) {
        link.recv(b);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
}

bool gather(RoomLink& link)
{
    return pass_until(link, [&] { return link.gathered(); });
}

TEST(RoomLinkCoturn, TwoLinksLearnTheirPublicAddressesAndPlay)
{
    NEED_TURNSERVER();
    nettest::Coturn server;
    ASSERT_TRUE(server.ok()) << "turnserver did not start:\n" << server.why();
    const std::string stun = RoomLink::resolve("127.0.0.1", server.port);
    ASSERT_EQ(stun, server.address());

    RoomLink host, guest;
    std::string err;
    ASSERT_TRUE(host.open(0, err)) << err;
    ASSERT_TRUE(guest.open(0, err)) << err;
    host.loopback_only(true);
    guest.loopback_only(true);
    host.use_stun(stun);
    guest.use_stun(stun);
    EXPECT_FALSE(host.gathered());
    ASSERT_TRUE(gather(host));
    ASSERT_TRUE(gather(guest));
    // Seen from a server on loopback, the public address is the link's own.
    const std::string host_text = "127.0.0.1:" + std::to_string(host.local_port());
    EXPECT_EQ(host.public_address(), host_text);
    EXPECT_EQ(guest.public_address(), "127.0.0.1:" + std::to_string(guest.local_port()));
    EXPECT_EQ(host.candidates(), std::vector<std::string>{host_text});

    host.set_peer(guest.candidates(), "", true);
    guest.set_peer(host.candidates(), "", false);
    nettest::ToyGame hg(4096, 1), gg(4096, 2);
    auto blob = nettest::pattern_blob(5000);
    kxnet::Session hs(host, hg, nettest::identity("HOST"), nettest::online_config(), true, blob);
    kxnet::Session gs(guest, gg, nettest::identity("GUEST"), nettest::online_config(), false, {});
    auto ms = [] { return double(kxnet::steady_clock().now_ns()) / 1e6; };
    const double start = ms();
    while ((hs.state() != 1 || gs.state() != 1) && ms() - start < 10000) {
        hs.poll(ms());
        gs.poll(ms());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(hs.state(), 1);
    ASSERT_EQ(gs.state(), 1);
    EXPECT_EQ(guest.way(), "to " + host_text);
    EXPECT_FALSE(guest.via_relay());
}


std::string base64(const uint8_t* d, size_t n)
{
    static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < n; i += 3) {
        const uint32_t v = uint32_t(d[i]) << 16 | (i + 1 < n ? uint32_t(d[i + 1]) << 8 : 0) |
                           (i + 2 < n ? d[i + 2] : 0);
        out += abc[v >> 18 & 63];
        out += abc[v >> 12 & 63];
        out += i + 1 < n ? abc[v >> 6 & 63] : '=';
        out += i + 2 < n ? abc[v & 63] : '=';
    }
    return out;
}

struct Credentials {
    std::string user, password;
};

// Two relay-only links allocate on the server and play through it.
void play_through_relay(nettest::Coturn& server, const Credentials& host_cred, const Credentials& guest_cred)
{
    RoomLink host, guest;
    std::string err;
    ASSERT_TRUE(host.open(0, err)) << err;
    ASSERT_TRUE(guest.open(0, err)) << err;
    for (RoomLink* l : {&host, &guest}) {
        l->loopback_only(true);
        l->set_relay_only(true);
    }
    host.use_turn(server.address(), host_cred.user, host_cred.password);
    guest.use_turn(server.address(), guest_cred.user, guest_cred.password);
    ASSERT_TRUE(gather(host)) << host.report(no_mask);
    ASSERT_TRUE(gather(guest)) << guest.report(no_mask);
    const std::string hr = host.relay_address(), gr = guest.relay_address();
    ASSERT_NE(hr, "") << host.report(no_mask);
    ASSERT_NE(gr, "") << guest.report(no_mask);
    EXPECT_EQ(hr.rfind("127.0.0.1:", 0), 0u) << hr;
    EXPECT_NE(hr, gr);
    EXPECT_TRUE(host.candidates().empty());

    host.set_peer(guest.candidates(), gr, true);
    guest.set_peer(host.candidates(), hr, false);
    nettest::ToyGame hg(4096, 1), gg(4096, 2);
    auto blob = nettest::pattern_blob(5000);
    kxnet::Session hs(host, hg, nettest::identity("HOST"), nettest::online_config(), true, blob);
    kxnet::Session gs(guest, gg, nettest::identity("GUEST"), nettest::online_config(), false, {});
    auto ms = [] { return double(kxnet::steady_clock().now_ns()) / 1e6; };
    double start = ms();
    while ((hs.state() != 1 || gs.state() != 1) && ms() - start < 10000) {
        hs.poll(ms());
        gs.poll(ms());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(hs.state(), 1) << host.report(no_mask);
    ASSERT_EQ(gs.state(), 1) << guest.report(no_mask);
    EXPECT_EQ(gg.blob, blob);
    EXPECT_TRUE(guest.via_relay());
    EXPECT_EQ(guest.way(), "through this side's relay to " + hr);
    const std::string report = guest.report(no_mask);
    EXPECT_EQ(report.rfind("relay ready; the relay let through " + hr + "; through this side's relay to " + hr +
                               ": sent ",
                           0),
              0u)
        << report;
    const uint32_t N = 60;
    start = ms();
    while ((hs.confirmed() < N || gs.confirmed() < N) && ms() - start < 20000) {
        hs.poll(ms());
        hs.step(uint16_t(hs.frame() / 5 % 7));
        gs.poll(ms());
        gs.step(uint16_t(gs.frame() / 3 % 11));
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    ASSERT_GE(hs.confirmed(), N);
    ASSERT_GE(gs.confirmed(), N);
    for (uint32_t f = 0; f < N; ++f) ASSERT_EQ(hg.digests[f], gg.digests[f]) << f;
}

TEST(RoomLinkCoturn, RelayOnlySessionThroughLongTermCredentials)
{
    NEED_TURNSERVER();
    nettest::Coturn server;
    ASSERT_TRUE(server.ok()) << "turnserver did not start:\n" << server.why();
    const Credentials c{server.user, server.password};
    play_through_relay(server, c, c);
}

TEST(RoomLinkCoturn, RelayOnlySessionThroughTimeLimitedCredentials)
{
    const std::string secret = "shared secret of the lobby";
    NEED_TURNSERVER();
    nettest::Coturn server({"--use-auth-secret", "--static-auth-secret=" + secret});
    ASSERT_TRUE(server.ok()) << "turnserver did not start:\n" << server.why();
    auto make = [&](const std::string& who) {
        Credentials c;
        c.user = std::to_string(std::time(nullptr) + 3600) + ":" + who;
        uint8_t mac[20];
        kxnet::stun::hmac_sha1(reinterpret_cast<const uint8_t*>(secret.data()), secret.size(),
                               reinterpret_cast<const uint8_t*>(c.user.data()), c.user.size(), mac);
        c.password = base64(mac, 20);
        return c;
    };
    play_through_relay(server, make("host"), make("guest"));
}

TEST(RoomLinkCoturn, WrongPasswordIsARefusedLogin)
{
    NEED_TURNSERVER();
    nettest::Coturn server;
    ASSERT_TRUE(server.ok()) << "turnserver did not start:\n" << server.why();
    RoomLink link;
    std::string err;
    ASSERT_TRUE(link.open(0, err)) << err;
    link.use_turn(server.address(), server.user, "wrong");
    ASSERT_TRUE(gather(link));
    EXPECT_EQ(link.relay_address(), "");
    EXPECT_EQ(link.report(no_mask), "relay failed; the relay refused the login");
}

// With a quota of one allocation per user, a second link gets its relayed
// address only if the first gave its allocation back when destroyed.
TEST(RoomLinkCoturn, DestroyedLinkReleasesItsAllocation)
{
    NEED_TURNSERVER();
    nettest::Coturn server({"--user-quota", "1"});
    ASSERT_TRUE(server.ok()) << "turnserver did not start:\n" << server.why();
    std::string err;
    {
        RoomLink first;
        ASSERT_TRUE(first.open(0, err)) << err;
        first.use_turn(server.address(), server.user, server.password);
        ASSERT_TRUE(gather(first));
        ASSERT_NE(first.relay_address(), "") << first.report(no_mask);
        RoomLink blocked;
        ASSERT_TRUE(blocked.open(0, err)) << err;
        blocked.use_turn(server.address(), server.user, server.password);
        ASSERT_TRUE(gather(blocked));
        EXPECT_EQ(blocked.relay_address(), "") << blocked.report(no_mask);
    }
    // coturn frees the quota a moment after the zero-lifetime Refresh: a
    // link is tried again until one gets its relay (an allocation not given
    // back would hold the quota for its 600 s lifetime).
    std::string relay, report;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        RoomLink second;
        ASSERT_TRUE(second.open(0, err)) << err;
        second.use_turn(server.address(), server.user, server.password);
        ASSERT_TRUE(gather(second));
        relay = second.relay_address();
        report = second.report(no_mask);
    } while (relay.empty() && std::chrono::steady_clock::now() < until);
    EXPECT_NE(relay, "") << report;
}

// A nonce that has gone stale by the time the peer is known: the relay's
// 438 to the CreatePermission is answered with the new nonce at once.
TEST(RoomLinkCoturn, StaleNonceIsRenewed)
{
    NEED_TURNSERVER();
    nettest::Coturn server({"--stale-nonce=1"});
    ASSERT_TRUE(server.ok()) << "turnserver did not start:\n" << server.why();
    RoomLink link;
    std::string err;
    ASSERT_TRUE(link.open(0, err)) << err;
    link.loopback_only(true);
    link.use_turn(server.address(), server.user, server.password);
    ASSERT_TRUE(gather(link));
    ASSERT_NE(link.relay_address(), "") << link.report(no_mask);
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    const std::string peer = "127.0.0.1:" + std::to_string(nettest::free_udp_port());
    link.set_peer({peer}, "", false);
    const std::string want = "relay ready; the relay let through " + peer;
    pass_until(link, [&] { return link.report(no_mask) == want; });
    EXPECT_EQ(link.report(no_mask), want);
}

// Without turnserver, the test command fails these tests; a plain run
// skips them. Checked in child processes whose PATH has no turnserver.
TEST(RoomLinkCoturn, MissingServerFailsOnlyInTheTestCommand)
{
    const std::string child = "CoturnChild.DISABLED_NeedsTheServer";
    EXPECT_NE(kxtest::run_child(child, {"PATH=/kx3-no-such-folder", "KX3_TEST_STRICT=1"}, true), 0);
    EXPECT_EQ(kxtest::run_child(child, {"PATH=/kx3-no-such-folder", "KX3_TEST_STRICT="}, true), 0);
}

// A test that crashes leaves no server behind: the server's pid is handed
// over in a file, and the child ends without stopping it.
// Another test's TCP connection on the port chosen for the server keeps it
// from binding there; it must come up on another port, not wait on that one.
TEST(RoomLinkCoturn, APortHeldByAnotherSocketIsLeftForAnother)
{
    NEED_TURNSERVER();
    const int held = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = nettest::loopback();
    ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(held, 1), 0);
    socklen_t len = sizeof a;
    ::getsockname(held, reinterpret_cast<sockaddr*>(&a), &len);
    const uint16_t taken = ntohs(a.sin_port);
    nettest::Coturn server({}, taken);
    ::close(held);
    ASSERT_TRUE(server.ok()) << "turnserver did not start:\n" << server.why();
    EXPECT_NE(server.port, taken);
    const std::string first = server.why().substr(0, server.why().find('\n'));
    EXPECT_NE(first.find("port " + std::to_string(taken) + ":"), std::string::npos) << first;
    EXPECT_NE(first.find("Cannot bind"), std::string::npos) << first;
}

TEST(RoomLinkCoturn, TheServerEndsWithATestThatCrashed)
{
    NEED_TURNSERVER();
    const std::string file = "/tmp/kx_coturn_pid_" + std::to_string(::getpid());
    std::remove(file.c_str());
    EXPECT_NE(kxtest::run_child("CoturnChild.DISABLED_CrashesWithTheServerUp", {"KX3_COTURN_PID_FILE=" + file}, true), 0);
    long server = 0;
    if (FILE* f = std::fopen(file.c_str(), "r")) {
        if (std::fscanf(f, "%ld", &server) != 1) server = 0;
        std::fclose(f);
    }
    std::remove(file.c_str());
    ASSERT_GT(server, 0) << "the child did not start the server";
    // Gone, or a zombie its new parent has not reaped yet.
    auto ended = [&] {
        if (::kill(pid_t(server), 0) != 0) return true;
        char state = 0;
        if (FILE* f = std::fopen(("/proc/" + std::to_string(server) + "/stat").c_str(), "r")) {
            if (std::fscanf(f, "%*d %*s %c", &state) != 1) state = 0;
            std::fclose(f);
        }
        return state == 'Z';
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ended() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(ended()) << "turnserver " << server << " outlived its test";
    if (!ended()) ::kill(pid_t(server), SIGKILL);
}

TEST(CoturnChild, DISABLED_CrashesWithTheServerUp)
{
    NEED_TURNSERVER();
    nettest::Coturn server;
    ASSERT_TRUE(server.ok());
    const char* file = std::getenv("KX3_COTURN_PID_FILE");
    ASSERT_NE(file, nullptr);
    if (FILE* f = std::fopen(file, "w")) {
        std::fprintf(f, "%ld\n", long(server.process()));
        std::fclose(f);
    }
    std::abort();
}

TEST(CoturnChild, DISABLED_NeedsTheServer)
{
    NEED_TURNSERVER();
    nettest::Coturn server;
    EXPECT_TRUE(server.ok());
}

}  // namespace
