// The wide picture past the screen's edges against the truth: a stage map
// wider than the name table, shown through layer 3 as the camera pans, must
// be continued with the map's own pixels once the backdrop is found.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

#include "stage_kit.h"
#include "video/tiles/tile_gen.h"

namespace video {
namespace {

// Layer 3 with the camera at world pixel (cam_x, cam_y): the game keeps the
// name table as a ring, 64 columns of the map around the camera.
void camera(stagekit::Stage& s, int cam_x, int cam_y)
{
    const int col = cam_x >> 3;
    const int x0 = ((col - (col & 63)) % s.width + s.width) % s.width;
    s.show(x0, (cam_y >> 3) - 1, cam_x & 511, 8 + (cam_y & 7));
}

// One frame of every line.
void draw_frame(stagekit::Stage& s, TileGen& gen)
{
    gen.clear();
    for (unsigned y = 0; y < 384; ++y)
        gen.line(s.t.board, y, s.regs);
}

// The test stage with its camera at (cam_x, cam_y), one frame drawn.
struct DrawnStage {
    stagekit::Stage s;
    TileGen gen;
    const int cam_x, cam_y;
    DrawnStage(int x, int y) : s(200, 60), cam_x(x), cam_y(y)
    {
        camera(s, cam_x, cam_y);
        draw_frame(s, gen);
    }
};

int wrong_margin_pixels(const stagekit::Stage& s, const TileGen& gen, int cam_x, int cam_y)
{
    int wrong = 0;
    for (int y = 0; y < 384; ++y)
        for (int x = -256; x < 752; ++x) {
            if (x == 0)
                x = 496;
            if (gen.wide[size_t(y) * 1008 + size_t(x + 256)] != s.truth(cam_x + x, cam_y + y))
                ++wrong;
        }
    return wrong;
}

TEST(WideBackdrop, ACameraPanKeepsTheMarginsEqualToTheMap)
{
    stagekit::Stage s(200, 60);
    TileGen gen;
    int learned = -1, bad_frames = 0;
    const int frames = 300;
    for (int f = 0; f < frames; ++f) {
        const int cam_x = 40 + 5 * f, cam_y = 64;  // 1500 pixels: the map wraps at 1600
        camera(s, cam_x, cam_y);
        s.t.board.frame_count = uint64_t(f);
        draw_frame(s, gen);
        const int wrong = wrong_margin_pixels(s, gen, cam_x, cam_y);
        if (wrong == 0 && learned < 0)
            learned = f;
        if (wrong && learned >= 0) {
            ++bad_frames;
            if (bad_frames < 4)
                ADD_FAILURE() << "frame " << f << ": " << wrong << " wrong pixels past the edges";
        }
    }
    std::printf("the margins matched the map from frame %d of %d\n", learned, frames);
    EXPECT_GE(learned, 0);
    EXPECT_LE(learned, 1);
    EXPECT_EQ(bad_frames, 0);
    EXPECT_TRUE(gen.backdrop.found);
}

// Layer 3's guesses past the edges, and what its memory saw, from frames
// while no stage map was known give way to the map as soon as it is: the
// stage variable now names a stage whose descriptor passes, and the tile
// memory is unchanged (the guesses could be kept: the board's line count
// moves on) or the camera has moved on 40 pixels (the memory holds places
// past the edges now).
TEST(WideBackdrop, WhatWasMadeBeforeTheMapWasKnownGivesWayToIt)
{
    for (int moved : {0, 40}) {
        SCOPED_TRACE(testing::Message() << "the camera moved " << moved);
        stagekit::Stage s(200, 60);
        camera(s, 300, 100);
        const uint32_t var = 0x100000 - s.p.stage_var_offset;
        s.put_ram16(var, 8);  // no descriptor listed
        TileGen gen;
        auto frame = [&] {
            gen.clear();
            for (unsigned y = 0; y < 384; ++y) {
                ++s.t.board.tile_line;
                gen.line(s.t.board, y, s.regs);
            }
        };
        frame();
        ASSERT_FALSE(gen.backdrop.loaded);
        EXPECT_GT(wrong_margin_pixels(s, gen, 300, 100), 0);
        s.put_ram16(var, uint32_t(s.stage));
        if (moved)
            camera(s, 300 + moved, 100);
        s.t.board.frame_count = 1;
        frame();
        ASSERT_TRUE(gen.backdrop.found);
        EXPECT_EQ(wrong_margin_pixels(s, gen, 300 + moved, 100), 0);
    }
}

TEST(WideBackdrop, SkyRowsAboveAndBelowTheScreenComeFromTheMap)
{
    DrawnStage d(300, 100);
    stagekit::Stage& s = d.s;
    TileGen& gen = d.gen;
    const int cam_x = d.cam_x, cam_y = d.cam_y;
    ASSERT_TRUE(gen.backdrop.found);
    std::vector<uint32_t> tall;
    gen.aligned_tall(tall);
    const std::vector<uint32_t> before = tall;
    gen.sky_past(s.t.board, 64, 64, tall);
    // Screen pixel (x, y) is raster (x + 2, y + 2), world (cam + raster).
    int wrong = 0;
    for (int y = -64; y < 448; ++y) {
        if (y >= -2 && y < 382)
            continue;
        for (int x = -256; x < 750; ++x)
            wrong += tall[size_t(y + 64) * 1008 + size_t(x + 256)] != s.truth(cam_x + x + 2, cam_y + y + 2);
    }
    EXPECT_EQ(wrong, 0);
    // The screen's own rows are left as they were.
    EXPECT_TRUE(std::equal(tall.begin() + 64 * 1008, tall.begin() + 445 * 1008, before.begin() + 64 * 1008));
    // The two rows just above the screen are the raster's first two lines
    // (which the screen leaves out), their last two pixels repeated.
    for (int y : {-2, -1})
        for (int x = 0; x < 1008; ++x)
            ASSERT_EQ(tall[size_t(y + 64) * 1008 + size_t(x)], gen.wide[size_t(y + 2) * 1008 + size_t(std::min(x, 1005) + 2)])
                << x << ", " << y;
    // Nothing above asked for: the top band stays the mirror aligned_tall made.
    std::vector<uint32_t> again;
    gen.aligned_tall(again);
    gen.sky_past(s.t.board, 0, 0, again);
    EXPECT_TRUE(std::equal(again.begin(), again.begin() + 64 * 1008, before.begin()));
    EXPECT_FALSE(std::equal(again.begin() + 446 * 1008, again.begin() + 448 * 1008, before.begin() + 446 * 1008));
}

// The rows past the screen follow layer 3 as the control word draws it:
// layer 2 in front or at 4 bits per pixel (layer 2 is off) leaves them
// coming from the map; layer 3 in front (the back picture shows nothing of
// it) leaves the mirrored bands as they were.
TEST(WideBackdrop, SkyRowsFollowLayerThreesOwnControlBits)
{
    const struct {
        uint32_t control;
        bool from_map;
    } cases[] = {
        {1u << 10, true},
        {1u << 14, true},
        {1u << 12, true},
        {1u << 11, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "control " << std::hex << c.control);
        stagekit::Stage s(200, 60);
        camera(s, 300, 100);
        s.regs[8] = c.control;
        TileGen gen;
        draw_frame(s, gen);
        std::vector<uint32_t> tall;
        gen.aligned_tall(tall);
        const std::vector<uint32_t> before = tall;
        gen.sky_past(s.t.board, 64, 64, tall);
        int from_map = 0;
        for (int y : {-64, -3, 382, 447})
            for (int x = -256; x < 750; ++x)
                from_map += tall[size_t(y + 64) * 1008 + size_t(x + 256)] == s.truth(300 + x + 2, 100 + y + 2);
        if (c.from_map) {
            EXPECT_EQ(from_map, 4 * 1006);
        } else {
            EXPECT_TRUE(tall == before);
        }
    }
}

// Under a tile with a see-through pixel the rows past the screen mirror the
// screen's own: the map's rows below it all show its last row's first tile,
// given one here, so every row past the bottom, screen row y, is the
// raster's line 765 - y (screen row y shows raster line y + 2).
TEST(WideBackdrop, RowsPastTheScreenUnderSeeThroughTilesMirrorTheScreen)
{
    stagekit::Stage s(200, 60);
    const uint16_t e = s.entry_at(0, 59);
    s.t.pixel8(e, 0, 0, 0xEE);
    s.t.colour(uint32_t(e & 0x7F00) | 0xEE, tilekit::TRANSPARENT);
    TileGen gen;
    camera(s, 300, 100);
    draw_frame(s, gen);
    ASSERT_TRUE(gen.backdrop.found);
    std::vector<uint32_t> tall;
    gen.aligned_tall(tall);
    gen.sky_past(s.t.board, 0, 64, tall);
    for (int y = 382; y < 448; ++y)
        for (int x = 0; x < 1008; ++x)
            ASSERT_EQ(tall[size_t(y + 64) * 1008 + size_t(x)], gen.wide[size_t(765 - y) * 1008 + size_t(std::min(x, 1005) + 2)])
                << x << ", " << y;
}

// Lines drawn direct give the rows past the screen the raster gives, the
// ones under see-through tiles mirrored from the screen's rows among them.
// The rows past the top come from the map only when the picture's first
// line agrees with it: more than 235 of its 248 samples (every second
// pixel) drawn and equal to the map's. Here `spoilt` of the samples are
// blanked; the pixels between them stay as drawn.
TEST(WideBackdrop, SkyRowsComeFromTheMapWhenMoreThan235SamplesAgree)
{
    for (int spoilt : {12, 13}) {
        SCOPED_TRACE(testing::Message() << spoilt << " samples blanked");
        DrawnStage d(300, 100);
        stagekit::Stage& s = d.s;
        TileGen& gen = d.gen;
        const int cam_x = d.cam_x, cam_y = d.cam_y;
        ASSERT_TRUE(gen.backdrop.found);
        for (int k = 0; k < spoilt; ++k)
            gen.back[size_t(40 * k)] = 0;
        std::vector<uint32_t> tall;
        gen.aligned_tall(tall);
        const std::vector<uint32_t> before = tall;
        gen.sky_past(s.t.board, 64, 0, tall);
        int from_map = 0;
        for (int y = -64; y < -2; ++y)
            for (int x = -256; x < 750; ++x)
                from_map += tall[size_t(y + 64) * 1008 + size_t(x + 256)] == s.truth(cam_x + x + 2, cam_y + y + 2);
        if (spoilt <= 12) {
            EXPECT_EQ(from_map, 62 * 1006);
        } else {
            EXPECT_TRUE(std::equal(tall.begin(), tall.begin() + 62 * 1008, before.begin()));
        }
    }
}

TEST(WideBackdrop, RowsPastTheScreenAreTheSameWhenTheLinesAreDrawnDirect)
{
    stagekit::Stage s(200, 60);
    for (uint32_t i = 0; i < 0x8000; i += 0x100)  // pixel 0 see-through: about a fifth of the tiles
        s.t.colour(i, tilekit::TRANSPARENT);
    camera(s, 300, 100);
    TileGen raster, direct;
    direct.draw_direct(true);
    for (TileGen* gen : {&raster, &direct}) {
        gen->clear();
        for (unsigned y = 0; y < 384; ++y)
            gen->line(s.t.board, y, s.regs);
        ASSERT_TRUE(gen->backdrop.found);
    }
    std::vector<uint32_t> want, back, front, got;
    raster.aligned_tall(want);
    const std::vector<uint32_t> mirrored = want;
    raster.sky_past(s.t.board, 64, 64, want);
    EXPECT_TRUE(want != mirrored);  // the rows past the screen were made
    direct.take_aligned(back, front);
    direct.take_tall(got);
    direct.sky_past(s.t.board, 64, 64, got);
    ASSERT_EQ(got.size(), want.size());
    int differ = 0;
    for (size_t i = 0; i < want.size(); ++i)
        differ += got[i] != want[i];
    EXPECT_EQ(differ, 0);
}

TEST(WideBackdrop, PanoramaOfTheWholeStageFromTheBanksOnScreen)
{
    DrawnStage d(600, 40);
    stagekit::Stage& s = d.s;
    TileGen& gen = d.gen;
    const int cam_x = d.cam_x, cam_y = d.cam_y;
    ASSERT_TRUE(gen.backdrop.found);
    TileGen::Panorama p;
    gen.panorama(s.t.board, p);
    ASSERT_TRUE(p.valid);
    ASSERT_EQ(p.width, 1600);
    ASSERT_EQ(p.height, 480);
    EXPECT_GT(p.from_screen, 0);
    EXPECT_EQ(p.from_screen + p.missing, 200 * 60);
    EXPECT_EQ(p.rom_bank, -1);  // the stage has no ROM picture here
    // Screen pixel (x, y) is raster (x + 2, y + 2): world (cam + raster), and
    // the panorama's (screen_x + x, screen_y + y).
    EXPECT_EQ(p.screen_x, cam_x + 2);
    EXPECT_EQ(p.screen_y, cam_y + 2);
    int checked = 0, wrong = 0;
    for (int wy = 56; wy < 480 - 56; ++wy)
        for (int wx = 0; wx < 1600; ++wx) {
            const uint32_t e = s.map[size_t(wy / 8) * 200 + size_t(wx / 8)];
            if (gen.backdrop.screen[(e >> 7) & 0x7F] < 0)
                continue;
            ++checked;
            wrong += p.pixels[size_t(wy) * 1600 + size_t(wx)] != s.truth(wx, wy);
        }
    EXPECT_GT(checked, 100000);
    EXPECT_EQ(wrong, 0);
    // Tiles of banks the screen did not show get a guessed colour, never nothing.
    EXPECT_EQ(std::count(p.pixels.begin(), p.pixels.end(), 0u), 0);
    EXPECT_NE(p.top_colour, 0u);
    // The same inputs again: the picture is kept.
    const uint64_t version = p.version;
    gen.panorama(s.t.board, p);
    EXPECT_TRUE(p.valid);
    EXPECT_EQ(p.version, version);
    // Any palette entry changed, the first and the last among them: made again.
    for (uint32_t i : {0u, 0x7FFFu}) {
        const uint64_t before = p.version;
        s.t.colour(i, tilekit::Tiles::rgb(7, 19, 29));
        gen.panorama(s.t.board, p);
        EXPECT_NE(p.version, before) << i;
    }
    // Layer 3's colour offsets changed (+8 on blue): made again, bluer.
    const uint64_t before = p.version;
    const uint32_t screen_pixel = p.pixels[size_t(p.screen_y) * 1600 + size_t(p.screen_x)];
    s.regs[17] = 0x000004;
    draw_frame(s, gen);
    gen.panorama(s.t.board, p);
    EXPECT_NE(p.version, before);
    const uint32_t bluer = p.pixels[size_t(p.screen_y) * 1600 + size_t(p.screen_x)];
    EXPECT_EQ(bluer & 0xFFFFFF00u, screen_pixel & 0xFFFFFF00u);
    EXPECT_EQ(bluer & 0xFF, std::min(255u, (screen_pixel & 0xFF) + 8));
}

// The sky above the map and the ground below it: the mean colour of the
// map's edge tile when its bank shows, else of the picture's edge row; the
// fade then brings the edge row to that colour. Every colour one here, so
// both means are it.
TEST(WideBackdrop, PanoramaEdgeColoursAreTheMeanOfTheEdgeTileOrRow)
{
    stagekit::Stage s(200, 60);
    for (uint32_t i = 0; i < 0x8000; ++i)
        s.t.colour(i, tilekit::Tiles::rgb(31, 16, 8));
    // The map's first entry in a bank the screen never shows: the top edge
    // takes the picture's first row.
    s.map[0] = uint16_t(12 << 7 | 5);
    s.put_rom16(s.desc + 8, s.map[0]);
    TileGen gen;
    camera(s, 600, 40);
    draw_frame(s, gen);
    ASSERT_TRUE(gen.backdrop.found);
    ASSERT_LT(gen.backdrop.screen[12], 0);
    ASSERT_GE(gen.backdrop.screen[(s.map[size_t(59) * 200] >> 7) & 0x7F], 0);
    TileGen::Panorama p;
    gen.panorama(s.t.board, p);
    ASSERT_TRUE(p.valid);
    const uint32_t want = 0xFF000000u | 255u << 16 | 131u << 8 | 65u;  // 31, 16 and 8 of 31
    EXPECT_EQ(p.top_colour, want);
    EXPECT_EQ(p.bottom_colour, want);
    for (int x = 0; x < p.width; x += 37) {
        EXPECT_EQ(p.pixels[size_t(x)], want) << x;
        EXPECT_EQ(p.pixels[size_t(p.height - 1) * size_t(p.width) + size_t(x)], want) << x;
    }
    // The picture's first row, not its second: every tile's top pixel row
    // shows colour index 2 and its next row index 3, of other colours.
    for (uint32_t tile = 0x800; tile < 0x800 + 11 * 0x80; ++tile)
        for (int px = 0; px < 8; ++px) {
            s.t.pixel8(tile, 0, px, 2);
            s.t.pixel8(tile, 1, px, 3);
        }
    for (uint32_t i = 0; i < 0x8000; i += 0x100) {
        s.t.colour(i | 2, tilekit::Tiles::rgb(4, 8, 12));
        s.t.colour(i | 3, tilekit::Tiles::rgb(20, 24, 28));
    }
    draw_frame(s, gen);
    gen.panorama(s.t.board, p);
    ASSERT_TRUE(p.valid);
    EXPECT_EQ(p.top_colour, 0xFF000000u | 32u << 16 | 65u << 8 | 98u);  // 4, 8 and 12 of 31
}

// The panorama after one frame with the camera at (cam_x, cam_y).
TileGen::Panorama panorama_seen_from(stagekit::Stage& s, TileGen& gen, int cam_x, int cam_y)
{
    camera(s, cam_x, cam_y);
    draw_frame(s, gen);
    TileGen::Panorama p;
    gen.panorama(s.t.board, p);
    return p;
}

// Each channel's median, over the tiles of a map 200 tiles wide, of the
// mean of their pixel row `wy` (the upper median of the 200).
uint32_t median_of_means(const stagekit::Stage& s, int wy)
{
    uint32_t out = 0xFF000000u;
    for (int sh = 0; sh <= 16; sh += 8) {
        std::vector<uint32_t> ch;
        for (int m = 0; m < 200; ++m) {
            uint32_t sum = 0;
            for (int u = 0; u < 8; ++u)
                sum += s.truth(8 * m + u, wy) >> sh & 0xFF;
            ch.push_back(sum / 8);
        }
        std::sort(ch.begin(), ch.end());
        out |= ch[100] << sh;
    }
    return out;
}

// Tiles of banks the screen never showed, or with a see-through pixel, take
// a colour guessed from the row next to them: each channel's median over
// that row's tiles of the mean of their pixel row nearest, going up from the
// rows below first, then down from the rows above for what is left. Map
// rows 0-9 and 70-79 are of banks never shown, rows 10-69 of banks 0-2,
// which the screen shows.
TEST(WideBackdrop, PanoramaTilesOfBanksNeverShownTakeTheNeighbouringRowsMedian)
{
    stagekit::Stage s(200, 80);
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 200; ++x) {
            const int bank = y < 10 ? 12 : y >= 70 ? 13 : x / 24 % 3;
            uint16_t& e = s.map[size_t(y) * 200 + size_t(x)];
            e = uint16_t(bank << 7 | (e & 0x7F));
            s.put_rom16(s.desc + 8 + 2 * uint32_t(y * 200 + x), e);
        }
    TileGen gen;
    const TileGen::Panorama p = panorama_seen_from(s, gen, 300, 8 * 20);
    ASSERT_TRUE(gen.backdrop.found);
    ASSERT_LT(gen.backdrop.screen[12], 0);
    ASSERT_LT(gen.backdrop.screen[13], 0);
    ASSERT_TRUE(p.valid);
    ASSERT_EQ(p.height, 640);
    const uint32_t up = median_of_means(s, 80), down = median_of_means(s, 8 * 69 + 7);
    ASSERT_NE(up, down);
    // Rows 9 and 70, past the fades.
    for (int x = 0; x < 1600; x += 13) {
        for (int wy = 72; wy < 80; ++wy)
            ASSERT_EQ(p.pixels[size_t(wy) * 1600 + size_t(x)], up) << x << ", " << wy;
        for (int wy = 560; wy < 568; ++wy)
            ASSERT_EQ(p.pixels[size_t(wy) * 1600 + size_t(x)], down) << x << ", " << wy;
    }
}

// A map three rows high (its fades reach 8 pixel rows), its rows of banks
// 0-2, which the screen shows, or of bank 5, whose tiles each have a
// see-through pixel. The middle row of bank 5 takes the colour from the row
// below it, the guess going up first; with the last row of bank 5 too, from
// the row above.
TEST(WideBackdrop, PanoramaGuessesGoUpFromTheRowBelowFirst)
{
    for (bool last_too : {false, true}) {
        SCOPED_TRACE(last_too ? "the last two rows see-through" : "the middle row see-through");
        stagekit::Stage s(200, 3);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 200; ++x) {
                uint16_t& e = s.map[size_t(y) * 200 + size_t(x)];
                e = uint16_t((y == 1 || (y == 2 && last_too) ? 5 : x / 24 % 3) << 7 | (e & 0x7F));
                s.put_rom16(s.desc + 8 + 2 * uint32_t(y * 200 + x), e);
            }
        for (uint32_t tile = 0x800 + 5 * 0x80; tile < 0x800 + 6 * 0x80; ++tile)
            s.t.pixel8(tile, 3, 3, 0xEE);
        s.t.colour(0x0AEE, tilekit::TRANSPARENT);
        s.t.colour(0x4AEE, tilekit::TRANSPARENT);
        TileGen gen;
        const TileGen::Panorama p = panorama_seen_from(s, gen, 300, 0);
        ASSERT_TRUE(gen.backdrop.found);
        ASSERT_TRUE(p.valid);
        ASSERT_EQ(p.height, 24);
        const uint32_t up = median_of_means(s, 16), down = median_of_means(s, 7);
        ASSERT_NE(up, down);
        for (int x = 0; x < 1600; x += 13)
            for (int wy = 8; wy < 16; ++wy)
                ASSERT_EQ(p.pixels[size_t(wy) * 1600 + size_t(x)], last_too ? down : up) << x << ", " << wy;
    }
}

// The fades at the top and the bottom reach 56 rows, and at most a third of
// the picture's height: a map 20 tiles high (160 rows) fades rows 0 to 52
// and 107 to 159. Row k of a fade takes w / 256 of the edge colour, w =
// 256 s(t) rounded, s(t) = t t (3 - 2 t), t = 1 - (k + 0.5) / 56. Both edge
// tiles here show on screen, and the edge colour is the mean of the edge
// tile's pixels.
TEST(WideBackdrop, PanoramaFadesReachAThirdOfAShortMap)
{
    stagekit::Stage s(200, 20);
    TileGen gen;
    camera(s, 0, 24);
    draw_frame(s, gen);
    ASSERT_TRUE(gen.backdrop.found);
    TileGen::Panorama p;
    gen.panorama(s.t.board, p);
    ASSERT_TRUE(p.valid);
    ASSERT_EQ(p.height, 160);
    auto mean = [&](int tx, int ty) {
        uint32_t sum[3] = {};
        for (int v = 0; v < 8; ++v)
            for (int u = 0; u < 8; ++u)
                for (int c = 0; c < 3; ++c)
                    sum[c] += s.truth(8 * tx + u, 8 * ty + v) >> (16 - 8 * c) & 0xFF;
        return std::array<uint32_t, 3>{sum[0] / 64, sum[1] / 64, sum[2] / 64};
    };
    const std::array<uint32_t, 3> top = mean(0, 0), bottom = mean(0, 19);
    int checked = 0;
    for (int k = 50; k <= 55; ++k) {
        SCOPED_TRACE(testing::Message() << "fade row " << k);
        const float t = 1.0f - (float(k) + 0.5f) / 56.0f;
        const uint32_t w = k <= 52 ? uint32_t(std::lround(256.0 * t * t * (3.0 - 2.0 * t))) : 0;
        ASSERT_GT(k <= 52 ? w : 1u, 0u);
        for (int x = 0; x < 16; ++x)
            for (const auto& [row, edge] : {std::pair{k, top}, std::pair{159 - k, bottom}}) {
                const uint32_t e = s.map[size_t(row / 8) * 200 + size_t(x / 8)];
                ASSERT_GE(gen.backdrop.screen[(e >> 7) & 0x7F], 0);
                const uint32_t truth = s.truth(x, row);
                uint32_t want = 0xFF000000u;
                for (int c = 0; c < 3; ++c)
                    want |= ((w * edge[size_t(c)] + (256 - w) * (truth >> (16 - 8 * c) & 0xFF)) >> 8) << (16 - 8 * c);
                EXPECT_EQ(p.pixels[size_t(row) * 1600 + size_t(x)], want) << x << ", " << row;
                ++checked;
            }
    }
    EXPECT_EQ(checked, 6 * 16 * 2);
}

// The panorama anchors on the first of lines 0, 48, 96, 144 and 192 that
// shows the stage map: the program draws its lines straight into the
// pictures it hands over, and must find the same anchor as a generator that
// keeps every raster row.
TEST(WideBackdrop, PanoramaAnchorsOnTheSameLineWhenTheLinesAreDrawnDirect)
{
    struct Case {
        const char* what;
        int map_from;  // lines before it show layer 1's solid tiles over the map
        int screen_y;  // expected: the camera's, whichever line anchors
    } cases[] = {
        {"line 0 shows the map", 0, 40 + 2},
        {"the map from line 48", 48, 40 + 2},
        {"the map from line 150", 150, 40 + 2},
        {"no line of the five shows it", 193, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        stagekit::Stage s(200, 60);
        camera(s, 600, 40);
        for (int r = 0; r < 64; ++r)
            for (int col = 0; col < 64; ++col)
                s.t.map(1, r, col, 0x900);
        uint32_t covered[64];
        std::copy(std::begin(s.regs), std::end(s.regs), covered);
        covered[25] = 0x80000000;
        auto regs_of = [&](unsigned y) { return int(y) < c.map_from ? covered : s.regs; };
        TileGen raster, direct;
        direct.draw_direct(true);
        // Two frames: the first finds the stage map.
        for (int f = 0; f < 2; ++f)
            for (TileGen* gen : {&raster, &direct}) {
                s.t.board.frame_count = uint64_t(f);
                gen->clear();
                for (unsigned y = 0; y < 384; ++y)
                    gen->line(s.t.board, y, regs_of(y));
                gen->empty_unreached_rows();
            }
        std::vector<uint32_t> back, front, tall;
        direct.take_aligned(back, front);
        direct.take_tall(tall);
        ASSERT_TRUE(raster.backdrop.found);
        ASSERT_TRUE(direct.backdrop.found);
        TileGen::Panorama want, got;
        raster.panorama(s.t.board, want);
        direct.panorama(s.t.board, got);
        EXPECT_EQ(want.valid, c.screen_y != 0);
        EXPECT_EQ(got.valid, want.valid);
        if (!want.valid)
            continue;
        EXPECT_EQ(want.screen_x, 600 + 2);
        EXPECT_EQ(want.screen_y, c.screen_y);
        EXPECT_EQ(got.screen_x, want.screen_x);
        EXPECT_EQ(got.screen_y, want.screen_y);
        EXPECT_TRUE(got.pixels == want.pixels);
    }
}

}  // namespace
}  // namespace video
