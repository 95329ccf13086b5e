// The 16-bit input word of one player, and the score tracker that settles
// round and match wins from the counters in game RAM.
#include <gtest/gtest.h>

#include <vector>

#include "board/halden.h"
#include "board/profile.h"
#include "network/adapter/input_pack.h"
#include "network/adapter/score.h"

namespace {

using In = hdn::Controls::Input;

// Checks both directions for each control and player: one pressed control packs to its bit alone,
// and that word unpacks to the same control alone.
TEST(Kx3InputPack, BitOfEachControl)
{
    struct Row {
        In control;
        uint16_t word;
    };
    // Test and service carry word 0: pressing them adds nothing to the packed word, so nothing can
    // bring them back on the other side.
    const Row rows[] = {
        {In::UP, 1 << 0},    {In::DOWN, 1 << 1}, {In::LEFT, 1 << 2},  {In::RIGHT, 1 << 3},
        {In::PUNCH, 1 << 4}, {In::KICK, 1 << 5}, {In::GUARD, 1 << 6}, {In::ESCAPE, 1 << 7},
        {In::START, 1 << 8}, {In::COIN, 1 << 9}, {In::TEST, 0},       {In::SERVICE, 0},
    };
    for (const Row& r : rows)
        for (int player : {0, 1}) {
            hdn::Controls c;
            c.at(r.control, player) = 1;
            EXPECT_EQ(kx3net::pack(c, player), r.word) << r.control << " player " << player;
            // The press must not leak into the other player's word.
            EXPECT_EQ(kx3net::pack(c, 1 - player), 0) << r.control << " player " << player;

            hdn::Controls back;
            kx3net::unpack(r.word, player, back);
            // When r.word is 0 no control is expected down, not even r.control, so test and
            // service read 0 after the trip.
            for (int k = 0; k < 12; ++k)
                EXPECT_EQ(back.at(In(k), player), k == r.control && r.word ? 1 : 0) << r.control << " " << k;
        }
}

TEST(Kx3InputPack, UnpackIgnoresHighBitsAndClearsTestAndService)
{
    // Every control starts pressed, so a release by unpack shows, and so does a stray write to the
    // other player.
    hdn::Controls c;
    for (uint8_t& b : c.bytes)
        b = 1;
    kx3net::unpack(0xFC00, 1, c);  // only bits 10..15: every control released
    for (int k = 0; k < 12; ++k) {
        EXPECT_EQ(c.at(In(k), 1), 0) << k;
        EXPECT_EQ(c.at(In(k), 0), 1) << k;  // the other player is left alone
    }
    kx3net::unpack(0xFFFF, 0, c);
    for (int k = 0; k < 12; ++k)
        EXPECT_EQ(c.at(In(k), 0), k == In::TEST || k == In::SERVICE ? 0 : 1) << k;
}

TEST(Kx3InputPack, RoundTrip)
{
    // The ten mapped bits give 1024 words, 0 to 0x3FF; higher bits would not survive the trip, as
    // unpack drops them.
    for (uint16_t word = 0; word < 1024; ++word) {
        hdn::Controls c;
        kx3net::unpack(word, 1, c);
        EXPECT_EQ(kx3net::pack(c, 1), word);
    }
}

// Feeds one reading the given number of times.
void hold(kx3net::Score& s, uint8_t p1, uint8_t p2, uint8_t players, int times = 31)
{
    // The default of 31 readings is the one that brings the change plus the 30 further ones that
    // settle it, so a single call settles a new reading.
    const uint8_t b[3] = {p1, p2, players};
    for (int i = 0; i < times; ++i)
        s.feed(b);
}

TEST(Kx3Score, SettlesAfterThirtyMoreReadingsOnce)
{
    kx3net::Score s;
    // No one is in the game until a reading has settled.
    hold(s, 0, 0, 3, 30);
    EXPECT_EQ(s.players, 0);
    hold(s, 0, 0, 3, 1);
    EXPECT_EQ(s.players, 3);
    hold(s, 1, 0, 3, 30);  // the change and 29 more
    EXPECT_EQ(s.rounds, 0u);
    hold(s, 0, 0, 3, 100);  // a flicker that went back: nothing settles
    // The count starts over after the flicker: the 30 readings of 1-0 before it do not add to
    // these, or the round would settle early.
    hold(s, 1, 0, 3, 30);
    EXPECT_EQ(s.rounds, 0u);
    hold(s, 1, 0, 3, 1);  // the 30th further reading
    EXPECT_EQ(s.rounds, 1u);
    EXPECT_EQ(s.settled_wins[0], 1);
    // A settled reading that merely stays is not counted again.
    hold(s, 1, 0, 3, 200);
    EXPECT_EQ(s.rounds, 1u);
    EXPECT_EQ(s.versus_rounds[0], 1u);
}

TEST(Kx3Score, Matches)
{
    struct Step {
        uint8_t p1, p2, players;
    };
    // The totals expected once every step has settled: wins counts matches and versus_rounds
    // rounds, both per player, while rounds also takes in those against the computer.
    struct Row {
        const char* what;
        std::vector<Step> steps;
        uint32_t wins[2], versus_rounds[2], rounds;
    };
    // A match is won by whoever leads when the counters clear in versus play: 1-3 goes to player
    // 2, 2-2 to nobody. A match begun alone gives no versus totals even after a second player
    // joins, yet its four rounds still count. A jump from 0 to 2 counts as no round, and its
    // clearing as no win.
    const Row rows[] = {
        {"versus 3-0", {{0, 0, 3}, {1, 0, 3}, {2, 0, 3}, {3, 0, 3}, {0, 0, 3}}, {1, 0}, {3, 0}, 3},
        {"versus 1-3", {{0, 1, 3}, {1, 1, 3}, {1, 2, 3}, {1, 3, 3}, {0, 0, 3}}, {0, 1}, {1, 3}, 4},
        // Player 1's counter at 0 while player 2's grows is no clearing.
        {"versus 1-3, player 2 two up first", {{0, 1, 3}, {0, 2, 3}, {1, 2, 3}, {1, 3, 3}, {0, 0, 3}}, {0, 1}, {1, 3}, 4},
        {"versus 2-2 then cleared", {{1, 0, 3}, {1, 1, 3}, {2, 1, 3}, {2, 2, 3}, {0, 0, 3}}, {0, 0}, {2, 2}, 4},
        {"against the computer", {{1, 0, 1}, {2, 0, 1}, {3, 0, 1}, {0, 0, 1}}, {0, 0}, {0, 0}, 3},
        {"player 2 alone", {{0, 1, 2}, {0, 2, 2}, {0, 0, 2}}, {0, 0}, {0, 0}, 2},
        {"second player joins later", {{1, 0, 1}, {1, 1, 3}, {2, 1, 3}, {3, 1, 3}, {0, 0, 3}}, {0, 0}, {0, 0}, 4},
        {"two matches", {{1, 0, 3}, {2, 0, 3}, {0, 0, 3}, {0, 1, 3}, {0, 2, 3}, {0, 0, 3}}, {1, 1}, {2, 2}, 4},
        {"a counter that jumps by two", {{2, 0, 3}, {0, 0, 3}}, {0, 0}, {0, 0}, 0},
    };
    for (const Row& r : rows) {
        kx3net::Score s;
        for (const Step& st : r.steps)
            hold(s, st.p1, st.p2, st.players);
        EXPECT_EQ(s.wins[0], r.wins[0]) << r.what;
        EXPECT_EQ(s.wins[1], r.wins[1]) << r.what;
        EXPECT_EQ(s.versus_rounds[0], r.versus_rounds[0]) << r.what;
        EXPECT_EQ(s.versus_rounds[1], r.versus_rounds[1]) << r.what;
        EXPECT_EQ(s.rounds, r.rounds) << r.what;
        // Every row ends with both counters at 0, which must also end the versus match.
        EXPECT_FALSE(s.versus) << r.what;
    }
}

TEST(Kx3Score, ReadsGameRam)
{
    hdn::Halden board;
    board.ram.assign(0x800000, 0);
    const hdn::Profile& p = *board.profile;
    // Main RAM holds guest words as host-order values: guest byte a at a ^ 3.
    board.ram[p.p1_wins_addr ^ 3] = 2;
    board.ram[p.p2_wins_addr ^ 3] = 1;
    board.ram[p.match_state_addr ^ 3] = 0xFF;  // only the low two bits count
    // The 9s differ from all expected values, so an entry left unwritten would show.
    uint8_t b[3] = {9, 9, 9};
    ASSERT_TRUE(kx3net::Score::bytes(board, b));
    EXPECT_EQ(b[0], 2);
    EXPECT_EQ(b[1], 1);
    EXPECT_EQ(b[2], 3);

    kx3net::Score s;
    s.frame(board);
    // The latest reading shows in seen after a single frame, while settling needs 30 more.
    EXPECT_EQ(s.seen[0], 2);
    EXPECT_EQ(s.seen[2], 3);

    // A changed copy, so the profile that other boards may share keeps its addresses. A win
    // address of 0 means there is no counter to read: bytes returns false and leaves the buffer as
    // it was.
    hdn::Profile none = p;
    none.p1_wins_addr = 0;
    board.profile = &none;
    uint8_t untouched[3] = {9, 9, 9};
    EXPECT_FALSE(kx3net::Score::bytes(board, untouched));
    EXPECT_EQ(untouched[0], 9);
    EXPECT_EQ(untouched[2], 9);
    // A fresh tracker is needed, since s already holds 2 in seen[0].
    kx3net::Score t;
    t.frame(board);
    EXPECT_EQ(t.seen[0], 0);
}

}  // namespace
