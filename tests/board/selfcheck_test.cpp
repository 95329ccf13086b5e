// The device self-check guest program drives every device through its real
// ports; these tests read what it saw.
#include <gtest/gtest.h>

#include "board_guest.h"
#include "kit.h"
#include "selfcheck.h"

namespace {

class SelfCheck : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        board = kit::boot(kit::SELFCHECK_PROGRAM, error);
        ASSERT_TRUE(board) << error;
        // Friday 31 December 1999, 23:59:58 UTC.
        board->rtc_time = 946684798;
        board->run_frame();
        ASSERT_FALSE(board->cpu.failed) << board->cpu.message;
        ASSERT_EQ(r(SC_DONE), SELFCHECK_DONE) << "the one-time checks did not finish in the first frame";
    }
    void InterruptMaskAndFrameInterrupts();
    void SoundSlicesCollectOneByteEach();
    void DmaMovesWordsAndInterrupts();
    void ScsiScriptCopiesAndInterrupts();
    void PciConfigurationReads();
    void JtagScanShowsTheChainsIdCodes();
    void EepromProtocol();
    void RtcDigitsOfAFixedTime();
    void ThreeDWritesPastThePhaseLineWaitForTheNextFrame();
    void TextureUploadIsDecodedIntoTheSheet();
    uint32_t r(int word) const { return board->peek32(GUEST_RESULTS + 4 * word); }
    std::unique_ptr<hdn::Halden> board;
};

void SelfCheck::InterruptMaskAndFrameInterrupts()
{
    EXPECT_EQ(r(SC_MASK), 0x4Fu);
    EXPECT_EQ(r(SC_VBLANKS), 0u);  // none in the first frame after power-on
    EXPECT_EQ(r(SC_LINE383), 1u);
}

void SelfCheck::SoundSlicesCollectOneByteEach()
{
    EXPECT_TRUE(board->midi_queue.empty());
    EXPECT_EQ(board->sound_control, 0x20);
    board->run_frame();
    std::vector<uint8_t> got(board->midi_queue.begin(), board->midi_queue.end());
    EXPECT_EQ(got, (std::vector<uint8_t>{0x90, 0x91, 0x92, 0x93, 0x94}));
    EXPECT_EQ(r(SC_SOUND_IRQS), 5u);
    EXPECT_EQ(board->sound_control, 0);
}

void SelfCheck::DmaMovesWordsAndInterrupts()
{
    for (uint32_t i = 0; i < SC_DMA_WORDS; ++i) {
        EXPECT_EQ(board->culling_ram[0x40 + i], __builtin_bswap32(sc_dma_word(i))) << i;
        EXPECT_EQ(board->culling_ram[0x80 + i], sc_dma_word(i)) << i;  // reversed twice
    }
    EXPECT_EQ(r(SC_DMA_IRQS), 2u);
    EXPECT_EQ(r(SC_DMA_RESULT), 0xDB11C316u);  // the 3D hardware's ID, as the CPU reads it
    EXPECT_EQ(board->dma_status & 1, 0);
    EXPECT_EQ(board->culling_pages.stamps[0], board->stamp);
}

void SelfCheck::ScsiScriptCopiesAndInterrupts()
{
    for (uint32_t i = 0; i < 8; ++i) {
        uint8_t want = i < 6 ? uint8_t(0xA0 + i) : 0;
        EXPECT_EQ(board->ram[(SC_SCSI_DST + i) ^ 3], want) << i;
    }
    EXPECT_EQ(r(SC_SCSI_IRQS), 1u);
    EXPECT_EQ(r(SC_SCSI_DSTAT), 0x84u);
    EXPECT_EQ(r(SC_SCSI_DSP), SC_SCRIPT + 12);  // the interrupt instruction keeps DSP
    EXPECT_TRUE(board->scsi_mapped());
    EXPECT_EQ(r(SC_SCSI_ID), 0x00100100u);
}

void SelfCheck::PciConfigurationReads()
{
    EXPECT_EQ(r(SC_PCI_BRIDGE), 0x57100100u);
    EXPECT_EQ(r(SC_PCI_3D), 0xDB11C316u);
    EXPECT_EQ(r(SC_PCI_3D_HIGH), 0xC316u);
    EXPECT_EQ(r(SC_PCI_16), 0x182711DBu);
}

void SelfCheck::JtagScanShowsTheChainsIdCodes()
{
    // Devices 9, 8 and 7 bypass (one 0 bit each), then 6 and 5's ID codes,
    // 4 bypass, then 3, 2, 1 and 0's ID codes, each from bit 0 up.
    std::vector<int> bits = {0, 0, 0};
    auto id = [&](uint32_t v) {
        for (int i = 0; i < 32; ++i)
            bits.push_back((v >> i) & 1);
    };
    id(0x116C6057);
    id(0x116C6057);
    bits.push_back(0);
    id(0x216C5057);
    id(0x116C4057);
    id(0x216C3057);
    id(0x116C7057);
    ASSERT_EQ(bits.size(), 196u);
    for (int w = 0; w < 7; ++w) {
        uint32_t want = 0;
        for (int i = 0; i < 32 && w * 32 + i < 196; ++i)
            want |= uint32_t(bits[w * 32 + i]) << i;
        EXPECT_EQ(r(SC_JTAG + w), want) << "word " << w;
    }
}

void SelfCheck::EepromProtocol()
{
    EXPECT_EQ(r(SC_EE_POLLS), 0x20u);  // five busy polls, then ready
    EXPECT_EQ(r(SC_EE_WORD5), 0x1234u);
    EXPECT_EQ(r(SC_EE_WORD6), 0xFFFFu);
    EXPECT_EQ(r(SC_EE_LOCKED), 0xFFFFu);
    EXPECT_EQ(board->eeprom.words[5], 0x1234);
    EXPECT_EQ(board->eeprom.words[7], 0xFFFF);
}

void SelfCheck::RtcDigitsOfAFixedTime()
{
    board->run_frame();  // the digits are read at each vertical blank
    const uint32_t want[13] = {8, 5, 9, 5, 3, 2, 1, 3, 2, 1, 9, 9, 5};
    for (int d = 0; d < 13; ++d)
        EXPECT_EQ(r(SC_RTC + d), want[d]) << "digit " << d;
    EXPECT_EQ(r(SC_RTC32), 0x08030000u);
    board->rtc_time = 0;  // Thursday 1 January 1970
    board->run_frame();
    const uint32_t epoch[13] = {0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 7, 4};
    for (int d = 0; d < 13; ++d)
        EXPECT_EQ(r(SC_RTC + d), epoch[d]) << "digit " << d;
}

void SelfCheck::ThreeDWritesPastThePhaseLineWaitForTheNextFrame()
{
    board->run_frame();
    EXPECT_EQ(board->phase_line, SC_PHASE_LINE);
    board->run_frame();  // the third frame writes
    EXPECT_EQ(r(SC_STATUS_VBL), 0xFFFFFFFDu);
    EXPECT_EQ(r(SC_STATUS_383), 0xFFFFFFFFu);
    EXPECT_EQ(board->polygon_ram[SC_POLY_DIRECT], __builtin_bswap32(0x600DF00D));
    EXPECT_EQ(board->polygon_ram[SC_POLY_DEFERRED], 0u);
    EXPECT_EQ(board->culling_ram_high[SC_HIGH_DEFERRED], 0u);
    ASSERT_EQ(board->deferred_polygon.size(), 1u);
    ASSERT_EQ(board->deferred_high.size(), 1u);
    board->run_frame_start();
    EXPECT_EQ(board->polygon_ram[SC_POLY_DEFERRED], __builtin_bswap32(0xCAFEF00D));
    EXPECT_EQ(board->culling_ram_high[SC_HIGH_DEFERRED], __builtin_bswap32(0x12345678));
    EXPECT_TRUE(board->deferred_polygon.empty());
    EXPECT_EQ(board->polygon_pages.stamps[0], board->stamp);
}

void SelfCheck::TextureUploadIsDecodedIntoTheSheet()
{
    board->run_frame();
    board->tex_uploads.clear();
    board->run_frame();
    ASSERT_EQ(board->tex_uploads.size(), 1u);
    const auto& u = board->tex_uploads[0];
    EXPECT_EQ(u.x, 32u);
    EXPECT_EQ(u.y, 64u);
    EXPECT_EQ(u.width, 32u);
    EXPECT_EQ(u.height, 32u);
    auto texel = [&](uint32_t x, uint32_t y) { return board->texture_ram[y * 2048 + x]; };
    // The first tile's first two rows: 1 0 5 4 ... and 3 2 7 6 ...; the next
    // tile to the right starts at unit 64, the next band at 4 x 64.
    EXPECT_EQ(texel(32, 64), 1);
    EXPECT_EQ(texel(33, 64), 0);
    EXPECT_EQ(texel(34, 64), 5);
    EXPECT_EQ(texel(32, 65), 3);
    EXPECT_EQ(texel(39, 65), 14);
    EXPECT_EQ(texel(32, 66), 17);
    EXPECT_EQ(texel(40, 64), 65);
    EXPECT_EQ(texel(32, 72), 257);
    EXPECT_EQ(texel(31, 64), 0);
    EXPECT_TRUE(board->upload_fifo.empty());
    EXPECT_EQ(board->texture_pages.stamps[64], board->stamp);
}

// Each case boots its own board (a few seconds of setup on a slow machine),
// so the checks are grouped: those of the first frame, then those that run
// frames on.
TEST_F(SelfCheck, FirstFrameDevices)
{
    PciConfigurationReads();
    JtagScanShowsTheChainsIdCodes();
    EepromProtocol();
    ScsiScriptCopiesAndInterrupts();
    DmaMovesWordsAndInterrupts();
    InterruptMaskAndFrameInterrupts();
    SoundSlicesCollectOneByteEach();  // runs frame 2
    EXPECT_EQ(r(SC_VBLANKS), 1u);
    EXPECT_EQ(r(SC_LINE383), 2u);
    EXPECT_EQ(board->irq.pending & 0xFF, 0u);  // the handler acknowledged everything
}

TEST_F(SelfCheck, LaterFrames)
{
    ThreeDWritesPastThePhaseLineWaitForTheNextFrame();  // frames 2, 3 and 4's start
}

TEST_F(SelfCheck, RtcDigits)
{
    RtcDigitsOfAFixedTime();
}

TEST_F(SelfCheck, TextureUpload)
{
    TextureUploadIsDecodedIntoTheSheet();
}

}  // namespace
