// The boss's select cell on a synthetic select screen, with a portrait in ROM.
#include <gtest/gtest.h>

#include <algorithm>

#include "video/hud/hud.h"
#include "video/tile_kit.h"
#include "video/tiles/tile_gen.h"

namespace video {
namespace {

constexpr uint32_t BACKGROUND = 0xFF405060;

struct SelectScreen {
    tilekit::Tiles t;
    hdn::Profile profile = *hdn::KX3_TAV;
    hdn::ZelvraPatches boss{};
    TileGen gen;
    std::vector<uint32_t> pic = std::vector<uint32_t>(496 * 384, BACKGROUND);

    SelectScreen()
    {
        boss.picture = 0;
        boss.picture_headers = 0xFFB00000u;
        boss.picture_data = 0xFFB10000u;
        boss.picture_bank = 0;
        profile.zelvra = &boss;
        profile.select_cursor_addr = 0;
        t.board.profile = &profile;
        t.board.program_rom.assign(0x800000, 0);
        t.board.crom.assign(0x800000, 0);
        // A 45 x 39-tile portrait of one red tile (1 part, 2 colours, 1 plain tile).
        put32(0xFFB00000u, 0xFFC00000u);
        put32(0xFFB10000u, 0xFFC10000u);
        put16(0xFFC00002u, 1);
        put16(0xFFC00004u, 45);
        put16(0xFFC00006u, 39);
        put16(0xFFC10000u, 2);
        put16(0xFFC10002u, 0x7C00);
        put16(0xFFC10004u, 0x8000);
        put16(0xFFC10006u, 1);
        // The select grid's frame on layer 2: tile 32 round rows 34-47, columns 0-61.
        for (int r = 33; r <= 48; ++r)
            for (int c = 0; c < 64; ++c)
                t.map(2, r, c, (r == 33 || r == 48 || c >= 62) ? 32 : 1);
        t.colour(0, tilekit::TRANSPARENT);
        for (int y = 0; y < 384; ++y) {
            t.split(y, 0x0000FFFF);
            TileGen::LineRegs& lr = gen.line_regs[size_t(y)];
            lr.filled = 1;
            lr.scroll[0] = 0x80000000;
            lr.scroll[2] = 0x80000000;
        }
    }
    void put16(uint32_t a, uint32_t v)
    {
        t.board.program_rom[(a & 0x7FFFFF) ^ 3] = uint8_t(v >> 8);
        t.board.program_rom[((a + 1) & 0x7FFFFF) ^ 3] = uint8_t(v);
    }
    void put32(uint32_t a, uint32_t v)
    {
        put16(a, v >> 16);
        put16(a + 2, v & 0xFFFF);
    }
    uint32_t at(int x, int y) const { return pic[size_t(y) * 496 + x]; }
    // The portrait in two colours: blue, with its last tile row and its last
    // tile column (pixel rows 304-311, columns 352-359) red; or red from
    // tile row `red_from` down.
    void two_colour_portrait(uint32_t red_from = 38)
    {
        put16(0xFFC10002u, 0x001F);
        put16(0xFFC10004u, 0x7C00);
        put16(0xFFC10006u, 2);
        for (uint32_t i = 0; i < 64; i += 2)
            put16(0xFFC10008u + 64 + i, 0x0101);
        for (uint32_t r = 0; r < 39; ++r)
            for (uint32_t k = 0; k < 45; ++k)
                put16(0xFFC00008u + 2 * (r * 45 + k), r >= red_from || k == 44 ? 1 : 0);
    }
    // Player 2's cursor in main RAM, where the profile says it is.
    void cursor(int column, bool second_row)
    {
        profile.select_cursor_addr = 0x1000;
        t.board.ram.assign(0x2000, 0);
        t.board.ram[(0x1000 + 128) ^ 3] = uint8_t(column);
        t.board.ram[(0x1000 + 127) ^ 3] = second_row ? 1 : 0;
    }
    uint32_t& pixel(int x, int y) { return pic[size_t(y) * 496 + x]; }
};

TEST(ZelvraCell, CellFrameFadeAndTheTextLayerOverIt)
{
    SelectScreen s;
    // A text-layer tile at raster (480, 296): opaque (palette 0x100).
    s.t.map(0, 37, 60, 0x100);
    s.t.colour(0x100, tilekit::Tiles::rgb(1, 1, 1));
    s.gen.line_regs[302].colour_offset = 0x808080;  // the screen fading out on one line
    s.gen.line_regs[342].colour_offset = 0xF80402;  // red less 16, green 8 more, blue 4 more
    // A text-layer tile at raster (464, 320) opaque on its odd rows only.
    s.t.map(0, 40, 58, 0x200);
    for (int r = 1; r < 8; r += 2)
        for (int p = 0; p < 8; ++p)
            s.t.pixel8(0x200, r, p, 1);
    s.t.colour(0x200, tilekit::TRANSPARENT);
    s.t.colour(0x201, tilekit::Tiles::rgb(1, 1, 1));
    // The grid's lines at the picture's right edge, on the text layer's
    // column 62 (raster 496-503), rows 39 and 45 (raster 312-319, 360-367).
    s.t.map(0, 39, 62, 0x100);
    s.t.map(0, 45, 62, 0x100);
    s.t.colour(0x100, tilekit::Tiles::rgb(1, 1, 1));
    // Layer 3 owns the last 32-pixel chunk on raster line 300, layer 2 only
    // the last one on line 290.
    s.t.split(300, 0x0000FFFE);
    s.t.split(290, 0x00000001);
    // The grid's lines on the picture's last column, as the text layer drew
    // them there; and a text tile at raster (456-463, 280-287), which the
    // cell's far side mirrors only inside its frame.
    s.pixel(495, 314) = 0xFF102030;
    s.pixel(495, 361) = 0xFF405060;
    s.t.map(0, 35, 57, 0x100);
    ZelvraPicture zp;
    ZelvraWide wide;
    ASSERT_TRUE(zelvra_cell(s.t.board, s.gen, s.pic, zp, &wide));
    EXPECT_EQ(zp.width, 360);
    EXPECT_EQ(zp.height, 312);
    struct Case {
        int x, y;
        uint32_t want;
    } cases[] = {
        {464, 273, 0xFFFF0000}, {495, 320, 0xFFFF0000}, {463, 272, 0xFFE6E6E6}, {463, 310, 0xFFE6E6E6},
        {462, 310, 0xFF000000},  // the frame's first column is 463
        {461, 270, 0xFF000000}, {462, 365, 0xFF000000}, {460, 300, BACKGROUND}, {470, 269, BACKGROUND},
        {470, 366, BACKGROUND}, {470, 300, 0xFF000000},  // faded line
        {478, 294, BACKGROUND}, {485, 301, BACKGROUND}, {486, 301, 0xFFFF0000},  // under the text tile
        {466, 318, 0xFFFF0000}, {466, 319, BACKGROUND}, {466, 324, 0xFFFF0000}, {466, 325, BACKGROUND},
        {463, 340, 0xFFD6EEEA},  // the frame on the line of its own channel offsets
        {0, 300, BACKGROUND},    // the cell stops at the picture's last column
        // Raster line 300: layer 2 owns the chunk before the last (aligned
        // 470), not the last (490); line 290 the other way round.
        {470, 298, 0xFFFF0000}, {490, 298, BACKGROUND}, {470, 288, BACKGROUND}, {490, 288, 0xFFFF0000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(s.at(c.x, c.y), c.want) << c.x << "," << c.y;
    ASSERT_TRUE(wide.valid);
    ASSERT_EQ(wide.pixels.size(), 73u * 96);
    auto w = [&](int x, int y) { return wide.pixels[size_t(y - 270) * 73 + (x - 461)]; };
    EXPECT_EQ(w(470, 280), s.at(470, 280));
    EXPECT_EQ(w(496, 280), 0xFFFF0000u);  // the cell continues past the edge
    EXPECT_EQ(w(530, 280), 0xFFFF0000u);
    EXPECT_EQ(w(531, 280), 0xFFE6E6E6u);  // its right frame
    EXPECT_EQ(w(532, 280), 0xFF000000u);
    EXPECT_EQ(w(533, 280), 0xFF000000u);
    // Past the edge the cell is layer 2's only where it owns the last chunk.
    EXPECT_EQ(w(500, 288), 0xFFFF0000u);
    EXPECT_EQ(w(500, 298), 0u);
    // The grid's lines go on past the edge only on the rows they run on:
    // 314-316 and 361-363; the cell shows on the rows above them.
    EXPECT_EQ(w(500, 313), 0xFFFF0000u);
    EXPECT_EQ(w(500, 314), 0xFF102030u);
    EXPECT_EQ(w(500, 360), 0xFFFF0000u);
    EXPECT_EQ(w(500, 361), 0xFF405060u);
}

// The cell shows the portrait's 191 x 257 face at (166, 50) scaled to 67 x
// 90, each cell pixel the mean of the portrait pixels its box covers.
TEST(ZelvraCell, CellIsThePortraitsFaceScaledDown)
{
    SelectScreen s;
    s.two_colour_portrait();
    ZelvraPicture zp;
    ASSERT_TRUE(zelvra_picture(s.t.board, zp));
    ASSERT_EQ(zp.cell.size(), 67u * 90);
    struct Case {
        int i, f;
        uint32_t want;
    } cases[] = {
        {0, 0, 0xFF0000FF},    // rows 50-52, columns 166-168
        {0, 88, 0xFF0000FF},   // rows 301-303
        {10, 89, 0xFFFF0000},  // rows 304-306
        {66, 10, 0xFFFF0000},  // columns 354-356
        {65, 88, 0xFFAA0055},  // columns 351-353: one blue, two red
    };
    for (const Case& c : cases)
        EXPECT_EQ(zp.cell[size_t(c.f) * 67 + c.i], c.want) << c.i << "," << c.f;

    // Red from pixel row 296: the box of rows 295-297 is one blue, two red.
    SelectScreen lower;
    lower.two_colour_portrait(37);
    ZelvraPicture low;
    ASSERT_TRUE(zelvra_picture(lower.t.board, low));
    EXPECT_EQ(low.cell[size_t(85) * 67], 0xFF0000FFu);  // rows 292-294
    EXPECT_EQ(low.cell[size_t(86) * 67], 0xFFAA0055u);

    // Green is a channel of its own: a green portrait's cell is green.
    SelectScreen green;
    green.put16(0xFFC10002u, 0x03E0);
    ZelvraPicture g;
    ASSERT_TRUE(zelvra_picture(green.t.board, g));
    EXPECT_EQ(g.cell[size_t(45) * 67 + 30], 0xFF00FF00u);
}

// The cell's pixel (i, f) lands on aligned (464 + i, 273 + f): the
// portrait's corners on the cell's corners, on the picture and past its edge.
TEST(ZelvraCell, ThePortraitsCornersLandOnTheCellsCorners)
{
    SelectScreen s;
    s.two_colour_portrait();
    ZelvraPicture zp;
    ZelvraWide wide;
    ASSERT_TRUE(zelvra_cell(s.t.board, s.gen, s.pic, zp, &wide));
    const uint32_t blue = 0xFF0000FF, red = 0xFFFF0000, frame = 0xFFE6E6E6;
    const struct {
        int x, y;
        uint32_t want;
    } cases[] = {
        {464, 273, blue}, {464, 361, blue}, {464, 362, red}, {474, 362, red}, {464, 363, frame},
        {463, 273, frame}, {495, 273, blue}, {464, 272, frame}, {463, 364, 0xFF000000},
        {529, 273, 0xFFAA0055}, {530, 273, red}, {531, 273, frame}, {530, 362, red}, {530, 363, frame},
    };
    auto w = [&](int x, int y) { return wide.pixels[size_t(y - 270) * 73 + (x - 461)]; };
    for (const auto& c : cases) {
        EXPECT_EQ(w(c.x, c.y), c.want) << c.x << "," << c.y;
        if (c.x < 496) {
            EXPECT_EQ(s.at(c.x, c.y), c.want) << c.x << "," << c.y;
        }
    }
}

// Past the picture's edge the text layer's grid lines go on: from column
// 495 up to x 528, mirrored from the cell's left frame (993 - x) on 529-531,
// on rows 314-316 and 361-363 and above the cell's rows, and all down the
// cell's far side; elsewhere the cell shows.
TEST(ZelvraCell, TheGridLinesGoOnPastThePicturesEdge)
{
    SelectScreen s;
    // The text layer opaque over raster columns 464-471 and 496-503 on every
    // row of the cell.
    s.t.colour(0x100, tilekit::Tiles::rgb(1, 1, 1));
    for (int r = 33; r <= 46; ++r) {
        s.t.map(0, r, 58, 0x100);
        s.t.map(0, r, 62, 0x100);
    }
    constexpr uint32_t EDGE = 0xFF102030, FRAME = 0xFF405061;
    for (int y = 270; y <= 365; ++y) {
        s.pixel(495, y) = EDGE;
        for (int x = 462; x <= 464; ++x) s.pixel(x, y) = FRAME;
    }
    ZelvraPicture zp;
    ZelvraWide wide;
    ASSERT_TRUE(zelvra_cell(s.t.board, s.gen, s.pic, zp, &wide));
    const uint32_t red = 0xFFFF0000;
    const struct {
        int x, y;
        uint32_t want;
    } cases[] = {
        {500, 270, EDGE}, {461, 270, 0xFF000000}, {500, 272, EDGE}, {500, 273, red},  {500, 313, red},   {500, 314, EDGE},  {500, 316, EDGE},
        {500, 317, EDGE}, {500, 319, EDGE}, {500, 320, red},   {500, 360, red},   {500, 361, EDGE},
        {500, 363, EDGE}, {528, 300, red},  {528, 314, EDGE},  {528, 340, red},   {529, 300, FRAME}, {531, 300, FRAME},
        {532, 300, 0xFF000000}, {529, 364, 0xFF000000}, {500, 365, 0xFF000000},  // rows 364-365: no lines
    };
    auto w = [&](int x, int y) { return wide.pixels[size_t(y - 270) * 73 + (x - 461)]; };
    for (const auto& c : cases) EXPECT_EQ(w(c.x, c.y), c.want) << c.x << "," << c.y;
}

// Player 2's cursor marker, seen on a grid column, is shown on the boss's
// cell in the wide picture once the cursor goes there.
TEST(ZelvraCell, TheCursorMarkerFollowsPlayerTwoOntoTheBoss)
{
    constexpr uint32_t MARK = 0xFFC02020;
    for (int k : {0, 5}) {  // the grid's first and last columns
        SCOPED_TRACE(k);
        SelectScreen s;
        s.t.colour(0x100, tilekit::Tiles::rgb(1, 1, 1));
        // The cursor's frame: a text tile whose fine row 2 alone is opaque,
        // over raster line 282 (the cursor row's line 270 + 12).
        for (int p = 0; p < 8; ++p) s.t.pixel8(0x300, 2, p, 1);
        s.t.colour(0x300, tilekit::TRANSPARENT);
        s.t.colour(0x301, tilekit::Tiles::rgb(1, 1, 1));
        s.t.map(0, 35, (70 * k + 42) >> 3, 0x300);  // over column k: raster 70k + 42 and 43
        s.t.pixel8(0x302, 2, 0, 1);                 // over the boss: raster 464 alone
        s.t.map(0, 35, 58, 0x302);
        // The marker's text pixels: one tile of raster rows 296-303 among
        // columns 70k + 86 on.
        const int tile = (70 * k + 88) >> 3;
        s.t.map(0, 37, tile, 0x100);
        s.t.map(0, 37, (70 * k + 109) >> 3, 0x100);  // and text just past the marker's last column
        const int inside = std::max(0, 8 * tile - (70 * k + 86)) + 1, outside = 8 * tile + 8 - (70 * k + 86) + 1;
        for (int y = 296; y < 314; ++y)
            for (int x = 70 * k + 84; x < 70 * k + 107; ++x)
                s.pixel(x, y) = MARK;
        s.pixel(462, 280) = MARK;
        ZelvraPicture zp;
        ZelvraWide wide;
        auto w = [&](int x, int y) { return wide.pixels[size_t(y - 270) * 73 + (x - 461)]; };

        // On the boss before any marker was seen: no marker.
        s.cursor(6, false);
        ASSERT_TRUE(zelvra_cell(s.t.board, s.gen, s.pic, zp, &wide));
        EXPECT_TRUE(zp.marker.empty());
        EXPECT_EQ(w(506 + inside, 298), 0xFFFF0000u);

        // On column k the marker is kept where the text layer draws it.
        s.cursor(k, false);
        ASSERT_TRUE(zelvra_cell(s.t.board, s.gen, s.pic, zp, &wide));
        ASSERT_EQ(zp.marker.size(), 23u * 18);
        EXPECT_EQ(zp.marker[0 * 23 + inside], MARK);  // raster row 298, the marker's first
        EXPECT_EQ(zp.marker[2 * 23 + inside], MARK);  // raster row 300
        EXPECT_EQ(zp.marker[5 * 23 + inside], MARK);  // raster row 303, the tile's last
        EXPECT_EQ(zp.marker[2 * 23 + outside], 0u);   // no text there
        const int last = 8 * tile + 7 - (70 * k + 86);  // the tile's last column
        EXPECT_EQ(zp.marker[2 * 23 + last], MARK);
        EXPECT_EQ(zp.marker[2 * 23 + last + 1], 0u);
        EXPECT_EQ(zp.marker[6 * 23 + inside], 0u);    // raster row 304, below the tile
        EXPECT_EQ(zp.marker[6 * 23], 0u);             // nothing carried over from the row above

        // On the boss: the marker over the cell past the picture's edge.
        s.cursor(6, false);
        ASSERT_TRUE(zelvra_cell(s.t.board, s.gen, s.pic, zp, &wide));
        EXPECT_EQ(w(506 + inside, 298), MARK);
        EXPECT_EQ(w(506 + inside, 296), MARK);         // its first row, 26 below the cursor's
        EXPECT_EQ(w(506 + inside, 302), 0xFFFF0000u);  // its row 6: no text
        EXPECT_EQ(w(506 + outside, 298), 0xFFFF0000u);
        EXPECT_EQ(w(506, 298), k == 5 ? MARK : 0xFFFF0000u);  // the marker's first column

        // The boss's frame is looked for on line 282 alone: the line below it
        // drawn scrolled does not matter.
        s.gen.line_regs[283].scroll[0] = 0x80000001;
        ASSERT_TRUE(zelvra_cell(s.t.board, s.gen, s.pic, zp, &wide));
        EXPECT_EQ(w(506 + inside, 298), MARK);
        s.gen.line_regs[283].scroll[0] = 0x80000000;
        // Line 282 itself drawn scrolled: the frame is not seen there (layer
        // 3 owns x 448-479 on it, so the cell leaves the red left of it).
        s.gen.line_regs[282].scroll[0] = 0x80000001;
        s.t.split(282, 0x0000FFFD);
        ASSERT_TRUE(zelvra_cell(s.t.board, s.gen, s.pic, zp, &wide));
        EXPECT_EQ(w(506 + inside, 298), 0xFFFF0000u);
        s.gen.line_regs[282].scroll[0] = 0x80000000;
        s.t.split(282, 0x0000FFFF);

        // Left of the boss's cell a grey pixel, not the marker's red: no marker.
        s.pixel(462, 280) = 0xFF404040;
        ASSERT_TRUE(zelvra_cell(s.t.board, s.gen, s.pic, zp, &wide));
        EXPECT_EQ(w(506 + inside, 298), 0xFFFF0000u);
    }
}

// The marker is taken only while the cursor is on a grid column k (0-5) and
// its frame shows at both raster columns 70k + 42 and 70k + 43 of line
// B + 12 (B 270 on the first row, 317 on the second); pixel (c, r) of it is
// the picture's (70k + 84 + c, B + 26 + r). The marker's text tile starts
// at raster 70k + 88 (c = 2; k 0 and 4 put that on a tile's first column),
// on the tile row holding line B + 28 (r = 0).
TEST(ZelvraCell, TheMarkerNeedsTheCursorsFrameAtBothColumns)
{
    // `scrolled`: line B + 28 (the marker's first row) or B + 45 (its
    // last) drawn scrolled, so the text layer's pixels there do not count;
    // or the frame's line B + 12, so the frame is not seen.
    const struct {
        int k;
        bool second_row, at42, at43, kept;
        int scrolled;
    } cases[] = {{0, false, true, true, true, 0},  {0, false, true, false, false, 0}, {0, false, false, true, false, 0},
                 {4, true, true, true, true, 0},   {6, false, true, true, false, 0},  {0, false, true, true, true, 28},
                 {4, true, true, true, true, 45}, {0, false, true, true, false, 12}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.k << (c.second_row ? " second row " : " ") << c.at42 << c.at43 << " "
                                        << c.scrolled);
        SelectScreen s;
        const int b = c.second_row ? 317 : 270, x = 70 * c.k + 42;
        if (c.scrolled) s.gen.line_regs[size_t(b + c.scrolled)].scroll[0] = 0x80000001;
        s.t.colour(0x100, tilekit::Tiles::rgb(1, 1, 1));
        s.t.colour(0x300, tilekit::TRANSPARENT);
        s.t.colour(0x301, tilekit::Tiles::rgb(1, 1, 1));
        if (c.at42) s.t.pixel8(0x300, (b + 12) & 7, x & 7, 1);
        if (c.at43) s.t.pixel8(0x300, (b + 12) & 7, (x + 1) & 7, 1);
        s.t.map(0, (b + 12) >> 3, x >> 3, 0x300);
        s.t.map(0, (b + 28) >> 3, (70 * c.k + 88) >> 3, 0x100);  // the marker's text
        s.t.map(0, (b + 45) >> 3, (70 * c.k + 88) >> 3, 0x100);  // and on its last row (17) and below
        const std::vector<uint32_t> before = [&] {
            for (size_t i = 0; i < s.pic.size(); ++i) s.pic[i] = 0xFF000000u | uint32_t(i);
            return s.pic;
        }();
        ZelvraPicture zp;
        s.cursor(c.k, c.second_row);
        ASSERT_TRUE(zelvra_cell(s.t.board, s.gen, s.pic, zp, nullptr));
        ASSERT_EQ(zp.marker.empty(), !c.kept);
        if (c.kept) {
            EXPECT_EQ(zp.marker[2], c.scrolled == 28 ? 0u : before[size_t(b + 26) * 496 + 70 * c.k + 86]);
            EXPECT_EQ(zp.marker[1], 0u);  // no text there
            EXPECT_EQ(zp.marker[17 * 23 + 2], c.scrolled == 45 ? 0u : before[size_t(b + 43) * 496 + 70 * c.k + 86]);
        }
    }
}

// The text layer's pixels hide the cell; the layer's format is its own bit
// (12) of the line's control word: here 4 bits a pixel, a tile of colour 1
// that read 8 bits a pixel would be see-through.
TEST(ZelvraCell, TheTextLayersFormatIsItsOwnControlBit)
{
    SelectScreen s;
    for (int y = 0; y < 384; ++y) s.gen.line_regs[size_t(y)].control = 1u << 12;
    s.t.fill4(0x300, 1);
    s.t.colour(0x300, tilekit::TRANSPARENT);
    s.t.colour(0x301, tilekit::Tiles::rgb(1, 1, 1));
    s.t.colour(0x311, tilekit::TRANSPARENT);
    s.t.map(0, 37, 60, 0x300);  // raster (480-487, 296-303)
    ZelvraPicture zp;
    ASSERT_TRUE(zelvra_cell(s.t.board, s.gen, s.pic, zp, nullptr));
    EXPECT_EQ(s.at(478, 294), BACKGROUND);
    EXPECT_EQ(s.at(470, 294), 0xFFFF0000u);
}

// A portrait smaller than the face's box: the cell averages the pixels it
// has, and its columns and rows past the portrait stay black. 25 x 30 tiles
// (200 x 240 pixels): columns from 12 on, rows from 67 on.
TEST(ZelvraCell, APortraitSmallerThanTheFaceLeavesTheRestBlack)
{
    SelectScreen s;
    s.put16(0xFFC00004u, 25);
    s.put16(0xFFC00006u, 30);
    ZelvraPicture zp;
    ASSERT_TRUE(zelvra_picture(s.t.board, zp));
    ASSERT_EQ(zp.cell.size(), 67u * 90);
    EXPECT_EQ(zp.cell[10 * 67 + 11], 0xFFFF0000u);
    EXPECT_EQ(zp.cell[10 * 67 + 12], 0xFF000000u);
    EXPECT_EQ(zp.cell[66 * 67 + 5], 0xFFFF0000u);
    EXPECT_EQ(zp.cell[67 * 67 + 5], 0xFF000000u);
}

TEST(ZelvraCell, OtherScreensAreLeftAloneAndAFailedPortraitIsRemembered)
{
    // One still line of layer 2 among raster lines 272-367 is enough; a line
    // the tile generator did not draw is not still.
    {
        SelectScreen s;
        for (const auto& [line, found] :
             {std::pair{272, true}, std::pair{367, true}, std::pair{271, false}, std::pair{368, false}}) {
            for (int y = 0; y < 384; ++y)
                s.gen.line_regs[size_t(y)].scroll[2] = y == line ? 0x80000000 : 0x80000001;
            ZelvraPicture zp;
            EXPECT_EQ(zelvra_cell(s.t.board, s.gen, s.pic, zp, nullptr), found) << line;
        }
        for (int y = 0; y < 384; ++y) {
            s.gen.line_regs[size_t(y)].scroll[2] = 0x80000000;
            s.gen.line_regs[size_t(y)].filled = 0;
        }
        ZelvraPicture zp;
        EXPECT_FALSE(zelvra_cell(s.t.board, s.gen, s.pic, zp, nullptr));
    }
    {
        SelectScreen s;
        for (int y = 272; y <= 367; ++y)
            s.gen.line_regs[size_t(y)].scroll[2] = 0x80000001;
        s.gen.line_regs[280].scroll[2] = 0x80000000;  // one still line is enough
        ZelvraPicture zp;
        EXPECT_TRUE(zelvra_cell(s.t.board, s.gen, s.pic, zp, nullptr));
        s.gen.line_regs[280].scroll[2] = 0x80010000;
        std::fill(s.pic.begin(), s.pic.end(), BACKGROUND);
        ZelvraWide wide;
        wide.valid = true;
        EXPECT_FALSE(zelvra_cell(s.t.board, s.gen, s.pic, zp, &wide));
        EXPECT_FALSE(wide.valid);
        EXPECT_TRUE(std::all_of(s.pic.begin(), s.pic.end(), [](uint32_t p) { return p == BACKGROUND; }));
    }
    // A grid with a hole, or a frame with a gap: not the select screen.
    const struct {
        int row, col;
        uint16_t entry;
    } breaks[] = {{40, 10, 32}, {34, 0, 32}, {47, 61, 32}, {33, 0, 1}, {48, 30, 1}, {40, 62, 1}, {40, 63, 1}};
    for (const auto& b : breaks) {
        SelectScreen s;
        s.t.map(2, b.row, b.col, b.entry);
        ZelvraPicture zp;
        EXPECT_FALSE(zelvra_cell(s.t.board, s.gen, s.pic, zp, nullptr)) << b.row << "," << b.col;
        EXPECT_EQ(zp.width, 0);  // not even tried
    }
    {
        SelectScreen s;
        s.put16(0xFFC00004u, 65);  // wider than 64 tiles
        ZelvraPicture zp;
        EXPECT_FALSE(zelvra_cell(s.t.board, s.gen, s.pic, zp, nullptr));
        EXPECT_EQ(zp.width, -1);
        s.put16(0xFFC00004u, 45);
        EXPECT_FALSE(zelvra_picture(s.t.board, zp));  // not retried
    }
    // A portrait of up to 64 tiles each way, and of up to 64 parts, is taken.
    const struct {
        uint32_t at;  // the header's width, height or part count
        uint32_t tiles;
        int width;    // of the picture taken, -1 for none
    } sizes[] = {{0xFFC00004u, 64, 512}, {0xFFC00006u, 64, 360}, {0xFFC00006u, 65, -1},
                 {0xFFC00002u, 64, 360}, {0xFFC00002u, 65, -1}};
    for (const auto& c : sizes) {
        SelectScreen s;
        s.put16(c.at, c.tiles);
        ZelvraPicture zp;
        EXPECT_EQ(zelvra_picture(s.t.board, zp), c.width > 0) << std::hex << c.at << std::dec << " " << c.tiles;
        EXPECT_EQ(zp.width, c.width);
    }
    {
        SelectScreen s;
        std::vector<uint32_t> small(496 * 383, BACKGROUND);  // a row short of the front layer
        ZelvraPicture zp;
        EXPECT_FALSE(zelvra_cell(s.t.board, s.gen, small, zp, nullptr));
        EXPECT_TRUE(std::all_of(small.begin(), small.end(), [](uint32_t p) { return p == BACKGROUND; }));
    }
}

}  // namespace
}  // namespace video
