// The GPU 3D renderer beside the CPU raster on the fixture scenes (crowd,
// fill, translucent) at 1366 x 768, in one run. A GPU frame is timed from
// the records to the finished picture (render, then waiting for the device
// to go idle), so the ratio compares whole pictures. On lavapipe the GPU is
// itself drawn on the CPU: the ratio says which path Auto should take on a
// machine without a GPU.
#include <SDL3/SDL.h>
#include <benchmark/benchmark.h>

#include <map>
#include <memory>

#include "video/gpu/r3d_gpu.h"
#include "video/raster.h"
#include "video/sample_scenes.h"

namespace {

using namespace video;

const char* const scene_names[] = {"crowd", "fill", "translucent"};
constexpr int W = 1366, H = 768;

struct Built {
    samples::Sample sample;
    Scene scene;
};

Built& built(int i) {
    static std::map<int, std::unique_ptr<Built>> cache;
    auto& b = cache[i];
    if (!b) {
        b = std::make_unique<Built>();
        samples::make(scene_names[i], b->sample);
        b->scene = b->sample.kit.build();
    }
    return *b;
}

const std::vector<uint16_t>& textures() {
    static std::vector<uint16_t> tex = [] {
        std::vector<uint16_t> t;
        samples::write_textures(t);
        return t;
    }();
    return tex;
}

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

void BM_Cpu(benchmark::State& state) {
    Built& b = built(static_cast<int>(state.range(0)));
    Raster r;
    r.resize(W, H, 0);
    for (auto _ : state) {
        r.render(b.scene, textures().data());
        benchmark::DoNotOptimize(r.color.data());
    }
    state.SetLabel(std::string("cpu raster ") + scene_names[state.range(0)] + " 1366x768");
}
BENCHMARK(BM_Cpu)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Gpu(benchmark::State& state) {
    R3dGpu* gpu = renderer();
    if (!gpu) {
        state.SkipWithError("no Vulkan device here");
        return;
    }
    Built& b = built(static_cast<int>(state.range(0)));
    Raster r;
    r.resize(W, H, 0);
    gpu->output(W, H, 1);
    std::vector<hdn::Halden::TexUpload> uploads;
    for (auto _ : state) {
        r.prepare(b.scene);  // the caller's share of a GPU frame
        if (!gpu->render(b.scene, r, textures(), uploads)) {
            state.SkipWithError(gpu->error.c_str());
            return;
        }
        SDL_WaitForGPUIdle(gpu->device);
    }
    state.SetLabel(std::string("gpu (") + gpu->driver() + ") " + scene_names[state.range(0)] + " 1366x768");
}
BENCHMARK(BM_Gpu)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
