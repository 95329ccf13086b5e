// The recompiler's speed. Guest instructions per second of compiled code on
// the interpreter's benchmark kernels, beside the interpreter, qemu-ppc and
// the same C built for the host, as ratios in one run; then the board's frame
// time with a guest that keeps the CPU busy all frame, interpreted and
// compiled.
//
//   bench_rec                          full run
//   bench_rec --benchmark_min_time=1x  one tiny round of each (smoke run)
//   bench_rec --scale=N                N times the default work
//
// Times are the CPU time of the running thread (qemu: of the child process,
// less that of the same program doing no rounds), the quickest of three.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bench/cpu/bench_kernels.h"
#include "cpu/guest_runner.h"
#include "cpu/ppcrec/rec.h"
#include "cpu/rec_guest.h"
#include "kit.h"
#include "support/process.h"

namespace {

using namespace kxbench;

struct Run {
    bool ok = false;
    std::string out;
    uint64_t instructions = 0;
    double seconds = 0;
    ppcrec::Stats stats;
};

Run run_guest(const std::string& input, bool compiled)
{
    Run r;
    kxtest::GuestRunner runner;
    ppcrec::Rec rec;
    std::string error;
    if (!runner.load(PPC_BENCH_ELF, error) ||
        (compiled && !kxtest::attach_rec(runner, rec, PPC_BENCH_ELF, &r.stats, error))) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return r;
    }
    const double t0 = thread_cpu_seconds();
    const kxtest::GuestResult g = runner.run(input);
    r.seconds = thread_cpu_seconds() - t0;
    r.ok = g.exited && g.exit_code == 0 && g.failure.empty();
    if (!g.failure.empty()) std::fprintf(stderr, "guest failed: %s\n", g.failure.c_str());
    r.out = g.out;
    r.instructions = g.instructions;
    return r;
}

double run_qemu(const std::string& input, std::string* out)
{
    const double c0 = children_cpu_seconds();
    const kxtest::ProcessResult p = kxtest::run_process({KX_QEMU_PPC, "-cpu", "603", PPC_BENCH_ELF}, input);
    if (!p.started || p.exit_code != 0) return -1;
    if (out) *out = p.out;
    return children_cpu_seconds() - c0;
}

std::string hex(unsigned v)
{
    char s[16];
    std::snprintf(s, sizeof s, "%08x\n", v);
    return s;
}

// Frame time of the busy guest on a board, interpreted or compiled; the RAM
// hash of the last frame tells the two runs apart if they ever differ.
struct Frames {
    double ms_per_frame = 0;
    uint64_t hash = 0;
    bool ok = false;
    ppcrec::Stats stats;
};

Frames board_frames(int frames, bool compiled)
{
    Frames f;
    std::string error;
    auto board = kit::boot(kit::BUSY_PROGRAM, error);
    if (!board) {
        std::fprintf(stderr, "bench_rec: %s\n", error.c_str());
        return f;
    }
    board->run_frame();  // boot: the reset code copies the block to RAM
    ppcrec::Rec rec;
    if (compiled) {
        const uint32_t entry = 0;
        if (!rec.build(board->cpu, board->program_image(), &entry, 1, &f.stats)) return f;
        board->cpu.recompiler = &rec;
        rec.recount();
    }
    const double t0 = thread_cpu_seconds();
    for (int i = 0; i < frames; ++i) board->run_frame();
    f.ms_per_frame = (thread_cpu_seconds() - t0) * 1000.0 / frames;
    f.hash = board->ram_hash();
    f.ok = !board->cpu.failed;
    board->cpu.recompiler = nullptr;
    return f;
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parse_options(argc, argv, options)) return 2;
    const bool smoke = options.smoke;
    const double scale = options.scale;

    std::printf("%-8s %13s %9s %9s %9s %9s %10s %10s %10s %10s %10s\n", "kernel", "instructions", "rec MIPS",
                "int MIPS", "rec s", "int s", "qemu s", "native s", "rec/int", "rec/qemu", "rec/native");
    int bad = 0;
    const int runs = smoke ? 1 : 3;
    for (const Kernel& k : kKernels) {
        const unsigned rounds = smoke ? 1 : unsigned(k.rounds * scale + 0.5);
        const std::string input = std::string(1, k.code) + " " + std::to_string(rounds) + "\n";
        const std::string empty = std::string(1, k.code) + " 0\n";
        Run rec = run_guest(input, true), interp = run_guest(input, false);
        std::string qemu_out;
        double qemu = run_qemu(input, &qemu_out), qemu_start = run_qemu(empty, nullptr);
        unsigned native_sum = 0;
        double native_s = 1e9;
        for (int i = 0; i < runs; i++) {
            if (i) {
                const Run r = run_guest(input, true);
                if (r.seconds < rec.seconds) rec = r;
                const Run n = run_guest(input, false);
                if (n.seconds < interp.seconds) interp = n;
                qemu = std::min(qemu, run_qemu(input, nullptr));
                qemu_start = std::min(qemu_start, run_qemu(empty, nullptr));
            }
            const double t0 = thread_cpu_seconds();
            native_sum = k.native(rounds);
            native_s = std::min(native_s, thread_cpu_seconds() - t0);
        }
        const bool same = rec.ok && interp.ok && rec.out == interp.out && rec.out == hex(native_sum) &&
                          rec.instructions == interp.instructions && qemu >= 0 && qemu_out == rec.out;
        if (!same) {
            std::fprintf(stderr, "%s: results differ: compiled %s interpreted %s qemu %s native %s", k.name,
                         rec.out.c_str(), interp.out.c_str(), qemu_out.c_str(), hex(native_sum).c_str());
            bad++;
        }
        const double qemu_run = std::max(qemu - qemu_start, 1e-6);
        const double rs = std::max(rec.seconds, 1e-9), is = std::max(interp.seconds, 1e-9);
        std::printf("%-8s %13llu %9.1f %9.1f %9.4f %9.4f %10.4f %10.6f %9.2fx %9.2fx %9.4fx\n", k.name,
                    (unsigned long long)rec.instructions, double(rec.instructions) / rs / 1e6,
                    double(interp.instructions) / is / 1e6, rs, is, qemu_run, native_s, is / rs, qemu_run / rs,
                    native_s / rs);
        if (&k == &kKernels[0])
            std::printf("         (build: %zu words, %zu native, %zu bytes of code, %.2f ms)\n", rec.stats.instructions,
                        rec.stats.native, rec.stats.code_bytes, rec.stats.ms);
    }
    std::printf("rec/int, rec/qemu, rec/native: the other's time over compiled code's (above 1 = compiled is faster)\n\n");

    const int frames = smoke ? 2 : int(300 * scale);
    const Frames fi = board_frames(frames, false);
    const Frames fc = board_frames(frames, true);
    std::printf("board, busy guest, %d frames: interpreted %.3f ms/frame, compiled %.3f ms/frame (%.2fx); goal 2.17 ms\n",
                frames, fi.ms_per_frame, fc.ms_per_frame, fc.ms_per_frame > 0 ? fi.ms_per_frame / fc.ms_per_frame : 0.0);
    std::printf("         (build: %zu words, %zu native, %zu bytes of code, %.2f ms)\n", fc.stats.instructions,
                fc.stats.native, fc.stats.code_bytes, fc.stats.ms);
    if (!fi.ok || !fc.ok || fi.hash != fc.hash) {
        std::fprintf(stderr, "board runs differ or failed: hash %016llx vs %016llx\n", (unsigned long long)fi.hash,
                     (unsigned long long)fc.hash);
        bad++;
    }
    return bad ? 1 : 0;
}
