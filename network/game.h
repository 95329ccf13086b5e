// The game a rollback session drives: it saves, loads and advances one frame
// at a time with both players' input words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kxnet {

class Game {
public:
    virtual ~Game() = default;
    // Prepares the match from the start blob; false when it cannot.
    virtual bool begin(const std::vector<uint8_t>& blob) = 0;
    // The complete state; the same state gives the same bytes on both
    // machines from byte hash_skip() on.
    virtual void save(std::vector<uint8_t>& out) = 0;
    virtual bool load(const std::vector<uint8_t>& state) = 0;
    // One frame: inputs[0] is player 1's word (the host's), inputs[1] player
    // 2's. replay: a frame run again after a rollback, which nobody sees.
    virtual void advance(const uint16_t inputs[2], bool replay) = 0;
    // Leading bytes of a saved state that the state hash leaves out.
    virtual size_t hash_skip() = 0;
    // The peer's extra text (the match terms), before begin.
    virtual void peer_extra(const std::string& extra) = 0;

    // Snapshots for watchers; the session never calls these. A format of 0
    // means the game takes no snapshots.
    virtual uint32_t snap_format() { return 0; }
    virtual void snap_extra(uint32_t frame, std::vector<uint8_t>& out)
    {
        (void)frame;
        out.clear();
    }
    virtual bool load_snap(const std::vector<uint8_t>& state, const std::vector<uint8_t>& extra, uint32_t at)
    {
        (void)state;
        (void)extra;
        (void)at;
        return false;
    }
    // The byte lengths {min, max} a snapshot state may have.
    virtual std::pair<uint64_t, uint64_t> snap_state_bytes() { return {0, 0}; }
};

}  // namespace kxnet
