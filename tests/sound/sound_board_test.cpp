// The sound board end to end: our own sound program in a synthetic ROM,
// commands in, 44,100 Hz stereo out; and the board's map and timer rules.
#include <gtest/gtest.h>

#include "board_rig.h"

using namespace sndtest;

TEST(SoundBoard, FramesYieldTheirShareOfSamples)
{
    BoardRig rig;
    std::vector<size_t> pairs;
    for (int i = 0; i < 5; ++i) {
        std::vector<int16_t> out;
        rig.board.run(FRAME, out);
        pairs.push_back(out.size() / 2);
    }
    // 766.63 samples a frame, the fraction carried; the first frame also has sample 0.
    EXPECT_EQ(pairs, (std::vector<size_t>{767, 767, 766, 767, 767}));
}

TEST(SoundBoard, ProgramStartsFromTheRomVectors)
{
    BoardRig rig;
    rig.frames(1);
    EXPECT_EQ(rig.lword(0), 0x000FF000u) << "initial stack from the ROM's first long word";
    EXPECT_EQ(rig.lword(0x74) >> 20, 6u) << "the program installed its MIDI handler from ROM";
    EXPECT_EQ(rig.board.reg_word(0, 0x200), 0x000F) << "and set the master volume";
}

struct ToneCase {
    int chip, oct, slot;
    double hz;
};

class Tones : public testing::TestWithParam<ToneCase> {};

// The 32-sample wave at OCT 0 plays one sample per output sample.
TEST_P(Tones, CommandPlaysAToneOfTheExpectedPitch)
{
    const ToneCase c = GetParam();
    BoardRig rig;
    rig.board.midi_in(tone(c.chip, c.oct, c.slot));
    const std::vector<int16_t> out = rig.frames(30);
    const std::vector<int> left = channel(out, 0, 100), right = channel(out, 1, 100);
    EXPECT_NEAR(frequency(left), c.hz, c.hz * 0.002);
    EXPECT_NEAR(peak(left), 30000, 30);
    EXPECT_EQ(left, right) << "centred";
}

INSTANTIATE_TEST_SUITE_P(Board, Tones,
                         testing::Values(ToneCase{0, 0, 0, 1378.125}, ToneCase{0, -1, 5, 689.0625},
                                         ToneCase{0, 1, 31, 2756.25}, ToneCase{1, -2, 7, 344.53125},
                                         ToneCase{1, 0, 16, 1378.125}));

TEST(SoundBoard, SixtyFourCommandsInOneFrameAreAllHeard)
{
    BoardRig rig;
    rig.frames(1);
    std::vector<uint8_t> sent;
    for (int i = 0; i < 64; ++i) sent.push_back(uint8_t(i * 3 % 0xFE));
    for (uint8_t b : sent) rig.board.midi_in(b);
    EXPECT_GT(rig.board.midi_waiting(), 0u) << "more than the FIFO holds";
    rig.frames(1);
    EXPECT_EQ(rig.board.midi_waiting(), 0u);
    ASSERT_EQ(rig.word(MIDI_COUNT), 64);
    for (uint32_t i = 0; i < 64; ++i) EXPECT_EQ(rig.word(MIDI_LOG + 2 * i), sent[i]) << "command " << i;
}

TEST(SoundBoard, TimerInterruptsKeepTheirRate)
{
    BoardRig rig;
    rig.frames(60);
    // Timer A fires every 256 samples; the program re-arms it in its handler,
    // a sample or so later.
    const double samples = 60 * FRAME * 44100;
    const double ticks = rig.lword(TICKS);
    EXPECT_LE(ticks, samples / 256 + 1);
    EXPECT_GE(ticks, samples / 258 - 1);
}

TEST(SoundBoard, DmaEndInterruptIsTakenOnce)
{
    BoardRig rig;
    rig.frames(1);
    rig.board.midi_in(0xFF);
    rig.frames(2);
    EXPECT_EQ(rig.lword(DMA_COUNT), 1u);
    // The program still runs normally afterwards.
    rig.board.midi_in(tone(0, 0, 1));
    const std::vector<int16_t> out = rig.frames(3);
    EXPECT_EQ(rig.word(MIDI_COUNT), 2);
    EXPECT_GT(peak(channel(out, 0, 100)), 29000);
}

TEST(SoundBoard, MasterAboveOneEngagesTheLimiter)
{
    BoardRig rig;
    rig.board.master = 2.0;
    rig.board.midi_in(tone(0, 0, 0));
    const std::vector<int> left = channel(rig.frames(10), 0, 100);
    EXPECT_LE(peak(left), 29197);
    EXPECT_GE(peak(left), 29100) << "the limiter holds the peak at 0.891 of full scale";

    // At 1.0 there is no limiter: two full tones clip.
    BoardRig loud;
    loud.board.midi_in(tone(0, 0, 0));
    loud.board.midi_in(tone(1, 0, 0));
    const std::vector<int> sum = channel(loud.frames(4), 0, 100);
    EXPECT_EQ(*std::max_element(sum.begin(), sum.end()), 32767);
    EXPECT_EQ(*std::min_element(sum.begin(), sum.end()), -32768);
}

TEST(SoundBoard, SlotGroupsFollowTheProgramsTableAndTakeTheirGains)
{
    BoardRig rig;
    rig.board.midi_in(tone(0, 0, 3));   // music (the program gives slots 0-15 priority 5)
    rig.board.midi_in(tone(1, 0, 17));  // effects (priority 20)
    rig.frames(1);
    EXPECT_FALSE(rig.board.group_of(0, 3));
    EXPECT_TRUE(rig.board.group_of(1, 17));
    EXPECT_FALSE(rig.board.group_of(1, 3));

    BoardRig music;
    music.board.set_volumes(0.5f, 1.0f);
    music.board.midi_in(tone(0, 0, 3));
    EXPECT_NEAR(peak(channel(music.frames(3), 0, 100)), 15000, 20);

    BoardRig effects;
    effects.board.set_volumes(1.0f, 0.5f);
    effects.board.reset();  // the gains survive a reset
    effects.board.midi_in(tone(0, 0, 20));
    EXPECT_NEAR(peak(channel(effects.frames(3), 0, 100)), 15000, 20);
}

TEST(SoundBoard, ResetSilencesAndRestarts)
{
    BoardRig rig;
    rig.board.midi_in(tone(0, 0, 0));
    EXPECT_GT(peak(channel(rig.frames(3), 0, 100)), 29000);
    rig.board.reset();
    std::vector<int16_t> out = rig.frames(2);
    EXPECT_EQ(peak(channel(out, 0)), 0);
    EXPECT_EQ(out.size() / 2, 767u + 767u);
    rig.board.midi_in(tone(0, 0, 0));
    EXPECT_GT(peak(channel(rig.frames(3), 0, 100)), 29000);
}

// ---- the 68000's map, without the program ----

TEST(SoundBoardMap, RegionsBankAndAcknowledge)
{
    std::vector<uint8_t> rom(0x80000, 0);
    rom[0x100] = 0x34;
    rom[0x101] = 0x12;  // the word at 0x600100, low-order byte first
    rom[0x7FFFE] = 0xCD;
    rom[0x7FFFF] = 0xAB;
    std::vector<uint8_t> samples(0x800000 + 4, 0);
    samples[0] = 0x22;
    samples[1] = 0x11;
    samples[0x800000] = 0x44;
    samples[0x800001] = 0x33;
    SoundBoard board;
    board.attach(&rom, &samples);
    board.reset();
    SoundBoard::Bus& bus = board.memory();

    EXPECT_EQ(bus.read(0, 0x600100, 0xFFFF), 0x1234);
    EXPECT_EQ(bus.read(1, 0x680100, 0xFFFF), 0x1234) << "the ROM repeats through its region";
    EXPECT_EQ(bus.read(0, 0x6FFFFE, 0xFFFF), 0xABCD);

    EXPECT_EQ(bus.read(0, 0x800000, 0xFFFF), 0x1122);
    bus.write(0x400000, 0x1234, 0x00FF);  // bank 0x34: bit 4 set, the upper 8 MB
    EXPECT_EQ(bus.read(0, 0x800000, 0xFFFF), 0x3344);
    bus.write(0x400000, 0x1200, 0x00FF);
    EXPECT_EQ(bus.read(0, 0x800000, 0xFFFF), 0x1122);
    bus.write(0x400002, 0x0010, 0x00FF);  // not the bank register
    bus.write(0x400000, 0x1000, 0xFF00);  // the high byte is not it either
    EXPECT_EQ(bus.read(0, 0x800000, 0xFFFF), 0x1122);
    bus.write(0x400000, 0x0010, 0xFFFF);
    EXPECT_EQ(bus.read(0, 0x800000, 0xFFFF), 0x3344);
    EXPECT_EQ(bus.read(0, 0x400000, 0xFFFF), 0);
    EXPECT_EQ(bus.read(0, 0x800004, 0xFFFF), 0) << "past the end of the sample ROM";
    EXPECT_EQ(bus.read(0, 0x500000, 0xFFFF), 0);
    EXPECT_EQ(bus.read(0, 0x700000, 0xFFFF), 0);

    bus.write(0x001000, 0xAABB, 0xFFFF);
    bus.write(0x001000, 0x1100, 0xFF00);
    bus.write(0x201000, 0xCCDD, 0xFFFF);
    bus.write(0x201000, 0x0022, 0x00FF);
    EXPECT_EQ(bus.read(0, 0x001000, 0xFFFF), 0x11BB);
    EXPECT_EQ(bus.read(0, 0x201000, 0xFFFF), 0xCC22);
    bus.write(0x600100, 0xFFFF, 0xFFFF);
    EXPECT_EQ(bus.read(0, 0x600100, 0xFFFF), 0x1234) << "ROM ignores writes";

    for (int level = 1; level <= 7; ++level)
        EXPECT_EQ(bus.read(2, 0xFFFFF0 | uint32_t(level << 1), 0xFFFF), 24 + level);

    // Chip registers through regions 1 and 3, the 4 KB space repeating.
    bus.write(0x100600, 0x5A5A, 0xFFFF);
    EXPECT_EQ(bus.read(0, 0x1FF600, 0xFFFF), 0x5A5A);
    EXPECT_EQ(board.reg_word(0, 0x300), 0x5A5A);
    EXPECT_EQ(bus.read(0, 0x300600, 0xFFFF), 0) << "the second chip is separate";
}

TEST(SoundBoardMap, ShortRomLeavesMissingVectorsZero)
{
    std::vector<uint8_t> rom = {0x00, 0x00, 0x01, 0x00, 0x60, 0x00, 0x00};  // 7 bytes
    std::vector<uint8_t> samples;
    SoundBoard board;
    board.attach(&rom, &samples);
    board.reset();
    EXPECT_EQ(board.sound_ram(0)[1], 0x0001);
    EXPECT_EQ(board.sound_ram(0)[2], 0x0060);
    EXPECT_EQ(board.sound_ram(0)[3], 0x0000) << "the seventh byte alone is not a word";
    std::vector<int16_t> out;
    board.run(FRAME, out);  // the 68000 runs into zeros: it must not bring the board down
    EXPECT_EQ(out.size(), 767u * 2);
}

struct TimerRuleCase {
    uint64_t now;
    int timer;
    sndp_device::attoseconds delay;
    uint64_t due;
};

class TimerRules : public testing::TestWithParam<TimerRuleCase> {};

TEST_P(TimerRules, DelaysBecomeCycles)
{
    const TimerRuleCase c = GetParam();
    EXPECT_EQ(SoundBoard::timer_due(c.now, c.timer, c.delay), c.due);
}

constexpr sndp_device::attoseconds ONE_SAMPLE = 22675736961024ull;
constexpr sndp_device::attoseconds SIXTEEN_US = 16000000000000ull;

INSTANTIATE_TEST_SUITE_P(Board, TimerRules,
                         testing::Values(TimerRuleCase{300, 0, ONE_SAMPLE, 512}, TimerRuleCase{10, 0, ONE_SAMPLE, 256},
                                         TimerRuleCase{0, 1, ONE_SAMPLE, 256},
                                         TimerRuleCase{0, 4, SIXTEEN_US, 181},  // not aligned
                                         TimerRuleCase{1000, 2, 1, 1001},       // never before the next cycle
                                         TimerRuleCase{1000, 3, 1, 1001}));
