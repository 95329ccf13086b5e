#!/usr/bin/env bash
# Builds the application inside the build root and runs it there; arguments
# pass through. Without DISPLAY the program gets a virtual X server.
# `tools/run.sh demo [options]` plays the test kit's demo sets (no ROMs needed).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
"$here/root.sh" ensure
[ ! -x "$here/fetch-assets.sh" ] || "$here/fetch-assets.sh"
export KX3_RUN_CWD=$PWD
exec "$here/root.sh" exec-host /bin/bash /src/tools/run-in-root.sh "$@"
