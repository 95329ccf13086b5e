// The HUD painters on synthetic fight-HUD text layers of both editions.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "video/hud/hud.h"
#include "video/hud/hud_font.h"
#include "video/tile_kit.h"
#include "video/tiles/tile_memory.h"

namespace video {
namespace {

constexpr uint32_t BACKGROUND = 0xFF405060;

// The fight HUD's text layer (see tilekit::fight_hud) over a plain picture.
struct FightHud {
    tilekit::Tiles t;
    std::vector<uint32_t> pic = std::vector<uint32_t>(496 * 384, BACKGROUND);

    explicit FightHud(const hdn::Profile* profile = hdn::KX3_TAV)
    {
        t.board.profile = profile;
        tilekit::fight_hud(t);
    }
    uint32_t at(int x, int y) const { return pic[size_t(y) * 496 + x]; }
    // Every pixel opaque with its own index, so that a moved pixel shows where
    // it came from; returns the picture as it is then.
    std::vector<uint32_t> number_pixels()
    {
        for (size_t i = 0; i < pic.size(); ++i)
            pic[i] = 0xFF000000u | uint32_t(i);
        return pic;
    }
};

TEST(HudNames, PlatesFoundAndWidthsAsTheFontSays)
{
    FightHud h;
    int left = 0, right = 0;
    ASSERT_TRUE(find_name_plates(text_map(h.t.board), left, right));
    EXPECT_EQ(left, 18);
    EXPECT_EQ(right, 43);
    struct Case {
        const char* name;
        int width;
    } cases[] = {{"", 0}, {"A", 7}, {"AB", 17}, {"A B", 22}, {"ab", 17}};
    for (const Case& c : cases)
        EXPECT_EQ(text_width(c.name), c.width) << c.name;
    // The text layer's map is read from a tile memory just long enough to
    // hold it, and not from a shorter one.
    std::vector<uint8_t> whole = h.t.board.tile_ram;
    h.t.board.tile_ram.resize(tiles::MAPS + 0x2000);
    EXPECT_TRUE(find_name_plates(text_map(h.t.board), left, right));
    h.t.board.tile_ram.resize(tiles::MAPS + 0x2000 - 1);
    EXPECT_FALSE(find_name_plates(text_map(h.t.board), left, right));
    h.t.board.tile_ram = whole;
    // A blank entry (tile 0 or 32) breaks a plate pair, also as a pair's
    // left entry; the right entry's palette bits do not.
    h.t.map(0, 7, 24, 0x20);
    EXPECT_FALSE(find_name_plates(text_map(h.t.board), left, right));
    h.t.map(0, 7, 24, 0x20);
    h.t.map(0, 7, 25, 0x21);
    EXPECT_FALSE(find_name_plates(text_map(h.t.board), left, right));
    h.t.map(0, 7, 24, 0x100);
    h.t.map(0, 7, 25, 0x4101);
    EXPECT_TRUE(find_name_plates(text_map(h.t.board), left, right));
    // The names need tile memory up to the text layer's map's end at 0x100000.
    const std::string names[2] = {"AB", ""};
    h.t.board.tile_ram.resize(0x100000);
    EXPECT_TRUE(hud_names(h.t.board, h.pic, names, nullptr, nullptr));
    h.t.board.tile_ram.resize(0x100000 - 1);
    EXPECT_FALSE(hud_names(h.t.board, h.pic, names, nullptr, nullptr));
    // The streaks read their letters' patterns: they need all of it.
    h.t.board.tile_ram.resize(tiles::TILE_RAM_SIZE - 1);
    EXPECT_FALSE(hud_streak(h.t.board, h.pic, names));
    h.t.board.tile_ram = whole;
    EXPECT_TRUE(hud_streak(h.t.board, h.pic, names));

    // Plates running on further out are followed only so far: the left name
    // area starts at column 14 at the least, the right one ends at 45 at most.
    FightHud wide;
    for (int row : {6, 7})
        for (int c : {10, 12, 14, 16, 48, 50, 52}) {
            wide.t.map(0, row, c, 0x100);
            wide.t.map(0, row, c + 1, 0x101);
        }
    ASSERT_TRUE(find_name_plates(text_map(wide.t.board), left, right));
    EXPECT_EQ(left, 14);
    EXPECT_EQ(right, 45);
}

TEST(HudNames, NamesAndFlagLandWhereTheHudPutsThem)
{
    FightHud h;
    HudFlag flag{8, 6, std::vector<uint32_t>(48, 0xFF00FF00)};
    const HudFlag* flags[2] = {&flag, nullptr};
    const std::string names[2] = {"AB", "XY"};
    int pos[2][2];
    ASSERT_TRUE(hud_names(h.t.board, h.pic, names, flags, pos));
    EXPECT_EQ(pos[0][0], 17);
    EXPECT_EQ(pos[0][1], 49);
    EXPECT_EQ(pos[1][0], -1);
    EXPECT_EQ(pos[1][1], -1);
    // Left: the game's name (columns 3-8, x 24..69) and the new block erased
    // from x 15 to 69 over rows 46-61. Right: the name area (from column 44)
    // holds the plates' last tiles, so the erasing starts at 8 x 43 + 7.
    struct Case {
        int x, y;
        uint32_t want;
    } cases[] = {
        {14, 46, BACKGROUND}, {15, 46, 0}, {69, 61, 0}, {70, 46, BACKGROUND}, {40, 62, BACKGROUND}, {40, 45, BACKGROUND},
        {350, 50, BACKGROUND}, {351, 50, 0}, {476, 61, 0}, {477, 50, BACKGROUND},
        // The flag: 8 x 6 from (17, 51), its black ring from (16, 50) to (25, 57).
        {17, 51, 0xFF00FF00}, {24, 56, 0xFF00FF00}, {16, 50, 0xFF000000}, {25, 57, 0xFF000000}, {26, 53, 0},
        // 'A' at x 29: row 0 is .#####. (inner white, then the edge colour at its last ink)
        {29, 49, 0xFF000000}, {30, 49, hud_font::INNER[0]}, {33, 49, hud_font::INNER[0]}, {34, 49, hud_font::EDGE[0]},
        {35, 49, 0xFF000000}, {30, 58, hud_font::INNER[9]}, {31, 58, hud_font::EDGE[9]}, {32, 58, 0xFF000000},
        // 'X' at x 458: row 0 is ###.###
        {458, 49, hud_font::INNER[0]}, {460, 49, hud_font::EDGE[0]}, {461, 49, 0xFF000000}, {464, 49, hud_font::EDGE[0]},
        // 'Y' at 468: row 9 is ..###..
        {470, 58, hud_font::INNER[9]}, {472, 58, hud_font::EDGE[9]},
    };
    for (const Case& c : cases)
        EXPECT_EQ(h.at(c.x, c.y), c.want) << c.x << "," << c.y;
}

TEST(HudNames, FlagThatDoesNotFitAndFlagRows)
{
    FightHud h;
    // w + f + 21 <= 8 x 18 - 3 = 141: a 15-letter name (147) leaves no room.
    HudFlag flag{4, 12, std::vector<uint32_t>(48, 0xFF0000FF)};
    const HudFlag* flags[2] = {&flag, &flag};
    const std::string names[2] = {"ABCDEFGHIJKLMNO", "Q"};
    int pos[2][2];
    ASSERT_TRUE(hud_names(h.t.board, h.pic, names, flags, pos));
    EXPECT_EQ(pos[0][0], -1);
    // The name runs on to x 164, but the erasing stops before 141.
    EXPECT_EQ(h.at(140, 46), 0u);
    EXPECT_EQ(h.at(141, 46), BACKGROUND);
    EXPECT_EQ(h.at(17, 49), 0xFF000000u);  // painted from x 17: 'A' begins with a blank column
    EXPECT_EQ(h.at(18, 49), hud_font::INNER[0]);
    // Right: w = 7, f = 4: the flag at 475 - 4 = 471, rows from 49 + (10 - 12) / 2 = 48.
    EXPECT_EQ(pos[1][0], 471);
    EXPECT_EQ(h.at(471, 48), 0xFF0000FFu);
    EXPECT_EQ(h.at(471, 47), 0xFF000000u);
    EXPECT_EQ(h.at(474, 59), 0xFF0000FFu);
    EXPECT_EQ(h.at(475, 60), 0xFF000000u);
    // The name starts at 475 - total = 475 - 15 = 460: 'Q' row 0 is .#####.
    EXPECT_EQ(h.at(461, 49), hud_font::INNER[0]);

    // A flag one column wide is a flag: at 17, the name from 1 + 21.
    FightHud one;
    HudFlag thin{1, 6, std::vector<uint32_t>(6, 0xFF00FF00)};
    const HudFlag* thin_flags[2] = {&thin, nullptr};
    const std::string left_name[2] = {"A", ""};
    ASSERT_TRUE(hud_names(one.t.board, one.pic, left_name, thin_flags, pos));
    EXPECT_EQ(pos[0][0], 17);
    EXPECT_EQ(one.at(17, 51), 0xFF00FF00u);
    EXPECT_EQ(one.at(23, 49), hud_font::INNER[0]);  // 'A' row 0 is .#####. from 22
}

// A flag is used while name and flag end 3 pixels short of the plates on
// the left (w + f + 21 <= 141) and start 7 past them on the right
// (471 - w - f >= 351): an 11-letter name (107) leaves room for 13 columns.
TEST(HudNames, AFlagFitsUpToThePlatesOnEitherSide)
{
    for (int f : {13, 14}) {
        FightHud h;
        HudFlag flag{f, 6, std::vector<uint32_t>(size_t(f) * 6, 0xFF0000FF)};
        const HudFlag* flags[2] = {&flag, &flag};
        const std::string names[2] = {"ABCDEFGHIJK", "ABCDEFGHIJK"};
        int pos[2][2];
        ASSERT_TRUE(hud_names(h.t.board, h.pic, names, flags, pos));
        EXPECT_EQ(pos[0][0], f == 13 ? 17 : -1) << f;
        EXPECT_EQ(pos[1][0], f == 13 ? 475 - f : -1) << f;
    }
}

// The game's own text on the column just left of the plates widens the
// left side's erasing up to them (x 141); on the right, text at column 60 of
// the upper row widens it to x 8 x 60 + 6, past the new name's end (477).
TEST(HudNames, TheGamesTextBesideThePlatesIsErasedWithTheName)
{
    // The game's texts are on columns 3-8 and 50-56 of row 6; one more
    // entry on row 6 or 7 widens the erasing to two pixels left of its
    // first column and six right of its last one. On the right the erasing
    // starts at 8 x 43 + 7, right of the plates.
    const struct {
        int row, col;
        int player;
        int first, last;  // the first and last columns erased
    } cases[] = {{7, 17, 0, 15, 140}, {6, 1, 0, 6, 69}, {6, 60, 1, 351, 485}, {7, 60, 1, 351, 485}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.col);
        SCOPED_TRACE(c.row);
        FightHud h;
        h.t.map(0, c.row, c.col, 0x41);
        std::string names[2] = {"", ""};
        names[c.player] = "AB";
        ASSERT_TRUE(hud_names(h.t.board, h.pic, names, nullptr, nullptr));
        EXPECT_EQ(h.at(c.first - 1, 50), BACKGROUND);
        EXPECT_EQ(h.at(c.first, 50), 0u);
        EXPECT_EQ(h.at(c.last, 50), 0u);
        EXPECT_EQ(h.at(c.last + 1, 50), BACKGROUND);
    }
    // The game's texts on column 0 and on column 63 alone are texts too:
    // the names are drawn, the left one's erasing from x 0 to the name's
    // end (17 + 17 + 2).
    FightHud zero;
    for (int c : {3, 4, 5, 6, 7, 8, 50, 51, 52, 53, 54, 55, 56})
        zero.t.map(0, 6, c, 0);
    zero.t.map(0, 6, 0, 0x41);
    zero.t.map(0, 6, 63, 0x41);
    const std::string left[2] = {"AB", "CD"};
    ASSERT_TRUE(hud_names(zero.t.board, zero.pic, left, nullptr, nullptr));
    EXPECT_EQ(zero.at(0, 50), 0u);
    EXPECT_EQ(zero.at(35, 50), 0u);
    EXPECT_EQ(zero.at(36, 50), BACKGROUND);
}

TEST(HudNames, FlagsClipAtEveryEdgeOfThePicture)
{
    std::vector<uint32_t> pic(496 * 384, BACKGROUND);
    HudFlag tall{3, 120, std::vector<uint32_t>(360, 0xFF112233)};  // rows -6 to 113
    draw_hud_flag(pic, tall, 0, 0, nullptr);
    EXPECT_EQ(pic[0], 0xFF112233u);
    EXPECT_EQ(pic[3], 0xFF000000u);
    HudFlag wide{30, 4, std::vector<uint32_t>(120, 0xFF445566)};
    draw_hud_flag(pic, wide, 480, 1, nullptr);
    EXPECT_EQ(pic[size_t(52) * 496 + 495], 0xFF445566u);
    HudFlag short_pixels{4, 4, std::vector<uint32_t>(15, 1)};
    int pos[2][2] = {{0, 0}, {0, 0}};
    draw_hud_flag(pic, short_pixels, 100, 1, pos);
    EXPECT_EQ(pos[1][0], 100);
    EXPECT_EQ(pic[size_t(52) * 496 + 100], BACKGROUND);
    // The tall flag's ring left of column 0 is not the row above's last pixel,
    // nor the wide flag's past column 495 the next row's first.
    EXPECT_EQ(pic[size_t(50) * 496 + 495], BACKGROUND);
    EXPECT_EQ(pic[size_t(53) * 496], 0xFF112233u);
    // Into a picture smaller than the front layer nothing is drawn.
    std::vector<uint32_t> tiny(10, BACKGROUND);
    draw_hud_flag(tiny, wide, 0, 0, pos);
    EXPECT_EQ(pos[0][0], 0);
    EXPECT_TRUE(std::all_of(tiny.begin(), tiny.end(), [](uint32_t p) { return p == BACKGROUND; }));

    // Past the bottom: rows 49 + (10 - 700) / 2 = -296 to 403, the frame one
    // more each way; a row kept below the picture is not the flag's.
    std::vector<uint32_t> more(496 * 385, BACKGROUND);
    HudFlag deep{1, 700, std::vector<uint32_t>(700, 0xFF778899)};
    draw_hud_flag(more, deep, 200, 0, nullptr);
    EXPECT_EQ(more[size_t(383) * 496 + 200], 0xFF778899u);
    EXPECT_EQ(more[size_t(383) * 496 + 201], 0xFF000000u);
    EXPECT_EQ(more[size_t(384) * 496 + 200], BACKGROUND);
}

// A flag without rows is its ring alone, on rows 53 and 54; one without
// columns is its ring alone on columns 99 and 100 (over rows 50-57 for six
// rows); a negative height or width draws nothing.
TEST(HudNames, AFlagOfNoRowsIsItsRingAlone)
{
    const struct {
        int width, height;
        int x0, x1, y0, y1;  // the ring's box, or nothing when x1 < x0
    } cases[] = {{5, 0, 99, 105, 53, 54}, {5, -1, 0, -1, 0, -1}, {0, 6, 99, 100, 50, 57}, {-1, 6, 0, -1, 0, -1},
                 {0, -1, 0, -1, 0, -1},  {-1, 0, 0, -1, 0, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        std::vector<uint32_t> pic(496 * 384, BACKGROUND);
        draw_hud_flag(pic, HudFlag{c.width, c.height, {}}, 100, 0, nullptr);
        for (int y = 49; y <= 58; ++y)
            for (int x = 98; x <= 106; ++x) {
                const bool ring = x >= c.x0 && x <= c.x1 && y >= c.y0 && y <= c.y1;
                EXPECT_EQ(pic[size_t(y) * 496 + x], ring ? 0xFF000000u : BACKGROUND) << x << "," << y;
            }
    }
}

TEST(HudNames, FramesThatAreNotTheFightHudAreLeftAlone)
{
    const std::string names[2] = {"AB", "CD"};
    struct Case {
        const char* what;
        bool streak_too;  // the streaks need the plates only, not the names
        void (*change)(FightHud&);
    } cases[] = {
        {"scrolled", true, [](FightHud& h) { h.t.reg(24, 0x80000001); }},
        {"scrolled down", true, [](FightHud& h) { h.t.reg(24, 0x80010000); }},
        {"scrolled by 512", true, [](FightHud& h) { h.t.reg(24, 0x80000200); }},
        {"text layer off", true, [](FightHud& h) { h.t.reg(24, 0); }},
        {"no plates", true, [](FightHud& h) { h.t.map(0, 6, 41, 0x105); }},
        {"no plate at columns 42-43", true, [](FightHud& h) { h.t.map(0, 7, 43, 0x105); }},
        {"a left name of blank tiles 32 in another palette", false, [](FightHud& h) {
             for (int c = 3; c <= 8; ++c)
                 h.t.map(0, 6, c, 0xC020);
         }},
        {"no left name", false, [](FightHud& h) {
             for (int c = 3; c <= 8; ++c)
                 h.t.map(0, 6, c, 0);
         }},
    };
    for (const Case& c : cases) {
        FightHud h;
        c.change(h);
        int pos[2][2] = {{5, 5}, {5, 5}};
        EXPECT_FALSE(hud_names(h.t.board, h.pic, names, nullptr, pos)) << c.what;
        EXPECT_EQ(pos[0][0], -1);
        EXPECT_TRUE(std::all_of(h.pic.begin(), h.pic.end(), [](uint32_t p) { return p == BACKGROUND; })) << c.what;
        if (c.streak_too) {
            EXPECT_FALSE(hud_streak(h.t.board, h.pic, names)) << c.what;
        }
    }
}

// Brennik's HUD with a text tile at each (row, column) of `tiles`, the name
// "AB" on the left painted over numbered pixels; returns them as they were.
std::vector<uint32_t> brennik_left_name(FightHud& h, std::initializer_list<std::pair<int, int>> tiles)
{
    for (const auto& [row, col] : tiles)
        h.t.map(0, row, col, 0x41);
    const std::vector<uint32_t> before = h.number_pixels();
    const std::string names[2] = {"AB", ""};
    EXPECT_TRUE(hud_names(h.t.board, h.pic, names, nullptr, nullptr));
    return before;
}

TEST(HudNames, BrennikMovesThePlatesDownAndLeavesAnEmptySideAlone)
{
    FightHud h(hdn::KX3_BN);
    // Text on the rows above and below the name area's (6-11) is not its.
    const std::vector<uint32_t> before = brennik_left_name(h, {{5, 10}, {12, 10}});
    // Left text on columns 3-8: x from 24 - 2 to 8 x 8 + 6 - 1 = 69 moves down 16 rows.
    EXPECT_EQ(h.at(60, 70), before[size_t(54) * 496 + 60]);
    EXPECT_EQ(h.at(22, 109), before[size_t(93) * 496 + 22]);
    EXPECT_EQ(h.at(21, 70), before[size_t(70) * 496 + 21]);
    EXPECT_EQ(h.at(70, 70), before[size_t(70) * 496 + 70]);
    EXPECT_EQ(h.at(60, 50), 0u);   // rows 46-61 cleared
    EXPECT_EQ(h.at(60, 110), before[size_t(110) * 496 + 60]);
    // The right side is exactly as the game drew it.
    for (int y = 0; y < 384; ++y)
        for (int x = 8 * 43 + 7; x < 496; ++x)
            ASSERT_EQ(h.at(x, y), before[size_t(y) * 496 + x]) << x << "," << y;
}

// Brennik's name area is the text on rows 6 to 11: a tile on row 11 at
// column 9 moves x 22 to 77 down.
TEST(HudNames, BrennikNameAreasReachDownToRowEleven)
{
    FightHud h(hdn::KX3_BN);
    const std::vector<uint32_t> before = brennik_left_name(h, {{11, 9}});
    EXPECT_EQ(h.at(77, 70), before[size_t(54) * 496 + 77]);
    EXPECT_EQ(h.at(78, 70), before[size_t(70) * 496 + 78]);

    // On the right too: text at column 58 of row 11 moves columns up to 469;
    // the text on rows 5 and 12 at column 60 is not the name area's.
    FightHud r(hdn::KX3_BN);
    r.t.map(0, 11, 58, 0x41);
    r.t.map(0, 5, 60, 0x41);
    r.t.map(0, 12, 60, 0x41);
    const std::vector<uint32_t> right_before = r.number_pixels();
    const std::string names[2] = {"", "AB"};
    ASSERT_TRUE(hud_names(r.t.board, r.pic, names, nullptr, nullptr));
    EXPECT_EQ(r.at(469, 70), right_before[size_t(54) * 496 + 469]);
    EXPECT_EQ(r.at(470, 70), right_before[size_t(70) * 496 + 470]);
}

// Names' text reaching the map's first and last columns: the rows move down
// from the picture's first column to its last, no further.
TEST(HudNames, BrennikMovesTheNameAreasUpToThePicturesEdges)
{
    FightHud h(hdn::KX3_BN);
    h.t.map(0, 6, 0, 0x41);
    h.t.map(0, 6, 63, 0x41);
    h.t.map(0, 8, 44, 0x41);  // the right side's text from the column after `right` (43)
    const std::vector<uint32_t> before = h.number_pixels();
    const std::string names[2] = {"AB", "CD"};
    ASSERT_TRUE(hud_names(h.t.board, h.pic, names, nullptr, nullptr));
    for (int x : {0, 1, 69, 8 * 44 - 2, 495}) {
        EXPECT_EQ(h.at(x, 109), before[size_t(93) * 496 + x]) << x;
        EXPECT_EQ(h.at(x, 62), before[size_t(46) * 496 + x]) << x;
    }
    EXPECT_EQ(h.at(0, 45), before[size_t(45) * 496]);  // the rows cleared: 46 to 61
    EXPECT_EQ(h.at(0, 61), 0u);
    EXPECT_EQ(h.at(495, 46), 0u);
    EXPECT_EQ(h.at(495, 45), before[size_t(45) * 496 + 495]);
    EXPECT_EQ(h.at(70, 109), before[size_t(109) * 496 + 70]);  // between the two areas
    EXPECT_EQ(h.at(8 * 44 - 3, 109), before[size_t(109) * 496 + 8 * 44 - 3]);
    EXPECT_EQ(h.at(0, 110), before[size_t(110) * 496]);        // and below them
}

// Brennik erases rows 46-61 from x - 2 to x + total + 1: past the name area
// moved down (columns 22-69) for a name of 57 pixels from x 17.
TEST(HudNames, BrennikErasesTwoColumnsBeyondALongName)
{
    FightHud h(hdn::KX3_BN);
    const std::vector<uint32_t> before = h.number_pixels();
    const std::string names[2] = {"ABCDEF", ""};
    ASSERT_EQ(text_width(names[0]), 57);
    ASSERT_TRUE(hud_names(h.t.board, h.pic, names, nullptr, nullptr));
    for (int y : {46, 60, 61}) {
        EXPECT_EQ(h.at(14, y), before[size_t(y) * 496 + 14]) << y;
        EXPECT_EQ(h.at(15, y), 0u) << y;
        EXPECT_EQ(h.at(75, y), 0u) << y;
        EXPECT_EQ(h.at(76, y), before[size_t(y) * 496 + 76]) << y;
    }
}

TEST(HudText, LowerCaseLeavesGapsAndOnlyScreenColumnsAreWritten)
{
    std::vector<uint32_t> pic(496 * 384, BACKGROUND);
    draw_hud_text(pic, 490, 9, "a1");
    // 'a' draws nothing; '1' at 500 is off the picture.
    EXPECT_TRUE(std::all_of(pic.begin(), pic.end(), [](uint32_t p) { return p == BACKGROUND; }));
    draw_hud_text(pic, -3, 9, "-");
    // '-' row 4 is .#####.: ink at columns 1-5, so x -2..2 on screen; x 0..2 visible.
    EXPECT_EQ(pic[size_t(13) * 496 + 0], hud_font::INNER[4]);
    EXPECT_EQ(pic[size_t(13) * 496 + 2], hud_font::EDGE[4]);
    EXPECT_EQ(pic[size_t(13) * 496 + 3], 0xFF000000u);

    // 'A' at 490 on the top row: its last column (496) and its outline's
    // rows -1 and 10, 11 lie off the picture, and are not the next row's first
    // pixels.
    std::vector<uint32_t> top(496 * 384, BACKGROUND);
    draw_hud_text(top, 490, 0, "A");
    EXPECT_EQ(top[size_t(1) * 496 + 495], hud_font::INNER[1]);  // ink beside ink, off the picture
    for (int y = 0; y <= 11; ++y) EXPECT_EQ(top[size_t(y) * 496], BACKGROUND) << y;
}

TEST(HudWords, StreakWordsFoundInADecodedRow)
{
    struct Case {
        std::string row, marks;
    } cases[] = {
        {"CHAMPION  7  WIN", "1111111111111111"},
        {"CHAMPION X", "1111111100"},
        {"THE CHALLENGER", "00001111111111"},
        {"CHALLENGERS", "11111111110"},
        {"CHAMPION 12 WINS!", "11111111111111110"},
        {"CHAMPION 3 WI", "11111111110000"},
        {"CHAMPION  ", "1111111100"},
        {"CHAMPION7 WINS", "11111111111111"},  // no blank before the count
        {"CHAMPION 5 WIN X", "1111111111111100"},
    };
    for (const Case& c : cases) {
        const std::vector<bool> m = hud_words(c.row);
        std::string got;
        for (bool b : m)
            got += b ? '1' : '0';
        EXPECT_EQ(got, c.marks.substr(0, c.row.size())) << c.row;
    }
}

}  // namespace
}  // namespace video
