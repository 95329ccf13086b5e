#!/usr/bin/env bash
# Builds the project and runs every test inside the build root, then the
# fast unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
# Makes the root on first use. Extra arguments go to ctest (e.g. -R cpu).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
"$here/root.sh" ensure
[ ! -x "$here/fetch-assets.sh" ] || "$here/fetch-assets.sh"
exec "$here/root.sh" exec /bin/bash /src/tools/test-in-root.sh "$@"
