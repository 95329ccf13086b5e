// The stand-in lobby's Rooms 2 rooms against the program's own HTTP and
// WebSocket clients: create and enter with their refusals, the seats and the
// line as each member sees them, ops by HTTP and on the room socket with the
// state pushed to every member, a settled match and who sits next, the
// owner's settings and close, leaving and being sent away.
#include <gtest/gtest.h>

#include <chrono>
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
using kxnet::json::Value;
using kxtest::client_version;
using kxtest::is_code;
using kxtest::is_hex;
using kxtest::json_text;

// One member's description, fixed member order, then the extra members.
std::string me(const std::string& name, const std::string& cand, const std::string& extra,
               const std::string& ver = client_version, const std::string& game = "kx3")
{
    return "{\"game\":" + json_text(game) + ",\"version\":" + json_text(ver) +
           ",\"content\":\"0123456789abcdef\",\"name\":" + json_text(name) + ",\"cands\":[" + json_text(cand) +
           "],\"relay\":\"\",\"watchable\":true" + extra + "}";
}

struct Answer {
    int32_t status = 0;
    Value v;
    std::string body;
};

struct Member {
    std::string code, mid, mkey;
    std::string body(const std::string& extra = "") const
    {
        return "{\"code\":" + json_text(code) + ",\"mid\":" + json_text(mid) + ",\"mkey\":" + json_text(mkey) +
               extra + "}";
    }
    std::string ws_path() const { return "/v2/room/ws?code=" + code + "&mid=" + mid + "&mkey=" + mkey; }
};

class StandInLobbyRoom2 : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(lobby.up()) << "the stand-in lobby did not start"; }

    Answer post(const std::string& path, const std::string& body) const
    {
        const kxnet::http::Reply r = kxnet::http::request("POST", lobby.base_url() + path, body, 10000, 65536);
        Answer a{r.status, {}, r.body};
        kxnet::json::parse(r.body, a.v);
        return a;
    }
    Member member_of(const Answer& a) const { return {a.v["code"].text, a.v["mid"].text, a.v["mkey"].text}; }
    // Ann creates a room; `owner` gets its owner key.
    Member create(std::string* owner = nullptr, const std::string& extra = ",\"listed\":false") const
    {
        const Answer a = post("/v2/room/create",
                              me("Ann", "192.0.2.1:7000",
                                 ",\"caps\":[],\"rb\":6" + extra +
                                     ",\"rules\":{\"side\":false,\"zelvra\":false,\"custom\":false,\"max\":3,"
                                     "\"stage\":true,\"change\":false}"));
        EXPECT_EQ(a.status, 200) << a.body;
        if (owner) *owner = a.v["owner_key"].text;
        return member_of(a);
    }
    Member enter(const std::string& code, const std::string& name, const std::string& cand) const
    {
        const Answer a = post("/v2/room/enter", me(name, cand, ",\"caps\":[],\"rb\":6,\"code\":" + json_text(code)));
        EXPECT_EQ(a.status, 200) << a.body;
        return member_of(a);
    }
    Value state(const Member& m) const
    {
        const Answer a = post("/v2/room/poll", m.body());
        EXPECT_EQ(a.status, 200) << a.body;
        return a.v["state"];
    }

    kxtest::StandInLobby lobby;
};

// The next JSON message on a room socket (the keep-alive answers never show).
bool next_json(kxnet::http::Socket& s, Value& v)
{
    kxnet::http::Socket::Message m;
    for (int i = 0; i < 500; ++i) {
        while (s.take(m))
            if (!m.binary && kxnet::json::parse(m.text, v)) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST_F(StandInLobbyRoom2, EnteringSeatsTheSecondAndLinesTheRest)
{
    std::string owner;
    const Member ann = create(&owner);
    EXPECT_TRUE(is_code(ann.code));
    EXPECT_TRUE(is_hex(ann.mid, 16));
    EXPECT_TRUE(is_hex(ann.mkey, 32));
    EXPECT_TRUE(is_hex(owner, 32));
    Value s = state(ann);
    EXPECT_EQ(s["table"]["a"]["name"].text, "Ann");
    EXPECT_EQ(s["table"]["b"].kind, 0);
    EXPECT_EQ(s["you"]["pos"].number, 0);
    EXPECT_EQ(s["you"]["side"].text, "a");
    EXPECT_EQ(s["you"]["seat"].kind, 0);  // nobody to play yet
    EXPECT_EQ(s["room"]["rules"]["max"].number, 3);
    EXPECT_TRUE(is_code(s["watch"].text));

    // The second player sits down: both get one token, side a hosts, each
    // learns the other's addresses.
    const Member bob = enter(ann.code, "Bob", "192.0.2.2:7001");
    const Value sb = state(bob);
    const Value sa = state(ann);
    EXPECT_EQ(sb["table"]["phase"].text, "CONNECTING");
    EXPECT_EQ(sb["you"]["side"].text, "b");
    const Value& seat_b = sb["you"]["seat"];
    const Value& seat_a = sa["you"]["seat"];
    EXPECT_TRUE(is_hex(seat_a["token"].text, 16));
    EXPECT_EQ(seat_b["token"].text, seat_a["token"].text);
    EXPECT_EQ(seat_a["role"].text, "host");
    EXPECT_EQ(seat_b["role"].text, "guest");
    EXPECT_TRUE(is_hex(seat_a["wkey"].text, 32));
    EXPECT_EQ(seat_b["wkey"].kind, 0);
    EXPECT_EQ(seat_a["peer"]["cands"].items.at(0).text, "192.0.2.2:7001");
    EXPECT_EQ(seat_b["peer"]["cands"].items.at(0).text, "192.0.2.1:7000");
    EXPECT_EQ(seat_b["them"].text, client_version);
    EXPECT_EQ(seat_a["n"].number, sa["table"]["n"].number);
    EXPECT_GT(sb["seq"].number, s["seq"].number);

    // The third waits in line.
    const Member cy = enter(ann.code, "Cy", "192.0.2.3:7002");
    const Value sc = state(cy);
    EXPECT_EQ(sc["you"]["pos"].number, 1);
    EXPECT_EQ(sc["you"]["seat"].kind, 0);
    ASSERT_EQ(sc["line"].items.size(), 1u);
    EXPECT_EQ(sc["line"].items[0]["name"].text, "Cy");

    // The host seat's watch key holds the room's watch code for uploads
    // (an empty upload is then refused as a message, not for its key).
    const std::string w = "?w=" + s["watch"].text + "&k=";
    EXPECT_EQ(post("/v1/watch/start" + w + seat_a["wkey"].text, "").status, 400);
    EXPECT_EQ(post("/v1/watch/start" + w + std::string(32, '0'), "").status, 403);

    // Entering again with the membership gives it back, new addresses and all.
    const Answer back = post("/v2/room/enter", me("Bob", "192.0.2.2:7100",
                                                  ",\"caps\":[],\"rb\":6,\"code\":" + json_text(ann.code) +
                                                      ",\"mid\":" + json_text(bob.mid) + ",\"mkey\":" + json_text(bob.mkey)));
    EXPECT_EQ(back.status, 200);
    EXPECT_TRUE(back.v["back"].truth);
    EXPECT_EQ(back.v["mid"].text, bob.mid);
    EXPECT_EQ(state(ann)["you"]["seat"]["peer"]["cands"].items.at(0).text, "192.0.2.2:7100");
}

TEST_F(StandInLobbyRoom2, RefusalsCarryTheWordsTheClientReads)
{
    const Member ann = create();
    const std::string v1_code =
        post("/v1/host", me("Dee", "192.0.2.4:1", ",\"persist\":true")).v["code"].text;
    struct Case {
        const char* what;
        std::string path, body;
        int32_t status;
        std::string error;
    };
    const std::string enter_extra = ",\"caps\":[],\"rb\":6,\"code\":";
    const Case cases[] = {
        {"unknown room", "/v2/room/enter", me("Ed", "192.0.2.5:1", enter_extra + "\"ZZZZZZ\""), 404, "no_room"},
        {"a v1 room", "/v2/room/enter", me("Ed", "192.0.2.5:1", enter_extra + json_text(v1_code)), 412,
         "room_version"},
        {"other version", "/v2/room/enter",
         me("Ed", "192.0.2.5:1", enter_extra + json_text(ann.code), "v0.1.6-online-preview"), 412, "version"},
        {"other game", "/v2/room/enter",
         me("Ed", "192.0.2.5:1", enter_extra + json_text(ann.code), client_version, "kx3bn"), 403, "game"},
        {"not a member", "/v2/room/poll", Member{ann.code, "00", ann.mkey}.body(), 404, "not_member"},
        {"wrong member key", "/v2/room/ready", Member{ann.code, ann.mid, "00"}.body(), 404, "not_member"},
        {"poll of no room", "/v2/room/poll", Member{"ZZZZZZ", ann.mid, ann.mkey}.body(), 404, "no_room"},
        {"no JSON", "/v2/room/create", "{", 400, "bad_request"},
    };
    for (const Case& c : cases) {
        const Answer a = post(c.path, c.body);
        EXPECT_EQ(a.status, c.status) << c.what << ": " << a.body;
        EXPECT_EQ(a.v["error"].text, c.error) << c.what;
    }
    EXPECT_EQ(post("/v2/room/enter", me("Ed", "192.0.2.5:1", enter_extra + json_text(ann.code), "v0.1.6-online-preview"))
                  .v["host_version"].text,
              client_version);
    // A full room.
    ASSERT_TRUE(lobby.configure("{\"room2_members\":2}"));
    enter(ann.code, "Bob", "192.0.2.2:1");
    const Answer full = post("/v2/room/enter", me("Cy", "192.0.2.3:1", enter_extra + json_text(ann.code)));
    EXPECT_EQ(full.status, 409);
    EXPECT_EQ(full.v["error"].text, "full");
    // An unknown op is refused inside a 200.
    const Answer dance = post("/v2/room/dance", ann.body());
    EXPECT_EQ(dance.status, 200);
    EXPECT_FALSE(dance.v["ok"].truth);
    EXPECT_EQ(dance.v["error"].text, "unknown_op");
}

TEST_F(StandInLobbyRoom2, SettledMatchKeepsTheWinnerAndSeatsTheLine)
{
    const Member ann = create();
    const Member bob = enter(ann.code, "Bob", "192.0.2.2:1");
    const Member cy = enter(ann.code, "Cy", "192.0.2.3:1");
    const std::string first_token = state(ann)["you"]["seat"]["token"].text;
    const int n = int(state(ann)["table"]["n"].number);

    EXPECT_TRUE(post("/v2/room/connecting", ann.body(",\"n\":" + std::to_string(n))).v["ok"].truth);
    EXPECT_TRUE(state(bob)["table"]["hc"].truth);
    EXPECT_EQ(post("/v2/room/started", bob.body(",\"n\":" + std::to_string(n))).v["state"]["table"]["phase"].text,
              "PLAYING");
    // Ann (side a) wins: Bob goes to the back of the line, Cy sits down as a
    // new pairing.
    const Answer won = post("/v2/room/result", ann.body(",\"winner\":\"a\",\"n\":" + std::to_string(n)));
    ASSERT_TRUE(won.v["ok"].truth) << won.body;
    const Value sc = state(cy);
    EXPECT_EQ(sc["you"]["side"].text, "b");
    EXPECT_EQ(sc["table"]["phase"].text, "CONNECTING");
    EXPECT_EQ(sc["table"]["n"].number, n + 1);
    EXPECT_EQ(sc["table"]["last"]["result"].text, "win");
    EXPECT_EQ(sc["table"]["last"]["winner"].text, "a");
    EXPECT_EQ(sc["table"]["streak"].number, 1);
    EXPECT_EQ(sc["table"]["holder"].text, "a");
    const std::string second_token = sc["you"]["seat"]["token"].text;
    EXPECT_NE(second_token, first_token);
    EXPECT_EQ(sc["you"]["seat"]["peer"]["name"].text, "Ann");
    EXPECT_EQ(state(bob)["you"]["pos"].number, 1);

    // Bob steps out of the line to watch; Ann and Cy play on in the same
    // session: the token kept, the match number raised.
    EXPECT_TRUE(post("/v2/room/leave_line", bob.body()).v["ok"].truth);
    const Value sb = state(bob);
    EXPECT_TRUE(sb["you"]["watcher"].truth);
    EXPECT_EQ(sb["watchers"].number, 1);
    post("/v2/room/started", cy.body(",\"n\":" + std::to_string(n + 1)));
    post("/v2/room/result", cy.body(",\"winner\":\"a\",\"n\":" + std::to_string(n + 1)));
    const Value again = state(ann);
    EXPECT_EQ(again["you"]["seat"]["token"].text, second_token);
    EXPECT_EQ(again["table"]["n"].number, n + 2);
    EXPECT_EQ(again["table"]["phase"].text, "PLAYING");
    EXPECT_EQ(again["table"]["streak"].number, 2);
    // A report for a match already settled changes nothing; a seated player
    // cannot leave the line.
    post("/v2/room/result", cy.body(",\"winner\":\"b\",\"n\":" + std::to_string(n + 1)));
    EXPECT_EQ(state(ann)["table"]["n"].number, n + 2);
    EXPECT_EQ(post("/v2/room/leave_line", ann.body()).v["error"].text, "seated");
    // What each member sent is there for the test to read.
    const Value room = lobby.room2("{\"code\":" + json_text(ann.code) + "}");
    ASSERT_EQ(room["members"].items.size(), 3u);
    EXPECT_EQ(room["members"].items[0]["ops"].items.at(0).items.at(0).text, "connecting");
}

TEST_F(StandInLobbyRoom2, SocketCarriesOpsAndEveryChange)
{
    const Member ann = create();
    const Member bob = enter(ann.code, "Bob", "192.0.2.2:1");
    kxnet::http::Socket ws(lobby.ws_url(bob.ws_path()));
    Value v;
    // The first message is the member's state.
    ASSERT_TRUE(next_json(ws, v));
    EXPECT_EQ(v["state"]["you"]["side"].text, "b");
    const double seq = v["state"]["seq"].number;
    ws.send("ping", false);  // answered with "pong", which the socket keeps to itself
    // A change made by another member arrives.
    post("/v2/room/away", ann.body());
    ASSERT_TRUE(next_json(ws, v));
    EXPECT_GT(v["state"]["seq"].number, seq);
    EXPECT_FALSE(v["state"]["table"]["a"]["ready"].truth);
    // An op sent on the socket, an unknown one, and a poll.
    ws.send("{\"op\":\"away\"}", false);
    ASSERT_TRUE(next_json(ws, v));
    EXPECT_FALSE(v["state"]["you"]["ready"].truth);
    ws.send("{\"op\":\"dance\"}", false);
    ASSERT_TRUE(next_json(ws, v));
    EXPECT_EQ(v["error"].text, "unknown_op");
    EXPECT_EQ(v["op"].text, "dance");
    ws.send("{\"op\":\"poll\"}", false);
    ASSERT_TRUE(next_json(ws, v));
    EXPECT_EQ(v["state"]["you"]["side"].text, "b");
    // A wrong member key is refused before the upgrade.
    kxnet::http::Socket refused(lobby.ws_url("/v2/room/ws?code=" + ann.code + "&mid=" + bob.mid + "&mkey=00"));
    for (int i = 0; i < 500 && refused.state() == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(refused.status(), 404);
}

TEST_F(StandInLobbyRoom2, OwnerSettingsListingAndClose)
{
    std::string owner;
    const Member ann = create(&owner);
    const Member bob = enter(ann.code, "Bob", "192.0.2.2:1");
    const std::string code = json_text(ann.code);
    EXPECT_EQ(post("/v2/room/settings", "{\"code\":" + code + ",\"owner_key\":\"00\",\"room\":\"X\",\"listed\":true,"
                                        "\"ready_ms\":20000}").status,
              403);
    EXPECT_EQ(post("/v2/room/settings", "{\"code\":" + code + ",\"owner_key\":" + json_text(owner) +
                                            ",\"room\":\"Den\",\"listed\":true,\"ready_ms\":1000}")
                  .status,
              200);
    EXPECT_EQ(post("/v2/room/settings", "{\"code\":" + code + ",\"owner_key\":" + json_text(owner) +
                                            ",\"rules\":{\"side\":true,\"zelvra\":false,\"custom\":false,\"max\":"
                                            "150,\"stage\":false,\"change\":true}}")
                  .status,
              200);
    const Value s = state(bob);
    EXPECT_EQ(s["room"]["name"].text, "Den");
    EXPECT_TRUE(s["room"]["listed"].truth);
    EXPECT_EQ(s["room"]["ready_ms"].number, 5000);  // held to 5..60 s
    EXPECT_TRUE(s["room"]["rules"]["side"].truth);
    EXPECT_FALSE(s["room"]["rules"]["stage"].truth);
    EXPECT_EQ(s["room"]["rules"]["max"].number, 99);

    // Listed: a Rooms 2 row on the rooms list.
    const kxnet::http::Reply list = kxnet::http::request("GET", lobby.base_url() + "/v1/online", "", 8000, 1 << 20);
    Value rows;
    ASSERT_TRUE(kxnet::json::parse(list.body, rows));
    ASSERT_EQ(rows["rooms"].items.size(), 1u);
    const Value& row = rows["rooms"].items[0];
    EXPECT_EQ(row["v"].number, 2);
    EXPECT_EQ(row["room2"]["code"].text, ann.code);
    EXPECT_EQ(row["room2"]["watch"].text, s["watch"].text);
    EXPECT_EQ(row["name"].text, "Den");
    ASSERT_EQ(row["table"].items.size(), 2u);
    EXPECT_EQ(row["table"].items[1]["name"].text, "Bob");

    // Closed by its owner: the open socket hears it, later polls find no room.
    kxnet::http::Socket ws(lobby.ws_url(bob.ws_path()));
    Value v;
    ASSERT_TRUE(next_json(ws, v));
    EXPECT_EQ(post("/v2/room/close", "{\"code\":" + code + ",\"owner_key\":\"00\"}").status, 403);
    EXPECT_EQ(post("/v2/room/close", "{\"code\":" + code + ",\"owner_key\":" + json_text(owner) + "}").status, 200);
    ASSERT_TRUE(next_json(ws, v));
    EXPECT_TRUE(v["closed"].truth);
    EXPECT_EQ(post("/v2/room/poll", bob.body()).v["error"].text, "no_room");
}

TEST_F(StandInLobbyRoom2, LeavingFreesTheSeatAndRemovedMembersHearWhy)
{
    const Member ann = create();
    const Member bob = enter(ann.code, "Bob", "192.0.2.2:1");
    const Member cy = enter(ann.code, "Cy", "192.0.2.3:1");
    const std::string token = state(ann)["you"]["seat"]["token"].text;
    EXPECT_EQ(post("/v2/room/leave", bob.body()).status, 200);
    EXPECT_EQ(post("/v2/room/leave", bob.body()).v["error"].text, "not_member");
    // Cy takes the seat as a new pairing.
    const Value sc = state(cy);
    EXPECT_EQ(sc["you"]["side"].text, "b");
    EXPECT_NE(sc["you"]["seat"]["token"].text, token);

    // Sent away by the lobby: the socket hears the word, polls get 410.
    kxnet::http::Socket ws(lobby.ws_url(cy.ws_path()));
    Value v;
    ASSERT_TRUE(next_json(ws, v));
    ASSERT_EQ(lobby.room2("{\"code\":" + json_text(ann.code) + ",\"remove\":" + json_text(cy.mid) +
                          ",\"why\":\"ready\"}")["code"].text,
              ann.code);
    ASSERT_TRUE(next_json(ws, v));
    EXPECT_EQ(v["removed"].text, "ready");
    const Answer gone = post("/v2/room/poll", cy.body());
    EXPECT_EQ(gone.status, 410);
    EXPECT_EQ(gone.v["why"].text, "ready");
    const Value sa = state(ann);
    EXPECT_EQ(sa["table"]["b"].kind, 0);
    EXPECT_EQ(sa["table"]["phase"].text, "WAITING");
    EXPECT_EQ(lobby.room2("{\"code\":\"ZZZZZZ\"}").kind, 0);
}

TEST_F(StandInLobbyRoom2, ReadyCheckCallsTheFirstReadyInLineAndCountsMisses)
{
    ASSERT_TRUE(lobby.configure("{\"room2_ready_check\":true}"));
    ASSERT_TRUE(lobby.set_clock(0));
    const Member ann = create();
    const Member bob = enter(ann.code, "Bob", "192.0.2.2:1");
    const Member cy = enter(ann.code, "Cy", "192.0.2.3:1");
    // Bob, first in line and READY, is called; the others see a check run.
    Value sb = state(bob);
    EXPECT_TRUE(sb["ready"]["you"].truth);
    EXPECT_EQ(sb["ready"]["pos"].number, 1);
    EXPECT_EQ(sb["ready"]["deadline_ms"].number, 15000);
    EXPECT_EQ(sb["you"]["seat"].kind, 0);
    EXPECT_FALSE(state(cy)["ready"]["you"].truth);
    EXPECT_EQ(state(ann)["ready"].kind, 5);

    // Bob misses it: AWAY, and Cy is called; Cy answers and sits down.
    ASSERT_TRUE(lobby.advance_clock(15000));
    sb = state(bob);
    EXPECT_FALSE(sb["you"]["ready"].truth);
    EXPECT_EQ(sb["you"]["pos"].number, 1);  // the place is kept
    EXPECT_TRUE(state(cy)["ready"]["you"].truth);
    ASSERT_TRUE(post("/v2/room/ready", cy.body()).v["ok"].truth);
    const Value sc = state(cy);
    EXPECT_EQ(sc["ready"].kind, 0);
    EXPECT_EQ(sc["you"]["side"].text, "b");
    EXPECT_EQ(sc["table"]["phase"].text, "CONNECTING");
    EXPECT_TRUE(is_hex(sc["you"]["seat"]["token"].text, 16));

    // Cy leaves; Bob, READY again, is called each time and misses twice
    // more: the third miss sends him away.
    post("/v2/room/leave", cy.body());
    for (int miss = 2; miss <= 3; ++miss) {
        ASSERT_TRUE(post("/v2/room/ready", bob.body()).v["ok"].truth) << miss;
        EXPECT_TRUE(state(bob)["ready"]["you"].truth) << miss;
        ASSERT_TRUE(lobby.advance_clock(15000));
    }
    const Answer gone = post("/v2/room/poll", bob.body());
    EXPECT_EQ(gone.status, 410);
    EXPECT_EQ(gone.v["why"].text, "ready");
    EXPECT_EQ(state(ann)["ready"].kind, 0);
    EXPECT_TRUE(state(ann)["line"].items.empty());
}

}  // namespace
