// Screen-aligned copies of the tile pictures, or the same pictures written
// line by line as they are drawn. The raster's first two lines and columns
// are a margin the arcade picture never shows; the last two screen rows and
// columns, which the raster does not reach, repeat the last real ones.
#include <cpuid.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cstring>

#include "video/tiles/tile_gen.h"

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

// The screen rows of a screen-aligned picture that show raster row y: row
// y - 2, and for the last line also the two rows past it (the raster does
// not reach them); rows 0 and 1 show nowhere. Returns how many, from `first`.
int screen_rows_of(int y, int& first)
{
    if (y < 2)
        return 0;
    first = y - 2;
    return y == AH - 1 ? 3 : 1;
}

// The tall picture's rows that show raster row j of the wide picture: its
// screen rows at 64 on (row j + 62), and their mirrors in the 64 rows above
// and below. Rows 0 and 1 show nowhere (rows 62 and 63 mirror rows 65 and 64).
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

// A `width`-wide raster picture as a screen-aligned one.
void align(const uint32_t* src, int width, uint32_t* dst)
{
    for (int y = 0; y < AH; ++y) {
        int first = 0;
        const int n = screen_rows_of(y, first);
        for (int i = 0; i < n; ++i)
            align_row(dst + size_t(first + i) * width, src + size_t(y) * width, width);
    }
}

constexpr size_t TALL = size_t(WW) * 512;

}  // namespace

int TileGen::checked_row(int y)
{
    for (int k = 0; k < CHECKED_ROWS; ++k)
        if (CHECK_LINES[k] == y)
            return k;
    return -1;
}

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
    for (int j = 0; j < AH; ++j) {
        int rows[6];
        const int n = tall_rows_of(j, rows);
        for (int i = 0; i < n; ++i)
            align_row(out.data() + size_t(rows[i]) * WW, wide.data() + size_t(j) * WW, WW);
    }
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
    edge_rows_.assign(size_t(CHECKED_ROWS * AW + 2 * WW), 0);
}

template <typename F>
void TileGen::each_direct_row(int y, F&& f)
{
    if (y >= 2) {
        int first = 0;
        const int screen_rows = screen_rows_of(y, first);
        for (int i = 0; i < screen_rows; ++i) {
            f(direct_back_.data() + size_t(first + i) * AW, Row::back, true);
            f(direct_front_.data() + size_t(first + i) * AW, Row::front, true);
        }
        int rows[6];
        const int n = tall_rows_of(y, rows);
        for (int i = 0; i < n; ++i)
            f(direct_tall_.data() + size_t(rows[i]) * WW, Row::wide, true);
    } else {
        f(edge_rows_.data() + size_t(CHECKED_ROWS * AW) + size_t(y) * WW, Row::wide, false);
    }
    if (const int k = checked_row(y); k >= 0)
        f(edge_rows_.data() + size_t(k) * AW, Row::back, false);
}

void TileGen::export_line(unsigned y)
{
    const uint32_t* from[3] = {back_row(y), front_row(y), wide_row(y)};
    each_direct_row(int(y), [&](uint32_t* dst, Row row, bool aligned) {
        const int width = row == Row::wide ? WW : AW;
        if (aligned)
            align_row(dst, from[int(row)], width);
        else
            std::memcpy(dst, from[int(row)], size_t(width) * 4);
    });
}

namespace {

// Whether the CPU fetches a cache line for writing on a hint (PREFETCHW);
// without it a line is fetched for reading, and the write then claims it.
bool fetches_for_writing()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid(0x80000001u, &a, &b, &c, &d) && (c >> 8 & 1);
}

}  // namespace

void TileGen::fetch_direct_rows(unsigned y)
{
    static const bool for_writing = fetches_for_writing();
    auto fetch = [](const uint32_t* p) {
        if (for_writing)
            asm volatile("prefetchw %0" ::"m"(*reinterpret_cast<const char*>(p)));
        else
            _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_T0);
    };
    // Each cache line a row covers: one fetch every 64 bytes from its
    // start, and one for its last pixel.
    each_direct_row(int(y), [&](uint32_t* dst, Row row, bool) {
        const int width = row == Row::wide ? WW : AW;
        for (int k = 0; k < width; k += 16)
            fetch(dst + k);
        fetch(dst + width - 1);
    });
}

void TileGen::empty_direct_rows(int a, int b)
{
    for (int y = a; y < b; ++y)
        each_direct_row(y, [](uint32_t* dst, Row row, bool) { std::fill_n(dst, row == Row::wide ? WW : AW, 0); });
}

const uint32_t* TileGen::raster_back_row(int r) const
{
    if (!direct_)
        return back.data() + size_t(r) * AW;
    const int k = checked_row(r);
    return k >= 0 ? edge_rows_.data() + size_t(k) * AW : nullptr;
}

const uint32_t* TileGen::raster_wide_row(const std::vector<uint32_t>& tall, int r) const
{
    if (!direct_)
        return wide.data() + size_t(r) * WW;
    if (r < 2)
        return edge_rows_.data() + size_t(CHECKED_ROWS * AW) + size_t(r) * WW;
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
