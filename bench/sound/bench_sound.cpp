// The sound board's cost per board frame (0.017384 s) with both chips
// playing all 32 slots (envelopes, LFOs, modulation, DSP sends) and a full
// 128-step DSP program on each, the 68000 running the sound program and its
// timer interrupts. One iteration is one frame; the goal is 1.0 ms.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <time.h>

#include <memory>

#include "bench/smoke.h"
#include "sound/board_rig.h"
#include "sound/chip_rig.h"
#include "sound/sndp_dsp.h"

namespace {

// A board with every slot of both chips playing and full DSP programs,
// past the point where the programs are compiled; with `reference`, on the
// previous paths (the programs interpreted).
bool busy_board(sndtest::BoardRig& rig, benchmark::State& state)
{
    rig.frames(1);
    rig.board.midi_in(0xFE);  // every slot of both chips, full DSP programs
    rig.frames(2);
    for (int chip = 0; chip < 2; ++chip)
        for (uint32_t slot = 0; slot < 32; ++slot)
            if (!(rig.board.reg_word(chip, slot * 16) & 0x0800)) {
                state.SkipWithError("a slot is not playing");
                return false;
            }
    return true;
}

// The reference paths keep both chips on the board's thread; so does
// `serial` on today's paths.
std::unique_ptr<sndtest::BoardRig> make_rig(bool reference, bool serial = false)
{
    if (reference) setenv("KX3_SNDP_REFERENCE", "1", 1);
    auto rig = std::make_unique<sndtest::BoardRig>();
    unsetenv("KX3_SNDP_REFERENCE");
    rig->board.side_by_side = !reference && !serial;
    return rig;
}

double thread_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double wall_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Argument 0: the DSP programs run; 1: skipped, as during online play.
// Argument 1: 0 today's paths, 1 the reference paths, 2 today's paths with
// both chips on the board's thread. Time is the wall clock's.
void BM_SoundBoardFrame(benchmark::State& state)
{
    g_sndp_dsp_skip = state.range(0) != 0;
    auto rig_ptr = make_rig(state.range(1) == 1, state.range(1) == 2);
    sndtest::BoardRig& rig = *rig_ptr;
    if (!busy_board(rig, state)) return;
    std::vector<int16_t> out;
    out.reserve(4096);
    for (auto _ : state) {
        out.clear();
        rig.board.run(sndtest::FRAME, out);
        benchmark::DoNotOptimize(out.data());
    }
    g_sndp_dsp_skip = false;
}
BENCHMARK(BM_SoundBoardFrame)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({0, 2})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The busy frame on today's paths against the reference paths and against
// today's paths with both chips on the board's thread, 100 frames each way
// in turn per iteration, so that a noisy machine weighs on all alike.
// Today's paths render the second chip on a worker, which the calling
// thread's CPU time would not see: the times are the wall clock's, the time
// a caller waits for its frame. "reference/now" is the speed-up.
void BM_SoundBoardFrameAgainstReference(benchmark::State& state)
{
    auto now = make_rig(false), serial = make_rig(false, true), reference = make_rig(true);
    if (!busy_board(*now, state) || !busy_board(*serial, state) || !busy_board(*reference, state)) return;
    std::vector<int16_t> out;
    out.reserve(4096);
    double t_now = 0, t_serial = 0, t_reference = 0;
    int frames = 0;
    auto hundred = [&out](sndtest::BoardRig& rig) {
        const double t0 = wall_seconds();
        for (int i = 0; i < 100; ++i) {
            out.clear();
            rig.board.run(sndtest::FRAME, out);
        }
        return wall_seconds() - t0;
    };
    for (auto _ : state) {
        t_now += hundred(*now);
        t_serial += hundred(*serial);
        t_reference += hundred(*reference);
        benchmark::DoNotOptimize(out.data());
        frames += 100;
    }
    state.counters["now ms/frame"] = 1000 * t_now / frames;
    state.counters["serial ms/frame"] = 1000 * t_serial / frames;
    state.counters["reference ms/frame"] = 1000 * t_reference / frames;
    state.counters["serial/now"] = t_serial / t_now;
    state.counters["reference/now"] = t_reference / t_now;
}
BENCHMARK(BM_SoundBoardFrameAgainstReference)->Unit(benchmark::kMillisecond)->Iterations(benchkit::runs(20));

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

// A caller that appends every frame to one vector (a recording, the match
// chime) against one that clears it each frame, on the idle program where
// the copy would show most. Each iteration runs 1,000 frames each way, timed
// in the thread's CPU time; "appended/cleared" is the ratio of the two in
// the same run.

void BM_SoundBoardAppendedFrames(benchmark::State& state)
{
    sndtest::BoardRig appended, cleared;
    appended.frames(1);
    cleared.frames(1);
    double t_appended = 0, t_cleared = 0;
    for (auto _ : state) {
        std::vector<int16_t> out;
        const double t0 = thread_seconds();
        for (int i = 0; i < 1000; ++i) appended.board.run(sndtest::FRAME, out);
        const double t1 = thread_seconds();
        benchmark::DoNotOptimize(out.data());
        std::vector<int16_t> one;
        one.reserve(4096);
        const double t2 = thread_seconds();
        for (int i = 0; i < 1000; ++i) {
            one.clear();
            cleared.board.run(sndtest::FRAME, one);
        }
        const double t3 = thread_seconds();
        benchmark::DoNotOptimize(one.data());
        t_appended += t1 - t0;
        t_cleared += t3 - t2;
    }
    state.counters["appended ms/frame"] = t_appended / double(state.iterations());
    state.counters["cleared ms/frame"] = t_cleared / double(state.iterations());
    state.counters["appended/cleared"] = t_appended / t_cleared;
}
BENCHMARK(BM_SoundBoardAppendedFrames)->Unit(benchmark::kMillisecond)->Iterations(benchkit::runs(5, 1));

// One chip's DSP alone: the sound program's 128-step program for one sample.
// Argument: 1 compiled, 0 interpreted (the reference).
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
    d.compile = state.range(0) != 0;
    if (d.compile && !d.Compile()) {
        state.SkipWithError("the program did not compile");
        return;
    }
    int k = 0;
    for (auto _ : state) {
        for (int i = 0; i < 16; ++i) d.SetSample((k++ * 97) & 0xFFFF, i, 0);
        d.Step();
        benchmark::DoNotOptimize(d.EFREG[0]);
    }
}
BENCHMARK(BM_DspSample)->Arg(0)->Arg(1);

// One chip's voices alone, all 32 slots playing as in the busy frame
// (envelopes, both LFOs, modulation, stack writes, sends), no effects
// program: 1,024 samples a run, in renders of 32. Argument: 1 eight slots
// at a time, 0 one at a time (the reference). "slot ns" is a slot's sample.
void BM_VoiceLoop(benchmark::State& state)
{
    if (!state.range(0)) setenv("KX3_SNDP_ONE_SLOT_AT_A_TIME", "1", 1);
    sndtest::ChipRig rig;
    unsetenv("KX3_SNDP_ONE_SLOT_AT_A_TIME");
    for (uint32_t i = 0; i < 64; ++i) rig.poke16(0x8000 + 2 * i, int16_t(i * 977 - 30000));
    for (int n = 0; n < 32; ++n) {
        sndtest::Note note;
        note.sa = 0x8000;
        note.lea = 32;
        note.oct = n % 3 - 1;
        note.fns = 37 * n;
        note.sdir = false;
        note.stwinh = false;
        note.rr = 2;
        note.mdl = 10;
        note.mdxsl = 5;
        note.mdysl = 9;
        note.lfof = 20;
        note.plfows = note.alfows = 2;
        note.plfos = 2;
        note.alfos = 3;
        note.isel = n & 15;
        note.imxl = 5;
        note.efsdl = 5;
        rig.set_slot(n, note);
    }
    for (int n = 0; n < 32; ++n)
        rig.w(uint32_t(0x20 * n), uint16_t(rig.r(uint32_t(0x20 * n)) | sndtest::KYONEX | sndtest::KYONB));
    rig.run(64);
    for (auto _ : state) {
        for (int k = 0; k < 32; ++k) rig.run(32);
    }
    for (int n = 0; n < 32; ++n)
        if (!rig.chip->slot_active(n)) state.SkipWithError("a slot stopped");
    state.counters["slot ns"] =
        benchmark::Counter(double(state.iterations()) * 1024 * 32, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_VoiceLoop)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
