#!/usr/bin/env bash
# The application's run, inside the root (see tools/run.sh). "demo" as the
# first argument builds the test kit's demo sets and plays them (through the
# program's ordinary --roms option), with build/demo/data as the data folder
# unless KX3_DATA names another.
set -euo pipefail
cd /src
# The build shows its own progress (ninja's status line, one updating line on
# a terminal): the first build takes minutes, later ones only what changed.
[ -f build/build.ninja ] || echo "run: building the program in build/ (the first time takes several minutes)" >&2
targets=kx3dazura
[ "${1:-}" != demo ] || targets="kx3dazura kx3_demo_sets"
KX3_BUILD_TARGETS=$targets tools/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
app=/src/build/host/kx3dazura
args=("$@")
if [ "${1:-}" = demo ]; then
    args=(--roms /src/build/demo "${@:2}")
    # The demo's memory files ("backup", "eeprom"), settings and log stay
    # apart from the game's: its own data folder unless KX3_DATA names one.
    if [ -z "${KX3_DATA:-}" ]; then
        export KX3_DATA=/src/build/demo/data
    fi
fi
cd "${KX3_RUN_CWD:-/src}" 2>/dev/null || cd /src
if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1920x1080x24" "$app" "${args[@]}"
fi
exec "$app" "${args[@]}"
