// The Online page's lobby queries against the stand-in lobby: the rooms list
// (which rows are shown, when its version moves, failures), a typed code
// asked about and then joined or refused, and the lobby starts with their
// relay job.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "board/halden.h"
#include "online/online.h"
#include "online/stand_in/stand_in_lobby.h"

namespace {

using namespace std::chrono_literals;

using kxtest::wait_until;

class Rooms : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(lobby.up());
        settings.lobby = lobby.base_url();
        settings.name = "ana";
        settings.stun_server = "127.0.0.1";  // resolves at once, no name look-up
        online.match().identity.game = "kx3";
        online.match().identity.version = "v0.1.7-online-preview";
        online.match().identity.content = 0x77;
    }
    // A relay job still running when the case ends would outlive the
    // process's own exit handlers: every started job is waited for.
    void TearDown() override
    {
        keep();
        for (const auto& j : jobs)
            EXPECT_TRUE(wait_until([&] { return j->done.load(); }, 20000));
    }
    void keep()
    {
        if (online.lobby().job && (jobs.empty() || jobs.back() != online.lobby().job))
            jobs.push_back(online.lobby().job);
    }
    // Asks for the list (forced) and waits for the answer to be taken.
    const std::vector<Online::RoomRow>& refresh()
    {
        online.rooms_list(settings, true);
        EXPECT_TRUE(wait_until([&] { return online.lobby().rooms_fetch && online.lobby().rooms_fetch->done.load(); }));
        return online.rooms_list(settings, false);
    }

    kxtest::StandInLobby lobby;
    hdn::Halden board;
    Online online{board};
    OnlineSettings settings;
    std::vector<std::shared_ptr<Online::Job>> jobs;
};

// A room of the first kind, as the lobby lists it.
std::string room(const std::string& members)
{
    return "{\"game\":\"kx3\",\"state\":\"waiting\",\"code\":\"ABC234\",\"watch\":\"\",\"locked\":false,"
           "\"random\":false,\"name\":\"my room\",\"queue\":2,\"p1\":{\"name\":\"bo\",\"country\":\"SE\"},"
           "\"score\":[1,2],\"round\":3,\"watchers\":4,\"since\":5,\"region\":\"eu\",\"older\":false" +
           members + "}";
}

TEST_F(Rooms, RowsShownAndTheirFields)
{
    const std::string rows =
        "[" + room("") + "," +
        // Another game: never listed.
        "{\"game\":\"kx3bn\",\"state\":\"waiting\",\"code\":\"DEF234\",\"p1\":{\"name\":\"x\"}}," +
        // A quick match not playing: not listed; one playing with a watch code is.
        "{\"game\":\"kx3\",\"state\":\"waiting\",\"random\":true,\"watch\":\"QQQ222\",\"p1\":{\"name\":\"r1\"}}," +
        "{\"game\":\"kx3\",\"state\":\"playing\",\"random\":true,\"code\":\"ZZZ222\",\"watch\":\"QQQ333\","
        "\"p1\":{\"name\":\"r1\"},\"p2\":{\"name\":\"r2\"},\"score\":[1,2,3]}," +
        // Quick matches playing without a watch code: not listed, even one
        // marked locked (whose players would otherwise be read).
        "{\"game\":\"kx3\",\"state\":\"playing\",\"random\":true,\"watch\":\"\","
        "\"p1\":{\"name\":\"r3\"},\"p2\":{\"name\":\"r4\"}}," +
        "{\"game\":\"kx3\",\"state\":\"playing\",\"random\":true,\"locked\":true,\"watch\":\"QQQ44\","
        "\"p1\":{\"name\":\"r5\"},\"p2\":{\"name\":\"r6\"}}," +
        // A room without a first player: not listed.
        "{\"game\":\"kx3\",\"state\":\"waiting\",\"code\":\"GHJ234\",\"p1\":{\"name\":\"\"}}," +
        // A Rooms 2 room whose table lists only the second seat.
        "{\"game\":\"kx3\",\"v\":2,\"state\":\"playing\",\"room2\":{\"code\":\"kmn-234\",\"watch\":\"\"},"
        "\"name\":\"  two  \",\"table\":[{\"name\":\"\"},{\"name\":\"cy\",\"country\":\"FR\"}],\"line\":150,"
        "\"streak\":3,\"score\":[100,-1]}]";
    ASSERT_TRUE(lobby.configure("{\"online_rooms\":" + rows + "}"));
    const auto& got = refresh();
    EXPECT_EQ(online.lobby().rooms_state, 1);
    EXPECT_TRUE(online.lobby().watch_feature);
    EXPECT_EQ(online.lobby().you, "DE");
    ASSERT_EQ(got.size(), 3u);

    EXPECT_EQ(got[0].code, "ABC234");
    EXPECT_EQ(got[0].name, "MY ROOM");
    EXPECT_EQ(got[0].names[0], "BO");
    EXPECT_EQ(got[0].countries[0], "SE");
    EXPECT_EQ(got[0].line, 2);
    EXPECT_EQ(got[0].score[1], 2);
    EXPECT_EQ(got[0].watchers, 4);
    EXPECT_EQ(got[0].region, "eu");

    EXPECT_TRUE(got[1].random);
    EXPECT_TRUE(got[1].playing);
    EXPECT_EQ(got[1].code, "");  // a quick match has no room code
    EXPECT_EQ(got[1].watch, "QQQ333");
    EXPECT_EQ(got[1].score[0], 0);  // three scores: none taken
    EXPECT_EQ(got[1].score[1], 0);

    EXPECT_TRUE(got[2].v2);
    EXPECT_EQ(got[2].code, "KMN234");
    EXPECT_EQ(got[2].name, "TWO");
    EXPECT_EQ(got[2].names[0], "CY");
    EXPECT_EQ(got[2].countries[0], "FR");
    EXPECT_EQ(got[2].names[1], "");
    EXPECT_FALSE(got[2].playing);  // only one player named
    EXPECT_EQ(got[2].line, 99);
    EXPECT_EQ(got[2].streak, 3);
    EXPECT_EQ(got[2].score[0], 99);
    EXPECT_EQ(got[2].score[1], 0);
}

// The list holds at most 100 rows: a 101st matching room is dropped, and
// rooms of another game do not count against the limit.
TEST_F(Rooms, AHundredRowsAtMost)
{
    for (const int n : {100, 101}) {
        std::string rows = "[{\"game\":\"kx3bn\",\"state\":\"waiting\",\"code\":\"DEF234\",\"p1\":{\"name\":\"x\"}}";
        for (int i = 0; i < n; ++i)
            rows += "," + room("");
        ASSERT_TRUE(lobby.configure("{\"online_rooms\":" + rows + "]}"));
        EXPECT_EQ(refresh().size(), 100u) << n << " rooms";
    }
}

TEST_F(Rooms, VersionMovesOnRealChangesOnlyAndFailuresKeepTheListOnce)
{
    ASSERT_TRUE(lobby.configure("{\"online_rooms\":[" + room("") + "]}"));
    refresh();
    const uint32_t v1 = online.lobby().rooms_version;
    ASSERT_EQ(online.lobby().rooms.size(), 1u);

    // Without force, a second call within 15 s asks nothing.
    lobby.clear_requests();
    online.rooms_list(settings, false);
    EXPECT_FALSE(online.lobby().rooms_fetch);

    ASSERT_TRUE(lobby.configure("{\"online_rooms\":[" + room(",\"since\":99") + "]}"));
    refresh();
    EXPECT_EQ(online.lobby().rooms_version, v1);  // "since" alone
    ASSERT_TRUE(lobby.configure("{\"online_rooms\":[" + room(",\"watchers\":9") + "]}"));
    refresh();
    EXPECT_EQ(online.lobby().rooms_version, v1 + 1);

    // Every shown field of a row moves the version on, and moves it back.
    const std::string two = ",\"p2\":{\"name\":\"cy\",\"country\":\"FR\"}";
    const char* const changes[] = {
        ",\"state\":\"playing\"", ",\"older\":true", ",\"locked\":true", ",\"name\":\"your room\"",
        ",\"code\":\"DEF234\"", ",\"watch\":\"QQQ333\"", ",\"p1\":{\"name\":\"al\",\"country\":\"SE\"}",
        ",\"p2\":{\"name\":\"di\",\"country\":\"FR\"}", ",\"p1\":{\"name\":\"bo\",\"country\":\"NO\"}",
        ",\"p2\":{\"name\":\"cy\",\"country\":\"DE\"}", ",\"region\":\"na\"", ",\"score\":[0,2]",
        ",\"score\":[1,3]", ",\"round\":4", ",\"queue\":3",
    };
    // The answers are handed in as if the lobby had given them.
    auto take = [&](const std::string& row) {
        auto f = std::make_shared<online_core::Fetch>();
        f->status = 200;
        f->body = "{\"rooms\":[" + row + "]}";
        f->done.store(true);
        online.lobby().rooms_fetch = f;
        online.rooms_list(settings, false);
    };
    take(room(two));
    ASSERT_EQ(online.lobby().rooms.size(), 1u);
    for (const char* change : changes) {
        const uint32_t before = online.lobby().rooms_version;
        take(room(two + change));
        EXPECT_EQ(online.lobby().rooms_version, before + 1) << change;
        take(room(two));
        EXPECT_EQ(online.lobby().rooms_version, before + 2) << change;
    }
    // A Rooms 2 row's streak and line, and the row's kind itself: a room of
    // the first kind with the same code, watch code, name, player and line.
    const std::string room2 = "{\"game\":\"kx3\",\"v\":2,\"state\":\"waiting\",\"room2\":{\"code\":\"ABC234\","
                              "\"watch\":\"QQQ333\"},\"name\":\"den\",\"table\":[{\"name\":\"bo\",\"country\":\"SE\"}],"
                              "\"line\":2,\"streak\":0";
    const std::string first_kind = room(",\"watch\":\"QQQ333\",\"name\":\"den\",\"score\":[0,0],\"round\":0,"
                                        "\"watchers\":0,\"region\":\"\"");
    const std::string changes2[] = {room2 + ",\"streak\":5}", room2 + ",\"line\":3}", first_kind};
    take(room2 + "}");
    ASSERT_EQ(online.lobby().rooms.size(), 1u);
    ASSERT_TRUE(online.lobby().rooms[0].v2);
    for (const std::string& change : changes2) {
        const uint32_t before = online.lobby().rooms_version;
        take(change);
        ASSERT_EQ(online.lobby().rooms.size(), 1u) << change;
        EXPECT_EQ(online.lobby().rooms_version, before + 1) << change;
        take(room2 + "}");
        EXPECT_EQ(online.lobby().rooms_version, before + 2) << change;
    }
    online.lobby().rooms_fetch.reset();

    lobby.inject({.path = "/v1/online", .status = 500, .body = "x", .times = 2});
    refresh();
    EXPECT_EQ(online.lobby().rooms_state, 2);
    EXPECT_EQ(online.lobby().rooms.size(), 1u);  // the first failure keeps the rows
    refresh();
    EXPECT_TRUE(online.lobby().rooms.empty());
    EXPECT_EQ(online.lobby().rooms_failures, 2);
    refresh();
    EXPECT_EQ(online.lobby().rooms_state, 1);
    EXPECT_EQ(online.lobby().rooms.size(), 1u);

    // A lobby of "none" turns the list off.
    settings.lobby = "none";
    EXPECT_TRUE(online.rooms_list(settings, true).size() == 1u);
    EXPECT_FALSE(online.lobby().rooms_fetch);
}

// The count of players searching is asked of the lobby at most every 30 s
// while no activity runs, and never of a lobby set to "none".
TEST_F(Rooms, ThePlayersSearchingAreCountedAtTheLobby)
{
    lobby.inject({.path = "/v1/random/count", .body = "{\"players\":7}"});
    online.players_online(settings);
    ASSERT_TRUE(wait_until([&] { return online.players_online(settings) == 7; }));
    const auto asked = lobby.requests("/v1/random/count");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].body, "{\"game\":\"kx3\",\"version\":\"v0.1.7-online-preview\",\"content\":\"0000000000000077\"}");

    ASSERT_TRUE(wait_until([&] { return !online.lobby().players_busy->load(); }));
    OnlineSettings none = settings;
    none.lobby = "none";
    online.lobby().players_asked_ms = 0;
    ASSERT_TRUE(lobby.clear_requests());
    online.players_online(none);
    EXPECT_FALSE(online.lobby().players_busy->load()) << "nothing asked";
    // Nor while an activity runs.
    online.activity().mode = 2;
    online.players_online(settings);
    EXPECT_FALSE(online.lobby().players_busy->load()) << "nothing asked";
    online.activity().mode = 0;
    ASSERT_TRUE(Online::settle_requests(5000));
    EXPECT_TRUE(lobby.requests("/v1/random/count").empty());
}

TEST_F(Rooms, ATypedCodeIsAskedAboutThenJoinedOrRefused)
{
    tr::line error;
    EXPECT_FALSE(online.enter_code(settings, "ab-12", error));
    EXPECT_EQ(error.en(), "A code is 6 letters and numbers (like KXQ-4M7).");
    EXPECT_EQ(online.activity().serial, 0);

    // A lobby that is neither HTTPS nor on this machine is not asked.
    OnlineSettings plain = settings;
    plain.lobby = "http://lobby.example.org";
    error = tr::line();
    EXPECT_FALSE(online.enter_code(plain, "abc-234", error));
    EXPECT_EQ(error.id, tr::LOBBY_NOT_HTTPS.id);
    EXPECT_FALSE(online.lobby().peek_fetch);
    EXPECT_EQ(online.activity().mode, 0);
    EXPECT_FALSE(online.activity().lobby);

    // The lobby knows no such room: 404, so the code is joined as a room code.
    ::testing::internal::CaptureStderr();
    const bool entered = online.enter_code(settings, "abc-234", error);
    const std::string logged = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(entered);
    EXPECT_NE(logged.find("online: the code ABC-234: asking the lobby what it is\n"), std::string::npos) << logged;
    EXPECT_EQ(online.activity().mode, 2);
    EXPECT_EQ(online.activity().lobby_step, 4);
    ASSERT_TRUE(wait_until([&] {
        online.poll(online.activity().now_ms);
        return !online.lobby().peek_fetch;
    }));
    EXPECT_EQ(online.activity().kind, 2);
    EXPECT_EQ(online.activity().mode, 2);
    EXPECT_EQ(online.activity().lobby_step, 1);
    EXPECT_EQ(online.activity().room_code, "ABC234");
    EXPECT_TRUE(online.match().room_link);
    EXPECT_TRUE(online.lobby().job);
    keep();
    EXPECT_EQ(lobby.requests("/v1/peek").at(0).body, "{\"code\":\"ABC234\"}");

    // A lobby in trouble: the failure text, at step 4, and a notice.
    lobby.inject({.path = "/v1/peek", .status = 500, .body = "oops"});
    ASSERT_TRUE(online.enter_code(settings, "ABC234", error));
    ASSERT_TRUE(wait_until([&] {
        online.poll(online.activity().now_ms);
        return !online.lobby().peek_fetch;
    }));
    EXPECT_EQ(online.activity().failure.en(), "The online service had a problem (500): try again in a moment.");
    EXPECT_EQ(online.activity().failure_step, 4);
    EXPECT_EQ(online.activity().mode, 0);
    Online::Notice n;
    ASSERT_TRUE(online.next_notice(n));
    EXPECT_EQ(n.kind, 2);
}

// What the lobby says a typed code is decides what starts, once the pass's
// poll takes the answer: a match that may be watched is watched, a room
// (waiting, or one the lobby does not know) is joined by its code.
TEST_F(Rooms, ThePollStartsWhatATypedCodeTurnsOutToBe)
{
    struct Row {
        const char* what;
        int status;
        const char* body;
        int mode, kind;
    };
    const Row rows[] = {
        {"a match being played, open to watchers", 200, "{\"state\":\"playing\",\"watch\":true}", 4, 6},
        {"a match being played, closed to watchers", 200, "{\"state\":\"playing\",\"watch\":false}", 2, 2},
        {"a room waiting for its guest", 200, "{\"state\":\"waiting\",\"watch\":false}", 2, 2},
        {"a code the lobby does not know", 404, "{\"error\":\"no_room\"}", 2, 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        lobby.inject({.path = "/v1/peek", .status = r.status, .body = r.body});
        tr::line error;
        ASSERT_TRUE(online.enter_code(settings, "kmn-234", error));
        ASSERT_TRUE(wait_until([&] {
            online.poll(online.activity().now_ms);
            return !online.lobby().peek_fetch;
        }));
        EXPECT_EQ(online.activity().mode, r.mode);
        EXPECT_EQ(online.activity().kind, r.kind);
        if (r.kind == 6) {
            EXPECT_EQ(online.watch_code_text(), "KMN-234");
        } else {
            EXPECT_EQ(online.activity().room_code, "KMN234");
            EXPECT_EQ(online.activity().lobby_step, 1);
        }
        keep();
        online.stop();
    }

    // A match to watch that cannot be watched here (no game files known):
    // the failure is told as the failures of a start are.
    lobby.inject({.path = "/v1/peek", .body = "{\"state\":\"playing\",\"watch\":true}"});
    tr::line error;
    ASSERT_TRUE(online.enter_code(settings, "kmn-234", error));
    online.match().identity.game.clear();
    online.activity().notices.clear();
    ASSERT_TRUE(wait_until([&] {
        online.poll(online.activity().now_ms);
        return !online.lobby().peek_fetch;
    }));
    EXPECT_EQ(online.activity().mode, 0);
    EXPECT_EQ(online.activity().failure.id, int(tr::ONLINE_NOT_READY.id));
    ASSERT_EQ(online.activity().notices.size(), 1u);
    EXPECT_EQ(online.activity().notices[0].kind, 2);
    EXPECT_EQ(online.activity().notices[0].text.id, int(tr::ONLINE_NOT_READY.id));
}

// Watching is offered in the browser only when the lobby's list says
// "features": {"watch": true}; anything else leaves it off.
TEST_F(Rooms, WatchingIsOfferedOnlyWhenTheListSaysSo)
{
    struct Row {
        const char* features;
        bool watch;
    };
    const Row rows[] = {
        {",\"features\":{\"watch\":true}", true},  {",\"features\":{\"watch\":false}", false},
        {"", false},                               {",\"features\":{\"watch\":\"yes\"}", false},
        {",\"features\":{\"watch\":1}", false},    {",\"features\":true", false},
    };
    for (const Row& r : rows) {
        auto f = std::make_shared<online_core::Fetch>();
        f->status = 200;
        f->body = std::string("{\"rooms\":[]") + r.features + "}";
        f->done.store(true);
        online.lobby().rooms_fetch = f;
        online.lobby().watch_feature = !r.watch;
        online.rooms_list(settings, false);
        EXPECT_EQ(online.lobby().watch_feature, r.watch) << r.features;
    }
    online.lobby().rooms_fetch.reset();
}

TEST_F(Rooms, LobbyStartsCheckTheAddressAndTheCode)
{
    tr::line error;
    ASSERT_TRUE(online.find_random(settings, error));
    keep();
    EXPECT_TRUE(online.activity().quick);
    EXPECT_EQ(online.activity().kind, 5);
    const int32_t serial = online.activity().serial;

    // A bad room code changes nothing: the quick match goes on.
    EXPECT_FALSE(online.join_room(settings, "ABC23", error, false));
    EXPECT_EQ(error.en(), "A room code is 6 letters and numbers (like KXQ-4M7): the host's Online page shows it.");
    EXPECT_EQ(online.activity().serial, serial);
    EXPECT_EQ(online.activity().kind, 5);
    EXPECT_TRUE(online.match().room_link);

    struct Row {
        std::string lobby;
        const char* english;
    };
    const Row rows[] = {
        {"http://198.51.100.9:8787", "The lobby's address (settings.ini's online_lobby) must start with https://."},
        {"HTTPS://lobby.example", "The lobby's address (settings.ini's online_lobby) must start with https://."},
        {"http://127.0.0.1:1@elsewhere", "The lobby's address (settings.ini's online_lobby) must start with https://."},
    };
    // Hosting, joining by code and a quick match alike.
    for (const Row& r : rows) {
        OnlineSettings s = settings;
        s.lobby = r.lobby;
        for (int start = 0; start < 3; ++start) {
            error = tr::line();
            const bool began = start == 0   ? online.host_room(s, error, "")
                               : start == 1 ? online.join_room(s, "abc-234", error, false)
                                            : online.find_random(s, error);
            EXPECT_FALSE(began) << r.lobby << " " << start;
            EXPECT_EQ(error.en(), r.english) << r.lobby << " " << start;
            EXPECT_EQ(online.activity().mode, 0);
            EXPECT_FALSE(online.match().room_link);
        }
    }
}

TEST_F(Rooms, TheRelayJobTakesTheFirstServerThatResolves)
{
    ASSERT_TRUE(lobby.configure(
        "{\"country\":\"PT\",\"turn_servers\":[{\"host\":\"no-such-host.invalid\",\"port\":3478,\"username\":\"u1\","
        "\"credential\":\"c1\"},{\"host\":\"127.0.0.1\",\"port\":1e9,\"username\":\"u2\",\"credential\":\"c2\"}]}"));
    tr::line error;
    ASSERT_TRUE(online.join_room(settings, "abc-234", error, false));
    keep();
    ASSERT_TRUE(wait_until([&] { return online.lobby().job->done.load(); }, 15000));
    EXPECT_EQ(online.lobby().job->status, 200);
    EXPECT_EQ(online.lobby().job->country, "PT");
    EXPECT_EQ(online.lobby().job->turn, "127.0.0.1:65535");
    EXPECT_EQ(online.lobby().job->user, "u2");
    EXPECT_EQ(online.lobby().job->credential, "c2");
    EXPECT_EQ(online.lobby().job->stun, "127.0.0.1:3478");
    EXPECT_EQ(lobby.requests("/v1/turn").at(0).body,
              "{\"game\":\"kx3\",\"version\":\"v0.1.7-online-preview\",\"content\":\"0000000000000077\"}");
}

}  // namespace
