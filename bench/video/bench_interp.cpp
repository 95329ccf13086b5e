// In-between scenes for a 300-instance frame pair: 200 pieces of scenery
// under a moving camera, 60 limbs sharing a few addresses, 30 bending RAM
// models and 10 flip-book models. "plan" makes a new plan every iteration
// (new frame numbers), "replay" reuses the kept one at another fraction.
#include <benchmark/benchmark.h>

#include "video/interp/interp_kit.h"
#include "video/interp/interpolate.h"

namespace {

using namespace video;
using namespace video::interp_kit;

// Two successive frames of one scene, `a` the earlier and `b` the later.
struct Pair {
    Scene a, b;
};

// Fills both model lists in step, so each object has the same index in `ma` and `mb` and differs
// only by its motion, shape or texture.
Pair make_pair() {
    const MeshList rock = mesh({});
    const MeshList limb = mesh({.vertices = 12, .size = 0.4f});
    Mat4 id;
    id.identity();
    const Mat4 cam = translate(0.4f, 0, 0.8f) * rotate_y(0.01f);
    std::vector<Model> ma = scenery(200, id, rock), mb = scenery(200, cam, rock);
    for (int i = 0; i < 60; ++i) {
        const float x = static_cast<float>(i % 10) * 1.5f - 7, y = static_cast<float>(i / 10) - 3;
        // Ten limbs share each of six addresses, so an address alone does not identify a limb.
        // Limbs 0 and 6 both use 0x1000 but stand 9 units apart, while each limb moves just 0.05
        // between frames.
        const uint32_t addr = 0x1000 + static_cast<uint32_t>(i % 6) * 0x40;
        ma.push_back(model(addr, translate(x, y, -12) * rotate_y(0.02f * i), limb));
        mb.push_back(model(addr, translate(x + 0.05f, y, -12) * rotate_y(0.02f * i + 0.01f), limb));
    }
    for (int i = 0; i < 30; ++i) {
        const float x = static_cast<float>(i) - 15;
        // The key stays 7 while `dx` goes from 0 to 0.3, so the shape changes as well as the
        // position.
        ma.push_back(model(0x8000 + i * 0x100, translate(x, 2, -20), mesh({.dx = 0, .key = 7})));
        mb.push_back(model(0x8000 + i * 0x100, translate(x + 0.1f, 2, -20), mesh({.dx = 0.3f, .key = 7})));
    }
    for (int i = 0; i < 10; ++i) {
        const float x = static_cast<float>(i) * 2 - 10;
        // The transform is the same in both frames; only `texture_x` changes.
        ma.push_back(model(0x9000 + i * 0x100, translate(x, -2, -25), mesh({.textured = true, .texture_x = 0})));
        mb.push_back(model(0x9000 + i * 0x100, translate(x, -2, -25), mesh({.textured = true, .texture_x = 64})));
    }
    Script script;
    // Braced initialisers run left to right, so the one script makes the earlier frame first.
    return {script.frame(ma), script.frame(mb)};
}

InterpSwitches quiet() {
    InterpSwitches s;
    s.pair_near = false;
    return s;
}

void plan(benchmark::State& state) {
    Pair p = make_pair();
    Interpolator in(quiet());
    Scene out;
    InterpStats st;
    uint64_t seq = 1u << 20;
    for (auto _ : state) {
        // Two new numbers per pass, starting at 1048577 and 1048578, keep a pair from repeating
        // and a kept plan from being reused.
        p.a.seq = ++seq;
        p.b.seq = ++seq;
        benchmark::DoNotOptimize(in.interpolate(p.a, p.b, 0.5f, out, &st));
    }
    state.counters["blended"] = static_cast<double>(st.blended);
    state.counters["morphed"] = static_cast<double>(st.morphed);
}
BENCHMARK(plan)->Unit(benchmark::kMicrosecond);

void replay(benchmark::State& state) {
    Pair p = make_pair();
    Interpolator in(quiet());
    Scene out;
    // Makes the plan outside the timing. The loop leaves both frame numbers alone, so the plan
    // stays usable.
    in.interpolate(p.a, p.b, 0.25f, out, nullptr);
    float t = 0.25f;
    for (auto _ : state) {
        // Cycles 0.5, 0.75, 0.25, so consecutive calls never ask for the same fraction.
        t = t > 0.7f ? 0.25f : t + 0.25f;
        benchmark::DoNotOptimize(in.interpolate(p.a, p.b, t, out, nullptr));
    }
}
BENCHMARK(replay)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
