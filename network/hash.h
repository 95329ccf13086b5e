// The 64-bit byte hash of saved states, and the state hash made of four
// quarters of a state. Spectating checks replays against the players' state
// hashes, so both must stay bit for bit as they are.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kxnet {

uint64_t hash64(const uint8_t* data, size_t len);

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
