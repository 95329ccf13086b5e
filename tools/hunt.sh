#!/usr/bin/env bash
# The hunt for tests whose verdict depends on the machine's load: the tests
# of the test command's trees (build it with tools/test.sh first) run again
# and again inside the root, more at once than there are cores, beside a busy
# loop on every core. Extra arguments go to ctest (e.g. -L tsan, -R Feed).
#   KX3_HUNT_ROUNDS  runs of each test, until it fails (10)
#   KX3_HUNT_JOBS    tests at once (as the test command: one more than cores)
#   KX3_HUNT_LOAD    busy loops beside them (one a core; 0: none)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
"$here/root.sh" ensure
exec "$here/root.sh" exec /bin/bash /src/tools/hunt-in-root.sh "$@"
