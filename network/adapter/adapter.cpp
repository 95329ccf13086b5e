/*
 * Starts a match by checking a start blob, loading it into the board and powering the board on
 * twice, then runs, saves and restores that match frame by frame. The frame number travels behind
 * the board's own state in each save, so a rollback brings both back together. Sound bytes are
 * taken once per frame: the sound_taken flag tells advance whether a hook already asked for them
 * while the frame ran. The wait_idle hook, when set, runs before board state is copied or
 * replaced.
 */
#include "network/adapter/adapter.h"

#include <cstring>

#include "board/guest_memory.h"
#include "board/halden.h"
#include "board/profile.h"
#include "network/adapter/input_pack.h"
#include "network/adapter/start_blob.h"
#include "network/session/hash.h"

namespace kx3net {

namespace {

// The label every release of the online build shares; the snapshot format of
// a watcher's copy must name the same one.
constexpr const char* snap_version = "v0.1.7-online-preview";

bool backup_inside(const hdn::Halden& board, uint64_t offset) { return hdn::guest_holds(board.backup, offset); }

void set_backup_byte(hdn::Halden& board, uint64_t offset, uint8_t v) { hdn::guest_write(board.backup, offset, 1, v); }

}  // namespace

// Two boards that differ in set name or memory size hash different texts: set "abc" with 16 and 8
// bytes gives "kx3|v0.1.7-online-preview|abc|2|16|8|8".
uint32_t snap_format_of(const std::string& set, size_t ram_bytes, size_t backup_bytes)
{
    const std::string text = std::string("kx3|") + snap_version + "|" + set + "|2|" + std::to_string(ram_bytes) +
                              "|" + std::to_string(backup_bytes) + "|8";
    uint32_t h = 0x811C9DC5u;
    // Read as unsigned, so a byte of 0x80 or more is not sign-extended into the upper bits of the
    // xor.
    for (unsigned char c : text)
        h = (h ^ c) * 0x01000193u;
    return h == 0 ? 1 : h;
}

Adapter::Adapter(hdn::Halden& b) : board(&b) {}

Adapter::~Adapter() = default;

std::vector<uint8_t> Adapter::host_blob() const
{
    Terms terms;
    terms.host_trailer = host_trailer;
    terms.zelvra = zelvra;
    terms.zelvra_short = zelvra_short;
    terms.stage_select = stage_select;
    terms.one_on_one = one_on_one;
    // The qualifier is needed: a plain host_blob would find this member before the free function.
    return kx3net::host_blob(*board, terms);
}

bool Adapter::begin(const std::vector<uint8_t>& blob)
{
    zelvra_refused = false;
    error.clear();
    if (!boot(blob))
        return false;
    // Reached only after a good boot; a refused blob leaves the earlier match's frame number,
    // sound records and counters as they were.
    frame = 0;
    sounds.clear();
    settled = 0;
    late_effects = wrong_guesses = held_music = held_behind = 0;
    max_hold = 0;
    return true;
}

bool Adapter::boot(const std::vector<uint8_t>& blob)
{
    hdn::Halden& b = *board;
    const hdn::Profile& p = *b.profile;
    // Every size and field of the peer's blob is checked before anything of
    // the board changes.
    const size_t expected = b.backup.size() + 133 + (host_trailer ? 8 : 0);
    // Two sides that disagree on the trailer stop here, since it adds 8 bytes: a 1000-byte backup
    // needs 1133 bytes without it and 1141 with it.
    if (blob.size() != expected) {
        error = "start blob of " + std::to_string(blob.size()) + " bytes (expected " + std::to_string(expected) + ")";
        return false;
    }
    StartBlob start;
    if (!read_start_blob(blob.data(), blob.size(), start, error))
        return false;
    // With a trailer the host's stage select replaces this side's, while the boss rule must
    // already be equal; zelvra_refused lets the caller tell that refusal from the others.
    if (host_trailer) {
        stage_select = start.stage_select;
        if (start.zelvra != zelvra) {
            zelvra_refused = true;
            error = "the host's boss rule differs from this side's";
            return false;
        }
    }
    if (zelvra && p.zelvra == nullptr) {
        error = "this edition cannot offer the boss";
        return false;
    }
    // The coin setting is read, and free play written, in backup RAM: both
    // places must lie inside it.
    const bool coins_known = p.coin_byte != 0 && backup_inside(b, p.coin_byte) && backup_inside(b, p.free_play_byte);

    if (wait_idle)
        wait_idle();
    if (reset_av)
        reset_av();
    b.debug_mode = false;
    load_start_blob(b, start);
    if (zelvra) {
        if (b.set_zelvra(true, false, zelvra_short) == 0) {
            error = "the boss patches do not fit this program";
            return false;
        }
    } else {
        // Called even when the rule is off, so boss patches from an earlier match do not stay in.
        b.set_zelvra(false, false, false);
    }
    if (b.hide_free_play_text() != 2) {
        error = "the free-play notice was not found in this program";
        return false;
    }
    // Has to follow both patch steps, or the recompiled code would not contain them.
    if (recompile)
        recompile();
    // Both sides read the same clock.
    b.rtc_time = 0;
    // This first power-on only serves to let the game set up its coin setting; the match itself
    // runs from the second one.
    b.power_on();

    bool coins_seen = false;
    if (coins_known)
        boot_frames(boot_wait_frames, true, coins_seen);
    if (!coins_seen) {
        error = coins_known ? "the game did not set up its coin setting" : "this edition has no coin setting";
        return false;
    }
    set_backup_byte(b, p.coin_byte, 27);
    set_backup_byte(b, p.free_play_byte, 1);
    if (p.settings_base != 0 && p.stage_select_setting >= 0) {
        const uint64_t at = uint64_t(p.settings_base) + uint64_t(p.stage_select_setting);
        // The game reads 0 as stage select on.
        set_backup_byte(b, at, stage_select ? 0 : 1);
    }
    // Starts the game over so that it comes up with the settings just written to backup RAM.
    b.power_on();
    bool unused = false;
    boot_frames(p.versus_boot_frames, false, unused);
    // Only the low four bits are used, so a count of 18 is set as 2.
    if (p.versus_count_addr != 0)
        set_versus_count(b, start.versus_count & 0x0Fu);
    // Drops what the boot frames queued; otherwise take_midi would file those bytes under the
    // match's frame 0.
    b.midi_queue.clear();
    return true;
}

// The coin byte is looked at before each frame, so a value already in range ends the wait without
// running one. coins_seen is only ever set to true here; the caller must start it at false.
void Adapter::boot_frames(int count, bool watch_coins, bool& coins_seen)
{
    hdn::Halden& b = *board;
    for (int n = 0; n < count; ++n) {
        if (watch_coins) {
            const int coin = hdn::guest_byte(b.backup, b.profile->coin_byte);
            if (coin >= 1 && coin <= 27) {
                coins_seen = true;
                return;
            }
        }
        b.run_frame();
        // Called after frames 60, 120 and so on, five times in a full 300-frame wait.
        if ((n + 1) % 60 == 0 && busy_frame)
            busy_frame();
    }
}

void Adapter::save(std::vector<uint8_t>& out)
{
    if (wait_idle)
        wait_idle();
    board->save_state(out, nullptr);
    // Low byte first, the order load reads back: frame 0x0102 is stored as 02 01 00 00.
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(frame >> (8 * i)));
}

bool Adapter::load(const std::vector<uint8_t>& state)
{
    if (state.size() < 4)
        return false;
    if (wait_idle)
        wait_idle();
    const size_t n = state.size() - 4;
    // The frame number is overwritten before the board's answer is known, so a caller that wants
    // to go on after false has to restore an earlier state, as load_snap does.
    frame = uint32_t(state[n]) | uint32_t(state[n + 1]) << 8 | uint32_t(state[n + 2]) << 16 |
            uint32_t(state[n + 3]) << 24;
    return board->load_state(state.data(), n);
}

void Adapter::advance(const uint16_t inputs[2], bool replay)
{
    hdn::Halden& b = *board;
    unpack(inputs[0], 0, b.controls);
    unpack(inputs[1], 1, b.controls);
    b.debug_mode = false;
    sound_taken = false;
    if (run_frame)
        run_frame(replay);
    else
        b.run_frame();
    // Must happen before the frame number moves on, because take_midi files the bytes under the
    // current frame.
    if (!sound_taken) {
        std::vector<uint8_t> bytes;
        take_midi(bytes);
        // With the queue on, empty frames are pushed too, so it gets one entry per frame;
        // sound_out hears only of frames with something to sound.
        if (sound_queue) {
            if (sound_push)
                sound_push(bytes);
        } else if (!bytes.empty() && sound_out) {
            sound_out(bytes);
        }
    }
    // The hook gets the number of the frame just run, hence the increment after it.
    if (on_frame)
        on_frame(frame);
    ++frame;
}

size_t Adapter::hash_skip()
{
    // With desync_at 100, frame 99 skips 24 bytes and frame 100 skips 25.
    return desync_at != 0 && frame >= desync_at ? state_header + 1 : state_header;
}

void Adapter::peer_extra(const std::string& extra) { (void)extra; }

uint32_t Adapter::snap_format()
{
    return snap_format_of(board->profile->set, board->ram.size(), board->backup.size());
}

void Adapter::snap_extra(uint32_t at, std::vector<uint8_t>& out)
{
    (void)at;
    out.clear();
}

std::pair<uint64_t, uint64_t> Adapter::snap_state_bytes()
{
    const uint64_t fixed = board->fixed_state_size();
    // The 4 is the frame number that save appends; the upper bound leaves 32 MiB above the fixed
    // size.
    return {fixed + 4, fixed + 0x2000000};
}

// Takes over a state only if it loads and carries the frame number the caller expects; otherwise
// the state saved at the start is put back.
bool Adapter::load_snap(const std::vector<uint8_t>& state, const std::vector<uint8_t>& extra, uint32_t at)
{
    (void)extra;
    const auto [least, most] = snap_state_bytes();
    if (state.size() < least || state.size() > most)
        return false;
    std::vector<uint8_t> kept;
    save(kept);
    if (load(state) && frame == at) {
        // The old records belong to frames that no longer lead here. A settled mark left above the
        // new frame would keep take_midi from settling the coming frames.
        sounds.clear();
        settled = frame;
        return true;
    }
    load(kept);
    return false;
}

uint64_t Adapter::hash(const std::vector<uint8_t>& state)
{
    // A state no longer than its header hashes as empty input, which also keeps the subtraction
    // below from wrapping.
    if (state.size() <= state_header)
        return kxnet::hash64(nullptr, 0);
    return kxnet::hash64(state.data() + state_header, state.size() - state_header);
}

}  // namespace kx3net
