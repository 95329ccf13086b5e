// The game a rollback session drives: it saves, loads and advances one frame
// at a time with both players' input words, and keeps the ring of saved
// states the session rolls back to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kxnet {

// The ring of saved states a session rolls back to. The game makes it, so it
// may keep its slots in a form of its own (a board keeps a page that did not
// change between slots once); whatever the form, a slot reads as the
// complete state the game's save would have written at that moment.
class StateRing {
public:
    using Take = std::function<void(const uint8_t* data, size_t size)>;

    virtual ~StateRing() = default;
    virtual size_t slots() const = 0;
    // The game's current state into a slot, and back from it.
    virtual void save(size_t slot) = 0;
    virtual bool load(size_t slot) = 0;
    // The slot's complete state: its length (0 while empty), and its bytes
    // [from, to) handed to `take` in pieces, in order. read may run on another
    // thread while the owner saves into and loads from the other slots.
    virtual uint64_t bytes(size_t slot) const = 0;
    virtual void read(size_t slot, uint64_t from, uint64_t to, const Take& take) const = 0;
    // Bytes of memory the ring holds.
    virtual uint64_t memory() const = 0;

    void copy(size_t slot, uint64_t from, size_t size, uint8_t* out) const;
    // Quarter q of the state hash of a slot's state (see hash.h).
    uint64_t hash_quarter(size_t slot, size_t skip, int q) const;
};

// One slot of a ring seen as the complete state's bytes.
struct StateView {
    const StateRing* ring = nullptr;
    size_t slot = 0;

    explicit operator bool() const { return ring != nullptr; }
    uint64_t size() const { return ring ? ring->bytes(slot) : 0; }
    void copy(uint64_t from, size_t n, uint8_t* out) const { ring->copy(slot, from, n, out); }
};

class Game;

// A ring of complete states, each in a vector of its own, written by the
// game's save: for games without a compact form.
class WholeRing : public StateRing {
public:
    WholeRing(Game& game, size_t slots) : states(slots), game_(game) {}
    size_t slots() const override { return states.size(); }
    void save(size_t slot) override;
    bool load(size_t slot) override;
    uint64_t bytes(size_t slot) const override { return states[slot].size(); }
    void read(size_t slot, uint64_t from, uint64_t to, const Take& take) const override;
    uint64_t memory() const override;

    std::vector<std::vector<uint8_t>> states;

private:
    Game& game_;
};

class Game {
public:
    virtual ~Game() = default;
    // Prepares the match from the start blob; false when it cannot.
    virtual bool begin(const std::vector<uint8_t>& blob) = 0;
    // The complete state; the same state gives the same bytes on both
    // machines from byte hash_skip() on.
    virtual void save(std::vector<uint8_t>& out) = 0;
    virtual bool load(const std::vector<uint8_t>& state) = 0;
    // The ring a session keeps its saved states in; by default whole states
    // written by save and read by load.
    virtual std::unique_ptr<StateRing> make_ring(size_t slots)
    {
        return std::make_unique<WholeRing>(*this, slots);
    }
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
