#!/usr/bin/env bash
# The hunt inside the root (see tools/hunt.sh): CTest's until-fail repeats
# over build-ctest/, which the test command wrote, in the test command's
# environment, with busy loops on the cores beside it. Each hunt's whole log
# is kept in build-ctest/hunt-DATE.log; the cases that failed at least once
# are printed at the end.
set -euo pipefail
cd /src
. tools/test-env.sh
if [ ! -f build-ctest/CTestTestfile.cmake ]; then
    echo "hunt: no build-ctest/: run tools/test.sh first, it builds the three trees" >&2
    exit 1
fi
cores=$(nproc)
rounds=${KX3_HUNT_ROUNDS:-10}
jobs=${KX3_HUNT_JOBS:-$((cores + 1))}
load=${KX3_HUNT_LOAD:-$cores}
sanitizer_env || exit 1

loops=()
stop_load() {
    for pid in "${loops[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    loops=()
}
trap stop_load EXIT
for _ in $(seq "$load"); do
    (while :; do :; done) &
    loops+=($!)
done

log=build-ctest/hunt-$(date +%Y%m%d-%H%M%S).log
echo "== hunt: each test up to $rounds times until it fails, $jobs at once, $load busy loops beside them"
echo "== load at the start: $(uptime)"
t0=$SECONDS
set +e
"${xvfb[@]}" ctest --test-dir build-ctest -j "$jobs" --repeat until-fail:"$rounds" --output-on-failure "$@" \
    >"$log" 2>&1
status=$?
set -e
stop_load
echo "== load at the end: $(uptime)"
sed -n '/tests passed/,/^Total Test time/p' "$log" | grep -v '^Label\|^ *[a-z]* *= ' || true
sed -n '/The following tests FAILED/,$p' "$log"
echo "hunt took $((SECONDS - t0)) s; the whole log: $log"
exit $status
