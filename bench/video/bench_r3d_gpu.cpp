// The GPU 3D renderer beside the CPU raster on the fixture scenes (crowd,
// fill, translucent) at 1366 x 768, in one run. A GPU frame is timed from
// the records to the finished picture (render, then waiting for the device
// to go idle), so the ratio compares whole pictures. On lavapipe the GPU is
// itself drawn on the CPU: the ratio says which path Auto should take on a
// machine without a GPU.
#include <SDL3/SDL.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>

#include "video/gpu/r3d_gpu.h"
#include "video/raster/raster.h"
#include "bench/video/built_scenes.h"

namespace {

using namespace video;

const char* const scene_names[] = {"crowd", "fill", "translucent"};
constexpr int W = 1366, H = 768;

// One device and renderer for the run; null when there is no Vulkan device
// (no display, no driver).
R3dGpu* renderer() {
    static R3dGpu gpu;
    static bool tried = false;
    if (!tried) {
        tried = true;
        if (!SDL_Init(SDL_INIT_VIDEO)) return nullptr;
        SDL_GPUDevice* device = SDL_CreateGPUDevice(SDL_GPU_SHADERFORMAT_SPIRV, false, "vulkan");
        if (!device || !gpu.init(device)) return nullptr;
    }
    return gpu.device ? &gpu : nullptr;
}

// Each iteration draws the scene on the CPU raster and then on the GPU;
// the counters give both in ms per picture and the GPU's time over the CPU's
// (below 1: the GPU path is faster here).
void BM_GpuBesideCpu(benchmark::State& state) {
    R3dGpu* gpu = renderer();
    if (!gpu) {
        state.SkipWithError("no Vulkan device here");
        return;
    }
    samples::Built& b = samples::built(scene_names[state.range(0)]);
    Raster cpu, prepared;
    cpu.resize(W, H, 0);
    prepared.resize(W, H, 0);
    gpu->output(W, H, 1);
    std::vector<hdn::Halden::TexUpload> uploads;
    using clock = std::chrono::steady_clock;
    double cpu_ms = 0, gpu_ms = 0;
    for (auto _ : state) {
        auto t0 = clock::now();
        cpu.render(b.scene, samples::textures().data());
        benchmark::DoNotOptimize(cpu.color.data());
        auto t1 = clock::now();
        prepared.prepare(b.scene);  // the caller's share of a GPU frame
        if (!gpu->render(b.scene, prepared, samples::textures(), uploads)) {
            state.SkipWithError(gpu->error.c_str());
            return;
        }
        SDL_WaitForGPUIdle(gpu->device);
        auto t2 = clock::now();
        cpu_ms += std::chrono::duration<double, std::milli>(t1 - t0).count();
        gpu_ms += std::chrono::duration<double, std::milli>(t2 - t1).count();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["cpu_ms"] = cpu_ms / n;
    state.counters["gpu_ms"] = gpu_ms / n;
    state.counters["gpu_over_cpu"] = cpu_ms > 0 ? gpu_ms / cpu_ms : 0;
    state.SetLabel(std::string(scene_names[state.range(0)]) + " 1366x768, gpu " + gpu->driver());
}
BENCHMARK(BM_GpuBesideCpu)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
