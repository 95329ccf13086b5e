// The sound chip's voices: pitch, loops, sample formats, envelopes, LFOs,
// modulation, levels and pans, the output stage, group gains and key-on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

#include "chip_rig.h"

using namespace sndtest;

namespace {

// A 16-bit ramp: sample i is 64 i, so a play position p (20.12) reads p >> 6
// exactly, interpolation included.
void ramp16(ChipRig& rig, uint32_t sa, int count)
{
    for (int i = 0; i < count; ++i) rig.poke16(sa + 2 * uint32_t(i), int16_t(64 * i));
}
// An 8-bit ramp: sample i is i (reads back as 256 i).
void ramp8(ChipRig& rig, uint32_t sa, int count)
{
    for (int i = 0; i < count; ++i) rig.poke8(sa + uint32_t(i), int8_t(i));
}
void dc16(ChipRig& rig, uint32_t sa, int count, int16_t v)
{
    for (int i = 0; i < count; ++i) rig.poke16(sa + 2 * uint32_t(i), v);
}
// A constant 0x4000 looped over 8 samples, through the envelope with an
// instant attack.
Note dc_note(ChipRig& rig)
{
    dc16(rig, 0x10000, 16, 0x4000);
    Note n;
    n.lea = 8;
    n.sdir = false;
    n.ar = 31;
    return n;
}

// A chip on one of its three voice paths: 0 eight slots at a time (where
// the processor can), 1 one slot at a time, 2 the reference loop.
std::unique_ptr<ChipRig> rig_on_path(int path)
{
    const char* name = path == 1 ? "KX3_SNDP_ONE_SLOT_AT_A_TIME" : path == 2 ? "KX3_SNDP_REFERENCE" : nullptr;
    if (name) setenv(name, "1", 1);
    auto rig = std::make_unique<ChipRig>();
    if (name) unsetenv(name);
    return rig;
}

std::vector<int> seq(int from, int to)
{
    std::vector<int> v;
    for (int i = from; from <= to ? i <= to : i >= to; from <= to ? ++i : --i) v.push_back(i);
    return v;
}
std::vector<int> cat(std::initializer_list<std::vector<int>> parts)
{
    std::vector<int> v;
    for (auto& p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
}

}  // namespace

struct PitchCase {
    int oct, fns;
    uint32_t step;  // expected 20.12 advance per sample
};

class Pitch : public testing::TestWithParam<PitchCase> {};

TEST_P(Pitch, PlaysTheRampAtTheExpectedRate)
{
    const PitchCase c = GetParam();
    ChipRig rig;
    ramp16(rig, 0x10000, 512);
    Note n;
    n.oct = c.oct;
    n.fns = c.fns;
    rig.play(0, n);
    const std::vector<int> out = rig.run_left(40);
    for (int k = 0; k < 40; ++k) EXPECT_EQ(out[size_t(k)], int((uint64_t(k) * c.step) >> 6)) << "sample " << k;
}

INSTANTIATE_TEST_SUITE_P(Sndp, Pitch,
                         testing::Values(PitchCase{0, 0, 0x1000}, PitchCase{1, 0, 0x2000}, PitchCase{-1, 0, 0x800},
                                         PitchCase{-2, 0, 0x400}, PitchCase{0, 0x200, 0x1800},
                                         PitchCase{2, 0x3FF, 0x7FF0}));

struct LoopCase {
    const char* name;
    int lpctl;
    std::vector<int> expect;  // sample values of the first outputs
    uint16_t lsa = 0x10;      // the loop end is 0x20
};

class Loop : public testing::TestWithParam<LoopCase> {};

TEST_P(Loop, WalksTheSampleAsTheModeSays)
{
    const LoopCase& c = GetParam();
    for (int path = 0; path < 3; ++path) {
        auto rig = rig_on_path(path);
        ramp8(*rig, 0x10000, 0x40);
        Note n;
        n.pcm8 = true;
        n.loop = c.lpctl;
        n.lsa = c.lsa;
        n.lea = 0x20;
        rig->play(0, n);
        const std::vector<int> out = rig->run_left(c.expect.size());
        std::vector<int> got;
        for (int v : out) got.push_back(v / 256);
        EXPECT_EQ(got, c.expect) << "voice path " << path;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sndp, Loop,
    testing::Values(
        // Both play positions (the sample and the next one) are checked, so
        // the end is seen one sample before the position itself gets there.
        LoopCase{"none", 0, cat({seq(0, 0x1E), std::vector<int>(8, 0)})},
        LoopCase{"none_with_its_start_at_its_end", 0, cat({seq(0, 0x1E), std::vector<int>(8, 0)}), 0x20},
        LoopCase{"forward", 1, cat({seq(0, 0x1F), seq(0x10, 0x1F), seq(0x10, 0x1F)})},
        // Plays to LSA, then backwards from the loop end down to LSA, over and over.
        LoopCase{"reverse", 2, cat({seq(0, 0x0F), seq(0x1E, 0x10), seq(0x1F, 0x10), seq(0x1F, 0x18)})},
        // Forward to LEA, back to LSA, forward again.
        LoopCase{"alternate", 3, cat({seq(0, 0x1F), seq(0x1E, 0x10), seq(0x11, 0x1F), seq(0x1E, 0x18)})}),
    [](const testing::TestParamInfo<LoopCase>& i) { return std::string(i.param.name); });

TEST(SndpVoice, NonLoopingSlotStopsAndClearsItsKeyBit)
{
    ChipRig rig;
    ramp8(rig, 0x10000, 0x40);
    Note n;
    n.pcm8 = true;
    n.loop = 0;
    n.lsa = 0x10;
    n.lea = 0x20;
    n.sdir = false;  // the envelope runs: a slow attack is still going when the sample ends
    n.ar = 4;
    rig.play(0, n);
    rig.run(0x40);
    EXPECT_FALSE(rig.chip->slot_active(0));
    EXPECT_EQ(rig.r(0) & KYONB, 0);
    EXPECT_EQ(rig.chip->slot_env_state(0), 0) << "the envelope keeps its state";

    // A key-on now is ignored: the envelope is not in release.
    rig.key(0, n);
    EXPECT_FALSE(rig.chip->slot_active(0));
    // After a key-off has moved it to release, it starts again.
    rig.key(0, n, false);
    rig.key(0, n);
    EXPECT_TRUE(rig.chip->slot_active(0));
}

TEST(SndpVoice, SecondKeyOnDoesNotRetriggerAndKeyOffReleases)
{
    ChipRig rig;
    ramp16(rig, 0x10000, 512);
    Note n;
    n.sdir = false;
    n.ar = 31;  // instant attack, then hold at the top (D2R 0)
    n.rr = 31;
    rig.play(0, n);
    std::vector<int> a = rig.run_left(8);
    rig.key(0, n);  // KYONB still set, envelope in decay: nothing happens
    std::vector<int> b = rig.run_left(8);
    EXPECT_EQ(b[0], a[7] + 64) << "playback continued instead of restarting";
    rig.key(0, n, false);
    EXPECT_EQ(rig.chip->slot_env_state(0), 3);
    rig.run(200);
    EXPECT_FALSE(rig.chip->slot_active(0));
}

TEST(SndpVoice, EightBitSamplesAreBigEndianBytes)
{
    ChipRig rig;
    rig.ram[0x10000 / 2] = 0x12F0;
    rig.ram[0x10002 / 2] = 0x7F80;
    Note n;
    n.pcm8 = true;
    rig.play(0, n);
    const std::vector<int> out = rig.run_left(4);
    EXPECT_EQ(out, (std::vector<int>{0x12 * 256, -0x10 * 256, 0x7F * 256, -0x80 * 256}));
}

TEST(SndpVoice, SampleInversionBits)
{
    ChipRig rig;
    dc16(rig, 0x10000, 64, 0x1234);
    Note n;
    n.sbctl = 1;  // low 15 bits inverted
    rig.play(0, n);
    EXPECT_EQ(rig.run_left(1)[0], 0x1234 ^ 0x7FFF);
    n.sbctl = 2;  // sign inverted
    rig.set_slot(0, n);
    EXPECT_EQ(rig.run_left(1)[0], int16_t(0x1234 ^ 0x8000));
}

TEST(SndpVoice, NoiseIsTheSameOnEveryChipAndSilenceIsSilent)
{
    ChipRig a, b;
    Note n;
    n.ssctl = 1;
    a.play(0, n);
    b.play(0, n);
    const std::vector<int> x = a.run_left(64), y = b.run_left(64);
    EXPECT_EQ(x, y);
    int distinct = 0;
    for (size_t i = 1; i < x.size(); ++i) distinct += x[i] != x[i - 1];
    EXPECT_GT(distinct, 50);

    n.ssctl = 2;
    a.set_slot(0, n);
    for (int v : a.run_left(16)) EXPECT_EQ(v, 0);
}

// Envelope times against the rate tables' milliseconds for a full-range
// change: the attack starts at 0x17F0000 of 0x3FF0000.
TEST(SndpVoice, EnvelopeTiming)
{
    ChipRig rig;
    dc16(rig, 0x10000, 16, 0x4000);
    Note n;
    n.lea = 8;
    n.sdir = false;
    n.ar = 10;  // rate 20: 380 ms full range
    n.d1r = 0;
    n.rr = 20;  // rate 40: 170 ms full range
    rig.play(0, n);
    const double attack_samples = 380e-3 * 44100 * (0x3FF0000 - 0x17F0000) / double(0x3FF0000);
    int t = 0;
    while (rig.chip->slot_env_state(0) == 0 && t < 20000) {
        rig.run(1);
        ++t;
    }
    EXPECT_NEAR(t, attack_samples, attack_samples * 0.01);
    EXPECT_EQ(rig.chip->slot_env_state(0), 1);
    rig.run(1);
    EXPECT_EQ(rig.chip->slot_env_state(0), 2) << "decay 1 at DL 0 passes straight to decay 2";
    EXPECT_EQ(rig.chip->slot_env_volume(0), 0x3FF0000);

    rig.key(0, n, false);
    int rel = 0;
    while (rig.chip->slot_active(0) && rel < 20000) {
        rig.run(1);
        ++rel;
    }
    EXPECT_NEAR(rel, 170e-3 * 44100, 170e-3 * 44100 * 0.01);
    EXPECT_EQ(rig.r(0) & KYONB, 0);
}

TEST(SndpVoice, AttackIsLinearAndDecayFollowsTheDecibelCurve)
{
    ChipRig rig;
    dc16(rig, 0x10000, 16, 0x4000);
    Note n;
    n.lea = 8;
    n.sdir = false;
    n.ar = 31;
    n.dl = 16;   // decay 1 down to (31 - 16) << 21
    n.d1r = 31;  // fastest decay
    rig.play(0, n);
    const std::vector<int> out = rig.run_left(400);
    EXPECT_NEAR(out[0], 0x4000 * 0xFFC / 4096, 2) << "the instant attack's sample is linear";
    // Decay level 16 is 16 steps of 2^21 down from the top: 16 x 32 curve
    // steps of 3/32 dB, 48 dB.
    const double floor = 0x4000 * std::pow(10.0, -48.0 / 20.0);
    EXPECT_NEAR(out.back(), floor, floor * 0.1);
    EXPECT_EQ(rig.chip->slot_env_state(0), 2);
}

TEST(SndpVoice, EgHoldKeepsTheAttackAtFullLevel)
{
    ChipRig rig;
    dc16(rig, 0x10000, 16, 0x4000);
    Note n;
    n.lea = 8;
    n.sdir = false;
    n.ar = 2;
    n.eghold = true;
    rig.play(0, n);
    for (int v : rig.run_left(20)) EXPECT_EQ(v, 0x4000 * 0xFFC >> 12);
    EXPECT_EQ(rig.chip->slot_env_state(0), 0);
}

TEST(SndpVoice, PitchLfoDepthUsesOnlyTheUpperTwoBits)
{
    auto render = [](int plfos) {
        ChipRig rig;
        ramp16(rig, 0x10000, 4096);
        Note n;
        n.lfof = 31;
        n.plfows = 2;
        n.plfos = plfos;
        n.lea = 4000;
        rig.play(0, n);
        return rig.run_left(600);
    };
    const auto none = render(0);
    EXPECT_EQ(render(1), none) << "PLFOS 1 gives no vibrato";
    EXPECT_NE(render(2), none);
    EXPECT_EQ(render(3), render(2));
    EXPECT_NE(render(4), render(2));
}

TEST(SndpVoice, AmplitudeLfoSquareSwingsByItsDepth)
{
    Note n;
    n.lea = 8;
    n.sdir = false;
    n.ar = 31;
    n.lfof = 31;  // 172.3 Hz: a 256-sample cycle
    n.alfows = 1;
    n.alfos = 7;  // 24 dB
    // Set before the key-on, and written to a playing slot: both take effect.
    for (bool while_playing : {false, true}) {
        SCOPED_TRACE(while_playing ? "written while playing" : "set before the key-on");
        ChipRig rig;
        dc16(rig, 0x10000, 16, 0x4000);
        Note off = n;
        off.lfof = off.alfows = off.alfos = 0;
        rig.play(0, while_playing ? off : n);
        if (while_playing) {
            const std::vector<int> flat = rig.run_left(64);
            EXPECT_EQ(*std::min_element(flat.begin() + 10, flat.end()), *std::max_element(flat.begin() + 10, flat.end()));
            rig.w(2 * 9, n.word(9));
        }
        const std::vector<int> out = rig.run_left(512);
        int hi = 0, lo = 1 << 30;
        for (size_t i = 10; i < out.size(); ++i) {
            hi = std::max(hi, out[i]);
            lo = std::min(lo, out[i]);
        }
        EXPECT_NEAR(hi, 0x4000, 0x4000 / 100);
        EXPECT_NEAR(double(lo) / hi, std::pow(10.0, -24.0 * 255 / 256 / 20), 0.005);
    }
    // Each depth row swings by its decibels (the square's low half at entry 255).
    const double depth_db[8] = {0, 0.4, 0.8, 1.5, 3, 6, 12, 24};
    for (int alfos = 1; alfos < 7; ++alfos) {
        ChipRig rig;
        dc16(rig, 0x10000, 16, 0x4000);
        Note d = n;
        d.alfos = alfos;
        rig.play(0, d);
        const std::vector<int> out = rig.run_left(512);
        const int hi = *std::max_element(out.begin() + 10, out.end());
        const int lo = *std::min_element(out.begin() + 10, out.end());
        EXPECT_NEAR(double(lo) / hi, std::pow(10.0, -depth_db[alfos] * 255 / 256 / 20), 0.004) << "ALFOS " << alfos;
    }
}

struct ModCase {
    int mdl;
    int shift;  // samples the modulation moves an 8-bit play position by
};

class Modulation : public testing::TestWithParam<ModCase> {};

// The stack holds 16 everywhere; the modulation offset is 16 x 1024 >> (24 - (MDL & 0xE)).
TEST_P(Modulation, OffsetsThePlayPosition)
{
    const ModCase c = GetParam();
    ChipRig rig;
    ramp8(rig, 0x10000, 0x80);
    for (uint32_t i = 0; i < 64; ++i) rig.w(0x600 + 2 * i, 16);
    Note n;
    n.pcm8 = true;
    n.mdl = c.mdl;
    n.mdxsl = 5;
    n.mdysl = 40;
    rig.play(0, n);
    const std::vector<int> out = rig.run_left(8);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(out[size_t(k)] / 256, k + c.shift);
}

INSTANTIATE_TEST_SUITE_P(Sndp, Modulation,
                         testing::Values(ModCase{0xF, 16}, ModCase{0xE, 16}, ModCase{0xC, 4}, ModCase{0xA, 1},
                                         ModCase{0x8, 0}));

TEST(SndpVoice, SlotsWriteTheirOutputToTheStack)
{
    ChipRig rig;
    dc16(rig, 0x10000, 16, 0x1000);
    Note n;
    n.lea = 8;
    n.stwinh = false;
    rig.play(3, n);
    rig.run(1);
    // One sample is 32 slots: stack position 32 + 3 after the first sample.
    int found = 0;
    for (uint32_t i = 0; i < 64; ++i) found += int16_t(rig.r(0x600 + 2 * i)) == 0x2000;
    EXPECT_GE(found, 1) << "TL 0, SDL 7 doubles the sample into the stack";
}

struct PanCase {
    int disdl, dipan, tl;
    double left, right;  // gain relative to the sample
};

class LevelPan : public testing::TestWithParam<PanCase> {};

TEST_P(LevelPan, SplitsTheDirectSend)
{
    const PanCase c = GetParam();
    ChipRig rig;
    dc16(rig, 0x10000, 16, 0x2000);
    Note n;
    n.lea = 8;
    n.sdir = false;  // TL applies only without SDIR
    n.ar = 31;
    n.disdl = c.disdl;
    n.dipan = c.dipan;
    n.tl = c.tl;
    rig.play(0, n);
    const std::vector<float> o = rig.run(4);
    const double s = 0x2000 * 0xFFC / 4096.0 / 32768.0;
    EXPECT_NEAR(o[6], s * c.left, s * 0.01 + 1e-4);
    EXPECT_NEAR(o[7], s * c.right, s * 0.01 + 1e-4);
}

INSTANTIATE_TEST_SUITE_P(Sndp, LevelPan,
                         testing::Values(PanCase{7, 0, 0, 1.0, 1.0}, PanCase{6, 0, 0, 0.501, 0.501},
                                         PanCase{0, 0, 0, 0.0, 0.0}, PanCase{7, 0x0F, 0, 0.0, 1.0},
                                         PanCase{7, 0x1F, 0, 1.0, 0.0}, PanCase{7, 0x03, 0, 0.355, 1.0},
                                         PanCase{7, 0x13, 0, 1.0, 0.355}, PanCase{7, 0, 0x10, 0.501, 0.501},
                                         PanCase{5, 0, 0x08, 0.178, 0.178},
                                         // Every send level: -36, -30, -24, -18 and -12 dB.
                                         PanCase{1, 0, 0, 0.01585, 0.01585}, PanCase{2, 0, 0, 0.03162, 0.03162},
                                         PanCase{3, 0, 0, 0.06310, 0.06310}, PanCase{4, 0, 0, 0.12589, 0.12589},
                                         PanCase{5, 0, 0, 0.25119, 0.25119}));

TEST(SndpVoice, OutputStageClampsAndEighteenBitMode)
{
    ChipRig rig;
    dc16(rig, 0x10000, 16, 0x7FFF);
    Note n;
    n.lea = 8;
    for (int s = 0; s < 4; ++s) rig.set_slot(s, n);
    rig.key_slots({0, 1, 2, 3});
    std::vector<float> o = rig.run(2);
    EXPECT_FLOAT_EQ(o[2], 32767.0f / 32768.0f) << "clamped, not wrapped";
    rig.w(0x400, 0x100);  // DAC18B
    o = rig.run(2);
    EXPECT_FLOAT_EQ(o[2], float(0x1FFFF / 131072.0));

    // The negative ends, both channels.
    ChipRig low;
    dc16(low, 0x10000, 16, -0x8000);
    for (int s = 0; s < 4; ++s) low.set_slot(s, n);
    low.key_slots({0, 1, 2, 3});
    o = low.run(2);
    EXPECT_EQ(o[2], -1.0f);
    EXPECT_EQ(o[3], -1.0f);
    low.w(0x400, 0x100);
    o = low.run(2);
    EXPECT_EQ(o[2], -1.0f);
    EXPECT_EQ(o[3], -1.0f);

    // A small level keeps its two low bits in 18-bit mode and loses them in 16-bit mode.
    ChipRig small;
    dc16(small, 0x10000, 16, 1);
    Note q;
    q.lea = 8;
    q.disdl = 6;  // sum 8211 x 1 >> 12 = 2
    small.play(0, q);
    EXPECT_EQ(small.run(2)[2], 0.0f);
    small.w(0x400, 0x100);
    EXPECT_FLOAT_EQ(small.run(2)[2], float(2 / 131072.0));
}

TEST(SndpVoice, MasterVolumeRegisterSetsTheMixWeight)
{
    ChipRig rig;
    EXPECT_EQ(rig.chip->mvol_gain, 0.0f);
    rig.w(0x400, 0x000F);
    EXPECT_FLOAT_EQ(rig.chip->mvol_gain, 1.0f);
    rig.w(0x400, 0x0005);
    EXPECT_FLOAT_EQ(rig.chip->mvol_gain, 5.0f / 15.0f);
    rig.w(0x400, 0x0000);
    EXPECT_EQ(rig.chip->mvol_gain, 0.0f);
}

TEST(SndpVoice, GroupGainsAndTheEffectsCompressor)
{
    ChipRig rig;
    rig.chip->slot_group = [](int slot) { return slot == 1 ? 1 : 0; };
    dc16(rig, 0x10000, 16, 0x4000);  // 0.5 full scale
    Note n;
    n.lea = 8;
    rig.set_slot(0, n);
    rig.set_slot(1, n);
    n.dipan = 0x0F;  // slot 0 on the right only, slot 1 on the left only
    rig.set_slot(0, n);
    n.dipan = 0x1F;
    rig.set_slot(1, n);
    rig.key_slots({0, 1});

    std::vector<float> o = rig.run(2);
    EXPECT_FLOAT_EQ(o[2], 0.5f);
    EXPECT_FLOAT_EQ(o[3], 0.5f);

    // Music at half: the music slot halves; the effects slot is compressed
    // above the threshold by (power / threshold) ^ -(1 - 0.5) / 3.
    rig.chip->set_group_gain(0, 0.5f);
    o = rig.run(4000);
    EXPECT_NEAR(o[o.size() - 1], 0.25, 1e-3);
    const double power = 0.25 * 0.5;  // (l^2 + r^2) / 2 with l = 0.5, r = 0
    const double expect = 0.5 * std::pow(power / 0.0015849, -0.5 / 3);
    EXPECT_NEAR(o[o.size() - 2], expect, expect * 0.02);

    // Music at 0: the full cube-root compression.
    rig.chip->set_group_gain(0, 0.0f);
    o = rig.run(4000);
    EXPECT_EQ(o[o.size() - 1], 0.0f);
    const double full = 0.5 * std::pow(power / 0.0015849, -1.0 / 3);
    EXPECT_NEAR(o[o.size() - 2], full, full * 0.02);
    // The same power on the right alone.
    n.dipan = 0x0F;
    rig.w(0x20 * 1 + 0x16, n.word(11));
    o = rig.run(4000);
    EXPECT_EQ(o[o.size() - 2], 0.0f);
    EXPECT_NEAR(o[o.size() - 1], full, full * 0.02);
    // Setting a gain while the groups stay on keeps the compressor's level.
    rig.chip->set_group_gain(1, 1.0f);
    o = rig.run(1);
    EXPECT_NEAR(o[1], full, full * 0.02);
    n.dipan = 0x1F;
    rig.w(0x20 * 1 + 0x16, n.word(11));

    // Both back to 1: the group path is off and the compressor forgets.
    rig.chip->set_group_gain(0, 1.0f);
    rig.chip->set_group_gain(1, 1.0f);
    o = rig.run(2);
    EXPECT_FLOAT_EQ(o[0], 0.5f);
    EXPECT_FLOAT_EQ(o[1], 0.5f);
    // On again, the compressor starts from silence: no gain at first.
    rig.chip->set_group_gain(0, 0.0f);
    o = rig.run(2);
    EXPECT_FLOAT_EQ(o[0], 0.5f);
    EXPECT_FLOAT_EQ(o[2], 0.5f);
}

TEST(SndpVoice, HugeGroupGainSaturatesInsteadOfOverflowing)
{
    ChipRig rig;
    dc16(rig, 0x10000, 16, 0x4000);
    Note n;
    n.lea = 8;
    rig.play(0, n);
    // 0x4000 x 1e30 has no int: it saturates at INT32_MAX (INT32_MIN below,
    // 0 for NaN). The level product then wraps as the chip's 32-bit
    // arithmetic does: 16384 x INT32_MAX = -16384 (mod 2^32), >> 12 = -4,
    // >> 2 = -1 at the output; 16384 x INT32_MIN = 0.
    const struct {
        float gain;
        float out;
    } cases[] = {{1e30f, -1.0f / 32768}, {-1e30f, 0.0f}, {std::nanf(""), 0.0f}};
    for (const auto& c : cases) {
        rig.chip->set_group_gain(0, c.gain);
        const std::vector<float> o = rig.run(2);
        EXPECT_EQ(o[0], c.out) << "gain " << c.gain;
        EXPECT_EQ(o[1], c.out) << "gain " << c.gain;
        EXPECT_EQ(o[2], c.out) << "gain " << c.gain;
    }
}

TEST(SndpVoice, KeyOnRecordCarriesTheSlotFields)
{
    ChipRig rig;
    std::vector<sndp_device::key_on> seen;
    rig.chip->on_key_on = [&](const sndp_device::key_on& k) { seen.push_back(k); };
    Note n;
    n.sa = 0xABC8E;  // SA's bits 6-4 differ from LPCTL and PCM8B
    n.lsa = 0x11;
    n.lea = 0x12;  // bit 5 clear, unlike EGHOLD
    n.pcm8 = true;
    n.loop = 2;
    n.tl = 0x33;
    n.oct = -3;
    n.fns = 0x155;
    n.ar = 7;
    n.d1r = 8;
    n.d2r = 9;
    n.rr = 10;
    n.dl = 11;
    n.krs = 5;
    n.isel = 6;
    n.imxl = 5;
    n.disdl = 5;
    n.dipan = 0x13;
    n.eghold = true;
    n.lpslnk = true;
    rig.play(9, n);
    ASSERT_EQ(seen.size(), 1u);
    const auto& k = seen[0];
    EXPECT_EQ(k.slot, 9);
    EXPECT_EQ(k.sample, 1u);
    EXPECT_EQ(k.sa, 0xABC8E);
    EXPECT_EQ(k.lsa, 0x11);
    EXPECT_EQ(k.lea, 0x12);
    EXPECT_EQ(k.pcm8b, 1);
    EXPECT_EQ(k.lpctl, 2);
    EXPECT_EQ(k.tl, 0x33);
    EXPECT_EQ(k.oct, -3);
    EXPECT_EQ(k.fns, 0x155);
    EXPECT_EQ(k.ar, 7);
    EXPECT_EQ(k.d1r, 8);
    EXPECT_EQ(k.d2r, 9);
    EXPECT_EQ(k.rr, 10);
    EXPECT_EQ(k.dl, 11);
    EXPECT_EQ(k.krs, 5);
    EXPECT_EQ(k.isel, 6);
    EXPECT_EQ(k.imxl, 5);
    EXPECT_EQ(k.disdl, 5);
    EXPECT_EQ(k.dipan, 0x13);
    EXPECT_EQ(k.sdir, 1);
    EXPECT_EQ(k.eghold, 1);
    EXPECT_EQ(k.lpslnk, 1);
    EXPECT_EQ(rig.r(0x20 * 9), n.word(0) | KYONB) << "KYONEX reads back 0";
    EXPECT_EQ(rig.r(0x20 * 9 + 2), 0xBC8E) << "SA's low word as written";
}

TEST(SndpVoice, NothingRendersAtTimeZeroAndAChipAheadOfTheBoardWaits)
{
    ChipRig rig;
    rig.time_zero = true;
    rig.chip->update();
    EXPECT_EQ(rig.chip->samples_rendered(), 0u);
    rig.time_zero = false;
    rig.now = 9;
    rig.chip->update();
    EXPECT_EQ(rig.chip->samples_rendered(), 10u);
    // The board's sample is behind the chip's: nothing more, and no runaway render.
    rig.now = 3;
    rig.chip->update();
    EXPECT_EQ(rig.chip->samples_rendered(), 10u);
    EXPECT_EQ(rig.chip->out.size(), 20u);
}

// ---- envelope rates ----

namespace {

// A rate table entry from its milliseconds for the full range.
int32_t rate_of(double ms) { return int32_t(1023000.0 / (44100.0 * ms) * 65536.0); }

// Samples an attack takes from its start (0x17F0000) to the top (0x3FF0000).
int attack_samples(double ms) { return int((0x3FF0000 - 0x17F0000 + rate_of(ms) - 1) / rate_of(ms)); }

int run_while_attacking(ChipRig& rig, int limit)
{
    int t = 0;
    while (rig.chip->slot_env_state(0) == 0 && t < limit) {
        rig.run(1);
        ++t;
    }
    return t;
}

}  // namespace

struct KeyScaleCase {
    int krs, oct, fns, ar;
    double ms;  // the attack table's time at the scaled rate; 0: instant; -1: none
};

class KeyRateScaling : public testing::TestWithParam<KeyScaleCase> {};

// The rate is 2 AR + OCT + 2 KRS + FNS bit 9 (KRS 15: no scaling), clamped
// to 0..63; the attack then takes the table's time for that rate.
TEST_P(KeyRateScaling, ScalesTheAttackRate)
{
    const KeyScaleCase c = GetParam();
    ChipRig rig;
    dc16(rig, 0x10000, 16, 0x4000);
    Note n;
    n.lea = 8;
    n.sdir = false;
    n.ar = c.ar;
    n.krs = c.krs;
    n.oct = c.oct;
    n.fns = c.fns;
    rig.play(0, n);
    if (c.ms < 0) {
        EXPECT_EQ(run_while_attacking(rig, 3000), 3000);
        EXPECT_EQ(rig.chip->slot_env_volume(0), 0x17F0000) << "rate 0 does not move";
        return;
    }
    const int expect = c.ms == 0 ? 1 : attack_samples(c.ms);
    EXPECT_EQ(run_while_attacking(rig, 40000), expect);
}

INSTANTIATE_TEST_SUITE_P(Sndp, KeyRateScaling,
                         testing::Values(KeyScaleCase{15, 3, 0x200, 10, 380},   // rate 20: off
                                         KeyScaleCase{0, 0, 0x200, 10, 300},    // 21: FNS bit 9
                                         KeyScaleCase{2, 1, 0x200, 10, 130},    // 26
                                         KeyScaleCase{2, 1, 0x1FF, 10, 150},    // 25
                                         KeyScaleCase{0, -3, 0, 10, 600},       // 17: a negative octave
                                         KeyScaleCase{14, 7, 0x200, 10, 0.85},  // 56
                                         KeyScaleCase{14, 7, 0x200, 20, 0},     // 76, clamped to 63: instant
                                         KeyScaleCase{0, -8, 0, 2, -1}));       // -4, clamped to 0: no attack

// Every entry of the two rate tables, by the envelope's step per sample: the
// attack adds and the release takes away 1,023,000 / (44,100 x T) x 65,536
// per sample, T the entry's milliseconds for the full range (the chip's
// published times). KRS 0 at octave 0 makes the rate 2 R + FNS bit 9, so
// both parities are reached.
TEST(SndpVoice, EachRateStepsByItsTablesTime)
{
    const double attack_ms[60] = {
        8100, 6900, 6000, 4800, 4000, 3400, 3000, 2400, 2000, 1700, 1500, 1200, 1000, 860, 760,
        600,  500,  430,  380,  300,  250,  220,  190,  150,  130,  110,  95,   76,   63,  55,
        47,   38,   31,   27,   24,   19,   15,   13,   12,   9.4,  7.9,  6.8,  6.0,  4.7, 3.8,
        3.4,  3.0,  2.4,  2.0,  1.8,  1.6,  1.3,  1.1,  0.93, 0.85, 0.65, 0.53, 0.44, 0.40, 0.35};
    const double decay_ms[62] = {
        118200, 101300, 88600, 70900, 59100, 50700, 44300, 35500, 29600, 25300, 22200, 17700, 14800,
        12700,  11100,  8900,  7400,  6300,  5500,  4400,  3700,  3200,  2800,  2200,  1800,  1600,
        1400,   1100,   920,   790,   690,   550,   460,   390,   340,   270,   230,   200,   170,
        140,    110,    98,     85,    68,    57,    49,    43,    34,    28,    25,    22,    18,
        14,     12,     11,     8.5,   7.1,   6.1,   5.4,   4.3,   3.6,   3.1};
    for (int rate = 2; rate < 64; ++rate) {
        Note n;
        n.lea = 8;
        n.sdir = false;
        n.krs = 0;
        n.fns = rate & 1 ? 0x200 : 0;
        n.ar = rate / 2;
        n.rr = rate / 2;
        ChipRig rig;
        dc16(rig, 0x10000, 16, 0x4000);
        rig.play(0, n);
        rig.run(1);
        if (rate >= 62) {
            EXPECT_NE(rig.chip->slot_env_state(0), 0) << "rate " << rate << " is instant";
        } else {
            const int32_t before = rig.chip->slot_env_volume(0);
            rig.run(1);
            EXPECT_EQ(rig.chip->slot_env_volume(0) - before, rate_of(attack_ms[rate - 2])) << "attack rate " << rate;
        }

        n.ar = 31;  // instant at any scaling
        ChipRig rel;
        dc16(rel, 0x10000, 16, 0x4000);
        rel.play(0, n);
        rel.run(2);
        ASSERT_EQ(rel.chip->slot_env_volume(0), 0x3FF0000);
        rel.key(0, n, false);
        rel.run(1);
        const int32_t before = rel.chip->slot_env_volume(0);
        rel.run(1);
        EXPECT_EQ(before - rel.chip->slot_env_volume(0), rate_of(decay_ms[rate - 2])) << "release rate " << rate;
    }
}

// Decay 1 runs down to the decay level, then decay 2 at its own rate (D2R
// 10, rate 20: 5.5 s for the full range); D2R 0 holds the level.
TEST(SndpVoice, DecayTwoFollowsDecayOneAtItsOwnRate)
{
    for (int d2r : {10, 0}) {
        ChipRig rig;
        dc16(rig, 0x10000, 16, 0x4000);
        Note n;
        n.lea = 8;
        n.sdir = false;
        n.ar = 31;
        n.d1r = 31;  // rate 62: 3.6 ms
        n.dl = 4;    // decay 1 ends at (31 - 4) << 21
        n.d2r = d2r;
        rig.play(0, n);
        int t = 0;
        while (rig.chip->slot_env_state(0) != 2 && t < 1000) {
            rig.run(1);
            ++t;
        }
        ASSERT_EQ(rig.chip->slot_env_state(0), 2);
        // Decay 1 stepped by its rate until the volume's top bits reached 27.
        const int32_t v0 = rig.chip->slot_env_volume(0);
        EXPECT_LE(v0 >> 21, 27);
        EXPECT_GE(v0 + rate_of(3.6), 28 << 21);
        rig.run(1000);
        EXPECT_EQ(rig.chip->slot_env_volume(0), v0 - (d2r ? 1000 * rate_of(5500) : 0)) << "D2R " << d2r;
        EXPECT_EQ(rig.chip->slot_env_state(0), 2);
    }
}

// LPSLNK: the attack ends when the play position reaches LSA, not at the
// top of the envelope.
TEST(SndpVoice, LoopStartLinkEndsTheAttackAtTheLoopStart)
{
    {
        ChipRig rig;  // a slow attack cut short at sample 100
        Note n;
        n.sdir = false;
        n.ar = 10;  // 380 ms
        n.d1r = 0;
        n.dl = 31;  // decay 1 never reaches its level
        n.lpslnk = true;
        n.lsa = 100;
        rig.play(0, n);
        rig.run(99);
        EXPECT_EQ(rig.chip->slot_env_state(0), 0);
        rig.run(1);
        EXPECT_EQ(rig.chip->slot_env_state(0), 1) << "position 100 reached";
        // Samples 0 to 98 attacked; sample 99 reached LSA before its update.
        EXPECT_EQ(rig.chip->slot_env_volume(0), 0x17F0000 + 99 * rate_of(380));
    }
    {
        ChipRig rig;  // an instant attack that waits at the top for LSA
        Note n;
        n.sdir = false;
        n.ar = 31;
        n.d1r = 0;
        n.dl = 31;
        n.lpslnk = true;
        n.lsa = 1000;
        rig.play(0, n);
        rig.run(999);
        EXPECT_EQ(rig.chip->slot_env_state(0), 0);
        EXPECT_EQ(rig.chip->slot_env_volume(0), 0x3FF0000);
        rig.run(1);
        EXPECT_EQ(rig.chip->slot_env_state(0), 1);
    }
}

// A write of word 5 sets the release rate at once, from RR alone (no key
// scaling): RR 20 is rate 40, 170 ms for the full range. At key-on the rate
// had been RR 5 scaled by KRS 2 (rate 14, 14.8 s); with the scaling kept
// it would be rate 44, 85 ms.
TEST(SndpVoice, WordFiveWriteSetsTheReleaseRateUnscaledAndTheDecayLevel)
{
    ChipRig rig;
    dc16(rig, 0x10000, 16, 0x4000);
    Note n;
    n.lea = 8;
    n.sdir = false;
    n.ar = 31;
    n.krs = 2;
    n.rr = 5;
    rig.play(0, n);
    rig.run(10);
    ASSERT_EQ(rig.chip->slot_env_state(0), 2);  // held: D2R 0
    const int32_t volume = rig.chip->slot_env_volume(0);
    n.rr = 20;
    rig.w(0x0A, n.word(5));
    rig.key(0, n, false);
    int t = 0;
    while (rig.chip->slot_active(0) && t < 40000) {
        rig.run(1);
        ++t;
    }
    EXPECT_EQ(t, (volume + rate_of(170) - 1) / rate_of(170));

    // The decay level too: decay 1 towards DL 31 (the bottom) ends at the
    // next sample once DL 0 (the top) is written.
    ChipRig dl;
    Note d = dc_note(dl);
    d.d1r = 10;
    d.dl = 31;
    dl.play(0, d);
    dl.run(10);
    ASSERT_EQ(dl.chip->slot_env_state(0), 1);
    d.dl = 0;
    dl.w(0x0A, d.word(5));
    dl.run(1);
    EXPECT_EQ(dl.chip->slot_env_state(0), 2);
}

// ---- pitch LFO depths ----

struct PlfoCase {
    int plfos;
    uint32_t up, down;  // the step at the square's +127 and -128 halves
};

class PitchLfoDepth : public testing::TestWithParam<PlfoCase> {};

// A square pitch LFO at LFOF 31 (172.3 Hz: phase steps of exactly 256, so
// the first 127 samples are at +127 and the next 128 at -128) over a ramp
// that reads back its position / 64. The depth row is PLFOS & 6: 0, 13.5,
// 55 or 230 cents; the step is 0x1000 x (int)(2^(cents x i / 128 / 1200)
// x 256) x 16 / 4096.
TEST_P(PitchLfoDepth, StepsByTheRowsCents)
{
    const PlfoCase c = GetParam();
    ChipRig rig;
    ramp16(rig, 0x10000, 500);
    Note n;
    n.lfof = 31;
    n.plfows = 1;
    n.plfos = c.plfos;
    n.lea = 490;
    rig.play(0, n);
    const std::vector<int> out = rig.run_left(228);
    EXPECT_EQ(out[100] - out[0], int(100 * c.up / 64)) << "PLFOS " << c.plfos;
    EXPECT_EQ(out[227] - out[127], int(100 * c.down / 64)) << "PLFOS " << c.plfos;
}

INSTANTIATE_TEST_SUITE_P(Sndp, PitchLfoDepth,
                         testing::Values(PlfoCase{0, 4096, 4096}, PlfoCase{1, 4096, 4096},
                                         PlfoCase{2, 4112, 4064},    // 13.5 cents
                                         PlfoCase{3, 4112, 4064},
                                         PlfoCase{4, 4224, 3952},    // 55 cents
                                         PlfoCase{5, 4224, 3952},
                                         PlfoCase{6, 4672, 3584},    // 230 cents
                                         PlfoCase{7, 4672, 3584}));

// ---- LFO waves ----

namespace {

// The four LFO waves at entry i, built from their rules: saw, square,
// triangle, and noise drawn from the chip's generator (seed 0x9D14ABD7, one
// draw per entry, bits 23-16).
struct LfoWaves {
    int pitch[4][256], amp[4][256];
    LfoWaves()
    {
        uint32_t g = 0x9D14ABD7;
        for (int i = 0; i < 256; ++i) {
            amp[0][i] = 255 - i;
            pitch[0][i] = i < 128 ? i : i - 256;
            amp[1][i] = i < 128 ? 255 : 0;
            pitch[1][i] = i < 128 ? 127 : -128;
            amp[2][i] = i < 128 ? 255 - 2 * i : 2 * i - 256;
            pitch[2][i] = i < 64 ? 2 * i : i < 128 ? 255 - 2 * i : i < 192 ? 256 - 2 * i : 2 * i - 511;
            g = g * 1664525u + 1013904223u;
            const int r = int((g >> 16) & 0xFF);
            amp[3][i] = r;
            pitch[3][i] = 128 - r;
        }
    }
};

}  // namespace

// At LFOF 31 each sample moves the phase by 256, so sample k reads wave
// entry k + 1: every entry of every wave is heard within 256 samples.
// Amplitude, 24 dB row over a constant 0x4000: 64 x the row's entry.
// Pitch, 230-cent row over a ramp that reads back position / 64: each
// sample's step is 16 x the row's entry, summed.
TEST(SndpVoice, LfoWavesFollowTheirShapesEntryByEntry)
{
    const LfoWaves waves;
    for (int w = 0; w < 4; ++w) {
        SCOPED_TRACE("wave " + std::to_string(w));
        {
            ChipRig rig;
            Note n = dc_note(rig);
            n.lfof = 31;
            n.alfows = w;
            n.alfos = 7;
            rig.play(0, n);
            const std::vector<int> out = rig.run_left(300);
            for (int k = 1; k < 300; ++k) {
                const int entry = waves.amp[w][(k + 1) & 255];
                const int depth = int(std::pow(10.0f, (-24.0f * float(entry) / 256.0f) / 20.0f) * 256.0f);
                ASSERT_NEAR(out[size_t(k)], 64 * depth, 8) << "amplitude, sample " << k << ", entry " << entry;
            }
        }
        {
            ChipRig rig;
            ramp16(rig, 0x10000, 500);
            Note n;
            n.lfof = 31;
            n.plfows = w;
            n.plfos = 6;
            n.lea = 490;
            rig.play(0, n);
            const std::vector<int> out = rig.run_left(300);
            int64_t pos = 0;
            for (int k = 0; k < 300; ++k) {
                ASSERT_NEAR(out[size_t(k)], pos >> 6, 1) << "pitch, sample " << k;
                const int entry = waves.pitch[w][(k + 1) & 255];
                pos += 16 * int(std::pow(2.0f, (230.0f * float(entry) / 128.0f) / 1200.0f) * 256.0f);
            }
        }
    }
}

// SSCTL 3 is invalid: the slot is silent and nothing of it moves, so when
// the source is set back it goes on from where it was.
TEST(SndpVoice, InvalidSourceIsSilentAndFreezesTheSlot)
{
    ChipRig rig;
    ramp16(rig, 0x10000, 400);
    Note n;
    n.lea = 390;
    n.sdir = false;
    n.ar = 10;  // a slow attack, so a frozen envelope shows
    rig.play(0, n);
    rig.run(10);
    const int32_t volume = rig.chip->slot_env_volume(0);
    n.ssctl = 3;
    rig.w(0, uint16_t(n.word(0) | KYONB));
    for (int v : rig.run_left(50)) EXPECT_EQ(v, 0);
    EXPECT_EQ(rig.chip->slot_env_volume(0), volume);
    EXPECT_TRUE(rig.chip->slot_active(0));
    n.ssctl = 0;
    rig.w(0, uint16_t(n.word(0) | KYONB));
    n.sdir = true;  // direct again: the ramp's own value shows the position
    rig.w(0x0C, n.word(6));
    EXPECT_EQ(rig.run_left(1)[0], 64 * 10) << "position 10, where it stopped";
}

// Renders arrive a sample or two at a time; the buffer must not be
// reallocated at each one.
TEST(SndpVoice, OutputBufferGrowsGeometrically)
{
    ChipRig rig;
    int moves = 0;
    for (uint64_t i = 1; i <= 4000; ++i) {
        const size_t capacity = rig.chip->out.capacity();
        rig.now = i;
        rig.chip->update();
        moves += rig.chip->out.capacity() != capacity;
    }
    EXPECT_EQ(rig.chip->out.size(), 2u * 4001);
    EXPECT_LE(moves, 16);
}

// ---- the voice loop against the previous one ----

namespace {

// A chip on the reference paths: the previous voice loop, which decodes the
// slot registers at every sample.
std::unique_ptr<ChipRig> reference_rig() { return rig_on_path(2); }

// What a scene does to a chip: sets up slots and keys them (at the start),
// then changes them while they play (half-way).
struct Scene {
    const char* name;
    std::function<void(ChipRig&)> start, change;
};

// Slots 0 to 7: each loop mode in both formats, short loops, several pitches.
void loops(ChipRig& rig)
{
    for (int k = 0; k < 8; ++k) {
        Note n;
        n.loop = k & 3;
        n.pcm8 = k >= 4;
        n.sa = 0x10000 + 0x400 * uint32_t(k);
        n.lsa = uint16_t(3 + k);
        n.lea = uint16_t(40 + 11 * k);
        n.oct = k % 3 - 1;
        n.fns = 0x55 * k;
        n.dipan = 3 * k;
        rig.set_slot(k, n);
    }
    rig.key_slots({0, 1, 2, 3, 4, 5, 6, 7});
}

// Inverted samples, three noise slots (one generator, drawn in slot order),
// silence and the invalid source beside a plain slot.
void sources(ChipRig& rig)
{
    const int sbctl[] = {1, 2, 3, 0, 0, 0, 0, 1};
    const int source[] = {0, 0, 0, 1, 1, 1, 2, 3};
    for (int k = 0; k < 8; ++k) {
        Note n;
        n.sbctl = sbctl[k];
        n.ssctl = source[k];
        n.sa = 0x12000;
        n.lea = 300;
        n.fns = 0x123;
        rig.set_slot(3 * k, n);
    }
    rig.key_slots({0, 3, 6, 9, 12, 15, 18, 21});
}

// Envelopes of every shape, both LFOs in every wave, levels, sends and the
// stack writes, with slots that modulate from it.
void envelopes(ChipRig& rig)
{
    for (int k = 0; k < 12; ++k) {
        Note n;
        n.sa = 0x14000;
        n.lea = 500;
        n.ar = 14 + k;
        n.d1r = 10 + k;
        n.d2r = k & 1 ? 12 : 0;
        n.dl = 2 * k;
        n.rr = 20;
        n.krs = k % 5 == 4 ? 15 : k % 5;
        n.eghold = k == 3;
        n.lpslnk = k == 5;
        n.lsa = k == 5 ? 200 : 0;
        n.sdir = k == 7;
        n.stwinh = k % 4 == 2;
        n.tl = 9 * k;
        n.lfof = 25 + k % 7;
        n.plfows = k & 3;
        n.plfos = k % 8;
        n.alfows = (k >> 1) & 3;
        n.alfos = (k + 3) % 8;
        n.isel = k;
        n.imxl = k % 8;
        n.efsdl = k % 8;
        n.efpan = k;
        n.disdl = 7 - k % 4;
        n.dipan = 0x10 | k;
        if (k >= 8) {
            n.mdl = 0x9 + k - 8;
            n.mdxsl = 2 * k;
            n.mdysl = 63 - k;
        }
        rig.set_slot(2 * k, n);
    }
    rig.key_slots({0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22});
}

// Every slot modulating from stack words the slots before it wrote a
// sample or two ago, in both formats and every loop mode, with envelopes,
// both LFOs, stack writes and two noise slots.
void busy(ChipRig& rig)
{
    for (int k = 0; k < 32; ++k) {
        Note n;
        n.sa = 0x10000 + 0x200 * uint32_t(k % 5);
        n.pcm8 = k % 3 == 2;
        n.loop = k & 3;
        n.lsa = uint16_t(k % 7);
        n.lea = uint16_t(20 + 13 * (k % 4));
        n.ssctl = k == 9 || k == 26 ? 1 : 0;
        n.sbctl = k % 6 == 5 ? 1 + k % 3 : 0;
        n.oct = k % 4 - 2;
        n.fns = 0x91 * k;
        n.sdir = k % 8 == 7;
        n.stwinh = k % 5 == 4;
        n.ar = 20 + k % 10;
        n.d1r = 8 + k % 9;
        n.d2r = k % 3;
        n.dl = k;
        n.rr = 18;
        n.tl = 5 * k;
        n.mdl = 9 + k % 7;
        n.mdxsl = (5 + k) % 32;
        n.mdysl = 31 - k % 20;
        n.lfof = 28 + k % 4;
        n.plfows = k & 3;
        n.plfos = k % 8;
        n.alfows = (k >> 2) & 3;
        n.alfos = (k + 5) % 8;
        n.isel = k & 15;
        n.imxl = 1 + k % 7;
        n.dipan = k;
        rig.set_slot(k, n);
    }
    rig.key_slots({0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                   16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31});
}

// The same, with slot 0 looping on (so writing the stack) instead of ending.
void busy_looping_first(ChipRig& rig)
{
    busy(rig);
    rig.w(0, uint16_t((rig.r(0) & ~0x0060) | 0x0020));
}

// Samples at the top of the RAM: the last word, and positions that wrap to
// its bottom, in both formats, plus loops short enough that a sample's two
// reads fall on either side of the loop's ends.
void top_of_ram(ChipRig& rig)
{
    uint32_t g = 777;
    for (uint32_t a = 0xFFF00; a < 0x100000; a += 2) {
        g = g * 1664525u + 1013904223u;
        rig.poke16(a, int16_t(g >> 16));
    }
    for (int k = 0; k < 12; ++k) {
        Note n;
        n.pcm8 = k & 1;
        n.sa = 0xFFFF0 + uint32_t(k % 6);
        n.loop = (k >> 1) & 3;
        n.lsa = uint16_t(k % 3);
        n.lea = uint16_t(k < 8 ? 4 + k : 40);
        n.oct = k % 3;
        n.fns = 0x3A * k;
        n.dipan = k;
        rig.set_slot(k, n);
    }
    rig.key_slots({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
}

// Envelopes and loops that reach their ends: slot 0 decays to silence and
// is released at rate 0, slot 1 is released fast enough to end within the
// run, slot 2's instant attack waits at the top for its loop start, slot 3
// loops in reverse from LSA 0 through position 0, and slot 4 plays once to
// a loop start equal to its end.
void endings(ChipRig& rig)
{
    for (int k = 0; k < 5; ++k) {
        Note n;
        n.sa = 0x10800 + 0x400 * uint32_t(k);  // SA bit 11 set
        n.lea = 400;
        n.sdir = false;
        n.ar = 31;
        n.dl = 15;
        n.rr = 31;
        n.dipan = 3 * k;
        rig.set_slot(k, n);
    }
    Note n;
    n.sdir = false;
    n.ar = 31;
    n.d1r = 31;
    n.dl = 31;  // decay 1 runs to the bottom, decay 2 on to silence
    n.d2r = 31;
    n.rr = 0;
    n.lea = 400;
    rig.set_slot(0, n);
    n = Note{};
    n.sdir = false;
    n.ar = 31;
    n.lpslnk = true;
    n.lsa = 300;
    n.lea = 400;
    n.sa = 0x10800;
    rig.set_slot(2, n);
    n = Note{};
    n.pcm8 = true;
    n.loop = 2;
    n.lsa = 0;
    n.lea = 16;
    n.sa = 0x10C00;
    rig.set_slot(3, n);
    n = Note{};
    n.loop = 0;
    n.lsa = 20;
    n.lea = 20;
    n.sa = 0x11000;
    rig.set_slot(4, n);
    rig.key_slots({0, 1, 2, 3, 4});
}

// Slots of both groups sending to the effects program at several levels,
// the groups on: the program passes MIXS 0 (x 4095 / 4096) to EFREG 15,
// heard through slot 15's EFSDL and EFPAN.
void sends(ChipRig& rig)
{
    const uint16_t program[8] = {0x0000, 0xA800, 0x0002, 0x0000, 0x0000, 0x0000, 0x1F02, 0x0000};
    for (uint32_t i = 0; i < 8; ++i) rig.w(0x800 + 2 * i, program[i]);
    rig.w(0x700, 0x7FF8);
    rig.w(0xBF0, 0);  // start
    for (int k = 0; k < 8; ++k) {
        Note n;
        n.sa = 0x10000 + 0x200 * uint32_t(k);
        n.lea = 300;
        n.fns = 0x40 * k;
        n.imxl = 1 + k % 7;
        n.disdl = 4 + k % 4;
        n.dipan = 2 * k;
        rig.set_slot(k, n);
    }
    Note heard;
    heard.efsdl = 6;
    heard.efpan = 0x13;
    rig.set_slot(15, heard);
    rig.chip->set_group_gain(0, 0.7f);
    rig.chip->set_group_gain(1, 0.9f);
    rig.key_slots({0, 1, 2, 3, 4, 5, 6, 7});
}

std::vector<Scene> scenes()
{
    return {
        {"loops", loops,
         [](ChipRig& rig) {
             rig.w(0x20 * 2 + 0x10, 0x0800);  // slot 2 an octave up
             rig.w(0x20 * 5 + 0x06, 90);      // slot 5's loop end moves
         }},
        {"sources", sources,
         [](ChipRig& rig) {
             rig.w(0x20 * 9, uint16_t(rig.r(0x20 * 9) & ~0x0800));  // slot 9 keyed off
             rig.w(0x20 * 9, uint16_t(rig.r(0x20 * 9) | 0x1000));
         }},
        {"envelopes, LFOs, modulation", envelopes,
         [](ChipRig& rig) {
             rig.w(0x20 * 4 + 0x0C, 0x0040);  // slot 4 louder, writing the stack
             rig.w(0x20 * 16 + 0x0E, 0xF3C2);  // slot 16 modulates from elsewhere
             rig.w(0x20 * 6, uint16_t(rig.r(0x20 * 6) & ~0x0800));
             rig.w(0x20 * 6, uint16_t(rig.r(0x20 * 6) | 0x1000));
         }},
        {"loops with the groups on", loops,
         [](ChipRig& rig) {
             rig.chip->set_group_gain(0, 0.6f);
             rig.chip->set_group_gain(1, 0.8f);
         }},
        {"every slot, modulating from near words", busy,
         [](ChipRig& rig) {
             rig.w(0x20 * 3 + 0x0E, 0xF028);  // slot 3 modulates from slot 11's word of a sample ago
             rig.w(0x20 * 12, uint16_t(rig.r(0x20 * 12) & ~0x0800));
             rig.w(0x20 * 12, uint16_t(rig.r(0x20 * 12) | 0x1000));
             rig.chip->set_group_gain(1, 0.5f);
         }},
        {"every slot, one modulating from a word written this sample", busy,
         [](ChipRig& rig) {
             rig.w(0x20 * 30 + 0x0E, 0xF0B0);  // slot 30 reads slot 14's word of this sample
         }},
        // One scene each: a single slot the eight-at-a-time kernel cannot
        // play keeps every slot of the chip on the one-at-a-time loop.
        {"every slot, slot 31 modulating from slot 0's word of this sample", busy_looping_first,
         [](ChipRig& rig) {
             rig.w(0x20 * 31 + 0x0E, uint16_t(0xF000 | 33 << 6));  // MDXSL 33: 31 + 33 = 64
         }},
        {"every slot, slot 29 modulating from slot 0's word of this sample", busy_looping_first,
         [](ChipRig& rig) {
             rig.w(0x20 * 29 + 0x0E, uint16_t(0xF000 | 35));  // MDYSL 35: 29 + 35 = 64
         }},
        {"envelopes and loops at their ends", endings,
         [](ChipRig& rig) {
             for (uint32_t slot : {0u, 1u}) {  // released
                 rig.w(0x20 * slot, uint16_t(rig.r(0x20 * slot) & ~0x0800));
                 rig.w(0x20 * slot, uint16_t(rig.r(0x20 * slot) | 0x1000));
             }
         }},
        {"sends through the effects program, the groups on", sends,
         [](ChipRig& rig) {
             rig.chip->set_group_gain(1, 0.4f);
             rig.w(0x20 * 3 + 0x14, 0x0007);  // slot 3 sends at IMXL 7
         }},
        {"the top of the RAM", top_of_ram,
         [](ChipRig& rig) {
             rig.w(0x20 * 4 + 0x06, 3);  // slot 4's loop shrinks to three samples
         }},
    };
}

}  // namespace

// The voice loop against the previous one on the same scenes, both eight
// slots at a time (where the processor can) and one at a time: every output
// sample the same bits, and the stack, the envelopes, the slots' registers and activity
// left alike. The renders come in uneven batches, as register accesses cut them.
TEST(SndpVoice, VoiceLoopMatchesTheReferenceLoop)
{
    for (const bool one_at_a_time : {false, true})
    for (const Scene& scene : scenes()) {
        SCOPED_TRACE(scene.name);
        SCOPED_TRACE(one_at_a_time ? "one slot at a time" : "eight slots at a time");
        auto reference = reference_rig();
        if (one_at_a_time) setenv("KX3_SNDP_ONE_SLOT_AT_A_TIME", "1", 1);
        ChipRig now;
        unsetenv("KX3_SNDP_ONE_SLOT_AT_A_TIME");
        for (ChipRig* rig : {reference.get(), &now}) {
            uint32_t g = 12345;
            for (uint32_t a = 0x10000; a < 0x18000; a += 2) {
                g = g * 1664525u + 1013904223u;
                rig->poke16(a, int16_t(g >> 16));
            }
            rig->chip->slot_group = [](int slot) { return slot % 3 == 1 ? 1 : 0; };
            rig->run(1);
            scene.start(*rig);
        }
        std::vector<float> a, b;
        for (int batch = 0; batch < 60; ++batch) {
            const uint64_t n = uint64_t(1 + (batch * 37) % 97);
            if (batch == 30) {
                scene.change(*reference);
                scene.change(now);
            }
            const std::vector<float> x = reference->run(n), y = now.run(n);
            a.insert(a.end(), x.begin(), x.end());
            b.insert(b.end(), y.begin(), y.end());
        }
        ASSERT_EQ(a.size(), b.size());
        size_t first = 0;
        while (first < a.size() && std::memcmp(&a[first], &b[first], sizeof(float)) == 0) ++first;
        EXPECT_EQ(first, a.size()) << "first different sample";
        int heard = 0;
        for (float f : b) heard += f != 0.0f;
        EXPECT_GT(heard, int(b.size() / 2)) << "the scene is heard";
        for (uint32_t i = 0; i < 64; ++i) EXPECT_EQ(reference->r(0x600 + 2 * i), now.r(0x600 + 2 * i)) << "stack " << i;
        EXPECT_EQ(reference->r(0xEE0), now.r(0xEE0)) << "EXTS";
        for (int slot = 0; slot < 32; ++slot) {
            EXPECT_EQ(reference->chip->slot_env_volume(slot), now.chip->slot_env_volume(slot)) << "slot " << slot;
            EXPECT_EQ(reference->chip->slot_env_state(slot), now.chip->slot_env_state(slot)) << "slot " << slot;
            EXPECT_EQ(reference->chip->slot_active(slot), now.chip->slot_active(slot)) << "slot " << slot;
            for (uint32_t w = 0; w < 16; ++w)
                EXPECT_EQ(reference->r(uint32_t(0x20 * slot) + 2 * w), now.r(uint32_t(0x20 * slot) + 2 * w))
                    << "slot " << slot << " word " << w;
        }
    }
}
