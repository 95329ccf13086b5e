// The Rooms 2 test player on hand-made views of the online controller: the
// Start pulses, the wait before a rematch, the random fighter, the idle
// winner, the time it goes away, and the Start spam.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/testing/room2_player.h"

namespace {

using host::Room2Switches;
using host::Room2TestPlayer;
using host::Room2View;

constexpr uint16_t START = 0x100;

Room2View seated(int start_wait, uint64_t pass = 5)
{
    Room2View v;
    v.start_wait = start_wait;
    v.room_open = true;
    v.seated = true;
    v.mode = 3;
    v.pass = pass;
    return v;
}

Room2Switches switches(const char* fight)
{
    Room2Switches s;
    s.fight = fight != nullptr;
    s.win = fight && std::strcmp(fight, "win") == 0;
    return s;
}

TEST(Room2TestPlayer, TheSwitchesReadAsTheirVariablesSay)
{
    const Room2Switches s = Room2Switches::read([](const char* name) -> const char* {
        const std::string n = name;
        if (n == "KX3_ROOM2_FIGHT")
            return "win";
        if (n == "KX3_ROOM2_REMATCH_AFTER")
            return "2.5";
        if (n == "KX3_ROOM2_AWAY_AFTER")
            return "30";
        return nullptr;
    });
    EXPECT_TRUE(s.fight && s.win);
    EXPECT_EQ(s.rematch_after_ms, 2500);
    EXPECT_EQ(s.away_after_ms, 30000);
    EXPECT_FALSE(s.winner_idle || s.spam_start);
    const Room2Switches off = Room2Switches::read([](const char* name) -> const char* {
        return std::string(name) == "KX3_ROOM2_FIGHT" ? "Win" : nullptr;
    });
    EXPECT_TRUE(off.fight);
    EXPECT_FALSE(off.win);  // exactly "win"
    EXPECT_EQ(off.rematch_after_ms, 0);
    EXPECT_EQ(off.away_after_ms, -1);
}

TEST(Room2TestPlayer, StartPulsesSixFramesInFortyAndDropsThePlayersOwnPresses)
{
    Room2TestPlayer p;
    const Room2Switches s = switches("1");
    std::string pulses;
    for (int i = 1; i <= 85; ++i)
        pulses += p.step(0x3ff, seated(1), s, 1000, 1) == START ? 'S' : '.';
    // The count runs from 1: held at 1 to 5, 40 to 45 and 80 to 85.
    EXPECT_EQ(pulses, std::string(5, 'S') + std::string(34, '.') + std::string(6, 'S') + std::string(34, '.') +
                          std::string(6, 'S'));
    // Waits that are not this side's: nothing, whatever the players press.
    for (int wait : {0, 2, 4})
        EXPECT_EQ(p.step(0x3ff, seated(wait), s, 1000, 1), 0) << wait;
}

TEST(Room2TestPlayer, ARematchWaitsItsTimeAndStartsTheWaitAgainAfterAChange)
{
    Room2TestPlayer p;
    Room2Switches s = switches("1");
    s.rematch_after_ms = 2500;
    EXPECT_EQ(p.step(0, seated(3), s, 10000, 1), 0);
    EXPECT_EQ(p.step(0, seated(3), s, 12499, 1), 0);
    EXPECT_EQ(p.step(0, seated(3), s, 12500, 1), START);
    EXPECT_EQ(p.step(0, seated(0), s, 13000, 1), 0);
    EXPECT_EQ(p.rematch_since, 0u);
    EXPECT_EQ(p.step(0, seated(3), s, 14000, 1), 0);
    EXPECT_EQ(p.step(0, seated(3), s, 16499, 1), 0);
    EXPECT_EQ(p.step(0, seated(3), s, 16500, 1), START);  // the pulse count goes on: its second frame
}

// The random fighter's words as the Rooms 2 test player is told to make them.
struct FighterModel {
    uint64_t x;
    explicit FighterModel(uint64_t ticks_ns) : x(ticks_ns ^ 0x9e3779b97f4a7c15ull) {}
    // The word and the frames it is used for after the one that made it.
    uint16_t next(int& hold)
    {
        x ^= x << 13;
        x ^= x >> 7;
        const uint32_t r = uint32_t(x);
        x ^= x << 17;
        hold = 3 + int((x >> 12) & 7);
        // Bits 0..7 of the word: up, down, left, right, punch, kick, guard, escape.
        return uint16_t(((r & 0x1c) == 0) << 0 | ((r & 0x1c) == 4) << 1 | ((r & 3) == 0) << 2 | ((r & 3) == 1) << 3 |
                        ((r >> 5) & 1) << 4 | ((r & 0xc0) == 0) << 5 | ((r & 0x700) == 0) << 6);
    }
};

TEST(Room2TestPlayer, WinFightsWithRandomWordsHeldFourToElevenFrames)
{
    for (uint64_t seed : {1ull, 123456789ull, 0xfeedfacecafebeefull}) {
        SCOPED_TRACE(seed);
        Room2TestPlayer p;
        const Room2Switches s = switches("win");
        FighterModel model(seed);
        int hold = 0;
        uint16_t word = model.next(hold);
        int left = hold;
        std::vector<int> holds;
        for (int f = 0; f < 300; ++f) {
            if (f > 0 && left-- == 0) {
                word = model.next(hold);
                left = hold;
                holds.push_back(hold);
            }
            ASSERT_EQ(p.step(0x3ff, seated(2), s, 1000, seed), word) << "frame " << f;
        }
        ASSERT_FALSE(holds.empty());
        for (int h : holds)
            EXPECT_TRUE(h >= 3 && h <= 10) << h;
    }
    // With the other side out of the game (4) the winner fights on, unless told to idle.
    Room2TestPlayer fighting, idle;
    Room2Switches s = switches("win");
    bool moved = false;
    for (int f = 0; f < 50; ++f)
        moved = moved || fighting.step(0, seated(4), s, 1000, 99) != 0;
    EXPECT_TRUE(moved);
    s.winner_idle = true;
    for (int f = 0; f < 50; ++f)
        EXPECT_EQ(idle.step(0x3ff, seated(4), s, 1000, 99), 0);
}

TEST(Room2TestPlayer, WinWithStartAwaitedOnlyPulsesStart)
{
    Room2TestPlayer p;
    for (int f = 1; f < 40; ++f)
        EXPECT_EQ(p.step(0x3ff, seated(1), switches("win"), 1000, 5), f <= 5 ? START : 0) << f;
    EXPECT_FALSE(p.seeded && p.hold_left != 0);  // no random word was made
}

TEST(Room2TestPlayer, OnlyASeatedPlayingMemberIsDriven)
{
    const Room2Switches s = switches("win");
    Room2View watching = seated(1);
    watching.mode = 4;
    Room2View standing = seated(1);
    standing.seated = false;
    Room2View no_room = seated(1);
    no_room.room_open = false;
    for (const Room2View& v : {watching, standing, no_room}) {
        Room2TestPlayer p;
        EXPECT_EQ(p.step(0x0123, v, s, 1000, 1), 0x0123);
        EXPECT_EQ(p.start_count, 0);
    }
    Room2TestPlayer p;
    EXPECT_EQ(p.step(0x0123, seated(1), Room2Switches{}, 1000, 1), 0x0123);  // no switches: nothing
}

TEST(Room2TestPlayer, StartSpamAndGoingAway)
{
    Room2Switches s;
    s.spam_start = true;
    std::string spam;
    for (uint64_t pass = 10; pass < 24; ++pass) {
        Room2TestPlayer p;
        Room2View v = seated(0, pass);
        v.seated = false;
        spam += (p.step(0x0001, v, s, 1000, 1) & START) ? 'S' : '.';
    }
    EXPECT_EQ(spam, "SSS.......SSS.");
    Room2View closed = seated(0, 20);
    closed.room_open = false;
    Room2TestPlayer p;
    EXPECT_EQ(p.step(0x0001, closed, s, 1000, 1), 0x0001);
    EXPECT_TRUE(host::room2_spam_due(true, true, 30));
    EXPECT_FALSE(host::room2_spam_due(true, false, 30));
    EXPECT_FALSE(host::room2_spam_due(false, true, 30));

    // Away from 30 s after SDL's start: nothing at all is sent.
    Room2Switches away = switches("win");
    away.spam_start = true;
    away.away_after_ms = 30000;
    Room2TestPlayer q;
    EXPECT_NE(q.step(0, seated(1, 20), away, 29999, 1), 0);
    EXPECT_EQ(q.step(0x3ff, seated(1, 20), away, 30000, 1), 0);
    EXPECT_EQ(q.step(0x3ff, seated(2, 21), away, 90000, 1), 0);
    // Away after 0 s: away from the first pass.
    away.away_after_ms = 0;
    Room2TestPlayer r;
    EXPECT_EQ(r.step(0x3ff, seated(1, 20), away, 0, 1), 0);
}

TEST(Room2TestPlayer, TheOnlineFramesReadTheSwitchesOnceAtTheFirst)
{
    int reads = 0;
    host::Room2Player player([&reads](const char* name) -> const char* {
        ++reads;
        return std::string(name) == "KX3_ROOM2_FIGHT" ? "1" : nullptr;
    });
    EXPECT_EQ(reads, 0);
    EXPECT_EQ(player.online_frame(0x3ff, seated(1), 1000, 1), START);
    const int first = reads;
    EXPECT_GT(first, 0);
    for (int f = 0; f < 10; ++f)
        player.online_frame(0, seated(1), 1000, 1);
    EXPECT_EQ(reads, first);
    EXPECT_EQ(player.state().start_count, 11);
}

}  // namespace
