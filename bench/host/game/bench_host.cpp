// One demo-set frame end to end on the game thread (the board on compiled
// code, the tile lines on the tile worker, the scene build, the sound
// slice), handed over and waited for as the main loop does; against the
// same board's frame alone (compiled code, no lines, no scene, no sound)
// measured in the same run. Prints the median and worst frame of each and
// their ratios. Run with --benchmark_min_time=1000x for 1,000 frames.
#include <benchmark/benchmark.h>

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
#include "demo_set.h"
#include "host/game/game.h"
#include "settings/settings.h"

namespace {

using Clock = std::chrono::steady_clock;
using Input = hdn::Controls::Input;

// The demo's sets, packed once into a folder removed at exit.
struct Sets {
    std::string folder = "/tmp/kx3_bench_host_" + std::to_string(getpid());
    Sets()
    {
        std::string error;
        if (!demo::write_sets(folder, error)) {
            std::fprintf(stderr, "bench_host: cannot pack the demo: %s\n", error.c_str());
            std::exit(1);
        }
    }
    ~Sets()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

const std::string& sets()
{
    static const Sets s;
    return s.folder;
}

std::unique_ptr<host::Game> booted_game(settings::Settings& settings)
{
    std::string error;
    auto game = benchkit::boot_demo(sets() + "/kx3.zip", settings, error);
    if (!game) {
        std::fprintf(stderr, "bench_host: %s\n", error.c_str());
        std::exit(1);
    }
    return game;
}

// Coins, starts, the joystick and punches, so games keep running.
void play(hdn::Halden& board, uint64_t f)
{
    const uint64_t t = f % 300;
    board.controls.at(Input::START, 0) = t == 10;
    board.controls.at(Input::RIGHT, 0) = t > 20 && t < 60;
    board.controls.at(Input::LEFT, 0) = t > 100 && t < 140;
    board.controls.at(Input::UP, 1) = t > 30 && t < 50;
    board.controls.at(Input::PUNCH, 0) = t % 16 == 8;
    board.controls.at(Input::KICK, 0) = t % 32 == 20;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Figures {
    double median = 0, worst = 0;
};

Figures figures(std::vector<double> times)
{
    if (times.empty())
        return {};
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times.back()};
}

void BM_DemoFrameOnTheGameThread(benchmark::State& state)
{
    settings::Settings settings;
    auto reference = booted_game(settings);
    auto game = booted_game(settings);
    const auto frames = static_cast<size_t>(state.max_iterations);

    // The reference: the board's frames alone on this thread.
    reference->lines_on = false;
    std::vector<double> board_times;
    board_times.reserve(frames);
    for (size_t f = 0; f < frames; ++f) {
        play(reference->board, f);
        const auto start = Clock::now();
        reference->board.run_frame();
        board_times.push_back(ms(Clock::now() - start));
        reference->board.midi_queue.clear();
    }

    game->times = {};
    std::vector<double> times;
    times.reserve(frames);
    uint64_t f = 0;
    for (auto _ : state) {
        play(game->board, f++);
        const auto start = Clock::now();
        game->kick();
        game->wait_idle();
        times.push_back(ms(Clock::now() - start));
        game->publish_frame();
        game->pending_samples.clear();
    }

    const Figures g = figures(times), b = figures(board_times);
    state.counters["median_ms"] = g.median;
    state.counters["worst_ms"] = g.worst;
    state.counters["board_median_ms"] = b.median;
    state.counters["board_worst_ms"] = b.worst;
    state.counters["median_x_board"] = b.median > 0 ? g.median / b.median : 0;
    state.counters["worst_x_board"] = b.worst > 0 ? g.worst / b.worst : 0;
    // Where the game thread's time goes, per frame on average.
    const double n = double(std::max<size_t>(times.size(), 1));
    state.counters["board_part_ms"] = game->times.board / n;
    state.counters["sound_wait_ms"] = game->times.sound_wait / n;
    state.counters["scene_ms"] = game->times.scene / n;
    state.counters["layers_wait_ms"] = game->times.layers / n;
    state.counters["sky_ms"] = game->times.sky / n;
    if (game->board.cpu.failed)
        state.SkipWithError(game->board.cpu.message);
}

BENCHMARK(BM_DemoFrameOnTheGameThread)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
