// Composing the picture and presenting it in a 1920 x 1080 window with the
// CRT colour pass on (the wide sky, the 3D and the front layer of a stage),
// on SDL's software renderer (the picture composed on the CPU, the window's
// own pixels, as the program has it) and on its GPU renderer. Each figure
// carries its ratio to a reference measured in the same run on the same
// renderer: one window-sized texture drawn and presented, the least a
// picture costs.
//
// DemoPicture: the whole picture of the demo game as the main loop makes it
// at 2x in a 1366 x 768 window (about 16:9, the 3D on the CPU) on SDL's software,
// GPU, OpenGL and Vulkan renderers (0 to 3): a new frame every other picture,
// in-between pictures between them; the time split into the CPU's 3D, the
// uploads, composing and presenting, with the ratio to the same reference.
// On the software renderer and the GPU renderer twice: as the main loop draws
// (ours:1: on the software renderer the picture composed on the CPU; on the
// GPU renderer uploads through the picture's kept transfer buffers, the
// layers laid only where the CPU's 3D lets them show) and as it drew before
// those (ours:0: SDL's own draws and per-call uploads, as the picture is
// never told the renderer presented, and whole layers, as the 3D's row spans
// are forgotten before composing).
// The picture's shape is the window's own, as the main loop's "fit" shape
// gives it: one texel a pixel.
// Needs a display (Xvfb); without one the cases are skipped.
//
// DemoRaster: the demo's running game drawn by the CPU raster alone, on 1,
// 2 and 6 threads, as a ratio to the previous path and to one thread.
//
// CpuPictureBytes: the CPU's 3D picture into texture bytes on one thread,
// the AVX2 rows as a ratio to the SSE2 ones.
#include <benchmark/benchmark.h>

#include <SDL3/SDL.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/host/demo_boot.h"
#include "bench/smoke.h"
#include "demo_set.h"
#include "host/game/game.h"
#include "host/picture/compose.h"
#include "host/picture/cpu_picture.h"
#include "host/picture/draw_picture.h"
#include "host/picture/picture.h"
#include "settings/settings.h"
#include "video/raster/row_pool.h"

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

// A window and its renderer by driver name, vsync off; null, the benchmark
// skipped saying why, where this machine has none.
SDL_Renderer* open_renderer(benchmark::State& state, const char* driver, int w, int h, SDL_Window*& window)
{
    // The software renderer on the window's own pixels, as the program makes it.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    window = SDL_CreateWindow("bench", w, h, 0);
    SDL_Renderer* renderer = window ? SDL_CreateRenderer(window, driver) : nullptr;
    if (!renderer) {
        state.SkipWithError((std::string("no ") + driver + " renderer here").c_str());
        if (window)
            SDL_DestroyWindow(window);
        window = nullptr;
        return nullptr;
    }
    SDL_SetRenderVSync(renderer, 0);
    return renderer;
}

void BM_ComposeAndPresent(benchmark::State& state)
{
    const char* driver = state.range(0) ? "gpu" : "software";
    if (!SDL_WasInit(SDL_INIT_VIDEO) && !SDL_Init(SDL_INIT_VIDEO)) {
        state.SkipWithError("no display here");
        return;
    }
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = open_renderer(state, driver, W, H, window);
    if (!renderer)
        return;

    Stage stage;
    auto picture = std::make_unique<host::PictureState>();
    host::PictureState& s = *picture;
    s.renderer = renderer;
    s.compose_on_cpu = !state.range(0);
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
    const int reference_runs = benchkit::runs(30, 3);
    const auto r0 = Clock::now();
    for (int i = 0; i < reference_runs; ++i) {
        SDL_RenderTexture(renderer, plain, nullptr, nullptr);
        SDL_RenderPresent(renderer);
    }
    const double reference = std::chrono::duration<double, std::milli>(Clock::now() - r0).count() / reference_runs;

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
    state.SetLabel(std::string(driver) + (s.compose_on_cpu ? ", composed and CRT pass on the CPU"
                                          : s.colours.state ? ", CRT pass on the GPU"
                                                            : ", CRT pass not on this renderer"));

    SDL_DestroyTexture(plain);
    host::release_picture(s);
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
}
BENCHMARK(BM_ComposeAndPresent)->Arg(0)->Arg(1)->ArgName("gpu")->Unit(benchmark::kMillisecond)->UseRealTime();

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// The demo game booted and played into its running game: coins, a start,
// the joysticks and punches.
std::unique_ptr<host::Game> playing_demo(const std::string& folder, std::string& error)
{
    if (!demo::write_sets(folder, error))
        return nullptr;
    settings::Settings settings;
    return benchkit::boot_demo(folder + "/kx3.zip", settings, error);
}

void play(hdn::Halden& board, uint64_t f)
{
    using Input = hdn::Controls::Input;
    const uint64_t t = f % 300;
    board.controls.at(Input::COIN, 0) = t == 2;
    board.controls.at(Input::START, 0) = t == 10;
    board.controls.at(Input::RIGHT, 0) = t > 20 && t < 60;
    board.controls.at(Input::LEFT, 0) = t > 100 && t < 140;
    board.controls.at(Input::UP, 1) = t > 30 && t < 50;
    board.controls.at(Input::PUNCH, 0) = t % 16 == 8;
}

// The demo game in a folder of its own, played a frame at a time; `start`
// plays it into its running game, past the title (a smoke run stays on the
// title).
struct DemoPlay {
    std::string folder;
    std::unique_ptr<host::Game> game;
    uint64_t frame = 0;

    DemoPlay(const char* name, std::string& error)
        : folder("/tmp/" + std::string(name) + "_" + std::to_string(getpid())), game(playing_demo(folder, error))
    {
    }
    ~DemoPlay()
    {
        game.reset();
        std::filesystem::remove_all(folder);
    }
    void next(host::PublishedFrame& out)
    {
        play(game->board, frame++);
        game->kick();
        game->wait_idle();
        game->publish_frame();
        game->pending_samples.clear();
        host::point_at(out, game->drawing);
    }
    void start(host::PublishedFrame& out)
    {
        for (int i = 0, n = benchkit::runs(400, 40); i < n; ++i)
            next(out);
    }
};

void BM_DemoPicture(benchmark::State& state)
{
    static const char* const drivers[] = {"software", "gpu", "opengl", "vulkan"};
    const char* driver = drivers[state.range(0)];
    const bool ours = state.range(1) != 0;
    constexpr int WW = 1366, WH = 768;
    if (!SDL_WasInit(SDL_INIT_VIDEO) && !SDL_Init(SDL_INIT_VIDEO)) {
        state.SkipWithError("no display here");
        return;
    }
    std::string error;
    DemoPlay demo("kx3_bench_picture", error);
    if (!demo.game) {
        state.SkipWithError(error.c_str());
        return;
    }
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = open_renderer(state, driver, WW, WH, window);
    if (!renderer)
        return;

    auto picture = std::make_unique<host::PictureState>();
    host::PictureState& s = *picture;
    s.renderer = renderer;
    s.compose_on_cpu = ours && state.range(0) == 0;
    // The settings' defaults and the picture's own workers, as the program has them.
    s.options = host::picture_options(settings::Settings{}, 0);
    s.pool = host::picture_pool();
    if (s.pool)
        s.raster.pool = s.pool.get();
    s.picture_aspect = [] { return float(WW) / float(WH); };
    s.size_picture = [&s] {
        s.raster.resize(WW, WH, 1024);
        if (s.picture_texture || s.compose_on_cpu)
            return true;
        s.picture_texture =
            SDL_CreateTexture(s.renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STREAMING, WW, WH);
        SDL_SetTextureBlendMode(s.picture_texture, SDL_BLENDMODE_BLEND_PREMULTIPLIED);
        SDL_SetTextureScaleMode(s.picture_texture, SDL_SCALEMODE_LINEAR);
        return s.picture_texture != nullptr;
    };
    demo.start(s.frame);

    // The reference: one window-sized texture drawn and presented.
    SDL_Texture* plain = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC, WW, WH);
    std::vector<uint32_t> pixels(size_t(WW) * WH, 0xff404040u);
    SDL_UpdateTexture(plain, nullptr, pixels.data(), WW * 4);
    for (int i = 0; i < 5; ++i) {
        SDL_RenderTexture(renderer, plain, nullptr, nullptr);
        SDL_RenderPresent(renderer);
        host::draw_picture(s, true, 1.0);
        host::compose_picture(s, true);
        SDL_RenderPresent(renderer);
        if (ours)
            s.texture_uploads.presented();
    }
    const int reference_runs = benchkit::runs(30, 3);
    const auto r0 = Clock::now();
    for (int i = 0; i < reference_runs; ++i) {
        SDL_RenderTexture(renderer, plain, nullptr, nullptr);
        SDL_RenderPresent(renderer);
    }
    const double reference = ms_since(r0) / reference_runs;

    double draw = 0, compose = 0, present = 0;
    const host::PictureTimes before = s.times;
    int n = 0;
    for (auto _ : state) {
        // A new frame every other picture, as at 60 pictures a second.
        const bool fresh = n % 2 == 0;
        if (fresh)
            demo.next(s.frame);
        const auto t0 = Clock::now();
        host::draw_picture(s, fresh, fresh ? 0.25 : 0.75);
        draw += ms_since(t0);
        const auto t1 = Clock::now();
        if (!ours)
            s.spans_known = false;
        host::compose_picture(s, true);
        compose += ms_since(t1);
        const auto t2 = Clock::now();
        SDL_RenderPresent(renderer);
        if (ours)
            s.texture_uploads.presented();
        present += ms_since(t2);
        ++n;
    }
    const double pictures = double(std::max(n, 1));
    const double uploads = (s.times.upload_ms - before.upload_ms) / pictures;
    const double total = (draw + compose + present) / pictures;
    state.counters["ms/picture"] = total;
    state.counters["x reference"] = total / reference;
    state.counters["reference ms"] = reference;
    state.counters["3D ms"] = draw / pictures - uploads;
    state.counters["uploads ms"] = uploads;
    state.counters["compose ms"] = compose / pictures;
    state.counters["present ms"] = present / pictures;
    state.counters["uploads+compose+present x reference"] = (uploads + (compose + present) / pictures) / reference;
    state.SetLabel(std::string(driver) + (s.compose_on_cpu ? ", composed on the CPU"
                                          : ours                ? ""
                                                                : ", SDL's draws, uploads and whole layers"));

    SDL_DestroyTexture(plain);
    host::release_picture(s);
    picture.reset();
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
}
BENCHMARK(BM_DemoPicture)
    ->Args({0, 1})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({2, 1})
    ->Args({3, 1})
    ->ArgNames({"renderer", "ours"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(benchkit::runs(200));

// The demo's running game drawn by the CPU raster alone at 2x in a 1366 x
// 768 window (a new frame each iteration), on a pool of `threads` threads:
// the raster as the picture uses it against the previous path drawn in the
// same iterations on the same pool (the baseline walk, texels decoded one by
// one but for format 0, every opaque pixel shaded as drawn), and against
// itself on one thread. A different picture from the previous path fails
// the case.
void BM_DemoRaster(benchmark::State& state)
{
    const int threads = int(state.range(0));
    std::string error;
    DemoPlay demo("kx3_bench_raster", error);
    if (!demo.game) {
        state.SkipWithError(error.c_str());
        return;
    }
    host::PublishedFrame published;
    demo.start(published);
    row_pool pool(threads - 1), one(0);
    video::Raster current, previous, alone;
    previous.path = video::Raster::Path::baseline;
    previous.texel_cache = false;
    previous.visible_first = false;
    current.pool = previous.pool = &pool;
    alone.pool = &one;
    for (video::Raster* r : {&current, &previous, &alone})
        r->resize(1366, 768, 1024);
    double current_ms = 0, previous_ms = 0, alone_ms = 0;
    bool same = true;
    for (auto _ : state) {
        demo.next(published);
        const video::Scene& scene = *published.newest;
        const uint16_t* texture = published.texture->data();
        auto t0 = Clock::now();
        current.render(scene, texture);
        current_ms += ms_since(t0);
        t0 = Clock::now();
        previous.render(scene, texture);
        previous_ms += ms_since(t0);
        t0 = Clock::now();
        alone.render(scene, texture);
        alone_ms += ms_since(t0);
        same = same && current.color == previous.color && current.layer1 == previous.layer1 &&
               current.layer2 == previous.layer2;
    }
    if (!same) {
        state.SkipWithError("the raster drew a different picture from the previous path");
        return;
    }
    const double n = double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["3D ms"] = current_ms / n;
    state.counters["previous path ms"] = previous_ms / n;
    state.counters["x previous path"] = current_ms / previous_ms;
    state.counters["x one thread"] = current_ms / alone_ms;
    state.SetLabel(std::to_string(threads) + " threads");
}
BENCHMARK(BM_DemoRaster)->Arg(1)->Arg(2)->Arg(6)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Iterations(benchkit::runs(120));

// The CPU's 3D picture turned into texture bytes on one thread, at 2x in a
// 1366 x 768 window, where no translucent pass drew (as in the demo's
// running game): two pixels at a time with AVX2 against the four-channel
// SSE2 code, the same bytes.
void BM_CpuPictureBytes(benchmark::State& state)
{
    if (!__builtin_cpu_supports("avx2")) {
        state.SkipWithError("no AVX2 here");
        return;
    }
    video::Raster raster;
    raster.resize(1366, 768, 1024);
    uint32_t seed = 1;
    for (video::Raster::Pixel& p : raster.color)
        for (float& c : p) {
            seed = seed * 1664525u + 1013904223u;
            c = float(seed >> 8) / float(1u << 24);
        }
    std::fill(raster.layer_lines.begin(), raster.layer_lines.end(), uint8_t(0));
    const int w = raster.width, h = raster.height;
    std::vector<uint32_t> out(size_t(w) * size_t(h));
    const auto sse2 = [&] {
        for (int y = 0; y < h; ++y)
            host::premultiplied_opaque_pixels(raster.color.data(), size_t(w), 1, 0, w, y, out.data() + size_t(y) * size_t(w));
    };
    const auto avx2 = [&] {
        for (int y = 0; y < h; ++y)
            host::opaque_row_avx2(raster.color.data(), size_t(w), 1, w, y, out.data() + size_t(y) * size_t(w));
    };
    double sse2_ms = 0, avx2_ms = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        sse2();
        sse2_ms += ms_since(t0);
        t0 = Clock::now();
        avx2();
        avx2_ms += ms_since(t0);
        benchmark::DoNotOptimize(out.data());
    }
    const double n = double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["AVX2 ms"] = avx2_ms / n;
    state.counters["SSE2 ms"] = sse2_ms / n;
    state.counters["AVX2 x SSE2"] = avx2_ms / sse2_ms;
}
BENCHMARK(BM_CpuPictureBytes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(benchkit::runs(100));

}  // namespace

BENCHMARK_MAIN();
