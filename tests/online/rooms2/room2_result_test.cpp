// A seated member's match results told to the stand-in's room: the decision
// read from confirmed frames (the round count or the players still in), told
// once per match; the loser's "out" while the room plays on; the winner
// called; and the end of a seat's session ("disconnect", "desync", the line
// moving on) with the line that closes the match on screen.
#include <algorithm>

#include "room2_fixture.h"
#include "support/session_door.h"

namespace {

using namespace room2test;

class NullLink : public kxnet::Link {
public:
    void send(const uint8_t*, size_t) override {}
    bool recv(std::vector<uint8_t>&) override { return false; }
    void lock() override {}
};

// Sessions outlive the cases' helpers; the link holds nothing.
kxnet::Link& null_link()
{
    static NullLink link;
    return link;
}

// Turns a member that made a room into one playing match `n` of its seat,
// running, as host (side "a") or guest (side "b"). The room's view is set by
// hand and not polled again, so the states the stand-in sends back leave it
// alone; the ops still reach the stand-in.
struct Playing {
    Member& m;

    Playing(Member& member, bool host, int32_t n) : m(member)
    {
        Online& on = m.online;
        on.match().session = std::make_unique<kxnet::Session>(null_link(), on.match().game, kxnet::Identity{}, kxnet::Config{}, host,
                                                      std::vector<uint8_t>{});
        kxnet::SessionTestDoor::state(*on.match().session) = 1;
        kxnet::SessionTestDoor::peer_name(*on.match().session) = "BO";
        on.activity().mode = 3;
        on.match().hosting = host;
        Online::Room2& r = *on.rooms2().room2;
        r.in_session = true;
        r.seated = true;
        r.pos = 0;
        r.phase = "PLAYING";
        r.n = n;
        r.seat_n = r.token_n = n;
        r.session_token = "5eed";
        r.line.clear();
    }
    Online::Room2& r() { return *m.online.rooms2().room2; }
    // The game's confirmed reading: rounds to win, the round result, the
    // settled players-in bits, and whether the match has run with both in.
    void confirmed(int32_t rounds_to_win, int32_t winner, uint8_t in, bool ran)
    {
        m.online.match().confirmed_score.rounds_to_win = rounds_to_win;
        m.online.match().confirmed_score.winner = winner;
        m.online.match().confirmed_score.score.players = in;
        m.online.match().confirmed_score.versus = ran;
    }
    void line(const std::string& name, bool ready) { r().line.push_back({name, "", ready}); }
};

// The ops of the room's first member as the stand-in took them, once every
// request in flight has been answered: "name", then the winner and n, or the
// out match.
std::vector<std::string> lobby_ops(kxtest::StandInLobby& lobby, Member& m)
{
    wait_until([&] {
        for (const auto& q : m.online.rooms2().room2_requests)
            if (q.fetch && !q.fetch->done.load())
                return false;
        return true;
    });
    const kxnet::json::Value room = lobby.room2("{\"code\":\"" + m.online.rooms2().room2->code + "\"}");
    std::vector<std::string> out;
    for (const auto& member : room["members"].items) {
        if (member["mid"].text != m.online.rooms2().room2->mid)
            continue;
        for (const auto& op : member["ops"].items) {
            if (op.items.size() != 2)
                continue;
            const std::string name = op.items[0].text;
            const kxnet::json::Value& f = op.items[1];
            if (name == "result")
                out.push_back("result " + f["winner"].text + " " + std::to_string(int(f["n"].number)));
            else if (name == "out")
                out.push_back("out " + std::to_string(int(f["out"].number)));
        }
    }
    return out;
}

// A room whose socket is refused: ops go over HTTPS, one request each.
bool made_room(kxtest::StandInLobby& lobby, Member& m)
{
    lobby.inject({.path = "/v2/room/ws", .status = 503, .times = -1});
    tr::line err;
    return m.online.room2_create(m.settings, err) && m.entered() &&
           m.until([&] { return m.online.rooms2().room2->ws_next_ms > m.now; }) && m.settled();
}

using Ops = std::vector<std::string>;

TEST_F(Room2Lobby, DecisionToldOnceFromTheConfirmedResult)
{
    struct Case {
        const char* what;
        bool host;
        int32_t rounds_to_win;
        int32_t winner;  // the confirmed round result
        uint8_t in;      // the confirmed settled players-in bits
        bool ran;        // the match has run with both in
        const char* told;
        bool won;
        const char* log;
    };
    const Case cases[] = {
        {"rounds: side a", true, 2, 1, 3, true, "a", true, "decided: this player won (side a)"},
        {"rounds: side b", true, 3, 2, 3, true, "b", false, "decided: BO won (side b)"},
        {"rounds: draw", false, 2, 0, 3, true, "draw", false, "decided: a draw (side draw)"},
        {"in-mask: only a in", false, 0, -1, 1, true, "a", false, "decided: BO won (side a)"},
        {"in-mask: only b in", false, 0, -1, 2, true, "b", true, "decided: this player won (side b)"},
        {"in-mask: nobody in", true, 0, -1, 0, true, "draw", false, "decided: a draw (side draw)"},
        // Rounds to win outside 1..5: the round result is not the game's.
        {"in-mask over rounds", true, 9, 1, 2, true, "b", false, "decided: BO won (side b)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        members.clear();
        Member& ana = member("ANA");
        ASSERT_TRUE(made_room(lobby, ana));
        Playing p(ana, c.host, 1);
        // First the match is seen undecided, then the decision comes.
        p.confirmed(c.rounds_to_win, -1, 3, c.rounds_to_win >= 1 && c.rounds_to_win <= 5 ? false : true);
        ana.online.rooms2().room2_decided();
        EXPECT_TRUE(p.r().decided_pending);
        p.confirmed(c.rounds_to_win, c.winner, c.in, c.ran);
        ana.online.rooms2().room2_decided();
        ana.online.rooms2().room2_decided();  // told once
        EXPECT_EQ(p.r().decided_n, 1);
        EXPECT_EQ(p.r().result_n, 1);
        EXPECT_EQ(p.r().result_won, c.won);
        EXPECT_EQ(ana.online.rooms2().seats.won, c.won);
        ASSERT_EQ(p.r().ops.size(), 1u);
        EXPECT_EQ(p.r().ops[0].op, "result");
        EXPECT_EQ(p.r().ops[0].n, 1);
        EXPECT_EQ(lobby_ops(lobby, ana), Ops{std::string("result ") + c.told + " 1"});
        EXPECT_TRUE(logged_line(std::string("Rooms 2: match 1 ") + c.log +
                                "; nobody READY in the line: the two play on"));
        EXPECT_TRUE(p.r().win_armed);  // a decision stands
        EXPECT_EQ(ana.online.activity().mode, 3);
    }
}

TEST_F(Room2Lobby, NothingToldWithoutAnUndecidedMatchFirstOrADecision)
{
    struct Case {
        const char* what;
        int32_t rounds_to_win;
        int32_t winner;
        uint8_t in;
        bool ran;
        bool seen_undecided;  // the match was seen undecided first
        const char* phase;
        bool pending_after;
    };
    const Case cases[] = {
        // A fresh seat may still read the previous match's result.
        {"fresh seat, rounds decided", 2, 1, 3, true, false, "PLAYING", false},
        {"fresh seat, in-mask decided", 0, -1, 1, true, false, "PLAYING", false},
        {"both still in", 0, -1, 3, true, true, "PLAYING", true},
        {"no round result yet", 2, -1, 1, true, true, "PLAYING", true},
        {"in-mask before the match ran", 0, -1, 1, false, false, "PLAYING", false},
        {"the room is past the match", 2, 1, 3, true, true, "READY", true},
        {"the room is connecting", 2, 2, 3, true, true, "CONNECTING", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        members.clear();
        Member& ana = member("ANA");
        ASSERT_TRUE(made_room(lobby, ana));
        Playing p(ana, true, 4);
        p.r().phase = c.phase;
        if (c.seen_undecided) {
            p.confirmed(2, -1, 3, true);
            ana.online.rooms2().room2_decided();
        }
        p.confirmed(c.rounds_to_win, c.winner, c.in, c.ran);
        ana.online.rooms2().room2_decided();
        EXPECT_EQ(p.r().decided_n, -1);
        EXPECT_EQ(p.r().decided_pending, c.pending_after);
        EXPECT_TRUE(p.r().ops.empty());
        EXPECT_FALSE(p.r().win_armed);
        EXPECT_TRUE(lobby_ops(lobby, ana).empty());
    }

    // A match already told is not told again, even when the result changes.
    members.clear();
    Member& ana = member("ANA");
    ASSERT_TRUE(made_room(lobby, ana));
    Playing p(ana, true, 4);
    p.r().decided_n = 4;
    p.confirmed(2, -1, 3, true);
    ana.online.rooms2().room2_decided();
    p.confirmed(2, 2, 3, true);
    ana.online.rooms2().room2_decided();
    EXPECT_TRUE(p.r().ops.empty());
    EXPECT_TRUE(lobby_ops(lobby, ana).empty());
}

TEST_F(Room2Lobby, WinnerCalledEndsTheMatchADrawNever)
{
    for (const bool draw : {false, true}) {
        SCOPED_TRACE(draw ? "draw" : "win");
        members.clear();
        log();
        logged.clear();
        Member& ana = member("ANA");
        ASSERT_TRUE(made_room(lobby, ana));
        Playing p(ana, true, 2);
        p.line("ZED", true);
        p.confirmed(2, -1, 3, true);
        ana.online.rooms2().room2_decided();
        p.confirmed(2, draw ? 0 : 1, 3, true);
        ana.online.rooms2().room2_decided();
        EXPECT_TRUE(logged_line("Rooms 2: match 2 decided: " +
                                std::string(draw ? "a draw (side draw)" : "this player won (side a)") +
                                "; ZED is next"));
        EXPECT_TRUE(p.r().win_armed);
        EXPECT_EQ(ana.online.activity().mode, 3);
        // ZED is ready: the room moves on from the decided match.
        EXPECT_EQ(p.r().banner, draw ? 0 : 4);
        if (!draw) {
            EXPECT_EQ(p.r().banner_until_ms, ana.now + 600000) << "ten minutes";
        }

        // The room calls the next pair.
        p.r().phase = "READY";
        ana.now += 1000;
        ana.online.activity().now_ms = ana.now;
        ana.online.rooms2().room2_decided();
        if (draw) {
            EXPECT_EQ(ana.online.activity().mode, 3);
            EXPECT_TRUE(p.r().win_armed);
            EXPECT_FALSE(logged_line("called: the board still"));
        } else {
            EXPECT_TRUE(logged_line("Rooms 2: won, ZED called: the board still till the next pair's seated"));
            EXPECT_EQ(ana.online.activity().mode, 0);
            EXPECT_EQ(ana.online.activity().last.reason.en(), "You won: you stay on");
            EXPECT_FALSE(ana.online.activity().last.lost);
        }
    }
}

TEST_F(Room2Lobby, LoserAsksTheRoomToMoveOnAtMostThreeTimes)
{
    Member& ana = member("ANA");
    ASSERT_TRUE(made_room(lobby, ana));
    Playing p(ana, false, 6);  // the guest, side "b"
    p.line("ZED", true);
    ana.online.match().score.seen[2] = 3;  // both still in on this board
    p.confirmed(2, -1, 3, true);
    ana.online.rooms2().room2_decided();
    p.confirmed(2, 1, 3, true);
    ana.online.rooms2().room2_decided();
    EXPECT_EQ(p.r().decided_n, 6);
    EXPECT_EQ(p.r().banner, 1);
    EXPECT_EQ(p.r().banner_text, "ZED");
    EXPECT_EQ(p.r().banner_until_ms, ana.online.activity().now_ms + 600000) << "ten minutes";
    EXPECT_TRUE(logged_line("Rooms 2: the line moves on: ZED next (this player's Start for a rematch held)"));

    // Still in the game on this board: no "out".
    EXPECT_EQ(p.r().out_n, -1);

    // The room already plays match 7 while this board shows match 6 lost.
    p.r().n = 7;
    ana.online.match().score.seen[2] = 1;
    const double t0 = ana.now;
    const std::pair<double, int> steps[] = {{0, 1}, {1000, 1}, {4999, 1}, {5000, 2}, {9000, 2},
                                            {10000, 3}, {15000, 3}, {60000, 3}};
    for (const auto& [at, sent] : steps) {
        SCOPED_TRACE(at);
        ana.online.activity().now_ms = t0 + at;
        ana.online.rooms2().room2_decided();
        EXPECT_EQ(p.r().out_tries, sent);
    }
    EXPECT_TRUE(logged_line("Rooms 2: out of match 6, ZED READY: the lobby told to move on"));
    // Each op is a request of its own: the lobby may take them in any order.
    std::vector<std::string> ops = lobby_ops(lobby, ana);
    std::sort(ops.begin(), ops.end());
    EXPECT_EQ(ops, (Ops{"out 6", "out 6", "out 6", "result a 6"}));
    EXPECT_EQ(ana.online.activity().mode, 3);
}

TEST_F(Room2Lobby, AloneInTheGameAfterTheRoomDecidedTellsItsOwnWin)
{
    Member& ana = member("ANA");
    ASSERT_TRUE(made_room(lobby, ana));
    Playing p(ana, false, 3);  // side "b"
    p.line("ZED", true);
    p.confirmed(2, -1, 3, true);  // no decision of its own
    ana.online.match().versus_seen = true;
    ana.online.match().score.seen[2] = 2;  // only this side still in
    ana.online.rooms2().room2_decided();
    EXPECT_EQ(ana.online.activity().mode, 3);  // the room has not decided yet

    p.r().phase = "DECIDED";
    ana.online.rooms2().room2_decided();
    EXPECT_TRUE(logged_line("Rooms 2: the room decided, this game's own decision not come, this player alone in the "
                            "game: its win told, the board still"));
    EXPECT_EQ(p.r().decided_n, 3);
    EXPECT_EQ(lobby_ops(lobby, ana), Ops{"result b 3"});
    EXPECT_EQ(ana.online.activity().mode, 0);
    EXPECT_EQ(ana.online.activity().last.reason.en(), "You won: you stay on");
}

TEST_F(Room2Lobby, SessionEndInAMatchToldAndShown)
{
    using End = kxnet::Session::End;
    struct Case {
        const char* what;
        End end;
        uint8_t quit_reason;
        int32_t n;
        int32_t token_n;
        int32_t seat_n;
        int32_t decided_n;
        bool won_told;  // this side told a win for the match and the sequence is armed
        const char* phase;
        const char* told;  // empty: nothing
        const char* shown;
        const char* tail;
    };
    const Case cases[] = {
        {"the peer quit", End::peer_quit, 0, 5, 5, 5, -1, false, "PLAYING", "result disconnect 5",
         "BO left the match.", ": result disconnect"},
        {"connection lost", End::lost, 0, 5, 5, 5, -1, false, "PLAYING", "result disconnect 5",
         "BO's game stopped answering.", ": result disconnect"},
        {"out of step", End::desync, 0, 5, 5, 5, -1, false, "PLAYING", "result desync 5",
         "The match went out of step.", ": result desync"},
        {"this side quit", End::quit, 0, 5, 5, 5, -1, false, "PLAYING", "", "ended by me", ""},
        {"the peer's line moved on, won", End::peer_quit, 2, 5, 5, 5, 5, true, "PLAYING", "",
         "You won: you stay on", ": the room's line moved on"},
        {"the peer's line moved on, lost", End::peer_quit, 2, 5, 5, 5, 5, false, "PLAYING", "",
         "YOU LOST: NEXT IS ZED", ": the room's line moved on"},
        {"lost after this side's win, the room called the next", End::lost, 0, 5, 5, 5, 5, true, "READY", "",
         "You won: you stay on", ": the room's line moved on"},
        {"the session's match above the table's", End::lost, 0, 5, 6, 6, -1, false, "PLAYING", "",
         "BO's game stopped answering.", ": result disconnect"},
        {"the session's match already told", End::desync, 0, 5, 4, 4, 4, false, "PLAYING", "",
         "The match went out of step.", ": result desync"},
        {"no token match: the seat's", End::lost, 0, 5, -1, 3, 2, false, "PLAYING", "result disconnect 3",
         "BO's game stopped answering.", ": result disconnect"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        members.clear();
        log();
        logged.clear();
        Member& ana = member("ANA");
        ASSERT_TRUE(made_room(lobby, ana));
        Playing p(ana, true, c.n);
        p.line("ZED", true);
        Online::Room2& r = p.r();
        r.token_n = c.token_n;
        r.seat_n = c.seat_n;
        r.decided_n = c.decided_n;
        r.phase = c.phase;
        if (c.decided_n >= 0) {
            r.result_n = c.decided_n;
            r.result_won = c.won_told;
            r.win_armed = c.won_told;
        }
        kxnet::SessionTestDoor::end(*ana.online.match().session) = c.end;
        kxnet::SessionTestDoor::peer_quit_reason(*ana.online.match().session) = c.quit_reason;
        ana.online.rooms2().room2_session_ended({kxnet::Session::Event::ended, "ended by me"});

        ASSERT_TRUE(ana.online.rooms2().room2);
        const std::vector<std::string> ops = lobby_ops(lobby, ana);
        EXPECT_EQ(ops, *c.told ? Ops{c.told} : Ops{});
        EXPECT_EQ(ana.online.activity().last.reason.en(), c.shown);
        EXPECT_EQ(ana.online.activity().last.lost, c.end == End::lost);
        EXPECT_TRUE(logged_line(std::string("Rooms 2: the session with BO ended: ended by me") + c.tail + "\n"));
        EXPECT_EQ(p.r().again_token, "5eed");
        EXPECT_EQ(ana.online.activity().mode, 0);
        EXPECT_FALSE(ana.online.match().session);
    }
}

TEST_F(Room2Lobby, SessionThatNeverGotGoingRefusesTheSeatAndAgesTheLink)
{
    Member& ana = member("ANA");
    ASSERT_TRUE(made_room(lobby, ana));
    Playing p(ana, true, 2);
    ana.online.activity().mode = 1;  // still connecting
    ana.online.match().peer_name = "BO";
    kxnet::SessionTestDoor::end(*ana.online.match().session) = kxnet::Session::End::timed_out;
    Online::Room2& r = p.r();
    // The table still shows this seat connecting: the room has not moved on,
    // so nothing else is told or seated once the session is gone.
    r.seat.token = "5eed";
    r.phase = "CONNECTING";
    r.gathered_ms = ana.now - 1000;
    ana.online.rooms2().room2_session_ended({kxnet::Session::Event::ended, "no answer"});
    ASSERT_TRUE(ana.online.rooms2().room2);
    EXPECT_EQ(r.refused_token, "5eed");
    EXPECT_TRUE(r.refused);
    EXPECT_LE(r.gathered_ms, ana.now - ana.online.rooms2().room2_regather_ms);
    EXPECT_TRUE(logged_line("Rooms 2: the session with BO didn't get going (no answer): "));
    EXPECT_TRUE(logged_line("; the lobby moves on"));
    EXPECT_TRUE(lobby_ops(lobby, ana).empty());
    EXPECT_TRUE(r.again_token.empty());
    EXPECT_EQ(ana.online.activity().mode, 0);
}

}  // namespace
