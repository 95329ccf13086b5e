// The online players' names and flags over the game's own on the fight HUD.
#include <algorithm>

#include "board/halden.h"
#include "video/hud/hud.h"
#include "video/hud/hud_font.h"
#include "video/tiles/tile_memory.h"

namespace video {

namespace {

constexpr int NAME_Y = 49;  // the name row's top: the plates' text at raster row 51

// Tile numbers 0 and 32 draw nothing on the text layer, whatever the palette bits.
bool blank(uint16_t e) { return (e & 0x3FDF) == 0; }

// Compares the 14-bit tile numbers only, so the two halves may differ in their top two bits:
// 0x4101 followed by 0x0102 is a pair. Reads column col + 1 as well, so col must stay below 63 to
// remain on the same map row.
bool plate_pair(const TextMap& m, int row, int col)
{
    const uint16_t l = m[row * 64 + col], r = m[row * 64 + col + 1];
    return !blank(l) && (r & 0x3FFF) == (l & 0x3FFF) + 1;
}

bool plate_both(const TextMap& m, int col) { return plate_pair(m, 6, col) && plate_pair(m, 7, col); }

// Lowest and highest columns in [c0, c1] holding a non-blank entry on rows r0..r1.
bool text_span(const TextMap& m, int r0, int r1, int c0, int c1, int& lo, int& hi)
{
    // An empty range leaves lo = 64 and hi = -1, which is how the return value tells that nothing
    // was found.
    lo = 64;
    hi = -1;
    for (int r = r0; r <= r1; ++r)
        for (int c = c0; c <= c1; ++c)
            if (!blank(m[r * 64 + c])) {
                lo = std::min(lo, c);
                hi = std::max(hi, c);
            }
    return hi >= 0;
}

// Row y1 is included, column xb is not. Nothing is clipped here, so callers must pass xa <= xb
// inside the picture. Zero is a fully transparent pixel.
void clear_rows(std::vector<uint32_t>& pic, int y0, int y1, int xa, int xb)
{
    for (int y = y0; y <= y1; ++y)
        std::fill(pic.begin() + y * FRONT_W + xa, pic.begin() + y * FRONT_W + xb, 0u);
}

}  // namespace

TextMap text_map(const hdn::Halden& board)
{
    TextMap m{};
    // A map of 4096 two-byte entries takes 0x2000 bytes. With less memory the map stays all zero,
    // which blank() counts as empty, so find_name_plates then refuses the frame.
    if (board.tile_ram.size() < tiles::MAPS + 0x2000)
        return m;
    for (uint32_t i = 0; i < 64 * 64; ++i)
        m[i] = uint16_t(tiles::half(board.tile_ram.data(), tiles::MAPS, i));
    return m;
}

bool find_name_plates(const TextMap& m, int& left, int& right)
{
    // These four pairs must stand on both rows before any search begins; together they are what
    // tells the fight HUD from other screens.
    if (!plate_both(m, 22) || !plate_both(m, 24) || !plate_both(m, 40) || !plate_both(m, 42))
        return false;
    left = 22;
    // The plates may reach further out, one two-column pair at a time. With pairs at 20 and 18 but
    // none at 16, left ends as 18; it cannot go below 14.
    while (left > 14 && plate_both(m, left - 2))
        left -= 2;
    right = 39;
    while (right < 45 && plate_both(m, right + 5))
        right += 2;
    return true;
}

int text_width(const std::string& name)
{
    // Without this an empty name would come out as -3 wide.
    if (name.empty())
        return 0;
    int w = 0;
    for (char c : name)
        w += c == ' ' ? 5 : 10;
    return w - 3;
}

void draw_hud_text(std::vector<uint32_t>& pic, int x, int y, const std::string& text)
{
    if (pic.size() < size_t(FRONT_W) * FRONT_H)
        return;
    auto put = [&](int px, int py, uint32_t v) {
        if (px >= 0 && px < FRONT_W && py >= 0 && py < FRONT_H)
            pic[size_t(py) * FRONT_W + px] = v;
    };
    // The outline goes down first for the whole text. In a single pass the black square round one
    // ink pixel would cover the coloured ink already set to its left and above it.
    for (int pass = 0; pass < 2; ++pass) {
        int pen = x;
        for (char ch : text) {
            if (ch == ' ') {
                pen += 5;
                continue;
            }
            // A character without a glyph draws nothing but still advances 10, in step with
            // text_width.
            if (const char* const* g = hud_font::glyph(ch)) {
                for (int r = 0; r < hud_font::HEIGHT; ++r)
                    for (int c = 0; c < hud_font::WIDTH; ++c) {
                        if (g[r][c] != '#')
                            continue;
                        if (pass == 0) {
                            for (int dy = -1; dy <= 1; ++dy)
                                for (int dx = -1; dx <= 1; ++dx)
                                    put(pen + c + dx, y + r + dy, 0xFF000000u);
                        } else {
                            // The rightmost pixel of each run of ink takes the edge colour, and
                            // column 6 does so whenever it is ink, having no neighbour in the
                            // glyph.
                            const bool inner = c + 1 < hud_font::WIDTH && g[r][c + 1] == '#';
                            put(pen + c, y + r, inner ? hud_font::INNER[r] : hud_font::EDGE[r]);
                        }
                    }
            }
            pen += 10;
        }
    }
}

void draw_hud_flag(std::vector<uint32_t>& pic, const HudFlag& flag, int x, int player, int (*flag_pos)[2])
{
    if (flag_pos) {
        flag_pos[player][0] = x;
        flag_pos[player][1] = NAME_Y;
    }
    if (flag.height < 0 || flag.width < 0 || pic.size() < size_t(FRONT_W) * FRONT_H ||
        flag.pixels.size() < size_t(flag.width) * size_t(flag.height))
        return;
    // Centres the flag on the ten-pixel glyph height: a flag 14 high starts at row 47, and one 10
    // high at row 49. The loops run one pixel further on each side for the frame, clipping pixel
    // by pixel at the picture's borders.
    const int y0 = NAME_Y + (10 - flag.height) / 2;
    for (int y = y0 - 1; y <= y0 + flag.height; ++y) {
        if (y < 0 || y >= FRONT_H)
            continue;
        for (int cx = x - 1; cx <= x + flag.width; ++cx) {
            if (cx < 0 || cx >= FRONT_W)
                continue;
            const bool inside = y >= y0 && y < y0 + flag.height && cx >= x && cx < x + flag.width;
            pic[size_t(y) * FRONT_W + cx] = inside ? flag.pixels[size_t(y - y0) * flag.width + (cx - x)] : 0xFF000000u;
        }
    }
}

// Every check that can return false comes before the first write, which is what keeps a refused
// frame untouched. After that each player is handled alone: the old name is moved or cleared, then
// the flag and the new name are drawn over the gap.
bool hud_names(const hdn::Halden& board, std::vector<uint32_t>& pic, const std::string* names,
               const HudFlag** flags, int (*flag_pos)[2])
{
    if (flag_pos)
        flag_pos[0][0] = flag_pos[0][1] = flag_pos[1][0] = flag_pos[1][1] = -1;
    if (!names || board.tile_ram.size() < 0x100000 || pic.size() < size_t(FRONT_W) * FRONT_H ||
        (board.tile_regs[tiles::REG_SCROLL] & 0x81FF03FFu) != 0x80000000u)
        return false;
    const TextMap m = text_map(board);
    int left = 0, right = 0;
    if (!find_name_plates(m, left, right))
        return false;
    // First and last map columns of each player's existing name; they later set how much has to be
    // cleared. A side without text refuses the frame.
    int a[2], b[2];
    if (!text_span(m, 6, 7, 0, left - 1, a[0], b[0]) || !text_span(m, 6, 7, right + 1, 63, a[1], b[1]))
        return false;

    const bool brennik = board.profile == hdn::KX3_BN;
    if (brennik) {
        // Brennik's HUD has a second line under the names: move the plates'
        // rows down to make room for the new name above them.
        for (int p = 0; p < 2; ++p) {
            int lo, hi;
            if (names[p].empty() || !(p == 0 ? text_span(m, 6, 11, 0, left - 1, lo, hi)
                                             : text_span(m, 6, 11, right + 1, 63, lo, hi)))
                continue;
            // Map column c covers picture columns 8c - 2 to 8c + 5, hence xl - 2 as the first
            // column and 8 * hi + 6 as the one past the last.
            const int xl = std::max(8 * lo, 2), xh = std::min(8 * hi + 6, FRONT_W);
            // Moves picture rows 46-93, which are map rows 6-11, down by 16. It runs from the
            // bottom up because source and target overlap: from the top, row 62 would be
            // overwritten before it was copied to row 78.
            for (int n = 109; n >= 62; --n)
                std::copy(pic.begin() + (n - 16) * FRONT_W + xl - 2, pic.begin() + (n - 16) * FRONT_W + xh,
                          pic.begin() + n * FRONT_W + xl - 2);
            clear_rows(pic, 46, 61, xl - 2, xh);
        }
    }

    for (int p = 0; p < 2; ++p) {
        const std::string& name = names[p];
        // An empty name leaves the game's own name standing for that player.
        if (name.empty())
            continue;
        const int w = text_width(name);
        const HudFlag* flag = flags ? flags[p] : nullptr;
        const int f = flag ? flag->width : 0;
        // A flag is used only if flag, gap and text together stay short of the plates; otherwise
        // the name is drawn without it. With left = 14 the limit is 109, so a flag 20 wide allows
        // a text of at most 68.
        const bool use_flag = flag && f >= 1 && (p == 0 ? w + f + 21 <= 8 * left - 3 : 471 - w - f >= 8 * right + 7);
        const int j = use_flag ? f + 4 : 0;
        const int total = w + j;
        const int x = p == 0 ? 17 : 475 - total;
        int xa, xb;
        // The old rows have already been moved away and cleared here, so only the room for the new
        // name matters.
        if (brennik) {
            xa = std::max(x, 2) - 2;
            xb = std::min(x + total + 2, FRONT_W);
        } else {
            // The cleared span covers both old and new name, so a short new name leaves no end of
            // a longer old one. An old name in columns 2-12 and a new one 32 wide at x = 17 give
            // 14 up to, but not including, 102.
            xa = std::max(std::min(x, 8 * a[p]), 2) - 2;
            xb = std::min(std::max(8 * b[p] + 6, x + total + 2), FRONT_W);
        }
        if (p == 0)
            xb = std::min(xb, 8 * left - 3);
        else
            xa = std::max(xa, 8 * right + 7);
        if (xa < xb)
            clear_rows(pic, 46, 61, xa, xb);
        int text_x = x;
        if (use_flag) {
            // Right side with f = 20 and w = 32: total is 56, the text starts at 419 and ends
            // before 451, and the flag starts at 455, four pixels on, ending before 475.
            draw_hud_flag(pic, *flag, p == 0 ? 17 : 479 - j, p, flag_pos);
            text_x = p == 0 ? f + 21 : 475 - total;
        }
        draw_hud_text(pic, text_x, NAME_Y, name);
    }
    // True says that the frame is the fight HUD, even if both names were empty and nothing was
    // drawn.
    return true;
}

}  // namespace video
