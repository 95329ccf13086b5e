#!/usr/bin/env bash
# Fetches the menu fonts listed in assets/fonts/fonts.lock: pinned npm
# package tarballs, checked by sha256 and kept in the cache folder, and the
# font files taken from them, checked by sha256 again. Files already in place
# with the right checksum are left alone. KX3_NPM_REGISTRY names another
# registry (default the public one).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
checkout=$(cd "$here/.." && pwd)
lock="$checkout/assets/fonts/fonts.lock"
dest="$checkout/assets/fonts"
cache=${KX3_CACHE:-/var/cache/kx3dazura}/npm
registry=${KX3_NPM_REGISTRY:-https://registry.npmjs.org}

log() { printf 'fetch-assets: %s\n' "$*" >&2; }
sha() { sha256sum "$1" | cut -d' ' -f1; }

# The tarball name npm pack writes for a package and version.
tarball_name() {
    local name=${1#@}
    printf '%s-%s.tgz' "${name//\//-}" "$2"
}

declare -A versions sums
while read -r kind a b c _; do
    [ "$kind" = package ] || continue
    versions[$a]=$b
    sums[$a]=$c
done <"$lock"

# Makes sure the tarball of package $1 is in the cache, fetching it when not.
ensure_tarball() {
    local pkg=$1 ver=${versions[$1]} want=${sums[$1]} file
    file="$cache/$(tarball_name "$pkg" "$ver")"
    if [ -f "$file" ] && [ "$(sha "$file")" = "$want" ]; then
        printf '%s' "$file"
        return 0
    fi
    mkdir -p "$cache"
    local tmp
    tmp=$(mktemp -d "$checkout/.fetch.XXXXXX")
    trap 'rm -rf "$tmp"' RETURN
    log "fetching $pkg@$ver"
    local url got="$tmp/$(tarball_name "$pkg" "$ver")"
    url="$registry/$pkg/-/${pkg##*/}-$ver.tgz"
    # The registry serves each version's tarball at a fixed address; the pinned
    # checksum below is what makes it trusted. The host's curl when present,
    # else the build root's Python.
    if command -v curl >/dev/null; then
        curl -fsSL --retry 3 -o "$got" "$url" || rm -f "$got"
    else
        "$here/root.sh" exec python3 -c '
import shutil, sys, urllib.request
with urllib.request.urlopen(sys.argv[1], timeout=60) as r, open(sys.argv[2], "wb") as f:
    shutil.copyfileobj(r, f)' "$url" "/src/$(basename "$tmp")/$(basename "$got")" || rm -f "$got"
    fi
    if [ ! -f "$got" ]; then
        log "the registry gave no tarball for $pkg@$ver ($url)"
        return 1
    fi
    if [ "$(sha "$got")" != "$want" ]; then
        log "$pkg@$ver: checksum $(sha "$got") is not the pinned $want"
        return 1
    fi
    mv "$got" "$file.part" && mv "$file.part" "$file"
    printf '%s' "$file"
}

status=0
while read -r kind name pkg path want; do
    [ "$kind" = file ] || continue
    out="$dest/$name"
    if [ -f "$out" ] && [ "$(sha "$out")" = "$want" ]; then continue; fi
    tgz=$(ensure_tarball "$pkg") || { status=1; continue; }
    tar -xzf "$tgz" -O "package/$path" >"$out.part" 2>/dev/null || true
    if [ "$(sha "$out.part")" != "$want" ]; then
        log "$name: not found in $pkg with the pinned checksum"
        rm -f "$out.part"
        status=1
        continue
    fi
    mv "$out.part" "$out"
    log "installed $name"
done <"$lock"
exit $status
