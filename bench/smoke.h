// The test command runs every benchmark once to keep it working, with
// KX3_BENCH_SMOKE set; a benchmark that fixes its own counts (which
// --benchmark_min_time=1x does not cut) takes the smoke run's few from here.
#pragma once
#include <cstdlib>

namespace benchkit {

inline bool smoke_run() { return std::getenv("KX3_BENCH_SMOKE") != nullptr; }

// `n` when measuring, `few` in a smoke run.
inline int runs(int n, int few = 2) { return smoke_run() ? few : n; }

}  // namespace benchkit
