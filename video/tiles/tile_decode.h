#pragma once
// A tile's pixel row as palette words, for the line renderer and the edge
// continuation: its pattern word or words, and the eight palette words
// (leftmost first; bit 15 set: see-through), made in one register for a
// caller that uses them at once (a load of all eight right after eight
// small stores would wait until they were written out), or stored one at a
// time for one that reads them back only later.
#include <emmintrin.h>

#include <cstdint>

#include "video/tiles/tile_memory.h"

namespace video::tiles {

// The pattern word (4 bits per pixel; `w1` 0) or words (8) of row `fine`
// of the tile `entry` names.
inline void pattern_row(const uint8_t* ram, uint32_t entry, bool four, uint32_t fine, uint32_t& w0, uint32_t& w1)
{
    if (four) {
        w0 = word(ram, ((((entry & 0x3FFF) * 2 + (entry >> 15)) * 8) + fine) * 4);
        w1 = 0;
    } else {
        const uint32_t a = ((entry & 0x3FFF) * 16 + 2 * fine) * 4;
        w0 = word(ram, a);
        w1 = word(ram, a + 4);
    }
}

// The palette words of a pixel row from its pattern word(s).
template <bool FOUR>
inline __m128i row_lanes(const uint8_t* ram, uint32_t entry, uint32_t w0, uint32_t w1)
{
    // The tile's palette as a pointer, so that each read is one load with a
    // scaled index (the same relaxed loads as palette()).
    const uint32_t* pal = reinterpret_cast<const uint32_t*>(ram + PALETTE) + (entry & (FOUR ? 0x7FF0 : 0x7F00));
    auto at = [pal](uint32_t index) { return short(__atomic_load_n(pal + index, __ATOMIC_RELAXED)); };
    // Unrolled by hand: the shifts become constants.
    if (FOUR)
        return _mm_setr_epi16(at(w0 >> 28), at(w0 >> 24 & 0xF), at(w0 >> 20 & 0xF), at(w0 >> 16 & 0xF),
                              at(w0 >> 12 & 0xF), at(w0 >> 8 & 0xF), at(w0 >> 4 & 0xF), at(w0 & 0xF));
    return _mm_setr_epi16(at(w0 >> 24), at(w0 >> 16 & 0xFF), at(w0 >> 8 & 0xFF), at(w0 & 0xFF), at(w1 >> 24),
                          at(w1 >> 16 & 0xFF), at(w1 >> 8 & 0xFF), at(w1 & 0xFF));
}

// row_lanes' words stored one at a time at `out`: for the plane rows, read
// back only once the request's other columns are decoded. Made in a
// register, the eight words would pass one by one through the inserts, which
// all run on one port; the stores have two.
template <bool FOUR>
inline void row_words(const uint8_t* ram, uint32_t entry, uint32_t w0, uint32_t w1, uint16_t* out)
{
    const uint32_t* pal = reinterpret_cast<const uint32_t*>(ram + PALETTE) + (entry & (FOUR ? 0x7FF0 : 0x7F00));
    auto at = [pal](uint32_t index) { return uint16_t(__atomic_load_n(pal + index, __ATOMIC_RELAXED)); };
    // Unrolled by hand: the shifts become constants.
    if (FOUR) {
        out[0] = at(w0 >> 28), out[1] = at(w0 >> 24 & 0xF), out[2] = at(w0 >> 20 & 0xF), out[3] = at(w0 >> 16 & 0xF);
        out[4] = at(w0 >> 12 & 0xF), out[5] = at(w0 >> 8 & 0xF), out[6] = at(w0 >> 4 & 0xF), out[7] = at(w0 & 0xF);
    } else {
        out[0] = at(w0 >> 24), out[1] = at(w0 >> 16 & 0xFF), out[2] = at(w0 >> 8 & 0xFF), out[3] = at(w0 & 0xFF);
        out[4] = at(w1 >> 24), out[5] = at(w1 >> 16 & 0xFF), out[6] = at(w1 >> 8 & 0xFF), out[7] = at(w1 & 0xFF);
    }
}

// The palette words of row `fine` of the tile `entry` names.
inline __m128i decode_lanes(const uint8_t* ram, uint32_t entry, bool four, uint32_t fine)
{
    uint32_t w0, w1;
    pattern_row(ram, entry, four, fine, w0, w1);
    return four ? row_lanes<true>(ram, entry, w0, w1) : row_lanes<false>(ram, entry, w0, w1);
}

}  // namespace video::tiles
