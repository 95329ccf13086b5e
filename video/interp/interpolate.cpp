// The in-between scene for one pair of frames: viewport matching, the plan
// (pairs, verdicts, blends, stills, flips), its acceptance and its replay.
#include "video/interp/interpolate.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <tuple>

#include "video/interp/interp_internal.h"

namespace video {

using namespace interp;

namespace {

enum class Verdict : uint8_t { blend, turned, jumped, strayed, held };

bool env_set(const char* name) { return std::getenv(name) != nullptr; }

void copy_b(const Scene& b, Scene& out) {
    out.viewports = b.viewports;
    out.white = b.white;
    out.seq = b.seq;
}

bool heavy(const Model& m) {
    if (!m.meshes) return false;
    size_t n = 0;
    for (const Mesh& mesh : *m.meshes) n += mesh.vertices.size();
    return n >= 40;
}

// The upper median of the relative jumps of heavy instances unique in both
// frames; -1 with fewer than 8 of them. A camera cut moves nearly all.
float scene_jump(const Scene& a, const Scene& b, const std::vector<int32_t>& vmap) {
    std::vector<float> samples;
    for (size_t j = 0; j < b.viewports.size() && j < vmap.size(); ++j) {
        if (vmap[j] < 0) continue;
        const std::vector<Model>& am = a.viewports[vmap[j]].models;
        const std::vector<Model>& bm = b.viewports[j].models;
        std::unordered_map<uint32_t, int32_t> only_a, count_b;
        for (size_t k = 0; k < am.size(); ++k) {
            auto [it, fresh] = only_a.try_emplace(am[k].address, static_cast<int32_t>(k));
            if (!fresh) it->second = -1;
        }
        for (const Model& m : bm) ++count_b[m.address];
        for (const Model& m : bm) {
            if (count_b[m.address] != 1) continue;
            auto it = only_a.find(m.address);
            if (it == only_a.end() || it->second < 0 || !heavy(m)) continue;
            const Vec3 pb = position(m);
            const float d = length2(sub(position(am[it->second]), pb));
            samples.push_back(order_key(std::sqrt(d / std::max(1.0f, length2(pb)))));
        }
    }
    if (samples.size() < 8) return -1;
    const auto mid = samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 2);
    std::nth_element(samples.begin(), mid, samples.end());
    return *mid;
}

bool match_viewports(const Scene& a, const Scene& b, std::vector<int32_t>& vmap) {
    const size_t na = a.viewports.size(), nb = b.viewports.size();
    vmap.assign(nb, -1);
    if (na == nb) {
        for (size_t j = 0; j < nb; ++j) vmap[j] = static_cast<int32_t>(j);
        return true;
    }
    struct Candidate {
        float score;
        int32_t i, j;
    };
    std::vector<Candidate> cs;
    for (size_t i = 0; i < na; ++i) {
        std::unordered_map<uint32_t, int32_t> avail;
        for (size_t j = 0; j < nb; ++j) {
            avail.clear();
            for (const Model& m : a.viewports[i].models) ++avail[m.address];
            size_t shared = 0;
            for (const Model& m : b.viewports[j].models) {
                auto it = avail.find(m.address);
                if (it != avail.end() && it->second > 0) --it->second, ++shared;
            }
            const size_t n = std::max(a.viewports[i].models.size(), b.viewports[j].models.size());
            if (shared >= 1 && 2 * shared >= n)
                cs.push_back({-(static_cast<float>(shared) / static_cast<float>(n)), static_cast<int32_t>(i),
                              static_cast<int32_t>(j)});
        }
    }
    std::sort(cs.begin(), cs.end(),
              [](const Candidate& x, const Candidate& y) { return std::tie(x.score, x.i, x.j) < std::tie(y.score, y.i, y.j); });
    std::vector<uint8_t> used(na, 0);
    for (const Candidate& c : cs)
        if (!used[c.i] && vmap[c.j] < 0) used[c.i] = 1, vmap[c.j] = c.i;
    const float jump = scene_jump(a, b, vmap);
    return jump >= 0 && jump < 0.1f;
}

}  // namespace

InterpSwitches InterpSwitches::from_env() {
    // Read once: the switches are for a whole run.
    static const InterpSwitches sw = [] {
        InterpSwitches s;
        s.no_plan = env_set("KX3_NO_INTERP_PLAN");
        s.pair_log = env_set("KX3_PAIR_LOG");
        s.no_crowded = env_set("KX3_NO_CROWDED");
        s.no_still = env_set("KX3_NO_STILL");
        s.no_flips = env_set("KX3_NO_FLIPS");
        return s;
    }();
    return sw;
}

void Interpolator::reset() {
    plan_ = InterpPlan{};
    jump_memory_.clear();
}

const std::vector<std::vector<int>>* Interpolator::paired(const Scene& a, const Scene& b,
                                                          std::vector<int>* viewport_map) const {
    if (a.seq == 0 || a.seq != plan_.a_seq || b.seq != plan_.b_seq || plan_.pairs.size() != b.viewports.size())
        return nullptr;
    if (viewport_map) *viewport_map = plan_.viewport_map;
    return &plan_.pairs;
}

bool Interpolator::replay(const Scene& a, const Scene& b, float t, Scene& out, InterpStats* stats) const {
    if (stats) *stats = plan_.stats;
    if (!plan_.ok) {
        copy_b(b, out);
        return false;
    }
    for (size_t j = 0; j < out.viewports.size(); ++j) {
        const int32_t i = j < plan_.viewport_map.size() ? plan_.viewport_map[j] : -1;
        if (i < 0 || static_cast<size_t>(i) >= a.viewports.size()) continue;
        const std::vector<Model>& am = a.viewports[i].models;
        std::vector<Model>& om = out.viewports[j].models;
        const std::vector<int32_t>& blend = plan_.blend[j];
        for (size_t k = 0; k < blend.size() && k < om.size(); ++k) {
            const int32_t m = blend[k];
            if (m < 0 || static_cast<size_t>(m) >= am.size()) continue;
            const int32_t morph = j < plan_.morph.size() && k < plan_.morph[j].size() ? plan_.morph[j][k] : 0;
            if (morph != 0 && static_cast<size_t>(morph - 1) < am.size() && am[morph - 1].meshes && om[k].meshes)
                morph_meshes(am[morph - 1], om[k], t);
            lerp_matrix(om[k].matrix, am[m].matrix, b.viewports[j].models[k].matrix, t);
        }
    }
    for (const StillRecord& s : plan_.stills)
        if (s.viewport < out.viewports.size() && s.model < out.viewports[s.viewport].models.size())
            blend_still(s.matrix, out.viewports[s.viewport].models[s.model], t);
    if (!sw_.no_flips) blend_flips(b, out, plan_.flips, t);
    return true;
}

bool Interpolator::interpolate(const Scene& a, const Scene& b, float t, Scene& out, InterpStats* stats) {
    copy_b(b, out);
    if (a.white || b.white) return false;
    std::vector<int32_t> vmap;
    if (!match_viewports(a, b, vmap)) return false;

    const bool keep = a.seq != 0 && b.seq != 0;
    if (!sw_.no_plan && keep && a.seq == plan_.a_seq && b.seq == plan_.b_seq &&
        plan_.blend.size() == out.viewports.size())
        return replay(a, b, t, out, stats);

    InterpStats local;
    InterpStats& st = stats ? *stats : local;
    st = InterpStats{};
    for (auto it = jump_memory_.begin(); it != jump_memory_.end();) {
        if (it->second < 2) {
            it = jump_memory_.erase(it);
        } else {
            --it->second;
            ++it;
        }
    }

    InterpPlan np;
    np.a_seq = a.seq;
    np.b_seq = b.seq;
    np.viewport_map = vmap;
    uint64_t held_total = 0, heavy_total = 0;
    BlendTally tally;
    const bool prev_held_ok = a.seq != 0 && a.seq == plan_.b_seq;
    const PairLogs logs{sw_.pair_log, sw_.pair_near};
    Pairing p;
    std::vector<Verdict> verdict;
    std::vector<uint8_t> ambiguous, overshot;

    for (size_t j = 0; j < b.viewports.size(); ++j) {
        const Viewport& bv = b.viewports[j];
        const size_t nb = bv.models.size();
        np.blend.emplace_back(nb, -1);
        np.pairs.emplace_back(nb, -1);
        np.morph.emplace_back(nb, 0);
        if (vmap[j] < 0) {
            np.held.emplace_back(nb, false);
            st.models += nb;
            st.unpaired += nb;
            for (const Model& m : bv.models) heavy_total += heavy(m) ? 1 : 0;
            continue;
        }
        const size_t i = static_cast<size_t>(vmap[j]);
        const Viewport& av = a.viewports[i];
        Mat4 cam;
        cam.identity();
        const bool has_cam = camera_move(av, bv, cam);
        pair_instances(av, bv, j, has_cam, cam, logs, p);
        np.pairs[j] = p.pair;

        // Verdicts.
        verdict.assign(nb, Verdict::blend);
        ambiguous.assign(nb, 0);
        overshot.assign(nb, 0);
        for (size_t l = 0; l < nb; ++l) {
            const int32_t k = p.pair[l];
            if (k < 0) continue;
            const Model& ak = av.models[k];
            const Model& bl = bv.models[l];
            const Vec3 pb = position(bl);
            const float pb2 = length2(pb);
            const float d2 = p.dist2(ak, bl);
            const int32_t ca = p.count_a[ak.address], cb = p.count_b[bl.address];
            const bool far = (ca < 2 && cb < 2 && !p.crowded[l]) ? false : d2 > pb2 * 0.0225f + 1;
            bool amb = false;
            if (!p.fb[l].heavy)
                amb = ak.address != bl.address || p.count_a[bl.address] != 1 || cb != 1;
            bool over = false;
            if (amb) {
                const float reach = 4 * largest_vertex2(bl, p.fb[l]) * scale2(bl);
                over = d2 > std::max(reach, pb2 * 0.0004f);
            }
            ambiguous[l] = amb;
            overshot[l] = over;
            float turn = 0;
            for (int c = 0; c < 3; ++c)
                for (int r = 0; r < 3; ++r) turn = std::max(turn, std::fabs(ak.matrix.at(r, c) - bl.matrix.at(r, c)));
            if (turn > 0.75f)
                verdict[l] = Verdict::turned;
            else if (length2(sub(position(ak), pb)) > pb2 * 0.25f + 1)
                verdict[l] = Verdict::jumped;
            else if (far || (sw_.no_crowded && p.crowded[l]))
                verdict[l] = Verdict::strayed;
        }
        // Addresses whose twins keep swapping places.
        {
            std::unordered_map<uint32_t, std::pair<int32_t, int32_t>> groups;  // n, overshot
            for (size_t l = 0; l < nb; ++l)
                if (p.pair[l] >= 0 && ambiguous[l]) {
                    auto& g = groups[bv.models[l].address];
                    ++g.first;
                    g.second += overshot[l];
                }
            for (const auto& [addr, g] : groups)
                if (g.first >= 2 && g.first < 2 * g.second) jump_memory_[addr] = 115;
        }
        std::vector<bool> held(nb, false);
        for (size_t l = 0; l < nb; ++l) {
            const int32_t k = p.pair[l];
            if (k < 0 || !ambiguous[l]) continue;
            if (verdict[l] != Verdict::blend && verdict[l] != Verdict::strayed) continue;
            bool prev = false;
            if (prev_held_ok && i < plan_.held.size() && static_cast<size_t>(k) < plan_.held[i].size())
                prev = plan_.held[i][k];
            if (overshot[l] || prev || jump_memory_.count(bv.models[l].address)) verdict[l] = Verdict::held;
            held[l] = verdict[l] == Verdict::held;
        }
        np.held.push_back(std::move(held));

        Viewport& ov = out.viewports[j];
        for (size_t l = 0; l < nb; ++l) {
            ++st.models;
            heavy_total += p.fb[l].heavy ? 1 : 0;
            if (p.pair[l] < 0) {
                ++st.unpaired;
                continue;
            }
            switch (verdict[l]) {
                case Verdict::turned: ++st.turned; break;
                case Verdict::held: ++held_total; [[fallthrough]];
                case Verdict::jumped:
                case Verdict::strayed: ++st.jumped; break;
                case Verdict::blend:
                    blend_pair(av, bv, p, p.pair[l], static_cast<int32_t>(l), t, ov, np.blend[j], np.morph[j], tally);
                    break;
            }
        }

        // Large near instances fixed to the scenery that did not blend move
        // with a blended neighbour of their address, or with the camera.
        if (sw_.no_still) continue;
        bool maps_built = false;
        std::unordered_map<uint32_t, std::vector<int32_t>> a_by_addr, anchors;
        std::vector<int32_t>& blend = np.blend[j];
        for (size_t l = 0; l < nb; ++l) {
            if (blend[l] != -1) continue;
            const int32_t k = p.pair[l];
            if (k >= 0 && verdict[l] != Verdict::jumped && verdict[l] != Verdict::strayed) continue;
            const Model& bl = bv.models[l];
            if (!p.fb[l].heavy) continue;
            const Vec3 pb = position(bl);
            if (!(length2(pb) * 0.01f <= largest_vertex2(bl, p.fb[l]) * scale2(bl))) continue;
            if (!maps_built) {
                maps_built = true;
                for (size_t m = 0; m < av.models.size(); ++m)
                    a_by_addr[av.models[m].address].push_back(static_cast<int32_t>(m));
                for (size_t m = 0; m < nb; ++m)
                    if (p.fb[m].heavy && blend[m] != -1 && blend[m] == p.pair[m])
                        anchors[bv.models[m].address].push_back(static_cast<int32_t>(m));
            }
            auto ait = a_by_addr.find(bl.address);
            if (ait == a_by_addr.end()) continue;
            Mat4 motion;
            bool has_motion = false;
            auto nit = anchors.find(bl.address);
            if (nit != anchors.end()) {
                float best = 0;
                for (int32_t m : nit->second) {
                    const float d = length2(sub(position(bv.models[m]), pb));
                    if (has_motion && !(d < best)) continue;
                    Mat4 inv;
                    if (!affine_inverse(av.models[p.pair[m]].matrix, inv)) continue;
                    motion = bv.models[m].matrix * inv;
                    has_motion = true;
                    best = d;
                }
            }
            if (!has_motion) {
                if (!has_cam) continue;
                motion = cam;
            }
            auto rot_gap = [&](const Model& am) { return turn_gap(&motion, am.matrix, bl.matrix); };
            if (k >= 0) {
                const Model& ak = av.models[k];
                const float d = length2(sub(apply_point(motion, position(ak)), pb));
                if (d <= length2(pb) * 0.0001f + 0.01f && rot_gap(ak) < 0.001f) {
                    blend[l] = k;
                    lerp_matrix(ov.models[l].matrix, ak.matrix, bl.matrix, t);
                    continue;
                }
            }
            Mat4 minv;
            if (!affine_inverse(motion, minv)) continue;
            for (int32_t m : ait->second)
                if (rot_gap(av.models[m]) < 0.001f) {
                    np.stills.push_back({j, l, minv});
                    blend_still(minv, ov.models[l], t);
                    break;
                }
        }
    }
    st.blended = tally.blended;
    st.morphed = tally.morphed;
    st.unmorphed = tally.unmorphed;

    bool ok = true;
    if (st.models != held_total && 2 * st.blended < st.models - held_total &&
        (heavy_total < 32 || 10 * tally.heavy_blended < 7 * heavy_total))
        ok = false;
    else if (scene_jump(a, b, vmap) > 0.25f)
        ok = false;
    np.ok = ok;
    np.stats = st;
    build_flips(a, b, plan_, np);
    if (keep) plan_ = std::move(np);
    if (!ok) {
        copy_b(b, out);
        return false;
    }
    if (keep && !sw_.no_flips) blend_flips(b, out, plan_.flips, t);
    return true;
}

Interpolator& default_interpolator() {
    // The picture code's one stream; used from the main thread only.
    static Interpolator stream;
    return stream;
}

bool interpolate(const Scene& a, const Scene& b, float t, Scene& out, InterpStats* stats) {
    return default_interpolator().interpolate(a, b, t, out, stats);
}

const std::vector<std::vector<int>>* interp_paired(const Scene& a, const Scene& b, std::vector<int>* viewport_map) {
    return default_interpolator().paired(a, b, viewport_map);
}

}  // namespace video
