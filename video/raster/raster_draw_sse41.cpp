// The pixel walk built for SSE4.1 (rounding instructions for the floors of
// the texel walk); chosen at run time when the processor has it.
#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>

#include "video/raster/raster_paths.h"

namespace video::raster_sse41 {
constexpr bool kFastWalk = true;
#include "video/raster/raster_walk.inc"
}  // namespace video::raster_sse41
