/*
 * Reads saved states in place: copy and hash_quarter build on a ring's read, which hands out the
 * bytes in pieces, while WholeRing supplies the plain form with one vector per slot.
 */
#include "network/session/game.h"

#include <algorithm>
#include <cstring>

#include "network/session/hash.h"

namespace kxnet {

void StateRing::copy(size_t slot, uint64_t from, size_t size, uint8_t* out) const
{
    read(slot, from, from + size, [&out](const uint8_t* data, size_t n) {
        std::memcpy(out, data, n);
        out += n;
    });
}

uint64_t StateRing::hash_quarter(size_t slot, size_t skip, int q) const
{
    const Span span = state_quarter(size_t(bytes(slot)), skip, q);
    Hash64 h(span.end - span.begin);
    read(slot, span.begin, span.end, [&h](const uint8_t* data, size_t n) { h.add(data, n); });
    return h.value();
}

void WholeRing::save(size_t slot) { game_.save(states[slot]); }

bool WholeRing::load(size_t slot) { return game_.load(states[slot]); }

void WholeRing::read(size_t slot, uint64_t from, uint64_t to, const Take& take) const
{
    const std::vector<uint8_t>& s = states[slot];
    // A range past the end is cut to the slot's length, and an empty slot never calls take.
    to = std::min<uint64_t>(to, s.size());
    if (from < to)
        take(s.data() + from, size_t(to - from));
}

uint64_t WholeRing::memory() const
{
    uint64_t n = 0;
    // Capacity, not size, because a vector keeps its allocation when a shorter state is written.
    for (const auto& s : states)
        n += s.capacity();
    return n;
}

}  // namespace kxnet
