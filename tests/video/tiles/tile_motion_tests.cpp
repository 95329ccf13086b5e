// Learned tile rows, the seen memory's placement and the background scroll
// between frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "video/tile_kit.h"
#include "video/tiles/tile_gen.h"

namespace video {
namespace {

// Layer 1 alone on screen, in the back picture, 8 bits per pixel.
struct Backdrop1 {
    tilekit::Tiles t;
    uint32_t regs[64] = {};
    Backdrop1()
    {
        regs[25] = 0x80000000;
        for (int y = 0; y < 384; ++y)
            t.split(y, 0);
    }
    void frame(TileGen& gen)
    {
        gen.clear();
        for (unsigned y = 0; y < 384; ++y)
            gen.line(t.board, y, regs);
    }
};

TEST(TileRows, RowsWrapJumpsAndTheRowStrideAreLearned)
{
    Backdrop1 b;
    TileGen gen;
    EXPECT_EQ(gen.next_along(1, 500, +1), 501);
    EXPECT_EQ(gen.next_along(1, 500, -1), 499);
    // Every map row: a sheet row of 32 tiles from 100 + 64 e, shown twice over.
    for (int e = 0; e < 64; ++e)
        for (int c = 0; c < 64; ++c)
            b.t.map(1, e, c, uint16_t(100 + 64 * e + c % 32));  // row 2: 228 ... 259, 228 ...
    // Row 0 instead jumps from 12 to 50 once: 10 11 12 50 51 ...
    for (int c = 0; c < 64; ++c)
        b.t.map(1, 0, c, uint16_t(c < 3 ? 10 + c : 47 + c));
    b.frame(gen);
    EXPECT_EQ(gen.next_along(1, 259, +1), 228);
    EXPECT_EQ(gen.next_along(1, 228, -1), 259);
    EXPECT_EQ(gen.next_along(1, 240, +1), 241);
    EXPECT_EQ(gen.next_along(1, 12, +1), 50);
    EXPECT_EQ(gen.next_along(1, 50, -1), 12);
    EXPECT_EQ(gen.row_stride[1], 64);
    EXPECT_TRUE(gen.rows[0].empty());  // layer 0 is off

    // The screen contradicts a run: 259 followed by 260 removes (228, 32).
    for (int c = 0; c < 64; ++c)
        b.t.map(1, 2, c, uint16_t(228 + c));
    b.frame(gen);
    EXPECT_EQ(gen.next_along(1, 259, +1), 260);

    // A layer moved to the front loses its runs and stride, not its jumps.
    b.regs[8] = 1 << 9;
    b.frame(gen);
    EXPECT_TRUE(gen.rows[1].empty());
    EXPECT_EQ(gen.row_stride[1], 0);
    EXPECT_EQ(gen.next_along(1, 12, +1), 50);
}

// A map row teaches only when three quarters of its 62 neighbour pairs
// (47) follow in the learned order, wraps and jumps taught by the rows above
// it included.
TEST(TileRows, ARowOfLearnedWrapsAndJumpsIsTaken)
{
    Backdrop1 b;
    std::vector<uint16_t> row;  // 9 11 50 51 10 11 50 51 ... (44 tiles)
    for (int c = 0; c < 44; ++c)
        row.push_back(c == 0 ? 9 : uint16_t(10 + (c % 4 > 1 ? 38 : 0) + c % 4));
    for (int c = 44; c < 54; ++c)  // ten unrelated tiles
        row.push_back(uint16_t(1000 + 7 * c));
    // the jump 601 -> 700, the new jump 11 -> 238 (taught only if the row is
    // taken) and the wrap 239 -> 200
    for (uint16_t t : {601, 700, 10, 11, 238, 239, 200, 201, 900})
        row.push_back(t);
    ASSERT_EQ(row.size(), 63u);  // 47 pairs in order: 42, 601 700, 10 11, 238 239, 239 200, 200 201
    for (int c = 0; c < 64; ++c) {
        b.t.map(1, 0, c, uint16_t(c < 2 ? 10 + c : 48 + c));    // 10 11 50 51 52 ...: the jump 11 -> 50
        b.t.map(1, 1, c, uint16_t(10 + (c + 40) % 42));         // 50 51 10 11 ...: the run 10 ... 51
        b.t.map(1, 2, c, uint16_t(c < 2 ? 600 + c : 698 + c));  // 600 601 700 701 ...: the jump 601 -> 700
        b.t.map(1, 3, c, uint16_t(200 + (c + 38) % 40));        // 238 239 200 ...: the run 200 ... 239
        b.t.map(1, 4, c, row[size_t(std::min(c, 62))]);
    }
    TileGen gen;
    b.frame(gen);
    EXPECT_EQ(gen.next_along(1, 51, +1), 10);
    EXPECT_EQ(gen.next_along(1, 239, +1), 200);
    EXPECT_EQ(gen.next_along(1, 11, +1), 238);
    // One pair fewer in order (... 50 52 instead of ... 50 51): the row is not taken.
    b.t.map(1, 4, 43, 52);
    TileGen again;
    b.frame(again);
    EXPECT_EQ(again.next_along(1, 11, +1), 50);
}

// The link between the first two visible columns counts like the others:
// a row wrapping there is learned, and a row going on there past the end of a
// learned run removes that run. Map row 3 shows consecutive tiles from
// column 1 on; map row 0, when asked for, teaches the run 100 ... 131 first
// (it shows that row twice over).
TEST(TileRows, TheFirstTwoVisibleColumnsTeachLikeTheOthers)
{
    struct Case {
        const char* what;
        int first, second;  // the tiles of map row 3's columns 0 and 1
        bool run_above;
        int tile, right_of;  // next_along(tile, +1)
    } cases[] = {
        {"a wrap from 163 back to 100", 163, 100, false, 163, 100},
        {"131 followed by 132", 131, 132, true, 131, 132},
        {"another row 200 ... 262, nothing to learn from it", 200, 201, true, 131, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Backdrop1 b;
        b.t.map(1, 3, 0, uint16_t(c.first));
        for (int col = 1; col < 64; ++col)
            b.t.map(1, 3, col, uint16_t(c.second + col - 1));
        for (int col = 0; col < 64 && c.run_above; ++col)
            b.t.map(1, 0, col, uint16_t(100 + col % 32));
        TileGen gen;
        b.frame(gen);
        EXPECT_EQ(gen.next_along(1, c.tile, +1), c.right_of);
    }
}

TEST(TileRows, AddRowReplacesTheRunsItOverlaps)
{
    TileGen gen;
    gen.add_row(2, 100, 10);
    gen.add_row(2, 120, 10);
    gen.add_row(2, 200, 5);
    gen.add_row(2, 105, 20);  // covers the end of the first and the start of the second
    ASSERT_EQ(gen.rows[2].size(), 2u);
    EXPECT_EQ(gen.rows[2].at(105), 20);
    EXPECT_EQ(gen.rows[2].at(200), 5);
    EXPECT_EQ(gen.next_along(2, 124, +1), 105);
}

// The links of a row of tiles are the neighbours next_along(+1) gives, one
// lookup at a time: rows that climb through runs (and wrap), through the
// gaps between runs, onto a jump's key (inside a run the wrap comes first),
// backwards and far off.
TEST(TileRows, TheLinksOfARowAreTheNeighboursTheOrderGives)
{
    TileGen gen;
    gen.add_row(0, 100, 8);
    gen.add_row(0, 120, 5);
    gen.add_row(0, 200, 16);
    gen.add_row(0, 130, 1);  // one tile, after a gap: it wraps to itself
    gen.right_of[0].set(110, 300);
    gen.right_of[0].set(124, 50);  // the last of the run 120 ... 124: the wrap wins
    gen.right_of[0].set(150, 151);
    gen.right_of[0].set(-5, 7);
    auto reference = [&](const std::vector<int32_t>& t) {
        int links = 0;
        for (size_t i = 1; i < t.size(); ++i)
            links += gen.next_along(0, t[i - 1], +1) == t[i];
        return links;
    };
    const std::vector<std::vector<int32_t>> rows = {
        {100, 101, 102, 103, 104, 105, 106, 107, 100, 101},
        {118, 119, 120, 121, 122, 123, 124, 120, 125, 126},
        {108, 109, 110, 300, 301, 111, 112},
        {124, 50, 124, 120},
        {128, 129, 130, 130, 131},
        {-6, -5, 7, 8, -5, -4},
        {215, 200, 199, 200, 201, 150, 151, 152},
        {32766, 32767, 32768, 0, 1},
    };
    for (const auto& t : rows)
        EXPECT_EQ(gen.links_along(0, t.data(), int(t.size())), reference(t)) << t[0];
    std::mt19937 rng(5);
    for (int n = 0; n < 200; ++n) {
        std::vector<int32_t> t = {int32_t(rng() % 200) + 90};
        while (t.size() < 63) {
            const uint32_t k = rng() % 20;
            const int32_t prev = t.back();
            t.push_back(k < 14 ? gen.next_along(0, prev, +1) : k < 17 ? prev + 1 : int32_t(rng() % 240) + 40);
        }
        ASSERT_EQ(gen.links_along(0, t.data(), 63), reference(t)) << n;
    }
}

// One frame learns runs and drops them again: row 0 wraps 100 ... 131 and
// row 1 228 ... 259 (two runs), rows 2 and 3 go on from 259 to 260. The
// first of those drops the run 228 ... 259, learned earlier in the same
// frame; the second finds no run ending at 259 and leaves 100 ... 131 alone,
// and so does row 4, which starts at 132 without 131 before it.
// A learned order's hash stands for its contents: after each kind of change
// it is the hash of a map made with the contents that change leaves, and
// not the hash the map had before it.
TEST(TileRows, AnOrdersHashFollowsItsContents)
{
    using Items = std::vector<std::pair<int32_t, int32_t>>;
    auto made = [](const Items& items) {
        TileOrderMap m;
        for (const auto& [k, v] : items)
            m.set(k, v);
        return m;
    };
    const Items start = {{10, 4}, {20, 6}, {30, 2}, {40, 9}};
    struct Case {
        const char* what;
        std::function<void(TileOrderMap&)> change;
        Items left;
    } cases[] = {
        {"a key added", [](TileOrderMap& m) { m.set(25, 1); }, {{10, 4}, {20, 6}, {25, 1}, {30, 2}, {40, 9}}},
        {"a value changed", [](TileOrderMap& m) { m.set(20, 7); }, {{10, 4}, {20, 7}, {30, 2}, {40, 9}}},
        {"one erased", [](TileOrderMap& m) { m.erase(m.find(30)); }, {{10, 4}, {20, 6}, {40, 9}}},
        {"two erased", [](TileOrderMap& m) { m.erase(m.find(20), m.find(40)); }, {{10, 4}, {40, 9}}},
        {"two replaced by one", [](TileOrderMap& m) { m.replace(m.find(20), m.find(40), {22, 5}); },
         {{10, 4}, {22, 5}, {40, 9}}},
        {"one inserted", [](TileOrderMap& m) { m.replace(m.find(40), m.find(40), {35, 3}); },
         {{10, 4}, {20, 6}, {30, 2}, {35, 3}, {40, 9}}},
        {"emptied", [](TileOrderMap& m) { m.clear(); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TileOrderMap m = made(start);
        const uint64_t before = m.hash();
        c.change(m);
        ASSERT_TRUE(std::equal(m.begin(), m.end(), c.left.begin(), c.left.end()));
        EXPECT_EQ(m.hash(), made(c.left).hash());
        EXPECT_NE(m.hash(), before);
    }
    // The same contents reached in another order.
    EXPECT_EQ(made({{40, 9}, {10, 4}, {30, 2}, {20, 6}}).hash(), made(start).hash());
    EXPECT_NE(made({{10, 4}, {20, 6}}).hash(), made({{10, 6}, {20, 4}}).hash());
}

TEST(TileRows, ARunLearnedInAFrameIsDroppedByALaterRowAndNoOtherWithIt)
{
    Backdrop1 b;
    for (int c = 0; c < 64; ++c) {
        b.t.map(1, 0, c, uint16_t(100 + c % 32));
        b.t.map(1, 1, c, uint16_t(228 + c % 32));
        b.t.map(1, 2, c, uint16_t(228 + c));
        b.t.map(1, 3, c, uint16_t(228 + c));
        b.t.map(1, 4, c, uint16_t(132 + c));
    }
    TileGen gen;
    b.frame(gen);
    EXPECT_EQ(gen.next_along(1, 131, +1), 100);
    EXPECT_EQ(gen.next_along(1, 100, -1), 131);
    EXPECT_EQ(gen.next_along(1, 259, +1), 260);
    EXPECT_EQ(gen.next_along(1, 228, -1), 227);
}

// The row stride is the step between the tiles of map rows one above the
// other that most columns show; of steps shown equally often, the least; and
// only a step shown at least 32 times. Each map row here counts up by one
// from its first tile, so each pair of rows votes 63 times for one step; a
// second first tile takes over from column `split` on, its steps out of range.
TEST(TileRows, TheRowStrideIsTheMostShownStepAndTheLeastOfATie)
{
    struct Case {
        const char* what;
        std::vector<int> firsts;  // the first tile of map rows 0, 1, ...
        int stride;
        int split = 64, second = 0;  // row 1's columns from `split` on count up from `second`
    } cases[] = {
        {"the lesser step shown last", {1000, 1064, 1104}, 40},
        {"the lesser step shown first", {1000, 1040, 1104}, 40},
        {"shown more often beats a lesser step", {1000, 1064, 1128, 1168}, 64},
        {"shown 32 times", {1000, 1064}, 64, 32, 9000},
        {"shown 31 times", {1000, 1064}, 0, 31, 9000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Backdrop1 b;
        for (size_t e = 0; e < c.firsts.size(); ++e)
            for (int col = 0; col < 64; ++col)
                b.t.map(1, int(e), col, uint16_t((e == 1 && col >= c.split ? c.second : c.firsts[e]) + col));
        TileGen gen;
        b.frame(gen);
        EXPECT_EQ(gen.row_stride[1], c.stride);
    }
}

// A learning pass over the same map, from the same first column and the same
// learned order, ends as the one before it did; any of them changed, the
// pass learns from what it now starts with. Layer 1's map row 0 wraps
// 100 ... 131 (the run 100, 32); rows 1-63 step by 7 and teach nothing, so
// no row stride is voted for and the stride stays as it was.
TEST(TileRows, ALearningPassStartsFromTheMapAndOrderAsTheyNowStand)
{
    struct Case {
        const char* what;
        std::function<void(tilekit::Tiles&, TileGen&)> change;
        std::function<void(const TileGen&)> expect;
    } cases[] = {
        {"nothing changed", [](tilekit::Tiles&, TileGen&) {},
         [](const TileGen& g) { EXPECT_EQ(g.next_along(1, 131, +1), 100); }},
        {"map row 1 goes on from 131 to 132: the run is dropped",
         [](tilekit::Tiles& t, TileGen&) {
             for (int c = 0; c < 64; ++c)
                 t.map(1, 1, c, uint16_t(100 + c));
         },
         [](const TileGen& g) { EXPECT_EQ(g.next_along(1, 131, +1), 132); }},
        {"a run added since", [](tilekit::Tiles&, TileGen& g) { g.add_row(1, 500, 40); },
         [](const TileGen& g) { EXPECT_EQ(g.next_along(1, 539, +1), 500); }},
        {"a jump right added since", [](tilekit::Tiles&, TileGen& g) { g.right_of[1].set(700, 800); },
         [](const TileGen& g) { EXPECT_EQ(g.next_along(1, 700, +1), 800); }},
        {"a jump left added since", [](tilekit::Tiles&, TileGen& g) { g.left_of[1].set(800, 700); },
         [](const TileGen& g) { EXPECT_EQ(g.next_along(1, 800, -1), 700); }},
        {"the row stride set since", [](tilekit::Tiles&, TileGen& g) { g.row_stride[1] = 99; },
         [](const TileGen& g) { EXPECT_EQ(g.row_stride[1], 99); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tilekit::Tiles t;
        t.reg(25, 0x80000000);
        for (int col = 0; col < 64; ++col) {
            t.map(1, 0, col, uint16_t(100 + col % 32));
            for (int e = 1; e < 64; ++e)
                t.map(1, e, col, uint16_t(2000 + 100 * e + 7 * col));
        }
        TileGen gen;
        // The second pass starts from what the first left.
        gen.learn(t.board);
        gen.learn(t.board);
        ASSERT_EQ(gen.next_along(1, 131, +1), 100);
        ASSERT_EQ(gen.row_stride[1], 0);
        c.change(t, gen);
        gen.learn(t.board);
        c.expect(gen);
    }
}

// A pass that starts again from the order an earlier pass started from, over
// the same map, learns all that pass learned: the map rows of the first
// test, learned from nothing twice.
TEST(TileRows, APassFromTheOrderAnEarlierOneStartedFromLearnsTheSame)
{
    tilekit::Tiles t;
    t.reg(25, 0x80000000);
    for (int e = 0; e < 64; ++e)
        for (int c = 0; c < 64; ++c)
            t.map(1, e, c, uint16_t(e == 0 ? (c < 3 ? 10 + c : 47 + c) : 100 + 64 * e + c % 32));
    TileGen gen;
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        gen.rows[1].clear();
        gen.right_of[1].clear();
        gen.left_of[1].clear();
        gen.row_stride[1] = 0;
        gen.learn(t.board);
        EXPECT_EQ(gen.next_along(1, 259, +1), 228);
        EXPECT_EQ(gen.next_along(1, 12, +1), 50);
        EXPECT_EQ(gen.next_along(1, 50, -1), 12);
        EXPECT_EQ(gen.row_stride[1], 64);
    }
}

// The rows the continuation learns from a map are found once and added
// again on later frames, until the map is written: a generator that saw
// the maps change learns what one that never saw the old ones learns, with
// the same history.
TEST(TileRows, RowsLearnedAtTheEdgesFollowTheMapWhenItIsWritten)
{
    tilekit::Tiles t;
    tilekit::sheet_stage(t, 0);
    TileGen gen, witness;
    auto frame = [](TileGen& g, tilekit::Tiles& on) {
        g.clear();
        for (unsigned y = 0; y < 384; ++y)
            g.line(on.board, y, on.board.tile_regs);
    };
    for (int f = 0; f < 3; ++f) {
        frame(gen, t);
        frame(witness, t);
    }
    // Map rows no line shows (every row the lines show is asked about as
    // before) from another sheet: the rows learned from them move.
    for (int L = 0; L < 4; ++L)
        for (int row = 57; row < 63; ++row)
            for (int col = 0; col < 64; ++col)
                t.map(L, row, col, uint16_t((uint32_t(L) * 2048 + 21 + uint32_t(row) * 67 + uint32_t(col)) & 0x3FFF));
    frame(gen, t);
    // The witness draws the new maps from another board, so it keeps
    // nothing found on the old ones.
    tilekit::Tiles again;
    again.board.tile_ram = t.board.tile_ram;
    std::copy(std::begin(t.board.tile_regs), std::end(t.board.tile_regs), again.board.tile_regs);
    frame(witness, again);
    for (int L = 0; L < 4; ++L) {
        SCOPED_TRACE(L);
        EXPECT_TRUE(std::equal(gen.rows[L].begin(), gen.rows[L].end(), witness.rows[L].begin(), witness.rows[L].end()));
    }
    EXPECT_TRUE(gen.wide == witness.wide);
}

// The guesses past the edges are made once and taken again on later frames
// while what they were made from stands. Between frames each case changes
// one thing a guess reads: a generator that keeps its guesses draws what
// a witness draws that keeps nothing made from the memory (it draws each
// frame from another board), with the same learned order behind it.
TEST(TileEdges, GuessesKeptFromFrameToFrameFollowWhatTheyWereMadeFrom)
{
    struct Case {
        const char* what;
        std::function<void(tilekit::Tiles&, std::mt19937&)> change;
        std::function<void(TileGen&)> teach = {};  // done to both generators
        std::function<void(tilekit::Tiles&)> setup = {};
    } cases[] = {
        {"nothing", [](tilekit::Tiles&, std::mt19937&) {}, {}},
        {"map entries near the left edge",
         [](tilekit::Tiles& t, std::mt19937& rng) {
             for (int row = 0; row < 64; ++row)
                 for (int col = 2; col < 6; ++col)
                     t.map(2, row, col, uint16_t(4096 + rng() % 4096));
         },
         {}},
        // A map row of scattered tiles teaches the learning nothing, before
        // and after: its guesses repeat the tiles at the edges, which change.
        {"the edge tiles of a row that teaches nothing",
         [](tilekit::Tiles& t, std::mt19937& rng) {
             for (int col = 26; col < 38; ++col)
                 t.map(2, 20, col, uint16_t(rng() % 0x3D80));
         },
         {},
         [](tilekit::Tiles& t) {
             std::mt19937 scatter(5);
             for (int col = 0; col < 64; ++col)
                 t.map(2, 20, col, uint16_t(scatter() % 0x3D80));
         }},
        // Map entries with bit 14 at random, and layer 3 in bands of its
        // own X scroll: the edges learn rows again each frame that the
        // frame's learning lets go.
        {"rows learned again each frame", [](tilekit::Tiles&, std::mt19937&) {}, {},
         [](tilekit::Tiles& t) {
             std::mt19937 flips(9);
             for (int L = 2; L < 4; ++L)
                 for (int row = 0; row < 64; ++row)
                     for (int col = 0; col < 64; ++col)
                         t.map(L, row, col,
                               uint16_t((uint32_t(L) * 2048 + uint32_t(row) * 64 + uint32_t(col)) & 0x3FFF) |
                                   uint16_t((flips() & 1) << 14));
             t.reg(27, 0x80108000);
             for (int y = 0; y < 384; ++y)
                 t.line_scroll(3, y, uint16_t((y / 16) * 37 & 0x1FF));
         }},
        {"map entries far from the edges (the row's links)",
         [](tilekit::Tiles& t, std::mt19937& rng) {
             for (int row = 0; row < 64; ++row)
                 for (int col = 20; col < 44; col += 3)
                     t.map(3, row, col, uint16_t(6144 + rng() % 2048));
         },
         {}},
        {"the patterns the seams read",
         [](tilekit::Tiles& t, std::mt19937& rng) {
             for (uint32_t off = 0x40000; off < 0x80000; off += 4)
                 t.put(off, rng());
         },
         {}},
        {"the colours the seams read",
         [](tilekit::Tiles& t, std::mt19937& rng) {
             for (uint32_t i = 0x1000; i < 0x2000; ++i)
                 t.colour(i, uint16_t(rng() & 0x7FFF));
         },
         {}},
        {"layer 2 at 4 bits per pixel", [](tilekit::Tiles& t, std::mt19937&) { t.reg(8, 0x7300 | 1 << 8); }, {}},
        {"layer 2 scrolled a tile and a pixel",
         [](tilekit::Tiles& t, std::mt19937&) { t.reg(26, 0x80400105 + 9); }, {}},
        {"layer 2 scrolled a pixel, within its tiles",
         [](tilekit::Tiles& t, std::mt19937&) { t.reg(26, 0x80400105 + 1); }, {}},
        {"layer 2 scrolled to a whole tile, one column less shown",
         [](tilekit::Tiles& t, std::mt19937&) { t.reg(26, 0x80400100); }, {}},
        // Layer 2's rightmost column shows tile 30 of each sheet row: the
        // guesses past the right edge go on from there.
        {"learned jumps where the guesses go", [](tilekit::Tiles&, std::mt19937&) {},
         [](TileGen& g) {
             for (int r = 0; r < 64; ++r)
                 for (int k = 31; k < 40; ++k)
                     g.right_of[2].set(4096 + 64 * r + k, 7000 + 37 * r + k);
         }},
        {"the learned row stride", [](tilekit::Tiles&, std::mt19937&) {},
         [](TileGen& g) {
             g.rows[2].clear();
             g.row_stride[2] = 37;
         }},
        // Tiles from 0x3E00 on take their patterns from the maps: layer 2's
        // tiles (from its first visible column on) from layer 0's map,
        // which is written.
        {"patterns among the tables",
         [](tilekit::Tiles& t, std::mt19937& rng) {
             for (int row = 0; row < 64; ++row)
                 for (int col = 0; col < 64; ++col)
                     t.map(0, row, col, uint16_t(rng()));
         },
         {},
         [](tilekit::Tiles& t) {
             for (int row = 0; row < 64; ++row)
                 for (int col = 0; col < 64; ++col)
                     t.map(2, row, col, uint16_t(0x3E00 + ((col - 32) & 63)));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tilekit::Tiles t;
        tilekit::sheet_stage(t, 0);
        if (c.setup)
            c.setup(t);
        std::mt19937 rng(3);
        TileGen gen, witness;
        auto frame = [&](TileGen& g, hdn::Halden& board) {
            g.clear();
            for (unsigned y = 0; y < 384; ++y) {
                ++board.tile_line;
                g.line(board, y, board.tile_regs);
            }
        };
        // The board the witness drew last is kept while it draws on the
        // next, so that the next is never at the same place.
        std::unique_ptr<tilekit::Tiles> last;
        auto witness_frame = [&] {
            auto copy = std::make_unique<tilekit::Tiles>();
            copy->board.tile_ram = t.board.tile_ram;
            std::copy(std::begin(t.board.tile_regs), std::end(t.board.tile_regs), copy->board.tile_regs);
            frame(witness, copy->board);
            last = std::move(copy);
        };
        for (int f = 0; f < 5; ++f) {
            SCOPED_TRACE(f);
            if (f == 3) {
                c.change(t, rng);
                if (c.teach) {
                    c.teach(gen);
                    c.teach(witness);
                }
            }
            frame(gen, t.board);
            witness_frame();
            for (int L = 2; L < 4; ++L)
                EXPECT_TRUE(std::equal(gen.rows[L].begin(), gen.rows[L].end(), witness.rows[L].begin(),
                                       witness.rows[L].end()))
                    << "layer " << L;
            EXPECT_TRUE(gen.wide == witness.wide);
        }
    }
}

std::vector<uint32_t> noise(uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint32_t> p(496 * 384);
    for (uint32_t& v : p)
        v = 0xFF000000u | (rng() & 0xFFFFFF);
    return p;
}

// The picture moved so that pixel (x, y) shows what (x + dx, y + dy) did;
// what comes into view is 0.
std::vector<uint32_t> moved(const std::vector<uint32_t>& before, int dx, int dy)
{
    std::vector<uint32_t> now(496 * 384, 0);
    for (int y = 0; y < 384; ++y)
        for (int x = 0; x < 496; ++x) {
            const int sx = x + dx, sy = y + dy;
            if (sx >= 0 && sx < 496 && sy >= 0 && sy < 384)
                now[size_t(y) * 496 + x] = before[size_t(sy) * 496 + sx];
        }
    return now;
}

TEST(TileScroll, ScrollFromTheRegistersConfirmedByThePictures)
{
    TileGen::Scroll prev{}, cur{};
    prev.back_chunks[3] = cur.back_chunks[3] = 1536;
    for (int i = 0; i < 384; ++i) {
        prev.x[3][i] = 500;
        cur.x[3][i] = 505 & 511;  // 500 -> 505: +5 through the wrap is fine
        prev.y[3][i] = 10;
        cur.y[3][i] = 7;
    }
    const std::vector<uint32_t> before = noise(1);
    // The picture moved by (5, -3): and once more by one to three whole tiles
    // either way.
    const std::pair<int, int> extras[] = {{0, 0}, {8, 0}, {24, 0}, {-24, 0}, {0, 24}, {0, -24}};
    for (const auto& [ex, ey] : extras) {
        std::vector<uint32_t> now(496 * 384, 0);
        for (int y = 0; y < 384; ++y)
            for (int x = 0; x < 496; ++x) {
                const int sx = x + 5 + ex, sy = y - 3 + ey;
                if (sx >= 0 && sx < 496 && sy >= 0 && sy < 384)
                    now[size_t(y) * 496 + x] = before[size_t(sy) * 496 + sx];
            }
        float dx = 1, dy = 1;
        ASSERT_TRUE(TileGen::scrolled(prev, cur, before, now, dx, dy)) << ex << "," << ey;
        EXPECT_EQ(dx, float(5 + ex));
        EXPECT_EQ(dy, float(-3 + ey));
    }
    float dx, dy;
    EXPECT_TRUE(TileGen::scrolled(cur, cur, before, before, dx, dy));
    EXPECT_EQ(dx, 0.f);
    // Another layer dominant, too few chunks, an unrelated picture, a wrong size.
    TileGen::Scroll other = cur;
    other.back_chunks[2] = 2000;
    EXPECT_FALSE(TileGen::scrolled(cur, other, before, before, dx, dy));
    TileGen::Scroll thin = cur;
    thin.back_chunks[3] = 1535;
    EXPECT_FALSE(TileGen::scrolled(cur, thin, before, before, dx, dy));
    EXPECT_FALSE(TileGen::scrolled(cur, cur, before, noise(2), dx, dy));
    EXPECT_FALSE(TileGen::scrolled(cur, cur, before, std::vector<uint32_t>(10), dx, dy));
    EXPECT_EQ(dx, 0.f);
    EXPECT_EQ(dy, 0.f);
}

// The registers' guess is the median of the lines' changes: 193 lines say
// +5 and 191 (lines 100-290) +43, not a whole number of tiles from it. The
// picture moved by 5.
TEST(TileScroll, TheRegistersGuessIsTheMedianOfTheLinesChanges)
{
    TileGen::Scroll prev{}, cur{};
    prev.back_chunks[3] = cur.back_chunks[3] = 1536;
    for (int i = 0; i < 384; ++i) {
        prev.x[3][i] = 100;
        cur.x[3][i] = uint16_t(i >= 100 && i <= 290 ? 143 : 105);
    }
    const std::vector<uint32_t> before = noise(1);
    const std::vector<uint32_t> now = moved(before, 5, 0);
    float dx = 0, dy = 0;
    ASSERT_TRUE(TileGen::scrolled(prev, cur, before, now, dx, dy));
    EXPECT_EQ(dx, 5.f);
    EXPECT_EQ(dy, 0.f);
}

// The scroll found is at most 40 pixels either way: the registers and the
// picture agree on each move here.
TEST(TileScroll, TheScrollIsAtMost40PixelsEitherWay)
{
    const struct {
        int dx, dy;
        bool found;
    } cases[] = {{40, 0, true}, {-40, 0, true}, {41, 0, false}, {0, 40, true}, {0, -40, true}, {0, -41, false}};
    const std::vector<uint32_t> before = noise(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dx << ", " << c.dy);
        TileGen::Scroll prev{}, cur{};
        prev.back_chunks[3] = cur.back_chunks[3] = 1536;
        for (int i = 0; i < 384; ++i) {
            prev.x[3][i] = 100;
            cur.x[3][i] = uint16_t(100 + c.dx);
            prev.y[3][i] = 100;
            cur.y[3][i] = uint16_t(100 + c.dy);
        }
        const std::vector<uint32_t> now = moved(before, c.dx, c.dy);
        float dx = 0, dy = 0;
        ASSERT_EQ(TileGen::scrolled(prev, cur, before, now, dx, dy), c.found);
        if (c.found) {
            EXPECT_EQ(dx, float(c.dx));
            EXPECT_EQ(dy, float(c.dy));
        }
    }
}

// The scroll is read from the dominant layer: the one that drew the most
// chunks into the back picture, the lower one on a tie. Layer 0's registers
// say the picture moved by (5, -3), as it did; the other layers' say it
// stood still.
TEST(TileScroll, TheDominantLayerDrewTheMostChunksTheLowerOnATie)
{
    struct Case {
        int32_t chunks[4];
        bool layer0;
    } cases[] = {
        {{2000, 1600, 1600, 1600}, true},
        {{1600, 1600, 0, 0}, true},
        {{1600, 1601, 0, 0}, false},
        {{1600, 0, 0, 1601}, false},
    };
    const std::vector<uint32_t> before = noise(4);
    std::vector<uint32_t> now(496 * 384, 0);
    for (int y = 3; y < 384; ++y)
        for (int x = 0; x < 491; ++x)
            now[size_t(y) * 496 + x] = before[size_t(y - 3) * 496 + size_t(x + 5)];
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "chunks " << c.chunks[0] << " " << c.chunks[1] << " " << c.chunks[2] << " "
                                        << c.chunks[3]);
        TileGen::Scroll prev{}, cur{};
        for (int L = 0; L < 4; ++L)
            prev.back_chunks[L] = cur.back_chunks[L] = c.chunks[L];
        for (int i = 0; i < 384; ++i) {
            cur.x[0][i] = 5;
            cur.y[0][i] = uint16_t(-3 & 511);
        }
        float dx = 0, dy = 0;
        EXPECT_EQ(TileGen::scrolled(prev, cur, before, now, dx, dy), c.layer0);
        EXPECT_EQ(dx, c.layer0 ? 5.f : 0.f);
    }
}

// The samples (columns 6, 11, ... 486 of rows 8, 14, ... 368) reach the
// previous picture's edges: a move whose samples land on its column 0 and
// row 381, or on its column 493 and row 0, counts them. Each picture has
// 5917 samples, 7 of them see-through and 591 of another colour: exactly
// 90 % equal, enough; without the samples at the edges it would be less.
TEST(TileScroll, TheSamplesReachTheEdgesOfThePreviousPicture)
{
    struct Case {
        int dx, dy;
    } cases[] = {{-6, 13}, {7, -8}};
    const std::vector<uint32_t> before = noise(3);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy);
        std::vector<uint32_t> now = moved(before, c.dx, c.dy);
        int changed = 0;
        for (int y = 14; y <= 362; y += 6)
            for (int x = 11; x <= 481; x += 5, ++changed) {
                uint32_t& v = now[size_t(y) * 496 + x];
                if (changed < 7)
                    v = 0;
                else if (changed < 7 + 591)
                    v ^= 1;
            }
        TileGen::Scroll prev{}, cur{};
        prev.back_chunks[1] = cur.back_chunks[1] = 1536;
        for (int i = 0; i < 384; ++i) {
            prev.x[1][i] = 200, prev.y[1][i] = 100;
            cur.x[1][i] = uint16_t(200 + c.dx), cur.y[1][i] = uint16_t(100 + c.dy);
        }
        float dx = 0, dy = 0;
        ASSERT_TRUE(TileGen::scrolled(prev, cur, before, now, dx, dy));
        EXPECT_EQ(dx, float(c.dx));
        EXPECT_EQ(dy, float(c.dy));
    }
}

// The scroll between frames against its rules written out plainly, on
// pictures that moved by a whole-tile correction of the registers' guess,
// with a share of their pixels changed or empty so that several candidates
// come near the 90 % needed and each other.
TEST(TileScroll, TheScrollFollowsItsRulesWhenCandidatesAreClose)
{
    auto reference = [](const TileGen::Scroll& cur, int mx, int my, const std::vector<uint32_t>& prev_picture,
                        const std::vector<uint32_t>& cur_picture, float& dx, float& dy) {
        dx = dy = 0;
        (void)cur;
        bool found = false;
        int bx = 0, by = 0;
        long be = 0, bn = 0;
        for (int order = 0; order <= 6; ++order)
            for (int b = -3; b <= 3; ++b)
                for (int a = -3; a <= 3; ++a) {
                    if (std::abs(a) + std::abs(b) != order)
                        continue;
                    const int cx = mx + 8 * a, cy = my + 8 * b;
                    if (std::abs(cx) > 40 || std::abs(cy) > 40)
                        continue;
                    long n = 0, e = 0;
                    for (int y = 8; y <= 368; y += 6)
                        for (int x = 6; x <= 486; x += 5) {
                            if (y + cy < 0 || y + cy > 381 || x + cx < 0 || x + cx > 493)
                                continue;
                            const uint32_t p = cur_picture[size_t(y) * 496 + x];
                            const uint32_t q = prev_picture[size_t(y + cy) * 496 + size_t(x + cx)];
                            if (p >= 0x1000000 && q >= 0x1000000) {
                                ++n;
                                e += p == q;
                            }
                        }
                    if (n <= 400)
                        continue;
                    if (!found || e * bn > be * n) {
                        found = true;
                        bx = cx;
                        by = cy;
                        be = e;
                        bn = n;
                    }
                }
        if (!found || be * 10 < bn * 9)
            return false;
        dx = float(bx);
        dy = float(by);
        return true;
    };
    std::mt19937 rng(41);
    int moved = 0, refused = 0, second = 0;
    for (int trial = 0; trial < 60; ++trial) {
        SCOPED_TRACE(testing::Message() << "trial " << trial);
        // A picture of few colours (other candidates then match in part),
        // or one flat colour with sparse detail (every candidate then
        // matches at about 90 %, the true one best).
        const int colours = 2 + int(rng() % 30);
        const bool flat = trial % 2 == 1;
        const unsigned detail = 1 + rng() % 6;
        std::vector<uint32_t> before(496 * 384);
        for (uint32_t& v : before) {
            if (flat)
                v = rng() % 100 < detail ? 0xFF000000u | (1 + rng() % uint32_t(colours)) * 0x010203u : 0xFF101010u;
            else
                v = rng() % 9 == 0 ? 0 : 0xFF000000u | (rng() % uint32_t(colours)) * 0x010203u;
        }
        const int mx = int(rng() % 41) - 20, my = int(rng() % 41) - 20;
        const int sx = mx + 8 * (int(rng() % 5) - 2), sy = my + 8 * (int(rng() % 5) - 2);
        std::vector<uint32_t> now(496 * 384, 0);
        const unsigned changed = flat ? rng() % 3 : rng() % 20;  // percent of the pixels redrawn
        for (int y = 0; y < 384; ++y)
            for (int x = 0; x < 496; ++x) {
                const int px = x + sx, py = y + sy;
                if (px >= 0 && px < 496 && py >= 0 && py < 384)
                    now[size_t(y) * 496 + x] = before[size_t(py) * 496 + px];
                if (rng() % 100 < changed)
                    now[size_t(y) * 496 + x] = 0xFF000000u | (1 + rng() % uint32_t(colours)) * 0x010203u;
            }
        TileGen::Scroll prev{}, cur{};
        prev.back_chunks[2] = cur.back_chunks[2] = 1600;
        for (int i = 0; i < 384; ++i) {
            prev.x[2][i] = 100;
            cur.x[2][i] = uint16_t((100 + mx) & 511);
            prev.y[2][i] = 50;
            cur.y[2][i] = uint16_t((50 + my) & 511);
        }
        float want_x = 0, want_y = 0, dx = 1, dy = 1;
        const bool want = reference(cur, mx, my, before, now, want_x, want_y);
        ASSERT_EQ(TileGen::scrolled(prev, cur, before, now, dx, dy), want);
        EXPECT_EQ(dx, want_x);
        EXPECT_EQ(dy, want_y);
        moved += want;
        refused += !want;
        second += want && (want_x != float(mx) || want_y != float(my));
    }
    EXPECT_GT(moved, 10);
    EXPECT_GT(refused, 5);
    EXPECT_GT(second, 5);
}

// A layer of distinct tiles and colours: wherever its picture lies, the
// seen memory recognises it.
struct World {
    Backdrop1 b;
    World()
    {
        std::mt19937 rng(5);
        tilekit::noise_patterns_and_palette(b.t, rng);
        for (int r = 0; r < 64; ++r)
            for (int c = 0; c < 64; ++c)
                b.t.map(1, r, c, uint16_t(rng() % 0x3D00));  // patterns below the maps
    }
    // Layer 1's map moved two tiles to the left.
    void move_map_left()
    {
        std::vector<uint16_t> row(64);
        for (int r = 0; r < 64; ++r) {
            for (int c = 0; c < 64; ++c)
                row[size_t(c)] = uint16_t(b.t.get(0xFA000 + r * 128 + (c / 2) * 4) >> ((c & 1) ? 0 : 16));
            for (int c = 0; c < 64; ++c)
                b.t.map(1, r, c, row[size_t((c + 2) & 63)]);
        }
    }
};

TEST(TileSeen, ScrollAloneKeepsTheShiftAndWholeTileMovesAreFound)
{
    World w;
    TileGen gen;
    for (int f = 0; f < 4; ++f) {
        w.b.regs[25] = 0x80000000u | uint32_t(3 * f);
        w.b.frame(gen);
    }
    EXPECT_EQ(gen.seen[1].shift_x, 0);
    EXPECT_EQ(gen.seen[1].shift_y, 0);
    EXPECT_GT(gen.seen[1].lookups, 10000u);
    EXPECT_EQ(gen.seen[1].mismatches, 0u);
    // The game moves its map two tiles to the left and its scroll back by 16:
    // the same picture, so the world has not moved.
    w.move_map_left();
    const std::vector<uint32_t> before = gen.back;
    w.b.regs[25] = 0x80000000u | uint32_t(9 - 16 + 512);
    w.b.frame(gen);
    ASSERT_TRUE(before == gen.back);
    EXPECT_EQ(gen.seen[1].shift_x, 2);
    EXPECT_EQ(gen.seen[1].shift_y, 0);
    EXPECT_EQ(gen.seen[1].mismatches, 0u);
    EXPECT_EQ(gen.seen[1].hold, 0);
}

// The placement takes a remembered colour the screen shows again up to 3
// steps away in each channel as the same (a palette fade): the game moves
// its map two tiles to the left as above, while every colour of the palette
// (each channel first brought into 4 ... 27) steps away in its channels by
// `step` (blue, green, red). Three steps either way in every channel are the
// same, to the placement and to the recording; four in one channel are not.
TEST(TileSeen, ColoursWithinThreeStepsInEachChannelAreTheSame)
{
    const struct {
        int step[3];
        bool same;
    } cases[] = {
        {{3, -3, 3}, true}, {{-3, 3, -3}, true}, {{-4, 0, 0}, false}, {{0, 0, 4}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "steps " << c.step[0] << ", " << c.step[1] << ", " << c.step[2]);
        World w;
        auto each_colour = [&](auto&& f) {
            for (uint32_t i = 0; i < 0x8000; ++i) {
                const uint32_t old = w.b.t.get(0x100000 + 4 * i) & 0x7FFF;
                uint32_t now = 0;
                for (int k = 0; k < 3; ++k)
                    now |= uint32_t(f(int(old >> (5 * k) & 31), k)) << (5 * k);
                w.b.t.colour(i, uint16_t(now));
            }
        };
        each_colour([](int v, int) { return 4 + v % 24; });
        TileGen gen;
        for (int f = 0; f < 2; ++f) {
            w.b.regs[25] = 0x80000000u | uint32_t(9 * f);
            w.b.frame(gen);
        }
        w.move_map_left();
        each_colour([&](int v, int k) { return v + c.step[k]; });
        w.b.regs[25] = 0x80000000u | uint32_t(9 - 16 + 512);
        w.b.frame(gen);
        EXPECT_EQ(gen.seen[1].shift_x == 2, c.same);
        // The recording of that frame: every remembered colour met again the
        // same, or (placed wrongly) so many others that the memory is forgotten.
        const TileGen::Seen& seen = gen.seen[1];
        EXPECT_GT(seen.lookups, 100000u);
        if (c.same) {
            EXPECT_EQ(seen.mismatches, 0u);
        } else {
            EXPECT_GT(3 * seen.mismatches, seen.lookups);
        }
    }
}

// A frame in which more than a third of the recorded pixels that met their
// slot found another colour there (from 4001 such pixels on) makes the
// memory forget everything at the next line 0.
TEST(TileSeen, AMemoryThatMismatchesAThirdOfItsLookupsIsForgotten)
{
    struct Case {
        uint64_t lookups, mismatches;
        bool forgotten;
    } cases[] = {{4001, 1334, true}, {4001, 1333, false}, {4000, 2000, false}, {90000, 30001, true}, {90000, 30000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mismatches << " of " << c.lookups);
        World w;
        TileGen gen;
        w.b.frame(gen);
        w.b.frame(gen);
        TileGen::Seen& s = gen.seen[1];
        s.lookups = c.lookups;
        s.mismatches = c.mismatches;
        gen.clear();
        gen.line(w.b.t.board, 0, w.b.regs);
        const auto slots = std::count_if(s.keys.begin(), s.keys.end(), [&s](uint64_t k) { return s.written(k); });
        // Forgotten, only line 0's 464 recorded pixels are left.
        if (c.forgotten)
            EXPECT_EQ(slots, 464);
        else
            EXPECT_GT(slots, 100000);
    }
}

// However often a memory is forgotten, it holds none of the places it held
// before (forgetting starts a new generation of slots, and the slots are
// emptied when the generations run out); drawing again records anew.
TEST(TileSeen, AMemoryForgottenAgainAndAgainHoldsNothingOld)
{
    World w;
    TileGen gen;
    w.b.frame(gen);
    TileGen::Seen& s = gen.seen[1];
    const int32_t wx = s.x0 + 100, wy = s.y0 + 50;
    const size_t i = TileGen::Seen::slot(wx, wy);
    ASSERT_TRUE(s.holds(i, wx, wy));
    for (int n = 1; n <= 33; ++n) {
        s.forget();
        ASSERT_FALSE(s.holds(i, wx, wy)) << n;
        ASSERT_EQ(std::count_if(s.keys.begin(), s.keys.end(), [&s](uint64_t k) { return s.written(k); }), 0) << n;
    }
    s.x_scroll0 = -1;  // anchored afresh by the next recording
    w.b.frame(gen);
    EXPECT_TRUE(s.holds(TileGen::Seen::slot(s.x0 + 100, s.y0 + 50), s.x0 + 100, s.y0 + 50));
}

// A memory anchored far from where the picture now lies: no shift of the near
// windows meets a remembered slot, so the search over every shift decides. It
// must find the shift the anchor was moved by, up to its reach (128 tiles
// across, 16 down) and no further.
TEST(TileSeen, AFarMisplacedAnchorIsFoundByTheWholeSearch)
{
    struct Case {
        int dk, dj;                // the anchor moved by whole tiles
        int want_k, want_j;        // the shift the placement must settle on
    };
    const Case cases[] = {
        {100, 12, -100, -12}, {-90, -16, 90, 16}, {128, 0, -128, 0},
        {-127, 5, 127, -5},   {80, -16, -80, 16}, {130, 0, 0, 0},  // past the reach: no placement
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "moved " << c.dk << ", " << c.dj);
        World w;
        TileGen gen;
        for (int f = 0; f < 3; ++f) {
            w.b.regs[25] = 0x80000000u | uint32_t(2 * f);
            w.b.frame(gen);
        }
        ASSERT_EQ(gen.seen[1].shift_x, 0);
        ASSERT_EQ(gen.seen[1].fresh, 0);
        gen.seen[1].x0 += 8 * c.dk;
        gen.seen[1].y0 += 8 * c.dj;
        w.b.frame(gen);
        EXPECT_EQ(gen.seen[1].shift_x, c.want_k);
        EXPECT_EQ(gen.seen[1].shift_y, c.want_j);
        EXPECT_EQ(gen.seen[1].hold, 0);
        EXPECT_EQ(gen.seen[1].fresh, 0);
    }
}

}  // namespace
}  // namespace video
