#pragma once
// Scripted scene sequences for the in-between tests: instances placed by
// plain matrices, meshes as vertex grids, frames numbered like built scenes.
#include <cmath>
#include <memory>
#include <vector>

#include "video/scene/scene.h"

namespace video::interp_kit {

inline Mat4 translate(float x, float y, float z) {
    Mat4 m;
    m.identity();
    m.m[12] = x, m.m[13] = y, m.m[14] = z;
    return m;
}

inline Mat4 rotate_y(float radians) {
    Mat4 m;
    m.identity();
    const float c = std::cos(radians), s = std::sin(radians);
    m.at(0, 0) = c, m.at(0, 2) = s;
    m.at(2, 0) = -s, m.at(2, 2) = c;
    return m;
}

inline Mat4 scale(float s) {
    Mat4 m;
    m.identity();
    m.m[0] = m.m[5] = m.m[10] = s;
    return m;
}

struct MeshSpec {
    int vertices = 48;           // 40 or more makes the instance heavy
    float size = 1;              // vertices within a cube of this half size
    float dx = 0, dy = 0, dz = 0;  // every vertex shifted by this
    bool textured = false;
    int32_t texture_x = 0, texture_y = 0;
    uint64_t key = 1;
    float du = 0;  // added to every u
    float dv = 0;  // added to every v
};

inline MeshList mesh(const MeshSpec& s) {
    Mesh m;
    m.key = s.key;
    m.textured = s.textured;
    m.texture_x = s.texture_x, m.texture_y = s.texture_y;
    m.texture_width = 64, m.texture_height = 64, m.texture_format = 1, m.texture_page = 0;
    for (int i = 0; i < s.vertices; ++i) {
        Vertex v;
        const float fx = static_cast<float>(i % 4) / 3, fy = static_cast<float>((i / 4) % 4) / 3,
                    fz = static_cast<float>(i / 16 % 4) / 3;
        v.x = (fx * 2 - 1) * s.size + s.dx;
        v.y = (fy * 2 - 1) * s.size + s.dy;
        v.z = (fz * 2 - 1) * s.size + s.dz;
        v.nx = 0, v.ny = 0, v.nz = 1;
        v.fx = 0, v.fy = 1, v.fz = 0;
        v.u = fx + s.du, v.v = fy + s.dv;
        m.vertices.push_back(v);
    }
    return std::make_shared<const std::vector<Mesh>>(std::vector<Mesh>{m});
}

inline Model model(uint32_t address, const Mat4& m, MeshList meshes) {
    Model x;
    x.address = address;
    x.matrix = m;
    x.meshes = std::move(meshes);
    return x;
}

// Frames of one scripted sequence; each gets the next sequence number.
struct Script {
    uint64_t seq = 1000;
    Scene frame(std::vector<std::vector<Model>> viewports) {
        Scene s;
        for (auto& ms : viewports) {
            Viewport v;
            v.models = std::move(ms);
            s.viewports.push_back(std::move(v));
        }
        s.seq = ++seq;
        return s;
    }
    Scene frame(std::vector<Model> models) { return frame(std::vector<std::vector<Model>>{std::move(models)}); }
};

// Distant scenery: n heavy instances with unique addresses spread in front
// of the camera, all moved by `camera`.
inline std::vector<Model> scenery(int n, const Mat4& camera, const MeshList& rock, uint32_t first_address = 0x400000) {
    std::vector<Model> ms;
    for (int i = 0; i < n; ++i) {
        const float x = static_cast<float>((i * 37) % 21 - 10) * 6;
        const float y = static_cast<float>((i * 13) % 7 - 3) * 4;
        const float z = -60 - static_cast<float>((i * 29) % 17) * 8;
        ms.push_back(model(first_address + static_cast<uint32_t>(i) * 0x100, camera * translate(x, y, z) * rotate_y(0.1f * i), rock));
    }
    return ms;
}

}  // namespace video::interp_kit
