#!/usr/bin/env bash
# Configures and builds inside the build root (called through tools/root.sh).
#   build.sh DIR [cmake options...]   build tree DIR under the checkout
set -euo pipefail
cd /src
dir=$1
shift
jobs=${KX3_JOBS:-$(nproc)}
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-8G}
# A tree keeps every runner unless the caller names labels (CI does).
case " $* " in
    *" -DKX3_TEST_LABELS="*) ;;
    *) set -- "$@" -DKX3_TEST_LABELS= ;;
esac
if [ ! -f "$dir/build.ninja" ]; then
    cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
else
    cmake -S . -B "$dir" "$@" >/dev/null
fi
# Trees that build only some runners (ThreadSanitizer, fuzz) list them.
if [ -f "$dir/only-targets.txt" ]; then
    mapfile -t only < <(grep -v '^$' "$dir/only-targets.txt" || true)
    [ "${#only[@]}" -gt 0 ] || { echo "$dir: nothing to build"; exit 0; }
    cmake --build "$dir" -j "$jobs" --target "${only[@]}"
else
    cmake --build "$dir" -j "$jobs"
fi
