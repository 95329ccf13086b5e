// The lobby transport against the stand-in lobby on loopback: requests on
// detached threads, the player count, goodbyes, the late goodbye of a stop
// whose request is still in flight, closing a room, and the room's WebSocket.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "board/halden.h"
#include "network/web/websocket.h"
#include "online/online.h"
#include "online/stand_in/stand_in_lobby.h"

namespace {

using namespace std::chrono_literals;
using Lobby = kxtest::StandInLobby;

// Waits up to `ms` for `n` requests to `path`.
std::vector<Lobby::Request> wait_for(const Lobby& lobby, const std::string& path, size_t n, int ms = 8000)
{
    std::vector<Lobby::Request> got;
    for (int waited = 0; waited <= ms; waited += 20) {
        got = lobby.requests(path);
        if (got.size() >= n)
            break;
        std::this_thread::sleep_for(20ms);
    }
    return got;
}

using kxtest::wait_until;

class Transport : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(lobby.up()) << "the stand-in lobby did not start";
        online.activity().lobby_url = lobby.base_url();
        online.match().identity.game = "kx3";
        online.match().identity.version = "v0.1.7-online-preview";
        online.match().identity.content = 0x1234;
        online.match().identity.name = "ANA";
    }
    // Stops the activity while its first request to "/v1/random", at lobby
    // step `step`, is held at the lobby that will answer `answer`.
    void stop_while_random_is_out(const std::string& answer, int step)
    {
        lobby.clear_requests();
        lobby.inject({.path = "/v1/random", .status = 200, .body = answer, .delay_ms = 400});
        online.activity().lobby = true;
        online.activity().lobby_step = step;
        const std::string url = lobby.base_url() + "/v1/random";
        online.lobby().start_job([url](Online::Job& j) {
            kxnet::http::Reply rep = kxnet::http::request("POST", url, "{}", 5000, 65536);
            j.status = rep.status;
            j.body = rep.body;
        });
        online.stop_activity(false, 0);
    }
    // Opens a room at the lobby for this side and keeps its code and key.
    void host_a_room()
    {
        const kxnet::http::Reply r =
            kxnet::http::request("POST", lobby.base_url() + "/v1/host", online.lobby().me_json(",\"persist\":true"), 10000, 65536);
        ASSERT_EQ(r.status, 200) << r.body;
        kxnet::json::Value v;
        ASSERT_TRUE(kxnet::json::parse(r.body, v));
        online.activity().room_code = v["code"].text;
        online.lobby().room_key = v["key"].text;
        online.activity().lobby = true;
        online.match().hosting = true;
        ASSERT_TRUE(online_detail::lobby_room_code(online.activity().room_code)) << r.body;
    }

    Lobby lobby;
    hdn::Halden board;
    Online online{board};
};

TEST_F(Transport, FetchHandsItsAnswerBackThroughTheRecord)
{
    lobby.inject({.path = "/v1/peek", .status = 503, .body = "down"});
    auto f = Online::fetch("POST", lobby.base_url() + "/v1/peek", "{\"code\":\"ABC234\"}", 5000, 65536);
    ASSERT_TRUE(wait_until([&] { return f->done.load(); }));
    EXPECT_EQ(f->status, 503);
    EXPECT_EQ(f->body, "down");
    EXPECT_TRUE(f->error.empty());

    // Nobody listening: status 0 and the transport's error text.
    auto g = Online::fetch("POST", "http://127.0.0.1:1/v1/peek", "{}", 2000, 65536);
    ASSERT_TRUE(wait_until([&] { return g->done.load(); }));
    EXPECT_EQ(g->status, 0);
    EXPECT_FALSE(g->error.empty());

    // An owner that drops its record early loses nothing: the thread ends on its own reference.
    lobby.inject({.path = "/v1/peek", .delay_ms = 200});
    std::weak_ptr<Online::Fetch> gone = Online::fetch("POST", lobby.base_url() + "/v1/peek", "{}", 5000, 65536);
    EXPECT_TRUE(wait_until([&] { return gone.expired(); }));
}

// A lobby job posts its body and keeps the answer on its record; so does a
// watch upload on its kept connection, whose answer may be at most 4 KiB.
TEST_F(Transport, JobsAndUploadsKeepTheirAnswers)
{
    lobby.clear_requests();
    lobby.inject({.path = "/v1/host", .status = 409, .body = "taken"});
    auto j = online_core::start_job(online_detail::post_job(lobby.base_url() + "/v1/host", "{\"x\":1}", 5000));
    ASSERT_TRUE(wait_until([&] { return j->done.load(); }));
    EXPECT_EQ(j->status, 409);
    EXPECT_EQ(j->body, "taken");
    EXPECT_TRUE(j->error.empty());
    const auto sent = lobby.requests("/v1/host");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].body, "{\"x\":1}");

    auto none = online_core::start_job(online_detail::post_job("http://127.0.0.1:1/v1/host", "{}", 2000));
    ASSERT_TRUE(wait_until([&] { return none->done.load(); }));
    EXPECT_EQ(none->status, 0);
    EXPECT_FALSE(none->error.empty());

    struct Row {
        size_t answer;
        bool kept;
    };
    auto client = std::make_shared<kxnet::http::Client>();
    for (const Row r : {Row{2, true}, Row{4096, true}, Row{4097, false}}) {
        SCOPED_TRACE(r.answer);
        lobby.clear_requests();
        lobby.inject({.path = "/v1/watch/push", .status = 200, .body = std::string(r.answer, 'k')});
        auto f = std::make_shared<Online::Fetch>();
        online_detail::upload_thread(client, f, lobby.base_url() + "/v1/watch/push", "frames", 5000);
        EXPECT_TRUE(f->done.load());
        EXPECT_EQ(f->error.empty(), r.kept) << f->error;
        if (r.kept) {
            EXPECT_EQ(f->status, 200);
            EXPECT_EQ(f->body, std::string(r.answer, 'k'));
        }
        const auto pushed = lobby.requests("/v1/watch/push");
        ASSERT_EQ(pushed.size(), 1u);
        EXPECT_EQ(pushed[0].body, "frames");
    }
}

// A live stream's thread queues the frames of the answer and, once the answer
// is over, leaves its status and says it is done, whether the lobby streamed
// frames, refused, or hung up without an answer.
TEST_F(Transport, ALiveStreamQueuesItsFramesAndSaysWhenItEnded)
{
    struct Row {
        const char* what;
        Lobby::Fault fault;
        int32_t status;
        std::vector<std::string> frames;
    };
    const std::string path = "/v1/watch/live";
    const Row rows[] = {
        {"two frames", {.path = path, .status = 200, .body = std::string("\x03\0\0\0abc\x02\0\0\0de", 13)}, 200,
         {"abc", "de"}},
        {"refused", {.path = path, .status = 404}, 404, {}},
        {"hung up", {.path = path, .drop = true}, 0, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_TRUE(lobby.inject(r.fault));
        auto s = std::make_shared<Online::Stream>();
        online_detail::live_stream_thread(s, lobby.base_url() + path);
        EXPECT_TRUE(s->done.load());
        EXPECT_EQ(s->status.load(), r.status);
        std::vector<std::string> got;
        std::vector<uint8_t> f;
        while (Online::take_frame(*s, f))
            got.emplace_back(f.begin(), f.end());
        EXPECT_EQ(got, r.frames);
    }
}

TEST_F(Transport, PlayerCountIsClampedAndKeptOnFailure)
{
    auto count = std::make_shared<std::atomic<int32_t>>(-1);
    auto busy = std::make_shared<std::atomic<bool>>(true);
    const std::string url = lobby.base_url() + "/v1/random/count";
    struct Row {
        int32_t status;
        std::string body;
        int32_t expected;
    };
    // An answer of 64 KiB is read; one a byte longer is refused.
    const std::string most = "{\"players\":9" + std::string(65536 - 13, ' ') + "}";
    ASSERT_EQ(most.size(), 65536u);
    const Row rows[] = {
        {200, "{\"players\":12.9}", 12},
        {200, "{\"players\":5e9}", 1000000},
        {200, "{\"players\":-4}", 0},
        {500, "{\"players\":77}", 0},  // kept from before
        {200, "{\"players\":\"many\"}", 0},
        {200, most, 9},
        {200, "{\"players\":8" + std::string(65536 - 12, ' ') + "}", 9},  // kept from before
    };
    for (const Row& r : rows) {
        lobby.inject({.path = "/v1/random/count", .status = r.status, .body = r.body});
        busy->store(true);
        online_detail::player_count_thread(url, "{}", count, busy);
        EXPECT_FALSE(busy->load());
        EXPECT_EQ(count->load(), r.expected) << r.body.substr(0, 40);
    }
}

TEST_F(Transport, StopWhileSearchingWithATicketSaysGoodbyeAtOnce)
{
    online.activity().lobby = true;
    online.activity().lobby_step = 5;
    online.activity().quick = true;
    online.lobby().ticket = "T-1";
    online.stop_activity(false, 0);
    const auto got = wait_for(lobby, "/v1/random/leave", 1);
    ASSERT_EQ(got.size(), 1u);
    Online fresh{board};
    fresh.match().identity = online.match().identity;
    fresh.activity().quick = true;
    EXPECT_EQ(got[0].body, fresh.lobby().me_json(",\"ticket\":\"T-1\""));
    EXPECT_TRUE(online.lobby().ticket.empty());
    EXPECT_EQ(online.activity().mode, 0);
}

TEST_F(Transport, StopWhileTheFirstRequestIsInFlightUndoesItsAnswer)
{
    struct Row {
        int step;
        std::string answer;
        std::string path;
        std::string body;
    };
    const std::string me_less_brace = [&] {
        std::string m = online.lobby().me_json("");
        m.pop_back();
        return m;
    }();
    const Row rows[] = {
        {5, "{\"ticket\":\"TK9\",\"players\":3}", "/v1/random/leave", me_less_brace + ",\"ticket\":\"TK9\"}"},
        {2, "{\"code\":\"ABC234\",\"key\":\"00ff\",\"token\":\"1\"}", "/v1/close",
         "{\"code\":\"ABC234\",\"key\":\"00ff\"}"},
    };
    for (const Row& r : rows) {
        stop_while_random_is_out(r.answer, r.step);
        EXPECT_FALSE(online.lobby().job);
        const auto got = wait_for(lobby, r.path, 1);
        ASSERT_EQ(got.size(), 1u) << r.path;
        EXPECT_EQ(got[0].body, r.body);
        EXPECT_TRUE(wait_until([] { return online_detail::pending_posts().load() == 0; }));
        EXPECT_TRUE(lobby.requests(r.step == 5 ? "/v1/close" : "/v1/random/leave").empty());
    }
}

// A stop while a request is in flight whose answer holds no whole room and no
// queue ticket leaves the lobby nothing to undo: neither a close nor a leave.
TEST_F(Transport, StopWhileARequestIsInFlightWhoseAnswerHoldsNothingToUndoSendsNothing)
{
    const char* const answers[] = {
        "{\"players\":3}",
        "{\"ticket\":\"\",\"players\":3}",
        "{\"role\":\"guest\",\"code\":\"ABC234\"}",
    };
    for (const char* answer : answers) {
        SCOPED_TRACE(answer);
        stop_while_random_is_out(answer, 5);
        ASSERT_TRUE(wait_until([&] { return lobby.requests("/v1/random").size() == 1; }));
        EXPECT_TRUE(wait_until([] { return online_detail::pending_posts().load() == 0; }));
        EXPECT_TRUE(lobby.requests("/v1/random/leave").empty());
        EXPECT_TRUE(lobby.requests("/v1/close").empty());
    }
}

// Every thread that may call the HTTP library counts among the request
// threads from before it starts until it is done, so that the exit's flush
// can wait for it: the player count, the late goodbye of a stop and the
// close of a dropped socket, beside the requests and jobs. The WebSocket's
// worker counts among the transfers from its socket's making.
TEST_F(Transport, EveryThreadThatMayCallTheLibraryIsCountedFromItsStart)
{
    ASSERT_TRUE(Online::settle_requests(5000));
    ASSERT_EQ(online_detail::request_threads().load(), 0);
    lobby.inject({.path = "/v1/random/count", .delay_ms = 600});
    OnlineSettings s;
    s.lobby = lobby.base_url();
    online.players_online(s);
    EXPECT_EQ(online_detail::request_threads().load(), 1) << "the player count";
    EXPECT_TRUE(Online::settle_requests(5000));

    // A stop while the first request is out: the job and the goodbye that
    // waits for its answer.
    lobby.inject({.path = "/v1/random", .status = 200, .body = "{\"ticket\":\"T\"}", .delay_ms = 600});
    online.activity().lobby = true;
    online.activity().lobby_step = 5;
    const std::string url = lobby.base_url() + "/v1/random";
    online.lobby().start_job([url](Online::Job& j) { j.status = kxnet::http::request("POST", url, "{}", 5000, 65536).status; });
    online.stop_activity(false, 0);
    EXPECT_EQ(online_detail::request_threads().load(), 2) << "the job and the late goodbye";
    EXPECT_TRUE(Online::settle_requests(8000));
    EXPECT_EQ(online_detail::pending_posts().load(), 0);

    // What a dropped record holds is let go on a counted thread.
    struct Slow {
        explicit Slow(std::atomic<bool>* g) : go(g) {}
        Slow(const Slow&) = delete;
        Slow& operator=(const Slow&) = delete;
        std::atomic<bool>* go;
        ~Slow()
        {
            while (!go->load())
                std::this_thread::sleep_for(1ms);
        }
    };
    std::atomic<bool> go{false};
    online_detail::drop_later(std::make_shared<Slow>(&go));
    EXPECT_EQ(online_detail::request_threads().load(), 1) << "the close of what was dropped";
    go.store(true);
    EXPECT_TRUE(Online::settle_requests(5000));

    // A socket's worker, from the socket's making until it has let go.
    lobby.inject({.path = "/v1/room/ws", .delay_ms = 600});
    const int32_t before = kxnet::http::active();
    auto socket = std::make_shared<kxnet::http::Socket>(lobby.ws_url("/v1/room/ws?code=ABC234&key=00"));
    EXPECT_EQ(kxnet::http::active(), before + 1);
    socket.reset();
    EXPECT_EQ(kxnet::http::active(), before);
}

TEST_F(Transport, ClosingARoomTellsTheLobbyOnceAndOnlyForTheHost)
{
    host_a_room();
    const std::string code = online.activity().room_code, key = online.lobby().room_key;
    online.lobby().close_room();
    online.lobby().close_room();
    const auto got = wait_for(lobby, "/v1/close", 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].body, "{\"code\":\"" + code + "\",\"key\":\"" + key + "\"}");
    EXPECT_EQ(online.lobby().closed_code, code);
    EXPECT_EQ(online.lobby().closed_key, key);
    EXPECT_TRUE(online.lobby().room_key.empty());
    EXPECT_EQ(online.activity().room_code, code);

    Online guest{board};
    guest.activity().lobby = true;
    guest.activity().lobby_url = lobby.base_url();
    guest.activity().room_code = code;
    guest.lobby().room_key = "00ff";
    guest.lobby().close_room();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(lobby.requests("/v1/close").size(), 1u);
}

TEST_F(Transport, TheRoomsWebSocketHandsOverPushedMessages)
{
    host_a_room();
    kxnet::http::Reply reply;
    ASSERT_TRUE(wait_until([&] {
        online.lobby().room_ws_poll(reply);
        return online.lobby().room_ws_open();
    }));
    EXPECT_FALSE(online.lobby().room_ws.no_ws);
    ASSERT_EQ(lobby.room_socket(online.activity().room_code, "{\"error\":\"no_room\"}", false), 1);
    ASSERT_EQ(lobby.room_socket(online.activity().room_code, "{\"error\":\"no_rooms\"}", false), 1);
    ASSERT_EQ(lobby.room_socket(online.activity().room_code, "not json", false), 1);
    ASSERT_EQ(lobby.room_socket(online.activity().room_code, "{\"guest\":{}}", false), 1);
    std::vector<kxnet::http::Reply> got;
    ASSERT_TRUE(wait_until([&] {
        kxnet::http::Reply r;
        if (online.lobby().room_ws_poll(r))
            got.push_back(r);
        return got.size() >= 3;
    }));
    EXPECT_EQ(got[0].status, 404);
    EXPECT_EQ(got[0].body, "{\"error\":\"no_room\"}");
    EXPECT_EQ(got[1].status, 200);
    EXPECT_EQ(got[2].status, 200);  // the unreadable message was dropped
    EXPECT_EQ(got[2].body, "{\"guest\":{}}");
    online.lobby().room_ws_drop();
    EXPECT_FALSE(online.lobby().room_ws.ws);
}

TEST_F(Transport, ARefusedHandshakeFallsBackToHttps)
{
    host_a_room();
    lobby.inject({.path = "/v1/room/ws", .status = 403, .times = -1});
    testing::internal::CaptureStderr();
    kxnet::http::Reply reply;
    EXPECT_TRUE(wait_until([&] {
        online.lobby().room_ws_poll(reply);
        return online.lobby().room_ws.no_ws;
    }));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("online: no WebSocket to the room (the lobby said 403): waiting over HTTPS\n"),
              std::string::npos)
        << log;
    // No key in the log.
    EXPECT_EQ(log.find(online.lobby().room_key), std::string::npos);
}

TEST_F(Transport, KeysThatCannotGoIntoTheAddressOpenNoSocket)
{
    struct Row {
        std::string key;
        bool no_ws;
    };
    for (const Row& r : {Row{std::string(65, 'a'), true}, Row{"00fg", true}, Row{"", false}}) {
        Online o{board};
        o.activity().lobby_url = lobby.base_url();
        o.activity().room_code = "ABC234";
        o.lobby().room_key = r.key;
        testing::internal::CaptureStderr();
        kxnet::http::Reply reply;
        EXPECT_FALSE(o.lobby().room_ws_poll(reply));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(o.lobby().room_ws.no_ws, r.no_ws) << r.key;
        EXPECT_FALSE(o.lobby().room_ws.ws);
    }
}

}  // namespace
