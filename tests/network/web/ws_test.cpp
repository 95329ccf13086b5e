// The WebSocket client against loopback servers: an aiohttp WebSocket server
// for round trips, and a hand-written one whose handshake answers and frames
// are scripted, faults included; WSS and a missing libcurl in child processes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "network/stub_server.h"
#include "network/web/http.h"
#include "network/web/websocket.h"

namespace {

using namespace std::chrono_literals;
using kxnet::http::Socket;
using Clock = std::chrono::steady_clock;

// Waits until the socket leaves `state`, or the time is up.
bool wait_while(const Socket& s, int32_t state, std::chrono::milliseconds limit = 15000ms)
{
    const auto until = Clock::now() + limit;
    while (s.state() == state && Clock::now() < until) std::this_thread::sleep_for(5ms);
    return s.state() != state;
}

// Takes the next message, waiting for it up to the time given.
bool next(Socket& s, Socket::Message& m, std::chrono::milliseconds limit = 10000ms)
{
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
        if (s.take(m)) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

class Ws : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.up()) << "the loopback stand-in did not start"; }
    kxtest::StubServer server;
};

TEST_F(Ws, TextAndBinaryRoundTrip)
{
    for (const char* scheme : {"ws", "http"}) {
        Socket s(server.http("/ws", scheme));
        s.send("queued before the handshake", false);
        ASSERT_TRUE(wait_while(s, 0)) << scheme;
        ASSERT_EQ(s.state(), 1) << s.error();
        EXPECT_EQ(s.status(), 101);
        s.send(std::string("\0\1\2\3", 4), true);
        s.send(std::string(70000, 'y'), false);
        Socket::Message m;
        ASSERT_TRUE(next(s, m));
        EXPECT_EQ(m.text, "echo queued before the handshake");
        EXPECT_FALSE(m.binary);
        ASSERT_TRUE(next(s, m));
        EXPECT_EQ(m.text, std::string("\3\2\1\0", 4));
        EXPECT_TRUE(m.binary);
        ASSERT_TRUE(next(s, m));
        EXPECT_EQ(m.text, "echo " + std::string(70000, 'y'));
        EXPECT_EQ(s.error(), "");
    }
}

TEST_F(Ws, KeepAliveTextsNeverReachTheOwner)
{
    Socket s(server.http("/ws", "ws"));
    s.send("keepalive", false);
    Socket::Message m;
    ASSERT_TRUE(next(s, m)) << s.error();
    EXPECT_EQ(m.text, "ping");
    EXPECT_TRUE(m.binary);
    ASSERT_TRUE(next(s, m));
    EXPECT_EQ(m.text, "after");
    EXPECT_FALSE(s.take(m));
}

TEST_F(Ws, MessageOfOneMebibyteArrivesOneByteMoreCloses)
{
    Socket s(server.http("/ws", "ws"));
    s.send("big 1048576", false);
    Socket::Message m;
    ASSERT_TRUE(next(s, m)) << s.error();
    EXPECT_EQ(m.text, std::string(1048576, 'b'));
    s.send("big 1048577", false);
    ASSERT_TRUE(wait_while(s, 1));
    EXPECT_EQ(s.error(), "a message too long");
    EXPECT_FALSE(s.take(m));
}

// Messages the owner has not taken wait up to 16 MiB and 4096 in all: past
// that a message is dropped. The over-long one behind them closes the socket once
// the reader has been through all of them.
TEST_F(Ws, AtMostSixteenMebibytesAnd4096MessagesWait)
{
    Socket s(server.http("/ws", "ws"));
    for (int i = 0; i < 17; ++i) s.send("big 1048576", false);
    s.send("big 1048577", false);
    ASSERT_TRUE(wait_while(s, 0));
    ASSERT_TRUE(wait_while(s, 1));
    EXPECT_EQ(s.error(), "a message too long");
    int kept = 0;
    Socket::Message m;
    while (s.take(m)) {
        EXPECT_EQ(m.text.size(), 1048576u);
        ++kept;
    }
    EXPECT_EQ(kept, 16);

    // And at most 4096 of them, however small.
    Socket small(server.http("/ws", "ws"));
    small.send("many 4097", false);
    small.send("big 1048577", false);
    ASSERT_TRUE(wait_while(small, 0));
    ASSERT_TRUE(wait_while(small, 1));
    EXPECT_EQ(small.error(), "a message too long");
    kept = 0;
    while (small.take(m)) {
        EXPECT_EQ(m.text, "m");
        ++kept;
    }
    EXPECT_EQ(kept, 4096);
}

TEST_F(Ws, RefusedHandshakeGivesItsStatus)
{
    Socket s(server.http("/ws-forbidden", "ws"));
    ASSERT_TRUE(wait_while(s, 0));
    EXPECT_EQ(s.state(), 2);
    EXPECT_EQ(s.status(), 403);
    EXPECT_EQ(s.error(), "the lobby didn't take the WebSocket (403)");
    s.send("dropped once closed", false);
}

TEST_F(Ws, HandshakeRequestAndFramesInTheSameRead)
{
    Socket s(server.raw("/hello?code=ABC234&key=k"));
    Socket::Message m;
    ASSERT_TRUE(next(s, m)) << s.error();
    const std::string head = m.text;
    EXPECT_EQ(head.rfind("GET /hello?code=ABC234&key=k HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.raw_port) +
                             "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: ",
                         0),
              0u)
        << head;
    const size_t key = head.find("Sec-WebSocket-Key: ") + 19;
    EXPECT_EQ(head.substr(key + 24), "\r\nSec-WebSocket-Version: 13\r\nUser-Agent: KXDazura\r\n\r\n");
    EXPECT_EQ(head.substr(key + 22, 2), "==");
    EXPECT_EQ(s.state(), 1);
}

TEST_F(Ws, AddressWithoutPathAsksForRoot)
{
    Socket s(server.raw(""));
    Socket::Message m;
    ASSERT_TRUE(next(s, m)) << s.error();
    EXPECT_EQ(m.text.rfind("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.raw_port) + "\r\n", 0), 0u)
        << m.text;
}

TEST_F(Ws, FragmentsAroundAPingAndThePong)
{
    Socket s(server.raw("/fragments"));
    Socket::Message m;
    ASSERT_TRUE(next(s, m)) << s.error();
    EXPECT_EQ(m.text, "abcdef");
    ASSERT_TRUE(next(s, m)) << s.error();
    EXPECT_EQ(m.text, "pong 1 p1");  // masked, the ping's payload
}

TEST_F(Ws, FramesAreMaskedWithFreshMasks)
{
    Socket s(server.raw("/masks"));
    s.send("a", false);
    s.send("a", false);
    s.send("b", true);
    s.send(std::string(300, 'c'), false);
    s.send(std::string(70000, 'd'), true);
    std::vector<std::string> seen;
    Socket::Message m;
    while (seen.size() < 5 && next(s, m)) seen.push_back(m.text);
    ASSERT_EQ(seen.size(), 5u) << s.error();
    const char* const want[][2] = {{"129 1 ", " 1 a"}, {"129 1 ", " 1 a"}, {"130 1 ", " 1 b"},
                                   {"129 1 ", " 300 cccccccc"}, {"130 1 ", " 70000 dddddddd"}};
    std::set<std::string> masks;
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].rfind(want[i][0], 0), 0u) << seen[i];
        EXPECT_NE(seen[i].find(want[i][1]), std::string::npos) << seen[i];
        masks.insert(seen[i].substr(6, 8));
    }
    EXPECT_GE(masks.size(), 4u);
}

TEST_F(Ws, FaultsCloseWithTheirText)
{
    struct Case {
        const char* path;
        int32_t status;
        const char* error;
    };
    const Case cases[] = {
        {"/masked", 101, "a frame masked by the server"},
        {"/rsv", 101, "a reserved bit set"},
        {"/opcode", 101, "an opcode the protocol doesn't have"},
        {"/long-ping", 101, "a control frame fragmented or too long"},
        {"/close", 101, "the lobby closed it"},
        {"/http10", 0, "the lobby didn't take the WebSocket (0)"},
        {"/bad-accept", 101, "the lobby's WebSocket answer didn't match"},
        {"/no-accept", 101, "the lobby's WebSocket answer didn't match"},
    };
    for (const Case& c : cases) {
        Socket s(server.raw(c.path));
        ASSERT_TRUE(wait_while(s, 0) && wait_while(s, 1)) << c.path;
        EXPECT_EQ(s.status(), c.status) << c.path;
        EXPECT_EQ(s.error(), c.error) << c.path;
    }
    // The text that came before the close frame is still delivered.
    Socket s(server.raw("/close"));
    Socket::Message m;
    ASSERT_TRUE(next(s, m));
    EXPECT_EQ(m.text, "bye");
}

// A clock the test moves while the socket's worker reads it; it counts the
// worker's readings.
class TestClock : public kxnet::Clock {
public:
    int64_t now_ns() const override
    {
        readings.fetch_add(1);
        return ns.load();
    }
    void set_s(double s) { ns.store(int64_t(s * 1e9)); }
    uint64_t reads() const { return readings.load(); }

private:
    std::atomic<int64_t> ns{0};
    mutable std::atomic<uint64_t> readings{0};
};

// Waits on the real clock until `done`, for what the socket's worker does.
template <class Done>
bool wait_until(Done done, std::chrono::milliseconds limit = 15000ms)
{
    const auto until = Clock::now() + limit;
    while (!done() && Clock::now() < until) std::this_thread::sleep_for(5ms);
    return done();
}

// The handshake's answer is awaited for 10 s on the socket's clock, from the
// hello (the worker's first reading of the clock); the server never answers.
TEST_F(Ws, SilentServerIsGivenUpAfterTenSeconds)
{
    TestClock clock;
    Socket s(server.raw("/silent"), clock);
    ASSERT_TRUE(wait_until([&] { return clock.reads() > 0; })) << s.error();
    clock.set_s(10.0);
    // Two readings after the move: the first found 10 s not yet too long,
    // or there would be no second.
    const uint64_t seen = clock.reads();
    EXPECT_TRUE(wait_until([&] { return clock.reads() >= seen + 2; })) << s.error();
    EXPECT_EQ(s.state(), 0) << s.error();
    clock.set_s(10.001);
    ASSERT_TRUE(wait_while(s, 0));
    EXPECT_EQ(s.error(), "the lobby didn't answer the WebSocket");
    EXPECT_EQ(s.status(), 0);
}

// The keep-alive: a "ping" text after more than 15 s without one, whatever
// else comes and goes; the server answers every client frame.
TEST_F(Ws, PingGoesOutAfterFifteenSeconds)
{
    TestClock clock;
    Socket s(server.raw("/report"), clock);
    ASSERT_TRUE(wait_while(s, 0));
    ASSERT_EQ(s.state(), 1) << s.error();
    Socket::Message m;
    for (double at : {1.0, 15.0}) {
        clock.set_s(at);
        EXPECT_FALSE(next(s, m, 300ms)) << at << " s: " << m.text;
    }
    clock.set_s(15.001);
    ASSERT_TRUE(next(s, m)) << s.error();
    EXPECT_EQ(m.text, "1 ping");
    // The next one 15 s after that one, not after the answer.
    clock.set_s(30.0);
    EXPECT_FALSE(next(s, m, 300ms)) << m.text;
    clock.set_s(30.002);
    ASSERT_TRUE(next(s, m)) << s.error();
    EXPECT_EQ(m.text, "1 ping");
    EXPECT_EQ(s.state(), 1);
}

// Nothing received for more than 45 s closes the socket, even though its
// pings went out.
TEST_F(Ws, SilenceOfFortyFiveSecondsCloses)
{
    TestClock clock;
    Socket s(server.raw("/quiet"), clock);
    ASSERT_TRUE(wait_while(s, 0));
    ASSERT_EQ(s.state(), 1) << s.error();
    for (double at : {20.0, 45.0}) {
        clock.set_s(at);
        EXPECT_FALSE(wait_while(s, 1, 300ms)) << at << " s";
    }
    clock.set_s(45.001);
    ASSERT_TRUE(wait_while(s, 1));
    EXPECT_EQ(s.error(), "nothing from the lobby for 45 s");
}

// While the socket connects, 256 messages wait; a 257th is dropped. They go
// out in order once the handshake is done.
TEST_F(Ws, AtMost256MessagesWaitWhileConnecting)
{
    Socket s(server.raw("/late"));
    for (int i = 0; i < 257; ++i) s.send("m" + std::to_string(i), false);
    ASSERT_EQ(s.state(), 0) << "the handshake was answered before the messages were queued";
    ASSERT_TRUE(wait_while(s, 0));
    s.send("last", false);
    Socket::Message m;
    for (int i = 0; i < 256; ++i) {
        ASSERT_TRUE(next(s, m)) << i << " " << s.error();
        ASSERT_EQ(m.text, "1 m" + std::to_string(i));
    }
    ASSERT_TRUE(next(s, m)) << s.error();
    EXPECT_EQ(m.text, "1 last");
}

TEST(WsAddress, OnlyWebAddressesAreTried)
{
    for (const char* url : {"ftp://127.0.0.1:1/x", "file:///etc/hostname", "127.0.0.1:1/x", "",
                            "ws://127.0.0.1:1/a\r\nX-Evil: 1"}) {
        Socket s(url);
        ASSERT_TRUE(wait_while(s, 0)) << url;
        EXPECT_EQ(s.error(), "a bad address for the online service") << url;
    }
    Socket s("ws://127.0.0.1:1/");
    ASSERT_TRUE(wait_while(s, 0));
    EXPECT_EQ(s.error().rfind("couldn't reach the online service (", 0), 0u) << s.error();
}

TEST(WsLifetime, DestroyingWhileConnectingOrOpenReturnsPromptly)
{
    kxtest::StubServer server;
    ASSERT_TRUE(server.up());
    for (const std::string& url : {server.raw("/silent"), server.raw("/quiet")}) {
        auto s = std::make_unique<Socket>(url);
        std::this_thread::sleep_for(300ms);
        const auto start = Clock::now();
        s.reset();
        EXPECT_LT(Clock::now() - start, 1s) << url;
    }
    const auto until = Clock::now() + 2s;
    while (kxnet::http::active() != 0 && Clock::now() < until) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(kxnet::http::active(), 0);
}

// ---- cases in a process of their own

TEST(WsTls, OneRoundTripWithATestAuthority)
{
    kxtest::TempFolder folder;
    kxtest::StubServer server(folder.path);
    ASSERT_TRUE(server.up());
    EXPECT_EQ(kxtest::run_child("WsChild.DISABLED_Tls", {"KX3_TEST_PORT=" + std::to_string(server.http_port),
                                                         "KX3_TEST_CA=" + folder.path + "/ca.pem"}),
              0);
}

TEST(WsChild, DISABLED_Tls)
{
    Socket s(std::string("wss://127.0.0.1:") + std::getenv("KX3_TEST_PORT") + "/ws");
    s.send("over tls", false);
    Socket::Message m;
    ASSERT_TRUE(next(s, m)) << s.error();
    EXPECT_EQ(m.text, "echo over tls");
}

TEST(WsNoCurl, ClosesWithItsText)
{
    EXPECT_EQ(kxtest::run_child("WsChild.DISABLED_NoCurl", {"KX3_TEST_CURL=libkx3-no-such-curl.so.4"}), 0);
}

TEST(WsChild, DISABLED_NoCurl)
{
    Socket s("ws://127.0.0.1:1/");
    ASSERT_TRUE(wait_while(s, 0));
    EXPECT_EQ(s.error(), "this system's libcurl can't keep a connection of its own");
    EXPECT_EQ(kxnet::http::active(), 0);
}

TEST(WsCancel, CancelClosesAnOpenSocket)
{
    kxtest::StubServer server;
    ASSERT_TRUE(server.up());
    EXPECT_EQ(kxtest::run_child("WsChild.DISABLED_Cancel", {"KX3_TEST_PORT=" + std::to_string(server.raw_port)}), 0);
}

TEST(WsChild, DISABLED_Cancel)
{
    Socket s(std::string("ws://127.0.0.1:") + std::getenv("KX3_TEST_PORT") + "/quiet");
    ASSERT_TRUE(wait_while(s, 0));
    ASSERT_EQ(s.state(), 1) << s.error();
    kxnet::http::cancel_all();
    ASSERT_TRUE(wait_while(s, 1, 2000ms));
    EXPECT_EQ(s.error(), "the connection ended");
    Socket later(std::string("ws://127.0.0.1:") + std::getenv("KX3_TEST_PORT") + "/quiet");
    ASSERT_TRUE(wait_while(later, 0));
    EXPECT_EQ(later.error(), "quitting");
}

}  // namespace
