// The pixel walk built for AVX2; chosen at run time when the processor has
// it. Built without fused multiply-add, so every product is rounded before
// its sum as in the baseline walk and the pictures match it bit for bit.
#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>

#include "video/raster/raster_paths.h"

namespace video::raster_avx2 {
constexpr bool kFastWalk = true;
#include "video/raster/raster_walk.inc"
}  // namespace video::raster_avx2
