// Finding the stage backdrop on show: a synthetic stage map wider than the
// name table, bank-mapped, with its descriptor and bank tables where the
// game keeps them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "stage_kit.h"
#include "video/tiles/tile_gen.h"
#include "video/tiles/tile_memory.h"

namespace video {
namespace {

// The camera's position, in tiles, where the game keeps it (in pixels).
void camera_at(stagekit::Stage& s, int x, int y)
{
    s.put_ram32(s.p.backdrop_watch + 4, uint32_t(x * 8));
    s.put_ram32(s.p.backdrop_watch + 8, uint32_t(y * 8));
}

// A fresh search on the stage's screen: the place (37, 5) found, or nothing.
void expect_found_at_37_5(stagekit::Stage& s, bool found)
{
    TileGen gen;
    gen.regs = s.regs;
    gen.find_backdrop(s.t.board, true);
    EXPECT_EQ(gen.backdrop.found, found);
    if (found) {
        EXPECT_EQ(gen.backdrop.x0, 37);
        EXPECT_EQ(gen.backdrop.y0, 5);
    }
}

// Layer 3 showing the map from (37, 5), and a search by `gen` on it.
void found_at_37_5(stagekit::Stage& s, TileGen& gen)
{
    s.show(37, 5, 83, 16);
    gen.regs = s.regs;
    gen.find_backdrop(s.t.board, true);
}

TEST(Backdrop, TheMapAndTheScreensPlaceInItAreFound)
{
    struct Case {
        int x0, y0, scroll_x, scroll_y;
    } cases[] = {{37, 5, 83, 16}, {0, 0, 0, 0}, {150, 20, 500, 8}, {180, -3, 5, 40}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x0);
        stagekit::Stage s(200, 60);
        s.show(c.x0, c.y0, c.scroll_x, c.scroll_y);
        TileGen gen;
        gen.regs = s.regs;
        gen.find_backdrop(s.t.board, true);
        gen.regs = nullptr;
        const TileGen::Backdrop& b = gen.backdrop;
        ASSERT_TRUE(b.loaded);
        EXPECT_EQ(b.stage, 7);
        EXPECT_EQ(b.desc, s.desc);
        EXPECT_EQ(b.width, 200);
        EXPECT_EQ(b.height, 60);
        ASSERT_TRUE(b.found);
        EXPECT_EQ(b.x0, c.x0);
        EXPECT_EQ(b.y0, c.y0);
        for (int bank = 0; bank < 11; ++bank)
            if (b.screen[bank] >= 0) {
                EXPECT_EQ(b.screen[bank], s.table[bank]) << bank;
            }
        // The map reader gives what the game shows.
        for (int x : {-5, 0, 63, 199, 250})
            for (int y : {-1, 0, 30, 59, 60, 70})
                EXPECT_EQ(gen.backdrop_entry(s.t.board, x, y, false) & 0x3FFF, s.tile_at(x, y)) << x << "," << y;
    }
}

// Another stage on show whose map has the same size: its own map is read.
TEST(Backdrop, AnotherStageOfTheSameSizeIsReadAnew)
{
    stagekit::Stage s(200, 60);
    TileGen gen;
    found_at_37_5(s, gen);
    ASSERT_TRUE(gen.backdrop.found);
    // Stage 8: another map of 200 x 60 at 0xFFD00000.
    const stagekit::Stage other(200, 60, 2);
    s.desc = 0xFFD00000u;
    s.map = other.map;
    s.put_rom32(s.p.stage_descs + 4 * 8, s.desc);
    s.put_rom16(s.desc + 4, 200);
    s.put_rom16(s.desc + 6, 60);
    for (size_t i = 0; i < s.map.size(); ++i)
        s.put_rom16(s.desc + 8 + 2 * uint32_t(i), s.map[i]);
    s.put_ram16(0x100000 - s.p.stage_var_offset, 8);
    s.show(120, 30, 83, 16);
    s.t.board.frame_count += 1;
    gen.find_backdrop(s.t.board, true);
    EXPECT_EQ(gen.backdrop.stage, 8);
    EXPECT_EQ(gen.backdrop.desc, s.desc);
    ASSERT_TRUE(gen.backdrop.found);
    EXPECT_EQ(gen.backdrop.x0, 120);
    EXPECT_EQ(gen.backdrop.y0, 30);
    for (int x : {0, 63, 199})
        for (int y : {0, 30, 59})
            EXPECT_EQ(gen.backdrop_entry(s.t.board, x, y, false) & 0x3FFF, s.tile_at(x, y)) << x << "," << y;
}

// Layer 3 showing the map from (x0, y0) with bank 2's graphics moved to
// tile `moved` in pattern memory, while the bank table in RAM still gives
// their old place.
void show_bank2_moved(stagekit::Stage& s, uint16_t moved, int x0, int y0)
{
    for (uint32_t tile = 0; tile < 0x80; ++tile)
        for (int r = 0; r < 8; ++r)
            for (int px = 0; px < 8; ++px)
                s.t.pixel8(moved + tile, r, px, stagekit::Stage::mix((s.table[2] + tile) * 64 + uint32_t(r * 8 + px)) & 0xFF);
    const uint16_t real = s.table[2];
    s.table[2] = moved;
    s.show(x0, y0, 100, 0);
    s.table[2] = real;
}

// The game has put bank 2's graphics elsewhere (at 0x1F00, or at tile 0, a
// base like any other), but its table still says the old place. In the
// second case one sampled column of bank 2 (map column 57, name-table column
// 27) shows other tiles: the first sample of a bank sets its base, a later
// one that differs is one miss.
TEST(Backdrop, BanksMovedByTheGameAreLearnedFromTheScreen)
{
    struct Case {
        uint16_t moved;
        bool odd_column;
    } cases[] = {{0x1F00, false}, {0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.moved);
        stagekit::Stage s(200, 60);
        const uint16_t moved = c.moved;
        show_bank2_moved(s, moved, 30, 4);  // columns 42-105: banks 1-4
        if (c.odd_column)
            for (int r = 0; r < 64; ++r)
                s.t.map(3, r, 27, uint16_t(moved + ((s.map[size_t(4 + r) % 60 * 200 + 57] + 5) & 0x7F)));
        // Too many samples disagree for the table-based searches; the camera's
        // own position, checked with bases of its own, finds the place.
        camera_at(s, 30, 4);
        TileGen gen;
        gen.regs = s.regs;
        gen.find_backdrop(s.t.board, true);
        ASSERT_TRUE(gen.backdrop.found);
        EXPECT_EQ(gen.backdrop.x0, 30);
        EXPECT_EQ(gen.backdrop.screen[2], moved);
        EXPECT_EQ(gen.backdrop.kept[2], moved);
        EXPECT_EQ(gen.backdrop.screen[3], s.table[3]);
    }
}

// With bank 2 moved as above, the camera's position of the frame just before
// is checked with bases of its own as well: the screen shows where the
// camera was a frame ago, and the camera has moved far on.
TEST(Backdrop, WithABankMovedTheCamerasPositionOfTheFrameBeforeIsTriedWithBasesOfItsOwn)
{
    stagekit::Stage s(200, 60);
    camera_at(s, 30, 4);
    TileGen gen;
    gen.regs = s.regs;
    gen.find_backdrop(s.t.board, true);  // an empty screen: nothing found, the camera noted
    ASSERT_FALSE(gen.backdrop.found);
    s.t.board.frame_count += 1;
    camera_at(s, 150, 30);
    show_bank2_moved(s, 0x1F00, 30, 4);
    gen.find_backdrop(s.t.board, true);
    ASSERT_TRUE(gen.backdrop.found);
    EXPECT_EQ(gen.backdrop.x0, 30);
    EXPECT_EQ(gen.backdrop.y0, 4);
    EXPECT_EQ(gen.backdrop.screen[2], 0x1F00);
}

// With a bank moved and the camera's position far off, the place is found
// near the last offsets with bases of its own, also when the last offsets
// lie at map column 0 or map row 0.
TEST(Backdrop, WithABankMovedThePlaceNearTheLastOffsetsIsTriedAtColumnOrRowZeroToo)
{
    struct Case {
        int last_x, last_y, x, y;
    } cases[] = {{0, 4, 3, 4}, {30, 0, 30, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "last " << c.last_x << "," << c.last_y);
        stagekit::Stage s(200, 60);
        camera_at(s, 150, 30);
        s.show(c.last_x, c.last_y, 100, 0);
        TileGen gen;
        gen.regs = s.regs;
        gen.find_backdrop(s.t.board, true);
        ASSERT_TRUE(gen.backdrop.found);
        ASSERT_EQ(gen.backdrop.x0, c.last_x);
        ASSERT_EQ(gen.backdrop.y0, c.last_y);
        // Bank 2 (map columns 48-71 of rows 0-19) moved to 0x1F00.
        const uint16_t moved = 0x1F00;
        show_bank2_moved(s, moved, c.x, c.y);
        s.t.board.frame_count = 1;
        gen.find_backdrop(s.t.board, true);
        ASSERT_TRUE(gen.backdrop.found);
        EXPECT_EQ(gen.backdrop.x0, c.x);
        EXPECT_EQ(gen.backdrop.y0, c.y);
        EXPECT_EQ(gen.backdrop.screen[2], moved);
    }
}

TEST(Backdrop, DescriptorLimits)
{
    struct Case {
        int width, height;
        bool loaded;
    } cases[] = {{63, 10, false}, {2049, 10, false}, {64, 0, false}, {64, 257, false},
                 {64, 1, true},   {2048, 1, true},   {64, 256, true}};
    for (const Case& c : cases) {
        stagekit::Stage s(64, 2);
        s.put_rom16(s.desc + 4, uint32_t(c.width));
        s.put_rom16(s.desc + 6, uint32_t(c.height));
        TileGen gen;
        gen.regs = s.regs;
        gen.find_backdrop(s.t.board, false);
        EXPECT_EQ(gen.backdrop.loaded, c.loaded) << c.width << "x" << c.height;
    }
    // A stage number past 255, a descriptor outside ROM, layer 3 off: nothing loaded.
    stagekit::Stage s(64, 2);
    TileGen gen;
    gen.regs = s.regs;
    s.put_ram16(0x100000 - s.p.stage_var_offset, 256);
    gen.find_backdrop(s.t.board, true);
    EXPECT_FALSE(gen.backdrop.loaded);
    s.put_ram16(0x100000 - s.p.stage_var_offset, 7);
    s.regs[27] = 0;
    gen.find_backdrop(s.t.board, true);
    EXPECT_FALSE(gen.backdrop.loaded);
}

TEST(Backdrop, AFailedSearchIsNotRepeatedForAnUnchangedScreen)
{
    stagekit::Stage s(200, 60);
    s.show(37, 5, 83, 16);
    // A screen that is nowhere in the map: every tile shifted by one.
    for (int r = 0; r < 64; ++r)
        for (int c = 0; c < 64; ++c)
            s.t.map(3, r, c, uint16_t(stagekit::Stage::mix(uint32_t(r * 64 + c)) & 0x3FFF));
    TileGen gen;
    gen.regs = s.regs;
    gen.refind_backdrop(s.t.board, true);
    EXPECT_FALSE(gen.backdrop.found);
    EXPECT_NE(gen.last_miss, 0u);
    // The first search changed what it reads (the camera hints, the failed
    // screen); the second, on the same screen, skips the exhaustive stage
    // and leaves its inputs as they were, so the third does not search.
    EXPECT_EQ(gen.last_inputs, 0u);
    gen.refind_backdrop(s.t.board, true);
    const uint64_t inputs = gen.last_inputs;
    EXPECT_NE(inputs, 0u);
    gen.refind_backdrop(s.t.board, true);
    EXPECT_EQ(gen.last_inputs, inputs);
    // The right screen again: found, and the next call searches again.
    s.show(37, 5, 83, 16);
    gen.refind_backdrop(s.t.board, true);
    EXPECT_TRUE(gen.backdrop.found);
    EXPECT_EQ(gen.last_inputs, 0u);
}

// The full search's pre-check of every offset at once equals its samples
// checked offset by offset: the map's words through the bank table or the
// bank's override, rows above the map showing its first word and rows below
// its last row's first. Maps of few tiles and overrides a step or two from
// the table's bases bring many offsets near the 22 misses allowed.
// Seed 9: every bank moved to tile 0, on screen and in the overrides, so
// the samples show tiles 0 to 4.
TEST(Backdrop, EveryOffsetsPreCheckEqualsItsSamplesCheckedOneByOne)
{
    int near_limit = 0;
    for (uint32_t seed = 1; seed <= 9; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        const bool at_zero = seed == 9;
        const int W = 100 + 13 * int(seed), H = 20 + 7 * int(seed % 4);
        stagekit::Stage s(W, H, seed);
        std::mt19937 rng(seed);
        for (size_t i = 0; i < s.map.size(); ++i) {
            s.map[i] = uint16_t((s.map[i] & 0x3F80) | (rng() % 5));
            s.put_rom16(s.desc + 8 + 2 * uint32_t(i), s.map[i]);
        }
        const int scroll_x = int(rng() % 1024), scroll_y = int(rng() % 512);
        uint16_t table[128];
        std::copy(std::begin(s.table), std::end(s.table), table);
        if (at_zero)
            std::fill(std::begin(s.table), std::end(s.table), uint16_t(0));
        s.show(int(rng() % uint32_t(W)), int(rng() % uint32_t(H + 40)) - 20, scroll_x, scroll_y);
        std::copy(std::begin(table), std::end(table), s.table);
        TileGen gen;
        gen.regs = s.regs;
        gen.find_backdrop(s.t.board, true);
        ASSERT_TRUE(gen.backdrop.loaded);
        TileGen::Backdrop& b = gen.backdrop;
        for (int n = 0; n < 6; ++n) {
            const int bank = int(rng() % 11);
            b.screen[bank] = int(b.table[bank]) + int(rng() % 5) - 2;
        }
        if (at_zero)
            std::fill(std::begin(b.screen), std::end(b.screen), 0);
        std::vector<uint8_t> got;
        int rows[4];
        ASSERT_TRUE(gen.precheck_all(s.t.board, got, rows));
        ASSERT_EQ(got.size(), size_t(H + 65) * size_t(W));
        const uint8_t* ram = s.t.board.tile_ram.data();
        const int xs = (scroll_x >> 3) & 63;
        for (int y = -64; y <= H; ++y)
            for (int x = 0; x < W; ++x) {
                int matches = 0;
                for (int r : rows)
                    for (int m = 0; m < 19; ++m) {
                        const int Y = y + r, X = ((x + xs + 3 * m) % W + W) % W;
                        const uint16_t word = Y < 0 ? s.map[0] : Y >= H ? s.map[size_t(H - 1) * W] : s.map[size_t(Y) * W + X];
                        const uint32_t bank = word >> 7 & 0x7F, low = word & 0x7F;
                        const uint32_t t = tiles::map_entry(ram, 3, uint32_t(r), uint32_t(xs + 3 * m)) & 0x3FFF;
                        matches += ((low + b.table[bank]) & 0x3FFF) == t ||
                                   (b.screen[bank] >= 0 && ((low + uint32_t(b.screen[bank])) & 0x3FFF) == t);
                    }
                ASSERT_EQ(int(got[size_t(y + 64) * W + x]), matches) << "offset " << x << ", " << y;
                near_limit += matches >= 50 && matches <= 58;
            }
    }
    EXPECT_GT(near_limit, 10);
}


// A bank's base is kept once more than 3 of the screen's samples confirm it:
// bank 20, which the game moved elsewhere, shows on `cells` cells of the
// screen only.
TEST(Backdrop, ABanksBaseIsKeptOnlyWithMoreThanThreeVotes)
{
    for (int cells : {3, 4}) {
        SCOPED_TRACE(cells);
        stagekit::Stage s(200, 60);
        const uint16_t moved = 0x2400;
        // Map row 20, columns 50, 53, ...: in view of show(37, 5, 83, 16),
        // which shows map columns 47-108 and rows 7-54.
        for (int i = 0; i < cells; ++i) {
            const size_t at = size_t(20) * 200 + size_t(50 + 3 * i);
            s.map[at] = uint16_t(20 << 7 | (5 + i));
            s.put_rom16(s.desc + 8 + 2 * uint32_t(at), s.map[at]);
        }
        const uint16_t real = s.table[20];
        s.table[20] = moved;
        s.show(37, 5, 83, 16);
        s.table[20] = real;  // the bank table in RAM still says the old place
        TileGen gen;
        gen.regs = s.regs;
        gen.find_backdrop(s.t.board, true);
        ASSERT_TRUE(gen.backdrop.found);
        EXPECT_EQ(gen.backdrop.x0, 37);
        EXPECT_EQ(gen.backdrop.y0, 5);
        EXPECT_EQ(gen.backdrop.screen[20], moved);
        EXPECT_EQ(gen.backdrop.kept[20], cells > 3 ? moved : -1);
        EXPECT_EQ(gen.backdrop.kept[2], s.table[2]);
    }
}

// Without the exhaustive stage, a search that starts from a found place
// looks around the camera's position too when that is far from the old
// place: more than 2 rows, or 5 columns or more around the map's circle. The
// screen moved one tile past the camera's position, out of reach of the old
// place's neighbourhood (|dx| <= 4, |dy| <= 2).
TEST(Backdrop, TheNeighbourhoodOfAFarCameraPositionIsSearchedToo)
{
    struct Row {
        const char* what;
        int x0, y0;        // the place found before
        int hint_x, hint_y;  // the camera's position, in tiles
        int x, y;          // the place shown now
        bool found;
    };
    const Row rows[] = {
        {"3 rows away is far", 100, 20, 100, 23, 100, 24, true},
        {"2 rows away is near", 100, 20, 100, 22, 100, 23, false},
        {"3 rows up is far", 100, 20, 100, 17, 100, 16, true},
        {"5 columns away is far", 100, 20, 105, 20, 106, 20, true},
        {"4 columns away is near", 100, 20, 104, 20, 105, 20, false},
        {"5 columns away over the map's edge is far", 2, 20, 197, 20, 196, 20, true},
        {"4 columns away over the map's edge is near", 2, 20, 198, 20, 197, 20, false},
        // The camera where it was: only the old place's box is searched.
        {"2 rows up of the old place", 100, 20, 100, 20, 100, 18, true},
        {"3 rows up of the old place", 100, 20, 100, 20, 100, 17, false},
        {"3 rows down of the old place", 100, 20, 100, 20, 100, 23, false},
        {"4 columns and 2 rows away", 100, 20, 100, 20, 96, 22, true},
        // The camera's position itself, tried before any neighbourhood.
        {"the camera's own position far away", 100, 20, 150, 40, 150, 40, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        stagekit::Stage s(200, 60);
        s.show(r.x0, r.y0, 83, 16);
        TileGen gen;
        gen.regs = s.regs;
        gen.find_backdrop(s.t.board, true);
        ASSERT_TRUE(gen.backdrop.found);
        ASSERT_EQ(gen.backdrop.x0, r.x0);
        ASSERT_EQ(gen.backdrop.y0, r.y0);
        // The next frame: the camera's position, and the screen moved.
        s.t.board.frame_count += 1;
        camera_at(s, r.hint_x, r.hint_y);
        s.show(r.x, r.y, 83, 16);
        gen.find_backdrop(s.t.board, false);
        EXPECT_EQ(gen.backdrop.found, r.found);
        if (r.found) {
            EXPECT_EQ(gen.backdrop.x0, r.x);
            EXPECT_EQ(gen.backdrop.y0, r.y);
        }
    }
}

// The camera's position of the frame before is tried too, but only when that
// frame was the one just before: the screen shows where the camera was a
// frame ago, the camera has moved far on, and the search without the full
// stage has nothing else to find it by.
TEST(Backdrop, TheCamerasPositionOfTheFrameJustBeforeIsTried)
{
    for (uint64_t gap : {1, 2}) {
        SCOPED_TRACE(gap);
        stagekit::Stage s(200, 60);
        s.show(100, 20, 83, 16);
        camera_at(s, 150, 40);
        TileGen gen;
        gen.regs = s.regs;
        gen.find_backdrop(s.t.board, true);
        ASSERT_TRUE(gen.backdrop.found);
        ASSERT_EQ(gen.backdrop.x0, 100);
        s.t.board.frame_count += gap;
        camera_at(s, 60, 10);
        s.show(150, 40, 83, 16);
        gen.find_backdrop(s.t.board, false);
        EXPECT_EQ(gen.backdrop.found, gap == 1);
        if (gap == 1) {
            EXPECT_EQ(gen.backdrop.x0, 150);
            EXPECT_EQ(gen.backdrop.y0, 40);
        }
    }
}

// A screen counts as uniform when its four most varied rows (of name-table
// rows ys8 + 1..45, 19 tiles each at columns xs + 3m) show fewer than 24
// distinct tiles between them: then only the hints and the map's edges are
// tried, and a place elsewhere is not found. From 24 on the whole map is
// searched. The place shown, (37, 5) with xs 10 and ys8 2, holds bank 5's
// tiles 0..5 in an order of its own on every row; `six` rows (counted from
// name-table row 3) show all six on their samples, the others only five;
// the column after the last sample shows tile 6.
TEST(Backdrop, AScreenIsSearchedInFullFromTwentyFourDistinctTilesInItsFourMostVariedRows)
{
    struct Row {
        int six;
        bool found;
    } rows[] = {{64, true}, {4, true}, {3, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.six);
        stagekit::Stage s(200, 60);
        std::mt19937 rng(5);
        for (int y = 5; y < 60; ++y) {
            const int d = y - 5 - 3 >= 0 && y - 5 - 3 < r.six ? 6 : 5;
            for (int j = 0; j < 64; ++j) {
                const size_t i = size_t(y) * 200 + size_t(47 + j);
                // Column 57, the one after the last sample, shows a seventh.
                const int sym = j == 57 ? 6 : j % 3 == 0 && j / 3 < d ? j / 3 : int(rng() % unsigned(d));
                s.map[i] = uint16_t(5 << 7 | sym);
                s.put_rom16(s.desc + 8 + 2 * uint32_t(i), s.map[i]);
            }
        }
        s.show(37, 5, 83, 16);
        TileGen gen;
        gen.regs = s.regs;
        gen.find_backdrop(s.t.board, true);
        EXPECT_EQ(gen.backdrop.found, r.found);
        if (r.found) {
            EXPECT_EQ(gen.backdrop.x0, 37);
            EXPECT_EQ(gen.backdrop.y0, 5);
        }
    }
}

// The pre-check samples the four most varied of the screen's tile rows 1 to
// 45 (counted from the first visible one), the first of equals first: here
// rows 1-3 and 46 show 19 distinct tiles in the sampled columns, row 45
// shows 10 and every other row one tile.
TEST(Backdrop, ThePreCheckSamplesTheMostVariedOfRowsOneTo45)
{
    stagekit::Stage s(200, 60);
    s.show(37, 5, 83, 16);  // first visible column 10, first visible row 2
    for (int r = 0; r < 64; ++r) {
        const int k = (r - 2) & 63;
        const int distinct = k >= 1 && k <= 3 ? 19 : k == 46 ? 19 : k == 45 ? 10 : 1;
        for (int c = 0; c < 64; ++c)
            s.t.map(3, r, c, uint16_t(0x900 + ((c - 10) / 3 + 64 - 1) % distinct + 20 * k));
    }
    TileGen gen;
    gen.regs = s.regs;
    gen.find_backdrop(s.t.board, true);
    ASSERT_TRUE(gen.backdrop.loaded);
    std::vector<uint8_t> votes;
    int rows[4];
    ASSERT_TRUE(gen.precheck_all(s.t.board, votes, rows));
    EXPECT_EQ(rows[0], 3);
    EXPECT_EQ(rows[1], 4);
    EXPECT_EQ(rows[2], 5);
    EXPECT_EQ(rows[3], 47);
}

// The full search takes an offset whose pre-check misses at most 22 of its
// 76 samples (four rows, every third column): here the screen's place with
// `spoilt` of those samples showing tiles the map never shows (each its own,
// so that the rows stay the most varied).
TEST(Backdrop, TheFullSearchTakesAnOffsetMissingAtMost22PreCheckSamples)
{
    for (int spoilt : {22, 23}) {
        SCOPED_TRACE(testing::Message() << spoilt << " samples spoilt");
        stagekit::Stage s(200, 60);
        s.show(37, 5, 83, 16);
        int rows[4];
        std::vector<uint8_t> votes;
        {
            TileGen probe;
            probe.regs = s.regs;
            probe.find_backdrop(s.t.board, true);
            ASSERT_TRUE(probe.backdrop.found);
            ASSERT_TRUE(probe.precheck_all(s.t.board, votes, rows));
        }
        for (int k = 0; k < spoilt; ++k)
            s.t.map(3, rows[k % 4], 10 + 3 * (k / 4), uint16_t(0x3A00 + k));  // the first visible column is 10
        expect_found_at_37_5(s, spoilt <= 22);
    }
}

// A screen of one tile or nearly: above the map (its first entry) or below
// it (the first entry of its last row) on at least 90% of the 276 samples
// (rows ys8 + 1 + 2k, columns xs + 5m), the place is the one that shows
// every row beyond that edge; otherwise no place is taken, and the backdrop
// counts as lost only when the most varied row shows 2 tiles or fewer.
TEST(Backdrop, AUniformScreenIsPlacedBeyondTheMapsEdgeOrKeepsTheOldPlace)
{
    const uint16_t nowhere = 0x3ABC;  // a tile the map never shows
    auto fill = [&](stagekit::Stage& s) {
        for (int r = 0; r < 64; ++r)
            for (int c = 0; c < 64; ++c)
                s.t.map(3, r, c, nowhere);
    };
    // Layer 3 showing map rows from y0 on, xs 10 and ys8 2: the first `n`
    // of the 276 samples changed.
    auto beyond_but = [&](int y0, int n) {
        return [=](stagekit::Stage& s) {
            s.show(37, y0, 83, 16);
            for (int i = 0; i < n; ++i)
                s.t.map(3, 2 + 1 + 2 * (i / 12), (10 + 5 * (i % 12)) & 63, nowhere);
        };
    };
    // The pre-check's row 12, columns xs + 3m: `n` tiles of their own.
    auto row_of = [&](int n) {
        return [=](stagekit::Stage& s) {
            fill(s);
            for (int m = 0; m < n; ++m)
                s.t.map(3, 12, 10 + 3 * m, uint16_t(nowhere + 1 + m));
        };
    };
    struct Row {
        const char* what;
        std::function<void(stagekit::Stage&)> screen;
        bool found;
        int x0, y0;
    };
    const Row rows[] = {
        {"above the map", [](stagekit::Stage& s) { s.show(37, -60, 83, 16); }, true, 37, -48 - 2},
        {"below the map", [](stagekit::Stage& s) { s.show(37, 60, 83, 16); }, true, 37, 60 - 2},
        {"below the map on 249 samples", beyond_but(60, 27), true, 37, 60 - 2},
        {"below the map on 248 samples", beyond_but(60, 28), false, 37, 5},
        {"above the map on 249 samples", beyond_but(-60, 27), true, 37, -48 - 2},
        {"above the map on 248 samples", beyond_but(-60, 28), false, 37, 5},
        {"one tile the map never shows", fill, false, 37, 5},
        {"one tile, and a row of two", row_of(1), false, 37, 5},
        {"one tile, and a row of three", row_of(2), true, 37, 5},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        stagekit::Stage s(200, 60);
        TileGen gen;
        found_at_37_5(s, gen);
        ASSERT_TRUE(gen.backdrop.found);
        s.t.board.frame_count += 1;
        r.screen(s);
        gen.find_backdrop(s.t.board, true);
        EXPECT_EQ(gen.backdrop.found, r.found);
        EXPECT_EQ(gen.backdrop.x0, r.x0);
        EXPECT_EQ(gen.backdrop.y0, r.y0);
    }
}

// A uniform screen at the camera's position is taken there when the map
// shows it on all but at most 62 of the 624 samples (name-table rows ys8 to
// ys8 + 47, columns xs + 5m): the map around (37, 5) holds three tiles that
// take turns from column to column, and the screen shows it with `wrong` of
// its sampled columns of row 20 changed.
TEST(Backdrop, AUniformScreenAtTheCamerasPositionIsTakenBelow63SamplesMissed)
{
    for (int wrong : {0, 62, 63}) {
        SCOPED_TRACE(testing::Message() << wrong << " samples missed");
        stagekit::Stage s(200, 60);
        for (int y = 0; y < 60; ++y)
            for (int x = 30; x < 120; ++x) {
                const size_t i = size_t(y) * 200 + size_t(x);
                s.map[i] = uint16_t(5 << 7 | x % 3);
                s.put_rom16(s.desc + 8 + 2 * uint32_t(i), s.map[i]);
            }
        s.show(37, 5, 83, 16);  // xs 10, ys8 2
        for (int k = 0; k < wrong; ++k)
            s.t.map(3, 2 + k / 13, (10 + 5 * (k % 13)) & 63, 0x3ABC);
        camera_at(s, 37, 5);
        expect_found_at_37_5(s, wrong <= 62);
    }
}

// The stage list: every stage whose descriptor lies in ROM with a size in
// range, the one on show marked; with KX3_TEST_BANKS, each bank the map uses
// and the bank of every fourth entry of each map row.
TEST(Backdrop, TheStageListNamesTheValidStagesAndTheBanks)
{
    stagekit::Stage s(64, 3);
    s.put_rom32(s.p.stage_descs + 4 * 2, 0xFFD00000u);  // another valid stage
    s.put_rom16(0xFFD00000u + 4, 2048);
    s.put_rom16(0xFFD00000u + 6, 256);
    s.put_rom32(s.p.stage_descs + 4 * 3, 0xFFE00000u);  // too narrow
    s.put_rom16(0xFFE00000u + 4, 63);
    s.put_rom16(0xFFE00000u + 6, 10);
    s.put_rom32(s.p.stage_descs + 4 * 4, 0x00100000u);  // not in ROM
    s.put_rom32(s.p.stage_descs + 4 * 5, 0xFFE10000u);  // too tall
    s.put_rom16(0xFFE10000u + 4, 64);
    s.put_rom16(0xFFE10000u + 6, 257);
    TileGen gen;
    const std::string stages = "  stage 2: desc ffd00000, 2048 x 256 tiles (16384 x 2048 pixels)\n"
                               "  stage 7: desc ffc00000, 64 x 3 tiles (512 x 24 pixels)";
    EXPECT_EQ(gen.backdrop_list(s.t.board), stages + "\n");
    s.show(0, 0, 0, 0);
    gen.regs = s.regs;
    gen.find_backdrop(s.t.board, true);
    ASSERT_TRUE(gen.backdrop.found);
    EXPECT_EQ(gen.backdrop_list(s.t.board), stages + " <- on now\n");

    // The map's banks: columns 0-23 bank 0, 24-47 bank 1, 48-63 bank 2.
    setenv("KX3_TEST_BANKS", "1", 1);
    const std::string banks = gen.backdrop_list(s.t.board);
    unsetenv("KX3_TEST_BANKS");
    std::string want = stages + " <- on now\n";
    want += "  bank 0: table 2048 (0800), screen 2048, 72 tiles\n";
    want += "  bank 1: table 2176 (0880), screen 2176, 72 tiles\n";
    want += "  bank 2: table 2304 (0900), screen 2304, 48 tiles\n";
    for (int y = 0; y < 3; ++y)
        want += "  row 00 00 00 00 00 00 01 01 01 01 01 01 02 02 02 02 \n";
    EXPECT_EQ(banks, want);

    // A profile without a descriptor table lists nothing.
    s.t.board.profile = nullptr;
    EXPECT_EQ(gen.backdrop_list(s.t.board), "");
}

// The health summary: "off" with layer 3 off; with a place found, the
// screen's entries that differ from the map and the side entries of a bank
// not on screen that shares its base with one on screen; without one, the
// bank table words changed since the last such summary.
TEST(Backdrop, TheAuditCountsBadScreenEntriesStaleSidesAndBankChanges)
{
    stagekit::Stage s(200, 60);
    // Bank 1 everywhere, but bank 2 past the right side of the screen
    // (columns 109-133 with show(37, 5, 83, 16): the 24 the summary looks
    // at and one more), both at one base.
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 200; ++x) {
            const size_t at = size_t(y) * 200 + size_t(x);
            s.map[at] = uint16_t((x >= 109 && x <= 133 ? 2 : 1) << 7 | (s.map[at] & 0x7F));
            s.put_rom16(s.desc + 8 + 2 * uint32_t(at), s.map[at]);
        }
    TileGen gen;
    gen.regs = s.regs;
    s.regs[27] = 0;
    EXPECT_EQ(gen.audit(s.t.board), "off");

    s.show(37, 5, 83, 16);
    gen.audit(s.t.board);
    s.put_ram16(s.p.bank_table + 2 * 5, 0x1234);
    s.put_ram16(s.p.bank_table + 2 * 6, 0x1235);
    s.put_ram16(s.p.bank_table + 2 * 9, 0x1236);
    EXPECT_EQ(gen.audit(s.t.board), "NOMAP stage 7 desc ffc00000 bank-changes 3");
    EXPECT_EQ(gen.audit(s.t.board), "NOMAP stage 7 desc ffc00000 bank-changes 0");
    // A stage number past the table's 256 entries names no descriptor.
    s.put_rom32(s.p.stage_descs + 4 * 256, 0xFFD00000u);
    s.put_ram16(0x100000 - s.p.stage_var_offset, 256);
    EXPECT_EQ(gen.audit(s.t.board), "NOMAP stage 256 desc 00000000 bank-changes 0");
    s.put_ram16(0x100000 - s.p.stage_var_offset, uint32_t(s.stage));

    gen.find_backdrop(s.t.board, true);
    ASSERT_TRUE(gen.backdrop.found);
    EXPECT_EQ(gen.audit(s.t.board), "map stage 7 200x60 at 37,5 screen-bad 0/2976 side-stale 0/2304");
    // Layer 3 through its line table: the first line's X scroll counts.
    s.regs[27] |= 0x8000;
    s.t.line_scroll(3, 0, 83);
    s.t.line_scroll(3, 1, 83 + 40);
    EXPECT_EQ(gen.audit(s.t.board), "map stage 7 200x60 at 37,5 screen-bad 0/2976 side-stale 0/2304");
    s.regs[27] &= ~0x8000u;
    // Five entries in view changed: name-table rows 2-49, columns 10-71; and
    // two out of view, on rows 1 and 50.
    for (int k = 0; k < 5; ++k)
        s.t.map(3, 2 + 9 * k, 10 + 11 * k, 0x3ABC);
    s.t.map(3, 1, 30, 0x3ABC);
    s.t.map(3, 50, 30, 0x3ABC);
    EXPECT_EQ(gen.audit(s.t.board), "map stage 7 200x60 at 37,5 screen-bad 5/2976 side-stale 0/2304");
    // Bank 2 at bank 1's base: its 48 rows x 24 columns on the right are stale.
    gen.backdrop.table[2] = gen.backdrop.table[1];
    EXPECT_EQ(gen.audit(s.t.board), "map stage 7 200x60 at 37,5 screen-bad 5/2976 side-stale 1152/2304");
}

// With KX3_BD_WHY set, a search that finds no place says so: the frame, the
// scroll, the old place, and for each of the four most varied rows its
// pre-check samples that differ from the map, the map's tile and the
// screen's at the fourth column.
TEST(Backdrop, AMissIsReportedWithKX3_BD_WHY)
{
    stagekit::Stage s(200, 60);
    s.show(0, 0, 83, 16);  // xs 10, ys8 2
    // A screen nowhere in the map, every tile of each row distinct: the most
    // varied rows are the first four after ys8, rows 3 to 6.
    auto screen = [](int r, int c) { return uint16_t(0x3000 + 64 * r + c); };
    for (int r = 0; r < 64; ++r)
        for (int c = 0; c < 64; ++c)
            s.t.map(3, r, c, screen(r, c));
    s.t.board.frame_count = 41;
    std::string want = "bd miss f41 sy 16 s 10 x0 0 y0 0:";
    for (int row = 3; row <= 6; ++row) {
        char part[80];
        std::snprintf(part, sizeof part, " row %d bad 19 (map %04x tile %04x)", row, unsigned(s.tile_at(13, row)),
                      unsigned(screen(row, 13)));
        want += part;
    }
    want += "\n";
    for (bool why : {false, true}) {
        SCOPED_TRACE(why);
        if (why)
            setenv("KX3_BD_WHY", "1", 1);
        TileGen gen;
        gen.regs = s.regs;
        testing::internal::CaptureStderr();
        gen.find_backdrop(s.t.board, true);
        const std::string said = testing::internal::GetCapturedStderr();
        unsetenv("KX3_BD_WHY");
        EXPECT_FALSE(gen.backdrop.found);
        EXPECT_EQ(said, why ? want : "");
    }
}

}  // namespace
}  // namespace video
