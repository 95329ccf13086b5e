// The picture's arithmetic without a window: the layer analysis and the
// wide-sky detector, the widened back layer, the letterbox geometry, the
// mirrored back-layer pieces, the CRT colour uniforms, the screen filter's
// weights and the flag atlas's numbering and cells.
#include "host/picture/compose.h"
#include "host/picture/crt.h"
#include "host/picture/flags.h"
#include "host/picture/picture.h"
#include "host/picture/screen_filter.h"
#include "host/picture/wide_sky.h"

#include <SDL3/SDL_surface.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace host {
namespace {

// ARGB, as the tile generator writes its layers.
constexpr uint32_t RED = 0xffff0000u, GREEN = 0xff00ff00u, BLUE = 0xff0000ffu, BLACK = 0xff000000u;

// A 496 x 384 layer painted line by line.
struct Layer {
    std::vector<uint32_t> px = std::vector<uint32_t>(size_t(ARCADE_W) * ARCADE_H, 0);
    Layer& span(int y0, int y1, int x0, int x1, uint32_t c)
    {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                px[size_t(y) * ARCADE_W + size_t(x)] = c;
        return *this;
    }
    Layer& lines(int y0, int y1, uint32_t c) { return span(y0, y1, 0, ARCADE_W, c); }
    const uint32_t* data() const { return px.data(); }
};

TEST(LineCoverage, CountsFullLinesApartAndTheRestsCoverAndEdges)
{
    Layer front;
    front.lines(0, 10, RED)            // ten full lines: not counted in k
        .span(10, 20, 100, 200, BLUE)  // 100 pixels each, away from the edges
        .span(20, 25, 0, 1, GREEN)     // a pixel at x 0
        .span(25, 27, 495, 496, GREEN);  // a pixel at x 495
    front.px[size_t(30) * ARCADE_W + 7] = 0x01000000u;  // alpha 1 is drawn
    const LineCoverage c = cover_lines(front.data());
    EXPECT_EQ(c.k, 374);
    EXPECT_EQ(c.covered, 10 * 100 + 5 + 2 + 1);
    EXPECT_EQ(c.edges, 7);
    EXPECT_TRUE(c.full[0] && c.full[9]);
    EXPECT_FALSE(c.full[10] || c.full[383]);
}

// A stage picture: a HUD band of full lines, the rest barely covered.
LineCoverage stage_lines()
{
    LineCoverage c;
    c.k = 300;
    c.covered = 300 * 100;  // a fifth of each line
    c.edges = 0;
    return c;
}
// The HUD reaches the edges on many lines: not a sky, but covered little.
LineCoverage edgy_lines()
{
    LineCoverage c = stage_lines();
    c.edges = 20;
    return c;
}
// A picture covering most of each line: neither detected nor held.
LineCoverage busy_lines()
{
    LineCoverage c = stage_lines();
    c.covered = 300 * 300;
    return c;
}

TEST(WideSky, DetectionNeedsAStageHalfUncoveredAndFewEdges)
{
    struct Case {
        const char* what;
        LineCoverage lines;
        bool full_screen, select, sky;
    } cases[] = {
        {"a stage", stage_lines(), true, false, true},
        {"no full-screen viewport", stage_lines(), false, false, false},
        {"a select screen", stage_lines(), true, true, false},
        {"twenty edge lines", edgy_lines(), true, false, false},
        {"half covered exactly", [] { LineCoverage c = stage_lines(); c.covered = 300 * 248; return c; }(), true,
         false, false},
        {"just under half", [] { LineCoverage c = stage_lines(); c.covered = 300 * 248 - 1; return c; }(), true,
         false, true},
        {"every line full (k 0)", LineCoverage{}, true, false, false},
    };
    for (const Case& c : cases) {
        WideSky sky;
        EXPECT_EQ(sky.decide(c.lines, c.full_screen, c.select, false), c.sky) << c.what;
    }
}

TEST(WideSky, OfflineOnAtOnceAndHeldTwentyPictures)
{
    WideSky sky;
    EXPECT_TRUE(sky.decide(stage_lines(), true, false, false));
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(sky.decide(edgy_lines(), true, false, false)) << "held picture " << i;
    EXPECT_FALSE(sky.decide(edgy_lines(), true, false, false));
}

TEST(WideSky, HoldEndsAtOnceOnABusyPictureOrAnotherScreen)
{
    WideSky sky;
    ASSERT_TRUE(sky.decide(stage_lines(), true, false, false));
    EXPECT_FALSE(sky.decide(busy_lines(), true, false, false));
    EXPECT_FALSE(sky.decide(edgy_lines(), true, false, false));  // the hold went to 0

    ASSERT_TRUE(sky.decide(stage_lines(), true, false, false));
    EXPECT_FALSE(sky.decide(edgy_lines(), true, true, false));  // a select screen
}

TEST(WideSky, OnlineOnAtTheSecondDetectionAndHeldOnlyAfterEight)
{
    WideSky sky;
    EXPECT_FALSE(sky.decide(stage_lines(), true, false, true)) << "one stray picture is not trusted";
    EXPECT_TRUE(sky.decide(stage_lines(), true, false, true));
    // Two detections give no hold yet: the next picture without one ends it.
    EXPECT_FALSE(sky.decide(edgy_lines(), true, false, true));

    for (int i = 0; i < 8; ++i)
        sky.decide(stage_lines(), true, false, true);
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(sky.decide(edgy_lines(), true, false, true)) << "held picture " << i;
    EXPECT_FALSE(sky.decide(edgy_lines(), true, false, true));
}

TEST(SideRuns, SkyOnTakesTheFullLinesEdgePixelsInRuns)
{
    Layer front, back;
    front.lines(0, 3, RED).lines(3, 5, GREEN).lines(8, 10, GREEN);
    front.px[size_t(9) * ARCADE_W + 495] = BLUE;  // the right edge differs on line 9
    const LineCoverage lines = cover_lines(front.data());
    uint32_t colour = 0;
    std::vector<SideRun> runs;
    side_runs(front.data(), back.data(), lines, true, 0, colour, runs);
    EXPECT_EQ(colour, BLACK);
    EXPECT_EQ(runs, (std::vector<SideRun>{{0, 3, RED}, {3, 5, GREEN}, {8, 10, GREEN}}));
    side_runs(front.data(), back.data(), lines, true, 495, colour, runs);
    EXPECT_EQ(runs, (std::vector<SideRun>{{0, 3, RED}, {3, 5, GREEN}, {8, 9, GREEN}, {9, 10, BLUE}}));
}

TEST(SideRuns, SkyOffGivesTheSideOneColourOnlyWhenEveryLineAgrees)
{
    Layer front, back;
    back.lines(0, 384, BLUE);
    front.span(0, 100, 0, 1, BLUE);  // the front agrees with the back where it is drawn
    const LineCoverage lines = cover_lines(front.data());
    uint32_t colour = 0;
    std::vector<SideRun> runs;
    side_runs(front.data(), back.data(), lines, false, 0, colour, runs);
    EXPECT_EQ(colour, BLUE);
    EXPECT_EQ(runs, (std::vector<SideRun>{{0, 384, BLUE}}));

    for (int odd : {1, 200, 383}) {  // one line differs: the one after line 0, one inside, the last
        SCOPED_TRACE(odd);
        Layer one = front;
        one.span(odd, odd + 1, 0, 1, RED);
        side_runs(one.data(), back.data(), cover_lines(one.data()), false, 0, colour, runs);
        EXPECT_EQ(colour, BLACK);
        EXPECT_EQ(runs, (std::vector<SideRun>{{0, 384, BLACK}}));
    }

    Layer empty;  // nothing drawn on either layer: opaque black
    side_runs(empty.data(), empty.data(), cover_lines(empty.data()), false, 495, colour, runs);
    EXPECT_EQ(colour, BLACK);
}

TEST(WideBack, ArcadeLinesCentredEdgesRepeatedAndMarginsMirrored)
{
    Layer back;
    for (int y = 0; y < ARCADE_H; ++y)
        back.span(y, y + 1, 0, ARCADE_W, 0xff000000u | uint32_t(y));  // each line its own colour
    back.span(0, 384, 0, 1, RED).span(0, 384, 495, 496, GREEN);
    std::vector<uint32_t> wide;
    widen_back(back.data(), wide);
    mirror_margins(wide);
    ASSERT_EQ(wide.size(), size_t(WIDE_W) * WIDE_H);
    const auto at = [&](int x, int y) { return wide[size_t(y) * WIDE_W + size_t(x)]; };
    EXPECT_EQ(at(256, 64), RED);
    EXPECT_EQ(at(300, 64 + 17), 0xff000000u | 17u);
    EXPECT_EQ(at(751, 64), GREEN);
    EXPECT_EQ(at(248, 100), RED);    // eight columns of the first pixel
    EXPECT_EQ(at(247, 100), 0u);     // then transparent
    EXPECT_EQ(at(759, 100), GREEN);
    EXPECT_EQ(at(760, 100), 0u);
    for (int x : {0, 300, 1007}) {
        EXPECT_EQ(at(x, 0), at(x, 127)) << x;
        EXPECT_EQ(at(x, 63), at(x, 64)) << x;
        EXPECT_EQ(at(x, 511), at(x, 384)) << x;
        EXPECT_EQ(at(x, 448), at(x, 447)) << x;
    }
}

TEST(WideBack, FillColourIsTheMeanOfTheDrawnPixels)
{
    std::vector<uint32_t> line(WIDE_W, 0);
    line[10] = 0xff000010u;  // blue 16
    line[20] = 0x80003020u;  // blue 32, green 48, half alpha still counts
    uint32_t colour = 0x12345678u;
    ASSERT_TRUE(line_mean(line.data(), WIDE_W, colour));
    EXPECT_EQ(colour, 0xff001818u);
    std::vector<uint32_t> none(WIDE_W, 0x00ffffffu);
    EXPECT_FALSE(line_mean(none.data(), WIDE_W, colour));
    EXPECT_EQ(colour, 0xff001818u) << "left unchanged";
}

TEST(PictureRects, LetterboxAndTheFourThreePartInside)
{
    struct Case {
        float w, h, aspect;
        float x0, y0, width, height, qx, w43;
    } cases[] = {
        {1920, 1080, 4.0f / 3.0f, 240, 0, 1440, 1080, 240, 1440},   // the 4:3 shape: Q is P
        {1920, 1080, 16.0f / 9.0f, 0, 0, 1920, 1080, 240, 1440},    // fit: 240-pixel sides
        {1024, 1024, 16.0f / 9.0f, 0, 224, 1024, 576, 128, 768},    // bars above and below
        {2560, 1080, 64.0f / 27.0f, 0, 0, 2560, 1080, 560, 1440},   // 21:9
    };
    for (const Case& c : cases) {
        const PictureRects g = picture_rects(c.w, c.h, c.aspect);
        EXPECT_NEAR(g.x0, c.x0, 0.01f) << c.w << "x" << c.h;
        EXPECT_NEAR(g.y0, c.y0, 0.01f);
        EXPECT_NEAR(g.width, c.width, 0.01f);
        EXPECT_NEAR(g.height, c.height, 0.01f);
        EXPECT_NEAR(g.qx, c.qx, 0.01f);
        EXPECT_NEAR(g.w43, c.w43, 0.01f);
        EXPECT_NEAR(g.sx, c.w43 / 496, 1e-4f);
        EXPECT_NEAR(g.sy, c.height / 384, 1e-4f);
    }
}

TEST(MirrorParts, SplitsAtBothEdgesAndFlipsTheOutsideParts)
{
    MirrorPart p[3];
    ASSERT_EQ(mirror_parts(100, 300, 1008, p), 1);
    EXPECT_FLOAT_EQ(p[0].src0, 100);
    EXPECT_FLOAT_EQ(p[0].src1, 300);
    EXPECT_FALSE(p[0].flipped);

    // -50 to 1058: 50 mirrored columns each side.
    ASSERT_EQ(mirror_parts(-50, 1058, 1008, p), 3);
    EXPECT_FLOAT_EQ(p[0].src0, 0);
    EXPECT_FLOAT_EQ(p[0].src1, 50);
    EXPECT_FLOAT_EQ(p[0].at, -50);
    EXPECT_TRUE(p[0].flipped);
    EXPECT_FLOAT_EQ(p[1].src0, 0);
    EXPECT_FLOAT_EQ(p[1].src1, 1008);
    EXPECT_FLOAT_EQ(p[1].at, 0);
    EXPECT_FALSE(p[1].flipped);
    EXPECT_FLOAT_EQ(p[2].src0, 958);
    EXPECT_FLOAT_EQ(p[2].src1, 1008);
    EXPECT_FLOAT_EQ(p[2].at, 1008);
    EXPECT_TRUE(p[2].flipped);

    // Wholly past the end: one mirrored part, x above 1008 reading 2016 - x.
    ASSERT_EQ(mirror_parts(1100, 1200, 1008, p), 1);
    EXPECT_FLOAT_EQ(p[0].src0, 816);
    EXPECT_FLOAT_EQ(p[0].src1, 916);
    EXPECT_FLOAT_EQ(p[0].at, 1100);

    // Further out than a whole texture: the source stays inside it.
    ASSERT_EQ(mirror_parts(-3000, -2500, 1008, p), 1);
    EXPECT_GE(p[0].src0, 0);
    EXPECT_LE(p[0].src1, 1008);
}

// The bands a layer is drawn in cover every row's span and no band of rows
// without one; rows of a band share its columns, and neighbours of nearly
// the same columns are one band.
TEST(SpanBands, CoverEveryRowsSpanAndLeaveOutEmptyBands)
{
    std::vector<RowSpan> spans(100);
    for (int y = 0; y < 100; ++y) {
        RowSpan& s = spans[size_t(y)];
        if (y < 32) {  // the first band: nothing drawn, all open
            s = RowSpan{0, 0, 0, 300};
        } else if (y < 64) {  // a dot in one row only
            s = y == 40 ? RowSpan{100, 110, 0, 300} : RowSpan{0, 0, 0, 300};
        } else if (y < 96) {  // drawn 90..200, shifting by a few columns
            s = RowSpan{90 + y % 3, 200 - y % 5, 0, 0};
        } else {  // the last rows: drawn 80..210, open 5..7
            s = RowSpan{80, 210, 5, 7};
        }
    }
    const std::vector<Band> drawn = span_bands(spans, false);
    // The first band has no drawn row; the dot's band; the last two join.
    ASSERT_EQ(drawn.size(), 2u);
    EXPECT_EQ(drawn[0], (Band{100, 32, 10, 32}));
    EXPECT_EQ(drawn[1], (Band{80, 64, 130, 36}));
    const std::vector<Band> open = span_bands(spans, true);
    ASSERT_EQ(open.size(), 2u);
    EXPECT_EQ(open[0], (Band{0, 0, 300, 64}));
    EXPECT_EQ(open[1], (Band{5, 96, 2, 4}));
    // Every span inside a band, at any band height.
    for (int rows : {1, 7, 32, 200}) {
        SCOPED_TRACE(rows);
        for (bool is_open : {false, true}) {
            const std::vector<Band> bands = span_bands(spans, is_open, rows);
            for (int y = 0; y < 100; ++y) {
                const RowSpan& s = spans[size_t(y)];
                const int a = is_open ? s.open_first : s.drawn_first, b = is_open ? s.open_end : s.drawn_end;
                if (a >= b)
                    continue;
                const bool inside = std::any_of(bands.begin(), bands.end(), [&](const Band& band) {
                    return y >= band.y && y < band.y + band.h && a >= band.x && b <= band.x + band.w;
                });
                EXPECT_TRUE(inside) << "row " << y;
            }
        }
    }
}

TEST(CrtColours, UniformsCarryTheMatrixTimesBrightnessAndTheDecodingGamma)
{
    const ColourUniforms off = colour_uniforms(0, 100, 100);
    EXPECT_EQ(off, (ColourUniforms{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}));

    // Brightness 150: 1.5^2.2 = 2.4400 in linear light.
    const ColourUniforms bright = colour_uniforms(1, 150, 100);
    EXPECT_NEAR(bright[0], 1.3272128f * 2.4400f, 1e-3f);
    EXPECT_NEAR(bright[10], 1.4076564f * 2.4400f, 1e-3f);
    EXPECT_FLOAT_EQ(bright[3], 2.5f);  // the Marrik tube's own gamma
    EXPECT_FLOAT_EQ(bright[7], 0);
    EXPECT_FLOAT_EQ(bright[11], 0);

    EXPECT_NEAR(colour_uniforms(3, 100, 200)[3], 1.1f, 1e-6f);  // sRGB presets decode with 2.2 / 2
    EXPECT_FLOAT_EQ(colour_uniforms(3, 100, 100)[3], 0);        // else the sRGB curve
    EXPECT_NEAR(colour_uniforms(2, 100, 50)[3], 4.5f, 1e-5f);   // 2.25 / 0.5
    EXPECT_EQ(colour_uniforms(9, 100, 100), off) << "an unknown preset is Off";
    EXPECT_EQ(sizeof(ColourUniforms), 48u);
}

// White through each preset at brightness 100: the 6500 K ones share the
// sRGB output's white point, so white stays white; the 9300 K ones (the
// arcade tube, the Sony monitor, Japan's NTSC) all turn it into one bluer
// white.
TEST(CrtColours, The6500KPresetsKeepWhiteThe9300KOnesShareABluerWhite)
{
    const auto white = [](int preset) {
        const ColourUniforms u = colour_uniforms(preset, 100, 100);
        return std::array<float, 3>{u[0] + u[1] + u[2], u[4] + u[5] + u[6], u[8] + u[9] + u[10]};
    };
    for (int preset : {0, 4, 5}) {
        SCOPED_TRACE(preset);
        for (float c : white(preset))
            EXPECT_NEAR(c, 1.0f, 1e-5f);
    }
    const std::array<float, 3> arcade = white(1);
    EXPECT_LT(arcade[0], arcade[1]);
    EXPECT_LT(arcade[1], arcade[2]);
    for (int preset : {2, 3}) {
        SCOPED_TRACE(preset);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(white(preset)[size_t(c)], arcade[size_t(c)], 1e-5f);
    }
}

TEST(ScreenFilter, ScanlineWeightsFollowTheOutputLinesPerArcadeLine)
{
    // 1080 lines: 2.8125 a line, three output lines each; depth -0.875 x 0.6.
    EXPECT_NEAR(scanline_depth(1080, 1), -0.525f, 1e-5f);
    EXPECT_NEAR(scanline_depth(1080, 2), -0.875f * 0.45f, 1e-5f);
    EXPECT_NEAR(scanline_weight(1, 1080, 1), 1.0f, 1e-6f) << "the middle line of a triple";
    EXPECT_NEAR(scanline_weight(0, 1080, 1), 1 - 0.525f * 0.5f, 1e-5f);  // phase 1/6: sin = -0.5
    // 576 lines (1.5 a line): no scanlines even with the filter on.
    for (int i = 0; i < 6; ++i)
        EXPECT_FLOAT_EQ(scanline_weight(i, 576, 1), 1.0f) << i;
    // 768 lines: two a line, the second keeps 1, the first takes the full depth.
    EXPECT_NEAR(scanline_weight(0, 768, 1), 1 + scanline_depth(768, 1), 1e-6f);
    EXPECT_NEAR(scanline_weight(1, 768, 1), 1.0f, 1e-6f);
}

TEST(ScreenFilter, CrtMaskStripesAndVignette)
{
    // Centre of a 300 x 576 picture (no scanlines): x 150 is a red column.
    EXPECT_NEAR(filter_factor(150, 288, 300, 576, 2, 0), 1.0f, 1e-4f);
    EXPECT_NEAR(filter_factor(150, 288, 300, 576, 2, 1), 0.78f, 1e-4f);
    EXPECT_NEAR(filter_factor(151, 288, 300, 576, 2, 1), 1.0f, 1e-4f);
    // A corner: q = min(((1 - 1/300)^2 + (1 - 1/576)^2) x 0.5, 1), 1 - 0.22 q^2.
    const float u = 1 - 1.0f / 300, v = 1 - 1.0f / 576;
    const float q = std::min((u * u + v * v) * 0.5f, 1.0f);
    EXPECT_NEAR(filter_factor(299, 575, 300, 576, 2, 2), 1 - 0.22f * q * q, 1e-4f);
    // The gain gives back what the mask takes, by 40 % at most.
    const float gain = filter_gain(300, 576, 2);
    EXPECT_GT(gain, 1.1f);
    EXPECT_LT(gain, 1.3f);
    std::vector<uint32_t> px(size_t(3) * 2);
    filter_pixels(px.data(), 3, 2, 2, 127.5f);  // 2 lines of 384 arcade lines: no scanlines
    EXPECT_EQ(px[0] >> 24, 0xffu);
    // Pixel (0, 0): q = ((2/3)^2 + (1/2)^2) x 0.5 = 0.3472, vignette 0.97348;
    // red 0.97348 x 127.5 + 0.5 = 124.6, green and blue also x 0.78: 97.3.
    EXPECT_EQ((px[0] >> 16) & 0xff, 124u);
    EXPECT_EQ((px[0] >> 8) & 0xff, 97u);
    EXPECT_EQ(px[0] & 0xff, 97u);
}

TEST(Flags, CodesNumberedInTheAtlasOrder)
{
    EXPECT_EQ(flag_number("ad"), 0);
    EXPECT_EQ(flag_number("ae"), 1);
    EXPECT_EQ(flag_number("xx"), 251);  // column 11 of row 12
    EXPECT_EQ(flag_number("XX"), 251);
    EXPECT_EQ(flag_number("zw"), 256);
    EXPECT_EQ(flag_number("DE"), flag_number("de"));
    EXPECT_EQ(flag_number("zz"), -1);
    EXPECT_EQ(flag_number("deu"), -1);
    EXPECT_EQ(flag_number("d"), -1);
    EXPECT_EQ(flag_number(""), -1);
    EXPECT_EQ(flag_number("d "), -1);
}

// Cells of 50 x 38 pixels, twenty a row, each flag at (1, 1) in its cell; a
// code whose cell lies past the atlas has none.
TEST(Flags, EachCodesFlagAtItsCellInTheAtlas)
{
    struct Case {
        int atlas_w, atlas_h;
        const char* code;
        bool found;
        int x, y;
    };
    // The whole atlas is 20 columns of 50 and 13 rows of 38; one a pixel
    // short each way loses its last column and its last row.
    const Case cases[] = {
        {1000, 494, "ad", true, 1, 1},    {1000, 494, "ae", true, 51, 1},    {1000, 494, "be", true, 951, 1},
        {1000, 494, "bf", true, 1, 39},   {1000, 494, "xx", true, 551, 457}, {1000, 494, "ZW", true, 801, 457},
        {1000, 494, "zz", false, 0, 0},   {1000, 494, "", false, 0, 0},      {999, 493, "ad", true, 1, 1},
        {999, 493, "be", false, 0, 0},    {999, 493, "us", true, 901, 419},  {999, 493, "uz", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.code) + " in " + std::to_string(c.atlas_w) + " x " + std::to_string(c.atlas_h));
        SDL_Surface* atlas = SDL_CreateSurface(c.atlas_w, c.atlas_h, SDL_PIXELFORMAT_ABGR8888);
        ASSERT_NE(atlas, nullptr);
        int x = -1, y = -1;
        EXPECT_EQ(flag_cell(*atlas, c.code, x, y), c.found);
        if (c.found) {
            EXPECT_EQ(x, c.x);
            EXPECT_EQ(y, c.y);
        }
        SDL_DestroySurface(atlas);
    }
}

}  // namespace
}  // namespace host
