// The adapter's rollback work. On the demo board with its program on native
// code: a save into a reused state (only the pages changed since are
// copied), a load, a replayed frame, one quarter of a state hash, and the
// worst rollback step the session takes: a load, 7 frames run again each
// saved, then the new frame run and saved. Then the same step with frames as
// costly as the game's: the kit's busy guest program on native code (it
// computes all frame), with the sound board at its busy frame (both chips,
// every slot, full effects) on a thread of its own at the game's frame rate,
// as the host's sound thread runs during a match. The goal is a step within
// half a frame (8.7 ms of 17.4 ms), the median at most 5 ms:
// "of_half_frame" is the step's share of it. The reference, measured in the
// same run, is one plain copy of a state: "copies" is each time in such
// copies.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cpu/ppcrec/rec.h"
#include "kit.h"
#include "network/adapter/adapter.h"
#include "network/adapter/kx3_demo_board.h"
#include "network/session/game.h"
#include "network/session/hash.h"
#include "sound/board_rig.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr double half_frame_ms = 17.4 / 2;

double now_ms()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// What both rigs hold: a compiled board, its adapter, the frame count.
struct RigBase {
    std::unique_ptr<hdn::Halden> board;
    std::unique_ptr<kx3net::Adapter> adapter;
    ppcrec::Rec rec;
    std::string error;
    uint32_t f = 0;

    RigBase() = default;
    RigBase(const RigBase&) = delete;
    RigBase& operator=(const RigBase&) = delete;
    ~RigBase()
    {
        if (board)
            board->cpu.recompiler = nullptr;
    }
    bool ok(benchmark::State& state)
    {
        if (error.empty())
            return true;
        state.SkipWithError(error.c_str());
        return false;
    }
    // Players that move and punch.
    void run(bool replay)
    {
        const uint16_t in[2] = {uint16_t(1u << (f / 8 % 4) | (f % 6 == 0 ? 0x10 : 0)), uint16_t(f % 5 == 0 ? 0x20 : 0)};
        adapter->advance(in, replay);
        ++f;
    }
};

// A booted match on a compiled demo board, 30 frames in.
struct Rig : RigBase {

    Rig()
    {
        board = kx3test::demo_board(hdn::KX3_TAV, error);
        if (!board)
            return;
        adapter = std::make_unique<kx3net::Adapter>(*board);
        adapter->recompile = [this] {
            const uint32_t entry = 0;
            if (!rec.build(board->cpu, board->program_image(), &entry, 1, nullptr))
                error = "the demo did not compile";
            board->cpu.recompiler = &rec;
        };
        if (!adapter->begin(adapter->host_blob()) && error.empty())
            error = "the match did not begin: " + adapter->begin_error();
        for (int i = 0; i < 30; ++i)
            run(false);
    }
};

double thread_cpu_ms()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The fastest of five plain copies of `n` bytes.
double copy_ms(size_t n)
{
    Bytes a(n, 1), b(n, 2);
    double best = 1e9;
    for (int i = 0; i < 5; ++i) {
        const double t = now_ms();
        std::memcpy(b.data(), a.data(), n);
        benchmark::DoNotOptimize(b.data());
        best = std::min(best, now_ms() - t);
    }
    return best;
}

// The time of the measured steps of a benchmark, summed.
struct Steps {
    double ms = 0;
    int64_t count = 0;
    double started = 0;

    void start() { started = now_ms(); }
    // Ends a step; its time.
    double stop()
    {
        const double step = now_ms() - started;
        ms += step;
        ++count;
        return step;
    }
};

void report(benchmark::State& state, const Steps& steps, size_t state_bytes)
{
    const double each = steps.ms / double(steps.count);
    const double copy = copy_ms(state_bytes);
    state.counters["ms"] = each;
    state.counters["copy_ms"] = copy;
    state.counters["copies"] = each / copy;
}

void BM_AdapterSave(benchmark::State& state)
{
    Rig rig;
    if (!rig.ok(state))
        return;
    Bytes s;
    rig.adapter->save(s);
    Steps steps;
    for (auto _ : state) {
        rig.run(false);
        steps.start();
        rig.adapter->save(s);
        steps.stop();
    }
    report(state, steps, s.size());
}
BENCHMARK(BM_AdapterSave)->Unit(benchmark::kMillisecond);

void BM_AdapterLoad(benchmark::State& state)
{
    Rig rig;
    if (!rig.ok(state))
        return;
    Bytes s;
    rig.adapter->save(s);
    Steps steps;
    for (auto _ : state) {
        rig.run(false);
        steps.start();
        if (!rig.adapter->load(s)) {
            state.SkipWithError("the state did not load");
            return;
        }
        steps.stop();
    }
    report(state, steps, s.size());
}
BENCHMARK(BM_AdapterLoad)->Unit(benchmark::kMillisecond);

// One frame run again on a rig, timed.
template <class R>
void replay_frames(benchmark::State& state)
{
    R rig;
    if (!rig.ok(state))
        return;
    Steps steps;
    for (auto _ : state) {
        steps.start();
        rig.run(true);
        steps.stop();
    }
    report(state, steps, rig.board->fixed_state_size());
}

void BM_AdapterReplayFrame(benchmark::State& state) { replay_frames<Rig>(state); }
BENCHMARK(BM_AdapterReplayFrame)->Unit(benchmark::kMillisecond);

void BM_AdapterHashQuarter(benchmark::State& state)
{
    Rig rig;
    if (!rig.ok(state))
        return;
    Bytes s;
    rig.adapter->save(s);
    const size_t skip = rig.adapter->hash_skip();
    Steps steps;
    int q = 0;
    for (auto _ : state) {
        const kxnet::Span span = kxnet::state_quarter(s.size(), skip, q);
        steps.start();
        benchmark::DoNotOptimize(kxnet::hash64(s.data() + span.begin, span.end - span.begin));
        steps.stop();
        q = (q + 1) % 4;
    }
    report(state, steps, s.size());
}
BENCHMARK(BM_AdapterHashQuarter)->Unit(benchmark::kMillisecond);

// The session's worst step: back 7 frames, run them again saving each, then
// the new frame. The states live in a ring as the session keeps them.
void BM_AdapterRollback7(benchmark::State& state)
{
    Rig rig;
    if (!rig.ok(state))
        return;
    std::vector<Bytes> ring(8);
    // ring[x % 8] holds the state from which frame x runs.
    for (int i = 0; i < 8; ++i) {
        rig.adapter->save(ring[rig.f % 8]);
        rig.run(false);
    }
    Steps steps;
    double worst = 0;
    for (auto _ : state) {
        steps.start();
        const uint32_t back = rig.f - 7;
        if (!rig.adapter->load(ring[back % 8])) {
            state.SkipWithError("the state did not load");
            return;
        }
        rig.f = back;
        for (int i = 0; i < 7; ++i) {
            rig.run(true);
            rig.adapter->save(ring[rig.f % 8]);
        }
        rig.run(false);
        rig.adapter->save(ring[rig.f % 8]);
        worst = std::max(worst, steps.stop());
    }
    report(state, steps, ring[0].size());
    state.counters["worst_ms"] = worst;
    state.counters["of_half_frame"] = steps.ms / double(steps.count) / half_frame_ms;
}
BENCHMARK(BM_AdapterRollback7)->Unit(benchmark::kMillisecond);

// The sound board at its busy frame on a thread of its own, one frame every
// 17.384 ms as the host's sound thread runs during a match.
class SoundThread {
public:
    SoundThread()
    {
        rig.board.side_by_side = true;
        rig.frames(1);
        rig.board.midi_in(sndtest::BENCH_NOTES);  // every slot of both chips, full DSP programs
        rig.frames(2);
        for (int chip = 0; chip < 2; ++chip)
            for (uint32_t slot = 0; slot < 32; ++slot)
                if (!(rig.board.reg_word(chip, slot * 16) & 0x0800))
                    error = "a sound slot is not playing";
        worker = std::thread([this] { run(); });
    }
    ~SoundThread()
    {
        stop = true;
        worker.join();
    }
    std::string error;
    std::atomic<uint64_t> frames{0};

private:
    void run()
    {
        std::vector<int16_t> out;
        out.reserve(4096);
        auto next = std::chrono::steady_clock::now();
        while (!stop) {
            out.clear();
            rig.board.run(sndtest::FRAME, out);
            frames += 1;
            next += std::chrono::microseconds(17384);
            std::this_thread::sleep_until(next);
        }
    }
    sndtest::BoardRig rig;
    std::atomic<bool> stop{false};
    std::thread worker;
};

// The kit's busy guest program compiled, as the adapter's board, 30 frames
// in, with the sound thread running beside it.
struct GameRig : RigBase {
    std::unique_ptr<SoundThread> sound;

    GameRig()
    {
        board = kit::boot(kit::BUSY_PROGRAM, error);
        if (!board)
            return;
        board->rtc_time = 0;
        board->run_frame();  // its reset code copies the program to RAM
        const uint32_t entry = 0;
        if (!rec.build(board->cpu, board->program_image(), &entry, 1, nullptr)) {
            error = "the busy program did not compile";
            return;
        }
        board->cpu.recompiler = &rec;
        adapter = std::make_unique<kx3net::Adapter>(*board);
        sound = std::make_unique<SoundThread>();
        if (!sound->error.empty())
            error = sound->error;
        for (int i = 0; i < 30; ++i)
            run(false);
    }
    ~GameRig() { sound.reset(); }
};

// One frame of the game rig, for the frame's own cost.
void BM_GameFrame(benchmark::State& state) { replay_frames<GameRig>(state); }
BENCHMARK(BM_GameFrame)->Unit(benchmark::kMillisecond);

// The session's worst step at the game's cost: back 7 frames, run them again
// saving each, then the new frame, saved. Median and worst of the steps. The
// ring is the session's: whole states in vectors of their own (each save
// copies what changed since that vector's state), or the adapter's ring,
// whose slots share the pages that did not change (each save copies what
// changed since the newest state). "ring_mib" is the memory the ring holds
// after the steps, "whole_mib" what nine whole states take.
void game_rollback7(benchmark::State& state, bool shared)
{
    GameRig rig;
    if (!rig.ok(state))
        return;
    constexpr size_t R = 9;  // the session's window of 7, plus 2
    std::unique_ptr<kxnet::StateRing> ring;
    if (shared)
        ring = rig.adapter->make_ring(R);
    else
        ring = std::make_unique<kxnet::WholeRing>(*rig.adapter, R);
    // Slot x % 9 holds the state from which frame x runs.
    for (size_t i = 0; i < R; ++i) {
        ring->save(rig.f % R);
        rig.run(false);
    }
    // Wall time, and the time this thread ran (what a loaded machine's
    // other work does not add).
    std::vector<double> times, cpu_times;
    Steps steps;
    for (auto _ : state) {
        const double cpu0 = thread_cpu_ms();
        steps.start();
        const uint32_t back = rig.f - 7;
        if (!ring->load(back % R)) {
            state.SkipWithError("the state did not load");
            return;
        }
        rig.f = back;
        for (int i = 0; i < 7; ++i) {
            rig.run(true);
            ring->save(rig.f % R);
        }
        rig.run(false);
        ring->save(rig.f % R);
        times.push_back(steps.stop());
        cpu_times.push_back(thread_cpu_ms() - cpu0);
    }
    std::sort(times.begin(), times.end());
    std::sort(cpu_times.begin(), cpu_times.end());
    const uint64_t state_bytes = ring->bytes(0);
    const double copy = copy_ms(state_bytes);
    const double median = times[times.size() / 2], worst = times.back();
    state.counters["median_ms"] = median;
    state.counters["worst_ms"] = worst;
    state.counters["copy_ms"] = copy;
    state.counters["median_copies"] = median / copy;
    state.counters["worst_copies"] = worst / copy;
    state.counters["of_half_frame"] = median / half_frame_ms;
    state.counters["median_cpu_ms"] = cpu_times[cpu_times.size() / 2];
    state.counters["worst_cpu_ms"] = cpu_times.back();
    state.counters["ring_mib"] = double(ring->memory()) / 1048576.0;
    state.counters["whole_mib"] = double(R * state_bytes) / 1048576.0;
}

void BM_GameRollback7(benchmark::State& state) { game_rollback7(state, false); }
BENCHMARK(BM_GameRollback7)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_GameRollback7Shared(benchmark::State& state) { game_rollback7(state, true); }
BENCHMARK(BM_GameRollback7Shared)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
