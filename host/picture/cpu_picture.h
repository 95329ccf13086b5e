// The CPU raster's picture as the premultiplied RGBA bytes the picture
// texture holds: what video::Raster::to_premultiplied writes, bit for bit,
// made four channels at a time.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "video/raster/raster.h"

class row_pool;

namespace host {

// Where a written row of the picture can change what lies under it: outside
// [drawn_first, drawn_end) every word is 0, which the premultiplied blend
// leaves as it finds; outside [open_first, open_end) every alpha is 255, which
// hides what lies under. Empty spans have first == end.
struct RowSpan {
    int32_t drawn_first = 0, drawn_end = 0;
    int32_t open_first = 0, open_end = 0;
    bool operator==(const RowSpan&) const = default;
};

// Rows [first, last) of the picture at n x n samples a pixel; rows of `pitch`
// bytes. With `spans` (indexed by row), those rows' spans too, read off each
// row where it is written when `in_place` (the rows lie in memory that is
// quick to read back, not a mapped upload buffer).
void premultiplied_rows(const video::Raster& raster, int n, uint8_t* pixels, size_t pitch, int first, int last,
                        RowSpan* spans = nullptr, bool in_place = false);

// Output pixels [from, to) of row `oy` from colour samples alone (lines no
// translucent pass drew in), rows of `width` samples.
void premultiplied_opaque_pixels(const video::Raster::Pixel* color, size_t width, int n, int from, int to, int oy,
                                 uint32_t* row);
// The same for the whole row of `ow` pixels, two at a time with AVX2 (only
// where the CPU has it).
void opaque_row_avx2(const video::Raster::Pixel* color, size_t width, int n, int ow, int oy, uint32_t* row);

// The whole picture, on the raster's worker pool; with `spans`, each row's
// spans too (resized to the picture's rows).
void write_cpu_picture(const video::Raster& raster, int n, void* pixels, int pitch,
                       std::vector<RowSpan>* spans = nullptr, bool in_place = false);

// Workers for the CPU's 3D (besides the drawing thread) on `cpus` processors
// the process may run on, out of `hardware` in the machine: the process's
// pool's count for that many processors, but one on two.
int picture_workers(int cpus, int hardware);

// A pool of its own for the CPU's 3D when the process may run on fewer
// processors than the machine has (pinned to some, or limited by its
// container): the process's pool would put more threads on them than they
// can run at once, and a band held by a thread that waits for a processor
// holds the picture up. Also on a two-processor machine, whose process pool
// has no workers. Null when the process's pool has picture_workers' count
// (or KX3_THREADS sizes it).
std::unique_ptr<row_pool> picture_pool();

}  // namespace host
