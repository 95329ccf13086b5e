#pragma once
// Scenes made directly in view space for rasteriser tests: a full-screen
// viewport whose frustum maps the 496 x 384 arcade frame onto tangents
// -1..1 and -0.75..0.75, and polygons placed by their picture rectangle.
#include <memory>
#include <vector>

#include "video/raster/raster.h"

namespace video::rkit {

inline Viewport full_viewport() {
    Viewport vp;
    vp.full_screen = true;
    vp.left = -1, vp.right = 1, vp.bottom = -0.75f, vp.top = 0.75f;
    vp.texture_detail = 1;
    vp.spot_w = vp.spot_h = 1;
    return vp;
}

// A view-space point at depth `depth` that lands on arcade pixel (x, y) of a
// 496 x 384 picture.
inline Vertex at_pixel(float x, float y, float depth) {
    Vertex v;
    v.x = (2 * x / 496 - 1) * depth;
    v.y = (1 - 2 * y / 384) * 0.75f * depth;
    v.z = -depth;
    v.fz = 1;  // facing the viewer
    v.nz = 1;
    v.texture_detail = 1;
    v.a = 255;
    return v;
}

// A rectangle as a quad pair (0, 1, 2) and (0, 2, 3) with texture
// coordinates u0..u1 and v0..v1.
inline Mesh rect_mesh(float x0, float y0, float x1, float y1, float depth, uint8_t r, uint8_t g, uint8_t b,
                      uint8_t a = 255, float u0 = 0, float v0 = 0, float u1 = 1, float v1 = 1) {
    Mesh m;
    Vertex c[4] = {at_pixel(x0, y0, depth), at_pixel(x1, y0, depth), at_pixel(x1, y1, depth), at_pixel(x0, y1, depth)};
    const float us[4] = {u0, u1, u1, u0}, vs[4] = {v0, v0, v1, v1};
    for (int k = 0; k < 4; ++k) {
        c[k].u = us[k], c[k].v = vs[k];
        c[k].r = r, c[k].g = g, c[k].b = b, c[k].a = a;
    }
    m.vertices = {c[0], c[1], c[2], c[0], c[2], c[3]};
    m.quad_start = {1, 0};
    m.translucent = a < 255;
    return m;
}

inline Model model_of(std::vector<Mesh> meshes, float fade = 1) {
    Model m;
    m.meshes = std::make_shared<const std::vector<Mesh>>(std::move(meshes));
    m.matrix.identity();
    m.fade = fade;
    return m;
}

inline Scene scene_of(std::vector<Model> models, Viewport vp = full_viewport()) {
    Scene s;
    vp.models = std::move(models);
    s.viewports.push_back(std::move(vp));
    s.seq = 1;
    return s;
}

}  // namespace video::rkit
