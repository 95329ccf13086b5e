#pragma once
// Renders a named sample scene to a 496 x 384 RGBA picture: at render scale
// 1, or at scale 2 averaged down (antialiasing 2). The picture is the 3D
// composed over opaque black.
#include "video/png.h"
#include "video/raster/raster.h"
#include "video/raster/row_pool.h"
#include "video/sample_scenes.h"

namespace video::samples {

inline bool render_png(const std::string& name, int scale, png::Image& out) {
    Sample s;
    if (!make(name, s)) return false;
    Scene scene = s.kit.build();
    std::vector<uint16_t> tex;
    write_textures(tex);
    Raster r;
    r.resize(496 * scale, 384 * scale, 0);
    r.render(scene, tex.data());
    out.width = 496, out.height = 384;
    out.rgba.assign(size_t(496) * 384 * 4, 0);
    r.to_premultiplied(out.rgba.data(), 496 * 4, scale);
    // Over black, premultiplied colour is the composed colour; make it opaque.
    for (size_t i = 3; i < out.rgba.size(); i += 4) out.rgba[i] = 255;
    return true;
}

}  // namespace video::samples
