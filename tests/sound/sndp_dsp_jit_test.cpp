// The compiled effects program against the interpreter: generated programs
// of every shape, run sample by sample, must leave every register, output
// and RAM word the same; a changed program or ring is picked up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "dsp_pair.h"

using namespace sndtest;

namespace {

struct Rng {
    uint32_t seed;
    uint32_t operator()()
    {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    }
};

// What a generated program leans towards.
struct Shape {
    const char* name;
    bool random_inputs;   // any input address (programs often end early)
    int memory;           // 0 as drawn, 1 every step reads and writes, 2 never
    int nofl;             // -1 as drawn, else the memory format on every step
    bool extremes;        // TEMP, MEMS, COEF and sends at the edges of their range
    bool feed;            // MEMS writes to the entry the step reads
    size_t ram_words;
};

const Shape shapes[] = {
    {"every field drawn", true, 0, -1, false, false, 0x10000},
    {"valid inputs", false, 0, -1, false, false, 0x10000},
    {"float ring every step", false, 1, 0, false, false, 0x10000},
    {"plain ring every step", false, 1, 1, false, false, 0x10000},
    {"no ring", false, 2, -1, false, false, 0x10000},
    {"values at the edges", false, 0, -1, true, false, 0x10000},
    {"MEMS fed on the step", false, 1, -1, false, true, 0x10000},
    {"RAM of three words", false, 1, -1, false, false, 3},
    {"RAM of one word", false, 1, -1, true, false, 1},
};

int32_t edge(Rng& rnd)
{
    static const int32_t values[] = {0x7FFFFF, -0x800000, 0x3FFFFF, 0x400000, -0x400000, -0x400001, 0, -1, 1,
                                     0x7FFFFFFF, INT32_MIN};
    return values[rnd() % (sizeof values / sizeof values[0])];
}

void fill(DspPair& p, const Shape& s, Rng& rnd)
{
    SNDPDSP& d = p.interp;
    for (uint16_t& w : p.ram_i) w = uint16_t(rnd());
    d.RBP = int(rnd() % 20);
    d.RBL = 8192 << (rnd() % 4);
    for (int16_t& c : d.COEF) c = s.extremes && rnd() % 2 ? int16_t(rnd() % 2 ? 0x7FFF : -0x8000) : int16_t(rnd());
    for (uint16_t& m : d.MADRS) m = uint16_t(rnd());
    for (int32_t& m : d.MEMS) m = s.extremes ? edge(rnd) : int32_t(rnd() << 8) >> 8;
    for (int32_t& t : d.TEMP) t = s.extremes ? edge(rnd) : int32_t(rnd() << 8) >> 8;
    const int length = 1 + int(rnd() % 128);
    for (int step = 0; step < length; ++step) {
        uint16_t* w = &d.MPRO[4 * step];
        for (int k = 0; k < 4; ++k) w[k] = uint16_t(rnd());
        if (!s.random_inputs) w[1] = uint16_t((w[1] & ~0x0FC0) | ((rnd() % 50) << 6));
        if (s.memory == 1) w[2] |= 0x6000;
        if (s.memory == 2) w[2] &= ~0x6000;
        if (s.nofl >= 0) w[3] = uint16_t((w[3] & 0x7FFF) | (s.nofl << 15));
        if (s.feed && rnd() % 2) {
            const uint16_t ira = uint16_t(rnd() % 32);
            w[1] = uint16_t((w[1] & ~0x0FFF) | (ira << 6) | 0x20 | ira);
        }
        if (rnd() % 8 == 0) {  // now and then a step that writes nothing
            w[0] &= ~0x80;
            w[1] &= ~0x20;
            w[2] &= ~0x5000;
        }
    }
    p.mirror();
}

void run(DspPair& p, const Shape& s, Rng& rnd, int samples, int& checked)
{
    for (int sample = 0; sample < samples; ++sample) {
        for (int k = 0; k < 4; ++k) {
            const int sel = int(rnd() % 16);
            p.send(s.extremes && rnd() % 2 ? edge(rnd) : int(rnd()) - 0x800000, sel);
        }
        if (sample % 7 == 3) {
            p.interp.EXTS[0] = p.comp.EXTS[0] = int16_t(s.extremes ? 0x7FFF : rnd());
            p.interp.EXTS[1] = p.comp.EXTS[1] = int16_t(s.extremes ? -0x8000 : int(rnd()));
        }
        p.step();
        ++checked;
        const std::string diff = p.differs();
        ASSERT_EQ(diff, "") << "sample " << sample;
    }
}

class CompiledDsp : public testing::TestWithParam<Shape> {};

TEST_P(CompiledDsp, AgreesWithTheInterpreterSampleBySample)
{
    const Shape& s = GetParam();
    Rng rnd{0x13579BDFu ^ uint32_t(s.ram_words)};
    int checked = 0;
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE(testing::Message() << s.name << ", round " << round);
        DspPair p(s.ram_words, round & 1);
        fill(p, s, rnd);
        ASSERT_TRUE(p.start());
        run(p, s, rnd, 48, checked);
    }
    EXPECT_EQ(checked, 24 * 48);
}

INSTANTIATE_TEST_SUITE_P(Dsp, CompiledDsp, testing::ValuesIn(shapes),
                         [](const testing::TestParamInfo<Shape>& i) {
                             std::string n = i.param.name;
                             std::replace_if(n.begin(), n.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
                             return n;
                         });

// The chip's own use: Step compiles once the program has stayed still, drops
// the code when a program word changes, and follows a new ring at once.
TEST(CompiledDsp, FollowsProgramAndRingChangesInTheRunningChip)
{
    const Shape& s = shapes[1];
    Rng rnd{0xC0FFEEu};
    DspPair p(0x10000, false);
    fill(p, s, rnd);
    p.interp.Start();
    p.comp.compile = true;
    p.comp.Start();
    int checked = 0;
    run(p, s, rnd, SNDPDSP::COMPILE_AFTER + 8, checked);
    ASSERT_NE(p.comp.compiled, nullptr) << "compiled once the program stayed unchanged";

    // A new word for step 3: the same change on both sides.
    for (SNDPDSP* d : {&p.interp, &p.comp}) {
        d->MPRO[4 * 3 + 2] ^= 0x1000;  // its output write flips
        d->MPRO[4 * 3 + 1] = uint16_t((d->MPRO[4 * 3 + 1] & ~0x0FC0) | (33 << 6));
        d->Decode(3);
    }
    EXPECT_EQ(p.comp.compiled, nullptr) << "the old code is dropped";
    run(p, s, rnd, SNDPDSP::COMPILE_AFTER + 8, checked);
    ASSERT_NE(p.comp.compiled, nullptr);

    for (SNDPDSP* d : {&p.interp, &p.comp}) {
        d->RBL = 65536;
        d->RBP = 7;
    }
    run(p, s, rnd, 64, checked);
}

}  // namespace
