#!/usr/bin/env bash
# The test run, inside the root (see tools/test.sh). Three trees, each test
# file compiled in one of them (the threaded runners' in two):
#   build/       g++, optimised with line tables: the reference and display
#                runners, the benchmarks (a one-iteration smoke run each);
#                the other runners' files for g++'s warnings only
#   build-san/   clang, AddressSanitizer and UBSan, instrumented for
#                libFuzzer: the unit runners, and each fuzz target under
#                libFuzzer for 20 s, 10 s on three cores or fewer
#                (KX3_FUZZ_SECONDS sets it; label "fuzz")
#   build-tsan/  g++, ThreadSanitizer: the runners labelled "threads"
# The trees build one after the other, each on every core; then one CTest
# run takes the tests of all three (build-ctest/), so the long runners of
# one tree overlap the short ones of the others instead of each tree waiting
# for its slowest. Each step's wall and CPU time is listed at the end.
set -euo pipefail
cd /src
# SDL's switches cleared, strict runners, the sanitizers' options, Xvfb.
. tools/test-env.sh
jobs=${KX3_JOBS:-$(nproc)}
t0=$SECONDS
ccache -z >/dev/null 2>&1 || true
# The root follows Debian unstable of the day it was made: what it holds is
# written down beside the results, so a failure can be traced to a version.
mkdir -p build-ctest
dpkg-query -W -f='${binary:Package}\t${Version}\n' | sort >build-ctest/root-packages.txt
version_of() { dpkg-query -W -f='${Version}' "$1" 2>/dev/null | sed 's/^[0-9]*://' || true; }
root_summary="root made $(cat /etc/kx3-root-made 2>/dev/null || echo '(date not recorded)'):"
root_summary+=" g++ $(g++ -dumpfullversion), clang $(clang -dumpversion), cmake $(version_of cmake),"
root_summary+=" SDL3 $(version_of libsdl3-dev), Mesa $(version_of mesa-vulkan-drivers),"
llvm_libs=$(dpkg-query -W -f='${db:Status-Abbrev} ${Package} ${Version}\n' 'libllvm*' 2>/dev/null |
    awk '$1 == "ii" { sub(/^[0-9]+:/, "", $3); printf "%s%s %s", n++ ? ", " : "", $2, $3 }')
root_summary+=" Vulkan loader $(version_of libvulkan1), ${llvm_libs:-no libllvm}"
echo "== $root_summary (all packages: build-ctest/root-packages.txt)"
# The trees here are built for this one run: each library's files compile in
# batches and the runners share a precompiled header (ccache takes those with
# these sloppinesses).
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
one_off=-DKX3_ONE_OFF=ON

# Wall and CPU seconds of each step (CPU: user and system of the commands the
# step waited for, from the shell's `times`).
steps=()
times_file=$(mktemp)
cpu_now() {
    times >"$times_file"
    # The second line: the children's "0m1.250s 0m0.310s" (user, system).
    cpu=$(awk 'NR == 2 {
        t = 0
        for (i = 1; i <= NF; i++) { split($i, ms, "m"); sub("s", "", ms[2]); t += ms[1] * 60 + ms[2] }
        printf "%d", t }' "$times_file")
}
step_start() {
    step_name=$1
    step_wall=$SECONDS
    cpu_now
    step_cpu=$cpu
    echo "== $1"
}
step_end() {
    cpu_now
    steps+=("$(printf '%6d s wall %6d s CPU  %s' $((SECONDS - step_wall)) $((cpu - step_cpu)) "$step_name")")
}

# Line tables (-g1) are all the traces need, at a fraction of full debug
# information's compile time.
step_start "build (release, g++: reference and display runners, benchmarks; the rest checked)"
tools/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DKX3_TEST_LABELS=reference;display" -DKX3_CHECK_SKIPPED=ON $one_off
step_end

# Each libFuzzer program searches for 20 s; on three cores or fewer for 10 s
# (the nineteen of them cost the two-core run more than 3 minutes at 20 s).
# KX3_FUZZ_SECONDS sets it.
if [ "$jobs" -le 3 ]; then fuzz_seconds=10; else fuzz_seconds=20; fi
fuzz_seconds=${KX3_FUZZ_SECONDS:-$fuzz_seconds}
step_start "build (sanitizers, clang: unit runners and fuzz targets)"
CC=clang CXX=clang++ tools/build.sh build-san -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" \
    "-DCMAKE_C_FLAGS_DEBUG=-O1 -g1" -DKX3_FUZZ=ON "-DKX3_FUZZ_SECONDS=$fuzz_seconds" -DKX3_BENCH=OFF \
    "-DKX3_TEST_LABELS=unit;fuzz" $one_off
step_end

step_start "build (ThreadSanitizer, g++: threaded runners)"
tools/build.sh build-tsan -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" "-DCMAKE_C_FLAGS_DEBUG=-O1 -g1" \
    -DKX3_TSAN=ON -DKX3_BENCH=OFF $one_off
step_end

# One CTest run over the three trees' tests and the benchmarks' smoke runs.
# Each tree registers only the runners it built.
{
    echo 'subdirs("/src/build" "/src/build-san" "/src/build-tsan")'
    while read -r b; do
        [ -n "$b" ] || continue
        name=$(basename "$b")
        echo "add_test(smoke_$name \"$b\" --benchmark_min_time=1x)"
        echo "set_tests_properties(smoke_$name PROPERTIES LABELS bench TIMEOUT 3600 ENVIRONMENT KX3_BENCH_SMOKE=1)"
    done <build/benchmarks.txt
} >build-ctest/CTestTestfile.cmake
# CTest starts the tests it knows to be long first; without costs of its own
# (a first run) it takes the ones measured here, so that on two cores no
# long runner is left to start at the end.
costs=build-ctest/Testing/Temporary/CTestCostData.txt
if [ ! -s "$costs" ]; then
    mkdir -p "$(dirname "$costs")"
    { grep -v '^#' tools/test-costs.txt; echo ---; } >"$costs"
fi
# One test more than cores: about a tenth of the tests' time is spent
# waiting (servers on loopback, children, timers), which the extra test fills.
# On two cores this took the test step from 1435 to 1218 s in paired runs.
test_jobs=$((jobs + 1))
step_start "tests: release (reference, display, bench), ASan and UBSan (unit, fuzz), ThreadSanitizer (threads)"
sanitizer_env || exit 1
set +e
"${xvfb[@]}" ctest --test-dir build-ctest -j "$test_jobs" --output-on-failure "$@" >build-ctest/ctest.log 2>&1
status=$?
set -e
step_end
# The failures in full, else the summary only (every case's line and time is
# in build-ctest/ctest.log).
if [ "$status" != 0 ]; then
    grep -vE '^ +Start +[0-9]+: |  Passed +[0-9.]+ sec$|Not Run \(Disabled\)' build-ctest/ctest.log
else
    sed -n '/tests passed/,$p' build-ctest/ctest.log
fi

ccache -s 2>/dev/null | grep -m2 -E '^ *(Hits|Misses)' | tr -s ' ' || true
echo "== where the time went ($jobs jobs, $test_jobs tests at once)"
printf '%s\n' "${steps[@]}"
echo "$root_summary"
echo "test run took $((SECONDS - t0)) s"
exit $status
