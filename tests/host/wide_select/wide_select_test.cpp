// The wide select screen's side bands on synthetic 496 x 384 pictures: the
// edge source, band lengths, plate offset, ramps, mirrors, the fill base,
// option 4, the edge mending and the picture hook that runs them, with values
// worked out by hand.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "host/picture/picture.h"
#include "host/temp_folder.h"
#include "host/wide_select/wide_select_lanes.h"
#include "host/wide_select/wide_select_link.h"
#include "wide_select_fixture.h"

namespace {

using namespace wstest;
using wide_select::EdgeSource;

TEST(WideSelectEdgeSource, BridgesShortGapsAlongRowsThenFillsColumns)
{
    Pic plate;
    // Row 10: columns 0 and 4 present, 1 to 3 absent (a gap of 3).
    plate.at(10, 0) = rgb(0, 0, 0);
    plate.at(10, 4) = rgb(100, 40, 8);
    // Row 10: columns 10 and 20 present, 9 absent between: not bridged.
    plate.at(10, 10) = rgb(50, 50, 50);
    plate.at(10, 20) = rgb(90, 90, 90);
    // Column 30: rows 100 and 104 present.
    plate.at(100, 30) = rgb(10, 20, 30);
    plate.at(104, 30) = rgb(50, 20, 0);
    EdgeSource s;
    wide_select::edge_source(plate, 0, s);
    ASSERT_EQ(s.pixels.size(), size_t(494) * 384);
    // trunc(P_c + (P_k - P_c) l / 4 + 0.5)
    EXPECT_EQ(s.at(10, 1), rgb(25, 10, 2));
    EXPECT_EQ(s.at(10, 2), rgb(50, 20, 4));
    EXPECT_EQ(s.at(10, 3), rgb(75, 30, 6));
    // The long gap: each column takes its own marked rows only (here
    // none), so it stays as it was.
    EXPECT_EQ(s.at(10, 15), 0u);
    // Column 30 between its rows, and above and below them.
    EXPECT_EQ(s.at(102, 30), rgb(30, 20, 15));
    EXPECT_EQ(s.at(101, 30), rgb(20, 20, 23));  // 10 + 40/4 + .5; 30 - 30/4 + .5 = 23
    EXPECT_EQ(s.at(0, 30), rgb(10, 20, 30));
    EXPECT_EQ(s.at(383, 30), rgb(50, 20, 0));
    // Columns fill every row, so every row holds content.
    EXPECT_EQ(s.rows[50], 1);
    // Rows flagged by their own pixels.
    EXPECT_EQ(s.rows[10], 1);

    // Side 1 reads from column 493 inward.
    Pic right;
    right.at(7, 493) = rgb(1, 2, 3);
    right.at(7, 491) = rgb(3, 4, 5);
    wide_select::edge_source(right, 1, s);
    EXPECT_EQ(s.at(7, 0), rgb(1, 2, 3));
    EXPECT_EQ(s.at(7, 1), rgb(2, 3, 4));
    EXPECT_EQ(s.at(7, 2), rgb(3, 4, 5));
    // The empty picture holds no rows.
    wide_select::edge_source(Pic{}, 0, s);
    EXPECT_EQ(s.rows[0], 0);
}

TEST(WideSelectBandLengths, StopWhereThePlateEndsOrTheColourLeavesTheEdge)
{
    struct Case {
        const char* what;
        std::function<void(Pic&)> paint;  // band 5 (rows 40 to 47) is examined
        int side, expected;
    };
    const Case cases[] = {
        {"the plate ends at column 40", [](Pic& p) { p.fill(0, 40, 40, 48, rgb(100, 100, 100)); }, 0, 40},
        {"a jump of 300 from the edge colour at 30",
         [](Pic& p) { p.fill(0, 30, 40, 48, rgb(100, 100, 100)).fill(30, 494, 40, 48, rgb(200, 200, 200)); }, 0, 30},
        {"a step of 50 outruns the running mean",
         [](Pic& p) { p.fill(0, 20, 40, 48, rgb(100, 100, 100)).fill(20, 494, 40, 48, rgb(150, 100, 100)); }, 0, 20},
        {"a step of 50 in blue alone", [](Pic& p) {
             p.fill(0, 20, 40, 48, rgb(100, 100, 100)).fill(20, 494, 40, 48, rgb(100, 100, 150));
         }, 0, 20},
        {"a step of 40 is followed", [](Pic& p) {
             p.fill(0, 20, 40, 48, rgb(100, 100, 100)).fill(20, 494, 40, 48, rgb(140, 100, 100));
         }, 0, 160},
        {"5 of 8 rows end at 50", [](Pic& p) {
             p.fill(0, 494, 40, 43, rgb(100, 100, 100)).fill(0, 50, 43, 48, rgb(100, 100, 100));
         }, 0, 50},
        {"4 of 8 rows end at 50: not enough", [](Pic& p) {
             p.fill(0, 494, 40, 44, rgb(100, 100, 100)).fill(0, 50, 44, 48, rgb(100, 100, 100));
         }, 0, 160},
        {"the right side ends 25 columns in", [](Pic& p) { p.fill(469, 494, 40, 48, rgb(60, 60, 60)); }, 1, 25},
    };
    for (const Case& k : cases) {
        Pic plate;
        k.paint(plate);
        EdgeSource s;
        wide_select::edge_source(plate, k.side, s);
        const auto bands = wide_select::band_lengths(s, plate, k.side);
        EXPECT_EQ(bands[5], k.expected) << k.what;
    }
    // Bands with nothing in the plate: -1 (only band 5 painted, but the
    // column fill reaches every row: a plate that is empty gives -1).
    EdgeSource s;
    wide_select::edge_source(Pic{}, 0, s);
    const auto empty = wide_select::band_lengths(s, Pic{}, 0);
    for (int b : empty)
        EXPECT_EQ(b, -1);
}

TEST(WideSelectPlateOffset, UpperMedianOfTheDifferencesAlongTheEdge)
{
    Pic plate, picture;
    plate.all(rgb(100, 100, 100));
    picture.all(rgb(110, 95, 103));
    EXPECT_EQ(wide_select::plate_offset(plate, picture, 0), (std::array<int, 3>{10, -5, 3}));
    // The largest differences either way.
    Pic black, white;
    black.all(rgb(0, 0, 0));
    white.all(rgb(255, 255, 255));
    EXPECT_EQ(wide_select::plate_offset(black, white, 0), (std::array<int, 3>{255, 255, 255}));
    EXPECT_EQ(wide_select::plate_offset(white, black, 1), (std::array<int, 3>{-255, -255, -255}));
    // Half the sampled rows (0, 2, 4 ...) differ by 0, half by 20: the upper median.
    picture.all(rgb(100, 100, 100));
    for (int y = 0; y < H; y += 4)
        picture.fill(0, W, y, y + 1, rgb(120, 100, 100));
    EXPECT_EQ(wide_select::plate_offset(plate, picture, 1)[0], 20);
    // Fewer than 32 samples: 0. One present row gives 16.
    Pic sparse;
    sparse.fill(0, W, 0, 1, rgb(10, 10, 10));
    EXPECT_EQ(wide_select::plate_offset(sparse, picture, 0), (std::array<int, 3>{0, 0, 0}));
    // Pictures of another size.
    EXPECT_EQ(wide_select::plate_offset(plate, Picture(10, 0), 0), (std::array<int, 3>{0, 0, 0}));
}

// The offset of the layers themselves is that of the picture they compose:
// the front where its alpha is not 0, else the back; nothing but zeros
// when either layer is not a picture.
TEST(WideSelectPlateOffset, OfTheLayersAsOfTheirComposedPicture)
{
    Pic plate = textured(100, 90, 80), front, back = textured(120, 60, 90, 99);
    for (int y = 0; y < H; y += 3)
        front.fill(0, 8, y, y + 1, rgb(200, 10, 30)).fill(W - 9, W, y, y + 1, rgb(5, 250, 60));
    front.fill(0, 16, 50, 60, 0x00ffffffu);  // colour without alpha: the back shows
    for (int side : {0, 1}) {
        SCOPED_TRACE(side);
        EXPECT_EQ(wide_select::plate_offset(plate, front, back, side),
                  wide_select::plate_offset(plate, wide_select::compose_2d(front, back), side));
        EXPECT_EQ(wide_select::plate_offset(plate, Picture(10, 0), back, side),
                  wide_select::plate_offset(plate, wide_select::compose_2d(Picture(10, 0), back), side));
    }
}

// Made for the bands' columns only, the edge source is the whole one there,
// 0 past them (made afresh or over a whole one), and its rows are the whole
// picture's: with content anywhere, every row; else the rows the plate left
// words in.
// One present pixel anywhere, the first row's too, fills its column and so
// makes every row hold content, also where only the used columns are made.
TEST(WideSelectEdgeSource, OnePresentPixelOnTheFirstRowMakesEveryRowHoldContent)
{
    for (int side : {0, 1}) {
        SCOPED_TRACE(side);
        Pic plate;
        plate.at(0, side == 0 ? 5 : wide_select::EDGE_W - 1 - 5) = rgb(40, 50, 60);  // edge column 5
        EdgeSource whole, part;
        wide_select::edge_source(plate, side, whole);
        wide_select::edge_source(plate, side, part, wide_select::EDGE_USED);
        for (const EdgeSource* s : {&whole, &part})
            for (int y : {0, 1, 200, H - 1})
                EXPECT_EQ(s->rows[size_t(y)], 1) << y;
        EXPECT_EQ(whole.at(200, 5), rgb(40, 50, 60));
    }
}

TEST(WideSelectEdgeSource, TheBandsColumnsAsTheWholePictureGivesThem)
{
    Pic holes = textured(30, 140, 60, 777);
    for (int y = 0; y < H; y += 3)
        for (int x = 0; x < W; x += (y % 7) + 2)
            holes.at(y, x) = 0x00102030u;  // absent, gaps of up to 8 bridged
    holes.fill(0, 6, 100, 140, 0).fill(150, 175, 0, H, 0).fill(0, W, 300, 310, 0);
    Pic words;  // nothing present, a word left in row 7
    words.at(7, 300) = 0x00000005u;
    for (const Pic* plate : {&holes, &words})
        for (int side : {0, 1}) {
            SCOPED_TRACE(side);
            EdgeSource whole, part;
            wide_select::edge_source(*plate, side, whole);
            wide_select::edge_source(*plate, side, part, wide_select::EDGE_USED);
            EXPECT_EQ(part.rows, whole.rows);
            for (int y = 0; y < H; ++y)
                for (int j = 0; j < wide_select::EDGE_W; ++j)
                    ASSERT_EQ(part.at(y, j), j < wide_select::EDGE_USED ? whole.at(y, j) : 0u) << y << " " << j;
            EdgeSource over = whole;
            wide_select::edge_source(*plate, side, over, wide_select::EDGE_USED);
            EXPECT_EQ(over.pixels, part.pixels);
            EXPECT_EQ(over.rows, part.rows);
        }
    EdgeSource s;
    wide_select::edge_source(words, 0, s, wide_select::EDGE_USED);
    EXPECT_EQ(s.rows[7], 1);
    EXPECT_EQ(s.rows[8], 0);
}

// Runs extend_sides for one option on a plate with the layers equal to it.
Picture extend(int option, const Picture& plate, int w, int screen = 18, const Picture& wide_plate = {},
               wide_select::SideState* state = nullptr)
{
    wide_select::Context cx;
    wide_select::SideState local;
    Picture wide;
    wide_select::extend_sides(cx, option, screen, plate, wide_plate, wide, state ? *state : local, w, plate, plate,
                              1);
    return wide;
}

TEST(WideSelectRamp, StartsAtTheEdgeColourBlendsToNeighboursAndDarkens)
{
    Pic plate;
    plate.all(rgb(201, 101, 51));
    const Picture wide = extend(3, plate, 300);
    ASSERT_EQ(wide.size(), size_t(WW) * H);
    // Darkening factor 0.6: g = 1 - 0.6 min(k / 200, 1).
    EXPECT_EQ(wide_at(wide, 20, 255), rgb(201, 101, 51));
    EXPECT_EQ(wide_at(wide, 20, 155), rgb(140, 70, 35));  // k 100: g 0.7
    EXPECT_EQ(wide_at(wide, 20, 0), rgb(80, 40, 20));     // k 255: g 0.4
    EXPECT_EQ(wide_at(wide, 20, 750), rgb(201, 101, 51));
    EXPECT_EQ(wide_at(wide, 20, 1007), rgb(80, 40, 20));
    // The game's picture stays transparent.
    EXPECT_EQ(wide_at(wide, 20, 256), 0u);
    EXPECT_EQ(wide_at(wide, 20, 749), 0u);

    // Rows 0 to 191 at c0 210, below at 0: row 191's neighbours (181 to 201)
    // are 11 bright and 10 dark rows, A = 110; f = k / 24.
    Pic split;
    split.fill(0, W, 0, 192, rgb(210, 0, 0)).fill(0, W, 192, H, rgb(0, 0, 0));
    const Picture w2 = extend(3, split, 256);
    EXPECT_EQ(c(wide_at(w2, 191, 255), 0), 210);
    EXPECT_EQ(c(wide_at(w2, 191, 255 - 12), 0), int((210 * 0.5 + 110 * 0.5) * (1 - 0.6 * 12 / 200.0)));
    EXPECT_EQ(c(wide_at(w2, 191, 255 - 24), 0), int(110 * (1 - 0.6 * 24 / 200.0)));
}

// A plate whose rows 0 to 15 (bands 0 and 1) have 10 and 12 edge columns
// rising by 2 in c0 from 100, then white; bands 2 and 3 have 10 and 20.
Pic mirror_plate()
{
    Pic p;
    const int lengths[4] = {10, 12, 10, 20};
    for (int b = 0; b < 4; ++b)
        for (int y = 8 * b; y < 8 * b + 8; ++y)
            for (int j = 0; j < 247; ++j) {
                const uint32_t colour = j < lengths[b] ? rgb(100 + 2 * j, 50, 50) : rgb(255, 255, 255);
                p.at(y, j) = colour;
                p.at(y, 493 - j) = colour;
            }
    return p;
}

TEST(WideSelectMirror, RepeatsTheEdgeColumnsReflectedBackAndForth)
{
    const Pic plate = mirror_plate();
    const Picture wide = extend(1, plate, 40);
    // Band 0, L = 10: k 0..9 read columns 0..9, k 10..19 read 9..0, then again.
    const std::map<int, int> expected{{0, 100}, {9, 118}, {10, 118}, {19, 100}, {20, 100}, {25, 110}};
    for (auto [k, c0] : expected) {
        EXPECT_EQ(c(wide_at(wide, 3, 255 - k), 0), c0) << "left k " << k;
        EXPECT_EQ(c(wide_at(wide, 3, 750 + k), 0), c0) << "right k " << k;
    }
    // Band 1 (L 12) joins band 0's segment (|12 - 10| <= 4) and takes the
    // smaller length: period 20, so k 10 reflects to column 9.
    EXPECT_EQ(c(wide_at(wide, 12, 255 - 10), 0), 118);
    // Band 3 (L 20) is a segment of its own: k 10 reads column 10.
    EXPECT_EQ(c(wide_at(wide, 28, 255 - 10), 0), 120);
    // n = 40: the left band ends at column 216, the right one at 791.
    EXPECT_NE(wide_at(wide, 3, 216), 0u);
    EXPECT_EQ(wide_at(wide, 3, 215), 0u);
    EXPECT_NE(wide_at(wide, 3, 791), 0u);
    EXPECT_EQ(wide_at(wide, 3, 792), 0u);

    // w of 0: no left band, and the right band still replaces the picture's
    // two repeated columns.
    const Picture none = extend(1, plate, 0);
    EXPECT_EQ(wide_at(none, 3, 255), 0u);
    EXPECT_EQ(c(wide_at(none, 3, 750), 0), 100);
    EXPECT_EQ(c(wide_at(none, 3, 751), 0), 102);
    EXPECT_EQ(wide_at(none, 3, 752), 0u);
    // w above 256: the whole band.
    const Picture whole = extend(1, plate, 999);
    EXPECT_NE(wide_at(whole, 3, 0), 0u);
    EXPECT_NE(wide_at(whole, 3, 1007), 0u);
}

TEST(WideSelectMirror, SegmentsAreKeptWhileThePictureDarkensAndRemadeWhenItBrightens)
{
    wide_select::Context cx;
    std::vector<std::string> lines;
    cx.switches.log = true;
    cx.log = [&](const std::string& l) { lines.push_back(l); };
    wide_select::SideState st;
    Picture wide;
    Pic plate;
    plate.all(rgb(100, 100, 100));
    const auto run = [&](const Pic& p) {
        wide_select::extend_sides(cx, 1, 18, p, {}, wide, st, 50, p, p, 1);
    };
    run(plate);
    EXPECT_EQ(lines.size(), 2u);  // one line a side
    EXPECT_EQ(lines[0].rfind("(wide select) screen 18 side 0 lum 300 segments 0-384:160\n", 0), 0u) << lines[0];
    Pic darker;
    darker.all(rgb(50, 50, 50));
    run(darker);
    EXPECT_EQ(lines.size(), 2u);
    // 1.25 x 300 + 6 = 381: a luminance of 381 keeps them, 384 remakes them.
    Pic same;
    same.all(rgb(127, 127, 127));
    run(same);
    EXPECT_EQ(lines.size(), 2u);
    Pic brighter;
    brighter.all(rgb(128, 128, 128));
    run(brighter);
    EXPECT_EQ(lines.size(), 4u);
    // Another option remakes them too.
    wide_select::extend_sides(cx, 5, 18, brighter, {}, wide, st, 50, brighter, brighter, 1);
    EXPECT_EQ(lines.size(), 6u);
}

TEST(WideSelectOptions, WidePlatePlateSizesAndTheMirrorRampBlend)
{
    Pic plate;
    plate.all(rgb(10, 10, 10));
    Picture wide_plate(size_t(WW) * H, rgb(1, 2, 3));
    const Picture four = extend(4, plate, 100, 18, wide_plate);
    EXPECT_EQ(wide_at(four, 5, 0), rgb(1, 2, 3));
    EXPECT_EQ(wide_at(four, 5, 255), rgb(1, 2, 3));
    EXPECT_EQ(wide_at(four, 5, 752), rgb(1, 2, 3));
    EXPECT_EQ(wide_at(four, 5, 1007), rgb(1, 2, 3));
    EXPECT_EQ(wide_at(four, 5, 256), 0u);
    EXPECT_EQ(wide_at(four, 5, 751), 0u);
    // Option 4 without the wide plate, and any option without a plate of the
    // right size: all transparent.
    for (const Picture& p : {extend(4, plate, 100), extend(1, Picture(5, 0), 100), extend(2, Picture{}, 100)}) {
        ASSERT_EQ(p.size(), size_t(WW) * H);
        EXPECT_TRUE(std::all_of(p.begin(), p.end(), [](uint32_t v) { return v == 0; }));
    }

    // Option 5 on a uniform plate of c0 200: the mirror darkened by
    // 1 - 0.45 d / 200, eased into a ramp darkened the same way.
    Pic flat;
    flat.all(rgb(200, 200, 200));
    const Picture five = extend(5, flat, 256);
    EXPECT_EQ(c(wide_at(five, 100, 255), 0), 200);
    // d 50: dark = trunc(200 x 0.8875) = 177; ramp = trunc(200 x 0.8875) = 177.
    EXPECT_EQ(c(wide_at(five, 100, 205), 0), 177);
    // d 255: g 0.55 both ways.
    EXPECT_EQ(c(wide_at(five, 100, 0), 0), 110);
}

// Options 1, 3 and 5 draw the same bands again for the same plate picture,
// at every band width.
TEST(WideSelectOptions, TheSamePlateGivesTheSameBandsAgain)
{
    const Pic plate = mirror_plate();
    for (int option : {1, 3, 5})
        for (int w : {0, 40, 85, 256}) {
            SCOPED_TRACE(testing::Message() << "option " << option << " w " << w);
            wide_select::SideState st;
            const Picture first = extend(option, plate, w, 18, {}, &st);
            EXPECT_EQ(extend(option, plate, w, 18, {}, &st), first);
        }
}

// Option 5 on rows that the kept segments leave without one (they were
// made from a plate whose rows below 8 held nothing, and are kept while the
// picture is no brighter): the mirror there is transparent, so those rows
// ease from black into the ramp.
TEST(WideSelectOptions, TheMirrorRampBlendFromRowsWithoutASegment)
{
    Pic words;  // nothing present; only rows 0 to 7 hold words
    words.fill(0, W, 0, 8, 0x00000005u);
    Pic dim;
    dim.all(rgb(2, 2, 2));  // luminance 6: 1.25 x 0 + 6 keeps the segments
    wide_select::SideState st;
    extend(5, words, 256, 18, {}, &st);
    const Picture five = extend(5, dim, 256, 18, {}, &st);
    // Row 3 mirrors: dark = trunc(2 x 1) at d 0.
    EXPECT_EQ(wide_at(five, 3, 255), rgb(2, 2, 2));
    EXPECT_EQ(wide_at(five, 3, 750), rgb(2, 2, 2));
    // Row 100 has no segment: d 0 shows the transparent mirror darkened,
    // d 150 the ramp, trunc(2 x (1 - 0.45 x 0.75)) = 1.
    EXPECT_EQ(wide_at(five, 100, 255), rgb(0, 0, 0));
    EXPECT_EQ(wide_at(five, 100, 750), rgb(0, 0, 0));
    EXPECT_EQ(wide_at(five, 100, 105), rgb(1, 1, 1));
}

TEST(WideSelectBase, RampOffsetByThePictureAndTheGridScreensMiddleRowsBlended)
{
    // Option 2 on its first picture: no fill yet (the screen has not
    // settled), so the base shows: the ramp without darkening, moved by the
    // 2D picture's offset from the plate.
    Pic plate;
    plate.fill(0, W, 0, 192, rgb(100, 100, 100)).fill(0, W, 192, H, rgb(200, 200, 200));
    Pic back;
    back.fill(0, W, 0, 192, rgb(110, 105, 100)).fill(0, W, 192, H, rgb(210, 205, 200));
    wide_select::Context cx;
    wide_select::SideState st;
    Picture wide;
    wide_select::extend_sides(cx, 2, 18, plate, {}, wide, st, 256, Pic{}, back, 7);
    EXPECT_EQ(wide_at(wide, 20, 100), rgb(110, 105, 100));
    EXPECT_EQ(wide_at(wide, 300, 900), rgb(210, 205, 200));
    EXPECT_EQ(st.base_frame, 7u);
    EXPECT_EQ(st.base_key, 18);
    EXPECT_EQ(st.base_width, 256);

    // Screen 19 has key 20: rows 68 to 261 blend from row 67 to row 262.
    wide_select::SideState grid;
    wide_select::extend_sides(cx, 2, 19, plate, {}, wide, grid, 256, plate, plate, 7);
    EXPECT_EQ(grid.base_key, 20);
    EXPECT_EQ(c(wide_at(wide, 67, 100), 0), 100);
    EXPECT_EQ(c(wide_at(wide, 262, 100), 0), 200);
    EXPECT_EQ(c(wide_at(wide, 164, 100), 0), int(100 + 100 * (97 / 195.0) + 0.5));
    EXPECT_EQ(c(wide_at(wide, 164, 900), 0), int(100 + 100 * (97 / 195.0) + 0.5));
}

// The bands' rows made four columns at a time give, at every band width,
// the bytes of their pixel-at-a-time formulas and write nothing past their
// last group of four: on the program's tables (the ramps darkening by 0.6 and
// 0.45, option 5's easing) and on random ones, with random colours, offsets
// and pixels present or not.
TEST(WideSelectLanes, EveryWidthGivesTheFormulasBytes)
{
    using wide_select::LANE_COLUMNS;
    uint32_t seed = 2024;
    const auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    const auto unit = [&] { return double(next() % 1000001) / 1000000.0; };
    const auto pixel = [&] { return rgb(int(next() % 256), int(next() % 256), int(next() % 256)); };
    constexpr uint32_t UNTOUCHED = 0x12345678u;
    for (int count = 0; count <= 258; ++count)
        for (int round = 0; round < 4; ++round) {
            SCOPED_TRACE(testing::Message() << "count " << count << " round " << round);
            std::array<double, LANE_COLUMNS> f, keep, g, gs, ss;
            for (size_t k = 0; k < size_t(LANE_COLUMNS); ++k) {
                if (round < 2) {
                    f[k] = std::min(double(k) / 24.0, 1.0);
                    g[k] = 1 - (round ? 0.45 : 0.6) * std::min(double(k) / 200.0, 1.0);
                    gs[k] = double(k) / 200.0 < 1 ? 1 - 0.45 * double(k) / 200.0 : 0.55;
                    const double e = std::clamp((double(k) - 12) / 84.0, 0.0, 1.0);
                    ss[k] = e * e * (3 - 2 * e);
                } else {
                    f[k] = unit();
                    g[k] = unit();
                    gs[k] = unit();
                    ss[k] = unit();
                }
                keep[k] = 1 - f[k];
            }
            const int E[3] = {int(next() % 256), int(next() % 256), int(next() % 256)};
            const double A[3] = {255 * unit(), 255 * unit(), 255 * unit()};
            const double t = unit();
            const std::array<int, 3> o{int(next() % 511) - 255, int(next() % 511) - 255, int(next() % 511) - 255};
            std::array<uint32_t, LANE_COLUMNS> mirror, ramp;
            std::array<uint32_t, LANE_COLUMNS + 4> moved;
            moved.fill(UNTOUCHED);
            for (size_t k = 0; k < size_t(LANE_COLUMNS); ++k) {
                mirror[k] = pixel();
                ramp[k] = pixel();
                moved[k] = next() % 4 ? next() << 8 | next() % 256 : next() % 0x1000000u;
            }
            const std::array<uint32_t, LANE_COLUMNS + 4> unmoved = moved;
            const size_t written = size_t(count + 3) / 4 * 4;
            std::array<uint32_t, LANE_COLUMNS + 4> ramped, eased, between;
            ramped.fill(UNTOUCHED);
            eased.fill(UNTOUCHED);
            between.fill(UNTOUCHED);
            wide_select::ramp_row(E, A, f.data(), keep.data(), g.data(), count, ramped.data());
            wide_select::ease_row(mirror.data(), ramp.data(), gs.data(), ss.data(), count, eased.data());
            wide_select::between_row(mirror.data(), ramp.data(), t, count, between.data());
            wide_select::offset_row(moved.data(), count, o);
            for (size_t k = 0; k < size_t(count); ++k) {
                int r[3], e[3], b[3], m[3];
                for (int q = 0; q < 3; ++q) {
                    r[q] = int((E[q] * (1 - f[k]) + A[q] * f[k]) * g[k]);
                    const int dark = int(c(mirror[k], q) * gs[k]);
                    e[q] = int(dark + (c(ramp[k], q) - dark) * ss[k] + 0.5);
                    b[q] = int(c(mirror[k], q) + (c(ramp[k], q) - c(mirror[k], q)) * t + 0.5);
                    m[q] = c(unmoved[k], q) + o[size_t(q)];
                }
                ASSERT_EQ(ramped[k], rgb(r[0], r[1], r[2])) << k;
                ASSERT_EQ(eased[k], rgb(e[0], e[1], e[2])) << k;
                ASSERT_EQ(between[k], rgb(b[0], b[1], b[2])) << k;
                ASSERT_EQ(moved[k], unmoved[k] >= 0x1000000u ? rgb(m[0], m[1], m[2]) : unmoved[k]) << k;
            }
            for (size_t k = written; k < ramped.size(); ++k) {
                ASSERT_EQ(ramped[k], UNTOUCHED) << k;
                ASSERT_EQ(eased[k], UNTOUCHED) << k;
                ASSERT_EQ(between[k], UNTOUCHED) << k;
                ASSERT_EQ(moved[k], unmoved[k]) << k;
            }
        }
}

// A new game frame takes the last base again only while the edge sources
// it was made from, the layers' offsets, the key and the band width are the
// same: another back layer moves it by its own offset, another plate (taken
// directly, or after another option remade the sources) gives its own ramp,
// and a narrower band ends where it does. The plates are too dark to start
// a fill, so the base shows: past 24 columns a uniform plate's ramp is its
// colour.
TEST(WideSelectBase, ANewFrameMakesItAgainWhenWhatItIsMadeOfChanged)
{
    Pic dark, darker, moved;
    dark.all(rgb(8, 9, 10));
    darker.all(rgb(5, 7, 3));
    moved.all(rgb(11, 11, 11));  // dark's offset (3, 2, 1)
    wide_select::Context cx;
    wide_select::SideState st;
    Picture wide;
    uint64_t frame = 1;
    const auto run = [&](int option, const Pic& plate, const Pic& back, int w = 256) {
        wide_select::extend_sides(cx, option, 18, plate, {}, wide, st, w, Pic{}, back, frame++);
        return std::array<uint32_t, 2>{wide_at(wide, 20, 100), wide_at(wide, 300, 900)};
    };
    const auto both = [](uint32_t p) { return std::array<uint32_t, 2>{p, p}; };
    EXPECT_EQ(run(2, dark, dark), both(rgb(8, 9, 10)));
    EXPECT_EQ(run(2, dark, dark), both(rgb(8, 9, 10)));
    EXPECT_EQ(run(2, dark, moved), both(rgb(11, 11, 11)));
    EXPECT_EQ(run(2, dark, dark), both(rgb(8, 9, 10)));
    EXPECT_EQ(run(2, darker, darker), both(rgb(5, 7, 3)));
    run(3, dark, dark);
    EXPECT_EQ(run(2, dark, dark), both(rgb(8, 9, 10)));
    EXPECT_EQ(run(2, dark, dark, 100), both(0u));
}

// The grid screen's middle rows blend from row 67 to row 262 across the
// whole bands, out to their last columns, and are opaque black past them;
// on another screen those rows keep their own ramp. The plate (c 4, 6, 8
// above row 192, 8, 4, 6 below) is too dark to start a fill, and past 24
// columns its ramp is its colour: at row 164, t = 97 / 195, so
// trunc(4 + 4 t + 0.5) = 6, trunc(6 - 2 t + 0.5) = 5, trunc(8 - 2 t + 0.5) = 7.
TEST(WideSelectBase, TheGridScreensMiddleRowsBlendAcrossTheWholeBands)
{
    Pic plate;
    plate.fill(0, W, 0, 192, rgb(4, 6, 8)).fill(0, W, 192, H, rgb(8, 4, 6));
    const auto base = [&](int screen, int w) {
        wide_select::Context cx;
        wide_select::SideState st;
        Picture wide;
        wide_select::extend_sides(cx, 2, screen, plate, {}, wide, st, w, Pic{}, plate, 1);
        return wide;
    };
    const Picture grid = base(20, 256);
    for (int x : {0, 255, 750, 1007})
        EXPECT_EQ(wide_at(grid, 164, x), rgb(6, 5, 7)) << x;
    const Picture narrow = base(20, 40);
    for (int x : {216, 791})
        EXPECT_EQ(wide_at(narrow, 164, x), rgb(6, 5, 7)) << x;
    for (int x : {0, 215, 792, 1007})
        EXPECT_EQ(wide_at(narrow, 164, x), rgb(0, 0, 0)) << x;
    EXPECT_EQ(wide_at(narrow, 164, 256), 0u);
    const Picture other = base(18, 256);
    for (int x : {0, 1007})
        EXPECT_EQ(wide_at(other, 164, x), rgb(4, 6, 8)) << x;
}

TEST(WideSelectState, AFreshStateIsFresh)
{
    wide_select::SideState st;
    EXPECT_TRUE(st.fresh());
    Pic plate;
    plate.all(rgb(100, 100, 100));
    extend(1, plate, 10, 18, {}, &st);
    EXPECT_FALSE(st.fresh());
}

// The mending fixture: a plate of one blue, a front layer with lines and
// decorations at the edges, and a wide picture whose bands are present.
struct Mend {
    Pic plate, front;
    Picture wide = Picture(size_t(WW) * H, rgb(1, 1, 1));
    Mend() { plate.all(rgb(0, 0, 100)); }
    void line(int y0, int rows, uint32_t colour)
    {
        front.fill(0, 30, y0, y0 + rows, colour).fill(W - 32, W, y0, y0 + rows, colour);
    }
};

TEST(WideSelectMend, ThinEdgeLinesContinueAcrossTheBand)
{
    const uint32_t red = rgb(255, 0, 0), green = rgb(0, 255, 0), grey = rgb(99, 99, 99);
    Mend m;
    m.line(100, 3, red);    // thin: continued
    m.line(200, 4, green);  // four rows: left to the band
    m.line(300, 1, grey);   // thin, but the band beside it is not drawn on row 300
    m.wide[size_t(300) * WW + 255] = 0;
    m.wide[size_t(300) * WW + 752] = 0;
    wide_select::mend_edges(m.front.px, m.plate, m.wide, 50, 0, 0);
    for (int y = 100; y < 103; ++y) {
        EXPECT_EQ(wide_at(m.wide, y, 255), red);
        EXPECT_EQ(wide_at(m.wide, y, 206), red);
        EXPECT_EQ(wide_at(m.wide, y, 205), rgb(1, 1, 1));
        EXPECT_EQ(wide_at(m.wide, y, 750), red);
        EXPECT_EQ(wide_at(m.wide, y, 801), red);
        EXPECT_EQ(wide_at(m.wide, y, 802), rgb(1, 1, 1));
    }
    EXPECT_EQ(wide_at(m.wide, 99, 255), rgb(1, 1, 1));
    EXPECT_EQ(wide_at(m.wide, 201, 255), rgb(1, 1, 1));
    EXPECT_EQ(wide_at(m.wide, 300, 254), rgb(1, 1, 1));
    EXPECT_EQ(wide_at(m.wide, 300, 751), rgb(1, 1, 1));

    // w of 0: nothing continued; above 256: the whole band and no further.
    Mend zero;
    zero.line(100, 2, red);
    wide_select::mend_edges(zero.front.px, zero.plate, zero.wide, 0, 0, 0);
    EXPECT_EQ(wide_at(zero.wide, 100, 255), rgb(1, 1, 1));
    EXPECT_EQ(wide_at(zero.wide, 100, 750), rgb(1, 1, 1));
    Mend wide;
    wide.line(100, 2, red);
    wide_select::mend_edges(wide.front.px, wide.plate, wide.wide, 400, 0, 0);
    EXPECT_EQ(wide_at(wide.wide, 100, 0), red);
    EXPECT_EQ(wide_at(wide.wide, 100, 1007), red);
    EXPECT_EQ(wide_at(wide.wide, 100, 256), rgb(1, 1, 1));
    EXPECT_EQ(wide_at(wide.wide, 100, 749), rgb(1, 1, 1));

    // A front line of the plate's own colour is the plate showing through:
    // closer to it than 37 (the sum over the channels).
    Mend through;
    through.line(100, 2, rgb(0, 0, 110));
    wide_select::mend_edges(through.front.px, through.plate, through.wide, 50, 0, 0);
    EXPECT_EQ(wide_at(through.wide, 100, 255), rgb(1, 1, 1));
    for (const int d : {36, 37}) {
        SCOPED_TRACE(d);
        Mend near;
        near.line(100, 2, rgb(0, 0, 100 + d));
        wide_select::mend_edges(near.front.px, near.plate, near.wide, 50, 0, 0);
        EXPECT_EQ(wide_at(near.wide, 100, 255), d < 37 ? rgb(1, 1, 1) : rgb(0, 0, 100 + d));
    }

    // The boss cell's rows are left alone on both sides.
    Mend boss;
    boss.line(300, 2, red);
    wide_select::mend_edges(boss.front.px, boss.plate, boss.wide, 50, 266, 370);
    EXPECT_EQ(wide_at(boss.wide, 300, 255), rgb(1, 1, 1));
    EXPECT_EQ(wide_at(boss.wide, 300, 750), rgb(1, 1, 1));
}

TEST(WideSelectMend, EdgeDecorationsOfSixRowsShowThePlate)
{
    const uint32_t gold = rgb(200, 180, 20);
    Mend m;
    m.plate.fill(0, 3, 50, 60, 0);  // the plate absent under part of one decoration
    // Decorations in the three outer columns, nothing three columns in.
    m.front.fill(0, 3, 10, 16, gold);              // 6 rows: mended
    m.front.fill(0, 3, 30, 35, gold);              // 5 rows: kept
    m.front.fill(0, 3, 50, 60, gold);              // over absent plate: made transparent
    m.front.fill(W - 5, W - 2, 10, 16, gold);      // the right side's columns 491 to 493
    m.front.fill(0, 6, 80, 86, gold);              // reaches column 3: three columns in is not plain
    wide_select::mend_edges(m.front.px, m.plate, m.wide, 50, 0, 0);
    for (int x = 0; x < 3; ++x) {
        EXPECT_EQ(m.front.at(12, x), rgb(0, 0, 100)) << x;
        EXPECT_EQ(m.front.at(32, x), gold) << x;
        EXPECT_EQ(m.front.at(55, x), 0u) << x;
        EXPECT_EQ(m.front.at(12, 493 - x), rgb(0, 0, 100)) << x;
        EXPECT_EQ(m.front.at(82, x), gold) << x;
    }
    // Columns 494 and 495 are the picture's repeats, never mended.
    EXPECT_EQ(m.front.at(12, 494), 0u);

    // While the boss's cell is painted its rows keep the front layer.
    Mend boss;
    boss.front.fill(0, 3, 280, 290, gold);
    wide_select::mend_edges(boss.front.px, boss.plate, boss.wide, 50, 266, 370);
    EXPECT_EQ(boss.front.at(285, 0), gold);
    // Pictures of another size are left alone.
    Picture small(10, gold);
    wide_select::mend_edges(small, boss.plate, boss.wide, 50, 0, 0);
    EXPECT_EQ(small[0], gold);
}

// The picture's hook makes the sides and then mends the front layer's copy:
// not with the wide plate's option (4), and while the boss's cell is painted
// its rows 266 to 369 keep the front layer.
TEST(WideSelectLink, TheSidesHookMendsTheFrontExceptTheBossCellsRows)
{
    const uint32_t gold = rgb(200, 180, 20), blue = rgb(0, 0, 100);
    struct Case {
        int option;
        bool boss_cell;
        uint32_t row_12, row_262, row_280, row_372;  // column 0 of the front's copy
    };
    const Case cases[] = {
        {1, false, blue, blue, blue, blue},
        {1, true, blue, blue, gold, blue},
        {3, true, blue, blue, gold, blue},
        {4, false, gold, gold, gold, gold},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "option " << c.option << (c.boss_cell ? ", the boss cell" : ""));
        Pic plate, front;
        plate.all(blue);
        // Six-row edge decorations, each mended where mending runs.
        for (int y0 : {10, 260, 277, 370})
            front.fill(0, 3, y0, y0 + 6, gold);
        auto state = std::make_unique<host::PictureState>();
        host::PictureState& s = *state;
        host::link_wide_select(s, wide_select::Switches{}, "", [](const std::string&) {});
        s.options.wide_select = c.option;
        s.frame.sub_state = 19;
        s.frame.plate = &plate.px;
        s.frame.front = &front.px;
        s.frame.boss_cell = c.boss_cell;
        s.front_copy = front.px;
        s.wide_select_sides(s, 50);
        EXPECT_EQ(s.wide_select_picture.size(), size_t(WW) * H);
        EXPECT_EQ(s.front_copy[size_t(12) * W], c.row_12);
        EXPECT_EQ(s.front_copy[size_t(262) * W], c.row_262);
        EXPECT_EQ(s.front_copy[size_t(280) * W], c.row_280);
        EXPECT_EQ(s.front_copy[size_t(372) * W], c.row_372);
    }
}

// The kept fills read at the link are logged with the log switch alone, and
// only where there was a file to read.
TEST(WideSelectLink, TheKeptFillsReadAreLoggedOnlyWithTheLogSwitch)
{
    kxtest::TempFolder data, empty;
    const std::string cache = data / "wide_select.cache";
    std::ofstream(cache) << "not a cache";
    struct Case {
        bool log;
        bool file;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {false, true, {}},
        {true, true, {"(wide select) 0 kept fills read from " + cache + " (not this version's: ignored)\n"}},
        {true, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.log ? "the log switch" : "no log switch") << (c.file ? "" : ", no file"));
        std::vector<std::string> lines;
        wide_select::Switches sw;
        sw.log = c.log;
        auto state = std::make_unique<host::PictureState>();
        host::link_wide_select(*state, sw, (c.file ? data : empty).path.string(),
                               [&lines](const std::string& l) { lines.push_back(l); });
        EXPECT_EQ(lines, c.lines);
        state.reset();
    }
}

TEST(WideSelectSwitches, ReadOnceWithTheirDefaultsAndClamps)
{
    const auto read = [](std::map<std::string, std::string> env) {
        return wide_select::read_switches([env](const char* name) -> const char* {
            auto it = env.find(name);
            return it == env.end() ? nullptr : it->second.c_str();
        });
    };
    const wide_select::Switches d = read({});
    EXPECT_EQ(d.option, 2);
    EXPECT_EQ(d.tuning.vignette_floor, 55);
    EXPECT_FLOAT_EQ(d.tuning.usek, 4000);
    EXPECT_EQ(d.tuning.streak, 6);
    EXPECT_FALSE(d.wide_plate());
    EXPECT_EQ(read({{"KX3_WIDE_SELECT", "9"}}).option, 6);
    EXPECT_EQ(read({{"KX3_WIDE_SELECT", "-3"}}).option, 0);
    EXPECT_TRUE(read({{"KX3_WIDE_SELECT", "4"}}).wide_plate());
    const wide_select::Switches shots = read({{"KX3_WIDE_SELECT", "0"}, {"KX3_WIDE_SELECT_SHOTS", ""}});
    EXPECT_EQ(shots.option, 2);
    EXPECT_TRUE(shots.wide_plate());
    EXPECT_EQ(read({{"KX3_WIDE_SELECT_VIGNETTE", "150"}}).tuning.vignette_floor, 100);
    EXPECT_FLOAT_EQ(read({{"KX3_WIDE_SELECT_USEK", "nan"}}).tuning.usek, 4000);
    EXPECT_TRUE(read({{"KX3_WIDE_SELECT_SYNC", "1"}}).sync);
}

}  // namespace
