// Placing one tile row of layer 3 in the stage's backdrop map: rows that
// differ from the map at the backdrop's offsets (a row the game drew from
// elsewhere in the map, a plain row, a row with a moved bank) are searched
// for, and the searches are rationed across frames. The second runner of
// this file sets KX3_NO_TILE_SKIP, which lifts the rationing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "stage_kit.h"
#include "video/tiles/tile_gen.h"

namespace video {
namespace {

// The camera at world (384, 64): name-table row r shows map row 7 + r and
// visible column k map column 48 + k (fine scroll 0 both ways: 62 visible
// columns). Row 48 is the screen's last tile row (lines 376-383); its map
// row 55 holds bank 8 at map columns 48-71, bank 9 at 72-95, bank 10 past.
struct Screen {
    static constexpr int ROW = 48, FIRST_LINE = 376, XS = 48;
    stagekit::Stage s{200, 60};

    Screen() { s.show(0, 7, 384, 8); }
    // Row 48's visible column k shows `entry(k)`.
    void last_row(const std::function<uint16_t(int)>& entry)
    {
        for (int c = 0; c < 64; ++c) {
            const int k = (c - XS) & 63;
            s.t.map(3, ROW, c, k < 62 ? entry(k) : s.entry_at(48 + k, 55));
        }
    }
    void lines(TileGen& gen, unsigned from, unsigned to)
    {
        for (unsigned y = from; y < to; ++y)
            gen.line(s.t.board, y, s.regs);
    }
    void frame(TileGen& gen, uint64_t count)
    {
        s.t.board.frame_count = count;
        gen.clear();
        lines(gen, 0, 384);
    }
    // Pixels of line y left of the screen that differ from the map
    // continued leftwards from map column x at map row `row` (fine row
    // `fine`), or from `entry` repeated when it is not zero.
    int left_misses(const TileGen& gen, unsigned y, int fine, int x, int row, uint32_t entry = 0) const
    {
        int misses = 0;
        const uint32_t* line = gen.wide.data() + size_t(y) * TileGen::WIDE + TileGen::WIDE_LEFT;
        for (int m = 0; m < 32; ++m)
            for (int u = 0; u < 8; ++u) {
                const uint32_t e = entry ? entry : s.entry_at(x - 1 - m, row);
                misses += line[-8 * (m + 1) + u] != stagekit::Stage::pixel(e, fine, u);
            }
        return misses;
    }
};

bool no_skip() { return std::getenv("KX3_NO_TILE_SKIP") != nullptr; }

// The two runners' cases named apart: cases of one name share their settings
// (the switch above among them) in the test list.
#ifdef NO_TILE_SKIP_RUN
#define PLACEMENT_SUITE BackdropPlacementNoSkip
#else
#define PLACEMENT_SUITE BackdropPlacement
#endif

// The ground below the map and the sky above it are rows of one repeated
// tile: at least 90% of the row's tiles decide, else the row is taken where
// the map's offsets put it.
TEST(PLACEMENT_SUITE, PlainRowsBelowAndAboveTheMap)
{
    struct Case {
        bool bottom;  // the tile of the map's last row, else its first entry
        int count;    // columns showing it; the others four other tiles
        int want_row; // the map row the continuation comes from
    } cases[] = {{true, 56, 60}, {true, 55, 55}, {false, 56, -1}, {false, 55, 55}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.bottom ? "ground " : "sky ") << c.count);
        Screen sc;
        const uint16_t plain = c.bottom ? sc.s.entry_at(0, 60) : sc.s.entry_at(0, -1);
        sc.last_row([&](int k) { return k < c.count ? plain : sc.s.entry_at(k % 4, 30); });
        sc.s.t.map(3, Screen::ROW, (Screen::XS + 62) & 63, plain);  // past the visible columns: not counted
        TileGen gen;
        sc.frame(gen, 0);
        ASSERT_TRUE(gen.backdrop.found);
        EXPECT_EQ(sc.left_misses(gen, Screen::FIRST_LINE, 0, 48, c.want_row), 0);
    }
}

// The sky's tile counts where the screen shows its bank as well: here the
// map's first entry is in bank 2, whose graphics the game has put at tile
// 0x1F00 while its bank table still gives the old place.
TEST(PLACEMENT_SUITE, TheSkyOfABankMovedOnScreenIsSkyToo)
{
    Screen sc;
    stagekit::Stage& s = sc.s;
    s.map[0] = uint16_t(2 << 7 | 5);
    s.put_rom16(s.desc + 8, s.map[0]);
    constexpr uint16_t MOVED = 0x1F00;
    for (uint32_t tile = 0; tile < 0x80; ++tile)
        for (int r = 0; r < 8; ++r)
            for (int px = 0; px < 8; ++px)
                s.t.pixel8(MOVED + tile, r, px, stagekit::Stage::mix((s.table[2] + tile) * 64 + uint32_t(r * 8 + px)) & 0xFF);
    const uint16_t real = s.table[2];
    s.table[2] = MOVED;  // the screen's, not the table in game RAM
    s.show(0, 7, 384, 8);
    const uint16_t plain = s.entry_at(0, -1);
    sc.last_row([&](int k) { return k < 56 ? plain : s.entry_at(k % 4, 30); });
    s.table[2] = real;
    s.put_ram32(s.p.backdrop_watch + 4, 0);
    s.put_ram32(s.p.backdrop_watch + 8, 7 * 8);
    TileGen gen;
    sc.frame(gen, 0);
    ASSERT_TRUE(gen.backdrop.found);
    ASSERT_EQ(gen.backdrop.screen[2], MOVED);
    // The sky continued: the sky's tile as the screen's first column shows it.
    const uint32_t* line = gen.wide.data() + size_t(Screen::FIRST_LINE) * TileGen::WIDE + TileGen::WIDE_LEFT;
    int misses = 0;
    for (int x = -256; x < 0; ++x)
        misses += line[x] != line[x & 7];
    EXPECT_EQ(misses, 0);
}

// A row of fewer than 6 distinct tiles is plain: neither sky, ground nor one
// long run, it is not placed, even where the map holds it. From 6 on it is
// searched for. Map row 2 holds, from column 120, the row's tiles: bank 5's
// first `distinct` tiles in an order that repeats nowhere.
TEST(PLACEMENT_SUITE, RowsOfSixDistinctTilesOrMoreAreSearchedFor)
{
    constexpr int X = 120, Y = 2;
    for (int distinct : {5, 6}) {
        SCOPED_TRACE(distinct);
        Screen sc;
        std::mt19937 rng(11);
        for (int k = 0; k < 62; ++k) {
            const size_t i = size_t(Y) * 200 + X + k;
            sc.s.map[i] = uint16_t(5 << 7 | (k < distinct ? k : int(rng() % unsigned(distinct))));
            sc.s.put_rom16(sc.s.desc + 8 + 2 * uint32_t(i), sc.s.map[i]);
        }
        sc.last_row([&](int k) { return sc.s.entry_at(X + k, Y); });
        TileGen gen;
        sc.frame(gen, 0);
        ASSERT_TRUE(gen.backdrop.found);
        EXPECT_EQ(sc.left_misses(gen, Screen::FIRST_LINE, 0, X, Y) == 0, distinct >= 6);
    }
}

// A row the map holds at no place the offsets or the rows near them give is
// searched for over the whole map: from its first column, and across its
// wrap (from the last column on to the first). The same search places the
// rows of a loaded stage whose screen was not found as a whole (every other
// row of the name table garbage), and the row goes on from the map. Map
// row 2 holds, from column X, bank 5's tiles in an order that repeats
// nowhere.
TEST(PLACEMENT_SUITE, ARowIsSearchedForOverTheWholeMapAlsoWhenTheScreenIsNotFound)
{
    constexpr int Y = 2;
    struct Case {
        int x;
        bool garbage;  // the other rows of the screen show tiles the map holds nowhere
    } cases[] = {{0, false}, {199, false}, {120, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "column " << c.x << (c.garbage ? ", screen not found" : ""));
        Screen sc;
        for (int k = 0; k < 62; ++k) {
            const size_t i = size_t(Y) * 200 + size_t((c.x + k) % 200);
            sc.s.map[i] = uint16_t(5 << 7 | (k * 37 % 128));
            sc.s.put_rom16(sc.s.desc + 8 + 2 * uint32_t(i), sc.s.map[i]);
        }
        if (c.garbage)
            for (int r = 0; r < 64; ++r)
                for (int col = 0; col < 64; ++col)
                    sc.s.t.map(3, r, col, uint16_t(0x3000 + stagekit::Stage::mix(uint32_t(r * 64 + col)) % 0x1000));
        sc.last_row([&](int k) { return sc.s.entry_at(c.x + k, Y); });
        TileGen gen;
        sc.frame(gen, 0);
        ASSERT_TRUE(gen.backdrop.loaded);
        ASSERT_EQ(gen.backdrop.found, !c.garbage);
        EXPECT_EQ(sc.left_misses(gen, Screen::FIRST_LINE, 0, c.x, Y), 0);
    }
}

// A bank whose tiles the row shows elsewhere than the bank table says is
// learned by the votes of its columns; a bank proposed by fewer than four
// columns counts those columns as mismatches instead. The row: 62 columns,
// 13 of them garbage (15 mismatches are the most a placement allows).
TEST(PLACEMENT_SUITE, BanksProposedFewerThanFourTimesCountAsMismatches)
{
    for (int votes : {3, 4}) {
        SCOPED_TRACE(votes);
        Screen sc;
        const uint16_t moved = uint16_t(sc.s.table[9] + 0x200);
        std::mt19937 rng(3);
        sc.last_row([&](int k) {
            const uint16_t e = sc.s.entry_at(48 + k, 55);
            if (k >= 24 && k < 24 + votes)  // bank 9, drawn from the moved bank
                return uint16_t(((e & 0x3FFF) - sc.s.table[9] + moved) & 0x3FFF);
            if (k >= 24 + votes && k < 37 + votes)
                return uint16_t(0x3000 + rng() % 0x1000);
            return e;
        });
        TileGen gen;
        sc.frame(gen, 0);
        ASSERT_TRUE(gen.backdrop.found);
        EXPECT_EQ(gen.backdrop.screen[9], votes >= 4 ? moved : sc.s.table[9]);
    }
}

// A place needs half the row's columns to show the tiles the bank table
// gives: the row shows banks 9 and 10 moved (24 columns of bank 9 from column
// 24 on, then `moved` - 24 of bank 10), the others as the table has them.
TEST(PLACEMENT_SUITE, APlaceNeedsHalfTheColumnsAsTheBankTableGivesThem)
{
    for (int moved : {31, 32}) {
        SCOPED_TRACE(testing::Message() << moved << " columns of moved banks");
        Screen sc;
        const uint16_t to[2] = {uint16_t(sc.s.table[9] + 0x200), uint16_t(sc.s.table[10] + 0x300)};
        sc.last_row([&](int k) {
            const uint16_t e = sc.s.entry_at(48 + k, 55);
            if (k < 24 || k >= 24 + moved)
                return e;
            const int bank = k < 48 ? 9 : 10;
            return uint16_t(((e & 0x3FFF) - sc.s.table[bank] + to[bank - 9]) & 0x3FFF);
        });
        TileGen gen;
        sc.frame(gen, 0);
        ASSERT_TRUE(gen.backdrop.found);
        const bool placed = moved <= 31;
        EXPECT_EQ(gen.backdrop.screen[9], placed ? to[0] : sc.s.table[9]);
        EXPECT_EQ(gen.backdrop.screen[10], placed ? to[1] : sc.s.table[10]);
    }
}

// A bank the game moved to tile 0 counts at its new place when a row is
// placed: the screen shows the map from (30, 4) with bank 2's graphics at
// tile 0 (as the backdrop learns from it), and its last tile row shows map
// row 2 from column 120, which here holds bank 2's tiles alone.
TEST(PLACEMENT_SUITE, ARowOfABankMovedToTileZeroIsPlaced)
{
    constexpr int X = 120, Y = 2;
    stagekit::Stage s(200, 60);
    for (int k = 0; k < 62; ++k) {
        const size_t i = size_t(Y) * 200 + size_t(X + k);
        s.map[i] = uint16_t(2 << 7 | (k * 37 % 128));
        s.put_rom16(s.desc + 8 + 2 * uint32_t(i), s.map[i]);
    }
    for (uint32_t tile = 0; tile < 0x80; ++tile)
        for (int r = 0; r < 8; ++r)
            for (int px = 0; px < 8; ++px)
                s.t.pixel8(tile, r, px, stagekit::Stage::mix((s.table[2] + tile) * 64 + uint32_t(r * 8 + px)) & 0xFF);
    const uint16_t real = s.table[2];
    s.table[2] = 0;
    s.show(30, 4, 100, 0);  // visible column k: map column 42 + k
    for (int c = 0; c < 64; ++c) {
        const int k = (c - 12) & 63;
        s.t.map(3, 47, c, s.entry_at(X + k, Y));
    }
    s.table[2] = real;
    s.put_ram32(s.p.backdrop_watch + 4, 30 * 8);
    s.put_ram32(s.p.backdrop_watch + 8, 4 * 8);
    TileGen gen;
    gen.clear();
    for (unsigned y = 0; y < 384; ++y)
        gen.line(s.t.board, y, s.regs);
    ASSERT_TRUE(gen.backdrop.found);
    ASSERT_EQ(gen.backdrop.x0, 30);
    ASSERT_EQ(gen.backdrop.screen[2], 0);
    // Left of line 376 (row 47's first; the fine X scroll is 4, so the four
    // pixels next to the edge are the screen's own tile): map row 2
    // continued from column 119.
    const uint32_t* line = gen.wide.data() + size_t(376) * TileGen::WIDE + TileGen::WIDE_LEFT;
    int misses = 0;
    for (int x = -256; x < -4; ++x)
        misses += line[x] != s.truth(8 * X + 4 + x, 8 * Y);
    EXPECT_EQ(misses, 0);
}

// Row 48 shows a run of bank 5's tiles in an order the map does not hold;
// afterwards the map (the search's copy of it) is made to hold that run at
// map column 120 of row 2, so a search would now place it there. A search
// that failed in full is not repeated for the same row and banks (the skip
// cache), nor in full for that map row within 8 frames; KX3_NO_TILE_SKIP
// lifts both.
struct Unplaced : Screen {
    static constexpr int X = 120, Y = 2;
    uint8_t order[62];

    Unplaced()
    {
        for (int k = 0; k < 62; ++k)
            order[k] = uint8_t(k * 37 % 128);
        last_row([&](int k) { return uint16_t(s.table[5] + order[k]); });
    }
    void now_in_map(TileGen& gen) const
    {
        for (int k = 0; k < 62; ++k)
            gen.backdrop.map[size_t(Y) * 200 + X + k] = uint16_t(5 << 7 | order[k]);
    }
    bool placed(const TileGen& gen) const { return left_misses(gen, FIRST_LINE, 0, X, Y) == 0; }
};

TEST(PLACEMENT_SUITE, AFailedSearchIsSkippedForTheSameRowAndBanks)
{
    Unplaced u;
    TileGen gen;
    u.frame(gen, 0);
    ASSERT_TRUE(gen.backdrop.found);
    EXPECT_FALSE(u.placed(gen));
    u.now_in_map(gen);
    // Eight frames on, the map row's rationing has run out: only the skip
    // cache holds the search back.
    u.frame(gen, 8);
    EXPECT_EQ(u.placed(gen), no_skip());
}

TEST(PLACEMENT_SUITE, AFailedFullSearchIsNotRepeatedWithinEightFrames)
{
    Unplaced u;
    TileGen gen;
    u.frame(gen, 0);
    EXPECT_FALSE(u.placed(gen));
    u.now_in_map(gen);
    // A bank the screen does not use changes in the game's table: a new
    // search key, so the skip cache does not hold it back.
    u.s.put_ram16(u.s.p.bank_table + 2 * 100, 0x1234);
    u.frame(gen, 3);
    EXPECT_EQ(u.placed(gen), no_skip());
    u.frame(gen, 7);
    EXPECT_EQ(u.placed(gen), no_skip());
    u.frame(gen, 8);
    EXPECT_TRUE(u.placed(gen));
}

// A row is first searched for near where it was placed last: up to 8 map
// columns either way and 3 map rows up or down. Row 48 is placed at map
// column 120 of row 2 or 6 (frame 0); on frame 1 it shows tiles the map holds
// nowhere, so the full search fails and is held back for 8 frames; on frame
// 2 it shows a run the map holds (dx, dy) away from the last place, which
// only the near search can find (or the full one, under KX3_NO_TILE_SKIP).
TEST(PLACEMENT_SUITE, ARowIsSearchedForNearItsLastPlaceFirst)
{
    constexpr int X = 120;
    struct Case {
        int dx, dy;
        bool near;
        int Y = 2;
    } cases[] = {
        {8, 3, true}, {-8, 3, true}, {-3, -2, true}, {-1, 0, true}, {9, 0, false}, {0, 4, false}, {2, -3, true, 6},
        {0, -4, false, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "moved " << c.dx << ", " << c.dy);
        const int Y = c.Y;
        Screen sc;
        auto put = [&](std::vector<uint16_t>& map, int x, int y, int bank, int mul) {
            for (int k = 0; k < 62; ++k)
                map[size_t(y) * 200 + size_t(x + k)] = uint16_t(bank << 7 | (k * mul % 128));
        };
        put(sc.s.map, X, Y, 5, 37);
        for (int k = 0; k < 62; ++k)
            sc.s.put_rom16(sc.s.desc + 8 + 2 * uint32_t(Y * 200 + X + k), sc.s.map[size_t(Y) * 200 + size_t(X + k)]);
        sc.last_row([&](int k) { return sc.s.entry_at(X + k, Y); });
        TileGen gen;
        sc.frame(gen, 0);
        ASSERT_TRUE(gen.backdrop.found);
        ASSERT_EQ(sc.left_misses(gen, Screen::FIRST_LINE, 0, X, Y), 0);
        sc.last_row([&](int k) { return uint16_t(sc.s.table[6] + k * 41 % 128); });
        sc.frame(gen, 1);
        put(gen.backdrop.map, X + c.dx, Y + c.dy, 5, 43);
        sc.last_row([&](int k) { return uint16_t(sc.s.table[5] + k * 43 % 128); });
        sc.frame(gen, 2);
        EXPECT_EQ(sc.left_misses(gen, Screen::FIRST_LINE, 0, X + c.dx, Y + c.dy) == 0, c.near || no_skip());
    }
}

// The screen found at the frame's start may move before the frame is over:
// the first row that no longer agrees with it has the whole map searched
// for the screen again. Here, after line 7, the screen shows the map from
// (100, 10) on, far from where it was; row 2 (lines 8-15) shows map row 12,
// one tile all across the map, which only the screen's new place can place.
TEST(PLACEMENT_SUITE, AScreenMovedWithinTheFrameIsSearchedForInFullByTheFirstRowOff)
{
    Screen sc;
    const uint16_t plain = uint16_t(4 << 7 | 9);
    for (int x = 0; x < 200; ++x) {
        const size_t i = size_t(12) * 200 + size_t(x);
        sc.s.map[i] = plain;
        sc.s.put_rom16(sc.s.desc + 8 + 2 * uint32_t(i), plain);
    }
    sc.s.show(0, 7, 384, 8);
    TileGen gen;
    sc.frame(gen, 0);
    ASSERT_TRUE(gen.backdrop.found);
    sc.s.t.board.frame_count = 1;
    gen.clear();
    sc.lines(gen, 0, 8);
    sc.s.show(100, 10, 384, 8);
    sc.lines(gen, 8, 384);
    EXPECT_TRUE(gen.backdrop.found);
    // Line 8 past both edges: the plain tile.
    const uint32_t entry = sc.s.entry_at(0, 12);
    const uint32_t* line = gen.wide.data() + size_t(8) * TileGen::WIDE + TileGen::WIDE_LEFT;
    int left = 0, right = 0;
    for (int x = 0; x < 256; ++x) {
        left += line[-1 - x] != stagekit::Stage::pixel(entry, 0, (-1 - x) & 7);
        right += line[496 + x] != stagekit::Stage::pixel(entry, 0, (496 + x) & 7);
    }
    EXPECT_EQ(left, 0);
    EXPECT_EQ(right, 0);
}

// Only a full search that failed holds the next ones back: a row placed on
// frame 0 and shown on frame 1 far from its last place (past the near
// search) is searched for in full again at once, and placed.
TEST(PLACEMENT_SUITE, ARowPlacedIsSearchedForInFullAgainAtOnce)
{
    Screen sc;
    for (auto [x, y, mul] : {std::tuple{120, 2, 37}, std::tuple{20, 40, 43}})
        for (int k = 0; k < 62; ++k) {
            const size_t i = size_t(y) * 200 + size_t(x + k);
            sc.s.map[i] = uint16_t(5 << 7 | (k * mul % 128));
            sc.s.put_rom16(sc.s.desc + 8 + 2 * uint32_t(i), sc.s.map[i]);
        }
    TileGen gen;
    sc.last_row([&](int k) { return sc.s.entry_at(120 + k, 2); });
    sc.frame(gen, 0);
    ASSERT_EQ(sc.left_misses(gen, Screen::FIRST_LINE, 0, 120, 2), 0);
    sc.last_row([&](int k) { return sc.s.entry_at(20 + k, 40); });
    sc.frame(gen, 1);
    EXPECT_EQ(sc.left_misses(gen, Screen::FIRST_LINE, 0, 20, 40), 0);
}

// Two continuation keys of one tile row in one frame (line 377's X scroll
// is line 376's plus 512: the same picture, another key) share one search:
// the second reuses the first one's outcome without scoring again, even
// when the map (the search's copy) no longer holds the row.
TEST(PLACEMENT_SUITE, ASecondSearchForTheSameRowInAFrameReusesTheFirst)
{
    constexpr int X = 120, Y = 2;
    Screen sc;
    sc.last_row([&](int k) { return sc.s.entry_at(X + k, Y); });
    sc.s.regs[27] |= 0x8000;
    for (int y = 0; y < 384; ++y)
        sc.s.t.line_scroll(3, y, uint16_t(y == 377 ? 384 + 512 : 384));
    TileGen gen;
    sc.s.t.board.frame_count = 0;
    gen.clear();
    sc.lines(gen, 0, 377);
    ASSERT_TRUE(gen.backdrop.found);
    EXPECT_EQ(sc.left_misses(gen, 376, 0, X, Y), 0);
    for (int x = 0; x < 200; ++x)
        gen.backdrop.map[size_t(Y) * 200 + size_t(x)] = 0;
    sc.lines(gen, 377, 378);
    // Map word 0: bank 0's first tile, everywhere on the row.
    EXPECT_EQ(sc.left_misses(gen, 377, 1, 0, 0, sc.s.table[0]), 0);
}

// The skip cache holds 4096 keys and one more; the insertion after that
// empties it first.
TEST(PLACEMENT_SUITE, TheSkipCacheIsEmptiedAtAnInsertionPast4096Keys)
{
    TileGen::SkipCache cache;
    auto key = [](uint64_t i) { return i * 0x9E3779B97F4A7C15ull + 12345; };
    for (uint64_t i = 0; i < 4096; ++i)
        cache.add(key(i), i);
    EXPECT_EQ(cache.size(), 4096u);
    cache.add(key(0), 5000);  // a key it holds: no new entry
    EXPECT_EQ(cache.size(), 4096u);
    cache.add(key(4096), 4096);
    EXPECT_EQ(cache.size(), 4097u);
    for (uint64_t i = 0; i <= 4096; ++i)
        ASSERT_TRUE(cache.has(key(i))) << i;
    EXPECT_FALSE(cache.has(key(4097)));
    cache.add(key(4097), 4097);
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_TRUE(cache.has(key(4097)));
    EXPECT_FALSE(cache.has(key(0)));
    EXPECT_FALSE(cache.has(key(4096)));
}

// With KX3_BD_WHY naming the frame, each edge row that places nowhere says
// so on a line of its own, at most 60 lines a generator: here every row
// shows tiles the map holds nowhere, on both sides (96 rows missed). Another
// frame's number says nothing.
TEST(PLACEMENT_SUITE, RowsPlacedNowhereAreReportedUpTo60Times)
{
    for (const char* frame : {"6", "5"}) {
        SCOPED_TRACE(frame);
        Screen sc;
        for (int r = 0; r < 64; ++r)
            for (int c = 0; c < 64; ++c)
                sc.s.t.map(3, r, c, uint16_t(0x3000 + 64 * r + c));
        setenv("KX3_BD_WHY", frame, 1);
        TileGen gen;
        testing::internal::CaptureStderr();
        sc.frame(gen, 5);
        sc.frame(gen, 5);
        const std::string said = testing::internal::GetCapturedStderr();
        unsetenv("KX3_BD_WHY");
        size_t lines = 0;
        for (size_t at = said.find("badrow f5 "); at != std::string::npos; at = said.find("badrow f5 ", at + 1))
            ++lines;
        EXPECT_EQ(lines, frame[0] == '5' ? 60u : 0u);
    }
}

}  // namespace
}  // namespace video
