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

// Rows y = 0..381 of a `width`-wide picture from raster rows y + 2, columns
// shifted by 2, the last two columns repeating; rows 382 and 383 repeat 381.
// `dst_row0` places screen row 0.
void align(const uint32_t* src, int width, uint32_t* dst, int dst_row0)
{
    for (int y = 0; y < AH - 2; ++y) {
        const uint32_t* s = src + size_t(y + 2) * width + 2;
        uint32_t* d = dst + size_t(y + dst_row0) * width;
        std::memcpy(d, s, size_t(width - 2) * 4);
        // From the source: reading back what the copy just wrote waits for it.
        d[width - 2] = d[width - 1] = s[width - 3];
    }
    for (int y = AH - 2; y < AH; ++y)
        std::memcpy(dst + size_t(y + dst_row0) * width, dst + size_t(AH - 3 + dst_row0) * width, size_t(width) * 4);
}

}  // namespace

void TileGen::aligned(std::vector<uint32_t>& back_out, std::vector<uint32_t>& front_out) const
{
    // Every pixel is written below: no need to empty them first.
    back_out.resize(size_t(AW) * AH);
    front_out.resize(size_t(AW) * AH);
    align(back.data(), AW, back_out.data(), 0);
    align(front.data(), AW, front_out.data(), 0);
}

void TileGen::aligned_wide(std::vector<uint32_t>& out) const
{
    out.resize(size_t(WW) * AH);
    align(wide.data(), WW, out.data(), 0);
}

void TileGen::aligned_tall(std::vector<uint32_t>& out) const
{
    out.resize(size_t(WW) * 512);  // every row is written below
    uint32_t* d = out.data();
    auto row = [&](int r) { return d + size_t(r) * WW; };
    // Wide rows 0..383 at tall rows 62..445: screen row y lands on y + 64.
    for (int j = 0; j < AH; ++j) {
        const uint32_t* s = wide.data() + size_t(j) * WW + 2;
        std::memcpy(row(j + 62), s, size_t(WW - 2) * 4);
        row(j + 62)[WW - 2] = row(j + 62)[WW - 1] = s[WW - 3];
    }
    std::memcpy(row(446), row(445), size_t(WW) * 4);
    std::memcpy(row(447), row(445), size_t(WW) * 4);
    for (int r = 0; r < 64; ++r)
        std::memcpy(row(r), row(127 - r), size_t(WW) * 4);
    for (int k = 0; k < 64; ++k)
        std::memcpy(row(448 + k), row(447 - k), size_t(WW) * 4);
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
