// Spectating on the demo board with its program on native code.
// - Making a snapshot: the state hash and the level-1 packing of a kept
//   state, as the packing job does them; "of_save" is that time in plain
//   saves of the same state measured in the same run, "packed_bytes" and
//   "state_bytes" its size.
// - Loading one: unpacking, checking its hash, loading it and hashing the
//   loaded state again, as the replay does; "of_load" is that time in plain
//   loads of the same state.
// - A late watcher: it comes 60 s into a match whose frames the lobby holds,
//   and catches up with the replay's own catch-up ticks (40 ms budget each,
//   one a host frame). "behind_s" is how far behind it starts, "catch_ms" the
//   time until it plays in step, "of_real_time" how many times faster than
//   the match it ran meanwhile.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "cpu/ppcrec/rec.h"
#include "network/adapter/adapter.h"
#include "network/adapter/kx3_demo_board.h"
#include "online/watch/codec.h"
#include "online/watch/spectator.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr double frame_ms = 1000.0 / 57.52416;

double now_ms()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Players that move and punch.
uint16_t word(uint32_t f, int side)
{
    return side == 0 ? uint16_t(1u << (f / 8 % 4) | (f % 6 == 0 ? 0x10 : 0)) : uint16_t(f % 5 == 0 ? 0x20 : 0);
}

// A compiled demo board with its adapter, booted from the host's blob.
struct Rig {
    std::unique_ptr<hdn::Halden> board;
    std::unique_ptr<kx3net::Adapter> adapter;
    ppcrec::Rec rec;
    std::string error;
    Bytes blob;
    uint32_t f = 0;

    explicit Rig(int frames)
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
        blob = adapter->host_blob();
        if (!adapter->begin(blob) && error.empty())
            error = "the match did not begin: " + adapter->begin_error();
        for (int i = 0; i < frames; ++i) {
            const uint16_t in[2] = {word(f, 0), word(f, 1)};
            adapter->advance(in, true);
            ++f;
        }
    }
    ~Rig()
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
};

template <class F>
double best_of(int n, F&& fn)
{
    double best = 1e18;
    for (int i = 0; i < n; ++i) {
        const double t = now_ms();
        fn();
        best = std::min(best, now_ms() - t);
    }
    return best;
}

void BM_SnapshotMake(benchmark::State& state)
{
    Rig rig(120);
    if (!rig.ok(state))
        return;
    kxnet::watch::Snap s;
    s.match = 1;
    s.frame = rig.f;
    s.format = rig.adapter->snap_format();
    rig.adapter->save(s.state);
    const size_t skip = rig.adapter->hash_skip();
    double ms = 0;
    int64_t n = 0;
    size_t packed = 0;
    for (auto _ : state) {
        const double t = now_ms();
        s.hash = kxnet::watch::state_hash(s.state, skip);
        Bytes b = kxnet::watch::encode_snap(s, 1);
        ms += now_ms() - t;
        ++n;
        packed = b.size();
        benchmark::DoNotOptimize(b.data());
    }
    Bytes plain;
    const double save = best_of(5, [&] { rig.adapter->save(plain); });
    state.counters["ms"] = ms / double(n);
    state.counters["save_ms"] = save;
    state.counters["of_save"] = ms / double(n) / save;
    state.counters["state_bytes"] = double(s.state.size());
    state.counters["packed_bytes"] = double(packed);
}
BENCHMARK(BM_SnapshotMake)->Unit(benchmark::kMillisecond);

void BM_SnapshotLoad(benchmark::State& state)
{
    Rig rig(120);
    if (!rig.ok(state))
        return;
    kxnet::watch::Snap s;
    s.match = 1;
    s.frame = rig.f;
    s.format = rig.adapter->snap_format();
    rig.adapter->save(s.state);
    const size_t skip = rig.adapter->hash_skip();
    s.hash = kxnet::watch::state_hash(s.state, skip);
    const Bytes packed = kxnet::watch::encode_snap(s, 1);
    const auto range = rig.adapter->snap_state_bytes();
    double ms = 0;
    int64_t n = 0;
    for (auto _ : state) {
        const double t = now_ms();
        kxnet::watch::Snap got;
        Bytes back;
        if (!kxnet::watch::decode_snap(packed, got, range.first, range.second) ||
            kxnet::watch::state_hash(got.state, skip) != got.hash ||
            !rig.adapter->load_snap(got.state, got.extra, got.frame)) {
            state.SkipWithError("the snapshot did not load");
            return;
        }
        rig.adapter->save(back);
        benchmark::DoNotOptimize(kxnet::watch::state_hash(back, skip));
        ms += now_ms() - t;
        ++n;
    }
    const double load = best_of(5, [&] { rig.adapter->load(s.state); });
    state.counters["ms"] = ms / double(n);
    state.counters["load_ms"] = load;
    state.counters["of_load"] = ms / double(n) / load;
}
BENCHMARK(BM_SnapshotLoad)->Unit(benchmark::kMillisecond);

void BM_LateWatcherCatchUp(benchmark::State& state)
{
    const uint32_t held = uint32_t(60000 / frame_ms);
    Rig rig(0);
    if (!rig.ok(state))
        return;
    double behind = 0, catch_ms = 0, frames = 0;
    for (auto _ : state) {
        kxnet::watch::Spectator sp(rig.adapter.get());
        kxnet::watch::Start st;
        st.match = 7;
        st.meta.game = "kx3";
        st.blob = rig.blob;
        if (!sp.start(st)) {
            state.SkipWithError(sp.note.c_str());
            return;
        }
        kxnet::watch::Reply r;
        r.match = 7;
        r.state = 1;
        r.total = held;
        for (uint32_t f = 0; f < held; ++f) {
            r.block.inputs.push_back(word(f, 0));
            r.block.inputs.push_back(word(f, 1));
        }
        sp.reply(r, 0);
        behind = sp.behind_s();
        const double t0 = now_ms();
        bool in_step = false;
        for (int pass = 0; pass < 100000 && !in_step; ++pass) {
            sp.now = t0 + pass * frame_ms;
            sp.tick(&in_step, 40);
        }
        catch_ms = now_ms() - t0;
        frames = double(sp.played);
    }
    state.counters["behind_s"] = behind;
    state.counters["catch_ms"] = catch_ms;
    state.counters["frames"] = frames;
    state.counters["of_real_time"] = frames * frame_ms / catch_ms;
}
BENCHMARK(BM_LateWatcherCatchUp)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
