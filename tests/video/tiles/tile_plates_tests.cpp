// Screen-aligned pictures (edge rules) and the select screen's plates.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "video/tile_kit.h"
#include "video/tiles/tile_gen.h"

namespace video {
namespace {

// Every pixel of the raster pictures distinct, so any misplaced copy shows.
void number(TileGen& gen)
{
    for (size_t i = 0; i < gen.back.size(); ++i) {
        gen.back[i] = 0xFF000000u | uint32_t(i);
        gen.front[i] = 0xFE000000u | uint32_t(i);
    }
    for (size_t i = 0; i < gen.wide.size(); ++i)
        gen.wide[i] = 0xFD000000u | uint32_t(i);
}

TEST(TileAligned, ScreenPicturesDropTheMarginAndRepeatTheLastRowAndColumn)
{
    TileGen gen;
    number(gen);
    std::vector<uint32_t> back, front, wide, tall;
    gen.aligned(back, front);
    gen.aligned_wide(wide);
    gen.aligned_tall(tall);
    ASSERT_EQ(back.size(), 496u * 384);
    ASSERT_EQ(wide.size(), 1008u * 384);
    ASSERT_EQ(tall.size(), 1008u * 512);
    // screen (x, y) <- raster (min(x, 493) + 2, min(y, 381) + 2)
    struct Case {
        int x, y, rx, ry;
    } cases[] = {{0, 0, 2, 2}, {493, 0, 495, 2}, {494, 5, 495, 7}, {495, 381, 495, 383}, {10, 382, 12, 383}, {0, 383, 2, 383}};
    for (const Case& c : cases) {
        EXPECT_EQ(back[size_t(c.y) * 496 + c.x], gen.back[size_t(c.ry) * 496 + c.rx]) << c.x << "," << c.y;
        EXPECT_EQ(front[size_t(c.y) * 496 + c.x], gen.front[size_t(c.ry) * 496 + c.rx]) << c.x << "," << c.y;
    }
    struct WideCase {
        int x, y, rx, ry;
    } wides[] = {{0, 0, 2, 2}, {1005, 0, 1007, 2}, {1006, 10, 1007, 12}, {1007, 381, 1007, 383}, {7, 383, 9, 383}};
    for (const WideCase& c : wides)
        EXPECT_EQ(wide[size_t(c.y) * 1008 + c.x], gen.wide[size_t(c.ry) * 1008 + c.rx]) << c.x << "," << c.y;
    // Tall: screen row y at row y + 64; mirrored bands above and below.
    auto tall_row = [&](int r) { return std::vector<uint32_t>(tall.begin() + r * 1008, tall.begin() + (r + 1) * 1008); };
    auto wide_row = [&](int y) { return std::vector<uint32_t>(wide.begin() + y * 1008, wide.begin() + (y + 1) * 1008); };
    for (int y : {0, 1, 200, 381, 382, 383})
        EXPECT_EQ(tall_row(y + 64), wide_row(y)) << y;
    struct Mirror {
        int row, same_as;
    } mirrors[] = {{63, 64}, {0, 127}, {62, 65}, {448, 447}, {447, 445}, {446, 445}, {511, 384}, {449, 446}};
    for (const Mirror& m : mirrors)
        EXPECT_EQ(tall_row(m.row), tall_row(m.same_as)) << m.row;
    // The plate picture by the same rules, its pixels (each colour of a row
    // distinct) converted with the line's colour tables.
    for (size_t i = 0; i < gen.plate.size(); ++i)
        gen.plate[i] = 0x80000000u | uint32_t(i & 0x7FFF);
    std::vector<uint32_t> plate, plate_wide;
    gen.aligned_plate(plate, plate_wide);
    ASSERT_EQ(plate.size(), 496u * 384);
    auto at = [&](int x, int y) { return plate[size_t(y) * 496 + size_t(x)]; };
    for (int y : {0, 200, 380, 381, 382, 383}) {
        for (int x : {0, 300, 492, 493, 494, 495})
            EXPECT_EQ(at(x, y), at(std::min(x, 493), std::min(y, 381))) << x << "," << y;
        EXPECT_NE(at(492, y), at(493, y)) << y;
        EXPECT_NE(at(493, std::min(y, 380)), at(493, std::min(y, 380) + 1)) << y;
    }
    // Bit 15 (layers 2 and 3) takes the line's second offsets, else its
    // first: grey 10 (82 a channel) with +32 on blue or -32 on red.
    gen.plate_offsets[102][0] = 0x000010;
    gen.plate_offsets[102][1] = 0xF00000;
    gen.plate[size_t(102) * 496 + 12] = 0x80000000u | tilekit::Tiles::rgb(10, 10, 10);
    gen.plate[size_t(102) * 496 + 13] = 0x80008000u | tilekit::Tiles::rgb(10, 10, 10);
    gen.aligned_plate(plate, plate_wide);
    EXPECT_EQ(at(10, 100), 0xFF525272u);
    EXPECT_EQ(at(11, 100), 0xFF325252u);
}

// A synthetic select layout on layer 0: a block of solid tiles (the plates),
// a lone solid tile in an empty area, a solid tile among mixed ones, and
// two pairs of solid tiles.
struct SelectScreen {
    tilekit::Tiles t;
    uint32_t regs[64] = {};
    static constexpr uint16_t SOLID = 0x21, MIXED = 0x22, EMPTY = 0x23;  // tiles; palette block 0x20

    SelectScreen()
    {
        t.fill4(SOLID, 1);
        t.fill4(MIXED, 1);
        t.pixel4(MIXED, 3, 3, 0);
        t.fill4(EMPTY, 0);
        t.colour(0x20, tilekit::TRANSPARENT);
        t.colour(0x21, tilekit::Tiles::rgb(20, 10, 5));
        for (int r = 0; r < 64; ++r)
            for (int c = 0; c < 64; ++c)
                t.map(0, r, c, EMPTY | 0x20);
        for (int r = 10; r < 13; ++r)
            for (int c = 1; c < 6; ++c)
                t.map(0, r, c, SOLID | 0x20);
        t.map(0, 20, 30, SOLID | 0x20);
        t.map(0, 30, 10, SOLID | 0x20);
        for (int c = 9; c <= 11; ++c)
            for (int r = 29; r <= 31; ++r)
                if (!(r == 30 && c == 10))
                    t.map(0, r, c, ((r == 29 && c != 11) ? SOLID : MIXED) | 0x20);
        // Two pairs of solid tiles: side by side, one above the other.
        t.map(0, 40, 20, SOLID | 0x20);
        t.map(0, 40, 21, SOLID | 0x20);
        t.map(0, 44, 20, SOLID | 0x20);
        t.map(0, 45, 20, SOLID | 0x20);
        for (int y = 0; y < 384; ++y)
            t.split(y, 0xFFFF0000);
        regs[8] = 1 << 12 | 1 << 8;  // layer 0: 4 bits per pixel, in front
        regs[24] = 0x80000000;
        regs[16] = 0x000002;         // +4 on blue
    }
    void frame(TileGen& gen)
    {
        gen.clear();
        for (unsigned y = 0; y < 384; ++y)
            gen.line(t.board, y, regs);
    }
};

TEST(TilePlates, SolidBlocksArePlatesLoneAndMixedSurroundedTilesAreNot)
{
    SelectScreen s;
    TileGen gen;
    gen.plates_on = 1;
    s.frame(gen);
    const uint32_t want = 0x80000000u | tilekit::Tiles::rgb(20, 10, 5);
    auto at = [&](int x, int y) { return gen.plate[size_t(y) * 496 + x]; };
    struct Case {
        int x, y;
        uint32_t plate;
    } cases[] = {
        {8, 80, want},  {47, 103, want}, {20, 90, want},  // the block, corners included
        {7, 80, 0},     {48, 90, 0},                      // beside it
        {240, 160, 0},                                    // the lone solid tile
        {80, 240, 0},                                     // solid among mixed tiles
        {72, 232, want},                                  // two solid neighbours against one mixed
        {80, 232, 0},                                     // two solid neighbours against three mixed
        {164, 324, want}, {172, 324, want},               // a pair side by side: each the other's neighbour
        {164, 356, want}, {164, 364, want},               // a pair one above the other
    };
    for (const Case& c : cases)
        EXPECT_EQ(at(c.x, c.y), c.plate) << c.x << "," << c.y;

    // The aligned plate picture converts with the line's colour offsets.
    std::vector<uint32_t> out, wide_out;
    gen.aligned_plate(out, wide_out);
    EXPECT_TRUE(wide_out.empty());
    const uint32_t argb = 0xFF000000u | 164u << 16 | 82u << 8 | (41u + 4);
    EXPECT_EQ(out[size_t(80 - 2) * 496 + (8 - 2)], argb);
    EXPECT_EQ(out[size_t(80 - 2) * 496 + (7 - 2)], 0u);
}

TEST(TilePlates, UnchangedLinesOutsideTheBandAreLeftAlone)
{
    SelectScreen s;
    TileGen gen;
    gen.plates_on = 1;
    s.frame(gen);  // the first frame refreshes everything
    gen.plates_fresh = 0;
    gen.plate[size_t(90) * 496 + 8] = 0x12345678;  // line 90: band 3
    gen.plate[size_t(30) * 496 + 8] = 0x12345678;  // line 30: band 1, refreshed on the next frame
    s.frame(gen);
    EXPECT_EQ(gen.plate_phase, 1);
    EXPECT_EQ(gen.plate[size_t(90) * 496 + 8], 0x12345678u);
    EXPECT_EQ(gen.plate[size_t(30) * 496 + 8], 0u);
    // A changed map row refreshes the lines that show it (and its neighbours).
    s.t.map(0, 11, 40, SelectScreen::SOLID | 0x20);
    s.frame(gen);
    EXPECT_EQ(gen.plate[size_t(90) * 496 + 8], 0x80000000u | tilekit::Tiles::rgb(20, 10, 5));
    // The tiles of a changed row are judged again (where the lines are
    // refreshed: near the edges): a lone solid tile written there is no
    // plate, a block of four is.
    const uint32_t plate = 0x80000000u | tilekit::Tiles::rgb(20, 10, 5);
    s.t.map(0, 20, 1, SelectScreen::SOLID | 0x20);
    s.t.map(0, 25, 60, SelectScreen::SOLID | 0x20);
    for (int r = 20; r < 22; ++r)
        for (int c = 58; c < 60; ++c)
            s.t.map(0, r, c, SelectScreen::SOLID | 0x20);
    s.frame(gen);
    EXPECT_NE(gen.plate_phase, 0);
    EXPECT_EQ(gen.plate[size_t(160) * 496 + 10], 0u);
    EXPECT_EQ(gen.plate[size_t(200) * 496 + 482], 0u);
    EXPECT_EQ(gen.plate[size_t(170) * 496 + 470], plate);
    // A solid tile written below the lone one at row 20, and one above the
    // lone one at row 25: the rows next to a changed one are judged again,
    // and the lone tiles are plates now.
    s.t.map(0, 21, 1, SelectScreen::SOLID | 0x20);
    s.t.map(0, 24, 60, SelectScreen::SOLID | 0x20);
    s.frame(gen);
    ASSERT_NE(gen.plate_phase, 160 / 24);
    ASSERT_NE(gen.plate_phase, 200 / 24);
    EXPECT_EQ(gen.plate[size_t(160) * 496 + 10], plate);
    EXPECT_EQ(gen.plate[size_t(200) * 496 + 482], plate);
    // A palette change judges every tile again: with the see-through colour
    // made opaque the mixed tiles around the solid one of map row 30 are
    // solid too, and it is a plate now. (A write to the row first has its
    // lines judged, all of them while the select screen is fresh.)
    gen.plates_fresh = 1;
    s.t.map(0, 30, 50, SelectScreen::MIXED | 0x20);
    s.frame(gen);
    EXPECT_EQ(gen.plate[size_t(240) * 496 + 81], 0u);
    s.t.colour(0x20, tilekit::Tiles::rgb(1, 1, 1));
    s.frame(gen);
    EXPECT_EQ(gen.plate[size_t(240) * 496 + 81], plate);
}

TEST(TilePlates, WidePlatesDrawEveryLayerPastTheEdges)
{
    SelectScreen s;
    s.regs[24] = 0x80000000 | 8;  // layer 0 scrolled 8 to the right
    TileGen gen;
    gen.plates_on = 1;
    gen.plates_wide = 1;
    s.frame(gen);
    // Raster x = -8 shows plane x 0: map column 0, row 10 is empty; x = -1 shows column 0 too.
    // Plane column 8 (map column 1, the block) is at raster x 0.
    const uint32_t argb = 0xFF000000u | 164u << 16 | 82u << 8 | (41u + 4);
    EXPECT_EQ(gen.plate_wide[size_t(80) * 1008 + 256 + 0], argb);
    EXPECT_EQ(gen.plate_wide[size_t(80) * 1008 + 256 - 1], 0u);
    // Past the right edge the plane wraps: raster 512 shows plane 520, map column 1 again.
    EXPECT_EQ(gen.plate_wide[size_t(80) * 1008 + 256 + 512], argb);
    EXPECT_EQ(gen.plate_wide[size_t(80) * 1008 + 256 + 511], 0u);
    std::vector<uint32_t> out, wide_out;
    gen.aligned_plate(out, wide_out);
    ASSERT_EQ(wide_out.size(), 1008u * 384);
    EXPECT_EQ(wide_out[size_t(78) * 1008 + 256 - 2], argb);
    EXPECT_EQ(wide_out[size_t(78) * 1008 + 1006], 0u);
    EXPECT_EQ(wide_out[size_t(78) * 1008 + 1007], 0u);
}

}  // namespace
}  // namespace video
