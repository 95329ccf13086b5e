// The stage panorama with the stage's picture in the game's ROM format: its
// parts are the map's banks. Where it agrees with what pattern memory holds
// it fills the tiles of banks the screen never showed; where it disagrees
// it is not used. Built a second time with KX3_NO_SKY_ROM set, which keeps
// the panorama from using the picture but not from comparing it.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "stage_kit.h"
#include "video/tiles/tile_gen.h"

#ifndef NO_SKY_ROM
#define NO_SKY_ROM 0
#endif
// The two runners' cases named apart: cases of one name share their
// settings (the switch among them) in the test list.
#if NO_SKY_ROM
#define SKY_ROM_SUITE SkyRomUnused
#else
#define SKY_ROM_SUITE SkyRom
#endif

namespace video {
namespace {

constexpr uint32_t PART_TABLE = 0xFF300000u;  // the part-list table without a boss table
constexpr uint32_t PARTS = 0xFF310000u;
constexpr int BANKS = 11;  // the stage kit's map uses banks 0-10

void crom16(hdn::Halden& b, uint32_t a, uint32_t v)
{
    const uint32_t o = a & 0x7FFFFF;  // CROM bank 0
    b.crom[o ^ 3] = uint8_t(v >> 8);
    b.crom[(o + 1) ^ 3] = uint8_t(v);
}

// How a case colours the stage: a colour of the stage kit (`m`) as pattern
// memory's palette holds it, and as the ROM picture's parts hold it.
enum class Colours {
    same,        // both m
    red_set,     // the screen's with bits 10-14 set where not 0: stage 13's picture lacks them
    grey_white,  // the picture's 0x739C is the screen's 0x7FFF: as stage 162 shows it
};
uint16_t screen_colour(Colours k, uint32_t m)
{
    switch (k) {
    case Colours::red_set: return uint16_t(m ? m | 0x7C00 : 0);
    case Colours::grey_white: return 0x7FFF;
    default: return uint16_t(m);
    }
}
uint16_t picture_colour(Colours k, uint32_t m) { return k == Colours::grey_white ? 0x739C : uint16_t(m); }

// The stage's picture: the descriptor doubles as its header (with its part
// count), one part per bank with the 256 colours of the bank's palette block
// and the first `tiles` (128: all) of the tiles the bank maps to, unpacked.
// `wrong` tiles of every part get one pixel of another colour index.
void rom_picture(stagekit::Stage& s, int wrong, Colours k, uint32_t tiles = 128)
{
    hdn::Halden& b = s.t.board;
    b.crom.assign(0x400000, 0);
    s.put_rom16(s.desc + 2, BANKS);
    crom16(b, PART_TABLE + 4 * uint32_t(s.stage), PARTS >> 16);
    crom16(b, PART_TABLE + 4 * uint32_t(s.stage) + 2, PARTS & 0xFFFF);
    uint32_t a = PARTS;
    for (int bank = 0; bank < BANKS; ++bank) {
        // The bank's entries name tiles base + t, bit 7 repeated in bit 14.
        const uint32_t base = s.table[bank], block = (base & 0x7F00) | (base >> 7 & 1) << 14;
        crom16(b, a, 256);
        for (uint32_t i = 0; i < 256; ++i)
            crom16(b, a + 2 + 2 * i, picture_colour(k, stagekit::Stage::mix((block | i) + 99) & 0x7FFF));
        a += 2 + 512;
        crom16(b, a, tiles);
        a += 2;
        for (uint32_t t = 0; t < tiles; ++t)
            for (uint32_t px = 0; px < 64; px += 2) {
                auto pixel = [&](uint32_t n) {
                    const uint32_t v = stagekit::Stage::mix((base + t) * 64 + n) & 0xFF;
                    return int(t) < wrong && n == 0 ? v ^ 1 : v;
                };
                crom16(b, a + 64 * t + px, pixel(px) << 8 | pixel(px + 1));
            }
        a += tiles * 64;
    }
}

// One frame of every line.
void draw_frame(stagekit::Stage& s, TileGen& gen)
{
    gen.clear();
    for (unsigned y = 0; y < 384; ++y)
        gen.line(s.t.board, y, s.regs);
}

TEST(SKY_ROM_SUITE, TheStagePictureFillsTheBanksTheScreenNeverShowedOnlyWhenItAgrees)
{
    struct Case {
        const char* what;
        bool picture;
        int wrong;  // tiles of each part that differ from pattern memory
        int stage;
        Colours colours;
        bool agrees;  // all compared tiles identical
    } cases[] = {
        {"a picture that agrees", true, 0, 7, Colours::same, true},
        {"a picture with 10 tiles in 128 wrong", true, 10, 7, Colours::same, false},
        {"no picture", false, 0, 7, Colours::same, true},
        {"stage 13, its picture without the red bits", true, 0, 13, Colours::red_set, true},
        {"stage 162, its grey for the screen's white", true, 0, 162, Colours::grey_white, true},
        {"another stage with that grey", true, 0, 7, Colours::grey_white, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        stagekit::Stage s(200, 60);
        if (c.stage != s.stage) {
            s.stage = c.stage;
            s.put_rom32(s.p.stage_descs + 4 * uint32_t(c.stage), s.desc);
            s.put_ram16(0x100000 - s.p.stage_var_offset, uint32_t(c.stage));
        }
        for (uint32_t i = 0; i < 0x8000; ++i)
            s.t.colour(i, screen_colour(c.colours, stagekit::Stage::mix(i + 99) & 0x7FFF));
        if (c.picture)
            rom_picture(s, c.wrong, c.colours);
        // Screen column 0 at world (600, 40), as the other panorama test has it.
        s.show(64, 4, 600 & 511, 8);
        TileGen gen;
        draw_frame(s, gen);
        ASSERT_TRUE(gen.backdrop.found);
        TileGen::Panorama p;
        gen.panorama(s.t.board, p);
        ASSERT_TRUE(p.valid);
        const int tiles = 200 * 60;
        ASSERT_GT(p.from_screen, 64);
        ASSERT_LT(p.from_screen, tiles);
        EXPECT_EQ(p.rom_bank, c.picture ? 0 : -1) << "bank 7 is tried first, then 0 on";
        // Every tile shown from pattern memory is also in the picture.
        EXPECT_EQ(p.compared, c.picture ? p.from_screen : 0);
        EXPECT_EQ(p.identical == p.compared, c.agrees);
        const bool trusted = c.picture && c.agrees && !NO_SKY_ROM;
        EXPECT_EQ(p.from_rom, trusted ? tiles - p.from_screen : 0);
        EXPECT_EQ(p.missing, tiles - p.from_screen - p.from_rom);
        if (c.colours != Colours::same)
            continue;
        // Between the fades every pixel of a tile from either source is the
        // stage's own.
        int checked = 0, wrong = 0;
        for (int wy = 56; wy < 480 - 56; ++wy)
            for (int wx = 0; wx < 1600; ++wx) {
                const uint32_t e = s.map[size_t(wy / 8) * 200 + size_t(wx / 8)];
                if (!trusted && gen.backdrop.screen[(e >> 7) & 0x7F] < 0)
                    continue;
                ++checked;
                wrong += p.pixels[size_t(wy) * 1600 + size_t(wx)] != s.truth(wx, wy);
            }
        EXPECT_GT(checked, trusted ? 1600 * 300 : 50000);
        EXPECT_EQ(wrong, 0);
    }
}

// The picture is trusted from 64 tiles compared with the screen's, 98 % of
// them identical. Its parts hold two tiles each here, tile 0 of each wrong.
// The map shows no tile 0 or 1 of any bank but in its corner, off screen:
// `right` tiles 1 and `wrong` tiles 0 of bank 0, which the screen shows
// elsewhere (compared), and tiles 1 of bank 1, which it does not (the
// picture's to fill when trusted).
TEST(SKY_ROM_SUITE, ThePictureIsTrustedFrom64TilesCompared98PercentIdentical)
{
    struct Case {
        int right, wrong;
        bool trusted;
    } cases[] = {
        {64, 0, true},
        {63, 0, false},
        {98, 2, true},
        {97, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.right << " identical, " << c.wrong << " not");
        stagekit::Stage s(200, 60);
        for (uint16_t& e : s.map)
            if ((e & 0x7F) < 2)
                e = uint16_t(e + 2);
        // Bank 0 covers map columns 0-23 of rows 0-19, bank 1 columns 24-47.
        for (int n = 0; n < c.right + c.wrong; ++n)
            s.map[size_t(n / 24) * 200 + size_t(n % 24)] = n < c.right ? 1 : 0;
        for (int n = 0; n < 10; ++n)
            s.map[size_t(n) * 200 + 24] = 1 << 7 | 1;
        for (size_t i = 0; i < s.map.size(); ++i)
            s.put_rom16(s.desc + 8 + 2 * uint32_t(i), s.map[i]);
        rom_picture(s, 1, Colours::same, 2);
        s.show(64, 4, 600 & 511, 8);
        TileGen gen;
        draw_frame(s, gen);
        ASSERT_TRUE(gen.backdrop.found);
        ASSERT_GE(gen.backdrop.screen[0], 0);
        ASSERT_LT(gen.backdrop.screen[1], 0);
        TileGen::Panorama p;
        gen.panorama(s.t.board, p);
        ASSERT_TRUE(p.valid);
        EXPECT_EQ(p.compared, c.right + c.wrong);
        EXPECT_EQ(p.identical, c.right);
        EXPECT_EQ(p.from_rom, c.trusted && !NO_SKY_ROM ? 10 : 0);
    }
}

}  // namespace
}  // namespace video
