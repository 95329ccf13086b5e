// Emulated 68000 cycles per second on a busy program, and the same as a
// multiple of the sound board's 11,289,600 Hz clock. The core runs in
// slices of one output sample (256 cycles), as the sound board drives it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "m68k/flat_bus.h"

namespace {

constexpr double board_clock = 11289600.0;

void BM_BusyProgram(benchmark::State& state)
{
    kxtest::FlatBus bus;
    uint32_t entry = 0;
    std::string error;
    if (!kxtest::load_elf(bus, BUSY_ELF, entry, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    bus.set_long(0, 0xF00000);
    bus.set_long(4, entry);
    m68k::Cpu cpu(bus);
    cpu.start();
    cpu.reset();
    const int slice = static_cast<int>(state.range(0));
    int64_t cycles = 0;
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) {
            cpu.icount = slice;
            cpu.run();
            cycles += slice;
        }
    }
    // The program loops in its own code; anywhere else means it ran away.
    if (cpu.halted || cpu.pc < entry || cpu.pc >= entry + 0x400) state.SkipWithError("the program ran away");
    state.counters["cycles_per_second"] = benchmark::Counter(static_cast<double>(cycles), benchmark::Counter::kIsRate);
    state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(cycles) / board_clock, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_BusyProgram)->Arg(256)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
