// Seating at a Rooms 2 table against the stand-in's room engine: seats taken
// once per token, the same two playing on, waits for the holder and for a
// re-enter, the "disconnect" told for a seat whose session never gets going,
// stale states, the line's banners, leaving the table for the line, and the
// lost-match test over the fields the lobby's state fills.
#include "board/profile.h"
#include "network/links/datagram.h"
#include "room2_fixture.h"
#include "support/session_door.h"

namespace {

using namespace room2test;

// The base edition's profile and main RAM on the member's board, so that a
// host's start blob can be made; nothing is loaded.
void bare(Member& m)
{
    m.board.profile = hdn::KX3_TAV;
    m.board.ram.assign(8u << 20, 0);
}

// A seat at a playing table, as a state would leave it; the case then changes
// what it tests and calls room2_react itself.
void seat_at_table(Online::Room2& r, const std::string& token, int32_t n)
{
    r.pos = 0;
    r.watcher = false;
    r.seated = true;
    r.has_a = r.has_b = true;
    r.seat_a = {"ANA", "FR", true};
    r.seat_b = {"BEA", "DE", true};
    r.phase = "PLAYING";
    r.n = n;
    r.holder = "a";
    r.hc_known = false;
    r.seat = {};
    r.seat.token = token;
    r.seat.role = "host";
    r.seat.side = "a";
    r.seat.n = n;
    r.seat.peer = {"BEA", "DE", true};
    r.seat.cands = {"127.0.0.1:9"};
    r.watch_wanted = false;
}

// The member's activity stopped, the room kept with its link, and the member
// seated at the table for match 7 with the seat token "a1".
Online::Room2& seated_again(Online& online)
{
    online.stop_activity(true, 0);
    Online::Room2& r = *online.rooms2().room2;
    if (!r.link)
        r.link = std::move(online.match().room_link);
    seat_at_table(r, "a1", 7);
    return r;
}

size_t count_ops(const Online::Room2& r, const std::string& op)
{
    size_t n = 0;
    for (const auto& o : r.ops)
        n += o.op == op;
    return n;
}

size_t count_text(const std::string& log, const std::string& text)
{
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
        n++;
    return n;
}

// A link that keeps the quit reasons the session sends; nothing arrives.
struct QuitLink : kxnet::Link {
    std::vector<uint8_t> reasons;
    void send(const uint8_t* d, size_t n) override
    {
        kxnet::Reader r(d, n);
        kxnet::Header h;
        if (kxnet::read_header(r, h) && h.type == kxnet::Msg::quit)
            reasons.push_back(kxnet::read_quit(r));
    }
    bool recv(std::vector<uint8_t>&) override { return false; }
    void lock() override {}
};

// A seat's token is taken once: one used or given up is not taken again by a
// new state, only the play-on rule starts a session again for a token kept
// for it, and only while the table plays a match not yet decided here.
TEST_F(Room2Lobby, SeatTakenOncePerTokenAndPlayedOnOnlyForTheKeptOne)
{
    Member& ana = member("ANA");
    bare(ana);
    ASSERT_TRUE(create_polled(lobby, ana));
    struct Case {
        const char* what;
        std::string session, refused, again, phase;
        int32_t decided;
        bool seats;
        bool play_on;
    };
    const Case cases[] = {
        {"a new token", "", "", "", "CONNECTING", -1, true, false},
        {"the token in use", "a1", "", "", "PLAYING", -1, false, false},
        {"the token given up", "", "a1", "", "PLAYING", -1, false, false},
        {"given up, kept for play-on, connecting", "", "a1", "a1", "CONNECTING", -1, false, false},
        {"kept for play-on, playing", "a1", "", "a1", "PLAYING", -1, true, true},
        {"kept for play-on, match decided here", "a1", "", "a1", "PLAYING", 7, false, false},
        {"kept for another token", "a1", "", "a0", "PLAYING", -1, false, false},
    };
    for (const Case& c : cases) {
        ana.online.stop_activity(true, 0);
        Online::Room2& r = *ana.online.rooms2().room2;
        if (!r.link)
            r.link = std::move(ana.online.match().room_link);
        ASSERT_TRUE(r.link) << c.what;
        seat_at_table(r, "a1", 7);
        r.phase = c.phase;
        r.session_token = c.session;
        r.refused_token = c.refused;
        r.again_token = c.again;
        r.decided_n = c.decided;
        r.told_n = 7;  // keeps the "disconnect" rule out of these cases
        log();
        ana.online.rooms2().room2_react();
        EXPECT_EQ(r.in_session, c.seats) << c.what;
        EXPECT_EQ(logged_line("Rooms 2: at the table with BEA (match 7, side a, the session's host"), c.seats)
            << c.what;
        EXPECT_EQ(logged_line("Rooms 2: the same two play on (match 7): their session started again"), c.play_on)
            << c.what;
        if (c.seats) {
            EXPECT_EQ(r.session_token, "a1") << c.what;
            EXPECT_TRUE(r.again_token.empty()) << c.what;
            EXPECT_EQ(ana.online.activity().mode, 1) << c.what;
            EXPECT_EQ(ana.online.activity().lobby_step, 6) << c.what;
            EXPECT_EQ(ana.online.match().token, 0xa1u) << c.what;
        }
        logged.clear();
    }
}

// Taking a seat ends what runs first, with the quit reason the other player
// reads: 2 (the room's line moved on) while the room's last match is still in
// its session and its winner stays, else 0.
TEST_F(Room2Lobby, ATakenSeatEndsWhatRunsWithTheQuitReasonThePeerReads)
{
    Member& ana = member("ANA");
    bare(ana);
    ASSERT_TRUE(create_polled(lobby, ana));
    struct Case {
        const char* what;
        bool in_session;
        uint8_t reason;
        const char* token;
    };
    const Case cases[] = {
        {"the room's last match still in its session", true, 2, "a2"},
        {"another activity's session", false, 0, "a3"},
    };
    for (const Case& c : cases) {
        Online::Room2& r = seated_again(ana.online);
        seat_at_table(r, c.token, 8);
        r.phase = "CONNECTING";
        r.told_n = 8;
        QuitLink sent;
        ana.online.match().session = std::make_unique<kxnet::Session>(
            sent, ana.online.match().game, ana.online.match().identity, kxnet::Config{}, true, std::vector<uint8_t>{});
        kxnet::SessionTestDoor::state(*ana.online.match().session) = 1;
        ana.online.activity().mode = 3;
        r.in_session = c.in_session;
        ana.online.rooms2().room2_react();
        EXPECT_EQ(sent.reasons, std::vector<uint8_t>(3, c.reason)) << c.what;
        EXPECT_EQ(r.session_token, c.token) << c.what;
    }
}

// The other player gone from the table ends the match being played: won by
// this player when, after the versus, the game has this side alone still in
// it; otherwise by forfeit.
TEST_F(Room2Lobby, TheOtherPlayerLeavingTheTableEndsTheMatchWonOrByForfeit)
{
    Member& ana = member("ANA");
    bare(ana);
    ASSERT_TRUE(create_polled(lobby, ana));
    struct Case {
        const char* what;
        bool versus;
        uint8_t in_game;
        const char* reason;
    };
    const Case cases[] = {
        {"this player alone in the game after the versus", true, 1, "You won: you stay on"},
        {"both still in the game", true, 3, "BEA left: you win by forfeit"},
        {"only the other in the game", true, 2, "BEA left: you win by forfeit"},
        {"before the versus", false, 1, "BEA left: you win by forfeit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Online::Room2& r = seated_again(ana.online);
        ASSERT_TRUE(r.link);
        r.session_token.clear();
        r.refused_token.clear();
        r.again_token.clear();
        r.decided_n = -1;
        r.told_n = 7;
        ana.online.rooms2().room2_react();
        ASSERT_TRUE(r.in_session);
        ana.online.activity().mode = 3;
        ana.online.match().versus_seen = c.versus;
        ana.online.match().score.players = c.in_game;
        r.seated = false;
        log();
        ana.online.rooms2().room2_react();
        EXPECT_TRUE(logged_line("Rooms 2: the other player's no longer at the table: the session ended"));
        EXPECT_EQ(ana.online.activity().last.reason.en(), c.reason);
        EXPECT_FALSE(r.in_session);
        EXPECT_EQ(ana.online.activity().mode, 0);
        logged.clear();
    }
}

// A seat whose terms this side cannot play is refused: no session, the token
// kept as refused, and once the table plays that match the lobby is told a
// disconnect at once.
TEST_F(Room2Lobby, ASeatOnTermsThatCannotBePlayedIsRefusedAndToldAsADisconnect)
{
    Member& ana = member("ANA");
    bare(ana);
    ASSERT_TRUE(create_polled(lobby, ana));
    Online::Room2& r = seated_again(ana.online);
    ASSERT_TRUE(r.link);
    r.phase = "CONNECTING";
    r.seat.as = "+unknown";
    log();
    ana.online.rooms2().room2_react();
    EXPECT_TRUE(logged_line("Rooms 2: the opponent's terms can't be played (+unknown)"));
    EXPECT_FALSE(logged_line("Rooms 2: at the table with BEA"));
    EXPECT_EQ(r.refused_token, "a1");
    EXPECT_FALSE(r.in_session);
    EXPECT_FALSE(ana.online.match().session);
    EXPECT_EQ(ana.online.activity().mode, 0);
    EXPECT_EQ(count_ops(r, "result"), 0u);
    logged.clear();
    r.phase = "PLAYING";
    ana.online.rooms2().room2_react();
    EXPECT_TRUE(logged_line("Rooms 2: seated with no session, the table playing match 7: disconnect told"));
    EXPECT_EQ(count_ops(r, "result"), 1u);
}

// A seat waits for the lobby's answer to a re-enter (logged once per seat
// token) and a challenger waits for the holder's game to begin connecting,
// 8 s at most.
TEST_F(Room2Lobby, SeatWaitsForAReenterAndAtMostEightSecondsForTheHolder)
{
    Member& ana = member("ANA");
    bare(ana);
    ASSERT_TRUE(create_polled(lobby, ana));
    Online::Room2& r = *ana.online.rooms2().room2;
    seat_at_table(r, "A1", 3);
    r.phase = "CONNECTING";
    ana.online.rooms2().room2_reenter_fetch = std::make_shared<Online::Fetch>();
    const std::string wait_line =
        "Rooms 2: seated while the lobby's being told the room's link's new addresses: its answer first";
    ana.online.rooms2().room2_react();
    ana.online.rooms2().room2_react();
    EXPECT_FALSE(r.in_session);
    EXPECT_EQ(count_text(log(), wait_line), 1u);
    r.seat.token = "A2";
    ana.online.rooms2().room2_react();
    EXPECT_EQ(count_text(log(), wait_line), 2u);
    ana.online.rooms2().room2_reenter_fetch.reset();

    // The challenger (side b) while the holder (a) has not begun connecting.
    r.seat.side = "b";
    r.seat.role = "guest";
    r.hc_known = true;
    r.hc = false;
    const double t0 = ana.online.activity().now_ms;
    const std::string holder_line = "Rooms 2: seated; the holder's game not connecting yet (its ending): this one "
                                    "waits for it, 8 s at most";
    const struct {
        double at;
        bool seated;
    } steps[] = {{0, false}, {4000, false}, {7999, false}, {8000, true}};
    for (const auto& s : steps) {
        ana.online.activity().now_ms = t0 + s.at;
        ana.online.rooms2().room2_react();
        EXPECT_EQ(r.in_session, s.seated) << "at +" << s.at << " ms";
    }
    EXPECT_EQ(count_text(log(), holder_line), 1u);
    EXPECT_EQ(ana.online.activity().mode, 2);
    EXPECT_FALSE(ana.online.match().hosting);

    // The holder itself never waits, nor does a challenger once hc is set.
    for (const auto& [side, hc] : {std::pair<std::string, bool>{"a", false}, {"b", true}}) {
        r.in_session = false;
        r.seat.side = side;
        r.hc = hc;
        r.wait_token.clear();
        EXPECT_FALSE(ana.online.rooms2().room2_wait_holder()) << side << hc;
    }
}

// Staying on: the same opponent under a new token is a new challenger, except
// for the replay of a voided match of the same two.
TEST_F(Room2Lobby, NewChallengerUnlessAVoidedMatchOfTheSameTwoIsReplayed)
{
    Member& ana = member("ANA");
    bare(ana);
    ASSERT_TRUE(create_polled(lobby, ana));
    struct Case {
        const char* what;
        std::string result, why, last_them;
        int32_t last_n;
        bool challenger;
    };
    const Case cases[] = {
        {"voided by a desync", "void", "desync", "BEA", 4, false},
        {"voided by a disconnect", "void", "disconnect", "BEA", 4, false},
        {"voided by a rejoin", "void", "rejoin", "BEA", 4, false},
        {"voided as never connected", "void", "connect", "BEA", 4, true},
        {"voided two matches back", "void", "desync", "BEA", 3, true},
        {"voided with someone else", "void", "desync", "CID", 4, true},
        {"won", "win", "", "BEA", 4, true},
    };
    for (const Case& c : cases) {
        ana.online.stop_activity(true, 0);
        Online::Room2& r = *ana.online.rooms2().room2;
        seat_at_table(r, "B2", 5);
        r.session_token.clear();
        r.refused_token.clear();
        r.last_them = c.last_them;
        r.last_token = "B1";
        r.last.result = c.result;
        r.last.why = c.why;
        r.last.n = c.last_n;
        r.banner = 0;
        log();
        ana.online.rooms2().room2_react();
        ASSERT_TRUE(r.in_session) << c.what;
        EXPECT_EQ(r.banner == 2, c.challenger) << c.what;
        EXPECT_EQ(logged_line(c.challenger ? ", staying on: a new challenger)" : ", staying on: the same two again)"),
                  true)
            << c.what;
        if (c.challenger) {
            EXPECT_EQ(r.banner_text, "BEA") << c.what;
        }
        logged.clear();
    }
}

// A state from before the seat keeps the seat, logged once per match number;
// a member in line who plays next gets banner 3 once per change of rank.
TEST_F(Room2Lobby, StaleStatesKeepTheSeatAndPlaysNextIsShownOnce)
{
    Member& ana = member("ANA");
    bare(ana);
    ASSERT_TRUE(create_polled(lobby, ana));
    Online::Room2& r = *ana.online.rooms2().room2;
    seat_at_table(r, "C1", 6);
    ana.online.rooms2().room2_react();
    ASSERT_TRUE(r.in_session);
    ASSERT_EQ(r.seat_n, 6);

    // Older states that say this member is back in line: the seat stays.
    r.pos = 2;
    r.seated = false;
    for (int32_t n : {4, 4, 5, 5, 4}) {
        r.n = n;
        ana.online.rooms2().room2_react();
        EXPECT_TRUE(r.in_session) << n;
    }
    const std::string l = log();
    EXPECT_EQ(count_text(l, "Rooms 2: a state from before this seat (match 4 < 6): the seat kept"), 2u);
    EXPECT_EQ(count_text(l, "Rooms 2: a state from before this seat (match 5 < 6): the seat kept"), 1u);
    EXPECT_FALSE(logged_line("back in the line"));

    // In line at 2 behind an AWAY player: this member plays next.
    ana.online.stop_activity(true, 0);
    r.n = 7;
    r.line = {{"CID", "", false}, {"ANA", "", true}};
    r.ready = true;
    r.line_rank = -1;
    r.banner = 0;
    struct Step {
        const char* what;
        bool first_ready;
        bool shown;
    };
    const Step steps[] = {
        {"plays next", false, true},
        {"still next", false, false},
        {"the one ahead READY again", true, false},
        {"next once more", false, true},
    };
    for (const Step& s : steps) {
        r.line[0].ready = s.first_ready;
        r.banner = 0;
        ana.online.rooms2().room2_react();
        EXPECT_EQ(r.banner == 3, s.shown) << s.what;
    }
    // Not while this member's own ready check runs.
    r.line[0].ready = true;
    ana.online.rooms2().room2_react();
    r.line[0].ready = false;
    r.ready_you = true;
    r.banner = 0;
    ana.online.rooms2().room2_react();
    EXPECT_NE(r.banner, 3);
}

// A seat whose session does not get going while the table plays is told as a
// "disconnect" after 30 s and given up; a seat left with no session is told
// after 5 s, at once for a token given up, and a told token waits 30 s from
// the last one told before the next match of it is told.
TEST_F(Room2Lobby, SeatsWithoutAGoingSessionAreToldAsDisconnects)
{
    Member& ana = member("ANA");
    bare(ana);
    ASSERT_TRUE(create_polled(lobby, ana));
    Online::Room2& r = *ana.online.rooms2().room2;
    seat_at_table(r, "D1", 2);
    ana.online.rooms2().room2_react();
    ASSERT_TRUE(r.in_session);
    ASSERT_TRUE(ana.online.match().session);
    ASSERT_NE(ana.online.match().session->state(), 1);
    const double t0 = ana.online.activity().now_ms;
    for (double at : {0.0, 29999.0}) {
        ana.online.activity().now_ms = t0 + at;
        ana.online.rooms2().room2_react();
        EXPECT_TRUE(r.in_session) << at;
    }
    ana.online.activity().now_ms = t0 + 30000;
    ana.online.rooms2().room2_react();
    EXPECT_FALSE(r.in_session);
    EXPECT_TRUE(logged_line("Rooms 2: the session not going for 30 s, the table PLAYING: disconnect told"));
    EXPECT_EQ(r.refused_token, "D1");
    EXPECT_EQ(r.decided_n, 2);
    ASSERT_EQ(count_ops(r, "result"), 1u);
    EXPECT_EQ(r.ops.back().fields, ",\"winner\":\"disconnect\",\"n\":2");
    EXPECT_EQ(r.ops.back().n, 2);
    r.ops.clear();

    // Step 4 over the timers, each row from a fresh start.
    struct Case {
        const char* what;
        std::string session, refused, told_token;
        double told_ago;   // ms before the wait began that the last was told
        double at;         // ms into the wait
        bool told;
        bool again;        // kept for the play-on rule
    };
    const Case cases[] = {
        {"used token, 4999 ms", "E1", "", "", 0, 4999, false, false},
        {"used token, 5000 ms", "E1", "", "", 0, 5000, true, true},
        {"given up, at once", "", "E1", "", 0, 0, true, false},
        {"told before, 29999 ms", "E1", "E1", "E1", 0, 29999, false, false},
        {"told before, 30000 ms", "E1", "E1", "E1", 0, 30000, true, false},
        {"told 20 s before the wait, 10000 ms", "E1", "E1", "E1", 20000, 10000, false, false},
        {"told 10 s into the wait, 35000 ms", "E1", "E1", "E1", -10000, 35000, false, false},
        {"told 10 s into the wait, 40000 ms", "E1", "E1", "E1", -10000, 40000, true, false},
    };
    for (const Case& c : cases) {
        ana.online.stop_activity(true, 0);
        seat_at_table(r, "E1", 9);
        r.session_token = c.session;
        r.refused_token = c.refused;
        r.again_token.clear();
        r.told_token = c.told_token;
        r.told_n = c.told_token.empty() ? -1 : 8;
        r.decided_n = r.told_n;
        r.no_session_since_ms = 0;
        r.ops.clear();
        const double start = t0 + 100000;
        r.told_ms = start - c.told_ago;
        ana.online.activity().now_ms = start;
        log();
        logged.clear();
        ana.online.rooms2().room2_react();
        ana.online.activity().now_ms = start + c.at;
        ana.online.rooms2().room2_react();
        EXPECT_EQ(logged_line("Rooms 2: seated with no session, the table playing match 9: disconnect told"),
                  c.told)
            << c.what;
        EXPECT_EQ(count_ops(r, "result"), c.told ? 1u : 0u) << c.what;
        EXPECT_EQ(r.again_token == "E1", c.again) << c.what;
        if (c.told) {
            EXPECT_EQ(r.told_n, 9) << c.what;
            EXPECT_EQ(r.decided_n, 9) << c.what;
            // Told once per match.
            ana.online.activity().now_ms += 60000;
            ana.online.rooms2().room2_react();
            EXPECT_EQ(count_text(log(), "disconnect told"), 1u) << c.what;
        }
        EXPECT_FALSE(r.in_session) << c.what;
    }
}

// Moved back to the line from the table: the loser's banner names the player
// now in its seat, a winner moved on or a watcher gets none, and the link
// comes back to the room.
TEST_F(Room2Lobby, BackInTheLineTheLoserIsToldWhoIsNext)
{
    Member& ana = member("ANA");
    bare(ana);
    ASSERT_TRUE(create_polled(lobby, ana));
    struct Case {
        const char* what;
        std::string result, winner;
        bool watcher;
        bool seat_taken;  // someone sits where this member sat
        int32_t banner;
        const char* line;
    };
    const Case cases[] = {
        {"lost", "win", "b", false, true, 1, "Rooms 2: back in the line (2 of 2): next is DAN; watching the room"},
        {"lost by forfeit", "forfeit", "b", false, true, 1, "(2 of 2): next is DAN;"},
        {"lost, the seat empty: the line's next", "win", "b", false, false, 1, "(2 of 2): next is CID;"},
        {"won, yet moved on", "win", "a", false, true, 0, "(2 of 2): next is DAN;"},
        {"voided", "void", "", false, true, 0, "(2 of 2): next is DAN;"},
        {"gone to watch after a loss", "win", "b", true, true, 0, "(2 of 2): next is DAN;"},
    };
    for (const Case& c : cases) {
        ana.online.stop_activity(true, 0);
        Online::Room2& r = *ana.online.rooms2().room2;
        seat_at_table(r, "f1", 3);
        r.session_token.clear();
        r.refused_token.clear();
        r.banner = 0;
        ana.online.rooms2().room2_react();
        ASSERT_TRUE(r.in_session) << c.what;
        ASSERT_FALSE(r.link) << c.what;
        // The next state: the match decided, this member in line behind CID.
        r.n = 4;
        r.pos = 2;
        r.seated = false;
        r.watcher = c.watcher;
        r.has_a = c.seat_taken;
        r.seat_a = c.seat_taken ? Online::Room2Member{"DAN", "", true} : Online::Room2Member{};
        r.line = {{"CID", "", true}, {"ANA", "", true}};
        r.last.n = 3;
        r.last.result = c.result;
        r.last.winner = c.winner;
        log();
        logged.clear();
        ana.online.rooms2().room2_react();
        EXPECT_FALSE(r.in_session) << c.what;
        EXPECT_TRUE(r.link) << c.what;
        EXPECT_EQ(r.banner, c.banner) << c.what;
        if (c.banner == 1) {
            EXPECT_EQ(r.banner_text, c.seat_taken ? "DAN" : "CID") << c.what;
        }
        EXPECT_TRUE(logged_line(c.line)) << c.what;
        EXPECT_TRUE(r.last_them.empty()) << c.what;
        EXPECT_TRUE(r.last_token.empty()) << c.what;
    }
}

// Whether this member lost the last match, from the fields a state fills: the
// lobby gives the winning side in "winner"; "result" names the kind of ending
// (or, from some lobbies, the winning side itself).
TEST(Room2Lost, ReadsTheWinningSideWhereTheStateHasIt)
{
    struct Case {
        const char* result;
        const char* winner;
        const char* side;
        bool lost;
    };
    const Case cases[] = {
        {"win", "a", "b", true},      {"win", "b", "b", false},     {"forfeit", "a", "b", true},
        {"forfeit", "b", "b", false}, {"void", "a", "b", false},    {"void", "", "a", false},
        {"a", "", "b", true},         {"b", "b", "b", false},       {"a", "a", "a", false},
        {"win", "draw", "a", false},  {"", "", "a", false},
    };
    for (const Case& c : cases) {
        Online::Room2 r;
        r.last.result = c.result;
        r.last.winner = c.winner;
        r.seat.side = c.side;
        EXPECT_EQ(room2_lost(r), c.lost) << c.result << "/" << c.winner << " on side " << c.side;
    }
}

// Three members in one process seated by the stand-in: the first two take the
// table (the host on side a), tell "connecting", and when side b wins, the
// loser goes back in line with banner 1 naming the one now in its seat while
// the winner stays on facing a new challenger.
TEST_F(Room2Lobby, WinnerStaysLoserToTheLineAndTheLineSeatsAChallenger)
{
    Member& ana = member("ANA");
    Member& bea = member("BEA");
    Member& cid = member("CID");
    for (Member* m : {&ana, &bea, &cid})
        bare(*m);
    tr::line err;
    ASSERT_TRUE(ana.online.room2_create(ana.settings, err));
    ASSERT_TRUE(ana.entered());
    const std::string code = ana.online.rooms2().room2->code;
    for (Member* m : {&bea, &cid}) {
        ASSERT_TRUE(m->online.room2_enter(m->settings, code, err, false));
        ASSERT_TRUE(m->entered());
    }
    // Frames on a clock moving 100 ms a frame.
    auto all = [&](auto done) {
        return wait_until(
            [&] {
                for (Member* m : {&ana, &bea, &cid}) {
                    m->now += 100;
                    m->frame();
                }
                return done();
            },
            15000);
    };
    ASSERT_TRUE(all([&] { return ana.online.rooms2().room2->in_session && bea.online.rooms2().room2->in_session; }));
    const Online::Room2& ra = *ana.online.rooms2().room2;
    const Online::Room2& rb = *bea.online.rooms2().room2;
    EXPECT_TRUE(ana.online.match().hosting);
    EXPECT_FALSE(bea.online.match().hosting);
    EXPECT_EQ(ra.session_token, rb.session_token);
    EXPECT_EQ(ana.online.match().token, bea.online.match().token);
    EXPECT_NE(ana.online.match().token, 0u);
    EXPECT_EQ(ana.online.match().peer_name, "BEA");
    EXPECT_EQ(bea.online.match().peer_name, "ANA");
    EXPECT_EQ(ana.online.watching().watch_key, ra.seat.wkey);
    EXPECT_TRUE(bea.online.watching().watch_key.empty());
    EXPECT_FALSE(cid.online.rooms2().room2->in_session);
    // Both told the lobby they connect; the one in line did not.
    auto connecting = [&](const std::string& name) {
        for (const auto& m : room(code)["members"].items)
            if (m["name"].text == name)
                for (const auto& op : m["ops"].items)
                    if (op.items.size() == 2 && op.items[0].text == "connecting")
                        return true;
        return false;
    };
    ASSERT_TRUE(all([&] { return connecting("ANA") && connecting("BEA"); }));
    EXPECT_FALSE(connecting("CID"));
    EXPECT_TRUE(logged_line("Rooms 2: at the table with BEA (match 1, side a, the session's host): their addresses"));
    EXPECT_TRUE(logged_line("Rooms 2: at the table with ANA (match 1, side b, its guest): their addresses"));

    // Side b wins match 1 (the stand-in takes a result while connecting).
    const std::string old_token = ra.session_token;
    bea.online.rooms2().room2_send("result", ",\"winner\":\"b\",\"n\":1", true, 1);
    ASSERT_TRUE(all([&] {
        return ana.online.rooms2().room2->pos > 0 && !ana.online.rooms2().room2->in_session && cid.online.rooms2().room2->in_session &&
               bea.online.rooms2().room2->session_token != old_token && bea.online.rooms2().room2->in_session;
    }));
    // Alone in the line, the loser plays next: that banner follows at once,
    // and it watches the table meanwhile.
    EXPECT_TRUE(logged_line("Rooms 2: back in the line (1 of 1): next is CID; watching the room"));
    EXPECT_EQ(ana.online.rooms2().room2->banner, 3);
    EXPECT_EQ(ana.online.rooms2().room2->line_rank, 1);
    EXPECT_EQ(bea.online.rooms2().room2->banner, 2);
    EXPECT_EQ(bea.online.rooms2().room2->banner_text, "CID");
    EXPECT_TRUE(logged_line("Rooms 2: at the table with CID (match 2, side b, its guest, staying on: a new "
                            "challenger)"));
    EXPECT_TRUE(logged_line("Rooms 2: at the table with BEA (match 2, side a, the session's host): their addresses"));
    EXPECT_TRUE(ana.online.rooms2().room2->link);  // handed back for the next seat
    EXPECT_EQ(ana.online.activity().mode, 4);
    EXPECT_EQ(ana.online.watching().watch_code, ana.online.rooms2().room2->watch);
}

}  // namespace
