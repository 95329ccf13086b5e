#pragma once
// Builders for the tile generator's memory, in the hardware's own terms:
// patterns, palette colours, map entries, split words, line-scroll tables and
// registers, written into a bare board's tile RAM as the tile generator
// reads it (host-order words).
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>

#include "board/halden.h"

namespace tilekit {

inline constexpr uint32_t TRANSPARENT = 0x8000;

struct Tiles {
    std::unique_ptr<hdn::Halden> owner = std::make_unique<hdn::Halden>();
    hdn::Halden& board = *owner;

    Tiles() { board.tile_ram.assign(0x120000, 0); }

    uint32_t get(uint32_t off) const
    {
        uint32_t w;
        std::memcpy(&w, board.tile_ram.data() + off, 4);
        return w;
    }
    void put(uint32_t off, uint32_t w)
    {
        std::memcpy(board.tile_ram.data() + off, &w, 4);
        board.tile_ram_touched(off, 4);
    }
    void put_half(uint32_t base, uint32_t index, uint16_t v)
    {
        const uint32_t off = base + (index >> 1) * 4;
        uint32_t w = get(off);
        w = (index & 1) ? (w & 0xFFFF0000u) | v : (w & 0xFFFFu) | uint32_t(v) << 16;
        put(off, w);
    }

    void colour(uint32_t index, uint16_t c) { put(0x100000 + index * 4, c); }
    // A 15-bit colour from 5-bit channels.
    static uint16_t rgb(int r, int g, int b) { return uint16_t(r << 10 | g << 5 | b); }
    void map(int layer, int row, int col, uint16_t entry) { put_half(0xF8000 + layer * 0x2000 + row * 128, col, entry); }
    void split(int line, uint32_t w) { put(0xF7000 + line * 4, w); }
    void line_scroll(int layer, int line, uint16_t x) { put_half(0xF6000 + layer * 0x400, line, x); }
    // 4 bits per pixel: pixel p of row r of the tile an entry names.
    void pixel4(uint32_t entry, int r, int p, uint32_t v)
    {
        const uint32_t off = ((((entry & 0x3FFF) * 2 + (entry >> 15)) * 8) + r) * 4;
        const int sh = 28 - 4 * p;
        put(off, (get(off) & ~(0xFu << sh)) | (v & 0xF) << sh);
    }
    void pixel8(uint32_t entry, int r, int p, uint32_t v)
    {
        const uint32_t off = ((entry & 0x3FFF) * 16 + 2 * r + (p >> 2)) * 4;
        const int sh = 24 - 8 * (p & 3);
        put(off, (get(off) & ~(0xFFu << sh)) | (v & 0xFF) << sh);
    }
    // Every pixel of the tile the same value.
    void fill4(uint32_t entry, uint32_t v)
    {
        for (int r = 0; r < 8; ++r)
            for (int p = 0; p < 8; ++p)
                pixel4(entry, r, p, v);
    }
    void reg(int n, uint32_t v) { board.tile_regs[n] = v; }
};

// The fight HUD's text layer: name plates as pairs of consecutive tiles on
// map rows 6 and 7 over columns 18-25 and 40-47, the game's own names on
// row 6 (left columns 3-8, right 50-56), and the text layer switched on.
inline void fight_hud(Tiles& t)
{
    for (int row : {6, 7}) {
        for (int c = 18; c < 26; c += 2) {
            t.map(0, row, c, 0x100);
            t.map(0, row, c + 1, 0x101);
        }
        for (int c = 40; c < 48; c += 2) {
            t.map(0, row, c, 0x100);
            t.map(0, row, c + 1, 0x101);
        }
    }
    for (int c = 3; c <= 8; ++c)
        t.map(0, 6, c, 0x41);
    for (int c = 50; c <= 56; ++c)
        t.map(0, 6, c, 0x41);
    t.reg(24, 0x80000000);
}

// Pattern memory (every word below the line-scroll tables), then the whole
// palette, as noise drawn from `rng`.
inline void noise_patterns_and_palette(Tiles& t, std::mt19937& rng)
{
    for (uint32_t i = 0; i < 0xF6000; i += 4)
        t.put(i, rng());
    for (uint32_t i = 0; i < 0x8000; ++i)
        t.colour(i, uint16_t(rng() & 0x7FFF));
}

// Four layers whose maps draw runs of consecutive tiles, as a stage's
// backdrop does, so that the edge continuation learns rows from them as it
// draws; `offset` moves the runs elsewhere in the sheets. Pattern memory and
// the palette are noise of a fixed seed, every line splits the layers.
inline void sheet_stage(Tiles& t, uint32_t offset)
{
    uint8_t* ram = t.board.tile_ram.data();
    std::mt19937 rng(7);
    for (size_t i = 0; i < 0xF6000; ++i)
        ram[i] = uint8_t(rng());
    for (uint32_t i = 0; i < 0x8000; ++i)
        t.colour(i, uint16_t((rng() & 0x7FFF) | ((rng() & 3) == 0 ? 0x8000 : 0)));
    for (int y = 0; y < 384; ++y)
        t.split(y, y < 192 ? 0xF0F00F0F : 0xFF00FF00);
    const uint32_t regs[] = {0x3300 | 1 << 8, 0x80000000, 0x80200013, 0x80400105, 0x80100107};
    t.reg(8, regs[0]);
    for (int L = 0; L < 4; ++L)
        t.reg(24 + L, regs[1 + L]);
    for (int L = 0; L < 4; ++L)
        for (int row = 0; row < 64; ++row)
            for (int col = 0; col < 64; ++col)
                t.map(L, row, col, uint16_t((uint32_t(L) * 2048 + offset + uint32_t(row) * 64 + uint32_t(col)) & 0x3FFF));
}

}  // namespace tilekit
