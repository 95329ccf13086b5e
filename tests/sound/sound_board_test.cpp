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
    // A steady wave of 32 samples stretched by the octave: every period is the
    // same, across the frames' seams too.
    const size_t period = c.oct >= 0 ? size_t(32 >> c.oct) : size_t(32 << -c.oct);
    size_t differ = 0;
    for (size_t i = 0; i + period < left.size(); ++i) differ += left[i] != left[i + period];
    EXPECT_EQ(differ, 0u) << "samples unlike those a period later";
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
    // The chip's FIFO takes 31 unread bytes at once; only the rest waits.
    for (size_t i = 0; i < sent.size(); ++i) {
        rig.board.midi_in(sent[i]);
        EXPECT_EQ(rig.board.midi_waiting(), i < 31 ? 0u : i - 30) << "byte " << i;
    }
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

// A timer's due cycle is a sample boundary, and the run stops there to fire
// it. Timer A at TIMA 0 runs 256 samples and the program re-arms it in its
// handler well within a sample of its firing, so the handler runs every 256
// samples exactly, watched a sample at a time.
TEST(SoundBoard, TimerFiresAtItsDueBoundary)
{
    BoardRig rig;
    std::vector<int16_t> out;
    std::vector<uint64_t> seen_at;  // the sample at which each new tick was first seen
    uint32_t ticks = rig.lword(TICKS);
    for (int i = 0; i < 5 * 256 && seen_at.size() < 4; ++i) {
        rig.board.run(1.0000001 / 44100, out);
        if (rig.lword(TICKS) != ticks) {
            ticks = rig.lword(TICKS);
            seen_at.push_back(rig.board.cycles_now() / 256);
        }
    }
    ASSERT_EQ(seen_at.size(), 4u);
    for (size_t k = 1; k < seen_at.size(); ++k) EXPECT_EQ(seen_at[k] - seen_at[k - 1], 256u) << "tick " << k;
}

// Loading every slot and both chips' full effects programs leaves the
// program serving its timer at the same rate: the rings' writes stay clear
// of its vectors and counters.
TEST(SoundBoard, TimerKeepsItsRateAfterTheBusiestCommand)
{
    BoardRig rig;
    rig.frames(1);
    rig.board.midi_in(BENCH_NOTES);
    rig.frames(3);
    const uint32_t before = rig.lword(TICKS);
    rig.frames(60);
    const double samples = 60 * FRAME * 44100;
    const double ticks = double(rig.lword(TICKS) - before);
    EXPECT_LE(ticks, samples / 256 + 1);
    EXPECT_GE(ticks, samples / 258 - 1);
    EXPECT_EQ(rig.word(MIDI_COUNT), 1);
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
    music.board.reset();  // the gains survive a reset
    music.board.midi_in(tone(0, 0, 3));
    EXPECT_NEAR(peak(channel(music.frames(3), 0, 100)), 15000, 20);

    BoardRig effects;
    effects.board.set_volumes(1.0f, 0.5f);
    effects.board.reset();  // the gains survive a reset
    effects.board.midi_in(tone(0, 0, 20));
    EXPECT_NEAR(peak(channel(effects.frames(3), 0, 100)), 15000, 20);
}

// A slot is an effect (group 1) when the program's 32-byte record for it at
// 0x400 + 32 x slot holds its register block's address (0x0010, 32 x slot on
// the first chip; 0x0030 on the second) and a priority byte of 15 or more.
TEST(SoundBoard, SlotGroupsNeedTheRecordsAddressAndAPriorityOfFifteen)
{
    struct Row {
        const char* what;
        int chip, slot;
        uint16_t first, second, third;
        bool effect;
    };
    const Row rows[] = {
        {"priority 14", 0, 9, 0x0010, 32 * 9, 14, false},
        {"priority 15", 0, 9, 0x0010, 32 * 9, 15, true},
        {"priority 16", 0, 9, 0x0010, 32 * 9, 16, true},
        {"priority 255", 0, 31, 0x0010, 32 * 31, 255, true},
        {"priority 15 in the high byte only", 0, 9, 0x0010, 32 * 9, 0x0F00, false},
        {"priority 15 under a high byte", 0, 9, 0x0010, 32 * 9, 0x7F0F, true},
        {"another slot's address", 0, 9, 0x0010, 32 * 8, 20, false},
        {"the second chip's block on the first chip", 0, 9, 0x0030, 32 * 9, 20, false},
        {"the second chip's block", 1, 9, 0x0030, 32 * 9, 15, true},
        {"the first chip's block on the second chip", 1, 9, 0x0010, 32 * 9, 20, false},
        {"the second chip, priority 14", 1, 0, 0x0030, 0, 14, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        BoardRig rig;
        const uint32_t at = 0x400 + 32 * uint32_t(r.slot);
        rig.put_word(at, r.first, r.chip);
        rig.put_word(at + 2, r.second, r.chip);
        rig.put_word(at + 4, r.third, r.chip);
        EXPECT_EQ(rig.board.group_of(r.chip, r.slot), r.effect);
        EXPECT_FALSE(rig.board.group_of(r.chip ^ 1, r.slot)) << "the other chip's table is its own";
    }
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
    samples[0x7FFFFE] = 0x66;
    samples[0x7FFFFF] = 0x55;
    for (size_t at : {0x400000, 0x500000, 0x700000}) samples[at] = 0x77;  // under the unmapped regions
    SoundBoard board;
    board.attach(&rom, &samples);
    board.reset();
    SoundBoard::Bus& bus = board.memory();

    EXPECT_EQ(bus.read(0, 0x600100, 0xFFFF), 0x1234);
    EXPECT_EQ(bus.read(1, 0x680100, 0xFFFF), 0x1234) << "the ROM repeats through its region";
    EXPECT_EQ(bus.read(0, 0x6FFFFE, 0xFFFF), 0xABCD);

    EXPECT_EQ(bus.read(0, 0x800000, 0xFFFF), 0x1122);
    EXPECT_EQ(bus.read(0, 0xFFFFFE, 0xFFFF), 0x5566) << "the lower 8 MB's last word, at the top of the map";
    for (uint32_t at : {0x400000u, 0x500000u, 0x700000u}) EXPECT_EQ(bus.read(0, at, 0xFFFF), 0) << std::hex << at;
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
    bus.write(0x300400, 0x000F, 0xFFFF);  // the second chip's MVOL only
    EXPECT_EQ(board.reg_word(1, 0x200), 0x000F);
    EXPECT_EQ(board.reg_word(0, 0x200), 0);
    EXPECT_EQ(board.chip_state(1).mvol_gain, 1.0f);
    EXPECT_EQ(board.chip_state(0).mvol_gain, 0.0f);
}

TEST(SoundBoardMap, ShortRomLeavesMissingVectorsZero)
{
    std::vector<uint8_t> rom = {0x00, 0x00, 0x01, 0x00, 0x60, 0x00, 0x5A};  // 7 bytes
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

    // A whole ROM: the reset copies its first four long words and no more.
    std::vector<uint8_t> whole(64, 0x11);
    board.attach(&whole, &samples);
    board.reset();
    for (size_t i = 0; i < 10; ++i)
        EXPECT_EQ(board.sound_ram(0)[i], i < 8 ? 0x1111 : 0) << "word " << i;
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
                                         TimerRuleCase{0, 1, ONE_SAMPLE, 256}, TimerRuleCase{300, 2, ONE_SAMPLE, 512},
                                         TimerRuleCase{0, 4, SIXTEEN_US, 181},  // not aligned
                                         TimerRuleCase{1000, 2, 1, 1001},       // never before the next cycle
                                         TimerRuleCase{1000, 3, 1, 1001}));

// ---- notes beyond the plain tone ----

// The voice: the 32-sample wave at 1.5 samples a step (FNS 0x200 at OCT 0)
// is 44100 x 1.5 / 32 Hz. After its attack it holds at the top of the
// envelope, so only TL 0x10 (-6 dB: a level of 8211 / 4096 per unit of
// pan, 4 units) scales it: 30000 x 8211 >> 12 >> 2 = 15034, and -15035 for
// the trough. The attack (AR 20, 12 ms for the full range) starts at
// 0x17F of 0x3FF and takes 640 / 1023 x 12 ms = 331 samples.
TEST(SoundBoardNotes, EnvelopedVoiceHasItsPitchLevelAndAttack)
{
    BoardRig rig;
    rig.frames(2);
    rig.board.midi_in(VOICE_NOTE);
    const std::vector<int16_t> out = rig.frames(20);
    const std::vector<int> left = channel(out, 0), right = channel(out, 1);
    const size_t start = onset(left);
    EXPECT_LT(start, 767u) << "heard within the frame of its command";
    ASSERT_LT(start + 2000, left.size());
    const std::vector<int> held(left.begin() + std::ptrdiff_t(start + 400), left.end());
    EXPECT_NEAR(frequency(held), 2067.1875, 2067.1875 * 0.002);
    EXPECT_EQ(*std::max_element(held.begin(), held.end()), 15034);
    EXPECT_EQ(*std::min_element(held.begin(), held.end()), -15035);
    // The envelope is applied, not bypassed: the first 64 samples (three
    // cycles of the wave) stay below half the held level.
    const std::vector<int> early(left.begin() + std::ptrdiff_t(start), left.begin() + std::ptrdiff_t(start + 64));
    EXPECT_LT(peak(early), 15034 / 2 + 100);
    EXPECT_GT(peak(early), 15034 / 3);
    EXPECT_EQ(left, right) << "centred";
}

// Sent only to the DSP: 16 x the sample into MIXS 0, << 4 into the program,
// x 4095 / 4096, >> 8 into EFREG 15: 30000 becomes 29992 and -30000 -29993;
// EFSDL 6 (-6 dB, 8211 / 4096 per unit, 4 units) and the output's >> 2 give
// 15030 and -15032.
TEST(SoundBoardNotes, EffectsSendIsHeardThroughTheDspAtItsLevel)
{
    BoardRig rig;
    rig.frames(2);
    rig.board.midi_in(SEND_NOTE);
    const std::vector<int16_t> out = rig.frames(10);
    const std::vector<int> left = channel(out, 0);
    const size_t start = onset(left);
    EXPECT_LT(start, 767u) << "heard within the frame of its command";
    ASSERT_LT(start + 1000, left.size());
    const std::vector<int> held(left.begin() + std::ptrdiff_t(start + 100), left.end());
    EXPECT_NEAR(frequency(held), 1378.125, 1378.125 * 0.002);
    EXPECT_EQ(*std::max_element(held.begin(), held.end()), 15030);
    EXPECT_EQ(*std::min_element(held.begin(), held.end()), -15032);
}

// The board with its effects programs compiled and with them interpreted
// (the reference paths): the same samples, every one, through every slot of
// both chips and their full programs.
TEST(SoundBoardNotes, CompiledAndReferencePathsGiveTheSameSamples)
{
    setenv("KX3_SNDP_REFERENCE", "1", 1);
    BoardRig reference;
    unsetenv("KX3_SNDP_REFERENCE");
    BoardRig compiled;
    std::vector<int16_t> a = reference.frames(2), b = compiled.frames(2);
    for (uint8_t command : {SEND_NOTE, BENCH_NOTES}) {
        reference.board.midi_in(command);
        compiled.board.midi_in(command);
        for (int frame = 0; frame < 12; ++frame) {
            reference.board.run(FRAME, a);
            compiled.board.run(FRAME, b);
        }
    }
    for (int chip = 0; chip < 2; ++chip) {
        EXPECT_EQ(reference.board.chip_state(chip).dsp_state().compiled, nullptr);
        EXPECT_NE(compiled.board.chip_state(chip).dsp_state().compiled, nullptr) << "chip " << chip;
        EXPECT_TRUE(reference.board.sound_ram(chip) == compiled.board.sound_ram(chip)) << "chip " << chip;
    }
    ASSERT_EQ(a.size(), b.size());
    size_t first = 0;
    while (first < a.size() && a[first] == b[first]) ++first;
    EXPECT_EQ(first, a.size()) << "first different sample";
    EXPECT_GT(peak(channel(b, 0)), 1000) << "the run is heard";
}

// The second chip rendered on its worker beside the 68000 and the first
// chip, against both chips rendered in place: the same samples, RAMs and
// chip states, through commands that key slots and write both chips'
// registers, DSP programs and RAM mid-frame, over frames of uneven lengths,
// while the program reads the second chip at every timer tick.
TEST(SoundBoard, SecondChipOnItsWorkerGivesTheSameSamples)
{
    BoardRig serial, aside;
    serial.board.side_by_side = false;
    aside.board.side_by_side = true;
    std::vector<int16_t> a, b;
    const uint8_t commands[] = {WATCH_SECOND,   tone(1, 0, 3), BENCH_NOTES, tone(1, 1, 7),   SEND_NOTE,
                                tone(0, -1, 5), STACK_DMA,     tone(1, -2, 30), BENCH_NOTES};
    const double lengths[] = {FRAME, 0.37 * FRAME, 1.9 * FRAME, 0.0002, 0.8 * FRAME};
    int k = 0;
    for (uint8_t command : commands) {
        serial.board.midi_in(command);
        aside.board.midi_in(command);
        for (int frame = 0; frame < 4; ++frame, ++k) {
            serial.board.run(lengths[k % 5], a);
            aside.board.run(lengths[k % 5], b);
        }
    }
    EXPECT_EQ(serial.board.side_leads(), 0u);
    // One at each frame's end, and within every frame of more than 64 samples.
    EXPECT_GT(aside.board.side_leads(), 32u + 24u) << "the worker took catch-ups within frames";
    for (int chip = 0; chip < 2; ++chip) {
        const sndp_device& s = serial.board.chip_state(chip);
        const sndp_device& t = aside.board.chip_state(chip);
        EXPECT_EQ(s.samples_rendered(), t.samples_rendered()) << "chip " << chip;
        EXPECT_TRUE(serial.board.sound_ram(chip) == aside.board.sound_ram(chip)) << "chip " << chip;
        for (int slot = 0; slot < 32; ++slot) {
            EXPECT_EQ(s.slot_active(slot), t.slot_active(slot)) << "chip " << chip << " slot " << slot;
            EXPECT_EQ(s.slot_env_volume(slot), t.slot_env_volume(slot)) << "chip " << chip << " slot " << slot;
        }
    }
    ASSERT_EQ(a.size(), b.size());
    size_t first = 0;
    while (first < a.size() && a[first] == b[first]) ++first;
    EXPECT_EQ(first, a.size()) << "first different sample";
    EXPECT_GT(peak(channel(b, 0)), 1000) << "the run is heard";
}

// ---- a board whose program does nothing ----

namespace {

// A sound ROM of the given 68000 words from 0x600000, low byte first; the
// first eight are the reset vectors (the stack at 0xFF000, the program at
// 0x600010).
std::vector<uint8_t> rom_of(std::initializer_list<uint16_t> program)
{
    std::vector<uint16_t> words = {0x000F, 0xF000, 0x0060, 0x0010, 0, 0, 0, 0};
    words.insert(words.end(), program);
    std::vector<uint8_t> rom(0x80000, 0);
    for (size_t i = 0; i < words.size(); ++i) {
        rom[2 * i] = uint8_t(words[i]);
        rom[2 * i + 1] = uint8_t(words[i] >> 8);
    }
    return rom;
}

// A program that waits in STOP at mask 7 for ever: it never reads MIDI and
// never touches the chips.
std::vector<uint8_t> idle_rom()
{
    return rom_of({0x4E72, 0x2700,  // 0x600010: stop #0x2700
                   0x60FA});        // bra.s 0x600010
}

struct IdleBoard {
    std::vector<uint8_t> rom;
    std::vector<uint8_t> samples = std::vector<uint8_t>(0x1000, 0);
    SoundBoard board;
    explicit IdleBoard(std::vector<uint8_t> program = idle_rom()) : rom(std::move(program))
    {
        board.attach(&rom, &samples);
        board.reset();
    }
    // Through the 68000's map: chip registers by byte address, RAM words.
    void reg(uint32_t addr, uint16_t v) { board.memory().write(0x100000 + addr, v, 0xFFFF); }
    void ram(uint32_t addr, uint16_t v) { board.memory().write(addr, v, 0xFFFF); }
};

// A program that waits in STOP at mask 0 and counts every interrupt it takes
// at 0x1000, whatever its level; its handler then writes `scire` to SCIRE
// (0 clears nothing).
struct CountingBoard : IdleBoard {
    explicit CountingBoard(uint16_t scire = 0)
        : IdleBoard(rom_of({0x4E72, 0x2000,                // 0x600010: stop #0x2000
                            0x60FA,                        // bra.s 0x600010
                            0x5278, 0x1000,                // 0x600016: addq.w #1,(0x1000).w
                            0x33FC, scire, 0x0010, 0x0422, // move.w #scire,(0x100422).l
                            0x4E73}))                      // rte
    {
        for (uint32_t v = 25; v <= 31; ++v) {  // the autovectors
            board.memory().write(4 * v, 0x0060, 0xFFFF);
            board.memory().write(4 * v + 2, 0x0016, 0xFFFF);
        }
    }
    uint16_t count() const { return board.sound_ram(0)[0x1000 / 2]; }
};

}  // namespace

// Timer A is one-shot: once taken and cleared (SCIRE) it raises nothing
// more until the program arms it again, though its source pends again at
// once in SCIPD.
TEST(SoundBoardInterrupts, TimerAIsTakenOnceUntilArmedAgain)
{
    CountingBoard counting(0x0040);
    SoundBoard::Bus& bus = counting.board.memory();
    bus.write(0x100428, 0x0040, 0xFFFF);  // timer A (source 6) at level 4
    bus.write(0x10041E, 0x0040, 0xFFFF);
    std::vector<int16_t> out;
    counting.board.run(FRAME, out);
    for (uint16_t taken = 1; taken <= 2; ++taken) {
        bus.write(0x100418, 0x00FE, 0xFFFF);  // due two samples on
        for (int frame = 0; frame < 3; ++frame) counting.board.run(FRAME, out);
        EXPECT_EQ(counting.count(), taken);
        EXPECT_EQ(bus.read(0, 0x100420, 0xFFFF) & 0x40, 0x40);
    }
}

// Both chips' timers fire on the board's clock: timer A at TIMA 0xFE is due
// two samples on, and its register then reads TIMA 0xFF with the source
// pending in SCIPD.
TEST(SoundBoardTimers, BothChipsTimersFire)
{
    IdleBoard b;
    std::vector<int16_t> out;
    b.board.run(FRAME, out);
    for (uint32_t chip : {0x100000u, 0x300000u}) {
        SoundBoard::Bus& bus = b.board.memory();
        bus.write(chip + 0x418, 0x00FE, 0xFFFF);
        EXPECT_EQ(bus.read(0, chip + 0x418, 0xFFFF), 0x00FE) << std::hex << chip;
        b.board.run(FRAME, out);
        EXPECT_EQ(bus.read(0, chip + 0x418, 0xFFFF), 0x00FF) << std::hex << chip;
        EXPECT_EQ(bus.read(0, chip + 0x420, 0xFFFF) & 0x40, 0x40) << std::hex << chip;
    }
}

// Each chip's left and right reach the board's left and right: the first
// chip plays 0x4000 on its right only (DIPAN 0x0F), the second 0x2000 on its
// left only (DIPAN 0x1F), both direct at full level and MVOL 15.
TEST(SoundBoardMix, EachChipsSidesReachTheirOwnSides)
{
    IdleBoard b;
    SoundBoard::Bus& bus = b.board.memory();
    const uint32_t chip_ram[2] = {0x000000, 0x200000}, chip_regs[2] = {0x100000, 0x300000};
    const uint16_t level[2] = {0x4000, 0x2000}, pan[2] = {0x0F, 0x1F};
    for (int c = 0; c < 2; ++c) {
        for (uint32_t i = 0; i < 16; ++i) bus.write(chip_ram[c] + 0x8000 + 2 * i, level[c], 0xFFFF);
        const uint32_t slot = chip_regs[c] + 0x20 * 3;
        const uint16_t words[12] = {0, 0x8000, 0, 8, 0x001F, 0x3C1F, 0x0300, 0, 0, 0, 0, uint16_t(0xE000 | pan[c] << 8)};
        for (uint32_t w = 1; w < 12; ++w) bus.write(slot + 2 * w, words[w], 0xFFFF);
        bus.write(chip_regs[c] + 0x400, 0x000F, 0xFFFF);  // MVOL 15
        bus.write(slot, 0x1820, 0xFFFF);                  // key on, forward loop
    }
    std::vector<int16_t> out;
    b.board.run(FRAME, out);
    out.clear();
    b.board.run(FRAME, out);
    ASSERT_GT(out.size(), 2u * 700);
    for (size_t i = 0; i < out.size(); i += 2) {
        ASSERT_EQ(out[i], 8192) << "left, pair " << i / 2;
        ASSERT_EQ(out[i + 1], 16384) << "right, pair " << i / 2;
    }
}

// The 68000 gets every cycle of its 11,289,600 Hz: a program that counts
// in D0 (addq.l #1,d0: 8 cycles; bra.s taken: 10) counts one per 18 cycles
// of the board's time, after the reset exception and a moveq.
TEST(SoundBoardClock, The68000RunsEveryCycleOfTheBoardsTime)
{
    IdleBoard b(rom_of({0x7000,     // 0x600010: moveq #0,d0
                        0x5280,     // 0x600012: addq.l #1,d0
                        0x60FC}));  // bra.s 0x600012
    std::vector<int16_t> out;
    for (int frame = 0; frame < 3; ++frame) b.board.run(FRAME, out);
    const uint64_t cycles = b.board.cycles_now();
    EXPECT_GT(cycles, 3 * 766 * 256u);
    EXPECT_NEAR(double(b.board.cpu68k().d(0)), double(cycles) / 18.0, 8.0);
    // Runs of a sample each lose no cycle between them either.
    const uint32_t before = b.board.cpu68k().d(0);
    for (int run = 0; run < 1000; ++run) b.board.run(1.0 / 44100.0, out);
    EXPECT_NEAR(double(b.board.cpu68k().d(0) - before), double(b.board.cycles_now() - cycles) / 18.0, 8.0);
    EXPECT_NEAR(double(b.board.cycles_now() - cycles), 256000.0, 256.0);
}

// A program that never reads MIDI: the FIFO fills (31 bytes), the backlog
// stops at its bound, and the rest is counted, not kept.
TEST(SoundBoardMidi, BacklogIsBoundedAndDropsAreCounted)
{
    IdleBoard b;
    uint32_t sent = 0;
    std::vector<int16_t> out;
    for (int frame = 0; frame < 1000; ++frame) {
        for (int i = 0; i < 50; ++i) b.board.midi_in(uint8_t(sent++));
        out.clear();
        b.board.run(FRAME, out);
    }
    EXPECT_EQ(b.board.midi_waiting(), SoundBoard::MIDI_BACKLOG);
    EXPECT_LE(SoundBoard::MIDI_BACKLOG, 512u) << "a few frames of commands, not thousands";
    EXPECT_EQ(b.board.midi_dropped(), uint64_t(sent) - 31 - SoundBoard::MIDI_BACKLOG);

    // What was kept is the oldest, in order: a reader finds bytes 0, 1, 2...
    // and the backlog follows the FIFO as it empties.
    uint32_t expect = 0;
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 31; ++i, ++expect)
            ASSERT_EQ(b.board.reg_word(0, 0x202) & 0xFF, expect & 0xFF) << "byte " << expect;
        out.clear();
        b.board.run(FRAME, out);
    }
    EXPECT_EQ(b.board.midi_waiting(), SoundBoard::MIDI_BACKLOG - 3 * 31);

    // A reset drops what waits; the count of drops is since construction.
    const uint64_t dropped = b.board.midi_dropped();
    b.board.reset();
    EXPECT_EQ(b.board.midi_waiting(), 0u);
    EXPECT_EQ(b.board.midi_dropped(), dropped);
}

// A program that waits in STOP at mask 0 and counts every interrupt it
// takes (addq.w #1,0x1000 then rte), at whatever level its vectors send it.
TEST(SoundBoardInterrupts, AOneOffEventIsTakenOnceAtEveryLevel)
{
    for (int level = 1; level <= 7; ++level) {
        SCOPED_TRACE("level " + std::to_string(level));
        CountingBoard counting;
        SoundBoard& board = counting.board;
        SoundBoard::Bus& bus = board.memory();
        // The DMA end (source bit 4) and the MIDI input (bit 3) at this
        // level, the DMA end enabled; empty transfers.
        for (uint32_t plane = 0; plane < 3; ++plane)
            bus.write(0x100424 + 2 * plane, uint16_t(((level >> plane) & 1) * 0x18), 0xFFFF);
        bus.write(0x10041E, 0x0010, 0xFFFF);
        std::vector<int16_t> out;
        board.run(FRAME, out);
        EXPECT_EQ(counting.count(), 0) << "nothing happened yet";
        bus.write(0x100416, 0x1000, 0xFFFF);
        board.run(FRAME, out);
        board.run(FRAME, out);
        EXPECT_EQ(counting.count(), 1) << "taken once, over at its acknowledge";
        // Releasing the level's MIDI input (SCIRE) leaves it released.
        bus.write(0x100422, 0x0008, 0xFFFF);
        board.run(FRAME, out);
        EXPECT_EQ(counting.count(), 1) << "the event is not raised again";
        bus.write(0x100416, 0x1000, 0xFFFF);
        board.run(FRAME, out);
        EXPECT_EQ(counting.count(), 2) << "a second event";
    }
}

// Appending frame after frame to one vector must not copy it every time.
TEST(SoundBoardMidi, AppendedFramesGrowTheOutputGeometrically)
{
    BoardRig rig;
    std::vector<int16_t> out;
    int moves = 0;
    for (int i = 0; i < 600; ++i) {
        const size_t capacity = out.capacity();
        rig.board.run(FRAME, out);
        moves += out.capacity() != capacity;
    }
    EXPECT_NEAR(double(out.size()), 2 * (600 * FRAME * 44100 + 1), 4.0);
    EXPECT_LE(moves, 24) << "about log2(600) reallocations, not one per frame";
}

// The limiter with master 2.0: a chip held at full scale (0x7FFF at every
// level: 32767 / 32768) comes out at 0.891 of full scale, 29196, from its
// first sample on. Then the input falls to TL 0x20 (-12 dB: 8229 / 32768,
// 16458 after the master) and the gain climbs back towards 1 with a time
// constant of 4410 samples: g(n) = 1 - (1 - g0)(1 - 1/4410)^n.
TEST(SoundBoardLimiter, HoldsConstantInputAndRecoversWithItsTimeConstant)
{
    IdleBoard b;
    b.board.master = 2.0;
    for (uint32_t i = 0; i < 16; ++i) b.ram(0x10000 + 2 * i, 0x7FFF);
    b.reg(0x400, 0x000F);  // MVOL 15
    const uint16_t slot[12] = {0x0821, 0x0000, 0, 8,  // 16-bit, forward loop, SA 0x10000, LEA 8
                               0x001F, 0x3C1F,        // AR 31 (instant), KRS off, DL 0, RR 31
                               0x0200, 0, 0, 0, 0,    // stack write off, envelope on, TL 0
                               0xE000};               // DISDL 7, centred
    for (uint32_t w = 1; w < 12; ++w) b.reg(2 * w, slot[w]);
    b.reg(0, uint16_t(slot[0] | 0x1000));  // KYONEX

    std::vector<int16_t> out;
    b.board.run(0.1, out);
    ASSERT_EQ(out.size(), 2u * 4411);
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], 29196) << "sample " << i / 2;

    b.reg(12, 0x0220);  // TL 0x20
    const double g0 = 0.891 / (2.0 * 32767 / 32768);
    std::vector<int16_t> more;
    for (int i = 0; i < 12; ++i) b.board.run(FRAME, more);
    const size_t n = more.size() / 2;
    ASSERT_GT(n, 9000u);
    for (size_t j : {size_t(0), size_t(1), size_t(100), size_t(4409), size_t(8819), n - 1}) {
        const double g = 1.0 - (1.0 - g0) * std::pow(1.0 - 1.0 / 4410.0, double(j + 1));
        EXPECT_NEAR(more[2 * j], 16458.0 * g, 1.0) << "sample " << j << " after the drop";
        EXPECT_EQ(more[2 * j], more[2 * j + 1]);
    }
}
