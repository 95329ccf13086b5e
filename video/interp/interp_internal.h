#pragma once
// Shared pieces of the in-between steps for one matched viewport pair.
#include <cstdint>
#include <limits>
#include <unordered_map>
#include <vector>

#include "video/interp/interpolate.h"

namespace video::interp {

struct Vec3 {
    float x = 0, y = 0, z = 0;
};

inline Vec3 position(const Model& m) { return {m.matrix.m[12], m.matrix.m[13], m.matrix.m[14]}; }
inline float length2(Vec3 v) { return v.x * v.x + v.y * v.y + v.z * v.z; }
inline Vec3 sub(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
// The 3x3 part and the translation of m applied to a point.
inline Vec3 apply_point(const Mat4& m, Vec3 p) {
    return {m.m[0] * p.x + m.m[4] * p.y + m.m[8] * p.z + m.m[12],
            m.m[1] * p.x + m.m[5] * p.y + m.m[9] * p.z + m.m[13],
            m.m[2] * p.x + m.m[6] * p.y + m.m[10] * p.z + m.m[14]};
}
inline Vec3 apply_dir(const Mat4& m, Vec3 p) {
    return {m.m[0] * p.x + m.m[4] * p.y + m.m[8] * p.z, m.m[1] * p.x + m.m[5] * p.y + m.m[9] * p.z,
            m.m[2] * p.x + m.m[6] * p.y + m.m[10] * p.z};
}
// a + (b - a) * t, except that t = 1 gives b exactly (the rounding of the
// difference would otherwise leave the newer frame a hair off).
inline float mix(float a, float b, float t) { return t == 1.0f ? b : a + (b - a) * t; }
inline void lerp_matrix(Mat4& out, const Mat4& a, const Mat4& b, float t) {
    for (int e = 0; e < 16; ++e) out.m[e] = mix(a.m[e], b.m[e], t);
}
// Sort keys: a NaN from a broken matrix sorts last instead of breaking the
// ordering the sorts rely on.
inline float order_key(float v) { return v != v ? std::numeric_limits<float>::infinity() : v; }
// Sum of squared differences of the 3x3 parts of (k * ra) and rb.
float turn_gap(const Mat4* k, const Mat4& ra, const Mat4& rb);

// Per-instance facts computed once per viewport pair.
struct Facts {
    uint64_t shape = 0;
    uint64_t look = 0;
    bool heavy = false;
    mutable float v2 = -1;  // largest |vertex|^2 in model space, computed on demand
};
Facts instance_facts(const Model& m);
float largest_vertex2(const Model& m, const Facts& f);
// |first column of the 3x3|^2.
inline float scale2(const Model& m) {
    return m.matrix.m[0] * m.matrix.m[0] + m.matrix.m[1] * m.matrix.m[1] + m.matrix.m[2] * m.matrix.m[2];
}

// The pairing of one viewport pair and what the later steps reuse of it.
struct Pairing {
    bool has_cam = false;
    Mat4 cam;
    std::vector<Facts> fa, fb;
    std::vector<int32_t> pair;  // per b instance
    std::vector<uint8_t> taken;  // per a instance
    std::vector<uint8_t> crowded;  // per b instance
    std::unordered_map<uint32_t, int32_t> count_a, count_b;
    std::unordered_map<uint64_t, std::vector<int32_t>> shapes;  // all a instances by shape key

    float dist2(const Model& a, const Model& b) const {
        Vec3 pa = position(a);
        if (has_cam) pa = apply_point(cam, pa);
        return length2(sub(pa, position(b)));
    }
};

struct PairLogs {
    bool groups = false;
    bool near = false;
};

void pair_instances(const Viewport& a, const Viewport& b, size_t j, bool has_cam, const Mat4& cam,
                    const PairLogs& logs, Pairing& p);

// The matrix, morph and flip step of one blended pair.
struct BlendTally {
    uint64_t blended = 0, morphed = 0, unmorphed = 0, heavy_blended = 0;
};
void blend_pair(const Viewport& a, const Viewport& b, const Pairing& p, int32_t k, int32_t l, float t,
                Viewport& out, std::vector<int32_t>& blend, std::vector<int32_t>& morph, BlendTally& tally);
void morph_meshes(const Model& x, Model& instance, float t);
void build_flips(const Scene& a, const Scene& b, const InterpPlan& kept, InterpPlan& plan);
void blend_flips(const Scene& b, Scene& out, const std::vector<std::vector<FlipRecord>>& flips, float t);

}  // namespace video::interp
