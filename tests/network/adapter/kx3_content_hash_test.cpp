// The ROM hash two copies compare: the free-play patches are left out of it,
// the patches it took out are put back, and a board without patches stays
// without them.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "board/halden.h"
#include "board/profile.h"
#include "network/adapter/content_hash.h"

namespace {

// A board that counts as loaded, with the texts and words the free-play patch
// checks placed in its program block (guest byte o at (base + o) ^ 3).
struct LoadedBoard {
    hdn::Halden board;
    LoadedBoard()
    {
        board.ram.assign(0x800000, 0);
        board.program_rom.assign(0x800000, 0);
        board.crom.assign(0x8000000, 0);
        board.model_rom.assign(0x1000, 0x11);
        board.sound_rom.assign(0x1000, 0x22);
        board.sample_rom.assign(0x1000, 0x33);
        board.crom_window = board.crom.data();
        const hdn::Profile& p = *board.profile;
        text(p.press_start_text, "PRESS START BUTTON   ");
        text(p.free_play_text, "     FREE PLAY       ");
        text(p.credit_text, "CREDIT");
        word(p.free_play_check, p.free_play_check_word);
        word(p.free_play_call, p.free_play_call_word);
    }
    void byte(uint64_t o, uint8_t v) { board.program_rom[(board.profile->program_offset + o) ^ 3] = v; }
    void text(uint64_t o, const char* t)
    {
        for (size_t i = 0; t[i]; ++i)
            byte(o + i, static_cast<uint8_t>(t[i]));
    }
    void word(uint64_t o, uint32_t w)
    {
        for (int i = 0; i < 4; ++i)
            byte(o + i, static_cast<uint8_t>(w >> (24 - 8 * i)));
    }
};

TEST(Kx3ContentHash, LeavesPatchesOutAndPutsBackOnlyWhatItTook)
{
    LoadedBoard f;
    hdn::Halden& b = f.board;
    const std::vector<uint8_t> plain = b.program_rom;
    b.ram[0x1234] = 0x5A;
    const uint64_t unpatched = kx3net::content_hash(b);
    // A board without patches stays without them.
    EXPECT_TRUE(b.free_play_patches.empty());
    EXPECT_TRUE(b.zelvra_patches.empty());
    EXPECT_EQ(b.program_rom, plain);

    ASSERT_GT(b.hide_free_play_text(), 0u);
    const std::vector<uint8_t> patched = b.program_rom;
    ASSERT_NE(patched, plain);
    EXPECT_EQ(kx3net::content_hash(b), unpatched);
    EXPECT_EQ(b.program_rom, patched);
    EXPECT_FALSE(b.free_play_patches.empty());
    EXPECT_EQ(b.ram[0x1234], 0x5A);
}

TEST(Kx3ContentHash, EveryRomCounts)
{
    LoadedBoard f;
    hdn::Halden& b = f.board;
    const uint64_t base = kx3net::content_hash(b);
    std::vector<uint8_t>* roms[] = {&b.program_rom, &b.crom, &b.model_rom, &b.sound_rom, &b.sample_rom};
    for (size_t i = 0; i < 5; ++i) {
        std::vector<uint8_t>& rom = *roms[i];
        rom[rom.size() - 1] ^= 1;
        EXPECT_NE(kx3net::content_hash(b), base) << i;
        rom[rom.size() - 1] ^= 1;
    }
    // Game RAM is not part of it.
    b.ram[0] = 1;
    EXPECT_EQ(kx3net::content_hash(b), base);
}

}  // namespace
