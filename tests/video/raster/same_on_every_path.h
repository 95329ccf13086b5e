#pragma once
// The builds of the pixel walk draw the same pictures bit for bit: a case
// that checks one walk's picture value by value checks the others by
// drawing the scene again on each and comparing.
#include <gtest/gtest.h>

#include <cstring>

#include "support/under_tsan.h"
#include "video/raster/raster.h"
#include "video/raster/row_pool.h"

namespace video::rkit {

template <class T>
bool same_bits(const ZeroedPlane<T>& a, const ZeroedPlane<T>& b) {
    return a.size() == b.size() && (a.size() == 0 || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// Draws `scene` afresh on every other walk the processor runs, with `drawn`'s
// size and settings, and expects the colour buffer and both layers `drawn`
// holds. Under ThreadSanitizer only on a pool with workers: the other trees
// draw the rest.
inline void expect_same_on_every_path(const Raster& drawn, const Scene& scene, const uint16_t* tex, row_pool& pool) {
    if (kxtest::under_tsan && pool.worker_count() == 0) return;
    for (Raster::Path p : {Raster::Path::baseline, Raster::Path::sse41, Raster::Path::avx2}) {
        if (p == drawn.path || !Raster::supported(p)) continue;
        Raster o;
        o.pool = &pool;
        o.path = p;
        o.texel_cache = drawn.texel_cache;
        o.visible_first = drawn.visible_first;
        o.resize(drawn.width, drawn.height, drawn.width43);
        o.render(scene, tex);
        EXPECT_TRUE(same_bits(o.color, drawn.color)) << "colours, path " << int(p);
        EXPECT_TRUE(same_bits(o.layer1, drawn.layer1)) << "first layer, path " << int(p);
        EXPECT_TRUE(same_bits(o.layer2, drawn.layer2)) << "second layer, path " << int(p);
    }
}

}  // namespace video::rkit
