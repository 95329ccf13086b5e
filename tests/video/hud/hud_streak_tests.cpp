// Win streaks over the game's large letters on a synthetic fight HUD.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "video/hud/hud.h"
#include "video/hud/hud_font.h"
#include "video/tile_kit.h"

namespace video {
namespace {

constexpr uint32_t BACKGROUND = 0xFF405060;

// The game's large letter ch: its top entry (the bottom one is 0x10 on).
uint16_t letter(char ch)
{
    const unsigned c = uint8_t(ch);
    return uint16_t(0x180 + (c & 0xF) + 2 * (c & 0x70) + ((c < 'A' || c > '_') ? 0x4000 : 0));
}

struct StreakHud {
    tilekit::Tiles t;
    std::vector<uint32_t> pic = std::vector<uint32_t>(496 * 384, BACKGROUND);

    StreakHud()
    {
        for (uint32_t i = 0; i < 0x8000; ++i)  // a palette of see-through colours but for the letters'
            t.colour(i, tilekit::TRANSPARENT);
        for (int row : {6, 7})
            for (int c = 18; c < 48; c += 2)
                if (c < 26 || c >= 40) {
                    t.map(0, row, c, 0x100);
                    t.map(0, row, c + 1, 0x101);
                }
        // The letters this HUD can show: top tiles colour 1, bottom tiles colour 2.
        for (char ch : std::string("ABCDEFGHILMNOPRSTUVWY0123456789_")) {
            const uint16_t e = letter(ch);
            t.fill4(e, 1);
            t.fill4(e + 0x10, 2);
            for (uint32_t base : {e & 0x7FF0u, (e + 0x10u) & 0x7FF0u}) {
                t.colour(base, tilekit::TRANSPARENT);
                t.colour(base | 1, tilekit::Tiles::rgb(31, 16, 0));
                t.colour(base | 2, tilekit::Tiles::rgb(0, 16, 31));
            }
        }
        // The tile below the letters holds another picture of the game's.
        t.fill4(0x4180, 1);
        t.colour(0x4181, tilekit::Tiles::rgb(31, 31, 31));
        t.reg(8, 1 << 12);
        t.reg(16, 0x000001);  // +2 on blue
        t.reg(24, 0x80000000);
        write(2, "CHALLENGER");
        write(15, "READY");
        write(45, "CHAMPION 3 WINS");
    }
    void write(int col, const std::string& s)
    {
        for (size_t i = 0; i < s.size(); ++i)
            if (s[i] != ' ') {
                t.map(0, 1, col + int(i), letter(s[i]));
                t.map(0, 2, col + int(i), letter(s[i]) + 0x10);
            }
    }
    uint32_t at(int x, int y) const { return pic[size_t(y) * 496 + x]; }
    // The top left pixel of map column c on the letters' first row.
    uint32_t cell(int c) const { return at(8 * c - 2, 6); }
};

TEST(HudStreak, EmptyTextsEraseTheGamesStreakWordsOnly)
{
    StreakHud h;
    // The pattern after M's bottom tile in memory is opaque: no row of it is erased.
    h.t.fill4(uint32_t(letter('M') + 0x10) | 0x8000u, 2);
    // Nor is an opaque tile above a word, on the map's row 0, or below one,
    // on row 3.
    h.t.map(0, 0, 3, letter('A'));
    h.t.map(0, 3, 46, 0x4180);
    const std::string texts[2] = {"", ""};
    ASSERT_TRUE(hud_streak(h.t.board, h.pic, texts));
    EXPECT_EQ(h.at(8 * 3 - 2, 2), BACKGROUND);
    for (int c = 2; c <= 11; ++c) {
        EXPECT_EQ(h.cell(c), 0u) << c;
        EXPECT_EQ(h.at(8 * c + 5, 13), 0u) << c;  // the tiles' last column and row
    }
    for (int c = 45; c <= 59; ++c)
        if (c != 53 && c != 55) {
            EXPECT_EQ(h.at(8 * c - 2, 21), 0u) << c;
            EXPECT_EQ(h.at(8 * c - 2, 22), BACKGROUND) << c;  // the letters are 16 rows high
        }
    EXPECT_EQ(h.cell(15), BACKGROUND);  // READY is not a streak word
    EXPECT_EQ(h.cell(1), BACKGROUND);
    EXPECT_EQ(h.cell(12), BACKGROUND);
}

// Streak words in the map's first and last columns reach past the
// picture's edges: only their pixels on the picture are erased, none of the
// rows beside them.
TEST(HudStreak, WordsAtTheMapsEdgesAreErasedOnlyOnThePicture)
{
    const std::string texts[2] = {"", ""};
    StreakHud left;
    left.write(0, "CHALLENGER");
    ASSERT_TRUE(hud_streak(left.t.board, left.pic, texts));
    EXPECT_EQ(left.at(0, 6), 0u);  // column 0's pixels on the picture
    for (int y = 6; y <= 21; ++y)  // its two past the left edge are not the row above's last two
        for (int x : {494, 495}) EXPECT_EQ(left.at(x, y - 1), BACKGROUND) << x << "," << y - 1;

    StreakHud right;
    right.write(56, "CHAMPION");
    ASSERT_TRUE(hud_streak(right.t.board, right.pic, texts));
    EXPECT_EQ(right.at(494, 6), 0u);  // column 62's pixels on the picture
    for (int y = 6; y <= 21; ++y) {   // column 63 lies past the right edge, not on the row below,
        for (int x = 6; x < 14; ++x) EXPECT_EQ(right.at(x, y + 1), BACKGROUND) << x << "," << y + 1;
        EXPECT_EQ(right.at(0, y + 1), BACKGROUND) << y + 1;  // nor column 62's pixels past it
    }

    StreakHud last;  // the left player's row ends at column 26
    last.write(17, "CHALLENGER");
    ASSERT_TRUE(hud_streak(last.t.board, last.pic, texts));
    EXPECT_EQ(last.cell(17), 0u);
    EXPECT_EQ(last.cell(26), 0u);

    StreakHud first;  // the right player's starts at column 35
    first.write(35, "CHAMPION");
    ASSERT_TRUE(hud_streak(first.t.board, first.pic, texts));
    EXPECT_EQ(first.cell(35), 0u);
    EXPECT_EQ(first.cell(42), 0u);
}

// A new text marks exactly its own columns: the game's letters under its
// blanks are erased, words or not, and the letter just past it stays.
TEST(HudStreak, ATextErasesTheLettersUnderItsOwnColumns)
{
    StreakHud h;
    h.write(2, "READYREADY");        // no streak words on either side
    h.write(45, "READYREADYREADY");
    const std::string texts[2] = {"A B", "A B"};  // columns 2-4 and 57-59
    ASSERT_TRUE(hud_streak(h.t.board, h.pic, texts));
    EXPECT_EQ(h.cell(3), 0u);
    EXPECT_EQ(h.cell(5), BACKGROUND);
    EXPECT_EQ(h.cell(58), 0u);
    EXPECT_EQ(h.cell(56), BACKGROUND);

    // Each text marks only its own side's columns, 0-26 and 35-63: a left
    // text of 25 ending in a blank reaches column 26, a right text of 27
    // starts at column 33 with a blank on column 34.
    StreakHud sides;
    sides.write(26, "R");
    sides.write(34, "R");
    const std::string long_texts[2] = {std::string(24, 'A') + " ", "A " + std::string(25, 'B')};
    ASSERT_TRUE(hud_streak(sides.t.board, sides.pic, long_texts));
    EXPECT_EQ(sides.cell(26), 0u);
    EXPECT_EQ(sides.cell(34), BACKGROUND);
}

// A column is one of the game's letters only when its top tile lies in
// 0x1C1-0x25F with bit 4 clear and its bottom tile is the top one's 0x10 on:
// then a text's column over it erases it; else it reads as a blank and stays.
TEST(HudStreak, ALetterIsReadOnlyFromTheLettersTiles)
{
    const struct {
        uint16_t top, bottom;
        bool letter;
    } cases[] = {
        {0x41C1, 0x41D1, true},   // '!', the first letter
        {0x41C0, 0x41D0, false},  // the tile before it
        {0x024F, 0x025F, true},   // the last tile with bit 4 clear
        {0x0260, 0x0270, false},  // past the letters
        {0x0201, 0x0221, false},  // 'A' over another bottom tile
        {0x0211, 0x0211, false},  // bit 4 set: a bottom tile over itself
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.top << " over " << c.bottom);
        StreakHud h;
        for (uint16_t e : {c.top, c.bottom}) {
            h.t.fill4(e, 1);
            h.t.colour(e & 0x7FF0u, tilekit::TRANSPARENT);
            h.t.colour((e & 0x7FF0u) | 1, tilekit::Tiles::rgb(31, 31, 31));
        }
        h.t.map(0, 1, 3, c.top);
        h.t.map(0, 2, 3, c.bottom);  // CHALLENGER broken: column 3 is marked by the text alone
        const std::string texts[2] = {"  ", ""};  // a text of two blanks over columns 2-3
        ASSERT_TRUE(hud_streak(h.t.board, h.pic, texts));
        EXPECT_EQ(h.cell(3), c.letter ? 0u : BACKGROUND);
        EXPECT_EQ(h.cell(2), 0u);  // C, under the text
    }
}

TEST(HudStreak, NewTextsInTheGamesLetters)
{
    StreakHud h;
    // The pattern after N's bottom tile in memory is opaque: no row of it shows.
    h.t.fill4(uint32_t(letter('N') + 0x10) | 0x8000u, 2);
    const std::string texts[2] = {"WIN 2", "NEW 5"};
    ASSERT_TRUE(hud_streak(h.t.board, h.pic, texts));
    // Right: five characters end at column 59, so they start at 55.
    const uint32_t top = 0xFF000000u | 255u << 16 | 131u << 8 | 2u, bottom = 0xFF000000u | 0u << 16 | 131u << 8 | 255u;
    EXPECT_EQ(h.cell(55), top);                   // N
    EXPECT_EQ(h.at(8 * 55 - 2 + 7, 21), bottom);  // N's bottom tile
    EXPECT_EQ(h.at(8 * 55 - 2 + 7, 22), BACKGROUND);  // and its last row: letters are 16 rows high
    EXPECT_EQ(h.cell(58), 0u);                    // the blank: the old N of WINS erased
    EXPECT_EQ(h.cell(59), top);                   // 5
    EXPECT_EQ(h.cell(45), 0u);                    // CHAMPION erased
    // Left: starts at column 2; the rest of CHALLENGER is erased.
    EXPECT_EQ(h.cell(2), top);
    EXPECT_EQ(h.cell(5), 0u);
    EXPECT_EQ(h.cell(6), top);
    EXPECT_EQ(h.cell(7), 0u);
    EXPECT_EQ(h.cell(15), BACKGROUND);  // READY stays

    // Register 16's bytes offset blue, green and red, in that order: red
    // less 2, green 2 more.
    StreakHud o;
    o.t.reg(16, 0xFF0100);
    ASSERT_TRUE(hud_streak(o.t.board, o.pic, texts));
    EXPECT_EQ(o.cell(55), 0xFF000000u | 253u << 16 | 133u << 8 | 0u);

    // Every bit of each channel counts, the lowest too: red 17, green 1
    // and blue 9 of 31 are 139, 8 and 74 (blue 2 more).
    StreakHud odd;
    odd.t.colour((letter('N') & 0x7FF0u) | 1, tilekit::Tiles::rgb(17, 1, 9));
    ASSERT_TRUE(hud_streak(odd.t.board, odd.pic, texts));
    EXPECT_EQ(odd.cell(55), 0xFF000000u | 139u << 16 | 8u << 8 | 76u);
}

// Texts longer than the picture is wide: their letters are cut at its left
// and right edges, not carried over onto the rows beside them.
TEST(HudStreak, LettersPastThePicturesEdgesAreCut)
{
    StreakHud h;
    const std::string texts[2] = {std::string(63, 'A'), std::string(63, 'B')};
    ASSERT_TRUE(hud_streak(h.t.board, h.pic, texts));
    const uint32_t top = 0xFF000000u | 255u << 16 | 131u << 8 | 2u;
    EXPECT_EQ(h.at(0, 6), top);    // B at column 0 (the right text starts at column -3)
    EXPECT_EQ(h.at(495, 6), top);  // A at column 62
    for (int x = 0; x < 496; ++x) {
        ASSERT_EQ(h.at(x, 5), BACKGROUND) << x;   // the right text's letters left of the picture
        ASSERT_EQ(h.at(x, 22), BACKGROUND) << x;  // the left text's right of it
    }
}

// A letter whose tiles show a single row is still one of the game's letters.
TEST(HudStreak, ALetterShowingOneRowIsTheGames)
{
    StreakHud h;
    const uint16_t x = letter('X');
    for (int p = 0; p < 8; ++p) h.t.pixel4(x, 0, p, 1);
    h.t.colour(x & 0x7FF0u, tilekit::TRANSPARENT);
    h.t.colour((x & 0x7FF0u) | 1, tilekit::Tiles::rgb(31, 16, 0));
    const std::string texts[2] = {"", "X"};
    ASSERT_TRUE(hud_streak(h.t.board, h.pic, texts));
    EXPECT_EQ(h.cell(59), 0xFF000000u | 255u << 16 | 131u << 8 | 2u);  // its row, at column 59
    EXPECT_EQ(h.at(8 * 59 - 2, 7), 0u);  // the old S of WINS erased below it

    // Or a single pixel, on its tile's last row and first column.
    StreakHud g;
    g.t.pixel4(letter('Z'), 7, 0, 1);
    const std::string zed[2] = {"", "Z"};
    ASSERT_TRUE(hud_streak(g.t.board, g.pic, zed));
    EXPECT_EQ(g.at(8 * 59 - 2, 13), 0xFF000000u | 255u << 16 | 131u << 8 | 2u);

    // Or a single pixel on its top tile's last column.
    StreakHud c;
    c.t.pixel4(letter('Z'), 0, 7, 1);
    ASSERT_TRUE(hud_streak(c.t.board, c.pic, zed));
    EXPECT_EQ(c.at(8 * 59 - 2 + 7, 6), 0xFF000000u | 255u << 16 | 131u << 8 | 2u);

    // Or on its bottom tile alone.
    StreakHud k;
    k.t.pixel4(letter('Z') + 0x10, 0, 0, 2);
    ASSERT_TRUE(hud_streak(k.t.board, k.pic, zed));
    EXPECT_EQ(k.at(8 * 59 - 2, 14), 0xFF000000u | 0u << 16 | 131u << 8 | 255u);
}

// The game's letters run up to '_' (0x5F), the last of them.
TEST(HudStreak, TheUnderscoreIsTheLastOfTheGamesLetters)
{
    StreakHud h;
    const std::string texts[2] = {"", "_"};
    ASSERT_TRUE(hud_streak(h.t.board, h.pic, texts));
    EXPECT_EQ(h.cell(59), 0xFF000000u | 255u << 16 | 131u << 8 | 2u);
}

TEST(HudStreak, TextsTheLettersCannotShowUseTheHudFont)
{
    StreakHud h;
    // The patterns after X's tiles in memory are opaque: X's own rows still show nothing.
    h.t.fill4(uint32_t(letter('X')) | 0x8000u, 1);
    h.t.fill4(uint32_t(letter('X') + 0x10) | 0x8000u, 1);
    const std::string texts[2] = {"Hi", "5 X"};  // lower case; X has no letter tiles here
    ASSERT_TRUE(hud_streak(h.t.board, h.pic, texts));
    EXPECT_EQ(h.at(17, 9), hud_font::INNER[0]);     // H at 17
    EXPECT_EQ(h.at(453, 9), hud_font::INNER[0]);    // "5 X" is 25 wide: 478 - 25
    EXPECT_EQ(h.at(468, 9), hud_font::INNER[0]);    // X at 453 + 15
    EXPECT_EQ(h.at(474, 9), hud_font::EDGE[0]);     // its last ink on the top row
    EXPECT_EQ(h.cell(2), 0u);                       // the game's words still erased

    // At 8 bits per pixel the pattern after X's top tile is Y's, opaque
    // read that way: X's own tiles still show nothing.
    StreakHud e;
    e.t.reg(8, 0);
    const std::string x_only[2] = {"", "X"};
    ASSERT_TRUE(hud_streak(e.t.board, e.pic, x_only));
    EXPECT_EQ(e.at(468, 9), hud_font::INNER[0]);  // 478 - 10

    // '`', the character after '_', is none of the game's letters even where
    // the tiles its entry would have show: the text is in the HUD font.
    StreakHud b;
    const uint16_t tick = letter('`');
    b.t.fill4(tick, 1);
    b.t.fill4(tick + 0x10, 1);
    for (uint32_t base : {tick & 0x7FF0u, (tick + 0x10u) & 0x7FF0u})
        b.t.colour(base | 1, tilekit::Tiles::rgb(31, 16, 0));
    const std::string ticked[2] = {"`A", ""};
    ASSERT_TRUE(hud_streak(b.t.board, b.pic, ticked));
    EXPECT_EQ(b.at(28, 9), hud_font::INNER[0]);  // A at 17 + 10, its ink from column 1
}

}  // namespace
}  // namespace video
