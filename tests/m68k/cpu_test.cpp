// The 68000 beyond what a user-mode reference can show: the supervisor
// state, exception frames, interrupts, STOP, the debt between runs and the
// clock periods of the timing tables.
#include <gtest/gtest.h>

#include "m68k/machine.h"

namespace {

using kxtest::Machine;

TEST(Reset, LoadsStackAndPcAndEntersSupervisorStateAtMask7)
{
    Machine m;
    EXPECT_EQ(m.cpu.r[15], Machine::stack);
    EXPECT_EQ(m.cpu.pc, Machine::code);
    EXPECT_EQ(m.cpu.sr(), 0x2700);
    // A second reset: 40 clock periods, and the registers but A7 stay.
    m.cpu.r[0] = 0x1234;
    m.cpu.set_sr(0x0000);
    m.cpu.reset();
    EXPECT_EQ(m.step(), 40);
    EXPECT_EQ(m.cpu.sr(), 0x2700);
    EXPECT_EQ(m.cpu.r[0], 0x1234u);
    EXPECT_EQ(m.cpu.ssp(), Machine::stack);
}

TEST(Supervisor, StackPointersSwapWithTheSBit)
{
    Machine m;
    m.cpu.r[8] = 0x8000;
    m.load({0x4E60,             // move a0,usp
            0x4E69,             // move usp,a1
            0x46FC, 0x0000,     // move #0,sr: to the user state
            0x4E71});
    m.step();
    m.step();
    EXPECT_EQ(m.cpu.r[9], 0x8000u);
    m.step();
    EXPECT_EQ(m.cpu.flag_s, 0u);
    EXPECT_EQ(m.cpu.r[15], 0x8000u);
    EXPECT_EQ(m.cpu.ssp(), Machine::stack);
}

// Each supervisor-only instruction in the user state: vector 8, the frame
// holds the instruction's own address and the user SR.
TEST(Supervisor, PrivilegedInstructionsTrapInTheUserState)
{
    const std::vector<std::vector<uint16_t>> programs = {
        {0x46C0},          // move d0,sr
        {0x4E60},          // move a0,usp
        {0x4E73},          // rte
        {0x4E72, 0x2000},  // stop
        {0x4E70},          // reset
        {0x027C, 0x0000},  // andi #,sr
        {0x007C, 0x0000},  // ori #,sr
        {0x0A7C, 0x0000},  // eori #,sr
    };
    for (const auto& program : programs) {
        Machine m;
        m.cpu.set_sr(0x0015);
        m.cpu.r[15] = 0x9000;
        for (size_t i = 0; i < program.size(); ++i) m.bus.set_word(Machine::code + 2 * static_cast<uint32_t>(i), program[i]);
        m.cpu.pc = Machine::code;
        EXPECT_EQ(m.step(), 34) << std::hex << program[0];
        EXPECT_EQ(m.cpu.pc, Machine::handler(8)) << std::hex << program[0];
        EXPECT_EQ(m.cpu.sr() & 0x2000, 0x2000);
        EXPECT_EQ(m.bus.word(Machine::stack - 6), 0x0015);
        EXPECT_EQ(m.bus.lng(Machine::stack - 4), Machine::code);
        EXPECT_EQ(m.cpu.usp(), 0x9000u);
    }
}

struct Trap {
    const char* name;
    std::vector<uint16_t> program;
    uint32_t d0, d1;
    int vector;
    bool pc_after;  // the frame's PC is the next instruction (else this one)
    int cycles;
};

class Exceptions : public testing::TestWithParam<Trap> {};

TEST_P(Exceptions, TakeTheirVectorWithTheRightFrame)
{
    const Trap& t = GetParam();
    Machine m;
    m.cpu.r[0] = t.d0;
    m.cpu.r[1] = t.d1;
    m.cpu.set_sr(0x2704 | 0x02);
    for (size_t i = 0; i < t.program.size(); ++i) m.bus.set_word(Machine::code + 2 * static_cast<uint32_t>(i), t.program[i]);
    m.cpu.pc = Machine::code;
    EXPECT_EQ(m.step(), t.cycles);
    EXPECT_EQ(m.cpu.pc, Machine::handler(t.vector));
    EXPECT_EQ(m.cpu.r[15], Machine::stack - 6);
    EXPECT_EQ(m.bus.lng(Machine::stack - 4), Machine::code + (t.pc_after ? 2 * static_cast<uint32_t>(t.program.size()) : 0));
    EXPECT_EQ(m.bus.word(Machine::stack - 6) & 0xFF00, 0x2700);
    EXPECT_EQ(m.cpu.flag_t, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, Exceptions,
    testing::Values(Trap{"illegal", {0x4AFC}, 0, 0, 4, false, 34},
                    Trap{"undefined", {0x4E7A}, 0, 0, 4, false, 34},    // movec is a 68010 instruction
                    Trap{"bfextu", {0xE9C0, 0x0000}, 0, 0, 4, false, 34},  // bit fields are 68020
                    // Forms that qemu -cpu m68000 runs as a later 68k does, but
                    // that the 68000 manual does not list: EXTB.L (68020), MOVE
                    // from CCR (68010), CMPI and TST on PC-relative or address
                    // register operands (68020).
                    Trap{"extb_l", {0x49C0}, 0, 0, 4, false, 34},
                    Trap{"move_from_ccr", {0x42C0}, 0, 0, 4, false, 34},
                    Trap{"cmpi_pc_relative", {0x0C7A, 0x0001, 0x0010}, 0, 0, 4, false, 34},
                    Trap{"tst_w_an", {0x4A48}, 0, 0, 4, false, 34},
                    Trap{"tst_l_pc_relative", {0x4ABA, 0x0010}, 0, 0, 4, false, 34},
                    Trap{"line_a", {0xA123}, 0, 0, 10, false, 34},
                    Trap{"line_f", {0xF200}, 0, 0, 11, false, 34},
                    Trap{"trap5", {0x4E45}, 0, 0, 37, true, 34},
                    Trap{"trapv", {0x4E76}, 0, 0, 7, true, 34},
                    Trap{"divu_zero", {0x80C1}, 100, 0, 5, true, 38},
                    Trap{"divs_zero_imm", {0x81FC, 0x0000}, 100, 0, 5, true, 42},
                    Trap{"chk_negative", {0x4181}, 0xFFFF, 5, 6, true, 40},
                    Trap{"chk_above", {0x4181}, 6, 5, 6, true, 40}),
    [](const testing::TestParamInfo<Trap>& info) { return std::string(info.param.name); });

TEST(Exceptions, ChkSetsNForANegativeRegisterAndClearsItAboveTheBound)
{
    Machine m;
    m.load({0x4181, 0x4181});
    m.cpu.r[0] = 0x8000;
    m.cpu.r[1] = 5;
    m.step();
    EXPECT_EQ(m.cpu.flag_n, 1u);
    m.cpu.pc = Machine::code;
    m.cpu.r[0] = 9;
    m.step();
    EXPECT_EQ(m.cpu.flag_n, 0u);
}

TEST(Exceptions, DivideOverflowLeavesTheRegisterAndSetsV)
{
    Machine m;
    // divs d1,d0 with 0x80000000 / -1, and divu with a quotient of 17 bits
    m.load({0x81C1, 0x80C1});
    m.cpu.r[0] = 0x80000000;
    m.cpu.r[1] = 0xFFFF;
    m.step();
    EXPECT_EQ(m.cpu.r[0], 0x80000000u);
    EXPECT_EQ(m.cpu.flag_v, 1u);
    EXPECT_EQ(m.cpu.flag_c, 0u);
    m.cpu.r[0] = 0x10000;
    m.cpu.r[1] = 1;
    m.step();
    EXPECT_EQ(m.cpu.r[0], 0x10000u);
    EXPECT_EQ(m.cpu.flag_v, 1u);
}

TEST(AddressError, OddDataAccessBuildsTheGroupZeroFrame)
{
    Machine m;
    m.cpu.r[8] = 0x3001;
    m.load({0x3210});  // move.w (a0),d1
    EXPECT_EQ(m.step(), 50);
    EXPECT_EQ(m.cpu.pc, Machine::handler(3));
    EXPECT_EQ(m.cpu.r[15], Machine::stack - 14);
    const uint32_t sp = m.cpu.r[15];
    EXPECT_EQ(m.bus.word(sp), 0x10 | 0x08 | 5);   // read, not an instruction, supervisor data
    EXPECT_EQ(m.bus.lng(sp + 2), 0x3001u);         // the access address
    EXPECT_EQ(m.bus.word(sp + 6), 0x3210);         // the instruction register
    EXPECT_EQ(m.bus.word(sp + 8), 0x2700);         // SR
    EXPECT_EQ(m.bus.lng(sp + 10), Machine::code + 2);
}

TEST(AddressError, JumpToAnOddAddressFaultsAsAnInstructionFetch)
{
    Machine m;
    m.cpu.set_sr(0x0000);
    m.cpu.r[15] = 0x9000;
    m.cpu.r[8] = 0x2001;
    m.load({0x4ED0});  // jmp (a0)
    m.step();
    EXPECT_EQ(m.cpu.pc, Machine::handler(3));
    const uint32_t sp = m.cpu.r[15];
    EXPECT_EQ(m.bus.word(sp), 0x10 | 2);  // read, instruction, user program
    EXPECT_EQ(m.bus.lng(sp + 2), 0x2001u);
    EXPECT_EQ(m.bus.word(sp + 8), 0x0000);
}

TEST(AddressError, WritesAndLongsAreCaughtAndAFaultDuringTheFrameHalts)
{
    Machine m;
    m.cpu.r[8] = 0x3003;
    m.cpu.r[0] = 0x11223344;
    m.load({0x2080});  // move.l d0,(a0)
    m.step();
    EXPECT_EQ(m.bus.word(m.cpu.r[15]), 0x08 | 5);  // a write, supervisor data
    EXPECT_EQ(m.bus.lng(0x3002), 0u);              // nothing reached memory

    // An odd supervisor stack turns the next address error into a double fault.
    Machine h;
    h.cpu.r[8] = 0x3001;
    h.cpu.r[15] = 0x9001;
    h.load({0x3210, 0x4E71});
    h.step();
    EXPECT_TRUE(h.cpu.halted);
    h.cpu.icount = 1000;
    h.cpu.run();
    EXPECT_EQ(h.cpu.icount, 0);
    EXPECT_TRUE(h.cpu.halted);
    h.cpu.reset();
    h.bus.set_long(0, Machine::stack);
    h.step();
    EXPECT_FALSE(h.cpu.halted);
}

TEST(Rte, RestoresSrAndPcAndReturnsToTheUserState)
{
    Machine m;
    m.cpu.other_sp = 0x9000;
    m.cpu.r[15] = Machine::stack - 6;
    m.bus.set_word(Machine::stack - 6, 0x001F);
    m.bus.set_long(Machine::stack - 4, 0x1234);
    m.load({0x4E73});
    EXPECT_EQ(m.step(), 20);
    EXPECT_EQ(m.cpu.pc, 0x1234u);
    EXPECT_EQ(m.cpu.sr(), 0x001F);
    EXPECT_EQ(m.cpu.r[15], 0x9000u);
    EXPECT_EQ(m.cpu.ssp(), Machine::stack);
}

TEST(Trace, TakesVector9AfterEachInstructionWhileTIsSet)
{
    Machine m;
    m.load({0x7001, 0x7002});  // moveq #1,d0; moveq #2,d0
    m.cpu.set_sr(0xA700);
    EXPECT_EQ(m.step(), 4 + 34);
    EXPECT_EQ(m.cpu.r[0], 1u);
    EXPECT_EQ(m.cpu.pc, Machine::handler(9));
    EXPECT_EQ(m.bus.lng(m.cpu.r[15] + 2), Machine::code + 2);
    EXPECT_EQ(m.bus.word(m.cpu.r[15]), 0xA700);
    EXPECT_EQ(m.cpu.flag_t, 0u);
}

// An instruction that is not executed (undefined, line A or F, privileged
// in the user state) takes its own exception and no trace after it: one
// frame, 34 clock periods, the frame holding the traced SR.
struct Untraced {
    const char* name;
    uint16_t opcode;
    uint16_t sr;
    int vector;
};

class TraceSkips : public testing::TestWithParam<Untraced> {};

TEST_P(TraceSkips, InstructionsThatAreNotExecuted)
{
    const Untraced& t = GetParam();
    Machine m;
    m.load({t.opcode, 0x4E71});
    m.cpu.set_sr(t.sr);
    if (!(t.sr & 0x2000)) m.cpu.r[15] = 0x9000;  // the user stack
    EXPECT_EQ(m.step(), 34);
    EXPECT_EQ(m.cpu.pc, Machine::handler(t.vector));
    EXPECT_EQ(m.cpu.ssp(), Machine::stack - 6) << "one frame, not two";
    EXPECT_EQ(m.bus.word(Machine::stack - 6), t.sr);
    EXPECT_EQ(m.bus.lng(Machine::stack - 4), Machine::code);
    EXPECT_EQ(m.cpu.flag_t, 0u);
}

INSTANTIATE_TEST_SUITE_P(Trace, TraceSkips,
                         testing::Values(Untraced{"illegal", 0x4AFC, 0xA700, 4},
                                         Untraced{"undefined", 0x4E7A, 0xA700, 4},
                                         Untraced{"line_a", 0xA000, 0xA700, 10},
                                         Untraced{"line_f", 0xF000, 0xA700, 11},
                                         Untraced{"user_move_to_sr", 0x46C0, 0x8000, 8},
                                         Untraced{"user_stop", 0x4E72, 0x8000, 8}),
                         [](const testing::TestParamInfo<Untraced>& info) { return std::string(info.param.name); });

// A forced exception (TRAP) is processed first; the trace follows it and
// returns to the trap handler's first instruction.
TEST(Trace, AForcedExceptionIsTracedAfterItsOwnFrame)
{
    Machine m;
    m.load({0x4E45, 0x4E71});  // trap #5
    m.cpu.set_sr(0xA700);
    EXPECT_EQ(m.step(), 34 + 34);
    EXPECT_EQ(m.cpu.pc, Machine::handler(9));
    EXPECT_EQ(m.cpu.r[15], Machine::stack - 12);
    EXPECT_EQ(m.bus.word(Machine::stack - 12), 0x2700) << "the trace frame: T already cleared by the trap";
    EXPECT_EQ(m.bus.lng(Machine::stack - 10), Machine::handler(37));
    EXPECT_EQ(m.bus.word(Machine::stack - 6), 0xA700) << "the trap frame";
    EXPECT_EQ(m.bus.lng(Machine::stack - 4), Machine::code + 2);
}

// STOP with T set when it begins: the trace exception ends the stop, and the
// processor goes on with the trace handler.
TEST(Trace, ATracedStopResumesAtTheTraceHandler)
{
    Machine m;
    m.load({0x4E72, 0x2000,  // stop #0x2000 (T cleared by the new SR)
            0x7007});        // moveq #7,d0
    m.cpu.set_sr(0xA700);
    EXPECT_EQ(m.step(), 4 + 34);
    EXPECT_FALSE(m.cpu.stopped);
    EXPECT_EQ(m.cpu.pc, Machine::handler(9));
    EXPECT_EQ(m.bus.word(m.cpu.r[15]), 0x2000) << "the SR that STOP loaded";
    EXPECT_EQ(m.bus.lng(m.cpu.r[15] + 2), Machine::code + 4);
    // The handler runs: its NOPs, not an idle budget.
    m.cpu.icount = 8;
    m.cpu.run();
    EXPECT_EQ(m.cpu.pc, Machine::handler(9) + 4);
    EXPECT_EQ(m.cpu.debt, 0);
}

TEST(Interrupts, AboveTheMaskAreAcknowledgedThroughCpuSpaceAndAutovectored)
{
    Machine m;
    std::vector<int> acked;
    std::function<void(int)> hook = [&](int level) { acked.push_back(level); };
    m.cpu.irq_ack_hook = &hook;
    m.load({0x4E71, 0x4E71, 0x4E71});
    m.cpu.set_sr(0x2200);
    m.cpu.set_input(2, 1);  // at the mask: waits
    EXPECT_EQ(m.step(), 4);
    EXPECT_TRUE(acked.empty());
    m.cpu.set_input(3, 1);
    EXPECT_EQ(m.step(), 44);
    ASSERT_EQ(acked, std::vector<int>{3});
    ASSERT_EQ(m.bus.acks.size(), 1u);
    EXPECT_EQ((m.bus.acks[0] >> 1) & 7, 3u);
    EXPECT_EQ(m.cpu.pc, Machine::handler(24 + 3));
    EXPECT_EQ(m.cpu.sr(), 0x2300);
    EXPECT_EQ(m.bus.word(m.cpu.r[15]), 0x2200);
    EXPECT_EQ(m.bus.lng(m.cpu.r[15] + 2), Machine::code + 2);
    // Still asserted, but now at the mask: no second acknowledge.
    m.step();
    EXPECT_EQ(acked.size(), 1u);
}

TEST(Interrupts, AVectorNumberFromTheAcknowledgeIsUsed)
{
    Machine m;
    m.bus.ack_vector = [](int) { return 0x40; };
    m.load({0x4E71});
    m.cpu.set_sr(0x2000);
    m.cpu.set_input(4, 1);
    m.step();
    EXPECT_EQ(m.cpu.pc, Machine::handler(0x40));
}

TEST(Interrupts, TheHighestAssertedLineIsTheRequestedLevel)
{
    Machine m;
    m.load({0x4E71, 0x4E71, 0x4E71, 0x4E71});
    m.cpu.set_sr(0x2400);
    m.cpu.set_input(3, 1);
    m.cpu.set_input(5, 1);
    m.cpu.set_input(5, 0);
    m.cpu.set_input(0, 0);
    m.cpu.set_input(9, 1);  // ignored
    EXPECT_EQ(m.step(), 4);  // level 3 under mask 4
    m.cpu.set_input(5, 1);
    m.cpu.set_input(3, 0);
    m.step();
    EXPECT_EQ(m.cpu.pc, Machine::handler(24 + 5));
    // state 2 (or any value but 1) releases
    m.cpu.set_sr(0x2000);
    m.cpu.set_input(5, 2);
    m.cpu.pc = Machine::code;
    EXPECT_EQ(m.step(), 4);
}

TEST(Interrupts, Level7IsTakenOnItsEdgeEvenAtMask7)
{
    Machine m;
    std::vector<int> acked;
    std::function<void(int)> hook = [&](int level) { acked.push_back(level); };
    m.cpu.irq_ack_hook = &hook;
    m.load({0x4E71});
    m.cpu.set_input(32, 1);
    EXPECT_EQ(m.step(), 44);
    EXPECT_EQ(m.cpu.pc, Machine::handler(31));
    EXPECT_EQ(m.cpu.sr() & 0x0700, 0x0700);
    // Held: not taken again at mask 7.
    EXPECT_EQ(m.step(), 4);
    EXPECT_EQ(m.step(), 4);
    // Released and asserted again (through line 7 this time): a new edge.
    m.cpu.set_input(32, 0);
    m.cpu.set_input(7, 1);
    EXPECT_EQ(m.step(), 44);
    EXPECT_EQ(acked, (std::vector<int>{32, 7}));
}

TEST(Stop, IdlesThroughTheBudgetUntilAnInterruptAboveTheMask)
{
    Machine m;
    m.load({0x4E72, 0x2100,  // stop #0x2100
            0x7007});        // moveq #7,d0
    m.bus.put(Machine::handler(25), {0x4E73});  // level 1: rte
    m.bus.put(Machine::handler(26), {0x4E73});  // level 2: rte
    EXPECT_EQ(m.step(), 4);
    EXPECT_TRUE(m.cpu.stopped);
    EXPECT_EQ(m.cpu.sr(), 0x2100);
    m.cpu.icount = 5000;
    m.cpu.run();
    EXPECT_EQ(m.cpu.icount, 0);
    EXPECT_EQ(m.cpu.debt, 0);
    EXPECT_EQ(m.cpu.pc, Machine::code + 4);
    m.cpu.set_input(1, 1);  // at the mask: still stopped
    m.cpu.icount = 100;
    m.cpu.run();
    EXPECT_TRUE(m.cpu.stopped);
    m.cpu.set_input(1, 0);
    // The line is level-held: this device drops it when acknowledged.
    std::function<void(int)> ack = [&](int level) { m.cpu.set_input(level, 0); };
    m.cpu.irq_ack_hook = &ack;
    m.cpu.set_input(2, 1);
    m.cpu.icount = 44 + 20 + 4;  // interrupt, rte, moveq
    m.cpu.run();
    EXPECT_FALSE(m.cpu.stopped);
    EXPECT_EQ(m.cpu.r[0], 7u);
    EXPECT_EQ(m.cpu.pc, Machine::code + 6);
    EXPECT_EQ(m.cpu.sr(), 0x2100);
}

TEST(Debt, AnOvershootIsPaidByTheNextRun)
{
    Machine m;
    // divu d1,d0 (140), then moveqs (4 each)
    m.load({0x80C1, 0x7001, 0x7002, 0x7003, 0x7004});
    m.cpu.r[0] = 100;
    m.cpu.r[1] = 7;
    m.cpu.debt = 0;
    m.cpu.icount = 10;
    m.cpu.run();
    EXPECT_EQ(m.cpu.icount, 0);
    EXPECT_EQ(m.cpu.debt, 130);
    // A budget of 1 with the debt left: nothing runs, the debt shrinks by one.
    m.cpu.icount = 1;
    m.cpu.run();
    EXPECT_EQ(m.cpu.icount, 0);
    EXPECT_EQ(m.cpu.debt, 129);
    EXPECT_EQ(m.cpu.pc, Machine::code + 2);
    // 129 + 8 cycles: the debt, then two moveqs exactly.
    m.cpu.icount = 137;
    m.cpu.run();
    EXPECT_EQ(m.cpu.debt, 0);
    EXPECT_EQ(m.cpu.r[0], 2u);
}

TEST(Hooks, TheInstructionHookSeesEachInstructionsAddress)
{
    Machine m;
    std::vector<uint32_t> seen;
    std::function<void(uint32_t)> hook = [&](uint32_t pc) { seen.push_back(pc); };
    m.cpu.instruction_hook = &hook;
    m.load({0x7001, 0x203C, 0x1234, 0x5678, 0x4E71});
    m.cpu.icount = 4 + 12 + 4;
    m.cpu.run();
    EXPECT_EQ(seen, (std::vector<uint32_t>{0x1000, 0x1002, 0x1008}));
}

TEST(Bus, BytesUseTheirHalfOfTheWordAndLongsAreTwoWords)
{
    Machine m;
    m.cpu.r[8] = 0x3001;
    m.cpu.r[0] = 0xAB;
    m.load({0x1080,   // move.b d0,(a0)
            0x1210}); // move.b (a0),d1
    m.step();
    EXPECT_EQ(m.bus.last_mask, 0x00FF);
    EXPECT_EQ(m.bus.mem[0x3001], 0xAB);
    EXPECT_EQ(m.bus.mem[0x3000], 0x00);
    m.step();
    EXPECT_EQ(m.cpu.r[1] & 0xFF, 0xABu);
    EXPECT_EQ(m.bus.last_mask, 0x00FF);
}

// Clock periods from the timing tables, one instruction at a time.
struct Timing {
    const char* name;
    std::vector<uint16_t> program;
    int cycles;
    uint32_t d0 = 0, d1 = 0;
    uint16_t ccr = 0;
};

class Cycles : public testing::TestWithParam<Timing> {};

TEST_P(Cycles, MatchTheTimingTables)
{
    const Timing& t = GetParam();
    Machine m;
    m.cpu.r[0] = t.d0;
    m.cpu.r[1] = t.d1;
    m.cpu.r[8] = 0x3000;
    m.cpu.r[9] = 0x3100;
    m.cpu.r[14] = 0x3200;
    m.cpu.set_sr(static_cast<uint16_t>(0x2700 | t.ccr));
    // rte and rts find a return address
    m.bus.set_long(Machine::stack, 0x00002000);
    m.bus.set_long(Machine::stack + 4, 0x00002000);
    m.bus.set_word(0x3000, 0x2700);
    for (size_t i = 0; i < t.program.size(); ++i) m.bus.set_word(Machine::code + 2 * static_cast<uint32_t>(i), t.program[i]);
    m.cpu.pc = Machine::code;
    EXPECT_EQ(m.step(), t.cycles);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Cycles,
    testing::Values(
        Timing{"moveq", {0x7005}, 4},
        Timing{"move_l_dd", {0x2200}, 4},
        Timing{"move_w_ind_d", {0x3210}, 8},
        Timing{"move_l_postinc_postinc", {0x22D8}, 20},
        Timing{"move_w_predec_d", {0x3220}, 10},
        Timing{"move_l_pc_disp_d", {0x203A, 0x0100}, 16},
        Timing{"move_l_pc_index_d", {0x203B, 0x0000}, 18},
        Timing{"move_l_disp_index", {0x23A8, 0x0004, 0x0002}, 30},
        Timing{"move_b_imm_absl", {0x13FC, 0x0012, 0x0000, 0x3000}, 20},
        Timing{"move_w_d_predec", {0x3300}, 8},
        Timing{"add_l_dd", {0xD280}, 8},
        Timing{"and_l_dd", {0xC280}, 8},
        Timing{"or_l_ind_d", {0x8290}, 14},
        Timing{"and_l_imm_d", {0xC2BC, 0, 1}, 16},
        Timing{"add_l_ind_d", {0xD290}, 14},
        Timing{"add_l_imm_d", {0xD2BC, 0, 1}, 16},
        Timing{"add_w_d_ind", {0xD350}, 12},
        Timing{"adda_w_d", {0xD2C0}, 8},
        Timing{"adda_l_ind", {0xD3D0}, 14},
        Timing{"cmp_l_dd", {0xB280}, 6},
        Timing{"cmpa_w", {0xB2C0}, 6},
        Timing{"addi_l_d", {0x0680, 0, 1}, 16},
        Timing{"andi_l_d", {0x0280, 0, 1}, 14},
        Timing{"cmpi_l_d", {0x0C80, 0, 1}, 14},
        Timing{"addi_w_ind", {0x0650, 1}, 16},
        Timing{"cmpi_w_ind", {0x0C50, 1}, 12},
        Timing{"addq_w_a", {0x5248}, 8},
        Timing{"addq_l_d", {0x5280}, 8},
        Timing{"addq_b_ind", {0x5210}, 12},
        Timing{"lsl_l_8", {0xE188}, 24},
        Timing{"asr_w_by_d1", {0xE260}, 12, 0, 3},
        Timing{"roxl_mem", {0xE5D0}, 12},
        Timing{"mulu_ffff", {0xC0C1}, 70, 3, 0xFFFF},
        Timing{"mulu_zero", {0xC0C1}, 38, 3, 0},
        Timing{"muls_zero", {0xC1C1}, 38, 3, 0},
        Timing{"muls_5555", {0xC1C1}, 70, 3, 0x5555},
        Timing{"divu", {0x80C1}, 140, 100, 7},
        Timing{"divs", {0x81C1}, 158, 100, 7},
        Timing{"beq_s_taken", {0x6702}, 10, 0, 0, 0x04},
        Timing{"beq_s_not_taken", {0x6702}, 8},
        Timing{"beq_w_not_taken", {0x6700, 0x0004}, 12},
        Timing{"bra_w", {0x6000, 0x0004}, 10},
        Timing{"bsr_s", {0x6102}, 18},
        Timing{"dbf_loops", {0x51C8, 0xFFFE}, 10, 5},
        Timing{"dbf_expires", {0x51C8, 0xFFFE}, 14, 0},
        Timing{"dbt", {0x50C8, 0xFFFE}, 12},
        Timing{"jmp_ind", {0x4ED0}, 8},
        Timing{"jmp_disp", {0x4EE8, 0x0004}, 10},
        Timing{"jmp_index", {0x4EF0, 0x0000}, 14},
        Timing{"jmp_absw", {0x4EF8, 0x2000}, 10},
        Timing{"jmp_absl", {0x4EF9, 0x0000, 0x2000}, 12},
        Timing{"jmp_pc_disp", {0x4EFA, 0x0002}, 10},
        Timing{"jmp_pc_index", {0x4EFB, 0x0000}, 14},
        Timing{"jsr_ind", {0x4E90}, 16},
        Timing{"jsr_disp", {0x4EA8, 0x0004}, 18},
        Timing{"jsr_index", {0x4EB0, 0x0000}, 22},
        Timing{"jsr_absw", {0x4EB8, 0x2000}, 18},
        Timing{"jsr_absl", {0x4EB9, 0x0000, 0x2000}, 20},
        Timing{"jsr_pc_disp", {0x4EBA, 0x0002}, 18},
        Timing{"jsr_pc_index", {0x4EBB, 0x0000}, 22},
        Timing{"rts", {0x4E75}, 16},
        Timing{"rte", {0x4E73}, 20},
        Timing{"rtr", {0x4E77}, 20},
        Timing{"lea_index", {0x43F0, 0x0002}, 12},
        Timing{"pea_ind", {0x4850}, 12},
        Timing{"movem_l_4_to_predec", {0x48E7, 0xF000}, 40},
        Timing{"movem_w_2_from_postinc", {0x4C98, 0x0003}, 20},
        Timing{"movem_l_2_from_absl", {0x4CF9, 0x0003, 0x0000, 0x3000}, 36},
        Timing{"movem_w_1_from_pc_disp", {0x4CBA, 0x0001, 0x0100}, 20},
        Timing{"movem_w_1_from_index", {0x4CB0, 0x0001, 0x0000}, 22},
        Timing{"clr_l_d", {0x4280}, 6},
        Timing{"clr_w_ind", {0x4250}, 12},
        Timing{"neg_l_d", {0x4480}, 6},
        Timing{"st_d", {0x50C0}, 6},
        Timing{"sf_d", {0x51C0}, 4},
        Timing{"tas_d", {0x4AC0}, 4},
        Timing{"tas_ind", {0x4AD0}, 18},
        Timing{"btst_imm_d", {0x0800, 3}, 10},
        Timing{"bset_d_d", {0x03C0}, 8},
        Timing{"bclr_imm_ind", {0x0890, 1}, 16},
        Timing{"btst_d_ind", {0x0310}, 8},
        Timing{"exg", {0xC141}, 6},
        Timing{"swap", {0x4840}, 4},
        Timing{"ext_w", {0x4880}, 4},
        Timing{"link", {0x4E56, 0xFFFC}, 16},
        Timing{"unlk", {0x4E5E}, 12},
        Timing{"nop", {0x4E71}, 4},
        Timing{"move_to_sr", {0x46C0}, 12, 0x2700},
        Timing{"move_from_sr_d", {0x40C0}, 6},
        Timing{"move_from_sr_ind", {0x40D0}, 12},
        Timing{"move_to_ccr_imm", {0x44FC, 0x0000}, 16},
        Timing{"andi_to_sr", {0x027C, 0x2700}, 20},
        Timing{"abcd_d", {0xC101}, 6},
        Timing{"abcd_mem", {0xC109}, 18},
        Timing{"cmpm_l", {0xB388}, 20},
        Timing{"addx_l_mem", {0xD388}, 30},
        Timing{"movep_l_to_mem", {0x01C8, 0x0000}, 24},
        Timing{"movep_w_to_reg", {0x0108, 0x0000}, 16},
        Timing{"chk_in_bounds", {0x4181}, 10, 1, 5},
        Timing{"reset", {0x4E70}, 132},
        Timing{"stop", {0x4E72, 0x2700}, 4},
        Timing{"nbcd_d", {0x4800}, 6},
        Timing{"not_l_ind", {0x4690}, 20}),
    [](const testing::TestParamInfo<Timing>& info) { return std::string(info.param.name); });

TEST(Decode, TheTableIsBuiltOnceAndSharedByEveryCore)
{
    kxtest::FlatBus a, b;
    m68k::Cpu x(a), y(b);
    x.start();
    y.start();
    EXPECT_EQ(x.table, y.table);
    EXPECT_EQ(x.table, m68k::decode_table());
}

}  // namespace

namespace {

TEST(Reset, AnOddInitialPcHalts)
{
    kxtest::FlatBus bus;
    bus.set_long(0, 0x10000);
    bus.set_long(4, 0x1001);
    m68k::Cpu cpu(bus);
    cpu.start();
    cpu.reset();
    cpu.icount = 100;
    cpu.run();
    EXPECT_TRUE(cpu.halted);
    EXPECT_EQ(cpu.icount, 0);
}

// The generated reference program on our core alone, so that the sanitizers
// watch every instruction form run (the comparison with qemu is a separate,
// slower test).
TEST(GuestProgram, TheReferenceCasesRunToTheirExitOnOurCore)
{
    std::string error;
    kxtest::GuestRun run = kxtest::run_guest(REFERENCE_ELF, 500'000'000, error);
    EXPECT_TRUE(run.exited) << error << " exception " << run.exception;
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.exception, -1);
    EXPECT_GT(run.out.size(), 100'000u);
}

}  // namespace
