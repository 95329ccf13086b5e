#pragma once
// Synthetic scenes written through the scene assembler, for goldens, the
// PNG tool and the benchmark: lit, textured figures on a fogged stage, a
// stack of translucent layers, a single-cover shadow, and a fill-rate test.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "video/raster/raster.h"
#include "video/scene_kit.h"

namespace video::samples {

using namespace fixture;

// Textures (format 0 unless noted), each with its reduced levels:
//   (0, 0) 64 x 64 checker; (64, 0) 64 x 64 grey ring with alpha (format 3);
//   (128, 0) 32 x 32 floor stripes.
inline void write_textures(std::vector<uint16_t>& tex) {
    tex.assign(2048 * 2048, 0);
    auto rgb = [](int r, int g, int b) { return static_cast<uint16_t>(r << 10 | g << 5 | b); };
    for (int level = 0; level <= 6; ++level) {
        const int col = video::level_column[level], row = video::level_row[level];
        auto put = [&](int tx, int ty, int x, int y, uint16_t v) {
            tex[size_t(row + ((ty >> level) + y)) * 2048 + size_t(col + (tx >> level) + x)] = v;
        };
        const int s64 = 64 >> level, s32 = 32 >> level;
        for (int y = 0; y < s64; ++y)
            for (int x = 0; x < s64; ++x) {
                // Checker of 8-texel cells, grey once the cells are smaller than a texel.
                int cell = 8 >> level;
                uint16_t c = cell >= 1 ? (((x / cell + y / cell) & 1) ? rgb(28, 20, 6) : rgb(6, 10, 26)) : rgb(17, 15, 16);
                put(0, 0, x, y, c);
                // Ring: grey rising outwards, alpha falling off at the rim.
                float dx = (x + 0.5f) / s64 - 0.5f, dy = (y + 0.5f) / s64 - 0.5f;
                float d = std::sqrt(dx * dx + dy * dy) * 2;
                int grey = std::min(15, static_cast<int>(d * 15));
                int alpha = d > 1 ? 0 : std::min(15, static_cast<int>((1 - d) * 24));
                put(64, 0, x, y, static_cast<uint16_t>(alpha << 12 | grey << 8));
            }
        for (int y = 0; y < s32; ++y)
            for (int x = 0; x < s32; ++x) {
                int stripe = 4 >> level;
                uint16_t c = stripe >= 1 ? ((x / stripe) & 1 ? rgb(20, 20, 18) : rgb(12, 12, 10)) : rgb(16, 16, 14);
                put(128, 0, x, y, c);
            }
    }
}

// A lat-long ellipsoid of quads with vertex normals (radii rx, ry, rz in the
// chip's axes), textured with the checker.
inline std::vector<PolySpec> ellipsoid(float rx, float ry, float rz, int around, int up, bool textured = true) {
    std::vector<PolySpec> polys;
    const float pi = 3.14159265f;
    auto point = [&](int i, int j, Vtx& v) {
        float lon = 2 * pi * static_cast<float>(i) / static_cast<float>(around);
        float lat = pi * (static_cast<float>(j) / static_cast<float>(up) - 0.5f);
        float nx = std::cos(lat) * std::cos(lon), ny = std::cos(lat) * std::sin(lon), nz = std::sin(lat);
        v.x = rx * nx, v.y = ry * ny, v.z = rz * nz;
        v.nx = nx, v.ny = ny, v.nz = nz;
        v.u = static_cast<uint32_t>(i * 256 / around);
        v.v = static_cast<uint32_t>(j * 128 / up);
    };
    for (int j = 0; j < up; ++j)
        for (int i = 0; i < around; ++i) {
            PolySpec p;
            p.quad = true;
            p.lit = true;
            p.vertex_normals = true;
            p.unsigned_shade = true;  // shiny
            p.shininess63 = 20;
            p.specular_level = 1;
            p.textured = textured;
            p.width_code = 1, p.height_code = 1;  // 64 x 64
            p.clamp_v = true;
            p.rgb[0] = 230, p.rgb[1] = 210, p.rgb[2] = 200;
            point(i, j, p.v[0]);
            point(i + 1, j, p.v[1]);
            point(i + 1, j + 1, p.v[2]);
            point(i, j + 1, p.v[3]);
            float cx = (p.v[0].nx + p.v[2].nx) / 2, cy = (p.v[0].ny + p.v[2].ny) / 2, cz = (p.v[0].nz + p.v[2].nz) / 2;
            float len = std::sqrt(cx * cx + cy * cy + cz * cz);
            p.normal[0] = cx / len, p.normal[1] = cy / len, p.normal[2] = cz / len;
            polys.push_back(p);
        }
    return polys;
}

// A flat grid of quads in the chip's x-y plane at height z (the floor).
inline std::vector<PolySpec> floor_grid(float x0, float y0, float size, int n, float z) {
    std::vector<PolySpec> polys;
    const float step = size / static_cast<float>(n);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            PolySpec p;
            p.quad = true;
            p.lit = true;
            p.textured = true;
            p.tex_x = 128;
            p.rgb[0] = 200, p.rgb[1] = 190, p.rgb[2] = 170;
            p.normal[0] = 0, p.normal[1] = 0, p.normal[2] = -1;  // up
            float xa = x0 + step * static_cast<float>(i), ya = y0 + step * static_cast<float>(j);
            const float xs[4] = {xa, xa + step, xa + step, xa}, ys[4] = {ya, ya, ya + step, ya + step};
            for (int k = 0; k < 4; ++k) {
                p.v[k] = {xs[k], ys[k], z};
                p.v[k].u = static_cast<uint32_t>((k == 1 || k == 2) ? 32 : 0);
                p.v[k].v = static_cast<uint32_t>((k >= 2) ? 32 : 0);
            }
            polys.push_back(p);
        }
    return polys;
}

// A flat, camera-facing rectangle (chip y-z plane) at depth x.
inline PolySpec panel(float x, float y0, float z0, float y1, float z1, uint8_t r, uint8_t g, uint8_t b) {
    PolySpec p;
    p.quad = true;
    p.rgb[0] = r, p.rgb[1] = g, p.rgb[2] = b;
    p.normal[0] = -1, p.normal[1] = 0, p.normal[2] = 0;
    p.v[0] = {x, y0, z0};
    p.v[1] = {x, y1, z0};
    p.v[2] = {x, y1, z1};
    p.v[3] = {x, y0, z1};
    p.v[1].u = p.v[2].u = 64;
    p.v[2].v = p.v[3].v = 64;
    return p;
}

struct Sample {
    Kit kit;
    std::vector<uint32_t> objects;  // node addresses in the root's pointer list
    uint32_t next_node = 0x1000;

    // A translation-only node at chip (x, y, z) drawing `model`.
    void place(uint32_t model, float x, float y, float z) {
        uint32_t a = next_node;
        next_node += 8;
        kit.model_node(a, model, x, y, z);
        objects.push_back(a);
    }
    // The camera (matrix 1, pitched down a little) over a pointer list of
    // every placed object, then the viewport.
    void finish() {
        const float t = 0.18f, c = std::cos(t), s = std::sin(t);
        const float rows[3][3] = {{c, 0, s}, {0, 1, 0}, {-s, 0, c}};
        const float zero[3] = {};
        kit.mem.matrix(matrix_table, 1, rows, zero);
        const uint32_t list = 0x40000;
        for (size_t i = 0; i < objects.size(); ++i)
            kit.mem.cull(list + static_cast<uint32_t>(i), objects[i] | (i + 1 == objects.size() ? 1u << 25 : 0));
        NodeSpec cam;
        cam.matrix = 1;
        cam.child = list | 1u << 26;
        kit.mem.node(0x800, cam);
        kit.root(0x800);
    }
};

inline void stage_viewport(ViewportSpec& vp) {
    vp.light[0] = -0.4f, vp.light[1] = 0.6f, vp.light[2] = 0.7f;
    vp.diffuse = 0.75f, vp.ambient = 0.3f;
    vp.fog_rgb[0] = 150, vp.fog_rgb[1] = 165, vp.fog_rgb[2] = 190;
    vp.fog_density = 0.0025f;
    vp.fog_ambient = 255;
    vp.texture_detail = 200;
}

// Lit, textured figures on a fogged stage; `figures` of them in a crowd.
inline void stage(Sample& s, int figures, int detail = 24) {
    stage_viewport(s.kit.vp);
    uint32_t floor = 0x100000;
    uint32_t body = s.kit.mem.polygons(floor, floor_grid(-400, -600, 1200, 40, 0));
    uint32_t head = s.kit.mem.polygons(body, ellipsoid(10, 12, 28, detail, detail * 2 / 3));
    s.kit.mem.polygons(head, ellipsoid(7, 7, 8, detail, detail * 2 / 3));
    s.place(floor, 0, 0, 45);
    for (int i = 0; i < figures; ++i) {
        float x = 140 + 45 * static_cast<float>(i / 7), y = -120 + 40 * static_cast<float>(i % 7);
        if (figures == 1) x = 150, y = 0;
        s.place(body, x, y, 45 - 28);
        s.place(head, x, y, 45 - 28 * 2 - 6);
    }
}

// Translucent panels in both layers over an opaque back wall.
inline void translucent(Sample& s, int panels) {
    stage_viewport(s.kit.vp);
    s.kit.vp.fog_density = 0;
    uint32_t a = 0x100000;
    std::vector<uint32_t> models;
    PolySpec wall = panel(0, -300, -250, 300, 250, 60, 80, 120);
    wall.textured = true, wall.width_code = 1, wall.height_code = 1;
    wall.v[1].u = wall.v[2].u = 256, wall.v[2].v = wall.v[3].v = 256;
    models.push_back(a);
    a = s.kit.mem.polygons(a, {wall});
    for (int i = 0; i < panels; ++i) {
        float y0 = -140 + static_cast<float>(i % 5) * 45, z0 = -100 + static_cast<float>(i % 3) * 40;
        PolySpec p = panel(0, y0, z0, y0 + 140, z0 + 120, static_cast<uint8_t>(80 + 40 * (i % 5)),
                           static_cast<uint8_t>(250 - 30 * (i % 7)), static_cast<uint8_t>(60 + 50 * (i % 4)));
        p.opaque = false;
        p.alpha_level = 8 + static_cast<uint32_t>(i % 4) * 5;
        p.second_layer = i % 2;
        if (i % 3 == 0) {  // a textured ring with its own alpha
            p.textured = true, p.tex_x = 64, p.format = 3, p.width_code = 1, p.height_code = 1;
            p.alpha_split = 1;
            p.opaque = true;
        }
        models.push_back(a);
        a = s.kit.mem.polygons(a, {p});
    }
    s.place(models[0], 420, 0, 0);
    for (int i = 0; i < panels; ++i) s.place(models[static_cast<size_t>(i) + 1], 300 - 6 * static_cast<float>(i), 0, 0);
}

// A figure whose shadow is a fan of overlapping dark triangles, drawn once
// per pixel by the single-cover rule.
inline void shadow(Sample& s) {
    stage(s, 1, 16);
    std::vector<PolySpec> fan;
    for (int k = 0; k < 12; ++k) {
        float a0 = static_cast<float>(k) * 0.5236f, a1 = a0 + 1.2f;  // each wedge overlaps the next two
        PolySpec p;
        p.opaque = false, p.alpha_level = 16;
        p.single_cover = true;
        p.rgb[0] = p.rgb[1] = p.rgb[2] = 10;
        p.normal[0] = 0, p.normal[1] = 0, p.normal[2] = -1;
        p.v[0] = {0, 0, 0};
        p.v[1] = {22 * std::cos(a0), 30 * std::sin(a0), 0};
        p.v[2] = {22 * std::cos(a1), 30 * std::sin(a1), 0};
        fan.push_back(p);
    }
    s.kit.mem.polygons(0x1000, fan);
    s.place(0x1000, 150, 8, 44.5f);
}

// Full-screen textured panels, far to near: every layer covers the picture.
inline void fill(Sample& s, int layers) {
    stage_viewport(s.kit.vp);
    s.kit.vp.fog_density = 0;
    uint32_t a = 0x100000;
    for (int i = 0; i < layers; ++i) {
        float d = 400 - 30 * static_cast<float>(i);
        PolySpec p = panel(0, -d, -d * 0.8f, d, d * 0.8f, 255, 255, 255);
        p.textured = true, p.width_code = 1, p.height_code = 1, p.tex_x = (i % 2) ? 128 : 0;
        p.v[1].u = p.v[2].u = 512, p.v[2].v = p.v[3].v = 512;
        uint32_t model = a;
        a = s.kit.mem.polygons(a, {p});
        s.place(model, d, 0, 0);
    }
}

// Triangle count of a scene, for the benchmark's labels.
inline size_t triangles(const Scene& scene) {
    size_t n = 0;
    for (const auto& vp : scene.viewports)
        for (const auto& m : vp.models)
            for (const auto& mesh : *m.meshes) n += mesh.vertices.size() / 3;
    return n;
}

// Builds one of the named samples ("stage", "crowd", "translucent",
// "shadow", "fill"); false for an unknown name.
inline bool make(const std::string& name, Sample& s) {
    if (name == "stage")
        stage(s, 1);
    else if (name == "crowd")
        stage(s, 25, 18);
    else if (name == "translucent")
        translucent(s, 24);
    else if (name == "shadow")
        shadow(s);
    else if (name == "fill")
        fill(s, 10);
    else
        return false;
    s.finish();
    return true;
}

}  // namespace video::samples
