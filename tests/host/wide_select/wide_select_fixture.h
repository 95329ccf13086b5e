// Builders of the wide select screen's pictures: 496 x 384 plate and layer
// pictures painted in rectangles, and a textured background that the side
// synthesis takes as plain.
#pragma once
#include <cstdint>
#include <vector>

#include "host/wide_select/wide_select.h"

namespace wstest {

using wide_select::H;
using wide_select::Picture;
using wide_select::W;
using wide_select::WW;

inline uint32_t rgb(int c0, int c1, int c2) { return wide_select::opaque(c0, c1, c2); }
inline int c(uint32_t p, int k) { return wide_select::ch(p, k); }

struct Pic {
    Picture px = Picture(size_t(W) * H, 0);
    // Columns [x0, x1) of rows [y0, y1) take `colour`.
    Pic& fill(int x0, int x1, int y0, int y1, uint32_t colour)
    {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                px[size_t(y) * W + size_t(x)] = colour;
        return *this;
    }
    Pic& all(uint32_t colour) { return fill(0, W, 0, H, colour); }
    uint32_t& at(int y, int x) { return px[size_t(y) * W + size_t(x)]; }
    operator const Picture&() const { return px; }
};

// A fine texture around `base`: each channel within +-6, from a fixed
// generator, so the background is plain (not busy, no outliers).
inline Pic textured(int b0, int b1, int b2, uint32_t seed = 12345)
{
    Pic p;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            seed = seed * 1103515245u + 12345u;
            const int d = int((seed >> 16) % 13) - 6;
            p.at(y, x) = rgb(b0 + d, b1 + d / 2, b2 - d);
        }
    return p;
}

inline uint32_t wide_at(const Picture& wide, int y, int x) { return wide[size_t(y) * WW + size_t(x)]; }

}  // namespace wstest
