// What the CPU benchmark tools share: the kernels with their rounds, and the
// CPU-time clocks they measure with.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <sys/resource.h>
#include <time.h>

#include "bench/cpu/kernels.h"

namespace kxbench {

// CPU time of the calling thread: a busy machine disturbs it less than wall time.
inline double thread_cpu_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// CPU time (user and system) of the finished child processes, such as qemu.
inline double children_cpu_seconds()
{
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

struct Kernel {
    const char* name;
    char code;        // the letter that selects it in the guest program's input
    unsigned rounds;  // rounds of a default run
    unsigned (*native)(unsigned);
};

inline constexpr Kernel kKernels[] = {
    {"crc", 'c', 600, bench_crc},
    {"matmul", 'm', 800, bench_matmul},
    {"copy", 'y', 6000, bench_copy},
    {"branchy", 'b', 1500, bench_branchy},
};

// The command line: --benchmark_min_time=1x for one tiny round of each
// kernel (the smoke run), --scale=N for N times the default work. Other
// Google Benchmark options mean nothing here. False on anything else.
struct Options {
    bool smoke = false;
    double scale = 1.0;
};

inline bool parse_options(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; i++) {
        const std::string_view a = argv[i];
        if (a.starts_with("--benchmark_min_time=")) {
            o.smoke = a.ends_with("1x");
        } else if (a.starts_with("--scale=")) {
            o.scale = std::atof(argv[i] + 8);
            if (!(o.scale > 0)) o.scale = 1.0;
        } else if (!a.starts_with("--benchmark_")) {
            std::fprintf(stderr, "usage: %s [--benchmark_min_time=1x] [--scale=N]\n", argv[0]);
            return false;
        }
    }
    return true;
}

}  // namespace kxbench
