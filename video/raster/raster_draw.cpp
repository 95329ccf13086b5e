// The pixel walk in its baseline build, the decoded-texel cache, and the
// choice of the walk's build for the processor at hand.
#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>

#include "video/raster/raster_paths.h"

namespace video {

namespace raster_base {
// Decodes texels and picks the build of the pixel walk that draws each polygon. The walk's source
// is included once per build, each in its own namespace, so equal function names can coexist.
// draw_tri goes through draw_polygon, which drops polygons that miss the band and then calls the
// build `path` selects. Decoded tables and the path choices are statics, made once and shared by
// every raster.
constexpr bool kFastWalk = false;
#include "video/raster/raster_walk.inc"
}  // namespace raster_base

std::array<float, 4> decode_texel(int format, uint16_t c) { return raster_base::decode(format, c); }

const float (*decoded_texels(int format))[4] {
    struct Table {
        alignas(16) float v[65536][4];
    };
    static std::once_flag once[kFormats];
    static std::unique_ptr<Table> tables[kFormats];
    if (format < 0 || format >= kFormats) return nullptr;
    // Bands run in parallel, so several threads may want a format first: one fills the table while
    // the others wait. Each table takes 65536 * 16 bytes, 1 MiB, and stays until exit.
    std::call_once(once[format], [format] {
        auto t = std::make_unique<Table>();
        for (int c = 0; c < 65536; ++c) {
            const auto d = raster_base::decode(format, static_cast<uint16_t>(c));
            for (int k = 0; k < 4; ++k) t->v[c][k] = d[k];
        }
        tables[format] = std::move(t);
    });
    return tables[format]->v;
}

bool Raster::supported(Path p) {
    switch (p) {
    case Path::baseline: return true;
    case Path::sse41: return __builtin_cpu_supports("sse4.1");
    case Path::avx2: return __builtin_cpu_supports("avx2");
    }
    return false;
}

Raster::Path Raster::best_path() {
    static const Path best = supported(Path::avx2) ? Path::avx2 : supported(Path::sse41) ? Path::sse41 : Path::baseline;
    return best;
}

Raster::Path Raster::default_path() {
    static const Path chosen = [] {
        const char* env = std::getenv("KX3_RASTER_PATH");
        const std::string_view name = env ? env : "";
        // Stays in force when the variable is unset, unknown or names a path the processor lacks.
        Path p = best_path();
        if (name == "baseline") p = Path::baseline;
        if (name == "sse41" && supported(Path::sse41)) p = Path::sse41;
        if (name == "avx2" && supported(Path::avx2)) p = Path::avx2;
        return p;
    }();
    return chosen;
}

void Raster::draw_tri(const Tri& tri, int pass, int y0, int y1) { draw_polygon(tri, pass, y0, y1, 0, 0); }

void Raster::draw_polygon(const Tri& tri, int pass, int y0, int y1, int mode, int32_t index, bool layers_clear) {
    const Item& it = items[tri.item];
    const int ya = std::max(y0, it.top), yb = std::min(y1, it.bottom);
    if (ya >= yb || tri.count < 3) return;
    {
        // Most polygons miss a given band: leave before any set-up.
        float lo = tri.sy[0], hi = tri.sy[0];
        for (int k = 1; k < tri.count; ++k) lo = std::min(lo, tri.sy[k]), hi = std::max(hi, tri.sy[k]);
        // Negated so that a NaN in the first vertex, which survives min and max, also rejects the
        // polygon.
        if (!(hi >= static_cast<float>(ya) && lo <= static_cast<float>(yb))) return;
    }
    // A path this processor lacks falls back to the best one it has.
    const Path p = path <= best_path() ? path : best_path();
    // The fallback above needs Path's enumerators in rising order: with sse41 (1) best, avx2 (2)
    // becomes sse41.
    switch (p) {
    case Path::avx2: raster_avx2::draw(*this, tri, pass, y0, y1, texel_cache, mode, index, layers_clear); break;
    case Path::sse41: raster_sse41::draw(*this, tri, pass, y0, y1, texel_cache, mode, index, layers_clear); break;
    case Path::baseline: raster_base::draw(*this, tri, pass, y0, y1, texel_cache, mode, index, layers_clear); break;
    }
}

}  // namespace video
