// The stage backdrop above and below the screen: rows of the tall picture
// past the arcade picture's top and bottom continued from the stage map
// where its tiles are solid, mirrored from the picture elsewhere.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "board/halden.h"
#include "video/tiles/tile_gen.h"

namespace video {

namespace {

// Rounds towards minus infinity, where plain division rounds towards zero: -1 gives -1 and -9
// gives -2. Columns left of the picture and rows above it are negative, and would otherwise share
// tile 0 with the first positive ones.
int floor_div8(int v) { return v >= 0 ? v / 8 : -((7 - v) / 8); }

}  // namespace

bool TileGen::sky_line(int t, SkyLine& out) const
{
    if (t < 0 || t >= HEIGHT)
        return false;
    const LineRegs& lr = line_regs[size_t(t)];
    // A line qualifies only when it was filled, bit 31 of its scroll word is set and bit 11 of its
    // control word is clear.
    if (!lr.filled || !(lr.scroll[3] & 0x80000000u) || (lr.control & (1u << 11)))
        return false;
    out.t = t;
    out.X = int(scroll.x[3][t] & 0x1FF);
    out.ys = int((lr.scroll[3] >> 16) & 0x1FF);
    out.R = ((out.ys + t) >> 3) & 63;
    out.f = (out.ys + t) & 7;
    out.four = lr.control & (1u << 15);
    out.colours.set(lr.colour_offset);
    return true;
}

uint32_t TileGen::map_pixel(const hdn::Halden& board, const SkyLine& l, int col, int row, int u, int v) const
{
    const uint32_t name = uint32_t(backdrop_entry(board, backdrop.x0 + col, backdrop.y0 + row, false));
    const uint32_t c = tiles::pixel_colour(board.tile_ram.data(), name, l.four, uint32_t(v), uint32_t(u));
    // 0 marks a pixel the map leaves out; sky_agrees never counts it as a match.
    return (c & 0x8000) ? 0 : l.colours.argb(c);
}

bool TileGen::sky_agrees(const hdn::Halden& board, const SkyLine& l) const
{
    const uint32_t* row = raster_back_row(l.t);
    if (!row)
        return false;
    int same = 0;
    // Every second pixel is compared, and an empty picture pixel counts as a mismatch, so a blank
    // line cannot pass.
    for (int x = 0; x < WIDTH; x += 2) {
        const int u = l.X + x;
        same += row[x] != 0 && row[x] == map_pixel(board, l, u >> 3, l.R, u & 7, l.f);
    }
    return same > 235;
}

void TileGen::sky_past(const hdn::Halden& board, int above, int below, std::vector<uint32_t>& tall)
{
    // Read once per process; the variable's presence is enough, whatever its value.
    static const bool off = std::getenv("KX3_NO_SKY_PAST") != nullptr;
    if (off || !backdrop.found || split_frame || backdrop.width <= 0 || tall.size() != size_t(WIDE) * 512 ||
        board.tile_ram.size() < tiles::TILE_RAM_SIZE)
        return;
    ram_ = board.tile_ram.data();
    above = std::clamp(above, 0, 64);
    below = std::clamp(below, 0, 64);
    uint32_t scratch[WIDE];
    for (int edge = 0; edge < 2; ++edge) {
        SkyLine l;
        // Each edge is judged by its own outermost line, so one may be continued while the other
        // is left alone.
        if (!sky_line(edge == 0 ? 0 : HEIGHT - 1, l) || !sky_agrees(board, l))
            continue;
        const int y_first = edge == 0 ? -above : 382, y_last = edge == 0 ? -1 : 383 + below;
        for (int y = y_first; y <= y_last; ++y) {
            if (y + 2 >= 0 && y + 2 < HEIGHT) {
                std::memcpy(scratch, raster_wide_row(tall, y + 2), sizeof scratch);
            } else {
                // With t 0, f 3 and y -6, the sum is -1, so the row is the one above R, and v
                // comes to 7, its bottom line.
                const int map_row = l.R + floor_div8(y + 2 - l.t + l.f);
                const int v = (l.ys + y + 2) & 7;
                // Reflects about the edge: y -3 reads row 0, y -4 row 1.
                int mirror = edge == 0 ? -3 - y : 765 - y;
                if (mirror > HEIGHT - 1)
                    mirror = HEIGHT - 1;
                const uint32_t* mrow = raster_wide_row(tall, mirror) + WIDE_LEFT;
                for (int x = -WIDE_LEFT; x < WIDE - WIDE_LEFT;) {
                    const int u = x + l.X;
                    // Stops at the tile's end or the row's: from u & 7 = 5 it covers 3 pixels. Map
                    // or mirror is thus chosen once per tile.
                    const int piece = std::min(8 - (u & 7), WIDE - WIDE_LEFT - x);
                    const int col = floor_div8(u);
                    const uint32_t name = uint32_t(backdrop_entry(board, backdrop.x0 + col, backdrop.y0 + map_row, false));
                    uint32_t* out = scratch + WIDE_LEFT + x;
                    if (tile_opaque(name, l.four)) {
                        for (int i = 0; i < piece; ++i) {
                            const uint32_t c = tiles::pixel_colour(ram_, name, l.four, uint32_t(v), uint32_t((u & 7) + i));
                            out[i] = l.colours.argb(c);
                        }
                    } else {
                        std::memcpy(out, mrow + x, size_t(piece) * 4);
                    }
                    x += piece;
                }
            }
            // Row -64 lands at index 0 and row 447 at 511, the last; the clamps to 64 keep writes
            // inside the buffer.
            uint32_t* dst = tall.data() + size_t(y + 64) * WIDE;
            // The row moves two pixels left, matching the y + 2 above; the last two columns have
            // no source and repeat their neighbour.
            std::memcpy(dst, scratch + 2, size_t(WIDE - 2) * 4);
            dst[WIDE - 2] = dst[WIDE - 1] = dst[WIDE - 3];
        }
    }
}

}  // namespace video
