// The camera's movement between two frames, estimated from the scenery's
// instances: each unique instance's rigid motion is a hypothesis, and the
// one most of the distant half agrees with wins.
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "video/interp/interp_internal.h"

namespace video {

using interp::Vec3;

// Supplies the matrix and instance measurements that pairing and blending rest on. camera_move
// pairs instances by addresses that occur once in each frame, turns such a pair into a candidate
// motion with affine_inverse, and keeps the motion that gathers the most distance-weighted votes.
// blend_still applies a motion to one matrix, and turn_gap compares rotations with or without one.
// instance_facts boils a model down to the keys that pairing groups by.
bool affine_inverse(const Mat4& m, Mat4& out) {
    const float a = m.at(0, 0), b = m.at(0, 1), c = m.at(0, 2);
    const float d = m.at(1, 0), e = m.at(1, 1), f = m.at(1, 2);
    const float g = m.at(2, 0), h = m.at(2, 1), i = m.at(2, 2);
    const float c00 = e * i - f * h, c01 = c * h - b * i, c02 = b * f - c * e;
    const float c10 = f * g - d * i, c11 = a * i - c * g, c12 = c * d - a * f;
    const float c20 = d * h - e * g, c21 = b * g - a * h, c22 = a * e - b * d;
    const float det = a * c00 + b * c10 + c * c20;
    // Written as a negated test so that a NaN determinant fails too. On failure out is untouched.
    if (!(std::fabs(det) > 1e-20f)) return false;
    const float r = 1.0f / det;
    Mat4 o;
    o.at(0, 0) = c00 * r, o.at(0, 1) = c01 * r, o.at(0, 2) = c02 * r;
    o.at(1, 0) = c10 * r, o.at(1, 1) = c11 * r, o.at(1, 2) = c12 * r;
    o.at(2, 0) = c20 * r, o.at(2, 1) = c21 * r, o.at(2, 2) = c22 * r;
    const Vec3 tr{m.m[12], m.m[13], m.m[14]};
    const Vec3 it = interp::apply_dir(o, tr);
    // The inverse moves by -(inverse 3x3 * translation), which undoes the translation of m. The
    // bottom row of m is ignored.
    o.m[12] = -it.x, o.m[13] = -it.y, o.m[14] = -it.z;
    o.m[3] = o.m[7] = o.m[11] = 0;
    o.m[15] = 1;
    out = o;
    return true;
}

// Blends from m * matrix at f = 0 to the matrix itself at f = 1. Each column is copied first,
// because its four results need the old values.
void blend_still(const Mat4& m, Model& model, float f) {
    Mat4& x = model.matrix;
    for (int c = 0; c < 4; ++c) {
        float col[4], moved[4];
        for (int r = 0; r < 4; ++r) col[r] = x.at(r, c);
        for (int r = 0; r < 4; ++r)
            moved[r] = m.at(r, 0) * col[0] + m.at(r, 1) * col[1] + m.at(r, 2) * col[2] + m.at(r, 3) * col[3];
        for (int r = 0; r < 4; ++r) x.at(r, c) = interp::mix(moved[r], col[r], f);
    }
}

// Use out only when this returns true: after a failed vote it can hold the identity or a rejected
// motion.
bool camera_move(const Viewport& a, const Viewport& b, Mat4& out) {
    std::unordered_map<uint32_t, int32_t> count_b;
    std::unordered_map<uint32_t, int32_t> only_a;  // address -> index, -1 when repeated
    count_b.reserve(b.models.size());
    only_a.reserve(a.models.size());
    for (const Model& m : b.models) ++count_b[m.address];
    for (size_t k = 0; k < a.models.size(); ++k) {
        auto [it, fresh] = only_a.try_emplace(a.models[k].address, static_cast<int32_t>(k));
        if (!fresh) it->second = -1;
    }
    struct Pair {
        int32_t ia, ib;
        float d;
    };
    std::vector<Pair> pairs;
    for (size_t l = 0; l < b.models.size(); ++l) {
        const uint32_t addr = b.models[l].address;
        if (count_b[addr] != 1) continue;
        auto it = only_a.find(addr);
        if (it == only_a.end() || it->second < 0) continue;
        pairs.push_back({it->second, static_cast<int32_t>(l), interp::order_key(interp::length2(interp::position(b.models[l])))});
    }
    if (pairs.size() < 3) return false;

    // Near instances are often the players themselves; only the distant
    // half votes on the camera.
    std::vector<float> ds;
    ds.reserve(pairs.size());
    for (const Pair& p : pairs) ds.push_back(p.d);
    std::nth_element(ds.begin(), ds.begin() + static_cast<std::ptrdiff_t>(ds.size() / 2), ds.end());
    const float median = ds[ds.size() / 2];
    std::vector<Pair> kept;
    for (const Pair& p : pairs)
        if (!(p.d < median)) kept.push_back(p);
    out.identity();

    double total = 0;
    for (const Pair& p : kept) total += std::sqrt(p.d);
    const size_t n = kept.size();
    const size_t step = std::max<size_t>(1, n / 48);
    double best_weight = 0;
    int best_count = 0;
    for (size_t h = 0; h < n; h += step) {
        Mat4 inv;
        if (!affine_inverse(a.models[kept[h].ia].matrix, inv)) continue;
        // The motion that carries this instance from its older pose to its newer one, which is the
        // camera's effect if the instance itself stood still.
        const Mat4 hyp = b.models[kept[h].ib].matrix * inv;
        double weight = 0;
        int count = 0;
        for (const Pair& p : kept) {
            const Vec3 pb = interp::position(b.models[p.ib]);
            const Vec3 moved = interp::apply_point(hyp, interp::position(a.models[p.ia]));
            // Squared tolerance of about 2% of the distance plus a small floor: at distance 100
            // the limit is 4.01, a miss of about 2 units.
            if (interp::length2(interp::sub(moved, pb)) < p.d * 0.0004f + 0.01f) {
                weight += std::sqrt(p.d);
                ++count;
            }
        }
        if (weight > best_weight) {
            best_weight = weight;
            best_count = count;
            out = hyp;
        }
    }
    // The winner needs three votes and at least a third of the total distance weight.
    return best_count >= 3 && total <= 3 * best_weight;
}

namespace interp {

// Equal rotations give 0, a half turn about one axis gives 8.
float turn_gap(const Mat4* k, const Mat4& ra, const Mat4& rb) {
    float s = 0;
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) {
            float v = ra.at(r, c);
            if (k) v = k->at(r, 0) * ra.at(0, c) + k->at(r, 1) * ra.at(1, c) + k->at(r, 2) * ra.at(2, c);
            const float d = v - rb.at(r, c);
            s += d * d;
        }
    return s;
}

Facts instance_facts(const Model& m) {
    Facts f;
    if (!m.meshes) return f;
    uint64_t vertices = 0;
    for (const Mesh& mesh : *m.meshes) vertices += mesh.vertices.size();
    f.shape = (static_cast<uint64_t>(m.meshes->size()) << 32) ^ vertices;
    f.heavy = vertices >= 40;
    uint64_t h = f.shape * 0x9E3779B97F4A7C15ull;
    for (const Mesh& mesh : *m.meshes) {
        uint64_t k = 0;
        if (mesh.textured) {
            const auto widen = [](int32_t v) { return static_cast<uint64_t>(static_cast<int64_t>(v)); };
            // The top constant bit keeps a textured mesh with zero fields apart from an untextured
            // one. The texture origin is left out, so a flip book keeps its look from frame to
            // frame.
            k = widen(mesh.texture_width) | (widen(mesh.texture_height) << 12) | (widen(mesh.texture_format) << 24) |
                (widen(mesh.texture_page ^ m.page_flip) << 28) | 0x80000000ull;
        }
        h = (h ^ k) * 0x100000001B3ull;
    }
    f.look = h;
    return f;
}

// The result is cached in f, where a negative v2 means not yet computed, so f must belong to m.
float largest_vertex2(const Model& m, const Facts& f) {
    if (f.v2 >= 0) return f.v2;
    float best = 0;
    if (m.meshes)
        for (const Mesh& mesh : *m.meshes)
            for (const Vertex& v : mesh.vertices) best = std::max(best, v.x * v.x + v.y * v.y + v.z * v.z);
    f.v2 = best;
    return best;
}

}  // namespace interp
}  // namespace video
