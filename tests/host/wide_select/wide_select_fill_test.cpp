// The wide select screen's synthesised fill: the synthesis on plain
// backgrounds whose right answer is known, unevenness, the fill's decisions
// (when a job starts, kept fills, the fade), its worker threads at exit, and
// the kept fills' file, cut and damaged at every field.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <thread>

#include "host/temp_folder.h"
#include "wide_select_fixture.h"

namespace {

using namespace wstest;
using wide_select::FillResult;
using wide_select::KeptFill;

// A plain background whose colour changes only from row to row: the bands
// continue each row's own edge colour exactly (no detail, no slope).
Pic rows_plate()
{
    Pic p;
    for (int y = 0; y < H; ++y)
        p.fill(0, W, y, y + 1, rgb(60 + y / 4, 80, 100));
    return p;
}

TEST(WideSelectSynth, APlainBackgroundContinuesEachRowsEdgeColour)
{
    const Pic plate = rows_plate();
    const FillResult r = wide_select::synth(plate, plate, 18, 98, false, {});
    ASSERT_TRUE(r.valid);
    EXPECT_FALSE(r.quick);
    EXPECT_EQ(r.width, 98);
    // Every 40 x 24 rectangle within the whole 8 x 8 blocks (columns 0 to
    // 487) is usable: positions every 3 columns and 2 rows.
    EXPECT_EQ(r.candidates, ((488 - 40) / 3 + 1) * ((384 - 24) / 2 + 1));
    EXPECT_GT(r.patches, 0);
    EXPECT_FALSE(r.vignette);
    EXPECT_FLOAT_EQ(r.decay, 96);
    for (int side = 0; side < 2; ++side)
        for (int y = 0; y < H; y += 7) {
            EXPECT_EQ(r.count[side][y], 16);
            EXPECT_EQ(r.mean[side][y * 3], 60 + y / 4);
            for (int c = 0; c < 98; c += 13) {
                const size_t i = r.at(y, c);
                ASSERT_EQ(r.mask[side][i], 1) << side << " " << y << " " << c;
                EXPECT_EQ(r.pix[side][i * 3], 60 + y / 4) << side << " " << y << " " << c;
                EXPECT_EQ(r.pix[side][i * 3 + 1], 80);
                EXPECT_EQ(r.pix[side][i * 3 + 2], 100);
            }
        }
    EXPECT_TRUE(std::all_of(r.skip.begin(), r.skip.end(), [](uint8_t s) { return s == 0; }));

    // The same inputs, the same result; the streaks are the grid screens'
    // alone, so without them this screen's fill is the same too.
    const Pic tex = textured(120, 90, 70);
    const FillResult a = wide_select::synth(tex, tex, 18, 98, false, {});
    wide_select::Tuning no_streaks;
    no_streaks.streak = 0;
    const FillResult b = wide_select::synth(tex, tex, 18, 98, false, no_streaks);
    ASSERT_TRUE(a.valid);
    EXPECT_EQ(a.pix, b.pix);
    EXPECT_EQ(a.mask, b.mask);
    EXPECT_EQ(a.patches, b.patches);
    // Quick mode keeps about 1,200 positions.
    const FillResult q = wide_select::synth(tex, tex, 18, 98, true, {});
    EXPECT_TRUE(q.quick);
    EXPECT_LE(q.candidates, 1200);
    EXPECT_GT(q.candidates, 0);
}

// A block near either side's edge colour is plain background: the left half
// of this plate matches only the left edge, the right half only the right.
TEST(WideSelectSynth, BlocksNearEitherSidesEdgeColourAreCandidates)
{
    Pic plate;
    plate.fill(0, 248, 0, H, rgb(60, 120, 180));
    plate.fill(248, W, 0, H, rgb(180, 120, 60));
    const FillResult r = wide_select::synth(plate, plate, 18, 98, false, {});
    ASSERT_TRUE(r.valid);
    // 40 x 24 rectangles every 3 columns and 2 rows (181 rows of them) in
    // either half: the left's at columns 0 to 198 (the block at 240, whose
    // right column meets the other colour, has a seam), the right's at 249
    // to 447. Only the right's would be 67 x 181.
    EXPECT_EQ(r.candidates, (67 + 67) * 181);
}

// Only wholly present blocks are candidates: a plain plate whose column 248
// (the first of block 31) is empty loses that block alone. The rectangles
// fit in columns 0 to 247 (x 0 to 207, 70 of them) and 256 to 487 (x 258
// to 447, 64).
TEST(WideSelectSynth, ABlockWithAnEmptyPixelIsNoCandidate)
{
    Pic plate = rows_plate();
    plate.fill(248, 249, 0, H, 0);
    const FillResult r = wide_select::synth(plate, plate, 18, 98, false, {});
    ASSERT_TRUE(r.valid);
    EXPECT_EQ(r.candidates, (70 + 64) * 181);
}

TEST(WideSelectSynth, GridScreensSkipTheirMiddleRowsAndBusyPlatesGiveNothing)
{
    const Pic plate = rows_plate();
    const FillResult g = wide_select::synth(plate, plate, 20, 98, true, {});
    ASSERT_TRUE(g.valid);
    EXPECT_TRUE(g.vignette);
    EXPECT_FLOAT_EQ(g.decay, 200);
    for (int y : {0, 67, 262, 383})
        EXPECT_EQ(g.skip[y], 0) << y;
    for (int y : {68, 150, 261})
        EXPECT_EQ(g.skip[y], 1) << y;
    ASSERT_EQ(g.ref[0].size(), 1152u);
    // The skipped rows' reference runs between the means of the smoothed
    // reference 9 to 24 rows above and below the run.
    const double above = 60 + (44 + 59) / 2.0 / 4, below = 60 + (269 + 284) / 2.0 / 4;
    EXPECT_NEAR(g.ref[0][150 * 3], above + (below - above) * (150 - 68 + 1) / 195.0, 1.0);
    // No candidate touches a skipped row: every position lies outside them.
    EXPECT_GT(g.candidates, 0);

    // Every block busy: nothing to take; the edge colours are still there.
    Pic busy;
    uint32_t seed = 7;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            seed = seed * 1664525u + 1013904223u;
            busy.at(y, x) = rgb(int(seed >> 24), int(seed >> 16) & 255, int(seed >> 8) & 255);
        }
    const FillResult none = wide_select::synth(busy, busy, 18, 98, false, {});
    EXPECT_FALSE(none.valid);
    EXPECT_EQ(none.candidates, 0);
    ASSERT_EQ(none.count[0].size(), 384u);
    ASSERT_EQ(none.mean[1].size(), 1152u);
    EXPECT_GE(none.count[0][0], 1);
}

// A hand-made result: `width` columns of one colour, each row's edge colour
// as `mean`, 16 edge columns.
std::shared_ptr<FillResult> made(int width, uint32_t colour, uint32_t mean, bool valid = true)
{
    auto r = std::make_shared<FillResult>();
    r->width = width;
    r->valid = valid;
    r->plate_mean = 300;
    r->skip.assign(H, 0);
    for (int s = 0; s < 2; ++s) {
        r->pix[s].assign(size_t(width + 8) * H * 3, 0);
        r->mask[s].assign(size_t(width + 8) * H, 0);
        r->count[s].assign(H, 16);
        r->mean[s].assign(size_t(H) * 3, 0);
        for (int y = 0; y < H; ++y) {
            for (int k = 0; k < 3; ++k)
                r->mean[s][size_t(y) * 3 + size_t(k)] = int16_t(c(mean, k));
            for (int x = 0; x < width; ++x) {
                const size_t i = r->at(y, x);
                r->mask[s][i] = 1;
                for (int k = 0; k < 3; ++k)
                    r->pix[s][i * 3 + size_t(k)] = int16_t(c(colour, k));
            }
        }
    }
    return r;
}

TEST(WideSelectUneven, AUniformShiftCostsNothingRowToRowChangesDo)
{
    const auto r = made(10, rgb(0, 0, 0), rgb(100, 100, 100));
    Pic plate;
    plate.all(rgb(110, 110, 110));
    EXPECT_DOUBLE_EQ(wide_select::uneven(plate, *r), 0.0);
    // Even rows 10 brighter, odd rows 10 darker: the shift is the upper
    // median (+10), and odd rows miss by 20 in each channel: 3 x 20 / 2.
    for (int y = 1; y < H; y += 2)
        plate.fill(0, W, y, y + 1, rgb(90, 90, 90));
    EXPECT_DOUBLE_EQ(wide_select::uneven(plate, *r), 30.0);
    // Fewer than 96 rows with plate pixels: no comparison.
    Pic few;
    few.fill(0, W, 0, 95, rgb(110, 110, 110));
    EXPECT_DOUBLE_EQ(wide_select::uneven(few, *r), 1e9);
    // Channels out of 5..250 give no shift; two such channels, no comparison.
    Pic dark;
    dark.all(rgb(110, 2, 2));
    EXPECT_DOUBLE_EQ(wide_select::uneven(dark, *r), 1e9);
}

// Calls the fill for `frames` new frames of one plate, from `first`.
struct Screen {
    wide_select::Context cx;
    wide_select::FillState st;
    Picture wide = Picture(size_t(WW) * H, 0);
    std::vector<std::string> lines;
    int64_t clock = 5'000'000'000;
    Screen()
    {
        cx.now_ns = [this] { return clock; };
        cx.log = [this](const std::string& l) { lines.push_back(l); };
        cx.switches.log = true;
    }
    bool frame(const Picture& plate, uint64_t f, int key = 18, int n = 85)
    {
        std::fill(wide.begin(), wide.end(), 0u);
        return wide_select::fill(cx, key, plate, plate, plate, wide, st, n, false, f);
    }
    bool logged(const std::string& start) const
    {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; });
    }
};

// Only a valid result whose arrays all have their shape is drawn; any other
// leaves the wide picture as it was.
TEST(WideSelectFill, OnlyAValidResultInShapeIsDrawn)
{
    struct Case {
        const char* name;
        void (*spoil)(FillResult&);
        bool drawn;
    };
    const Case cases[] = {
        {"whole", [](FillResult&) {}, true},
        {"not valid", [](FillResult& r) { r.valid = false; }, false},
        {"no columns", [](FillResult& r) { r.width = 0; }, false},
        {"a row short of skip marks", [](FillResult& r) { r.skip.pop_back(); }, false},
        {"the right side's pixels short", [](FillResult& r) { r.pix[1].pop_back(); }, false},
        {"the left side's mask short", [](FillResult& r) { r.mask[0].pop_back(); }, false},
        {"a row short of counts", [](FillResult& r) { r.count[1].pop_back(); }, false},
        {"a row short of edge colours", [](FillResult& r) { r.mean[0].resize(size_t(H - 1) * 3); }, false},
    };
    Pic plate;
    plate.all(rgb(100, 100, 100));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Screen run;
        run.cx.switches.log = false;
        auto r = made(10, rgb(9, 9, 9), rgb(100, 100, 100));
        c.spoil(*r);
        run.st.key = 18;
        run.st.result = r;
        EXPECT_EQ(run.frame(plate, 1), c.drawn);
        EXPECT_EQ(std::any_of(run.wide.begin(), run.wide.end(), [](uint32_t p) { return p != 0; }), c.drawn);
    }
}

TEST(WideSelectFill, NoJobStartsUntilTheScreenIsBrightAndSettled)
{
    // A dark plate (mean 30 or less, as in a fade): nothing starts.
    Screen dark;
    Pic dim;
    dim.all(rgb(10, 10, 10));
    for (uint64_t f = 1; f <= 60; ++f)
        EXPECT_FALSE(dark.frame(dim, f));
    EXPECT_FALSE(dark.st.job);
    EXPECT_EQ(dark.cx.workers.running(), 0u);
    // Those frames were not bright ones: the first bright frame, the mean
    // just changed, starts nothing either.
    Pic lit;
    lit.all(rgb(60, 80, 100));
    EXPECT_FALSE(dark.frame(lit, 61));
    EXPECT_FALSE(dark.st.job);

    // A bright plate whose mean changes every frame: not steady, so nothing
    // starts before 45 bright frames.
    Screen moving;
    moving.cx.switches.sync = true;
    for (uint64_t f = 1; f <= 44; ++f) {
        Pic p;
        p.all(rgb(int(40 + f * 4), 80, 100));
        moving.frame(p, f);
        ASSERT_FALSE(moving.st.result) << f;
    }
    Pic p45;
    p45.all(rgb(40 + 45 * 4, 80, 100));
    EXPECT_TRUE(moving.frame(p45, 45));
    EXPECT_TRUE(moving.st.result);
    EXPECT_TRUE(moving.logged("(wide select) fill for screen 18: "));

    // A steady plate starts on its fourth frame (three steady frames after the first).
    Screen steady;
    steady.cx.switches.sync = true;
    const Pic plate = rows_plate();
    for (uint64_t f = 1; f <= 3; ++f)
        EXPECT_FALSE(steady.frame(plate, f));
    // The synchronous fill shows at once, and is not kept.
    EXPECT_TRUE(steady.frame(plate, 4));
    EXPECT_TRUE(steady.st.faded_in);
    EXPECT_EQ(wide_at(steady.wide, 40, 200), rgb(70, 80, 100));
    EXPECT_EQ(wide_at(steady.wide, 40, 800), rgb(70, 80, 100));
    EXPECT_TRUE(steady.cx.kept.fills.empty());
}

// Drawn in the making of the wide picture, each side's fill is corrected by
// that side's own offset of the layers from the plate: v = the result's
// colour + the plate's edge mean + the offset - the result's edge mean.
TEST(WideSelectFill, EachSideTakesItsOwnOffsetOfTheLayers)
{
    Pic plate;
    plate.all(rgb(100, 100, 100));
    Pic back = plate;
    back.fill(0, 16, 0, H, rgb(103, 102, 101)).fill(W - 18, W, 0, H, rgb(101, 102, 103));
    wide_select::Context cx;
    cx.kept.fills.push_back({18, made(10, rgb(50, 50, 50), rgb(50, 50, 50))});
    wide_select::SideState st;
    Picture wide;
    wide_select::extend_sides(cx, 2, 18, plate, {}, wide, st, 10, Pic{}, back, 7);
    EXPECT_EQ(wide_at(wide, 50, 250), rgb(103, 102, 101));
    EXPECT_EQ(wide_at(wide, 50, 755), rgb(101, 102, 103));
}

// The wide picture of a grid screen's kept fill with the vignette: the
// result's reference colour 100 on every row, its mean 100 (80 from row
// `darker_from`, where the plate is 50, not 70: the plate stays 30 below the
// mean on every row, an even plate), rows [skip_from, skip_to] skipped. Row
// `bright`, if any, is 255 on the plate (285 in the mean); `ref` other than
// 100 is the reference colour.
Picture vignetted(int darker_from, int skip_from, int skip_to, int bright = -1, float ref = 100)
{
    Pic plate;
    plate.fill(0, W, 0, darker_from, rgb(70, 70, 70));
    plate.fill(0, W, darker_from, H, rgb(50, 50, 50));
    if (bright >= 0)
        plate.fill(0, W, bright, bright + 1, rgb(255, 255, 255));
    auto r = made(40, rgb(100, 100, 100), rgb(100, 100, 100));
    r->vignette = true;
    r->decay = 200;
    for (int s = 0; s < 2; ++s) {
        r->ref[s].assign(size_t(H) * 3, ref);  // the plate's edge at 0.7 of 100: a gain of 0.7 (0.5 at 50)
        r->slope[s].assign(size_t(H) * 3, 0.0f);
        for (size_t i = 0; i < size_t(H) * 3; ++i)
            r->mean[s][i] = int(i / 3) == bright ? 285.0f : i < size_t(darker_from) * 3 ? 100.0f : 80.0f;
    }
    for (int y = skip_from; y <= skip_to; ++y)
        r->skip[size_t(y)] = 1;
    wide_select::Context cx;
    cx.kept.fills.push_back({20, r});
    wide_select::SideState st;
    Picture wide;
    wide_select::extend_sides(cx, 2, 20, plate, {}, wide, st, 30, Pic{}, plate, 7);
    return wide;
}

// On the grid screens the skipped middle rows take the vignette of the rows
// around them: over a plain plate every row is shaded alike.
TEST(WideSelectFill, SkippedRowsTakeTheVignetteOfTheRowsAroundThem)
{
    const Picture wide = vignetted(H, 68, 261);
    for (int k : {1, 10, 29}) {
        SCOPED_TRACE(k);
        const int x = 255 - k;
        EXPECT_LT(c(wide_at(wide, 30, x), 0), 70) << "shaded";
        for (int y : {68, 150, 261})
            EXPECT_EQ(wide_at(wide, y, x), wide_at(wide, 30, x)) << y;
    }
}

// Skipped rows at the foot, with no marked row below them, keep the shading
// of the last row above (the plate darker there than at the top).
TEST(WideSelectFill, SkippedRowsAtTheFootTakeTheVignetteOfTheLastRowAbove)
{
    const Picture wide = vignetted(200, 300, H - 1);
    for (int k : {1, 10, 29}) {
        SCOPED_TRACE(k);
        const int x = 255 - k;
        EXPECT_LT(c(wide_at(wide, 290, x), 0), c(wide_at(wide, 30, x), 0)) << "shaded more at the foot";
        for (int y : {340, H - 1})
            EXPECT_EQ(wide_at(wide, y, x), wide_at(wide, 290, x)) << y;
    }
}

// Each row is shaded by the plate's edge over the nine rows around it, fewer
// at the top. A bright row (255: a gain of 2.55 alone, 0.73 in nine rows)
// lifts the four rows on either side of it alike; a bright first row lifts
// rows 0 to 4 less and less (0.91 to 0.73). The next rows keep 0.5. Near the
// seam: further out the shading goes to the floor.
TEST(WideSelectFill, EachRowsVignetteIsTheMeanOfTheNineRowsAroundIt)
{
    struct Case {
        int bright, first, last;  // the bright row; the rows it lifts
    };
    for (const Case& t : {Case{20, 16, 24}, Case{0, 0, 4}}) {
        SCOPED_TRACE(t.bright);
        const Picture wide = vignetted(0, 1, 0, t.bright);
        for (int k : {1, 10}) {
            SCOPED_TRACE(k);
            const int x = 255 - k;
            const int plain = c(wide_at(wide, 40, x), 0);
            for (int y = std::max(t.first - 1, 0); y <= t.last + 1; ++y) {
                const int v = c(wide_at(wide, y, x), 0);
                if (y < t.first || y > t.last) {
                    EXPECT_EQ(v, plain) << y;
                } else if (t.bright > 0) {
                    EXPECT_EQ(v, c(wide_at(wide, t.bright, x), 0)) << y;
                } else if (y > 0) {
                    EXPECT_LT(v, c(wide_at(wide, y - 1, x), 0)) << y;
                }
            }
            EXPECT_GT(c(wide_at(wide, t.last, x), 0), plain);
        }
    }
}

// A black reference gives no gain to measure: the rows are shaded as where
// the plate's edge matches the reference (a gain of 1).
TEST(WideSelectFill, ABlackReferenceShadesAsAGainOfOne)
{
    const Picture black = vignetted(H, 1, 0, -1, 0), matched = vignetted(H, 1, 0, -1, 70);
    for (int k : {1, 10, 29})
        for (int y : {0, 100, H - 1})
            EXPECT_EQ(wide_at(black, y, 255 - k), wide_at(matched, y, 255 - k)) << k << " " << y;
    EXPECT_GT(c(wide_at(matched, 100, 254), 0), c(wide_at(vignetted(H, 1, 0), 100, 254), 0)) << "shaded less than 0.7";
}

TEST(WideSelectFill, TheFirstResultFadesInOverEightFrames)
{
    Pic plate;
    plate.all(rgb(100, 100, 100));
    const auto arrive = [&](wide_select::FillState& st) {
        st.key = 18;
        st.job = std::make_shared<wide_select::FillJob>();
        st.job->result = *made(120, rgb(80, 160, 240), rgb(100, 100, 100));
        st.job->done = true;
    };
    Screen run;
    arrive(run.st);
    // Over a zero picture: trunc(v x a + 0.5) with a = (frames since + 1) / 8.
    ASSERT_TRUE(run.frame(plate, 5));
    EXPECT_EQ(wide_at(run.wide, 0, 200), rgb(10, 20, 30));
    EXPECT_FALSE(run.st.faded_in);
    run.frame(plate, 8);
    EXPECT_EQ(wide_at(run.wide, 0, 200), rgb(40, 80, 120));
    run.frame(plate, 11);
    EXPECT_FALSE(run.st.faded_in);
    run.frame(plate, 12);
    EXPECT_EQ(wide_at(run.wide, 0, 200), rgb(80, 160, 240));
    EXPECT_TRUE(run.st.faded_in);
    // Or 8 / 57.52 s after it arrived, whatever the frames.
    Screen timed;
    arrive(timed.st);
    timed.frame(plate, 5);
    timed.clock += 139'080'000;  // 8 / 57.52 s is 139,082,058 ns
    timed.frame(plate, 5);
    EXPECT_FALSE(timed.st.faded_in);
    timed.clock += 3'000;
    timed.frame(plate, 5);
    EXPECT_TRUE(timed.st.faded_in);
}

TEST(WideSelectFill, AQuickFillComesFirstThenAFullOneThatIsKept)
{
    Screen run;
    const Pic plate = rows_plate();
    uint64_t f = 1;
    for (; f <= 4; ++f)
        run.frame(plate, f);
    ASSERT_TRUE(run.st.job);  // a quick one: there is no result yet
    while (!run.st.job->done.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The first result arrives on frame 5 and shows an eighth of the way.
    ASSERT_TRUE(run.frame(plate, f++));
    ASSERT_TRUE(run.st.result);
    EXPECT_TRUE(run.st.result->quick);
    EXPECT_TRUE(run.cx.kept.fills.empty());
    // Row 0 is (60, 80, 100) over a zero picture: trunc(v / 8 + 0.5).
    EXPECT_EQ(wide_at(run.wide, 0, 200), rgb(8, 10, 13));
    // The quick result is not good enough: a full job starts, and its
    // result replaces the quick one at once.
    ASSERT_TRUE(run.st.job);
    while (run.st.job) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        run.frame(plate, f++);
    }
    EXPECT_FALSE(run.st.result->quick);
    EXPECT_EQ(wide_at(run.wide, 0, 200), rgb(60, 80, 100));
    EXPECT_TRUE(run.st.faded_in);
    ASSERT_EQ(run.cx.kept.fills.size(), 1u);
    EXPECT_EQ(run.cx.kept.fills[0].key, 18);
    EXPECT_EQ(run.cx.kept.fills[0].result, run.st.result);
    // Good enough now: no further job while the picture stays as it is.
    run.frame(plate, f++);
    EXPECT_FALSE(run.st.job);
}

TEST(WideSelectFill, KeptFillsAreAdoptedAcrossTheGridScreensWhenTheyFit)
{
    Pic plate;
    plate.all(rgb(100, 100, 100));
    const auto fits = made(120, rgb(30, 60, 90), rgb(100, 100, 100));
    {
        // A fill kept on screen 19 shows at once on screen 20 (key 20).
        Screen run;
        run.cx.kept.fills.push_back({19, fits});
        EXPECT_TRUE(run.frame(plate, 1, 20));
        EXPECT_EQ(run.st.result, fits);
        EXPECT_TRUE(run.st.faded_in);
        EXPECT_EQ(wide_at(run.wide, 10, 200), rgb(30, 60, 90));
        EXPECT_TRUE(run.logged("(wide select) screen 20 frame 1: a kept fill (uneven 0.0)"));
        // The picture's edge 10 brighter than when it was made: the band follows.
        Pic brighter;
        brighter.all(rgb(110, 110, 110));
        run.frame(brighter, 2, 20);
        EXPECT_EQ(wide_at(run.wide, 10, 200), rgb(40, 70, 100));
    }
    {
        // Narrower than the band, of another screen, or not fitting: passed over.
        Screen run;
        Pic uneven = plate;
        for (int y = 1; y < H; y += 2)
            uneven.fill(0, W, y, y + 1, rgb(80, 80, 80));
        run.cx.kept.fills = {{20, made(50, rgb(1, 1, 1), rgb(100, 100, 100))},
                             {18, fits},
                             {20, fits}};
        EXPECT_FALSE(run.frame(uneven, 10, 20));
        EXPECT_FALSE(run.st.result);
        EXPECT_TRUE(run.logged("(wide select) screen 20 frame 10: a kept fill doesn't fit (uneven 30.0)"));
    }
    {
        // Screen 18 takes the first that fits, newest first.
        Screen run;
        const auto newer = made(120, rgb(5, 5, 5), rgb(100, 100, 100));
        run.cx.kept.fills = {{18, newer}, {18, fits}};
        EXPECT_TRUE(run.frame(plate, 1, 18));
        EXPECT_EQ(run.st.result, newer);
    }
}

TEST(WideSelectFill, ANinthKeptFillPushesOutTheOldest)
{
    // Seven kept: the eighth joins them all; eight kept: the oldest goes.
    for (int before : {7, 8}) {
        SCOPED_TRACE(before);
        Screen run;
        run.cx.switches.log = false;
        for (int i = 0; i < before; ++i)
            run.cx.kept.fills.push_back({18, made(10, rgb(i, i, i), rgb(1, 1, 1))});
        const auto oldest = run.cx.kept.fills.back().result;
        run.st.key = 18;
        run.st.job = std::make_shared<wide_select::FillJob>();
        run.st.job->result = *made(120, rgb(9, 9, 9), rgb(100, 100, 100));
        run.st.job->done = true;
        Pic plate;
        plate.all(rgb(100, 100, 100));
        run.frame(plate, 1);
        ASSERT_EQ(run.cx.kept.fills.size(), 8u);
        EXPECT_EQ(run.cx.kept.fills.front().result->pix[0][3 * 8], 9);
        EXPECT_EQ(run.cx.kept.fills.back().result == oldest, before == 7);
    }
}

TEST(WideSelectFill, WorkersStillRunningAreJoinedWhenTheirOwnerGoes)
{
    // The owner goes while a fill job and a cache write run: both finish and
    // are joined before it is gone (ThreadSanitizer sees no thread outlive it).
    kxtest::TempFolder folder;
    std::weak_ptr<wide_select::FillJob> job;
    {
        Screen run;
        run.cx.kept.path = folder / "wide_select.cache";
        run.cx.kept.fills.push_back({18, made(10, rgb(1, 2, 3), rgb(1, 1, 1))});
        const Pic plate = rows_plate();
        for (uint64_t f = 1; f <= 4; ++f)
            run.frame(plate, f);
        ASSERT_TRUE(run.st.job);
        job = run.st.job;
        wide_select::save_kept(run.cx.kept, run.cx.workers);
    }
    EXPECT_TRUE(job.expired());
    std::vector<KeptFill> read;
    std::ifstream in(folder / "wide_select.cache", std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    EXPECT_TRUE(wide_select::decode_kept(bytes.data(), bytes.size(), read));
    EXPECT_EQ(read.size(), 1u);
    // A thread that cannot be made drops the job; the next picture tries again.
    Screen refused;
    bool refuse = true;
    refused.cx.workers.refuse = [&] { return refuse; };
    const Pic plate = rows_plate();
    for (uint64_t f = 1; f <= 4; ++f)
        refused.frame(plate, f);
    EXPECT_FALSE(refused.st.job);
    refuse = false;
    refused.frame(plate, 5);
    EXPECT_TRUE(refused.st.job);
}

// The cache file's layout, from its description: where each field of a fill
// of `width` columns starts, the fill starting at `at`.
struct Layout {
    size_t key, width, vignette, valid, decay, plate_mean, skip, end;
    size_t pix[2], mask[2], count[2], mean[2], ref[2], slope[2];
};
Layout layout(size_t at, int width, bool with_ref)
{
    Layout l{};
    const size_t cols = size_t(width) + 8;
    l.key = at;
    l.width = at + 4;
    l.vignette = at + 8;
    l.valid = at + 12;
    l.decay = at + 16;
    l.plate_mean = at + 20;
    size_t p = at + 28;
    for (int s = 0; s < 2; ++s) {
        l.pix[s] = p;
        p += 4 + cols * 1152 * 2;
        l.mask[s] = p;
        p += 4 + cols * 384;
        l.count[s] = p;
        p += 4 + 384;
        l.mean[s] = p;
        p += 4 + 1152 * 2;
        l.ref[s] = p;
        p += 4 + (with_ref ? 1152 * 4 : 0);
        l.slope[s] = p;
        p += 4 + (with_ref ? 1152 * 4 : 0);
    }
    l.skip = p;
    l.end = p + 4 + 384;
    return l;
}

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = uint8_t(v >> (8 * i));
}
uint32_t bits(float f)
{
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

std::shared_ptr<FillResult> with_vignette()
{
    auto r = made(1, rgb(7, 8, 9), rgb(10, 20, 30));
    r->vignette = true;
    r->decay = 200;
    r->plate_mean = 123.5;
    for (int s = 0; s < 2; ++s) {
        r->ref[s].assign(1152, 1.5f);
        r->slope[s].assign(1152, -0.25f);
    }
    r->skip[70] = 1;
    return r;
}

TEST(WideSelectKeptFile, WritesTheLayoutAndReadsItBack)
{
    const std::vector<KeptFill> fills{{20, with_vignette()}, {18, made(1, rgb(1, 2, 3), rgb(4, 5, 6))}};
    const std::vector<uint8_t> bytes = wide_select::encode_kept(fills);
    // Header: "K3K1" with its first character in the top byte: "1K3K" in the file.
    ASSERT_GE(bytes.size(), 24u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "1K3K");
    const uint8_t header[20] = {4, 0, 0, 0, 0xf0, 1, 0, 0, 0x80, 1, 0, 0, 8, 0, 0, 0, 2, 0, 0, 0};
    EXPECT_EQ(std::memcmp(bytes.data() + 4, header, 20), 0);
    const Layout a = layout(24, 1, true);
    const Layout b = layout(a.end, 1, false);
    EXPECT_EQ(bytes.size(), b.end);
    EXPECT_EQ(bytes[a.key], 20);
    EXPECT_EQ(bytes[a.vignette], 1);
    EXPECT_EQ(bytes[b.vignette], 0);
    double mean;
    std::memcpy(&mean, &bytes[a.plate_mean], 8);
    EXPECT_EQ(mean, 123.5);

    std::vector<KeptFill> read;
    ASSERT_TRUE(wide_select::decode_kept(bytes.data(), bytes.size(), read));
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].key, 20);
    const FillResult& r = *read[0].result;
    const FillResult& w = *fills[0].result;
    EXPECT_EQ(r.width, 1);
    EXPECT_TRUE(r.vignette && r.valid);
    EXPECT_FALSE(r.quick);
    EXPECT_EQ(r.decay, 200);
    EXPECT_EQ(r.plate_mean, 123.5);
    EXPECT_EQ(r.pix, w.pix);
    EXPECT_EQ(r.mask, w.mask);
    EXPECT_EQ(r.count, w.count);
    EXPECT_EQ(r.mean, w.mean);
    EXPECT_EQ(r.ref, w.ref);
    EXPECT_EQ(r.slope, w.slope);
    EXPECT_EQ(r.skip, w.skip);
    EXPECT_TRUE(read[1].result->ref[0].empty());
}

TEST(WideSelectKeptFile, ACutOrDamagedFileIsDroppedWhole)
{
    const std::vector<KeptFill> fills{{18, made(1, rgb(1, 2, 3), rgb(4, 5, 6))}, {20, with_vignette()}};
    const std::vector<uint8_t> good = wide_select::encode_kept(fills);
    const Layout a = layout(24, 1, false);
    const Layout b = layout(a.end, 1, true);
    ASSERT_EQ(good.size(), b.end);

    // Cut at every field, and inside every array.
    std::vector<size_t> cuts{0, 3, 4, 12, 20, 23};
    for (const Layout& l : {a, b}) {
        for (size_t at : {l.key, l.width, l.vignette, l.valid, l.decay, l.plate_mean, l.plate_mean + 4, l.skip,
                          l.skip + 4, l.skip + 100, l.end - 1})
            cuts.push_back(at);
        for (int s = 0; s < 2; ++s)
            for (size_t at : {l.pix[s], l.mask[s], l.count[s], l.mean[s], l.ref[s], l.slope[s]}) {
                cuts.push_back(at + 2);
                cuts.push_back(at + 4);
                cuts.push_back(at + 7);
            }
    }
    for (size_t cut : cuts) {
        std::vector<KeptFill> read;
        EXPECT_FALSE(wide_select::decode_kept(good.data(), cut, read)) << "cut at " << cut;
        EXPECT_TRUE(read.empty()) << "cut at " << cut;
    }

    // Values out of range or not finite, in the second fill (the first is
    // fine, but the whole file goes).
    const float nan = std::nanf(""), inf = INFINITY;
    struct Damage {
        const char* what;
        size_t at;
        uint32_t value;
    };
    const Damage damages[] = {
        {"width 0", b.width, 0},
        {"width 4097", b.width, 4097},
        {"decay 0", b.decay, bits(0.0f)},
        {"decay -1", b.decay, bits(-1.0f)},
        {"decay not a number", b.decay, bits(nan)},
        {"decay infinite", b.decay, bits(inf)},
        {"plate mean not a number", b.plate_mean + 4, 0x7ff80000u},
        {"plate mean infinite", b.plate_mean + 4, 0x7ff00000u},
        {"pix length", b.pix[0], 10},
        {"mask length", b.mask[1], 9 * 384 + 1},
        {"count length", b.count[0], 383},
        {"mean length", b.mean[1], 0},
        {"ref length", b.ref[0], 1151},
        {"a ref value not a number", b.ref[0] + 4 + 40, bits(nan)},
        {"a slope value infinite", b.slope[1] + 4, bits(-inf)},
        {"skip length", b.skip, 385},
    };
    for (const Damage& d : damages) {
        std::vector<uint8_t> bad = good;
        put32(bad, d.at, d.value);
        std::vector<KeptFill> read;
        EXPECT_FALSE(wide_select::decode_kept(bad.data(), bad.size(), read)) << d.what;
        EXPECT_TRUE(read.empty()) << d.what;
    }
    // Ref without slope: a fill of the first kind with ref of 1152 and slope 0.
    {
        auto r = made(1, rgb(1, 2, 3), rgb(4, 5, 6));
        r->ref[0].assign(1152, 1.0f);
        std::vector<KeptFill> read;
        const auto bytes = wide_select::encode_kept({{18, r}});
        EXPECT_FALSE(wide_select::decode_kept(bytes.data(), bytes.size(), read));
    }

    // Another format: no fills, but no damage either.
    for (size_t at : {size_t(0), size_t(4), size_t(8), size_t(12), size_t(16)}) {
        std::vector<uint8_t> other = good;
        other[at] ^= 1;
        std::vector<KeptFill> read;
        EXPECT_TRUE(wide_select::decode_kept(other.data(), other.size(), read)) << at;
        EXPECT_TRUE(read.empty());
    }
}

TEST(WideSelectKeptFile, CountsAndFillsMarkedNotValid)
{
    std::vector<KeptFill> nine;
    for (int i = 0; i < 9; ++i)
        nine.push_back({18, made(1, rgb(i, 0, 0), rgb(1, 1, 1))});
    std::vector<uint8_t> bytes = wide_select::encode_kept(nine);
    std::vector<KeptFill> read;
    // Nine announced and present: eight read.
    EXPECT_TRUE(wide_select::decode_kept(bytes.data(), bytes.size(), read));
    EXPECT_EQ(read.size(), 8u);
    // None announced: none, no error.
    put32(bytes, 20, 0);
    EXPECT_TRUE(wide_select::decode_kept(bytes.data(), bytes.size(), read));
    EXPECT_TRUE(read.empty());
    // The second of three marked not valid: passed over, the rest read.
    const std::vector<KeptFill> three{{18, made(1, rgb(1, 0, 0), rgb(1, 1, 1))},
                                      {20, made(1, rgb(2, 0, 0), rgb(1, 1, 1), false)},
                                      {18, made(1, rgb(3, 0, 0), rgb(1, 1, 1))}};
    bytes = wide_select::encode_kept(three);
    EXPECT_TRUE(wide_select::decode_kept(bytes.data(), bytes.size(), read));
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].result->pix[0][3 * 8], 1);
    EXPECT_EQ(read[1].result->pix[0][3 * 8], 3);
}

TEST(WideSelectKeptFile, LoadingLogsAndSavingKeepsTheNewestListWhole)
{
    kxtest::TempFolder folder;
    const std::string path = folder / "wide_select.cache";
    wide_select::Kept kept;
    // No file: nothing, no line.
    EXPECT_EQ(wide_select::load_kept(kept, path), "");
    EXPECT_EQ(kept.path, path);

    // No path: nothing saved.
    wide_select::Workers workers;
    wide_select::Kept nowhere;
    nowhere.fills.push_back({18, made(1, rgb(1, 1, 1), rgb(1, 1, 1))});
    wide_select::save_kept(nowhere, workers);
    workers.join_all();
    EXPECT_TRUE(folder.names().empty());

    // Two saves in quick succession: the file ends with the newer list.
    kept.fills = {{18, made(1, rgb(1, 1, 1), rgb(1, 1, 1))}};
    wide_select::save_kept(kept, workers);
    kept.fills = {{20, made(2, rgb(2, 2, 2), rgb(1, 1, 1))}, {18, made(1, rgb(1, 1, 1), rgb(1, 1, 1))}};
    wide_select::save_kept(kept, workers);
    workers.join_all();
    EXPECT_EQ(folder.names(), std::vector<std::string>{"wide_select.cache"});
    wide_select::Kept again;
    EXPECT_EQ(wide_select::load_kept(again, path), "(wide select) 2 kept fills read from " + path + "\n");
    ASSERT_EQ(again.fills.size(), 2u);
    EXPECT_EQ(again.fills[0].key, 20);
    EXPECT_EQ(again.fills[0].result->width, 2);

    // A damaged file: no fills and the ending.
    {
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(24 + 4);
        const char zero[4] = {};
        f.write(zero, 4);
    }
    EXPECT_EQ(wide_select::load_kept(again, path),
              "(wide select) 0 kept fills read from " + path + " (not this version's: ignored)\n");
    EXPECT_TRUE(again.fills.empty());
}

}  // namespace
