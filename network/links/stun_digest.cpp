// MD5, SHA-1 and HMAC-SHA1 over one whole buffer: what STUN's long-term
// credentials and MESSAGE-INTEGRITY need (SHA-1 also makes the WebSocket
// handshake's accept value), without a crypto library.
#include <cstring>

#include "network/links/stun.h"

namespace kxnet::stun {

namespace {

// `n` must be 1 to 31, since a shift by 32 is undefined for a 32-bit value. The callers here use
// amounts from 1 to 30.
uint32_t rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// The message padded to whole 64-byte blocks: a 1 bit, zeros, and the bit
// count in the last 8 bytes (little-endian for MD5, big-endian for SHA-1).
std::vector<uint8_t> pad(const uint8_t* data, size_t len, bool big_endian)
{
    std::vector<uint8_t> m(data, data + len);
    // The 0x80 byte is added even when the data already fills a block, so the padding can cost an
    // extra block. Three bytes become 64 in total (3 + 1 + 52 zeros + 8), while 56 bytes become
    // 128, because no room is left for the count.
    m.push_back(0x80);
    while (m.size() % 64 != 56) m.push_back(0);
    const uint64_t bits = uint64_t(len) * 8;
    for (int i = 0; i < 8; ++i)
        m.push_back(uint8_t(bits >> (big_endian ? 56 - 8 * i : 8 * i)));
    return m;
}

}  // namespace

// Each 64-byte block updates the four-word state `h`, which carries the result from block to
// block. Words are read and written lowest byte first, the reverse of sha1. Empty input still has
// one block, made of padding alone.
void md5(const uint8_t* data, size_t len, uint8_t out[16])
{
    static constexpr int shift[64] = {
        7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
        5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
        4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
        6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
    // floor(abs(sin(i + 1)) * 2^32)
    static constexpr uint32_t k[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
        0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
        0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
        0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
        0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
        0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
        0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
        0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
        0xeb86d391};
    uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    const std::vector<uint8_t> m = pad(data, len, false);
    for (size_t off = 0; off < m.size(); off += 64) {
        uint32_t w[16];
        for (int i = 0; i < 16; ++i)
            w[i] = uint32_t(m[off + 4 * i]) | uint32_t(m[off + 4 * i + 1]) << 8 |
                   uint32_t(m[off + 4 * i + 2]) << 16 | uint32_t(m[off + 4 * i + 3]) << 24;
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
        // Four rounds of 16 steps, each with its own mixing function `f` and its own order `g` of
        // reading the block's words. The second round starts with words 1, 6 and 11, from (5 * i +
        // 1) % 16 at i = 16, 17 and 18.
        for (int i = 0; i < 64; ++i) {
            uint32_t f;
            int g;
            if (i < 16) {
                f = (b & c) | (~b & d);
                g = i;
            } else if (i < 32) {
                f = (d & b) | (~d & c);
                g = (5 * i + 1) % 16;
            } else if (i < 48) {
                f = b ^ c ^ d;
                g = (3 * i + 5) % 16;
            } else {
                f = c ^ (b | ~d);
                g = (7 * i) % 16;
            }
            // The old `d` is saved because the registers shift by one place and it becomes the
            // next `a`. `b` is computed before `a` is overwritten, as the sum needs the old `a`.
            const uint32_t t = d;
            d = c;
            c = b;
            b = b + rol(a + f + k[i] + w[g], shift[i]);
            a = t;
        }
        // The block's result is added to the state it started from, not stored over it, so every
        // earlier block still counts. The sums wrap at 32 bits, as the algorithm requires.
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
    }
    // Lowest byte first: a state word 0x67452301 comes out as 01 23 45 67.
    for (int i = 0; i < 16; ++i) out[i] = uint8_t(h[i / 4] >> (8 * (i % 4)));
}

void sha1(const uint8_t* data, size_t len, uint8_t out[20])
{
    uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    const std::vector<uint8_t> m = pad(data, len, true);
    for (size_t off = 0; off < m.size(); off += 64) {
        uint32_t w[80];
        for (int i = 0; i < 16; ++i)
            w[i] = uint32_t(m[off + 4 * i]) << 24 | uint32_t(m[off + 4 * i + 1]) << 16 |
                   uint32_t(m[off + 4 * i + 2]) << 8 | uint32_t(m[off + 4 * i + 3]);
        // Stretches the block's 16 words to 80. Each new word depends on earlier ones, the nearest
        // three places back, so they must be filled in rising order.
        for (int i = 16; i < 80; ++i) w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        // Four rounds of 20 steps, which differ only in `f` and the constant `k`. Unlike in md5,
        // the words are used in order, since the stretching above has already mixed them.
        for (int i = 0; i < 80; ++i) {
            uint32_t f, k;
            if (i < 20) {
                f = (b & c) | (~b & d);
                k = 0x5A827999;
            } else if (i < 40) {
                f = b ^ c ^ d;
                k = 0x6ED9EBA1;
            } else if (i < 60) {
                f = (b & c) | (b & d) | (c & d);
                k = 0x8F1BBCDC;
            } else {
                f = b ^ c ^ d;
                k = 0xCA62C1D6;
            }
            const uint32_t t = rol(a, 5) + f + e + k + w[i];
            e = d;
            d = c;
            c = rol(b, 30);
            b = a;
            a = t;
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
    }
    // Highest byte first: a state word 0x67452301 comes out as 67 45 23 01.
    for (int i = 0; i < 20; ++i) out[i] = uint8_t(h[i / 4] >> (24 - 8 * (i % 4)));
}

void hmac_sha1(const uint8_t* key, size_t key_len, const uint8_t* data, size_t len,
               uint8_t out[20])
{
    // The key has to fill one 64-byte block. A shorter key keeps the zeros set here behind it; one
    // over 64 bytes is replaced by its 20-byte SHA-1, again followed by zeros.
    uint8_t k[64] = {};
    if (key_len > 64)
        sha1(key, key_len, k);
    else if (key_len)
        std::memcpy(k, key, key_len);
    // The inner hash runs over the masked key block and then the data. They are joined in one
    // buffer because sha1 takes its input whole, so each call copies the data.
    std::vector<uint8_t> inner(64 + len);
    for (int i = 0; i < 64; ++i) inner[i] = k[i] ^ 0x36;
    if (len) std::memcpy(inner.data() + 64, data, len);
    uint8_t ih[20];
    sha1(inner.data(), inner.size(), ih);
    uint8_t outer[64 + 20];
    // The outer hash covers the key block under a different mask and the 20-byte inner digest, so
    // its input is 84 bytes whatever the data's length.
    for (int i = 0; i < 64; ++i) outer[i] = k[i] ^ 0x5C;
    std::memcpy(outer + 64, ih, 20);
    sha1(outer, sizeof outer, out);
}

std::vector<uint8_t> long_term_key(const std::string& user, const std::string& realm,
                                   const std::string& password)
{
    // The 16 raw digest bytes, not their hex text, are the key for Message::encode. The realm is
    // part of the hash, so a different realm needs a new key.
    const std::string s = user + ":" + realm + ":" + password;
    std::vector<uint8_t> k(16);
    md5(reinterpret_cast<const uint8_t*>(s.data()), s.size(), k.data());
    return k;
}

}  // namespace kxnet::stun
