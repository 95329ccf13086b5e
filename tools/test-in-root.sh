#!/usr/bin/env bash
# The test run, inside the root (see tools/test.sh).
set -euo pipefail
cd /src
jobs=${KX3_JOBS:-$(nproc)}
t0=$SECONDS
ccache -z >/dev/null 2>&1 || true
# The trees here are built for this one run: each library's files compile in
# batches and the runners share a precompiled header (ccache takes those with
# these sloppinesses).
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
one_off=-DKX3_ONE_OFF=ON
# Inside the test command a runner whose server or tool is missing fails;
# a plain run outside it may skip, saying why.
export KX3_TEST_STRICT=1

# Each test file is compiled once: the unit runners in the sanitizer tree, the
# reference and display runners in the release tree. Line tables (-g1) are all
# the traces need, at a fraction of full debug information's compile time.
echo "== build (release with debug info; reference and display runners)"
tools/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DKX3_TEST_LABELS=reference;display" $one_off

echo "== benchmarks: one-iteration smoke run"
while read -r b; do
    [ -n "$b" ] || continue
    echo "-- ${b#/src/build/}"
    "$b" --benchmark_min_time=1x >/dev/null 2>build/bench-smoke.log ||
        { cat build/bench-smoke.log; echo "benchmark $b failed its smoke run"; exit 1; }
done <build/benchmarks.txt

echo "== build (sanitizers)"
tools/build.sh build-san -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" "-DCMAKE_C_FLAGS_DEBUG=-O1 -g1" -DKX3_SANITIZE=ON -DKX3_BENCH=OFF \
    -DKX3_TEST_LABELS=unit $one_off
echo "== tests under sanitizers (unit)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=/src/tools/lsan.supp:print_suppressions=0
set +e
xvfb-run -a -s "-screen 0 1920x1080x24" \
    ctest --test-dir build-san -L unit -j "$jobs" --output-on-failure "$@" >build-san/ctest.log 2>&1
san=$?
# The failures in full, else the summary only.
if [ "$san" != 0 ]; then cat build-san/ctest.log; else grep -A3 'tests passed' build-san/ctest.log; fi
unset ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS

echo "== tests (reference and display)"
xvfb-run -a -s "-screen 0 1920x1080x24" \
    ctest --test-dir build -j "$jobs" --output-on-failure "$@"
all=$?

# The threaded runners under ThreadSanitizer. Suppressions cover third-party
# drivers only; they are in the shared folder beside the checkout.
set -e
echo "== build (thread sanitizer: threaded runners)"
tools/build.sh build-tsan -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" "-DCMAKE_C_FLAGS_DEBUG=-O1 -g1" -DKX3_TSAN=ON -DKX3_BENCH=OFF $one_off
set +e
tsan_opts="halt_on_error=1 second_deadlock_stack=1"
[ ! -f /shared/tsan.supp ] || tsan_opts="$tsan_opts suppressions=/shared/tsan.supp"
TSAN_OPTIONS="$tsan_opts" xvfb-run -a -s "-screen 0 1920x1080x24" \
    ctest --test-dir build-tsan -L threads -j "$jobs" --output-on-failure --no-tests=ignore "$@" >build-tsan/ctest.log 2>&1
tsan=$?
if [ "$tsan" != 0 ]; then cat build-tsan/ctest.log; else grep -A3 'tests passed' build-tsan/ctest.log || true; fi

# The fuzz targets, coverage-guided with clang's libFuzzer, for a bounded time.
set -e
echo "== build (fuzz targets, clang)"
CC=clang CXX=clang++ tools/build.sh build-fuzz -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" "-DCMAKE_C_FLAGS_DEBUG=-O1 -g1" -DKX3_FUZZ=ON -DKX3_BENCH=OFF $one_off
set +e
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 LSAN_OPTIONS=suppressions=/src/tools/lsan.supp \
    ctest --test-dir build-fuzz -L fuzz -j "$jobs" --output-on-failure --no-tests=ignore "$@" >build-fuzz/ctest.log 2>&1
fuzz=$?
if [ "$fuzz" != 0 ]; then cat build-fuzz/ctest.log; else grep -A3 'tests passed' build-fuzz/ctest.log || true; fi
set -e
ccache -s 2>/dev/null | grep -m2 -E '^ *(Hits|Misses)' | tr -s ' ' || true
echo "test run took $((SECONDS - t0)) s"
[ "$san" = 0 ] || { echo "sanitizer tests failed"; exit 1; }
[ "$tsan" = 0 ] || { echo "thread sanitizer tests failed"; exit 1; }
[ "$fuzz" = 0 ] || { echo "fuzz targets failed"; exit 1; }
exit $all
