// The recompiler's analysis, polling loops, build, entry and invalidation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <vector>
#include <xmmintrin.h>

#if defined(__SANITIZE_ADDRESS__)
#define KX_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KX_ASAN 1
#endif
#endif
#ifndef KX_ASAN
#define KX_ASAN 0
#endif
#if KX_ASAN
#include <sanitizer/asan_interface.h>
#endif

#include "cpu/asm.h"
#include "cpu/machine.h"
#include "cpu/ppcrec/analysis.h"
#include "cpu/ppcrec/maps.h"
#include "cpu/ppcrec/rec.h"

namespace {

using namespace kxtest::ppcasm;
using ppcrec::analyse;

constexpr uint32_t kBlr = 0x4E800020;     // bclr 20,0
constexpr uint32_t kBctr = 0x4E800420;    // bcctr 20,0
constexpr uint32_t kBlrl = 0x4E800021;
constexpr uint32_t kBctrl = 0x4E800421;
constexpr uint32_t kBeqlr = 0x4D820020;   // conditional return
constexpr uint32_t kInvalid = 0x00000000;  // opcode 0
constexpr uint32_t cmpwi(uint32_t crf, uint32_t a, int32_t i) { return d_form(11, crf << 2, a, uint32_t(i)); }
constexpr uint32_t bne(int32_t offset) { return bc(4, 2, offset); }
constexpr uint32_t cmpw(uint32_t crf, uint32_t a, uint32_t b) { return x_form(31, crf << 2, a, b, 0); }
constexpr uint32_t lha(uint32_t d, uint32_t a, int32_t i) { return d_form(42, d, a, uint32_t(i)); }

// A program block of `words` words, all rejected, with code placed at byte
// addresses.
struct Image {
    std::vector<uint32_t> words;
    explicit Image(size_t n = 0x1000) : words(n, kInvalid) {}
    Image& at(uint32_t address, std::initializer_list<uint32_t> code) {
        for (uint32_t w : code) words[address / 4] = w, address += 4;
        return *this;
    }
};

std::vector<uint32_t> found(const Image& img, std::vector<uint32_t> entries) {
    auto all = analyse(img.words, 0, uint32_t(img.words.size() * 4), entries);
    // Leave out the exception vectors' own paths unless a test asks for them.
    return all;
}

TEST(RecAnalysis, WhereEachPathEnds) {
    struct Case {
        const char* what;
        uint32_t last;             // the instruction ending or continuing the path at 0x2000
        bool continues;            // 0x2004 is found too
    };
    const Case cases[] = {
        {"bl continues", b(0x100, true), true},
        {"b ends", b(0x100), false},
        {"blr ends", kBlr, false},
        {"bctr ends", kBctr, false},
        {"rfi ends", rfi(), false},
        {"always-taken bc ends", bc(20, 0, 0x100), false},
        {"blrl continues", kBlrl, true},
        {"bctrl continues", kBctrl, true},
        {"conditional return continues", kBeqlr, true},
        {"sc continues", sc(), true},
        {"twi continues", twi(4, 3, 0), true},
        {"conditional bc continues", bc(12, 2, 0x100), true},
    };
    for (const Case& c : cases) {
        Image img;
        img.at(0x2000, {c.last, nop(), kBlr}).at(0x2100, {kBlr});
        const auto got = found(img, {0x2000});
        EXPECT_EQ(std::count(got.begin(), got.end(), 0x2004u), c.continues ? 1 : 0) << c.what;
        EXPECT_EQ(std::count(got.begin(), got.end(), 0x2000u), 1) << c.what;
    }
}

TEST(RecAnalysis, TargetsEntriesAndVectors) {
    Image img;
    img.at(0x100, {nop(), b(0x1F00 - 0x104)})            // reset vector jumps to 0x1F00
        .at(0x900, {rfi()})
        .at(0x1400, {rfi()})                                // the last vector, system management
        .at(0x1500, {rfi()})                                // past the vectors
        .at(0x1F00, {bc(12, 2, 0x40), kBlr})              // bc target 0x1F40
        .at(0x1F40, {kBlr})
        .at(0x3000, {nop(), kBlr})
        .at(0x3100, {b(0x100000)});                        // target outside the block
    // No entries: only the vectors' paths.
    EXPECT_EQ(found(img, {}), (std::vector<uint32_t>{0x100, 0x104, 0x900, 0x1400, 0x1F00, 0x1F04, 0x1F40}));
    // A misaligned entry, one past the end and one on a rejected word add nothing.
    EXPECT_EQ(found(img, {0x3002, 0x10000, 0x3008}), found(img, {}));
    auto with = found(img, {0x3000, 0x3100});
    EXPECT_TRUE(std::count(with.begin(), with.end(), 0x3004u));
    EXPECT_TRUE(std::count(with.begin(), with.end(), 0x3100u));
    EXPECT_TRUE(std::is_sorted(with.begin(), with.end()));
}

TEST(RecAnalysis, AcceptedWords) {
    struct Case { uint32_t word; bool known; };
    const Case cases[] = {
        {addi(3, 0, 1), true}, {sc(), true}, {0x04000000, false} /* opcode 1 */, {d_form(22, 0, 0, 0), false},
        {x_form(31, 3, 4, 5, 540), true}, {x_form(31, 3, 4, 5, 310), false}, {x_form(31, 3, 4, 5, 75 + 512), false},
        {x_form(31, 3, 4, 5, 1014), true}, {x_form(19, 0, 0, 0, 150), true}, {x_form(19, 0, 0, 0, 18), false},
        {a_form(59, 1, 2, 3, 0, 21), true}, {a_form(59, 1, 2, 3, 4, 21), false}, {a_form(59, 1, 2, 0, 4, 25), true},
        {a_form(63, 1, 2, 3, 4, 23), true}, {x_form(63, 1, 0, 2, 814), false} /* fctid */, {x_form(63, 1, 0, 2, 711), true},
        {lfd(1, 3, 0), true}, {d_form(56, 0, 0, 0), false},
    };
    for (const Case& c : cases) EXPECT_EQ(ppcrec::is_known(c.word), c.known) << std::hex << c.word;
}

// Every extended opcode of groups 19, 31 and 63 against the lists of
// accepted instructions (the o forms as their own values, 540 the and
// encoding with bit 9 of XO set); everything else is refused.
TEST(RecAnalysis, AcceptedExtendedOpcodes) {
    const std::vector<uint32_t> op19 = {0, 16, 33, 50, 129, 150, 193, 225, 257, 289, 417, 449, 528};
    const std::vector<uint32_t> op31 = {
        0, 4, 8, 10, 11, 19, 20, 23, 24, 26, 28, 32, 40, 54, 55, 60, 75, 83, 86, 87, 104, 119, 124, 136, 138,
        144, 146, 150, 151, 183, 200, 202, 210, 215, 232, 234, 235, 242, 246, 247, 266, 278, 279, 284, 306, 311,
        316, 339, 343, 370, 371, 375, 407, 412, 439, 444, 459, 467, 470, 476, 491, 512, 520, 522, 533, 534, 535,
        536, 540, 552, 566, 567, 595, 597, 598, 599, 616, 631, 648, 650, 659, 661, 662, 663, 695, 712, 714, 725,
        727, 744, 746, 747, 758, 759, 778, 790, 792, 824, 854, 918, 922, 954, 971, 982, 983, 1003, 1014};
    ASSERT_EQ(op31.size(), 107u);
    // Opcode 63: the A-forms by their low five bits whatever frC holds, the
    // rest by all ten bits.
    const std::vector<uint32_t> op63_a = {23, 25, 28, 29, 30, 31};
    const std::vector<uint32_t> op63 = {0, 12, 14, 15, 18, 20, 21, 22, 26, 32, 38, 40, 64, 70, 72, 134, 136, 264, 583, 711};
    // Opcode 59: fmuls and the four multiply-adds whatever frC holds; the
    // others only with frC 0.
    const std::vector<uint32_t> op59_a = {25, 28, 29, 30, 31};
    const std::vector<uint32_t> op59 = {18, 20, 21, 22, 24};
    auto in = [](const std::vector<uint32_t>& v, uint32_t x) { return std::count(v.begin(), v.end(), x) > 0; };
    for (uint32_t xo = 0; xo < 1024; ++xo) {
        for (uint32_t rc = 0; rc < 2; ++rc) {
            const uint32_t fields = 3u << 21 | 4u << 16 | xo << 1 | rc;
            EXPECT_EQ(ppcrec::is_known(19u << 26 | fields), in(op19, xo)) << "19/" << xo;
            EXPECT_EQ(ppcrec::is_known(31u << 26 | fields), in(op31, xo)) << "31/" << xo;
            EXPECT_EQ(ppcrec::is_known(63u << 26 | fields), in(op63_a, xo & 31) || in(op63, xo)) << "63/" << xo;
            EXPECT_EQ(ppcrec::is_known(59u << 26 | fields), in(op59_a, xo & 31) || in(op59, xo)) << "59/" << xo;
        }
    }
    // Primary opcodes: all but 0-2, 4-6, 9, 22, 30, 56-58 and 60-62 (and the
    // groups, checked above).
    const std::vector<uint32_t> refused = {0, 1, 2, 4, 5, 6, 9, 22, 30, 56, 57, 58, 60, 61, 62};
    for (uint32_t op = 0; op < 64; ++op) {
        if (op == 19 || op == 31 || op == 59 || op == 63) continue;
        EXPECT_EQ(ppcrec::is_known(op << 26 | 0x00A41234u), !in(refused, op)) << op;
    }
}

TEST(RecAnalysis, PollingLoops) {
    struct Case {
        const char* what;
        std::vector<uint32_t> loop;   // the body, then the closing branch back to its start
        bool spin;
        uint32_t count;
    };
    const uint32_t back3 = bne(-8), back2 = bne(-4);
    std::vector<uint32_t> long_loop(17, lwz(3, 4, 0));
    long_loop.push_back(bne(-68));
    std::vector<uint32_t> max_loop(16, lwz(3, 4, 0));
    max_loop.push_back(bne(-64));
    const Case cases[] = {
        {"lwz r3,0(r4); cmpwi r3,0", {lwz(3, 4, 0), cmpwi(0, 3, 0), back3}, true, 3},
        {"base register loaded", {lwz(4, 4, 0), cmpwi(0, 4, 0), back3}, false, 0},
        {"an addi in the loop", {addi(5, 5, 1), cmpwi(0, 5, 0), back3}, false, 0},
        {"branch 68 bytes after its start", long_loop, false, 0},
        {"branch 64 bytes after its start", max_loop, true, 17},
        {"bdnz is not a polling loop", {lhz(3, 4, 2), bc(16, 0, -4)}, false, 0},
        {"lhz and cmplw", {lhz(3, 0, 0x100), back2}, true, 2},
        // A compare that reads what a later load of the loop writes sees the
        // previous pass's value: the second pass may go otherwise than the first.
        {"cmpw of r3 before the lha that loads it", {cmpw(0, 6, 3), lha(3, 5, 2), bc(4, 0, -8)}, false, 0},
        {"cmpw of r5, loaded after the compare", {lwz(3, 4, 0), cmpw(0, 3, 5), lwz(5, 4, 4), bne(-12)}, false, 0},
        {"cmpw of two registers both loaded first", {lwz(3, 4, 0), lwz(5, 4, 4), cmpw(0, 3, 5), bne(-12)}, true, 4},
        {"r3 compared after its load and loaded again after", {lwz(3, 4, 0), cmpwi(0, 3, 0), lwz(3, 4, 4), bne(-12)},
         true, 4},
        {"cmpwi of a register the loop never loads", {lwz(3, 4, 0), cmpwi(0, 6, 0), back3}, true, 3},
    };
    for (const Case& c : cases) {
        Image img;
        img.at(0x2000, {});
        uint32_t a = 0x2000;
        for (uint32_t w : c.loop) img.words[a / 4] = w, a += 4;
        img.words[a / 4] = kBlr;
        std::vector<uint8_t> compiled(img.words.size());
        for (uint32_t x : analyse(img.words, 0, uint32_t(img.words.size() * 4), {0x2000})) compiled[x / 4] = 1;
        std::vector<std::unique_ptr<ppcrec::Spin>> spins;
        std::map<uint32_t, ppcrec::Spin*> by_start, by_branch;
        ppcrec::find_spins(img.words, compiled, spins, by_start, by_branch);
        ASSERT_EQ(spins.size(), c.spin ? 1u : 0u) << c.what;
        if (c.spin) {
            EXPECT_EQ(spins[0]->start, 0x2000u) << c.what;
            EXPECT_EQ(spins[0]->count, c.count) << c.what;
            EXPECT_EQ(by_branch.count(a - 4), 1u) << c.what;
        }
    }
}

TEST(RecAnalysis, EntryTablesAreSortedInstructionAddresses) {
    for (auto [table, count] : {std::pair{ppcrec::kx3_map, ppcrec::kx3_map_count},
                                std::pair{ppcrec::kx3bn_map, ppcrec::kx3bn_map_count}}) {
        ASSERT_GT(count, 0u);
        EXPECT_EQ(table[0], 0x100u);
        for (size_t i = 0; i < count; ++i) {
            EXPECT_EQ(table[i] % 4, 0u);
            EXPECT_LT(table[i], 0xA0000u);
            if (i) {
                EXPECT_LT(table[i - 1], table[i]);
            }
        }
    }
}

// A machine whose program block is RAM 0 to 0x4000, compiled from 0x1000.
struct RecMachine : kxtest::Machine {
    ppcrec::Rec rec;
    ppcrec::Stats stats;
    std::vector<uint32_t> image() const {
        std::vector<uint32_t> img(0x1000);
        std::memcpy(img.data(), bus.ram.get(), img.size() * 4);
        return img;
    }
    bool build(std::vector<uint32_t> entries = {0x1000}) {
        const bool ok = rec.build(cpu, image(), entries.data(), entries.size(), &stats);
        cpu.recompiler = &rec;
        return ok;
    }
};

TEST(Rec, RunsCompiledWordsOnly) {
    RecMachine m;
    m.load(0x1000, {li(3, 5), addi(3, 3, 1), kBlr});
    ASSERT_TRUE(m.build());
    EXPECT_EQ(m.stats.instructions, 3u);
    EXPECT_EQ(m.stats.native, 3u);
    EXPECT_GT(m.stats.code_bytes, 0u);
    m.cpu.cycles_left = 100;
    m.cpu.npc = 0xFFF00100;
    EXPECT_FALSE(m.rec.run(m.cpu));
    m.cpu.npc = 0x2000;  // inside the block, not compiled
    EXPECT_FALSE(m.rec.run(m.cpu));
    m.cpu.npc = 0x1000;
    m.cpu.lr = 0x2000;
    EXPECT_TRUE(m.rec.run(m.cpu));
    EXPECT_EQ(m.cpu.gpr[3], 6u);
    EXPECT_EQ(m.cpu.cycles_left, 97);
    EXPECT_EQ(m.cpu.npc, 0x2000u);
    EXPECT_EQ(m.cpu.pc, 0x1008u);
}

// Every form the code generation compiles natively, alone before a blr:
// both words count as native. An x86 instruction more or less is not what
// this guards; a form falling back to an interpreter call is.
TEST(Rec, TheNativeFormsCompileToNativeCode) {
    std::vector<uint32_t> forms = {
        d_form(7, 3, 4, 5), d_form(10, 0, 4, 5), d_form(11, 0, 4, 5), d_form(12, 3, 4, 5), d_form(13, 3, 4, 5),
        addi(3, 4, 5), addis(3, 4, 5), bc(12, 2, 8), b(8), bclr(20, 0), bcctr(20, 0), x_form(19, 0, 0, 0, 150),
        x_form(20, 4, 3, 5, 0) | 0, rlwinm(3, 4, 5, 6, 7), d_form(23, 4, 3, 5) | 6 << 6 | 7 << 1,
    };
    for (uint32_t op = 24; op <= 29; ++op) forms.push_back(d_form(op, 4, 3, 5));
    for (uint32_t xo : {257u, 129u, 289u, 225u, 33u, 449u, 417u, 193u}) forms.push_back(x_form(19, 1, 2, 3, xo));
    for (uint32_t op : {32u, 33u, 34u, 35u, 40u, 41u, 42u, 43u, 36u, 37u, 38u, 39u, 44u, 45u, 48u, 49u, 50u, 51u, 52u,
                        53u, 54u, 55u})
        forms.push_back(d_form(op, 3, 4, 16));
    for (uint32_t xo : {0u, 32u}) forms.push_back(x_form(31, 4, 3, 5, xo));
    for (uint32_t xo : {266u, 40u, 104u, 235u}) forms.push_back(x_form(31, 3, 4, 5, xo));
    for (uint32_t xo : {28u, 60u, 444u, 412u, 316u, 284u, 476u, 124u, 24u, 536u, 824u, 954u, 922u})
        forms.push_back(x_form(31, 4, 3, 5, xo));
    for (uint32_t xo : {23u, 55u, 87u, 119u, 279u, 311u, 343u, 375u, 534u, 790u, 151u, 183u, 215u, 247u, 407u, 439u,
                        662u, 918u, 535u, 567u, 599u, 631u, 663u, 695u, 727u, 759u, 983u})
        forms.push_back(x_form(31, 3, 4, 5, xo));
    for (uint32_t spr : {8u, 9u}) {
        forms.push_back(mfspr(3, spr));
        forms.push_back(mtspr(spr, 3));
    }
    for (uint32_t xo : {54u, 86u, 246u, 278u, 306u, 370u, 470u, 566u, 598u, 758u, 854u, 982u, 1014u})
        forms.push_back(x_form(31, 0, 3, 4, xo));
    for (uint32_t op : {59u, 63u}) {
        for (uint32_t x : {18u, 20u, 21u}) forms.push_back(a_form(op, 1, 2, 3, 0, x));
        for (uint32_t x : {25u, 28u, 29u, 30u, 31u}) forms.push_back(a_form(op, 1, 2, 0, 4, x));
    }
    for (uint32_t xo : {0u, 72u, 40u, 264u, 136u}) forms.push_back(x_form(63, xo == 0 ? 0 : 1, xo == 0 ? 2 : 0, 3, xo));
    for (uint32_t w : forms) {
        SCOPED_TRACE(testing::Message() << std::hex << w);
        RecMachine m;
        m.load(0x1000, {w, kBlr, kBlr, kBlr});
        ASSERT_TRUE(m.build());
        EXPECT_EQ(m.stats.native, m.stats.instructions);
    }
}

TEST(Rec, StaleWordsStopCompiledCodeUntilRestored) {
    RecMachine m;
    m.load(0x1000, {li(3, 5), kBlr});
    m.load(0x1800, {nop()});
    ASSERT_TRUE(m.build());
    auto can_run = [&] {
        m.cpu.npc = 0x1000;
        m.cpu.cycles_left = 10;
        return m.rec.run(m.cpu);
    };
    EXPECT_TRUE(can_run());
    m.cpu.gpr[4] = 0x1004;
    m.cpu.gpr[5] = 0x1234;
    m.cpu.pc = 0;
    m.cpu.store32(0x1800, 0);            // not compiled: nothing happens
    EXPECT_EQ(m.rec.stale_count, 0u);
    m.cpu.store32(0x1004, li(3, 7));     // a compiled word changes
    EXPECT_EQ(m.rec.stale_count, 1u);
    EXPECT_FALSE(can_run());
    m.cpu.store8(0x1007, 0x21);          // written back byte by byte: still different
    m.cpu.store32(0x1004, kBlr);         // back to what was compiled
    EXPECT_EQ(m.rec.stale_count, 0u);
    EXPECT_TRUE(can_run());
    // A state load or reset with different RAM is found by recount.
    m.bus.put32(0x1000, nop());
    m.rec.recount();
    EXPECT_EQ(m.rec.stale_count, 1u);
    EXPECT_FALSE(can_run());
}

TEST(Rec, CompiledStoreIntoCompiledCodeIsNoticed) {
    RecMachine m;
    // stw r5,4(r4) overwrites the word after the blr; the run goes on.
    m.load(0x1000, {stw(5, 4, 0), li(6, 1), kBlr, nop()});
    ASSERT_TRUE(m.build({0x1000, 0x100C}));
    m.cpu.gpr[4] = 0x100C;
    m.cpu.gpr[5] = 0x12345678;
    m.cpu.lr = 0x2000;
    m.cpu.npc = 0x1000;
    m.cpu.execute(10);
    EXPECT_EQ(m.rec.stale_count, 1u);
    EXPECT_EQ(m.cpu.gpr[6], 1u);
    EXPECT_EQ(m.bus.get32(0x100C), 0x12345678u);
}

TEST(Rec, RebuildsAndFailedBuilds) {
    RecMachine m;
    m.load(0x1000, {li(3, 5), kBlr});
    ASSERT_TRUE(m.build());
    const std::vector<uint8_t> first = m.rec.compiled;
    ASSERT_TRUE(m.build());
    EXPECT_TRUE(m.rec.enabled);
    EXPECT_EQ(m.rec.compiled, first);
    const void* kept = m.rec.code.get();
    m.rec.max_code_bytes = 64;  // forces the emitter to fail
    ppcrec::Stats before = m.stats;
    m.stats.instructions = 12345;
    EXPECT_FALSE(m.build());
    EXPECT_FALSE(m.rec.enabled);
    EXPECT_EQ(m.rec.code.get(), kept);     // the old code stays allocated
    EXPECT_EQ(m.stats.instructions, 12345u);  // stats untouched
    (void)before;
    // The interpreter runs everything.
    m.cpu.npc = 0x1000;
    m.cpu.lr = 0x2000;
    m.cpu.gpr[3] = 0;
    EXPECT_FALSE(m.rec.run(m.cpu));
    m.cpu.execute(2);
    EXPECT_EQ(m.cpu.gpr[3], 5u);
    EXPECT_EQ(m.cpu.npc, 0x2000u);
}

TEST(Rec, RefusesABlockLargerThanRam) {
    RecMachine m;
    m.load(0x1000, {li(3, 5), kBlr});
    std::vector<uint32_t> image(ppc::kRamSize / 4 + 1, nop());
    const uint32_t entry = 0x1000;
    EXPECT_FALSE(m.rec.build(m.cpu, image, &entry, 1, nullptr));
    EXPECT_FALSE(m.rec.enabled);
    EXPECT_LE(m.rec.code_size, ppc::kRamSize);
    // Stores and a recount look at RAM only.
    m.cpu.recompiler = &m.rec;
    m.cpu.pc = 0;
    m.cpu.store32(0x7FFFFC, 1);
    m.rec.recount();
    EXPECT_EQ(m.rec.stale_count, 0u);
    m.cpu.npc = 0x1000;
    m.cpu.cycles_left = 10;
    EXPECT_FALSE(m.rec.run(m.cpu));
    // A block exactly the size of RAM is fine.
    image.pop_back();
    EXPECT_TRUE(m.rec.build(m.cpu, image, &entry, 1, nullptr));
}

TEST(Rec, CodeKeptAfterAFailedBuildStillHasItsRecords) {
    // The first build has a polling loop and a store; a failed rebuild of a
    // larger block keeps the first code allocated. Run directly, that code
    // must find its loop records and compiled-word flags where they were
    // (the sanitizer tree checks that they are still allocated).
    RecMachine m;
    m.load(0x1000, {lwz(3, 4, 0), cmpwi(0, 3, 0), bne(-8), stw(3, 5, 0), kBlr});
    ASSERT_TRUE(m.build());
    ASSERT_EQ(m.rec.spins.size(), 1u);
    const void* entry = m.rec.entries[0x1000 / 4];
    const auto kept = m.rec.function;
    const void* armed = &m.rec.spins[0]->armed;
    const void* flags = m.rec.compiled.data();
    m.rec.max_code_bytes = 64;
    std::vector<uint32_t> bigger(0x10000, kInvalid);
    std::memcpy(bigger.data(), m.bus.ram.get(), 0x4000);
    const uint32_t e = 0x1000;
    EXPECT_FALSE(m.rec.build(m.cpu, bigger, &e, 1, nullptr));
    EXPECT_FALSE(m.rec.enabled);
    EXPECT_FALSE(m.rec.run(m.cpu));
#if KX_ASAN
    // Generated code is not instrumented: ask the sanitizer directly
    // whether the records it addresses are still allocated.
    EXPECT_FALSE(__asan_address_is_poisoned(armed));
    EXPECT_FALSE(__asan_address_is_poisoned(flags));
#else
    (void)armed;
    (void)flags;
#endif
    m.bus.put32(0x2000, 0);
    m.cpu.gpr[4] = 0x2000;
    m.cpu.gpr[5] = 0x1010;  // the blr: a store into compiled code
    m.cpu.cycles_left = 100;
    m.cpu.dec_mark = 0x7FFFFFFF;
    kept(&m.cpu, entry);
    EXPECT_EQ(m.cpu.gpr[3], 0u);
    EXPECT_EQ(m.bus.get32(0x1010), 0u);
}

// The floating-point state a library may leave on the game thread (rounding
// toward zero, flush to zero, denormals are zero) does not reach the guest:
// interpreted and compiled arithmetic round to nearest with denormals, and
// the caller gets its own state back.
TEST(Rec, GuestArithmeticIgnoresTheHostFloatState) {
    const std::vector<uint32_t> code = {
        a_form(63, 3, 1, 2, 0, 21),   // fadd f3,f1,f2: 1 + 0.75 ulp
        a_form(63, 4, 5, 0, 6, 25),   // fmul f4,f5,f6: 2^-1022 x 0.5, a denormal
        a_form(63, 9, 7, 8, 0, 21),   // fadd f9,f7,f8: two denormals
        b(0),
    };
    for (bool compiled : {false, true}) {
        RecMachine m;
        for (size_t i = 0; i < code.size(); ++i) m.bus.put32(0x1000 + 4 * uint32_t(i), code[i]);
        if (compiled) {
            ASSERT_TRUE(m.build());
        }
        m.cpu.fpr[1] = 0x3FF0000000000000ull;
        m.cpu.fpr[2] = 0x3CA8000000000000ull;  // 1.5 x 2^-53
        m.cpu.fpr[5] = 0x0010000000000000ull;  // 2^-1022
        m.cpu.fpr[6] = 0x3FE0000000000000ull;  // 0.5
        m.cpu.fpr[7] = m.cpu.fpr[8] = 0x0008000000000000ull;  // 2^-1023
        m.cpu.npc = 0x1000;
        const unsigned host = _mm_getcsr();
        // Round toward zero (bits 13-14 = 3), flush to zero, denormals are zero.
        const unsigned odd = (host & ~0x6000u) | 0x6000u | 0x8000u | 0x0040u;
        _mm_setcsr(odd);
        m.cpu.execute(6);
        const unsigned after = _mm_getcsr();
        _mm_setcsr(host);
        EXPECT_EQ(after & 0xFFC0u, odd & 0xFFC0u) << compiled;
        EXPECT_EQ(m.cpu.fpr[3], 0x3FF0000000000001ull) << compiled;
        EXPECT_EQ(m.cpu.fpr[4], 0x0008000000000000ull) << compiled;
        EXPECT_EQ(m.cpu.fpr[9], 0x0010000000000000ull) << compiled;
        if (compiled) {
            EXPECT_EQ(m.stats.native, 4u);
        }
    }
}

TEST(Rec, SpinSkip) {
    struct Case { int32_t left; int32_t mark; uint32_t base; int32_t want; };
    const Case cases[] = {
        {1000, 0x7FFFFFFF, 0x100, 4},
        {1000, 500, 0x100, 504},
        // The mark where the last whole pass would end, or one cycle before:
        // the skip stops short of it, never on it.
        {1000, 4, 0x100, 8},
        {1000, 3, 0x100, 4},
        {4, 0x7FFFFFFF, 0x100, 4},
        {1000, 0x7FFFFFFF, 0x800000, 1000},
        {1000, 0x7FFFFFFF, 0x102, 1000},  // a misaligned word load: no skip
    };
    for (const Case& c : cases) {
        ppc::Cpu cpu{};
        ppcrec::Spin spin;
        spin.count = 4;
        spin.loads = {{4, 0}};
        spin.sizes = {4};
        cpu.gpr[4] = c.base;
        cpu.cycles_left = c.left;
        cpu.dec_mark = c.mark;
        ppcrec::spin_skip(&cpu, &spin);
        EXPECT_EQ(cpu.cycles_left, c.want) << c.left << " " << c.mark << " " << c.base;
    }
    // A load with rA = 0 reads its displacement as the address, whatever r0
    // holds: RAM at 0x100 is skipped, the top of the address space is not.
    for (const auto& [disp, want] : {std::pair{0x100, 4}, std::pair{-4, 1000}}) {
        ppc::Cpu cpu{};
        ppcrec::Spin spin;
        spin.count = 4;
        spin.loads = {{0, disp}};
        spin.sizes = {4};
        cpu.gpr[0] = 0x800000;
        cpu.cycles_left = 1000;
        cpu.dec_mark = 0x7FFFFFFF;
        ppcrec::spin_skip(&cpu, &spin);
        EXPECT_EQ(cpu.cycles_left, want) << disp;
    }
}

}  // namespace
