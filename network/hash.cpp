/*
 * Hashes a byte run in four lanes of 8-byte words, folds the lanes together and then takes in the
 * last 0 to 31 bytes one at a time. state_hash applies this to each quarter in turn and chains the
 * results, so the order of the quarters counts.
 */
#include "network/hash.h"

#include <cstring>

namespace kxnet {

uint64_t hash64(const uint8_t* data, size_t len)
{
    uint64_t lane[4] = {uint64_t(len) ^ 0x9e3779b97f4a7c15ull, 0xc2b2ae3d27d4eb4full,
                        0x165667b19e3779f9ull, 0x27d4eb2f165667c5ull};
    size_t pos = 0;
    for (; len - pos >= 32; pos += 32) {
        for (int i = 0; i < 4; ++i) {
            uint64_t w;
            std::memcpy(&w, data + pos + 8 * i, 8);  // the host is little-endian like the hash
            uint64_t v = (lane[i] ^ w) * 0xff51afd7ed558ccdull;
            lane[i] = v ^ (v >> 29);
        }
    }
    uint64_t h = lane[0] ^ (lane[1] * 3) ^ (lane[2] * 5) ^ (lane[3] * 7);
    for (; pos < len; ++pos) h = (h ^ data[pos]) * 0x100000001b3ull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    return h;
}

Span state_quarter(size_t len, size_t skip, int q)
{
    // A skip past the end leaves four empty quarters.
    size_t k = skip < len ? skip : len;
    // 128-bit products: q * L cannot overflow for any state length.
    unsigned __int128 body = len - k;
    // Neighbours share the same rounded bound, so they neither overlap nor leave a gap: 10 bytes
    // split at 2, 5 and 7.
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
