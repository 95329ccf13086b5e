// The online win streaks over the game's own streak words on the fight HUD.
// The game writes words above the name plates in large letters: each
// character one map column wide, its top tile on row 1 and its bottom tile
// on row 2 of the text layer.
#include <algorithm>
#include <cctype>

#include "board/halden.h"
#include "video/hud/hud.h"
#include "video/tiles/tile_memory.h"

namespace video {

namespace {


// Reads one large letter from its top entry `e` and bottom entry `e2`, the inverse of encode for
// its range. The bottom tile must be the top one plus 0x10, so unrelated tiles come out as a
// blank. For 0x201 over 0x211 the low digit gives 1 and the shifted part 0x20; adding 0x20 makes
// 0x41, 'A'.
char decode(uint32_t e, uint32_t e2)
{
    const uint32_t t = e & 0x3FFF;
    if ((e & 0x10) || t < 0x1C1 || t > 0x25F || (e2 & 0x3FFF) != (t | 0x10))
        return ' ';
    return char(uint8_t(((e & 0xF) | (((e + 0x40) >> 1) & 0xF0)) + 0x20));
}

// The top entry of the game's large letter `ch` (0x21-0x5F); the bottom one is 0x10 on.
uint32_t encode(uint8_t ch)
{
    // Each group of 16 characters takes 32 tiles, tops first and bottoms after, hence the doubled
    // high part: 'A' (0x41) gives 0x180 + 1 + 0x80 = 0x201.
    uint32_t e = 0x180 + (ch & 0xF) + 2 * (ch & 0x70);
    if (ch < 'A' || ch > '_')
        e += 0x4000;  // digits and signs use another palette block
    return e;
}

// Bit 15 of a pixel's colour marks it transparent, so this is false only for a tile with no
// visible pixel at all.
bool tile_shows(const uint8_t* ram, uint32_t entry, bool four)
{
    for (uint32_t v = 0; v < 8; ++v)
        for (uint32_t u = 0; u < 8; ++u)
            if (!(tiles::pixel_colour(ram, entry, four, v, u) & 0x8000))
                return true;
    return false;
}

}  // namespace

std::vector<bool> hud_words(const std::string& row)
{
    std::vector<bool> marks(row.size(), false);
    auto mark = [&](size_t from, size_t to) {
        for (size_t i = from; i < to && i < marks.size(); ++i)
            marks[i] = true;
    };
    for (size_t q = row.find("CHALLENGER"); q != std::string::npos; q = row.find("CHALLENGER", q + 1))
        mark(q, q + 10);
    for (size_t q = row.find("CHAMPION"); q != std::string::npos; q = row.find("CHAMPION", q + 1)) {
        // `e` is the end of what will be marked, `j` the scan ahead. `e` moves only once a number
        // or WIN is really found, so blanks after a lone "CHAMPION" stay unmarked. "CHAMPION 12
        // WINS" at 0 takes `e` from 8 to 11, 15 and then 16.
        size_t e = q + 8, j = q + 8;
        while (j < row.size() && row[j] == ' ')
            ++j;
        if (j < row.size() && std::isdigit(uint8_t(row[j]))) {
            while (j < row.size() && std::isdigit(uint8_t(row[j])))
                ++j;
            e = j;
            while (j < row.size() && row[j] == ' ')
                ++j;
            // `j` is at most row.size() here, a position compare accepts; it then sees an empty
            // rest and does not match.
            if (row.compare(j, 3, "WIN") == 0) {
                e = j + 3;
                if (e < row.size() && row[e] == 'S')
                    ++e;
            }
        }
        mark(q, e);
    }
    return marks;
}

// For each player the map's letters are decoded into a string, the game's words and whatever lies
// under the new text are erased, and the new text is drawn in the game's large letters or, failing
// that, in the small HUD font.
bool hud_streak(const hdn::Halden& board, std::vector<uint32_t>& pic, const std::string* texts)
{
    if (board.tile_ram.size() < tiles::TILE_RAM_SIZE || pic.size() < size_t(FRONT_W) * FRONT_H ||
        (board.tile_regs[tiles::REG_SCROLL] & 0x81FF03FFu) != 0x80000000u)
        return false;
    const TextMap m = text_map(board);
    int left = 0, right = 0;
    if (!find_name_plates(m, left, right))
        return false;
    const uint8_t* ram = board.tile_ram.data();
    const bool four = board.tile_regs[tiles::REG_CONTROL] & (1u << 12);
    const uint32_t offsets = board.tile_regs[tiles::REG_OFFSET01];
    // Widens a five-bit colour part to eight bits, then adds the screen's colour offset and
    // clamps, so new letters follow the same fades as the tiles: 16 becomes 131 before the offset.
    auto channel = [&](uint32_t v, int n) {
        return uint32_t(std::clamp(int(v * 255 / 31) + tiles::offset_of(offsets, n), 0, 255));
    };

    for (int p = 0; p < 2; ++p) {
        const int first = p == 0 ? 0 : 35, last = p == 0 ? 26 : 63;
        const std::string s = texts ? texts[p] : std::string();
        const int n = int(s.size());
        std::string row;
        // One character per map column, so index i of `row` and `marks` stands for column first +
        // i.
        for (int c = first; c <= last; ++c)
            row += decode(m[64 + c], m[128 + c]);
        // The right text is set to end in column 59: six characters start at column 54.
        const int start = p == 0 ? 2 : 60 - n;
        std::vector<bool> marks = hud_words(row);
        // Game letters under the new text go too, even if hud_words does not know them. A right
        // text over 25 characters would start before column 35, so the loop begins at `first`.
        for (int c = std::max(start, first); c < start + n && c <= last; ++c)
            marks[size_t(c - first)] = true;

        for (int c = first; c <= last; ++c) {
            // Cells that did not decode as a letter are left alone, even inside the marked range.
            if (row[size_t(c - first)] == ' ' || !marks[size_t(c - first)])
                continue;
            for (int r = 1; r <= 2; ++r) {
                const uint32_t entry = m[r * 64 + c];
                for (int v = 0; v < 8; ++v)
                    for (int u = 0; u < 8; ++u) {
                        const int x = 8 * c - 2 + u, y = 6 + 8 * (r - 1) + v;
                        if (x < 0 || x >= FRONT_W)
                            continue;
                        // Clears only the pixels the letter itself covers.
                        if (!(tiles::pixel_colour(ram, entry, four, uint32_t(v), uint32_t(u)) & 0x8000))
                            pic[size_t(y) * FRONT_W + x] = 0;
                    }
            }
        }
        // With no text the game's words are still gone, but nothing replaces them.
        if (s.empty())
            continue;

        bool large = true;
        for (char ch : s) {
            const uint8_t k = uint8_t(ch);
            if (k < 0x20 || k > 0x5F) {
                large = false;
                break;
            }
            // The large letters are usable only if their tiles currently hold a picture. One
            // character outside the range, or with both halves empty, sends the whole text to the
            // small font.
            if (k != ' ' && !tile_shows(ram, encode(k), four) && !tile_shows(ram, encode(k) + 0x10, four)) {
                large = false;
                break;
            }
        }
        if (!large) {
            // Unlike text_width, this keeps the last letter's 3 columns of spacing, so on the
            // right the ink ends before 475, as the names do: three letters give w = 30 and start
            // at 448.
            int w = 0;
            for (char ch : s)
                w += ch == ' ' ? 5 : 10;
            draw_hud_text(pic, p == 0 ? 17 : 478 - w, 9, s);
            continue;
        }
        for (int i = 0; i < n; ++i) {
            if (s[size_t(i)] == ' ')
                continue;
            const uint32_t top = encode(uint8_t(s[size_t(i)]));
            // The same column-to-picture step as in the erasing loop above, so new letters sit on
            // the game's own grid.
            const int x0 = 8 * (start + i) - 2;
            for (int half = 0; half < 2; ++half) {
                const uint32_t entry = top + 0x10 * uint32_t(half);
                for (int v = 0; v < 8; ++v)
                    for (int u = 0; u < 8; ++u) {
                        const int x = x0 + u, y = 6 + 8 * half + v;
                        if (x < 0 || x >= FRONT_W)
                            continue;
                        const uint32_t c = tiles::pixel_colour(ram, entry, four, uint32_t(v), uint32_t(u));
                        if (c & 0x8000)
                            continue;
                        pic[size_t(y) * FRONT_W + x] = 0xFF000000u | channel((c >> 10) & 31, 2) << 16 |
                                                 channel((c >> 5) & 31, 1) << 8 | channel(c & 31, 0);
                    }
            }
        }
    }
    return true;
}

}  // namespace video
