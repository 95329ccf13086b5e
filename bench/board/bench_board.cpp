// Board frames per second on the interpreter, with a guest that waits for
// each frame and one that keeps the CPU busy all frame; save-state costs; and
// the quick scan of a large ROM-set zip against reading it whole.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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

// Save states as the netcode takes them: one every frame into the same
// vector (a typical frame's delta), a full save into a fresh vector, and a
// load of the previous frame's state (a rollback of one frame).
std::unique_ptr<hdn::Halden>& state_board()
{
    static std::unique_ptr<hdn::Halden> b = boot_or_die(kit::SELFCHECK_PROGRAM);
    return b;
}

// What a game frame typically changes of the video memories besides what
// the guest does: a scene's worth of culling and polygon pages and a few
// texture rows.
void touch_video(hdn::Halden& b, uint32_t frame)
{
    for (uint32_t p = 0; p < 48; ++p) {
        b.write32(0x8C000000 + 4096 * ((p * 7 + frame) % 1088), frame);
        b.write32(0x98000000 + 4096 * ((p * 5 + frame) % 1024), frame);
    }
    for (uint32_t r = 0; r < 16; ++r)
        b.texture_pages.stamps[(r * 31 + frame) % 2048] = b.stamp;
}

void BM_SaveDelta(benchmark::State& state)
{
    hdn::Halden& b = *state_board();
    std::vector<uint8_t> v;
    b.save_state(v, nullptr);
    for (auto _ : state) {
        state.PauseTiming();
        b.run_frame();
        touch_video(b, uint32_t(b.frame_count));
        state.ResumeTiming();
        b.save_state(v, nullptr);
    }
    state.counters["bytes"] = double(v.size());
}

void BM_SaveFull(benchmark::State& state)
{
    hdn::Halden& b = *state_board();
    for (auto _ : state) {
        std::vector<uint8_t> v;
        b.save_state(v, nullptr);
        benchmark::DoNotOptimize(v.data());
    }
}

void BM_LoadPreviousFrame(benchmark::State& state)
{
    hdn::Halden& b = *state_board();
    std::vector<uint8_t> v;
    for (auto _ : state) {
        state.PauseTiming();
        b.save_state(v, nullptr);
        b.run_frame();
        touch_video(b, uint32_t(b.frame_count));
        state.ResumeTiming();
        if (!b.load_state(v.data(), v.size()))
            state.SkipWithError("load refused");
    }
}

BENCHMARK(BM_SaveDelta)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SaveFull)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadPreviousFrame)->Unit(benchmark::kMicrosecond);

// Probing a large zip for the editions it holds, against reading the same
// zip whole (what a load does): a 64 MiB zip, one stored file and the set's
// directory at its end.
class BigZip {
public:
    BigZip() : path_("/tmp/kx3_bench_scan_" + std::to_string(getpid()) + ".zip")
    {
        std::vector<kit::ZipItem> items = {{"filler.bin", std::vector<uint8_t>(0x4000000, 0x5A), false}};
        kit::RomImage image;
        image.poke32(0xFFF00100, 0x48000000);
        for (kit::ZipItem& it : kit::set_items(image, *hdn::KX3_TAV, 0, hdn::KX3_TAV->rom_count))
            items.push_back(std::move(it));
        if (!kit::write_file(path_, kit::zip_bytes(items))) {
            std::fprintf(stderr, "bench_board: cannot write %s\n", path_.c_str());
            std::exit(1);
        }
    }
    ~BigZip() { std::remove(path_.c_str()); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

const BigZip& big_zip()
{
    static const BigZip zip;
    return zip;
}

void BM_ScanEditions(benchmark::State& state)
{
    const std::string& path = big_zip().path();
    for (auto _ : state)
        if (romset::sets_in(path).size() != 1)
            state.SkipWithError("the set was not found");
}

void BM_ReadZipWhole(benchmark::State& state)  // the reference
{
    const std::string& path = big_zip().path();
    romset::ZipDir dir;
    for (auto _ : state)
        if (!romset::read_zip(dir, path, false))
            state.SkipWithError("unreadable");
}

BENCHMARK(BM_ScanEditions)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadZipWhole)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
