// The free-play and boss patches on a synthetic program block that holds what
// they look for.
#include <gtest/gtest.h>

#include <cstring>

#include "kit.h"

namespace {

// The program block as the patches see it: guest bytes at block offsets.
struct Block {
    hdn::Halden& b;
    uint8_t& at(uint32_t o) { return b.program_rom[(b.profile->program_offset + o) ^ 3]; }
    void text(uint32_t o, const char* t)
    {
        for (size_t i = 0; t[i]; ++i)
            at(o + uint32_t(i)) = uint8_t(t[i]);
    }
    void word(uint32_t o, uint32_t w)
    {
        for (int i = 0; i < 4; ++i)
            at(o + i) = uint8_t(w >> (24 - 8 * i));
    }
    uint32_t word(uint32_t o)
    {
        uint32_t w = 0;
        for (int i = 0; i < 4; ++i)
            w = w << 8 | at(o + i);
        return w;
    }
};

void free_play_program(Block blk)
{
    const hdn::Profile& p = *blk.b.profile;
    blk.text(p.press_start_text, "PRESS START BUTTON   ");
    blk.text(p.free_play_text, "     FREE PLAY       ");
    blk.text(p.credit_text, "CREDIT");
    blk.word(p.free_play_check, p.free_play_check_word);
    blk.word(p.free_play_call, p.free_play_call_word);
}

TEST(Patches, FreePlayHidesAndComesBackExactly)
{
    for (const hdn::Profile* profile : {hdn::KX3_TAV, hdn::KX3_BN}) {
        SCOPED_TRACE(profile->set);
        auto b = kit::blank_board(profile);
        ASSERT_TRUE(b);
        Block blk{*b};
        EXPECT_EQ(b->hide_free_play_text(), 0u);  // not the known program
        free_play_program(blk);
        blk.at(profile->free_play_text + 21) = 'Z';  // just past the text: left alone
        const std::vector<uint8_t> before = b->program_rom;
        ASSERT_EQ(b->hide_free_play_text(), 2u);
        EXPECT_EQ(b->hide_free_play_text(), 2u);  // applied once
        EXPECT_EQ(b->free_play_patches.size(), 2u);
        for (uint32_t i = 0; i < 21; ++i)
            EXPECT_EQ(blk.at(profile->free_play_text + i), ' ');
        EXPECT_EQ(blk.at(profile->free_play_text + 21), 'Z');
        EXPECT_EQ(blk.word(profile->free_play_call), 0x60000000u);
        b->show_free_play_text();
        EXPECT_TRUE(b->free_play_patches.empty());
        EXPECT_EQ(b->program_rom, before);
        // One differing byte anywhere it compares: nothing changes.
        blk.at(profile->credit_text + 5) = 'X';
        EXPECT_EQ(b->hide_free_play_text(), 0u);
        EXPECT_TRUE(b->free_play_patches.empty());
    }
}

// A boss table that a synthetic block satisfies, with words at offsets that
// are not multiples of 4.
const uint32_t CHECKS[][2] = {{0x1000, 0x886DA01C}, {0x1006, 0x2803000E}};
const uint32_t PATCHES[][3] = {
    {0x2000, 0x3821FFF0, 0x3821FFB0}, {0x2006, 0x90010000, 0x90010040}, {0x200C, 0xFFFFFFFF, 0x4E800020}};
const uint32_t EXTRAS[][3] = {{0x3002, 0x77094, 0x770EE}};
const hdn::ZelvraPatches TABLE = {CHECKS, 2, PATCHES, 3, EXTRAS, 1, 0x7E0000, 0x7E8000, 76, 0xFFB30004,
                                  0xFF300000, 7, 2};

struct ZelvraBoard {
    hdn::Profile profile = *hdn::KX3_TAV;
    std::unique_ptr<hdn::Halden> b;
    ZelvraBoard()
    {
        profile.zelvra = &TABLE;
        b = kit::blank_board(&profile);
        Block blk{*b};
        for (auto& c : CHECKS)
            blk.word(c[0], c[1]);
        for (auto& p : PATCHES)
            blk.word(p[0], p[1]);
        for (auto& e : EXTRAS)
            blk.word(e[0], e[1]);
    }
    void mark_ram() { b->ram[0x7E0100] = 0xAB; }
    bool ram_marked() const { return b->ram[0x7E0100] == 0xAB; }
};

TEST(Patches, BossPatchWithAnInjectedTable)
{
    ZelvraBoard z;
    hdn::Halden& b = *z.b;
    Block blk{b};
    const std::vector<uint8_t> original = b.program_rom;
    EXPECT_EQ(b.set_zelvra(false, false, false), 0u);  // nothing applied: RAM untouched
    z.mark_ram();
    EXPECT_EQ(b.set_zelvra(false, false, false), 0u);
    EXPECT_TRUE(z.ram_marked());

    ASSERT_EQ(b.set_zelvra(true, true, false), 4u);
    z.mark_ram();
    EXPECT_EQ(b.set_zelvra(true, true, false), 4u);  // same flags: patched once, RAM kept
    EXPECT_TRUE(z.ram_marked());
    EXPECT_EQ(blk.word(0x2006), 0x90010040u);
    EXPECT_EQ(blk.word(0x3002), 0x770EEu);
    EXPECT_TRUE(b.zelvra_extra);

    // Only the extras turned off: they come back out, the rest stays.
    EXPECT_EQ(b.set_zelvra(true, false, false), 3u);
    EXPECT_EQ(blk.word(0x3002), 0x77094u);
    EXPECT_FALSE(b.zelvra_extra);
    ASSERT_EQ(b.set_zelvra(true, true, false), 4u);

    // Another variant takes the patch back (clearing its RAM) and applies it.
    z.mark_ram();
    EXPECT_EQ(b.set_zelvra(true, true, true), 3u);
    EXPECT_FALSE(z.ram_marked());
    EXPECT_EQ(blk.word(0x200C), 0xFFFFFFFFu);  // past the short list
    EXPECT_TRUE(b.zelvra_short);

    // Taken back around a hash: exact words, RAM kept.
    z.mark_ram();
    EXPECT_EQ(b.set_zelvra(false, false, false, false), 0u);
    EXPECT_EQ(b.program_rom, original);
    EXPECT_TRUE(z.ram_marked());
    EXPECT_TRUE(b.zelvra_patches.empty());

    // A differing extra word: the extras are all or nothing, the flag is set.
    blk.word(0x3002, 1);
    EXPECT_EQ(b.set_zelvra(true, true, false), 3u);
    EXPECT_TRUE(b.zelvra_extra);
    b.set_zelvra(false, false, false);
    // A differing check: nothing at all.
    blk.word(0x1006, 0);
    EXPECT_EQ(b.set_zelvra(true, false, false), 0u);
    EXPECT_TRUE(b.zelvra_patches.empty());
}

TEST(Patches, ShippedProfilesOfferNoBoss)
{
    auto b = kit::blank_board();
    ASSERT_TRUE(b);
    const std::vector<uint8_t> before = b->program_rom;
    b->ram[0x7E0000] = 1;
    EXPECT_EQ(b->set_zelvra(true, true, false), 0u);
    EXPECT_EQ(b->set_zelvra(false, false, false), 0u);
    EXPECT_EQ(b->program_rom, before);
    EXPECT_EQ(b->ram[0x7E0000], 1);
}

}  // namespace
