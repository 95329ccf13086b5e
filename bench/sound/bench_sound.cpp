// The sound board's cost per board frame (0.017384 s) with both chips
// playing all 32 slots (envelopes, LFOs, modulation, DSP sends) and a full
// 128-step DSP program on each, the 68000 running the sound program and its
// timer interrupts. One iteration is one frame; the goal is 1.5 ms.
#include <benchmark/benchmark.h>

#include "sound/board_rig.h"
#include "sound/sndp_dsp.h"

namespace {

void BM_SoundBoardFrame(benchmark::State& state)
{
    g_sndp_dsp_skip = state.range(0) != 0;
    sndtest::BoardRig rig;
    rig.frames(1);
    rig.board.midi_in(0xFE);  // every slot of both chips, full DSP programs
    rig.frames(2);
    for (int chip = 0; chip < 2; ++chip)
        for (uint32_t slot = 0; slot < 32; ++slot)
            if (!(rig.board.reg_word(chip, slot * 16) & 0x0800)) {
                state.SkipWithError("a slot is not playing");
                return;
            }
    std::vector<int16_t> out;
    out.reserve(4096);
    for (auto _ : state) {
        out.clear();
        rig.board.run(sndtest::FRAME, out);
        benchmark::DoNotOptimize(out.data());
    }
    g_sndp_dsp_skip = false;
}
// Argument 1: the DSP programs skipped, as during online play.
BENCHMARK(BM_SoundBoardFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_SoundBoardIdleFrame(benchmark::State& state)
{
    sndtest::BoardRig rig;
    rig.frames(1);
    std::vector<int16_t> out;
    out.reserve(4096);
    for (auto _ : state) {
        out.clear();
        rig.board.run(sndtest::FRAME, out);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_SoundBoardIdleFrame)->Unit(benchmark::kMillisecond);

// One chip's DSP alone: the sound program's 128-step program for one sample.
void BM_DspSample(benchmark::State& state)
{
    std::vector<uint16_t> ram(0x80000);
    SNDPDSP d;
    d.ram = ram.data();
    d.ram_bytes = uint32_t(ram.size() * 2);
    d.Init();
    for (int s = 0; s < 128; ++s) {
        d.MPRO[4 * s] = uint16_t((s << 8) | 0x80 | s);
        d.MPRO[4 * s + 1] = uint16_t((((s & 15) + 32) << 6) | (s & 31) | 0xA020);
        d.MPRO[4 * s + 2] = uint16_t(((s & 15) << 8) | 0x7011);
        d.MPRO[4 * s + 3] = uint16_t(((s & 63) << 9) | ((s & 31) << 2) | 2);
    }
    for (int i = 0; i < 64; ++i) d.COEF[i] = 0x0800;
    for (int i = 0; i < 32; ++i) d.MADRS[i] = uint16_t(64 * i);
    d.RBL = 65536;
    d.RBP = 16;
    d.Start();
    int k = 0;
    for (auto _ : state) {
        for (int i = 0; i < 16; ++i) d.SetSample((k++ * 97) & 0xFFFF, i, 0);
        d.Step();
        benchmark::DoNotOptimize(d.EFREG[0]);
    }
}
BENCHMARK(BM_DspSample);

}  // namespace

BENCHMARK_MAIN();
