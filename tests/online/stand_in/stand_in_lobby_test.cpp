// The stand-in lobby against the program's own HTTP and WebSocket clients:
// what it records, rooms by code with their lines and re-hosting, the room's
// long poll and WebSocket, quick-match pairing, the lists and counts, its
// clock, the injected faults, and its stop.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "network/web/http.h"
#include "network/web/json.h"
#include "lobby_checks.h"
#include "network/web/websocket.h"
#include "online/stand_in/stand_in_lobby.h"

namespace {

using namespace std::chrono_literals;
using kxnet::http::Reply;
using kxnet::json::Value;
using kxtest::client_version;
using kxtest::is_code;
using kxtest::is_hex;
using kxtest::json_text;
using Clock = std::chrono::steady_clock;

// One side's description as the client writes it: fixed member order, no
// white space.
struct Me {
    std::string game = "kx3";
    std::string version = client_version;
    std::string content = "0123456789abcdef";
    std::string name = "Ann";
    std::vector<std::string> cands = {"192.0.2.1:7000"};
    std::string relay;
    std::string pool;
    std::string extra;  // members after the common ones, each with its leading comma

    std::string json() const
    {
        std::string list = "[";
        for (size_t i = 0; i < cands.size(); ++i) list += (i ? "," : "") + json_text(cands[i]);
        std::string out = "{\"game\":" + json_text(game) + ",\"version\":" + json_text(version) +
                          ",\"content\":" + json_text(content) + ",\"name\":" + json_text(name) +
                          ",\"cands\":" + list + "],\"relay\":" + json_text(relay);
        if (!pool.empty()) out += ",\"pool\":" + json_text(pool) + ",\"accepts\":[\"stage\"]";
        return out + ",\"watchable\":true" + extra + "}";
    }
    Me with(std::string more) const
    {
        Me m = *this;
        m.extra += more;
        return m;
    }
};

Me player(const std::string& name, const std::string& cand)
{
    Me m;
    m.name = name;
    m.cands = {cand};
    return m;
}

struct Answer {
    int32_t status = 0;
    Value v;
    std::string body;
};

class StandInLobbyTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(lobby.up()) << "the stand-in lobby did not start"; }

    // The clients' time limits only end a case whose lobby hangs: two minutes,
    // as a machine busy enough can stall every process for most of one.
    Answer post(const std::string& path, const std::string& body, int32_t timeout_ms = 120000) const
    {
        const Reply r = kxnet::http::request("POST", lobby.base_url() + path, body, timeout_ms, 65536);
        Answer a{r.status, {}, r.body};
        kxnet::json::parse(r.body, a.v);
        return a;
    }
    Answer get(const std::string& path) const
    {
        const Reply r = kxnet::http::request("GET", lobby.base_url() + path, "", 120000, 1 << 20);
        Answer a{r.status, {}, r.body};
        kxnet::json::parse(r.body, a.v);
        return a;
    }
    // Hosts a room; the answer's members.
    Value host(const Me& me, const std::string& extra = ",\"persist\":true") const
    {
        const Answer a = post("/v1/host", me.with(extra).json());
        EXPECT_EQ(a.status, 200) << a.body;
        return a.v;
    }
    std::string join_body(const Me& me, const std::string& code) const
    {
        return me.with(",\"code\":" + json_text(code) + ",\"queue\":true").json();
    }
    std::string room_body(const Value& room) const
    {
        return "{\"code\":" + json_text(room["code"].text) + ",\"key\":" + json_text(room["key"].text) + "}";
    }

    kxtest::StandInLobby lobby;
};

// Waits for a WebSocket's next message other than the keep-alive answers.
bool next_message(kxnet::http::Socket& s, std::string& text, std::chrono::milliseconds within = 120s)
{
    const auto until = Clock::now() + within;
    kxnet::http::Socket::Message m;
    while (Clock::now() < until) {
        if (s.take(m)) {
            text = m.text;
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

bool wait_open(kxnet::http::Socket& s)
{
    for (int i = 0; i < 500 && s.state() == 0; ++i) std::this_thread::sleep_for(10ms);
    return s.state() == 1;
}

TEST_F(StandInLobbyTest, RecordsEachRequestAsReceived)
{
    const std::string body = "{\"game\":\"kx3\",\"version\":\"v\",\"content\":\"00\"}";
    ASSERT_EQ(post("/v1/turn", body).status, 200);
    ASSERT_EQ(get("/v1/online").status, 200);
    // A body with every byte value survives the read-back.
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes += char(i);
    post("/v1/peek", bytes);
    const auto all = lobby.requests();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].method, "POST");
    EXPECT_EQ(all[0].path, "/v1/turn");
    EXPECT_EQ(all[0].body, body);
    EXPECT_EQ(all[0].headers.at("Content-Type"), "application/json");
    EXPECT_EQ(all[0].headers.at("User-Agent"), "KXDazura");
    EXPECT_EQ(all[1].method, "GET");
    EXPECT_EQ(all[1].body, "");
    EXPECT_EQ(all[2].body, bytes);
    // Read back by path, and cleared.
    get("/v1/watch/count?w=ABCDEF");
    const auto counts = lobby.requests("/v1/watch/count");
    ASSERT_EQ(counts.size(), 1u);
    EXPECT_EQ(counts[0].query, "w=ABCDEF");
    ASSERT_TRUE(lobby.clear_requests());
    EXPECT_TRUE(lobby.requests().empty());
}

TEST_F(StandInLobbyTest, BodiesThatAreNoJsonObjectAreRefused)
{
    for (const char* body : {"", "not json", "[1,2]", "{\"game\":", "\"kx3\""}) {
        const Answer a = post("/v1/host", body);
        EXPECT_EQ(a.status, 400) << body;
        EXPECT_EQ(a.v["error"].text, "bad_request") << body;
    }
    EXPECT_TRUE(lobby.state()["rooms"].items.empty());
}

// Nesting: the lobby takes what the client's own reader takes (32 levels)
// and refuses deeper bodies with an error body, however deep.
TEST_F(StandInLobbyTest, DeeplyNestedBodiesAreRefused)
{
    const auto nested = [](int levels) {
        return "{\"game\":\"kx3\",\"x\":" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
    };
    EXPECT_EQ(post("/v1/turn", nested(32)).status, 200);
    for (int levels : {33, 100000}) {
        const Answer a = post("/v1/turn", nested(levels));
        EXPECT_EQ(a.status, 400) << levels;
        EXPECT_EQ(a.v["error"].text, "bad_request") << levels;
    }
    const Answer deep_room = post("/v2/room/create", nested(100000));
    EXPECT_EQ(deep_room.status, 400) << deep_room.body;
    EXPECT_EQ(deep_room.v["error"].text, "bad_request");
}

// A description whose members are missing or of another type than the
// client writes opens no room, joins none and searches for nothing.
TEST_F(StandInLobbyTest, DescriptionsOfWrongTypesAreRefused)
{
    const Me me;
    std::string no_name = me.json();
    no_name.replace(no_name.find(",\"name\":\"Ann\""), 13, "");
    struct Case {
        const char* what;
        std::string body;
    };
    const Case cases[] = {
        {"a game that is a number", "{\"game\":5" + me.json().substr(me.json().find(",\"version\""))},
        {"no name", no_name},
        {"a name too long", player(std::string(300, 'n'), "192.0.2.1:7000").json()},
        {"addresses that are no list", me.json().replace(me.json().find("[\""), 18, "\"192.0.2.1:7000\"")},
        {"an address that is a number", me.json().replace(me.json().find("[\""), 18, "[7000]")},
        {"listed not a truth", me.with(",\"listed\":\"yes\"").json()},
        {"a room name that is an object", me.with(",\"room\":{\"a\":1}").json()},
        {"forty addresses", [&] {
             Me many = me;
             many.cands.assign(40, "192.0.2.1:7000");
             return many.json();
         }()},
    };
    for (const Case& c : cases) {
        for (const char* path : {"/v1/host", "/v1/join", "/v1/random"}) {
            const Answer a = post(path, c.body);
            EXPECT_EQ(a.status, 400) << c.what << " to " << path << ": " << c.body;
            EXPECT_EQ(a.v["error"].text, "bad_request") << c.what << " to " << path;
        }
    }
    EXPECT_TRUE(lobby.state()["rooms"].items.empty());
    EXPECT_TRUE(lobby.state()["tickets"].items.empty());
    // The same description with the client's types opens a room.
    EXPECT_EQ(post("/v1/host", me.json()).status, 200);
}

TEST_F(StandInLobbyTest, HostedRoomPairsItsGuestAndTellsTheHost)
{
    Me ann = player("Ann", "192.0.2.1:7000");
    ann.relay = "198.51.100.7:3478";
    const Value room = host(ann, ",\"listed\":true,\"persist\":true,\"room\":\"Ann's room\"");
    EXPECT_TRUE(is_code(room["code"].text)) << room["code"].text;
    EXPECT_TRUE(is_hex(room["key"].text, 32));
    EXPECT_TRUE(is_hex(room["token"].text, 16));
    EXPECT_TRUE(is_code(room["wid"].text));
    EXPECT_TRUE(is_hex(room["wkey"].text, 32));
    EXPECT_TRUE(room["persist"].truth);
    EXPECT_EQ(room["listed_as"]["room"].text, "Ann's room");
    EXPECT_EQ(room["listed_as"]["name"].text, "Ann");

    // The guest gets the room's token and the host's addresses.
    const Me bob = player("Bob", "192.0.2.2:7001");
    const Answer joined = post("/v1/join", join_body(bob, room["code"].text));
    ASSERT_EQ(joined.status, 200) << joined.body;
    EXPECT_EQ(joined.v["token"].text, room["token"].text);
    EXPECT_EQ(joined.v["name"].text, "Ann");
    EXPECT_EQ(joined.v["country"].text, "DE");
    EXPECT_EQ(joined.v["wid"].text, room["wid"].text);
    EXPECT_EQ(joined.v["them"].text, client_version);
    ASSERT_EQ(joined.v["cands"].items.size(), 1u);
    EXPECT_EQ(joined.v["cands"].items[0].text, "192.0.2.1:7000");
    EXPECT_EQ(joined.v["relay"].text, "198.51.100.7:3478");

    // The host's long poll gives the guest's addresses once.
    const Answer told = post("/v1/wait", room_body(room));
    ASSERT_EQ(told.status, 200);
    const Value& g = told.v["guest"];
    EXPECT_EQ(g["name"].text, "Bob");
    EXPECT_EQ(g["them"].text, client_version);
    ASSERT_EQ(g["cands"].items.size(), 1u);
    EXPECT_EQ(g["cands"].items[0].text, "192.0.2.2:7001");

    // The same guest asking again is the same pairing.
    const Answer again = post("/v1/join", join_body(bob, room["code"].text));
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(again.v["token"].text, room["token"].text);

    // The listed room shows as playing, with both names.
    const Answer list = get("/v1/online");
    ASSERT_EQ(list.status, 200);
    EXPECT_TRUE(list.v["features"]["watch"].truth);
    EXPECT_EQ(list.v["you"].text, "DE");
    ASSERT_EQ(list.v["rooms"].items.size(), 1u);
    const Value& row = list.v["rooms"].items[0];
    EXPECT_EQ(row["game"].text, "kx3");
    EXPECT_EQ(row["state"].text, "playing");
    EXPECT_EQ(row["code"].text, room["code"].text);
    EXPECT_EQ(row["watch"].text, room["wid"].text);
    EXPECT_EQ(row["p1"]["name"].text, "Ann");
    EXPECT_EQ(row["p2"]["name"].text, "Bob");

    // Peek sees the match; closing the room ends the host's poll and the room.
    const Answer peek = post("/v1/peek", "{\"code\":" + json_text(room["code"].text) + "}");
    EXPECT_EQ(peek.v["state"].text, "playing");
    EXPECT_TRUE(peek.v["watch"].truth);
    EXPECT_EQ(post("/v1/close", room_body(room)).status, 200);
    EXPECT_EQ(post("/v1/close", room_body(room)).status, 200);  // a repeated close is harmless
    EXPECT_EQ(post("/v1/wait", room_body(room)).status, 404);
    EXPECT_EQ(post("/v1/peek", "{\"code\":" + json_text(room["code"].text) + "}").status, 404);
    EXPECT_EQ(post("/v1/join", join_body(bob, room["code"].text)).v["error"].text, "no_room");
}

TEST_F(StandInLobbyTest, JoinRefusalsCarryTheErrorWordTheClientReads)
{
    const Value room = host(Me{});
    struct Case {
        const char* what;
        Me guest;
        std::string code;
        int32_t status;
        std::string error;
    };
    Me other_game = player("G", "192.0.2.9:1");
    other_game.game = "kx3bn";
    Me other_version = player("V", "192.0.2.9:2");
    other_version.version = "v0.1.6-online-preview";
    Me other_rom = player("R", "192.0.2.9:3");
    other_rom.content = "fedcba9876543210";
    const Case cases[] = {
        {"unknown room", player("U", "192.0.2.9:4"), "ZZZZZZ", 404, "no_room"},
        {"other game", other_game, room["code"].text, 403, "game"},
        {"other version", other_version, room["code"].text, 403, "version"},
        {"other ROM", other_rom, room["code"].text, 403, "rom"},
    };
    for (const Case& c : cases) {
        const Answer a = post("/v1/join", join_body(c.guest, c.code));
        EXPECT_EQ(a.status, c.status) << c.what;
        EXPECT_EQ(a.v["error"].text, c.error) << c.what;
    }
    EXPECT_EQ(post("/v1/join", join_body(other_version, room["code"].text)).v["host_version"].text, client_version);
    // A guest with an option after the same version is let in (the terms are
    // the clients' to settle).
    Me stage = player("S", "192.0.2.9:5");
    stage.version = client_version + "+stage";
    EXPECT_EQ(post("/v1/join", join_body(stage, room["code"].text)).status, 200);
}

TEST_F(StandInLobbyTest, LineWaitsForTheKeptRoomHostedAfresh)
{
    const Value room = host(player("Ann", "192.0.2.1:7000"));
    const std::string code = room["code"].text;
    ASSERT_EQ(post("/v1/join", join_body(player("Bob", "192.0.2.2:1"), code)).status, 200);

    // Two more get in line, in order; each retry keeps its place.
    const Answer cy = post("/v1/join", join_body(player("Cy", "192.0.2.3:1"), code));
    EXPECT_EQ(cy.status, 409);
    EXPECT_EQ(cy.v["error"].text, "full");
    EXPECT_EQ(cy.v["queued"].number, 1);
    EXPECT_EQ(cy.v["of"].number, 1);
    const Answer di = post("/v1/join", join_body(player("Di", "192.0.2.4:1"), code));
    EXPECT_EQ(di.v["queued"].number, 2);
    EXPECT_EQ(di.v["of"].number, 2);
    const Answer cy2 = post("/v1/join", join_body(player("Cy", "192.0.2.3:1"), code));
    EXPECT_EQ(cy2.v["queued"].number, 1);
    EXPECT_EQ(cy2.v["of"].number, 2);
    // Without "queue" a full room is just full.
    EXPECT_EQ(post("/v1/join", player("Ed", "192.0.2.5:1").json()).status, 404);  // no code at all
    const std::string unqueued =
        player("Ed", "192.0.2.5:1").with(",\"code\":" + json_text(code)).json();
    const Answer ed = post("/v1/join", unqueued);
    EXPECT_EQ(ed.status, 409);
    EXPECT_EQ(ed.v["error"].text, "full");
    EXPECT_EQ(ed.v["queued"].kind, 0);

    // The host of the kept room sees the line.
    EXPECT_EQ(post("/v1/hold", room_body(room)).v["queue"].number, 2);
    EXPECT_EQ(post("/v1/hold", "{\"code\":" + json_text(code) + ",\"key\":\"00\"}").status, 404);

    // Hosting afresh with the code and the last key keeps the code, with a new
    // key and token; the head of the line is paired next, the second is not.
    const Value again = host(player("Ann", "192.0.2.1:7000"),
                             ",\"want\":" + json_text(code) + ",\"key\":" + json_text(room["key"].text) +
                                 ",\"persist\":true");
    EXPECT_EQ(again["code"].text, code);
    EXPECT_NE(again["key"].text, room["key"].text);
    EXPECT_NE(again["token"].text, room["token"].text);
    EXPECT_EQ(post("/v1/join", join_body(player("Di", "192.0.2.4:1"), code)).v["queued"].number, 2);
    const Answer paired = post("/v1/join", join_body(player("Cy", "192.0.2.3:1"), code));
    ASSERT_EQ(paired.status, 200);
    EXPECT_EQ(paired.v["token"].text, again["token"].text);
    EXPECT_EQ(post("/v1/join", join_body(player("Di", "192.0.2.4:1"), code)).v["queued"].number, 1);

    // The old key no longer holds the room; a wanted code with a wrong key
    // gets another code.
    EXPECT_EQ(post("/v1/wait", room_body(room)).status, 404);
    const Value thief = host(player("Zed", "192.0.2.8:1"), ",\"want\":" + json_text(code) + ",\"key\":\"ab\"");
    EXPECT_NE(thief["code"].text, code);
}

TEST_F(StandInLobbyTest, ClosedRoomComesBackToItsLastKeyAndReopenGivesANewToken)
{
    ASSERT_TRUE(lobby.next_codes({"ABC234"}));
    const Value room = host(Me{});
    ASSERT_EQ(room["code"].text, "ABC234");
    ASSERT_EQ(post("/v1/close", room_body(room)).status, 200);
    // Wanted by someone without the key: refused to them.
    EXPECT_NE(host(player("Zed", "192.0.2.8:1"), ",\"want\":\"ABC234\"")["code"].text, "ABC234");
    const Value back = host(Me{}, ",\"want\":\"ABC234\",\"key\":" + json_text(room["key"].text));
    EXPECT_EQ(back["code"].text, "ABC234");

    ASSERT_EQ(post("/v1/join", join_body(player("Bob", "192.0.2.2:1"), "ABC234")).status, 200);
    const Answer reopened = post("/v1/reopen", room_body(back));
    ASSERT_EQ(reopened.status, 200);
    EXPECT_EQ(reopened.v["code"].text, "ABC234");
    EXPECT_EQ(reopened.v["key"].text, back["key"].text);
    EXPECT_NE(reopened.v["token"].text, back["token"].text);
    // Open again: the next guest pairs with the new token.
    const Answer next = post("/v1/join", join_body(player("Cy", "192.0.2.3:1"), "ABC234"));
    EXPECT_EQ(next.v["token"].text, reopened.v["token"].text);
    EXPECT_EQ(post("/v1/reopen", "{\"code\":\"ABC234\",\"key\":\"00\"}").status, 404);
}

TEST_F(StandInLobbyTest, RoomWebSocketHandsOverTheGuestAndAnswersPing)
{
    const Value room = host(Me{});
    const std::string code = room["code"].text;
    // A wrong key is refused before the upgrade.
    kxnet::http::Socket refused(lobby.ws_url("/v1/room/ws?code=" + code + "&key=00"));
    for (int i = 0; i < 500 && refused.state() == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(refused.status(), 404);

    kxnet::http::Socket s(lobby.ws_url("/v1/room/ws?code=" + code + "&key=" + room["key"].text));
    ASSERT_TRUE(wait_open(s)) << s.error();
    EXPECT_EQ(s.status(), 101);
    // The text "ping" is answered with "pong", which the socket swallows:
    // the next message seen is the guest.
    s.send("ping", false);
    ASSERT_EQ(post("/v1/join", join_body(player("Bob", "192.0.2.2:1"), code)).status, 200);
    std::string text;
    ASSERT_TRUE(next_message(s, text));
    Value msg;
    ASSERT_TRUE(kxnet::json::parse(text, msg)) << text;
    EXPECT_EQ(msg["guest"]["name"].text, "Bob");
    EXPECT_EQ(msg["guest"]["cands"].items.at(0).text, "192.0.2.2:1");
    // Handed over once: the long poll has no news after it.
    ASSERT_TRUE(lobby.configure("{\"hold_ms\":100}"));
    const Answer poll = post("/v1/wait", room_body(room));
    EXPECT_EQ(poll.status, 200);
    EXPECT_EQ(poll.v["guest"].kind, 0);

    // The test's own messages, then the room's socket closed from the lobby.
    EXPECT_EQ(lobby.room_socket(code, "{\"error\":\"no_room\"}", false), 1);
    ASSERT_TRUE(next_message(s, text));
    EXPECT_EQ(text, "{\"error\":\"no_room\"}");
    EXPECT_EQ(lobby.room_socket(code, "", true), 1);
    for (int i = 0; i < 500 && s.state() != 2; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(s.state(), 2);
    EXPECT_EQ(lobby.room_socket("ZZZZZZ", "x", false), -1);

    // The handshake is recorded with the client's headers.
    const auto shakes = lobby.requests("/v1/room/ws");
    ASSERT_EQ(shakes.size(), 2u);
    EXPECT_EQ(shakes[1].query, "code=" + code + "&key=" + room["key"].text);
    EXPECT_EQ(shakes[1].headers.at("Sec-WebSocket-Version"), "13");
    EXPECT_EQ(shakes[1].headers.count("Content-Type"), 0u);
}

TEST_F(StandInLobbyTest, GuestPairedBeforeTheSocketOpensIsSentOnOpen)
{
    const Value room = host(Me{});
    ASSERT_EQ(post("/v1/join", join_body(player("Bob", "192.0.2.2:1"), room["code"].text)).status, 200);
    kxnet::http::Socket s(lobby.ws_url("/v1/room/ws?code=" + room["code"].text + "&key=" + room["key"].text));
    std::string text;
    ASSERT_TRUE(next_message(s, text));
    Value msg;
    ASSERT_TRUE(kxnet::json::parse(text, msg));
    EXPECT_EQ(msg["guest"]["name"].text, "Bob");
}

TEST_F(StandInLobbyTest, QuickMatchPairsTwoSearchersOfOnePool)
{
    // Tickets kept for the whole case: a stall of the machine between two
    // requests must not forget the one who waits.
    ASSERT_TRUE(lobby.configure("{\"hold_ms\":200,\"ticket_keep_ms\":3600000}"));
    Me ann = player("Ann", "203.0.113.1:7000");
    ann.pool = client_version + "+host1";
    ann.relay = "198.51.100.7:3478";
    Me bob = player("Bob", "203.0.113.2:7001");
    bob.pool = ann.pool;
    Me other_pool = player("Cy", "203.0.113.3:7002");
    other_pool.pool = client_version + "+host2";

    // Alone: a ticket and the count of searchers.
    const Answer first = post("/v1/random", ann.with(",\"qm_listed\":true").json());
    ASSERT_EQ(first.status, 200) << first.body;
    const std::string ticket = first.v["ticket"].text;
    EXPECT_TRUE(is_hex(ticket, 16));
    EXPECT_EQ(first.v["players"].number, 1);
    EXPECT_EQ(post("/v1/random", other_pool.json()).v["players"].number, 1);
    EXPECT_EQ(post("/v1/random/count", bob.json()).v["players"].number, 1);

    // The newcomer joins the one who waited, with its addresses.
    const Answer guest = post("/v1/random", bob.json());
    ASSERT_EQ(guest.status, 200) << guest.body;
    EXPECT_EQ(guest.v["role"].text, "guest");
    EXPECT_TRUE(is_code(guest.v["code"].text));
    EXPECT_EQ(guest.v["name"].text, "Ann");
    EXPECT_EQ(guest.v["as"].text, ann.pool);
    EXPECT_EQ(guest.v["cands"].items.at(0).text, "203.0.113.1:7000");
    EXPECT_EQ(guest.v["relay"].text, "198.51.100.7:3478");

    // The waiter learns it hosts on its next wait, then the guest's addresses
    // through the room's long poll.
    const Answer hosting = post("/v1/random/wait", ann.with(",\"ticket\":" + json_text(ticket)).json());
    ASSERT_EQ(hosting.status, 200);
    EXPECT_EQ(hosting.v["role"].text, "host");
    EXPECT_EQ(hosting.v["code"].text, guest.v["code"].text);
    EXPECT_EQ(hosting.v["token"].text, guest.v["token"].text);
    EXPECT_EQ(hosting.v["wid"].text, guest.v["wid"].text);
    EXPECT_TRUE(is_hex(hosting.v["wkey"].text, 32));
    EXPECT_EQ(hosting.v["name"].text, "Bob");
    EXPECT_EQ(hosting.v["as"].text, ann.pool);
    const Answer told = post("/v1/wait", "{\"code\":" + json_text(hosting.v["code"].text) +
                                             ",\"key\":" + json_text(hosting.v["key"].text) + "}");
    EXPECT_EQ(told.v["guest"]["cands"].items.at(0).text, "203.0.113.2:7001");
    // A quick-match room takes no guest by code, but is listed while played
    // when its host allowed it, without a code.
    EXPECT_EQ(post("/v1/join", join_body(player("Di", "203.0.113.4:1"), hosting.v["code"].text)).status, 404);
    const Answer list = get("/v1/online");
    ASSERT_EQ(list.v["rooms"].items.size(), 1u);
    const Value& row = list.v["rooms"].items[0];
    EXPECT_TRUE(row["random"].truth);
    EXPECT_EQ(row["state"].text, "playing");
    EXPECT_EQ(row["code"].text, "");
    EXPECT_EQ(row["watch"].text, hosting.v["wid"].text);
    // The ticket is used up.
    EXPECT_EQ(post("/v1/random/wait", ann.with(",\"ticket\":" + json_text(ticket)).json()).status, 404);
}

TEST_F(StandInLobbyTest, QuickMatchAvoidsRecentOpponentsAndForgetsLeavers)
{
    ASSERT_TRUE(lobby.configure("{\"hold_ms\":100}"));
    Me ann = player("Ann", "203.0.113.1:7000");
    Me bob = player("Bob", "203.0.113.2:7001");
    post("/v1/random", ann.json());
    const std::string code = post("/v1/random", bob.json()).v["code"].text;
    ASSERT_FALSE(code.empty());

    // Both search again; Bob avoids that match's room, so they stay apart
    // until Cy comes.
    const std::string ann_ticket = post("/v1/random", ann.json()).v["ticket"].text;
    const Answer bob_again = post("/v1/random", bob.with(",\"avoid\":[" + json_text(code) + "]").json());
    EXPECT_EQ(bob_again.v["role"].kind, 0);
    EXPECT_EQ(bob_again.v["players"].number, 2);
    const Answer cy = post("/v1/random", player("Cy", "203.0.113.3:1").json());
    EXPECT_EQ(cy.v["role"].text, "guest");
    EXPECT_EQ(cy.v["name"].text, "Ann");

    // A leaver's ticket is gone (a second leave is harmless).
    const std::string bob_ticket = bob_again.v["ticket"].text;
    const std::string leave = bob.with(",\"ticket\":" + json_text(bob_ticket)).json();
    EXPECT_EQ(post("/v1/random/leave", leave).status, 200);
    EXPECT_EQ(post("/v1/random/leave", leave).status, 200);
    EXPECT_EQ(post("/v1/random/wait", leave).status, 404);
    EXPECT_EQ(post("/v1/random/count", bob.json()).v["players"].number, 0);
    (void)ann_ticket;
}

TEST_F(StandInLobbyTest, LongPollAnswersWhenTheGuestComesOrTheLobbyClockRunsOut)
{
    // The lobby's clock stopped: a poll is held until a guest comes.
    ASSERT_TRUE(lobby.set_clock(0));
    const Value room = host(Me{});
    auto waiting = std::async(std::launch::async, [&] { return post("/v1/wait", room_body(room), 30000); });
    EXPECT_EQ(waiting.wait_for(300ms), std::future_status::timeout);
    ASSERT_EQ(post("/v1/join", join_body(player("Bob", "192.0.2.2:1"), room["code"].text)).status, 200);
    ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(waiting.get().v["guest"]["name"].text, "Bob");

    // With no news, it ends only when the lobby's clock passes the hold time.
    const Value quiet = host(player("Cy", "192.0.2.3:1"));
    auto empty = std::async(std::launch::async, [&] { return post("/v1/wait", room_body(quiet), 30000); });
    EXPECT_EQ(empty.wait_for(300ms), std::future_status::timeout);
    const int64_t before = lobby.clock_ms();
    ASSERT_TRUE(lobby.advance_clock(20000));
    EXPECT_GE(lobby.clock_ms(), before + 20000);
    ASSERT_EQ(empty.wait_for(5s), std::future_status::ready);
    const Answer a = empty.get();
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "{}");
}

TEST_F(StandInLobbyTest, LinePlaceLapsesOnTheLobbyClock)
{
    ASSERT_TRUE(lobby.set_clock(0));
    const Value room = host(Me{});
    const std::string code = room["code"].text;
    post("/v1/join", join_body(player("Bob", "192.0.2.2:1"), code));
    post("/v1/join", join_body(player("Cy", "192.0.2.3:1"), code));
    post("/v1/join", join_body(player("Di", "192.0.2.4:1"), code));
    EXPECT_EQ(post("/v1/hold", room_body(room)).v["queue"].number, 2);
    // Di keeps asking; Cy stops and loses the place after 12 s of lobby time.
    ASSERT_TRUE(lobby.advance_clock(8000));
    post("/v1/join", join_body(player("Di", "192.0.2.4:1"), code));
    ASSERT_TRUE(lobby.advance_clock(8000));
    EXPECT_EQ(post("/v1/hold", room_body(room)).v["queue"].number, 1);
    EXPECT_EQ(post("/v1/join", join_body(player("Di", "192.0.2.4:1"), code)).v["queued"].number, 1);
    EXPECT_EQ(lobby.state()["rooms"].items.at(0)["line"].items.at(0).text, "Di");
    // Its clock sped up, the lobby lets a search ticket lapse in real
    // milliseconds.
    ASSERT_TRUE(lobby.configure("{\"hold_ms\":50}"));
    ASSERT_TRUE(lobby.set_clock(1000));
    const std::string ticket = post("/v1/random", Me{}.json()).v["ticket"].text;
    ASSERT_FALSE(ticket.empty());
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(post("/v1/random/wait", Me{}.with(",\"ticket\":" + json_text(ticket)).json()).status, 404);
}

TEST_F(StandInLobbyTest, InjectedFaultsReplaceTheAnswer)
{
    struct Case {
        const char* what;
        kxtest::StandInLobby::Fault fault;
        int32_t status;
        std::string body;
    };
    using Fault = kxtest::StandInLobby::Fault;
    const Case cases[] = {
        {"error word", Fault{.path = "/v1/turn", .status = 429, .error = "busy"}, 429, "{\"error\":\"busy\"}"},
        {"error word, default status", Fault{.path = "/v1/turn", .error = "version"}, 400, "{\"error\":\"version\"}"},
        {"status alone", Fault{.path = "/v1/turn", .status = 503}, 503, ""},
        {"body as it stands", Fault{.path = "/v1/turn", .status = 200, .body = "{\"country\":"}, 200, "{\"country\":"},
        {"dropped", Fault{.path = "/v1/turn", .drop = true}, 0, ""},
    };
    const std::string body = "{\"game\":\"kx3\",\"version\":\"v\",\"content\":\"00\"}";
    for (const Case& c : cases) {
        ASSERT_TRUE(lobby.inject(c.fault)) << c.what;
        const Answer a = post("/v1/turn", body);
        EXPECT_EQ(a.status, c.status) << c.what;
        EXPECT_EQ(a.body, c.body) << c.what;
        // Used once: the next request gets the lobby's own answer.
        EXPECT_EQ(post("/v1/turn", body).v["country"].text, "DE") << c.what;
    }
    // A fault for a number of requests, and one for every request until cleared.
    ASSERT_TRUE(lobby.inject(Fault{.path = "/v1/online", .status = 500, .times = 2}));
    EXPECT_EQ(get("/v1/online").status, 500);
    EXPECT_EQ(get("/v1/online").status, 500);
    EXPECT_EQ(get("/v1/online").status, 200);
    ASSERT_TRUE(lobby.inject(Fault{.path = "/v1/online", .status = 502, .times = -1}));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(get("/v1/online").status, 502);
    ASSERT_TRUE(lobby.clear_faults());
    EXPECT_EQ(get("/v1/online").status, 200);
    // Faults are taken in the order given; a request that met one is still
    // recorded.
    ASSERT_TRUE(lobby.inject(Fault{.path = "/v1/peek", .status = 404, .error = "no_room"}));
    ASSERT_TRUE(lobby.inject(Fault{.path = "/v1/peek", .status = 200, .body = "{\"state\":\"playing\",\"watch\":true}"}));
    EXPECT_EQ(post("/v1/peek", "{\"code\":\"ABCDEF\"}").status, 404);
    EXPECT_TRUE(post("/v1/peek", "{\"code\":\"ABCDEF\"}").v["watch"].truth);
    EXPECT_EQ(lobby.requests("/v1/peek").size(), 2u);
    // A fault must name its path.
    EXPECT_EQ(lobby.control("POST", "fault", "{\"status\":500}").status, 400);
}

TEST_F(StandInLobbyTest, DelayedAnswersMeetTheClientsTimeOut)
{
    using Fault = kxtest::StandInLobby::Fault;
    // A delay alone, then the lobby's own answer.
    ASSERT_TRUE(lobby.inject(Fault{.path = "/v1/turn", .delay_ms = 400}));
    auto start = Clock::now();
    const Answer late = post("/v1/turn", "{}");
    EXPECT_GE(Clock::now() - start, 400ms);
    EXPECT_EQ(late.v["country"].text, "DE");
    // Longer than the request's time-out: nothing answered.
    ASSERT_TRUE(lobby.inject(Fault{.path = "/v1/turn", .status = 200, .body = "{}", .delay_ms = 3000}));
    start = Clock::now();
    EXPECT_EQ(post("/v1/turn", "{}", 500).status, 0);
    EXPECT_LT(Clock::now() - start, 2500ms);
}

TEST_F(StandInLobbyTest, RefusedRoomSocketHandshake)
{
    const Value room = host(Me{});
    ASSERT_TRUE(lobby.inject({.path = "/v1/room/ws", .status = 503}));
    kxnet::http::Socket s(lobby.ws_url("/v1/room/ws?code=" + room["code"].text + "&key=" + room["key"].text));
    for (int i = 0; i < 500 && s.state() == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(s.state(), 2);
    EXPECT_EQ(s.status(), 503);
    // The next handshake goes through.
    kxnet::http::Socket ok(lobby.ws_url("/v1/room/ws?code=" + room["code"].text + "&key=" + room["key"].text));
    EXPECT_TRUE(wait_open(ok));
}

TEST_F(StandInLobbyTest, TurnCountsAndExtraRowsComeFromItsSettings)
{
    EXPECT_EQ(post("/v1/turn", "{}").v["servers"].items.size(), 0u);
    ASSERT_TRUE(lobby.use_turn("127.0.0.1", 3478, "kx", "pw\"1"));
    ASSERT_TRUE(lobby.configure("{\"country\":\"SE\",\"watchers\":{\"QWERTY\":7},"
                                "\"online_rooms\":[{\"v\":2,\"game\":\"kx3\",\"state\":\"open\"}]}"));
    const Answer turn = post("/v1/turn", "{}");
    EXPECT_EQ(turn.v["country"].text, "SE");
    const Value& server = turn.v["servers"].items.at(0);
    EXPECT_EQ(server["host"].text, "127.0.0.1");
    EXPECT_EQ(server["port"].number, 3478);
    EXPECT_EQ(server["username"].text, "kx");
    EXPECT_EQ(server["credential"].text, "pw\"1");
    EXPECT_EQ(get("/v1/watch/count?w=QWERTY").v["watchers"].number, 7);
    EXPECT_EQ(get("/v1/watch/count?w=OTHERS").v["watchers"].number, 0);
    const Answer list = get("/v1/online");
    EXPECT_EQ(list.v["you"].text, "SE");
    EXPECT_EQ(list.v["rooms"].items.at(0)["v"].number, 2);
    // Unlisted rooms stay off the list.
    host(Me{});
    EXPECT_EQ(get("/v1/online").v["rooms"].items.size(), 1u);
    EXPECT_EQ(lobby.configure("{\"no_such\":1}"), false);
}

TEST_F(StandInLobbyTest, StopsByItsProcessId)
{
    const pid_t pid = lobby.pid();
    const std::string base = lobby.base_url();
    ASSERT_GT(pid, 0);
    lobby.stop();
    EXPECT_FALSE(lobby.up());
    EXPECT_EQ(::kill(pid, 0), -1);  // reaped
    EXPECT_EQ(kxnet::http::request("GET", base + "/v1/online", "", 2000, 4096).status, 0);
}

}  // namespace
