// The effects DSP: its float memory format, program length, the mixer and
// ring paths, memory timing in both modes, and the chip's skip.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "chip_rig.h"
#include "sound/sndp_dsp.h"

using namespace sndtest;

namespace {

// One program step by field.
struct Op {
    int tra = 0, twt = 0, twa = 0;
    int xsel = 0, ysel = 0, ira = 0, iwt = 0, iwa = 0;
    int table = 0, mwt = 0, mrd = 0, ewt = 0, ewa = 0, adrl = 0, frcl = 0, shift = 0, yrl = 0, negb = 0, zero = 0,
        bsel = 0;
    int nofl = 0, coef = 0, masa = 0, adreb = 0, nxadr = 0;

    void words(uint16_t w[4]) const
    {
        w[0] = uint16_t((tra << 8) | (twt << 7) | twa);
        w[1] = uint16_t((xsel << 15) | (ysel << 13) | (ira << 6) | (iwt << 5) | iwa);
        w[2] = uint16_t((table << 15) | (mwt << 14) | (mrd << 13) | (ewt << 12) | (ewa << 8) | (adrl << 7) |
                        (frcl << 6) | (shift << 4) | (yrl << 3) | (negb << 2) | (zero << 1) | bsel);
        w[3] = uint16_t((nofl << 15) | (coef << 9) | (masa << 2) | (adreb << 1) | nxadr);
    }
};

// X = an input, Y = COEF 0 (set to just under 1.0), B = 0: ACC = input.
Op pass(int ira)
{
    Op o;
    o.ira = ira;
    o.xsel = 1;
    o.ysel = 1;
    o.zero = 1;
    return o;
}
Op to_efreg(int n)
{
    Op o;
    o.ewt = 1;
    o.ewa = n;
    return o;
}

struct Dsp {
    std::vector<uint16_t> ram = std::vector<uint16_t>(0x10000);
    SNDPDSP d;
    explicit Dsp(bool mame = false)
    {
        d.ram = ram.data();
        d.ram_bytes = uint32_t(ram.size() * 2);
        d.dsp_mame = mame;
        d.Init();
        d.COEF[0] = 0x7FF8;  // Y = 4095: a gain of 4095 / 4096
    }
    void put(int step, const Op& o)
    {
        o.words(&d.MPRO[step * 4]);
        d.Decode(step);
    }
};

}  // namespace

struct PackCase {
    int32_t value;
    uint16_t word;
    int32_t back;
};

class PackFormat : public testing::TestWithParam<PackCase> {};

TEST_P(PackFormat, PacksAndUnpacks)
{
    const PackCase c = GetParam();
    EXPECT_EQ(SNDPDSP::pack(c.value), c.word);
    EXPECT_EQ(SNDPDSP::unpack(c.word), c.back);
}

INSTANTIATE_TEST_SUITE_P(Dsp, PackFormat,
                         testing::Values(PackCase{0, 0x6000, 0}, PackCase{0x400000, 0x0000, 0x400000},
                                         PackCase{-1, 0xE7FF, -1}, PackCase{0x1234, 0x511A, 0x1234},
                                         PackCase{0x7FFFFF, 0x07FF, 0x7FF800}, PackCase{-0x800000, 0x8000, -0x800000}));

TEST(Dsp, EmptyProgramClearsOutputsAndInputsAndMovesTheRing)
{
    Dsp x;
    x.d.SetSample(100, 2, 0);
    x.d.Step();
    EXPECT_EQ(x.d.MIXS[2], 100) << "a stopped DSP lets the mixers accumulate";
    x.d.Start();
    EXPECT_EQ(x.d.last_step, 0);
    x.d.EFREG[4] = 9;
    x.d.Step();
    EXPECT_EQ(x.d.EFREG[4], 0);
    EXPECT_EQ(x.d.MIXS[2], 0);
    EXPECT_EQ(x.d.DEC, 0xFFFFFFFFu);
}

TEST(Dsp, RunsUpToTheLastStepSeenAtStart)
{
    Dsp x;
    x.put(0, pass(32));
    Op last = pass(32);  // leaves the input in ACC for a step after it
    last.ewt = 1;
    last.ewa = 1;
    x.put(5, last);
    x.d.Start();
    EXPECT_EQ(x.d.last_step, 6);
    x.put(1, to_efreg(2));  // inside the program: takes effect at once
    x.put(9, to_efreg(3));  // beyond it: waits for the next start
    x.put(6, to_efreg(4));  // so does the step just past its end
    x.d.SetSample(0x100, 0, 0);
    x.d.Step();
    EXPECT_NE(x.d.EFREG[2], 0);
    EXPECT_EQ(x.d.EFREG[3], 0);
    EXPECT_EQ(x.d.EFREG[4], 0);
    x.d.Start();
    EXPECT_EQ(x.d.last_step, 10);

    // Steps that write nothing leave nothing to run; a write that gives the
    // last of them an output takes effect at the next sample.
    Dsp y;
    for (int step = 0; step < 4; ++step) y.put(step, pass(32));
    y.d.Start();
    EXPECT_EQ(y.d.last_step, 4);
    y.put(3, last);
    y.d.SetSample(0x100, 0, 0);
    y.d.Step();
    EXPECT_NE(y.d.EFREG[1], 0);
}

TEST(Dsp, MixerInputReachesTheOutputRegister)
{
    Dsp x;
    x.put(0, pass(32 + 3));
    x.put(1, to_efreg(2));
    x.d.Start();
    x.d.SetSample(0x600, 3, 7);
    x.d.SetSample(0xA00, 3, 7);
    x.d.Step();
    // MIXS 0x1000 << 4, times 4095/4096, >> 8.
    EXPECT_EQ(x.d.EFREG[2], (0x10000 * 4095 >> 12) >> 8);
    EXPECT_EQ(x.d.MIXS[3], 0);
}

TEST(Dsp, InputAddressPastTheExternalsEndsTheSample)
{
    Dsp x;
    Op bad;
    bad.ira = 50;
    x.put(0, pass(32));
    x.put(1, bad);
    x.put(2, to_efreg(0));
    x.d.Start();
    x.d.SetSample(0x1000, 0, 0);
    x.d.Step();
    EXPECT_EQ(x.d.EFREG[0], 0);
    EXPECT_EQ(x.d.DEC, 0u) << "the ring does not move";
    EXPECT_EQ(x.d.MIXS[0], 0x1000) << "and the mixers are kept";
}

struct DelayCase {
    bool nofl;
    int rbp;
};

class DelayLine : public testing::TestWithParam<DelayCase> {};

// Write the input into the ring at DEC, read it back at DEC + 10: the
// impulse comes out ten samples later.
TEST_P(DelayLine, ImpulseComesBackAfterTheDelay)
{
    const DelayCase c = GetParam();
    Dsp x;
    x.d.RBP = c.rbp;
    x.d.MADRS[0] = 0;
    x.d.MADRS[1] = 10;
    for (int i = 0; i < 8192; ++i) x.ram[size_t(c.rbp * 4096 + i)] = c.nofl ? 0 : SNDPDSP::pack(0);
    x.put(0, pass(32));
    Op write;
    write.mwt = 1;
    write.masa = 0;
    write.nofl = c.nofl;
    x.put(1, write);  // odd step: memory is touched
    Op read;
    read.mrd = 1;
    read.masa = 1;
    read.nofl = c.nofl;
    x.put(3, read);
    Op keep;
    keep.iwt = 1;
    keep.iwa = 0;
    x.put(4, keep);
    x.put(5, pass(0));
    x.put(6, to_efreg(0));
    x.d.Start();

    std::vector<int> out;
    for (int s = 0; s < 16; ++s) {
        if (s == 0) x.d.SetSample(0x1000, 0, 0);
        x.d.Step();
        out.push_back(x.d.EFREG[0]);
    }
    for (int s = 0; s < 16; ++s) {
        if (s == 10)
            EXPECT_NEAR(out[size_t(s)], 0xFF, 2) << "sample " << s;
        else
            EXPECT_EQ(out[size_t(s)], 0) << "sample " << s;
    }
    // The impulse sits at the ring word of the first sample's DEC, inside the base.
    const uint16_t word = x.ram[size_t(c.rbp * 4096)];
    EXPECT_NE(word, c.nofl ? 0 : SNDPDSP::pack(0));
}

INSTANTIATE_TEST_SUITE_P(Dsp, DelayLine,
                         testing::Values(DelayCase{false, 0}, DelayCase{true, 0}, DelayCase{false, 3},
                                         DelayCase{true, 5}));

struct OrderCase {
    bool mame;
    int step;  // where the MEMS store with IRA = IWA sits (parity must not matter)
    int efreg;
};

class MemsOrder : public testing::TestWithParam<OrderCase> {};

TEST_P(MemsOrder, StoreAndReadOfTheSameMemsEntry)
{
    const OrderCase c = GetParam();
    Dsp x(c.mame);
    x.ram[0] = 0x1234;  // read absolute, no float format: MEMVAL 0x123400
    x.d.MEMS[3] = 0x111;
    Op read;
    read.mrd = 1;
    read.table = 1;
    read.nofl = 1;
    x.put(1, read);
    Op both = pass(3);
    both.iwt = 1;
    both.iwa = 3;
    x.put(c.step, both);
    x.put(c.step + 1, to_efreg(0));
    x.d.Start();
    x.d.Step();
    EXPECT_EQ(x.d.MEMS[3], 0x123400);
    EXPECT_EQ(x.d.EFREG[0], c.efreg);
}

INSTANTIATE_TEST_SUITE_P(Dsp, MemsOrder,
                         testing::Values(OrderCase{true, 2, int((int64_t(0x123400) * 4095 >> 12) >> 8)},
                                         OrderCase{true, 3, int((int64_t(0x123400) * 4095 >> 12) >> 8)},
                                         OrderCase{false, 2, (0x111 * 4095 >> 12) >> 8},
                                         OrderCase{false, 3, (0x111 * 4095 >> 12) >> 8}));

TEST(Dsp, MemoryIsTouchedOnlyOnOddSteps)
{
    for (int at : {0, 1}) {
        Dsp x;
        x.ram[0] = 0x1234;
        Op read;
        read.mrd = 1;
        read.table = 1;
        read.nofl = 1;
        x.put(at, read);
        Op keep;
        keep.iwt = 1;
        keep.iwa = 7;
        x.put(2, keep);
        x.put(3 + at, pass(32));
        Op store;
        store.mwt = 1;
        store.table = 1;
        store.nofl = 1;
        store.masa = 1;
        x.d.MADRS[1] = 2;
        x.put(4 + at, store);
        x.d.Start();
        x.d.SetSample(0x10000, 0, 0);
        x.d.Step();
        EXPECT_EQ(x.d.MEMS[7], at ? 0x123400 : 0) << "read at step " << at;
        EXPECT_EQ(x.ram[2], at ? 0x0FFF : 0) << "write at step " << 4 + at;
    }
}

// The accumulator past 24 bits and the shifter's four modes on it. Every
// step adds X x Y = (0x7FFFF0 x 4095) >> 12 = 0x7FF7F0 (P) to B = ACC, so
// step s sees ACC = s x P from the step before, and writes its shifter's
// result to TEMP s:
//   s 0..2, SHIFT 0: 0, P, 2P = 0xFFEFE0 clamped to 0x7FFFFF
//   s 3,    SHIFT 1: 2 x 3P clamped to 0x7FFFFF
//   s 4,    SHIFT 2: 2 x 4P = 0x3FFBF80, its low 24 bits -0x4080
//   s 5,    SHIFT 3: 5P = 0x27FD7B0, its low 24 bits 0x7FD7B0
//   s 6,    SHIFT 3 with B negated: 6P's low 24 bits -0x3060; ACC = -5P
//   s 7,    SHIFT 1: 2 x -5P clamped to -0x800000
// Steps 1 and 2 also add to EFREG 0: 0x7FF7 + 0x7FFF wraps to -10. MIXS
// wraps too: two sends of 0x7FFFFFFF leave -2.
TEST(Dsp, ArithmeticAtTheExtremesClampsAndWraps)
{
    Dsp x;
    x.d.COEF[0] = int16_t(0x7FF8);
    const int shifts[8] = {0, 0, 0, 1, 2, 3, 3, 1};
    for (int s = 0; s < 8; ++s) {
        Op o = pass(32);
        o.zero = 0;
        o.bsel = 1;
        o.negb = s == 6;
        o.shift = shifts[s];
        o.twt = 1;
        o.twa = s;
        o.ewt = s == 1 || s == 2;
        x.put(s, o);
    }
    x.d.Start();
    x.d.SetSample(0x7FFFFFFF, 1, 0);
    x.d.SetSample(0x7FFFFFFF, 1, 0);
    EXPECT_EQ(x.d.MIXS[1], -2);
    x.d.SetSample(0x7FFFF, 0, 0);
    x.d.Step();
    const int32_t expect[8] = {0, 0x7FF7F0, 0x7FFFFF, 0x7FFFFF, -0x4080, 0x7FD7B0, -0x3060, -0x800000};
    for (int s = 0; s < 8; ++s) EXPECT_EQ(x.d.TEMP[s], expect[s]) << "step " << s;
    EXPECT_EQ(x.d.EFREG[0], -10);
}

TEST(DspInChip, SlotSendPassesThroughTheProgramIntoTheMix)
{
    ChipRig rig;
    for (int i = 0; i < 16; ++i) rig.poke16(0x10000 + 2 * uint32_t(i), 0x1000);
    rig.w(0x700, 0x7FF8);  // COEF 0
    uint16_t w[4];
    pass(32 + 3).words(w);
    for (int i = 0; i < 4; ++i) rig.w(0x800 + 2 * uint32_t(i), w[i]);
    to_efreg(0).words(w);
    for (int i = 0; i < 4; ++i) rig.w(0x808 + 2 * uint32_t(i), w[i]);
    rig.w(0xBF0, 0);  // start
    Note n;
    n.lea = 8;
    n.disdl = 0;  // nothing direct: only the DSP is heard
    n.isel = 3;
    n.imxl = 7;
    n.efsdl = 7;
    rig.play(0, n);
    std::vector<int> out = rig.run_left(4);
    // Send 16 x 0x1000 into MIXS 3, << 4, x 4095/4096, >> 8: EFREG 0 = 0xFFF;
    // EFSDL 7 mixes it at 4 x, the output stage >> 2.
    EXPECT_EQ(out[1], 0xFFF);
    EXPECT_EQ(rig.r(0xEC0), 0xFFF);

    // Skipped: silence, and the ring moves on as an empty program would.
    const uint32_t dec0 = rig.chip->dsp_state().DEC;
    g_sndp_dsp_skip = true;
    out = rig.run_left(4);
    g_sndp_dsp_skip = false;
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(rig.chip->dsp_state().DEC, dec0 - 4);
    EXPECT_EQ(rig.chip->dsp_state().MIXS[3], 0);
    out = rig.run_left(2);
    EXPECT_EQ(out[1], 0xFFF);
}

namespace {

// The ring's float format by its definition, bit by bit.
uint16_t plain_pack(int32_t value)
{
    const uint32_t v = uint32_t(value) & 0xFFFFFF;
    const uint32_t sign = (v >> 23) & 1;
    uint32_t t = (v ^ (v << 1)) & 0xFFFFFF;
    int exponent = 0;
    while (exponent < 12 && !(t & 0x800000)) {
        t = (t << 1) & 0xFFFFFF;
        ++exponent;
    }
    const int32_t sv = int32_t(v << 8) >> 8;
    const int64_t shifted = int64_t(sv) * (int64_t(1) << std::min(exponent, 11));
    const uint32_t mantissa = uint32_t(shifted >> 11) & 0x7FF;
    return uint16_t((sign << 15) | (uint32_t(exponent) << 11) | mantissa);
}

int32_t plain_unpack(uint16_t word)
{
    const uint32_t sign = word >> 15;
    int exponent = (word >> 11) & 0xF;
    uint32_t v = uint32_t(word & 0x7FF) << 11;
    if (exponent > 11) {
        exponent = 11;
        v |= sign << 22;
    } else {
        v |= (sign ^ 1) << 22;
    }
    v |= sign << 23;
    return (int32_t(v << 8) >> 8) >> exponent;
}

// The program run field by field straight from MPRO, as the machine is
// defined: the yardstick for the decoded, specialised Step.
struct PlainDsp {
    std::vector<uint16_t> ram;
    int RBP = 0, RBL = 8192;
    int16_t COEF[64] = {};
    uint16_t MADRS[32] = {};
    uint16_t MPRO[128 * 4] = {};
    int32_t TEMP[128] = {}, MEMS[32] = {}, MIXS[16] = {};
    int16_t EXTS[2] = {}, EFREG[16] = {};
    uint32_t DEC = 0;
    int last_step = 0;
    bool mame = false;

    static int32_t sx(int64_t v, int bits) { return int32_t(uint32_t(uint64_t(v) << (64 - bits) >> 32)) >> (32 - bits); }

    void step()
    {
        for (int16_t& e : EFREG) e = 0;
        int64_t acc = 0, memval = 0, frc = 0, yreg = 0, adrs = 0;
        for (int s = 0; s < last_step; ++s) {
            const uint16_t* w = &MPRO[4 * s];
            auto f = [](uint16_t v, int lo, int n) { return int((v >> lo) & ((1 << n) - 1)); };
            const int ira = f(w[1], 6, 6);
            int64_t inputs;
            if (ira < 32) inputs = MEMS[ira];
            else if (ira < 48) inputs = int64_t(MIXS[ira - 32]) * 16;
            else if (ira < 50) inputs = int64_t(EXTS[ira - 48]) * 256;
            else return;
            inputs = sx(inputs, 24);
            if (f(w[1], 5, 1)) {
                MEMS[f(w[1], 0, 5)] = int32_t(memval);
                if (mame && ira == f(w[1], 0, 5)) inputs = memval;
            }
            const int64_t temp = sx(TEMP[(f(w[0], 8, 7) + DEC) & 0x7F], 24);
            int64_t b = f(w[2], 1, 1) ? 0 : f(w[2], 0, 1) ? acc : temp;
            if (f(w[2], 2, 1)) b = -b;
            const int64_t x = f(w[1], 15, 1) ? inputs : temp;
            int64_t y;
            switch (f(w[1], 13, 2)) {
            case 0: y = frc; break;
            case 1: y = COEF[f(w[3], 9, 6)] >> 3; break;
            case 2: y = yreg >> 11; break;
            default: y = (yreg >> 4) & 0xFFF; break;
            }
            if (f(w[2], 3, 1)) yreg = inputs;
            const int shift = f(w[2], 4, 2);
            int64_t shifted = shift == 1 || shift == 2 ? 2 * acc : acc;
            shifted = shift < 2 ? std::clamp<int64_t>(shifted, -0x800000, 0x7FFFFF) : sx(shifted, 24);
            acc = sx(b + ((x * sx(y, 13)) >> 12), 32);
            if (f(w[0], 7, 1)) TEMP[(f(w[0], 0, 7) + DEC) & 0x7F] = int32_t(shifted);
            if (f(w[2], 6, 1)) frc = shift == 3 ? (shifted & 0xFFF) : (shifted >> 11);
            if ((f(w[2], 13, 1) || f(w[2], 14, 1)) && (s & 1)) {
                const bool table = f(w[2], 15, 1);
                uint32_t addr = MADRS[f(w[3], 2, 5)];
                if (!table) addr += DEC;
                if (f(w[3], 1, 1)) addr += uint32_t(adrs) & 0xFFF;
                addr += f(w[3], 0, 1);
                addr &= table ? 0xFFFF : uint32_t(RBL - 1);
                const uint32_t word = (uint32_t(RBP) << 12) + addr;
                const bool nofl = f(w[3], 15, 1);
                if (f(w[2], 13, 1))
                    memval = word >= ram.size() ? 0
                             : nofl             ? int64_t(int16_t(ram[word])) * 256
                                                : plain_unpack(ram[word]);
                if (f(w[2], 14, 1) && word < ram.size())
                    ram[word] = nofl ? uint16_t(shifted >> 8) : plain_pack(int32_t(shifted));
            }
            if (f(w[2], 7, 1)) adrs = shift == 3 ? (shifted >> 12) : (inputs >> 16);
            if (f(w[2], 12, 1)) {
                int16_t& e = EFREG[f(w[2], 8, 4)];
                e = int16_t(uint16_t(e + (shifted >> 8)));
            }
        }
        --DEC;
        for (int32_t& m : MIXS) m = 0;
    }
};

}  // namespace

TEST(Dsp, FloatFormatMatchesItsDefinitionForEveryWordAndValue)
{
    for (uint32_t w = 0; w < 0x10000; ++w) ASSERT_EQ(SNDPDSP::unpack(uint16_t(w)), plain_unpack(uint16_t(w))) << w;
    // Every small value (the exponent's cap), then a stride through all.
    for (int32_t value = -0x2000; value <= 0x2000; ++value) ASSERT_EQ(SNDPDSP::pack(value), plain_pack(value)) << value;
    for (uint32_t v = 0; v < 0x1000000; v += 7) {
        const int32_t value = int32_t(v << 8) >> 8;
        ASSERT_EQ(SNDPDSP::pack(value), plain_pack(value)) << value;
    }
    EXPECT_EQ(SNDPDSP::pack(0x12345678), plain_pack(0x12345678));
}

// Random programs (every field, early ends, both memory formats, rings
// reaching past the RAM) run on both for many samples with random sends:
// every register, the ring memory and the outputs agree after each sample.
TEST(Dsp, DecodedProgramAgreesWithThePlainMachine)
{
    uint32_t seed = 0x2468ACE1u;
    auto rnd = [&seed]() {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (int round = 0; round < 24; ++round) {
        const bool mame = round & 1;
        Dsp x(mame);
        x.ram.assign(0x10000, 0);  // 128 KB: larger rings and bases reach past it
        x.d.ram = x.ram.data();
        x.d.ram_bytes = uint32_t(x.ram.size() * 2);
        PlainDsp p;
        p.mame = mame;
        for (size_t i = 0; i < x.ram.size(); ++i) x.ram[i] = uint16_t(rnd());
        p.ram = x.ram;
        x.d.RBP = p.RBP = int(rnd() % 20);
        x.d.RBL = p.RBL = 8192 << (rnd() % 4);
        for (int i = 0; i < 64; ++i) x.d.COEF[i] = p.COEF[i] = int16_t(rnd());
        for (int i = 0; i < 32; ++i) x.d.MADRS[i] = p.MADRS[i] = uint16_t(rnd());
        for (int i = 0; i < 32; ++i) x.d.MEMS[i] = p.MEMS[i] = int32_t(rnd() << 8) >> 8;
        for (int i = 0; i < 128; ++i) x.d.TEMP[i] = p.TEMP[i] = int32_t(rnd() << 8) >> 8;
        const int length = 1 + int(rnd() % 128);
        for (int s = 0; s < length; ++s) {
            uint16_t* w = &x.d.MPRO[4 * s];
            for (int k = 0; k < 4; ++k) w[k] = uint16_t(rnd());
            // Mostly valid input addresses, so programs seldom end early.
            if (rnd() % 16) w[1] = uint16_t((w[1] & ~0x0FC0) | ((rnd() % 50) << 6));
            // Now and then a step that writes nothing.
            if (rnd() % 8 == 0) {
                w[0] &= ~0x80;
                w[1] &= ~0x20;
                w[2] &= ~0x5000;
            }
        }
        std::copy(std::begin(x.d.MPRO), std::end(x.d.MPRO), p.MPRO);
        x.d.Start();
        p.last_step = x.d.last_step;
        for (int sample = 0; sample < 40; ++sample) {
            for (int k = 0; k < 4; ++k) {
                const int sel = int(rnd() % 16), v = int(rnd()) - 0x800000;
                x.d.SetSample(v, sel, 0);
                p.MIXS[sel] = int32_t(uint32_t(p.MIXS[sel]) + uint32_t(v));
            }
            if (sample % 7 == 3) {
                x.d.EXTS[0] = p.EXTS[0] = int16_t(rnd());
                x.d.EXTS[1] = p.EXTS[1] = int16_t(rnd());
            }
            x.d.Step();
            p.step();
            SCOPED_TRACE(testing::Message() << "round " << round << " sample " << sample);
            ASSERT_EQ(x.d.DEC, p.DEC);
            for (int i = 0; i < 16; ++i) ASSERT_EQ(x.d.EFREG[i], p.EFREG[i]) << "EFREG " << i;
            for (int i = 0; i < 16; ++i) ASSERT_EQ(x.d.MIXS[i], p.MIXS[i]) << "MIXS " << i;
            for (int i = 0; i < 32; ++i) ASSERT_EQ(x.d.MEMS[i], p.MEMS[i]) << "MEMS " << i;
            for (int i = 0; i < 128; ++i) ASSERT_EQ(x.d.TEMP[i], p.TEMP[i]) << "TEMP " << i;
            ASSERT_TRUE(x.ram == p.ram);
        }
    }
}

// The DSP's memories as the 68000 reads them through the chip: TEMP, MEMS
// and MIXS as two halves of each 32-bit entry (bits 31-16, then 15-0),
// EFREG and the programmed words as they are, EXTS as 0, and nothing in
// the second MADRS window outside the compatibility mode.
TEST(DspInChip, RegistersReadBackTheDspState)
{
    ChipRig rig;
    // MIXS keeps adding while the DSP is stopped: a 0x1234 sample at IMXL 7
    // sends 16 x 0x1234 a sample, five samples into MIXS 2.
    for (int i = 0; i < 16; ++i) rig.poke16(0x10000 + 2 * uint32_t(i), 0x1234);
    Note n;
    n.lea = 8;
    n.disdl = 0;
    n.isel = 2;
    n.imxl = 7;
    rig.play(0, n);
    rig.run(5);
    EXPECT_EQ(rig.r(0xE88), 0x0005);
    EXPECT_EQ(rig.r(0xE8A), 0xB040);

    // A program: step 1 reads RAM word 0x100 (0x8234, plain 16-bit) into
    // MEMVAL = 0xFF823400; step 2 stores it in MEMS 3; step 3 halves it
    // (COEF 1 = 0x4000: Y = 2048) into ACC = 0xFFC11A00; step 4 writes that
    // to TEMP (9 + DEC) and adds its >> 8 to EFREG 4.
    rig.ram[0x100] = 0x8234;
    rig.w(0x702, 0x4000);
    rig.w(0x780, 0x0100);
    Op read;
    read.mrd = 1;
    read.table = 1;
    read.nofl = 1;
    Op keep;
    keep.iwt = 1;
    keep.iwa = 3;
    Op half;
    half.ira = 3;
    half.xsel = 1;
    half.ysel = 1;
    half.coef = 1;
    half.zero = 1;
    Op out;
    out.twt = 1;
    out.twa = 9;
    out.ewt = 1;
    out.ewa = 4;
    const Op steps[5] = {Op{}, read, keep, half, out};
    for (int s = 0; s < 5; ++s) {
        uint16_t w[4];
        steps[s].words(w);
        for (int k = 0; k < 4; ++k) rig.w(0x800 + 8 * uint32_t(s) + 2 * uint32_t(k), w[k]);
    }
    EXPECT_TRUE(rig.chip->dsp_state().stopped) << "the program waits for the write of step 126";
    rig.w(0xBF0, 0);  // start
    EXPECT_FALSE(rig.chip->dsp_state().stopped);
    rig.run(1);       // one sample at DEC 0
    EXPECT_EQ(rig.r(0xE0C), 0xFF82) << "MEMS 3, bits 31-16";
    EXPECT_EQ(rig.r(0xE0E), 0x3400) << "MEMS 3, bits 15-0";
    EXPECT_EQ(rig.r(0xC24), 0xFFC1) << "TEMP 9";
    EXPECT_EQ(rig.r(0xC26), 0x1A00);
    EXPECT_EQ(rig.r(0xEC8), 0xC11A) << "EFREG 4";
    EXPECT_EQ(rig.r(0xE88), 0) << "MIXS cleared by the running program";
    EXPECT_EQ(rig.r(0xEE0), 0) << "EXTS";

    rig.w(0xC24, 0x1111);  // the work memories are read-only
    rig.w(0xE0C, 0x1111);
    EXPECT_EQ(rig.r(0xC24), 0xFFC1);
    EXPECT_EQ(rig.r(0xE0C), 0xFF82);
    EXPECT_EQ(rig.r(0x702), 0x4000) << "COEF 1";
    EXPECT_EQ(rig.r(0x780), 0x0100) << "MADRS 0";
    EXPECT_EQ(rig.r(0x7C0), 0) << "no second MADRS window";
    uint16_t w[4];
    half.words(w);
    EXPECT_EQ(rig.r(0x818), w[0]) << "MPRO step 3";
    EXPECT_EQ(rig.r(0x81A), w[1]);
    EXPECT_EQ(rig.r(0x81C), w[2]);
}
