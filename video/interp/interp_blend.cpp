// Blending one pair: its matrix, its vertices when the model bends between
// frames (a morph, in view space), and texture cross-fades for models that
// animate by moving their texture (flip books).
#include <algorithm>
#include <cmath>

#include "video/interp/interp_internal.h"

namespace video::interp {

namespace {

// Blends paired instances between the older and the newer frame. blend_pair picks the older
// instance whose vertices fit best, has morph_meshes rewrite the output vertices while the output
// matrix is still the newer one, then blends the matrix. Flip books take another path:
// build_flips, which needs the plan's viewport map, pairs and blend lists filled in, carries
// records over from the previous plan, and blend_flips turns them into cross-fades. Mesh lists sit
// behind shared pointers, so both paths write to a fresh copy and swap it in.
bool meshes_match(const Model& x, const Model& y) {
    if (!x.meshes || !y.meshes) return false;
    const std::vector<Mesh>& mx = *x.meshes;
    const std::vector<Mesh>& my = *y.meshes;
    if (mx.size() != my.size()) return false;
    for (size_t i = 0; i < mx.size(); ++i) {
        const Mesh& p = mx[i];
        const Mesh& q = my[i];
        if (p.vertices.size() != q.vertices.size() || p.key != q.key || p.texture_x != q.texture_x ||
            p.texture_y != q.texture_y || p.texture_page != q.texture_page || p.texture_width != q.texture_width ||
            p.texture_height != q.texture_height || p.texture_format != q.texture_format)
            return false;
    }
    return true;
}

// Squared view-space measures: g is the largest move of a vertex, box the diagonal of y's bounding
// box. same holds while the texture coordinates agree exactly.
struct Gap {
    double g = 0;
    double box = 0;
    bool same = true;
};

// Over the meshes of y with vertices, each with x's mesh of the same index
// (the lists match).
Gap vertex_gap(const Model& x, const Model& y) {
    Gap r;
    // Starts inside out so the first vertex sets both corners. Without vertices each side stays
    // -2e30 and box comes to 1.2e61, which fits a double but not a float.
    Vec3 lo{1e30f, 1e30f, 1e30f}, hi{-1e30f, -1e30f, -1e30f};
    const std::vector<Mesh>& mx = *x.meshes;
    const std::vector<Mesh>& my = *y.meshes;
    for (size_t i = 0; i < my.size(); ++i)
        for (size_t v = 0; v < my[i].vertices.size(); ++v) {
            const Vertex& u = mx[i].vertices[v];
            const Vertex& w = my[i].vertices[v];
            const Vec3 pa = apply_point(x.matrix, {u.x, u.y, u.z});
            const Vec3 pb = apply_point(y.matrix, {w.x, w.y, w.z});
            r.g = std::max(r.g, double{length2(sub(pa, pb))});
            lo = {std::min(lo.x, pb.x), std::min(lo.y, pb.y), std::min(lo.z, pb.z)};
            hi = {std::max(hi.x, pb.x), std::max(hi.y, pb.y), std::max(hi.z, pb.z)};
            if (u.u != w.u || u.v != w.v) r.same = false;
        }
    const double dx = double{hi.x} - lo.x, dy = double{hi.y} - lo.y, dz = double{hi.z} - lo.z;
    r.box = dx * dx + dy * dy + dz * dz;
    return r;
}

// The vertices moved by one common offset (the model slid inside its own
// space): true when every vertex's gap is that offset within box/16.
bool offset_only(const Model& x, const Model& y, double box) {
    const std::vector<Mesh>& mx = *x.meshes;
    const std::vector<Mesh>& my = *y.meshes;
    double sx = 0, sy = 0, sz = 0;
    size_t n = 0;
    auto each = [&](auto&& fn) {
        for (size_t i = 0; i < my.size(); ++i)
            for (size_t v = 0; v < my[i].vertices.size(); ++v) {
                const Vertex& u = mx[i].vertices[v];
                const Vertex& w = my[i].vertices[v];
                fn(sub(apply_point(y.matrix, {w.x, w.y, w.z}), apply_point(x.matrix, {u.x, u.y, u.z})));
            }
    };
    each([&](Vec3 d) {
        sx += d.x, sy += d.y, sz += d.z;
        ++n;
    });
    if (n == 0) return 0 < box / 16;
    const double mx_ = sx / n, my_ = sy / n, mz_ = sz / n;
    double worst = 0;
    each([&](Vec3 d) {
        const double ex = d.x - mx_, ey = d.y - my_, ez = d.z - mz_;
        worst = std::max(worst, ex * ex + ey * ey + ez * ez);
    });
    // Squares on both sides, so 1/16 means a quarter of the diagonal: a diagonal of 40 allows a
    // deviation below 10.
    return worst < box / 16;
}

}  // namespace

// Vertices are mixed in view space, then taken back through the inverse of the blended matrix, so
// drawing with that matrix lands on the mixed point. With scales 1 and 3, t = 0.5 and a vertex
// going from 2 to 4, the view points 2 and 12 mix to 7, and the blended scale 2 gives 3.5. On
// entry instance must hold the newer meshes and matrix; its matrix is left for the caller to
// blend.
void morph_meshes(const Model& x, Model& instance, float t) {
    Mat4 m;
    lerp_matrix(m, x.matrix, instance.matrix, t);
    Mat4 n;
    bool has_n = false;
    {
        const float det = m.at(0, 0) * (m.at(1, 1) * m.at(2, 2) - m.at(1, 2) * m.at(2, 1)) -
                          m.at(0, 1) * (m.at(1, 0) * m.at(2, 2) - m.at(1, 2) * m.at(2, 0)) +
                          m.at(0, 2) * (m.at(1, 0) * m.at(2, 1) - m.at(1, 1) * m.at(2, 0));
        // The blended matrix can be flat although neither end is, as halfway through a half turn.
        // Then between mixes in model space instead.
        if (std::fabs(det) > 1e-12f) has_n = affine_inverse(m, n);
    }
    auto list = std::make_shared<std::vector<Mesh>>(*instance.meshes);
    const std::vector<Mesh>& src = *x.meshes;
    const Vec3 mt{m.m[12], m.m[13], m.m[14]};
    auto between = [&](Vec3 u, Vec3 v, bool point) -> Vec3 {
        if (!has_n)
            return {u.x + (v.x - u.x) * t, u.y + (v.y - u.y) * t, u.z + (v.z - u.z) * t};
        const Vec3 qa = point ? apply_point(x.matrix, u) : apply_dir(x.matrix, u);
        const Vec3 qb = point ? apply_point(instance.matrix, v) : apply_dir(instance.matrix, v);
        Vec3 q{qa.x + (qb.x - qa.x) * t, qa.y + (qb.y - qa.y) * t, qa.z + (qb.z - qa.z) * t};
        if (point) q = sub(q, mt);
        return apply_dir(n, q);
    };
    // Texture coordinates stay those of the newer frame.
    for (size_t i = 0; i < list->size() && i < src.size(); ++i) {
        std::vector<Vertex>& vs = (*list)[i].vertices;
        const std::vector<Vertex>& us = src[i].vertices;
        for (size_t k = 0; k < vs.size() && k < us.size(); ++k) {
            Vertex& v = vs[k];
            const Vertex& u = us[k];
            const Vec3 p = between({u.x, u.y, u.z}, {v.x, v.y, v.z}, true);
            const Vec3 nn = between({u.nx, u.ny, u.nz}, {v.nx, v.ny, v.nz}, false);
            const Vec3 f = between({u.fx, u.fy, u.fz}, {v.fx, v.fy, v.fz}, false);
            v.x = p.x, v.y = p.y, v.z = p.z;
            v.nx = nn.x, v.ny = nn.y, v.nz = nn.z;
            v.fx = f.x, v.fy = f.y, v.fz = f.z;
        }
    }
    instance.meshes = std::move(list);
}

// The vertices may come from an older instance other than k, and then the matrix does too, so both
// start from the same pose. blend[l] records the instance used, morph[l] that index plus one.
void blend_pair(const Viewport& a, const Viewport& b, const Pairing& p, int32_t k, int32_t l, float t,
                Viewport& out, std::vector<int32_t>& blend, std::vector<int32_t>& morph, BlendTally& tally) {
    blend[l] = k;
    const Model& bl = b.models[l];
    const Model* partner = &a.models[k];
    // A shared mesh list has nothing to bend, so just the matrix is blended and neither morph
    // tally counts it.
    if (partner->meshes && bl.meshes && partner->meshes != bl.meshes) {
        int32_t source = -1;
        double err = 0;
        Gap own, best;
        const bool own_match = meshes_match(*partner, bl);
        if (own_match) {
            own = vertex_gap(*partner, bl);
            source = k, err = own.g, best = own;
        }
        auto it = p.shapes.find(p.fb[l].shape);
        // Other instances of this shape are tried when the paired one does not match, or when its
        // worst vertex moved at least a quarter of the box diagonal.
        if (it != p.shapes.end() && it->second.size() <= 8 && (!own_match || 16 * own.g >= own.box)) {
            for (int32_t m : it->second) {
                const Model& am = a.models[m];
                if (m == k || !am.meshes || am.meshes == bl.meshes || !meshes_match(am, bl)) continue;
                const Gap gm = vertex_gap(am, bl);
                // Without a match of its own, the smallest gap wins. Otherwise a candidate must
                // beat the current choice 16 times in squares: from err 1600 a gap of 90 takes
                // over (1440), but a later 10 does not, since 160 is above 90.
                if (source < 0 || (!own_match && gm.g < err) || (own_match && err > 16 * gm.g)) {
                    source = m, err = gm.g, best = gm;
                }
            }
        }
        if (source < 0) {
            ++tally.unmorphed;
        } else {
            const Model& src = a.models[source];
            // If the paired instance matched, equal texture coordinates let the morph through
            // however far the vertices moved.
            bool take = (best.same && own_match) || err < best.box / 16;
            if (!take) take = offset_only(src, bl, best.box);
            if (take) {
                ++tally.morphed;
                morph[l] = source + 1;
                blend[l] = source;
                // Must run before the matrix is blended below, because morph_meshes reads
                // out.models[l].matrix as the newer end.
                morph_meshes(src, out.models[l], t);
                partner = &src;
            } else {
                ++tally.unmorphed;
            }
        }
    }
    lerp_matrix(out.models[l].matrix, partner->matrix, bl.matrix, t);
    ++tally.blended;
    if (p.fb[l].heavy) ++tally.heavy_blended;
}

namespace {

// Only a shifted texture origin counts as a flip. A mesh whose format, size or page changed is
// passed over, while a different vertex count or textured flag rejects the whole model.
bool texture_flipped(const Model& x, const Model& y) {
    if (!x.meshes || !y.meshes || x.meshes == y.meshes) return false;
    const std::vector<Mesh>& mx = *x.meshes;
    const std::vector<Mesh>& my = *y.meshes;
    if (mx.size() != my.size()) return false;
    bool moved = false;
    for (size_t i = 0; i < mx.size(); ++i) {
        const Mesh& p = mx[i];
        const Mesh& q = my[i];
        if (p.vertices.size() != q.vertices.size() || p.textured != q.textured) return false;
        if (p.textured && p.texture_format == q.texture_format && p.texture_width == q.texture_width &&
            p.texture_height == q.texture_height && p.texture_page == q.texture_page &&
            (p.texture_x != q.texture_x || p.texture_y != q.texture_y))
            moved = true;
    }
    return moved;
}

}  // namespace

// A record holds the meshes from before the last flip, the frames since then and the frames
// between the last two flips. A flip at frame 10 starts at age 0, frame 12 reaches age 2, and a
// flip at 13 gives period 3.
void build_flips(const Scene& a, const Scene& b, const InterpPlan& kept, InterpPlan& plan) {
    // Old records are indexed by a's instances, so they apply only if the kept plan ended at frame
    // a.
    const bool carry = a.seq != 0 && a.seq == kept.b_seq && kept.flips.size() == a.viewports.size();
    plan.flips.assign(b.viewports.size(), {});
    for (size_t j = 0; j < b.viewports.size(); ++j) {
        const std::vector<Model>& bm = b.viewports[j].models;
        std::vector<FlipRecord>& records = plan.flips[j];
        records.assign(bm.size(), FlipRecord{});
        if (j >= plan.viewport_map.size() || plan.viewport_map[j] < 0) continue;
        const size_t i = static_cast<size_t>(plan.viewport_map[j]);
        for (size_t l = 0; l < bm.size(); ++l) {
            const int32_t k = plan.pairs[j][l];
            if (k < 0 || plan.blend[j][l] < 0) continue;
            const FlipRecord* old = nullptr;
            if (carry && i < kept.flips.size() && static_cast<size_t>(k) < kept.flips[i].size() &&
                kept.flips[i][k].age >= 0)
                old = &kept.flips[i][k];
            const Model& ak = a.viewports[i].models[k];
            if (texture_flipped(ak, bm[l])) {
                // A first flip, or an old age outside 1 to 7, gives period 0, which blend_flips
                // skips; fades thus cover periods of 2 to 8 frames.
                const int32_t period = old && old->age >= 1 && old->age <= 7 ? old->age + 1 : 0;
                records[l] = {ak.meshes, 0, period};
            } else if (old && old->age < 8) {
                records[l] = *old;
                ++records[l].age;
            }
        }
    }
}

void blend_flips(const Scene& b, Scene& out, const std::vector<std::vector<FlipRecord>>& flips, float t) {
    for (size_t j = 0; j < flips.size() && j < out.viewports.size() && j < b.viewports.size(); ++j) {
        std::vector<Model>& om = out.viewports[j].models;
        const std::vector<Model>& bm = b.viewports[j].models;
        for (size_t l = 0; l < om.size() && l < flips[j].size() && l < bm.size(); ++l) {
            const FlipRecord& r = flips[j][l];
            if (r.age < 0 || r.period <= 0) continue;
            // Progress through the period: age 0, t = 0.5 and period 3 give 1/6, still close to
            // the old meshes. Age 2 with t = 1 gives 1, and the fade is over.
            const float e = (static_cast<float>(r.age) + t) / static_cast<float>(r.period);
            if (!(e < 1) || !bm[l].meshes || !r.meshes || bm[l].meshes->size() != r.meshes->size()) continue;
            // The copy comes from b, so it replaces the meshes in out, including vertices a morph
            // wrote there.
            auto list = std::make_shared<std::vector<Mesh>>(*bm[l].meshes);
            for (size_t i = 0; i < list->size(); ++i) {
                Mesh& now = (*list)[i];
                const Mesh& was = (*r.meshes)[i];
                if (now.vertices.size() != was.vertices.size()) continue;
                for (size_t v = 0; v < now.vertices.size(); ++v) {
                    Vertex& n = now.vertices[v];
                    const Vertex& o = was.vertices[v];
                    auto mixf = [e](float& x, float old) { x = old + (x - old) * e; };
                    mixf(n.x, o.x), mixf(n.y, o.y), mixf(n.z, o.z);
                    mixf(n.nx, o.nx), mixf(n.ny, o.ny), mixf(n.nz, o.nz);
                    mixf(n.fx, o.fx), mixf(n.fy, o.fy), mixf(n.fz, o.fz);
                }
                if (now.textured && (now.texture_x != was.texture_x || now.texture_y != was.texture_y) &&
                    now.texture_width == was.texture_width && now.texture_height == was.texture_height &&
                    now.texture_page == was.texture_page) {
                    now.fade = 1 - e;
                    now.from_texture_x = was.texture_x;
                    now.from_texture_y = was.texture_y;
                }
            }
            om[l].meshes = std::move(list);
        }
    }
}

}  // namespace video::interp
