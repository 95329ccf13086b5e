// The tile worker's cost per frame: all four layers on, both pairs split
// across the line, every one of the 384 lines drawn with the wide picture's
// continuation past the edges, on one core; then the same with the host's
// exports (the aligned and tall pictures), drawn straight into them as the
// program does. Layer 3 either scrolls by its
// register or from its line table in bands of 16 lines (which the seen
// memory's placement cannot follow with one shift: the costly case). A frame
// of its own scrolls every layer as a stage does. Each figure
// also carries its ratio to a reference measured in the same run: one
// plain fill of the three pictures the frame writes (back, front, wide).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "board/halden.h"
#include "video/tiles/tile_gen.h"

namespace {

struct Frame {
    hdn::Halden board;
    std::array<uint32_t, 64> regs{};

    // scattered: every map entry names any tile (the worst case for caches);
    // else each layer's map draws its tiles from a run of 2048 consecutive
    // tiles in map order, as a stage's backdrop does.
    explicit Frame(bool scattered)
    {
        board.tile_ram.assign(0x120000, 0);
        std::mt19937 rng(7);
        for (size_t i = 0; i < 0xF6000; ++i)
            board.tile_ram[i] = uint8_t(rng());
        for (uint32_t i = 0; i < 0x2000 * 4; i += 4) {  // maps: tiles anywhere, palettes anywhere
            uint32_t w = rng() & 0x7FFF7FFF;
            if (!scattered) {
                const uint32_t layer = i / 0x2000, k = (i % 0x2000) / 2;
                const uint32_t t0 = (layer * 2048 + k) & 0x3FFF, t1 = (layer * 2048 + k + 1) & 0x3FFF;
                w = t0 << 16 | t1 | (w & 0x40004000u);
            }
            std::memcpy(&board.tile_ram[0xF8000 + i], &w, 4);
        }
        for (uint32_t i = 0; i < 0x8000; ++i) {  // a quarter of the colours see-through
            const uint32_t c = (rng() & 0x7FFF) | ((rng() & 3) == 0 ? 0x8000 : 0);
            std::memcpy(&board.tile_ram[0x100000 + 4 * i], &c, 4);
        }
        for (uint32_t y = 0; y < 384; ++y) {
            const uint32_t split = y < 192 ? 0xF0F00F0F : 0xFF00FF00;
            std::memcpy(&board.tile_ram[0xF7000 + 4 * y], &split, 4);
            // Layer 3's line table: a parallax band every 16 lines.
            const uint32_t s = ((y / 16) * 37 & 0x1FF) * 0x10001;
            std::memcpy(&board.tile_ram[0xF6C00 + 4 * (y / 2)], &s, 4);
        }
        regs[8] = 0x3300 | 1 << 8;  // layer 0 in front; layers 0 and 1 at 4 bits per pixel
        regs[16] = 0x00020406;
        regs[17] = 0x00FEFCFA;
        regs[24] = 0x80000000;
        regs[25] = 0x80200013;
        regs[26] = 0x80400105;
        regs[27] = 0x80108000;  // line-scroll table
    }
};

double reference_ns(video::TileGen& gen)
{
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 50; ++i) {
        std::fill(gen.back.begin(), gen.back.end(), 0xFF000000u + uint32_t(i));
        std::fill(gen.front.begin(), gen.front.end(), 0xFF000000u + uint32_t(i));
        std::fill(gen.wide.begin(), gen.wide.end(), 0xFF000000u + uint32_t(i));
        benchmark::DoNotOptimize(gen.wide.data());
    }
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / 50;
}

// One frame's 384 lines, and with exports the pictures taken as the program
// takes them; its time in ns.
struct Drawing {
    video::TileGen gen;
    bool exports = false;
    std::vector<uint32_t> back, front, tall;

    double frame(const hdn::Halden& board, const uint32_t* regs)
    {
        const auto t0 = std::chrono::steady_clock::now();
        gen.clear();
        for (unsigned y = 0; y < 384; ++y)
            gen.line(board, y, regs);
        if (exports) {
            gen.take_aligned(back, front);
            gen.take_tall(tall);
        }
        benchmark::DoNotOptimize(gen.back.data());
        benchmark::DoNotOptimize(back.data());
        return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    }
};

void report(benchmark::State& state, double total_ns, double ref_ns)
{
    state.counters["ms/frame"] = total_ns / double(state.iterations()) / 1e6;
    state.counters["reference ms"] = ref_ns / 1e6;
    state.counters["x reference"] = total_ns / double(state.iterations()) / ref_ns;
}

void BM_TileFrame(benchmark::State& state)
{
    static Frame scattered(true), local(false);
    Frame& f = state.range(1) ? scattered : local;
    // Layer 3 scrolled by its register alone, or from its line table in bands.
    f.regs[27] = state.range(2) ? 0x80108000 : 0x80100123;
    Drawing d;
    d.exports = state.range(0) != 0;
    d.gen.draw_direct(d.exports);
    const double ref = reference_ns(d.gen);
    double total = 0;
    for (auto _ : state)
        total += d.frame(f.board, f.regs.data());
    report(state, total, ref);
}

// The same frame with the layers scrolling as a stage does: every layer one
// pixel sideways each frame and one line down every third, its exports taken
// (the places the lines recorded before now lie a pixel away).
void BM_TileFrameScrolling(benchmark::State& state)
{
    static Frame local(false);
    std::array<uint32_t, 64> regs = local.regs;
    regs[27] = 0x80100123;
    Drawing d;
    d.exports = true;
    d.gen.draw_direct(true);
    const double ref = reference_ns(d.gen);
    double total = 0;
    uint32_t frame = 0;
    for (auto _ : state) {
        ++frame;
        for (int L = 0; L < 4; ++L) {
            const uint32_t s = local.regs[24 + L];
            const uint32_t x = ((s & 0x3FF) + frame) & 0x1FF, y = (((s >> 16) & 0x1FF) + frame / 3) & 0x1FF;
            regs[24 + L] = 0x80000000u | y << 16 | x;
        }
        total += d.frame(local.board, regs.data());
    }
    report(state, total, ref);
}
BENCHMARK(BM_TileFrameScrolling)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_TileFrame)
    ->ArgsProduct({{0, 1}, {0, 1}, {0, 1}})
    ->ArgNames({"exports", "scattered", "line_table"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
