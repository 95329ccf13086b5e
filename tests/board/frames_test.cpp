// The board running the kit's frame programs: boot, interrupts frame by
// frame, and two boards staying equal.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "board_guest.h"
#include "kit.h"
#include "support/process.h"

namespace {

enum { BOOTED, VBLANKS, LINE383, INPUT_MIX, WORK, CHECKSUM };

uint32_t result(const hdn::Halden& b, int word) { return b.peek32(GUEST_RESULTS + 4 * word); }

std::unique_ptr<hdn::Halden> boot(const char* program)
{
    std::string error;
    auto b = kit::boot(program, error);
    EXPECT_TRUE(b) << error;
    return b;
}

TEST(Frames, BootsAndTakesVerticalBlankFromTheSecondFrame)
{
    auto b = boot(kit::IDLE_PROGRAM);
    ASSERT_TRUE(b);
    b->run_frame();
    ASSERT_FALSE(b->cpu.failed) << b->cpu.message;
    EXPECT_EQ(result(*b, BOOTED), 0xB007EDu);
    EXPECT_EQ(result(*b, VBLANKS), 0u);
    EXPECT_EQ(result(*b, LINE383), 1u);
    EXPECT_EQ(b->frame_count, 1u);
    EXPECT_TRUE(b->frame_done);
    for (uint32_t f = 2; f <= 5; ++f) {
        b->run_frame();
        EXPECT_EQ(result(*b, VBLANKS), f - 1);
        EXPECT_EQ(result(*b, LINE383), f);
    }
    EXPECT_FALSE(b->cpu.failed) << b->cpu.message;
    // A reset starts over: the first frame again has no vertical blank.
    b->reset();
    EXPECT_EQ(b->frame_count, 0u);
    b->run_frame();
    EXPECT_EQ(result(*b, VBLANKS), 0u);
    EXPECT_EQ(result(*b, BOOTED), 0xB007EDu);
}

TEST(Frames, LineHookSeesEveryLineInOrderAcrossTheTwoHalves)
{
    auto b = boot(kit::IDLE_PROGRAM);
    ASSERT_TRUE(b);
    std::vector<unsigned> lines;
    int slices = 0;
    b->on_line = [&](unsigned n) { lines.push_back(n); };
    b->on_cycles = [&] { ++slices; };
    b->run_frame_start();
    EXPECT_EQ(lines.size(), 192u);
    EXPECT_EQ(b->frame_count, 0u);
    b->run_frame_end();
    ASSERT_EQ(lines.size(), 384u);
    for (unsigned i = 0; i < 384; ++i)
        ASSERT_EQ(lines[i], i);
    EXPECT_EQ(slices, 384);  // no vertical blank in the first frame
    // Each line is 2706 cycles; the frame's second start adds the blank.
    EXPECT_EQ(b->cpu.cycles_total, 384u * 2706);
    b->run_frame();
    EXPECT_EQ(b->cpu.cycles_total, 2u * 384 * 2706 + 40 * 2706);
}

TEST(Frames, NeverLoadedBoardIsSafeToDrive)
{
    hdn::Halden b;
    EXPECT_FALSE(b.loaded());
    b.power_on();
    b.reset();
    b.run_frame();
    b.run_frame_start();
    b.run_frame_end();
    EXPECT_EQ(b.frame_count, 0u);
    EXPECT_EQ(b.read32(0x100), 0xFFFFFFFFu);
    b.write32(0x100, 1);
    b.tile_ram_write32(0, 1);
    for (uint32_t a : {0x100u, 0xFF000000u, 0xFFF00100u})  // RAM, the CROM window, the program
        EXPECT_EQ(b.peek32(a), 0u) << std::hex << a;
    EXPECT_TRUE(b.program_image().empty());
    b.ram_hash();
    EXPECT_EQ(b.hide_free_play_text(), 0u);
    EXPECT_EQ(b.set_zelvra(true, true, false), 0u);
    // The texture path has no sheet to write to: nothing is stored or queued.
    const uint16_t texels[64] = {};
    const uint16_t* cursor = texels;
    const size_t queued = b.tex_uploads.size();
    b.r3d_store(0, 0, 8, 8, cursor, texels + 64, true, false, false);
    b.r3d_upload(0x00800000, texels, 64);
    EXPECT_EQ(b.tex_uploads.size(), queued);
}

// The whole road: the packer tool writes both sets from our program, and
// the board loads Brennik (with its parent) from the zips and boots it.
TEST(Frames, PackedSetsLoadAndBoot)
{
    char tmpl[] = "/tmp/kx3_sets_XXXXXX";
    std::filesystem::path dir = mkdtemp(tmpl);
    kxtest::ProcessResult p =
        kxtest::run_process({KX3_PACK, dir.string(), kit::IDLE_PROGRAM, kit::IDLE_PROGRAM});
    ASSERT_TRUE(p.started) << p.error;
    ASSERT_EQ(p.exit_code, 0);
    EXPECT_EQ(romset::sets_in((dir / "kx3bn.zip").string()), std::vector<const hdn::Profile*>{hdn::KX3_BN});
    hdn::Halden b;
    b.profile = hdn::KX3_BN;
    std::string error;
    ASSERT_TRUE(b.load((dir / "kx3bn.zip").string(), error)) << error;
    std::filesystem::remove_all(dir);
    b.power_on();
    b.run_frame();
    b.run_frame();
    EXPECT_FALSE(b.cpu.failed) << b.cpu.message;
    EXPECT_EQ(result(b, BOOTED), 0xB007EDu);
    EXPECT_EQ(result(b, VBLANKS), 1u);
    // A failed load leaves the board as it was.
    EXPECT_FALSE(b.load((dir / "kx3bn.zip").string(), error));
    EXPECT_EQ(error, "Couldn't read " + (dir / "kx3bn.zip").string() + " as a zip file.");
    EXPECT_TRUE(b.loaded());
}

// Two boards fed the same inputs stay equal; a different input shows.
TEST(Frames, TwoBoardsWithTheSameInputsStayEqual)
{
    auto a = boot(kit::BUSY_PROGRAM), b = boot(kit::BUSY_PROGRAM), c = boot(kit::BUSY_PROGRAM);
    ASSERT_TRUE(a && b && c);
    std::vector<uint8_t> sa, sb;
    for (int f = 0; f < 8; ++f) {
        for (hdn::Halden* x : {a.get(), b.get(), c.get()}) {
            x->controls = {};
            x->controls.at(hdn::Controls::PUNCH, 0) = (f / 7) % 2;
            x->controls.at(hdn::Controls::LEFT, 1) = (f / 3) % 2;
        }
        if (f == 4)
            c->controls.at(hdn::Controls::KICK, 0) = 1;
        a->run_frame();
        b->run_frame();
        c->run_frame();
        ASSERT_EQ(a->ram_hash(), b->ram_hash()) << "frame " << f;
        // Their save states agree byte for byte past the header.
        a->save_state(sa, nullptr);
        b->save_state(sb, nullptr);
        ASSERT_EQ(sa.size(), sb.size());
        ASSERT_EQ(std::memcmp(sa.data() + 24, sb.data() + 24, sa.size() - 24), 0) << "frame " << f;
        if (f < 4) {
            ASSERT_EQ(a->ram_hash(), c->ram_hash()) << "frame " << f;
        }
    }
    EXPECT_NE(a->ram_hash(), c->ram_hash());
    EXPECT_GT(result(*a, WORK), 4u);
    EXPECT_FALSE(a->cpu.failed) << a->cpu.message;
}

}  // namespace
