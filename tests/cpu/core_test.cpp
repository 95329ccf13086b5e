// The CPU core: slices, time base and decrementer, interrupts and
// exceptions, SPRs, the sticky failure, the memory fast paths and the
// store notices to compiled code.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <iterator>

#include "cpu/asm.h"
#include "cpu/machine.h"

namespace {

using namespace kxtest::ppcasm;
using kxtest::BusAccess;
using kxtest::Machine;

// A recompiler that never runs anything: it watches the CPU before each
// instruction and records the store notices.
struct Watcher : ppc::Dazurailer {
    std::function<void(ppc::Cpu&)> before;
    std::vector<uint32_t> written;
    int recounts = 0;
    Watcher() { offer_every = true; }
    bool run(ppc::Cpu& cpu) override
    {
        if (before) before(cpu);
        return false;
    }
    void code_written(uint32_t address) override { written.push_back(address); }
    void recount() override { recounts++; }
};

// RAM filled with nops from 0x1000 on.
void fill_nops(Machine& m, uint32_t from = 0x1000, uint32_t count = 4096)
{
    for (uint32_t i = 0; i < count; i++) m.bus.put32(from + 4 * i, nop());
}

TEST(PpcSlice, DecrementerMarkFiresAfterTheRightInstruction)
{
    Machine m;
    fill_nops(m);
    m.cpu.dec = 5;
    Watcher w;
    int executed = 0;
    w.before = [&](ppc::Cpu& c) {
        if (executed == 0) {
            EXPECT_EQ(c.dec_mark, 976);
        }
        if (executed == 23) {
            EXPECT_EQ(c.pending & ppc::kIrqDecrementer, 0u);
            EXPECT_EQ(c.read_dec(), 0u);
        }
        if (executed == 24) {
            EXPECT_NE(c.pending & ppc::kIrqDecrementer, 0u);
            EXPECT_EQ(c.read_dec(), 0xFFFFFFFFu);
        }
        executed++;
    };
    m.cpu.recompiler = &w;
    m.cpu.execute(1000);
    EXPECT_EQ(executed, 1000);
    EXPECT_EQ(m.cpu.dec, 5u - 250u);
}

TEST(PpcSlice, TimeBaseCarriesTheUnfinishedTick)
{
    Machine m;
    fill_nops(m, 0x1000, 4096);
    m.cpu.execute(1001);
    EXPECT_EQ(m.cpu.time_base, 250u);
    EXPECT_EQ(m.cpu.tick_frac, 1);
    EXPECT_EQ(m.cpu.cycles_total, 1001u);
    EXPECT_EQ(m.cpu.cycles_left, 0);
    EXPECT_EQ(m.cpu.cycles_budget, 0);

    Watcher w;
    bool first = true;
    w.before = [&](ppc::Cpu& c) {
        if (first) {
            EXPECT_EQ(c.time_anchor, 1 + 500);
        }
        first = false;
    };
    m.cpu.recompiler = &w;
    m.cpu.execute(500);
    EXPECT_EQ(m.cpu.time_base, 250u + 125u);
    EXPECT_EQ(m.cpu.tick_frac, 1);
}

TEST(PpcSlice, NegativeDecrementerCountsThroughWithoutInterrupt)
{
    Machine m;
    fill_nops(m);
    m.cpu.dec = 0x80000002;
    m.cpu.msr = ppc::kMsrEE;
    Watcher w;
    w.before = [](ppc::Cpu& c) { EXPECT_EQ(c.dec_mark, 0x7FFFFFFF); };
    m.cpu.recompiler = &w;
    m.cpu.execute(100);
    EXPECT_EQ(m.cpu.dec, 0x80000002u - 25u);
    EXPECT_EQ(m.cpu.pending, 0u);
    EXPECT_EQ(m.cpu.npc, 0x1000u + 400u);
}

// The decrementer at 1, set before the slice or by an mtdec that is its
// first instruction (the tick's phase stays): two ticks take it to -1 at
// the 8th instruction. The same when a watcher steps every instruction.
TEST(PpcSlice, DecrementerInterruptIsTakenWhenEnabled)
{
    for (int k = 0; k < 4; ++k) {
        const bool by_mtdec = k & 1, stepped = k & 2;
        SCOPED_TRACE(testing::Message() << (by_mtdec ? "mtdec" : "before the slice") << (stepped ? ", stepped" : ""));
        Machine m;
        Watcher w;
        if (stepped) m.cpu.recompiler = &w;
        fill_nops(m);
        fill_nops(m, 0x900, 16);
        m.cpu.dec = by_mtdec ? 0x7FFFFFFF : 1;
        if (by_mtdec) {
            m.cpu.gpr[3] = 1;
            m.load(0x1000, {mtspr(22, 3)});
        }
        m.cpu.msr = ppc::kMsrEE;
        m.cpu.npc = 0x1000;
        m.cpu.execute(8);
        EXPECT_EQ(m.cpu.npc, 0x900u);
        EXPECT_EQ(m.cpu.srr0, 0x1020u);
        EXPECT_EQ(m.cpu.srr1, ppc::kMsrEE);
        EXPECT_EQ(m.cpu.msr, 0u);
        EXPECT_EQ(m.cpu.pending, 0u);
    }
}

TEST(PpcSlice, MtdecWithBit31RaisesOnlyFromNonNegative)
{
    struct Case {
        uint32_t dec_before;
        bool raised;
    };
    for (Case c : {Case{5, true}, Case{0x80000010, false}}) {
        Machine m;
        fill_nops(m, 0x900, 16);
        m.cpu.dec = c.dec_before;
        m.cpu.msr = ppc::kMsrEE;
        m.cpu.gpr[3] = 0x80000000;
        m.run({mtspr(22, 3)});
        EXPECT_EQ(m.cpu.npc, c.raised ? 0x900u : 0x1004u) << std::hex << c.dec_before;
        if (c.raised) {
            EXPECT_EQ(m.cpu.srr0, 0x1004u);
        }
        // Written value holds at the end of the slice (the write re-anchored
        // within the tick that was running).
        EXPECT_EQ(m.cpu.dec, 0x80000000u);
    }
}

TEST(PpcSlice, WritesKeepTheTickPhase)
{
    Machine m;
    fill_nops(m);
    // 3 nops, then mtdec (3 cycles into the first 4-cycle tick) and mttbl
    // (just after it): the decrementer still ticks at cycle 4, the time base
    // keeps its phase and has 2 cycles of the next tick.
    m.cpu.gpr[3] = 100;
    m.cpu.gpr[4] = 7;
    m.load(0x100C, {mtspr(22, 3), mtspr(284, 4)});
    m.cpu.npc = 0x1000;
    m.cpu.execute(6);
    EXPECT_EQ(m.cpu.dec, 99u);
    EXPECT_EQ(m.cpu.time_base, 7u);
    EXPECT_EQ(m.cpu.tick_frac, 2);
}

TEST(PpcSlice, TimeBaseAndDecrementerReadLive)
{
    Machine m;
    fill_nops(m);
    m.cpu.time_base = 0x00000001FFFFFFFEull;
    m.cpu.dec = 100;
    m.load(0x1000 + 4 * 8, {mftb(3, 268), mftb(4, 269), mfspr(5, 22), mfspr(6, 284), mfspr(7, 285)});
    m.cpu.npc = 0x1000;
    m.cpu.execute(13);
    EXPECT_EQ(m.cpu.gpr[3], 0x00000000u);  // 8 cycles = 2 ticks: the low word wrapped
    EXPECT_EQ(m.cpu.gpr[4], 2u);
    EXPECT_EQ(m.cpu.gpr[5], 100u - 2u);
    EXPECT_EQ(m.cpu.gpr[6], 0x00000000u);
    EXPECT_EQ(m.cpu.gpr[7], 2u);
}

TEST(PpcSlice, MttbuAdvancesTheLowWord)
{
    // 41 nops (10 whole ticks of 4 cycles and one cycle), then mttbu: the low
    // word takes the 10 ticks that passed, the high word the new value, and
    // the tick's phase is kept (one more tick 3 cycles later).
    Machine m;
    fill_nops(m);
    m.cpu.time_base = 0x0000000500000010ull;
    m.cpu.gpr[3] = 0x1234;
    m.load(0x1000 + 4 * 41, {mtspr(285, 3), mftb(4, 268), mftb(5, 269), nop(), mftb(6, 268)});
    m.cpu.npc = 0x1000;
    m.cpu.execute(46);
    EXPECT_EQ(m.cpu.gpr[4], 0x10u + 10u);
    EXPECT_EQ(m.cpu.gpr[5], 0x1234u);
    EXPECT_EQ(m.cpu.gpr[6], 0x10u + 11u);

    // The same through mtspr 269 (the write number), with the low word
    // carrying out of its 32 bits into nothing: the high word is the value.
    Machine n;
    fill_nops(n);
    n.cpu.time_base = 0x00000005FFFFFFFEull;
    n.cpu.gpr[3] = 0x77;
    n.load(0x1000 + 4 * 8, {mtspr(269, 3), mftb(4, 268), mftb(5, 269)});
    n.cpu.npc = 0x1000;
    n.cpu.execute(11);
    EXPECT_EQ(n.cpu.gpr[4], 0u);
    EXPECT_EQ(n.cpu.gpr[5], 0x77u);
}

TEST(PpcSlice, ClockWorksBeforeConfigure)
{
    // A CPU built and never configured: the time base and decrementer read
    // and write without a division by zero, at the default clock (2 x 2
    // cycles per tick).
    ppc::Cpu cpu{};
    EXPECT_EQ(cpu.read_tb(), 0u);
    EXPECT_EQ(cpu.read_dec(), 0u);
    cpu.write_tbl(5);
    cpu.write_tbu(6);
    cpu.write_dec(7);
    EXPECT_EQ(cpu.read_tb(), 0x0000000600000005ull);
    EXPECT_EQ(cpu.read_dec(), 7u);
    EXPECT_EQ(cpu.tick_period, 4);
    // A multiplier that is not positive keeps a working clock.
    cpu.configure(0x00071202, 0, 66000000, 0);
    EXPECT_GT(cpu.tick_period, 0);
    // It counts as 1: two cycles a tick.
    for (int32_t mult : {0, -3}) {
        cpu.configure(0x00071202, mult, 66000000, 0);
        EXPECT_EQ(cpu.clock_mult, 1) << mult;
        EXPECT_EQ(cpu.tick_period, 2) << mult;
    }
    cpu.configure(0x00071202, 3, 66000000, 0);
    EXPECT_EQ(cpu.tick_period, 6);
}

// A slice starting with no tick period (a state may hold any value there)
// ticks at the configured clock, or at the default one (2 x 2 cycles) when
// the multiplier is not set either.
TEST(PpcSlice, SliceWithoutATickPeriodTicksAtTheClock)
{
    const struct {
        int32_t period, mult, want;
    } cases[] = {{0, 3, 6}, {-4, 3, 6}, {0, 0, 4}, {0, -1, 4}};
    for (const auto& c : cases) {
        Machine m;
        fill_nops(m);
        m.cpu.tick_period = c.period;
        m.cpu.clock_mult = c.mult;
        m.cpu.execute(120);
        EXPECT_FALSE(m.cpu.failed) << m.message();
        EXPECT_EQ(m.cpu.tick_period, c.want) << c.period << " " << c.mult;
        EXPECT_EQ(m.cpu.time_base, uint64_t(120 / c.want)) << c.period << " " << c.mult;
    }
}

// Every SPR that stores a word: mtspr puts it in its register and mfspr
// gives it back.
TEST(PpcSpr, EveryStoredRegisterReadsBackWhatWasWritten)
{
    struct Row {
        int spr;
        uint32_t& (*field)(ppc::Cpu&);
    };
#define KX_SPR(n, f) Row{n, [](ppc::Cpu& c) -> uint32_t& { return c.f; }}
    const Row rows[] = {
        KX_SPR(1, xer),          KX_SPR(8, lr),           KX_SPR(9, ctr),          KX_SPR(18, dsisr),
        KX_SPR(19, dar),         KX_SPR(25, sdr1),        KX_SPR(26, srr0),        KX_SPR(27, srr1),
        KX_SPR(272, sprg[0]),    KX_SPR(273, sprg[1]),    KX_SPR(274, sprg[2]),    KX_SPR(275, sprg[3]),
        KX_SPR(282, ear),        KX_SPR(528, ibat[0]),    KX_SPR(531, ibat[3]),    KX_SPR(535, ibat[7]),
        KX_SPR(536, dbat[0]),    KX_SPR(543, dbat[7]),    KX_SPR(976, tlb_miss[0]), KX_SPR(982, tlb_miss[6]),
        KX_SPR(1008, hid0),      KX_SPR(1009, hid1),      KX_SPR(1011, spr1011),
    };
#undef KX_SPR
    for (const Row& r : rows) {
        Machine m;
        const uint32_t value = 0x5A000000u | uint32_t(r.spr);
        m.cpu.gpr[3] = value;
        m.step(mtspr(r.spr, 3));
        EXPECT_EQ(r.field(m.cpu), value) << "SPR " << r.spr;
        m.step(mfspr(4, r.spr));
        EXPECT_EQ(m.cpu.gpr[4], value) << "SPR " << r.spr;
        EXPECT_FALSE(m.cpu.failed) << m.message();
    }
}

// mtsr and mfsr name a segment register in the instruction; mtsrin and
// mfsrin by the top four bits of rB.
TEST(PpcSpr, SegmentRegistersByNumberAndByAddress)
{
    Machine m;
    m.cpu.gpr[3] = 0xAAAA0005;
    m.cpu.gpr[4] = 0xBBBB000F;
    m.cpu.gpr[5] = 0xA0FFFFFF;  // segment 10
    m.cpu.gpr[6] = 0xCCCC000A;
    m.cpu.gpr[7] = 0xF0000000;  // segment 15
    m.cpu.gpr[8] = 0x5FFFFFFF;  // segment 5
    m.run({x_form(31, 3, 5, 0, 210),     // mtsr 5, r3
           x_form(31, 4, 15, 0, 210),    // mtsr 15, r4
           x_form(31, 6, 0, 5, 242),     // mtsrin r6, r5
           x_form(31, 9, 10, 0, 595),    // mfsr r9, 10
           x_form(31, 10, 0, 7, 659),    // mfsrin r10, r7
           x_form(31, 11, 0, 8, 659)});  // mfsrin r11, r8
    EXPECT_FALSE(m.cpu.failed) << m.message();
    for (int i = 0; i < 16; ++i) {
        const uint32_t want = i == 5 ? 0xAAAA0005u : i == 15 ? 0xBBBB000Fu : i == 10 ? 0xCCCC000Au : 0u;
        EXPECT_EQ(m.cpu.sr[i], want) << "SR" << i;
    }
    EXPECT_EQ(m.cpu.gpr[9], 0xCCCC000Au);
    EXPECT_EQ(m.cpu.gpr[10], 0xBBBB000Fu);
    EXPECT_EQ(m.cpu.gpr[11], 0xAAAA0005u);
}

TEST(PpcSpr, TableQuirks)
{
    Machine m;
    m.cpu.gpr[3] = 0x12345678;
    m.run({mtspr(287, 3)});
    EXPECT_EQ(m.cpu.pvr, 0x00071202u);
    EXPECT_FALSE(m.cpu.failed);

    m.run({mtspr(1010, 3)});
    EXPECT_EQ(m.cpu.iabr, 0x12345678u);
    EXPECT_FALSE(m.cpu.failed);

    m.cpu.gpr[4] = 77;
    m.run({mfspr(4, 1010)});
    EXPECT_TRUE(m.cpu.failed);
    EXPECT_EQ(m.message(), "mfspr from unknown SPR 000003F2 at PC 00001000");
    EXPECT_EQ(m.cpu.gpr[4], 0u);

    m.cpu.reset();
    m.cpu.msr = 0;
    m.run({mfspr(4, 268)});
    EXPECT_EQ(m.message(), "mfspr from unknown SPR 0000010C at PC 00001000");

    m.cpu.reset();
    m.cpu.msr = 0;
    m.run({mtspr(1, 3), mfspr(5, 1), mtspr(530, 3), mfspr(6, 530), mtspr(980, 3), mfspr(7, 980)});
    EXPECT_FALSE(m.cpu.failed);
    EXPECT_EQ(m.cpu.xer, 0x12345678u);
    EXPECT_EQ(m.cpu.ibat[2], 0x12345678u);
    EXPECT_EQ(m.cpu.tlb_miss[4], 0x12345678u);
    EXPECT_EQ(m.cpu.gpr[5] & m.cpu.gpr[6] & m.cpu.gpr[7], 0x12345678u);

    m.run({mtspr(1020, 3)});
    EXPECT_EQ(m.message(), "mtspr to unknown SPR 000003FC at PC 00001000");

    // The numbers just outside the BATs and the TLB miss registers.
    for (int spr : {527, 544, 975, 983}) {
        for (bool to : {true, false}) {
            Machine n;
            n.cpu.gpr[3] = 0x12345678;
            n.run({to ? mtspr(spr, 3) : mfspr(4, spr)});
            char want[64];
            std::snprintf(want, sizeof want, "%s unknown SPR %08X at PC 00001000", to ? "mtspr to" : "mfspr from",
                          unsigned(spr));
            EXPECT_EQ(n.message(), want);
        }
    }
}

TEST(PpcInterrupts, ExternalStaysPendingAndIsTakenAgainInRfi)
{
    Machine m;
    fill_nops(m);
    m.load(0x500, {rfi()});
    m.cpu.msr = ppc::kMsrEE;
    m.cpu.set_irq_line(true);
    EXPECT_EQ(m.cpu.npc, 0x500u);
    EXPECT_EQ(m.cpu.srr0, 0x1000u);
    EXPECT_EQ(m.cpu.srr1, ppc::kMsrEE);
    EXPECT_EQ(m.cpu.pending, ppc::kIrqExternal);
    m.cpu.execute(1);  // rfi restores EE and the line is still high
    EXPECT_EQ(m.cpu.npc, 0x500u);
    EXPECT_EQ(m.cpu.srr0, 0x1000u);
    EXPECT_EQ(m.cpu.msr, 0u);

    m.cpu.set_irq_line(false);
    m.cpu.execute(1);
    EXPECT_EQ(m.cpu.npc, 0x1000u);
    EXPECT_EQ(m.cpu.msr, ppc::kMsrEE);
}

TEST(PpcInterrupts, RfiChecksItsOwnTargetWhenItTakesAnInterrupt)
{
    // rfi to a target outside memory with EE in SRR1 and the line high: the
    // interrupt is taken inside rfi (SRR0 = the target) and the target is
    // still reported, not the vector that npc holds by then.
    Machine m;
    m.cpu.srr0 = 0x00900000;
    m.cpu.srr1 = ppc::kMsrEE;
    m.cpu.pending = ppc::kIrqExternal;
    m.step(rfi());
    EXPECT_TRUE(m.cpu.failed);
    EXPECT_EQ(m.message(), "PC out of bounds: 00900000 at PC 00001000");
    EXPECT_EQ(m.cpu.srr0, 0x00900000u);
    EXPECT_EQ(m.cpu.npc, 0x500u);

    // A good target with the interrupt taken does not fail.
    Machine n;
    n.cpu.srr0 = 0x2003;
    n.cpu.srr1 = ppc::kMsrEE;
    n.cpu.pending = ppc::kIrqExternal;
    n.step(rfi());
    EXPECT_FALSE(n.cpu.failed);
    EXPECT_EQ(n.cpu.srr0, 0x2000u);
    EXPECT_EQ(n.cpu.npc, 0x500u);
}

TEST(PpcInterrupts, ExternalIsTakenBeforeTheDecrementer)
{
    // Both pending when EE comes on: external first (and it stays pending,
    // level-sensitive); the decrementer waits for the next opening.
    Machine m;
    m.cpu.set_irq_line(true);
    m.cpu.pending |= ppc::kIrqDecrementer;
    m.cpu.set_msr(ppc::kMsrEE);
    EXPECT_EQ(m.cpu.npc, 0x500u);
    EXPECT_EQ(m.cpu.pending, ppc::kIrqExternal | ppc::kIrqDecrementer);
    // The line drops; the next EE opening takes the decrementer.
    m.cpu.set_irq_line(false);
    m.cpu.set_msr(ppc::kMsrEE);
    EXPECT_EQ(m.cpu.npc, 0x900u);
    EXPECT_EQ(m.cpu.pending, 0u);
    // System management comes after both.
    m.cpu.pending = ppc::kIrqSystemManagement | ppc::kIrqDecrementer;
    m.cpu.set_msr(ppc::kMsrEE);
    EXPECT_EQ(m.cpu.npc, 0x900u);
    EXPECT_EQ(m.cpu.pending, ppc::kIrqSystemManagement);
}

// A slice looks at what is pending before its first instruction: an
// interrupt left pending with EE set (as a loaded state may hold it) is
// taken at once, and the slice runs from its vector.
TEST(PpcInterrupts, SliceStartTakesWhatIsPending)
{
    struct Case {
        uint32_t msr, pending;
        uint32_t npc, srr0, pending_after;  // after one instruction
    };
    const Case cases[] = {
        {ppc::kMsrEE, ppc::kIrqExternal, 0x504, 0x1000, ppc::kIrqExternal},
        {ppc::kMsrEE, ppc::kIrqDecrementer, 0x904, 0x1000, 0},
        {0, ppc::kIrqExternal, 0x1004, 0, ppc::kIrqExternal},
    };
    for (const Case& c : cases) {
        Machine m;
        fill_nops(m);
        m.load(0x500, {nop()});
        m.load(0x900, {nop()});
        m.cpu.msr = c.msr;
        m.cpu.pending = c.pending;
        m.cpu.execute(1);
        EXPECT_FALSE(m.cpu.failed) << m.message();
        EXPECT_EQ(m.cpu.npc, c.npc) << "pending " << c.pending << ", MSR " << c.msr;
        EXPECT_EQ(m.cpu.srr0, c.srr0) << "pending " << c.pending << ", MSR " << c.msr;
        EXPECT_EQ(m.cpu.pending, c.pending_after) << "pending " << c.pending << ", MSR " << c.msr;
    }
}

TEST(PpcInterrupts, VectorsFollowMsrIp)
{
    for (uint32_t ip : {0u, ppc::kMsrIP}) {
        Machine m;
        m.cpu.msr = ppc::kMsrEE | ip;
        m.cpu.set_irq_line(true);
        EXPECT_EQ(m.cpu.npc, (ip ? 0xFFF00000u : 0u) + 0x500u);
        EXPECT_EQ(m.cpu.msr, ip);
    }
}

TEST(PpcInterrupts, ExceptionMsrKeepsAndClearsTheRightBits)
{
    Machine m;
    m.cpu.msr = 0x0000FF72 | 0x00020000 | 0x00001000;  // many bits set, TGPR, ME
    m.step(sc());
    EXPECT_EQ(m.cpu.srr0, 0x1004u);
    EXPECT_EQ(m.cpu.srr1, (0x0000FF72u | 0x00021000u) & 0x0000FF73u);
    EXPECT_EQ(m.cpu.msr, (0x0000FF72u | 0x00021000u) & 0xFFFA10CCu);
    EXPECT_EQ(m.cpu.npc, 0xFFF00C00u);  // IP was among the bits kept
}

// SRR1 takes MSR bits 16-23, 25-27 and 30-31 (0x0000FF73) on every
// interrupt and clears the rest (0xFFFF008C); a program interrupt for a trap
// then sets bit 14 (0x00020000). The MSRs hold every bit but ILE and LE
// (which would take the interrupt into little-endian mode), or only the
// dropped ones with EE.
TEST(PpcInterrupts, Srr1KeepsOnlyItsMsrBitsOnEveryInterrupt)
{
    enum Kind { system_call, trap, external, decrementer, system_management };
    struct Row {
        const char* what;
        Kind kind;
        uint32_t msr;
        uint32_t srr1;
    };
    const Row rows[] = {
        {"sc, every bit", system_call, 0xFFFEFFFE, 0x0000FF72},
        {"sc, the dropped bits", system_call, 0xFFFE008C, 0},
        {"sc, bits 16-23 and 30", system_call, 0x0000FF02, 0x0000FF02},
        {"trap, every bit", trap, 0xFFFEFFFE, 0x0002FF72},
        {"trap, the dropped bits", trap, 0xFFFC008C, 0x00020000},
        {"external, every bit", external, 0xFFFEFFFE, 0x0000FF72},
        {"external, the dropped bits and EE", external, 0xFFFE808C, 0x00008000},
        {"decrementer, every bit", decrementer, 0xFFFEFFFE, 0x0000FF72},
        {"system management, the dropped bits and EE", system_management, 0xFFFE808C, 0x00008000},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Machine m;
        m.cpu.msr = r.msr;
        switch (r.kind) {
        case system_call:
            m.step(sc());
            break;
        case trap:
            m.cpu.gpr[3] = 5;
            m.step(twi(4, 3, 5));
            break;
        case external:
            m.cpu.set_irq_line(true);
            break;
        case decrementer:
            m.cpu.pending = ppc::kIrqDecrementer;
            m.cpu.set_msr(r.msr);
            break;
        case system_management:
            m.cpu.pending = ppc::kIrqSystemManagement;
            m.cpu.set_msr(r.msr);
            break;
        }
        EXPECT_FALSE(m.cpu.failed) << m.message();
        EXPECT_EQ(m.cpu.srr1, r.srr1) << std::hex << m.cpu.srr1;
    }
}

TEST(PpcInterrupts, TrapSavesItsOwnAddress)
{
    Machine m;
    m.cpu.gpr[3] = 5;
    m.step(twi(4, 3, 5));  // trap if equal
    EXPECT_EQ(m.cpu.npc, 0x700u);
    EXPECT_EQ(m.cpu.srr0, 0x1000u);
    EXPECT_EQ(m.cpu.srr1 & 0x00020000u, 0x00020000u);

    Machine n;
    n.cpu.gpr[3] = 5;
    n.step(twi(0x18, 3, 5));  // signed < or >: not taken
    EXPECT_EQ(n.cpu.npc, 0x1004u);
}

TEST(PpcInterrupts, LineRaisedInsideABusStoreIsTakenWithinTheInstruction)
{
    Machine m;
    fill_nops(m, 0x500, 4);
    m.bus.irq_address = 0xF0000000;
    m.cpu.msr = ppc::kMsrEE;
    m.cpu.gpr[4] = 0xF0000010;
    m.run({stwu(3, 4, -16), nop()}, 2);
    EXPECT_EQ(m.cpu.srr0, 0x1004u);
    EXPECT_EQ(m.cpu.gpr[4], 0xF0000000u);  // the update still happened
    EXPECT_EQ(m.cpu.npc, 0x504u);          // the handler ran next
}

TEST(PpcFailure, FirstMessageStaysAndTheInstructionFinishes)
{
    Machine m;
    m.cpu.gpr[3] = 0x1;  // LE
    m.run({mtmsr(3), 0});
    EXPECT_TRUE(m.cpu.failed);
    EXPECT_EQ(m.cpu.msr, 1u);
    EXPECT_EQ(m.message(), "little-endian mode, MSR 00000001 at PC 00001000");
    EXPECT_EQ(m.cpu.cycles_total, 1u);

    m.cpu.fail("later", 5);
    EXPECT_EQ(m.message(), "little-endian mode, MSR 00000001 at PC 00001000");

    // A failed CPU runs nothing and time stands still.
    const uint64_t tb = m.cpu.time_base;
    m.cpu.execute(100);
    EXPECT_EQ(m.cpu.cycles_total, 1u);
    EXPECT_EQ(m.cpu.time_base, tb);
    EXPECT_EQ(m.cpu.npc, 0x1004u);
}

TEST(PpcFailure, BranchOutOfBoundsStillWritesItsTarget)
{
    Machine m;
    m.cpu.lr = 0x00800000;
    m.run({bclr(20, 0), nop()});
    EXPECT_TRUE(m.cpu.failed);
    EXPECT_EQ(m.cpu.npc, 0x00800000u);
    EXPECT_EQ(m.message(), "PC out of bounds: 00800000 at PC 00001000");
    EXPECT_EQ(m.cpu.cycles_total, 1u);
}

TEST(PpcFailure, RunningOffTheEndOfRamFails)
{
    Machine m;
    m.load(0x7FFFFC, {nop()});
    m.cpu.npc = 0x7FFFFC;
    m.cpu.execute(10);
    EXPECT_TRUE(m.cpu.failed);
    EXPECT_EQ(m.message(), "PC out of bounds: 00800000 at PC 007FFFFC");
    EXPECT_EQ(m.cpu.cycles_total, 1u);
}

// The ROM image runs at its first word as at its last, whether a branch
// leads there or a slice starts there.
TEST(PpcFailure, TheRomImageRunsFromEndToEnd)
{
    for (uint32_t target : {ppc::kRomBase, 0xFFFFFFFCu}) {
        Machine m;
        m.load(target, {li(3, 7)});
        m.run({b(int32_t(target), false, true)}, 2);
        EXPECT_FALSE(m.cpu.failed) << std::hex << target << " " << m.message();
        EXPECT_EQ(m.cpu.gpr[3], 7u) << std::hex << target;
        EXPECT_EQ(m.cpu.cycles_total, 2u) << std::hex << target;

        Machine n;
        n.load(target, {li(3, 7)});
        n.cpu.npc = target;
        n.cpu.execute(1);
        EXPECT_FALSE(n.cpu.failed) << std::hex << target << " " << n.message();
        EXPECT_EQ(n.cpu.gpr[3], 7u) << std::hex << target;
    }
}

TEST(PpcFailure, CheckPcBounds)
{
    struct Case {
        uint32_t address;
        bool inside;
    };
    for (Case c : {Case{0, true}, Case{0x007FFFFC, true}, Case{0x00800000, false}, Case{0xFF7FFFFC, false},
                   Case{0xFF800000, true}, Case{0xFFFFFFFC, true}, Case{0x80000000, false}}) {
        Machine m;
        EXPECT_EQ(m.cpu.check_pc(c.address), c.inside) << std::hex << c.address;
        EXPECT_EQ(m.cpu.failed, !c.inside) << std::hex << c.address;
    }
}

TEST(PpcFailure, SliceStartingOutsideMemoryFails)
{
    Machine m;
    m.cpu.npc = 0x40000000;
    m.cpu.execute(10);
    EXPECT_TRUE(m.cpu.failed);
    EXPECT_EQ(m.cpu.cycles_total, 0u);
    EXPECT_NE(m.message().find("PC out of bounds: 40000000"), std::string::npos);
}

TEST(PpcFailure, InvalidOpcodesFail)
{
    for (uint32_t op : {0u, 1u, 2u, 4u, 5u, 6u, 9u, 22u, 30u, 56u, 57u, 58u, 60u, 61u, 62u}) {
        Machine m;
        m.step(op << 26 | 0x1234);
        EXPECT_TRUE(m.cpu.failed) << op;
        char expect[64];
        std::snprintf(expect, sizeof expect, "invalid instruction %08X at PC 00001000", op << 26 | 0x1234);
        EXPECT_EQ(m.message(), expect);
    }
}

TEST(PpcReset, KeepsRegistersAndResetsControl)
{
    Machine m;
    m.cpu.gpr[5] = 55;
    m.cpu.fpr[2] = 0x4000000000000000ull;
    m.cpu.cr[3] = 4;
    m.cpu.xer = 0x20000000;
    m.cpu.lr = 1;
    m.cpu.ctr = 2;
    m.cpu.sprg[1] = 9;
    m.cpu.ibat[0] = 3;
    m.cpu.pending = 7;
    m.cpu.failed = true;
    m.cpu.cycles_left = m.cpu.cycles_budget = 100;
    m.cpu.reset();
    EXPECT_EQ(m.cpu.gpr[5], 55u);
    EXPECT_EQ(m.cpu.fpr[2], 0x4000000000000000ull);
    EXPECT_EQ(m.cpu.cr[3], 4);
    EXPECT_EQ(m.cpu.xer, 0x20000000u);
    EXPECT_EQ(m.cpu.lr, 1u);
    EXPECT_EQ(m.cpu.ctr, 2u);
    EXPECT_EQ(m.cpu.sprg[1], 9u);
    EXPECT_EQ(m.cpu.ibat[0], 3u);
    EXPECT_EQ(m.cpu.pending, 0u);
    EXPECT_FALSE(m.cpu.failed);
    EXPECT_EQ(m.cpu.npc, 0xFFF00100u);
    EXPECT_EQ(m.cpu.msr, 0x40u);
    EXPECT_EQ(m.cpu.hid0, 1u);
    EXPECT_EQ(m.cpu.dec, 0xFFFFFFFFu);
    EXPECT_EQ(m.cpu.cycles_left, 0);
    EXPECT_EQ(m.cpu.cycles_budget, 0);
}

TEST(PpcMemory, FastPathsAndBusAccesses)
{
    Machine m;
    m.bus.put32(0x2000, 0x11223344);
    m.bus.put32(0x7FFFFC, 0xAABBCCDD);
    m.cpu.gpr[4] = 0x2000;
    m.cpu.gpr[5] = 0x7FFFFF;
    // The byte and halfword accesses at 0x800000, the first address past
    // RAM, go to the bus (which reads all ones there).
    m.run({lhz(3, 4, 1), lwz(6, 4, 2), d_form(34, 7, 5, 0), lfd(1, 5, -7), stfd(1, 5, -7), d_form(34, 8, 5, 1),
           stb(3, 5, 1), lhz(9, 5, 1)});
    EXPECT_FALSE(m.cpu.failed) << m.message();
    EXPECT_EQ(m.cpu.gpr[3], 0x2233u);
    EXPECT_EQ(m.cpu.gpr[6], 0x33440000u);
    EXPECT_EQ(m.cpu.gpr[7], 0xDDu);  // lbz at 0x7FFFFF: RAM directly
    EXPECT_EQ(m.cpu.gpr[8], 0xFFu);
    EXPECT_EQ(m.cpu.gpr[9], 0xFFFFu);
    const std::vector<BusAccess> expect = {
        {'r', 16, 0x2001, 0x2233},        {'r', 32, 0x2002, 0x33440000}, {'r', 64, 0x7FFFF8, 0xAABBCCDD},
        {'w', 64, 0x7FFFF8, 0xAABBCCDD}, {'r', 8, 0x800000, 0xFF},      {'w', 8, 0x800000, 0x33},
        {'r', 16, 0x800000, 0xFFFF},
    };
    EXPECT_EQ(m.bus.log, expect);
    EXPECT_EQ(m.cpu.fpr[1], 0xAABBCCDDull);
}

TEST(PpcMemory, RamStoresIntoCompiledWordsAreReported)
{
    Machine m;
    Watcher w;
    std::vector<uint8_t> map(0x1000 / 4);
    map[0x800 / 4] = 1;
    map[0x804 / 4] = 1;
    map[0x80C / 4] = 1;
    w.code_size = 0x1000;
    w.code_map = map.data();
    m.cpu.recompiler = &w;
    m.cpu.gpr[4] = 0x800;
    m.cpu.gpr[5] = 0x1000;  // beyond code_size: never reported
    m.cpu.fpr[1] = 0x1122334455667788ull;
    m.load(0x2000, {stb(3, 4, 3), stw(3, 4, 8), stfd(1, 4, 0), stw(3, 5, 0), stw(3, 4, 0x11), d_form(44, 3, 4, 0xE)});
    m.cpu.npc = 0x2000;
    m.cpu.execute(6);
    EXPECT_EQ(w.written, (std::vector<uint32_t>{0x803, 0x800, 0x804, 0x80E}));  // the last one by sth
    EXPECT_EQ(m.bus.get32(0x800), 0x11223344u);
    EXPECT_EQ(m.bus.get32(0x804), 0x55667788u);
    // The misaligned store went to the bus, which reports for itself.
    ASSERT_EQ(m.bus.log.size(), 1u);
    EXPECT_EQ(m.bus.log[0].address, 0x811u);
}

// Each field of the state its own value.
void fill_every_field(ppc::Cpu& c)
{
    for (int i = 0; i < 32; i++) {
        c.gpr[i] = 0x100 + uint32_t(i);
        c.fpr[i] = uint64_t(0x200 + i) << 32 | uint32_t(0x300 + i);
    }
    for (int i = 0; i < 8; i++) c.cr[i] = uint8_t(i + 1);
    c.xer = 0x401;
    c.lr = 0x402;
    c.ctr = 0x403;
    c.msr = 0x404;
    c.npc = 0x405;
    c.srr0 = 0x406;
    c.srr1 = 0x407;
    c.dec = 0x408;
    c.time_base = 0x0000040A00000409ull;
    c.fpscr = 0x40B;
    for (int i = 0; i < 4; i++) c.sprg[i] = 0x40C + uint32_t(i);
    c.hid0 = 0x410;
    c.hid1 = 0x411;
    c.pending = 5;
    c.tick_frac = 3;
}

// Every field in its word.
TEST(PpcState, DumpLayout)
{
    Machine m;
    ppc::Cpu& c = m.cpu;
    fill_every_field(c);
    uint32_t out[128];
    std::fill(std::begin(out), std::end(out), 0xDEADBEEF);
    c.dump_state(out);
    uint32_t want[128] = {};
    for (int i = 0; i < 32; i++) {
        want[i] = 0x100 + uint32_t(i);
        want[32 + 2 * i] = 0x200 + uint32_t(i);
        want[33 + 2 * i] = 0x300 + uint32_t(i);
    }
    want[96] = 0x12345678;
    for (int i = 0; i < 17; i++) want[97 + i] = 0x401 + uint32_t(i);  // xer to hid1
    want[117] = 5;
    want[118] = 3;
    for (int i = 0; i < 128; i++) EXPECT_EQ(out[i], want[i]) << "word " << i;
}

// Power-on zeroes every register but the processor version, HID1 and the
// clock, then resets.
TEST(PpcState, ColdStartZeroesTheRegisters)
{
    Machine m;
    ppc::Cpu& c = m.cpu;
    fill_every_field(c);
    c.pvr = 0x00081401;
    c.ibat[0] = 3;
    c.failed = true;
    // The registers outside the dump that a saved state keeps.
    uint32_t* const kept[] = {&c.spr1011, &c.sdr1, &c.dsisr, &c.dar, &c.ear, &c.iabr, &c.tlb_miss[6], &c.ibat[7],
                              &c.dbat[0], &c.dbat[7], &c.sr[0], &c.sr[15], &c.reserved, &c.reserve_addr};
    for (uint32_t* r : kept) *r = 0x77;
    const int32_t period = c.tick_period;
    c.cold_start();
    uint32_t out[128];
    c.dump_state(out);
    uint32_t want[128] = {};
    want[100] = 0x40;         // msr
    want[101] = 0xFFF00100;   // npc
    want[104] = 0xFFFFFFFF;   // dec
    want[112] = 1;            // hid0
    want[113] = 0x411;        // hid1 kept
    for (int i = 0; i < 128; i++) EXPECT_EQ(out[i], want[i]) << "word " << i;
    EXPECT_EQ(c.pvr, 0x00081401u);
    EXPECT_EQ(c.ibat[0], 0u);
    for (size_t i = 0; i < std::size(kept); ++i) EXPECT_EQ(*kept[i], 0u) << "kept field " << i;
    EXPECT_FALSE(c.failed);
    EXPECT_EQ(c.tick_period, period);
    EXPECT_EQ(c.bus, &m.bus);
}

TEST(PpcDecode, OneTableForEveryReader)
{
    const ppc::DecodeTable& t = ppc::decode_table;
    EXPECT_STREQ(t.decode(addi(1, 2, 3)).name, "addi");
    EXPECT_STREQ(t.decode(x_form(31, 1, 2, 3, 540)).name, "and");
    EXPECT_STREQ(t.decode(x_form(31, 1, 2, 3, 778)).name, "addo");
    EXPECT_TRUE(t.decode(x_form(31, 1, 2, 3, 310)).flags & ppc::kFormInvalid);
    EXPECT_TRUE(t.decode(x_form(31, 1, 2, 3, 523)).flags & ppc::kFormInvalid);  // mulhwu with OE
    // A-forms ignore frC in the slot; fdivs with frC set is invalid.
    EXPECT_STREQ(t.decode(a_form(59, 1, 2, 3, 4, 25)).name, "fmuls");
    EXPECT_TRUE(t.decode(a_form(59, 1, 2, 3, 4, 18)).flags & ppc::kFormInvalid);
    EXPECT_STREQ(t.decode(a_form(63, 1, 2, 3, 4, 23)).name, "fsel");
    EXPECT_TRUE(t.decode(a_form(63, 1, 2, 3, 4, 21)).flags & ppc::kFormInvalid);
    EXPECT_TRUE(t.decode(bc(20, 0, 8)).flags & ppc::kFormBranch);
    EXPECT_TRUE(t.decode(stwu(1, 1, -16)).flags & ppc::kFormUpdate);
    // Which forms read memory, write it, and use the floating registers.
    const struct {
        uint32_t w;
        bool load, store, fp;
    } uses[] = {
        {d_form(32, 3, 1, 8), true, false, false},       // lwz
        {stwu(1, 1, -16), false, true, false},           // stwu
        {d_form(48, 3, 1, 8), true, false, true},        // lfs
        {d_form(54, 3, 1, 8), false, true, true},        // stfd
        {x_form(31, 3, 1, 2, 535), true, false, true},   // lfsx
        {x_form(31, 3, 1, 2, 727), false, true, true},   // stfdx
        {a_form(63, 1, 2, 3, 0, 21), false, false, true},  // fadd
        {x_form(31, 1, 2, 3, 540), false, false, false},   // and
    };
    for (const auto& u : uses) {
        const uint32_t f = t.decode(u.w).flags;
        SCOPED_TRACE(t.decode(u.w).name);
        EXPECT_EQ((f & ppc::kFormLoad) != 0, u.load);
        EXPECT_EQ((f & ppc::kFormStore) != 0, u.store);
        EXPECT_EQ((f & ppc::kFormFloat) != 0, u.fp);
    }
    EXPECT_EQ(ppc::rotate_mask[31][0], 0x80000001u);
    EXPECT_EQ(ppc::rotate_mask[0][31], 0xFFFFFFFFu);
    EXPECT_EQ(ppc::fpscr_field_mask[0x81], 0xF000000Fu);
}

}  // namespace
