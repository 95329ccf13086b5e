// Screen-aligned copies of the tile pictures. The raster's first two lines
// and columns are a margin the arcade picture never shows; the last two
// screen rows and columns, which the raster does not reach, repeat the last
// real ones.
#include <algorithm>
#include <cstring>

#include "video/tile_gen.h"

namespace video {

namespace {

constexpr int AW = TileGen::WIDTH, AH = TileGen::HEIGHT, WW = TileGen::WIDE;

// One raster row of a `width`-wide picture as a screen row: its first two
// columns left out, its last one repeated twice at the end.
void align_row(uint32_t* d, const uint32_t* raster_row, int width)
{
    const uint32_t* s = raster_row + 2;
    std::memcpy(d, s, size_t(width - 2) * 4);
    // From the source: reading back what the copy just wrote waits for it.
    d[width - 2] = d[width - 1] = s[width - 3];
}

// Rows 382 and 383 of a screen-aligned picture repeat row 381.
void repeat_last_rows(uint32_t* dst, int width)
{
    for (int y = AH - 2; y < AH; ++y)
        std::memcpy(dst + size_t(y) * width, dst + size_t(AH - 3) * width, size_t(width) * 4);
}

// Rows y = 0..381 of a `width`-wide picture from raster rows y + 2; rows 382
// and 383 repeat 381.
void align(const uint32_t* src, int width, uint32_t* dst)
{
    for (int y = 0; y < AH - 2; ++y)
        align_row(dst + size_t(y) * width, src + size_t(y + 2) * width, width);
    repeat_last_rows(dst, width);
}

// The tall picture's rows past the wide rows 62..445: rows 446 and 447
// repeat 445, and the 64 rows above and below mirror those inside.
void tall_bands(uint32_t* d)
{
    auto row = [&](int r) { return d + size_t(r) * WW; };
    std::memcpy(row(446), row(445), size_t(WW) * 4);
    std::memcpy(row(447), row(445), size_t(WW) * 4);
    for (int r = 0; r < 64; ++r)
        std::memcpy(row(r), row(127 - r), size_t(WW) * 4);
    for (int k = 0; k < 64; ++k)
        std::memcpy(row(448 + k), row(447 - k), size_t(WW) * 4);
}

constexpr size_t TALL = size_t(WW) * 512;

// The tall picture's rows that show raster row j of the wide picture (as
// aligned_tall and tall_bands place it): row j + 62, and the bands' mirrors
// of it. Rows 0 and 1 show nowhere (rows 62 and 63 are mirrored over).
int tall_rows_of(int j, int (&rows)[6])
{
    if (j < 2)
        return 0;
    int n = 0;
    rows[n++] = j + 62;
    if (j <= 65)
        rows[n++] = 65 - j;
    if (j == AH - 1)
        for (int r = 446; r < 450; ++r)
            rows[n++] = r;
    if (j >= 322)
        rows[n++] = 833 - j;
    return n;
}

}  // namespace

void TileGen::aligned(std::vector<uint32_t>& back_out, std::vector<uint32_t>& front_out) const
{
    // Every pixel is written below: no need to empty them first.
    back_out.resize(size_t(AW) * AH);
    front_out.resize(size_t(AW) * AH);
    align(back.data(), AW, back_out.data());
    align(front.data(), AW, front_out.data());
}

void TileGen::aligned_wide(std::vector<uint32_t>& out) const
{
    out.resize(size_t(WW) * AH);
    align(wide.data(), WW, out.data());
}

void TileGen::aligned_tall(std::vector<uint32_t>& out) const
{
    out.resize(TALL);  // every row is written below
    // Wide rows 0..383 at tall rows 62..445: screen row y lands on y + 64.
    // Rows 62 and 63 are then mirrored over.
    for (int j = 2; j < AH; ++j)
        align_row(out.data() + size_t(j + 62) * WW, wide.data() + size_t(j) * WW, WW);
    tall_bands(out.data());
}

void TileGen::draw_direct(bool on)
{
    direct_ = on;
    rows_due_ = HEIGHT;
    if (!on) {
        direct_back_ = direct_front_ = direct_tall_ = edge_rows_ = {};
        return;
    }
    direct_back_.assign(size_t(AW) * AH, 0);
    direct_front_.assign(size_t(AW) * AH, 0);
    direct_tall_.assign(TALL, 0);
    edge_rows_.assign(size_t(2 * AW + 2 * WW), 0);
}

void TileGen::export_line(unsigned y)
{
    const uint32_t* b = back_row(y);
    const uint32_t* w = wide_row(y);
    if (y >= 2) {
        // The last line also makes the two screen rows past it.
        for (unsigned r = y - 2; r <= (y == AH - 1 ? y : y - 2); ++r) {
            align_row(direct_back_.data() + size_t(r) * AW, b, AW);
            align_row(direct_front_.data() + size_t(r) * AW, front_row(y), AW);
        }
        int rows[6];
        const int n = tall_rows_of(int(y), rows);
        for (int i = 0; i < n; ++i)
            align_row(direct_tall_.data() + size_t(rows[i]) * WW, w, WW);
    } else {
        std::memcpy(edge_rows_.data() + 2 * AW + size_t(y) * WW, w, size_t(WW) * 4);
    }
    if (y == 0 || y == AH - 1)
        std::memcpy(edge_rows_.data() + (y == 0 ? 0 : AW), b, size_t(AW) * 4);
}

void TileGen::empty_direct_rows(int a, int b)
{
    for (int y = a; y < b; ++y) {
        if (y >= 2) {
            const size_t screen_rows = y == AH - 1 ? 3 : 1;
            std::fill_n(direct_back_.data() + size_t(y - 2) * AW, screen_rows * AW, 0);
            std::fill_n(direct_front_.data() + size_t(y - 2) * AW, screen_rows * AW, 0);
            int rows[6];
            const int n = tall_rows_of(y, rows);
            for (int i = 0; i < n; ++i)
                std::fill_n(direct_tall_.data() + size_t(rows[i]) * WW, WW, 0);
        } else {
            std::fill_n(edge_rows_.data() + 2 * AW + size_t(y) * WW, WW, 0);
        }
        if (y == 0 || y == AH - 1)
            std::fill_n(edge_rows_.data() + (y == 0 ? 0 : AW), AW, 0);
    }
}

const uint32_t* TileGen::raster_back_row(int r) const
{
    if (!direct_)
        return back.data() + size_t(r) * AW;
    return edge_rows_.data() + (r == 0 ? 0 : AW);
}

const uint32_t* TileGen::raster_wide_row(const std::vector<uint32_t>& tall, int r) const
{
    if (!direct_)
        return wide.data() + size_t(r) * WW;
    if (r < 2)
        return edge_rows_.data() + 2 * AW + size_t(r) * WW;
    return tall.data() + size_t(r + 62) * WW - 2;
}

void TileGen::take_aligned(std::vector<uint32_t>& back_out, std::vector<uint32_t>& front_out)
{
    if (!direct_) {
        aligned(back_out, front_out);
        return;
    }
    back_out.swap(direct_back_);
    front_out.swap(direct_front_);
    direct_back_.resize(size_t(AW) * AH);
    direct_front_.resize(size_t(AW) * AH);
}

void TileGen::take_tall(std::vector<uint32_t>& out)
{
    if (!direct_) {
        aligned_tall(out);
        return;
    }
    out.swap(direct_tall_);
    direct_tall_.resize(TALL);
}

void TileGen::aligned_plate(std::vector<uint32_t>& out, std::vector<uint32_t>& wide_out) const
{
    out.assign(size_t(AW) * AH, 0);
    if (plates_wide)
        wide_out.assign(size_t(WW) * AH, 0);
    else
        wide_out.clear();
    tiles::Colours pair[2];
    for (int y = 0; y < AH; ++y) {
        const int r = y >= AH - 3 ? AH - 1 : y + 2;
        pair[0].set(plate_offsets[r][0]);
        pair[1].set(plate_offsets[r][1]);
        const uint32_t* s = plate.data() + size_t(std::min(y, AH - 3) + 2) * AW + 2;
        uint32_t* d = out.data() + size_t(y) * AW;
        for (int x = 0; x < AW - 2; ++x) {
            const uint32_t v = s[x];
            if (v & 0x80000000u)
                d[x] = pair[(v >> 15) & 1].argb(v & 0x7FFF);
        }
        d[AW - 2] = d[AW - 1] = d[AW - 3];
        if (plates_wide)
            std::memcpy(wide_out.data() + size_t(y) * WW, plate_wide.data() + size_t(r) * WW + 2, size_t(WW - 2) * 4);
    }
}

}  // namespace video
