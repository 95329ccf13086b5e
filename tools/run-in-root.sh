#!/usr/bin/env bash
# The application's run, inside the root (see tools/run.sh).
set -euo pipefail
cd /src
tools/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
app=/src/build/host/kx3dazura
cd "${KX3_RUN_CWD:-/src}" 2>/dev/null || cd /src
if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1920x1080x24" "$app" "$@"
fi
exec "$app" "$@"
