// Finding the stage backdrop on show: a synthetic stage map wider than the
// name table, bank-mapped, with its descriptor and bank tables where the
// game keeps them.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "stage_kit.h"
#include "video/tiles/tile_gen.h"
#include "video/tiles/tile_memory.h"

namespace video {
namespace {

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

TEST(Backdrop, BanksMovedByTheGameAreLearnedFromTheScreen)
{
    stagekit::Stage s(200, 60);
    // The game has put bank 2's graphics elsewhere, but its table still says the old place.
    const uint16_t moved = 0x1F00;
    for (uint32_t tile = 0; tile < 0x80; ++tile)
        for (int r = 0; r < 8; ++r)
            for (int px = 0; px < 8; ++px)
                s.t.pixel8(moved + tile, r, px, stagekit::Stage::mix((s.table[2] + tile) * 64 + uint32_t(r * 8 + px)) & 0xFF);
    const uint16_t real = s.table[2];
    s.table[2] = moved;
    s.show(30, 4, 100, 0);  // columns 42-105: banks 1-4
    s.table[2] = real;      // what the bank table in RAM still says
    // Too many samples disagree for the table-based searches; the camera's
    // own position, checked with bases of its own, finds the place.
    s.put_ram32(s.p.backdrop_watch + 4, 30 * 8);
    s.put_ram32(s.p.backdrop_watch + 8, 4 * 8);
    TileGen gen;
    gen.regs = s.regs;
    gen.find_backdrop(s.t.board, true);
    ASSERT_TRUE(gen.backdrop.found);
    EXPECT_EQ(gen.backdrop.x0, 30);
    EXPECT_EQ(gen.backdrop.screen[2], moved);
    EXPECT_EQ(gen.backdrop.kept[2], moved);
    EXPECT_EQ(gen.backdrop.screen[3], s.table[3]);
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
TEST(Backdrop, EveryOffsetsPreCheckEqualsItsSamplesCheckedOneByOne)
{
    int near_limit = 0;
    for (uint32_t seed = 1; seed <= 8; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        const int W = 100 + 13 * int(seed), H = 20 + 7 * int(seed % 4);
        stagekit::Stage s(W, H, seed);
        std::mt19937 rng(seed);
        for (size_t i = 0; i < s.map.size(); ++i) {
            s.map[i] = uint16_t((s.map[i] & 0x3F80) | (rng() % 5));
            s.put_rom16(s.desc + 8 + 2 * uint32_t(i), s.map[i]);
        }
        const int scroll_x = int(rng() % 1024), scroll_y = int(rng() % 512);
        s.show(int(rng() % uint32_t(W)), int(rng() % uint32_t(H + 40)) - 20, scroll_x, scroll_y);
        TileGen gen;
        gen.regs = s.regs;
        gen.find_backdrop(s.t.board, true);
        ASSERT_TRUE(gen.backdrop.loaded);
        TileGen::Backdrop& b = gen.backdrop;
        for (int n = 0; n < 6; ++n) {
            const int bank = int(rng() % 11);
            b.screen[bank] = int(b.table[bank]) + int(rng() % 5) - 2;
        }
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

}  // namespace
}  // namespace video
