#pragma once
// A synthetic stage backdrop as the game keeps it: a map in program ROM (the
// stage descriptor, listed in the descriptor table), the bank table in game
// RAM, the stage number found through r13, and layer 3's name table showing
// a window of the map. The true map's pixels are the reference for what the
// wide picture draws past the screen's edges.
#include <cstdint>
#include <vector>

#include "video/tile_kit.h"

namespace stagekit {

struct Stage {
    tilekit::Tiles t;
    const hdn::Profile& p = *hdn::KX3_TAV;
    int width, height;
    uint32_t desc = 0xFFC00000u;
    int stage = 7;
    uint16_t table[128] = {};
    std::vector<uint16_t> map;  // bank << 7 | tile index
    uint32_t regs[64] = {};

    static uint32_t mix(uint32_t a)
    {
        a ^= a >> 16;
        a *= 0x7FEB352Du;
        a ^= a >> 15;
        a *= 0x846CA68Bu;
        return a ^ (a >> 16);
    }

    Stage(int w, int h, uint32_t seed = 1) : width(w), height(h), map(size_t(w) * h)
    {
        hdn::Halden& b = t.board;
        b.ram.assign(0x800000, 0);
        b.program_rom.assign(0x800000, 0);
        for (int i = 0; i < 128; ++i)
            table[i] = uint16_t(0x800 + 0x80 * i);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                map[size_t(y) * w + x] = uint16_t((x / 24 + 3 * (y / 20)) % 11 << 7 | (mix(seed * 7919u + uint32_t(y * w + x)) & 0x7F));
        put_rom32(p.stage_descs + 4 * uint32_t(stage), desc);
        put_rom16(desc + 4, uint32_t(w));
        put_rom16(desc + 6, uint32_t(h));
        for (size_t i = 0; i < map.size(); ++i)
            put_rom16(desc + 8 + 2 * uint32_t(i), map[i]);
        for (int i = 0; i < 128; ++i)
            put_ram16(p.bank_table + 2 * uint32_t(i), table[i]);
        b.cpu.gpr[13] = 0x100000;
        put_ram16(0x100000 - p.stage_var_offset, uint32_t(stage));
        // Tile pictures: every tile of the banks in use distinct, 8 bits per pixel, opaque.
        for (uint32_t tile = 0x800; tile < 0x800 + 11 * 0x80; ++tile)
            for (int r = 0; r < 8; ++r)
                for (int px = 0; px < 8; ++px)
                    t.pixel8(tile, r, px, mix(tile * 64 + uint32_t(r * 8 + px)) & 0xFF);
        for (uint32_t i = 0; i < 0x8000; ++i)
            t.colour(i, uint16_t(mix(i + 99) & 0x7FFF));
        for (int y = 0; y < 384; ++y)
            t.split(y, 0);  // layer 3 shows everywhere
        regs[27] = 0x80000000;
    }
    void put_rom16(uint32_t a, uint32_t v)
    {
        t.board.program_rom[(a & 0x7FFFFF) ^ 3] = uint8_t(v >> 8);
        t.board.program_rom[((a + 1) & 0x7FFFFF) ^ 3] = uint8_t(v);
    }
    void put_rom32(uint32_t a, uint32_t v)
    {
        put_rom16(a, v >> 16);
        put_rom16(a + 2, v & 0xFFFF);
    }
    void put_ram16(uint32_t a, uint32_t v)
    {
        t.board.ram[a ^ 2] = uint8_t(v);  // guest halfword at even a is host halfword a ^ 2
        t.board.ram[(a ^ 2) + 1] = uint8_t(v >> 8);
    }
    void put_ram32(uint32_t a, uint32_t v)
    {
        put_ram16(a, v >> 16);
        put_ram16(a + 2, v & 0xFFFF);
    }
    // The tile number the game shows for map cell (x, y): rows outside the
    // map read its first entry (above) or its last row's first (below).
    uint16_t tile_at(int x, int y) const
    {
        size_t i = y < 0 ? 0 : y >= height ? size_t(height - 1) * width : size_t(y) * width + size_t(((x % width) + width) % width);
        const uint16_t e = map[i];
        return uint16_t(((e & 0x7F) + table[(e >> 7) & 0x7F]) & 0x3FFF);
    }
    // The name-table entry the game writes for map cell (x, y): the tile
    // number, with its bit 7 repeated in bit 14 (the palette block).
    uint16_t entry_at(int x, int y) const
    {
        const uint16_t t = tile_at(x, y);
        return uint16_t(t | (t >> 7 & 1) << 14);
    }
    // World pixel (wx, wy) of the stage as the tile generator draws it (8 bits
    // per pixel, no colour offset).
    uint32_t truth(int wx, int wy) const { return pixel(entry_at(wx >> 3, wy >> 3), wy & 7, wx & 7); }
    // Pixel u of row v of the tile a name-table entry names, as drawn.
    static uint32_t pixel(uint32_t entry, int v, int u)
    {
        static constexpr int BASE[32] = {0,   8,   16,  24,  32,  41,  49,  57,  65,  74,  82,
                                         90,  98,  106, 115, 123, 131, 139, 148, 156, 164, 172,
                                         180, 189, 197, 205, 213, 222, 230, 238, 246, 255};
        const uint32_t p = mix(((entry & 0x3FFF) * 64) + uint32_t(v * 8 + u)) & 0xFF;
        const uint32_t c = mix(((entry & 0x7F00) | p) + 99) & 0x7FFF;
        return 0xFF000000u | uint32_t(BASE[(c >> 10) & 31]) << 16 | uint32_t(BASE[(c >> 5) & 31]) << 8 |
               uint32_t(BASE[c & 31]);
    }
    // Layer 3 scrolled to (scroll_x, scroll_y) with its name table kept as the
    // game keeps it: a ring of columns in which the visible column xs + k
    // (k = 0..63 from the first visible one) shows map column x0 + xs + k,
    // and name-table row r shows map row y0 + r.
    void show(int x0, int y0, int scroll_x, int scroll_y)
    {
        regs[27] = 0x80000000u | uint32_t(scroll_y & 0x1FF) << 16 | uint32_t(scroll_x & 0x3FF);
        const int xs = (scroll_x >> 3) & 63;
        for (int r = 0; r < 64; ++r)
            for (int c = 0; c < 64; ++c)
                t.map(3, r, c, entry_at(x0 + xs + ((c - xs) & 63), y0 + r));
    }
};

}  // namespace stagekit
