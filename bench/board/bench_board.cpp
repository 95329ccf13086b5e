// Board frames per second on the interpreter, with a guest that waits for
// each frame and one that keeps the CPU busy all frame.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "kit.h"

namespace {

std::unique_ptr<hdn::Halden> boot_or_die(const char* program)
{
    std::string error;
    auto b = kit::boot(program, error);
    if (!b) {
        std::fprintf(stderr, "bench_board: %s\n", error.c_str());
        std::exit(1);
    }
    b->run_frame();  // boot
    return b;
}

void frames(benchmark::State& state, const char* program)
{
    auto b = boot_or_die(program);
    for (auto _ : state)
        b->run_frame();
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    if (b->cpu.failed)
        state.SkipWithError(b->cpu.message);
}

void BM_FrameIdleGuest(benchmark::State& state) { frames(state, kit::IDLE_PROGRAM); }
void BM_FrameBusyGuest(benchmark::State& state) { frames(state, kit::BUSY_PROGRAM); }

BENCHMARK(BM_FrameIdleGuest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameBusyGuest)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
