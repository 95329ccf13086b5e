/* A tile generator layout that a guest program writes through the board's
   ports and a test writes straight into tile RAM: every word of tile RAM and
   the registers of a frame, as functions of the word's index and of a frame
   counter. Shared by the guest (C) and the tests (C++). */
#ifndef KX_TILES_LAYOUT_H
#define KX_TILES_LAYOUT_H

#include <stdint.h>

#define TILES_WORDS 0x48000u /* tile RAM, in words */
#define TILES_REG_FRAME 63   /* a register the tile generator ignores: the frame counter */

static inline uint32_t tiles_layout_word(uint32_t i)
{
    uint32_t x = i * 2654435761u + 0x9E3779B9u;
    x ^= x >> 15;
    x *= 0x2C1B3C6Du;
    x ^= x >> 12;
    if (i >= 0x40000u) /* palette: a quarter see-through */
        return (x & 0x7FFFu) | (((x >> 20) & 3u) == 0 ? 0x8000u : 0);
    if (i >= 0x3E000u) /* maps: any tile, any palette */
        return x & 0x7FFF7FFFu;
    return x;
}

static inline uint32_t tiles_layout_reg(uint32_t n, uint32_t frame)
{
    switch (n) {
    case 8: return 0x5300u | ((frame & 1u) << 8) | ((frame & 2u) << 9);
    case 16: return 0x00020406u * (frame & 3u);
    case 17: return 0x00FEFCFAu;
    case 24: return 0x80000000u | ((frame * 3u) & 0x1FFu) << 16 | ((frame * 5u) & 0x3FFu);
    case 25: return 0x80000000u | ((frame * 7u) & 0x1FFu) << 16 | 0x8000u;
    case 26: return (frame & 4u) ? 0 : 0x80000000u | ((frame * 11u) & 0x3FFu);
    case 27: return 0x80000000u | ((frame * 2u) & 0x1FFu) << 16 | 0x8000u;
    case TILES_REG_FRAME: return frame;
    default: return 0;
    }
}

#endif
