// The lobby activities from the relay answer to the session's start, with
// controllers in one process against the stand-in lobby on loopback: rooms by
// code over the room's WebSocket and over "/v1/wait", the room's line, quick
// match, the refusals of malformed lobby answers, the re-offers of a room,
// the joining side's meeting, and the host's line check during a kept room's
// match. The controllers run on a clock of the test's own; the lobby's
// answers come in real time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "board/halden.h"
#include "network/links/coturn.h"
#include "network/links/loopback_udp.h"
#include "online/online.h"
#include "online/stand_in/stand_in_lobby.h"
#include "support/session_door.h"
#include "support/strict.h"

namespace {

using namespace std::chrono_literals;
using kxtest::wait_until;

struct Side {
    hdn::Halden board;
    Online online{board};
    OnlineSettings settings;
};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class LobbyPoll : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(lobby.up()); }
    // A job or hold request still running when the case ends would outlive
    // the process's exit handlers: each one seen is waited for.
    void TearDown() override
    {
        keep();
        for (const auto& j : jobs)
            EXPECT_TRUE(wait_until([&] { return j->done.load(); }, 40000));
        for (const auto& s : sides) {
            if (s->online.lobby().line_state.hold) {
                EXPECT_TRUE(wait_until([&] { return s->online.lobby().line_state.hold->done.load(); }, 10000));
            }
        }
        for (const auto& s : sides)
            s->online.stop_activity(false, 0);
        EXPECT_TRUE(wait_until([] { return online_detail::pending_posts().load() == 0; }));
    }
    void keep()
    {
        for (const auto& s : sides) {
            const auto& j = s->online.lobby().job;
            if (j && std::find(jobs.begin(), jobs.end(), j) == jobs.end())
                jobs.push_back(j);
        }
    }
    Online& side(const std::string& name)
    {
        auto s = std::make_unique<Side>();
        s->settings.lobby = lobby.base_url();
        s->settings.name = name;
        s->settings.stun_server = "";  // nothing to ask: gathered at once
        Online& o = s->online;
        o.match().identity.game = "kx3";
        o.match().identity.version = "v0.1.7-online-preview";
        o.match().identity.content = 0x77;
        o.activity().settings = s->settings;
        sides.push_back(std::move(s));
        return o;
    }
    OnlineSettings& settings_of(const Online& o)
    {
        for (auto& s : sides)
            if (&s->online == &o)
                return s->settings;
        throw std::logic_error("no such side");
    }
    // One main-loop pass of the given controllers, `ms` later.
    void pass(std::initializer_list<Online*> who, double ms = 50)
    {
        now += ms;
        for (Online* o : who)
            o->poll(now);
        keep();
    }
    // Passes (50 ms of the test's clock, 5 ms real each) until `done`; false
    // after `real_ms`.
    template <class Done>
    bool run(std::initializer_list<Online*> who, Done done, int real_ms = 15000)
    {
        for (int waited = 0; waited <= real_ms; waited += 5) {
            if (done())
                return true;
            pass(who);
            std::this_thread::sleep_for(5ms);
        }
        return done();
    }
    // Passes of one controller until its next lobby request has gone out
    // and its answer has been taken.
    bool settle(Online& o)
    {
        if (!run({&o}, [&] { return o.lobby().job != nullptr || !o.activity().lobby; }) || !o.lobby().job)
            return false;
        const auto j = o.lobby().job;
        return run({&o}, [&] { return o.lobby().job != j; });
    }
    // Waits in real time for the lobby's answer to the request out now, then
    // takes it on a pass at the same time of the test's clock.
    bool answer(Online& o)
    {
        if (!o.lobby().job || !wait_until([&] { return o.lobby().job->done.load(); }, 15000))
            return false;
        pass({&o}, 0);
        return true;
    }
    std::vector<kxtest::StandInLobby::Request> wait_requests(const std::string& path, size_t n)
    {
        std::vector<kxtest::StandInLobby::Request> got;
        wait_until([&] { return (got = lobby.requests(path)).size() >= n; });
        return got;
    }
    // The room `a` hosts, open at the lobby and waiting for a guest: its code and key.
    void room_open(Online& a, std::string& code, std::string& key)
    {
        tr::line error;
        ASSERT_TRUE(a.host_room(settings_of(a), error, ""));
        ASSERT_TRUE(run({&a}, [&] { return a.activity().lobby_step == 3 || a.activity().lobby_step == 0; }));
        ASSERT_EQ(a.activity().lobby_step, 3) << a.activity().failure.en();
        code = a.activity().room_code;
        key = a.lobby().room_key;
        ASSERT_FALSE(key.empty());
        ASSERT_EQ(lobby.state()["rooms"].items.size(), 1u);
    }
    // The room closed at the lobby once, with its code and key.
    void closed_at_the_lobby(const std::string& code, const std::string& key)
    {
        const auto closes = wait_requests("/v1/close", 1);
        ASSERT_EQ(closes.size(), 1u);
        EXPECT_EQ(closes[0].body, "{\"code\":" + kxtest::json_text(code) + ",\"key\":" + kxtest::json_text(key) + "}");
        EXPECT_TRUE(wait_until([&] { return lobby.state()["rooms"].items.empty(); })) << "the lobby let the room go";
    }

    kxtest::StandInLobby lobby;
    std::vector<std::unique_ptr<Side>> sides;
    std::vector<std::shared_ptr<Online::Job>> jobs;
    double now = 100000;
};


const std::string key32 = "0123456789abcdef0123456789abcdef";

// A guest that asks to join but never talks: its address is the discard port.
kxnet::http::Reply ghost_join(const kxtest::StandInLobby& lobby, const std::string& code, const std::string& name)
{
    return kxnet::http::request("POST", lobby.base_url() + "/v1/join",
                                "{\"game\":\"kx3\",\"version\":\"v0.1.7-online-preview\",\"content\":"
                                "\"0000000000000077\",\"name\":\"" + name +
                                    "\",\"cands\":[\"127.0.0.1:9\"],\"relay\":\"\",\"code\":\"" + code +
                                    "\",\"queue\":true}",
                                10000, 65536);
}

TEST_F(LobbyPoll, ARoomByCodeMeetsOverItsWebSocketAndLinesUpAThird)
{
    Online& a = side("ana");
    Online& b = side("bea");
    Online& c = side("cy");
    OnlineSettings s = settings_of(a);
    s.room_listed = 1;
    s.room_name = "den";
    tr::line error;
    ASSERT_TRUE(a.host_room(s, error, ""));
    ASSERT_TRUE(run({&a}, [&] { return a.activity().lobby_step != 1 && a.activity().lobby_step != 2; })) << a.activity().failure.en();
    ASSERT_EQ(a.activity().lobby_step, 3) << a.activity().failure.en();
    const auto host = lobby.requests("/v1/host");
    ASSERT_EQ(host.size(), 1u);
    EXPECT_TRUE(has(host[0].body, ",\"listed\":true,\"persist\":true,\"room\":\"den\"}")) << host[0].body;
    EXPECT_FALSE(has(host[0].body, "\"want\""));
    EXPECT_TRUE(a.lobby().room_kept);
    EXPECT_EQ(a.lobby().listed_as, "DEN");
    EXPECT_EQ(a.watching().watch_key.size(), 32u);
    EXPECT_EQ(a.watching().watch_code.size(), 6u);
    EXPECT_TRUE(a.match().session);
    EXPECT_EQ(a.activity().mode, 1);

    // The room's WebSocket is open before the guest comes: its push tells the host.
    ASSERT_TRUE(run({&a}, [&] { return a.lobby().room_ws_open(); }));
    ASSERT_TRUE(b.join_room(settings_of(b), a.activity().room_code, error, false));
    ::testing::internal::CaptureStderr();
    const bool met = run({&a, &b}, [&] { return a.activity().lobby_step != 3 && b.activity().lobby_step != 1 && b.activity().lobby_step != 4; });
    const std::string meeting = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(met);
    ASSERT_EQ(a.activity().lobby_step, 6) << a.activity().failure.en();
    ASSERT_EQ(b.activity().lobby_step, 6) << b.activity().failure.en();
    // Each is told the other's addresses, as the other gave them.
    ASSERT_FALSE(b.match().room_link->candidates().empty());
    EXPECT_TRUE(has(meeting, "online: a player joined the room (BEA): their addresses " +
                                 online_detail::mask_list(b.match().room_link->candidates()) + ", relay "))
        << meeting;
    ASSERT_FALSE(a.match().room_link->candidates().empty());
    EXPECT_TRUE(has(meeting, "online: found room " + a.activity().room_code_text() + " (ANA): their addresses " +
                                 online_detail::mask_list(a.match().room_link->candidates()) + ", relay "))
        << meeting;
    const kxnet::json::Value state = lobby.state();
    ASSERT_EQ(state["rooms"].items.size(), 1u);
    uint64_t lobby_token = 0;
    ASSERT_TRUE(online_detail::session_token(state["rooms"].items[0]["token"].text, lobby_token));
    EXPECT_EQ(a.match().token, lobby_token);
    EXPECT_EQ(b.match().token, lobby_token);
    EXPECT_EQ(a.match().peer_name, "bea");
    EXPECT_EQ(b.match().peer_name, "ana");
    EXPECT_EQ(b.watching().watch_code, a.watching().watch_code);
    EXPECT_TRUE(a.match().hosting);
    EXPECT_FALSE(b.match().hosting);
    EXPECT_EQ(b.activity().mode, 2);
    EXPECT_TRUE(lobby.requests("/v1/wait").empty());
    ASSERT_TRUE(b.match().session);

    // The two sessions reach each other on the addresses the lobby passed on,
    // under the session id it gave both.
    EXPECT_TRUE(run({&a, &b}, [&] { return a.match().session && !a.match().session->peer_name().empty(); }, 10000));

    // A third player waits in the room's line, asked again every 4 s.
    ASSERT_TRUE(c.join_room(settings_of(c), a.activity().room_code, error, false));
    ASSERT_TRUE(run({&c}, [&] { return c.lobby().room_poll_state[0] != 0 || (c.activity().lobby_step != 1 && c.activity().lobby_step != 4); }));
    EXPECT_EQ(c.activity().lobby_step, 4) << c.activity().failure.en();
    EXPECT_EQ(c.lobby().room_poll_state[0], 1);
    EXPECT_EQ(c.lobby().room_poll_state[1], 1);
    EXPECT_EQ(c.lobby().reopen_deadline_ms, now + 20000);
    const size_t joins = lobby.requests("/v1/join").size();
    pass({&c}, 3999);
    EXPECT_FALSE(c.lobby().job);
    pass({&c}, 1);
    EXPECT_TRUE(c.lobby().job);
    EXPECT_EQ(wait_requests("/v1/join", joins + 1).size(), joins + 1);
}

TEST_F(LobbyPoll, WithoutTheWebSocketTheHostAsksWaitAndRidesOutTrouble)
{
    lobby.inject({.path = "/v1/room/ws", .status = 503, .times = -1});
    lobby.inject({.path = "/v1/wait", .status = 503, .body = "down", .times = 3});
    Online& a = side("ana");
    Online& b = side("bea");
    tr::line error;
    ASSERT_TRUE(a.host_room(settings_of(a), error, ""));
    ASSERT_TRUE(run({&a}, [&] { return a.lobby().room_failures == 1 || a.activity().lobby_step == 0; }));
    EXPECT_TRUE(a.lobby().room_ws.no_ws);
    for (int n = 1; n <= 3; ++n) {
        ASSERT_TRUE(run({&a}, [&] { return a.lobby().room_failures == n; })) << n;
        // Handled on the last pass: the next wait two seconds on.
        EXPECT_EQ(a.lobby().room_timers[1], now + 2000) << n;
        EXPECT_EQ(a.activity().search_note.en(), n < 3 ? "" : "Having trouble reaching the online service: still trying...");
        EXPECT_EQ(a.activity().lobby_step, 3);
    }
    const auto waits = lobby.requests("/v1/wait");
    ASSERT_GE(waits.size(), 3u);
    EXPECT_EQ(waits[0].body, "{\"code\":" + kxtest::json_text(a.activity().room_code) + ",\"key\":" +
                                 kxtest::json_text(a.lobby().room_key) + "}");

    ASSERT_TRUE(b.join_room(settings_of(b), a.activity().room_code, error, false));
    ASSERT_TRUE(run({&a, &b}, [&] { return a.activity().lobby_step != 3; }, 20000));
    EXPECT_EQ(a.activity().lobby_step, 6) << a.activity().failure.en();
    EXPECT_TRUE(a.activity().search_note.empty());
    EXPECT_EQ(a.lobby().room_failures, 0);
    EXPECT_EQ(a.match().peer_name, "bea");
}

// The room's WebSocket, closed by the lobby, is made again 2 s later; the
// sixth close in a row within 60 s of its making gives it up for the
// activity (the room is then asked after over "/v1/wait"). A close of a
// socket older than 60 s counts as the first of a new row.
TEST_F(LobbyPoll, TheRoomsWebSocketGivesUpAfterSixQuickClosesInARow)
{
    struct Case {
        const char* what;
        int quick_before;  // quick closes before the long one; -1: no long one
        int quick_after;   // quick closes after it that are ridden out
    };
    const Case cases[] = {
        {"six quick closes", -1, 5},
        {"three quick, a long one, then five quick", 3, 4},
    };
    Online& a = side("ana");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tr::line error;
        ASSERT_TRUE(a.host_room(settings_of(a), error, ""));
        const auto open = [&] {
            return run({&a}, [&] { return a.lobby().room_ws_open() || a.activity().lobby_step == 0; }) &&
                   a.lobby().room_ws_open();
        };
        // The lobby closes the socket; true once this side has seen it go.
        const auto close = [&] {
            if (lobby.room_socket(a.activity().room_code, "", true) != 1)
                return false;
            return run({&a}, [&] { return !a.lobby().room_ws.ws || a.lobby().room_ws.no_ws; });
        };
        if (c.quick_before >= 0) {
            for (int n = 1; n <= c.quick_before; ++n) {
                ASSERT_TRUE(open()) << n;
                ASSERT_TRUE(close()) << n;
                EXPECT_FALSE(a.lobby().room_ws.no_ws) << n;
            }
            ASSERT_TRUE(open());
            pass({&a}, 60001);
            ASSERT_TRUE(close());
            EXPECT_FALSE(a.lobby().room_ws.no_ws);
        }
        for (int n = 1; n <= c.quick_after; ++n) {
            ASSERT_TRUE(open()) << n;
            ASSERT_TRUE(close()) << n;
            EXPECT_FALSE(a.lobby().room_ws.no_ws) << n;
            // Made again 2 s after the close seen on the last pass.
            EXPECT_EQ(a.lobby().room_ws.ws_retry_ms, now + 2000) << n;
        }
        const size_t waits = lobby.requests("/v1/wait").size();
        ASSERT_TRUE(open());
        ASSERT_TRUE(close());
        EXPECT_TRUE(a.lobby().room_ws.no_ws) << "given up";
        EXPECT_EQ(a.activity().lobby_step, 3);
        ASSERT_TRUE(run({&a}, [&] { return lobby.requests("/v1/wait").size() > waits; }));
        a.stop_activity(false, 0);
    }
}

// With no room key yet, or in the wait after a close, there is no socket to
// read: no news, so a kept room's hold goes on and nothing counts as the
// lobby's trouble.
TEST(LobbyRoomSocket, NoNewsWhileThereIsNoSocketToMake)
{
    struct Row {
        const char* key;
        double retry_ms;
    };
    for (const Row& r : {Row{"", 0}, Row{"00ff", 7000}}) {
        SCOPED_TRACE(r.key);
        hdn::Halden board;
        Online o{board};
        o.activity().lobby_url = "http://127.0.0.1:9";
        o.activity().room_code = "ROM234";
        o.activity().now_ms = 5000;
        o.lobby().room_key = r.key;
        o.lobby().room_ws.ws_retry_ms = r.retry_ms;
        kxnet::http::Reply reply;
        EXPECT_FALSE(o.lobby().room_ws_poll(reply));
        EXPECT_FALSE(o.lobby().room_ws.ws);
        EXPECT_FALSE(o.lobby().room_ws.no_ws);
    }
}

// The room's key goes into the WebSocket's address as it stands, so only a
// key of at most 64 hexadecimal digits is sent there; any other key waits
// over "/v1/wait" without a handshake.
TEST_F(LobbyPoll, OnlyAHexadecimalRoomKeyGoesIntoTheWebSocketsAddress)
{
    struct Row {
        std::string key;
        bool handshake;
    };
    const Row rows[] = {
        {key32, true},
        {"0123456789ABCDEF0123456789abcdef0123456789ABCDEF0123456789abcdef", true},
        {"0123456789ABCDEF0123456789abcdef0123456789ABCDEF0123456789abcdef0", false},
        {"k", false},
        {"abcdefg0", false},
        {"ABCDEFG", false},
        {"09:AF", false},
        {"0a&b", false},
    };
    Online& a = side("ana");
    for (const Row& r : rows) {
        SCOPED_TRACE(r.key);
        ASSERT_TRUE(lobby.clear_requests());
        lobby.inject({.path = "/v1/host",
                      .body = "{\"code\":\"ABC234\",\"key\":\"" + r.key + "\",\"token\":\"1f\"}"});
        tr::line error;
        ASSERT_TRUE(a.host_room(settings_of(a), error, ""));
        ASSERT_TRUE(run({&a}, [&] { return a.activity().lobby_step == 3 || a.activity().lobby_step == 0; }));
        ASSERT_EQ(a.activity().lobby_step, 3) << a.activity().failure.en();
        // The stand-in knows no such room: a handshake sent is refused.
        ASSERT_TRUE(run({&a}, [&] { return a.lobby().room_ws.no_ws; }));
        ASSERT_TRUE(run({&a}, [&] { return !lobby.requests("/v1/wait").empty(); }));
        const auto shakes = lobby.requests("/v1/room/ws");
        ASSERT_EQ(shakes.size(), r.handshake ? 1u : 0u);
        if (r.handshake) {
            EXPECT_EQ(shakes[0].query, "code=ABC234&key=" + r.key);
        }
        EXPECT_TRUE(has(lobby.requests("/v1/wait").at(0).body, "\"key\":" + kxtest::json_text(r.key)));
        a.stop_activity(false, 0);
    }
}

// A room hosted by code after a quick match's search is no quick match: it
// is followed over the room's WebSocket, as rooms by code are.
TEST_F(LobbyPoll, ARoomHostedAfterASearchIsARoomByCode)
{
    Online& a = side("ana");
    tr::line error;
    ASSERT_TRUE(a.find_random(settings_of(a), error));
    ASSERT_TRUE(run({&a}, [&] { return a.activity().lobby_step == 5 || a.activity().lobby_step == 0; }));
    ASSERT_EQ(a.activity().lobby_step, 5) << a.activity().failure.en();
    ASSERT_TRUE(a.activity().quick);
    a.stop_activity(false, 0);
    ASSERT_TRUE(a.host_room(settings_of(a), error, ""));
    EXPECT_FALSE(a.activity().quick);
    ASSERT_TRUE(run({&a}, [&] { return a.activity().lobby_step == 3 || a.activity().lobby_step == 0; }));
    ASSERT_EQ(a.activity().lobby_step, 3) << a.activity().failure.en();
    EXPECT_TRUE(run({&a}, [&] { return a.lobby().room_ws_open(); }));
    EXPECT_EQ(lobby.requests("/v1/room/ws").size(), 1u);
}

TEST_F(LobbyPoll, HostAnswersAreTakenOnlyWhenWhole)
{
    struct Row {
        int32_t status;
        std::string body;
        const char* failure;  // empty: the room opens
        uint64_t token;
        bool kept;
        std::string listed_as;
        std::string watch_code;
        int listed = 1;  // online_room_listed
    };
    const std::string problem = "Couldn't open a room: The online service had a problem (200): try again in a moment.";
    const std::string wkey = ",\"wkey\":\"" + key32 + "\"";
    const Row rows[] = {
        {200, "{\"code\":\"ABC23\",\"key\":\"k\",\"token\":\"1f\"}", problem.c_str(), 0, false, "", ""},
        {200, "{\"code\":\"ABC234\",\"key\":\"\",\"token\":\"1f\"}", problem.c_str(), 0, false, "", ""},
        // Session id 0 would take a hello from anyone: refused, like a token
        // that is missing, not hexadecimal or too long.
        {200, "{\"code\":\"ABC234\",\"key\":\"k\"}", problem.c_str(), 0, false, "", ""},
        {200, "{\"code\":\"ABC234\",\"key\":\"k\",\"token\":\"xyz\"}", problem.c_str(), 0, false, "", ""},
        {200, "{\"code\":\"ABC234\",\"key\":\"k\",\"token\":\"0\"}", problem.c_str(), 0, false, "", ""},
        {200, "{\"code\":\"ABC234\",\"key\":\"k\",\"token\":12}", problem.c_str(), 0, false, "", ""},
        {200, "{\"code\":\"ABC234\",\"key\":\"k\",\"token\":\"10000000000000000\"}", problem.c_str(), 0, false, "",
         ""},
        {429, "{\"error\":\"busy\"}", "Couldn't open a room: Too many tries just now: wait a minute, then try again.",
         0, false, "", ""},
        {200,
         "{\"code\":\"ABC234\",\"key\":\"k\",\"token\":\"0x1f\",\"persist\":\"yes\",\"listed_as\":{\"room\":\"\","
         "\"name\":\"bo\"},\"wid\":\"abc234\"" + wkey + "}",
         "", 31, false, "BO'S ROOM", ""},
        // A room not asked to be listed is not shown under the name the lobby gives.
        {200,
         "{\"code\":\"ABC234\",\"key\":\"k\",\"token\":\"0x1f\",\"listed_as\":{\"room\":\"DEN\","
         "\"name\":\"bo\"}}",
         "", 31, false, "", "", 0},
        {200,
         "{\"code\":\"ABC234\",\"key\":\"k\",\"token\":\"FFFFFFFFFFFFFFFF\",\"persist\":true,\"wid\":\"QWE234\"" +
             wkey + "}",
         "", ~0ull, true, "", "QWE234"},
    };
    Online& a = side("ana");
    for (const Row& r : rows) {
        lobby.inject({.path = "/v1/host", .status = r.status, .body = r.body});
        tr::line error;
        settings_of(a).room_listed = r.listed;
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(a.host_room(settings_of(a), error, ""));
        const bool ran = run({&a}, [&] { return a.activity().lobby_step == 0 || a.activity().lobby_step == 3; });
        const std::string logged = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(ran) << r.body;
        // Only a room that may be watched says so in the log.
        EXPECT_EQ(has(logged, ": its matches may be watched with its code"), !r.watch_code.empty()) << logged;
        if (!r.watch_code.empty()) {
            EXPECT_TRUE(has(logged, "a listed room: its matches may be watched with its code")) << logged;
        }
        if (*r.failure) {
            EXPECT_EQ(a.activity().failure.en(), r.failure) << r.body;
            EXPECT_EQ(a.activity().failure_step, 2) << r.body;
            EXPECT_FALSE(a.match().session) << r.body;
            EXPECT_FALSE(a.match().room_link) << r.body;
        } else {
            EXPECT_EQ(a.activity().lobby_step, 3) << r.body;
            EXPECT_EQ(a.activity().room_code, "ABC234");
            EXPECT_EQ(a.match().token, r.token) << r.body;
            EXPECT_EQ(a.lobby().room_kept, r.kept) << r.body;
            EXPECT_EQ(a.lobby().listed_as, r.listed_as) << r.body;
            EXPECT_EQ(a.watching().watch_code, r.watch_code) << r.body;
            EXPECT_TRUE(a.match().session);
        }
        a.stop_activity(false, 0);
    }
}

TEST_F(LobbyPoll, ARoomTheLobbyForgotIsHostedAgainWithItsFlags)
{
    Online& a = side("ana");
    OnlineSettings s = settings_of(a);
    s.room_listed = 1;
    s.room_name = "den";
    tr::line error;
    ASSERT_TRUE(a.host_room(s, error, ""));
    ASSERT_TRUE(run({&a}, [&] { return a.activity().lobby_step == 3 || a.activity().lobby_step == 0; }));
    ASSERT_EQ(a.activity().lobby_step, 3) << a.activity().failure.en();
    const std::string code = a.activity().room_code;
    const std::string key = a.lobby().room_key;
    lobby.inject({.path = "/v1/reopen", .status = 404, .error = "no_room"});
    a.lobby().host_again(tr::line(tr::NEVER_REACHED));
    EXPECT_EQ(a.activity().lobby_step, 2);
    EXPECT_TRUE(a.lobby().reopening);
    Online::Notice n;
    ASSERT_TRUE(a.next_notice(n));
    EXPECT_EQ(n.kind, 2);
    EXPECT_EQ(n.text.en(), "A player couldn't join: they never reached this side.");

    ASSERT_TRUE(run({&a}, [&] { return a.activity().lobby_step == 3 || a.activity().lobby_step == 0; }));
    ASSERT_EQ(a.activity().lobby_step, 3) << a.activity().failure.en();
    EXPECT_FALSE(a.lobby().reopening);
    EXPECT_EQ(a.activity().room_code, code);
    EXPECT_TRUE(a.lobby().room_kept);
    EXPECT_EQ(a.lobby().listed_as, "DEN");
    const auto host = lobby.requests("/v1/host");
    ASSERT_EQ(host.size(), 2u);
    EXPECT_TRUE(has(host[1].body, ",\"want\":\"" + code + "\",\"key\":\"" + key +
                                      "\",\"listed\":true,\"persist\":true,\"room\":\"den\"}"))
        << host[1].body;
    const kxnet::json::Value room = lobby.state()["rooms"].items.at(0);
    EXPECT_TRUE(room["persist"].truth);
    EXPECT_TRUE(room["listed"].truth);
    EXPECT_EQ(room["name"].text, "den");
}

// Try again after a room by code could not be opened asks for the same room:
// the code it wanted and the name it had, not the name the settings hold now.
TEST_F(LobbyPoll, TryAgainHostsTheRoomOfTheFirstAttempt)
{
    Online& a = side("ana");
    OnlineSettings s = settings_of(a);
    s.room_name = "den";
    lobby.inject({.path = "/v1/host", .status = 429, .body = "{\"error\":\"busy\"}"});
    tr::line error;
    ASSERT_TRUE(a.host_room(s, error, "abc-234"));
    ASSERT_TRUE(run({&a}, [&] { return a.activity().lobby_step == 0; }));
    EXPECT_EQ(a.activity().failure.en(), "Couldn't open a room: Too many tries just now: wait a minute, then try again.");
    EXPECT_EQ(a.activity().kind, 1);

    OnlineSettings now = s;
    now.room_name = "LATER NAME";
    ASSERT_TRUE(a.try_again(now, error)) << error.en();
    ASSERT_TRUE(run({&a}, [&] { return a.activity().lobby_step == 3 || a.activity().lobby_step == 0; }));
    const auto host = lobby.requests("/v1/host");
    ASSERT_EQ(host.size(), 2u);
    for (const auto& h : host) {
        EXPECT_TRUE(has(h.body, ",\"want\":\"ABC234\"")) << h.body;
        EXPECT_TRUE(has(h.body, ",\"room\":\"den\"}")) << h.body;
    }
}

TEST_F(LobbyPoll, AGuestWaitsForAMissingOrBusyRoomOnlyWhileItMayComeBack)
{
    Online& c = side("cy");
    tr::line error;
    lobby.inject({.path = "/v1/join", .status = 409, .body = "{\"error\":\"full\",\"queued\":0,\"of\":150}"});
    lobby.inject({.path = "/v1/join", .status = 409, .body = "{\"error\":\"full\",\"queued\":1.7,\"of\":3}"});
    lobby.inject({.path = "/v1/join", .status = 404, .error = "no_room"});
    lobby.inject({.path = "/v1/join", .status = 429, .error = "busy"});
    lobby.inject({.path = "/v1/join", .status = 404, .error = "no_room"});
    ASSERT_TRUE(c.join_room(settings_of(c), "abc-234", error, false));
    ASSERT_TRUE(run({&c}, [&] { return c.lobby().room_poll_state[0] != 0 || c.activity().lobby_step == 0; }));
    EXPECT_EQ(c.lobby().room_poll_state[0], 1);
    EXPECT_EQ(c.lobby().room_poll_state[1], 99);
    ASSERT_TRUE(run({&c}, [&] { return c.lobby().room_poll_state[1] == 3 || c.activity().lobby_step == 0; }));
    EXPECT_EQ(c.lobby().room_poll_state[0], 1);
    const double queued_at = now;
    // 404 then 429 within 20 s of the last place: asked again 4 s later each.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(settle(c));
        EXPECT_EQ(c.activity().lobby_step, 4);
        EXPECT_EQ(c.lobby().room_timers[1], now + 4000);
        EXPECT_LT(now, queued_at + 20000);
    }
    // From the deadline on, the next 404 fails the join with the lobby's word.
    now = queued_at + 20000;
    pass({&c}, 0);
    ASSERT_TRUE(answer(c));
    EXPECT_EQ(c.activity().lobby_step, 0);
    EXPECT_EQ(lobby.requests("/v1/join").size(), 5u);
    EXPECT_EQ(c.activity().failure.en(), "There's no room ABC-234. Check the code, and that the host is still on their Host page.");
    EXPECT_EQ(c.activity().failure_step, 4);

    struct Row {
        int32_t status;
        std::string body;
        const char* failure;
    };
    const Row rows[] = {
        {409, "{\"error\":\"full\"}", "Someone's already joining room ABC-234: ask the host for a new code."},
        {200, "{\"token\":\"\",\"name\":\"x\"}", "The online service had a problem (200): try again in a moment."},
        {200, "{\"token\":\"12g4\",\"name\":\"x\"}", "The online service had a problem (200): try again in a moment."},
        {200, "{\"token\":\"0000\",\"name\":\"x\"}", "The online service had a problem (200): try again in a moment."},
    };
    for (const Row& r : rows) {
        lobby.inject({.path = "/v1/join", .status = r.status, .body = r.body});
        ASSERT_TRUE(c.join_room(settings_of(c), "abc-234", error, false));
        ASSERT_TRUE(run({&c}, [&] { return c.activity().lobby_step == 0 || c.activity().lobby_step == 6; })) << r.body;
        EXPECT_EQ(c.activity().failure.en(), r.failure) << r.body;
        EXPECT_FALSE(c.match().session) << r.body;
    }

    // Asking for the same host's room after a match: a missing room is asked
    // about for 60 s.
    lobby.inject({.path = "/v1/join", .status = 404, .error = "no_room", .times = -1});
    ASSERT_TRUE(c.join_room(settings_of(c), "abc-234", error, true));
    EXPECT_EQ(c.lobby().reopen_deadline_ms, c.activity().now_ms + 60000);
    const double asked = now;
    ASSERT_TRUE(run({&c}, [&] { return c.lobby().room_timers[1] > 0 || c.activity().lobby_step == 0; }));
    now = asked + 59950;
    pass({&c}, 0);
    ASSERT_TRUE(answer(c));
    EXPECT_EQ(c.activity().lobby_step, 4);
    EXPECT_EQ(c.lobby().room_timers[1], now + 4000);
    ASSERT_TRUE(run({&c}, [&] { return c.activity().lobby_step == 0; }));
    EXPECT_GE(now, asked + 60000);
    EXPECT_EQ(c.activity().failure_step, 4);
}

TEST_F(LobbyPoll, TwoSearchersAreMatchedOneHostingTheOtherJoining)
{
    Online& a = side("ana");
    Online& b = side("bea");
    tr::line error;
    ASSERT_TRUE(a.find_random(settings_of(a), error));
    ASSERT_TRUE(run({&a}, [&] { return a.activity().lobby_step == 5 || a.activity().lobby_step == 0; }));
    // Which of the two waited longer is the lobby's to judge, by when each
    // search reached it: the second starts only once the lobby holds the
    // first's ticket (searching on this side is only the request sent).
    auto lobby_holds_ticket_of = [&](const std::string& name) {
        for (const kxnet::json::Value& t : lobby.state()["tickets"].items)
            if (t["name"].text == name) return true;
        return false;
    };
    ASSERT_TRUE(run({&a}, [&] { return lobby_holds_ticket_of("ana") || !a.activity().lobby; }));
    ASSERT_EQ(a.activity().lobby_step, 5) << a.activity().failure.en();
    ASSERT_TRUE(b.find_random(settings_of(b), error));
    ::testing::internal::CaptureStderr();
    const bool met = run({&a, &b}, [&] { return (a.activity().lobby_step == 6 && b.activity().lobby_step == 6) || !a.activity().lobby || !b.activity().lobby; },
                         20000);
    const std::string logged = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(met);
    ASSERT_EQ(a.activity().lobby_step, 6) << a.activity().failure.en();
    ASSERT_EQ(b.activity().lobby_step, 6) << b.activity().failure.en();
    const std::string room = b.activity().room_code_text();
    EXPECT_TRUE(has(logged, "online: a random opponent (BEA, DE): hosting room " + room + "\n")) << logged;
    EXPECT_TRUE(has(logged, "online: a random opponent (ANA, DE): joining room " + room + "\n")) << logged;
    // The one that waited longer hosts.
    EXPECT_TRUE(a.match().hosting);
    EXPECT_EQ(a.activity().mode, 1);
    EXPECT_FALSE(b.match().hosting);
    EXPECT_EQ(a.activity().room_code, b.activity().room_code);
    EXPECT_NE(a.match().token, 0u);
    EXPECT_EQ(a.match().token, b.match().token);
    EXPECT_EQ(a.match().peer_name, "bea");
    EXPECT_EQ(b.match().peer_name, "ana");
    EXPECT_EQ(a.match().peer_country, "DE");
    EXPECT_TRUE(a.lobby().ticket.empty());
    EXPECT_TRUE(b.lobby().ticket.empty());
    EXPECT_FALSE(a.lobby().room_kept);
    // A quick-match host follows its room over "/v1/wait", not the WebSocket.
    EXPECT_FALSE(lobby.requests("/v1/wait").empty());
    EXPECT_TRUE(lobby.requests("/v1/room/ws").empty());
}

TEST_F(LobbyPoll, QuickMatchSearchesAvoidRecentRoomsRetryAndGiveUp)
{
    Online& a = side("ana");
    tr::line error;
    ASSERT_TRUE(a.find_random(settings_of(a), error));
    ASSERT_TRUE(run({&a}, [&] { return a.activity().lobby_step == 5 || a.activity().lobby_step == 0; }));
    ASSERT_EQ(a.activity().lobby_step, 5);

    // Twelve rooms given up in the last ten minutes: the eight newest go,
    // oldest first. The lobby's answers come from the table below.
    for (int i = 0; i < 12; ++i)
        a.lobby().avoid.push_back({std::string("AAAA") + char('A' + i) + "2", now - 599000 + i * 1000});
    lobby.inject({.path = "/v1/random", .body = "{\"ticket\":\"t1\",\"players\":-5}"});
    lobby.inject({.path = "/v1/random/wait", .body = "{\"ticket\":\"t2\",\"players\":2000000000}"});
    lobby.inject({.path = "/v1/random/wait", .status = 404, .error = "ticket"});
    pass({&a}, 0);
    ASSERT_TRUE(answer(a));
    auto sent = wait_requests("/v1/random", 1);
    EXPECT_TRUE(has(sent.at(0).body, ",\"avoid\":[\"AAAAE2\",\"AAAAF2\",\"AAAAG2\",\"AAAAH2\",\"AAAAI2\",\"AAAAJ2\","
                                     "\"AAAAK2\",\"AAAAL2\"]}"))
        << sent[0].body;
    EXPECT_EQ(a.lobby().ticket, "t1");
    EXPECT_EQ(a.lobby().players_searching, 0);
    ASSERT_TRUE(settle(a));
    EXPECT_EQ(wait_requests("/v1/random/wait", 1).at(0).body.find(",\"ticket\":\"t1\"}") != std::string::npos, true);
    EXPECT_EQ(a.lobby().players_searching, 1000000);
    EXPECT_EQ(a.lobby().ticket, "t2");
    // The lobby forgot the ticket: a new search on the next pass. An entry
    // added exactly ten minutes ago is still sent.
    ASSERT_TRUE(settle(a));
    EXPECT_TRUE(a.lobby().ticket.empty());
    EXPECT_EQ(a.lobby().room_timers[1], now);
    a.lobby().avoid = {{"OLDER2", now - 600001}, {"EXACT2", now - 600000}};
    lobby.clear_requests();
    lobby.inject({.path = "/v1/random", .drop = true});
    lobby.inject({.path = "/v1/random", .status = 503, .body = "down"});
    lobby.inject({.path = "/v1/random", .drop = true});
    lobby.inject({.path = "/v1/random", .status = 429, .error = "busy"});
    lobby.inject({.path = "/v1/random", .drop = true});
    pass({&a}, 0);
    ASSERT_TRUE(answer(a));
    sent = wait_requests("/v1/random", 1);
    EXPECT_TRUE(has(sent.at(0).body, ",\"avoid\":[\"EXACT2\"]}")) << sent[0].body;
    ASSERT_EQ(a.lobby().avoid.size(), 1u);

    // Unanswered, 503, unanswered, 429, unanswered: the 503 and the 429
    // neither count nor reset; the third unanswered request gives up.
    struct Step {
        double next;  // after now
        int32_t failures;
    };
    const Step steps[] = {{3000, 1}, {3000, 1}, {3000, 2}, {10000, 2}};
    for (const Step& st : steps) {
        EXPECT_EQ(a.lobby().room_timers[1], now + st.next);
        EXPECT_EQ(a.lobby().room_failures, st.failures);
        EXPECT_EQ(a.activity().lobby_step, 5);
        ASSERT_TRUE(settle(a));
    }
    EXPECT_EQ(a.activity().lobby_step, 0);
    EXPECT_EQ(a.activity().failure.en(), "Online is unavailable right now.");
    EXPECT_EQ(a.activity().failure_step, 5);
}

// A new search starts its count of unanswered requests from nothing: the
// third in a row gives up, the first two are tried again 3 s later.
TEST_F(LobbyPoll, AQuickSearchGivesUpAtItsThirdUnansweredRequest)
{
    lobby.inject({.path = "/v1/random", .drop = true, .times = 3});
    Online& a = side("ana");
    tr::line error;
    ASSERT_TRUE(a.find_random(settings_of(a), error));
    ASSERT_TRUE(run({&a}, [&] { return a.activity().lobby_step == 5 || a.activity().lobby_step == 0; }));
    ASSERT_EQ(a.activity().lobby_step, 5);
    for (int32_t failures = 1; failures <= 2; ++failures) {
        ASSERT_TRUE(settle(a));
        EXPECT_EQ(a.activity().lobby_step, 5) << failures;
        EXPECT_EQ(a.lobby().room_failures, failures);
        EXPECT_EQ(a.lobby().room_timers[1], now + 3000) << failures;
    }
    ASSERT_TRUE(settle(a));
    EXPECT_EQ(a.activity().lobby_step, 0);
    EXPECT_EQ(a.activity().failure.en(), "Online is unavailable right now.");
    EXPECT_EQ(lobby.requests("/v1/random").size(), 3u);
}

// A search's refusal (a 4xx but 429) ends the quick match with the lobby's
// word; 429 and 5xx are asked again later.
TEST_F(LobbyPoll, AQuickSearchEndsOnARefusalAndRidesOutTrouble)
{
    struct Case {
        int32_t status;
        bool ends;
        double again;  // after now, when it does not end
    };
    for (const Case c : {Case{400, true, 0}, Case{499, true, 0}, Case{429, false, 10000}, Case{500, false, 3000}}) {
        SCOPED_TRACE(c.status);
        Online& a = side("ana");
        lobby.inject({.path = "/v1/random", .status = c.status, .error = "game"});
        tr::line error;
        ASSERT_TRUE(a.find_random(settings_of(a), error));
        ASSERT_TRUE(run({&a}, [&] { return a.activity().lobby_step == 5 || a.activity().lobby_step == 0; }));
        ASSERT_TRUE(settle(a));
        if (c.ends) {
            EXPECT_EQ(a.activity().lobby_step, 0);
            EXPECT_EQ(a.activity().failure_step, 5);
            EXPECT_EQ(a.activity().failure.en(), tr::line(tr::LOBBY_OTHER_GAME).en());
        } else {
            EXPECT_EQ(a.activity().lobby_step, 5);
            EXPECT_EQ(a.lobby().room_timers[1], now + c.again);
            EXPECT_TRUE(a.activity().failure.empty());
        }
        a.stop_activity(false, 0);
    }
}

TEST_F(LobbyPoll, AHostWhoseGuestNeverSpeaksOffersTheRoomAgain)
{
    Online& a = side("ana");
    tr::line error;
    ASSERT_TRUE(a.host_room(settings_of(a), error, ""));
    ASSERT_TRUE(run({&a}, [&] { return a.lobby().room_ws_open() || a.activity().lobby_step == 0; }));
    const uint64_t first = a.match().token;
    ASSERT_EQ(ghost_join(lobby, a.activity().room_code, "ghost").status, 200);
    ASSERT_TRUE(run({&a}, [&] { return a.activity().lobby_step != 3; }));
    ASSERT_EQ(a.activity().lobby_step, 6) << a.activity().failure.en();
    EXPECT_EQ(a.match().peer_name, "ghost");
    // More than 30 s without a hello, not exactly 30 s.
    now = a.lobby().room_timers[0] + 30000 - 50;
    pass({&a});
    EXPECT_EQ(a.activity().lobby_step, 6);
    pass({&a}, 1);
    EXPECT_EQ(a.activity().lobby_step, 2);
    EXPECT_TRUE(a.lobby().reopening);
    EXPECT_FALSE(a.match().session);
    EXPECT_EQ(a.activity().search_note.en(), "they never reached this side.");
    EXPECT_EQ(a.activity().host_problem.en(), "A player couldn't join: they never reached this side.");
    ASSERT_TRUE(run({&a}, [&] { return a.activity().lobby_step != 2; }));
    EXPECT_EQ(a.activity().lobby_step, 3) << a.activity().failure.en();
    EXPECT_EQ(lobby.requests("/v1/reopen").size(), 1u);
    EXPECT_EQ(lobby.requests("/v1/host").size(), 1u);
    EXPECT_NE(a.match().token, first);  // the lobby's new session id for the next guest
    EXPECT_TRUE(a.match().session);
    // The room open again still says why, until the next activity starts.
    EXPECT_FALSE(a.activity().host_problem.empty());
    ASSERT_TRUE(a.host_room(settings_of(a), error, ""));
    EXPECT_TRUE(a.activity().host_problem.empty());
}

// The lobby settles the terms when the guest comes; when they differ from
// the ones the host made its session with, the host makes it again under the
// same session id, and the two sides meet on the lobby's terms. Terms the
// host cannot play offer the room again.
TEST_F(LobbyPoll, AHostRemakesItsSessionOnTheTermsTheLobbyGives)
{
    const std::string terms = "v0.1.7-online-preview+stage";
    ASSERT_TRUE(lobby.configure("{\"room_terms\":" + kxtest::json_text(terms) + "}"));
    Online& a = side("ana");
    Online& b = side("bea");
    tr::line error;
    ASSERT_TRUE(a.host_room(settings_of(a), error, ""));
    ASSERT_TRUE(run({&a}, [&] { return a.lobby().room_ws_open() || a.activity().lobby_step == 0; }));
    ASSERT_EQ(a.activity().lobby_step, 3) << a.activity().failure.en();
    EXPECT_EQ(a.match().terms, "v0.1.7-online-preview");
    ASSERT_TRUE(a.match().session);
    const uint64_t token = a.match().token;
    ASSERT_TRUE(b.join_room(settings_of(b), a.activity().room_code, error, false));
    ASSERT_TRUE(run({&a, &b}, [&] { return a.activity().lobby_step != 3; }));
    ASSERT_EQ(a.activity().lobby_step, 6) << a.activity().failure.en();
    EXPECT_EQ(a.match().terms, terms);
    EXPECT_TRUE(a.match().game.stage_select);
    ASSERT_TRUE(a.match().session);
    EXPECT_EQ(a.match().token, token) << "under the same session id";
    // The guest learns the terms from its own answer, which may come after
    // the host heard of it.
    EXPECT_TRUE(run({&a, &b}, [&] { return !b.match().terms.empty(); }));
    EXPECT_EQ(b.match().terms, terms);
    // The guest says hello on the lobby's terms: only a session made again
    // on them takes it.
    EXPECT_TRUE(run({&a, &b}, [&] { return a.match().session && !a.match().session->peer_name().empty(); }, 10000))
        << "the guest's hello reaches the new session";

    // Terms this side cannot play: the room is offered again.
    b.stop_activity(false, 0);
    a.stop_activity(false, 0);
    ASSERT_TRUE(lobby.configure("{\"room_terms\":\"v9.9.9-other\"}"));
    Online& c = side("cy");
    ASSERT_TRUE(a.host_room(settings_of(a), error, ""));
    ASSERT_TRUE(run({&a}, [&] { return a.lobby().room_ws_open() || a.activity().lobby_step == 0; }));
    const size_t reopens = lobby.requests("/v1/reopen").size();
    ASSERT_TRUE(c.join_room(settings_of(c), a.activity().room_code, error, false));
    ASSERT_TRUE(run({&a, &c}, [&] { return a.activity().lobby_step != 3; }));
    EXPECT_EQ(a.activity().lobby_step, 2) << a.activity().failure.en();
    EXPECT_TRUE(a.lobby().reopening);
    EXPECT_EQ(a.activity().search_note.en(), tr::line(tr::THEIR_SETTINGS_UNPLAYABLE).en());
    EXPECT_EQ(wait_requests("/v1/reopen", reopens + 1).size(), reopens + 1);
}

TEST_F(LobbyPoll, TheJoiningSideKeepsTheHostAsTheLobbyNamedThem)
{
    Online& g = side("gus");
    struct Row {
        std::string answer;
        bool plays;
        uint64_t token;
        std::string name;
        std::string country;
        std::string watch_code;
        std::string opponent;
    };
    const Row rows[] = {
        {"{\"token\":\"0x1f\",\"name\":\"abcdefghijklmno\",\"country\":\"SE\",\"wid\":\"qwe23\",\"cands\":[1,"
         "\"127.0.0.1:9\"],\"relay\":\"127.0.0.1:7\"}",
         true, 31, "abcdefghijklmno", "SE", "KEEP23", "ABCDEFGHIJ"},
        {"{\"token\":\"1f\",\"name\":\"bo\",\"country\":\"se\",\"wid\":\"qwe234x\"}", true, 31, "bo", "", "KEEP23", "BO"},
        {"{\"token\":\"AB\",\"wid\":\"q-e2i4\"}", true, 0xab, "", "", "QE24", "PLAYER 1"},
        {"{\"token\":\"ab\",\"wid\":\"qwe234\"}", true, 0xab, "", "", "QWE234", "PLAYER 1"},
        // Terms this build can't play: refused before anything goes to the link.
        {"{\"token\":\"22\",\"name\":\"far\",\"country\":\"FR\",\"as\":\"v9.0.0\",\"them\":\"v9.0.0\"}", false, 0x22,
         "far", "FR", "KEEP23", ""},
    };
    for (const Row& r : rows) {
        Online& o = g;
        o.match().room_link = std::make_unique<kxnet::RoomLink>();
        std::string why;
        ASSERT_TRUE(o.match().room_link->open(0, why)) << why;
        o.activity().lobby = true;
        o.activity().mode = 2;
        o.activity().lobby_step = 4;
        o.activity().room_code = "ABC234";
        o.watching().watch_code = "KEEP23";
        kxnet::json::Value v;
        ASSERT_TRUE(kxnet::json::parse(r.answer, v));
        o.lobby().joined(v);
        EXPECT_EQ(o.match().token, r.token) << r.answer;
        EXPECT_EQ(o.match().peer_name, r.name) << r.answer;
        EXPECT_EQ(o.match().peer_country, r.country) << r.answer;
        EXPECT_EQ(o.watching().watch_code, r.watch_code) << r.answer;
        if (r.plays) {
            EXPECT_EQ(o.activity().lobby_step, 6) << r.answer;
            EXPECT_TRUE(o.match().session) << r.answer;
            EXPECT_EQ(o.opponent(), r.opponent) << r.answer;
        } else {
            EXPECT_EQ(o.activity().lobby_step, 0);
            EXPECT_FALSE(o.match().session);
            EXPECT_FALSE(o.match().room_link);
            EXPECT_FALSE(o.activity().lobby);
            EXPECT_EQ(o.activity().failure.en(),
                      "The online service matched you with a version this one can't play: update the game.");
        }
        o.stop_activity(false, 0);
    }
}

TEST_F(LobbyPoll, TheHostOfAKeptRoomMakesWayWhenSomeoneWaitsInItsLine)
{
    Online& a = side("ana");
    tr::line error;
    ASSERT_TRUE(a.host_room(settings_of(a), error, ""));
    ASSERT_TRUE(run({&a}, [&] { return a.activity().lobby_step == 3 || a.activity().lobby_step == 0; }));
    ASSERT_EQ(a.activity().lobby_step, 3) << a.activity().failure.en();
    ASSERT_TRUE(a.lobby().room_kept);
    ASSERT_EQ(ghost_join(lobby, a.activity().room_code, "bea").status, 200);
    ASSERT_EQ(ghost_join(lobby, a.activity().room_code, "cy").status, 409);

    // The match as the match driver would have it running.
    a.activity().mode = 3;
    kxnet::SessionTestDoor::state(*a.match().session) = 1;
    a.match().peer_name = "bea";
    a.lobby().line_state = online_lobby::Lobby::LineState{};
    auto at = [&](double t) {
        a.activity().now_ms = t;
        a.lobby().line_poll();
    };
    const double t0 = now;
    a.match().versus_seen = false;
    a.match().score.players = 1;
    at(t0);
    a.match().versus_seen = true;
    a.match().score.players = 3;
    at(t0 + 100);
    EXPECT_FALSE(a.lobby().line_state.hold);  // undecided: the line is not asked about
    a.match().score.players = 1;
    at(t0 + 200);
    ASSERT_TRUE(a.lobby().line_state.hold);
    EXPECT_EQ(a.lobby().line_state.decided_ms, t0 + 200);
    ASSERT_TRUE(wait_until([&] { return a.lobby().line_state.hold->done.load(); }));
    at(t0 + 500);
    EXPECT_FALSE(a.lobby().line_state.hold);
    EXPECT_EQ(a.lobby().line_state.logged, 1);
    // At least 3 s after the decision and 2 s after the answer.
    EXPECT_EQ(a.lobby().line_state.make_way_ms, t0 + 3200);
    EXPECT_EQ(lobby.requests("/v1/hold").at(0).body,
              "{\"code\":" + kxtest::json_text(a.activity().room_code) + ",\"key\":" + kxtest::json_text(a.lobby().room_key) + "}");
    at(t0 + 3199);
    EXPECT_FALSE(a.activity().last.valid);
    kxnet::SessionTestDoor::interrupted(*a.match().session) = true;
    at(t0 + 3200);
    EXPECT_FALSE(a.activity().last.valid);  // an interrupted connection holds the make-way
    kxnet::SessionTestDoor::interrupted(*a.match().session) = false;
    at(t0 + 3200);
    EXPECT_TRUE(a.activity().last.valid);
    EXPECT_EQ(a.activity().last.reason.en(), "BEA made way for the next player in your room's line.");
    EXPECT_EQ(a.lobby().line_state.make_way_ms, 0);
}

// A kept room whose match runs without its WebSocket is held at the lobby at
// once and then every 15 s; a guest's room, or a room the lobby does not
// keep, is never held.
TEST_F(LobbyPoll, AKeptRoomIsHeldEveryFifteenSecondsWhileItsMatchRuns)
{
    Online& a = side("ana");
    a.activity().lobby_url = lobby.base_url();
    a.activity().room_code = "ROM234";
    a.activity().mode = 3;
    a.lobby().room_key = "00ff";
    a.lobby().room_kept = true;
    a.lobby().room_ws.no_ws = true;
    struct Row {
        double at;
        bool hosting, kept;
        size_t holds;  // holds the lobby has had by then
    };
    const Row rows[] = {
        {1000, true, true, 1},   {15999, true, true, 1},  {16000, true, true, 2}, {30999, true, true, 2},
        {31000, true, true, 3},  {60000, false, true, 3}, {60000, true, false, 3},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.at);
        a.match().hosting = r.hosting;
        a.lobby().room_kept = r.kept;
        a.activity().now_ms = r.at;
        a.lobby().hold_room();
        ASSERT_TRUE(wait_until([] { return online_detail::pending_posts().load() == 0; }));
        EXPECT_EQ(lobby.requests("/v1/hold").size(), r.holds);
    }
    EXPECT_EQ(lobby.requests("/v1/hold").at(0).body, "{\"code\":\"ROM234\",\"key\":\"00ff\"}");
    a.activity().mode = 0;
}

TEST_F(LobbyPoll, AnUnknownLineLetsTheMatchPlayOnAndIsAskedAgain)
{
    Online& a = side("ana");
    tr::line error;
    ASSERT_TRUE(a.host_room(settings_of(a), error, ""));
    ASSERT_TRUE(run({&a}, [&] { return a.activity().lobby_step == 3 || a.activity().lobby_step == 0; }));
    ASSERT_EQ(a.activity().lobby_step, 3) << a.activity().failure.en();
    a.activity().mode = 3;
    kxnet::SessionTestDoor::state(*a.match().session) = 1;
    a.lobby().line_state = online_lobby::Lobby::LineState{};
    a.match().versus_seen = true;
    a.match().score.players = 2;
    lobby.inject({.path = "/v1/hold", .status = 500, .body = "{\"queue\":4}"});
    a.activity().now_ms = now;
    a.lobby().line_poll();
    ASSERT_TRUE(a.lobby().line_state.hold);
    ASSERT_TRUE(wait_until([&] { return a.lobby().line_state.hold->done.load(); }));
    a.activity().now_ms = now + 100;
    a.lobby().line_poll();
    EXPECT_EQ(a.lobby().line_state.logged, -1);
    EXPECT_EQ(a.lobby().line_state.make_way_ms, 0);
    a.activity().now_ms = now + 9999;
    a.lobby().line_poll();
    EXPECT_FALSE(a.lobby().line_state.hold);
    // Ten seconds on the lobby is asked again; nobody waits.
    a.activity().now_ms = now + 10000;
    a.lobby().line_poll();
    ASSERT_TRUE(a.lobby().line_state.hold);
    ASSERT_TRUE(wait_until([&] { return a.lobby().line_state.hold->done.load(); }));
    a.activity().now_ms = now + 10100;
    a.lobby().line_poll();
    EXPECT_EQ(a.lobby().line_state.logged, 0);
    EXPECT_EQ(a.lobby().line_state.make_way_ms, 0);
    EXPECT_EQ(lobby.requests("/v1/hold").size(), 2u);
    // The same answer ten seconds on: nothing new to log.
    a.activity().now_ms = now + 20000;
    a.lobby().line_poll();
    ASSERT_TRUE(a.lobby().line_state.hold);
    ASSERT_TRUE(wait_until([&] { return a.lobby().line_state.hold->done.load(); }));
    ::testing::internal::CaptureStderr();
    a.activity().now_ms = now + 20100;
    a.lobby().line_poll();
    const std::string again = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(again.find("the match decided"), std::string::npos) << again;
    EXPECT_EQ(a.lobby().line_state.logged, 0);
    // Asked again ten seconds on: a line over 99 counts as 99.
    lobby.inject({.path = "/v1/hold", .body = "{\"queue\":150.7}"});
    a.activity().now_ms = now + 30000;
    a.lobby().line_poll();
    ASSERT_TRUE(a.lobby().line_state.hold);
    ASSERT_TRUE(wait_until([&] { return a.lobby().line_state.hold->done.load(); }));
    ::testing::internal::CaptureStderr();
    a.activity().now_ms = now + 30100;
    a.lobby().line_poll();
    const std::string new_count = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(new_count.find("online: the match decided: 99 in the room's line: the guest makes way\n"), std::string::npos)
        << new_count;
    EXPECT_EQ(a.lobby().line_state.logged, 99);
    // The decision long past: the guest makes way 2 s after the answer.
    EXPECT_EQ(a.lobby().line_state.make_way_ms, now + 32100);
}

TEST_F(LobbyPoll, HideMyIpWithoutARelayServerFailsAtOnce)
{
    Online& a = side("ana");
    OnlineSettings s = settings_of(a);
    s.hide_ip = true;
    tr::line error;
    ASSERT_TRUE(a.host_room(s, error, ""));
    ASSERT_TRUE(run({&a}, [&] { return a.activity().lobby_step != 1; }));
    EXPECT_EQ(a.activity().lobby_step, 0);
    EXPECT_EQ(a.activity().failure_step, 1);
    EXPECT_EQ(a.activity().failure.en(), "Hide my IP address is on, but the relay couldn't be reached. A firewall may be "
                              "blocking the game (allow it), or try again, or turn Hide my IP address off (Online > "
                              "Settings).");
    EXPECT_TRUE(lobby.requests("/v1/host").empty());

    // The relay credentials unanswered: a room fails with the lobby's word,
    // a quick match with its own.
    lobby.inject({.path = "/v1/turn", .drop = true, .times = 2});
    ASSERT_TRUE(a.host_room(settings_of(a), error, ""));
    ASSERT_TRUE(run({&a}, [&] { return a.activity().lobby_step != 1; }));
    EXPECT_EQ(a.activity().failure.en(),
              "Can't reach the online service right now. On the same network you can still play by address (More).");
    ASSERT_TRUE(a.find_random(settings_of(a), error));
    ASSERT_TRUE(run({&a}, [&] { return a.activity().lobby_step != 1; }));
    EXPECT_EQ(a.activity().failure.en(), "Online is unavailable right now.");
}

TEST_F(LobbyPoll, HideMyIpPlaysThroughTheRelayOnly)
{
    nettest::Coturn coturn;
    KX_NEED(kxtest::program_on_path("turnserver"), "coturn's turnserver is not installed");
    ASSERT_TRUE(coturn.ok()) << "turnserver did not start:\n" << coturn.why();
    ASSERT_TRUE(lobby.use_turn("127.0.0.1", coturn.port, coturn.user, coturn.password));
    Online& a = side("ana");
    Online& b = side("bea");
    OnlineSettings sa = settings_of(a);
    sa.hide_ip = true;
    OnlineSettings sb = settings_of(b);
    sb.hide_ip = true;
    tr::line error;
    ASSERT_TRUE(a.host_room(sa, error, ""));
    ASSERT_TRUE(run({&a}, [&] { return a.activity().lobby_step == 3 || a.activity().lobby_step == 0; }));
    ASSERT_EQ(a.activity().lobby_step, 3) << a.activity().failure.en();
    const std::string relay = a.match().room_link->relay_address();
    EXPECT_FALSE(relay.empty());
    const auto host = lobby.requests("/v1/host");
    ASSERT_EQ(host.size(), 1u);
    EXPECT_TRUE(has(host[0].body, "\"cands\":[],\"relay\":" + kxtest::json_text(relay))) << host[0].body;

    ASSERT_TRUE(b.join_room(sb, a.activity().room_code, error, false));
    ASSERT_TRUE(run({&a, &b}, [&] { return (a.activity().lobby_step == 6 && b.activity().lobby_step == 6) || !a.activity().lobby || !b.activity().lobby; }));
    ASSERT_EQ(b.activity().lobby_step, 6) << b.activity().failure.en();
    // The host takes the guest's hello through the relays, and the guest
    // settles on the relayed path.
    EXPECT_TRUE(run({&a, &b}, [&] {
        return a.match().session && !a.match().session->peer_name().empty() && b.match().room_link->via_relay();
    }, 15000));
    EXPECT_TRUE(a.match().room_link->via_relay());
}

TEST_F(LobbyPoll, APushedNoRoomEndsARoomButSendsAQuickHostBackToSearching)
{
    Online& a = side("ana");
    tr::line error;
    ASSERT_TRUE(a.host_room(settings_of(a), error, ""));
    ASSERT_TRUE(run({&a}, [&] { return a.lobby().room_ws_open() || a.activity().lobby_step == 0; }));
    ASSERT_EQ(lobby.room_socket(a.activity().room_code, "{\"error\":\"no_room\"}", false), 1);
    ASSERT_TRUE(run({&a}, [&] { return a.activity().lobby_step != 3; }));
    EXPECT_EQ(a.activity().lobby_step, 0);
    EXPECT_EQ(a.activity().failure_step, 3);
    EXPECT_EQ(a.activity().failure.en(), "The room closed (the online service lost it): host again for a new code.");

    // A quick-match host told the same over "/v1/wait" searches again as a
    // guest. Its match could be watched with the code the lobby gave.
    Online& q = side("quin");
    lobby.inject({.path = "/v1/random",
                   .body = "{\"role\":\"host\",\"code\":\"QQQ234\",\"key\":\"" + key32 +
                           "\",\"token\":\"5\",\"name\":\"ro\",\"country\":\"NO\",\"wid\":\"WWW235\",\"wkey\":\"" +
                           key32 + "\"}"});
    lobby.inject({.path = "/v1/wait", .status = 404, .error = "no_room"});
    ::testing::internal::CaptureStderr();
    const bool found = q.find_random(settings_of(q), error) &&
                       run({&q}, [&] { return q.activity().lobby_step == 3 || q.activity().lobby_step == 0; });
    const std::string logged = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(found);
    ASSERT_EQ(q.activity().lobby_step, 3) << q.activity().failure.en();
    EXPECT_TRUE(has(logged, "online: a random opponent (RO, NO): hosting room QQQ-234\n")) << logged;
    EXPECT_TRUE(q.match().hosting);
    EXPECT_EQ(q.match().token, 5u);
    EXPECT_EQ(q.match().peer_country, "NO");
    EXPECT_EQ(q.watching().watch_code, "WWW235");
    EXPECT_EQ(q.watching().watch_key, key32);
    ASSERT_TRUE(run({&q}, [&] { return q.activity().lobby_step != 3; }));
    EXPECT_EQ(q.activity().lobby_step, 5);
    EXPECT_FALSE(q.match().hosting);
    EXPECT_EQ(q.activity().mode, 2);
    EXPECT_FALSE(q.match().session);
    EXPECT_TRUE(q.lobby().room_key.empty());
    EXPECT_TRUE(q.match().peer_name.empty());
    EXPECT_TRUE(q.activity().lobby);
}

// The host's wait for a guest rides out the lobby's trouble (429, 5xx) and
// asks again 2 s later; any other 4xx ends the room with the lobby's word.
TEST_F(LobbyPoll, TheHostsWaitEndsOnARefusalAndRidesOutTrouble)
{
    struct Case {
        int32_t status;
        bool ends;
    };
    lobby.inject({.path = "/v1/room/ws", .status = 503, .times = -1});
    for (const Case c : {Case{400, true}, Case{499, true}, Case{429, false}, Case{500, false}}) {
        SCOPED_TRACE(c.status);
        Online& a = side("ana");
        lobby.inject({.path = "/v1/wait", .status = c.status, .error = "no"});
        tr::line error;
        ASSERT_TRUE(a.host_room(settings_of(a), error, ""));
        ASSERT_TRUE(run({&a}, [&] { return a.lobby().room_failures == 1 || a.activity().lobby_step == 0; }));
        if (c.ends) {
            EXPECT_EQ(a.activity().lobby_step, 0);
            EXPECT_EQ(a.activity().failure_step, 3);
            EXPECT_FALSE(a.activity().failure.empty());
        } else {
            EXPECT_EQ(a.activity().lobby_step, 3);
            EXPECT_EQ(a.lobby().room_timers[1], now + 2000);
            EXPECT_TRUE(a.activity().failure.empty());
        }
        a.stop_activity(false, 0);
    }
}

// A room that fails while this side hosts it is closed at the lobby with its
// code and key before the controller goes idle.
TEST_F(LobbyPoll, AFailedRoomIsClosedAtTheLobby)
{
    lobby.inject({.path = "/v1/room/ws", .status = 503, .times = -1});
    lobby.inject({.path = "/v1/wait", .status = 403, .error = "forbidden"});
    Online& a = side("ana");
    std::string code, key;
    ASSERT_NO_FATAL_FAILURE(room_open(a, code, key));
    ASSERT_TRUE(run({&a}, [&] { return a.activity().lobby_step == 0; }));
    EXPECT_EQ(a.activity().failure_step, 3);
    EXPECT_FALSE(a.activity().lobby);
    closed_at_the_lobby(code, key);
}

// A host who stops while the room waits for a guest closes it at the lobby
// with its code and key.
TEST_F(LobbyPoll, AStoppedRoomIsClosedAtTheLobby)
{
    Online& a = side("ana");
    std::string code, key;
    ASSERT_NO_FATAL_FAILURE(room_open(a, code, key));
    a.stop_activity(false, 0);
    closed_at_the_lobby(code, key);
}

// A host whose session ends by its own quit while it waits for a guest
// gives the room back to the lobby.
TEST_F(LobbyPoll, AHostsSessionThatEndsWhileWaitingClosesTheRoom)
{
    Online& a = side("ana");
    std::string code, key;
    ASSERT_NO_FATAL_FAILURE(room_open(a, code, key));
    ASSERT_TRUE(a.match().session);
    kxnet::Session& s = *a.match().session;
    kxnet::SessionTestDoor::state(s) = 2;
    kxnet::SessionTestDoor::end(s) = kxnet::Session::End::quit;
    kxnet::SessionTestDoor::events(s).push_back({kxnet::Session::Event::ended, "You left the match."});
    ASSERT_TRUE(run({&a}, [&] { return a.activity().mode == 0; }));
    EXPECT_FALSE(a.activity().lobby);
    closed_at_the_lobby(code, key);
}

// A match beginning closes its room at the lobby, unless the host keeps it
// for the next in line.
TEST_F(LobbyPoll, AMatchBeginningClosesARoomThatIsNotKept)
{
    Online& a = side("ana");
    std::string code, key;
    ASSERT_NO_FATAL_FAILURE(room_open(a, code, key));
    ASSERT_TRUE(a.lobby().room_kept);
    const std::string kept = a.lobby().room_key;
    a.lobby().match_beginning();
    EXPECT_EQ(a.lobby().room_key, kept);
    a.lobby().room_kept = false;  // as the lobby answers when it keeps no room
    a.lobby().match_beginning();
    EXPECT_TRUE(a.lobby().room_key.empty());
    closed_at_the_lobby(code, key);
}

// A quick-match host whose guest never speaks gives its room back to the
// lobby before it searches again; a quick match's room is never reopened.
TEST_F(LobbyPoll, AQuickHostWhoseGuestNeverSpeaksClosesItsRoomAndSearchesAgain)
{
    Online& q = side("quin");
    lobby.inject({.path = "/v1/random",
                   .body = "{\"role\":\"host\",\"code\":\"QQQ234\",\"key\":\"" + key32 +
                           "\",\"token\":\"5\",\"name\":\"ro\",\"country\":\"NO\"}"});
    lobby.inject({.path = "/v1/wait",
                  .body = "{\"guest\":{\"name\":\"ro\",\"country\":\"NO\",\"cands\":[\"127.0.0.1:9\"],"
                          "\"relay\":\"\"}}"});
    tr::line error;
    ASSERT_TRUE(q.find_random(settings_of(q), error));
    ASSERT_TRUE(run({&q}, [&] { return q.activity().lobby_step == 6 || q.activity().lobby_step == 0; }));
    ASSERT_EQ(q.activity().lobby_step, 6) << q.activity().failure.en();
    ASSERT_TRUE(q.match().hosting);
    now = q.lobby().room_timers[0] + 30000;
    pass({&q}, 1);
    EXPECT_EQ(q.activity().lobby_step, 5);
    EXPECT_EQ(q.activity().mode, 2);
    EXPECT_FALSE(q.match().hosting);
    EXPECT_FALSE(q.match().session);
    EXPECT_EQ(q.activity().search_note.en(), "they never reached this side.");
    const auto closes = wait_requests("/v1/close", 1);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].body, "{\"code\":\"QQQ234\",\"key\":\"" + key32 + "\"}");
    EXPECT_TRUE(lobby.requests("/v1/reopen").empty());
}

TEST_F(LobbyPoll, HideMyIpAsksASilentRelayTwiceMoreFromNewPortsThenGivesUp)
{
    nettest::SilentRelay relay;
    ASSERT_NE(relay.port, 0);
    ASSERT_TRUE(lobby.use_turn("127.0.0.1", relay.port, "u", "p"));
    Online& a = side("ana");
    OnlineSettings s = settings_of(a);
    s.hide_ip = true;
    tr::line error;
    ASSERT_TRUE(a.host_room(s, error, ""));
    std::vector<const kxnet::RoomLink*> links;
    auto watch = [&] {
        relay.drain();
        if (a.match().room_link && (links.empty() || links.back() != a.match().room_link.get()))
            links.push_back(a.match().room_link.get());
        return a.activity().lobby_step != 1;
    };
    ::testing::internal::CaptureStderr();
    const bool ended = run({&a}, watch, 40000);
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ended);
    EXPECT_EQ(a.activity().lobby_step, 0);
    EXPECT_EQ(a.activity().failure_step, 1);
    EXPECT_EQ(a.lobby().relay_tries, 2);
    EXPECT_NE(log.find("): asking it again from a new port (1 of 2)\n"), std::string::npos) << log;
    EXPECT_NE(log.find("): asking it again from a new port, on its port 53 (2 of 2)\n"), std::string::npos) << log;
    EXPECT_EQ(a.activity().failure.en(), "Hide my IP address is on, but the relay couldn't be reached. A firewall may be "
                              "blocking the game (allow it), or try again, or turn Hide my IP address off (Online > "
                              "Settings).");
    // Three links in all; the first two asked this relay, each from its own
    // port, and the last asked the relay's port 53 instead.
    EXPECT_EQ(links.size(), 3u);
    EXPECT_EQ(relay.senders.size(), 2u);
    EXPECT_TRUE(lobby.requests("/v1/host").empty());
}

}  // namespace
