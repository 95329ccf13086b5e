#!/usr/bin/env bash
# Configures and builds inside the build root (called through tools/root.sh).
#   build.sh DIR [cmake options...]   build tree DIR under the checkout
#   KX3_BUILD_TARGETS="a b" build.sh ...   only those targets
set -euo pipefail
cd /src
dir=$1
shift
jobs=${KX3_JOBS:-$(nproc)}
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-8G}
# Depend mode: a miss takes the headers from the compiler's own dependency
# file instead of running the preprocessor a second time (a tenth of the
# compile time in a sample of cold compiles). CCACHE_NODEPEND turns it off.
[ -n "${CCACHE_NODEPEND:-}" ] || export CCACHE_DEPEND=1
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
# KX3_BUILD_TARGETS names the targets to build (the program's run builds
# only the program); trees that build only some runners (ThreadSanitizer)
# list them.
if [ -n "${KX3_BUILD_TARGETS:-}" ]; then
    # shellcheck disable=SC2086
    cmake --build "$dir" -j "$jobs" --target $KX3_BUILD_TARGETS
elif [ -f "$dir/only-targets.txt" ]; then
    mapfile -t only < <(grep -v '^$' "$dir/only-targets.txt" || true)
    [ "${#only[@]}" -gt 0 ] || { echo "$dir: nothing to build"; exit 0; }
    cmake --build "$dir" -j "$jobs" --target "${only[@]}"
else
    cmake --build "$dir" -j "$jobs"
fi
