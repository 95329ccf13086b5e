// Guest instructions per second of the interpreter on four kernels, beside
// the wall time of the same program under qemu-ppc and of the same C built
// for the host. One run prints all three and their ratios.
//
//   bench_cpu                          full run
//   bench_cpu --benchmark_min_time=1x  one tiny round of each (smoke run)
//   bench_cpu --scale=N                N times the default work
//
// Times are CPU time (user and system), which a busy machine disturbs less
// than wall time: ours is the running thread's, qemu's is the child
// process's. qemu's is corrected by that of the same program doing no
// rounds (process start-up and loading), so the ratio compares running
// speed; qemu's uncorrected wall time is printed too.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bench/cpu/bench_kernels.h"
#include "cpu/guest_runner.h"
#include "support/process.h"

namespace {

using namespace kxbench;

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

std::string hex(unsigned v)
{
    char s[16];
    std::snprintf(s, sizeof s, "%08x\n", v);
    return s;
}

struct Ours {
    bool ok = false;
    std::string out;
    uint64_t instructions = 0;
    double seconds = 0;
};

Ours run_ours(const std::string& input)
{
    Ours r;
    kxtest::GuestRunner runner;
    std::string error;
    if (!runner.load(PPC_BENCH_ELF, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return r;
    }
    const double t0 = thread_cpu_seconds();
    const kxtest::GuestResult g = runner.run(input);
    r.seconds = thread_cpu_seconds() - t0;
    r.ok = g.exited && g.exit_code == 0 && g.failure.empty();
    if (!g.failure.empty()) std::fprintf(stderr, "interpreter failed: %s\n", g.failure.c_str());
    r.out = g.out;
    r.instructions = g.instructions;
    return r;
}

struct Qemu {
    bool ok = false;
    std::string out;
    double seconds = 0;  // CPU time
    double wall = 0;
};

Qemu run_qemu(const std::string& input)
{
    Qemu r;
    const auto t0 = Clock::now();
    const double c0 = children_cpu_seconds();
    const kxtest::ProcessResult p = kxtest::run_process({KX_QEMU_PPC, "-cpu", "603", PPC_BENCH_ELF}, input);
    r.seconds = children_cpu_seconds() - c0;
    r.wall = seconds_since(t0);
    r.ok = p.started && p.signal == 0 && p.exit_code == 0;
    if (!p.started) std::fprintf(stderr, "qemu-ppc: %s\n", p.error.c_str());
    r.out = p.out;
    return r;
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parse_options(argc, argv, options)) return 2;
    const bool smoke = options.smoke;
    const double scale = options.scale;

    std::printf("%-8s %13s %9s %9s %10s %10s %10s %9s %12s %12s\n", "kernel", "instructions", "ours s", "MIPS",
                "qemu s", "qemu wall", "native s", "checksum", "ours/qemu", "ours/native");
    int bad = 0;
    for (const Kernel& k : kKernels) {
        const unsigned rounds = smoke ? 1 : unsigned(k.rounds * scale + 0.5);
        const std::string input = std::string(1, k.code) + " " + std::to_string(rounds) + "\n";
        const std::string empty = std::string(1, k.code) + " 0\n";

        // The quickest of a few runs: a busy machine only ever adds time.
        const int runs = smoke ? 1 : 3;
        Ours ours = run_ours(input);
        Qemu qemu = run_qemu(input);
        for (int i = 1; i < runs; i++) {
            const Ours o = run_ours(input);
            if (o.seconds < ours.seconds) ours = o;
            const Qemu q = run_qemu(input);
            if (q.seconds < qemu.seconds) qemu = q;
        }
        // Start-up varies from run to run: take the quickest of a few.
        double qemu_start = 1e9;
        for (int i = 0; i < (smoke ? 1 : 5); i++) qemu_start = std::min(qemu_start, run_qemu(empty).seconds);

        unsigned native_sum = 0;
        double native_s = 1e9;
        for (int i = 0; i < runs; i++) {
            const double t0 = thread_cpu_seconds();
            native_sum = k.native(rounds);
            native_s = std::min(native_s, thread_cpu_seconds() - t0);
        }

        const bool same = ours.ok && qemu.ok && ours.out == qemu.out && ours.out == hex(native_sum);
        if (!same) {
            std::fprintf(stderr, "%s: results differ: ours %s qemu %s native %s", k.name, ours.out.c_str(),
                         qemu.out.c_str(), hex(native_sum).c_str());
            bad++;
        }
        const double qemu_run = std::max(qemu.seconds - qemu_start, 1e-6);
        const double mips = ours.seconds > 0 ? double(ours.instructions) / ours.seconds / 1e6 : 0;
        std::printf("%-8s %13llu %9.4f %9.1f %10.4f %10.4f %10.6f %9s %11.2fx %11.4fx\n", k.name,
                    (unsigned long long)ours.instructions, ours.seconds, mips, qemu_run, qemu.wall, native_s,
                    same ? ours.out.substr(0, 8).c_str() : "MISMATCH", qemu_run / ours.seconds,
                    native_s / ours.seconds);
    }
    std::printf("ours/qemu: qemu's running time over ours (1.0 = as fast as qemu-ppc); ours/native likewise.\n");
    return bad ? 1 : 0;
}
