#pragma once
// The pixel walk compiled once per instruction set (raster_draw.cpp for the
// baseline, raster_draw_sse41.cpp and raster_draw_avx2.cpp with their
// instruction sets enabled), and the decoded-texel cache they share. Only
// the rasteriser's own files include this.
#include "video/raster/raster.h"

namespace video {

// Texel formats the cache holds (0 to kFormats - 1).
inline constexpr int kFormats = 12;
// The walk's format parameter for "any format, decoded texels from the cache".
inline constexpr int kTableFormat = -2;

// Every texel value of `format` decoded to red, green, blue, alpha; built
// on first use and kept for the life of the process (1 MB a format).
const float (*decoded_texels(int format))[4];

namespace raster_base {
void draw(Raster& r, const Raster::Tri& tri, int pass, int y0, int y1, bool texel_cache, int mode, int32_t index,
          bool layers_clear);
}
namespace raster_sse41 {
void draw(Raster& r, const Raster::Tri& tri, int pass, int y0, int y1, bool texel_cache, int mode, int32_t index,
          bool layers_clear);
}
namespace raster_avx2 {
void draw(Raster& r, const Raster::Tri& tri, int pass, int y0, int y1, bool texel_cache, int mode, int32_t index,
          bool layers_clear);
}

}  // namespace video
