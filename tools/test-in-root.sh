#!/usr/bin/env bash
# The test run, inside the root (see tools/test.sh).
set -euo pipefail
cd /src
jobs=${KX3_JOBS:-$(nproc)}
t0=$SECONDS
ccache -z >/dev/null 2>&1 || true

echo "== build (release with debug info)"
tools/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo

echo "== benchmarks: one-iteration smoke run"
while read -r b; do
    [ -n "$b" ] || continue
    echo "-- ${b#/src/build/}"
    "$b" --benchmark_min_time=1x >/dev/null 2>build/bench-smoke.log ||
        { cat build/bench-smoke.log; echo "benchmark $b failed its smoke run"; exit 1; }
done <build/benchmarks.txt

echo "== build (sanitizers)"
tools/build.sh build-san -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g" "-DCMAKE_C_FLAGS_DEBUG=-O1 -g" -DKX3_SANITIZE=ON -DKX3_BENCH=OFF
echo "== tests under sanitizers (unit)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
set +e
xvfb-run -a -s "-screen 0 1920x1080x24" \
    ctest --test-dir build-san -L unit -j "$jobs" --output-on-failure "$@" >build-san/ctest.log 2>&1
san=$?
# The failures in full, else the summary only.
if [ "$san" != 0 ]; then cat build-san/ctest.log; else grep -A3 'tests passed' build-san/ctest.log; fi
unset ASAN_OPTIONS UBSAN_OPTIONS

echo "== tests"
xvfb-run -a -s "-screen 0 1920x1080x24" \
    ctest --test-dir build -j "$jobs" --output-on-failure "$@"
all=$?
set -e
ccache -s 2>/dev/null | grep -m2 -E '^ *(Hits|Misses)' | tr -s ' ' || true
echo "test run took $((SECONDS - t0)) s"
[ "$san" = 0 ] || { echo "sanitizer tests failed"; exit 1; }
exit $all
