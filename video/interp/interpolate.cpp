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

namespace {

using AddressLists = std::unordered_map<uint32_t, std::vector<int32_t>>;

// What the making of one plan shares: the two scenes and the result, the
// switches, what the interpolator keeps across plans, the counters, the new
// plan, and the working lists of the viewport pair at hand (b's viewport j,
// a's viewport i), reused from one pair to the next.
struct PlanMaking {
    PlanMaking(const Scene& a, const Scene& b, float t, Scene& out, const InterpSwitches& sw, const InterpPlan& kept,
               std::unordered_map<uint32_t, int32_t>& jump_memory, InterpStats& st)
        : a(a), b(b), t(t), out(out), sw(sw), kept(kept), jump_memory(jump_memory), st(st),
          prev_held_ok(a.seq != 0 && a.seq == kept.b_seq), logs{sw.pair_log, sw.pair_near} {}
    const Scene& a;
    const Scene& b;
    const float t;
    Scene& out;
    const InterpSwitches& sw;
    const InterpPlan& kept;
    std::unordered_map<uint32_t, int32_t>& jump_memory;
    InterpStats& st;
    // The kept plan was made for the pair ending at a: its held verdicts count.
    const bool prev_held_ok;
    const PairLogs logs;
    InterpPlan np;
    uint64_t held_total = 0, heavy_total = 0;
    BlendTally tally;
    size_t j = 0, i = 0;
    bool has_cam = false;
    Mat4 cam;
    Pairing p;
    std::vector<Verdict> verdict;
    std::vector<uint8_t> ambiguous, overshot;

    const Viewport& av() const { return a.viewports[i]; }
    const Viewport& bv() const { return b.viewports[j]; }
};

// Every entry counts one plan down; one whose count was below 2 goes.
void age_jump_memory(std::unordered_map<uint32_t, int32_t>& jump_memory) {
    for (auto it = jump_memory.begin(); it != jump_memory.end();) {
        if (it->second < 2) {
            it = jump_memory.erase(it);
        } else {
            --it->second;
            ++it;
        }
    }
}

// A b viewport without an a viewport: nothing is held, every instance is
// unpaired.
void unmatched_viewport(PlanMaking& m) {
    const Viewport& bv = m.bv();
    const size_t nb = bv.models.size();
    m.np.held.emplace_back(nb, false);
    m.st.models += nb;
    m.st.unpaired += nb;
    for (const Model& model : bv.models) m.heavy_total += heavy(model) ? 1 : 0;
}

// The camera's move from a's viewport to b's, and the instances paired.
void pair_viewport(PlanMaking& m) {
    m.cam.identity();
    m.has_cam = camera_move(m.av(), m.bv(), m.cam);
    pair_instances(m.av(), m.bv(), m.j, m.has_cam, m.cam, m.logs, m.p);
    m.np.pairs[m.j] = m.p.pair;
}

// Each pair's flags (ambiguous, overshot) and its verdict: turned, jumped,
// strayed or blend.
void give_verdicts(PlanMaking& m) {
    const Viewport& av = m.av();
    const Viewport& bv = m.bv();
    Pairing& p = m.p;
    const size_t nb = bv.models.size();
    m.verdict.assign(nb, Verdict::blend);
    m.ambiguous.assign(nb, 0);
    m.overshot.assign(nb, 0);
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
        if (!p.fb[l].heavy) amb = ak.address != bl.address || p.count_a[bl.address] != 1 || cb != 1;
        bool over = false;
        if (amb) {
            const float reach = 4 * largest_vertex2(bl, p.fb[l]) * scale2(bl);
            over = d2 > std::max(reach, pb2 * 0.0004f);
        }
        m.ambiguous[l] = amb;
        m.overshot[l] = over;
        float turn = 0;
        for (int c = 0; c < 3; ++c)
            for (int r = 0; r < 3; ++r) turn = std::max(turn, std::fabs(ak.matrix.at(r, c) - bl.matrix.at(r, c)));
        if (turn > 0.75f)
            m.verdict[l] = Verdict::turned;
        else if (length2(sub(position(ak), pb)) > pb2 * 0.25f + 1)
            m.verdict[l] = Verdict::jumped;
        else if (far || (m.sw.no_crowded && p.crowded[l]))
            m.verdict[l] = Verdict::strayed;
    }
}

// Addresses whose twins keep swapping places: most of their ambiguous
// pairs overshot.
void remember_jumps(PlanMaking& m) {
    const Viewport& bv = m.bv();
    const size_t nb = bv.models.size();
    std::unordered_map<uint32_t, std::pair<int32_t, int32_t>> groups;  // n, overshot
    for (size_t l = 0; l < nb; ++l)
        if (m.p.pair[l] >= 0 && m.ambiguous[l]) {
            auto& g = groups[bv.models[l].address];
            ++g.first;
            g.second += m.overshot[l];
        }
    for (const auto& [addr, g] : groups)
        if (g.first >= 2 && g.first < 2 * g.second) m.jump_memory[addr] = 115;
}

// Ambiguous pairs that would blend or strayed are held when they overshot,
// were held in the plan before, or their address keeps jumping; the plan
// keeps which were held.
void hold_pairs(PlanMaking& m) {
    const Viewport& bv = m.bv();
    const size_t nb = bv.models.size();
    std::vector<bool> held(nb, false);
    for (size_t l = 0; l < nb; ++l) {
        const int32_t k = m.p.pair[l];
        if (k < 0 || !m.ambiguous[l]) continue;
        if (m.verdict[l] != Verdict::blend && m.verdict[l] != Verdict::strayed) continue;
        bool prev = false;
        if (m.prev_held_ok && m.i < m.kept.held.size() && static_cast<size_t>(k) < m.kept.held[m.i].size())
            prev = m.kept.held[m.i][k];
        if (m.overshot[l] || prev || m.jump_memory.count(bv.models[l].address)) m.verdict[l] = Verdict::held;
        held[l] = m.verdict[l] == Verdict::held;
    }
    m.np.held.push_back(std::move(held));
}

// Every instance counted by its verdict; the pairs that may blend are
// blended.
void count_and_blend(PlanMaking& m) {
    const Viewport& av = m.av();
    const Viewport& bv = m.bv();
    const size_t nb = bv.models.size();
    Viewport& ov = m.out.viewports[m.j];
    InterpStats& st = m.st;
    for (size_t l = 0; l < nb; ++l) {
        ++st.models;
        m.heavy_total += m.p.fb[l].heavy ? 1 : 0;
        if (m.p.pair[l] < 0) {
            ++st.unpaired;
            continue;
        }
        switch (m.verdict[l]) {
            case Verdict::turned: ++st.turned; break;
            case Verdict::held: ++m.held_total; [[fallthrough]];
            case Verdict::jumped:
            case Verdict::strayed: ++st.jumped; break;
            case Verdict::blend:
                blend_pair(av, bv, m.p, m.p.pair[l], static_cast<int32_t>(l), m.t, ov, m.np.blend[m.j], m.np.morph[m.j],
                           m.tally);
                break;
        }
    }
}

// A still candidate: not blended, unpaired or jumped or strayed, heavy, and
// large for its distance.
bool still_candidate(const PlanMaking& m, size_t l) {
    if (m.np.blend[m.j][l] != -1) return false;
    const int32_t k = m.p.pair[l];
    if (k >= 0 && m.verdict[l] != Verdict::jumped && m.verdict[l] != Verdict::strayed) return false;
    if (!m.p.fb[l].heavy) return false;
    const Model& bl = m.bv().models[l];
    return length2(position(bl)) * 0.01f <= largest_vertex2(bl, m.p.fb[l]) * scale2(bl);
}

// The scenery's motion at instance l: that of the nearest anchor of its
// address (a heavy instance blended with its own partner) whose partner's
// matrix inverts, else the camera's. False when there is neither.
bool scenery_motion(const PlanMaking& m, const AddressLists& anchors, size_t l, Mat4& motion) {
    const Viewport& av = m.av();
    const Viewport& bv = m.bv();
    const Model& bl = bv.models[l];
    const Vec3 pb = position(bl);
    bool has_motion = false;
    auto nit = anchors.find(bl.address);
    if (nit != anchors.end()) {
        float best = 0;
        for (int32_t n : nit->second) {
            const float d = length2(sub(position(bv.models[n]), pb));
            if (has_motion && !(d < best)) continue;
            Mat4 inv;
            if (!affine_inverse(av.models[m.p.pair[n]].matrix, inv)) continue;
            motion = bv.models[n].matrix * inv;
            has_motion = true;
            best = d;
        }
    }
    if (has_motion) return true;
    if (!m.has_cam) return false;
    motion = m.cam;
    return true;
}

// Large near instances fixed to the scenery that did not blend move with a
// blended neighbour of their address, or with the camera: a pair that moved
// exactly so is blended after all, else the first a instance of the address
// turned as the motion turns makes the instance still.
void find_stills(PlanMaking& m) {
    const Viewport& av = m.av();
    const Viewport& bv = m.bv();
    const size_t nb = bv.models.size();
    Viewport& ov = m.out.viewports[m.j];
    bool maps_built = false;
    AddressLists a_by_addr, anchors;
    std::vector<int32_t>& blend = m.np.blend[m.j];
    for (size_t l = 0; l < nb; ++l) {
        if (!still_candidate(m, l)) continue;
        if (!maps_built) {
            maps_built = true;
            for (size_t n = 0; n < av.models.size(); ++n)
                a_by_addr[av.models[n].address].push_back(static_cast<int32_t>(n));
            for (size_t n = 0; n < nb; ++n)
                if (m.p.fb[n].heavy && blend[n] != -1 && blend[n] == m.p.pair[n])
                    anchors[bv.models[n].address].push_back(static_cast<int32_t>(n));
        }
        const Model& bl = bv.models[l];
        auto ait = a_by_addr.find(bl.address);
        if (ait == a_by_addr.end()) continue;
        Mat4 motion;
        if (!scenery_motion(m, anchors, l, motion)) continue;
        const Vec3 pb = position(bl);
        auto rot_gap = [&](const Model& am) { return turn_gap(&motion, am.matrix, bl.matrix); };
        const int32_t k = m.p.pair[l];
        if (k >= 0) {
            const Model& ak = av.models[k];
            const float d = length2(sub(apply_point(motion, position(ak)), pb));
            if (d <= length2(pb) * 0.0001f + 0.01f && rot_gap(ak) < 0.001f) {
                blend[l] = k;
                lerp_matrix(ov.models[l].matrix, ak.matrix, bl.matrix, m.t);
                continue;
            }
        }
        Mat4 minv;
        if (!affine_inverse(motion, minv)) continue;
        for (int32_t n : ait->second)
            if (rot_gap(av.models[n]) < 0.001f) {
                m.np.stills.push_back({m.j, l, minv});
                blend_still(minv, ov.models[l], m.t);
                break;
            }
    }
}

// One b viewport: its lists, then either no a viewport or the pairing,
// verdicts, jump memory, held pairs, blends and still instances.
void plan_viewport(PlanMaking& m) {
    const size_t nb = m.bv().models.size();
    m.np.blend.emplace_back(nb, -1);
    m.np.pairs.emplace_back(nb, -1);
    m.np.morph.emplace_back(nb, 0);
    if (m.np.viewport_map[m.j] < 0) {
        unmatched_viewport(m);
        return;
    }
    m.i = static_cast<size_t>(m.np.viewport_map[m.j]);
    pair_viewport(m);
    give_verdicts(m);
    remember_jumps(m);
    hold_pairs(m);
    count_and_blend(m);
    if (!m.sw.no_still) find_stills(m);
}

// The blend counters from the tally, then the verdict on the plan: refused
// when fewer than half the instances not held blended (unless at least 32
// heavy ones are there and 70% of them blended), or when the scene jumped.
bool accept(PlanMaking& m) {
    InterpStats& st = m.st;
    st.blended = m.tally.blended;
    st.morphed = m.tally.morphed;
    st.unmorphed = m.tally.unmorphed;
    if (st.models != m.held_total && 2 * st.blended < st.models - m.held_total &&
        (m.heavy_total < 32 || 10 * m.tally.heavy_blended < 7 * m.heavy_total))
        return false;
    return !(scene_jump(m.a, m.b, m.np.viewport_map) > 0.25f);
}

}  // namespace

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
    PlanMaking m(a, b, t, out, sw_, plan_, jump_memory_, stats ? *stats : local);
    m.st = InterpStats{};
    age_jump_memory(jump_memory_);
    m.np.a_seq = a.seq;
    m.np.b_seq = b.seq;
    m.np.viewport_map = std::move(vmap);
    for (m.j = 0; m.j < b.viewports.size(); ++m.j) plan_viewport(m);
    const bool ok = accept(m);
    m.np.ok = ok;
    m.np.stats = m.st;
    build_flips(a, b, plan_, m.np);
    if (keep) plan_ = std::move(m.np);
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
