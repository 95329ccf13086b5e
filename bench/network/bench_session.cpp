// The rollback session's step with a game whose saved state is the board's
// fixed part (28 MB): each new frame saves a state; a late peer word makes a
// step first load the state of 7 frames back and run them again (saving those
// that are still guesses); every 120th frame's state is hashed a quarter at a
// time. The reference, measured in the same run, is one plain copy of 28 MB:
// "copies" is a step's time in such copies.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>

#include "network/links/datagram.h"
#include "network/match.h"
#include "network/session/hash.h"

namespace {

constexpr size_t kState = 28u << 20;
constexpr uint64_t kId = 0xBE7C;

double now_ms()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The fastest of five plain copies of a state.
double copy_ms()
{
    static const double ms = [] {
        std::vector<uint8_t> a(kState, 1), b(kState, 2);
        double best = 1e9;
        for (int i = 0; i < 5; ++i) {
            double t = now_ms();
            std::memcpy(b.data(), a.data(), kState);
            benchmark::DoNotOptimize(b.data());
            best = std::min(best, now_ms() - t);
        }
        return best;
    }();
    return ms;
}

struct Rig {
    nettest::ScriptLink link;
    nettest::ToyGame game{kState, 2};
    std::unique_ptr<kxnet::Session> s;
    double t = 1;

    Rig()
    {
        game.keep_digests = false;
        kxnet::Config c = nettest::online_config();
        c.delay = 0;
        c.session_id = kId;
        s = std::make_unique<kxnet::Session>(link, game, nettest::identity("ME"), c, false, std::vector<uint8_t>{});
        poll();
        deliver(kxnet::write_welcome(kId, {"HOST", 0, 0, 1, ""}));
        deliver(kxnet::start_packet(kxnet::Msg::start, kId));
    }
    void poll()
    {
        t += 1000.0 / 57.52416;
        s->poll(t);
        link.out.clear();
    }
    void deliver(std::vector<uint8_t> d)
    {
        link.in.push_back(std::move(d));
        poll();
    }
    // The peer's word for frame f, which always differs from the word before.
    static uint16_t word(uint32_t f) { return uint16_t(1 + (f & 1)); }
    void peer_up_to(uint32_t past)
    {
        kxnet::Inputs m;
        m.frame = s->frame();
        m.first = uint32_t(s->remote_inputs().size());
        for (uint32_t f = m.first; f < past; ++f) m.words.push_back(word(f));
        deliver(kxnet::write_inputs(kId, m));
    }
};

void report(benchmark::State& state, const Rig& rig, double ms, int64_t steps)
{
    const auto& st = rig.s->stats();
    state.counters["copy_ms"] = copy_ms();
    state.counters["copies"] = ms / double(steps) / copy_ms();
    state.counters["rollback"] = st.last_rollback;
    state.counters["hash_ms/step"] = st.hash_ms / double(st.steps);
    state.counters["save+advance_ms"] = st.step_avg_ms;
    state.counters["rerun_ms/frame"] = st.rerun_avg_ms;
}

// The peer's words arrive 7 frames late and each differs from the guess.
void BM_StepWithRollback7(benchmark::State& state)
{
    Rig rig;
    copy_ms();
    for (int i = 0; i < 7; ++i) rig.s->step(0);
    double ms = 0;
    int64_t steps = 0;
    for (auto _ : state) {
        rig.peer_up_to(rig.s->frame() - 6);
        double t0 = now_ms();
        bool ran = rig.s->step(0);
        ms += now_ms() - t0;
        ++steps;
        if (!ran || rig.s->stats().last_rollback != 7) {
            state.SkipWithError("the step did not roll back 7 frames and run one");
            return;
        }
    }
    report(state, rig, ms, steps);
}
BENCHMARK(BM_StepWithRollback7)->Unit(benchmark::kMillisecond);

// The peer's words arrive in time: a save and an advance per step.
void BM_StepInTime(benchmark::State& state)
{
    Rig rig;
    copy_ms();
    double ms = 0;
    int64_t steps = 0;
    for (auto _ : state) {
        rig.peer_up_to(rig.s->frame() + 1);
        double t0 = now_ms();
        if (!rig.s->step(0)) {
            state.SkipWithError("the step ran no frame");
            return;
        }
        ms += now_ms() - t0;
        ++steps;
    }
    report(state, rig, ms, steps);
}
BENCHMARK(BM_StepInTime)->Unit(benchmark::kMillisecond);

// One quarter of the state hash.
void BM_HashQuarter(benchmark::State& state)
{
    std::vector<uint8_t> s(kState);
    for (size_t i = 0; i < s.size(); i += 4096) s[i] = uint8_t(i >> 12);
    kxnet::Span q = kxnet::state_quarter(s.size(), 8, 1);
    double ms = 0;
    int64_t n = 0;
    for (auto _ : state) {
        double t0 = now_ms();
        benchmark::DoNotOptimize(kxnet::hash64(s.data() + q.begin, q.end - q.begin));
        ms += now_ms() - t0;
        ++n;
    }
    state.counters["copy_ms"] = copy_ms();
    state.counters["copies"] = ms / double(n) / copy_ms();
}
BENCHMARK(BM_HashQuarter)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
