// The hidden boss's cell at the select screen's right edge: the game has no
// cell for the boss, so its portrait is painted where the cursor goes past
// the last column, faded with the screen and behind the text layer's grid.
#include <algorithm>

#include "board/guest_memory.h"
#include "board/halden.h"
#include "video/hud/hud.h"
#include "video/tiles/tile_gen.h"
#include "video/tiles/tile_memory.h"
#include "video/tiles/tile_picture.h"

namespace video {

namespace {

// The portrait starts at (464, 273) and the wide picture at (461, 270), leaving a border of 3 on
// each side: 3 + 67 + 3 = 73 and 3 + 90 + 3 = 96.
constexpr int CELL_W = 67, CELL_H = 90;
constexpr int MARK_W = 23, MARK_H = 18;
constexpr int WIDE_W = 73, WIDE_H = 96;

struct Layers {
    const hdn::Halden& board;
    const TileGen& gen;

    // The layer was drawn unscrolled on raster line y.
    bool still(int layer, int y) const
    {
        if (y < 0 || y >= FRONT_H)
            return false;
        const TileGen::LineRegs& r = gen.line_regs[size_t(y)];
        return r.filled && (r.scroll[layer] & 0x81FF03FFu) == 0x80000000u;
    }
    // x and y are raster positions used directly as map positions, which holds only for an
    // unscrolled layer. y is not checked either, so call still() for the same layer and line
    // first.
    bool opaque(int layer, int x, int y) const
    {
        const uint8_t* ram = board.tile_ram.data();
        const uint32_t e = tiles::map_entry(ram, layer, uint32_t(y) >> 3, uint32_t(x) >> 3);
        const bool four = gen.line_regs[size_t(y)].control & (1u << (12 + layer));
        return !(tiles::pixel_colour(ram, e, four, uint32_t(y) & 7, uint32_t(x) & 7) & 0x8000);
    }
    bool layer2_owns(int x, int y) const
    {
        // The low 16 bits give one bit to each strip of 32 pixels, the leftmost in bit 15. x = 463
        // is in strip 14 and reads bit 1; x must be below 512.
        return (tiles::split_word(board.tile_ram.data(), uint32_t(y)) & 0xFFFF) >> (15 - (x >> 5)) & 1;
    }
};

uint8_t ram_byte(const hdn::Halden& board, uint32_t a)
{
    return static_cast<uint8_t>(hdn::guest_byte(board.ram, a, 0));
}

// The cell's colour at aligned (x, y) before the screen's fade.
uint32_t cell_colour(const ZelvraPicture& pic, int x, int y)
{
    // The portrait is tested before the frame because the frame's rectangle, columns 463-531 and
    // rows 272-363, contains it. What remains outside both is black.
    if (x - 464 >= 0 && x - 464 < CELL_W && y - 273 >= 0 && y - 273 < CELL_H)
        return pic.cell[size_t(y - 273) * CELL_W + (x - 464)];
    if (x - 463 >= 0 && x - 463 <= 68 && y - 272 >= 0 && y - 272 <= 91)
        return 0xFFE6E6E6u;  // a light frame round the portrait
    return 0xFF000000u;
}

// Adds the line's colour offset to each channel and clamps, so the painted cell darkens or
// brightens together with the screen; the result is opaque.
uint32_t faded(uint32_t c, uint32_t offset)
{
    auto ch = [&](int shift, int n) {
        return uint32_t(std::clamp(int((c >> shift) & 0xFF) + tiles::offset_of(offset, n), 0, 255)) << shift;
    };
    return 0xFF000000u | ch(16, 2) | ch(8, 1) | ch(0, 0);
}

}  // namespace

bool zelvra_picture(const hdn::Halden& board, ZelvraPicture& picture)
{
    if (picture.width != 0)
        return picture.width > 0;
    picture.width = -1;  // a failure is remembered, never retried
    const hdn::ZelvraPatches* z = board.profile ? board.profile->zelvra : nullptr;
    TilePictureData d;
    // The size limits keep the decoded picture to at most 512 x 512 pixels.
    if (!z || !tile_picture_data(board, z->picture_bank, z->picture_headers, z->picture_data, z->picture, d) ||
        d.parts > 64 || d.width > 64 || d.height > 64)
        return false;
    const int pw = d.width * 8, ph = d.height * 8;
    picture.pixels = draw_tile_picture(board, z->picture_bank, d);
    picture.cell.assign(size_t(CELL_W) * CELL_H, 0xFF000000u);
    for (int f = 0; f < CELL_H; ++f)
        for (int i = 0; i < CELL_W; ++i) {
            // The portrait's 191 x 257 face at (166, 50), scaled to the cell.
            const int xs = 191 * i / 67 + 166, xe = std::max(191 * (i + 1) / 67 + 166, xs + 1);
            const int ys = 257 * f / 90 + 50, ye = std::max(257 * (f + 1) / 90 + 50, ys + 1);
            uint32_t sum[3] = {}, n = 0;
            for (int y = ys; y < std::min(ye, ph); ++y)
                for (int x = xs; x < std::min(xe, pw); ++x) {
                    const uint32_t p = picture.pixels[size_t(y) * pw + x];
                    sum[0] += (p >> 16) & 0xFF;
                    sum[1] += (p >> 8) & 0xFF;
                    sum[2] += p & 0xFF;
                    ++n;
                }
            // A block wholly outside the portrait has nothing to average and keeps the black set
            // above.
            if (n)
                picture.cell[size_t(f) * CELL_W + i] = 0xFF000000u | (sum[0] / n) << 16 | (sum[1] / n) << 8 | sum[2] / n;
        }
    // Set last, so a positive width means that `pixels` and `cell` are both complete.
    picture.width = pw;
    picture.height = ph;
    return true;
}

// After the checks the cell is painted into `pic`, then player 2's marker is saved from `pic`, and
// the wide picture is built last because it copies the painted columns and may need the marker.
bool zelvra_cell(const hdn::Halden& board, const TileGen& gen, std::vector<uint32_t>& pic, ZelvraPicture& picture,
                 ZelvraWide* wide)
{
    if (wide)
        wide->valid = false;
    if (board.tile_ram.size() < tiles::TILE_RAM_SIZE || pic.size() < size_t(FRONT_W) * FRONT_H)
        return false;
    const Layers layers{board, gen};
    const uint8_t* ram = board.tile_ram.data();

    // One unscrolled line of layer 2 is enough to go on; the painting below tests each line again.
    bool still = false;
    for (int y = 272; y <= 367 && !still; ++y)
        still = layers.still(2, y);
    if (!still)
        return false;
    // The select grid's frame on layer 2: an empty band (tile 32) round rows 34-47.
    for (uint32_t r = 33; r <= 48; ++r)
        for (uint32_t c = 0; c < 64; ++c) {
            // Both directions count: the band must be tile 32 throughout, and no entry inside it
            // may be. A single mismatch means another screen.
            const bool edge = r == 33 || r == 48 || c >= 62;
            if ((tiles::map_entry(ram, 2, r, c) == 32) != edge)
                return false;
        }
    // Must come before the painting, which reads `picture.cell`.
    if (!zelvra_picture(board, picture))
        return false;

    for (int y = 270; y <= 365; ++y) {
        const int Y = y + 2;
        const bool text_still = layers.still(0, Y), cell_still = layers.still(2, Y);
        for (int x = 461; x < FRONT_W; ++x) {
            const int X = x + 2;
            // An opaque text pixel stays in front of the cell.
            if (text_still && layers.opaque(0, X, Y))
                continue;
            if (!cell_still || !layers.layer2_owns(X, Y))
                continue;
            // The offset is taken from this very line, so a fade that changes down the screen is
            // followed.
            pic[size_t(y) * FRONT_W + x] = faded(cell_colour(picture, x, y), gen.line_regs[size_t(Y)].colour_offset);
        }
    }

    // Player 2's cursor marker, kept while the cursor is on the grid so that
    // it can be shown on the boss's cell in the wide picture.
    const uint32_t a = board.profile ? board.profile->select_cursor_addr : 0;
    // Without an address the cursor stays -1, and the marker is neither saved nor shown. Values
    // 0-5 are the game's own columns, 70 pixels apart, and 6 is the boss's; the two grid rows
    // start at 270 and 317.
    int cursor = -1, row_base = 270;
    if (a) {
        cursor = ram_byte(board, a + 128);
        row_base = (ram_byte(board, a + 127) & 1) ? 317 : 270;
    }
    if (cursor >= 0 && cursor <= 5) {
        const int b = row_base, k = cursor;
        // Both text-layer pixels must be opaque before the saved marker is replaced; otherwise the
        // last one is kept.
        if (b + 12 < FRONT_H && layers.still(0, b + 12) && layers.opaque(0, 70 * k + 42, b + 12) &&
            layers.opaque(0, 70 * k + 43, b + 12)) {
            picture.marker.assign(size_t(MARK_W) * MARK_H, 0);
            for (int r = 0; r < MARK_H; ++r)
                for (int c = 0; c < MARK_W; ++c)
                    if (layers.still(0, b + 28 + r) && layers.opaque(0, 70 * k + 86 + c, b + 28 + r))
                        picture.marker[size_t(r) * MARK_W + c] = pic[size_t(b + 26 + r) * FRONT_W + 70 * k + 84 + c];
        }
    }

    if (!wide)
        return true;
    wide->valid = true;
    // Pixels that nothing below paints stay transparent.
    wide->pixels.assign(size_t(WIDE_W) * WIDE_H, 0);
    for (int y = 270; y <= 365; ++y) {
        const int Y = y + 2;
        uint32_t* row = wide->pixels.data() + size_t(y - 270) * WIDE_W;
        auto out = [&](int x) -> uint32_t& { return row[x - 461]; };
        for (int x = 461; x <= 533; ++x) {
            if (x < FRONT_W) {
                out(x) = pic[size_t(y) * FRONT_W + x];
                continue;
            }
            // Bit 0 is the line's last strip, raster columns 480-511; its setting is carried on
            // past the screen's edge.
            if (layers.still(2, Y) && (tiles::split_word(ram, uint32_t(Y)) & 1))
                out(x) = faded(cell_colour(picture, x, y), gen.line_regs[size_t(Y)].colour_offset);
            if (x >= 532)
                continue;
            // The text layer's grid lines, continued: the right edge repeats
            // column 495, the cell's far side mirrors its left frame.
            const int src = x <= 528 ? 495 : 993 - x;
            bool lines;
            // Each grid row is 47 lines high with a rule of 3 lines at top and bottom: 270-272 and
            // 314-316, then 317-319 and 361-363. Elsewhere only the far side, x > 528, is copied,
            // so other text at column 495 is not smeared across the cell.
            if (y < 317)
                lines = x > 528 || y >= 314 || y < 273;
            else if (y <= 363)
                lines = x > 528 || y >= 361 || y < 320;
            else
                lines = false;
            if (lines && layers.still(0, Y) && layers.opaque(0, src + 2, Y))
                out(x) = pic[size_t(y) * FRONT_W + src];
        }
    }
    if (cursor == 6 && !picture.marker.empty()) {
        const int b = row_base;
        // The text layer must be opaque at this spot, and the same pixel, at (462, b + 10) in the
        // picture, must be redder than it is blue before the marker is shown.
        if (layers.still(0, b + 12) && layers.opaque(0, 464, b + 12)) {
            const uint32_t m = pic[size_t(b + 10) * FRONT_W + 462];
            if (((m >> 16) & 0xFF) > (m & 0xFF))
                for (int r = 0; r < MARK_H; ++r)
                    for (int c = 0; c < MARK_W; ++c) {
                        const uint32_t v = picture.marker[size_t(r) * MARK_W + c];
                        // Saved pixels with zero alpha are skipped, so the cell shows through. Row
                        // b - 244 is picture row b + 26, where the marker was taken, counted from
                        // 270; with b = 317 the last row is 90, inside the 96.
                        if (v >= 0x1000000)
                            wide->pixels[size_t(b - 244 + r) * WIDE_W + 45 + c] = v;
                    }
        }
    }
    return true;
}

}  // namespace video
