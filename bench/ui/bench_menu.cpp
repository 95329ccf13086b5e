// A menu frame (game_menu::render: the overlay steps, the context's update
// and drawing) on SDL's GPU renderer in a window: with the menu open on a
// page of rows (unchanged, a selection moved, the page rendered again),
// with only the overlay showing, and with the versus card shown. Goals: under
// 0.5 ms open, under 0.1 ms overlay only. Each case also reports its ratio
// to the reference measured in the same run: copying one 1280 x 720 picture
// to the window, which every frame pays. Without a display it falls back to
// SDL's dummy driver and software renderer, and says so.
#include "samples.h"

#include "ui/menu/game_menu.h"
#include "ui/tr/tr.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>

namespace {

struct Bench {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* picture = nullptr;
    std::unique_ptr<game_menu> menu;
    menu_samples::State state;
    std::string error;
    double reference_ns = 0;

    Bench() {
        const char* driver = "gpu";
        if (!SDL_Init(SDL_INIT_VIDEO)) {
            SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "dummy");
            driver = SDL_SOFTWARE_RENDERER;
            if (!SDL_Init(SDL_INIT_VIDEO)) {
                error = SDL_GetError();
                return;
            }
        }
        window = SDL_CreateWindow("bench_menu", 1280, 720, 0);
        renderer = window ? SDL_CreateRenderer(window, driver) : nullptr;
        if (!renderer && window) renderer = SDL_CreateRenderer(window, SDL_SOFTWARE_RENDERER);
        if (!renderer) {
            error = SDL_GetError();
            return;
        }
        std::fprintf(stderr, "bench_menu: renderer %s\n", SDL_GetRendererName(renderer));
        picture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STATIC, 1280, 720);
        std::vector<Uint32> pixels(1280 * 720);
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = 0xFF000000u | Uint32(i * 2654435761u >> 8);
        SDL_UpdateTexture(picture, nullptr, pixels.data(), 1280 * 4);
        menu = std::make_unique<game_menu>();
        if (!std::filesystem::exists(std::string(KX3_ASSETS_DIR) + "/fonts/BarlowCondensed-Medium.ttf") ||
            !menu->init(window, renderer, KX3_ASSETS_DIR)) {
            error = "no menu: run tools/fetch-assets.sh";
            return;
        }
        // The overlay as it stands in a match: cells and the frame rate.
        game_menu::net_cells c;
        c.name = "Rival";
        c.ping_ms = 30;
        menu->set_net(c);
        menu->set_fps("60 FPS");
        for (int i = 0; i < 20; ++i) frame(true);
        reference_ns = measure_reference();
    }
    ~Bench() {
        menu.reset();
        if (picture) SDL_DestroyTexture(picture);
        if (renderer) SDL_DestroyRenderer(renderer);
        if (window) SDL_DestroyWindow(window);
        SDL_Quit();
    }

    // One untimed picture, then the menu's frame, flushed so the renderer's
    // work is counted; the present is not.
    double frame(bool show_fps, const std::function<void()>& before = {}) {
        SDL_RenderTexture(renderer, picture, nullptr, nullptr);
        SDL_FlushRenderer(renderer);
        auto t0 = std::chrono::steady_clock::now();
        if (before) before();
        menu->render(show_fps);
        SDL_FlushRenderer(renderer);
        double ns = double(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count());
        SDL_RenderPresent(renderer);
        return ns;
    }

    double measure_reference() {
        double total = 0;
        const int n = 200;
        for (int i = 0; i < n; ++i) {
            auto t0 = std::chrono::steady_clock::now();
            SDL_RenderTexture(renderer, picture, nullptr, nullptr);
            SDL_FlushRenderer(renderer);
            total += double(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count());
            SDL_RenderPresent(renderer);
        }
        return total / n;
    }
};

Bench& bench() {
    static Bench b;  // one window and one document engine for every case
    return b;
}

void run(benchmark::State& st, bool open, const std::function<void(Bench&, int)>& step) {
    Bench& b = bench();
    if (!b.error.empty()) {
        st.SkipWithError(b.error.c_str());
        return;
    }
    if (open) {
        b.menu->open(menu_samples::pause_page(*b.menu, b.state));
        b.menu->push(menu_samples::display_page(*b.menu, b.state));
    } else {
        b.menu->close();
    }
    int i = 0;
    double total = 0;
    for (auto _ : st) {
        double ns = b.frame(!open, [&] {
            if (step) step(b, i);
        });
        ++i;
        total += ns;
        st.SetIterationTime(ns * 1e-9);
    }
    if (i > 0) {
        double mean = total / i;
        st.counters["ms"] = mean * 1e-6;
        st.counters["x_picture_copy"] = b.reference_ns > 0 ? mean / b.reference_ns : 0;
        st.counters["picture_copy_ms"] = b.reference_ns * 1e-6;
    }
    b.menu->close();
}

void BM_MenuOpenUnchanged(benchmark::State& st) { run(st, true, {}); }
void BM_MenuOpenSelectionMoves(benchmark::State& st) {
    run(st, true, [](Bench& b, int i) { b.menu->select(i % 2 ? 1 : 2); });
}
void BM_MenuOpenPageRenderedAgain(benchmark::State& st) {
    run(st, true, [](Bench& b, int i) {
        b.state.scale = 1 + i % 8;
        b.menu->refresh();
    });
}
void BM_OverlayOnly(benchmark::State& st) { run(st, false, {}); }
void BM_OverlayOnlyCellsChange(benchmark::State& st) {
    run(st, false, [](Bench& b, int i) {
        game_menu::net_cells c;
        c.name = "Rival";
        c.ping_ms = 30 + i % 5;
        b.menu->set_net(c);
    });
}

// The versus card before an online match, fully faded in (its layer of
// panels under the overlay's texts).
void BM_VersusCard(benchmark::State& st) {
    Bench& b = bench();
    if (!b.error.empty()) {
        st.SkipWithError(b.error.c_str());
        return;
    }
    b.menu->close();
    b.menu->show_versus(menu_samples::versus_card(), 60);
    // Past the fade-in.
    const auto shown = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < shown) b.frame(false);
    int i = 0;
    double total = 0;
    for (auto _ : st) {
        double ns = b.frame(false);
        ++i;
        total += ns;
        st.SetIterationTime(ns * 1e-9);
    }
    if (i > 0) {
        st.counters["ms"] = total / i * 1e-6;
        st.counters["x_picture_copy"] = b.reference_ns > 0 ? total / i / b.reference_ns : 0;
        st.counters["picture_copy_ms"] = b.reference_ns * 1e-6;
    }
}

BENCHMARK(BM_MenuOpenUnchanged)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MenuOpenSelectionMoves)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MenuOpenPageRenderedAgain)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OverlayOnly)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OverlayOnlyCellsChange)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VersusCard)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
