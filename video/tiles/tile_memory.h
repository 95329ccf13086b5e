#pragma once
// Reading the tile generator's memory as the renderer and the HUD painters
// see it: 32-bit words in host order (a host read of tile RAM gives the guest
// word byte-reversed, which is the order the tile generator itself uses), two
// 16-bit items per word with the even one in the upper half.
//
// The tile worker reads tile RAM while the board's CPU writes it, so every
// read here is a relaxed atomic load, as every store of the board's ports is
// an atomic store: a line drawn during a store sees each stored item before
// or after it, and the two threads never race.
#include <cstdint>
#include <vector>

namespace video::tiles {

inline constexpr uint32_t TILE_RAM_SIZE = 0x120000;
inline constexpr uint32_t LINE_SCROLL = 0xF6000;  // + layer x 0x400: one 16-bit X scroll per line
inline constexpr uint32_t SPLITS = 0xF7000;       // + line x 4: which layer of each pair shows per chunk
inline constexpr uint32_t MAPS = 0xF8000;         // + layer x 0x2000: 64 x 64 map entries
inline constexpr uint32_t PALETTE = 0x100000;     // 32768 words, the colour in the low 16 bits

// Register numbers (words of the 64 tile registers).
inline constexpr int REG_CONTROL = 8;   // bit 8 + layer: front picture; bit 12 + layer: 4 bits per pixel
inline constexpr int REG_OFFSET01 = 16; // colour offsets of layers 0 and 1 (three signed bytes, doubled)
inline constexpr int REG_OFFSET23 = 17; // colour offsets of layers 2 and 3
inline constexpr int REG_SCROLL = 24;   // + layer: bit 31 on, bits 16-24 Y, bit 15 line table, bits 0-9 X

// The word at byte offset `off` (a multiple of 4, below the RAM's size).
inline uint32_t word(const uint8_t* ram, uint32_t off)
{
    return __atomic_load_n(reinterpret_cast<const uint32_t*>(ram + off), __ATOMIC_RELAXED);
}

// The 16-bit item `index` of the table at byte offset `base`.
inline uint32_t half(const uint8_t* ram, uint32_t base, uint32_t index)
{
    uint32_t w = word(ram, base + (index >> 1) * 4);
    return (index & 1) ? (w & 0xFFFF) : (w >> 16);
}

inline uint32_t map_entry(const uint8_t* ram, int layer, uint32_t row, uint32_t col)
{
    return half(ram, MAPS + uint32_t(layer) * 0x2000 + (row & 63) * 128, col & 63);
}

inline uint32_t palette(const uint8_t* ram, uint32_t index)
{
    return word(ram, PALETTE + (index & 0x7FFF) * 4) & 0xFFFF;
}

inline uint32_t line_scroll(const uint8_t* ram, int layer, uint32_t line)
{
    return half(ram, LINE_SCROLL + uint32_t(layer) * 0x400, line);
}

inline uint32_t split_word(const uint8_t* ram, uint32_t line) { return word(ram, SPLITS + line * 4); }

// Palette index of pixel `px` (0-7) of row `fine` of the tile `entry` names.
inline uint32_t pixel_index(const uint8_t* ram, uint32_t entry, bool four, uint32_t fine, uint32_t px)
{
    if (four) {
        uint32_t w = word(ram, ((((entry & 0x3FFF) * 2 + (entry >> 15)) * 8) + fine) * 4);
        return (entry & 0x7FF0) | ((w >> (28 - 4 * px)) & 0xF);
    }
    uint32_t w = word(ram, ((entry & 0x3FFF) * 16 + 2 * fine + (px >> 2)) * 4);
    return (entry & 0x7F00) | ((w >> (24 - 8 * (px & 3))) & 0xFF);
}

// The 4 KiB pages of tile RAM that hold the pattern rows and the palette
// block of the tile `entry` names.
inline uint32_t pattern_page(uint32_t entry, bool four)
{
    return four ? ((entry & 0x3FFF) * 2 + (entry >> 15)) >> 7 : (entry & 0x3FFF) >> 6;
}
inline uint32_t palette_page(uint32_t entry, bool four)
{
    return (PALETTE >> 12) + ((entry & (four ? 0x7FF0 : 0x7F00)) >> 10);
}
// Whether that tile's pattern lies among the tables (the line scrolls, the
// splits and the maps, from LINE_SCROLL up to the palette), which the game
// rewrites often: tile numbers from 0x3D80 on.
inline bool pattern_among_tables(uint32_t entry, bool four) { return pattern_page(entry, four) >= (LINE_SCROLL >> 12); }

// The palette word of that pixel; bit 15 set: transparent.
inline uint32_t pixel_colour(const uint8_t* ram, uint32_t entry, bool four, uint32_t fine, uint32_t px)
{
    return palette(ram, pixel_index(ram, entry, four, fine, px));
}

// Three channel tables for one set of colour offsets: a 5-bit channel widened
// to 8 bits (k x 255 / 31 rounded down), plus the offset, clamped,
// already in its place in an ARGB pixel with alpha 0xFF on the blue table.
struct Colours {
    uint32_t red[32], green[32], blue[32];
    int offsets[3] = {0, 0, 0};  // doubled: blue (byte 0), green (byte 1), red (byte 2)
    bool built = false;

    // Rebuilds the tables unless they already hold the offsets of `reg`.
    void set(uint32_t reg);
    uint32_t argb(uint32_t colour) const
    {
        return red[(colour >> 10) & 31] | green[(colour >> 5) & 31] | blue[colour & 31];
    }
};

// Word-wise fingerprints of memory: h = (h XOR w) x 0x100000001B3 from the basis.
inline constexpr uint64_t FP_BASIS = 0x14650FB0739D0383ull;
inline uint64_t fold(uint64_t h, uint32_t w) { return (h ^ w) * 0x100000001B3ull; }
inline uint64_t fingerprint(const uint8_t* ram, uint32_t off, uint32_t words, uint64_t h = FP_BASIS)
{
    for (uint32_t i = 0; i < words; ++i)
        h = fold(h, word(ram, off + 4 * i));
    return h;
}

// The doubled signed byte `n` of a colour offset register.
inline int offset_of(uint32_t reg, int n) { return 2 * int(int8_t(uint8_t(reg >> (8 * n)))); }

}  // namespace video::tiles
