// The select screen's name plates: solid areas of opaque tiles picked out of
// the tile layers into the plate picture, and every layer drawn past the
// screen's edges into the wide plate picture. Caches keep the work to the
// screen's outer columns, one band of 24 lines a frame and the map rows that
// changed.
#include <algorithm>
#include <cstring>

#include "board/halden.h"
#include "video/tiles/tile_gen.h"

namespace video {

// Redraws as little of the two plate pictures as it can. plate_frame has to run before the frame's
// plate_line calls: it compares fingerprints of the line scroll, palette, registers and map rows
// with the previous ones and sets plate_reset, plate_changed and plate_phase. plate_line draws a
// line when one of these selects it, and asks plate_tile, which judges a tile and its neighbours
// through tile_class_of. Both judgements are cached with 0 for not yet known.
void TileGen::plate_frame(const hdn::Halden& board)
{
    const uint8_t* ram = board.tile_ram.data();
    const uint32_t* r = regs_of(board);
    uint64_t fp = tiles::fingerprint(ram, tiles::LINE_SCROLL, 2048);
    fp ^= 31 * tiles::fingerprint(ram, tiles::PALETTE, 32768);
    // The colour offsets are left out: plate_line records them for each line, and the plate
    // picture holds colours without them, so a change of offset needs no redraw.
    for (int n = 0; n < 64; ++n)
        if (n != tiles::REG_OFFSET01 && n != tiles::REG_OFFSET23)
            fp = tiles::fold(fp, r[n]);
    plate_reset = fp != plate_sum || plate_frames >= 0x100000;
    plate_sum = fp;

    bool any = false;
    for (int L = 0; L < LAYERS; ++L) {
        plate_changed[L] = 0;
        for (uint32_t n = 0; n < 64; ++n) {
            const uint64_t h = tiles::fingerprint(ram, tiles::MAPS + uint32_t(L) * 0x2000 + 128 * n, 32);
            if (h != plate_rows[L][n]) {
                plate_rows[L][n] = h;
                // plate_tile looks one tile around, so a changed row unsettles the rows beside it
                // too, with wrap: row 0 marks 63, 0 and 1.
                plate_changed[L] |= 1ull << ((n + 63) & 63) | 1ull << n | 1ull << ((n + 1) & 63);
                any = true;
            }
        }
    }
    plate_frames = plate_reset ? 0 : plate_frames + 1;
    plate_phase = plate_frames & 15;
    if (plate_reset || any)
        ++plate_changes;
    if (!plate_reset && plate_phase != 0) {
        for (int L = 0; L < LAYERS; ++L)
            for (int n = 0; n < 64; ++n)
                if (plate_changed[L] >> n & 1)
                    std::fill_n(plate_class.begin() + (L * 64 + n) * 64, 64, 0);
    } else {
        // Tile pixels have no fingerprint of their own here, so this full clearing, at least every
        // sixteenth frame, is what gets changed pixels classed anew.
        std::fill(tile_class.begin(), tile_class.end(), 0);
        std::fill(plate_class.begin(), plate_class.end(), 0);
    }
}

// Gives 1 for a tile with no see-through pixel, 3 for one with nothing else, and 2 for a mix. It
// reads ram_, which plate_line sets first.
uint8_t TileGen::tile_class_of(uint32_t entry, bool four)
{
    uint8_t& c = tile_class[(entry & 0xFFFF) * 2 + four];
    if (c)
        return c;
    int clear = 0;
    for (uint32_t v = 0; v < 8; ++v)
        for (uint32_t u = 0; u < 8; ++u)
            clear += (tiles::pixel_colour(ram_, entry, four, v, u) & 0x8000) != 0;
    c = clear == 0 ? 1 : clear == 64 ? 3 : 2;
    return c;
}

// A plate tile is opaque and has at least one opaque neighbour and twice as many opaque as mixed
// ones: 5 and 2 pass, 4 and 3 do not. Clear neighbours do not count, so the rim of a solid area
// can pass. `four` is not in the cache index; a change of registers between frames clears the
// cache instead.
bool TileGen::plate_tile(int layer, uint32_t row, uint32_t col, bool four)
{
    uint8_t& c = plate_class[(size_t(layer) * 64 + (row & 63)) * 64 + (col & 63)];
    if (!c) {
        bool plate = false;
        if (tile_class_of(tiles::map_entry(ram_, layer, row, col), four) == 1) {
            int solid = 0, mixed = 0;
            for (int dr = -1; dr <= 1; ++dr)
                for (int dc = -1; dc <= 1; ++dc) {
                    if (!dr && !dc)
                        continue;
                    const uint8_t k = tile_class_of(tiles::map_entry(ram_, layer, row + dr, col + dc), four);
                    solid += k == 1;
                    mixed += k == 2;
                }
            plate = solid > 0 && solid >= 2 * mixed;
        }
        c = plate ? 1 : 2;
    }
    return c == 1;
}

void TileGen::plate_line(const hdn::Halden& board, unsigned line)
{
    const uint8_t* ram = board.tile_ram.data();
    ram_ = ram;
    const uint32_t* r = regs_of(board);
    plate_offsets[line][0] = r[tiles::REG_OFFSET01];
    plate_offsets[line][1] = r[tiles::REG_OFFSET23];

    bool active = plate_reset || int(line / 24) == plate_phase;
    for (int L = 0; L < LAYERS && !active; ++L) {
        const uint32_t yl = r[tiles::REG_SCROLL + L] >> 16;
        active = plate_changed[L] >> (((yl + line) >> 3) & 63) & 1;
    }
    if (!active && !plates_wide)
        return;

    struct Cand {
        bool on, front, four;
        uint32_t xs, ys;
        int last_col = -1;
        uint32_t entry = 0;
        int plate = -1;  // the tile's plate decision, fetched on first need
    } layer[LAYERS];
    for (int L = 0; L < LAYERS; ++L) {
        const uint32_t s = r[tiles::REG_SCROLL + L];
        Cand& c = layer[L];
        c.on = s & 0x80000000u;
        c.front = r[tiles::REG_CONTROL] & (1u << (8 + L));
        c.four = r[tiles::REG_CONTROL] & (1u << (12 + L));
        c.xs = (s & 0x8000) ? tiles::line_scroll(ram, L, line) : (s & 0x3FF);
        c.ys = (s >> 16) & 0x1FF;
    }
    if (plates_wide) {
        plate_colours_[0].set(r[tiles::REG_OFFSET01]);
        plate_colours_[1].set(r[tiles::REG_OFFSET23]);
    }
    const uint32_t split = tiles::split_word(ram, line);
    const int x_first = plates_wide ? -WIDE_LEFT : 0;
    const int x_end = plates_wide ? WIDE - WIDE_LEFT : WIDTH;
    uint32_t* pl = plate.data() + size_t(line) * WIDTH;
    uint32_t* pw = plate_wide.data() + size_t(line) * WIDE + WIDE_LEFT;

    for (int x = x_first; x < x_end; ++x) {
        const bool inside = x >= 0 && x < WIDTH;
        // An active line redraws just columns 0 to 27 and those from 468 on, unless plates_fresh
        // asks for the whole width.
        if (inside && !(active && (x < 28 || x > 467 || plates_fresh)))
            continue;
        // Each split bit covers 32 pixels: x = 100 gives k = 3, so bits 28 and 12. Columns past
        // the screen's edges take the nearest edge's choice.
        const int k = std::clamp(x, 0, WIDTH - 1) >> 5;
        const int shown0 = (split >> (31 - k)) & 1 ? 0 : 1;
        const int shown1 = (split >> (15 - k)) & 1 ? 2 : 3;
        int list[4], count = 0;
        // Topmost first: front layers before the others, and within each group layer 0 or 1 before
        // 2 or 3. The first hit below therefore wins.
        if (layer[shown0].on && layer[shown0].front) list[count++] = shown0;
        if (layer[shown1].on && layer[shown1].front) list[count++] = shown1;
        if (layer[shown0].on && !layer[shown0].front) list[count++] = shown0;
        if (layer[shown1].on && !layer[shown1].front) list[count++] = shown1;

        uint32_t colour[4];
        bool opaque[4];
        for (int i = 0; i < count; ++i) {
            Cand& c = layer[list[i]];
            // A negative x wraps as unsigned and the masks still hold: x = -3 with no scroll gives
            // column 63, pixel 5.
            const uint32_t u = uint32_t(x) + c.xs, v = c.ys + line;
            const int col = int((u >> 3) & 63);
            if (col != c.last_col) {
                c.last_col = col;
                c.entry = tiles::map_entry(ram, list[i], (v >> 3) & 63, uint32_t(col));
                c.plate = -1;
            }
            // Kept apart from the column change, since a tile that straddles the left edge is
            // first met outside, where no decision is needed.
            if (inside && c.plate < 0)
                c.plate = plate_tile(list[i], (v >> 3) & 63, uint32_t(col), c.four);
            colour[i] = tiles::pixel_colour(ram, c.entry, c.four, v & 7, u & 7);
            opaque[i] = !(colour[i] & 0x8000);
        }
        if (plates_wide) {
            pw[x] = 0;
            for (int i = 0; i < count; ++i)
                if (opaque[i]) {
                    pw[x] = plate_colours_[list[i] >> 1].argb(colour[i]);
                    break;
                }
        }
        if (inside) {
            pl[x] = 0;
            // An opaque pixel of a tile that is no plate does not end the search, so a plate
            // behind it is still picked up.
            for (int i = 0; i < count; ++i)
                if (opaque[i] && layer[list[i]].plate == 1) {
                    // Bit 31 marks a drawn pixel and bit 15 the layer pair, which tells whose
                    // offset applies: colour 0x1234 on layer 2 becomes 0x80009234.
                    pl[x] = (colour[i] & 0x7FFF) | (list[i] >= 2 ? 0x8000u : 0) | 0x80000000u;
                    break;
                }
        }
    }
}

}  // namespace video
