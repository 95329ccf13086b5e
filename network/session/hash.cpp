/*
 * Hashes bytes through four lanes fed by 32-byte blocks, then folds the lanes and the leftover
 * bytes into one value. hash64 and Hash64 share the same three helpers, so whole and piecewise
 * input give the same result, and state_hash chains the hashes of four quarters.
 */
#include "network/session/hash.h"

#include <algorithm>
#include <cstring>

namespace kxnet {

namespace {

void start_lanes(uint64_t lane[4], uint64_t len)
{
    // The length enters here, so inputs of different length start from different lanes.
    lane[0] = len ^ 0x9e3779b97f4a7c15ull;
    lane[1] = 0xc2b2ae3d27d4eb4full;
    lane[2] = 0x165667b19e3779f9ull;
    lane[3] = 0x27d4eb2f165667c5ull;
}

inline void block(uint64_t lane[4], const uint8_t* p)
{
    for (int i = 0; i < 4; ++i) {
        uint64_t w;
        std::memcpy(&w, p + 8 * i, 8);  // the host is little-endian like the hash
        uint64_t v = (lane[i] ^ w) * 0xff51afd7ed558ccdull;
        lane[i] = v ^ (v >> 29);
    }
}

uint64_t finish(const uint64_t lane[4], const uint8_t* rest, size_t n)
{
    uint64_t h = lane[0] ^ (lane[1] * 3) ^ (lane[2] * 5) ^ (lane[3] * 7);
    for (size_t i = 0; i < n; ++i) h = (h ^ rest[i]) * 0x100000001b3ull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    return h;
}

}  // namespace

uint64_t hash64(const uint8_t* data, size_t len)
{
    uint64_t lane[4];
    start_lanes(lane, len);
    size_t pos = 0;
    for (; len - pos >= 32; pos += 32) block(lane, data + pos);
    return finish(lane, data + pos, len - pos);
}

Hash64::Hash64(uint64_t len) : len_(len), blocks_end_(len / 32 * 32) { start_lanes(lane_, len); }

void Hash64::add(const uint8_t* data, size_t n)
{
    // Bytes beyond the length given to the constructor are ignored.
    n = size_t(std::min<uint64_t>(n, len_ - seen_));
    while (n > 0) {
        if (seen_ >= blocks_end_) {
            // The last bytes, fewer than a block, wait for value.
            std::memcpy(held_ + held_n_, data, n);
            held_n_ += n;
            seen_ += n;
            return;
        }
        if (held_n_ > 0 || n < 32) {
            // Fills up a split block first. For 70 bytes arriving as 20 and 50, 12 of the 50
            // complete the held block, 32 go straight through the lanes and the last 6 are held
            // for value.
            const size_t k = std::min(n, 32 - held_n_);
            std::memcpy(held_ + held_n_, data, k);
            held_n_ += k;
            seen_ += k;
            data += k;
            n -= k;
            if (held_n_ == 32) {
                block(lane_, held_);
                held_n_ = 0;
            }
            continue;
        }
        const uint64_t whole = std::min<uint64_t>(n / 32 * 32, blocks_end_ - seen_);
        for (uint64_t at = 0; at < whole; at += 32) block(lane_, data + at);
        seen_ += whole;
        data += whole;
        n -= size_t(whole);
    }
}

uint64_t Hash64::value() const { return finish(lane_, held_, held_n_); }

Span state_quarter(size_t len, size_t skip, int q)
{
    size_t k = skip < len ? skip : len;
    // 128-bit products: q * L cannot overflow for any state length.
    unsigned __int128 body = len - k;
    // Each quarter ends where the next begins, so rounding loses no byte: length 14 with skip 4
    // gives [4,6), [6,9), [9,11), [11,14). A skip of the whole length or more leaves four empty
    // quarters.
    return {k + size_t(body * unsigned(q) / 4), k + size_t(body * unsigned(q + 1) / 4)};
}

uint64_t state_hash(const uint8_t* data, size_t len, size_t skip)
{
    uint64_t acc = state_hash_seed;
    for (int q = 0; q < 4; ++q) {
        Span s = state_quarter(len, skip, q);
        acc = state_hash_step(acc, hash64(data + s.begin, s.end - s.begin));
    }
    return acc;
}

}  // namespace kxnet
