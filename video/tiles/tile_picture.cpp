// The ROM picture decoder. Every read is checked against its region's end:
// the tables, counts and packed streams come from ROM files the user
// supplies, so a broken one must fail the decode, not read past the buffer.
#include "video/tiles/tile_picture.h"

#include <algorithm>

#include "board/guest_memory.h"
#include "board/halden.h"

namespace video {

namespace {

// Decodes a stage's tile picture from ROM into one palette and one block of 8-bit pixels per part,
// and draws the decoded picture as ARGB. Two pointer tables lead to a header with its tile map and
// to a chain of parts; each part's start is known only from the one before, so they are read in
// order. Reads go through a reader that maps guest addresses onto the program ROM or one 8 MiB
// bank of the other ROM. A failed read gives 0 and clears ok for good, so loops can test it late
// and the result is handed over only at the end.
class RomReader {
public:
    RomReader(const hdn::Halden& board, int bank) : board_(board), bank_(bank) {}
    bool ok = true;

    // Whether the n bytes from a can all be read.
    bool readable(uint64_t a, uint64_t n) const
    {
        if (n == 0)
            return true;
        // The sums are 64-bit, so a range running past 0xFFFFFFFF is refused instead of wrapping
        // round to a low address.
        const uint64_t end = a + n - 1;
        if (a < 0xFF000000u || end > 0xFFFFFFFFu)
            return false;
        // A range may cross from the banked region into program ROM: four bytes from 0xFF7FFFFE
        // are checked as two bytes on each side of 0xFF800000.
        if (a < 0xFF800000u && !in_region(a, std::min<uint64_t>(end, 0xFF7FFFFFu)))
            return false;
        if (end >= 0xFF800000u && !in_region(std::max<uint64_t>(a, 0xFF800000u), end))
            return false;
        return true;
    }
    uint8_t byte(uint64_t a)
    {
        if (!readable(a, 1)) {
            ok = false;
            return 0;
        }
        if (a >= 0xFF800000u)
            return hdn::guest8(board_.program_rom.data(), a & 0x7FFFFF);
        // In bank 2, address 0xFF300010 becomes offset 0x1000000 + 0x300010 = 0x1300010.
        return hdn::guest8(board_.crom.data(), uint64_t(bank_) * 0x800000 + (a & 0x7FFFFF));
    }
    uint32_t u16(uint64_t a) { return uint32_t(byte(a)) << 8 | byte(a + 1); }
    uint32_t u32(uint64_t a) { return u16(a) << 16 | u16(a + 2); }

private:
    const hdn::Halden& board_;
    int bank_;

    // first and last lie in the same region.
    bool in_region(uint64_t first, uint64_t last) const
    {
        if (first >= 0xFF800000u)
            return (last & 0x7FFFFF) < board_.program_rom.size();
        // Must come before the conversion below, which would turn a negative bank into a huge
        // unsigned number.
        if (bank_ < 0)
            return false;
        return uint64_t(bank_) * 0x800000 + (last & 0x7FFFFF) < board_.crom.size();
    }
};

// The packed pixel stream: 4-bit codes over bytes read through an
// eight-entry history, bits taken from 32-bit big-endian words.
bool unpack_tile_pixels(RomReader& rom, uint64_t at, size_t count, std::vector<uint8_t>& out)
{
    uint32_t word = 0;
    int left = 0;
    auto bits = [&](int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) {
            if (left == 0) {
                if (!rom.readable(at, 4))
                    rom.ok = false;
                word = rom.u32(at);
                at += 4;
                left = 32;
            }
            v = v << 1 | (word >> 31);
            word <<= 1;
            --left;
        }
        return v;
    };
    uint8_t history[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    // A set flag bit means a new byte in the next 8 bits, and the oldest history entry drops out.
    // Otherwise 3 bits pick an entry, which moves to the front: picking 3 from the initial history
    // leaves 3, 0, 1, 2, 4, 5, 6, 7.
    auto next_byte = [&]() {
        uint8_t b;
        if (bits(1)) {
            b = uint8_t(bits(8));
            std::copy_backward(history, history + 7, history + 8);
        } else {
            const uint32_t i = bits(3);
            b = history[i];
            std::copy_backward(history, history + i, history + i + 1);
        }
        history[0] = b;
        return b;
    };
    out.clear();
    // The last code can overshoot count by up to 7 bytes, which the spare room takes; the resize
    // at the end cuts them off.
    out.reserve(count + 8);
    while (out.size() < count && rom.ok) {
        // Codes 0 to 7 stand for that many plus one separate bytes, 8 to 15 for one byte repeated:
        // 2 gives three bytes, 10 gives one byte three times.
        const uint32_t code = bits(4);
        if (!(code & 8)) {
            for (uint32_t i = 0; i <= code && rom.ok; ++i)
                out.push_back(next_byte());
        } else {
            const uint8_t b = next_byte();
            out.insert(out.end(), (code & 7) + 1, b);
        }
    }
    if (!rom.ok)
        return false;
    out.resize(count);
    return true;
}

// Widens each 5-bit channel with rounding down, 16 becoming 131, and ignores bit 15, which the
// caller must test.
uint32_t argb(uint16_t c)
{
    return 0xFF000000u | ((c >> 10) & 31) * 255 / 31 << 16 | ((c >> 5) & 31) * 255 / 31 << 8 | (c & 31) * 255 / 31;
}

}  // namespace

bool tile_picture_data(const hdn::Halden& board, int bank, uint32_t header_table, uint32_t part_table, int index,
                       TilePictureData& out)
{
    // Emptied first, so a failed decode leaves an empty picture and not the previous one.
    out = TilePictureData{};
    RomReader rom(board, bank);
    const uint64_t ha = uint64_t(header_table) + 4 * int64_t(index), pa = uint64_t(part_table) + 4 * int64_t(index);
    if (index < 0 || !rom.readable(ha, 4) || !rom.readable(pa, 4))
        return false;
    const uint32_t h = rom.u32(ha), p0 = rom.u32(pa);
    if (!rom.readable(h, 8))
        return false;
    const uint32_t parts = rom.u16(h + 2), width = rom.u16(h + 4), height = rom.u16(h + 6);
    // The 128 parts allowed match the seven-bit part number of a map entry. The whole map is
    // checked here because draw_tile_picture reads it later without looking at ok.
    if (parts < 1 || parts > 128 || width < 1 || width > 2048 || height < 1 || height > 256 ||
        !rom.readable(uint64_t(h) + 8, uint64_t(width) * height * 2))
        return false;

    TilePictureData d;
    uint64_t p = p0;
    for (uint32_t k = 0; k < parts; ++k) {
        const uint32_t count = rom.u16(p);
        if (!rom.ok || count > 256)
            return false;
        // The colours are stored in pairs: a count of 15 takes up 16 entries, and the tile word
        // follows the sixteenth. The padding entry stays in the palette.
        const uint32_t even = (count + 1) & ~1u;
        if (!rom.readable(p + 2, uint64_t(even) * 2 + 2))
            return false;
        std::vector<uint16_t> pal(even);
        for (uint32_t i = 0; i < even; ++i)
            pal[i] = uint16_t(rom.u16(p + 2 + 2 * i));
        const uint64_t ph = p + 2 + 2 * uint64_t(even);
        const uint32_t head = rom.u16(ph), tiles = head & 0x7FFF;
        if (tiles > 128)
            return false;
        std::vector<uint8_t> px;
        if (head & 0x8000) {
            if (!rom.readable(ph + 2, 2))
                return false;
            const uint32_t length = rom.u16(ph + 2);
            if (!unpack_tile_pixels(rom, ph + 6, size_t(tiles) * 64, px))
                return false;
            // The next part is found from the stored length, not from where unpacking stopped, as
            // the bits are fetched in whole 32-bit words.
            p = ph + 6 + length;
        } else {
            if (!rom.readable(ph + 2, uint64_t(tiles) * 64))
                return false;
            px.resize(size_t(tiles) * 64);
            for (size_t i = 0; i < px.size(); ++i)
                px[i] = rom.byte(ph + 2 + i);
            p = ph + 2 + px.size();
        }
        d.palettes.push_back(std::move(pal));
        d.pixels.push_back(std::move(px));
    }
    if (!rom.ok)
        return false;
    d.parts = int32_t(parts);
    d.width = int32_t(width);
    d.height = int32_t(height);
    d.header = h;
    out = std::move(d);
    return true;
}

// Needs the bank the picture was decoded from, as the map is read from ROM again. Pixels stay 0
// where a map entry names a part or tile that was not decoded, or where the colour is transparent
// or outside the palette.
std::vector<uint32_t> draw_tile_picture(const hdn::Halden& board, int bank, const TilePictureData& pic)
{
    const size_t w = size_t(pic.width) * 8, h = size_t(pic.height) * 8;
    std::vector<uint32_t> out(w * h, 0);
    RomReader rom(board, bank);  // the map was found readable when the picture was decoded
    for (int r = 0; r < pic.height; ++r)
        for (int k = 0; k < pic.width; ++k) {
            const uint32_t e = rom.u16(uint64_t(pic.header) + 8 + 2 * (uint64_t(r) * pic.width + k));
            const uint32_t part = (e >> 7) & 0x7F, q = e & 0x7F;
            if (part >= uint32_t(pic.parts) || pic.pixels[part].size() < 64 * (q + 1))
                continue;
            const std::vector<uint16_t>& pal = pic.palettes[part];
            for (int v = 0; v < 8; ++v)
                for (int u = 0; u < 8; ++u) {
                    const uint8_t i = pic.pixels[part][64 * q + 8 * v + u];
                    if (i < pal.size() && !(pal[i] & 0x8000))
                        out[(size_t(r) * 8 + v) * w + size_t(k) * 8 + u] = argb(pal[i]);
                }
        }
    return out;
}

}  // namespace video
