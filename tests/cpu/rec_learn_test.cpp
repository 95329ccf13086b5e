// Where the recompiler's builds start beside the entry table: the routine
// starts the image points at, the places the running program went to the
// interpreter, the words that looked like code but were written, what an
// earlier run kept, and when a rebuild pays.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "cpu/asm.h"
#include "cpu/machine.h"
#include "cpu/ppcrec/analysis.h"
#include "cpu/ppcrec/rec.h"

namespace {

using namespace kxtest::ppcasm;

constexpr uint32_t kBlr = 0x4E800020;
constexpr uint32_t kBctrl = 0x4E800421;
constexpr uint32_t kMflr0 = 0x7C0802A6;
constexpr uint32_t stwu_frame(int32_t n) { return stwu(1, 1, -n); }
constexpr uint32_t cmpwi(uint32_t a, int32_t i) { return d_form(11, 0, a, uint32_t(i)); }
constexpr uint32_t bne(int32_t offset) { return bc(4, 2, offset); }

bool has(const std::vector<uint32_t>& list, uint32_t a) { return std::find(list.begin(), list.end(), a) != list.end(); }

TEST(RecAnalysis, RoutineStartsTheImagePointsAt) {
    struct Case {
        const char* what;
        uint32_t pointer;  // the data word at 0x3000
        uint32_t target;   // the word it points at, placed at 0x2000
        bool found;
    };
    const Case cases[] = {
        {"mflr r0", 0x2000, kMflr0, true},
        {"mflr r12", 0x2000, mfspr(12, 8), true},
        {"stwu r1,-16(r1)", 0x2000, stwu_frame(16), true},
        {"stwu r1,+16(r1): no frame", 0x2000, stwu(1, 1, 16), false},
        {"stwu r3,-16(r1): not the stack", 0x2000, stwu(3, 1, -16), false},
        {"a plain addi", 0x2000, addi(3, 3, 1), false},
        {"mfctr: not the link register", 0x2000, mfspr(0, 9), false},
        {"misaligned", 0x2002, kMflr0, false},
        {"a rejected word", 0x2000, 0x00000000, false},
        {"past the image", 0x5000, kMflr0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint32_t> image(0x1000, 0);
        image[0x2000 / 4] = c.target;
        image[0x3000 / 4] = c.pointer;
        EXPECT_EQ(has(ppcrec::pointed_entries(image, {}), 0x2000), c.found);
    }

    // A word a bl elsewhere calls counts as a routine start whatever it is,
    // but a word no bl calls does not; a null pointer points at nothing,
    // and a word marked to avoid is never found.
    std::vector<uint32_t> image(0x1000, 0);
    image[0x1000 / 4] = b(0x1000, true);  // bl 0x2000
    image[0x2000 / 4] = addi(3, 3, 1);
    image[0x2400 / 4] = addi(3, 3, 1);
    image[0x0 / 4] = kMflr0;
    image[0x2800 / 4] = kMflr0;
    image[0x3000 / 4] = 0x2000;
    image[0x3004 / 4] = 0x2400;
    image[0x3008 / 4] = 0x0;
    image[0x300C / 4] = 0x2800;
    image[0x3010 / 4] = 0x2800;  // twice: once in the list
    EXPECT_EQ(ppcrec::pointed_entries(image, {}), (std::vector<uint32_t>{0x2000, 0x2800}));
    std::vector<uint8_t> avoid(image.size(), 0);
    avoid[0x2800 / 4] = 1;
    EXPECT_EQ(ppcrec::pointed_entries(image, avoid), (std::vector<uint32_t>{0x2000}));
}

TEST(RecAnalysis, ExtraPathsStopAtAvoidedWordsTheTablesDoNot) {
    std::vector<uint32_t> image(0x1000, 0);
    // The table's path runs over 0x1004, which is to be avoided.
    for (uint32_t a : {0x1000u, 0x1004u}) image[a / 4] = nop();
    image[0x1008 / 4] = kBlr;
    // The extra path from 0x2000 stops before 0x2008; the one from 0x2800
    // joins the table's path at 0x1000 (b 0x1000).
    for (uint32_t a : {0x2000u, 0x2004u, 0x2008u}) image[a / 4] = nop();
    image[0x200C / 4] = kBlr;
    image[0x2800 / 4] = nop();
    image[0x2804 / 4] = b(int32_t(0x1000) - 0x2804);
    std::vector<uint8_t> avoid(image.size(), 0);
    avoid[0x1004 / 4] = avoid[0x2008 / 4] = 1;
    std::vector<uint8_t> from_extra;
    const std::vector<uint32_t> found =
        ppcrec::analyse(image, 0, 0x4000, {0x1000}, {0x2000, 0x2800}, avoid, &from_extra);
    EXPECT_EQ(found, (std::vector<uint32_t>{0x1000, 0x1004, 0x1008, 0x2000, 0x2004, 0x2800, 0x2804}));
    std::vector<uint32_t> extra_only;
    for (size_t i = 0; i < from_extra.size(); ++i)
        if (from_extra[i]) extra_only.push_back(uint32_t(i * 4));
    EXPECT_EQ(extra_only, (std::vector<uint32_t>{0x2000, 0x2004, 0x2800, 0x2804}));
    // Without extra entries the walk is the table's.
    EXPECT_EQ(ppcrec::analyse(image, 0, 0x4000, {0x1000}, {}, avoid, nullptr),
              ppcrec::analyse(image, 0, 0x4000, {0x1000}));
}

// A program block in RAM 0 to 0x4000 whose table holds 0x1000 alone: a loop
// there calls the routine at 0x2000 through CTR `calls` times, then spins.
// The slice's last instruction, in the spin, always runs on the
// interpreter: compiled code is entered only for a whole run of it.
struct Learner : kxtest::Machine {
    ppcrec::Rec rec;
    std::vector<uint32_t> image;

    explicit Learner(int32_t calls) {
        load(0x1000, {li(5, 0), li(3, 0x2000), mtspr(9, 3), kBctrl, addi(5, 5, 1), cmpwi(5, calls), bne(-16),
                      b(0)});
        load(0x2000, {addi(6, 6, 1), kBlr});
    }
    void take_image() {
        image.assign(0x1000, 0);
        std::memcpy(image.data(), bus.ram.get(), image.size() * 4);
    }
    bool build() {
        const uint32_t entry = 0x1000;
        const bool ok = rec.build(cpu, image, &entry, 1, nullptr);
        cpu.recompiler = &rec;
        return ok;
    }
    void start(int32_t budget) {
        cpu.npc = 0x1000;
        cpu.execute(budget);
    }
    bool compiled(uint32_t a) const { return rec.compiled[a / 4] && rec.entries[a / 4]; }
};

TEST(RecLearning, WhereCompiledCodeLeavesForTheInterpreterIsCompiledNext) {
    const struct {
        const char* what;
        int32_t calls;
        bool learn;
        bool learned;
    } cases[] = {
        {"called twice", 2, true, true},
        {"called once", 1, true, false},
        {"called often, learning off", 20, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Learner m(c.calls);
        m.take_image();
        m.rec.learn = c.learn;
        ASSERT_TRUE(m.build());
        EXPECT_FALSE(m.compiled(0x2000));
        m.start(200);
        ASSERT_FALSE(m.cpu.failed) << m.cpu.message;
        EXPECT_EQ(m.cpu.gpr[6], uint32_t(c.calls));
        // Each call's two instructions ran on the interpreter.
        EXPECT_EQ(m.rec.interpreted, 2u * uint32_t(c.calls) + 1);
        EXPECT_EQ(m.rec.compiled_instructions + m.rec.interpreted, 200u);
        EXPECT_EQ(m.rec.has_news(), c.learned);

        ASSERT_TRUE(m.build());
        EXPECT_EQ(m.compiled(0x2000), c.learned);
        EXPECT_EQ(m.rec.learned(), c.learned ? std::vector<uint32_t>{0x2000} : std::vector<uint32_t>{});
        EXPECT_FALSE(m.rec.has_news());
        // The same program again: with the routine compiled, nothing runs on
        // the interpreter.
        m.cpu.gpr[6] = 0;
        const uint64_t before = m.rec.interpreted;
        m.start(200);
        EXPECT_EQ(m.cpu.gpr[6], uint32_t(c.calls));
        EXPECT_EQ(m.rec.interpreted - before, c.learned ? 1u : 2u * uint32_t(c.calls) + 1);
    }
}

TEST(RecLearning, IndirectBranchesOfInterpretedCodeAreLearnedInTheSameRun) {
    Learner m(3);
    // The routine at 0x2000 calls the one at 0x3000 through CTR itself.
    m.load(0x2000, {mfspr(7, 8), li(4, 0x3000), mtspr(9, 4), kBctrl, mtspr(8, 7), kBlr});
    m.load(0x3000, {addi(8, 8, 1), kBlr});
    m.take_image();
    ASSERT_TRUE(m.build());
    m.start(300);
    ASSERT_FALSE(m.cpu.failed) << m.cpu.message;
    EXPECT_EQ(m.cpu.gpr[8], 3u);
    ASSERT_TRUE(m.rec.has_news());
    ASSERT_TRUE(m.build());
    EXPECT_TRUE(has(m.rec.learned(), 0x2000));
    EXPECT_TRUE(has(m.rec.learned(), 0x3000));
    for (uint32_t a : {0x2000u, 0x3000u}) EXPECT_TRUE(m.compiled(a)) << std::hex << a;
    const uint64_t before = m.rec.interpreted;
    m.start(300);
    EXPECT_EQ(m.rec.interpreted, before + 1);
}

// Which places the interpreter is sent to count: the CPU offers each with
// pc on the instruction that led there.
// An interrupt whose vector lies in ROM (MSR[IP] set, as at reset) enters
// the program block by a direct branch from outside it: where it lands is
// learned as an indirect branch's target is.
TEST(RecLearning, WhereABranchFromAVectorInRomLandsIsLearned) {
    Learner m(1);
    m.load(0x2000, {addi(6, 6, 1), b(0)});
    m.take_image();
    ASSERT_TRUE(m.build());
    EXPECT_FALSE(m.compiled(0x2000));
    const uint32_t vector = ppc::kRomBase + 0x900;
    m.load(vector, {0x48000002u | 0x2000});  // ba 0x2000
    for (int k = 0; k < ppcrec::Rec::kLearnAfter; ++k) {
        m.cpu.npc = vector;
        m.cpu.execute(10);
    }
    ASSERT_FALSE(m.cpu.failed) << m.cpu.message;
    EXPECT_EQ(m.cpu.gpr[6], uint32_t(ppcrec::Rec::kLearnAfter));
    ASSERT_TRUE(m.rec.has_news());
    ASSERT_TRUE(m.build());
    EXPECT_EQ(m.rec.learned(), std::vector<uint32_t>{0x2000});
    EXPECT_TRUE(m.compiled(0x2000));
}

TEST(RecLearning, WhatALandingCountsFor) {
    const struct {
        const char* what;
        uint32_t from_word;  // the instruction at pc, 0x3000
        uint32_t to;
        bool slice_start;
        bool learned;
    } cases[] = {
        {"after a jump through CTR", 0x4E800420, 0x2000, false, true},
        {"after a return", kBlr, 0x2000, false, true},
        {"in the middle of a compiled run", 0x4E800420, 0x1004, false, true},
        {"after an interrupt's return", rfi(), 0x2000, false, false},
        {"at a slice's start", 0x4E800420, 0x2000, true, false},
        {"outside the block", 0x4E800420, 0x5000, false, false},
        {"misaligned", 0x4E800420, 0x2002, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Learner m(1);
        m.load(0x3000, {c.from_word});
        m.take_image();
        ASSERT_TRUE(m.build());
        for (int k = 0; k < ppcrec::Rec::kLearnAfter; ++k) {
            m.cpu.pc = 0x3000;
            m.cpu.npc = c.to;
            m.cpu.cycles_budget = 100;
            m.cpu.cycles_left = c.slice_start ? 100 : 50;
            EXPECT_FALSE(m.rec.run(m.cpu));
        }
        EXPECT_EQ(m.rec.has_news(), c.learned);
    }
}

TEST(RecLearning, CodeWrittenToRamAndSliceStartsAreNotLearned) {
    {
        SCOPED_TRACE("the routine in RAM is not the image's");
        Learner m(10);
        m.take_image();
        m.bus.put32(0x2000, addi(6, 6, 2));  // written at run time
        ASSERT_TRUE(m.build());
        m.start(300);
        EXPECT_EQ(m.cpu.gpr[6], 20u);
        EXPECT_FALSE(m.rec.has_news());
        ASSERT_TRUE(m.build());
        EXPECT_FALSE(m.compiled(0x2000));
        EXPECT_TRUE(m.rec.learned().empty());
    }
    {
        SCOPED_TRACE("slices that begin at the same place");
        Learner m(1);
        m.take_image();
        ASSERT_TRUE(m.build());
        for (int s = 0; s < 5; ++s) {
            m.cpu.npc = 0x2000;
            m.cpu.lr = 0x2000;  // the blr comes back to the same place
            m.cpu.execute(2);
        }
        EXPECT_FALSE(m.rec.has_news());
    }
}

TEST(RecLearning, DataThatLooksLikeCodeAndIsWrittenIsLeftOutOfTheNextBuild) {
    kxtest::Machine m;
    ppcrec::Rec rec;
    // 0x3000 points at 0x2800, which reads as a routine start but is data
    // the program writes; 0x1100 is the program's own code, which it
    // writes too.
    m.load(0x1000, {li(3, 0x2800), li(4, 0), stw(4, 3, 0), li(3, 0x1100), stw(4, 3, 0), b(0)});
    m.load(0x1100, {nop(), kBlr});
    m.load(0x2800, {stwu_frame(16), kBlr});
    m.bus.put32(0x3000, 0x2800);
    std::vector<uint32_t> image(0x1000);
    std::memcpy(image.data(), m.bus.ram.get(), image.size() * 4);
    const uint32_t table[] = {0x1000, 0x1100};
    ASSERT_TRUE(rec.build(m.cpu, image, table, 2, nullptr));
    m.cpu.recompiler = &rec;
    ASSERT_TRUE(rec.compiled[0x2800 / 4]);

    m.cpu.npc = 0x1000;
    m.cpu.execute(20);
    ASSERT_FALSE(m.cpu.failed) << m.cpu.message;
    EXPECT_EQ(rec.stale_count, 2u);
    EXPECT_EQ(m.cpu.recompiler->entry_map, nullptr);  // compiled code is entered nowhere
    EXPECT_TRUE(rec.has_news());
    EXPECT_EQ(rec.written(), std::vector<uint32_t>{0x2800});

    ASSERT_TRUE(rec.build(m.cpu, image, table, 2, nullptr));
    EXPECT_FALSE(rec.compiled[0x2800 / 4]);
    EXPECT_TRUE(rec.compiled[0x1100 / 4]);
    EXPECT_EQ(rec.stale_count, 1u);  // the program's own code stays as it was
    EXPECT_FALSE(rec.has_news());
    m.bus.put32(0x1100, nop());
    rec.recount();
    EXPECT_NE(m.cpu.recompiler->entry_map, nullptr);
    m.cpu.npc = 0x1100;
    m.cpu.cycles_left = 10;
    EXPECT_TRUE(rec.run(m.cpu));
}

TEST(RecLearning, WhatAnEarlierRunKeptIsCompiledByTheFirstBuild) {
    Learner m(5);
    m.take_image();
    m.image[0x3000 / 4] = 0x2800;  // a pointer at a routine start...
    m.image[0x2800 / 4] = kMflr0;
    m.image[0x2804 / 4] = kBlr;
    // ...which an earlier run saw written; and entries outside the image or
    // misaligned, which the build drops.
    m.rec.keep({0x2000, 0x2002, 0x10000}, {0x2800});
    ASSERT_TRUE(m.build());
    EXPECT_TRUE(m.compiled(0x2000));
    EXPECT_FALSE(m.rec.compiled[0x2800 / 4]);
    EXPECT_EQ(m.rec.written(), std::vector<uint32_t>{0x2800});
    m.start(200);
    EXPECT_EQ(m.cpu.gpr[6], 5u);
    EXPECT_EQ(m.rec.interpreted, 1u);
}

// Written words kept one after another, each one word past the last: all
// are kept, misaligned ones are not.
TEST(RecLearning, KeptWrittenWordsGrowOneWordAtATime) {
    ppcrec::Rec rec;
    rec.keep({}, {0x100});
    rec.keep({}, {0x104, 0x10A});
    rec.keep({}, {0x108});
    EXPECT_EQ(rec.written(), (std::vector<uint32_t>{0x100, 0x104, 0x108}));
}

TEST(RecLearning, ARebuildIsDueAfterAWhileOfInterpretingWhenSomethingWasLearned) {
    Learner m(2);
    m.take_image();
    ASSERT_TRUE(m.build());
    // A frame's instructions, `percent` of them on the interpreter.
    auto frame = [&](uint64_t percent) {
        m.rec.interpreted += percent;
        m.rec.compiled_instructions += 100 - percent;
        return m.rec.frame_end();
    };
    const uint32_t wait = ppcrec::Rec::kRebuildWait;
    for (uint32_t f = 0; f < 3 * wait; ++f) ASSERT_FALSE(frame(50)) << "nothing learned, frame " << f;

    m.start(200);  // learns 0x2000
    ASSERT_TRUE(m.rec.has_news());
    ASSERT_FALSE(frame(0));  // the run's own figures: 2 of 200
    for (uint32_t f = 0; f < 2 * wait; ++f) ASSERT_FALSE(frame(3)) << "3 per cent is not more, frame " << f;
    for (uint32_t f = 0; f + 1 < wait; ++f) ASSERT_FALSE(frame(4)) << f;
    EXPECT_FALSE(frame(2));  // one frame below breaks the while
    for (uint32_t f = 0; f + 1 < wait; ++f) ASSERT_FALSE(frame(4)) << f;
    EXPECT_TRUE(frame(4));
    // Until a build takes it, the same news asks again after twice as long.
    for (uint32_t f = 0; f + 1 < 2 * wait; ++f) ASSERT_FALSE(frame(90)) << f;
    EXPECT_TRUE(frame(90));
    ASSERT_TRUE(m.build());
    for (uint32_t f = 0; f < 8 * wait; ++f) ASSERT_FALSE(frame(90)) << "nothing new, frame " << f;
}

}  // namespace
