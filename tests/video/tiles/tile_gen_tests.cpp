// The line renderer against a slow per-pixel reference written from the tile
// generator's formats, over random tile RAM, registers that change from line
// to line, split words, line-scroll tables and colour offsets.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <vector>

#include "video/tile_kit.h"
#include "video/tiles/tile_gen.h"
#include "video/tiles/tile_put.h"

namespace video {
namespace {

// The 5-bit to 8-bit channel values of the tile generator.
constexpr int BASE[32] = {0,   8,   16,  24,  32,  41,  49,  57,  65,  74,  82,  90,  98,  106, 115, 123,
                          131, 139, 148, 156, 164, 172, 180, 189, 197, 205, 213, 222, 230, 238, 246, 255};

struct Reference {
    std::vector<uint32_t> back = std::vector<uint32_t>(496 * 384), front = std::vector<uint32_t>(496 * 384);
    int chunks[4] = {};
};

uint32_t half_at(const tilekit::Tiles& t, uint32_t base, uint32_t i)
{
    const uint32_t w = t.get(base + (i / 2) * 4);
    return i % 2 == 0 ? w >> 16 : w & 0xFFFF;
}

// One pixel at a time, straight from the formats.
void reference_line(const tilekit::Tiles& t, const uint32_t* r, int y, Reference& out)
{
    for (int p = 1; p >= 0; --p) {
        if (!(r[24 + 2 * p] >> 31) && !(r[24 + 2 * p + 1] >> 31))
            continue;
        const uint32_t split = t.get(0xF7000 + 4 * y);
        const uint32_t bits = p == 0 ? split >> 16 : split & 0xFFFF;
        for (int x = 0; x < 496; ++x) {
            const int layer = (bits >> (15 - x / 32)) & 1 ? 2 * p : 2 * p + 1;
            const uint32_t s = r[24 + layer];
            if (!(s >> 31))
                continue;
            const bool front = (r[8] >> (8 + layer)) & 1, four = (r[8] >> (12 + layer)) & 1;
            if (x % 32 == 0 && !front)
                ++out.chunks[layer];
            const uint32_t xs = (s & 0x8000) ? half_at(t, 0xF6000 + 0x400 * layer, y) : s & 0x3FF;
            const uint32_t ys = (s >> 16) & 0x1FF;
            const uint32_t px = (x + xs) % 512, py = (y + ys) % 512;
            const uint32_t entry = half_at(t, 0xF8000 + 0x2000 * layer + (py / 8) * 128, px / 8);
            uint32_t index;
            if (four) {
                const uint32_t w = t.get((((entry & 0x3FFF) * 2 + (entry >> 15)) * 8 + py % 8) * 4);
                index = (entry & 0x7FF0) | ((w >> (28 - 4 * (px % 8))) & 15);
            } else {
                const uint32_t w = t.get(((entry & 0x3FFF) * 16 + 2 * (py % 8) + (px % 8) / 4) * 4);
                index = (entry & 0x7F00) | ((w >> (24 - 8 * (px % 4))) & 255);
            }
            const uint32_t c = t.get(0x100000 + 4 * index) & 0xFFFF;
            if (c & 0x8000)
                continue;
            const uint32_t o = r[16 + p];
            auto chan = [&](uint32_t v, int byte) {
                return uint32_t(std::clamp(BASE[v] + 2 * int(int8_t(o >> (8 * byte))), 0, 255));
            };
            const uint32_t argb = 0xFF000000u | chan((c >> 10) & 31, 2) << 16 | chan((c >> 5) & 31, 1) << 8 | chan(c & 31, 0);
            (front ? out.front : out.back)[size_t(y) * 496 + x] = argb;
        }
    }
}

struct RandomFrame {
    tilekit::Tiles t;
    std::vector<std::array<uint32_t, 64>> regs = std::vector<std::array<uint32_t, 64>>(384);

    explicit RandomFrame(uint32_t seed)
    {
        std::mt19937 rng(seed);
        uint8_t* ram = t.board.tile_ram.data();
        for (size_t i = 0; i < 0x120000; ++i)
            ram[i] = uint8_t(rng());
        // Some whole split words on the edge, so both layers of a pair appear.
        std::array<uint32_t, 64> base{};
        for (auto& v : base)
            v = rng();
        const uint32_t extreme[4] = {0x7F7F7F, 0x808080, 0x7F0080, 0};
        for (int y = 0; y < 384; ++y) {
            std::array<uint32_t, 64>& r = regs[size_t(y)];
            r = base;
            if (y % 37 == 0)  // the registers change now and then during the frame
                for (int n : {8, 16, 17, 24, 25, 26, 27})
                    base[size_t(n)] = rng();
            if (y % 50 == 7) {
                r[16] = extreme[(y / 50) % 4];
                r[17] = extreme[(y / 50 + 1) % 4];
            }
            if (y % 61 == 3)  // a pair switched off for a line
                r[24] &= 0x7FFFFFFF, r[25] &= 0x7FFFFFFF;
        }
    }
};

// Draws every line of `f` and compares the pictures with the reference;
// `before_line(y)`, when given, changes tile RAM before line y is drawn.
void expect_reference_frame(const RandomFrame& f, const std::function<void(int)>& before_line = {})
{
    TileGen gen;
    Reference want;
    gen.clear();
    for (int y = 0; y < 384; ++y) {
        if (before_line)
            before_line(y);
        gen.line(f.t.board, unsigned(y), f.regs[size_t(y)].data());
        reference_line(f.t, f.regs[size_t(y)].data(), y, want);
    }
    int bad = 0;
    for (size_t i = 0; i < want.back.size() && bad < 5; ++i) {
        if (gen.back[i] != want.back[i] || gen.front[i] != want.front[i]) {
            ADD_FAILURE() << "pixel " << i % 496 << "," << i / 496 << " back " << std::hex << gen.back[i] << " want "
                          << want.back[i] << " front " << gen.front[i] << " want " << want.front[i];
            ++bad;
        }
    }
    for (int L = 0; L < 4; ++L)
        EXPECT_EQ(gen.scroll.back_chunks[L], want.chunks[L]) << "layer " << L;
    for (int y = 0; y < 384; ++y) {
        const uint32_t* row = gen.wide.data() + size_t(y) * 1008;
        ASSERT_TRUE(std::equal(row + 256, row + 752, want.back.begin() + y * 496)) << "wide line " << y;
        ASSERT_TRUE(gen.line_regs[size_t(y)].filled);
        EXPECT_EQ(gen.line_regs[size_t(y)].control, f.regs[size_t(y)][8]);
        EXPECT_EQ(gen.line_regs[size_t(y)].colour_offset, f.regs[size_t(y)][17]);
    }
}

TEST(TileLines, EveryLineEqualsThePerPixelReference)
{
    for (uint32_t seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(seed);
        expect_reference_frame(RandomFrame(seed));
    }
}

// Drawn direct, a line drawn again in the same frame (no line 0 between)
// starts from empty rows, as its own rows kept by the raster are: the
// pictures equal the raster's, and nothing of the line drawn before it shows
// where its layers are see-through.
TEST(TileLines, ALineDrawnAgainInTheFrameDirectGivesTheRastersPictures)
{
    const RandomFrame f(5);
    TileGen raster, direct;
    direct.draw_direct(true);
    for (TileGen* gen : {&raster, &direct}) {
        gen->clear();
        for (unsigned y : {0u, 1u, 2u, 383u})
            gen->line(f.t.board, y, f.regs[y].data());
        for (unsigned y = 3; y < 384; ++y)  // each line after the one above it
            gen->line(f.t.board, y, f.regs[y].data());
        gen->line(f.t.board, 2, f.regs[2].data());
    }
    std::vector<uint32_t> want_back, want_front, back, front;
    raster.take_aligned(want_back, want_front);
    direct.take_aligned(back, front);
    EXPECT_TRUE(back == want_back);
    EXPECT_TRUE(front == want_front);
}

// Maps that repeat a few tiles along their rows, as backgrounds do, among
// them one tile number with each value of bits 14 and 15 (the palette block
// at both formats, the pattern's half at 4 bits per pixel): a repeated
// entry may reuse a row decoded before, a differing one never.
TEST(TileLines, TilesRepeatedAlongARowEqualThePerPixelReference)
{
    for (uint32_t seed : {5u, 6u, 7u}) {
        SCOPED_TRACE(seed);
        RandomFrame f(seed);
        std::mt19937 rng(seed);
        const uint16_t t = uint16_t(rng() & 0x3FFF);
        const uint16_t picks[8] = {t, uint16_t(t | 0x4000), uint16_t(t | 0x8000), uint16_t(t | 0xC000),
                                   uint16_t(rng()), uint16_t(rng()), uint16_t(rng()), uint16_t(rng())};
        for (int layer = 0; layer < 4; ++layer)
            for (int row = 0; row < 64; ++row)
                for (int col = 0; col < 64; ++col)
                    f.t.map(layer, row, col, picks[seed == 7 ? col % 4 : rng() % 8]);
        expect_reference_frame(f);
    }
}

// The map written while the frame is drawn: each line shows the entries
// its map row holds when it is drawn, also where the lines of one tile row
// before it saw others. Every third line, one entry of each map row of
// each layer changes (random rows of entries, or rows that repeat one tile).
TEST(TileLines, MapWrittenBetweenLinesEqualsThePerPixelReference)
{
    for (uint32_t seed : {8u, 9u}) {
        SCOPED_TRACE(seed);
        RandomFrame f(seed);
        std::mt19937 rng(seed);
        if (seed == 9)
            for (int layer = 0; layer < 4; ++layer)
                for (int row = 0; row < 64; ++row)
                    for (int col = 0; col < 64; ++col)
                        f.t.map(layer, row, col, uint16_t(0x1234 + col / 8));
        tilekit::Tiles& t = f.t;
        expect_reference_frame(f, [&](int y) {
            if (y % 3 != 1)
                return;
            for (int layer = 0; layer < 4; ++layer)
                for (int row = 0; row < 64; ++row)
                    t.map(layer, row, int(rng() % 64), uint16_t(seed == 9 ? 0x1234 + rng() % 9 : rng()));
        });
    }
}

// One generator over several frames: rows decoded on earlier lines and
// frames are kept only while the memory they came from is unwritten. Maps
// that repeat a few tiles (so that many rows read each changed pattern and
// palette block); between lines the host changes a pattern word of one of
// them, a colour of its palette block, a map entry, and the map words that
// hold the patterns of the three tile numbers from 0x3D80 on among the picks
// (at either pixel depth those lie among the tables: 0x3D80's in the first
// of their pages, the line scrolls), and between frames a
// whole palette block; then another board. The second frame writes only
// the maps (no other page), so the rows look only at their columns whose
// patterns lie among them. With the board's line count standing still
// (each write noted at the count the rows were decoded at) and advancing a
// line at a time, as the board runs: the writes of a line come after it is
// drawn, at its count.
TEST(TileLines, KeptRowsFollowTheMemoryWrittenBetweenLinesAndFrames)
{
    for (uint32_t seed : {12u, 13u}) {
        for (bool counting : {false, true}) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << (counting ? ", lines counted" : ", count standing"));
            RandomFrame f(seed);
            tilekit::Tiles& t = f.t;
            std::mt19937 rng(seed);
            const uint16_t picks[8] = {0x0123, 0x4123, 0x8456, 0x0457, 0x3E05, 0xBE41, uint16_t(rng() & 0x3FFF), 0x3D80};
            for (int layer = 0; layer < 4; ++layer)
                for (int row = 0; row < 64; ++row)
                    for (int col = 0; col < 64; ++col)
                        t.map(layer, row, col, picks[rng() % 8]);
            auto pattern_word = [&](uint16_t entry, bool four) {
                const uint32_t fine = rng() % 8;
                return four ? ((((entry & 0x3FFF) * 2 + (entry >> 15)) * 8) + fine) * 4
                            : ((entry & 0x3FFF) * 16 + 2 * fine + rng() % 2) * 4;
            };
            TileGen gen;
            for (int frame = 0; frame < 3; ++frame) {
                SCOPED_TRACE(frame);
                if (frame > 0) {
                    const uint32_t block = picks[rng() % 8] & 0x7F00;
                    for (uint32_t i = 0; i < 256; ++i)
                        t.colour(block + i, uint16_t(rng()));
                }
                Reference want;
                gen.clear();
                for (int y = 0; y < 384; ++y) {
                    if (counting)
                        ++t.board.tile_line;
                    gen.line(t.board, unsigned(y), f.regs[size_t(y)].data());
                    reference_line(t, f.regs[size_t(y)].data(), y, want);
                    // The writes the line's scanline makes, after it is drawn.
                    const uint16_t e = picks[rng() % 8];
                    if (frame != 1 && y % 5 == 2)
                        t.put(pattern_word(e, rng() % 2), rng());
                    if (frame != 1 && y % 7 == 3)
                        t.colour((e & (rng() % 2 ? 0x7FF0 : 0x7F00)) | (rng() % 16), uint16_t(rng()));
                    if (y % 11 == 5)
                        t.map(int(rng() % 4), int(rng() % 64), int(rng() % 64), picks[rng() % 8]);
                    if (y % 13 == 6)
                        for (uint16_t in_tables : {uint16_t(0x3E05), uint16_t(0xBE41), uint16_t(0x3D80)})
                            t.put(pattern_word(in_tables, false), rng());
                }
                int bad = 0;
                for (size_t i = 0; i < want.back.size() && bad < 5; ++i)
                    if (gen.back[i] != want.back[i] || gen.front[i] != want.front[i]) {
                        ADD_FAILURE() << "pixel " << i % 496 << "," << i / 496 << " back " << std::hex << gen.back[i]
                                      << " want " << want.back[i] << " front " << gen.front[i] << " want "
                                      << want.front[i];
                        ++bad;
                    }
            }
            // Then another board with the same maps and other patterns and
            // colours, its memory filled without a note: nothing kept of the
            // first shows.
            RandomFrame other(seed + 100);
            std::copy_n(t.board.tile_ram.begin() + 0xF6000, 0xA000, other.t.board.tile_ram.begin() + 0xF6000);
            other.regs = f.regs;
            Reference want;
            gen.clear();
            for (int y = 0; y < 384; ++y) {
                gen.line(other.t.board, unsigned(y), other.regs[size_t(y)].data());
                reference_line(other.t, other.regs[size_t(y)].data(), y, want);
            }
            EXPECT_TRUE(want.back == gen.back && want.front == gen.front);
        }
    }
}

// The board's order within a scanline: the line is drawn, then the CPU
// writes at the same count. A row kept on one frame and looked at again on
// the next sees a write made right after it was decoded, and one made
// right after it was last found unwritten.
TEST(TileLines, AWriteInTheScanlineOfAKeptRowShowsOnTheNextFrame)
{
    tilekit::Tiles t;
    const uint16_t tile = 0x0123;  // 4 bits per pixel, palette block 0x120
    for (int row = 0; row < 64; ++row)
        for (int col = 0; col < 64; ++col)
            t.map(0, row, col, tile);
    t.fill4(tile, 1);
    const uint16_t red = tilekit::Tiles::rgb(31, 0, 0), blue = tilekit::Tiles::rgb(0, 0, 31);
    t.colour(0x121, red);
    t.colour(0x122, blue);
    for (int y = 0; y < 384; ++y)
        t.split(y, 0xFFFF0000);  // pair 0 shows layer 0 everywhere
    std::array<uint32_t, 64> regs{};
    regs[8] = 1u << 12;
    regs[24] = 0x80000000;
    TileGen gen;
    // A frame, with `after_top` run right after its first line is drawn;
    // what the top left pixel showed.
    auto frame = [&](const std::function<void()>& after_top) {
        gen.clear();
        for (int y = 0; y < 384; ++y) {
            ++t.board.tile_line;
            gen.line(t.board, unsigned(y), regs.data());
            if (y == 0 && after_top)
                after_top();
        }
        return gen.back[0];
    };
    const uint32_t RED = 0xFFFF0000u, BLUE = 0xFF0000FFu;
    EXPECT_EQ(frame([&] { t.put(0x50000, 1); }), RED);  // a page no row reads
    EXPECT_EQ(frame([&] {
                  for (int p = 0; p < 8; ++p)
                      t.pixel4(tile, 0, p, 2);
              }),
              RED);
    EXPECT_EQ(frame([&] { t.put(0x50000, 2); }), BLUE);
    EXPECT_EQ(frame([&] { t.colour(0x122, red); }), BLUE);
    EXPECT_EQ(frame({}), RED);
}

// Scroll records: the X value as read, the Y value; a switched-off pair keeps
// the previous frame's values.
// Every build of the pixel writing against the colour tables, pixel by
// pixel: runs of every length from every start, see-through words leaving
// the picture, offsets clamped at both ends, nothing written past the run.
TEST(TileLines, EveryBuildOfThePixelWritingMatchesTheColourTables)
{
    std::mt19937 rng(11);
    std::vector<uint16_t> words(160);
    for (uint16_t& w : words)
        w = uint16_t((rng() & 0x7FFF) | ((rng() & 3) == 0 ? 0x8000 : 0));
    std::vector<PutWords> builds = {put_words_base};
    if (__builtin_cpu_supports("avx2"))
        builds.push_back(put_words_avx2);
    else
        ADD_FAILURE() << "this CPU has no AVX2: only the baseline build checked";
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw"))
        builds.push_back(put_words_avx512);
    for (uint32_t reg : {0x00000000u, 0x00808080u, 0x007F7F7Fu, 0x00F0107Fu}) {
        tiles::Colours colours;
        colours.set(reg);
        for (PutWords put : builds)
            for (int start : {0, 1, 5, 8, 13})
                for (int n = 0; n <= 72; ++n) {
                    std::vector<uint32_t> got(96), want(96);
                    for (size_t i = 0; i < got.size(); ++i)
                        got[i] = want[i] = 0x12345678u + uint32_t(i);
                    put(got.data() + 3, words.data() + start, n, colours);
                    for (int i = 0; i < n; ++i) {
                        const uint16_t c = words[size_t(start + i)];
                        if (!(c & 0x8000))
                            want[size_t(3 + i)] = colours.argb(c);
                    }
                    const char* name = put == put_words_base ? "base" : put == put_words_avx2 ? "avx2" : "avx512";
                    ASSERT_EQ(got, want) << name << " reg " << reg << " start " << start << " n " << n;
                }
    }
}

TEST(TileLines, ScrollRecordsAndSwitchedOffPairs)
{
    tilekit::Tiles t;
    t.line_scroll(2, 10, 0x1234);
    uint32_t r[64] = {};
    r[24] = 0x80050123;  // layer 0: Y 5, X 0x123
    r[26] = 0x80078000;  // layer 2: Y 7, X from its line table
    TileGen gen;
    gen.line(t.board, 10, r);
    EXPECT_EQ(gen.scroll.x[0][10], 0x123);
    EXPECT_EQ(gen.scroll.y[0][10], 5);
    EXPECT_EQ(gen.scroll.x[2][10], 0x1234);
    EXPECT_EQ(gen.scroll.y[2][10], 7);
    r[24] = 0x00090111;  // pair 0 off
    gen.clear();
    gen.line(t.board, 10, r);
    EXPECT_EQ(gen.scroll.x[0][10], 0x123);
    EXPECT_EQ(gen.scroll.y[0][10], 5);
    // Past the last line nothing changes.
    r[24] = 0x80090111;
    gen.line(t.board, 384, r);
    EXPECT_EQ(gen.scroll.x[0][10], 0x123);
    EXPECT_EQ(gen.regs, nullptr);
    EXPECT_EQ(gen.regs_of(t.board), t.board.tile_regs);
}

// Colour offsets at their extremes: +254 saturates a full channel, -256 empties it.
TEST(TileLines, ColourOffsetsClampPerChannel)
{
    struct Case {
        uint32_t offset;
        uint16_t colour;
        uint32_t want;
    } cases[] = {
        {0x000000, tilekit::Tiles::rgb(31, 0, 1), 0xFFFF0008},
        {0x7F7F7F, tilekit::Tiles::rgb(31, 0, 1), 0xFFFFFEFF},
        {0x808080, tilekit::Tiles::rgb(31, 0, 31), 0xFF000000},
        {0x0000FF, tilekit::Tiles::rgb(0, 0, 1), 0xFF000006},  // -2 on blue
    };
    for (const Case& c : cases) {
        tilekit::Tiles t;
        t.fill4(0x10, 3);  // tile 0x10, palette block 0x10: index 0x13
        t.colour(0x13, c.colour);
        for (int col = 0; col < 64; ++col)
            t.map(0, 0, col, 0x10);
        t.split(0, 0xFFFF0000);
        uint32_t r[64] = {};
        r[8] = 1 << 12;
        r[24] = 0x80000000;
        r[16] = c.offset;
        TileGen gen;
        gen.line(t.board, 0, r);
        EXPECT_EQ(gen.back[0], c.want) << std::hex << c.offset;
        EXPECT_EQ(gen.back[495], c.want);
    }
    // Line after line of one generator, each offset one channel away from
    // the line before's: every line takes its own.
    const struct {
        uint32_t offset, want;
    } lines[] = {{0x000000, 0xFFFF0008}, {0x000001, 0xFFFF000A}, {0x000101, 0xFFFF020A}, {0xFF0101, 0xFFFD020A}};
    tilekit::Tiles t;
    t.fill4(0x10, 3);
    t.colour(0x13, tilekit::Tiles::rgb(31, 0, 1));
    for (int col = 0; col < 64; ++col)
        t.map(0, 0, col, 0x10);
    TileGen gen;
    for (unsigned y = 0; y < 4; ++y) {
        t.split(y, 0xFFFF0000);
        uint32_t r[64] = {};
        r[8] = 1 << 12;
        r[24] = 0x80000000;
        r[16] = lines[y].offset;
        gen.line(t.board, y, r);
        EXPECT_EQ(gen.back[size_t(y) * 496 + 100], lines[y].want) << std::hex << lines[y].offset;
    }
}

// A back line with nothing drawn leaves the wide line's margins empty too,
// whatever the continuation drew there. Layer 3 scrolled by 4: the first
// column's tile shows its see-through right half on screen and its solid
// left half past the left edge; every other tile is see-through (unless one
// pixel is drawn), so the continuation repeats it.
TEST(TileLines, AnEmptyBackLineLeavesItsWideMarginsEmpty)
{
    const uint32_t red = 0xFFFF0000u;
    for (bool drawn : {false, true}) {
        SCOPED_TRACE(drawn ? "one pixel drawn" : "nothing drawn");
        tilekit::Tiles t;
        t.colour(0x10, tilekit::TRANSPARENT);
        t.colour(0x11, tilekit::Tiles::rgb(31, 0, 0));
        for (int p = 0; p < 4; ++p)
            t.pixel4(0x10, 0, p, 1);  // tile 0x10: pixels 0-3 of row 0 solid
        if (drawn)
            t.pixel4(0x11, 0, 7, 1);
        t.map(3, 0, 0, 0x10);
        for (int c = 1; c < 64; ++c)
            t.map(3, 0, c, 0x11);
        t.split(0, 0);
        uint32_t r[64] = {};
        r[8] = 1 << 15;       // layer 3 at 4 bits per pixel, in the back
        r[27] = 0x80000004;  // X scroll 4
        TileGen gen;
        gen.clear();
        gen.line(t.board, 0, r);
        const uint32_t* back = gen.back.data();
        EXPECT_EQ(std::count(back, back + 496, 0u), drawn ? 496 - 61 : 496);  // columns 1-61 show pixel 7
        const uint32_t* wide = gen.wide.data();
        for (int x = -4; x < 0; ++x)
            EXPECT_EQ(wide[256 + x], drawn ? red : 0u) << "x " << x;
        if (!drawn) {
            EXPECT_EQ(std::count(wide, wide + 1008, 0u), 1008);
        }
    }
}

TEST(TileLines, ComposeStacksBackThreeDAndFront)
{
    TileGen gen;
    gen.back[0] = 0xFF010101;
    gen.back[1] = 0xFF020202;
    gen.front[1] = 0xFF030303;
    gen.back[2] = 0x00FFFFFF;  // below alpha: empty
    std::vector<unsigned> p3d(496 * 384, 0), out(496 * 384);
    p3d[0] = 0x01777777;
    gen.compose(p3d.data(), out.data());
    EXPECT_EQ(out[0], 0xFF777777u);
    EXPECT_EQ(out[1], 0xFF030303u);
    EXPECT_EQ(out[2], 0xFF000000u);
    gen.compose(nullptr, out.data());
    EXPECT_EQ(out[0], 0xFF010101u);
    EXPECT_EQ(out[3], 0xFF000000u);
}

}  // namespace
}  // namespace video
