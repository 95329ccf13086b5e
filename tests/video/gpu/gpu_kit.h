#pragma once
// A Vulkan device for the GPU renderer's tests (lavapipe under Xvfb), the
// same scene drawn by the GPU renderer and the CPU raster, and the check
// that decides whether the GPU's picture may stand for the CPU's: pixels
// that differ by more than 8 in a channel, and pixels drawn by one only,
// each kept within an allowance of the picture.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "video/gpu/r3d_gpu.h"
#include "video/png.h"
#include "video/raster.h"

namespace gpukit {

// SDL's video and a GPU device on Vulkan, made once for all the tests of a
// runner (each start of SDL's video opens the X display again).
class Device : public ::testing::Test {
protected:
    static inline SDL_GPUDevice* device = nullptr;

    static void SetUpTestSuite() {
        if (!SDL_WasInit(SDL_INIT_VIDEO) && !SDL_Init(SDL_INIT_VIDEO)) return;
        if (!device) device = make_device();
    }
    static void TearDownTestSuite() {
        if (device) SDL_DestroyGPUDevice(device);
        device = nullptr;
    }
    void SetUp() override { ASSERT_NE(device, nullptr) << "no Vulkan device: " << SDL_GetError(); }
    static SDL_GPUDevice* make_device() { return SDL_CreateGPUDevice(SDL_GPU_SHADERFORMAT_SPIRV, false, "vulkan"); }
};

struct Verdict {
    long long pixels = 0, differ = 0, one_only = 0, over = 0, drawn = 0;
    int max_diff = 0;
    long long one_only_allowed = 0, over_allowed = 0;
    bool passed = false;
};

inline std::ostream& operator<<(std::ostream& o, const Verdict& v) {
    return o << v.differ << " of " << v.pixels << " pixels differ (" << v.one_only << " drawn on one only, " << v.over
             << " by more than 8, colours by " << v.max_diff << " at most; up to " << v.one_only_allowed << " and "
             << v.over_allowed << " kept), " << v.drawn << " pixels of 3D";
}

// gpu_chosen: the person chose the GPU renderer (looser allowances).
inline Verdict check(const std::vector<uint32_t>& gpu, const std::vector<uint32_t>& cpu, bool gpu_chosen = false) {
    Verdict v;
    v.pixels = static_cast<long long>(cpu.size());
    if (gpu.size() != cpu.size()) return v;
    for (size_t i = 0; i < cpu.size(); ++i) {
        if (cpu[i] >> 24) ++v.drawn;
        if (gpu[i] == cpu[i]) continue;
        ++v.differ;
        if ((gpu[i] >> 24 == 0) != (cpu[i] >> 24 == 0)) {
            ++v.one_only;
            continue;
        }
        int d = 0;
        for (int k = 0; k < 32; k += 8)
            d = std::max(d, std::abs(int((gpu[i] >> k) & 0xFF) - int((cpu[i] >> k) & 0xFF)));
        v.max_diff = std::max(v.max_diff, d);
        if (d > 8) ++v.over;
    }
    v.over_allowed = std::max(64LL, v.pixels * (gpu_chosen ? 10 : 1) / 100);
    v.one_only_allowed = std::max(64LL, v.pixels * (gpu_chosen ? 25 : 5) / 100);
    v.passed = v.over <= v.over_allowed && v.one_only <= v.one_only_allowed;
    return v;
}

struct Pictures {
    std::vector<uint32_t> gpu, cpu;
    int width = 0, height = 0;
    Verdict verdict;
};

// Draws `scene` at w x h (ss x ss supersamples each) on both renderers.
// `uploads` is the frame's changed list (a first frame uploads everything).
inline bool draw_both(R3dGpu& gpu, const video::Scene& scene, const std::vector<uint16_t>& tex, int w, int h, int ss,
                      Pictures& out, std::vector<hdn::Halden::TexUpload> uploads = {}) {
    video::Raster raster;
    raster.resize(w * ss, h * ss, 0);
    raster.prepare(scene);
    if (!gpu.output(w * ss, h * ss, ss)) return false;
    if (!gpu.render(scene, raster, tex, uploads)) return false;
    if (!gpu.read_output(out.gpu)) return false;
    raster.render(scene, tex.data());
    out.cpu.assign(size_t(w) * size_t(h), 0);
    raster.to_premultiplied(reinterpret_cast<uint8_t*>(out.cpu.data()), size_t(w) * 4, ss);
    out.width = w, out.height = h;
    out.verdict = check(out.gpu, out.cpu);
    // For a person's look: KX3_GPU_TEST_PICTURES=FOLDER writes both pictures
    // of every comparison (over black, made opaque) and prints the verdict.
    if (const char* dir = std::getenv("KX3_GPU_TEST_PICTURES")) {
        static int n = 0;
        ++n;
        for (int which = 0; which < 2; ++which) {
            video::png::Image img;
            img.width = w, img.height = h;
            const std::vector<uint32_t>& px = which ? out.cpu : out.gpu;
            img.rgba.resize(px.size() * 4);
            for (size_t i = 0; i < px.size(); ++i)
                for (int k = 0; k < 4; ++k) img.rgba[i * 4 + k] = k == 3 ? 255 : uint8_t(px[i] >> (8 * k));
            std::string err;
            video::png::write(std::string(dir) + "/" + std::to_string(n) + (which ? "-cpu.png" : "-gpu.png"), img, err);
        }
        std::fprintf(stderr, "picture %d: %lld differ, %lld one only, %lld over 8, max %d, %lld drawn\n", n,
                     out.verdict.differ, out.verdict.one_only, out.verdict.over, out.verdict.max_diff,
                     out.verdict.drawn);
    }
    return true;
}

inline uint32_t rgba(int r, int g, int b, int a) {
    return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | uint32_t(a) << 24;
}

// Each channel of two pixels within `tol`.
inline bool near(uint32_t a, uint32_t b, int tol) {
    for (int k = 0; k < 32; k += 8)
        if (std::abs(int((a >> k) & 0xFF) - int((b >> k) & 0xFF)) > tol) return false;
    return true;
}

}  // namespace gpukit
