#pragma once
// A Vulkan device for the GPU renderer's tests (lavapipe under Xvfb), the
// same scene drawn by the GPU renderer and the CPU raster, and two checks:
// the one that decides whether the GPU's picture may stand for the CPU's
// (pixels that differ by more than 8 in a channel, and pixels drawn by one
// only, each kept within an allowance of the picture), and the tests' own,
// which allows no such pixel at all but where the rule itself leaves the
// outcome to rounding: two polygons of one priority meeting at a pixel at
// the same depth (both renderers keep the later one on an equal depth, but
// which depth is larger there is a matter of the last bits of their 32-bit
// sums).
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "video/gpu/r3d_gpu.h"
#include "video/png.h"
#include "video/raster/raster.h"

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
    // The tests' own check: pixels drawn on one only or off by more than 8
    // in a channel, outside the named pixels (depth ties); the first few.
    long long named = 0, strict_over = 0;
    std::string where;
};

inline std::ostream& operator<<(std::ostream& o, const Verdict& v) {
    o << v.differ << " of " << v.pixels << " pixels differ (" << v.one_only << " drawn on one only, " << v.over
      << " by more than 8, colours by " << v.max_diff << " at most; up to " << v.one_only_allowed << " and "
      << v.over_allowed << " kept), " << v.drawn << " pixels of 3D";
    if (v.strict_over) o << "; outside the " << v.named << " depth ties " << v.strict_over << " pixels are off:" << v.where;
    return o;
}

// gpu_chosen: the person chose the GPU renderer (looser allowances).
// `named`: per pixel, 1 where the tests accept any difference (may be empty).
inline Verdict check(const std::vector<uint32_t>& gpu, const std::vector<uint32_t>& cpu, bool gpu_chosen = false,
                     const std::vector<uint8_t>& named = {}, int width = 0) {
    Verdict v;
    v.pixels = static_cast<long long>(cpu.size());
    if (gpu.size() != cpu.size()) return v;
    for (size_t i = 0; i < cpu.size(); ++i) {
        if (cpu[i] >> 24) ++v.drawn;
        const bool excused = i < named.size() && named[i];
        v.named += excused;
        if (gpu[i] == cpu[i]) continue;
        ++v.differ;
        int d = 256;
        if ((gpu[i] >> 24 == 0) != (cpu[i] >> 24 == 0)) {
            ++v.one_only;
        } else {
            d = 0;
            for (int k = 0; k < 32; k += 8)
                d = std::max(d, std::abs(int((gpu[i] >> k) & 0xFF) - int((cpu[i] >> k) & 0xFF)));
            v.max_diff = std::max(v.max_diff, d);
            if (d > 8) ++v.over;
        }
        if (d > 8 && !excused && ++v.strict_over <= 4 && width > 0) {
            char at[96];
            std::snprintf(at, sizeof at, " (%zu, %zu) gpu %08x cpu %08x", i % size_t(width), i / size_t(width), gpu[i],
                          cpu[i]);
            v.where += at;
        }
    }
    v.over_allowed = std::max(64LL, v.pixels * (gpu_chosen ? 10 : 1) / 100);
    v.one_only_allowed = std::max(64LL, v.pixels * (gpu_chosen ? 25 : 5) / 100);
    v.passed = v.over <= v.over_allowed && v.one_only <= v.one_only_allowed;
    return v;
}

// The output pixels (w x h, each ss x ss of the raster's) where two
// polygons of one pass cover a raster pixel, by the raster's edge rule, at
// depths within a few units in their last places of each other and nothing
// nearer: which of them shows there is up to rounding.
inline std::vector<uint8_t> depth_ties(const video::Raster& r, int w, int h, int ss) {
    using video::Raster;
    const int W = r.width, H = r.height;
    std::vector<uint8_t> named(size_t(w) * size_t(h), 0);
    if (W <= 0 || H <= 0) return named;
    std::vector<float> best(size_t(W) * size_t(H));
    std::vector<int32_t> who(best.size());
    std::vector<uint8_t> tie(best.size());
    constexpr float CLOSE = 2e-5f;  // relative
    for (int group = 0; group < 24; ++group) {
        std::fill(best.begin(), best.end(), 0.0f);
        std::fill(who.begin(), who.end(), -1);
        std::fill(tie.begin(), tie.end(), 0);
        {
            const int* range = r.ranges[group / 6][group / 3 % 2][group % 3];
            for (int t = range[0]; t < range[1]; ++t) {
                const Raster::Tri& tri = r.tris[size_t(t)];
                const Raster::Item& it = r.items[size_t(tri.item)];
                for (int fan = 1; fan + 1 < tri.count; ++fan) {
                    const int k[3] = {0, fan, fan + 1};
                    const float x0 = tri.sx[k[0]], y0 = tri.sy[k[0]], x1 = tri.sx[k[1]], y1 = tri.sy[k[1]];
                    const float x2 = tri.sx[k[2]], y2 = tri.sy[k[2]];
                    const float A = (x1 - x0) * (y2 - y0) - (y1 - y0) * (x2 - x0);
                    if (!std::isfinite(A) || A == 0) continue;
                    const int bx0 = std::max({it.left, 0, int(std::floor(std::min({x0, x1, x2})))});
                    const int bx1 = std::min({it.right, W, int(std::ceil(std::max({x0, x1, x2})))});
                    const int by0 = std::max({it.top, 0, int(std::floor(std::min({y0, y1, y2})))});
                    const int by1 = std::min({it.bottom, H, int(std::ceil(std::max({y0, y1, y2})))});
                    for (int y = by0; y < by1; ++y)
                        for (int x = bx0; x < bx1; ++x) {
                            const float px = float(x) + 0.5f, py = float(y) + 0.5f;
                            const float e0 = (x2 - x1) * (py - y1) - (y2 - y1) * (px - x1);
                            const float e1 = (x0 - x2) * (py - y2) - (y0 - y2) * (px - x2);
                            const float e2 = (x1 - x0) * (py - y0) - (y1 - y0) * (px - x0);
                            const bool in = A > 0 ? (e0 >= 0 && e1 >= 0 && e2 >= 0) : (e0 <= 0 && e1 <= 0 && e2 <= 0);
                            if (!in) continue;
                            // The plane's inv_w; a curved quad's own depth
                            // differs from it by little next to a tie's width.
                            const float d = (e0 * tri.inv_w[k[0]] + e1 * tri.inv_w[k[1]] + e2 * tri.inv_w[k[2]]) / A;
                            if (!(d > 0)) continue;
                            const size_t i = size_t(y) * size_t(W) + size_t(x);
                            const float near = best[i];
                            // Polygons of one single-cover mesh: the first to
                            // reach the pixel claims it, whatever the depths.
                            const bool claim = who[i] >= 0 && it.mesh->single_cover &&
                                               r.tris[size_t(who[i])].item == tri.item;
                            if (who[i] == t || claim) {
                                if (who[i] == t) best[i] = std::max(near, d);
                            } else if (d > near * (1 + CLOSE)) {
                                best[i] = d, who[i] = t, tie[i] = 0;
                            } else if (d >= near * (1 - CLOSE)) {
                                best[i] = std::max(near, d), who[i] = t, tie[i] = 1;
                            }
                        }
                }
            }
        }
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                if (tie[size_t(y) * size_t(W) + size_t(x)] && x / ss < w && y / ss < h)
                    named[size_t(y / ss) * size_t(w) + size_t(x / ss)] = 1;
    }
    return named;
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
    out.verdict = check(out.gpu, out.cpu, false, depth_ties(raster, w, h, ss), w);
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
        std::fprintf(stderr, "picture %d: %lld differ, %lld one only, %lld over 8, max %d, %lld drawn, %lld depth ties\n",
                     n, out.verdict.differ, out.verdict.one_only, out.verdict.over, out.verdict.max_diff,
                     out.verdict.drawn, out.verdict.named);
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
