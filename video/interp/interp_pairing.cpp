// Pairing the instances of two frames' matched viewports: same address,
// then same look, then same shape, then simply the same place; inside a
// group the nearest candidate once the camera's movement is taken out.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <tuple>

#include "video/interp/interp_internal.h"

namespace video::interp {

namespace {

// Matches each instance of the newer frame with at most one of the older frame. pair_instances
// resets the Pairing and computes the facts, then runs Pairer's stages from the strictest key to
// the loosest, and last a test on position alone. A stage sorts the instances still free on both
// sides into Groupings by key and pairs within equal keys. The stages share p.pair and p.taken,
// which join updates together, so an earlier match is never undone by a later stage.
struct Grouping {
    std::unordered_map<uint64_t, int32_t> index;
    std::vector<uint64_t> keys;
    std::vector<std::vector<int32_t>> members;
    void add(uint64_t key, int32_t i) {
        auto [it, fresh] = index.try_emplace(key, static_cast<int32_t>(members.size()));
        if (fresh) {
            keys.push_back(key);
            members.emplace_back();
        }
        members[it->second].push_back(i);
    }
};

struct Pairer {
    const Viewport& a;
    const Viewport& b;
    Pairing& p;
    const PairLogs& logs;

    // True refuses (a_k, b_l): another free instance of b_l's shape lies
    // much nearer, so b_l more likely is that one.
    bool has_nearer_twin(int32_t k, int32_t l) const {
        const Model& bl = b.models[l];
        const float g = p.dist2(a.models[k], bl);
        // A pair this close is accepted without looking further. The limit is about half a percent
        // of the distance from the camera: at distance 200 it is 1.01 squared, roughly one unit.
        if (g <= length2(position(bl)) * 0.000025f + 0.01f) return false;
        auto it = p.shapes.find(p.fb[l].shape);
        if (it == p.shapes.end() || it->second.size() > 32) return false;
        // 16 in squares is four times in distance: a pair 10 units apart is refused if another
        // free instance lies within 2.5.
        for (int32_t m : it->second)
            if (m != k && !p.taken[m] && g > 16 * p.dist2(a.models[m], bl)) return true;
        return false;
    }

    void join(int32_t k, int32_t l, bool crowded) {
        p.pair[l] = k;
        p.taken[k] = 1;
        if (crowded) p.crowded[l] = 1;
    }

    void log_group(const std::vector<int32_t>& bs) const {
        std::fprintf(stderr, "pair group cam %d:", p.has_cam ? 1 : 0);
        for (int32_t l : bs) {
            const Vec3 pb = position(b.models[l]);
            std::fprintf(stderr, " [now %08x (%.0f %.0f %.0f) <- %d", b.models[l].address, pb.x, pb.y, pb.z, p.pair[l]);
            if (p.pair[l] >= 0) {
                const Model& am = a.models[p.pair[l]];
                const Vec3 pa = position(am);
                std::fprintf(stderr, " %08x (%.0f %.0f %.0f) d %.1f", am.address, pa.x, pa.y, pa.z,
                             std::sqrt(p.dist2(am, b.models[l])));
            }
            std::fprintf(stderr, "]");
        }
        std::fprintf(stderr, "\n");
    }

    // Groups are walked in order of first appearance, not in hash order, so the result is
    // repeatable. A lone pair takes the twin test whatever twin_test says; the flag governs the
    // larger groups. Instances refused here stay free for the next stage.
    template <class KeyA, class KeyB>
    void stage(KeyA key_a, KeyB key_b, bool twin_test) {
        Grouping ga, gb;
        for (size_t k = 0; k < a.models.size(); ++k)
            if (!p.taken[k]) ga.add(key_a(k), static_cast<int32_t>(k));
        for (size_t l = 0; l < b.models.size(); ++l)
            if (p.pair[l] < 0) gb.add(key_b(l), static_cast<int32_t>(l));
        for (size_t g = 0; g < gb.keys.size(); ++g) {
            auto it = ga.index.find(gb.keys[g]);
            if (it == ga.index.end()) continue;
            const std::vector<int32_t>& as = ga.members[it->second];
            const std::vector<int32_t>& bs = gb.members[g];
            if (as.size() == 1 && bs.size() == 1) {
                if (!has_nearer_twin(as[0], bs[0])) join(as[0], bs[0], false);
            } else if (as.size() * bs.size() <= 1024) {
                struct Candidate {
                    float cost;
                    int32_t k, l;
                };
                std::vector<Candidate> cs;
                cs.reserve(as.size() * bs.size());
                for (int32_t k : as)
                    for (int32_t l : bs) {
                        const Model& am = a.models[k];
                        const Model& bm = b.models[l];
                        // Rotation counts in proportion to the squared distance from the camera:
                        // at distance 100 a half turn (gap 8) adds 800, as much as being 28 units
                        // apart.
                        const float cost = p.dist2(am, bm) +
                                           turn_gap(p.has_cam ? &p.cam : nullptr, am.matrix, bm.matrix) * 0.01f *
                                               length2(position(bm));
                        cs.push_back({order_key(cost), k, l});
                    }
                // Cheapest pairs are joined first. Breaking ties by index keeps the order fixed.
                std::sort(cs.begin(), cs.end(), [](const Candidate& x, const Candidate& y) {
                    return std::tie(x.cost, x.k, x.l) < std::tie(y.cost, y.k, y.l);
                });
                for (const Candidate& c : cs) {
                    if (p.taken[c.k] || p.pair[c.l] >= 0) continue;
                    if (twin_test && has_nearer_twin(c.k, c.l)) continue;
                    join(c.k, c.l, true);
                }
                if (logs.groups && as.size() <= 6) log_group(bs);
            } else {
                // Above 1024 combinations, for example 40 by 30, each newer instance in turn takes
                // the nearest one still free. Rotation is ignored, and earlier instances choose
                // first.
                for (int32_t l : bs) {
                    int32_t best = -1;
                    float best_d = 0;
                    for (int32_t k : as) {
                        if (p.taken[k]) continue;
                        const float d = p.dist2(a.models[k], b.models[l]);
                        if (best < 0 || d < best_d) best = k, best_d = d;
                    }
                    if (best < 0) continue;
                    if (twin_test && has_nearer_twin(best, l)) continue;
                    join(best, l, true);
                }
            }
        }
    }

    // The camera's movement is not applied here, so this catches things that hold still relative
    // to the view. No key is compared, so shapes may differ. The tolerance is about a thousandth
    // of the distance, 0.1 units at distance 100.
    void same_place() {
        for (size_t l = 0; l < b.models.size(); ++l) {
            if (p.pair[l] >= 0) continue;
            const Vec3 pb = position(b.models[l]);
            const float limit = length2(pb) * 0.000001f + 0.0001f;
            int32_t best = -1;
            float best_d = 0;
            for (size_t k = 0; k < a.models.size(); ++k) {
                if (p.taken[k]) continue;
                const float d = length2(sub(position(a.models[k]), pb));
                if (d < limit && (best < 0 || d < best_d)) best = static_cast<int32_t>(k), best_d = d;
            }
            if (best >= 0) join(best, static_cast<int32_t>(l), false);
        }
    }

    // Screen position in arcade-frame pixels; false behind the camera.
    static bool screen(const Viewport& v, Vec3 q, float& sx, float& sy) {
        // The view looks down negative z, so this also keeps z = 0 out of the divisions below.
        if (q.z >= 0) return false;
        // left and right are slopes at the viewport edges: with -1, 1 and width 400, a point
        // straight ahead lands 200 pixels in.
        sx = v.x + v.width * ((-q.x / q.z) - v.left) / (v.right - v.left);
        sy = v.y + v.height * (v.top + q.y / q.z) / (v.top - v.bottom);
        return true;
    }

    // The variable holds x, y and a radius in pixels; numbers that fail to parse stay 0. The
    // radius is tested per axis, so the area is a square.
    void log_near(size_t j) const {
        const char* spec = std::getenv("KX3_PAIR_NEAR");
        if (!spec) return;
        float px = 0, py = 0, r = 0;
        std::sscanf(spec, "%f,%f,%f", &px, &py, &r);
        const bool mats = std::getenv("KX3_PAIR_MAT") != nullptr;
        auto near = [&](Vec3 q, float& sx, float& sy) {
            return screen(b, q, sx, sy) && std::fabs(sx - px) <= r && std::fabs(sy - py) <= r;
        };
        for (size_t l = 0; l < b.models.size(); ++l) {
            float sx, sy;
            const Model& bm = b.models[l];
            if (!near(position(bm), sx, sy)) continue;
            std::fprintf(stderr, "near vp %zu now %zu %08x at %.0f,%.0f", j, l, bm.address, sx, sy);
            const int32_t k = p.pair[l];
            if (k >= 0) {
                float ax = 0, ay = 0;
                // The older instance is projected through the newer viewport without the camera's
                // movement; behind the camera it prints as 0,0.
                screen(b, position(a.models[k]), ax, ay);
                std::fprintf(stderr, " <- %d %08x at %.0f,%.0f crowded %d", k, a.models[k].address, ax, ay,
                             p.crowded[l] ? 1 : 0);
            }
            std::fprintf(stderr, "\n");
            if (k >= 0 && mats) {
                const Model& am = a.models[k];
                for (int e = 0; e < 16; ++e) std::fprintf(stderr, " %.2f/%.2f", am.matrix.m[e], bm.matrix.m[e]);
                std::fprintf(stderr, " meshes %zu/%zu same %d\n", am.meshes ? am.meshes->size() : 0,
                             bm.meshes ? bm.meshes->size() : 0, am.meshes && am.meshes == bm.meshes ? 1 : 0);
            }
        }
        for (size_t k = 0; k < a.models.size(); ++k) {
            float sx, sy;
            if (!near(position(a.models[k]), sx, sy)) continue;
            std::fprintf(stderr, "near vp %zu was %zu %08x at %.0f,%.0f taken %d\n", j, k, a.models[k].address, sx, sy,
                         p.taken[k] ? 1 : 0);
        }
    }
};

}  // namespace

void pair_instances(const Viewport& a, const Viewport& b, size_t j, bool has_cam, const Mat4& cam,
                    const PairLogs& logs, Pairing& p) {
    p.has_cam = has_cam;
    p.cam = cam;
    const size_t na = a.models.size(), nb = b.models.size();
    // resize keeps old entries when p is reused, but the loops below overwrite each one.
    p.fa.resize(na);
    p.fb.resize(nb);
    p.pair.assign(nb, -1);
    p.taken.assign(na, 0);
    p.crowded.assign(nb, 0);
    p.count_a.clear();
    p.count_b.clear();
    p.shapes.clear();
    for (size_t k = 0; k < na; ++k) {
        p.fa[k] = instance_facts(a.models[k]);
        ++p.count_a[a.models[k].address];
        // Lists taken instances as well, so has_nearer_twin checks p.taken for itself.
        p.shapes[p.fa[k].shape].push_back(static_cast<int32_t>(k));
    }
    for (size_t l = 0; l < nb; ++l) {
        p.fb[l] = instance_facts(b.models[l]);
        ++p.count_b[b.models[l].address];
    }
    Pairer pr{a, b, p, logs};
    // The facts and shapes above must be complete by now, since the twin test reads them even in
    // this address stage.
    pr.stage([&](size_t k) { return uint64_t{a.models[k].address}; },
             [&](size_t l) { return uint64_t{b.models[l].address}; }, true);
    // Look comes before shape because it also includes the textures, so an instance with matching
    // textures is preferred to one that merely has the same mesh and vertex counts.
    pr.stage([&](size_t k) { return p.fa[k].look; }, [&](size_t l) { return p.fb[l].look; }, false);
    pr.stage([&](size_t k) { return p.fa[k].shape; }, [&](size_t l) { return p.fb[l].shape; }, false);
    pr.same_place();
    if (logs.near) pr.log_near(j);
}

}  // namespace video::interp
