#!/usr/bin/env bash
# The build root: a Debian unstable tree made with debootstrap, kept outside
# the checkout and entered with chroot inside a private mount namespace.
#
#   tools/root.sh ensure          make the root if the package list changed
#   tools/root.sh exec CMD...     run CMD in the root, the checkout at /src
#   tools/root.sh exec-host CMD   the same, with the host's home folders,
#                                 removable media, X server and sound
#                                 server visible
#   tools/root.sh path            print the root's folder
#   tools/root.sh remake          make the root again from today's archive
#
# KX3_CACHE (default /var/cache/kx3dazura) holds the roots, keyed by a hash
# of the package list and of this script, and the compiler cache.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
checkout=$(cd "$here/.." && pwd)
cache=${KX3_CACHE:-/var/cache/kx3dazura}
packages_file="$here/packages.txt"

log() { printf 'root: %s\n' "$*" >&2; }

need_root_user() {
    if [ "$(id -u)" != 0 ]; then
        log "this needs root (debootstrap, chroot and mounts)"
        exit 1
    fi
}

package_list() {
    sed -e 's/#.*//' -e 's/[[:space:]]//g' "$packages_file" | grep -v '^$' | sort -u
}

root_key() {
    { package_list; sed -n '/^# --- root recipe ---$/,/^# --- end of recipe ---$/p' "${BASH_SOURCE[0]}"; } \
        | sha256sum | cut -c1-16
}

root_dir() { printf '%s/root-%s' "$cache" "$(root_key)"; }

# The Debian mirror the host's own apt uses (deb822 .sources or one-line lists).
host_mirror() {
    local m=""
    if compgen -G "/etc/apt/sources.list.d/*.sources" >/dev/null; then
        m=$(awk '
            /^URIs:/ { uri=$2 }
            /^Suites:/ { for (i = 2; i <= NF; i++) if ($i !~ /security/) ok=1 }
            /^$/ { if (ok && uri != "") { print uri; exit } ok=0; uri="" }
            END { if (ok && uri != "") print uri }' /etc/apt/sources.list.d/*.sources | head -n1)
    fi
    if [ -z "$m" ] && [ -f /etc/apt/sources.list ]; then
        m=$(awk '$1 == "deb" && $0 !~ /security/ { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { print $i; exit } }' /etc/apt/sources.list)
    fi
    if [ -z "$m" ]; then
        log "no Debian mirror found in the host's apt sources"
        exit 1
    fi
    printf '%s' "$m"
}

# --- root recipe ---
make_root() {
    local final=$1 tmp="$1.new" mirror
    mirror=$(host_mirror)
    command -v debootstrap >/dev/null || {
        log "installing debootstrap on the host"
        DEBIAN_FRONTEND=noninteractive apt-get install -y debootstrap >/dev/null ||
            { apt-get update >/dev/null && DEBIAN_FRONTEND=noninteractive apt-get install -y debootstrap >/dev/null; }
    }
    rm -rf "$tmp"
    log "debootstrap sid into $tmp"
    debootstrap --variant=minbase sid "$tmp" "$mirror" >"$cache/debootstrap.log" 2>&1 || {
        tail -n 20 "$cache/debootstrap.log" >&2
        log "debootstrap failed (log: $cache/debootstrap.log)"
        exit 1
    }
    # The served snapshot is older than its Release files' validity.
    echo 'Acquire::Check-Valid-Until "false";' >"$tmp/etc/apt/apt.conf.d/99no-valid-until"
    echo 'APT::Install-Recommends "false";' >"$tmp/etc/apt/apt.conf.d/99no-recommends"
    # A root made for builds: dpkg need not sync each file it unpacks (a crash
    # mid-install leaves only the .new folder, made again from the start), and
    # manuals and package docs are never read here.
    printf '%s\n' force-unsafe-io >"$tmp/etc/dpkg/dpkg.cfg.d/90build-root"
    printf '%s\n' 'path-exclude=/usr/share/doc/*' 'path-exclude=/usr/share/man/*' 'path-exclude=/usr/share/info/*' \
        >>"$tmp/etc/dpkg/dpkg.cfg.d/90build-root"
    # The root holds Debian unstable as it stood this day; the test command
    # prints the day beside the versions of the packages that matter most.
    date -u +%Y-%m-%d >"$tmp/etc/kx3-root-made"
    cp /etc/resolv.conf "$tmp/etc/resolv.conf" 2>/dev/null || true
    mkdir -p "$tmp/src" "$tmp/ccache"
    log "installing $(package_list | wc -l) packages"
    # shellcheck disable=SC2046
    in_root "$tmp" "" env DEBIAN_FRONTEND=noninteractive sh -c \
        "apt-get update -q && apt-get install -y -q --no-install-recommends $(package_list | tr '\n' ' ') && apt-get clean" \
        >"$cache/install.log" 2>&1 || {
        tail -n 30 "$cache/install.log" >&2
        log "package install failed (log: $cache/install.log)"
        exit 1
    }
    mv "$tmp" "$final"
}
# --- end of recipe ---

# Runs a command in ROOT with the usual mounts; the mounts live in a private
# namespace and vanish with the command. SRC, when not empty, is bound at /src.
in_root() {
    local root=$1 src=$2
    shift 2
    unshare --mount --propagation private -- /bin/bash -s -- "$root" "$src" "$cache/ccache" "$@" <<'INNER'
set -e
root=$1 src=$2 ccache=$3
shift 3
mount --rbind /proc "$root/proc"
mount --rbind /dev "$root/dev"
mount --rbind /sys "$root/sys"
mkdir -p "$root/dev/shm" "$ccache"
mountpoint -q "$root/dev/shm" || mount -t tmpfs tmpfs "$root/dev/shm"
mount --bind "$ccache" "$root/ccache"
[ -z "$src" ] || mount --bind "$src" "$root/src"
# The shared folder beside the checkout (ThreadSanitizer suppressions, lobby notes).
if [ -n "$src" ] && [ -d "$src/../shared" ]; then
    mkdir -p "$root/shared"
    mount --bind "$src/../shared" "$root/shared"
fi
# For running the program: the user's folders and X server at their own paths.
if [ -n "${KX3_HOST_BINDS:-}" ]; then
    for d in /home /root /media /mnt /tmp/.X11-unix; do
        [ -d "$d" ] || continue
        mkdir -p "$root$d"
        mount --rbind "$d" "$root$d"
    done
fi
mkdir -p "$root/tmp" && chmod 1777 "$root/tmp"
# For running the program: the user's sound server (tools/sound-server.sh).
sound_env=()
if [ -n "${KX3_HOST_BINDS:-}" ] && [ -n "$src" ]; then
    . "$src/tools/sound-server.sh"
    sound_server_setup "$root"
fi
# The program's diagnostic and test switches, and SDL's own (SDL_VIDEO_DRIVER,
# SDL_AUDIO_DRIVER, SDL_RENDER_DRIVER...), pass through to the root; the test
# command clears SDL's for its own runs (tools/test-in-root.sh).
mapfile -t pass < <(env | grep -E '^(KX3_|KX_|KX2_|SDL_|MAME_LOG=)' || true)
exec chroot "$root" /usr/bin/env -i "${pass[@]}" "${sound_env[@]}" \
    HOME=/root PATH=/usr/local/bin:/usr/bin:/bin:/usr/local/sbin:/usr/sbin:/sbin \
    LANG=C.UTF-8 TERM="${TERM:-dumb}" CCACHE_DIR=/ccache CI="${CI:-}" \
    DISPLAY="${DISPLAY:-}" XAUTHORITY="${XAUTHORITY:-}" \
    "$@"
INNER
}

# While the root is made: the newest line of the step's log (debootstrap's
# own, then apt's), on one line that updates itself on a terminal, else a
# line every 30 s. The recipe above stays as it is: its text keys the root.
show_progress() {
    local tty=0 last="" line every=30 n=0
    [ -t 2 ] && tty=1 && every=2
    trap '[ "$tty" = 0 ] || printf "\r\033[K" >&2; exit 0' TERM
    while sleep 1; do
        n=$((n + 1))
        [ $((n % every)) = 0 ] || continue
        line=""
        for f in "$cache/install.log" "$cache/debootstrap.log"; do
            if [ -f "$f" ] && [ "$f" -nt "$cache/lock" ]; then
                line=$(tail -n 1 "$f" | tr -d '\r' | cut -c1-70)
                break
            fi
        done
        [ -n "$line" ] && [ "$line" != "$last" ] || continue
        last=$line
        if [ "$tty" = 1 ]; then
            printf '\r\033[Kroot: %s' "$line" >&2
        else
            printf 'root: %s\n' "$line" >&2
        fi
    done
}

ensure() {
    need_root_user
    mkdir -p "$cache"
    local dir
    dir=$(root_dir)
    [ -d "$dir" ] && return 0
    # One maker at a time: a second run waits, then finds the root made.
    exec 9>"$cache/lock"
    flock 9
    if [ ! -d "$dir" ]; then
        local t0=$SECONDS watcher
        log "making the build root once: Debian unstable with debootstrap, then $(package_list | wc -l) packages"
        log "(2 to 7 minutes, by the mirror and the disk; logs in $cache/debootstrap.log and install.log)"
        touch "$cache/lock"
        show_progress &
        watcher=$!
        # shellcheck disable=SC2064
        trap "kill $watcher 2>/dev/null" EXIT
        make_root "$dir"
        kill "$watcher" 2>/dev/null
        wait "$watcher" 2>/dev/null || true
        trap - EXIT
        log "made $dir in $((SECONDS - t0)) s"
        # Keep the two newest roots; older lists are gone for good. Each goes
        # aside under a name no `ensure` takes before it is removed: a root
        # still in use by another command keeps its mount points, and a
        # half-removed folder at the root's own name would pass for a root.
        ls -1dt "$cache"/root-* 2>/dev/null | grep -vE '\.(new|old|gone)$' | tail -n +3 |
            while read -r old; do
                mv "$old" "$old.gone" || true
            done
        rm -rf "$cache"/root-*.gone 2>/dev/null || true
    fi
    flock -u 9
}

# A new root from the archive as it stands today, in place of the current
# one (the packages are those of the list; their versions are today's).
remake() {
    need_root_user
    mkdir -p "$cache"
    exec 9>"$cache/lock"
    flock 9
    local dir
    dir=$(root_dir)
    if [ -d "$dir" ]; then
        log "moving the old root aside: $dir.old (removed once the new one is made)"
        rm -rf "$dir.old"
        mv "$dir" "$dir.old"
    fi
    flock -u 9
    ensure
    rm -rf "$dir.old"
}

case "${1:-}" in
ensure) ensure ;;
remake) remake ;;
path) root_dir; echo ;;
exec)
    shift
    ensure
    in_root "$(root_dir)" "$checkout" "$@"
    ;;
exec-host)
    shift
    ensure
    KX3_HOST_BINDS=1 in_root "$(root_dir)" "$checkout" "$@"
    ;;
*)
    echo "usage: tools/root.sh ensure | remake | path | exec CMD... | exec-host CMD..." >&2
    exit 2
    ;;
esac
