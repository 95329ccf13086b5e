// The wide select screen's per-picture work at 1920 x 1080 (16:9: 85 side
// columns): making the side bands and mending the front layer's edges, for
// each way of making them, with the screen's fill adopted from the kept
// fills as on a return visit; and the synthesis of one fill. Each figure
// carries its ratio to a reference measured in the same run: a plain copy of
// the wide picture and the front layer, the least a picture's sides cost.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "host/wide_select/wide_select_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace wstest;

constexpr int SIDE_COLUMNS = 85;  // ceil((16 / 9 x 0.75 - 1) x 496 x 0.5) + 2

struct Screen {
    Pic plate = textured(70, 90, 150);
    Pic front, back;
    Picture wide_plate = Picture(size_t(WW) * H, 0);
    std::shared_ptr<const wide_select::FillResult> fill18, fill20;
    Screen()
    {
        back = plate;
        for (uint32_t& p : back.px)
            p = rgb(c(p, 0) + 6, c(p, 1) + 6, c(p, 2) + 6);
        // Thin lines and edge decorations, as the select screens draw them.
        for (int y : {40, 41, 200, 330})
            front.fill(0, 40, y, y + 1, rgb(250, 220, 60)).fill(W - 42, W, y, y + 1, rgb(250, 220, 60));
        front.fill(0, 3, 100, 130, rgb(200, 40, 40)).fill(W - 5, W - 2, 100, 130, rgb(200, 40, 40));
        fill18 = std::make_shared<const wide_select::FillResult>(
            wide_select::synth(plate, wide_select::compose_2d(front, back), 18, 98, false, {}));
        fill20 = std::make_shared<const wide_select::FillResult>(
            wide_select::synth(plate, wide_select::compose_2d(front, back), 20, 98, false, {}));
    }
};

Screen& screen()
{
    static Screen s;  // one synthesis of each kind for every case
    return s;
}

// The reference: the wide picture and the front layer copied once.
double copy_ns()
{
    const Screen& s = screen();
    Picture wide(size_t(WW) * H, 0), front(s.front.px.size());
    const int n = 400;
    const auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) {
        std::memcpy(wide.data(), s.wide_plate.data(), wide.size() * 4);
        std::memcpy(front.data(), s.front.px.data(), front.size() * 4);
        benchmark::DoNotOptimize(wide.data());
        benchmark::DoNotOptimize(front.data());
    }
    return double(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count()) / n;
}

void report(benchmark::State& st, double total_ns, int count, double reference)
{
    if (count <= 0)
        return;
    const double mean = total_ns / count;
    st.counters["ms"] = mean * 1e-6;
    st.counters["x_copy"] = reference > 0 ? mean / reference : 0;
    st.counters["copy_ms"] = reference * 1e-6;
}

// One picture's sides and mending. `new_frames`: every picture is of a new
// game frame (the fill's base made each time), else pictures in between
// reuse it.
void BM_SidesAndMending(benchmark::State& st)
{
    Screen& s = screen();
    const int option = int(st.range(0)), key = int(st.range(1));
    const bool new_frames = st.range(2) != 0;
    // With the fourth argument the plate picture changes every picture (an
    // animated select screen), so nothing made for the last one is reused.
    const bool moving = st.range(3) != 0;
    Pic other = s.plate;
    for (uint32_t& p : other.px)
        p = rgb(c(p, 0) + 1, c(p, 1), c(p, 2));
    wide_select::Context cx;
    cx.switches.option = option;
    cx.kept.fills.push_back({key, key == 20 ? s.fill20 : s.fill18});
    wide_select::SideState state;
    Picture wide, front;
    const double reference = copy_ns();
    uint64_t frame = 1;
    double total = 0;
    int count = 0;
    for (auto _ : st) {
        const auto t0 = Clock::now();
        front = s.front.px;
        const Picture& plate = moving && count % 2 ? other.px : s.plate.px;
        wide_select::extend_sides(cx, option, key, plate, s.wide_plate, wide, state, SIDE_COLUMNS, s.front, s.back,
                                  frame);
        if (option != 4)
            wide_select::mend_edges(front, plate, wide, SIDE_COLUMNS, 0, 0);
        const double ns = double(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count());
        st.SetIterationTime(ns * 1e-9);
        total += ns;
        ++count;
        frame += new_frames;
    }
    report(st, total, count, reference);
}

void BM_Synthesis(benchmark::State& st)
{
    Screen& s = screen();
    const int key = int(st.range(0));
    const bool quick = st.range(1) != 0;
    const Picture picture = wide_select::compose_2d(s.front, s.back);
    const double reference = copy_ns();
    double total = 0;
    int count = 0;
    for (auto _ : st) {
        const auto t0 = Clock::now();
        const wide_select::FillResult r = wide_select::synth(s.plate, picture, key, 98, quick, {});
        benchmark::DoNotOptimize(r.pix[0].data());
        const double ns = double(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count());
        st.SetIterationTime(ns * 1e-9);
        total += ns;
        ++count;
    }
    report(st, total, count, reference);
}

}  // namespace

// Arguments: option, screen key, a new game frame each picture, a plate
// picture that changes each picture (every option on both screens with it).
BENCHMARK(BM_SidesAndMending)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Args({2, 18, 1, 0})
    ->Args({2, 18, 0, 0})
    ->Args({2, 18, 1, 1})
    ->Args({2, 20, 1, 0})
    ->Args({6, 20, 1, 0})
    ->Args({1, 18, 1, 0})
    ->Args({1, 18, 1, 1})
    ->Args({3, 18, 1, 0})
    ->Args({3, 18, 1, 1})
    ->Args({5, 18, 1, 0})
    ->Args({5, 18, 1, 1})
    ->Args({4, 18, 1, 0})
    ->Args({4, 18, 1, 1})
    ->Args({6, 18, 1, 1})
    ->Args({1, 20, 1, 1})
    ->Args({2, 20, 1, 1})
    ->Args({3, 20, 1, 1})
    ->Args({4, 20, 1, 1})
    ->Args({5, 20, 1, 1})
    ->Args({6, 20, 1, 1});
// Arguments: screen key, quick.
BENCHMARK(BM_Synthesis)->UseManualTime()->Unit(benchmark::kMillisecond)->Args({18, 0})->Args({20, 0})->Args({20, 1});
BENCHMARK_MAIN();
