// The controller's status line and in-match cells as the shell shows them,
// the "This match" line of the agreed terms and their log line, the other
// side's boss rule, the rounds to win and a player going out read after each
// frame, the statistics lines of the log, what the delay keeper is told of
// this machine, what an ended match keeps, and the by-address host opening
// its port again.
#include <gtest/gtest.h>

#include <array>
#include <algorithm>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "board/guest_memory.h"
#include "board/profile.h"
#include "kit.h"
#include "network/links/udp_link.h"
#include "network/toy_game.h"
#include "online/null_link.h"
#include "online/online.h"
#include "support/session_door.h"

namespace {

using kxtest::NullLink;

struct Controller {
    std::unique_ptr<hdn::Halden> board;
    Online online;
    NullLink link;

    explicit Controller(const hdn::Profile* profile = hdn::KX3_TAV)
        : board(kit::blank_board(profile)), online(*board)
    {
        tr::set(tr::ENGLISH);
    }

    kxnet::Session& session(bool host, const std::string& peer = "")
    {
        online.match().session = std::make_unique<kxnet::Session>(link, online.match().game, kxnet::Identity{}, kxnet::Config{},
                                                          host, std::vector<uint8_t>{});
        kxnet::SessionTestDoor::peer_name(*online.match().session) = peer;
        online.match().hosting = host;
        return *online.match().session;
    }
    // The same session, running its match.
    kxnet::Session& running(bool host, const std::string& peer = "")
    {
        kxnet::Session& s = session(host, peer);
        kxnet::SessionTestDoor::state(s) = 1;
        return s;
    }
};

// A free UDP port, found by binding one and letting it go (0 when none).
uint16_t free_udp_port()
{
    kxnet::UdpLink probe;
    std::string error;
    return probe.bind(0, error) ? probe.local_port() : 0;
}

TEST(MatchStatus, ByAddressFromWaitingToPlaying)
{
    struct Case {
        int mode;
        bool host;
        const char* peer;  // the name the peer's side sent
        bool begun;
        const char* status;
    };
    const Case cases[] = {
        {1, true, "", false, "Waiting for a player to join..."},
        {1, true, "zed", false, "ZED is joining..."},
        {2, false, "", false, "Connecting to example.org:7701..."},  // the host has not answered yet
        {2, false, "zed", false, "Getting ZED's settings..."},
        {2, false, "zed", true, "Starting the game..."},
        {3, false, "zed", true, "Playing ZED"},
        {3, true, "", true, "Playing "},  // no name sent: the status has none either
        {0, true, "zed", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        Controller k;
        k.online.match().address = "example.org:7701";
        kxnet::SessionTestDoor::begun(k.session(c.host, c.peer)) = c.begun;
        k.online.activity().mode = c.mode;
        EXPECT_EQ(k.online.status(), c.status);
    }
    Controller idle;
    EXPECT_EQ(idle.online.status(), "");
}

TEST(MatchStatus, LobbySteps)
{
    Controller k;
    Online& o = k.online;
    o.activity().lobby = true;
    o.activity().mode = 2;
    o.activity().room_code = "KXQ4M7";
    o.activity().lobby_step = 1;
    EXPECT_EQ(o.status(), "Getting ready...");
    o.activity().lobby_step = 4;
    o.lobby().room_poll_state[0] = 2;
    o.lobby().room_poll_state[1] = 5;
    EXPECT_EQ(o.status(), "In line for room KXQ-4M7: 2 of 5. You play the host when it's your turn.");
    o.lobby().room_poll_state[0] = 0;
    EXPECT_EQ(o.status(), "Finding room KXQ-4M7...");
    o.activity().lobby_step = 5;
    o.lobby().players_searching = 3;
    EXPECT_EQ(o.status(), "Looking for an opponent near you (2 more searching)...");
    o.lobby().players_searching = 2;  // this player and one more
    EXPECT_EQ(o.status(), "Looking for an opponent near you (1 more searching)...");
    o.lobby().players_searching = 1;
    EXPECT_EQ(o.status(), "Looking for an opponent near you...");
    o.activity().search_note = tr::line(tr::ST_OPENING_ROOM);  // a note with a text id shows that text
    EXPECT_EQ(o.status(), "Opening a room...");
    o.activity().lobby_step = 6;
    EXPECT_EQ(o.status(), "Connecting to the other player...");
}

TEST(MatchCells, FilledFromTheSessionWhilePlaying)
{
    Controller k;
    game_menu::net_cells cells;
    cells.name = "untouched";
    EXPECT_FALSE(k.online.connection(cells, false));  // idle: no cells, left alone
    EXPECT_EQ(cells.name, "untouched");

    kxnet::Session& s = k.session(true);
    k.online.activity().mode = 1;
    EXPECT_FALSE(k.online.connection(cells, false));  // hosting, no match yet
    k.online.activity().mode = 3;

    struct Case {
        double ping;
        int delay, rollback;
        bool interrupted;
        int shown_ping, quality;
    };
    const Case cases[] = {
        {20.5, 2, 0, false, 21, 0}, {20.4, 8, 0, false, 20, 1}, {5, 11, 0, false, 5, 2},
        {5, 2, 7, false, 5, 0},     {5, 2, 0, true, 5, 2},
    };
    for (const Case& c : cases) {
        kxnet::SessionTestDoor::stats(s).ping_ms = c.ping;
        kxnet::SessionTestDoor::config(s).delay = c.delay;
        kxnet::SessionTestDoor::stats(s).max_rollback = c.rollback;
        kxnet::SessionTestDoor::interrupted(s) = c.interrupted;
        ASSERT_TRUE(k.online.connection(cells, false));
        EXPECT_EQ(cells.name, "PLAYER 2");
        EXPECT_EQ(cells.ping_ms, c.shown_ping);
        EXPECT_EQ(cells.delay, c.delay);
        EXPECT_EQ(cells.rollbacks, c.rollback);
        EXPECT_EQ(cells.interrupted, c.interrupted);
        EXPECT_EQ(cells.quality, c.quality) << c.delay << " " << c.rollback << " " << c.interrupted;
        EXPECT_FALSE(cells.detailed);
        EXPECT_FALSE(cells.relay);
    }

    kxnet::SessionTestDoor::stats(s).rollbacks = 10;
    kxnet::SessionTestDoor::stats(s).rerun_frames = 30;
    kxnet::SessionTestDoor::stats(s).steps = 4;
    kxnet::SessionTestDoor::stats(s).save_ms = 2;
    kxnet::SessionTestDoor::stats(s).advance_ms = 4;
    kxnet::SessionTestDoor::stats(s).rerun_ms = 1;
    kxnet::SessionTestDoor::stats(s).hash_ms = 1;
    kxnet::SessionTestDoor::stats(s).jitter_ms = 3.5;
    kxnet::SessionTestDoor::stats(s).ahead_avg = 0.75;
    ASSERT_TRUE(k.online.connection(cells, true));
    EXPECT_TRUE(cells.detailed);
    EXPECT_DOUBLE_EQ(cells.rb_avg, 3.0);
    EXPECT_DOUBLE_EQ(cells.frame_ms, 2.0);
    EXPECT_DOUBLE_EQ(cells.jitter, 3.5);
    EXPECT_DOUBLE_EQ(cells.ahead, 0.75);
}

// The agreed terms as both players are told them: the stage select, the boss
// by whose rule it is and the versions' age, the team size in the Brennik
// edition (the terms' or the board's own setting), as the host's terms or
// the agreed ones.
TEST(MatchTerms, ThisMatchSaysEachTermInItsOrder)
{
    struct Row {
        bool brennik, stage, zelvra, rule, older;
        int peer_zelvra;      // 1: the other side has the boss rule
        int one_on_one;       // the terms' team size; -1 leaves it to the board
        int board_byte;       // the board's one-on-one setting
        bool trailer, hosting;
        const char* said;
    };
    const Row rows[] = {
        {false, false, false, false, false, -1, -1, 0, false, false, "This match: Stage select off"},
        {false, true, false, false, false, -1, -1, 0, true, true, "This match: Stage select on (yours, as host)"},
        {false, true, false, false, false, -1, -1, 0, true, false, "This match: Stage select on (the host's)"},
        {false, false, true, true, false, 1, -1, 0, false, false, "This match: Stage select off, Zelvra on (both)"},
        {false, false, true, true, false, 0, -1, 0, false, false, "This match: Stage select off, Zelvra on (yours)"},
        {false, false, true, false, false, 1, -1, 0, false, false, "This match: Stage select off, Zelvra on (theirs)"},
        {false, false, true, false, false, -1, -1, 0, false, false, "This match: Stage select off, Zelvra on"},
        {false, false, true, true, true, 1, -1, 0, false, false,
         "This match: Stage select off, Zelvra on (older version's) (both)"},
        {false, false, true, false, true, 0, -1, 0, false, false,
         "This match: Stage select off, Zelvra on (older version's)"},
        {false, false, false, true, false, -1, -1, 0, false, false, "This match: Stage select off, Zelvra off"},
        {false, false, false, false, false, -1, 1, 1, false, false, "This match: Stage select off"},  // Tavrin: no teams
        {true, false, false, false, false, -1, 1, 0, false, false, "This match: Stage select off, 1 vs 1"},
        {true, false, false, false, false, -1, 0, 1, false, false, "This match: Stage select off, 3 vs 3"},
        {true, false, false, false, false, -1, -1, 1, false, false, "This match: Stage select off, 1 vs 1"},
        {true, false, false, false, false, -1, -1, 0, false, false, "This match: Stage select off, 3 vs 3"},
        {true, false, false, false, false, -1, -1, 2, false, false, "This match: Stage select off"},
        {true, true, true, true, false, 0, 0, 1, true, false,
         "This match: Stage select on, Zelvra on (yours), 3 vs 3 (the host's)"},
    };
    Controller tavrin, brennik(hdn::KX3_BN);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.said);
        Controller& k = r.brennik ? brennik : tavrin;
        online_match::Match& m = k.online.match();
        m.team_edition = r.brennik;
        m.game.stage_select = r.stage;
        m.game.zelvra = r.zelvra;
        m.zelvra_rule = r.rule;
        m.game.zelvra_short = r.older;
        m.peer_zelvra = r.peer_zelvra;
        m.game.one_on_one = r.one_on_one;
        m.game.host_trailer = r.trailer;
        m.hosting = r.hosting;
        const hdn::Profile& p = *k.board->profile;
        const size_t at = (size_t(p.settings_base) + size_t(p.bn_1v1_setting)) ^ 3;
        if (r.brennik) {
            ASSERT_GE(p.bn_1v1_setting, 0);
            ASSERT_LT(at, k.board->backup.size());
            k.board->backup[at] = uint8_t(r.board_byte);
        }
        EXPECT_EQ(m.match_said().en(), r.said);
    }
}

// Whether the other side has the boss rule, read from its version's whole
// options: "+zelvra3", or the older boss's option of this edition.
TEST(MatchTerms, ThePeersBossRuleFromItsVersion)
{
    struct Row {
        bool brennik;
        const char* their_version;
        int peer_zelvra;
    };
    const Row rows[] = {
        {false, "", -1},
        {false, "v0.1.7-online-preview", 0},
        {false, "v0.1.7-online-preview+zelvra3", 1},
        {false, "v0.1.7-online-preview+stage+zelvra2", 1},
        {false, "v0.1.7-online-preview+zelvra", 0},
        {false, "v0.1.7-online-preview+zelvra3x", 0},
        {true, "v0.1.7-online-preview+zelvra+1v1", 1},
        {true, "v0.1.7-online-preview+zelvra2", 0},
    };
    Controller k;
    k.session(true);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.their_version);
        k.online.match().team_edition = r.brennik;
        k.online.match().peer_zelvra = 7;
        k.online.match().use_terms("", r.their_version);
        EXPECT_EQ(k.online.match().peer_zelvra, r.peer_zelvra);
    }
}

// The terms a match is played on go to the log when they are not this side's
// own version: the host's settings, or the other player's version taken up;
// a match on this side's own terms logs nothing of them.
TEST(MatchTerms, TermsOtherThanOursAreLogged)
{
    struct Row {
        const char* host_terms;
        const char* logged;  // nullptr: no terms line
        bool stage_select;
    };
    const Row rows[] = {
        {"", nullptr, false},
        {"kx-test-pool", "online: the match's terms: kx-test-pool (the host's settings)\n", true},
        {"kx-test+stage", "online: the match's terms: kx-test+stage (the other player's version)\n", true},
    };
    Controller k;
    online_match::Match& m = k.online.match();
    m.identity.version = "kx-test";
    m.pool = "kx-test-pool";
    m.stage_rule = true;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.host_terms);
        testing::internal::CaptureStderr();
        EXPECT_TRUE(m.use_terms(r.host_terms, ""));
        const std::string log = testing::internal::GetCapturedStderr();
        if (r.logged)
            EXPECT_NE(log.find(r.logged), std::string::npos) << log;
        else
            EXPECT_EQ(log.find("the match's terms"), std::string::npos) << log;
        EXPECT_EQ(m.game.stage_select, r.stage_select);
    }
}

// Every frame the session steps, the match reads the board's two round
// counters and its players byte (the low two bits) into the score; a frame
// the session does not step reads nothing.
TEST(MatchStep, EachSteppedFrameReadsTheBoardsScore)
{
    Controller k;
    nettest::ToyGame toy;
    online_match::Match& m = k.online.match();
    m.session = std::make_unique<kxnet::Session>(k.link, toy, kxnet::Identity{}, kxnet::Config{}, true,
                                                 std::vector<uint8_t>{});
    kxnet::SessionTestDoor::remote_inputs(*m.session).assign(64, 0);
    const hdn::Profile& p = *k.board->profile;
    struct Row {
        uint8_t p1, p2, state;
        bool stepped;
        uint8_t seen[3];
    };
    const Row rows[] = {
        {1, 0, 0x07, true, {1, 0, 3}},
        {2, 1, 0x06, true, {2, 1, 2}},
        {3, 3, 0x01, false, {2, 1, 2}},  // the session not running: no frame, no reading
    };
    for (const Row& r : rows) {
        kxnet::SessionTestDoor::state(*m.session) = r.stepped ? 1 : 0;
        hdn::set_guest8(k.board->ram.data(), p.p1_wins_addr, r.p1);
        hdn::set_guest8(k.board->ram.data(), p.p2_wins_addr, r.p2);
        hdn::set_guest8(k.board->ram.data(), p.match_state_addr, r.state);
        EXPECT_EQ(m.advance(0), r.stepped);
        EXPECT_EQ(m.score.seen[0], r.seen[0]) << int(r.p1);
        EXPECT_EQ(m.score.seen[1], r.seen[1]) << int(r.p1);
        EXPECT_EQ(m.score.seen[2], r.seen[2]) << int(r.p1);
    }
}

// Every frame the game runs records the board's score bytes under that
// frame's number (the game's per-frame hook, there from the first step on);
// the confirmed frames' winner is counted from those records.
TEST(MatchStep, EachRunFramesScoreIsRecordedForTheConfirmedCount)
{
    Controller k;
    kxnet::Session& s = k.running(true);
    online_match::Match& m = k.online.match();
    const hdn::Profile& p = *k.board->profile;
    k.board->backup[(size_t(p.settings_base) + size_t(p.vs_rounds_setting)) ^ 3] = 2;
    m.after_advance();
    ASSERT_TRUE(m.game.on_frame) << "no per-frame hook after the first step";
    const uint8_t frames[3][3] = {{0, 0, 3}, {1, 0, 3}, {2, 0, 7}};  // player 1 two up
    for (uint32_t f = 0; f < 3; ++f) {
        hdn::set_guest8(k.board->ram.data(), p.p1_wins_addr, frames[f][0]);
        hdn::set_guest8(k.board->ram.data(), p.p2_wins_addr, frames[f][1]);
        hdn::set_guest8(k.board->ram.data(), p.match_state_addr, frames[f][2]);
        m.game.on_frame(f);
    }
    kxnet::SessionTestDoor::frame(s) = 3;
    kxnet::SessionTestDoor::remote_inputs(s).assign(3, 0);
    m.after_advance();
    EXPECT_EQ(m.confirmed_score.rounds_to_win, 2);
    EXPECT_EQ(m.confirmed_score.winner, 1);
    EXPECT_EQ(m.confirmed_score.next_frame, 3u);
}

// The confirmed score counts as a versus once a settled reading of the
// confirmed frames has both players in the game, and stays one; a player
// alone against the game never makes it one.
TEST(MatchStep, TheConfirmedScoreIsAVersusOnceBothPlayersAreIn)
{
    Controller k;
    kxnet::Session& s = k.running(true);
    online_match::Match& m = k.online.match();
    const hdn::Profile& p = *k.board->profile;
    m.after_advance();
    ASSERT_TRUE(m.game.on_frame);
    struct Row {
        uint8_t players;
        bool versus;
    };
    const Row rows[] = {{1, false}, {2, false}, {3, true}, {1, true}};
    uint32_t frame = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(int(r.players));
        hdn::set_guest8(k.board->ram.data(), p.match_state_addr, r.players);
        for (int i = 0; i < 40; ++i)  // long enough for the reading to settle
            m.game.on_frame(frame++);
        kxnet::SessionTestDoor::frame(s) = frame;
        kxnet::SessionTestDoor::remote_inputs(s).assign(frame, 0);
        m.after_advance();
        ASSERT_EQ(m.confirmed_score.score.players, r.players);
        EXPECT_EQ(m.confirmed_score.versus, r.versus);
    }
}

// After each frame the match reads the rounds to win from the board's
// settings until it has seen a versus (both players in the game), then keeps
// them; once the versus is over it notes who stayed in.
TEST(MatchStep, TheRoundsToWinFollowTheBoardUntilAVersusIsSeen)
{
    Controller k;
    kxnet::SessionTestDoor::state(k.session(true)) = 1;
    online_match::Match& m = k.online.match();
    const hdn::Profile& p = *k.board->profile;
    uint8_t& rounds = k.board->backup[(size_t(p.settings_base) + size_t(p.vs_rounds_setting)) ^ 3];
    struct Row {
        uint8_t players, setting;
        bool versus_seen;
        int32_t rounds_to_win;
    };
    const Row rows[] = {
        {1, 3, false, 3}, {1, 2, false, 2},  // one player against the game: the setting is followed
        {3, 4, true, 4},                     // the versus' first frame still reads it
        {3, 5, true, 4}, {1, 2, true, 4},    // then it stays, after the versus too
    };
    for (const Row& r : rows) {
        m.score.players = r.players;
        rounds = r.setting;
        m.after_advance();
        EXPECT_EQ(m.versus_seen, r.versus_seen) << int(r.players) << " " << int(r.setting);
        EXPECT_EQ(m.confirmed_score.rounds_to_win, r.rounds_to_win) << int(r.players) << " " << int(r.setting);
    }
    EXPECT_EQ(m.after_versus_players, 1) << "player 1 stayed in after the versus";
}

// Who stayed in the game is noted as the versus ends (the first frame
// without both players in after one with both), and kept however the
// players come and go after it; before any versus there is nothing noted
// (3).
TEST(MatchStep, WhoStayedInIsNotedAsTheVersusEnds)
{
    Controller k;
    kxnet::SessionTestDoor::state(k.session(true)) = 1;
    online_match::Match& m = k.online.match();
    m.begin("ZED");
    struct Row {
        uint8_t players;
        uint8_t after;
    };
    const Row rows[] = {
        {1, 3}, {1, 3},  // one player against the game
        {3, 3},          // the versus
        {2, 2},          // player 2 stayed in
        {0, 2}, {1, 2},  // player 2 went out too, player 1 came back
    };
    for (const Row& r : rows) {
        m.score.players = r.players;
        m.after_advance();
        EXPECT_EQ(m.after_versus_players, r.after) << int(r.players);
    }
}

// A player whose bit leaves the board's players-in byte went out of the game
// at the last frame of input this side has; a player still in is not noted,
// nor one not yet in when the match begins.
TEST(MatchStep, APlayerGoingOutIsNotedAtTheLastFrameOfInput)
{
    Controller k;
    kxnet::Session& session = k.session(true);
    kxnet::SessionTestDoor::state(session) = 1;
    online_match::Match& m = k.online.match();
    m.begin("ZED");
    constexpr uint64_t none = ~0ull;
    struct Row {
        uint8_t players_in;
        size_t inputs;
        uint64_t out1, out2;
    };
    const Row rows[] = {
        {0, 5, none, none},   // nobody in yet
        {3, 10, none, none},  // both in
        {2, 20, 19, none},    // player 1 out
        {2, 25, 19, none},
        {0, 30, 19, 29},      // player 2 out too
    };
    for (const Row& r : rows) {
        m.score.seen[2] = r.players_in;
        kxnet::SessionTestDoor::local_inputs(session).assign(r.inputs, 0);
        m.after_advance();
        EXPECT_EQ(m.out_frame[0], r.out1) << int(r.players_in) << " " << r.inputs;
        EXPECT_EQ(m.out_frame[1], r.out2) << int(r.players_in) << " " << r.inputs;
    }
}

// After a versus match, player 2 went out at frame 400: a Start press (set in
// a word, clear in the one before) among the 172 words before it counts for
// the rematch; an older one, or a Start still held from an older press, does
// not, and this side waits for them.
TEST(MatchStep, AStartPressUpTo172FramesBeforeGoingOutCounts)
{
    struct Row {
        std::vector<size_t> start_at;  // player 2's words with Start set
        int wait;
    };
    const Row rows[] = {{{228}, 0}, {{399}, 0}, {{227}, 4}, {{227, 228}, 4}};
    Controller k;
    for (const Row& r : rows) {
        kxnet::Session& s = k.session(true);
        testing::internal::CaptureStderr();
        k.online.match().begin("ZED");  // each row a fresh match
        testing::internal::GetCapturedStderr();
        auto& mine = kxnet::SessionTestDoor::local_inputs(s);
        auto& theirs = kxnet::SessionTestDoor::remote_inputs(s);
        mine.assign(410, 0);
        theirs.assign(410, 0);
        mine[10] = theirs[10] = 0x100;  // both pressed Start for the first match
        for (size_t at : r.start_at)
            theirs[at] |= 0x100;
        online_match::Match& m = k.online.match();
        m.versus_seen = true;
        m.score.players = 1;
        m.score.seen[2] = 1;
        m.out_frame[1] = 400;
        testing::internal::CaptureStderr();
        EXPECT_EQ(k.online.start_wait(), r.wait) << r.start_at.back();
        testing::internal::GetCapturedStderr();
    }
}

// Without the test switch KX3_TEST_SEL_LOG the select's checks write no
// "(test)" line of the game's mode and screen into the log.
TEST(MatchStep, TheSelectsTestLinesNeedTheirSwitch)
{
    ASSERT_EQ(std::getenv("KX3_TEST_SEL_LOG"), nullptr);
    Controller k;
    k.running(true);
    const hdn::Profile& p = *k.board->profile;
    hdn::set_guest8(k.board->ram.data(), p.mode_addr, 5);
    hdn::set_guest8(k.board->ram.data(), p.mode_addr + 8, 18);
    testing::internal::CaptureStderr();
    k.online.match().select_checks();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find("(test)"), std::string::npos) << log;
}

// An ended match keeps each player's wins in their own place, and the
// countries by side: this machine's own as player 1 when hosting, as player 2
// when a guest.
TEST(MatchEnd, TheLastMatchKeepsEachPlayersWinsAndCountry)
{
    for (bool host : {true, false}) {
        SCOPED_TRACE(host ? "host" : "guest");
        Controller k;
        k.session(host);
        online_match::Match& m = k.online.match();
        m.score.wins[0] = 2;
        m.score.wins[1] = 1;
        m.country_code = "SE";
        m.peer_country = "DE";
        m.ended(tr::line::plain("over"), false);
        const auto& last = k.online.activity().last;
        EXPECT_TRUE(last.valid);
        EXPECT_EQ(last.wins[0], 2u);
        EXPECT_EQ(last.wins[1], 1u);
        EXPECT_EQ(last.countries[0], host ? "SE" : "DE");
        EXPECT_EQ(last.countries[1], host ? "DE" : "SE");
    }
}

// An ended match's record for the match-over screens: how it was played,
// whom against (the session's name, else the lobby's, else the other
// player's number), the room code only of a lobby match and the address only
// of one by address, the whole seconds it lasted and the ping rounded.
TEST(MatchEnd, TheLastMatchSaysHowAndWhomItWasPlayedAgainst)
{
    struct Row {
        const char* what;
        bool host, lobby, quick, lost;
        const char *session_name, *lobby_name;
        double ping, ended_ms;  // the match began at 1000 ms
        const char *opponent, *room_code, *address;
        int32_t seconds, ping_ms;
    };
    const Row rows[] = {
        {"host by address", true, false, false, true, "", "", 48.5, 62999, "PLAYER 2", "", "10.0.0.2:7701", 61, 49},
        {"guest by address", false, false, false, false, "", "", 0.4, 11000, "PLAYER 1", "", "10.0.0.2:7701", 10, 0},
        {"quick guest", false, true, true, false, "zed", "bo", 48.4, 1999, "ZED", "ABCDEF", "", 0, 48},
        {"room host", true, true, false, true, "", "bo", 12, 3000, "BO", "ABCDEF", "", 2, 12},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Controller k;
        kxnet::Session& s = k.running(r.host, r.session_name);
        online_match::Match& m = k.online.match();
        online_core::Activity& act = k.online.activity();
        act.lobby = r.lobby;
        act.quick = r.quick;
        act.room_code = "ABCDEF";
        m.address = "10.0.0.2:7701";
        m.peer_name = r.lobby_name;
        act.now_ms = 1000;
        m.begin("X");
        kxnet::SessionTestDoor::stats(s).ping_ms = r.ping;
        act.now_ms = r.ended_ms;
        m.ended(tr::line::plain("over"), r.lost);
        const online_core::LastMatch& last = act.last;
        EXPECT_TRUE(last.valid);
        EXPECT_EQ(last.hosted, r.host);
        EXPECT_EQ(last.lobby, r.lobby);
        EXPECT_EQ(last.quick, r.quick);
        EXPECT_EQ(last.lost, r.lost);
        EXPECT_FALSE(last.relay);
        EXPECT_EQ(last.reason.en(), "over");
        EXPECT_EQ(last.opponent, r.opponent);
        EXPECT_EQ(last.room_code, r.room_code);
        EXPECT_EQ(last.address, r.address);
        EXPECT_EQ(last.seconds, r.seconds);
        EXPECT_EQ(last.ping_ms, r.ping_ms);
    }
}

// A hosted match that ends tells its watch feed, which marks the match over
// (the flags' bit 0) for the watchers.
TEST(MatchEnd, AnEndedMatchTellsItsWatchFeed)
{
    Controller k;
    k.session(true);
    k.online.watching().watch_code = "ABCDEF";
    k.online.watching().match_began();
    ASSERT_TRUE(k.online.watching().feed_running());
    EXPECT_EQ(k.online.watching().feed->flags & 1, 0);
    k.online.match().ended(tr::line::plain("over"), false);
    EXPECT_EQ(k.online.watching().feed->flags & 1, 1);
}

// The result told for a match (two rounds to win) read from confirmed frames
// only: armed once both players are in at 0-0, a winner once someone reaches
// the rounds to win ahead, a draw when both reached them and the counters
// went back to 0-0; frames whose ring entry holds another frame are skipped.
TEST(MatchStep, TheConfirmedWinnerFromTheConfirmedFramesScores)
{
    struct Row {
        const char* what;
        std::vector<std::array<uint8_t, 3>> frames;  // player 1's rounds, player 2's, the players byte
        int32_t winner;
    };
    const Row rows[] = {
        {"player 1 two up", {{0, 0, 3}, {1, 0, 3}, {2, 0, 3}}, 1},
        {"player 2 two up", {{0, 0, 3}, {0, 1, 3}, {1, 1, 3}, {1, 2, 3}}, 2},
        {"both at two, then 0-0: a draw", {{0, 0, 3}, {1, 1, 3}, {2, 2, 3}, {0, 0, 3}}, 0},
        {"both at two, not yet cleared", {{0, 0, 3}, {1, 1, 3}, {2, 2, 3}}, -1},
        {"never both in at 0-0", {{0, 0, 1}, {1, 0, 1}, {2, 0, 1}}, -1},
        {"joined in at 1-0", {{1, 0, 3}, {2, 0, 3}}, -1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Controller k;
        kxnet::Session& s = k.session(true);
        kxnet::SessionTestDoor::state(s) = 1;
        online_match::Match& m = k.online.match();
        m.confirmed_score.rounds_to_win = 2;
        const uint32_t n = uint32_t(r.frames.size());
        for (uint32_t f = 0; f < n; ++f) {
            online_match::Match::FrameScore& e = m.frame_scores[f];
            e.frame = f;
            std::copy(r.frames[f].begin(), r.frames[f].end(), e.score);
        }
        m.frame_scores[n] = {n + 1, {2, 0, 3}};  // the ring's entry for frame n holds another frame
        kxnet::SessionTestDoor::frame(s) = n + 1;
        kxnet::SessionTestDoor::remote_inputs(s).assign(n + 1, 0);
        m.read_confirmed();
        EXPECT_EQ(m.confirmed_score.winner, r.winner);
        EXPECT_EQ(m.confirmed_score.next_frame, n + 1);
    }
}

// With the delay on automatic, whether this machine's frames are slow (more
// than 7 ms a step to save and run) is told to the delay keeper until the
// first delay is chosen, and no more after it.
TEST(MatchDelay, SlowFramesAreToldTheKeeperUntilTheFirstDelayIsChosen)
{
    Controller k;
    kxnet::Session& s = k.session(true);
    kxnet::SessionTestDoor::state(s) = 1;
    online_match::Match& m = k.online.match();
    m.auto_delay = true;
    kxnet::Session::Stats& st = kxnet::SessionTestDoor::stats(s);
    struct Row {
        double save_ms, advance_ms;  // over 100 steps
        bool chosen, slow;
    };
    for (Row r : {Row{500, 200, false, false}, Row{500, 201, false, true}, Row{0, 100, false, false},
                  Row{500, 300, true, false}}) {
        st.steps = 100;
        st.save_ms = r.save_ms;
        st.advance_ms = r.advance_ms;
        m.auto_delay_chosen = r.chosen;
        m.steer_delay();
        EXPECT_EQ(m.autodelay.slow, r.slow) << r.save_ms + r.advance_ms << " ms, chosen " << r.chosen;
    }
}

// The automatic delay goes down only once a lower delay has sufficed for
// 3 s: then one frame a second, but straight to the lower delay between
// rounds, that is within 90 frames of a round's end.
TEST(MatchDelay, ALowerDelayIsTakenAtOnceOnlyBetweenRounds)
{
    struct Row {
        const char* what;
        bool round;      // a round ends at frame 200
        uint32_t frame;  // of the step that may lower the delay
        int delay;
    };
    const Row rows[] = {
        {"no round yet", false, 289, 5},
        {"89 frames after a round", true, 289, 1},
        {"90 frames after a round", true, 290, 5},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Controller k;
        kxnet::Session& s = k.running(true);
        online_match::Match& m = k.online.match();
        m.set_delay(-1);
        kxnet::Session::Stats& st = kxnet::SessionTestDoor::stats(s);
        st.peer_room = 0;  // the other side re-runs no frames
        // A ping of 200 ms wants half of it in frames of 17.38 ms: 6.
        st.ping_ms = 200;
        kxnet::SessionTestDoor::frame(s) = 150;
        k.online.activity().now_ms = 1000;
        m.steer_delay();
        ASSERT_EQ(s.config().delay, 6);
        // A ping of 20 ms wants 1; after 3 s of it the delay goes down.
        st.ping_ms = 20;
        kxnet::SessionTestDoor::frame(s) = 200;
        if (r.round)
            m.score.rounds = 1;
        k.online.activity().now_ms = 2000;
        m.steer_delay();
        EXPECT_EQ(s.config().delay, 6);
        kxnet::SessionTestDoor::frame(s) = r.frame;
        k.online.activity().now_ms = 5000;
        m.steer_delay();
        EXPECT_EQ(s.config().delay, r.delay);
    }
}

// The first automatic delay is logged once, with the ping it comes from,
// whether it changes the delay or keeps it; a step that changes nothing
// logs nothing. Either way it is chosen: slow frames after it are no longer
// told to the delay keeper.
TEST(MatchDelay, TheFirstAutomaticDelayIsLoggedOnce)
{
    struct Row {
        double ping_ms;
        int delay;  // the session's delay starts at 2
        const char* line;
    };
    const Row rows[] = {
        {200, 6, "online: Auto input delay 6 (ping 200 ms, jitter 0 ms)\n"},
        {60, 2, "online: Auto input delay 2 (ping 60 ms, jitter 0 ms)\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.ping_ms);
        Controller k;
        kxnet::Session& s = k.running(true);
        online_match::Match& m = k.online.match();
        m.set_delay(-1);
        kxnet::Session::Stats& st = kxnet::SessionTestDoor::stats(s);
        st.peer_room = 0;
        st.ping_ms = r.ping_ms;
        kxnet::SessionTestDoor::frame(s) = 150;
        for (double now : {1000.0, 2000.0}) {
            k.online.activity().now_ms = now;
            testing::internal::CaptureStderr();
            m.steer_delay();
            EXPECT_EQ(testing::internal::GetCapturedStderr(), now == 1000 ? r.line : "") << now;
            EXPECT_EQ(s.config().delay, r.delay) << now;
            EXPECT_FALSE(m.autodelay.slow) << now;
            st.steps = 100;  // 8 ms a step from here on
            st.save_ms = 800;
        }
    }
}

// Every 10 s of a match the log counts what moved since the last lines: the
// session's line always, the step times when steps ran, the sound when its
// counters moved.
TEST(MatchStatistics, LinesEveryTenSecondsCountWhatMovedSinceTheLast)
{
    Controller k;
    kxnet::Session& s = k.session(true, "zed");
    kxnet::SessionTestDoor::state(s) = 1;
    kxnet::SessionTestDoor::config(s).delay = 3;
    online_match::Match& m = k.online.match();
    k.online.activity().now_ms = 1000;
    m.begin("ZED");
    kxnet::SessionTestDoor::frame(s) = 600;
    kxnet::Session::Stats& st = kxnet::SessionTestDoor::stats(s);
    st.ping_ms = 48.6;
    st.rollbacks = 12;
    st.rerun_frames = 30;
    st.max_rollback = 4;
    st.stalls = 3;
    st.sync_skips = 2;
    st.ahead = 1;
    st.steps = 600;
    st.save_ms = 300;
    st.advance_ms = 1200;
    st.rerun_ms = 150;
    st.hash_ms = 30;
    st.worst_step_ms = 9.5;
    st.step_avg_ms = 2.75;
    st.rerun_avg_ms = 1.5;
    st.peer_room = 2;
    m.game.late_effects = 5;
    m.game.wrong_guesses = 1;
    m.game.held_music = 2;
    m.game.max_hold = 3;
    m.game.held_behind = 4;
    const auto lines_at = [&](double now) {
        k.online.activity().now_ms = now;
        testing::internal::CaptureStderr();
        m.statistics_lines();
        return testing::internal::GetCapturedStderr();
    };
    EXPECT_EQ(lines_at(10999), "");
    EXPECT_EQ(lines_at(11000),
              "online: frame 600, ping 49 ms, delay 3, 12 rollbacks (2.5 frames on average, 4 the most in the last "
              "second), 3 stalls for the other side, 2 waits to keep in time, 1.0 frames ahead\n"
              "online: a frame's step 2.80 ms on average, 9.5 the worst: its save 0.50, its frame 2.00, frames run "
              "again 0.25, the desync check 0.05; of late a step 2.75, a frame run again 1.50: 3 frames can be run "
              "again here, 2 there\n"
              "online: the sound: 5 effects sent late (their frame's guess hadn't them), 1 a guess's never made "
              "(heard), music held for its frame's inputs in 2 frames (3 frames ahead at most this match), 4 "
              "frames' effects behind it\n");
    EXPECT_EQ(st.worst_step_ms, 0) << "the worst step counts again from each line";
    st.rollbacks = 13;
    st.rerun_frames = 33;
    EXPECT_EQ(lines_at(20999), "");
    EXPECT_EQ(lines_at(21000),
              "online: frame 600, ping 49 ms, delay 3, 1 rollbacks (3.0 frames on average, 4 the most in the last "
              "second), 0 stalls for the other side, 0 waits to keep in time, 1.0 frames ahead\n");
}

// The first lines of a match count from its beginning: every step the
// session took since then, however few.
TEST(MatchStatistics, TheFirstLinesCountEveryStepSinceTheMatchBegan)
{
    struct Row {
        uint64_t steps;
        double save_ms, advance_ms;
        const char* step_line;  // "" none
    };
    const Row rows[] = {
        {4, 2, 6, "online: a frame's step 2.00 ms on average, 0.0 the worst: its save 0.50, its frame 1.50, frames run "
                  "again 0.00, the desync check 0.00; of late a step 0.00, a frame run again 0.00: 3 frames can be "
                  "run again here, -1 there\n"},
        {1, 1, 2, "online: a frame's step 3.00 ms on average, 0.0 the worst: its save 1.00, its frame 2.00, frames run "
                  "again 0.00, the desync check 0.00; of late a step 0.00, a frame run again 0.00: 3 frames can be "
                  "run again here, -1 there\n"},
        {0, 0, 0, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.steps);
        Controller k;
        kxnet::Session& s = k.running(true);
        online_match::Match& m = k.online.match();
        k.online.activity().now_ms = 500;
        m.begin("ZED");
        kxnet::Session::Stats& st = kxnet::SessionTestDoor::stats(s);
        st.steps = r.steps;
        st.save_ms = r.save_ms;
        st.advance_ms = r.advance_ms;
        k.online.activity().now_ms = 10500;
        testing::internal::CaptureStderr();
        m.statistics_lines();
        const std::string lines = testing::internal::GetCapturedStderr();
        const size_t second = lines.find('\n') + 1;
        EXPECT_EQ(lines.substr(second), r.step_line);
    }
}

// KX3_TEST_NET_DROP wraps a session's link in the drop link only for a
// window of some length, and for as many sessions of the process as it
// names; a plan without a length uses none of them up.
TEST(DropLink, TheSwitchWrapsTheSessionsItNamesWhenItsWindowHasALength)
{
    struct Row {
        const char* plan;
        const char* line;  // the log line of a dropping session, none else
    };
    const Row rows[] = {
        {"4,0,3", nullptr},
        {"4,1", "from 4 s for 1 s"},
        {"4,3", "from 4 s for 3 s"},
        {"4,3", "from 4 s for 3 s"},
        {"4,3", nullptr},  // the three sessions have had their window
    };
    unsetenv("KX3_NET_LAG");
    Controller k;
    online_match::Match& m = k.online.match();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.plan);
        setenv("KX3_TEST_NET_DROP", r.plan, 1);
        testing::internal::CaptureStderr();
        kxnet::Link& use = m.lagged(k.link);
        const std::string log = testing::internal::GetCapturedStderr();
        const bool dropped = r.line != nullptr;
        EXPECT_EQ(&use != &k.link, dropped);
        EXPECT_EQ(m.drop_link != nullptr, dropped);
        if (dropped)
            EXPECT_NE(log.find(std::string("online: (test) this session's packets dropped ") + r.line + ", each way\n"),
                      std::string::npos)
                << log;
        else
            EXPECT_EQ(log.find("(test)"), std::string::npos) << log;
    }
    unsetenv("KX3_TEST_NET_DROP");
}

// KX3_TEST_DESYNC_AT puts the desync check of only the process's first
// session that sees it out of step, from the frame it names, at least 1.
TEST(DesyncSwitch, OnlyTheFirstSessionFromItsFrame)
{
    setenv("KX3_TEST_DESYNC_AT", "0", 1);
    Controller k;
    online_match::Match& m = k.online.match();
    testing::internal::CaptureStderr();
    m.make_session(k.link, false, m.config(k.online.activity().settings));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(m.game.desync_at, 1u);
    EXPECT_NE(log.find("(test) this session's desync check out of step from frame 1\n"), std::string::npos) << log;
    testing::internal::CaptureStderr();
    m.make_session(k.link, false, m.config(k.online.activity().settings));
    log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(m.game.desync_at, 0u);
    EXPECT_EQ(log.find("(test)"), std::string::npos) << log;
    unsetenv("KX3_TEST_DESYNC_AT");
}

TEST(MatchHost, OpensItsPortAgainAfterAGuestWasTurnedAway)
{
    const uint16_t port = free_udp_port();
    ASSERT_NE(port, 0);
    Controller k;
    k.online.match().host_port = port;
    // Each opening waits for the game thread before its session takes the
    // board's start blob.
    int waits = 0;
    k.online.match().game.wait_idle = [&waits] { ++waits; };
    tr::line error;
    ASSERT_TRUE(k.online.match().open_host(error)) << error.en();
    EXPECT_EQ(k.online.activity().mode, 1);
    EXPECT_GE(waits, 1);
    waits = 0;
    // The old link still held the port when the new one was bound: the
    // second opening failed and hosting stopped.
    ASSERT_TRUE(k.online.match().open_host(error)) << error.en();
    EXPECT_EQ(k.online.activity().mode, 1);
    EXPECT_GE(waits, 1);
    ASSERT_TRUE(k.online.match().udp);
    EXPECT_EQ(k.online.match().udp->local_port(), port);
    ASSERT_TRUE(k.online.match().session);
    EXPECT_TRUE(k.online.match().session->host());
}

// Hosting by address opens the settings' port and names this machine's
// addresses: the first is the one the page shows; the log lists them with
// their interfaces (masked, as every address in the log), or says there is
// none.
TEST(MatchHost, HostingNamesThisMachinesAddresses)
{
    const uint16_t port = free_udp_port();
    ASSERT_NE(port, 0);
    const std::string head = "online: hosting on UDP port " + std::to_string(port) + " (";
    struct Row {
        const char* lan;
        const char* shown;
        std::string line;
    };
    const Row rows[] = {
        {"198.51.100.7=eth0,203.0.113.9", "198.51.100.7", head + "198.51.100.x on eth0, 203.0.113.x)\n"},
        {"none", "", head + "no network address)\n"},
    };
    const char* lan_before = std::getenv("KX3_TEST_LAN");
    const std::string kept = lan_before ? lan_before : "";
    Controller k;  // hosting again forgets the addresses of before
    for (const Row& r : rows) {
        SCOPED_TRACE(r.lan);
        setenv("KX3_TEST_LAN", r.lan, 1);
        settings::OnlineSettings s;
        s.port = port;
        tr::line error;
        testing::internal::CaptureStderr();
        const bool hosting = k.online.match().host(s, error);
        const std::string log = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(hosting) << error.en();
        EXPECT_EQ(k.online.match().host_port, port);
        EXPECT_EQ(k.online.match().host_addresses_text, r.shown);
        EXPECT_NE(log.find(r.line), std::string::npos) << log;
    }
    if (lan_before)
        setenv("KX3_TEST_LAN", kept.c_str(), 1);
    else
        unsetenv("KX3_TEST_LAN");
}

// Joining by address: a typed address that cannot be joined says why and
// starts nothing; one that can shows the host (with its port when not the
// usual 7700) and logs where it joins.
TEST(MatchJoin, ByAddressOrWhyNot)
{
    struct Row {
        const char* typed;
        const char* error;  // null: joining
        const char* shown;
        const char* line;
    };
    const Row rows[] = {
        {"", "Type the host's address first.", "", ""},
        {"[::1", "That address isn't complete: a ] is missing.", "", ""},
        {"127.0.0.1:0", "The port after the : is a number from 1 to 65535.", "", ""},
        {"127.0.0.1:7000", nullptr, "127.0.0.1:7000", "online: joining 127.0.0.x, port 7000\n"},
        {"127.0.0.1", nullptr, "127.0.0.1", "online: joining 127.0.0.x, port 7700\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.typed);
        Controller k;
        settings::OnlineSettings s;
        s.address = r.typed;
        tr::line error;
        testing::internal::CaptureStderr();
        const bool joined = k.online.match().join(s, error);
        const std::string log = testing::internal::GetCapturedStderr();
        online_match::Match& m = k.online.match();
        if (r.error) {
            EXPECT_FALSE(joined);
            EXPECT_EQ(error.en(), r.error);
            EXPECT_EQ(k.online.activity().mode, 0);
            EXPECT_FALSE(m.session);
            continue;
        }
        ASSERT_TRUE(joined) << error.en();
        EXPECT_EQ(k.online.activity().mode, 2);
        ASSERT_TRUE(m.session);
        EXPECT_FALSE(m.session->host());
        EXPECT_EQ(m.address, r.shown);
        EXPECT_NE(log.find(r.line), std::string::npos) << log;
        k.online.stop_activity(false, 0);
    }
}

// TRY AGAIN after a match by address starts the same kind again: a host
// opens its port again, a guest joins the same address again.
TEST(MatchHost, TryAgainStartsTheSameKindOfMatchByAddress)
{
    const uint16_t port = free_udp_port();
    ASSERT_NE(port, 0);
    for (bool host : {true, false}) {
        SCOPED_TRACE(host ? "host" : "guest");
        Controller k;
        settings::OnlineSettings s;
        s.port = port;
        s.address = "127.0.0.1:" + std::to_string(port);
        tr::line error;
        ASSERT_TRUE(host ? k.online.match().host(s, error) : k.online.match().join(s, error)) << error.en();
        EXPECT_EQ(k.online.activity().kind, host ? 3 : 4);
        k.online.stop_activity(false, 0);
        EXPECT_EQ(k.online.activity().mode, 0);
        ASSERT_TRUE(k.online.try_again(s, error)) << error.en();
        EXPECT_EQ(k.online.activity().mode, host ? 1 : 2);
        ASSERT_TRUE(k.online.match().session);
        EXPECT_EQ(k.online.match().session->host(), host);
    }
}

}  // namespace
