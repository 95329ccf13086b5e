// HTTP requests against the loopback stand-in: statuses, bodies at the limit
// and one byte over, what a request sends, a kept connection across methods,
// streams that trickle and stall, refused protocols; in child processes the
// cancel flag, a missing libcurl and one HTTPS round trip.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "network/stub_server.h"
#include "network/web/http.h"

namespace {

using namespace std::chrono_literals;
using kxnet::http::Reply;
using Clock = std::chrono::steady_clock;

// Failed requests put a varying reason after this parenthesis, so the cases compare only the lead.
const char* const reach = "couldn't reach the online service (";

// With a start position of 0, rfind can match only at index 0, so this never searches further
// along; a text shorter than the lead gives false.
bool starts_with(const std::string& s, const std::string& lead) { return s.rfind(lead, 0) == 0; }

// The child cases read the stand-in's ports from here.
std::string child_url(const char* path, const char* scheme = "http")
{
    // Without the variable the URL points at port 1, the port the other cases use for an address
    // where nothing listens.
    const char* port = std::getenv("KX3_TEST_PORT");
    return std::string(scheme) + "://127.0.0.1:" + (port ? port : "1") + path;
}

// googletest builds a new fixture object for each case, so each gets its own server process,
// started before SetUp and killed when the case ends.
class Http : public ::testing::Test {
protected:
    // A fatal failure here makes googletest skip the case body, so no case runs against port 0.
    void SetUp() override { ASSERT_TRUE(server.up()) << "the loopback stand-in did not start"; }
    kxtest::StubServer server;
};

TEST_F(Http, StatusesAndBodiesComeBackAsAnswered)
{
    // An HTTP error status is still an answer: 404 comes back as status 404 with an empty error
    // text. Only 204 is expected without a body.
    for (int code : {200, 204, 404, 429, 500}) {
        const Reply r = kxnet::http::request("GET", server.http("/status/" + std::to_string(code)), "", 5000, 4096);
        EXPECT_EQ(r.status, code);
        EXPECT_TRUE(r.error.empty()) << r.error;
        EXPECT_EQ(r.body, code == 204 ? "" : "status " + std::to_string(code));
    }
}

TEST_F(Http, BodyOfExactlyTheLimitIsKeptOneMoreFails)
{
    Reply r = kxnet::http::request("GET", server.http("/size/4096"), "", 5000, 4096);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, std::string(4096, 'x'));
    EXPECT_TRUE(r.error.empty());
    r = kxnet::http::request("GET", server.http("/size/4097"), "", 5000, 4096);
    // Going over the limit fails the whole request: the status becomes 0 although the server did
    // answer.
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(starts_with(r.error, reach)) << r.error;
    // A failed reply may still carry part of the body, but never more than the limit.
    EXPECT_LE(r.body.size(), 4096u);
    // A large answer arrives in several pieces; the limit holds across them.
    r = kxnet::http::request("GET", server.http("/size/1048576"), "", 5000, 1048576);
    EXPECT_EQ(r.body.size(), 1048576u);
    r = kxnet::http::request("GET", server.http("/size/1048577"), "", 5000, 1048576);
    EXPECT_EQ(r.status, 0);
    EXPECT_LT(r.body.size(), 1048576u + 1);
}

// The stand-in answers with the method, Content-Type, User-Agent,
// Content-Length and body it received, one per line.
TEST_F(Http, WhatEachMethodSends)
{
    struct Case {
        const char* method;
        std::string body;
        std::string seen;
    };
    using namespace std::string_literals;
    // The dash in the GET row stands for an absent Content-Length: the body given to a GET is
    // dropped. An empty POST or DELETE still states a length of 0. The 17 is the byte count of
    // {"code":"ABC234"}, and the s suffix keeps the byte after the NUL, which a plain literal
    // would lose on conversion to a string.
    const Case cases[] = {
        {"GET", "ignored", "GET\napplication/json\nKXDazura\n-\n"},
        {"POST", "", "POST\napplication/json\nKXDazura\n0\n"},
        {"POST", R"({"code":"ABC234"})", "POST\napplication/json\nKXDazura\n17\n{\"code\":\"ABC234\"}"},
        {"PUT", "x", "PUT\napplication/json\nKXDazura\n1\nx"},
        {"POST", "a\0b"s, "POST\napplication/json\nKXDazura\n3\na\0b"s},  // every byte, NUL too
        {"DELETE", "", "DELETE\napplication/json\nKXDazura\n0\n"},
    };
    for (const Case& c : cases) {
        const Reply r = kxnet::http::request(c.method, server.http("/echo"), c.body, 5000, 4096);
        EXPECT_EQ(r.status, 200) << r.error;
        EXPECT_EQ(r.body, c.seen) << c.method;
    }
}

TEST_F(Http, KeptConnectionSendsEachRequestWithItsOwnMethod)
{
    auto client = std::make_shared<kxnet::http::Client>();
    // The order switches between methods with and without a body in both directions, so a setting
    // left on the handle by one request would show in the first echoed line of the next.
    const char* const order[][2] = {
        {"PUT", "PUT\n"}, {"GET", "GET\n"}, {"DELETE", "DELETE\n"}, {"POST", "POST\n"}, {"GET", "GET\n"},
        {"POST", "POST\n"},
    };
    for (const auto& [method, seen] : order) {
        const Reply r = client->request(method, server.http("/echo"), "b", 5000, 4096);
        EXPECT_EQ(r.status, 200) << r.error;
        EXPECT_TRUE(starts_with(r.body, seen)) << method << " went out as " << r.body.substr(0, r.body.find('\n'));
    }
    // A failed request leaves the handle usable.
    EXPECT_EQ(client->request("GET", server.http("/size/10"), "", 5000, 4).status, 0);
    // The limit belongs to the call, not the client: ten bytes fail against 4 above and pass
    // against 40 here.
    EXPECT_EQ(client->request("GET", server.http("/size/10"), "", 5000, 40).body, "xxxxxxxxxx");
}

TEST_F(Http, OnlyHttpAndHttpsAreSpoken)
{
    for (const std::string url : {"file:///etc/hostname", "ftp://127.0.0.1:1/", "gopher://127.0.0.1:1/"}) {
        const Reply r = kxnet::http::request("GET", url, "", 2000, 4096);
        EXPECT_EQ(r.status, 0) << url;
        // Reading a local file needs no server, so an accepted file URL would show up as a body.
        EXPECT_TRUE(r.body.empty()) << url;
        EXPECT_TRUE(starts_with(r.error, reach)) << r.error;
    }
    // A redirect is never followed, to a file or anywhere else.
    const Reply r = kxnet::http::request("GET", server.http("/redirect"), "", 2000, 4096);
    // The redirect answer itself is handed back, with its own status.
    EXPECT_EQ(r.status, 302);
}

TEST_F(Http, RequestTimesOut)
{
    const auto start = Clock::now();
    const Reply r = kxnet::http::request("GET", server.http("/slow"), "", 500, 4096);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(starts_with(r.error, reach)) << r.error;
    // The bound is ten times the 500 ms limit, which leaves room for a slow machine.
    EXPECT_LT(Clock::now() - start, 5s);
}

TEST_F(Http, TricklingStreamArrivesWhole)
{
    std::string got;
    // Twelve pieces at 150 ms take longer in total than the 1500 ms idle time, but each gap is far
    // below it. The stream must therefore be judged by its silence, not by its whole length.
    const Reply r = kxnet::http::stream(
        server.http("/trickle?n=12&ms=150"),
        [&](const char* p, size_t n) {
            got.append(p, n);
            return true;
        },
        5000, 1500);
    EXPECT_TRUE(r.error.empty()) << r.error;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(got, "abcdefghijkl");
    // Stream bytes go to the callback alone; the reply's body stays empty.
    EXPECT_TRUE(r.body.empty());
}

TEST_F(Http, StalledStreamGivesUpAfterItsIdleTime)
{
    std::string got;
    const auto start = Clock::now();
    const Reply r = kxnet::http::stream(
        server.http("/stall"),
        [&](const char* p, size_t n) {
            got.append(p, n);
            return true;
        },
        5000, 1500);
    const auto took = Clock::now() - start;
    // The status had arrived before the stall, so it stays 200 beside the error text, unlike a
    // failed request, which reports 0.
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(starts_with(r.error, "the stream ended (")) << r.error;
    EXPECT_EQ(got, "0123456789");
    // The idle time of 1500 ms counts as one whole second, so the lower bound sits just under 1 s
    // rather than at 1.5 s.
    EXPECT_GE(took, 900ms);
    // libcurl judges the speed over a window of a few seconds, so the bytes
    // that came first keep the stream alive for a while.
    EXPECT_LT(took, 20s);
}

// An idle time below 2 s waits 1 s: libcurl counts stalls in whole seconds,
// and 500 ms must not become none at all.
TEST_F(Http, StalledStreamWithAnIdleTimeUnderASecondGivesUpToo)
{
    // The child uses this fixture's server through its port. It needs its own process because it
    // may have to call cancel_all, which would spoil every later case here.
    EXPECT_EQ(kxtest::run_child("HttpChild.DISABLED_ShortIdle", {"KX3_TEST_PORT=" + std::to_string(server.http_port)}),
              0);
}

TEST(HttpChild, DISABLED_ShortIdle)
{
    // The thread writes got and r, and they are read only after the join; done is atomic because
    // it is polled while the thread runs.
    std::string got;
    std::atomic<bool> done{false};
    Reply r;
    const auto start = Clock::now();
    std::thread t([&] {
        r = kxnet::http::stream(
            child_url("/stall"),
            [&](const char* p, size_t n) {
                got.append(p, n);
                return true;
            },
            5000, 500);
        done.store(true);
    });
    // The stand-in stalls for an hour; a stream without an idle limit would wait for it.
    while (!done.load() && Clock::now() - start < 25s) std::this_thread::sleep_for(10ms);
    // Taken before cancel_all, which also ends the stream and would make a hung one look as if it
    // had given up.
    const bool gave_up = done.load();
    if (!gave_up) kxnet::http::cancel_all();  // this process only
    t.join();
    // Checked after the join, since a fatal assertion returns at once and destroying a thread that
    // is still joinable ends the program.
    ASSERT_TRUE(gave_up) << "the stream was still waiting after 25 s";
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(starts_with(r.error, "the stream ended (")) << r.error;
    EXPECT_EQ(got, "0123456789");
    EXPECT_GE(Clock::now() - start, 900ms);
}

TEST_F(Http, StreamStopsWhenTheCallbackSaysSo)
{
    int pieces = 0;
    // The callback returns true for the first piece (1 < 2) and false for the second (2 < 2), so a
    // count of exactly 2 also shows that it is not called again after refusing.
    const Reply r = kxnet::http::stream(
        server.http("/trickle?n=20&ms=50"),
        [&](const char*, size_t) { return ++pieces < 2; }, 5000, 5000);
    EXPECT_EQ(pieces, 2);
    EXPECT_TRUE(starts_with(r.error, "the stream ended (")) << r.error;
}

TEST_F(Http, NothingListeningFailsWithTheTransportText)
{
    const Reply r = kxnet::http::request("POST", "http://127.0.0.1:1/v1/turn", "{}", 2000, 4096);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(starts_with(r.error, reach)) << r.error;
    // A failed transfer must also leave the count of running ones, or it would stay above zero.
    EXPECT_EQ(kxnet::http::active(), 0);
}

// ---- cases in a process of their own

TEST_F(Http, CancelStopsRunningTransfersAndEveryLaterOne)
{
    EXPECT_EQ(kxtest::run_child("HttpChild.DISABLED_Cancel", {"KX3_TEST_PORT=" + std::to_string(server.http_port)}),
              0);
}

TEST(HttpChild, DISABLED_Cancel)
{
    Reply slow, streamed;
    // Both transfers are allowed 30 s, so ending within 3 s of the cancel can't be their own time
    // limits at work.
    std::thread a([&] { slow = kxnet::http::request("GET", child_url("/slow"), "", 30000, 4096); });
    std::thread b([&] { streamed = kxnet::http::stream(child_url("/slow"), [](const char*, size_t) { return true; }, 5000, 30000); });
    const auto until = Clock::now() + 5s;
    while (kxnet::http::active() < 2 && Clock::now() < until) std::this_thread::sleep_for(10ms);
    // Being counted need not mean being connected, so the pause lets both transfers get as far as
    // waiting for the server.
    std::this_thread::sleep_for(200ms);
    ASSERT_EQ(kxnet::http::active(), 2);
    const auto start = Clock::now();
    kxnet::http::cancel_all();
    a.join();
    b.join();
    EXPECT_LT(Clock::now() - start, 3s);
    EXPECT_EQ(slow.status, 0);
    EXPECT_TRUE(starts_with(slow.error, reach)) << slow.error;
    EXPECT_TRUE(starts_with(streamed.error, "the stream ended (")) << streamed.error;
    EXPECT_EQ(kxnet::http::active(), 0);
    // Later requests go nowhere and are not counted.
    kxnet::http::Client client;
    // One call for each way in: the free request, a client and a stream. The server is still up
    // and would answer these paths, so the failure can come only from the cancel.
    for (const Reply& r : {kxnet::http::request("GET", child_url("/status/200"), "", 5000, 4096),
                           client.request("POST", child_url("/echo"), "", 5000, 4096),
                           kxnet::http::stream(child_url("/size/1"), [](const char*, size_t) { return true; }, 5000, 5000)}) {
        // The whole text is compared, since this refusal doesn't carry the usual transport lead.
        EXPECT_EQ(r.error, "quitting");
        EXPECT_EQ(r.status, 0);
    }
    EXPECT_EQ(kxnet::http::active(), 0);
}

TEST(HttpNoCurl, EveryCallSaysSoAndTheProgramGoesOn)
{
    // The variable names a library that does not exist, which stands in for a system without
    // libcurl.
    EXPECT_EQ(kxtest::run_child("HttpChild.DISABLED_NoCurl", {"KX3_TEST_CURL=libkx3-no-such-curl.so.4"}), 0);
}

TEST(HttpChild, DISABLED_NoCurl)
{
    const std::string text = "this system has no libcurl (install it, e.g. the libcurl4 package)";
    kxnet::http::Client client;
    // Nothing listens on port 1 either, so the exact text matters: it tells a missing library from
    // a failed connection.
    EXPECT_EQ(kxnet::http::request("GET", "http://127.0.0.1:1/", "", 1000, 10).error, text);
    EXPECT_EQ(client.request("POST", "http://127.0.0.1:1/", "", 1000, 10).error, text);
    EXPECT_EQ(kxnet::http::stream("http://127.0.0.1:1/", [](const char*, size_t) { return true; }, 1000, 1000).error,
              text);
    EXPECT_EQ(kxnet::http::active(), 0);
}

TEST(HttpTls, OneRoundTripWithATestAuthority)
{
    // Declared before the server so that it is destroyed after it: the process is killed first,
    // then its certificate folder is removed.
    kxtest::TempFolder folder;
    kxtest::StubServer server(folder.path);
    ASSERT_TRUE(server.up());
    EXPECT_EQ(kxtest::run_child("HttpChild.DISABLED_Tls", {"KX3_TEST_PORT=" + std::to_string(server.http_port),
                                                           "KX3_TEST_CA=" + folder.path + "/ca.pem"}),
              0);
    // Without the authority the same server is refused.
    const Reply r = kxnet::http::request("POST", server.http("/echo", "https"), "{}", 5000, 4096);
    // This process was not given KX3_TEST_CA, and a refused certificate means no HTTP answer,
    // hence status 0.
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(starts_with(r.error, reach)) << r.error;
}

TEST(HttpChild, DISABLED_Tls)
{
    const Reply r = kxnet::http::request("POST", child_url("/echo", "https"), "{}", 5000, 4096);
    EXPECT_TRUE(r.error.empty()) << r.error;
    EXPECT_EQ(r.status, 200);
    // The same echo as over plain HTTP, with 2 as the length of the body {}.
    EXPECT_EQ(r.body, "POST\napplication/json\nKXDazura\n2\n{}");
}

}  // namespace
