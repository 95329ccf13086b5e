// The backdrop learning's searches, per frame, on one core, over a scripted
// camera pan across a synthetic stage (a 200 x 60-tile map shown through
// layer 3): the exhaustive backdrop search (a new stage, no hint), the
// per-frame backdrop check, the seen memory's placement with its global
// search (a layer whose content jumped), and the scroll between frames.
// Figures: typical (median) and worst frame in ms, and the ratio to drawing
// the frame's 384 lines, measured in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

#include "video/tiles/stage_kit.h"
#include "video/tiles/tile_gen.h"

namespace {

using clock_type = std::chrono::steady_clock;

double ms_since(clock_type::time_point t0)
{
    return std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
}

void camera(stagekit::Stage& s, int cam_x, int cam_y)
{
    const int col = cam_x >> 3;
    const int x0 = ((col - (col & 63)) % s.width + s.width) % s.width;
    s.show(x0, (cam_y >> 3) - 1, cam_x & 511, 8 + (cam_y & 7));
}

double median(std::vector<double> v)
{
    std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
    return v[v.size() / 2];
}

void BM_BackdropPan(benchmark::State& state)
{
    stagekit::Stage s(200, 60);
    std::vector<double> check, scroll, lines;
    double exhaustive = 0;
    for (auto _ : state) {
        video::TileGen gen;
        video::TileGen::Scroll prev{};
        std::vector<uint32_t> prev_back, back, front;
        check.clear();
        scroll.clear();
        lines.clear();
        for (int f = 0; f < 300; ++f) {
            camera(s, 40 + 5 * f, 64);
            s.t.board.frame_count = uint64_t(f);
            gen.regs = s.regs;
            auto t0 = clock_type::now();
            gen.find_backdrop(s.t.board, true);
            gen.place_seen(s.t.board);
            (f == 0 ? exhaustive : check.emplace_back()) = ms_since(t0);
            gen.regs = nullptr;
            t0 = clock_type::now();
            gen.clear();
            for (unsigned y = 0; y < 384; ++y)
                gen.line(s.t.board, y, s.regs);
            lines.push_back(ms_since(t0));
            gen.aligned(back, front);
            t0 = clock_type::now();
            float dx, dy;
            benchmark::DoNotOptimize(video::TileGen::scrolled(prev, gen.scroll, prev_back, back, dx, dy));
            scroll.push_back(ms_since(t0));
            prev = gen.scroll;
            prev_back = back;
        }
    }
    const double frame = median(lines);
    state.counters["exhaustive ms"] = exhaustive;
    state.counters["check typical ms"] = median(check);
    state.counters["check worst ms"] = *std::max_element(check.begin(), check.end());
    state.counters["scrolled typical ms"] = median(scroll);
    state.counters["scrolled worst ms"] = *std::max_element(scroll.begin(), scroll.end());
    state.counters["lines ms (reference)"] = frame;
    state.counters["check x reference"] = median(check) / frame;
}
BENCHMARK(BM_BackdropPan)->Iterations(1)->Unit(benchmark::kMillisecond);

// The reference for the seen searches: one plain fill of the three pictures
// a frame writes (back, front, wide), as the tile frame benchmark uses.
double fill_reference_ms(video::TileGen& gen)
{
    const auto t0 = clock_type::now();
    for (int i = 0; i < 50; ++i) {
        std::fill(gen.back.begin(), gen.back.end(), 0xFF000000u + uint32_t(i));
        std::fill(gen.front.begin(), gen.front.end(), 0xFF000000u + uint32_t(i));
        std::fill(gen.wide.begin(), gen.wide.end(), 0xFF000000u + uint32_t(i));
        benchmark::DoNotOptimize(gen.wide.data());
    }
    return ms_since(t0) / 50;
}

// A back layer whose content jumped to a place the seen memory cannot match
// nearby: the near windows fail, and the global search runs when nothing the
// windows tried met the memory (far: the anchor moved 100 tiles away).
void BM_GlobalSeenSearch(benchmark::State& state)
{
    const bool far = state.range(0) != 0;
    tilekit::Tiles t;
    std::mt19937 rng(5);
    tilekit::noise_patterns_and_palette(t, rng);
    for (int r = 0; r < 64; ++r)
        for (int c = 0; c < 64; ++c)
            t.map(1, r, c, uint16_t(rng() % 0x3D00));
    uint32_t regs[64] = {};
    regs[25] = 0x80000000;
    for (int y = 0; y < 384; ++y)
        t.split(y, 0);
    video::TileGen gen;
    gen.clear();
    for (unsigned y = 0; y < 384; ++y)
        gen.line(t.board, y, regs);
    const double ref = fill_reference_ms(gen);
    std::vector<double> times;
    for (auto _ : state) {
        if (far) {
            gen.seen[1].x0 += 8 * 100;
        } else {
            // Fresh content every time: nothing fits anywhere.
            for (int r = 0; r < 64; ++r)
                for (int c = 0; c < 64; ++c)
                    t.map(1, r, c, uint16_t(rng() % 0x3D00));
        }
        gen.seen[1].fresh = 0;
        gen.seen[1].shift_x = gen.seen[1].shift_y = 0;
        gen.regs = regs;
        const auto t0 = clock_type::now();
        gen.place_seen(t.board);
        times.push_back(ms_since(t0));
        gen.regs = nullptr;
        // Record the frame again so that the memory is not empty next time.
        gen.clear();
        for (unsigned y = 0; y < 384; ++y)
            gen.line(t.board, y, regs);
    }
    state.counters["typical ms"] = median(times);
    state.counters["worst ms"] = *std::max_element(times.begin(), times.end());
    state.counters["reference ms"] = ref;
    state.counters["typical x reference"] = median(times) / ref;
    state.counters["worst x reference"] = *std::max_element(times.begin(), times.end()) / ref;
}
BENCHMARK(BM_GlobalSeenSearch)->Arg(0)->Arg(1)->ArgName("far")->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
