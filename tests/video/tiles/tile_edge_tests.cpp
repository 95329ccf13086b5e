// The continuation past the screen's edges on designed rows: tiles that
// follow in number with smooth seams, a row whose next tile clashes
// (mirrored), an unpredictable row (its dominant tile repeated), one tile
// number beside itself with another palette block or mirrored, and the
// seen memory's pixels drawn over the guess.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "video/tile_kit.h"
#include "video/tiles/tile_gen.h"

namespace video {
namespace {

constexpr int BASE[32] = {0,   8,   16,  24,  32,  41,  49,  57,  65,  74,  82,  90,  98,  106, 115, 123,
                          131, 139, 148, 156, 164, 172, 180, 189, 197, 205, 213, 222, 230, 238, 246, 255};

// Layer 1 alone, 8 bits per pixel, unscrolled but for `fine`; every tile a
// left-to-right ramp of greys, each tile continuing its number's ramp, so
// tiles that follow in number meet without a step. Every palette block
// holds the same greys (pixel value v is grey v / 8).
struct Rows {
    tilekit::Tiles t;
    uint32_t regs[64] = {};
    explicit Rows(int fine)
    {
        regs[25] = 0x80000000u | uint32_t(fine);
        for (int y = 0; y < 384; ++y)
            t.split(y, 0);
        for (uint32_t i = 0; i < 0x8000; ++i) {
            const int g = int(i & 0xFF) / 8;
            t.colour(i, tilekit::Tiles::rgb(g, g, g));
        }
    }
    // Tile number n: pixel u of every row is palette index (n + u / 4) & 0xFF,
    // so the last pixel of n and the first of n + 1 are the same colour.
    void ramp(uint32_t n)
    {
        for (int r = 0; r < 8; ++r)
            for (int u = 0; u < 8; ++u)
                t.pixel8(n, r, u, (n + uint32_t(u) / 4) & 0xFF);
    }
    uint32_t pixel(uint32_t n, int u) const
    {
        const int g = BASE[((n + uint32_t(u) / 4) & 0xFF) / 8];
        return 0xFF000000u | uint32_t(g) << 16 | uint32_t(g) << 8 | uint32_t(g);
    }
    void frame(TileGen& gen)
    {
        gen.clear();
        for (unsigned y = 0; y < 384; ++y)
            gen.line(t.board, y, regs);
    }
};

TEST(WideEdges, TilesThatFollowInNumberAreContinuedBothWays)
{
    Rows w(0);
    // Map row 5: tiles 40, 41, ... in every column (fine 0: 62 visible columns).
    for (uint32_t n = 0; n < 160; ++n)
        w.ramp(n);
    for (int c = 0; c < 64; ++c)
        w.t.map(1, 5, c, uint16_t(40 + c));
    TileGen gen;
    w.frame(gen);
    const uint32_t* line = gen.wide.data() + size_t(5 * 8) * 1008 + 256;
    // Right: past column 61 (tile 101) come 102, 103, ...; left: before 40 come 39, 38, ...
    for (int m = 1; m <= 32; ++m)
        for (int u = 0; u < 8; ++u) {
            ASSERT_EQ(line[(61 + m) * 8 + u], w.pixel(uint32_t(101 + m), u)) << "right " << m;
            ASSERT_EQ(line[-m * 8 + u], w.pixel(uint32_t(40 - m), u)) << "left " << m;
        }
}

// More X scrolls in one tile row than a row keeps guesses for: the lines of
// map rows 5 and 6 take the fine scrolls 0 to 7 through the line table, so
// each row's eighth line has a guess of its own while the rows' first ones
// still hold theirs. Every line is continued by the tiles that follow in
// number, each row with its own (rows 5 and 6 count up from 40 and 140).
TEST(WideEdges, EachLineOfARowWithMoreScrollsThanGuessesIsContinued)
{
    Rows w(0);
    for (uint32_t n = 0; n < 240; ++n)
        w.ramp(n);
    for (int c = 0; c < 64; ++c) {
        w.t.map(1, 5, c, uint16_t(40 + c));
        w.t.map(1, 6, c, uint16_t(140 + c));
    }
    w.regs[25] = 0x80008000u;
    for (int y = 40; y < 56; ++y)
        w.t.line_scroll(1, y, uint16_t(y & 7));
    TileGen gen;
    w.frame(gen);
    for (int y = 40; y < 56; ++y) {
        const uint32_t first = y < 48 ? 40 : 140;
        const int f = y & 7;
        const uint32_t* line = gen.wide.data() + size_t(y) * 1008 + 256;
        // Screen x shows plane pixel x + f: tile first + (x + f) / 8.
        for (int x : {-64, -9, -1, 496, 503, 560, 620})
            ASSERT_EQ(line[x], w.pixel(uint32_t(int(first) + (x + f + 64) / 8 - 8), (x + f + 64) % 8))
                << "line " << y << ", x " << x;
    }
}

TEST(WideEdges, ARowWhoseNextTileClashesIsMirrored)
{
    Rows w(3);  // fine 3: 63 visible columns, the last one partly past the edge
    for (uint32_t n = 200; n < 300; ++n)
        w.ramp(n);
    for (int c = 0; c < 64; ++c)
        w.t.map(1, 5, c, uint16_t(200 + c));
    // Past the right edge the row would go on with tile 263: make it see-through,
    // so that no seam can be measured against it.
    for (int r = 0; r < 8; ++r)
        for (int u = 0; u < 8; ++u)
            w.t.pixel8(263, r, u, 0);
    w.t.colour(0x100, tilekit::TRANSPARENT);
    TileGen gen;
    w.frame(gen);
    const uint32_t* line = gen.wide.data() + size_t(5 * 8 - 0) * 1008 + 256;
    // Visible columns 0..62 show tiles 200..262 (column i at x = 8i - 3). The
    // continuation starts mirrored: tile 262 flipped, then 261 flipped, ...
    for (int m = 1; m <= 4; ++m)
        for (int u = 0; u < 8; ++u) {
            const int x = (62 + m) * 8 - 3 + u;
            ASSERT_EQ(line[x], w.pixel(uint32_t(262 - (m - 1)), 7 - u)) << m << "," << u;
        }
}

// The tile that follows in number is placed past the edge while its seam
// with the edge tile is at most three times the row's limit; the limit is
// 2.5 times the mean seam of the visible tiles by the edge plus 2, and at
// least 6. Beyond that the row is mirrored. Map row 5 counts up from tile 300;
// each tile's first column shows colour A and its last column colour B (the
// visible seams are B against A), but tile 362, the one past the right edge,
// starts with colour D.
TEST(WideEdges, TheNextTileIsTakenUpToThreeTimesTheSeamLimit)
{
    struct Case {
        uint16_t a, b, d;
        bool continued;
    } cases[] = {
        // seams 0, limit 6: up to 18
        {tilekit::Tiles::rgb(1, 1, 1), tilekit::Tiles::rgb(1, 1, 1), tilekit::Tiles::rgb(11, 9, 1), true},
        {tilekit::Tiles::rgb(1, 1, 1), tilekit::Tiles::rgb(1, 1, 1), tilekit::Tiles::rgb(11, 10, 1), false},
        // seams 4, limit 12: up to 36
        {tilekit::Tiles::rgb(1, 1, 1), tilekit::Tiles::rgb(5, 1, 1), tilekit::Tiles::rgb(31, 11, 1), true},
        {tilekit::Tiles::rgb(1, 1, 1), tilekit::Tiles::rgb(5, 1, 1), tilekit::Tiles::rgb(31, 12, 1), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "colours " << c.a << " " << c.b << " " << c.d);
        Rows w(0);
        w.t.colour(0x101, c.a);
        w.t.colour(0x102, c.b);
        w.t.colour(0x103, tilekit::Tiles::rgb(20, 20, 20));
        w.t.colour(0x104, c.d);
        for (uint32_t n = 300; n <= 362; ++n)
            for (int r = 0; r < 8; ++r)
                for (int u = 0; u < 8; ++u)
                    w.t.pixel8(n, r, u, u == 0 ? (n == 362 ? 4 : 1) : u == 7 ? 2 : 3);
        for (int col = 0; col < 64; ++col)
            w.t.map(1, 5, col, uint16_t(300 + col));
        TileGen gen;
        w.frame(gen);
        // The edge tile's last pixel, and the first past the edge: D when
        // continued, B again when mirrored.
        const uint32_t* line = gen.wide.data() + size_t(5 * 8) * 1008 + 256;
        EXPECT_EQ(line[496] != line[495], c.continued);
    }
}

// The stride's candidate taken within the seam limit gives way to the tile
// that follows in number, when that one is within three times the limit,
// unless its seam is below half the other's. Map row 5 counts up from 4100
// (edge tile 4161), row 6 lies 31 tiles on (the stride); every seam on
// screen is 0 (limit 6). The tile that follows, 4162, meets the edge with a
// seam of `next_seam`; the stride's candidate, 4131, with `seam`. With 4170
// learned to follow 4161 (a jump), that one is the tile that follows, its
// seam `jump_seam`, and 4162 (the next in number) is not asked.
TEST(WideEdges, TheStridesCandidateGivesWayUnlessItsSeamIsBelowHalfTheNextTiles)
{
    struct Case {
        int seam, next_seam, jump_seam;  // -1: no jump learned
        uint32_t first_past_right;
    } cases[] = {
        {6, 12, -1, 4162},
        {5, 12, -1, 4131},
        {6, 19, -1, 4131},
        {6, 19, 12, 4170},
        {6, 12, 19, 4131},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "seams " << c.seam << ", " << c.next_seam << ", " << c.jump_seam);
        Rows w(0);
        auto red = [&](uint32_t index, int r) { w.t.colour(0x1000 | index, tilekit::Tiles::rgb(r, 10, 10)); };
        red(1, 10);
        w.t.colour(0x1002, tilekit::Tiles::rgb(20, 20, 20));
        red(4, 10 + c.next_seam);
        red(5, 10 + c.seam);
        red(6, 10 + std::max(c.jump_seam, 0));
        for (uint32_t n = 4100; n <= 4192; ++n)
            for (int r = 0; r < 8; ++r)
                for (int u = 0; u < 8; ++u)
                    w.t.pixel8(n, r, u, u == 0 ? (n == 4162 ? 4 : n == 4131 ? 5 : n == 4170 ? 6 : 1) : u == 7 ? 1 : 2);
        for (int col = 0; col < 64; ++col) {
            w.t.map(1, 5, col, uint16_t(4100 + col));
            w.t.map(1, 6, col, uint16_t(4131 + col));
        }
        TileGen gen;
        if (c.jump_seam >= 0)
            gen.right_of[1].set(4161, 4170);
        w.frame(gen);
        const uint32_t* line = gen.wide.data() + size_t(5 * 8) * 1008 + 256;
        const int index = c.first_past_right == 4162 ? 4 : c.first_past_right == 4131 ? 5 : 6;
        const int r = index == 4 ? 10 + c.next_seam : index == 5 ? 10 + c.seam : 10 + c.jump_seam;
        EXPECT_EQ(line[496], 0xFF000000u | uint32_t(BASE[r]) << 16 | uint32_t(BASE[10]) * 0x101u);
    }
}

// A tile repeated next to itself past the edge shows its own palette block,
// its own pattern and its own mirroring, not its neighbour's. Map row 5
// counts up from tile 1040 (fine 0: columns 0..61 visible, 1040..1101) and
// the tile numbered `stop` is see-through, so the continuation goes on in
// number until it meets `stop` and is then mirrored back through what it
// placed and the screen's last seven columns. Of an entry's bits above the
// tile number, bit 14 is a palette bit (block entry & 0x7F00 at 8 bits per
// pixel, entry & 0x7FF0 at 4) and bit 15 picks the pattern's half at 4 bits
// per pixel. Every palette block is coloured differently.
TEST(WideEdges, NeighboursWithOneTileNumberKeepTheirOwnPaletteAndMirroring)
{
    struct Tile {
        uint32_t entry;
        bool flipped;
    };
    struct Case {
        const char* what;
        bool four;
        uint32_t stop;
        int twin_col;       // this column holds the next column's tile number with `twin_bit` set; -1 none
        uint32_t twin_bit;
        Tile past[8];       // the first eight tiles past the right edge
    } cases[] = {
        {"8 bits, same tile, other palette block", false, 1102, 56, 0x4000,
         {{1101, true}, {1100, true}, {1099, true}, {1098, true},
          {1097, true}, {0x4000 | 1097, true}, {1095, true}, {1095, true}}},
        {"4 bits, same tile, other palette block", true, 1102, 56, 0x4000,
         {{1101, true}, {1100, true}, {1099, true}, {1098, true},
          {1097, true}, {0x4000 | 1097, true}, {1095, true}, {1095, true}}},
        {"4 bits, same tile, other pattern half", true, 1102, 56, 0x8000,
         {{1101, true}, {1100, true}, {1099, true}, {1098, true},
          {1097, true}, {0x8000 | 1097, true}, {1095, true}, {1095, true}}},
        {"8 bits, same tile, mirrored", false, 1104, -1, 0,
         {{1102, false}, {1103, false}, {1103, true}, {1102, true},
          {1101, true}, {1100, true}, {1099, true}, {1098, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rows w(0);
        if (c.four)
            w.regs[8] = 1u << (12 + 1);
        // 4 bits: pixel u of an entry's pattern, never 0 (see-through in the stop tile's block).
        auto value4 = [](uint32_t entry, int u) {
            return 1 + ((entry & 0x3FFF) + 7 * (entry >> 15) + uint32_t(u) / 4) % 15;
        };
        auto written = [&](uint32_t index) -> uint16_t {
            if (c.four)
                return uint16_t(index & 0x7FFF);
            const int g = int(index & 0xFF) / 8;
            return index & 0x4000 ? tilekit::Tiles::rgb(g, 0, 0) : tilekit::Tiles::rgb(g, g, g);
        };
        for (uint32_t i = 0; i < 0x8000; ++i)
            w.t.colour(i, written(i));
        for (uint32_t n = 1030; n < 1110; ++n)
            for (int r = 0; r < 8; ++r)
                for (int u = 0; u < 8; ++u) {
                    if (!c.four) {
                        w.t.pixel8(n, r, u, n == c.stop ? 0 : (n + uint32_t(u) / 4) & 0xFF);
                        continue;
                    }
                    for (uint32_t e : {n, n | 0x8000})
                        w.t.pixel4(e, r, u, n == c.stop ? 0 : value4(e, u));
                }
        w.t.colour(c.stop & (c.four ? 0x7FF0 : 0x7F00), tilekit::TRANSPARENT);
        for (int col = 0; col < 64; ++col)
            w.t.map(1, 5, col, uint16_t(1040 + col));
        if (c.twin_col >= 0)
            w.t.map(1, 5, c.twin_col, uint16_t(c.twin_bit | (1040 + c.twin_col + 1)));
        TileGen gen;
        w.frame(gen);
        const uint32_t* line = gen.wide.data() + size_t(5 * 8) * 1008 + 256;
        int wrong = 0, first = -1;
        for (int m = 0; m < 8; ++m) {
            const Tile& t = c.past[m];
            for (int u = 0; u < 8; ++u) {
                // Pixel u of the tile as drawn: its pattern's pixel (flipped: 7 - u) in its palette block.
                const int px = t.flipped ? 7 - u : u;
                const uint32_t index = c.four ? (t.entry & 0x7FF0) | value4(t.entry, px)
                                              : (t.entry & 0x7F00) | (((t.entry & 0x3FFF) + uint32_t(px) / 4) & 0xFF);
                const uint16_t colour = written(index);
                const uint32_t expect = 0xFF000000u | uint32_t(BASE[colour >> 10 & 31]) << 16 |
                                        uint32_t(BASE[colour >> 5 & 31]) << 8 | uint32_t(BASE[colour & 31]);
                if (line[496 + 8 * m + u] != expect && !wrong++)
                    first = 8 * m + u;
            }
        }
        EXPECT_EQ(wrong, 0) << "first: tile " << first / 8 << " past the edge, pixel " << first % 8;
    }
}

TEST(WideEdges, AnUnpredictableRowRepeatsItsDominantTile)
{
    Rows w(0);
    const uint16_t scattered[16] = {900, 77, 3001, 77, 150, 77, 2000, 640, 77, 1200, 5, 333, 77, 808, 19, 4000};
    for (uint16_t n : scattered)
        w.ramp(n);
    for (int c = 0; c < 64; ++c)
        w.t.map(1, 5, c, scattered[c % 16]);
    TileGen gen;
    w.frame(gen);
    const uint32_t* line = gen.wide.data() + size_t(5 * 8) * 1008 + 256;
    // Columns 0..14 from the left edge hold tile 77 five times: 34 copies of it.
    for (int m = 1; m <= 32; ++m)
        for (int u = 0; u < 8; ++u)
            ASSERT_EQ(line[-m * 8 + u], w.pixel(77, u)) << m;
}

// A row that mostly breaks the order is still continued when the eight
// tiles by the edge follow it: on the left, columns 0-7 hold tiles 500-507,
// the rest of the row is scattered, so 499, 498, ... come past the edge.
// With seven in order only (column 7 scattered too) it is not continued:
// the edge tile is repeated.
TEST(WideEdges, AnUnorderedRowIsContinuedWhenTheEightTilesByTheEdgeFollowInOrder)
{
    for (int ordered : {8, 7}) {
        SCOPED_TRACE(testing::Message() << ordered << " tiles in order by the edge");
        Rows w(0);
        for (uint32_t n = 480; n < 520; ++n)
            w.ramp(n);
        std::mt19937 rng(3);
        for (int c = 0; c < 64; ++c) {
            const uint16_t n = c < ordered ? uint16_t(500 + c) : uint16_t(1000 + 41 * c + rng() % 37);
            w.ramp(n);
            w.t.map(1, 5, c, n);
        }
        TileGen gen;
        w.frame(gen);
        const uint32_t* line = gen.wide.data() + size_t(5 * 8) * 1008 + 256;
        for (int m = 1; m <= 8; ++m)
            for (int u = 0; u < 8; ++u)
                ASSERT_EQ(line[-m * 8 + u], w.pixel(ordered == 8 ? uint32_t(500 - m) : 500u, u)) << m;
    }
}

// Tiles 66, 67 and 4000-4161 with grey 80 in their first and last columns
// and their own grey, inside(n), between; tile 4162 see-through.
uint32_t inside(uint32_t n) { return 8 * (1 + n % 31); }

void striped_tiles(Rows& w)
{
    for (uint32_t n = 66; n < 4162; n = n == 67 ? 4000 : n + 1)
        for (int r = 0; r < 8; ++r)
            for (int u = 0; u < 8; ++u)
                w.t.pixel8(n, r, u, u == 0 || u == 7 ? 80 : inside(n));
    for (int r = 0; r < 8; ++r)
        for (int u = 0; u < 8; ++u)
            w.t.pixel8(4162, r, u, 1);
    w.t.colour((4162 & 0x7F00) | 1, tilekit::TRANSPARENT);
}

// Map row 5 counts up from tile 4100 and map row 6 lies `stride` tiles
// on, so the row's stride is that step when it is one a sheet row can have
// (31 to 4095 tiles). Tile 4162, the one that would follow the right edge's
// 4161, is see-through, so no seam can be measured against it; only the
// stride's candidate, 4161 walked stride - 1 tiles back, can follow. Tiles
// share their edge columns (grey 10) and differ inside (grey 1 + n mod 31).
// Without a stride the row is mirrored: 4161 again, flipped.
TEST(WideEdges, TheRowStrideFromTheRowBelowTakesStepsFrom31)
{
    struct Case {
        int stride;
        uint32_t first_past_right;
    } cases[] = {
        {31, 4161 - 30},
        {30, 4161},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "stride " << c.stride);
        Rows w(0);
        striped_tiles(w);
        for (int col = 0; col < 64; ++col) {
            w.t.map(1, 5, col, uint16_t(4100 + col));
            w.t.map(1, 6, col, uint16_t(4100 + c.stride + col));
        }
        TileGen gen;
        w.frame(gen);
        const uint32_t* line = gen.wide.data() + size_t(5 * 8) * 1008 + 256;
        const int g = BASE[inside(c.first_past_right) / 8];
        const uint32_t expect = 0xFF000000u | uint32_t(g) << 16 | uint32_t(g) << 8 | uint32_t(g);
        for (int u = 1; u < 7; ++u)
            EXPECT_EQ(line[496 + u], expect) << u;
    }
}

// The stride from the row below counts when at least three quarters of the
// sixteen columns sampled next to the edge (columns 61 down to 46 at the
// right edge) show it: twelve do, eleven do not. Map row 5 counts up from
// 4100 as above; in map row 6 the sampled columns lie 31 tiles on (or the
// stride given), but for the columns listed, and every other column holds an
// unrelated tile, so that the frame's learning takes no stride from row 6 to
// stand in. Strides run up to 4095 tiles.
TEST(WideEdges, TheRowStrideNeedsThreeQuartersOfTheSampledColumns)
{
    struct Case {
        std::vector<int> others;  // sampled columns of row 6 without the stride
        uint32_t first_past_right;
        int stride = 31;
    } cases[] = {
        {{59, 52, 50, 48}, 4161 - 30},
        {{59, 56, 52, 50, 48}, 4161},
        {{61, 60, 59, 58}, 4161 - 30},
        {{47, 46, 49, 51}, 4161 - 30},
        {{}, 4161 - 4094, 4095},
        {{}, 4161, 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.others.size() << " columns without the stride " << c.stride);
        Rows w(0);
        striped_tiles(w);
        for (int col = 0; col < 64; ++col) {
            w.t.map(1, 5, col, uint16_t(4100 + col));
            const bool stride = col >= 46 && col <= 61 && std::find(c.others.begin(), c.others.end(), col) == c.others.end();
            w.t.map(1, 6, col, uint16_t(stride ? 4100 + c.stride + col : 9000 + 37 * col));
        }
        TileGen gen;
        w.frame(gen);
        ASSERT_EQ(gen.row_stride[1], 0);
        const uint32_t* line = gen.wide.data() + size_t(5 * 8) * 1008 + 256;
        const int g = BASE[inside(c.first_past_right) / 8];
        const uint32_t expect = 0xFF000000u | uint32_t(g) << 16 | uint32_t(g) << 8 | uint32_t(g);
        for (int u = 1; u < 7; ++u)
            EXPECT_EQ(line[496 + u], expect) << u;
    }
}

// Without a stride from the row below, the two rows above give it when they
// show the same one: map row r counts up from 4100, rows r - 1 and r - 2
// lie 31 and 62 tiles before it in the sixteen sampled columns (unrelated
// tiles elsewhere, so that the frame's learning takes no stride), row r + 1
// is unrelated. Map rows 5 and 2 (the first with two rows above); with row
// r - 2 62 tiles before only in eleven columns, no stride.
TEST(WideEdges, TheRowStrideFromTheTwoRowsAboveWhenTheyAgree)
{
    struct Case {
        int r, agree;  // the row, and how many sampled columns row r - 2 agrees in
        uint32_t first_past_right;
    } cases[] = {
        {5, 16, 4161 - 30},
        {2, 16, 4161 - 30},
        {5, 11, 4161},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "map row " << c.r << ", " << c.agree << " columns agree");
        Rows w(0);
        striped_tiles(w);
        for (int col = 0; col < 64; ++col) {
            const bool sampled = col >= 46 && col <= 61;
            w.t.map(1, c.r, col, uint16_t(4100 + col));
            w.t.map(1, c.r - 1, col, uint16_t(sampled ? 4100 - 31 + col : 9000 + 37 * col));
            w.t.map(1, c.r - 2, col, uint16_t(sampled && col - 46 < c.agree ? 4100 - 62 + col : 9500 + 41 * col));
            w.t.map(1, c.r + 1, col, uint16_t(8000 + 53 * col));
        }
        TileGen gen;
        w.frame(gen);
        ASSERT_EQ(gen.row_stride[1], 0);
        const uint32_t* line = gen.wide.data() + size_t(c.r * 8) * 1008 + 256;
        const int g = BASE[inside(c.first_past_right) / 8];
        const uint32_t expect = 0xFF000000u | uint32_t(g) << 16 | uint32_t(g) << 8 | uint32_t(g);
        for (int u = 1; u < 7; ++u)
            EXPECT_EQ(line[496 + u], expect) << u;
    }
}

// Two edge rows that take the stride's candidate at the same step past the
// right edge in one frame make the other map rows teach their sheet rows:
// each map row whose sampled columns lie a fixed step from those of the
// second row, and whose own stride is known, is taken for a sheet row of that
// stride ending one tile past its edge column's tile (as the second row's own
// ends one past its edge). Map rows 5 and 20 count up from 4100 and 6000, the
// rows below them 64 tiles on; past each edge come the next tile (the seam
// fits) and then a see-through one, so the second tile past the edge is the
// stride's candidate. Off screen, a map row counts up to `edge` in column 61
// with rows 64 tiles apart beside it (its stride): its sheet row is learned
// while its tiles lie from 0 to 16383, the tiles a map entry can name.
TEST(WideEdges, SheetRowsAreLearnedFromOtherMapRowsWithinTheTileNumbers)
{
    struct Case {
        const char* what;
        int first_row, rows, row;  // the map rows counting up 64 apart, and the one taught
        int edge;                  // its tile in column 61
        int probe, dir, next;      // next_along(probe, dir)
    } cases[] = {
        {"ending at 16383", 61, 3, 63, 16382, 16320, -1, 16383},
        {"ending at 16384", 61, 3, 63, 16383, 16321, -1, 16320},
        {"starting at 0", 50, 2, 50, 62, 0, -1, 63},
        {"starting at -1", 50, 2, 50, 61, 62, +1, 63},
        {"map rows 0 and 1", 0, 2, 0, 62, 0, -1, 63},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rows w(0);
        for (uint32_t first : {4099u, 5999u}) {
            for (uint32_t n = first; n < first + 64; ++n)
                for (int r = 0; r < 8; ++r)
                    for (int u = 0; u < 8; ++u)
                        w.t.pixel8(n, r, u, u == 0 || u == 7 ? 80 : inside(n));
            for (int r = 0; r < 8; ++r)
                for (int u = 0; u < 8; ++u)
                    w.t.pixel8(first + 64, r, u, 1);
            w.t.colour(((first + 64) & 0x7F00) | 1, tilekit::TRANSPARENT);
        }
        for (int col = 0; col < 64; ++col) {
            w.t.map(1, 5, col, uint16_t(4100 + col));
            w.t.map(1, 6, col, uint16_t(4164 + col));
            w.t.map(1, 20, col, uint16_t(6000 + col));
            w.t.map(1, 21, col, uint16_t(6064 + col));
            for (int row = c.first_row; row < c.first_row + c.rows && col <= 61; ++row)
                w.t.map(1, row, col, uint16_t(c.edge - 61 + col + 64 * (row - c.row)));
        }
        TileGen gen;
        w.frame(gen);
        // Row 20's own sheet row: 5999 to 6062.
        EXPECT_EQ(gen.next_along(1, 6062, +1), 5999);
        EXPECT_EQ(gen.next_along(1, c.probe, c.dir), c.next);
    }
}

// Layer 1's map all tile 80, every pixel of it grey 10.
void grey_sheet(Rows& w)
{
    for (int r = 0; r < 8; ++r)
        for (int u = 0; u < 8; ++u)
            w.t.pixel8(80, r, u, 80);
    for (int r = 0; r < 64; ++r)
        for (int col = 0; col < 64; ++col)
            w.t.map(1, r, col, 80);
}

// A layer of one grey tile everywhere: the guess past the edges is that
// tile again. Past the left edge of line 40 (the first line of tile row 5)
// the seen memory is made to remember `count` pixels next to the edge in
// another colour. Those are drawn over the guess; when at least 24 of them
// differ from it by more than 24 (the three channels' steps summed) per
// pixel, the guess beyond them is replaced by their reflection.
TEST(WideEdges, TheSeenMemoryOverrulesTheGuessFromTwentyFourPixels)
{
    struct Case {
        int count;
        uint16_t colour;
        bool reflected;
    } cases[] = {
        {24, tilekit::Tiles::rgb(31, 31, 31), true},
        {23, tilekit::Tiles::rgb(31, 31, 31), false},
        {24, tilekit::Tiles::rgb(11, 11, 11), false},  // 8 + 8 + 8 from the guess's 10, 10, 10
        {24, tilekit::Tiles::rgb(12, 11, 11), true},   // 16 + 8 + 8
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " pixels of colour " << c.colour);
        Rows w(0);
        grey_sheet(w);
        TileGen gen;
        w.frame(gen);
        const uint32_t grey = w.pixel(80, 0);
        const uint32_t* line = gen.wide.data() + size_t(40) * 1008 + 256;
        ASSERT_EQ(line[-1], grey);
        ASSERT_EQ(line[-25], grey);
        TileGen::Seen& s = gen.seen[1];
        ASSERT_FALSE(s.keys.empty());
        ASSERT_EQ(s.x_scroll0, 0);
        for (int m = 0; m < c.count; ++m) {
            const int32_t wx = s.x0 - 1 - m, wy = s.y0 + 40;
            s.put(wx, wy, c.colour);
        }
        w.frame(gen);
        const int cr = c.colour >> 10 & 31, cg = c.colour >> 5 & 31, cb = c.colour & 31;
        const uint32_t remembered = 0xFF000000u | uint32_t(BASE[cr]) << 16 | uint32_t(BASE[cg]) << 8 | uint32_t(BASE[cb]);
        EXPECT_EQ(line[-1], remembered);
        EXPECT_EQ(line[-c.count], remembered);
        // The first pixel past the remembered span.
        EXPECT_EQ(line[-c.count - 1], c.reflected ? remembered : grey);
    }
}

// Each layer's tile row judges its own guess against the memory, on its
// first line of the frame. Layer 1's row 0 (lines 0-7 past the left edge)
// remembers 24 pixels within 24 steps of the guess and keeps it; layer 0,
// scrolled so that line 3 shows its row 63 and drawn past the left edge on
// that line alone (past the right edge on every line), remembers 24 white
// pixels and is overruled.
TEST(WideEdges, EachLayersTileRowJudgesItsOwnGuess)
{
    Rows w(0);
    grey_sheet(w);
    for (int r = 0; r < 64; ++r)
        for (int col = 0; col < 64; ++col)
            w.t.map(0, r, col, 80);
    w.regs[24] = 0x80000000u | 501u << 16;
    for (int y = 0; y < 384; ++y)
        w.t.split(y, y == 3 ? 0x80010000u : 0x00010000u);
    TileGen gen;
    w.frame(gen);
    const uint32_t grey = w.pixel(80, 0);
    auto line = [&](int y) { return gen.wide.data() + size_t(y) * 1008 + 256; };
    for (int y : {0, 3, 4})
        ASSERT_EQ(line(y)[-25], grey) << y;
    TileGen::Seen& s1 = gen.seen[1];
    TileGen::Seen& s0 = gen.seen[0];
    ASSERT_FALSE(s1.keys.empty());
    ASSERT_FALSE(s0.keys.empty());
    const uint16_t near_grey = tilekit::Tiles::rgb(11, 11, 11);  // 8 + 8 + 8 from the guess's 10, 10, 10
    for (int m = 0; m < 24; ++m) {
        for (int y : {0, 4})
            s1.put(s1.x0 - 1 - m, s1.y0 + y, near_grey);
        s0.put(s0.x0 - 1 - m, s0.y0 + 3, tilekit::Tiles::rgb(31, 31, 31));
    }
    w.frame(gen);
    const uint32_t near = 0xFF000000u | uint32_t(BASE[11]) * 0x10101u;
    for (int y : {0, 4}) {
        EXPECT_EQ(line(y)[-1], near) << y;
        EXPECT_EQ(line(y)[-24], near) << y;
        EXPECT_EQ(line(y)[-25], grey) << y;  // the guess
    }
    EXPECT_EQ(line(3)[-1], 0xFFFFFFFFu);
    EXPECT_EQ(line(3)[-25], 0xFFFFFFFFu);  // reflected
}

// One pixel remembered past an edge is drawn over the guess wherever it
// lies in the 256 pixels past that edge: next to either edge or farthest
// from the screen on the left.
TEST(WideEdges, ARememberedPixelIsDrawnAnywherePastTheEdges)
{
    for (int x : {-1, -2, -17, -255, -256, 496, 497, 512, 751}) {
        SCOPED_TRACE(testing::Message() << "x " << x);
        Rows w(0);
        grey_sheet(w);
        TileGen gen;
        w.frame(gen);
        const uint32_t grey = w.pixel(80, 0);
        const uint32_t* line = gen.wide.data() + size_t(40) * 1008 + 256;
        ASSERT_EQ(line[x], grey);
        TileGen::Seen& s = gen.seen[1];
        ASSERT_FALSE(s.keys.empty());
        ASSERT_EQ(s.x_scroll0, 0);
        s.put(s.x0 + x, s.y0 + 40, tilekit::Tiles::rgb(31, 31, 31));
        w.frame(gen);
        EXPECT_EQ(line[x], 0xFFFFFFFFu);
        if (x < 751) {
            EXPECT_EQ(line[x + 1], grey);
        }
        if (x > -256) {
            EXPECT_EQ(line[x - 1], grey);
        }
    }
}

// A tile is opaque unless one of its pixels shows a see-through colour of
// its palette block: a block's 16 or 256 colours are all looked at, and a
// see-through colour that no pixel shows does not count.
TEST(WideEdges, ATileIsOpaqueUnlessOnePixelShowsASeeThroughColour)
{
    struct Case {
        const char* what;
        bool four;
        uint32_t entry, shown, see_through;  // a pixel's index in the block, the block's see-through index
        bool opaque;
    };
    // 8 bits: tile 0x2345, colours 0x2300-0x23FF; 4 bits: tile 0x1345 (its
    // upper half), colours 0x1340-0x134F. Every other pixel shows colour 5.
    const Case cases[] = {
        {"8 bits, colour 0", false, 0x2345, 0, 0, false},
        {"8 bits, colour 63", false, 0x2345, 63, 63, false},
        {"8 bits, colour 64", false, 0x2345, 64, 64, false},
        {"8 bits, colour 127", false, 0x2345, 127, 127, false},
        {"8 bits, colour 128", false, 0x2345, 128, 128, false},
        {"8 bits, colour 200", false, 0x2345, 200, 200, false},
        {"8 bits, colour 255", false, 0x2345, 255, 255, false},
        {"8 bits, see-through colour not shown", false, 0x2345, 254, 255, true},
        {"4 bits, colour 0", true, 0x9345, 0, 0, false},
        {"4 bits, colour 15", true, 0x9345, 15, 15, false},
        {"4 bits, see-through colour not shown", true, 0x9345, 14, 15, true},
    };
    for (const Case& c : cases) {
        tilekit::Tiles t;
        const uint32_t block = c.four ? c.entry & 0x7FF0 : c.entry & 0x7F00;
        for (uint32_t i = 0; i < (c.four ? 16u : 256u); ++i)
            t.colour(block | i, tilekit::Tiles::rgb(1, 2, 3));
        t.colour(block | c.see_through, tilekit::TRANSPARENT | 7);
        for (int r = 0; r < 8; ++r)
            for (int u = 0; u < 8; ++u) {
                const uint32_t v = r == 3 && u == 6 ? c.shown : 5;
                if (c.four)
                    t.pixel4(c.entry, r, u, v);
                else
                    t.pixel8(c.entry, r, u, v);
            }
        TileGen gen;
        const uint32_t regs[64] = {};  // every layer off: the line only starts the frame
        gen.line(t.board, 0, regs);
        EXPECT_EQ(gen.tile_opaque(c.entry, c.four), c.opaque) << c.what;
    }
}

// The seam between two tile columns: the mean over the rows that count of
// the red, green and blue steps (5 bits each) summed; a row counts when
// neither pixel is see-through (bit 15) and both have a colour (a low 15
// bits not 0); -1 when 3 rows or fewer count.
TEST(WideEdges, TheSeamCountsOnlyRowsWhereBothPixelsAreDrawn)
{
    struct Case {
        const char* what;
        uint32_t left[8], right[8];
        float seam;
    };
    const Case cases[] = {
        {"equal colours", {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}, 0.f},
        // Steps 1, 2, 3 and 6 in rows 0-3 (12 over 4 rows); rows 4 and 5
        // hold a see-through pixel, 6 and 7 a pixel without colour.
        {"see-through and colourless rows left out",
         {0x0001, 0x0020, 0x0400, 0x0421, 0x8001, 0x0001, 0x0000, 0x001F},
         {0x0002, 0x0060, 0x1000, 0x0C63, 0x0002, 0x8003, 0x7FFF, 0x0000},
         3.f},
        {"the largest step in every row", {0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF},
         {0x0001, 0x0020, 0x0400, 0x0001, 0x0020, 0x0400, 0x0001, 0x0020}, 92.f},
        {"three rows are too few",
         {0x0001, 0x0001, 0x0001, 0x8001, 0x8001, 0x8001, 0x8001, 0x8001},
         {0x0003, 0x0003, 0x0003, 0x0003, 0x0003, 0x0003, 0x0003, 0x0003},
         -1.f},
        {"four rows are enough",
         {0x0001, 0x0001, 0x0001, 0x0001, 0x8001, 0x8001, 0x8001, 0x8001},
         {0x0003, 0x0004, 0x0003, 0x0004, 0x0003, 0x0003, 0x0003, 0x0003},
         2.5f},
        // Bits past 15 are not part of a palette word.
        {"bits past 15 take no part",
         {0xFFFF0001, 0x00010020, 0x80000400, 0x7FFF0421, 0x00018001, 0xFFFF0001, 0x00000000, 0x0001001F},
         {0x00010002, 0xFFFF0060, 0x7FFF1000, 0x80000C63, 0xFFFF0002, 0x00018003, 0xFFFF7FFF, 0x80000000},
         3.f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(TileGen::seam_of(c.left, c.right), c.seam) << c.what;
}

}  // namespace
}  // namespace video
