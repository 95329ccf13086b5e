// The board as the rollback session's game: boots a match from a start blob,
// saves and loads the board's state for rollback, runs one frame from the two
// players' input words, and sorts each frame's sound-port bytes so that a
// frame run on guessed inputs neither starts music early nor sounds an effect
// twice after a rollback. It reaches the host (the game thread, the
// recompiler, the window, the sound thread) only through the hooks below,
// which the host's start-up and the online controller install; an empty hook
// is skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "network/session/game.h"

namespace hdn {
class Halden;
}

namespace kx3net {

// The sound bookkeeping of one frame number.
struct FrameSound {
    std::vector<uint8_t> bytes;    // the sound-port bytes of the frame's latest run
    std::vector<uint16_t> guessed; // effects sounded on a guess, not matched yet
    bool music = false;            // the bytes hold more than whole effect groups
    bool guessed_run = false;      // the first run came before the inputs were final
};

class Adapter : public kxnet::Game {
public:
    explicit Adapter(hdn::Halden& board);
    ~Adapter() override;
    Adapter(const Adapter&) = delete;
    Adapter& operator=(const Adapter&) = delete;

    // kxnet::Game.
    bool begin(const std::vector<uint8_t>& blob) override;
    void save(std::vector<uint8_t>& out) override;
    bool load(const std::vector<uint8_t>& state) override;
    // A ring whose slots share the board's unchanged pages (adapter_ring.cpp).
    std::unique_ptr<kxnet::StateRing> make_ring(size_t slots) override;
    void advance(const uint16_t inputs[2], bool replay) override;
    size_t hash_skip() override;
    void peer_extra(const std::string& extra) override;
    uint32_t snap_format() override;
    void snap_extra(uint32_t frame, std::vector<uint8_t>& out) override;
    bool load_snap(const std::vector<uint8_t>& state, const std::vector<uint8_t>& extra, uint32_t at) override;
    std::pair<uint64_t, uint64_t> snap_state_bytes() override;

    // The host's start blob for this match's terms.
    std::vector<uint8_t> host_blob() const;
    // Takes the current frame's sound-port bytes off the board and puts into
    // `out` what is to be sounded now; once per frame, whoever asks first.
    void take_midi(std::vector<uint8_t>& out);
    void settle_sound(uint32_t n, std::vector<uint8_t>& out);
    bool take_guessed(uint32_t n, uint16_t command);
    // The state hash of a saved state: its header is left out.
    static uint64_t hash(const std::vector<uint8_t>& state);
    // Why the last begin answered false ("" after a good one).
    const std::string& begin_error() const { return error; }

    // Hooks.
    std::function<void(uint32_t frame)> on_frame;
    std::function<void(bool replay)> run_frame;
    std::function<void()> recompile;
    // The match terms, set before a session starts.
    bool zelvra = false;
    bool zelvra_short = false;
    bool zelvra_refused = false;  // the host's blob had the boss rule otherwise
    bool stage_select = false;
    bool host_trailer = false;
    int32_t one_on_one = -1;
    std::function<void()> wait_idle;
    std::function<void(const std::vector<uint8_t>&)> sound_out;
    std::function<void()> reset_av;
    std::function<void()> busy_frame;
    bool sound_queue = false;  // every frame's commands go through sound_push
    std::function<void(const std::vector<uint8_t>&)> sound_push;
    std::function<uint64_t()> sound_count;
    std::function<void(bool)> skip_dsp;
    uint32_t desync_at = 0;  // test: from this frame on the hash skips one more byte (0: never)
    std::function<uint32_t()> confirmed;
    // Sound counters of the match.
    uint64_t late_effects = 0;
    uint64_t wrong_guesses = 0;
    uint64_t held_music = 0;
    uint64_t held_behind = 0;
    uint32_t max_hold = 0;

    hdn::Halden* board;
    uint32_t frame = 0;  // the next frame to run
    std::map<uint32_t, FrameSound> sounds;
    uint32_t settled = 0;  // every frame below has had its sound settled
    std::vector<uint16_t> scratch;
    bool sound_taken = false;

    // The save state's header, which state hashes leave out.
    static constexpr size_t state_header = 24;
    // Frames the game gets to set up its coin setting at a match's boot.
    static constexpr int boot_wait_frames = 300;

private:
    bool boot(const std::vector<uint8_t>& blob);
    void boot_frames(int count, bool watch_coins, bool& coins_seen);
    std::string error;
};

// The sound-port bytes as commands: groups of 0xA0, a high and a low byte
// (both below 0x80). False when the bytes are not whole well-formed groups;
// `out` then holds the groups read before the first bad one.
bool parse_sound_commands(const std::vector<uint8_t>& bytes, std::vector<uint16_t>& out);
// An effect (0x1100..0x14FF) may sound on a guess; any other command is music.
inline bool is_effect(uint16_t command) { return command >= 0x1100 && command <= 0x14FF; }

// The snapshot format of a board: the 32-bit FNV-1a hash of the format text
// (never 0).
uint32_t snap_format_of(const std::string& set, size_t ram_bytes, size_t backup_bytes);

}  // namespace kx3net
