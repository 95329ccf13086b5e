// The CPU raster's picture as the premultiplied RGBA bytes the picture
// texture holds: what video::Raster::to_premultiplied writes, bit for bit,
// made four channels at a time.
#pragma once
#include <cstddef>
#include <cstdint>

#include "video/raster.h"

namespace host {

// Rows [first, last) of the picture at n x n samples a pixel; rows of `pitch` bytes.
void premultiplied_rows(const video::Raster& raster, int n, uint8_t* pixels, size_t pitch, int first, int last);

// The whole picture, on the raster's worker pool.
void write_cpu_picture(const video::Raster& raster, int n, void* pixels, int pitch);

}  // namespace host
