// The CPU rasteriser and the scene builder on synthetic scenes:
//   fill         ten full-screen textured layers, far to near;
//   crowd        about 25,000 triangles of lit, textured figures on a stage;
//   translucent  two dozen overlapping translucent layers.
// Render: scene / picture size / threads, on the fastest path of the pixel
// walk; figures in ms per picture and megapixels per second. Paths: scene /
// threads / way against the previous path in the same run.
// Prepare: the setup of a picture against the whole picture.
// Build: the crowd's scene with cold and warm caches.
// Hostile: one cached figure named by a 65,535-word pointer list, built and
// drawn, beside the crowd built and drawn in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>

#include "video/raster/raster.h"
#include "video/raster/row_pool.h"
#include "bench/video/built_scenes.h"

namespace {

using namespace video;

const char* const scene_names[] = {"fill", "crowd", "translucent"};
const int sizes[][2] = {{496, 384}, {1366, 768}, {1920, 1080}};

row_pool& pool_for(int threads) {
    static std::map<int, std::unique_ptr<row_pool>> pools;
    auto& p = pools[threads];
    if (!p) p = std::make_unique<row_pool>(threads - 1);
    return *p;
}

void BM_Render(benchmark::State& state) {
    const int scene = static_cast<int>(state.range(0));
    const int* size = sizes[state.range(1)];
    const int threads = static_cast<int>(state.range(2));
    samples::Built& b = samples::built(scene_names[scene]);
    Raster r;
    r.pool = &pool_for(threads);
    r.resize(size[0], size[1], 0);
    for (auto _ : state) {
        r.render(b.scene, samples::textures().data());
        benchmark::DoNotOptimize(r.color.data());
    }
    const double pixels = double(size[0]) * size[1];
    state.counters["Mpixels/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["triangles"] = static_cast<double>(samples::triangles(b.scene));
    state.SetLabel(std::string(scene_names[scene]) + " " + std::to_string(size[0]) + "x" + std::to_string(size[1]) +
                   " threads " + std::to_string(threads));
}
BENCHMARK(BM_Render)
    ->ArgsProduct({{0, 1, 2}, {0, 1, 2}, {1, 2, 4, 6, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The raster's speed-ups against the previous path (the baseline build of
// the pixel walk, texels decoded one by one but for format 0, every opaque
// pixel shaded as drawn), drawn in turn in the same iterations at 1366 x
// 768: `ms` is the new way's time per picture, `previous_ms` the previous
// path's, `speedup` their ratio. The pictures are compared too: a way that
// draws a different picture fails the case. Ways: 0 the AVX2 walk, 1 with
// the texel cache, 2 the SSE4.1 walk with the cache and nearest-first
// opaque passes, 3 the AVX2 walk with both.
void BM_Paths(benchmark::State& state) {
    const int scene = static_cast<int>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    const int way = static_cast<int>(state.range(2));
    static const char* const way_names[] = {"avx2", "avx2 cache", "sse41 cache visible-first",
                                            "avx2 cache visible-first"};
    Raster before, after;
    before.path = Raster::Path::baseline, before.texel_cache = false, before.visible_first = false;
    after.path = way == 2 ? Raster::Path::sse41 : Raster::Path::avx2;
    after.texel_cache = way >= 1;
    after.visible_first = way >= 2;
    if (!Raster::supported(after.path)) {
        state.SkipWithError("this processor lacks the path");
        return;
    }
    samples::Built& b = samples::built(scene_names[scene]);
    for (Raster* r : {&before, &after}) {
        r->pool = &pool_for(threads);
        r->resize(1366, 768, 0);
    }
    using clock = std::chrono::steady_clock;
    double before_ms = 0, after_ms = 0;
    for (auto _ : state) {
        auto t0 = clock::now();
        before.render(b.scene, samples::textures().data());
        auto t1 = clock::now();
        after.render(b.scene, samples::textures().data());
        auto t2 = clock::now();
        before_ms += std::chrono::duration<double, std::milli>(t1 - t0).count();
        after_ms += std::chrono::duration<double, std::milli>(t2 - t1).count();
    }
    if (before.color != after.color || before.layer1 != after.layer1 || before.layer2 != after.layer2) {
        state.SkipWithError("the path drew a different picture");
        return;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ms"] = after_ms / n;
    state.counters["previous_ms"] = before_ms / n;
    state.counters["speedup"] = before_ms / after_ms;
    state.SetLabel(std::string(scene_names[scene]) + " 1366x768 threads " + std::to_string(threads) + " " +
                   way_names[way]);
}
BENCHMARK(BM_Paths)
    ->ArgsProduct({{0, 1, 2}, {1, 6, 8}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The serial setup of a picture (`prepare`: meshes to screen polygons, in
// order) against the whole picture drawn in the same iterations, at 1366 x
// 768: scene / threads. `prepare_ms` and `render_ms` per picture, `share`
// the part of the picture's time the setup takes.
void BM_Prepare(benchmark::State& state) {
    const int scene = static_cast<int>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    samples::Built& b = samples::built(scene_names[scene]);
    Raster r;
    r.pool = &pool_for(threads);
    r.resize(1366, 768, 0);
    r.render(b.scene, samples::textures().data());
    using clock = std::chrono::steady_clock;
    double prepare_ms = 0, render_ms = 0;
    for (auto _ : state) {
        auto t0 = clock::now();
        r.prepare(b.scene);
        auto t1 = clock::now();
        r.render(b.scene, samples::textures().data());
        auto t2 = clock::now();
        benchmark::DoNotOptimize(r.color.data());
        prepare_ms += std::chrono::duration<double, std::milli>(t1 - t0).count();
        render_ms += std::chrono::duration<double, std::milli>(t2 - t1).count();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["prepare_ms"] = prepare_ms / n;
    state.counters["render_ms"] = render_ms / n;
    state.counters["share"] = prepare_ms / render_ms;
    state.SetLabel(std::string(scene_names[scene]) + " 1366x768 threads " + std::to_string(threads));
}
BENCHMARK(BM_Prepare)->ArgsProduct({{0, 1, 2}, {1, 8}})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BuildCold(benchmark::State& state) {
    samples::Built& b = samples::built("crowd");
    Scene s;
    for (auto _ : state) {
        b.sample.kit.builder.clear_caches();
        b.sample.kit.builder.build(b.sample.kit.mem.view(), s);
        benchmark::DoNotOptimize(s.viewports.data());
    }
    state.counters["triangles"] = static_cast<double>(samples::triangles(s));
}
BENCHMARK(BM_BuildCold)->Unit(benchmark::kMillisecond);

void BM_BuildWarm(benchmark::State& state) {
    samples::Built& b = samples::built("crowd");
    Scene s;
    b.sample.kit.builder.build(b.sample.kit.mem.view(), s);
    for (auto _ : state) {
        b.sample.kit.builder.build(b.sample.kit.mem.view(), s);
        benchmark::DoNotOptimize(s.viewports.data());
    }
    state.counters["triangles"] = static_cast<double>(samples::triangles(s));
}
BENCHMARK(BM_BuildWarm)->Unit(benchmark::kMillisecond);

// A hostile frame: one cached 40-quad figure named by every word of a
// 65,535-word pointer list. The builder charges each instance its triangles,
// so the frame's cost is bounded; `ratio` is its cost in crowd frames (both
// built with warm caches and drawn at 496 x 384 on 4 threads here).
void BM_HostileInstances(benchmark::State& state) {
    static std::unique_ptr<samples::Sample> hostile = [] {
        auto s = std::make_unique<samples::Sample>();
        samples::stage_viewport(s->kit.vp);
        const uint32_t head = 0x100000;
        s->kit.mem.polygons(head, samples::ellipsoid(7, 7, 8, 8, 5));
        s->place(head, 150, 0, -17);
        s->objects.assign(65535, s->objects[0]);
        s->finish();
        return s;
    }();
    samples::Built& crowd = samples::built("crowd");
    Raster r;
    r.pool = &pool_for(4);
    r.resize(496, 384, 0);
    Scene scene;
    using clock = std::chrono::steady_clock;
    double hostile_ms = 0, crowd_ms = 0;
    size_t triangles = 0;
    for (auto _ : state) {
        auto t0 = clock::now();
        hostile->kit.builder.build(hostile->kit.mem.view(), scene);
        r.render(scene, samples::textures().data());
        auto t1 = clock::now();
        triangles = samples::triangles(scene);
        crowd.sample.kit.builder.build(crowd.sample.kit.mem.view(), scene);
        r.render(scene, samples::textures().data());
        auto t2 = clock::now();
        hostile_ms += std::chrono::duration<double, std::milli>(t1 - t0).count();
        crowd_ms += std::chrono::duration<double, std::milli>(t2 - t1).count();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["hostile_ms"] = hostile_ms / n;
    state.counters["crowd_ms"] = crowd_ms / n;
    state.counters["ratio"] = hostile_ms / crowd_ms;
    state.counters["triangles"] = static_cast<double>(triangles);
}
BENCHMARK(BM_HostileInstances)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
