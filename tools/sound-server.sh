# The desktop's sound server for a program run inside the build root: its
# sockets made visible there and the environment that names them. Sourced
# (bash) by tools/root.sh for exec-host, which tools/run.sh uses, and by the
# sound server test, so that both take the same path:
#
#   sound_server_setup ROOT   finds the server, mounts its sockets under ROOT
#                             (the caller is in a mount namespace of its own),
#                             says on standard error what it found, and leaves
#                             the program's environment in sound_env
#
# Whose server: the user's own; run as root through sudo, the invoking user's
# (SUDO_UID), never root's. Their runtime folder is XDG_RUNTIME_DIR when that
# is a folder of theirs, else /run/user/UID. A socket is taken only when it is
# a socket owned by that user (no symbolic link), and it is checked again once
# mounted: the same file, not one put in its place meanwhile. PULSE_SERVER's
# unix sockets are checked the same way; its network addresses pass as they
# are. Nothing found: nothing is mounted or passed, and SDL's drivers find no
# server (ALSA's default device then).
#
# Inside the root the sockets sit in a small memory folder at the runtime
# folder's own path (XDG_RUNTIME_DIR there): "pulse/native", "pipewire-0",
# PULSE_SERVER's sockets as "pulse/server-N" (PULSE_SERVER then names those),
# and under sudo a copy of the user's PulseAudio cookie as "pulse/cookie"
# (PULSE_COOKIE, read as that user): a PulseAudio server lets in the
# processes of its own user and those that show its cookie, and the program
# runs as root.

# Where the users' runtime folders are (the test points this elsewhere).
sound_user_runtime_base=/run/user

# "OWNER DEVICE:INODE TYPE" of a path itself (a link is not followed).
sound_stat() { stat -c '%u %d:%i %F' -- "$1" 2>/dev/null; }

# Whether PATH is a KIND ("socket", "file") of user UID; its DEVICE:INODE in
# sound_found_id.
sound_owned() {
    local path=$1 uid=$2 kind=$3 owner id type
    sound_found_id=""
    [[ $path == /* ]] || return 1
    read -r owner id type <<<"$(sound_stat "$path")" || return 1
    [ "$owner" = "$uid" ] || return 1
    case "$kind:$type" in
    socket:socket | file:"regular file" | file:"regular empty file") ;;
    *) return 1 ;;
    esac
    sound_found_id=$id
}

# Whether PATH is a folder (no link) of user UID.
sound_folder_of() {
    local owner id type
    [[ $1 == /* ]] || return 1
    read -r owner id type <<<"$(sound_stat "$1")" || return 1
    [ "$owner" = "$2" ] && [ "$type" = directory ]
}

sound_note() { sound_notes+=("$*"); }

# Takes PATH (a KIND of the server's user) for NAME in the folder inside the
# root; WHAT names it in the notes. A path that is not there is passed over
# quietly; one that is there but not the user's is left alone, with a note.
sound_take() {
    local path=$1 name=$2 kind=$3 what=$4
    if ! sound_owned "$path" "$sound_uid" "$kind"; then
        [ ! -e "$path" ] && [ ! -L "$path" ] ||
            sound_note "$what $path is not a $kind of user $sound_uid: left alone"
        return 1
    fi
    sound_src+=("$path")
    sound_dst+=("$name")
    sound_ids+=("$sound_found_id")
    sound_kinds+=("$kind")
    return 0
}

# Decides what to take, from the environment: fills sound_src, sound_dst,
# sound_ids and sound_kinds (what to mount), sound_env and sound_notes.
sound_server_plan() {
    sound_src=() sound_dst=() sound_ids=() sound_kinds=() sound_env=() sound_notes=()
    local me rt="" given=${XDG_RUNTIME_DIR:-} pulse=0
    me=$(id -u)
    sound_uid=$me
    if [ "$me" = 0 ] && [[ ${SUDO_UID:-} =~ ^[1-9][0-9]*$ ]]; then
        sound_uid=$SUDO_UID
    fi
    if [ -n "$given" ] && ! sound_folder_of "$given" "$sound_uid"; then
        sound_note "XDG_RUNTIME_DIR $given is not a folder of user $sound_uid: not used"
        given=""
    fi
    [ -n "$given" ] || given=$sound_user_runtime_base/$sound_uid
    ! sound_folder_of "$given" "$sound_uid" || rt=$given
    # The folder inside the root: the runtime folder's own path.
    sound_rt=${rt:-$sound_user_runtime_base/$sound_uid}
    if [ -n "$rt" ] && sound_take "$rt/pulse/native" pulse/native socket "the PulseAudio server"; then
        pulse=1
        sound_note "the PulseAudio server at $rt/pulse/native"
    fi
    local pw_dir=$rt
    if [ -n "${PIPEWIRE_RUNTIME_DIR:-}" ]; then
        pw_dir=""
        if sound_folder_of "$PIPEWIRE_RUNTIME_DIR" "$sound_uid"; then
            pw_dir=$PIPEWIRE_RUNTIME_DIR
        else
            sound_note "PIPEWIRE_RUNTIME_DIR $PIPEWIRE_RUNTIME_DIR is not a folder of user $sound_uid: not used"
        fi
    fi
    if [ -n "$pw_dir" ] && sound_take "$pw_dir/pipewire-0" pipewire-0 socket "the PipeWire server"; then
        sound_note "the PipeWire server at $pw_dir/pipewire-0"
        [ -z "${PIPEWIRE_RUNTIME_DIR:-}" ] || sound_env+=("PIPEWIRE_RUNTIME_DIR=$sound_rt")
    fi
    if [ -n "${PULSE_SERVER+set}" ]; then
        # Words of addresses, each "unix:PATH", a PATH or a network address,
        # perhaps after a "{machine id}"; a word is never run or expanded.
        local words=() kept=() word head rest path n=0
        read -r -a words <<<"$PULSE_SERVER" || true
        for word in "${words[@]}"; do
            head="" rest=$word
            if [[ $rest == \{*\}* ]]; then
                head=${rest%%\}*}\}
                rest=${rest#*\}}
            fi
            case $rest in
            unix:*) path=${rest#unix:} ;;
            /*) path=$rest ;;
            *)
                kept+=("$word")
                pulse=1
                sound_note "PULSE_SERVER's server at $rest (through the network)"
                continue
                ;;
            esac
            if [ "$pulse" = 1 ] && [ "$path" = "$rt/pulse/native" ]; then
                kept+=("${head}unix:$sound_rt/pulse/native")
                continue
            fi
            n=$((n + 1))
            if sound_take "$path" "pulse/server-$n" socket "PULSE_SERVER's server"; then
                kept+=("${head}unix:$sound_rt/pulse/server-$n")
                pulse=1
                sound_note "PULSE_SERVER's server at $path"
            elif [ ! -e "$path" ]; then
                sound_note "PULSE_SERVER's server $path is not there: left out"
            fi
        done
        if ((${#kept[@]})); then
            sound_env+=("PULSE_SERVER=${kept[*]}")
        else
            sound_note "PULSE_SERVER names no server the root can reach: left out"
        fi
    fi
    # A PulseAudio server asks a client of another user for its cookie.
    if [ "$sound_uid" != "$me" ] && [ "$pulse" = 1 ]; then
        local cookie home
        cookie=${PULSE_COOKIE:-}
        if [ -z "$cookie" ]; then
            home=$(getent passwd "$sound_uid" | cut -d: -f6) || true
            [ -z "$home" ] || cookie=$home/.config/pulse/cookie
        fi
        if [ -n "$cookie" ] && sound_take "$cookie" pulse/cookie file "the PulseAudio cookie"; then
            sound_env+=("PULSE_COOKIE=$sound_rt/pulse/cookie")
            sound_note "the PulseAudio cookie of user $sound_uid: $cookie"
        fi
    fi
    if ((${#sound_src[@]})); then
        sound_env+=("XDG_RUNTIME_DIR=$sound_rt")
    elif [ -n "$rt" ]; then
        sound_note "no sound server in $rt (no pulse/native, no pipewire-0): SDL plays through ALSA's default device"
    else
        sound_note "no runtime folder of user $sound_uid ($sound_rt): SDL plays through ALSA's default device"
    fi
}

# Mounts what the plan took under ROOT: a memory folder at the runtime
# folder's path, each socket bound into it. A socket that is not the file the
# plan checked once it is mounted (another put in its place meanwhile) undoes
# it all: no server, no environment. The cookie is a copy, read as its user
# (PulseAudio's client opens its cookie for writing, which a read-only mount
# refuses): the program gets nothing that user could not read.
sound_server_mount() {
    local root=$1 i dst owner id type
    ((${#sound_src[@]})) || return 0
    if ! mkdir -p "$root$sound_rt" || ! mount -t tmpfs -o mode=0700,size=64k kx3-sound "$root$sound_rt"; then
        sound_note "couldn't make $sound_rt inside the root: no sound server this run"
        sound_env=()
        return 0
    fi
    for i in "${!sound_src[@]}"; do
        dst=$root$sound_rt/${sound_dst[i]}
        mkdir -p -m 0700 "${dst%/*}"
        if [ "${sound_kinds[i]}" = file ]; then
            (umask 077 && setpriv --reuid="$sound_uid" --regid="$(stat -c %g -- "${sound_src[i]}")" --clear-groups \
                head -c 4096 -- "${sound_src[i]}" >"$dst") && continue
            sound_note "couldn't read ${sound_src[i]} as user $sound_uid: the server may refuse the program"
            rm -f -- "$dst"
            local e kept=()
            for e in "${sound_env[@]}"; do
                [[ $e == PULSE_COOKIE=* ]] || kept+=("$e")
            done
            sound_env=("${kept[@]}")
            continue
        fi
        : >"$dst"
        if mount --bind "${sound_src[i]}" "$dst"; then
            read -r owner id type <<<"$(sound_stat "$dst")" || true
            [ "$owner" = "$sound_uid" ] && [ "$id" = "${sound_ids[i]}" ] && continue
        fi
        sound_note "${sound_src[i]} changed while it was being made visible: no sound server this run"
        umount -R "$root$sound_rt"
        sound_env=()
        return 0
    done
}

# The plan and the mounts, with a line on standard error for each note.
sound_server_setup() {
    sound_server_plan
    sound_server_mount "$1"
    local line
    for line in "${sound_notes[@]}"; do
        printf 'sound: %s\n' "$line" >&2
    done
}
