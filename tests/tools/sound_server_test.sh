#!/usr/bin/env bash
# tools/sound-server.sh, the path tools/run.sh takes to the user's sound
# server, run as root in a mount namespace of the test's own:
#
#   sound_server_test.sh plan SOURCE
#       what is taken from which environment: whose server (sudo's user, not
#       root), the owners checked, PULSE_SERVER never run, and a socket put in
#       place of the one checked refused once mounted
#   sound_server_test.sh play SOURCE PROGRAM DEMO_SETS
#       the program on the demo sets in a view of this root that sees no
#       server of its own, through the same setup: without a server, SDL's
#       alsa driver, as before; with a PulseAudio server of the test's own,
#       its stream is on the server and carries the demo's sound, and the log
#       names SDL's pulseaudio driver; and so through sudo with a server of
#       the user's, root's own still running
#
# Without root, unshare or (for play) the PulseAudio server and its tools it
# fails inside the test command (KX3_TEST_STRICT=1) and skips elsewhere.
set -euo pipefail
mode=$1 source=$2
shift 2

missing() {
    if [ "${KX3_TEST_STRICT:-}" = 1 ]; then
        echo "FAIL: $* (KX3_TEST_STRICT=1: a missing part fails)"
        exit 1
    fi
    echo "skipped: $*"
    exit 77
}
fail() {
    echo "FAIL: $*"
    exit 1
}

[ "$(id -u)" = 0 ] || missing "this needs root (mounts in a namespace of its own)"
for tool in unshare mount python3; do
    command -v "$tool" >/dev/null || missing "no $tool"
done
# Everything mounted below lives in a mount namespace of this test's own.
if [ -z "${KX3_SOUND_TEST_NS:-}" ]; then
    KX3_SOUND_TEST_NS=1 exec unshare --mount --propagation unchanged -- "$0" "$mode" "$source" "$@"
fi
scratch=$(mktemp -d /tmp/kx3-sound-test.XXXXXX)
cleanup_more=()
cleanup() {
    local c
    for c in "${cleanup_more[@]}"; do eval "$c" || true; done
    umount -R "$scratch" 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT
# The scratch folder's mounts stay in this namespace even where the host's
# root is a shared mount (a run outside the build root).
mount --bind "$scratch" "$scratch"
mount --make-rprivate "$scratch"
# shellcheck source=../../tools/sound-server.sh
. "$source/tools/sound-server.sh"

# A socket at PATH (made by a process that has gone: the file stays), owned
# by UID.
socket_at() {
    mkdir -p "$(dirname "$1")"
    python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$1"
    chown "${2:-0}" "$1"
}
folder_of() {
    mkdir -p "$2"
    chmod 0700 "$2"
    chown "$1" "$2"
}

# ---- plan ------------------------------------------------------------------
# Each case makes its files under $d and sets its environment in a subshell;
# the plan's mounts and environment, one line each, must be the case's own.
# Users 4242 (the one who ran sudo) and 4243 (another) have no names here.
plan_lines() {
    local i
    for i in "${!sound_src[@]}"; do
        echo "bind ${sound_src[i]} ${sound_dst[i]}"
    done
    for i in "${sound_env[@]}"; do
        echo "env $i"
    done
}

case_own_pulse() {
    folder_of 0 "$d/rt"
    socket_at "$d/rt/pulse/native"
    export XDG_RUNTIME_DIR=$d/rt
    want="bind $d/rt/pulse/native pulse/native
env XDG_RUNTIME_DIR=$d/rt"
}
case_own_both_servers() {
    folder_of 0 "$d/rt"
    socket_at "$d/rt/pulse/native"
    socket_at "$d/rt/pipewire-0"
    export XDG_RUNTIME_DIR=$d/rt
    want="bind $d/rt/pulse/native pulse/native
bind $d/rt/pipewire-0 pipewire-0
env XDG_RUNTIME_DIR=$d/rt"
}
case_no_server() {
    folder_of 0 "$d/rt"
    export XDG_RUNTIME_DIR=$d/rt
    want=""
    want_note="SDL plays through ALSA's default device"
}
case_own_runtime_folder_by_uid() {
    folder_of 0 "$d/users/0"
    socket_at "$d/users/0/pipewire-0"
    want="bind $d/users/0/pipewire-0 pipewire-0
env XDG_RUNTIME_DIR=$d/users/0"
}
# sudo: root's own runtime folder (XDG_RUNTIME_DIR kept or set for root) is
# not the one: the user's is, with the user's cookie for the server.
case_sudo_takes_the_users_server() {
    folder_of 0 "$d/rootrt"
    socket_at "$d/rootrt/pulse/native"
    folder_of 4242 "$d/users/4242"
    socket_at "$d/users/4242/pulse/native" 4242
    mkdir -p "$d/home"
    echo cookie >"$d/home/cookie"
    chown 4242 "$d/home/cookie"
    export XDG_RUNTIME_DIR=$d/rootrt SUDO_UID=4242 PULSE_COOKIE=$d/home/cookie
    want="bind $d/users/4242/pulse/native pulse/native
bind $d/home/cookie pulse/cookie
env PULSE_COOKIE=$d/users/4242/pulse/cookie
env XDG_RUNTIME_DIR=$d/users/4242"
}
case_sudo_keeps_the_users_folder() {
    folder_of 4242 "$d/elsewhere"
    socket_at "$d/elsewhere/pipewire-0" 4242
    export XDG_RUNTIME_DIR=$d/elsewhere SUDO_UID=4242
    want="bind $d/elsewhere/pipewire-0 pipewire-0
env XDG_RUNTIME_DIR=$d/elsewhere"
}
case_sudo_another_users_socket() {
    folder_of 4242 "$d/users/4242"
    socket_at "$d/users/4242/pulse/native" 4243
    export SUDO_UID=4242
    want=""
    want_note="is not a socket of user 4242: left alone"
}
case_sudo_link_to_roots_socket() {
    folder_of 0 "$d/rootrt"
    socket_at "$d/rootrt/pulse/native"
    folder_of 4242 "$d/users/4242"
    ln -s "$d/rootrt" "$d/users/4242/pulse"
    ln -s "$d/rootrt/pulse/native" "$d/users/4242/pipewire-0"
    export SUDO_UID=4242
    want=""
    want_note="is not a socket of user 4242: left alone"
}
case_sudo_runtime_folder_a_link() {
    folder_of 4242 "$d/real"
    socket_at "$d/real/pulse/native" 4242
    mkdir -p "$d/users"
    ln -s "$d/real" "$d/users/4242"
    export SUDO_UID=4242
    want=""
    want_note="no runtime folder of user 4242"
}
case_pulse_server_by_network() {
    export PULSE_SERVER="tcp:localhost:4713 {0123abcd}tcp6:[::1]:4713"
    want="env PULSE_SERVER=tcp:localhost:4713 {0123abcd}tcp6:[::1]:4713"
}
case_pulse_server_socket_elsewhere() {
    folder_of 0 "$d/rt"
    socket_at "$d/there/sock"
    export XDG_RUNTIME_DIR=$d/rt PULSE_SERVER="{0123abcd}unix:$d/there/sock"
    want="bind $d/there/sock pulse/server-1
env PULSE_SERVER={0123abcd}unix:$d/rt/pulse/server-1
env XDG_RUNTIME_DIR=$d/rt"
}
case_pulse_server_names_the_runtime_folders() {
    folder_of 0 "$d/rt"
    socket_at "$d/rt/pulse/native"
    export XDG_RUNTIME_DIR=$d/rt PULSE_SERVER="$d/rt/pulse/native"
    want="bind $d/rt/pulse/native pulse/native
env PULSE_SERVER=unix:$d/rt/pulse/native
env XDG_RUNTIME_DIR=$d/rt"
}
case_pulse_server_another_users_socket() {
    socket_at "$d/there/sock" 4243
    export PULSE_SERVER="unix:$d/there/sock"
    want=""
    want_note="is not a socket of user 0: left alone"
}
# The variable's text is a value: nothing in it runs.
case_pulse_server_never_runs() {
    touch "$d/a-file"
    export PULSE_SERVER="unix:/x\$(touch $d/ran) tcp:\`touch $d/ran\`;x *"
    want="env PULSE_SERVER=tcp:\`touch *"
    want_absent=$d/ran
}
case_pipewire_runtime_dir() {
    folder_of 0 "$d/pw"
    socket_at "$d/pw/pipewire-0"
    export PIPEWIRE_RUNTIME_DIR=$d/pw
    want="bind $d/pw/pipewire-0 pipewire-0
env PIPEWIRE_RUNTIME_DIR=$d/users/0
env XDG_RUNTIME_DIR=$d/users/0"
}

run_plan_cases() {
    local failed=0 name got
    for name in $(declare -F | awk '$3 ~ /^case_/ { print $3 }'); do
        d=$scratch/$name
        mkdir -p "$d"
        if ! got=$(
            cd "$d"
            unset XDG_RUNTIME_DIR PULSE_SERVER PIPEWIRE_RUNTIME_DIR SUDO_UID PULSE_COOKIE
            want="" want_note="" want_absent=""
            "$name"
            sound_user_runtime_base=$d/users
            sound_server_plan
            got=$(plan_lines)
            ok=1
            [ "$got" = "$want" ] || ok=0
            if [ -n "$want_note" ] && [[ "$(printf '%s\n' "${sound_notes[@]}")" != *"$want_note"* ]]; then
                ok=0
            fi
            if [ -n "$want_absent" ] && compgen -G "$want_absent*" >/dev/null; then
                ok=0
                echo "something in PULSE_SERVER ran: $(compgen -G "$want_absent*")"
            fi
            if [ "$ok" = 0 ]; then
                printf 'wanted:\n%s\ngot:\n%s\n' "$want" "$got"
                [ -z "$want_note" ] || printf 'and a note with: %s\n' "$want_note"
                printf 'notes:\n'
                printf '  %s\n' "${sound_notes[@]}"
                exit 1
            fi
        ); then
            echo "FAIL: ${name#case_}"
            echo "$got" | sed 's/^/    /'
            failed=1
        else
            echo "ok: ${name#case_}"
        fi
    done
    return $failed
}

# The mounts: a socket made visible is the very file the plan checked (its
# device and inode inside the root), and another user's socket put in place
# of the checked one between the plan and the mount undoes it all; the cookie
# is a copy, read as its user, so a file of root's put in its place is not.
run_mount_cases() {
    local d=$scratch/mounts root
    root=$d/root
    mkdir -p "$root"
    # The user reaches their own files.
    chmod 0755 "$scratch" "$d"
    folder_of 0 "$d/rt"
    socket_at "$d/rt/pulse/native"
    socket_at "$d/rt/pipewire-0"
    folder_of 4242 "$d/users/4242"
    socket_at "$d/users/4242/pulse/native" 4242
    echo cookie >"$d/cookie"
    chown 4242 "$d/cookie"
    (
        unset PULSE_SERVER PIPEWIRE_RUNTIME_DIR SUDO_UID PULSE_COOKIE
        export XDG_RUNTIME_DIR=$d/rt
        sound_server_plan
        sound_server_mount "$root"
        for f in pulse/native pipewire-0; do
            [ "$(stat -c %d:%i "$root$d/rt/$f")" = "$(stat -c %d:%i "$d/rt/$f")" ] ||
                fail "mounts: $f inside the root is not the server's socket"
        done
        [ "$(stat -c %a "$root$d/rt")" = 700 ] || fail "mounts: the folder inside the root is not the user's alone"
        umount -R "$root$d/rt"
        echo "ok: mounts: the sockets themselves"

        # Between the check and the mount the user's socket becomes a link to
        # another user's.
        socket_at "$d/theirs" 4243
        sound_server_plan
        ln -s "$d/theirs" "$d/rt/pulse/link"
        mv -T "$d/rt/pulse/link" "$d/rt/pulse/native"
        sound_server_mount "$root"
        [ ${#sound_env[@]} = 0 ] || fail "mounts: a socket put in place of the checked one was taken: ${sound_env[*]}"
        [[ "${sound_notes[*]}" == *"changed while it was being made visible"* ]] ||
            fail "mounts: no note of the changed socket: ${sound_notes[*]}"
        ! mountpoint -q "$root$d/rt" || fail "mounts: left mounted after a changed socket"
        echo "ok: mounts: another user's socket put in place of the checked one"
    ) || return 1
    (
        unset PULSE_SERVER PIPEWIRE_RUNTIME_DIR XDG_RUNTIME_DIR
        export SUDO_UID=4242 PULSE_COOKIE=$d/cookie
        sound_user_runtime_base=$d/users
        sound_server_plan
        sound_server_mount "$root"
        [ "$(cat "$root$d/users/4242/pulse/cookie")" = cookie ] || fail "mounts: the cookie is not there"
        [[ " ${sound_env[*]} " == *" PULSE_COOKIE=$d/users/4242/pulse/cookie "* ]] ||
            fail "mounts: PULSE_COOKIE does not name the cookie: ${sound_env[*]}"
        echo changed >"$root$d/users/4242/pulse/cookie"
        [ "$(cat "$d/cookie")" = cookie ] || fail "mounts: the user's cookie changed"
        umount -R "$root$d/users/4242"
        echo "ok: mounts: a copy of the user's cookie"

        # Between the check and the copy the cookie becomes a link to a file
        # only root may read.
        echo secret >"$d/roots"
        chmod 0600 "$d/roots"
        sound_server_plan
        ln -s "$d/roots" "$d/link"
        mv -T "$d/link" "$d/cookie"
        sound_server_mount "$root" 2>/dev/null
        ! grep -rqs secret "$root$d/users/4242" || fail "mounts: root's file was copied as the cookie"
        [[ " ${sound_env[*]}" != *" PULSE_COOKIE="* ]] || fail "mounts: PULSE_COOKIE names a cookie not copied"
        umount -R "$root$d/users/4242"
        echo "ok: mounts: a file of root's put in place of the cookie"
    ) || return 1
}

# ---- play ------------------------------------------------------------------
# Two servers of the test's own: root's, and that of user 4242 (who ran sudo,
# in the last run), each with a sink that plays into nothing but its monitor,
# at the program's own rate.
user=4242
# The start of a command run on WHO's side ("root" or "user"): its
# environment and its user, in the array side.
server_side() {
    if [ "$1" = root ]; then
        side=(env -i PATH="$PATH" HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/run")
    else
        side=(env -i PATH="$PATH" HOME="$scratch/home-$user" XDG_RUNTIME_DIR="$scratch/users/$user"
            setpriv --reuid="$user" --regid="$user" --clear-groups)
    fi
}
# Runs a command as a client of WHO's server.
on_server() {
    local side
    server_side "$1"
    shift
    "${side[@]}" "$@"
}

# Starts WHO's server and waits until it answers; it ends with the test.
start_server() {
    local who=$1 pid tries side
    server_side "$who"
    "${side[@]}" setpriv --pdeathsig TERM pulseaudio -n --daemonize=no --use-pid-file=no --exit-idle-time=-1 \
        --realtime=no --high-priority=no -L "module-null-sink sink_name=kx3_test rate=44100" \
        -L module-native-protocol-unix >"$scratch/server-$who.txt" 2>&1 &
    pid=$!
    cleanup_more+=("kill $pid; wait $pid")
    # The limit only ends a run that never gets there.
    for ((tries = 0; ; tries++)); do
        on_server "$who" pactl info >/dev/null 2>&1 && return 0
        kill -0 "$pid" 2>/dev/null || {
            cat "$scratch/server-$who.txt"
            fail "$who's PulseAudio server did not start"
        }
        [ "$tries" -lt 1200 ] || fail "$who's PulseAudio server did not answer in two minutes"
        sleep 0.1
    done
}

# Runs PROGRAM on the demo sets in a view of this root (all of it, bound at
# $scratch/view) that sees none of the servers' runtime folders, as a root
# made by debootstrap would not, with the sound set up as tools/root.sh does
# it. KX3_QUIT_AFTER is the first argument, then the SUDO_UID to run with
# (none: empty). XDG_RUNTIME_DIR is root's folder either way, as sudo may
# leave it. Its process id in program_pid, the setup's lines in
# $scratch/setup.txt; it ends with the test, however that ends.
start_in_view() {
    local quit_after=$1 sudo_uid=$2
    mkdir -p "$scratch/view" "$scratch/data"
    rm -f "$scratch/data/log.txt"
    (
        export XDG_RUNTIME_DIR=$scratch/run
        unset PULSE_SERVER PIPEWIRE_RUNTIME_DIR SUDO_UID PULSE_COOKIE
        [ -z "$sudo_uid" ] || export SUDO_UID=$sudo_uid
        exec setpriv --pdeathsig TERM unshare --mount --propagation unchanged -- bash -c '
            set -e
            source=$1 scratch=$2 program=$3 demo=$4 quit_after=$5
            view=$scratch/view
            mount --rbind / "$view"
            mount --make-rprivate "$view"
            mount -t tmpfs -o mode=0700 hidden "$view$scratch/run"
            mount -t tmpfs -o mode=0700 hidden "$view$scratch/users"
            # The user who ran sudo, as the system knows them (here only).
            mount --bind "$scratch/passwd" /etc/passwd
            . "$source/tools/sound-server.sh"
            sound_user_runtime_base=$scratch/users
            sound_server_setup "$view" 2>"$scratch/setup.txt"
            exec chroot "$view" /usr/bin/env -i "${sound_env[@]}" HOME=/root PATH=/usr/bin:/bin \
                LANG=C.UTF-8 DISPLAY="${DISPLAY:-}" XAUTHORITY="${XAUTHORITY:-}" \
                KX3_DATA="$scratch/data" KX3_QUIT_AFTER="$quit_after" "$program" --roms "$demo"
        ' view "$source" "$scratch" "$program" "$demo" "$quit_after"
    ) >"$scratch/program.txt" 2>&1 &
    program_pid=$!
}

show_program() {
    echo "--- the setup's lines:"
    cat "$scratch/setup.txt" 2>/dev/null || true
    echo "--- the program's output and log:"
    cat "$scratch/program.txt" "$scratch/data/log.txt" 2>/dev/null | tail -n 60 || true
}

# Whether the program's stream is among WHO's server's sink inputs.
program_stream() {
    on_server "$1" pactl list sink-inputs 2>/dev/null | grep -q 'application.process.binary = "kx3dazura"'
}

# One second of WHO's sink's monitor (44,100 stereo frames of 16 bits,
# counted in bytes, not in time): its loudness (RMS) and how much of it is
# the demo's boot jingle, a note at 44,100 / 32 Hz (the sound driver's
# 32-sample wave at octave 0), against the same note a semitone up.
second_of_monitor() {
    on_server "$1" parec --device=kx3_test.monitor --raw --format=s16le --rate=44100 --channels=2 \
        --latency-msec=50 2>/dev/null | head -c 176400 >"$scratch/second.raw" || true
    python3 - "$scratch/second.raw" <<'PY'
import array, math, sys
a = array.array("h")
with open(sys.argv[1], "rb") as f:
    a.frombytes(f.read())
mono = [(a[i] + a[i + 1]) / 2 for i in range(0, len(a) - 1, 2)]
if len(mono) < 44100:
    print(f"short {len(mono)}")
    sys.exit()
rms = math.sqrt(sum(x * x for x in mono) / len(mono))
def tone(hz):
    w = 2 * math.pi * hz / 44100
    c = 2 * math.cos(w)
    s1 = s2 = 0.0
    for x in mono:
        s1, s2 = x + c * s1 - s2, s1
    return math.sqrt(max(s1 * s1 + s2 * s2 - c * s1 * s2, 0)) * 2 / len(mono)
print(f"{rms:.1f} {tone(1378.125):.1f} {tone(1378.125 * 1.059463):.1f}")
PY
}

# The program through the setup with WHO's server running (and SUDO_UID
# SUDO, or none): its stream on that server, carrying the demo's jingle, the
# log naming SDL's pulseaudio driver, and a clean end when asked to quit. The
# folder of the server the setup must name is the third argument.
play_through() {
    local who=$1 sudo_uid=$2 folder=$3 tries
    start_in_view 1000000 "$sudo_uid"
    cleanup_more=("kill $program_pid; wait $program_pid" "${cleanup_more[@]}")
    # Waits for the stream, then for a second of sound; the limits only end a
    # run that never gets there.
    for ((tries = 0; ; tries++)); do
        program_stream "$who" && break
        # The program opened its sound elsewhere: no stream will come.
        if grep -qE '^(audio driver: |no audio: )' "$scratch/data/log.txt" 2>/dev/null &&
            ! grep -q '^audio driver: pulseaudio$' "$scratch/data/log.txt"; then
            show_program
            fail "$who: the program did not take the server: $(grep -E '^(audio driver|no audio): ' "$scratch/data/log.txt")"
        fi
        kill -0 "$program_pid" 2>/dev/null || {
            show_program
            fail "$who: the program ended before its stream was on the server"
        }
        [ "$tries" -lt 3000 ] || {
            show_program
            fail "$who: no stream of the program on the server in five minutes"
        }
        sleep 0.1
    done
    grep -q "the PulseAudio server at $folder/pulse/native" "$scratch/setup.txt" || {
        show_program
        fail "$who: the setup did not name the server in $folder"
    }
    echo "ok: $who: the program's stream is on the server"
    local second rms jingle beside heard=0
    for ((tries = 0; tries < 120; tries++)); do
        second=$(second_of_monitor "$who")
        read -r rms jingle beside <<<"$second"
        if [ "$rms" != short ] &&
            python3 -c "import sys; sys.exit(not ($rms > 100 and $jingle > 0.1 * $rms and $beside < 0.1 * $jingle))"; then
            heard=1
            break
        fi
        kill -0 "$program_pid" 2>/dev/null || break
    done
    [ "$heard" = 1 ] || {
        show_program
        fail "$who: the monitor never carried the demo's jingle (last second: RMS, jingle, a semitone up: $second)"
    }
    echo "ok: $who: the stream carries the demo's jingle (a second of the monitor: RMS $rms, the jingle's note $jingle, a semitone up $beside)"
    [ "$who" = root ] || ! program_stream root || fail "$who: the program's stream is on root's server too"
    kill -TERM "$program_pid"
    local status=0
    wait "$program_pid" || status=$?
    cleanup_more=("${cleanup_more[@]:1}")
    grep -q '^audio driver: pulseaudio$' "$scratch/data/log.txt" || {
        show_program
        fail "$who: the log does not name SDL's pulseaudio driver"
    }
    [ "$status" = 0 ] || {
        show_program
        fail "$who: the program ended with status $status when asked to quit"
    }
    echo "ok: $who: the log names SDL's pulseaudio driver"
}

run_play() {
    program=$1 demo=$2
    for tool in pulseaudio pactl parec chroot setpriv; do
        command -v "$tool" >/dev/null || missing "no $tool (packages pulseaudio, pulseaudio-utils)"
    done
    [ -x "$program" ] || fail "no program at $program"
    [ -f "$demo/kx3.zip" ] || fail "no demo sets in $demo"
    [ -n "${DISPLAY:-}" ] || missing "no X server (DISPLAY is not set)"
    # The user's folders: their server's and their home, where it keeps its
    # cookie.
    chmod 0755 "$scratch"
    folder_of 0 "$scratch/run"
    mkdir -p "$scratch/home"
    folder_of "$user" "$scratch/users/$user"
    chmod 0755 "$scratch/users"
    folder_of "$user" "$scratch/home-$user"
    { cat /etc/passwd; echo "kx3-sound-test:x:$user:$user::$scratch/home-$user:/bin/false"; } >"$scratch/passwd"

    # Without a server: nothing is set up, and SDL takes ALSA's default device
    # as the program always did in the root.
    start_in_view 30 ""
    wait "$program_pid" || {
        show_program
        fail "no server: the program ended with status $?"
    }
    grep -q "no sound server in $scratch/run" "$scratch/setup.txt" || {
        show_program
        fail "no server: the setup did not say it found none"
    }
    grep -q '^audio driver: alsa$' "$scratch/data/log.txt" || {
        show_program
        fail "no server: the log does not name SDL's alsa driver"
    }
    echo "ok: without a server, SDL's alsa driver"

    start_server root
    play_through root "" "$scratch/run"
    # Through sudo, root's server still running and root's XDG_RUNTIME_DIR
    # left: the user's server is the one, reached with their cookie.
    start_server user
    play_through user "$user" "$scratch/users/$user"
}

case $mode in
plan)
    run_plan_cases
    run_mount_cases
    ;;
play) run_play "$@" ;;
*) fail "usage: sound_server_test.sh plan SOURCE | play SOURCE PROGRAM DEMO_SETS" ;;
esac
