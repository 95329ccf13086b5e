// The seen memory's placement against its rules written out plainly, one
// shift and one sample at a time, on memories built to sit near the rules'
// bounds: few colours, some of them a channel step of 3 or 4 apart,
// see-through colours, the picture's colours nudged between frames, and
// anchors moved by a few tiles (the near windows decide) or by many (the
// search over every shift decides).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <random>
#include <vector>

#include "video/tile_kit.h"
#include "video/tiles/tile_gen.h"
#include "video/tiles/tile_memory.h"

namespace video {
namespace {

// Both see-through, or both opaque with no channel more than 3 apart.
bool same(uint32_t a, uint32_t b)
{
    if ((a ^ b) & 0x8000)
        return false;
    if (a & 0x8000)
        return true;
    for (int s = 0; s <= 10; s += 5)
        if (std::abs(int(a >> s & 31) - int(b >> s & 31)) > 3)
            return false;
    return true;
}

struct Score {
    int k, j;
    long m, o;
};

// Layer 1's score at shift (k, j) with samples every `step` pixels: the
// samples whose place the memory holds, and of them those of the same colour.
Score score(const TileGen::Seen& s, const uint8_t* ram, int32_t X, int32_t Y, int32_t px, int32_t py, int k, int j,
            int step)
{
    Score c{k, j, 0, 0};
    for (int y = 1; y < 384; y += step)
        for (int x = 2; x < 496; x += step) {
            const int32_t wx = 8 * k + x + px, wy = 8 * j + y + py;
            const size_t i = TileGen::Seen::slot(wx, wy);
            if (!s.holds(i, wx, wy))
                continue;
            const uint32_t u = uint32_t(X + x) & 511, v = uint32_t(Y + y) & 511;
            const uint32_t colour = tiles::pixel_colour(ram, tiles::map_entry(ram, 1, v >> 3, u >> 3), false, v & 7, u & 7);
            ++c.o;
            c.m += same(colour, s.colour(i));
        }
    return c;
}

struct Placed {
    int32_t x0, y0, shift_x, shift_y;
    uint8_t fresh, hold;
};

// Layer 1 (8 bits per pixel, in the back picture) placed from the memory `s`
// with the layer's scrolls X and Y.
Placed reference(const TileGen::Seen& s, const uint8_t* ram, int32_t X, int32_t Y)
{
    Placed out{s.x0, s.y0, s.shift_x, s.shift_y, s.fresh, 0};
    if (s.fresh || s.x_scroll0 < 0)
        return {X, Y, s.shift_x, s.shift_y, s.fresh, 0};
    const int32_t px = s.x0 + signed9(X - s.x_scroll0), py = s.y0 + signed9(Y - s.y_scroll0);
    auto S = [&](int k, int j, int step) { return score(s, ram, X, Y, px, py, k, j, step); };
    std::vector<Score> list;
    bool have = false;
    Score best{};
    auto dist = [&](const Score& c) { return std::abs(c.k - s.shift_x) + std::abs(c.j - s.shift_y); };
    auto below90 = [](const Score& c) { return 10 * c.m < 9 * c.o; };
    auto window = [&](int k1, int k2, int j1, int j2, int step) {
        list.clear();
        std::vector<int> ratio;
        int top = -1;
        for (int j = j1; j <= j2; ++j)
            for (int k = k1; k <= k2; ++k) {
                const Score c = S(k, j, 2 * step);
                ratio.push_back(c.o < 40 ? -1 : int(1000 * c.m / c.o));
                top = std::max(top, ratio.back());
            }
        size_t n = 0;
        for (int j = j1; j <= j2; ++j)
            for (int k = k1; k <= k2; ++k) {
                const int q = ratio[n++];
                if (!(q < 0 || q >= top - 50))
                    continue;
                const Score c = S(k, j, step);
                if (c.o < 150)
                    continue;
                list.push_back(c);
                if (!have || c.m * best.o > best.m * c.o + best.o * c.o / 100 ||
                    (c.m * best.o >= best.m * c.o && dist(c) < dist(best))) {
                    best = c;
                    have = true;
                }
            }
    };
    const int sx = s.shift_x, sy = s.shift_y;
    const Score last = S(sx, sy, 6);
    if (last.o >= 150 && last.m == last.o) {
        best = last;
        have = true;
        list.push_back(last);
        for (int j = sy - 2; j <= sy + 2 && list.size() == 1; ++j)
            for (int k = sx - 3; k <= sx + 3 && list.size() == 1; ++k) {
                if (k == sx && j == sy)
                    continue;
                const Score coarse = S(k, j, 12);
                if (coarse.o < 40 || 1000 * coarse.m < 950 * coarse.o)
                    continue;
                const Score fine = S(k, j, 6);
                if (fine.o >= 150 && fine.m * last.o * 100 >= last.m * fine.o * 98)
                    list.push_back(fine);
            }
    } else {
        window(sx - 3, sx + 3, sy - 2, sy + 2, 6);
    }
    if (!have || below90(best)) {
        have = false;
        window(-12, 12, -8, 8, 12);
    }
    // The search over every shift: the best dropped, and its entries scored
    // again only when the windows left no candidate at all.
    if (!have || below90(best))
        have = false;
    if (!have && list.empty()) {
        std::vector<Score> kept;
        for (int j = -16; j <= 16; ++j)
            for (int k = -128; k <= 127; ++k) {
                const Score c = S(k, j, 24);
                if (c.o >= 40 && 10 * c.m >= 9 * c.o)
                    kept.push_back(c);
            }
        std::sort(kept.begin(), kept.end(), [](const Score& a, const Score& b) { return 1000 * a.m / a.o > 1000 * b.m / b.o; });
        for (size_t i = 0; i < kept.size() && i < 12; ++i) {
            const Score c = S(kept[i].k, kept[i].j, 6);
            if (c.o < 150)
                continue;
            list.push_back(c);
            if (!have || c.m * best.o > best.m * c.o) {
                best = c;
                have = true;
            }
        }
    }
    int nx = 0, ny = 0;
    if (have && below90(best)) {
        out.fresh = 1;
        out.shift_x = out.shift_y = 0;
    } else if (have) {
        nx = best.k;
        ny = best.j;
    }
    if (have)
        for (const Score& c : list)
            if ((c.k != nx || c.j != ny) && best.o > 0 && c.m * best.o * 100 >= c.o * best.m * 98)
                out.hold = 1;
    out.x0 = 8 * nx + px;
    out.y0 = 8 * ny + py;
    out.shift_x = nx;
    out.shift_y = ny;
    return out;
}

// Layer 1 over a few colours: each palette word one of some base colours, or
// one with a channel 3 or 4 steps up, or see-through. Frames are drawn with
// the scroll moving a little; between frames the memory is disturbed.
struct Scene {
    std::mt19937 rng;
    tilekit::Tiles t;
    TileGen gen;
    uint32_t regs[64] = {};
    uint32_t x = 0, y = 0;

    explicit Scene(unsigned seed) : rng(seed)
    {
        for (uint32_t i = 0; i < 0xF6000; i += 4)
            t.put(i, rng());
        std::vector<uint16_t> bases;
        for (int n = 2 + int(rng() % 6); n > 0; --n)
            bases.push_back(tilekit::Tiles::rgb(4 + int(rng() % 20), 4 + int(rng() % 20), 4 + int(rng() % 20)));
        for (uint32_t i = 0; i < 0x8000; ++i) {
            uint32_t c = bases[rng() % bases.size()];
            switch (rng() % 6) {
            case 0: c |= 0x8000; break;
            case 1: c += 3u << (5 * (rng() % 3)); break;
            case 2: c += 4u << (5 * (rng() % 3)); break;
            default: break;
            }
            t.colour(i, uint16_t(c));
        }
        for (int r = 0; r < 64; ++r)
            for (int c = 0; c < 64; ++c)
                t.map(1, r, c, uint16_t(rng() % 0x3D00));
        for (int line = 0; line < 384; ++line)
            t.split(line, 0);
        x = rng() % 512;
        y = rng() % 512;
    }
    void frame()
    {
        regs[25] = 0x80000000u | y << 16 | x;
        gen.clear();
        for (unsigned line = 0; line < 384; ++line)
            gen.line(t.board, line, regs);
    }
    // The anchor moved far or near, the colours nudged (near the 90 % a
    // placement needs), the anchor moved past the near windows with places
    // only the fine grid meets spoilt, part of the map replaced, or the map
    // made to repeat every two tile columns (shifts two tiles apart then fit
    // alike once the next frame has recorded it); then the scroll moves.
    void disturb()
    {
        TileGen::Seen& s = gen.seen[1];
        switch (rng() % 6) {
        case 0:
            s.x0 += 8 * (int(rng() % 201) - 100);
            s.y0 += 8 * (int(rng() % 31) - 15);
            if (rng() % 2)
                nudge();
            break;
        case 1:
            s.x0 += 8 * (int(rng() % 9) - 4);
            s.y0 += 8 * (int(rng() % 5) - 2);
            if (rng() % 2)
                nudge();
            break;
        case 2:
            nudge();
            break;
        case 3:
            // Far (past the near windows), and a seventh of the memory's
            // places that the fine grid meets and the coarse one does not
            // spoilt: the search over every shift keeps the place, its fine
            // score falls short of 90 %.
            spoil_x = 8 * (rng() % 2 ? 1 : -1) * (20 + int(rng() % 81));
            spoil_y = 8 * (int(rng() % 31) - 15);
            s.x0 += spoil_x;
            s.y0 += spoil_y;
            break;
        case 4:
            for (int r = 0; r < 64; ++r)
                for (int c = 2; c < 64; ++c)
                    t.map(1, r, c, uint16_t(tiles::map_entry(t.board.tile_ram.data(), 1, uint32_t(r), uint32_t(c % 2))));
            break;
        default:
            for (int n = 0; n < 900; ++n)
                t.map(1, int(rng() % 64), int(rng() % 64), uint16_t(rng() % 0x3D00));
            break;
        }
        s.fresh = 0;
        x = (x + rng() % 7) & 511;
        y = (y + rng() % 5) & 511;
        regs[25] = 0x80000000u | y << 16 | x;
        if (spoil_x || spoil_y) {
            spoil(px() - spoil_x, py() - spoil_y, false, 7);
            spoil_x = spoil_y = 0;
        }
    }
    int32_t spoil_x = 0, spoil_y = 0;
    // One in `one_in` of the memory's places that the screen's samples meet
    // with the layer at world (wx0, wy0) given another colour: of the fine
    // grid's places only those the coarse grid (every fourth) leaves out,
    // or all of them.
    void spoil(int32_t wx0, int32_t wy0, bool coarse_too, unsigned one_in)
    {
        TileGen::Seen& s = gen.seen[1];
        for (int b = 0; 1 + 6 * b < 384; ++b)
            for (int a = 0; 2 + 6 * a < 496; ++a) {
                const int32_t wx = wx0 + 2 + 6 * a, wy = wy0 + 1 + 6 * b;
                const size_t i = TileGen::Seen::slot(wx, wy);
                if ((coarse_too || a % 4 || b % 4) && rng() % one_in == 0 && s.holds(i, wx, wy))
                    s.put(wx, wy, uint16_t(s.colour(i) ^ 0x8000));
            }
    }
    // A channel of some colours 4 steps up (no longer the same), of more 3
    // steps up (still the same).
    void nudge() { nudge(rng() % 12); }
    void nudge(unsigned far)
    {
        for (uint32_t i = 0; i < 0x8000; ++i) {
            const unsigned roll = rng() % 100;
            const uint32_t old = t.get(0x100000 + 4 * i) & 0xFFFF;
            if (roll < far)
                t.colour(i, uint16_t(old + (4u << (5 * (rng() % 3)))));
            else if (roll < 30)
                t.colour(i, uint16_t(old + (3u << (5 * (rng() % 3)))));
        }
    }
    int32_t px() const { return gen.seen[1].x0 + signed9(int(x) - gen.seen[1].x_scroll0); }
    int32_t py() const { return gen.seen[1].y0 + signed9(int(y) - gen.seen[1].y_scroll0); }
};

// A slot serves every world place 2048 columns or 512 rows apart: the place
// it holds is told apart from the others, left and above the world's origin
// too, and a memory forgotten holds none.
TEST(TileSeen, ASlotHoldsOnlyThePlaceWrittenThere)
{
    using Seen = TileGen::Seen;
    struct Case {
        int32_t wx, wy;          // the place written
        int32_t other_x, other_y;  // another place of its slot
    } cases[] = {
        {-100, 10, -100, 522},      {-100, -300, -100, 212}, {5000, 7, 5000 - 2048, 7},
        {-3000, 40, -3000 + 2048, 552}, {100, 600, 100, 88},     {-1, -1, 2047, 511},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.wx << "," << c.wy);
        Seen s;
        s.keys.assign(Seen::SLOTS, Seen::EMPTY);
        const size_t i = Seen::slot(c.wx, c.wy);
        ASSERT_EQ(Seen::slot(c.other_x, c.other_y), i);
        EXPECT_FALSE(s.written(s.keys[i]));
        s.put(c.wx, c.wy, 0x1234);
        EXPECT_TRUE(s.written(s.keys[i]));
        EXPECT_TRUE(s.holds(i, c.wx, c.wy));
        EXPECT_EQ(s.colour(i), 0x1234);
        EXPECT_FALSE(s.holds(i, c.other_x, c.other_y));
        s.forget();
        EXPECT_FALSE(s.written(s.keys[i]));
        EXPECT_FALSE(s.holds(i, c.wx, c.wy));
    }
}

// A second frame at the same scroll meets every recorded place again: each
// line's pixels from screen x 16 to 479 count as lookups, the places made to
// hold another colour in between count as mismatches, and every place ends
// with the colour the screen showed. The 16 pixels next to each edge are
// never recorded.
TEST(TileSeen, RecordingCountsThePlacesMetAgainAndKeepsTheColourSeenLast)
{
    Scene sc(11);
    sc.frame();
    TileGen::Seen& s = sc.gen.seen[1];
    const uint8_t* ram = sc.t.board.tile_ram.data();
    const int32_t x0 = s.x0, y0 = s.y0;
    auto colour_at = [&](int x, int line) {
        const uint32_t u = (uint32_t(x) + sc.x) & 511, v = (uint32_t(line) + sc.y) & 511;
        return uint16_t(tiles::pixel_colour(ram, tiles::map_entry(ram, 1, v >> 3, u >> 3), false, v & 7, u & 7));
    };
    auto held = [&](int x, int line) {
        const int32_t wx = s.x0 + x, wy = s.y0 + line;
        return s.holds(TileGen::Seen::slot(wx, wy), wx, wy);
    };
    for (const int x : {15, 480})
        EXPECT_FALSE(held(x, 50)) << x;
    for (const int x : {16, 479})
        EXPECT_TRUE(held(x, 50)) << x;
    // Line 50 lies between the placement's sample rows (1, 7, ...): its
    // disturbed places cannot move the anchor.
    constexpr int DISTURBED = 10;
    for (int x = 100; x < 100 + DISTURBED; ++x)
        s.put(s.x0 + x, s.y0 + 50, uint16_t(colour_at(x, 50) ^ 0x8000));  // see-through against opaque
    sc.frame();
    ASSERT_EQ(s.x0, x0);
    ASSERT_EQ(s.y0, y0);
    ASSERT_EQ(s.hold, 0);
    EXPECT_EQ(s.lookups, 384u * 464u);
    EXPECT_EQ(s.mismatches, uint64_t(DISTURBED));
    for (int x = 96; x < 104 + DISTURBED; ++x) {
        ASSERT_TRUE(held(x, 50)) << x;
        EXPECT_EQ(s.colour(TileGen::Seen::slot(s.x0 + x, s.y0 + 50)), colour_at(x, 50)) << x;
    }
}

// A line records every place it shows from x 16 to 479, also where the
// split word draws the other layer of the pair: here layer 1 is drawn in the
// last 32 pixels only, with layer 0 off.
TEST(TileSeen, ALayerDrawnInOneChunkRecordsTheWholeLine)
{
    for (const unsigned seed : {11u, 12u, 13u}) {
        SCOPED_TRACE(seed);
        Scene sc(seed);
        for (int line = 0; line < 384; ++line)
            sc.t.split(line, 0xFFFE0000u);
        sc.frame();
        TileGen::Seen& s = sc.gen.seen[1];
        const uint8_t* ram = sc.t.board.tile_ram.data();
        for (const int line : {0, 50, 383})
            for (int x = 16; x < 480; ++x) {
                const uint32_t u = (uint32_t(x) + sc.x) & 511, v = (uint32_t(line) + sc.y) & 511;
                const uint16_t colour =
                    uint16_t(tiles::pixel_colour(ram, tiles::map_entry(ram, 1, v >> 3, u >> 3), false, v & 7, u & 7));
                const int32_t wx = s.x0 + x, wy = s.y0 + line;
                ASSERT_TRUE(s.holds(TileGen::Seen::slot(wx, wy), wx, wy)) << x << " " << line;
                ASSERT_EQ(s.colour(TileGen::Seen::slot(wx, wy)), colour) << x << " " << line;
            }
    }
}

// Each line records and continues the world places it shows. Recorded again
// after the layer scrolled, a line leaves the memory and the counts as a
// recording that reads every slot would: each place it shows holds its
// colour, no other slot changes, the places that already held their place
// count as met and those of another colour as mismatches. Past the screen's
// edges the wide picture shows the colours the memory holds at the line's
// places. The memory is anchored so that every line's places cross the end
// of a run of 2048 world x. The view moves by one pixel, a few and many;
// some frames show another tile or colour where the lines showed the old
// one. Then one line is left unrecorded (the layer off there) while the view
// moves on, so that it comes back 463 pixels (all but one of the 464 it
// records) and 464 pixels from where it recorded last. Last the view moves
// down and up, so that each line records a world row another line recorded
// before, and lines record world rows 512 above rows recorded before (the
// same slot rows, and the same colours: the plane repeats every 512 lines);
// in some frames the game scrolls the layer further down or up part way
// down the screen, and the lines after that show other world rows.
TEST(TileSeen, EachLineRecordsAndContinuesTheWorldPlacesItShows)
{
    Scene sc(23);
    TileGen::Seen& s = sc.gen.seen[1];
    const uint32_t x_anchor = sc.x, y_anchor = sc.y;
    s.x0 = 1800;
    s.x_scroll0 = int32_t(x_anchor);
    s.y0 = 0;
    s.y_scroll0 = int32_t(sc.y);
    s.fresh = 0;
    sc.frame();
    ASSERT_EQ(s.x0, 1800);
    const uint8_t* ram = sc.t.board.tile_ram.data();
    // The colour at screen x of a line whose layer is scrolled to ys.
    auto colour_at = [&](int x, int line, uint32_t ys) {
        const uint32_t u = (uint32_t(x) + sc.x) & 511, v = (uint32_t(line) + ys) & 511;
        return uint16_t(tiles::pixel_colour(ram, tiles::map_entry(ram, 1, v >> 3, u >> 3), false, v & 7, u & 7));
    };
    // What changes before a frame: a tile or a colour of a place the view
    // shows, or the colour of the last place a move of one pixel to the
    // right leaves in view of those the line showed (the end of a piece
    // shorter than the others).
    enum Change { NONE, TILE, COLOUR, LAST };
    constexpr int OFF_LINE = 200, LATER = 250;
    // The view's offset from the anchor's scroll, what changes before the
    // frame, whether line OFF_LINE is left unrecorded, the view's offset
    // down from the anchor's (each line then records the world row another
    // line recorded before), and how much further down the game scrolls the
    // layer from line LATER on.
    const struct {
        int at;
        Change change;
        bool off;
        int down;
        int later = 0;
    } frames[] = {{0, NONE, false, 0},   {0, TILE, false, 0},    {1, LAST, false, 0},    {7, NONE, false, 0},
                  {4, COLOUR, false, 0}, {-30, TILE, false, 0},  {-130, NONE, false, 0}, {-230, COLOUR, false, 0},
                  {-130, NONE, true, 0}, {-30, NONE, true, 0},   {70, NONE, true, 0},    {170, NONE, true, 0},
                  {233, NONE, false, 0}, {133, NONE, true, 0},   {33, NONE, true, 0},    {-67, NONE, true, 0},
                  {-167, NONE, true, 0}, {-230, TILE, false, 0}, {-130, NONE, true, 0},  {-30, NONE, true, 0},
                  {70, NONE, true, 0},   {170, NONE, true, 0},   {234, NONE, false, 0},  {233, COLOUR, false, 0},
                  {233, NONE, false, 3}, {240, NONE, false, 8},  {236, TILE, false, 13}, {236, NONE, false, 5},
                  {100, COLOUR, false, -20}, {100, NONE, false, -75}, {100, NONE, false, -130},
                  {100, NONE, false, -130, 3}, {100, NONE, false, -127}, {130, TILE, false, -127, -5},
                  {-100, NONE, false, -120}};
    int32_t last_view[384];
    std::fill(std::begin(last_view), std::end(last_view), 1800);
    std::vector<int> off_line_moves;
    size_t past_total = 0;
    for (const auto& f : frames) {
        SCOPED_TRACE(testing::Message() << "offset " << f.at << ", change " << f.change << ", off " << f.off
                                        << ", down " << f.down << ", later " << f.later);
        sc.x = (x_anchor + uint32_t(f.at)) & 511;
        sc.y = (y_anchor + uint32_t(f.down)) & 511;
        // A place the view shows.
        const int line = int(sc.rng() % 384), x = f.change == LAST ? 478 : 16 + int(sc.rng() % 464);
        const uint32_t u = (uint32_t(x) + sc.x) & 511, v = (uint32_t(line) + sc.y) & 511;
        const uint32_t entry = tiles::map_entry(ram, 1, v >> 3, u >> 3);
        if (f.change == TILE)
            sc.t.map(1, int(v >> 3), int(u >> 3), uint16_t((entry + 1 + sc.rng() % 100) % 0x3D00));
        if (f.change == COLOUR || f.change == LAST) {
            const uint32_t i = tiles::pixel_index(ram, entry, false, v & 7, u & 7);
            sc.t.colour(i, uint16_t((tiles::palette(ram, i) ^ 0x7FFF) & 0x7FFF));
        }
        sc.regs[25] = 0x80000000u | sc.y << 16 | sc.x;
        uint32_t off[64], later[64];
        std::copy(std::begin(sc.regs), std::end(sc.regs), off);
        off[25] &= ~0x80000000u;
        std::copy(std::begin(sc.regs), std::end(sc.regs), later);
        auto ys_of = [&](int y) { return (sc.y + uint32_t(y >= LATER ? f.later : 0)) & 511; };
        later[25] = 0x80000000u | ys_of(LATER) << 16 | sc.x;
        const std::vector<uint64_t> before = s.keys;
        const uint8_t epoch = s.epoch;
        sc.gen.clear();
        for (unsigned y = 0; y < 384; ++y)
            sc.gen.line(sc.t.board, y, f.off && y == OFF_LINE ? off : int(y) >= LATER ? later : sc.regs);
        ASSERT_EQ(s.hold, 0);
        ASSERT_EQ(s.epoch, epoch);
        // Where the view lies in the world (the plane repeats every 512
        // pixels: the placement may take it that far from the scroll).
        const int32_t view = sc.px();
        ASSERT_EQ(sc.py(), f.down);
        // Each line's own world row: its layer's scroll counts.
        auto world_y = [&](int y) { return s.y0 + signed9(int(ys_of(y)) - s.y_scroll0) + y; };
        // The lines in order: the memory as the lines before left it.
        std::vector<uint64_t> want = before;
        uint64_t lookups = 0, mismatches = 0;
        tiles::Colours colours;
        colours.set(sc.regs[16]);
        size_t past_checked = 0, past_wrong = 0;
        for (int y = 0; y < 384; ++y) {
            if (f.off && y == OFF_LINE)
                continue;
            // Past the screen's edges the line shows what the memory holds
            // at its own places: in the wide picture, the remembered colours.
            for (int x = -256; x < 496 + 256; x = x == -1 ? 496 : x + 1) {
                const int32_t wx = view + x, wy = world_y(y);
                const uint64_t key = want[TileGen::Seen::slot(wx, wy)];
                if ((key & TileGen::Seen::PLACE_BITS) != s.place(wx, wy) || (key & 0x8000))
                    continue;
                ++past_checked;
                past_wrong += sc.gen.wide[size_t(y) * 1008 + size_t(x + 256)] != colours.argb(uint32_t(key & 0xFFFF));
            }
            if (y == OFF_LINE)
                off_line_moves.push_back(view - last_view[y]);
            last_view[y] = view;
            for (int k = 16; k < 480; ++k) {
                const int32_t wx = view + k, wy = world_y(y);
                const size_t i = TileGen::Seen::slot(wx, wy);
                const uint16_t c = colour_at(k, y, ys_of(y));
                if ((want[i] & TileGen::Seen::PLACE_BITS) == s.place(wx, wy)) {
                    ++lookups;
                    mismatches += !same(uint32_t(want[i] & 0xFFFF), c);
                }
                want[i] = s.place(wx, wy) | c;
            }
        }
        EXPECT_EQ(past_wrong, 0u) << "of " << past_checked;
        past_total += past_checked;
        EXPECT_EQ(s.lookups, lookups);
        EXPECT_EQ(s.mismatches, mismatches);
        size_t wrong = 0, first_wrong = 0;
        for (size_t i = 0; i < want.size(); ++i)
            if (s.keys[i] != want[i] && !wrong++)
                first_wrong = i;
        EXPECT_EQ(wrong, 0u) << "first at world row " << (first_wrong >> 11) << ", slot " << (first_wrong & 0x7FF);
    }
    // The places past the edges were met where the memory held them.
    EXPECT_GT(past_total, 100000u);
    // The unrecorded line came back as meant.
    EXPECT_NE(std::find(off_line_moves.begin(), off_line_moves.end(), 463), off_line_moves.end());
    EXPECT_NE(std::find(off_line_moves.begin(), off_line_moves.end(), -463), off_line_moves.end());
    EXPECT_NE(std::find(off_line_moves.begin(), off_line_moves.end(), 464), off_line_moves.end());
}

// A line that shows what it showed before, where it showed it, still
// rewrites the places another line overwrote in between: for one frame the
// view scrolls a tile down (the memory's origin follows, so line L - 8 now
// records the world row line L recorded) while a tile there shows other
// colours and the layer is off on line L alone; then it scrolls back with
// the tile restored. Line L's places end with its colours.
TEST(TileSeen, APlaceOverwrittenByAnotherLineIsRecordedAgain)
{
    Scene sc(5);
    constexpr int L = 100, X = 200;  // the line and a screen x inside the changed tile
    sc.frame();
    TileGen::Seen& s = sc.gen.seen[1];
    const int32_t x0 = s.x0, y0 = s.y0;
    const uint8_t* ram = sc.t.board.tile_ram.data();
    auto colour_at = [&](int x, int line, uint32_t y) {
        const uint32_t u = (uint32_t(x) + sc.x) & 511, v = (uint32_t(line) + y) & 511;
        return uint16_t(tiles::pixel_colour(ram, tiles::map_entry(ram, 1, v >> 3, u >> 3), false, v & 7, u & 7));
    };
    const uint32_t y = sc.y, v = (uint32_t(L) + y) & 511, u = (uint32_t(X) + sc.x) & 511;
    const int row = int(v >> 3), col = int(u >> 3), x_first = X - int(u & 7);
    const uint16_t kept = uint16_t(tiles::map_entry(ram, 1, uint32_t(row), uint32_t(col)));
    std::vector<uint16_t> before;
    for (int x = x_first; x < x_first + 8; ++x)
        before.push_back(colour_at(x, L, y));
    // Another tile whose pixels on that row differ from the kept one's.
    uint16_t other = kept;
    for (bool differs = false; !differs;) {
        other = uint16_t((other + 1) % 0x3D00);
        sc.t.map(1, row, col, other);
        for (int x = x_first; x < x_first + 8; ++x)
            differs = differs || colour_at(x, L, y) != before[size_t(x - x_first)];
    }
    sc.y = (y + 8) & 511;
    sc.regs[25] = 0x80000000u | sc.y << 16 | sc.x;
    uint32_t off[64];
    std::copy(std::begin(sc.regs), std::end(sc.regs), off);
    off[25] &= ~0x80000000u;
    sc.gen.clear();
    for (unsigned line = 0; line < 384; ++line)
        sc.gen.line(sc.t.board, line, line == L ? off : sc.regs);
    ASSERT_EQ(s.y0, y0 + 8);
    ASSERT_EQ(s.x0, x0);
    sc.t.map(1, row, col, kept);
    sc.y = y;
    sc.frame();
    ASSERT_EQ(s.y0, y0);
    ASSERT_EQ(s.x0, x0);
    ASSERT_EQ(s.hold, 0);
    for (int x = x_first; x < x_first + 8; ++x) {
        const int32_t wx = s.x0 + x, wy = s.y0 + L;
        ASSERT_TRUE(s.holds(TileGen::Seen::slot(wx, wy), wx, wy)) << x;
        EXPECT_EQ(s.colour(TileGen::Seen::slot(wx, wy)), before[size_t(x - x_first)]) << x;
    }
}

// A line that shows the same colours as the line that recorded its slot row
// last, at other places, records them: one tile row of the layer shows one
// tile all along (its lines' colours repeat every 8 pixels), and the view
// moves 8 pixels sideways; then every line records world rows 512 below the
// ones it recorded (the same slot rows and colours).
TEST(TileSeen, TheSameColoursAtOtherPlacesAreRecorded)
{
    Scene sc(29);
    const int row = int(((100 + sc.y) & 511) >> 3);
    for (int c = 0; c < 64; ++c)
        sc.t.map(1, row, c, 0x123);
    sc.frame();
    sc.frame();
    TileGen::Seen& s = sc.gen.seen[1];
    auto unheld = [&] {
        int n = 0;
        for (int y = 0; y < 384; ++y)
            for (int k = 16; k < 480; ++k) {
                const int32_t wx = sc.px() + k, wy = sc.py() + y;
                n += !s.holds(TileGen::Seen::slot(wx, wy), wx, wy);
            }
        return n;
    };
    ASSERT_EQ(unheld(), 0);
    const int32_t x_before = sc.px(), y_before = sc.py();
    sc.x = (sc.x + 8) & 511;
    sc.frame();
    ASSERT_EQ(s.hold, 0);
    ASSERT_EQ(sc.px(), x_before + 8);
    EXPECT_EQ(unheld(), 0) << "after the move sideways";
    s.y0 += 512;
    s.fresh = 0;
    sc.frame();
    ASSERT_EQ(s.hold, 0);
    ASSERT_EQ(sc.py(), y_before + 512);
    EXPECT_EQ(unheld(), 0) << "after the move down";
}

// A still line whose colours changed only in the last words of one of its
// two runs (the plane wraps at 512 pixels part way along it) records them:
// with the layer scrolled to x 100 the line's places 16 to 479 are plane
// pixels 116 to 511, then 0 to 67, and tile columns 63 and 8 each lie in
// the last twelve and four words of a run; each in turn shows another tile.
TEST(TileSeen, AStillLineChangedAtTheEndOfARunRecordsIt)
{
    Scene sc(31);
    sc.x = 100;
    sc.frame();
    sc.frame();
    TileGen::Seen& s = sc.gen.seen[1];
    const uint8_t* ram = sc.t.board.tile_ram.data();
    constexpr int LINE = 150;
    const uint32_t v = (uint32_t(LINE) + sc.y) & 511;
    auto colour_at = [&](int x) {
        const uint32_t u = (uint32_t(x) + sc.x) & 511;
        return uint16_t(tiles::pixel_colour(ram, tiles::map_entry(ram, 1, v >> 3, u >> 3), false, v & 7, u & 7));
    };
    const struct {
        int col, x_first;  // the tile column and the screen x of its first recorded pixel
        int n;             // its recorded pixels
    } cases[] = {{63, 404, 8}, {8, 476, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.col);
        const int32_t x0 = sc.px(), y0 = sc.py();
        std::vector<uint16_t> before;
        for (int x = c.x_first; x < c.x_first + c.n; ++x)
            before.push_back(colour_at(x));
        // Another tile whose pixels there differ.
        uint16_t other = uint16_t(tiles::map_entry(ram, 1, v >> 3, uint32_t(c.col)));
        for (bool differs = false; !differs;) {
            other = uint16_t((other + 1) % 0x3D00);
            sc.t.map(1, int(v >> 3), c.col, other);
            differs = false;
            for (int x = c.x_first; x < c.x_first + c.n; ++x)
                differs = differs || colour_at(x) != before[size_t(x - c.x_first)];
        }
        sc.frame();
        ASSERT_EQ(s.hold, 0);
        ASSERT_EQ(sc.px(), x0);
        ASSERT_EQ(sc.py(), y0);
        for (int x = c.x_first; x < c.x_first + c.n; ++x) {
            const int32_t wx = sc.px() + x, wy = sc.py() + LINE;
            ASSERT_TRUE(s.holds(TileGen::Seen::slot(wx, wy), wx, wy)) << x;
            EXPECT_EQ(s.colour(TileGen::Seen::slot(wx, wy)), colour_at(x)) << x;
        }
    }
}

// Scores the shifts k1..k2, j1..j2 of layer 1 with samples `step` apart, as
// the placement scores a box; with `given_up`, as it scores again in full
// the shifts a cut scoring just before gave up.
void score_box(Scene& sc, int32_t X, int32_t Y, int32_t px, int32_t py, int k1, int k2, int j1, int j2, int step,
               bool cut, TileGen::ShiftBox& box, bool given_up = false)
{
    box.k1 = k1;
    box.k2 = k2;
    box.j1 = j1;
    box.j2 = j2;
    box.g = step / 6;
    sc.gen.regs = sc.regs;
    sc.gen.score_shifts(sc.t.board, 1, X, Y, px, py, box, cut, given_up);
    sc.gen.regs = nullptr;
}

// The box's counts at `at` are those of the shift scored sample by sample,
// at its step and at twice it.
testing::AssertionResult scored_as(const TileGen::ShiftBox& box, size_t at, const Score& want, const Score& twice)
{
    if (box.m[at] == want.m && box.o[at] == want.o && box.m2[at] == twice.m && box.o2[at] == twice.o)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "scored " << box.m[at] << "/" << box.o[at] << " and " << box.m2[at] << "/"
                                       << box.o2[at] << " at twice the step, sample by sample " << want.m << "/"
                                       << want.o << " and " << twice.m << "/" << twice.o;
}

// Every shift of the placement's windows and of its search over every shift
// scored at once equals the same shift scored sample by sample; so does
// every shift of a window scored with some shifts given up and then again
// in full (the given-up ones only, the others kept), and every shift of a
// window scored again in full after another box's scoring.
TEST(TileSeen, ShiftsScoredTogetherEqualShiftsScoredOneByOne)
{
    int kept = 0, again = 0;
    for (unsigned seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        Scene sc(seed);
        for (int f = 0; f < 3; ++f) {
            sc.frame();
            sc.disturb();
            const TileGen::Seen& s = sc.gen.seen[1];
            const uint8_t* ram = sc.t.board.tile_ram.data();
            const int32_t X = int32_t(sc.x), Y = int32_t(sc.y), px = sc.px(), py = sc.py();
            const int k0 = int(sc.rng() % 9) - 4, j0 = int(sc.rng() % 5) - 2;
            enum Then { ONCE, AGAIN, AFTER_ANOTHER };
            struct Box {
                int k1, k2, j1, j2, step;
                bool cut;
                Then then;
            } boxes[] = {{k0 - 3, k0 + 3, j0 - 2, j0 + 2, 6, false, ONCE},
                         {-12, 12, -8, 8, 12, false, ONCE},
                         {-128, 127, -16, 16, 24, true, ONCE},
                         {k0 - 3, k0 + 3, j0 - 2, j0 + 2, 6, true, AGAIN},
                         {-12, 12, -8, 8, 12, true, AGAIN},
                         {k0 - 3, k0 + 3, j0 - 2, j0 + 2, 6, true, AFTER_ANOTHER}};
            for (const Box& b : boxes) {
                SCOPED_TRACE(testing::Message() << "step " << b.step << (b.then == AGAIN           ? ", again"
                                                                         : b.then == AFTER_ANOTHER ? ", after another"
                                                                                                   : ""));
                TileGen::ShiftBox box;
                score_box(sc, X, Y, px, py, b.k1, b.k2, b.j1, b.j2, b.step, b.cut, box);
                if (b.then == AFTER_ANOTHER) {
                    TileGen::ShiftBox other;
                    score_box(sc, X, Y, px, py, -12, 12, -8, 8, 12, true, other);
                }
                if (b.then != ONCE) {
                    const uint32_t every = (1u << ((b.k2 - b.k1 + 16) / 16)) - 1;
                    bool cut_some = false;
                    for (int j = 0; j <= b.j2 - b.j1; ++j)
                        cut_some |= box.kept[j] != every;
                    again += cut_some;
                    score_box(sc, X, Y, px, py, b.k1, b.k2, b.j1, b.j2, b.step, false, box, true);
                }
                const bool cut = b.cut && b.then == ONCE;
                for (int j = b.j1; j <= b.j2; ++j)
                    for (int k = b.k1; k <= b.k2; ++k) {
                        const size_t at = size_t(j - b.j1) * size_t(box.lanes) + size_t(k - b.k1);
                        const Score want = score(s, ram, X, Y, px, py, k, j, b.step);
                        if (cut) {
                            // Given up or not, a shift is kept exactly when it should be, with its score.
                            const bool keep = want.o >= 40 && 10 * want.m >= 9 * want.o;
                            const bool got = box.o[at] >= 40 && 10 * box.m[at] >= 9 * box.o[at];
                            ASSERT_EQ(got, keep) << k << ", " << j;
                            if (keep) {
                                ASSERT_EQ(box.m[at], want.m) << k << ", " << j;
                                ASSERT_EQ(box.o[at], want.o) << k << ", " << j;
                                ++kept;
                            }
                            continue;
                        }
                        ASSERT_TRUE(scored_as(box, at, want, score(s, ram, X, Y, px, py, k, j, 2 * b.step)))
                            << k << ", " << j;
                    }
            }
        }
    }
    EXPECT_GT(kept, 8);
    EXPECT_GT(again, 20) << again;  // windows scored again had shifts given up
}

// A memory of lone places, one a row, each marking its stretch of slots
// while the stretch's other slots hold nothing: near the first place a box's
// samples meet, and past the last one as far as a block of sixteen shifts
// reaches. Every shift of each box, scored together, equals the same shift
// scored sample by sample, wherever the box's first place falls in a
// stretch.
TEST(TileSeen, LonePlacesAtTheEdgesOfABoxAreScoredAsSampleBySample)
{
    Scene sc(3);
    sc.frame();
    TileGen::Seen& s = sc.gen.seen[1];
    const uint8_t* ram = sc.t.board.tile_ram.data();
    const int32_t X = int32_t(sc.x), Y = int32_t(sc.y);
    auto screen = [&](int32_t x, int32_t y) {
        const uint32_t u = uint32_t(X + x) & 511, v = uint32_t(Y + y) & 511;
        return uint16_t(tiles::pixel_colour(ram, tiles::map_entry(ram, 1, v >> 3, u >> 3), false, v & 7, u & 7));
    };
    struct Box {
        int k1, k2, j1, j2, step;
    } boxes[] = {{-3, 3, -2, 2, 6}, {-12, 12, -8, 8, 12}, {-128, 127, -16, 16, 24}};
    std::mt19937 rng(9);
    int met = 0;
    for (const Box& b : boxes)
        for (int a = 0; a < 16; ++a) {
            SCOPED_TRACE(testing::Message() << "step " << b.step << ", first place " << a << " past the anchor's");
            const int32_t px = sc.px() + a, py = sc.py();
            // World x of the first shift's first sample and of the last shift's last.
            const int32_t first = px + 2 + 8 * b.k1, last = px + 2 + 8 * b.k2 + 493 / b.step * b.step;
            s.forget();
            for (int t = 0; t < 50; ++t) {
                const int32_t wy = py + 1 + 8 * (b.j1 + t);
                const int32_t wx = t % 2 ? first - 16 + int(rng() % 48) : last - 16 + int(rng() % (16 + 8 * 16 + 16));
                s.put(wx, wy, screen(wx - px, wy - py));  // the colour shift (0, 0) would meet there
            }
            TileGen::ShiftBox box;
            score_box(sc, X, Y, px, py, b.k1, b.k2, b.j1, b.j2, b.step, false, box);
            for (int j = b.j1; j <= b.j2; ++j)
                for (int k = b.k1; k <= b.k2; ++k) {
                    const size_t at = size_t(j - b.j1) * size_t(box.lanes) + size_t(k - b.k1);
                    const Score want = score(s, ram, X, Y, px, py, k, j, b.step);
                    ASSERT_TRUE(scored_as(box, at, want, score(s, ram, X, Y, px, py, k, j, 2 * b.step)))
                        << k << ", " << j;
                    met += want.o > 0;
                }
        }
    EXPECT_GT(met, 500);  // the places were met
}

// The search over every shift keeps a shift whose samples are exactly 90 %
// the same and drops one a mismatch below it, wherever its mismatches lie: in
// its first sample rows, where it could be given up early, or in its last,
// where the samples still to come no longer make up for them.
TEST(TileSeen, TheSearchOverEveryShiftKeepsAShiftAtExactlyNinetyPercent)
{
    struct Case {
        int extra;  // mismatches beyond a tenth of the samples met
        bool last_rows;
    } cases[] = {{0, false}, {0, true}, {1, false}, {1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "extra " << c.extra << (c.last_rows ? ", last rows" : ", first rows"));
        Scene sc(7);
        sc.frame();
        TileGen::Seen& s = sc.gen.seen[1];
        const uint8_t* ram = sc.t.board.tile_ram.data();
        const int32_t X = int32_t(sc.x), Y = int32_t(sc.y), px = sc.px(), py = sc.py();
        // The places of shift (0, 0)'s samples every 24 pixels that the
        // memory holds, in the order the rows are met.
        std::vector<size_t> places;
        for (int y = 1; y < 384; y += 24)
            for (int x = 2; x < 496; x += 24) {
                const int32_t wx = x + px, wy = y + py;
                const size_t i = TileGen::Seen::slot(wx, wy);
                if (s.holds(i, wx, wy))
                    places.push_back(i);
            }
        ASSERT_GE(places.size(), 200u);
        // Samples met a multiple of ten: a tenth of them mismatched is then
        // exactly 90 %, with no rounding to spare.
        while (places.size() % 10 != 0) {
            s.keys[places.back()] = TileGen::Seen::EMPTY;
            places.pop_back();
        }
        if (c.last_rows)
            std::reverse(places.begin(), places.end());
        const size_t misses = places.size() / 10 + size_t(c.extra);
        for (size_t n = 0; n < misses; ++n)
            s.keys[places[n]] ^= 0x8000;  // the colour's bit 15: see-through against opaque, never the same
        const Score want = score(s, ram, X, Y, px, py, 0, 0, 24);
        ASSERT_EQ(want.o, long(places.size()));
        ASSERT_EQ(want.o - want.m, long(misses));
        const bool keep = 10 * want.m >= 9 * want.o;
        ASSERT_EQ(keep, c.extra == 0);  // the fixture sits on the bound
        TileGen::ShiftBox box;
        score_box(sc, X, Y, px, py, -128, 127, -16, 16, 24, true, box);
        const size_t at = size_t(16) * size_t(box.lanes) + 128;
        const bool got = box.o[at] >= 40 && 10 * box.m[at] >= 9 * box.o[at];
        EXPECT_EQ(got, keep);
        if (keep) {
            EXPECT_EQ(box.m[at], want.m);
            EXPECT_EQ(box.o[at], want.o);
        }
    }
}

// Places layer 1's memory and finds it placed as the reference places it.
Placed place_as_the_rules_say(Scene& sc)
{
    TileGen::Seen& s = sc.gen.seen[1];
    const Placed want = reference(s, sc.t.board.tile_ram.data(), int32_t(sc.x), int32_t(sc.y));
    sc.gen.regs = sc.regs;
    sc.gen.place_seen(sc.t.board);
    sc.gen.regs = nullptr;
    EXPECT_EQ(s.shift_x, want.shift_x);
    EXPECT_EQ(s.shift_y, want.shift_y);
    EXPECT_EQ(s.x0, want.x0);
    EXPECT_EQ(s.y0, want.y0);
    EXPECT_EQ(s.fresh, want.fresh);
    EXPECT_EQ(s.hold, want.hold);
    return want;
}

TEST(TileSeen, ThePlacementFollowsItsRulesOnMemoriesNearTheirBounds)
{
    int decided_far = 0, held = 0, forgotten = 0, moved = 0;
    for (unsigned seed = 101; seed <= 124; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        Scene sc(seed);
        for (int f = 0; f < 5; ++f) {
            sc.frame();
            sc.disturb();
            SCOPED_TRACE(testing::Message() << "frame " << f);
            const Placed want = place_as_the_rules_say(sc);
            decided_far += std::abs(want.shift_x) > 12 || std::abs(want.shift_y) > 8;
            held += want.hold;
            forgotten += want.fresh;
            moved += want.shift_x != 0 || want.shift_y != 0;
        }
    }
    // The cases meant to be met were met.
    EXPECT_GT(decided_far, 3);
    EXPECT_GT(held, 0);
    EXPECT_GT(forgotten, 3);
    EXPECT_GT(moved, 10);
}

// Layer 3's memory is not placed while the stage map stands in for it: a
// backdrop found on screen, or known without its place on screen. It is left
// unanchored instead.
TEST(TileSeen, LayerThreesMemoryIsNotPlacedWhileTheStageMapIsKnown)
{
    struct Case {
        bool found, loaded, anchored;
    } cases[] = {{false, false, true}, {true, false, false}, {false, true, false}, {true, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "found " << c.found << ", loaded " << c.loaded);
        tilekit::Tiles t;
        std::mt19937 rng(5);
        tilekit::noise_patterns_and_palette(t, rng);
        for (int line = 0; line < 384; ++line)
            t.split(line, 0);
        uint32_t regs[64] = {};
        regs[27] = 0x80000000u | 40u << 16 | 100u;
        TileGen gen;
        gen.clear();
        for (unsigned line = 0; line < 384; ++line)
            gen.line(t.board, line, regs);
        TileGen::Seen& s = gen.seen[3];
        ASSERT_FALSE(s.keys.empty());
        ASSERT_EQ(s.x_scroll0, 100);
        s.fresh = 0;
        gen.backdrop.found = c.found;
        gen.backdrop.loaded = c.loaded;
        gen.regs = regs;
        gen.place_seen(t.board);
        gen.regs = nullptr;
        EXPECT_EQ(s.x_scroll0, c.anchored ? 100 : -1);
    }
}

// A last shift that still fits every sample is kept, and held (recorded
// no further this frame) when a neighbour fits as well: the neighbours are
// the shifts up to three tiles across and two tile rows up or down. The map
// repeats every few tile columns or rows, so the shifts that many tiles
// apart fit alike. Other tiles in three rows of four of one column near the
// right edge (column 58) spoil the shift three tiles left in two columns of
// the screen, 3 % of its samples, and the one three tiles right in one,
// less than 2 %: that one holds. Likewise, the memory's two tile rows past
// the screen's bottom (or top) made another colour spoil the shift two rows
// down (or up) alone: the other one holds.
TEST(TileSeen, ALastShiftThatStillFitsIsHeldByANeighbourAsGood)
{
    struct Case {
        int columns, rows;  // the map's period
        int other_column;   // a column of other tiles (three rows of four); -1 none
        int spoilt;         // the memory's rows past the screen's bottom (1) or top (-1) another colour
        uint8_t hold;
    } cases[] = {
        {3, 64, -1, 0, 1},
        {4, 64, -1, 0, 0},
        {64, 2, -1, 0, 1},
        {64, 3, -1, 0, 0},
        {3, 64, 58, 0, 1},
        {64, 2, -1, 1, 1},
        {64, 2, -1, -1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "a map repeating every " << c.columns << " columns and " << c.rows
                                        << " rows, column " << c.other_column << " apart"
                                        << ", spoilt " << c.spoilt);
        Scene sc(31);
        const uint8_t* ram = sc.t.board.tile_ram.data();
        for (int r = 0; r < 64; ++r)
            for (int col = 0; col < 64; ++col)
                sc.t.map(1, r, col,
                         uint16_t(tiles::map_entry(ram, 1, uint32_t(r % c.rows),
                                                   uint32_t(col == c.other_column && r % 4 ? 63 : col % c.columns))));
        sc.x = sc.y = 0;  // the screen and its neighbours apart from where the map wraps
        sc.frame();
        sc.frame();
        if (c.spoilt) {
            TileGen::Seen& s = sc.gen.seen[1];
            const int32_t first = s.y0 + (c.spoilt > 0 ? 384 : -16);
            for (int32_t wy = first; wy < first + 16; ++wy)
                for (int32_t wx = s.x0; wx < s.x0 + 496; ++wx)
                    s.put(wx, wy, tilekit::Tiles::rgb(0, 31, 0));
        }
        const Placed got = place_as_the_rules_say(sc);
        EXPECT_EQ(got.shift_x, 0);
        EXPECT_EQ(got.shift_y, 0);
        EXPECT_EQ(got.hold, c.hold);
    }
}

// Which search decides, and what a best below 90 % does: from the near
// windows it is dropped (the layer moved as its scroll says, the memory
// kept); from the search over every shift, which runs only when the windows
// met no candidate, it forgets the memory.
TEST(TileSeen, ABestBelowNinetyPercentForgetsOnlyWhenTheWholeSearchFoundIt)
{
    struct Case {
        const char* what;
        int moved_tiles, moved_rows;  // the anchor moved across and down by whole tiles
        bool spoil, coarse_too;
        int shift_x, shift_y;
        uint8_t fresh, hold;  // held: the poor best's own shift differs from (0, 0)
    } cases[] = {
        {"a fifth of the places spoilt where the windows look", 0, 0, true, true, 0, 0, 0, 0},
        {"moved past the windows, the fine grid's places spoilt", 100, 0, true, false, 0, 0, 1, 1},
        {"moved past the windows", 100, 0, false, false, -100, 0, 0, 0},
        // The search over every shift reaches 16 tile rows up and down, no further.
        {"moved past the windows and 16 rows down", 100, 16, false, false, -100, -16, 0, 0},
        {"moved past the windows and 16 rows up", 100, -16, false, false, -100, 16, 0, 0},
        {"moved past the windows and 17 rows down", 100, 17, false, false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene sc(31);
        sc.frame();
        sc.frame();
        TileGen::Seen& s = sc.gen.seen[1];
        ASSERT_EQ(s.fresh, 0);
        ASSERT_EQ(s.shift_x, 0);
        const int32_t wx0 = sc.px(), wy0 = sc.py();
        s.x0 += 8 * c.moved_tiles;
        s.y0 += 8 * c.moved_rows;
        if (c.spoil)
            sc.spoil(wx0, wy0, c.coarse_too, c.coarse_too ? 5 : 7);
        const Placed got = place_as_the_rules_say(sc);
        EXPECT_EQ(got.shift_x, c.shift_x);
        EXPECT_EQ(got.shift_y, c.shift_y);
        EXPECT_EQ(got.fresh, c.fresh);
        EXPECT_EQ(got.hold, c.hold);
        EXPECT_EQ(s.x0, wx0 + 8 * c.moved_tiles + 8 * c.shift_x);
        EXPECT_EQ(s.y0, wy0 + 8 * c.moved_rows + 8 * c.shift_y);
    }
}

// A placement meets the memory as the last search of it left things: each
// of the search's inputs changed alone since (the screen's colours at the
// samples, the anchor, the last shift, slots put, lines recorded), it places
// the memory as the rules do from what it now meets; with none changed, as
// it did before.
TEST(TileSeen, APlacementSearchesAgainWhenAnyOfItsInputsChanged)
{
    // A map that repeats every two tile columns (or rows): shifts two tiles
    // apart match alike, and the last shift picks among them.
    enum Repeat { NONE, ACROSS, DOWN };
    auto repeat = [](Scene& sc, Repeat how) {
        const uint8_t* ram = sc.t.board.tile_ram.data();
        for (int r = 0; r < 64; ++r)
            for (int c = 0; c < 64; ++c) {
                const int from_r = how == DOWN ? r % 2 : r, from_c = how == ACROSS ? c % 2 : c;
                sc.t.map(1, r, c, uint16_t(tiles::map_entry(ram, 1, uint32_t(from_r), uint32_t(from_c))));
            }
    };
    auto palette = [](Scene& sc, uint32_t flip) {
        for (uint32_t i = 0; i < 0x8000; ++i)
            sc.t.colour(i, uint16_t(sc.t.get(0x100000 + 4 * i) ^ flip));
    };
    struct Case {
        const char* what;
        Repeat map;
        std::function<void(Scene&)> change;
    } cases[] = {
        {"nothing", NONE, [](Scene&) {}},
        {"the screen's colours", NONE, [&](Scene& sc) { palette(sc, 0x8000); }},
        {"the anchor two tiles across", NONE, [](Scene& sc) { sc.gen.seen[1].x0 += 16; }},
        {"the anchor a tile down", NONE, [](Scene& sc) { sc.gen.seen[1].y0 += 8; }},
        {"the last shift across", ACROSS, [](Scene& sc) { sc.gen.seen[1].shift_x = 2; }},
        {"the last shift down", DOWN, [](Scene& sc) { sc.gen.seen[1].shift_y = 2; }},
        {"the samples' slots put with other colours", NONE,
         [](Scene& sc) {
             TileGen::Seen& s = sc.gen.seen[1];
             for (int y = 1; y < 384; y += 6)
                 for (int x = 2; x < 496; x += 6) {
                     const int32_t wx = s.x0 + x, wy = s.y0 + y;
                     const size_t i = TileGen::Seen::slot(wx, wy);
                     if (s.holds(i, wx, wy))
                         s.put(wx, wy, uint16_t(s.colour(i) ^ 0x8000));
                 }
         }},
        {"lines recorded with other colours", NONE,
         [&](Scene& sc) {
             // Drawn without line 0, which would place the memory first.
             palette(sc, 0x8000);
             for (unsigned line = 1; line < 384; ++line)
                 sc.gen.line(sc.t.board, line, sc.regs);
             palette(sc, 0x8000);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene sc(21);
        repeat(sc, c.map);
        // The first frame anchors and records; the second searches.
        sc.frame();
        sc.frame();
        TileGen::Seen& s = sc.gen.seen[1];
        ASSERT_EQ(s.fresh, 0);
        c.change(sc);
        place_as_the_rules_say(sc);
    }
}

}  // namespace
}  // namespace video
