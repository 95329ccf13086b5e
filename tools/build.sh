#!/usr/bin/env bash
# Configures and builds inside the build root (called through tools/root.sh).
#   build.sh DIR [cmake options...]   build tree DIR under the checkout
set -euo pipefail
cd /src
dir=$1
shift
jobs=${KX3_JOBS:-$(nproc)}
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-8G}
if [ ! -f "$dir/build.ninja" ]; then
    cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
else
    cmake -S . -B "$dir" "$@" >/dev/null
fi
cmake --build "$dir" -j "$jobs"
