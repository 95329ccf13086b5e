// The sound chip's control side: timers, interrupt levels and priorities,
// the four DMA modes, the MIDI FIFOs and serial port, the monitor register.
#include <gtest/gtest.h>

#include <cstdlib>

#include "chip_rig.h"

using namespace sndtest;

namespace {

enum : uint32_t {
    MIDI_IN = 0x404,
    MIDI_OUT = 0x406,
    MONITOR = 0x408,
    DMEA_LO = 0x412,
    DMEA_HI = 0x414,
    DMA_CTL = 0x416,
    TIMA = 0x418,
    TIMB = 0x41A,
    TIMC = 0x41C,
    SCIEB = 0x41E,
    SCIPD = 0x420,
    SCIRE = 0x422,
    SCILV0 = 0x424,
    SCILV1 = 0x426,
    SCILV2 = 0x428,
    MCIEB = 0x42A,
    MCIPD = 0x42C,
    MCIRE = 0x42E,
};

// Give interrupt source bit n the level.
void set_level(ChipRig& rig, int source_bit, int level)
{
    for (int plane = 0; plane < 3; ++plane) {
        const uint32_t reg = SCILV0 + 2 * uint32_t(plane);
        uint16_t v = rig.r(reg);
        v = uint16_t((v & ~(1 << source_bit)) | (((level >> plane) & 1) << source_bit));
        rig.w(reg, v);
    }
}

constexpr atto HALF_BIT = 16000000000000ull;

}  // namespace

struct TimerCase {
    uint32_t reg;
    int timer;
    int tim, ctl;
    uint64_t samples;  // 0: nothing armed
};

class Timers : public testing::TestWithParam<TimerCase> {};

TEST_P(Timers, ArmWithTheDelayInAttoseconds)
{
    const TimerCase c = GetParam();
    ChipRig rig;
    rig.w(c.reg, uint16_t((c.ctl << 8) | c.tim));
    if (c.samples == 0) {
        EXPECT_TRUE(rig.timers.empty());
        return;
    }
    ASSERT_EQ(rig.timers.size(), 1u);
    EXPECT_EQ(rig.timers[0].timer, c.timer);
    EXPECT_TRUE(rig.timers[0].delay == c.samples * ATTO_PER_SAMPLE);
    EXPECT_TRUE(rig.timers[0].period == 0);
}

INSTANTIATE_TEST_SUITE_P(Sndp, Timers,
                         testing::Values(TimerCase{TIMA, 0, 0xFE, 0, 2}, TimerCase{TIMA, 0, 0x00, 7, 32641},
                                         TimerCase{TIMA, 0, 0xFF, 3, 0}, TimerCase{TIMB, 1, 0x80, 2, 509},
                                         TimerCase{TIMC, 2, 0xFF, 0, 0}, TimerCase{TIMC, 2, 0xF0, 1, 31}));

TEST(SndpTimers, FiringPendsRaisesAndMarksTheRegister)
{
    ChipRig rig;
    set_level(rig, 6, 5);  // timer A
    set_level(rig, 7, 3);  // timers B and C
    rig.w(SCIEB, 0x1C0);
    rig.w(TIMA, 0x0210);
    rig.w(TIMC, 0x0010);
    rig.chip->timer_fired(2);
    EXPECT_TRUE(rig.held(3));
    EXPECT_EQ(rig.r(SCIPD) & 0x1C0, 0x100);
    EXPECT_EQ(rig.r(TIMC), 0x00FF);
    rig.chip->timer_fired(0);
    EXPECT_TRUE(rig.held(5));
    EXPECT_EQ(rig.r(TIMA), 0x02FF);
    EXPECT_EQ(rig.r(MCIPD) & 0x40, 0x40) << "timer A also pends on the main side";
    // Reset both: each level is released, and the expired counters pend again
    // at once without raising anything.
    rig.irqs.clear();
    rig.w(SCIRE, 0x140);
    EXPECT_FALSE(rig.held(5));
    EXPECT_FALSE(rig.held(3));
    EXPECT_EQ(rig.r(SCIPD) & 0x1C0, 0x1C0);
    // A write of SCIPD without the request bit evaluates nothing either.
    rig.w(SCIPD, 0x0000);
    EXPECT_FALSE(rig.held(5));
    EXPECT_FALSE(rig.held(3));
}

TEST(SndpInterrupts, PriorityAndReleaseOrder)
{
    ChipRig rig;
    set_level(rig, 6, 4);  // timer A
    set_level(rig, 3, 2);  // MIDI input
    rig.w(TIMA, 0x00F0);   // counter no longer expired
    rig.w(SCIEB, 0x48);
    rig.chip->midi_in_byte(0x90);
    EXPECT_TRUE(rig.held(2));
    rig.chip->timer_fired(0);
    EXPECT_TRUE(rig.held(4)) << "timer A goes before MIDI";
    EXPECT_EQ(rig.irqs.back(), std::make_pair(4, 1));

    rig.w(SCIRE, 0x40);
    EXPECT_FALSE(rig.held(4));
    EXPECT_TRUE(rig.held(2));
    EXPECT_EQ(rig.r(SCIPD) & 0x40, 0x40) << "timer A pends again (still expired)";
    EXPECT_EQ(rig.r(MIDI_IN) & 0xFF, 0x90);
    EXPECT_FALSE(rig.held(2));
    EXPECT_EQ(rig.r(SCIPD) & 0x08, 0);
    for (auto& [level, held] : rig.line) EXPECT_FALSE(held) << "level " << level;
}

// A source whose enable is taken away keeps its level raised: the
// evaluation then finds nothing and releases nothing.
TEST(SndpInterrupts, DisablingASourceReleasesNothing)
{
    ChipRig rig;
    set_level(rig, 3, 1);  // MIDI input at level 1
    rig.w(SCIEB, 0x08);
    rig.chip->midi_in_byte(0x90);
    ASSERT_TRUE(rig.held(1));
    rig.w(SCIEB, 0x00);
    EXPECT_TRUE(rig.held(1));
}

TEST(SndpInterrupts, RequestByTheSoundProgram)
{
    ChipRig rig;
    set_level(rig, 5, 6);
    rig.w(SCIEB, 0x20);
    rig.w(SCIPD, 0xFFFF);
    EXPECT_EQ(rig.r(SCIPD), 0x20) << "only the request bit can be set";
    EXPECT_TRUE(rig.held(6));
    rig.w(SCIRE, 0x20);
    EXPECT_FALSE(rig.held(6));
    EXPECT_EQ(rig.r(SCIPD) & 0x20, 0);
}

// The first two common registers read back as written and set the master
// volume (MVOL / 15) and the effects ring (8192 << RBL words at RBP); the
// four after the monitor register are plain storage.
TEST(SndpRegisters, CommonRegistersStoreAndSetUp)
{
    struct Case {
        uint32_t addr;
        uint16_t value;
        float mvol;   // -1: not this register's
        int rbl, rbp; // -1: not this register's
    };
    const Case cases[] = {
        {0x400, 0x000F, 1.0f, -1, -1},
        {0x400, 0x0105, 5.0f / 15.0f, -1, -1},
        {0x400, 0xFFF0, 0.0f, -1, -1},
        {0x402, 0x01BF, -1, 65536, 0x3F},  // RBL 3
        {0x402, 0x00C0, -1, 16384, 0},     // RBL 1; bit 6 is not RBP's
        {0x402, 0xFE15, -1, 8192, 0x15},   // RBL 0
        {0x402, 0x0101, -1, 32768, 1},     // RBL 2
        {0x40A, 0xA50F, -1, -1, -1},
        {0x410, 0x5AF0, -1, -1, -1},
    };
    for (const Case& c : cases) {
        ChipRig rig;
        rig.w(c.addr, c.value);
        EXPECT_EQ(rig.r(c.addr), c.value) << std::hex << c.addr << " = " << c.value;
        if (c.mvol >= 0) {
            EXPECT_FLOAT_EQ(rig.chip->mvol_gain, c.mvol) << std::hex << c.value;
        }
        if (c.rbl >= 0) {
            EXPECT_EQ(rig.chip->dsp_state().RBL, c.rbl) << std::hex << c.value;
            EXPECT_EQ(rig.chip->dsp_state().RBP, c.rbp) << std::hex << c.value;
        }
    }
}

// SCIRE's MIDI bit releases the MIDI level. With the byte still unread MIDI
// pends again, but the evaluation raises only the first source that holds:
// here the sound program's request, so the MIDI level stays released.
TEST(SndpInterrupts, ResettingMidiReleasesItsLevel)
{
    ChipRig rig;
    set_level(rig, 3, 2);  // MIDI input
    set_level(rig, 5, 6);  // the sound program's request
    rig.w(SCIEB, 0x28);
    rig.chip->midi_in_byte(0x90);
    ASSERT_TRUE(rig.held(2));
    rig.w(SCIPD, 0x20);
    ASSERT_TRUE(rig.held(6));
    rig.w(SCIRE, 0x08);
    EXPECT_FALSE(rig.held(2));
    EXPECT_TRUE(rig.held(6)) << "the request is not MIDI's to release";
    EXPECT_EQ(rig.r(SCIPD) & 0x28, 0x28) << "both pend still";
    EXPECT_EQ(rig.r(MIDI_IN) & 0xFF, 0x90) << "the byte is still there";
}

// The main side's interrupt registers are kept for reading and drive no
// line: MCIEB is a plain copy; a write of MCIPD can set its bit 5 only, and
// timer A sets bit 6; MCIRE gathers bit 5 of what is written to it and
// clears in MCIPD every bit it holds, then and at each later write.
TEST(SndpInterrupts, MainSideRegisters)
{
    ChipRig rig;
    set_level(rig, 5, 6);
    set_level(rig, 6, 5);
    rig.w(SCIEB, 0x1F8);
    rig.w(TIMA, 0x00F0);
    rig.irqs.clear();
    rig.w(MCIEB, 0xBEEF);
    EXPECT_EQ(rig.r(MCIEB), 0xBEEF);
    rig.w(MCIPD, 0xFFDF);
    EXPECT_EQ(rig.r(MCIPD), 0);
    rig.w(MCIPD, 0x0020);
    EXPECT_EQ(rig.r(MCIPD), 0x20);
    EXPECT_TRUE(rig.irqs.empty());
    rig.chip->timer_fired(0);
    EXPECT_EQ(rig.r(MCIPD), 0x60);
    rig.irqs.clear();
    struct Step {
        uint32_t reg;
        uint16_t value;
        uint16_t mcire, mcipd;  // read back afterwards
    };
    const Step steps[] = {
        {MCIRE, 0xFFDF, 0x0000, 0x60},  // no bit 5: nothing is gathered or cleared
        {MCIRE, 0x0020, 0x0020, 0x40},
        {MCIPD, 0x0020, 0x0020, 0x60},
        {MCIRE, 0x0000, 0x0020, 0x40},  // the gathered bit clears again
    };
    for (const Step& s : steps) {
        rig.w(s.reg, s.value);
        EXPECT_EQ(rig.r(MCIRE), s.mcire) << std::hex << s.reg << " = " << s.value;
        EXPECT_EQ(rig.r(MCIPD), s.mcipd) << std::hex << s.reg << " = " << s.value;
    }
    EXPECT_EQ(rig.r(MCIEB), 0xBEEF);
    EXPECT_TRUE(rig.irqs.empty());
}

// The DSP's working values read through the map and ignore writes: TEMP,
// MEMS, MIXS, EFREG and EXTS, at both ends of each area, as do the gap
// between the control registers and the stack and the words past EXTS; the
// program's last word still takes one.
TEST(SndpRegisters, TheDspsWorkingValuesIgnoreWrites)
{
    ChipRig rig;
    for (uint32_t addr : {0xC00u, 0xC02u, 0xDFEu, 0xE00u, 0xE7Eu, 0xE80u, 0xEBEu, 0xEC0u, 0xEDEu, 0xEE0u, 0xEE2u, 0xEE4u,
                          0xFFEu}) {
        rig.w(addr, 0x1234);
        EXPECT_EQ(rig.r(addr), 0) << std::hex << addr;
    }
    // Past the control registers nothing answers up to the stack.
    rig.w(0x600, 0xBEEF);
    for (uint32_t addr : {0x430u, 0x432u, 0x5FEu}) {
        rig.w(addr, 0x1234);
        EXPECT_EQ(rig.r(addr), 0) << std::hex << addr;
    }
    EXPECT_EQ(rig.r(0x600), 0xBEEF);
    rig.w(0xBFE, 0x1234);
    EXPECT_EQ(rig.r(0xBFE), 0x1234);
    EXPECT_EQ(rig.r(0xC00), 0);
    EXPECT_EQ(rig.r(0xC02), 0);
}

// With the chip log on, a read of the external inputs is logged. The switch
// is read once per process, at the first log call, so the read is made in a
// process started afresh.
TEST(SndpRegisters, ReadingTheExternalInputsIsLogged)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("MAME_LOG", "1", 1);
            ChipRig rig;
            std::exit(rig.r(0xEE2) == 0 ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "SNDP Reading from EXTS register 00000ee2");
}

TEST(SndpInterrupts, LevelsComeFromTheThreeBitPlanes)
{
    ChipRig rig;
    rig.w(SCILV0, 0x0048);  // timer A bit 0, MIDI bit 0
    rig.w(SCILV1, 0x0040);  // timer A bit 1
    rig.w(SCILV2, 0x0008);  // MIDI bit 2
    rig.w(SCIEB, 0x08);
    rig.chip->midi_in_byte(1);
    EXPECT_TRUE(rig.held(5));
    rig.w(SCIEB, 0x48);
    rig.w(TIMA, 0x00FE);
    rig.chip->timer_fired(0);
    EXPECT_TRUE(rig.held(3));
}

struct DmaCase {
    const char* name;
    bool ddir, dgate;
};

class Dma : public testing::TestWithParam<DmaCase> {};

TEST_P(Dma, TransfersAndSignalsTheEnd)
{
    const DmaCase c = GetParam();
    ChipRig rig;
    set_level(rig, 4, 3);
    rig.w(SCIEB, 0x10);
    for (uint32_t i = 0; i < 16; ++i) {
        rig.poke16(0x31000 + 2 * i, int16_t(0x1100 + i));
        rig.w(0x600 + 2 * i, uint16_t(0x2200 + i));
    }
    rig.irqs.clear();
    rig.w(DMEA_LO, 0x1000);
    rig.w(DMEA_HI, 0x3600);  // DMEA bits 19-16 = 3; DRGA = the sound stack
    const uint16_t ctl = uint16_t((c.dgate ? 0x4000 : 0) | (c.ddir ? 0x2000 : 0) | 0x10);
    rig.w(DMA_CTL, ctl);  // without DEXE: nothing runs
    EXPECT_TRUE(rig.irqs.empty());
    rig.w(DMA_CTL, uint16_t(ctl | 0x1000));

    for (uint32_t i = 0; i < 16; ++i) {
        const uint16_t ram = rig.ram[(0x31000 + 2 * i) / 2];
        const uint16_t reg = rig.r(0x600 + 2 * i);
        const bool moved = i < 8;  // DTLG 0x10 bytes: eight words
        if (c.ddir) {
            EXPECT_EQ(ram, moved ? (c.dgate ? 0 : 0x2200 + i) : 0x1100 + i) << "word " << i;
            EXPECT_EQ(reg, 0x2200 + i);
        } else {
            EXPECT_EQ(reg, moved ? (c.dgate ? 0 : 0x1100 + i) : 0x2200 + i) << "word " << i;
            EXPECT_EQ(ram, 0x1100 + i);
        }
    }
    EXPECT_EQ(rig.r(DMA_CTL), ctl) << "DEXE reads 0 afterwards";
    EXPECT_EQ(rig.r(DMEA_LO), 0x1000);
    EXPECT_EQ(rig.r(DMEA_HI), 0x3600);
    ASSERT_FALSE(rig.irqs.empty());
    EXPECT_EQ(rig.irqs.back(), std::make_pair(3, 2));
    EXPECT_EQ(rig.r(SCIPD) & 0x10, 0) << "the DMA end is not latched";
}

INSTANTIATE_TEST_SUITE_P(Sndp, Dma,
                         testing::Values(DmaCase{"to_memory", true, false}, DmaCase{"clear_memory", true, true},
                                         DmaCase{"to_registers", false, false},
                                         DmaCase{"clear_registers", false, true}),
                         [](const testing::TestParamInfo<DmaCase>& i) { return std::string(i.param.name); });

TEST(SndpDma, NoEndInterruptWhenDisabledAndRamEdgesAreSafe)
{
    ChipRig rig;
    rig.w(DMEA_LO, 0xFFF8);
    rig.w(DMEA_HI, 0xF600);  // DMEA 0xFFFF8: the transfer runs off the end of RAM
    rig.irqs.clear();
    rig.w(DMA_CTL, 0x1000 | 0x2000 | 0x40);
    EXPECT_TRUE(rig.irqs.empty());
    EXPECT_EQ(rig.ram.back(), 0);
}

TEST(SndpDma, ATransferThatRestartsItselfRunsOnce)
{
    ChipRig rig;
    // Memory to registers 0x410-0x416: the last word written is DMA_CTL with DEXE.
    const uint16_t words[4] = {0, 0x1000, 0x0410, 0x1008};
    for (uint32_t i = 0; i < 4; ++i) rig.poke16(0x1000 + 2 * i, int16_t(words[i]));
    rig.w(DMEA_LO, 0x1000);
    rig.w(DMEA_HI, 0x0410);
    rig.w(DMA_CTL, 0x1008);
    EXPECT_EQ(rig.r(DMA_CTL), 0x0008);
}

TEST(SndpMidi, InputFifoOrderAndEmptyReads)
{
    ChipRig rig;
    set_level(rig, 3, 2);
    rig.w(SCIEB, 0x08);
    rig.w(MIDI_IN, 0x8100, 0xFF00);  // the status byte is whatever was written
    for (uint8_t b : {0x90, 0x3C, 0x7F}) rig.chip->midi_in_byte(b);
    EXPECT_EQ(rig.chip->midi_in_pending(), 3);
    EXPECT_TRUE(rig.held(2));
    EXPECT_EQ(rig.r(MIDI_IN), 0x8190);
    EXPECT_EQ(rig.r(MIDI_IN), 0x813C);
    EXPECT_TRUE(rig.held(2));
    EXPECT_EQ(rig.r(MIDI_IN), 0x817F);
    EXPECT_FALSE(rig.held(2));
    // Empty: the entry at the read index (never written: 0), index unmoved.
    EXPECT_EQ(rig.r(MIDI_IN), 0x8100);
    EXPECT_EQ(rig.chip->midi_in_pending(), 0);
    rig.chip->midi_in_byte(0x42);
    EXPECT_EQ(rig.r(MIDI_IN) & 0xFF, 0x42);
}

TEST(SndpMidi, OutputSendsFramesOneAfterTheOther)
{
    ChipRig rig;
    rig.w(MIDI_OUT, 0x55);
    ASSERT_EQ(rig.timers.size(), 1u) << "a byte to an idle port starts at once";
    rig.w(MIDI_OUT, 0xC3);
    ASSERT_EQ(rig.timers.size(), 1u) << "the second byte waits for the first";
    EXPECT_EQ(rig.timers[0].timer, 4);
    EXPECT_TRUE(rig.timers[0].delay == HALF_BIT && rig.timers[0].period == HALF_BIT);
    // Ten bits at every second tick: the first byte's stop bit goes out at
    // tick 20, and the second byte starts its own clock there.
    for (int i = 0; i < 19; ++i) rig.chip->timer_fired(4);
    EXPECT_EQ(rig.timers.size(), 1u);
    rig.chip->timer_fired(4);
    ASSERT_EQ(rig.timers.size(), 2u) << "the next byte re-arms the bit clock";
    EXPECT_EQ(rig.timers[1].timer, 4);
    EXPECT_TRUE(rig.timers[1].delay == HALF_BIT && rig.timers[1].period == HALF_BIT);
    for (int i = 0; i < 20; ++i) rig.chip->timer_fired(4);
    std::vector<int> expect;
    for (int b : {0x55, 0xC3}) {
        expect.push_back(0);
        for (int i = 0; i < 8; ++i) expect.push_back((b >> i) & 1);
        expect.push_back(1);
    }
    EXPECT_EQ(rig.tx_bits, expect);
    ASSERT_EQ(rig.timers.size(), 3u);
    EXPECT_TRUE(rig.timers[2].timer == 4 && rig.timers[2].delay == 0) << "stopped after the second byte";
}

TEST(SndpMidi, SerialInputReceivesAFrame)
{
    ChipRig rig;
    const int byte = 0xA6;
    rig.chip->rx_w(0);  // start bit
    ASSERT_EQ(rig.timers.size(), 1u);
    EXPECT_TRUE(rig.timers[0].timer == 3 && rig.timers[0].delay == 2 * HALF_BIT);
    for (int i = 0; i < 9; ++i) {
        rig.chip->rx_w(i < 8 ? (byte >> i) & 1 : 1);
        rig.chip->timer_fired(3);
        rig.chip->timer_fired(3);
    }
    EXPECT_TRUE(rig.timers.back().timer == 3 && rig.timers.back().delay == 0);
    EXPECT_EQ(rig.r(MIDI_IN) & 0xFF, byte);
}

TEST(SndpMonitor, ReportsTheChosenSlot)
{
    ChipRig rig;
    for (uint32_t i = 0; i < 0x8000; ++i) rig.poke16(0x10000 + 2 * i, 0x100);
    Note n;
    n.sdir = false;
    n.ar = 31;
    n.oct = 7;  // 128 samples per output sample
    n.lea = 0xFFFF;
    rig.play(2, n);
    rig.run(0xA0);  // position 0x5000 samples
    rig.w(MONITOR, 2 << 11);
    const uint16_t v = rig.r(MONITOR);
    EXPECT_EQ(v >> 7, 5);
    EXPECT_EQ((v >> 5) & 3, rig.chip->slot_env_state(2));
    EXPECT_EQ(v & 0x1F, (rig.chip->slot_env_volume(2) >> 21) ^ 0x1F);
    EXPECT_EQ(v & 0xF800, 0);
    // Mid-attack the EG field is the volume's bits 25-21, inverted.
    n.ar = 10;
    rig.play(3, n);
    rig.run(100);
    rig.w(MONITOR, 3 << 11);
    const int32_t volume = rig.chip->slot_env_volume(3);
    ASSERT_EQ(rig.chip->slot_env_state(3), 0);
    EXPECT_EQ(rig.r(MONITOR) & 0x1F, ((volume >> 21) & 0x1F) ^ 0x1F) << std::hex << volume;
}

TEST(SndpMonitor, LatchedValueComesFromTheLastRender)
{
    for (bool latch : {false, true}) {
        if (latch)
            setenv("KX3_SNDP_MSLC_LATCH", "1", 1);
        else
            unsetenv("KX3_SNDP_MSLC_LATCH");
        ChipRig rig;
        Note n;
        n.sdir = false;
        n.ar = 31;
        rig.play(0, n);
        rig.run(4);
        // Slot 1 is silent (release state, volume 0): 0x60 | 0x1F.
        rig.w(MONITOR, 1 << 11);
        const uint16_t v = rig.r(MONITOR);
        if (latch)
            EXPECT_EQ(v, (2 << 5) | 0) << "slot 0 at the top of its envelope, from the last render";
        else
            EXPECT_EQ(v, (3 << 5) | 0x1F);
    }
    unsetenv("KX3_SNDP_MSLC_LATCH");
}
