// The 64-bit byte hash of saved states, and the state hash made of four
// quarters of a state. Spectating checks replays against the players' state
// hashes, so both must stay bit for bit as they are.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kxnet {

uint64_t hash64(const uint8_t* data, size_t len);

// hash64 of `len` bytes that come in pieces: add them in order, then value.
class Hash64 {
public:
    explicit Hash64(uint64_t len);
    void add(const uint8_t* data, size_t n);
    uint64_t value() const;

private:
    uint64_t lane_[4];
    uint64_t len_;
    uint64_t blocks_end_;  // the bytes that go through the lanes: whole 32-byte blocks
    uint64_t seen_ = 0;
    uint8_t held_[32];     // the start of a block split between pieces, or the bytes after the blocks
    size_t held_n_ = 0;
};

// The state hash's start value and its per-quarter step.
inline constexpr uint64_t state_hash_seed = 0x9e3779b97f4a7c15ull;
inline uint64_t state_hash_step(uint64_t acc, uint64_t quarter_hash)
{
    return (acc ^ quarter_hash) * 0x100000001b3ull;
}

// Quarter q (0..3) of a state of `len` bytes whose first `skip` bytes the
// hash leaves out: [begin, end) byte offsets.
struct Span {
    size_t begin, end;
};
Span state_quarter(size_t len, size_t skip, int q);

// All four quarters at once: the value the session builds over several steps.
uint64_t state_hash(const uint8_t* data, size_t len, size_t skip);

}  // namespace kxnet
