// The ROM picture decoder against an encoder written here: plain and packed
// pixel blocks, and pictures that break a limit or a region's end.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "board/halden.h"
#include "video/tiles/tile_picture.h"

namespace video {
namespace {

// A board with only the ROM regions: program ROM at 0xFF800000, two CROM banks.
struct Rom {
    std::unique_ptr<hdn::Halden> owner = std::make_unique<hdn::Halden>();
    hdn::Halden& board = *owner;
    Rom()
    {
        board.program_rom.assign(0x800000, 0);
        board.crom.assign(0x1000000, 0);
    }
    // Guest bytes are host bytes a ^ 3 of each region; bytes past a region's
    // end are not written.
    void put8(uint32_t a, int bank, uint8_t v)
    {
        if (a >= 0xFF800000u) {
            board.program_rom[(a & 0x7FFFFF) ^ 3] = v;
        } else {
            const size_t at = (size_t(bank) * 0x800000 + (a & 0x7FFFFF)) ^ 3;
            if (at < board.crom.size())
                board.crom[at] = v;
        }
    }
    void put16(uint32_t a, int bank, uint32_t v)
    {
        put8(a, bank, uint8_t(v >> 8));
        put8(a + 1, bank, uint8_t(v));
    }
    void put32(uint32_t a, int bank, uint32_t v)
    {
        put16(a, bank, v >> 16);
        put16(a + 2, bank, v & 0xFFFF);
    }
};

// The packed stream: bytes through an eight-entry history (a hit is 0 and a
// 3-bit index, a miss 1 and the byte), in 4-bit codes (0-7: that many plus
// one bytes follow; 8-15: one byte repeated (code & 7) + 1 times).
std::vector<uint8_t> pack(const std::vector<uint8_t>& data)
{
    std::vector<uint32_t> words;
    uint32_t cur = 0;
    int used = 0;
    auto bits = [&](uint32_t v, int n) {
        for (int i = n - 1; i >= 0; --i) {
            cur = cur << 1 | ((v >> i) & 1);
            if (++used == 32) {
                words.push_back(cur);
                cur = 0;
                used = 0;
            }
        }
    };
    std::vector<uint8_t> hist = {0, 1, 2, 3, 4, 5, 6, 7};
    auto byte = [&](uint8_t b) {
        for (int i = 0; i < 8; ++i)
            if (hist[size_t(i)] == b) {
                bits(0, 1);
                bits(uint32_t(i), 3);
                hist.erase(hist.begin() + i);
                hist.insert(hist.begin(), b);
                return;
            }
        bits(1, 1);
        bits(b, 8);
        hist.pop_back();
        hist.insert(hist.begin(), b);
    };
    size_t i = 0;
    while (i < data.size()) {
        size_t run = 1;
        while (i + run < data.size() && run < 8 && data[i + run] == data[i])
            ++run;
        if (run >= 2) {
            bits(8 | uint32_t(run - 1), 4);
            byte(data[i]);
            i += run;
            continue;
        }
        size_t n = 1;
        while (i + n < data.size() && n < 8 && !(i + n + 1 < data.size() && data[i + n] == data[i + n + 1]))
            ++n;
        bits(uint32_t(n - 1), 4);
        for (size_t k = 0; k < n; ++k)
            byte(data[i + k]);
        i += n;
    }
    if (used)
        words.push_back(cur << (32 - used));
    std::vector<uint8_t> out;
    for (uint32_t w : words)
        for (int s = 24; s >= 0; s -= 8)
            out.push_back(uint8_t(w >> s));
    return out;
}

struct Part {
    std::vector<uint16_t> palette;  // as stored (its count rounded up to even)
    uint32_t count;                 // the colour count written
    std::vector<uint8_t> pixels;    // 64 a tile
    bool packed;
};

struct Picture {
    uint32_t parts_field, width, height;
    std::vector<uint16_t> map;
    std::vector<Part> parts;
};

// Writes tables at 0xFFB00000 (headers) and 0xFFB10000 (part lists), entry
// `index`; the header at `header`, the parts at `data`.
uint32_t write(Rom& rom, const Picture& p, int index, uint32_t header, uint32_t data, int bank)
{
    rom.put32(0xFFB00000u + 4 * uint32_t(index), bank, header);
    rom.put32(0xFFB10000u + 4 * uint32_t(index), bank, data);
    rom.put16(header + 2, bank, p.parts_field);
    rom.put16(header + 4, bank, p.width);
    rom.put16(header + 6, bank, p.height);
    for (size_t i = 0; i < p.map.size(); ++i)
        rom.put16(header + 8 + 2 * uint32_t(i), bank, p.map[i]);
    uint32_t a = data;
    for (const Part& part : p.parts) {
        rom.put16(a, bank, part.count);
        a += 2;
        for (uint16_t c : part.palette) {
            rom.put16(a, bank, c);
            a += 2;
        }
        const uint32_t tiles = uint32_t(part.pixels.size() / 64);
        rom.put16(a, bank, (part.packed ? 0x8000 : 0) | tiles);
        if (part.packed) {
            const std::vector<uint8_t> s = pack(part.pixels);
            rom.put16(a + 2, bank, uint32_t(s.size()));
            for (size_t i = 0; i < s.size(); ++i)
                rom.put8(a + 6 + uint32_t(i), bank, s[i]);
            a += 6 + uint32_t(s.size());
        } else {
            for (size_t i = 0; i < part.pixels.size(); ++i)
                rom.put8(a + 2 + uint32_t(i), bank, part.pixels[i]);
            a += 2 + uint32_t(part.pixels.size());
        }
    }
    return a;
}

Picture sample(bool packed)
{
    Picture p{2, 3, 2, {}, {}};
    Part a{{0x8000, 0x7C00, 0x03E0, 0x001F, 0x7FFF, 0x1234}, 5, {}, packed};  // 5 colours: 6 stored
    Part b{{0x0421, 0x8421}, 2, {}, packed};
    for (int t = 0; t < 3; ++t)
        for (int i = 0; i < 64; ++i)
            a.pixels.push_back(uint8_t(t == 2 ? 4 : (i + t) % 7));  // index 6 lies past the palette
    for (int i = 0; i < 64; ++i)
        b.pixels.push_back(uint8_t(i < 32 ? 0 : 1));
    p.parts = {a, b};
    // Part 0 tiles 0-2, part 1 tile 0, part 5 (missing), part 0 tile 9 (missing).
    p.map = {0x0000, 0x0001, 0x0002, 0x0080, 0x0280, 0x0009};
    return p;
}

uint32_t argb(uint16_t c)
{
    return 0xFF000000u | ((c >> 10) & 31) * 255 / 31 << 16 | ((c >> 5) & 31) * 255 / 31 << 8 | (c & 31) * 255 / 31;
}

TEST(TilePicture, PlainAndPackedPicturesDecodeAndDraw)
{
    for (bool packed : {false, true}) {
        SCOPED_TRACE(packed);
        for (int bank : {1, -1}) {  // in CROM bank 1, or in the program ROM
            Rom rom;
            const Picture p = sample(packed);
            const uint32_t base = bank < 0 ? 0xFFC00000u : 0xFF200000u;
            write(rom, p, 3, base, base + 0x1000, bank < 0 ? 0 : bank);
            TilePictureData d;  // the tables are in the program ROM either way
            ASSERT_TRUE(tile_picture_data(rom.board, bank < 0 ? 0 : bank, 0xFFB00000u, 0xFFB10000u, 3, d));
            EXPECT_EQ(d.parts, 2);
            EXPECT_EQ(d.width, 3);
            EXPECT_EQ(d.height, 2);
            EXPECT_EQ(d.header, base);
            ASSERT_EQ(d.palettes.size(), 2u);
            EXPECT_EQ(d.palettes[0], p.parts[0].palette);  // the sixth colour was read
            EXPECT_EQ(d.pixels[0], p.parts[0].pixels);
            EXPECT_EQ(d.pixels[1], p.parts[1].pixels);
            const std::vector<uint32_t> px = draw_tile_picture(rom.board, bank < 0 ? 0 : bank, d);
            ASSERT_EQ(px.size(), 24u * 16);
            auto at = [&](int x, int y) { return px[size_t(y) * 24 + x]; };
            // Tile (0, 0) pixel (1, 0): index 1 of part 0.
            EXPECT_EQ(at(1, 0), argb(0x7C00));
            EXPECT_EQ(at(0, 0), 0u);                 // index 0: transparent colour
            EXPECT_EQ(at(6, 0), 0u);                 // index 6: past the palette
            EXPECT_EQ(at(16, 0), argb(0x7FFF));      // tile 2: every pixel index 4
            EXPECT_EQ(at(0, 8), argb(0x0421));       // part 1 tile 0, top half: index 0
            EXPECT_EQ(at(0, 12), 0u);                // bottom half: index 1, transparent
            EXPECT_EQ(at(8, 8), 0u);                 // the missing part
            EXPECT_EQ(at(16, 8), 0u);                // the missing tile
        }
    }
}

// A picture up against a region's first or last byte, or running from the
// CROM bank into the program ROM, is read whole: CROM is 0xFF000000 to
// 0xFF7FFFFF of the bank, program ROM 0xFF800000 to 0xFFFFFFFF.
TEST(TilePicture, APictureReachingARegionsFirstOrLastByteDecodes)
{
    const Picture p = sample(false);
    Rom scratch;
    const uint32_t size = write(scratch, p, 0, 0xFFC00000u, 0xFFC00000u + 0x20, 0) - 0xFFC00000u;  // header, then parts
    const struct {
        const char* what;
        uint32_t header;
        int bank;
    } cases[] = {
        {"the program ROM's first byte", 0xFF800000u, -1},
        {"the program ROM's last byte", uint32_t(0x100000000ull - size), -1},
        {"the bank's first byte", 0xFF000000u, 1},
        {"the bank's last byte, then the program ROM", 0xFF800000u - 0x10, 1},
        {"the bank's last bytes, the parts from the program ROM's first", 0xFF800000u - 0x20, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rom rom;
        rom.put8(0xFF000000u, 1, 0x5A);  // bank 1's first byte, which no picture here reads
        write(rom, p, 0, c.header, c.header + 0x20, std::max(c.bank, 0));
        TilePictureData d;
        ASSERT_TRUE(tile_picture_data(rom.board, c.bank, 0xFFB00000u, 0xFFB10000u, 0, d));
        EXPECT_EQ(d.header, c.header);
        ASSERT_EQ(d.palettes.size(), 2u);
        EXPECT_EQ(d.palettes[1], p.parts[1].palette);
        EXPECT_EQ(d.pixels[1], p.parts[1].pixels);
    }
}

// Each count at its largest allowed value still decodes: 128 parts, 2048
// tiles wide, 256 high, 256 colours and 128 tiles a part, plain or packed;
// and a part of no tiles.
TEST(TilePicture, PicturesAtEachLimitDecode)
{
    struct Case {
        const char* what;
        std::function<void(Picture&)> change;
    } cases[] = {
        {"128 parts",
         [](Picture& p) {
             p.parts_field = 128;
             p.parts.resize(128, p.parts[1]);
         }},
        {"width 2048", [](Picture& p) { p.width = 2048; }},
        {"height 256", [](Picture& p) { p.height = 256; }},
        {"256 colours",
         [](Picture& p) {
             p.parts[1].count = 256;
             p.parts[1].palette.resize(256, 0x1234);
         }},
        {"128 tiles", [](Picture& p) { p.parts[1].pixels.assign(128 * 64, 1); }},
        {"128 packed tiles",
         [](Picture& p) {
             p.parts[1].pixels.assign(128 * 64, 1);
             p.parts[1].packed = true;
         }},
        {"no tiles", [](Picture& p) { p.parts[1].pixels.clear(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rom rom;
        Picture p = sample(false);
        c.change(p);
        write(rom, p, 0, 0xFFC00000u, 0xFFD00000u, 0);
        TilePictureData d;
        ASSERT_TRUE(tile_picture_data(rom.board, 0, 0xFFB00000u, 0xFFB10000u, 0, d));
        EXPECT_EQ(d.parts, int32_t(p.parts_field));
        EXPECT_EQ(d.width, int32_t(p.width));
        EXPECT_EQ(d.height, int32_t(p.height));
        ASSERT_EQ(d.palettes.size(), p.parts.size());
        EXPECT_EQ(d.palettes.back(), p.parts.back().palette);
        EXPECT_EQ(d.pixels.back(), p.parts.back().pixels);
    }
}

TEST(TilePicture, PackedOutputPastTheTilesIsCut)
{
    Rom rom;
    Picture p = sample(true);
    // One tile declared (72 / 64), but the last code repeats a byte 8 times
    // from output byte 62 on, which ends at 70.
    std::vector<uint8_t> data;
    for (int i = 0; i < 62; ++i)
        data.push_back(uint8_t(i % 5 + 10));
    data.insert(data.end(), 10, 1);
    p.parts[1].pixels = data;
    write(rom, p, 0, 0xFFC00000u, 0xFFC01000u, 0);
    TilePictureData d;
    ASSERT_TRUE(tile_picture_data(rom.board, 0, 0xFFB00000u, 0xFFB10000u, 0, d));
    EXPECT_EQ(d.pixels[1], std::vector<uint8_t>(data.begin(), data.begin() + 64));
}

TEST(TilePicture, BrokenPicturesDoNotDecode)
{
    struct Case {
        const char* what;
        std::function<void(Picture&)> change;
        uint32_t header = 0xFFC00000u, data = 0xFFC01000u;
    } cases[] = {
        {"no parts", [](Picture& p) { p.parts_field = 0; }},
        {"129 parts", [](Picture& p) { p.parts_field = 129; }},
        {"width 0", [](Picture& p) { p.width = 0; }},
        {"width 2049", [](Picture& p) { p.width = 2049; }},
        {"height 0", [](Picture& p) { p.height = 0; }},
        {"height 257", [](Picture& p) { p.height = 257; }},
        {"257 colours", [](Picture& p) { p.parts[1].count = 257; }},
        {"129 tiles", [](Picture& p) { p.parts[1].pixels.assign(129 * 64, 0); }},
        {"header in RAM", [](Picture&) {}, 0x00100000u},
        {"map past the ROM's end", [](Picture& p) { p.height = 256; }, 0xFFFFFF00u},
        {"parts past the ROM's end", [](Picture&) {}, 0xFFC00000u, 0xFFFFFFF8u},
        {"packed stream past the ROM's end", [](Picture& p) { p.parts[0].packed = true; }, 0xFFC00000u, 0xFFFFFFE0u},
    };
    for (const Case& c : cases) {
        Rom rom;
        Picture p = sample(false);
        c.change(p);
        if (c.header >= 0xFF800000u && c.data >= 0xFF800000u) {
            // Only what fits in the ROM is written; the rest reads off its end.
            Picture fits = p;
            if (c.data > 0xFFFFF000u)
                fits.parts.clear();
            if (c.header > 0xFFFFF000u)
                fits.map.clear();
            write(rom, fits, 0, c.header, c.data, 0);
            rom.put16(c.header + 2, 0, p.parts_field);
            if (c.data > 0xFFFFF000u) {
                rom.put16(c.data, 0, 6);
                if (p.parts[0].packed) {
                    rom.put16(c.data + 14, 0, 0x8003);
                    rom.put16(c.data + 16, 0, 0x100);
                }
            }
        } else {
            rom.put32(0xFFB00000u, 0, c.header);
            rom.put32(0xFFB10000u, 0, c.data);
        }
        TilePictureData d;
        d.parts = 9;
        EXPECT_FALSE(tile_picture_data(rom.board, 0, 0xFFB00000u, 0xFFB10000u, 0, d)) << c.what;
        EXPECT_EQ(d.parts, 0) << c.what;
        EXPECT_TRUE(d.pixels.empty()) << c.what;
    }
    // A part list starting two bytes below the ROM regions: its first part's
    // colour count lies outside them, the rest at the CROM's first byte.
    {
        Rom rom;
        Picture one = sample(false);
        one.parts_field = 1;
        one.parts.resize(1);
        write(rom, one, 0, 0xFFC00000u, 0xFF000000u, 0);
        rom.put32(0xFFB10000u, 0, 0xFEFFFFFEu);
        TilePictureData d;
        EXPECT_FALSE(tile_picture_data(rom.board, 0, 0xFFB00000u, 0xFFB10000u, 0, d)) << "a count below the ROM";
    }
    // Tables in a bank the CROM does not hold, or in CROM with no bank given.
    Rom rom;
    write(rom, sample(false), 0, 0xFF100000u, 0xFF101000u, 1);
    rom.put32(0xFFB00000u, 0, 0xFF100000u);
    rom.put32(0xFFB10000u, 0, 0xFF101000u);
    TilePictureData d;
    EXPECT_TRUE(tile_picture_data(rom.board, 1, 0xFFB00000u, 0xFFB10000u, 0, d));
    EXPECT_FALSE(tile_picture_data(rom.board, 2, 0xFFB00000u, 0xFFB10000u, 0, d));
    EXPECT_FALSE(tile_picture_data(rom.board, -1, 0xFFB00000u, 0xFFB10000u, 0, d));
    EXPECT_FALSE(tile_picture_data(rom.board, 1, 0xFFB00000u, 0xFFB10000u, -1, d));
    // A CROM that ends inside bank 1, 0x101000 bytes into it: the parts end
    // at its last byte, or one past it.
    const Picture p = sample(false);
    Rom scratch;
    const uint32_t parts = write(scratch, p, 0, 0xFF100000u, 0xFF100100u, 1) - 0xFF100100u;
    for (uint32_t past : {0u, 1u}) {
        Rom small;
        small.board.crom.resize(0x800000 + 0x101000);
        const uint32_t data = 0xFF101000u - parts + past;
        write(small, p, 0, 0xFF100000u, data, 1);
        TilePictureData got;
        EXPECT_EQ(tile_picture_data(small.board, 1, 0xFFB00000u, 0xFFB10000u, 0, got), past == 0) << past;
    }
}

}  // namespace
}  // namespace video
