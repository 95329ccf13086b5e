// The guest's bytes, halfwords and words in the memories that hold its
// 32-bit words as host-order values: main RAM, backup RAM, aux RAM, the
// program ROM, the CROM, and copies of them (a start blob's backup RAM).
// Guest byte a is host byte a ^ 3, the aligned guest halfword at a the
// host-order halfword at a ^ 2, the aligned guest word at a the host-order
// word at a. The memory map and every host-side reader and writer of those
// memories go through these, so the guest's view of them is spelled once.
#pragma once
#include <cstdint>
#include <cstring>
#include <span>

namespace hdn {

// Unchecked, for the memory map and loops that have checked their bounds:
// halfwords at even addresses, words at multiples of 4.
inline uint8_t guest8(const uint8_t* m, uint64_t a) { return m[a ^ 3]; }
inline uint16_t guest16(const uint8_t* m, uint64_t a)
{
    uint16_t v;
    std::memcpy(&v, m + (a ^ 2), 2);
    return v;
}
inline uint32_t guest32(const uint8_t* m, uint64_t a)
{
    uint32_t v;
    std::memcpy(&v, m + a, 4);
    return v;
}
inline void set_guest8(uint8_t* m, uint64_t a, uint8_t v) { m[a ^ 3] = v; }
inline void set_guest16(uint8_t* m, uint64_t a, uint16_t v) { std::memcpy(m + (a ^ 2), &v, 2); }
inline void set_guest32(uint8_t* m, uint64_t a, uint32_t v) { std::memcpy(m + a, &v, 4); }

// Whether the memory holds the `width` guest bytes from a: the host words
// they lie in are inside it (so a memory cut short of a whole word holds no
// byte of that word).
inline bool guest_holds(std::span<const uint8_t> m, uint64_t a, uint64_t width = 1)
{
    return width > 0 && a < m.size() && width <= m.size() - a && ((a + width - 1) | 3) < m.size();
}

// The guest byte at a; `outside` when the memory does not hold it.
inline int guest_byte(std::span<const uint8_t> m, uint64_t a, int outside = -1)
{
    return guest_holds(m, a) ? guest8(m.data(), a) : outside;
}

// The big-endian value of the `width` (1, 2 or 4) guest bytes from a, at any
// alignment, as the guest's loads see it; false, `value` untouched, when the
// memory does not hold them all.
inline bool guest_read(std::span<const uint8_t> m, uint64_t a, unsigned width, uint32_t& value)
{
    if ((width != 1 && width != 2 && width != 4) || !guest_holds(m, a, width))
        return false;
    uint32_t v = 0;
    for (unsigned i = 0; i < width; ++i)
        v = v << 8 | guest8(m.data(), a + i);
    value = v;
    return true;
}

// Stores the low `width` (1, 2 or 4) bytes of `value` big-endian from a, as
// the guest's stores would; false, nothing written, when the memory does not
// hold them all.
inline bool guest_write(std::span<uint8_t> m, uint64_t a, unsigned width, uint32_t value)
{
    if ((width != 1 && width != 2 && width != 4) || !guest_holds(m, a, width))
        return false;
    for (unsigned i = 0; i < width; ++i)
        set_guest8(m.data(), a + i, uint8_t(value >> (8 * (width - 1 - i))));
    return true;
}

}  // namespace hdn
