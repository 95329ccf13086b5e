#!/usr/bin/env bash
# Builds every configuration a packager may choose, with warnings as errors:
# Release, RelWithDebInfo and Debug, each with g++ and with clang, in
# build-types/COMPILER-TYPE under the checkout (no tests are run). The test
# command builds only some of them (g++ optimised, clang under the
# sanitizers, g++ under ThreadSanitizer); this is the whole set.
#
#   tools/build-types.sh [TYPE...]   default: Release RelWithDebInfo Debug
#
# KX3_JOBS sets the parallel jobs; each tree is an ordinary one (no batches),
# as a packager's would be.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
if [ "${1:-}" != --in-root ]; then
    "$here/root.sh" ensure
    exec "$here/root.sh" exec /bin/bash /src/tools/build-types.sh --in-root "$@"
fi
shift
cd /src
types=("$@")
[ "${#types[@]}" -gt 0 ] || types=(Release RelWithDebInfo Debug)
failed=()
for type in "${types[@]}"; do
    for cc in gcc clang; do
        if [ "$cc" = gcc ]; then c=gcc cxx=g++; else c=clang cxx=clang++; fi
        dir=build-types/$cc-$type
        echo "== $dir"
        if CC=$c CXX=$cxx tools/build.sh "$dir" -DCMAKE_BUILD_TYPE="$type"; then
            echo "-- $dir: clean"
        else
            failed+=("$dir")
        fi
    done
done
[ "${#failed[@]}" = 0 ] || { echo "failed: ${failed[*]}"; exit 1; }
echo "every configuration built clean"
