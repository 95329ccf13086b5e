#!/usr/bin/env bash
# The application's run, inside the root (see tools/run.sh). "demo" as the
# first argument builds the test kit's demo sets and plays them (through the
# program's ordinary --roms option).
set -euo pipefail
cd /src
tools/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
app=/src/build/host/kx3dazura
args=("$@")
if [ "${1:-}" = demo ]; then
    cmake --build build --target kx3_demo_sets >/dev/null
    args=(--roms /src/build/demo "${@:2}")
fi
cd "${KX3_RUN_CWD:-/src}" 2>/dev/null || cd /src
if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1920x1080x24" "$app" "${args[@]}"
fi
exec "$app" "${args[@]}"
