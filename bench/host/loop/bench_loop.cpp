// The main loop's own costs and the frames' even pace.
//
// PassOwnCost: one pass's bookkeeping without emulation and drawing (the game
// clock, the picture budget and draw decision, the governor's measuring and
// its present counting), with its ratio to a reference measured in the same
// run: one read of SDL's tick count, which every pass makes several times.
//
// FrameSpread: the demo game, booted as the program boots it (its first
// frames unseen), runs its frames for 10 s of a hidden run by the game clock
// (passes 1 ms apart, the audio queue drained in real time as the dummy
// driver does), recording when each frame finished. Figures: the
// median, 99th percentile and worst time between frames, each with its ratio
// to the same loop run in the same run without emulation (the clock's own
// spread), and the 99th percentile's distance from the 17.384 ms frame; beside
// them a frame's own cost (median, 99th percentile) and the 99th percentile
// of its growth from one frame to the next, which the gaps carry, and where
// the game's thread spends a frame on average (the board; the scene; the
// tile layers, mostly waiting for the tile worker; the scroll and the sky).
#include <benchmark/benchmark.h>

#include <SDL3/SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench/host/demo_boot.h"
#include "bench/smoke.h"
#include "demo_set.h"
#include "host/game/game.h"
#include "host/pace/governor.h"
#include "host/pace/pacing.h"
#include "host/pace/present.h"
#include "settings/settings.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

void BM_PassOwnCost(benchmark::State& state)
{
    constexpr int REFERENCE_RUNS = 200000;
    const auto r0 = Clock::now();
    uint64_t sink = 0;
    for (int i = 0; i < REFERENCE_RUNS; ++i)
        sink += SDL_GetTicksNS();
    benchmark::DoNotOptimize(sink);
    const double reference = ms_since(r0) / REFERENCE_RUNS;

    host::GameClock clock;
    host::Governor governor(true);
    host::PictureBudget budget;
    host::GovernorView view;
    uint64_t now = 1000000000ull;
    clock.restart(now);
    governor.hold(now, 0);
    double total = 0;
    int frames = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        now += 16666667;
        host::ClockPass p;
        p.now_ns = now;
        p.queued = 9192;
        p.even_pace = true;
        frames += clock.step(p);
        const double cap = host::picture_cap(-1, 60, governor.smooth_held);
        budget.grow(now, cap);
        host::DrawCase c;
        c.budget = budget.value;
        c.each_refresh = true;
        c.redraw = true;
        if (host::decide_draw(c)) {
            budget.value -= 1;
            governor.measure(now, 5, 2, view);
        }
        governor.note_present(now + 1000, true, 1000000, 60);
        total += ms_since(t0);
    }
    benchmark::DoNotOptimize(frames);
    const double per = total / double(state.iterations());
    state.counters["pass_us"] = per * 1000;
    state.counters["ratio_to_tick_read"] = per / reference;
}
BENCHMARK(BM_PassOwnCost)->Iterations(benchkit::runs(200000, 1000));

struct Spread {
    double median = 0, p99 = 0, worst = 0;
};

Spread spread_of(std::vector<double> gaps)
{
    Spread s;
    if (gaps.empty())
        return s;
    std::sort(gaps.begin(), gaps.end());
    s.median = gaps[gaps.size() / 2];
    s.p99 = gaps[std::min(gaps.size() - 1, gaps.size() * 99 / 100)];
    s.worst = gaps.back();
    return s;
}

// Runs `seconds` of passes 1 ms apart; `frame` runs one frame. Returns the
// times between finished frames, in ms.
std::vector<double> paced_frames(double seconds, const std::function<void()>& frame)
{
    host::GameClock clock;
    const auto start = Clock::now();
    auto ns = [&] { return uint64_t(std::chrono::duration<double, std::nano>(Clock::now() - start).count()); };
    clock.restart(ns());
    double queued = 9192;  // bytes; the dummy driver takes 176400 a second
    uint64_t last_ns = ns();
    double last_frame = -1;
    std::vector<double> gaps;
    while (ns() < uint64_t(seconds * 1e9)) {
        const uint64_t now = ns();
        queued = std::max(0.0, queued - double(now - last_ns) / 1e9 * 176400);
        last_ns = now;
        host::ClockPass p;
        p.now_ns = now;
        p.queued = int64_t(queued);
        const int n = clock.step(p);
        for (int i = 0; i < n; ++i) {
            frame();
            queued += host::SOUND_FRAME_BYTES;
            const double t = double(ns()) / 1e6;
            if (last_frame >= 0)
                gaps.push_back(t - last_frame);
            last_frame = t;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return gaps;
}

void BM_FrameSpread(benchmark::State& state)
{
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("kx3_bench_loop_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::string error;
    settings::Settings settings;
    std::unique_ptr<host::Game> game;
    if (demo::write_sets(folder.string(), error))
        game = benchkit::boot_demo((folder / "kx3.zip").string(), settings, error);
    if (!game) {
        state.SkipWithError(error.c_str());
        std::filesystem::remove_all(folder);
        return;
    }
    for (auto _ : state) {
        const double seconds = benchkit::smoke_run() ? 1 : 10;
        const Spread reference = spread_of(paced_frames(seconds, [] {}));
        std::vector<double> costs;
        game->times = {};
        const Spread run = spread_of(paced_frames(seconds, [&] {
            const auto t0 = Clock::now();
            game->timed_frame_start();
            game->finish_frame(true, true);
            game->publish_frame();
            game->pending_samples.clear();
            costs.push_back(ms_since(t0));
        }));
        // What the frames add to the clock's own spread: a frame's cost and
        // how much it grew from the frame before (a gap between two frames
        // is the frame time plus that growth, give or take a pass).
        std::vector<double> growth;
        for (size_t i = 1; i < costs.size(); ++i)
            growth.push_back(costs[i] - costs[i - 1]);
        const Spread cost = spread_of(costs), grew = spread_of(growth);
        const double frames = double(std::max<size_t>(costs.size(), 1));
        state.counters["board_ms"] = game->times.board / frames;
        state.counters["scene_ms"] = game->times.scene / frames;
        state.counters["layers_ms"] = game->times.layers / frames;
        state.counters["sky_ms"] = game->times.sky / frames;
        state.counters["frame_cost_median_ms"] = cost.median;
        state.counters["frame_cost_p99_ms"] = cost.p99;
        state.counters["cost_growth_p99_ms"] = grew.p99;
        state.counters["median_ms"] = run.median;
        state.counters["p99_ms"] = run.p99;
        state.counters["worst_ms"] = run.worst;
        state.counters["median_ratio"] = run.median / reference.median;
        state.counters["p99_ratio"] = run.p99 / reference.p99;
        state.counters["worst_ratio"] = run.worst / reference.worst;
        state.counters["p99_over_frame_ms"] = run.p99 - host::FRAME_MS;
    }
    game.reset();
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_FrameSpread)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
