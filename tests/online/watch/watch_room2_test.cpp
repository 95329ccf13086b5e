// Watching the table of a Rooms 2 room: a member waiting in the room's line
// watches the table's match by the room's watch code through the stand-in
// lobby, lets a stalled replay go and takes the match up again, lets the
// finished match go when the next pair connects and follows the table's next
// match; a table match that never comes is given up on with the room kept,
// and the 30 s that count for it. Also the cells shown over a watched match, the "next in line" cell, and
// which typed codes name a Rooms 2 room of the rooms list.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "board/halden.h"
#include "network/web/http.h"
#include "network/web/json.h"
#include "online/online.h"
#include "online/watch/spectator.h"
#include "online/watch/view.h"
#include "online/rooms2/room2_fixture.h"
#include "watch_lobby_fixture.h"
#include "watch_match.h"

using kxnet::watch::Spectator;
using watchtest::ViewerToy;
using watchtest::WatchedMatch;

namespace {

// A player of the room who talks to the lobby directly.
struct Player {
    std::string mid, mkey;
};

struct RoomTable : room2test::Room2Lobby {
    watchtest::LobbyUploads up{lobby};
    ViewerToy game{4096, 0x3333};
    room2test::Member* me = nullptr;
    std::string code;
    Player ana, bo, cy;

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(Room2Lobby::SetUp());
        me = &member("VIEWER");
        me->online.match().identity.version = "1.4.0";
        me->online.match().identity.content = 0x1234567890abcdefull;
        me->online.watching().watch_game = &game;
    }

    kxnet::json::Value post(const std::string& path, const std::string& body)
    {
        kxnet::http::Reply r = kxnet::http::request("POST", lobby.base_url() + path, body, 10000, 65536);
        kxnet::json::Value v;
        EXPECT_TRUE(kxnet::json::parse(r.body, v)) << path << ": " << r.status << " " << r.body;
        return v;
    }
    static std::string me_json(const std::string& name)
    {
        return R"({"game":"kx3","version":"1.4.0","content":"1234567890abcdef","name":")" + name +
               R"(","cands":[],"relay":"","watchable":true,"caps":[],"rb":6)";
    }
    std::string body(const Player& p, const std::string& extra) const
    {
        return "{\"code\":\"" + code + "\",\"mid\":\"" + p.mid + "\",\"mkey\":\"" + p.mkey + "\"" + extra + "}";
    }
    void op(const Player& p, const std::string& name, const std::string& fields)
    {
        kxnet::json::Value v = post("/v2/room/" + name, body(p, fields));
        ASSERT_FALSE(online_detail::json_is(v["ok"], false)) << name << " refused";
    }
    void enter(Player& p, const std::string& name)
    {
        kxnet::json::Value v = post("/v2/room/enter", me_json(name) + ",\"code\":\"" + code + "\"}");
        p = {v["mid"].text, v["mkey"].text};
        ASSERT_FALSE(p.mid.empty());
    }

    // ANA creates the room and BO sits down opposite; CY waits in line ahead
    // of this member. The uploads go under the room's watch code with the
    // key the lobby gives the host's seat.
    void open_table()
    {
        kxnet::json::Value c = post("/v2/room/create", me_json("ANA") +
                                                           R"(,"listed":true,"rules":{"side":false,"zelvra":false,)"
                                                           R"("custom":false,"max":0,"stage":true,"change":false}})");
        code = c["code"].text;
        ana = {c["mid"].text, c["mkey"].text};
        up.w = c["wid"].text;
        ASSERT_EQ(up.w.size(), 6u);
        ASSERT_NO_FATAL_FAILURE(enter(bo, "BO"));
        ASSERT_NO_FATAL_FAILURE(enter(cy, "CY"));
        up.k = post("/v2/room/poll", body(ana, ""))["state"]["you"]["seat"]["wkey"].text;
        ASSERT_EQ(up.k.size(), 32u);
        tr::line err;
        ASSERT_TRUE(me->online.room2_enter(me->settings, code, err, false)) << err.en();
        ASSERT_TRUE(me->entered());
        ASSERT_TRUE(me->until([&] { return me->online.rooms2().room2 && me->online.rooms2().room2->have_state && me->socket_open(); }));
        ASSERT_EQ(me->online.rooms2().room2->pos, 2);
        ASSERT_EQ(me->online.rooms2().room2->watch, up.w);
    }
    // The member asks to watch the table, as the room page's WATCH does; the
    // room starts watching its watch code.
    void watch_table()
    {
        me->online.room2_watch(true);
        if (me->online.activity().mode != 4)
            me->online.watching().watch_begin(me->online.rooms2().room2->watch);
        ASSERT_EQ(me->online.activity().mode, 4);
        ASSERT_EQ(me->online.watching().watch_code, up.w);
    }
    void start_match(WatchedMatch& m)
    {
        up.host(m);
        ASSERT_NO_FATAL_FAILURE(m.connect());
        m.feed.start.meta.terms = "1.4.0";
        m.feed.start.meta.snap = false;
    }
    // One frame of this member on its own clock: a poll and a replay step.
    void view_frame(int sleep_us = 300)
    {
        me->keep_jobs();
        me->now += 1000.0 / 57.52416;
        me->online.poll(me->now);
        me->online.step(0);
        if (sleep_us) std::this_thread::sleep_for(std::chrono::microseconds(sleep_us));
    }
    void both(WatchedMatch& m)
    {
        m.frame();
        view_frame(0);
    }
    // Frames until `done`, at most `ms` of this member's clock, the log looked
    // at every second. With `real_time` set the member's clock never runs
    // ahead of the real one: the lobby's answers and the live stream come in
    // real time, and a clock that outran them would time the watched match
    // out while its frames are still on their way.
    bool real_time = false;
    template <class Done>
    bool frames_until(Done done, double ms, WatchedMatch* m = nullptr)
    {
        const double from = me->now;
        const auto start = std::chrono::steady_clock::now();
        while (me->now - from < ms) {
            if (m)
                both(*m);
            else
                view_frame();
            if (done())
                return true;
            if (real_time) {
                const double real =
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
                if (me->now - from > real)
                    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(me->now - from - real));
            }
        }
        return false;
    }
    bool notice(int kind)
    {
        bool seen = false;
        for (Online::Notice n; me->online.next_notice(n);)
            seen = seen || n.kind == kind;
        return seen;
    }
    const online_watch::View& v() const { return *me->online.watching().view; }
};

}  // namespace

TEST_F(RoomTable, AMemberInLineWatchesTheTableAndFollowsItsNextMatch)
{
    real_time = true;
    ASSERT_NO_FATAL_FAILURE(open_table());
    ASSERT_NO_FATAL_FAILURE(op(ana, "started", ",\"n\":1"));
    WatchedMatch m1;
    ASSERT_NO_FATAL_FAILURE(start_match(m1));
    ASSERT_NO_FATAL_FAILURE(m1.play(300));
    ASSERT_NO_FATAL_FAILURE(watch_table());
    Online& o = me->online;
    ASSERT_TRUE(frames_until([&] { return o.watch_step() == 3; }, 60000, &m1)) << o.watch_status();
    EXPECT_EQ(v().watch_match, m1.feed.start.match);
    EXPECT_EQ(o.rooms2().room2->phase, "PLAYING");
    EXPECT_EQ(o.rooms2().room2->watch_pairs, o.rooms2().room2->pairs) << "the seatings watched are noted when the match is taken up";

    // The players' frames stop coming: 6 s after its last frame the caught-up
    // replay is let go, and the match still played is taken up again from its start.
    EXPECT_FALSE(o.match().game.sound_queue) << "heard while in step";
    ASSERT_TRUE(frames_until([&] { return logged_line(": no frame for 6 s: let go"); }, 20000));
    EXPECT_EQ(o.activity().mode, 4);
    EXPECT_TRUE(o.match().game.sound_queue) << "the replay taken up again catches up unheard";
    ASSERT_TRUE(frames_until([&] { return o.watch_step() == 3; }, 60000, &m1)) << o.watch_status();
    EXPECT_EQ(v().watch_match, m1.feed.start.match);

    // ANA wins: BO goes to the back of the line and CY sits down. The ended
    // replay is let go while the next pair connects; the member stays in line.
    m1.finish();
    ASSERT_NO_FATAL_FAILURE(op(ana, "result", ",\"winner\":\"a\",\"n\":1"));
    ASSERT_TRUE(frames_until([&] { return o.rooms2().room2->phase == "CONNECTING" && !o.watching().spectator; }, 60000))
        << o.rooms2().room2->phase << " " << o.watch_status();
    EXPECT_TRUE(logged_line(": the next pair connecting: the last match let go"));
    EXPECT_EQ(o.activity().mode, 4);
    EXPECT_EQ(o.rooms2().room2->seat_b.name, "CY");
    EXPECT_EQ(o.rooms2().room2->pos, 1);

    // The table's next match, under the same watch code, is taken up.
    ASSERT_NO_FATAL_FAILURE(op(ana, "started", ",\"n\":2"));
    WatchedMatch m2;
    ASSERT_NO_FATAL_FAILURE(start_match(m2));
    ASSERT_NO_FATAL_FAILURE(m2.play(200));
    ASSERT_TRUE(frames_until([&] { return v().watch_match == m2.feed.start.match && o.watch_step() == 3; }, 60000, &m2))
        << o.watch_status();
    EXPECT_TRUE(logged_line(": their next match"));
    EXPECT_EQ(o.activity().mode, 4);
    EXPECT_TRUE(o.rooms2().room2 != nullptr);
    EXPECT_FALSE(notice(2));
    EXPECT_FALSE(notice(7));
    EXPECT_TRUE(up.log.empty()) << up.log;
}

TEST_F(RoomTable, ATableMatchThatNeverComesIsGivenUpWithTheRoomKept)
{
    ASSERT_NO_FATAL_FAILURE(open_table());
    ASSERT_NO_FATAL_FAILURE(watch_table());
    Online& o = me->online;
    // While the pair connects there is nothing to time, and inside a room no
    // two-minute limit ends watching.
    EXPECT_FALSE(frames_until([&] { return o.activity().mode != 4; }, 130000));
    EXPECT_EQ(o.rooms2().room2->phase, "CONNECTING");
    EXPECT_FALSE(notice(2));

    // The match is played but nothing of it reaches the lobby: 30 s later
    // watching is given up, the room stays and asks for no more watching.
    ASSERT_NO_FATAL_FAILURE(op(ana, "started", ",\"n\":1"));
    ASSERT_TRUE(frames_until([&] { return o.rooms2().room2->phase == "PLAYING"; }, 10000));
    const double playing = me->now;
    ASSERT_TRUE(frames_until([&] { return o.activity().mode != 4; }, 40000));
    EXPECT_GT(me->now - playing, 29900.0);
    EXPECT_LT(me->now - playing, 31000.0);
    EXPECT_TRUE(notice(7));
    EXPECT_TRUE(logged_line(": no frame caught up in 30 s (no match had): let go"));
    ASSERT_TRUE(o.rooms2().room2 != nullptr);
    EXPECT_FALSE(o.rooms2().room2->watch_wanted);
    EXPECT_EQ(o.rooms2().room2->pos, 2);
}

// ---- the give-up, the cells and the codes, over records built by hand ----

namespace {

struct Cells : ::testing::Test {
    ViewerToy game{4096, 0x3333};
    hdn::Halden board;
    Online online{board};

    // Watching a replay in `state` at the score `a`-`b` between ANA and BO.
    void watching(uint32_t state, uint8_t a, uint8_t b, bool started = true)
    {
        online.watching().view = std::make_shared<online_watch::View>();
        online.watching().view->watch_meta.p1 = "ANA";
        online.watching().view->watch_meta.p2 = "BO";
        online.watching().view->watch_watchers = 7;
        online.activity().mode = 4;
        online.watching().spectator.reset(new Spectator(&game));
        online.watching().spectator->started = started;
        online.watching().spectator->state = state;
        online.watching().spectator->score = {a, b, 3, 0};
    }
};

}  // namespace

// The table plays and nothing of its match catches up here: 30 s from when
// nothing moved, watching is let go. A replay made meanwhile that is still at
// frame 0 does not start the count again; a frame played does.
using TableByHand = Cells;

TEST_F(TableByHand, AMatchThatNeverCatchesUpIsLetGo30sAfterNothingMoved)
{
    online_watch::Watch& w = online.watching();
    w.watch_game = &game;
    const std::string phase = "PLAYING";
    int dropped = 0;
    w.hooks.room_phase = [&]() -> const std::string* { return &phase; };
    w.hooks.room_watch_dropped = [&] { ++dropped; };
    struct Row {
        double replay_at, moved_at;  // when a replay is made, when it plays a frame (0: never)
        double still, over;          // times still watching, and let go
    };
    for (Row r : {Row{20000, 0, 31000, 31000.5}, Row{20000, 25000, 55000, 55000.5}}) {
        SCOPED_TRACE(r.moved_at);
        w.spectator.reset();
        w.view = std::make_shared<online_watch::View>();
        online.activity().mode = 4;
        dropped = 0;
        const auto at = [&](double t) {
            online.activity().now_ms = t;
            return w.watch_room2();
        };
        EXPECT_TRUE(at(1000));  // no replay yet: the count starts
        for (double t = 2000; t < r.still; t += 1000) {
            if (t == r.replay_at)
                w.spectator.reset(new Spectator(&game));
            if (t == r.moved_at)
                w.spectator->played = 1;
            ASSERT_TRUE(at(t)) << t;
        }
        EXPECT_TRUE(at(r.still));
        EXPECT_EQ(dropped, 0);
        EXPECT_FALSE(at(r.over));
        EXPECT_EQ(dropped, 1);
        EXPECT_EQ(online.activity().mode, 0);
    }
}

// A caught-up replay of the table with no new frame for more than 6 s is let
// go: a match still played is taken up again from its start, otherwise the
// lobby's next match is awaited. While the next pair connects, a replay
// that ended is let go at once; one still playing is kept.
TEST_F(TableByHand, AStalledOrEndedTableReplayIsLetGo)
{
    online_watch::Watch& w = online.watching();
    w.watch_game = &game;
    w.watch_code = "ABC234";
    std::string phase;
    w.hooks.room_phase = [&]() -> const std::string* { return &phase; };
    struct Row {
        const char* what;
        const char* phase;
        bool caught_up;
        uint32_t state;
        double kept_at, gone_at;  // times still kept, and let go (0: never in this case)
        uint64_t next;            // the match awaited once let go
        const char* line;
    };
    const uint64_t lobby_match = 0x77, watched = 0x66;
    const Row rows[] = {
        {"a stall while the table plays", "PLAYING", true, Spectator::playing, 16000, 16000.5, 0,
         ": no frame for 6 s: let go"},
        {"a stall once the table stopped playing", "DECIDED", true, Spectator::playing, 16000, 16000.5, lobby_match,
         ": no frame for 6 s: let go"},
        {"not caught up: no stall", "PLAYING", false, Spectator::catching, 17000, 0, 0, nullptr},
        {"the next pair connecting, the replay ended", "CONNECTING", false, Spectator::ended, 0, 10000, lobby_match,
         ": the next pair connecting: the last match let go"},
        {"the next pair connecting, the replay still playing", "CONNECTING", false, Spectator::playing, 17000, 0, 0,
         nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        phase = r.phase;
        watching(r.state, 0, 0);
        online_watch::View& v = *w.view;
        w.spectator->played = 5;
        v.progress_frame = 5;
        v.progress_ms = 10000;
        v.caught_up = r.caught_up;
        v.lobby_match = lobby_match;
        v.watch_match = watched;
        v.grew_ms = 1e18;  // not run dry
        online.match().game.sound_queue = false;
        const auto at = [&](double t) {
            online.activity().now_ms = t;
            return w.watch_room2();
        };
        if (r.kept_at > 0) {
            EXPECT_TRUE(at(r.kept_at));
            EXPECT_TRUE(w.spectator) << "kept at " << r.kept_at;
            EXPECT_EQ(v.watch_match, watched);
        }
        if (r.gone_at > 0) {
            testing::internal::CaptureStderr();
            EXPECT_TRUE(at(r.gone_at));
            const std::string log = testing::internal::GetCapturedStderr();
            EXPECT_FALSE(w.spectator);
            EXPECT_EQ(v.watch_match, r.next);
            EXPECT_FALSE(v.caught_up);
            EXPECT_TRUE(online.match().game.sound_queue) << "the next replay catches up unheard";
            EXPECT_NE(log.find(std::string("online: watching ABC-234") + r.line + "\n"), std::string::npos) << log;
        }
        EXPECT_EQ(online.activity().mode, 4);
    }
}

// Inside a room a watching failure ends only the watching: the room's table
// is watched again 5 s later, and nothing is kept or shown as this
// activity's failure.
TEST_F(TableByHand, AFailureInARoomEndsOnlyTheWatchingAndTriesAgainIn5s)
{
    online_watch::Watch& w = online.watching();
    const std::string phase = "PLAYING";
    std::vector<double> again;
    w.hooks.room_phase = [&]() -> const std::string* { return &phase; };
    w.hooks.room_watch_again = [&](double after_ms) { again.push_back(after_ms); };
    watching(Spectator::playing, 0, 0);
    w.watch_code = "ABC234";
    const auto serial = online.activity().serial;
    online.activity().now_ms = 9000;
    w.watch_failed(tr::line(tr::WATCH_LOBBY_GONE));
    EXPECT_EQ(again, std::vector<double>{5000});
    EXPECT_EQ(online.activity().mode, 0);
    EXPECT_FALSE(w.spectator);
    EXPECT_EQ(online.activity().serial, serial);
    EXPECT_TRUE(online.activity().failure.empty());
    Online::Notice n;
    EXPECT_FALSE(online.next_notice(n));
}

TEST_F(Cells, WatchingCellsByState)
{
    struct Row {
        const char* name;
        std::string room;  // a Rooms 2 room state, empty for none
        uint32_t state;
        uint8_t a, b;
        bool started;
        bool shown;
        std::string mid;
        int quality;
    };
    const std::string room = R"({"table":{"phase":"PLAYING","a":{"name":"ANA"},"b":{"name":"BO"}},"you":{"pos":1},"line":[{"name":"VIEWER"}]})";
    const Row rows[] = {
        {"live", "", Spectator::playing, 2, 1, true, true, "ANA  2\xE2\x80\x93" "1  BO", 0},
        {"buffering is fair", "", Spectator::buffering, 0, 0, true, true, "ANA  0\xE2\x80\x93" "0  BO", 1},
        {"catching up", "", Spectator::catching, 1, 0, true, true, "ANA  1\xE2\x80\x93" "0  BO", 0},
        {"ended", "", Spectator::ended, 2, 0, true, true, "ANA  2\xE2\x80\x93" "0  BO", 0},
        {"not started", "", Spectator::fresh, 0, 0, false, false, "", 0},
        {"a room before any round is won", room, Spectator::playing, 0, 0, true, true, "", 0},
        {"a room after a round", room, Spectator::playing, 0, 1, true, true, "ANA  0\xE2\x80\x93" "1  BO", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        online.rooms2().set_room2_test(row.room, "ABC234");
        watching(row.state, row.a, row.b, row.started);
        game_menu::net_cells cells;
        cells.name = "before";
        cells.ping_ms = 55;
        online.activity().now_ms = 5000;
        ASSERT_EQ(online.connection(cells, true), row.shown);
        EXPECT_EQ(online.watching().cells_wanted_ms, 5000.0);
        if (!row.shown) {
            EXPECT_EQ(cells.name, "before") << "the cells are left as they were";
            EXPECT_EQ(cells.ping_ms, 55);
            continue;
        }
        EXPECT_EQ(cells.name, "WATCHING");
        EXPECT_TRUE(cells.watching);
        EXPECT_EQ(cells.mid, row.mid);
        EXPECT_EQ(cells.quality, row.quality);
        EXPECT_EQ(cells.watchers, 7);
        EXPECT_EQ(online.watchers(), 7) << "the count the lobby last gave the viewer";
        EXPECT_EQ(cells.ping_ms, 0);
        EXPECT_FALSE(cells.detailed) << "a watcher has no connection figures";
        EXPECT_FALSE(cells.relay);
        EXPECT_EQ(cells.next, row.room.empty() ? "" : "VIEWER");
    }
    online.watching().spectator.reset();
    game_menu::net_cells cells;
    cells.name = "before";
    EXPECT_FALSE(online.connection(cells, false)) << "no replay taken up yet";
    EXPECT_EQ(cells.name, "before");
}

TEST_F(Cells, NextInLine)
{
    struct Row {
        const char* name;
        std::string state;
        std::string next;
        bool me;
    };
    const auto line = [](const char* you, const char* entries, const char* more = "") {
        return std::string(R"({"table":{"phase":"PLAYING","a":{"name":"ANA"},"b":{"name":"BO"}},"you":)") + you +
               R"(,"line":)" + entries + more + "}";
    };
    const Row rows[] = {
        {"third, the first ahead ready", line(R"({"pos":3})", R"([{"name":"CY"},{"name":"DEE","ready":false},{"name":"ME"}])"),
         "CY", false},
        {"third, nobody ahead ready", line(R"({"pos":3})",
                                            R"([{"name":"CY","ready":false},{"name":"DEE","ready":false},{"name":"ME"}])"),
         "ME", true},
        {"third but AWAY", line(R"({"pos":3,"ready":false})",
                                 R"([{"name":"CY","ready":false},{"name":"DEE"},{"name":"ME","ready":false}])"),
         "DEE", false},
        {"at the table", line(R"({"pos":0,"side":"a"})", R"([{"name":"CY"}])"), "CY", false},
        {"called by the ready check", line(R"({"pos":2})", R"([{"name":"CY"},{"name":"ME"}])",
                                            R"(,"ready":{"you":true,"pos":2,"deadline_ms":9000})"),
         "ME", true},
        {"nobody ready", line(R"({"pos":2,"ready":false})", R"([{"name":"CY","ready":false},{"name":"ME","ready":false}])"),
         "", false},
        {"only watching", line(R"({"pos":-1,"watcher":true})", R"([{"name":"CY"}])"), "CY", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        online.rooms2().set_room2_test(row.state, "ABC234");
        ASSERT_TRUE(online.rooms2().room2 && online.rooms2().room2->have_state);
        game_menu::net_cells cells;
        cells.next = "old";
        online.rooms2().room2_next_cell(cells);
        EXPECT_EQ(cells.next, row.next);
        EXPECT_EQ(cells.next_me, row.me);
    }

    // A room whose first state has not come leaves the cells alone.
    online.rooms2().set_room2_test(R"({"entering":true})", "ABC234");
    game_menu::net_cells cells;
    cells.next = "old";
    cells.next_me = true;
    online.rooms2().room2_next_cell(cells);
    EXPECT_EQ(cells.next, "old");
    EXPECT_TRUE(cells.next_me);
}

TEST_F(Cells, WhichCodesNameARooms2Room)
{
    Online::RoomRow v2;
    v2.v2 = true;
    v2.code = "ABC234";
    v2.watch = "QRS567";
    Online::RoomRow v2_idle;  // listed before any match: no watch code yet
    v2_idle.v2 = true;
    v2_idle.code = "XYZ789";
    Online::RoomRow older;
    older.code = "KMN234";
    older.watch = "PQR678";
    online.lobby().rooms = {v2, v2_idle, older};
    const struct {
        const char* code;
        bool want;
    } rows[] = {
        {"ABC234", true},  {"abc-234", true}, {"QRS-567", true}, {" qrs567 ", true}, {"XYZ789", true},
        {"KMN234", false}, {"PQR678", false}, {"ABC235", false}, {"", false},         {"IO01-", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(online.watching_room2(row.code), row.want) << "'" << row.code << "'";
}
