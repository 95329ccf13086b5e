// The Rooms 2 seat logic of the match step, frame by frame: a room record, the
// board's RAM bytes and the score readings go in, the word handed to the
// session and the log lines come out.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "board/halden.h"
#include "board/profile.h"
#include "online/null_link.h"
#include "online/online.h"
#include "support/session_door.h"

namespace {

using kxtest::NullLink;

constexpr uint16_t START = 0x100;
// Where the game keeps what the seat logic reads (the base edition).
constexpr uint32_t MODE = 0x102008;        // 5: the character select
constexpr uint32_t SELECT = 0xE4046;       // 5 while the select runs
constexpr uint32_t CURSOR = 0x108045;      // player 1's column; +128 player 2
constexpr uint32_t JOIN = 0x10009F;        // bits 4 and 5: taken in

// The base edition's board with its 8 MB of main RAM and nothing loaded:
// the seat logic reads RAM bytes only.
std::unique_ptr<hdn::Halden> bare_board()
{
    auto board = std::make_unique<hdn::Halden>();
    board->profile = hdn::KX3_TAV;
    board->ram.assign(8u << 20, 0);
    return board;
}

// A seated match on a bare board: this side hosts or joins, the room has a
// table with both seats, the session is made but never runs, so each step's
// word is only what the seat logic hands on.
struct Seated {
    std::unique_ptr<hdn::Halden> board = bare_board();
    Online online{*board};
    NullLink link;

    explicit Seated(bool host = true, int delay = 2)
    {
        kxnet::Config c;
        c.delay = delay;
        online.match().session = std::make_unique<kxnet::Session>(link, online.match().game, kxnet::Identity{}, c, host,
                                                          std::vector<uint8_t>{});
        online.match().hosting = host;
        online.activity().mode = 3;
        online.rooms2().room2 = std::make_unique<Online::Room2>();
        Online::Room2& r = room();
        r.seated = true;
        r.in_session = true;
        r.pos = 0;
        r.phase = "PLAYING";
        r.holder = "a";
        r.seat_holder = "a";
        r.n = 4;
        r.state_time_ms = 0;
        online.rooms2().seats.picks_read = true;  // no KX3_ROOM2_PICK unless a test sets picks
        poke(SELECT, 0);
        poke(MODE, 3);
    }
    Online::Room2& room() { return *online.rooms2().room2; }
    void poke(uint32_t guest, uint8_t v) { board->ram[guest ^ 3] = v; }
    // The select's cursor of a player: row (bit 0 of the byte before the
    // column), column, and the fighter 3 bytes before the column.
    void cursor(int player, int row, int column, int fighter = 0)
    {
        const uint32_t at = CURSOR + 128u * uint32_t(player);
        poke(at - 1, uint8_t(row));
        poke(at, uint8_t(column));
        poke(at - 3, uint8_t(fighter));
    }
    void select_screen(bool on)
    {
        poke(MODE, on ? 5 : 3);
        poke(MODE + 8, on ? 18 : 0);
    }
    // A match after its versus: the readings and the rounds to win.
    void versus(uint8_t p1, uint8_t p2, uint8_t in, int rounds_to_win = 2)
    {
        online.match().versus_seen = true;
        online.match().score.seen[0] = p1;
        online.match().score.seen[1] = p2;
        online.match().score.seen[2] = in;
        online.match().score.players = in;
        online.match().confirmed_score.rounds_to_win = rounds_to_win;
    }
    // One match step's layer: the word handed on; the frame counted as the
    // session would.
    uint16_t step(uint16_t inputs)
    {
        const bool edge = (inputs & START) && !(previous & START);
        previous = inputs;
        const uint16_t w = online.rooms2().seat_word(inputs, edge);
        kxnet::SessionTestDoor::local_inputs(*online.match().session).push_back(w);
        return w;
    }
    uint16_t previous = 0;
};

std::string captured(const std::function<void()>& fn)
{
    ::testing::internal::CaptureStderr();
    fn();
    return ::testing::internal::GetCapturedStderr();
}

size_t count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

TEST(Seats, LostFollowsTheRoundsOfTheLastReading)
{
    struct Case {
        bool host;
        bool was_lost;
        bool versus;
        uint8_t p1, p2, in;
        int rounds_to_win;
        bool lost;
        int settled = -1;  // the players byte of the last settled reading, when not `in`
    };
    const Case cases[] = {
        {true, false, true, 0, 2, 3, 2, true},    // the opponent reached the rounds to win
        {true, false, true, 0, 1, 3, 2, false},   // ahead, not yet won
        {true, false, true, 0, 1, 3, 0, true},    // rounds to win unknown: ahead is enough
        {true, false, true, 0, 1, 3, 6, true},    // out of range: the same
        {true, false, true, 1, 1, 3, 0, false},   // level is not ahead, rounds to win unknown
        {true, false, true, 2, 2, 3, 2, false},   // nor with both at the rounds to win
        {true, false, true, 0, 4, 3, 5, false},   // five to win, the most there is: four is not yet
        {true, false, true, 0, 5, 3, 5, true},    // ... and five is
        {false, false, true, 2, 0, 3, 2, true},   // the guest loses to player 1
        {false, false, true, 0, 2, 3, 2, false},  // the guest won
        {true, true, true, 0, 0, 3, 2, false},    // a new match at 0-0, both in
        {true, true, true, 0, 0, 1, 2, true},     // 0-0 with one player in keeps it
        {true, true, false, 0, 2, 3, 2, false},   // no versus seen: never lost
        // Who is in is the last reading's, not the last settled one's.
        {true, true, true, 0, 0, 3, 2, false, 1},
        {true, true, true, 0, 0, 1, 2, true, 3},
    };
    for (const Case& c : cases) {
        Seated s(c.host);
        s.versus(c.p1, c.p2, c.in, c.rounds_to_win);
        s.online.match().versus_seen = c.versus;
        if (c.settled >= 0)
            s.online.match().score.players = uint8_t(c.settled);
        s.online.rooms2().select_state.lost = c.was_lost;
        s.step(0);
        EXPECT_EQ(s.online.rooms2().select_state.lost, c.lost)
            << "host " << c.host << " " << int(c.p1) << "-" << int(c.p2) << " in " << int(c.in) << " R "
            << c.rounds_to_win;
    }
}

TEST(Seats, TheRoomHearsTouchesAndALosersStart)
{
    Seated s;
    s.step(0x8000);  // the coin bit is not a touch
    EXPECT_FALSE(s.room().pressed);
    s.step(0x0004);
    EXPECT_TRUE(s.room().pressed);
    EXPECT_FALSE(s.room().start_pressed);
    s.versus(0, 2, 3);
    s.room().phase = "EMPTY";  // nothing holds the Start back
    s.step(START);
    EXPECT_TRUE(s.online.rooms2().select_state.lost);
    EXPECT_TRUE(s.room().start_pressed);
}

TEST(Seats, TheHolderIsPressedInFirstThenTheChallenger)
{
    // The holder (seat "a", the host) never taken in: Start on 3 frames of every 40.
    Seated holder(true);
    std::vector<int> pressed;
    for (int f = 0; f < 90; ++f)
        if (holder.step(0) & START)
            pressed.push_back(f);
    EXPECT_EQ(pressed, (std::vector<int>{0, 1, 2, 40, 41, 42, 80, 81, 82}));
    holder.poke(JOIN, 0x10);
    EXPECT_FALSE(holder.step(0) & START);
    EXPECT_EQ(holder.online.rooms2().select_state.seat_starts, 0);

    // The challenger's own Start does nothing until the holder is in (unless
    // the game already shows its select), then it is pressed in the same way.
    Seated challenger(false);
    EXPECT_FALSE(challenger.step(START) & START);
    challenger.step(0);
    challenger.poke(MODE, 4);
    EXPECT_TRUE(challenger.step(START) & START);
    challenger.poke(MODE, 3);
    challenger.step(0);
    challenger.poke(JOIN, 0x10);
    pressed.clear();
    for (int f = 0; f < 45; ++f)
        if (challenger.step(0) & START)
            pressed.push_back(f);
    EXPECT_EQ(pressed, (std::vector<int>{0, 1, 2, 40, 41, 42}));
    challenger.poke(JOIN, 0x30);
    EXPECT_FALSE(challenger.step(0) & START);
    // Once a versus is seen the join bits start again from nothing.
    challenger.versus(0, 0, 3);
    challenger.step(0);
    EXPECT_EQ(challenger.online.rooms2().select_state.join_bits, 0);

    // A table held by seat "b": the guest is pressed in first, and the host
    // waits for player 2 before its own Start is pressed.
    Seated guest(false);
    guest.room().seat_holder = "b";
    pressed.clear();
    for (int f = 0; f < 45; ++f)
        if (guest.step(0) & START)
            pressed.push_back(f);
    EXPECT_EQ(pressed, (std::vector<int>{0, 1, 2, 40, 41, 42}));
    Seated host(true);
    host.room().seat_holder = "b";
    EXPECT_FALSE(host.step(START) & START);
    host.step(0);
    host.poke(JOIN, 0x20);
    pressed.clear();
    for (int f = 0; f < 45; ++f)
        if (host.step(0) & START)
            pressed.push_back(f);
    EXPECT_EQ(pressed, (std::vector<int>{0, 1, 2, 40, 41, 42}));
}

// A new match starts the seat's Start presses afresh: the join bits and the
// pulse of an earlier match that ended before its versus are forgotten.
TEST(Seats, ANewMatchForgetsTheLastOnesJoinsAndPulse)
{
    Seated challenger(false);
    challenger.poke(JOIN, 0x10);  // the holder taken in
    challenger.step(0);
    EXPECT_TRUE(challenger.step(0) & START);
    challenger.poke(JOIN, 0);
    challenger.online.rooms2().match_began();
    EXPECT_FALSE(challenger.step(0) & START) << "the holder of the new match is not in yet";

    Seated holder(true);
    for (int f = 0; f < 10; ++f)
        holder.step(0);
    holder.online.rooms2().match_began();
    std::vector<int> pressed;
    for (int f = 0; f < 45; ++f)
        if (holder.step(0) & START)
            pressed.push_back(f);
    EXPECT_EQ(pressed, (std::vector<int>{0, 1, 2, 40, 41, 42}));
}

// Before the holder is in, the challenger's own Start reaches the game only
// where the game's mode byte is 4 or 5 (the character select).
TEST(Seats, TheChallengersStartBeforeTheHolderFollowsTheGamesMode)
{
    struct Case {
        uint8_t mode;
        bool passes;
    };
    for (const Case c : {Case{0, false}, Case{3, false}, Case{4, true}, Case{5, true}, Case{6, false}}) {
        Seated challenger(false);
        challenger.poke(MODE, c.mode);
        challenger.step(0);
        EXPECT_EQ(bool(challenger.step(START) & START), c.passes) << "mode " << int(c.mode);
    }
}

TEST(Seats, ALosersStartIsHeldBackWhileTheRoomMovesOn)
{
    struct Case {
        const char* what;
        const char* phase;
        int pos;
        bool line_ready;
        bool lost;
        bool select_on;
        uint8_t settled;   // this side hosts: bit 0 is this player
        bool ready_check;  // someone else's ready check runs (the room moves on)
        bool passes;
    };
    const Case cases[] = {
        {"decided, someone ready in line", "DECIDED", 0, true, true, false, 3, false, false},
        {"playing, nobody waiting", "PLAYING", 0, false, true, false, 3, false, true},
        {"the table getting ready", "READY", 0, false, true, false, 3, false, false},
        {"this member back in the line", "PLAYING", 2, false, true, false, 3, false, false},
        {"connecting the next", "CONNECTING", 0, false, true, false, 3, false, false},
        {"a phase the hold does not know", "EMPTY", 0, true, true, false, 3, false, true},
        {"the character select is on", "DECIDED", 0, true, true, true, 3, false, true},
        {"this player won", "DECIDED", 0, true, false, false, 3, false, true},
        {"out of the game, the room moved on", "PLAYING", 0, false, false, false, 2, true, false},
        {"in the game, the room moved on", "PLAYING", 0, false, false, false, 3, true, true},
    };
    for (const Case& c : cases) {
        Seated s;
        if (c.lost)
            s.versus(0, 2, 3);
        else
            s.versus(2, 0, 3);
        s.online.match().score.players = c.settled;
        s.room().phase = c.phase;
        s.room().pos = c.pos;
        if (c.line_ready)
            s.room().line.push_back({"ZED", "DE", true});
        else
            s.room().line.push_back({"AWAYS", "", false});
        s.room().ready_on = c.ready_check;
        s.poke(SELECT, c.select_on ? 5 : 0);
        EXPECT_EQ(bool(s.step(START) & START), c.passes) << c.what;
    }
}

// After the versus, a player who has not lost gets no Start of the layer's
// own but the frames left of a replayed one.
TEST(Seats, AfterTheVersusAPlayerStillInGetsOnlyTheReplayedStartsLeft)
{
    struct Case {
        int pulse;
        std::vector<uint16_t> words;
    };
    for (const Case& c : {Case{0, {0, 0, 0, 0}}, Case{2, {START, START, 0, 0}}}) {
        Seated s;
        s.versus(2, 0, 3);
        s.online.rooms2().seats.pulse = c.pulse;
        std::vector<uint16_t> words;
        for (size_t f = 0; f < c.words.size(); ++f)
            words.push_back(s.step(0));
        EXPECT_EQ(words, c.words) << "pulse " << c.pulse;
        EXPECT_FALSE(s.online.rooms2().select_state.lost);
    }
}

TEST(Seats, TheHeldBackLineIsWrittenOncePerRoomMatch)
{
    Seated s;
    s.versus(0, 2, 3);
    s.room().phase = "DECIDED";
    s.room().line.push_back({"Z\x01" "ED", "", true});
    std::string log = captured([&] {
        for (int i = 0; i < 3; ++i) {
            EXPECT_FALSE(s.step(START) & START);
            s.step(0);
        }
    });
    EXPECT_EQ(count(log, "online: Rooms 2: Start for a rematch held back: ZED is next in the room's line\n"), 1u)
        << log;
    s.room().n = 5;
    log = captured([&] { s.step(START); });
    EXPECT_EQ(count(log, "rematch held back"), 1u) << log;
}

TEST(Seats, AStartWaitsOutAnUnsureRoomAndIsReplayedThreeFramesLong)
{
    // The room's WebSocket is down; its last state is 3 s old.
    struct Case {
        int unsure_frames;  // frames stepped while unsure, the first with Start
        int replayed;       // frames with Start once the room is known again
    };
    for (const Case c : {Case{1, 3}, Case{40, 3}, Case{299, 3}, Case{300, 0}}) {
        Seated s;
        s.versus(0, 2, 3);
        s.room().test = false;
        s.online.activity().now_ms = 10000;
        s.room().state_time_ms = 7000;
        s.room().poll_next_ms = 99999;
        for (int f = 0; f < c.unsure_frames; ++f)
            ASSERT_FALSE(s.step(f == 0 ? START : 0) & START) << f;
        EXPECT_EQ(s.room().poll_next_ms, 10000) << "an unsure room is polled at once";
        s.room().state_time_ms = 10000;
        int replayed = 0;
        for (int f = 0; f < 10; ++f)
            replayed += (s.step(0) & START) ? 1 : 0;
        EXPECT_EQ(replayed, c.replayed) << c.unsure_frames;
    }
    // Unsure means the last state is older than 2000 ms: at exactly 2000 ms
    // the Start goes through on its own frame and no poll is asked.
    struct Age {
        double ms;
        bool held;
    };
    for (const Age a : {Age{2000, false}, Age{2001, true}}) {
        Seated s;
        s.versus(0, 2, 3);
        s.room().test = false;
        s.online.activity().now_ms = 10000;
        s.room().state_time_ms = 10000 - a.ms;
        s.room().poll_next_ms = 99999;
        EXPECT_EQ((s.step(START) & START) == 0, a.held) << a.ms;
        EXPECT_EQ(s.room().poll_next_ms, a.held ? 10000 : 99999) << a.ms;
    }
}

// The select of a winner who keeps their fighter: the cursor driven to the
// pick's row, then column, then the pick's button, in periods of
// max(2 x delay + 8, 16) frames.
TEST(Seats, AWinnerIsDrivenBackToTheirPick)
{
    struct Case {
        bool host;
        int fighter;
        uint16_t start;  // Start with the button: the outfit that gives the fighter
    };
    // Fighters 0 to 12 have the host's pick in the first outfit, 13 to 25 in
    // the second.
    for (const Case c : {Case{true, 4, 0}, Case{true, 17, START}, Case{false, 4, START}, Case{false, 17, 0},
                         Case{true, 0, 0}, Case{true, 12, 0}, Case{true, 13, START}, Case{true, 25, START},
                         Case{false, 0, START}, Case{false, 12, START}, Case{false, 13, 0}, Case{false, 25, 0}}) {
        Seated s(c.host, 2);
        const int me = c.host ? 0 : 1;
        s.room().holder = c.host ? "a" : "b";
        s.room().seat_holder = s.room().holder;
        s.versus(c.host ? 2 : 0, c.host ? 0 : 2, 3);
        s.online.rooms2().seats.won = true;
        s.online.rooms2().seats.target = {1, 3, 0x20, c.fighter};
        s.cursor(me, 0, 1);
        s.select_screen(true);
        std::string log = captured([&] { s.step(0); });
        EXPECT_NE(log.find("online: Rooms 2: the winner keeps their fighter: the cursor to row 1, column 3, "
                           "picked with 32, fighter " +
                           std::to_string(c.fighter) + "\n"),
                  std::string::npos)
            << log;
        ASSERT_TRUE(s.online.rooms2().seats.keeping);
        // The first step was k 0 with the cursor a row too high: down.
        std::vector<uint16_t> words;
        for (int k = 1; k < 16; ++k)
            words.push_back(s.step(0xFF));
        std::vector<uint16_t> want(15, 0);
        want[0] = 0x2;
        EXPECT_EQ(words, want);
        s.cursor(me, 1, 1);
        words.clear();
        for (int k = 0; k < 16; ++k)
            words.push_back(s.step(0xFF));
        want.assign(16, 0);
        want[0] = want[1] = 0x8;
        EXPECT_EQ(words, want);
        s.cursor(me, 1, 3);
        words.clear();
        for (int k = 0; k < 16; ++k)
            words.push_back(s.step(0xFF));
        want.assign(16, c.start);
        want[3] = want[4] = uint16_t(c.start | 0x20);
        EXPECT_EQ(words, want) << "host " << c.host << " fighter " << c.fighter;
    }
}

// The driving period is max(2 x delay + 8, 16) frames: with a pick a row
// below the cursor, Down goes on the first two frames of each period.
TEST(Seats, TheDrivingPeriodFollowsTheSessionsDelay)
{
    struct Case {
        int delay;
        int period;
    };
    for (const Case c : {Case{0, 16}, Case{4, 16}, Case{5, 18}, Case{6, 20}, Case{9, 26}, Case{15, 38}}) {
        Seated s(true, c.delay);
        s.poke(JOIN, 0x30);  // both taken in: no seat-start Start
        s.online.rooms2().seats.picks = online_rooms2::Rooms2::read_seat_picks("1,3");
        s.cursor(0, 0, 3);
        s.select_screen(true);
        std::vector<int> down;
        for (int f = 0; f < 3 * c.period; ++f)
            if (s.step(0) == 0x2)
                down.push_back(f);
        const int p = c.period;
        EXPECT_EQ(down, (std::vector<int>{0, 1, p, p + 1, 2 * p, 2 * p + 1})) << "delay " << c.delay;
    }
}

TEST(Seats, TheKeptFighterIsCheckedAtTheSelectsEnd)
{
    struct Case {
        int mine, opponent;
        const char* line;
    };
    const Case cases[] = {
        {7, 20, "Rooms 2: the winner's fighter kept: 7 (the outfit the game's: the opponent has 20, the same fighter)"},
        {20, 3, "Rooms 2: the winner's fighter kept: 20\n"},
        {9, 20, "Rooms 2: the winner's fighter NOT kept: 9, not 20\n"},
        {7, 9, "Rooms 2: the winner's fighter NOT kept: 7, not 20\n"},
    };
    for (const Case& c : cases) {
        Seated s;
        s.versus(2, 0, 3);
        s.online.rooms2().seats.won = true;
        s.online.rooms2().seats.target = {0, 5, 0x10, 20};
        s.select_screen(true);
        s.step(0);
        s.cursor(0, 0, 5, c.mine);
        s.cursor(1, 0, 2, c.opponent);
        s.select_screen(false);
        const std::string log = captured([&] { s.step(0); });
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        EXPECT_EQ(s.online.rooms2().seats.phase, 2);
        EXPECT_EQ(s.online.rooms2().seats.selects, 1);
        EXPECT_FALSE(s.online.rooms2().seats.keeping);
    }
}

// The controller counts the character selects of its matches that ended
// (the test runs picture the screen after each): the select byte leaving 5,
// once per select, however long it stays away.
TEST(Seats, EachEndedCharacterSelectIsCounted)
{
    Seated s;
    const uint8_t bytes[] = {3, 5, 5, 5, 3, 3, 0, 5, 2, 7, 5};
    std::vector<int> counts;
    captured([&] {
        for (const uint8_t b : bytes) {
            s.poke(SELECT, b);
            s.online.step(0);
            counts.push_back(s.online.match().selects_ended);
        }
    });
    EXPECT_EQ(counts, (std::vector<int>{0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2}));
}

TEST(Seats, APickIsRecordedAndAWinKeepsIt)
{
    Seated s;
    s.poke(JOIN, 0x30);  // both taken in: no seat-start Start
    s.select_screen(true);
    s.cursor(0, 1, 2, 9);
    s.step(0);
    EXPECT_TRUE(s.online.rooms2().seats.record);
    s.step(0x08);
    s.step(0x48);  // the button goes down with the stick held
    s.step(0x48);
    s.step(0x08);
    const std::string log = captured([&] {
        s.select_screen(false);
        s.step(0);
    });
    EXPECT_NE(log.find("online: Rooms 2: this player's pick at the select: row 1, column 2, with 64, fighter 9\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(s.online.rooms2().seats.last.fighter, 9);

    // A win makes it the target; a loss clears it.
    s.online.rooms2().seat_result(false);
    EXPECT_FALSE(s.online.rooms2().seats.target.exists());
    s.online.rooms2().seat_result(true);
    EXPECT_EQ(s.online.rooms2().seats.target.column, 2);
    EXPECT_EQ(s.online.rooms2().seats.target.button, 0x40);
    // A later win with no pick on record keeps that target.
    const online_rooms2::Rooms2::SeatPick kept_target = s.online.rooms2().seats.target;
    s.online.rooms2().seats.last = {};
    s.online.rooms2().seat_result(true);
    EXPECT_EQ(s.online.rooms2().seats.target.column, kept_target.column);
    EXPECT_EQ(s.online.rooms2().seats.target.row, kept_target.row);
    s.online.rooms2().seats.last = kept_target;

    // A winner with no target of their own keeps their last pick.
    s.online.rooms2().seats.target = {};
    s.online.rooms2().seat_select_reset();
    s.versus(2, 0, 3);
    s.select_screen(true);
    const std::string kept = captured([&] { s.step(0); });
    EXPECT_NE(kept.find("Rooms 2: the holder's pick not kept as a win's: their last pick kept instead"),
              std::string::npos)
        << kept;
    EXPECT_TRUE(s.online.rooms2().seats.keeping);
    EXPECT_FALSE(s.online.rooms2().seats.record) << "a winner after a versus records no new pick";
}

TEST(Seats, TestPicksAreReadFromTheirText)
{
    using P = online_rooms2::Rooms2::SeatPick;
    struct Case {
        const char* text;
        std::vector<P> picks;
    };
    const Case cases[] = {
        {"0,3,16;1,2", {{0, 3, 16, -1}, {1, 2, 0, -1}}},
        {"", {}},
        {"7;x,1;;", {}},
        {" 1, 2 ;1,2,3,4", {{1, 2, 0, -1}, {1, 2, 3, -1}}},
    };
    for (const Case& c : cases) {
        const std::vector<P> got = online_rooms2::Rooms2::read_seat_picks(c.text);
        ASSERT_EQ(got.size(), c.picks.size()) << c.text;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].row, c.picks[i].row) << c.text;
            EXPECT_EQ(got[i].column, c.picks[i].column) << c.text;
            EXPECT_EQ(got[i].button, c.picks[i].button) << c.text;
            EXPECT_EQ(got[i].fighter, -1) << c.text;
        }
    }
    EXPECT_TRUE(online_rooms2::Rooms2::read_seat_picks(nullptr).empty());
}

TEST(Seats, TestPicksDriveEachSelectInTurn)
{
    Seated s;
    s.online.rooms2().seats.picks = online_rooms2::Rooms2::read_seat_picks("0,3,16;1,2");
    // Before the first select only Start of the player's word goes on.
    EXPECT_EQ(s.step(0x1FF) & 0x1FF, START);
    for (int select = 0; select < 2; ++select) {
        const int row = select == 0 ? 0 : 1, column = select == 0 ? 3 : 2;
        s.cursor(0, row, column);
        s.select_screen(true);
        std::vector<uint16_t> words;
        for (int k = 0; k < 16; ++k)
            words.push_back(s.step(0xF0));
        std::vector<uint16_t> want(16, 0);
        want[3] = want[4] = 0x10;
        EXPECT_EQ(words, want) << "select " << select;
        s.select_screen(false);
        s.step(0);
    }
}

TEST(Seats, TheGameAndAPlayerAloneAreLogged)
{
    Seated s;
    s.online.match().confirmed_score.rounds_to_win = 2;
    s.online.match().score.seen[0] = 1;
    s.online.match().score.seen[2] = 3;
    for (int i = 0; i < 5; ++i)
        kxnet::SessionTestDoor::local_inputs(*s.online.match().session).push_back(0);
    std::string log = captured([&] {
        s.online.rooms2().seat_logs();
        s.online.rooms2().seat_logs();
    });
    EXPECT_EQ(log, "online: the game: in it both, rounds 1-0 (frame 5, this player 1, rounds to win 2)\n");

    s.online.match().score.seen[0] = 0;
    s.online.match().score.seen[2] = 2;
    log = captured([&] {
        for (int f = 0; f < 299; ++f)
            s.online.rooms2().seat_logs();
    });
    EXPECT_EQ(log.find("alone"), std::string::npos);
    log = captured([&] {
        for (int f = 0; f < 100; ++f)
            s.online.rooms2().seat_logs();
    });
    EXPECT_EQ(log, "online: Rooms 2: (check) one player alone in the game for 5 s at the seat's start: the board "
                   "running them against the computer\n");
    // The select on, or a versus seen, starts the count again.
    s.poke(SELECT, 5);
    s.online.rooms2().seat_logs();
    EXPECT_EQ(s.online.rooms2().seats.alone, 0);
}

}  // namespace
