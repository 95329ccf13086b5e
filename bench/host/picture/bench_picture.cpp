// Composing the picture and presenting it in a 1920 x 1080 window with the
// CRT colour pass on (the wide sky, the 3D and the front layer of a stage),
// on SDL's software renderer and on its GPU renderer. Each figure carries its
// ratio to a reference measured in the same run on the same renderer: one
// window-sized texture drawn and presented, the least a picture costs.
// Needs a display (Xvfb); without one the cases are skipped.
#include <benchmark/benchmark.h>

#include <SDL3/SDL.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "host/picture/compose.h"
#include "host/picture/draw_picture.h"
#include "host/picture/picture.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int W = 1920, H = 1080;

// A stage: a full-screen scene with one square, a HUD band in front, a
// back layer and a wide layer with a gradient.
struct Stage {
    video::Scene scene;
    std::vector<uint32_t> front = std::vector<uint32_t>(size_t(host::ARCADE_W) * host::ARCADE_H, 0);
    std::vector<uint32_t> back = std::vector<uint32_t>(size_t(host::ARCADE_W) * host::ARCADE_H, 0xff30a050u);
    std::vector<uint32_t> wide = std::vector<uint32_t>(size_t(host::WIDE_W) * host::WIDE_H);
    std::vector<uint16_t> texture = std::vector<uint16_t>(size_t(2048) * 2048);
    std::vector<hdn::Halden::TexUpload> uploads;

    Stage()
    {
        video::Viewport vp;
        vp.bottom = -0.75f;
        vp.top = 0.75f;
        vp.texture_detail = 1;
        vp.full_screen = true;
        video::Mesh mesh;
        for (auto [x, y] : {std::pair{-2.0f, -2.0f}, {2.0f, -2.0f}, {2.0f, 2.0f}, {-2.0f, -2.0f}, {2.0f, 2.0f}, {-2.0f, 2.0f}}) {
            video::Vertex v;
            v.x = x;
            v.y = y;
            v.z = -10;
            v.nz = v.fz = 1;
            v.r = 250;
            v.g = 230;
            v.b = 40;
            v.a = 255;
            mesh.vertices.push_back(v);
        }
        mesh.quad_start.assign(2, 0);
        video::Model model;
        model.matrix.identity();
        model.meshes = std::make_shared<const std::vector<video::Mesh>>(std::vector<video::Mesh>{mesh});
        vp.models.push_back(model);
        scene.viewports.push_back(vp);
        scene.seq = video::next_scene_seq();
        for (size_t i = 0; i < size_t(host::ARCADE_W) * 40; ++i)
            front[i] = 0xff2040e0u;
        for (int y = 0; y < host::WIDE_H; ++y)
            for (int x = 0; x < host::WIDE_W; ++x)
                wide[size_t(y) * host::WIDE_W + size_t(x)] = 0xff000000u | uint32_t(x / 4) | uint32_t(y / 2) << 8;
    }
};

void BM_ComposeAndPresent(benchmark::State& state)
{
    const char* driver = state.range(0) ? "gpu" : "software";
    if (!SDL_WasInit(SDL_INIT_VIDEO) && !SDL_Init(SDL_INIT_VIDEO)) {
        state.SkipWithError("no display here");
        return;
    }
    SDL_Window* window = SDL_CreateWindow("bench", W, H, 0);
    SDL_Renderer* renderer = window ? SDL_CreateRenderer(window, driver) : nullptr;
    if (!renderer) {
        state.SkipWithError((std::string("no ") + driver + " renderer here").c_str());
        if (window)
            SDL_DestroyWindow(window);
        return;
    }
    SDL_SetRenderVSync(renderer, 0);

    Stage stage;
    auto picture = std::make_unique<host::PictureState>();
    host::PictureState& s = *picture;
    s.renderer = renderer;
    s.picture_aspect = [] { return 16.0f / 9.0f; };
    s.options.crt_colours = 1;
    s.frame.newest = &stage.scene;
    s.frame.texture = &stage.texture;
    s.frame.uploads = &stage.uploads;
    s.frame.front = &stage.front;
    s.frame.back = &stage.back;
    s.frame.wide = &stage.wide;
    s.frame.full_screen = true;
    host::draw_picture(s, true, 1.0);

    // The reference: one window-sized texture drawn and presented.
    SDL_Texture* plain = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC, W, H);
    std::vector<uint32_t> pixels(size_t(W) * H, 0xff404040u);
    SDL_UpdateTexture(plain, nullptr, pixels.data(), W * 4);
    for (int i = 0; i < 5; ++i) {  // both paths warmed up
        SDL_RenderTexture(renderer, plain, nullptr, nullptr);
        SDL_RenderPresent(renderer);
        host::compose_picture(s, true);
        SDL_RenderPresent(renderer);
    }
    constexpr int REFERENCE_RUNS = 30;
    const auto r0 = Clock::now();
    for (int i = 0; i < REFERENCE_RUNS; ++i) {
        SDL_RenderTexture(renderer, plain, nullptr, nullptr);
        SDL_RenderPresent(renderer);
    }
    const double reference = std::chrono::duration<double, std::milli>(Clock::now() - r0).count() / REFERENCE_RUNS;

    double total = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        host::compose_picture(s, true);
        SDL_RenderPresent(renderer);
        total += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    }
    const double per = total / double(state.iterations());
    state.counters["ms/picture"] = per;
    state.counters["reference ms"] = reference;
    state.counters["x reference"] = per / reference;
    state.SetLabel(std::string(driver) + (s.colours.state ? ", CRT pass on the GPU" : ", CRT pass not on this renderer"));

    SDL_DestroyTexture(plain);
    host::release_picture(s);
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
}
BENCHMARK(BM_ComposeAndPresent)->Arg(0)->Arg(1)->ArgName("gpu")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
