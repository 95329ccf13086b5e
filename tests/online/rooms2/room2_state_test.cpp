// Rooms 2 room states read into the record: ordering by sequence number,
// match number and time; the defaults and clamps of every read key; the
// change signature and the status line; match ends, the forfeit banner and
// the AWAY notices; and the HUD's accessors.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "board/halden.h"
#include "board/profile.h"
#include "online/online.h"
#include "online/null_link.h"
#include "online/watch/feed.h"

namespace {

class Room2State : public ::testing::Test {
protected:
    void SetUp() override
    {
        online.rooms2().set_room2_test("{}", "ABCDEF");
        ASSERT_TRUE(online.rooms2().room2);
        online.rooms2().room2->test = false;  // states through room2_apply as from the lobby
    }
    Online::Room2& r() { return *online.rooms2().room2; }
    // Applies a state and returns what was logged meanwhile.
    std::string apply(const std::string& json, double at_ms, bool* applied = nullptr)
    {
        ::testing::internal::CaptureStderr();
        const bool ok = online.rooms2().room2_test_state(json, at_ms);
        if (applied)
            *applied = ok;
        return ::testing::internal::GetCapturedStderr();
    }

    hdn::Halden board;
    Online online{board};
};

TEST_F(Room2State, OlderStatesAreDroppedBySeqOrByMatchAndTime)
{
    bool ok = false;
    apply(R"({"seq":7,"table":{"n":3},"watchers":1})", 1000, &ok);
    EXPECT_TRUE(ok);
    std::string log = apply(R"({"seq":5,"table":{"n":3},"watchers":9})", 2000, &ok);
    EXPECT_FALSE(ok);
    EXPECT_NE(log.find("Rooms 2: a state older than the last (seq 5): not applied"), std::string::npos) << log;
    EXPECT_EQ(r().watchers, 1);
    apply(R"({"seq":7,"table":{"n":3},"watchers":2})", 2000, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(r().watchers, 2);

    // A lower seq naming a newer match is taken, and its own time with it.
    apply(R"({"seq":1,"table":{"n":4},"watchers":3})", 500, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(r().state_time_ms, 500);
    EXPECT_EQ(r().max_n, 4);
}

TEST_F(Room2State, WithoutSeqTheMatchNumberAndTimeDecide)
{
    bool ok = false;
    apply(R"({"table":{"n":4},"watchers":1})", 10000, &ok);
    ASSERT_TRUE(ok);
    std::string log = apply(R"({"table":{"n":4},"watchers":5})", 9750, &ok);
    EXPECT_FALSE(ok);
    EXPECT_NE(log.find("(match 4, 250 ms): not applied"), std::string::npos) << log;
    log = apply(R"({"watchers":5})", 9750, &ok);
    EXPECT_FALSE(ok);
    EXPECT_NE(log.find("(match -1, 250 ms): not applied"), std::string::npos) << log;
    // An older match number is dropped even when stamped later.
    apply(R"({"table":{"n":3},"watchers":5})", 20000, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(r().watchers, 1);
    apply(R"({"table":{"n":4},"watchers":6})", 10000, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(r().watchers, 6);
}

// Matches are numbered from 0: the room's second match is newer than its
// first even when stamped earlier.
TEST_F(Room2State, TheSecondMatchIsNewerThanTheFirst)
{
    bool ok = false;
    apply(R"({"table":{"n":0},"watchers":1})", 30000, &ok);
    ASSERT_TRUE(ok);
    apply(R"({"table":{"n":1},"watchers":2})", 29000, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(r().watchers, 2);
    EXPECT_EQ(r().state_time_ms, 29000);
}

TEST_F(Room2State, NoObjectOrNoRecordIsNotApplied)
{
    bool ok = true;
    apply("[1,2]", 0, &ok);
    EXPECT_FALSE(ok);
    apply("{\"seq\":", 0, &ok);
    EXPECT_FALSE(ok);
    online.rooms2().set_room2_test("", "");
    EXPECT_FALSE(online.rooms2().room2);
    EXPECT_FALSE(online.rooms2().room2_test_state("{}", 0));
}

TEST_F(Room2State, ClosedEndsTheMembership)
{
    bool ok = true;
    apply(R"({"closed":true,"watchers":3})", 0, &ok);
    EXPECT_FALSE(ok);
    EXPECT_FALSE(online.rooms2().room2);
    Online::Notice n;
    ASSERT_TRUE(online.next_notice(n));
    EXPECT_EQ(n.kind, 6);
    EXPECT_EQ(n.text.en(), "The room was closed.");
}

TEST_F(Room2State, KeysReadWithDefaultsAndClamps)
{
    struct Row {
        const char* state;
        int ready_ms, pos, max, streak, n, ready_pos;
    };
    const Row rows[] = {
        {R"({})", 15000, -1, 0, 0, 0, 0},
        {R"({"room":{"ready_ms":500},"you":{"pos":-5}})", 1000, -1, 0, 0, 0, 0},
        {R"({"room":{"ready_ms":200000},"you":{"pos":3.9}})", 120000, 3, 0, 0, 0, 0},
        {R"({"room":{"ready_ms":"9000","rules":{"max":150}},"you":{"pos":"2"},"table":{"streak":12345,"n":-4}})",
         15000, -1, 99, 9999, 0, 0},
        {R"({"room":{"rules":{"max":7.7}},"you":{"pos":120},"table":{"n":2e12},"ready":{"pos":100}})", 15000, 99, 7,
         0, 1073741824, 99},
    };
    for (const Row& row : rows) {
        online.rooms2().room2.reset();
        online.rooms2().set_room2_test("{}", "ABCDEF");
        online.rooms2().room2_test_state(row.state, 0);
        EXPECT_EQ(r().ready_ms, row.ready_ms) << row.state;
        EXPECT_EQ(r().pos, row.pos) << row.state;
        EXPECT_EQ(r().rules.max, row.max) << row.state;
        EXPECT_EQ(r().streak, row.streak) << row.state;
        EXPECT_EQ(r().n, row.n) << row.state;
        EXPECT_EQ(r().ready_pos, row.ready_pos) << row.state;
    }
}

TEST_F(Room2State, PlayersSeatsWatchCodesAndRules)
{
    apply(R"({"room":{"name":"pit room","rules":{"side":true,"stage":false,"custom":true}},
              "table":{"a":{"name":"ann","country":"DE","ready":false},"b":{"country":"USA"}},
              "line":[7,{"name":"bo","country":"F"}],
              "watch":"QRSTUV",
              "you":{"seat":{"token":"t1","role":"host","side":"a","wkey":"0123456789abcdef0123456789ABCDEF",
                             "n":9,"peer":{"name":"bo","cands":["1.2.3.4:5",6,"7.8.9.10:11"],"relay":"r:1"}}}})",
          0);
    EXPECT_EQ(r().name, "PIT ROOM");
    EXPECT_TRUE(r().rules.known);
    EXPECT_TRUE(r().rules.side);
    EXPECT_FALSE(r().rules.stage);
    EXPECT_TRUE(r().rules.custom);
    EXPECT_FALSE(r().lobby_rules.custom);
    EXPECT_TRUE(r().lobby_rules.known);
    EXPECT_EQ(r().seat_a.name, "ANN");
    EXPECT_EQ(r().seat_a.country, "DE");
    EXPECT_FALSE(r().seat_a.ready);
    EXPECT_TRUE(r().has_b);
    EXPECT_EQ(r().seat_b.country, "");
    ASSERT_EQ(r().line.size(), 2u);
    EXPECT_EQ(r().line[0].name, "");
    EXPECT_TRUE(r().line[0].ready);
    EXPECT_EQ(r().line[1].country, "");
    EXPECT_EQ(r().watch, "QRSTUV");
    ASSERT_TRUE(r().seated);
    EXPECT_EQ(r().seat.wkey, "0123456789abcdef0123456789ABCDEF");
    EXPECT_EQ(r().seat.n, 9);
    EXPECT_EQ(r().seat.cands, (std::vector<std::string>{"1.2.3.4:5", "7.8.9.10:11"}));
    EXPECT_EQ(r().seat.relay, "r:1");

    // A seat with an empty token keeps the last seat's values; rules absent
    // keep theirs; a bad watch code or watch key is dropped.
    apply(R"({"table":{"n":1},"watch":"abc","you":{"seat":{"token":"","wkey":"12"}}})", 10);
    EXPECT_FALSE(r().seated);
    EXPECT_EQ(r().seat.token, "t1");
    EXPECT_EQ(r().seat.wkey, "0123456789abcdef0123456789ABCDEF");
    EXPECT_FALSE(r().rules.known);
    EXPECT_TRUE(r().rules.side);
    EXPECT_EQ(r().watch, "");
    apply(R"({"table":{"n":1},"you":{"seat":{"token":"t2","wkey":"xyz"}}})", 20);
    EXPECT_EQ(r().seat.wkey, "");
}

// The host of the table's session learns the watch key from a state: a match
// already being played is sent to the room's watchers from then on (also when
// an earlier feed of it had given up); one not yet begun is sent when it begins.
TEST_F(Room2State, AWatchKeyLearnedMidMatchStartsTheFeed)
{
    struct Row {
        const char* what;
        bool playing;
        bool given_up;  // a feed of this match began and gave up before
    };
    for (const Row& row : {Row{"playing", true, false}, Row{"connecting", false, false},
                           Row{"playing, the feed given up", true, true}}) {
        const bool playing = row.playing;
        SCOPED_TRACE(row.what);
        SetUp();
        kxtest::NullLink link;
        online.match().hosting = true;
        online.watching().watch_key.clear();
        online.activity().mode = playing ? 3 : 1;
        online.match().session = std::make_unique<kxnet::Session>(link, online.match().game, kxnet::Identity{}, kxnet::Config{}, true,
                                                          std::vector<uint8_t>{});
        if (row.given_up) {
            online.watching().feed = std::make_unique<kxnet::watch::Feed>();
            online.watching().feed->active = true;
            online.watching().feed->given_up = true;
        }
        r().in_session = true;
        r().session_token = "t1";
        apply(R"({"table":{"n":1},"watch":"QRSTUV",
                  "you":{"seat":{"token":"t1","role":"host","side":"a","wkey":"0123456789abcdef0123456789ABCDEF",
                                 "n":1,"peer":{"name":"bo","cands":["1.2.3.4:5"]}}}})",
              0);
        EXPECT_EQ(online.watching().watch_key, "0123456789abcdef0123456789ABCDEF");
        EXPECT_EQ(online.watching().watch_code, "QRSTUV");
        EXPECT_EQ(online.watching().feed_running(), playing);
        online.watching().watch_reset();
        online.match().session.reset();
    }
}

TEST_F(Room2State, RulesAndStatusLinesAreLoggedOnlyWhenNew)
{
    const std::string state =
        R"({"room":{"rules":{"max":0}},"table":{"phase":"PLAYING","a":{"name":"ann"},"b":{"name":"bo"},"streak":2,
            "holder":"a","n":5},"line":[{"name":"cy"},{"name":"di","ready":false}],"you":{"pos":2}})";
    std::string log = apply(state, 0);
    EXPECT_NE(log.find("Rooms 2: the room's rules, as the lobby has them: the winner may change side no, character no,"
                       " Zelvra no, players at most no limit, the challenger's stage select yes"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Rooms 2: room ABC-DEF: PLAYING ANN vs BO, streak 2 (a), match 5; line [CY,DI*]; "
                       "this player in line, 2 of 2\n"),
              std::string::npos)
        << log;
    const int changes = r().changes;
    EXPECT_EQ(apply(state, 1), "");
    EXPECT_EQ(r().changes, changes);

    // A pending READY op shows whatever the lobby's word; an AWAY after it hides it.
    Online::Room2Op op;
    op.op = "ready";
    r().ops.push_back(op);
    log = apply(R"({"table":{"n":5},"you":{"pos":1,"ready":false}})", 2);
    EXPECT_TRUE(r().ready);
    EXPECT_EQ(log.find("(AWAY)"), std::string::npos) << log;
    op.op = "away";
    r().ops.push_back(op);
    log = apply(R"({"table":{"n":5},"you":{"pos":1,"ready":false}})", 3);
    EXPECT_FALSE(r().ready);
    EXPECT_NE(log.find("this player in line, 1 of 0 (AWAY)"), std::string::npos) << log;
}

TEST_F(Room2State, TheSignatureCountsWhatThePageShows)
{
    apply(R"({"table":{"n":1,"phase":"PLAYING"},"watchers":1})", 0);
    int c = r().changes;
    struct Row {
        const char* state;
        bool changes;
    };
    const Row rows[] = {
        {R"({"table":{"n":1,"phase":"DECIDED"},"watchers":1})", false},  // the phase alone
        {R"({"table":{"n":2,"phase":"DECIDED"},"watchers":1})", false},  // the match number
        {R"({"table":{"n":2},"watchers":1,"ready":{"deadline_ms":5}})", true},  // a ready check
        {R"({"table":{"n":2},"watchers":1,"ready":{"deadline_ms":9}})", false}, // only its deadline
        {R"({"table":{"n":2},"watchers":2})", true},
        {R"({"table":{"n":2},"watchers":2,"line":[{"name":"x","ready":false}]})", true},
        {R"({"table":{"n":2},"watchers":2,"line":[{"name":"x","ready":true}]})", true},
        {R"({"table":{"n":2},"watchers":2,"line":[{"name":"x"}],"room":{"rules":{"side":true}}})", false},
        {R"({"table":{"n":2},"watchers":2,"line":[{"name":"x"}],"you":{"seat":{"token":"q"}}})", false},
    };
    double t = 1;
    for (const Row& row : rows) {
        bool ok = false;
        apply(row.state, t++, &ok);
        ASSERT_TRUE(ok) << row.state;
        EXPECT_EQ(r().changes, c + (row.changes ? 1 : 0)) << row.state;
        c = r().changes;
    }
    EXPECT_EQ(r().signature, "|||-|-||0|-1R|2|-|X//r|");
}

TEST_F(Room2State, AMatchEndIsTakenOnce)
{
    online.activity().now_ms = 1000;
    r().last_them = "BO";
    apply(R"({"table":{"n":3},"you":{"pos":0}})", 0);
    const std::string end = R"({"table":{"n":4,"last":{"n":3,"result":"forfeit","why":"left","winner":"a"}},
                                "you":{"pos":0}})";
    std::string log = apply(end, 1);
    EXPECT_NE(log.find("Rooms 2: match 3 ended: forfeit (left), side a\n"), std::string::npos) << log;
    std::string name;
    EXPECT_EQ(online.room2_banner(name), 5);
    EXPECT_EQ(name, "BO");
    log = apply(end, 2);
    EXPECT_EQ(log.find("ended"), std::string::npos) << log;

    // "last"."n" 0 is a match end; a forfeit told to a member in line sets no banner.
    online.rooms2().room2.reset();
    online.rooms2().set_room2_test("{}", "ABCDEF");
    r().last_them = "BO";
    log = apply(R"({"table":{"last":{"n":0,"result":"forfeit"}},"you":{"pos":2}})", 0);
    EXPECT_NE(log.find("Rooms 2: match 0 ended: forfeit\n"), std::string::npos) << log;
    EXPECT_EQ(online.room2_banner(name), 0);
}

TEST_F(Room2State, ASessionThatDidNotStartSetsAway)
{
    online.match().peer_name = "bo";
    apply(R"({"table":{"n":3},"you":{"pos":0}})", 0);
    std::string log = apply(
        R"({"table":{"n":4,"last":{"n":3,"result":"void","why":"connect","twice":true}},"you":{"pos":1,"ready":false}})",
        1);
    EXPECT_NE(log.find("Rooms 2: the lobby set this player AWAY (its session didn't start in time); the second time in a "
                       "row with BO: the two kept apart a while"),
              std::string::npos)
        << log;
    Online::Notice n;
    ASSERT_TRUE(online.next_notice(n));
    EXPECT_EQ(n.kind, 3);
    EXPECT_EQ(n.text.en().rfind("You and BO couldn't connect twice in a row: you're AWAY.", 0), 0u) << n.text.en();

    // The test hook's record never gets these notices.
    online.rooms2().set_room2_test(R"({"you":{"pos":0}})", "ABCDEF");
    online.rooms2().set_room2_test(R"({"table":{"last":{"n":1,"result":"void","why":"connect"}},"you":{"pos":1,"ready":false}})",
                          "ABCDEF");
    EXPECT_FALSE(online.next_notice(n));
}

// A refused seat stays refused while this side sits at it, and the
// session's seat takes the table's match number.
TEST_F(Room2State, ARefusalLastsWhileThisSideSitsAtTheRefusedSeat)
{
    struct Row {
        const char* you;
        bool refused;
        int32_t token_n;
    };
    const Row rows[] = {
        {R"({"pos":0,"seat":{"token":"s1","side":"a"}})", true, 5},
        {R"({"pos":0,"seat":{"token":"s2","side":"a"}})", false, -1},
        {R"({"pos":0,"seat":{"token":"","side":"a"}})", false, -1},  // no seat
        {R"({"pos":2})", false, -1},
    };
    r().test = true;  // the record only: no seat is taken up
    double at = 1000;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.you);
        r().refused = true;
        r().refused_token = "s1";
        r().seated = false;
        r().seat.token = "s1";  // a seat's values outlive it
        r().in_session = true;
        r().session_token = "s1";
        r().token_n = -1;
        bool ok = false;
        apply(std::string(R"({"table":{"n":5},"you":)") + row.you + "}", at += 1000, &ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(r().refused, row.refused);
        EXPECT_EQ(r().token_n, row.token_n);
    }
    // Out of the session, the seat's match number is left alone.
    r().in_session = false;
    r().refused = true;
    apply(R"({"table":{"n":6},"you":{"pos":0,"seat":{"token":"s1","side":"a"}}})", at += 1000);
    EXPECT_EQ(r().token_n, -1);
    EXPECT_TRUE(r().refused);
}

// The winner's sequence runs on this board for 55 s after the decision, or
// 25 s once more than 1437 frames have been confirmed since, while the last
// reading shows both players, or showed them less than 2 s ago with both
// still in the confirmed score.
TEST_F(Room2State, TheWinnersSequenceRunsWithinItsBounds)
{
    kxtest::NullLink link;
    online_match::Match& m = online.match();
    m.session = std::make_unique<kxnet::Session>(link, m.game, kxnet::Identity{}, kxnet::Config{}, true,
                                                 std::vector<uint8_t>{});
    ASSERT_EQ(m.session->confirmed(), 0u);
    // The base edition's board showing the winner's sequence (mode 7).
    board.profile = hdn::KX3_TAV;
    board.ram.assign(8u << 20, 0);
    auto mode = [&](uint8_t v) { board.ram[board.profile->mode_addr ^ 3] = v; };
    mode(7);
    online.activity().mode = 3;
    r().in_session = true;
    r().win_armed = true;
    r().win_ms = 100000;
    auto at = [&](double since) {
        online.activity().now_ms = r().win_ms + since;
        return online.rooms2().room2_win_sequence();
    };
    struct Row {
        int32_t frames_since;
        double since;
        bool runs;
    };
    const Row rows[] = {
        {0, 0, true},        {0, 24999, true},    {0, 54999, true},     {0, 55000, false},
        {1437, 54999, true}, {1438, 24999, true}, {1438, 25000, false},
    };
    m.score.seen[2] = 3;
    for (const Row& row : rows) {
        r().win_frames = -row.frames_since;
        EXPECT_EQ(at(row.since), row.runs) << row.frames_since << " frames, " << row.since << " ms";
    }
    r().win_frames = 0;
    mode(3);
    EXPECT_FALSE(at(0));
    mode(7);

    // Not armed, out of the session or of the match: no sequence.
    r().win_armed = false;
    EXPECT_FALSE(at(0));
    r().win_armed = true;
    r().in_session = false;
    EXPECT_FALSE(at(0));
    r().in_session = true;
    online.activity().mode = 4;
    EXPECT_FALSE(at(0));
    online.activity().mode = 3;
    r().win_ms = 0;
    EXPECT_FALSE(at(0));
    r().win_ms = 100000;

    // A player gone from the reading: 2 s of grace from the first look
    // while the confirmed score still has both.
    m.confirmed_score.score.players = 3;
    m.score.seen[2] = 1;
    EXPECT_TRUE(at(1000));
    EXPECT_TRUE(at(2999));
    EXPECT_FALSE(at(3000));
    m.score.seen[2] = 3;  // both shown again: the grace starts over
    EXPECT_TRUE(at(3000));
    m.score.seen[2] = 2;
    EXPECT_TRUE(at(4000));
    EXPECT_TRUE(at(5999));
    EXPECT_FALSE(at(6000));
    m.score.seen[2] = 3;
    EXPECT_TRUE(at(6000));
    m.confirmed_score.score.players = 1;
    m.score.seen[2] = 1;
    EXPECT_FALSE(at(6001));
    m.confirmed_score.score.players = 3;
    mode(3);
    EXPECT_FALSE(at(6002));

    online.activity().mode = 0;
    m.session.reset();
}

TEST_F(Room2State, EnteringShowsTheNameUntilTheFirstState)
{
    const int c = r().changes;
    online.rooms2().set_room2_test(R"({"entering":true,"room":{"name":"raw name","owner":true}})", "ABCDEF");
    EXPECT_EQ(r().name, "raw name");
    EXPECT_EQ(r().mid, "");
    EXPECT_FALSE(r().have_state);
    EXPECT_EQ(r().owner_key.size(), 32u);
    EXPECT_EQ(r().changes, c + 1);
}

TEST_F(Room2State, ReadyLeftBannersAndStreaks)
{
    EXPECT_EQ(online.room2_ready_left(), -1);  // no check
    online.activity().now_ms = 50000;
    r().ready_you = true;
    struct Row {
        double left_ms;
        int expected;
    };
    for (Row row : {Row{15000, 15}, Row{1010, 2}, Row{1000, 1}, Row{500, 1}, Row{9, 0}, Row{-3000, 0}}) {
        r().ready_deadline_ms = online.activity().now_ms + row.left_ms;
        EXPECT_EQ(online.room2_ready_left(), row.expected) << row.left_ms;
    }
    r().ready_pressed = true;
    EXPECT_EQ(online.room2_ready_left(), -1);

    // A banner shows below its end time, not at it; room2_next_on ends kind 1 only.
    r().banner = 3;
    r().banner_text = "CY";
    r().banner_until_ms = online.activity().now_ms + 4000;
    std::string text = "untouched";
    online.activity().now_ms += 3999;
    EXPECT_EQ(online.room2_banner(text), 3);
    EXPECT_EQ(text, "CY");
    online.room2_next_on();
    EXPECT_EQ(online.room2_banner(text), 3);
    online.activity().now_ms += 1;
    EXPECT_EQ(online.room2_banner(text), 0);
    r().banner = 1;
    r().banner_until_ms = online.activity().now_ms + 10;
    online.room2_next_on();
    EXPECT_EQ(online.room2_banner(text), 0);

    // The streak goes to the shown holder's side only, once the shown table
    // is this seat's match or a later one (playing), or the watched pairing
    // (watching).
    struct Streak {
        int32_t mode;
        bool in_session;
        int32_t shown_n, shown_pairs;
        const char* side;
        int32_t streak;
        int left, right;
    };
    const Streak streaks[] = {
        {3, true, 3, -1, "b", 4, 0, 4},
        {3, true, 3, -1, "a", 4, 4, 0},
        {3, true, 4, -1, "a", 4, 4, 0},
        {3, true, 2, -1, "a", 4, 0, 0},
        {3, false, 3, -1, "a", 4, 0, 0},
        {3, true, 3, -1, "ab", 4, 0, 0},
        {3, true, 3, -1, "", 4, 0, 0},
        {3, true, 3, -1, "a", 0, 0, 0},
        {4, false, -1, 7, "a", 2, 2, 0},
        {4, false, -1, 7, "b", 2, 0, 2},
        {4, true, 3, 6, "a", 2, 0, 0},
    };
    r().have_state = true;
    r().seat_n = 3;
    r().watch_pairs = 7;
    for (const Streak& row : streaks) {
        SCOPED_TRACE(testing::Message() << row.mode << " " << row.shown_n << " " << row.shown_pairs << " " << row.side);
        online.activity().mode = row.mode;
        r().in_session = row.in_session;
        r().shown_n = row.shown_n;
        r().shown_pairs = row.shown_pairs;
        r().shown_side = row.side;
        r().shown_streak = row.streak;
        EXPECT_EQ(online.room2_streak(0), row.left);
        EXPECT_EQ(online.room2_streak(1), row.right);
    }
    online.activity().mode = 0;

    online.rooms2().room2.reset();
    text = "untouched";
    EXPECT_EQ(online.room2_ready_left(), -1);
    EXPECT_EQ(online.room2_banner(text), 0);
    EXPECT_EQ(text, "untouched");
    EXPECT_EQ(online.room2_streak(0), 0);
    online.room2_next_on();
}

// The room has moved on from this side's match when another member's ready
// check runs, or when someone in the line is READY and the table plays past
// this side's decided match: still on it (playing, decided or ready), or on
// the next one.
TEST_F(Room2State, TheRoomMovesOnFromThisSidesMatch)
{
    struct Row {
        const char* what;
        bool in_session, ready_on, ready_you, line_ready;
        int32_t decided, n;
        const char* phase;
        bool moving_on;
    };
    const Row rows[] = {
        {"not in the session", false, true, false, true, 4, 4, "PLAYING", false},
        {"another member's ready check", true, true, false, false, -1, 4, "CONNECTING", true},
        {"this member's own ready check, nobody READY", true, true, true, false, 4, 4, "PLAYING", false},
        {"nobody READY in the line", true, false, false, false, 4, 4, "PLAYING", false},
        {"decided here, playing", true, false, false, true, 4, 4, "PLAYING", true},
        {"decided here, decided", true, false, false, true, 4, 4, "DECIDED", true},
        {"decided here, ready", true, false, false, true, 4, 4, "READY", true},
        {"decided here, connecting", true, false, false, true, 4, 4, "CONNECTING", false},
        {"the next match playing", true, false, false, true, 4, 5, "PLAYING", true},
        {"the next after match 0 playing", true, false, false, true, 0, 1, "PLAYING", true},
        {"the next match decided", true, false, false, true, 4, 5, "DECIDED", false},
        {"two matches on", true, false, false, true, 4, 6, "PLAYING", false},
        {"nothing decided", true, false, false, true, -1, 0, "PLAYING", false},
    };
    for (const Row& row : rows) {
        Online::Room2& room = r();
        room.in_session = row.in_session;
        room.ready_on = row.ready_on;
        room.ready_you = row.ready_you;
        room.line = {{"CY", "", false}, {"DAN", "", row.line_ready}};
        room.decided_n = row.decided;
        room.n = row.n;
        room.phase = row.phase;
        EXPECT_EQ(online.rooms2().room2_moving_on(), row.moving_on) << row.what;
    }
}

// The side holding the table in the running match: the table's holder while
// the table plays that match; for another match (the table already calling
// the next), the seat whose name is the match's holder, worked out once per
// match number.
TEST_F(Room2State, TheRunningMatchsSideComesFromTheTableOrTheHoldersName)
{
    struct Row {
        const char* what;
        const char* table;
        const char* match;
        const char* side;
        int side_n;
    };
    const Row rows[] = {
        {"the room's first match, number 0", R"("a":{"name":"ann"},"b":{"name":"bo"},"n":0,"phase":"PLAYING",
         "holder":"a")", R"({"n":0,"holder":"bo"})", "a", 0},
        {"the table's match, playing", R"("a":{"name":"ann"},"b":{"name":"bo"},"n":3,"phase":"PLAYING","holder":"b")",
         R"({"n":3,"holder":"ann"})", "b", 3},
        {"the table's match, connecting", R"("a":{"name":"ann"},"b":{"name":"bo"},"n":4,"phase":"CONNECTING","holder":"a")",
         R"({"n":4,"holder":"bo"})", "a", 4},
        {"the table's match, decided, no such holder", R"("a":{"name":"ann"},"b":{"name":"bo"},"n":5,"phase":"DECIDED",
         "holder":"c")", R"({"n":5,"holder":"ann"})", "", 5},
        {"the table calling the next: b by name", R"("a":{"name":"ann"},"b":{"name":"bo"},"n":7,"phase":"READY",
         "holder":"a")", R"({"n":6,"holder":"bo"})", "b", 6},
        {"the same match named again: kept", R"("a":{"name":"ann"},"b":{"name":"bo"},"n":7,"phase":"READY","holder":"a")",
         R"({"n":6,"holder":"ann"})", "b", 6},
        {"a by name", R"("a":{"name":"ann"},"b":{"name":"bo"},"n":8,"phase":"READY")", R"({"n":7,"holder":"ann"})",
         "a", 7},
        {"the table's own number, not playing", R"("a":{"name":"ann"},"b":{"name":"bo"},"n":8,"phase":"READY",
         "holder":"b")", R"({"n":8,"holder":"ann"})", "a", 8},
        {"a holder seated nowhere", R"("a":{"name":"ann"},"b":{"name":"bo"},"n":10,"phase":"READY")",
         R"({"n":9,"holder":"cy"})", "", 9},
        {"no holder, seat a empty", R"("b":{"name":"bo"},"n":11,"phase":"READY")", R"({"n":10})", "", 10},
        {"both seats of that name", R"("a":{"name":"ann"},"b":{"name":"ann"},"n":12,"phase":"READY")",
         R"({"n":11,"holder":"ann"})", "", 11},
        {"no running match", R"("a":{"name":"ann"},"b":{"name":"bo"},"n":12,"phase":"READY")", R"({})", "", -1},
    };
    int seq = 0;
    for (const Row& row : rows) {
        ++seq;
        bool ok = false;
        apply("{\"seq\":" + std::to_string(seq) + ",\"table\":{" + row.table + ",\"match\":" + row.match + "}}",
              seq * 1000.0, &ok);
        ASSERT_TRUE(ok) << row.what;
        EXPECT_EQ(r().match_side, row.side) << row.what;
        EXPECT_EQ(r().match_side_n, row.side_n) << row.what;
    }
}

// Being passed over in the line while the two at the table could not
// connect is logged once per name at the bar, with its whole seconds.
TEST_F(Room2State, APassOverIsLoggedOncePerNameAtTheBar)
{
    const char* passed = "Rooms 2: passed over in the line while ";
    std::string log = apply(R"({"seq":1,"table":{"n":1},"you":{"pos":2,"bar":{"name":"ann","ms":12000}}})", 0);
    EXPECT_NE(log.find(std::string(passed) + "ANN is at the table (the two couldn't connect twice in a row), 12 s at most\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(r().bar, "ANN");
    log = apply(R"({"seq":2,"table":{"n":1},"you":{"pos":2,"bar":{"name":"ann","ms":9000}}})", 1);
    EXPECT_EQ(log.find(passed), std::string::npos) << log;
    log = apply(R"({"seq":3,"table":{"n":1},"you":{"pos":2,"bar":{"name":"bo","ms":999}}})", 2);
    EXPECT_NE(log.find(std::string(passed) + "BO is at the table (the two couldn't connect twice in a row), 0 s at most\n"),
              std::string::npos)
        << log;
    // No bar any more: the next one is new again, even of the same name.
    log = apply(R"({"seq":4,"table":{"n":1},"you":{"pos":2}})", 3);
    EXPECT_EQ(log.find(passed), std::string::npos) << log;
    EXPECT_EQ(r().bar, "");
    log = apply(R"({"seq":5,"table":{"n":1},"you":{"pos":2,"bar":{"name":"bo","ms":4000}}})", 4);
    EXPECT_NE(log.find(std::string(passed) + "BO is at the table"), std::string::npos) << log;
}

// Watching the table is wanted once this member turns watcher or leaves the
// table for the line; a place kept, or taken at the table, wants nothing.
TEST_F(Room2State, WatchingIsWantedOnTurningWatcherOrLeavingTheTable)
{
    struct Row {
        const char* what;
        const char* before;
        const char* after;
        bool wanted;
    };
    const Row rows[] = {
        {"moved up the line", R"({"pos":3})", R"({"pos":2})", false},
        {"left the table for the line", R"({"pos":0})", R"({"pos":4})", true},
        {"stayed at the table", R"({"pos":0})", R"({"pos":0})", false},
        {"called to the table", R"({"pos":1})", R"({"pos":0})", false},
        {"turned watcher", R"({"pos":2})", R"({"pos":-1,"watcher":true})", true},
        {"still a watcher", R"({"pos":-1,"watcher":true})", R"({"pos":-1,"watcher":true})", false},
        {"a watcher back in the line", R"({"pos":-1,"watcher":true})", R"({"pos":2})", false},
    };
    for (const Row& row : rows) {
        online.rooms2().room2.reset();
        online.rooms2().set_room2_test("{}", "ABCDEF");
        r().test = false;
        apply(std::string(R"({"seq":1,"table":{"n":1},"you":)") + row.before + "}", 0);
        r().watch_wanted = false;
        apply(std::string(R"({"seq":2,"table":{"n":1},"you":)") + row.after + "}", 1);
        EXPECT_EQ(r().watch_wanted, row.wanted) << row.what;
    }
}

// WATCH on the room page starts watching the table at once, even while an
// earlier watch's retry is waiting; turning it off ends the watch.
TEST_F(Room2State, WatchPressedWatchesTheTableAtOnce)
{
    apply(R"({"seq":1,"watch":"QRSTUV","table":{"n":1,"phase":"PLAYING","a":{"name":"ann"},"b":{"name":"bo"}},
              "you":{"pos":2}})",
          0);
    ASSERT_EQ(online.activity().mode, 0);
    r().watch_retry_ms = 1e9;
    online.room2_watch(true);
    EXPECT_EQ(online.activity().mode, 4);
    EXPECT_EQ(online.watching().watch_code, "QRSTUV");
    ASSERT_TRUE(online.rooms2().room2);
    EXPECT_TRUE(r().watch_wanted);
    online.room2_watch(false);
    EXPECT_EQ(online.activity().mode, 0);
    ASSERT_TRUE(online.rooms2().room2);
    EXPECT_FALSE(r().watch_wanted);
}

// The seatings a watcher's HUD counts: one for each new pair of seated
// names, and one for each new match number the table connects, whatever
// phase the pair was first seen in.
TEST_F(Room2State, SeatingsCountNewPairsAndEachNewConnectingMatch)
{
    struct Step {
        const char* b;  // seat b's name; "" for an empty seat
        const char* phase;
        int n;
        int pairs;
    };
    const Step steps[] = {
        {"bo", "CONNECTING", 2, 1}, {"bo", "CONNECTING", 2, 1}, {"bo", "PLAYING", 2, 1}, {"bo", "PLAYING", 3, 1},
        {"bo", "CONNECTING", 3, 2}, {"cy", "PLAYING", 4, 3},    {"cy", "CONNECTING", 4, 4}, {"", "CONNECTING", 5, 4},
        {"cy", "CONNECTING", 5, 5},
    };
    double t = 1000;
    for (const Step& s : steps) {
        const std::string b = *s.b ? std::string(R"("b":{"name":")") + s.b + R"("},)" : "";
        const std::string json = std::string(R"({"table":{"a":{"name":"ann"},)") + b + R"("phase":")" + s.phase +
                                 R"(","n":)" + std::to_string(s.n) + "}}";
        bool ok = false;
        apply(json, t += 100, &ok);
        ASSERT_TRUE(ok) << json;
        EXPECT_EQ(r().pairs, s.pairs) << json;
    }
}

TEST_F(Room2State, TheHudKeepsTheWatchedOrSeatedMatch)
{
    // Playing: a state of a match before this seat's leaves the HUD alone.
    online.activity().mode = 3;
    r().in_session = true;
    r().seat_n = 5;
    apply(R"({"table":{"n":4,"phase":"PLAYING","holder":"a","match":{"n":4,"streak":3}}})", 0);
    online.room2_shown();
    EXPECT_EQ(r().shown_n, -1);
    apply(R"({"table":{"n":5,"phase":"PLAYING","holder":"a","match":{"n":5,"streak":3}}})", 1);
    online.room2_shown();
    EXPECT_EQ(r().shown_n, 5);
    EXPECT_EQ(r().shown_side, "a");

    // Watching: once the seated pair changed since the watch began, the
    // shown values stay those of the watched match.
    online.rooms2().set_room2_test("{}", "ABCDEF");
    online.activity().mode = 4;
    online.activity().now_ms = 10;
    r().watch_start_ms = 5;
    const std::string ab = R"({"table":{"a":{"name":"ann"},"b":{"name":"bo"},"phase":"PLAYING","holder":"b","n":2,
                                "match":{"n":2,"streak":6}}})";
    online.rooms2().set_room2_test(ab, "ABCDEF");
    EXPECT_EQ(r().watch_pairs, r().pairs);
    online.room2_shown();
    EXPECT_EQ(r().shown_streak, 6);
    EXPECT_EQ(r().shown_side, "b");
    online.rooms2().set_room2_test(R"({"table":{"a":{"name":"ann"},"b":{"name":"cy"},"phase":"PLAYING","holder":"a","n":3,
                                "match":{"n":3,"streak":7}}})",
                          "ABCDEF");
    online.room2_shown();
    EXPECT_EQ(r().shown_streak, 6);
    EXPECT_EQ(r().shown_side, "b");
}

}  // namespace
