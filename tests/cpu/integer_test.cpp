// Integer, branch and system instructions where the CPU chooses among the
// architecture's options: carries and overflows at the edges, division by
// zero, shifts past 31, wrapped rotate masks, strings, reservations,
// branch forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "cpu/asm.h"
#include "cpu/machine.h"

namespace {

using namespace kxtest::ppcasm;
using kxtest::BusAccess;
using kxtest::Machine;

// CA is the carry. OV tells whether the last overflow-recording instruction overflowed. SO is
// sticky: it is set along with OV but stays when a later result fits, so the addo case that starts
// with OV and SO and adds 1 to 1 ends with SO alone.
constexpr uint32_t CA = ppc::kXerCA, OV = ppc::kXerOV, SO = ppc::kXerSO;

// One instruction with rD = r3, rA = r4, rB = r5.
struct ArithCase {
    // Also becomes the test's name in gtest, so it must be unique within the table and hold only
    // letters, digits and underscores.
    const char* name;
    uint32_t word;
    // Loaded into r4, r5 and XER before the step. Immediate and one-operand forms don't read b,
    // and their rows give it as 0.
    uint32_t a, b, xer_in;
    // Expected r3 and the expected whole of XER, so a flag the instruction must leave alone has to
    // be repeated here.
    uint32_t d, xer_out;
    // CR field 0 as four bits: 8 is less than, 4 greater than, 2 equal, and 1 a copy of SO. An
    // expected 8 | 1 is thus a negative result with SO set.
    int cr0;  // -1: not looked at
};

// OE lies directly above the nine-bit extended opcode, so within the ten-bit field it is worth
// 512: addo is 266 | 512 = 778. rc adds the record bit, which makes the instruction set CR0.
constexpr uint32_t xo(uint32_t x, bool o = false, bool rc = false) { return x_form(31, 3, 4, 5, x | (o ? 512 : 0), rc); }
// Logical and shift instructions carry their source in the first register slot and their
// destination in the second, the reverse of the arithmetic forms. Swapping the two numbers here
// keeps the operand in r4 and the result in r3, so one test body serves both. The shift count
// comes from r5, of which six bits count: 63 shifts everything out, while 64 acts as 0.
constexpr uint32_t xl(uint32_t x, bool rc = false) { return x_form(31, 4, 3, 5, x, rc); }  // rS = r4, rA = r3

class PpcArith : public testing::TestWithParam<ArithCase> {};

TEST_P(PpcArith, Result)
{
    const ArithCase& c = GetParam();
    Machine m;
    // A marker that no row expects as its result, so an instruction that fails to write r3, or
    // writes another register, is noticed.
    m.cpu.gpr[3] = 0xDEADBEEF;
    m.cpu.gpr[4] = c.a;
    m.cpu.gpr[5] = c.b;
    m.cpu.xer = c.xer_in;
    m.step(c.word);
    EXPECT_FALSE(m.cpu.failed) << m.message();
    EXPECT_EQ(m.cpu.gpr[3], c.d) << std::hex << m.cpu.gpr[3];
    // Comparing the whole register also catches flags changed by mistake: addo of 0x7FFFFFFF and 1
    // starts with CA set and must add OV and SO without clearing it.
    EXPECT_EQ(m.cpu.xer, c.xer_out) << std::hex << m.cpu.xer;
    if (c.cr0 >= 0) {
        EXPECT_EQ(m.cpu.cr[0], c.cr0);
    }
}

// Subtraction is ~a + b + carry, so CA set means no borrow: subfc of 7 from 7 gives 0 with CA, 8
// from 7 gives all ones without it. subfme adds ~a, all ones and CA, so a of 0xFFFFFFFF gives
// 0xFFFFFFFF, or 0 with a carry out. Arithmetic right shifts set CA only when a negative value
// loses one bits: 0xFFFFFFF1 by 4 does, 0xFFFFFF00 by 8 does not. Where a signed quotient is
// undefined, this CPU returns the dividend's sign spread over the word: 0 for 5 / 0, all ones for
// -5 / 0.
INSTANTIATE_TEST_SUITE_P(
    Edges, PpcArith,
    testing::Values(
        ArithCase{"subfme_all_ones_no_carry", xo(232), 0xFFFFFFFF, 0, 0, 0xFFFFFFFF, 0, -1},
        ArithCase{"subfme_all_ones_carry", xo(232), 0xFFFFFFFF, 0, CA, 0, CA, -1},
        ArithCase{"addme_zero_no_carry", xo(234), 0, 0, 0, 0xFFFFFFFF, 0, -1},
        ArithCase{"addme_zero_carry", xo(234), 0, 0, CA, 0, CA, -1},
        ArithCase{"addme_overflow", xo(234, true), 0x80000000, 0, 0, 0x7FFFFFFF, CA | OV | SO, -1},
        ArithCase{"addze_carry_out", xo(202, false, true), 0xFFFFFFFF, 0, CA, 0, CA, 2},
        ArithCase{"subfze_zero_carry", xo(200), 0, 0, CA, 0, CA, -1},
        ArithCase{"adde_chain", xo(138), 0xFFFFFFFF, 0, CA, 0, CA, -1},
        ArithCase{"subfe_borrow", xo(136), 1, 1, 0, 0xFFFFFFFF, 0, -1},
        ArithCase{"subfc_equal_sets_ca", xo(8), 7, 7, 0, 0, CA, -1},
        ArithCase{"subfc_borrow_clears_ca", xo(8), 8, 7, CA, 0xFFFFFFFF, 0, -1},
        ArithCase{"addc_carry", xo(10), 0x80000000, 0x80000000, 0, 0, CA, -1},
        ArithCase{"addo_overflow_keeps_ca", xo(266, true, true), 0x7FFFFFFF, 1, CA, 0x80000000, CA | OV | SO, 8 | 1},
        ArithCase{"addo_clears_ov_keeps_so", xo(266, true), 1, 1, OV | SO, 2, SO, -1},
        ArithCase{"subfo_overflow", xo(40, true), 1, 0x80000000, 0, 0x7FFFFFFF, OV | SO, -1},
        ArithCase{"nego_min", xo(104, true, true), 0x80000000, 0, 0, 0x80000000, OV | SO, 8 | 1},
        ArithCase{"neg_zero", xo(104, false, true), 0, 0, SO, 0, SO, 2 | 1},
        ArithCase{"mullwo_overflow", xo(235, true), 0x10000, 0x10000, 0, 0, OV | SO, -1},
        ArithCase{"mullwo_negative_fits", xo(235, true), 0xFFFFFFFF, 0x80000000, OV, 0x80000000, OV | SO, -1},
        ArithCase{"mullwo_fits", xo(235, true), 0xFFFFFFFF, 5, OV | SO, 0xFFFFFFFB, SO, -1},
        ArithCase{"mulhw", xo(75, false, true), 0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 0, 2},
        ArithCase{"mulhwu", xo(11, false, true), 0xFFFFFFFF, 0xFFFFFFFF, 0, 0xFFFFFFFE, 0, 8},
        ArithCase{"divw_min_by_minus_one", xo(491), 0x80000000, 0xFFFFFFFF, 0, 0xFFFFFFFF, 0, -1},
        ArithCase{"divwo_min_by_minus_one", xo(491, true), 0x80000000, 0xFFFFFFFF, 0, 0xFFFFFFFF, OV | SO, -1},
        ArithCase{"divw_positive_by_zero", xo(491), 5, 0, 0, 0, 0, -1},
        ArithCase{"divw_negative_by_zero", xo(491), 0xFFFFFFFB, 0, 0, 0xFFFFFFFF, 0, -1},
        ArithCase{"divwo_by_zero", xo(491, true, true), 5, 0, 0, 0, OV | SO, 2 | 1},
        ArithCase{"divwo_clears_ov", xo(491, true), 0xFFFFFFF9, 2, OV | SO, 0xFFFFFFFD, SO, -1},
        ArithCase{"divwu_by_zero", xo(459), 5, 0, 0, 0, 0, -1},
        ArithCase{"divwuo_by_zero", xo(459, true), 5, 0, 0, 0, OV | SO, -1},
        ArithCase{"divwu", xo(459, true), 0xFFFFFFFF, 2, OV, 0x7FFFFFFF, 0, -1},
        ArithCase{"srawi_zero_count_no_carry", x_form(31, 4, 3, 0, 824), 0xFFFFFFFF, 0, CA, 0xFFFFFFFF, 0, -1},
        ArithCase{"srawi_shifts_out_ones", x_form(31, 4, 3, 4, 824), 0xFFFFFFF1, 0, 0, 0xFFFFFFFF, CA, -1},
        ArithCase{"srawi_positive_no_carry", x_form(31, 4, 3, 4, 824), 0x7FFFFFFF, 0, 0, 0x07FFFFFF, 0, -1},
        ArithCase{"sraw_by_40", xl(792), 0x80000000, 40, 0, 0xFFFFFFFF, CA, -1},
        ArithCase{"sraw_positive_by_40", xl(792), 0x7FFFFFFF, 40, CA, 0, 0, -1},
        ArithCase{"sraw_negative_exact", xl(792), 0xFFFFFF00, 8, CA, 0xFFFFFFFF, 0, -1},
        ArithCase{"slw_by_32", xl(24), 0xFFFFFFFF, 32, 0, 0, 0, -1},
        ArithCase{"slw_by_63", xl(24), 0xFFFFFFFF, 63, 0, 0, 0, -1},
        ArithCase{"slw_by_64_is_0", xl(24), 0x1, 64, 0, 1, 0, -1},
        ArithCase{"srw_by_33", xl(536), 0xFFFFFFFF, 33, 0, 0, 0, -1},
        ArithCase{"cntlzw_zero", xl(26, true), 0, 0, SO, 32, SO, 4 | 1},
        ArithCase{"cntlzw_top_bit", xl(26, true), 0x80000000, 0, 0, 0, 0, 2},
        ArithCase{"extsb", xl(954, true), 0x80, 0, 0, 0xFFFFFF80, 0, 8},
        ArithCase{"extsh", xl(922), 0x12348000, 0, 0, 0xFFFF8000, 0, -1},
        ArithCase{"and_oe_encoding", x_form(31, 4, 3, 5, 540, 1), 0xF0F0, 0xFF00, 0, 0xF000, 0, 4},
        ArithCase{"rlwinm_wrapped_mask", rlwinm(3, 4, 0, 31, 0), 0xFFFFFFFF, 0, 0, 0x80000001, 0, -1},
        ArithCase{"rlwinm_rotate", rlwinm(3, 4, 8, 0, 31, 1), 0x12345678, 0, 0, 0x34567812, 0, 4},
        ArithCase{"rlwnm_uses_low_5_bits", 23u << 26 | 4u << 21 | 3u << 16 | 5u << 11 | 0u << 6 | 31u << 1, 0x80000001,
                  36, 0, 0x00000018, 0, -1},
        ArithCase{"subfic_carry", d_form(8, 3, 4, 5), 5, 0, 0, 0, CA, -1},
        ArithCase{"subfic_borrow", d_form(8, 3, 4, 5), 6, 0, CA, 0xFFFFFFFF, 0, -1},
        ArithCase{"subfic_negative_imm", d_form(8, 3, 4, 0xFFFF), 0, 0, 0, 0xFFFFFFFF, CA, -1},
        ArithCase{"addic_dot", d_form(13, 3, 4, 0xFFFF), 1, 0, SO, 0, CA | SO, 2 | 1},
        ArithCase{"mulli", d_form(7, 3, 4, 0xFFFE), 0x40000000, 0, 0, 0x80000000, 0, -1},
        ArithCase{"addis_ra0", addis(3, 0, -1), 9, 0, 0, 0xFFFF0000, 0, -1},
        ArithCase{"andis_dot", d_form(29, 4, 3, 0x8000), 0xFFFFFFFF, 0, 0, 0x80000000, 0, 8}),
    [](const testing::TestParamInfo<ArithCase>& i) { return std::string(i.param.name); });

TEST(PpcCompare, FieldsAndSummaryOverflow)
{
    Machine m;
    // The same bits are -1 when signed and the largest value when unsigned, so each pair of
    // compares must give opposite orders against 1.
    m.cpu.gpr[4] = 0xFFFFFFFF;
    m.cpu.gpr[5] = 1;
    // A compare copies SO into the lowest bit of its field, hence the | 1 in each expectation
    // below.
    m.cpu.xer = SO;
    // The target field's number fills the upper three bits of the five-bit register slot, so field
    // 7 is written 7 << 2. The lowest bit of that slot is L.
    m.run({x_form(31, 7 << 2, 4, 5, 0), x_form(31, 6 << 2, 4, 5, 32), d_form(11, 5 << 2, 4, 0xFFFF),
           d_form(10, 1 << 2 | 1, 4, 0xFFFF)});  // the L bit is ignored
    EXPECT_EQ(m.cpu.cr[7], 8 | 1);  // -1 < 1 signed
    EXPECT_EQ(m.cpu.cr[6], 4 | 1);  // 0xFFFFFFFF > 1 unsigned
    // The signed immediate 0xFFFF is extended to -1 and so equals r4. The unsigned compare below
    // extends it with zeros instead.
    EXPECT_EQ(m.cpu.cr[5], 2 | 1);
    EXPECT_EQ(m.cpu.cr[1], 4 | 1);  // 0xFFFFFFFF > 0xFFFF unsigned
}

TEST(PpcConditionRegister, MoveFieldsAndBits)
{
    Machine m;
    m.cpu.gpr[4] = 0x12345678;
    m.cpu.set_cr_word(0xABCDEF01);
    // The mask 0x80 selects field 0 alone, so only the top digit changes, from A to the 1 that
    // leads r4.
    m.run({mtcrf(0x80, 4), mfcr(3)});
    EXPECT_EQ(m.cpu.gpr[3], 0x1BCDEF01u);

    // crxor 0,0,0 clears; cror 31, 1, 2; crandc 5, 4, 5
    m.cpu.set_cr_word(0x6C000000);
    // 0x6C000000 puts 0110 in field 0 and 1100 in field 1. cror sets bit 31 because bits 1 and 2
    // are set; crandc clears bit 5, leaving field 1 as 1000. The order matters for field 7: mcrf
    // must replace the bit cror set there, giving 6, whereas cror after mcrf would give 7.
    m.run({x_form(19, 0, 0, 0, 193), x_form(19, 31, 1, 2, 449), x_form(19, 5, 4, 5, 129), x_form(19, 7 << 2, 0, 0, 0)});
    EXPECT_EQ(m.cpu.cr_word() >> 28, 0x6u & ~0x8u);
    EXPECT_EQ(m.cpu.cr[1], 0xC & ~0x4);
    EXPECT_EQ(m.cpu.cr[7], m.cpu.cr[0]);  // mcrf 7, 0 copied after bit 31 was set

    m.cpu.xer = 0xE000007F;
    // mcrxr moves the top four bits of XER into a CR field and clears them at the source. The
    // string byte count in the low seven bits stays.
    m.run({x_form(31, 2 << 2, 0, 0, 512)});
    EXPECT_EQ(m.cpu.cr[2], 0xE);
    EXPECT_EQ(m.cpu.xer, 0x7Fu);
}

TEST(PpcBranch, CounterAndConditionForms)
{
    struct Case {
        const char* name;
        uint32_t word;
        uint32_t ctr_in;
        uint32_t cr0;
        // npc is where execution would go on: 0x1004 when the branch falls through, since step
        // places each word at 0x1000.
        uint32_t npc, ctr_out;
    };
    // The first argument of bc is the BO field: 20 branches regardless, 12 and 4 want the
    // condition bit set or clear, 16 and 18 decrement CTR and want it nonzero or zero, and 8 and 0
    // combine the nonzero test with a set or clear bit. The second is the CR bit, 0 for less than
    // and 2 for equal. CTR is decremented even when the condition fails: bdnzf goes from 3 to 2
    // and still falls through. The | 2 makes the target absolute, so it is 0x2000, not 0x3000.
    const Case cases[] = {
        {"always_keeps_ctr", bc(20, 0, 0x40), 5, 0, 0x1040, 5},
        {"bdnz_at_1_falls_through", bc(16, 0, 0x40), 1, 0, 0x1004, 0},
        {"bdnz_at_0_wraps_and_branches", bc(16, 0, 0x40), 0, 0, 0x1040, 0xFFFFFFFF},
        {"bdz_at_1", bc(18, 0, -0x40), 1, 0, 0xFC0, 0},
        {"beq_taken", bc(12, 2, 0x10), 3, 2, 0x1010, 3},
        {"bne_not_taken", bc(4, 2, 0x10), 3, 2, 0x1004, 3},
        {"bdnzt_needs_both", bc(8, 0, 0x10), 3, 8, 0x1010, 2},
        {"bdnzf_cond_fails", bc(0, 0, 0x10), 3, 8, 0x1004, 2},
        {"absolute", bc(20, 0, 0x2000) | 2, 0, 0, 0x2000, 0},
    };
    for (const Case& c : cases) {
        Machine m;
        m.cpu.ctr = c.ctr_in;
        m.cpu.cr[0] = uint8_t(c.cr0);
        m.step(c.word);
        EXPECT_EQ(m.cpu.npc, c.npc) << c.name;
        EXPECT_EQ(m.cpu.ctr, c.ctr_out) << c.name;
        EXPECT_FALSE(m.cpu.failed) << c.name;
    }
}

TEST(PpcBranch, LinkAndIndirectTargets)
{
    Machine m;
    m.step(bc(4, 2, 0x40, true));  // bnel, taken since EQ clear
    EXPECT_EQ(m.cpu.lr, 0x1004u);
    m.cpu.cr[0] = 2;
    // Cleared so that the 0x1004 expected next can only come from the branch that is not taken.
    m.cpu.lr = 0;
    m.step(bc(4, 2, 0x40, true));  // not taken: LR still set
    EXPECT_EQ(m.cpu.npc, 0x1004u);
    EXPECT_EQ(m.cpu.lr, 0x1004u);

    // The low two bits of an indirect target are dropped, so 0x3003 leads to 0x3000.
    m.cpu.lr = 0x3003;
    m.step(bclr(20, 0, true));  // blrl: target read before the link
    EXPECT_EQ(m.cpu.npc, 0x3000u);
    EXPECT_EQ(m.cpu.lr, 0x1004u);

    m.cpu.ctr = 0x2001;
    m.step(bcctr(16, 0));  // decrementing bcctr branches to the decremented CTR
    EXPECT_EQ(m.cpu.ctr, 0x2000u);
    EXPECT_EQ(m.cpu.npc, 0x2000u);

    m.step(b(-0x1000, true));
    EXPECT_EQ(m.cpu.npc, 0u);
    EXPECT_EQ(m.cpu.lr, 0x1004u);
    // The OR fills the upper part of the 26-bit target field, making it 0x03FF0100. Its top bit is
    // set, so sign extension gives 0xFFFF0100.
    m.step(b(0x100, false, true) | 0x03FF0000);  // ba to a negative address
    EXPECT_EQ(m.cpu.npc, 0xFFFF0100u);
    EXPECT_FALSE(m.cpu.failed);
}

TEST(PpcBranch, TargetOutsideMemoryFails)
{
    Machine m;
    // RAM ends at 0x00800000, so this lands on the first address past it. npc takes the bad target
    // even though the CPU fails.
    m.step(b(0x00800000 - 0x1000));
    EXPECT_TRUE(m.cpu.failed);
    EXPECT_EQ(m.cpu.npc, 0x00800000u);
    EXPECT_EQ(m.message(), "PC out of bounds: 00800000 at PC 00001000");

    Machine r;
    r.cpu.srr0 = 0x00900003;
    r.cpu.srr1 = 0x8000;
    // rfi restores MSR from SRR1 and drops the low two bits of SRR0 before the target is found to
    // be outside memory, so both effects remain visible after the failure.
    r.step(rfi());
    EXPECT_TRUE(r.cpu.failed);
    EXPECT_EQ(r.cpu.npc, 0x00900000u);
    EXPECT_EQ(r.cpu.msr, 0x8000u);
}

TEST(PpcMemory, UpdateFormsAndByteReversal)
{
    Machine m;
    m.bus.put32(0x2000, 0x11223344);
    m.bus.put32(0x2004, 0x8899AABB);
    m.cpu.gpr[4] = 0x1FFC;
    m.cpu.gpr[5] = 4;
    // Each instruction relies on the r4 left by those before it: lwzu makes it 0x2000, not the
    // word loaded, and lhau moves it on to 0x2004. stwbrx then stores at 0x2004 + 4, and reversing
    // r6 a second time restores 0x11223344.
    m.run({d_form(33, 4, 4, 4),                  // lwzu r4, 4(r4): rD = rA ends with the EA
           x_form(31, 6, 0, 4, 534),             // lwbrx r6, 0, r4
           x_form(31, 7, 4, 5, 790),             // lhbrx r7, r4, r5
           d_form(43, 8, 4, 4),                  // lhau r8, 4(r4)
           x_form(31, 6, 4, 5, 662)});           // stwbrx r6, r4, r5
    EXPECT_EQ(m.cpu.gpr[6], 0x44332211u);
    EXPECT_EQ(m.cpu.gpr[7], 0x9988u);
    EXPECT_EQ(m.cpu.gpr[8], 0xFFFF8899u);
    EXPECT_EQ(m.cpu.gpr[4], 0x2004u);
    EXPECT_EQ(m.bus.get32(0x2008), 0x11223344u);
    // Aligned RAM accesses take the CPU's fast path, so none of these reaches the bus.
    EXPECT_TRUE(m.bus.log.empty());
}

TEST(PpcMemory, OddHalfwordGoesToTheBus)
{
    Machine m;
    m.bus.put32(0x2000, 0x11223344);
    m.cpu.gpr[4] = 0x2001;
    m.run({lhz(3, 4, 0), x_form(31, 3, 0, 4, 407)});  // lhz; sthx to the same odd address
    EXPECT_EQ(m.cpu.gpr[3], 0x2233u);
    // The halfword covers the bytes at 0x2001 and 0x2002, which are 22 and 33. One 16-bit access
    // each way is expected, not two single bytes.
    const std::vector<BusAccess> expect = {{'r', 16, 0x2001, 0x2233}, {'w', 16, 0x2001, 0x2233}};
    EXPECT_EQ(m.bus.log, expect);
}

TEST(PpcMemory, MultipleWords)
{
    Machine m;
    for (uint32_t i = 0; i < 4; i++) m.bus.put32(0x2000 + 4 * i, 0xA0 + i);
    m.cpu.gpr[29] = 0x2000;
    // The base address has to be kept aside while loading: r29 becomes 0xA1 at the second word,
    // yet r30 and r31 must still come from 0x2008 and 0x200C.
    m.run({d_form(46, 28, 29, 0),    // lmw r28, 0(r29): r29 is overwritten like any other
           d_form(47, 28, 0, 0x3000)});
    EXPECT_EQ(m.cpu.gpr[28], 0xA0u);
    EXPECT_EQ(m.cpu.gpr[29], 0xA1u);
    EXPECT_EQ(m.cpu.gpr[31], 0xA3u);
    EXPECT_EQ(m.bus.get32(0x300C), 0xA3u);
}

TEST(PpcMemory, Strings)
{
    Machine m;
    const char* text = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";
    for (uint32_t i = 0; i < 32; i++) m.bus.put8(0x2000 + i, uint8_t(text[i]));
    m.cpu.gpr[4] = 0x2000;
    // lswi r30, r4, 6 reaches r31 and continues at r0.
    m.run({lswi(30, 4, 10)});
    // Strings fill registers four bytes at a time from the top byte down. Ten bytes give two full
    // registers and then IJ in r0, whose unused low half is zeroed.
    EXPECT_EQ(m.cpu.gpr[30], 0x41424344u);
    EXPECT_EQ(m.cpu.gpr[31], 0x45464748u);
    EXPECT_EQ(m.cpu.gpr[0], 0x494A0000u);

    // NB 0 moves 32 bytes.
    m.run({lswi(8, 4, 0)});
    EXPECT_EQ(m.cpu.gpr[8], 0x41424344u);
    // Eight registers are filled, r8 to r15, and the last one holds the characters 2345.
    EXPECT_EQ(m.cpu.gpr[15], 0x32333435u);

    // lswx with a count of 0 changes nothing.
    m.cpu.xer = 0;
    m.cpu.gpr[20] = 0x55;
    m.run({lswx(20, 4, 0)});
    EXPECT_EQ(m.cpu.gpr[20], 0x55u);

    // lswx with 5 bytes, stswi 5 bytes back elsewhere.
    m.cpu.xer = 5;
    // lswx takes its address from r5 and its length from XER, so the 5 in XER and the 5 naming the
    // register are unrelated.
    m.cpu.gpr[5] = 0x2000;
    m.cpu.gpr[6] = 0x2800;
    m.run({lswx(20, 0, 5), stswi(20, 6, 5)});
    EXPECT_EQ(m.cpu.gpr[20], 0x41424344u);
    EXPECT_EQ(m.cpu.gpr[21], 0x45000000u);
    EXPECT_EQ(m.bus.get32(0x2800), 0x41424344u);
    // The fifth byte comes from the top of r21. stswi writes that byte alone, and the zeros after
    // it are RAM that was never written.
    EXPECT_EQ(m.bus.get32(0x2804), 0x45000000u);
}

TEST(PpcMemory, ReservationPairs)
{
    Machine m;
    m.cpu.gpr[4] = 0x2000;
    m.cpu.gpr[6] = 0x2100;
    m.cpu.gpr[3] = 77;
    m.cpu.xer = SO;
    // stwcx. without a reservation: nothing stored, CR0 = SO.
    m.run({stwcx(3, 0, 4)});
    // The equal bit reports a successful store, so its absence here means failure. The remaining 1
    // is the copy of SO.
    EXPECT_EQ(m.cpu.cr[0], 1);
    EXPECT_EQ(m.bus.get32(0x2000), 0u);
    // lwarx here, stwcx. elsewhere: still stores.
    m.run({lwarx(5, 0, 4), stwcx(3, 0, 6), stwcx(3, 0, 6)});
    EXPECT_EQ(m.bus.get32(0x2100), 77u);
    EXPECT_EQ(m.cpu.cr[0], 1);  // the second one failed
    // The first stwcx. used up the reservation, which is why the second could not store.
    EXPECT_EQ(m.cpu.reserved, 0u);
}

// The cache, TLB and ordering instructions do nothing at all (no cache or
// TLB is modelled, and dcbz leaves memory as it is), isync neither.
TEST(PpcMemory, CacheInstructionsTouchNothing)
{
    // Opcode 31 extended opcodes, except the last entry: 0x8000 lies outside the ten-bit field and
    // marks isync, which belongs to opcode 19.
    for (uint32_t xo : {54u, 86u, 246u, 278u, 306u, 370u, 470u, 566u, 598u, 758u, 854u, 982u, 1014u, 0x8000u | 150u}) {
        Machine m;
        m.bus.put32(0x2000, 0x12345678);
        m.cpu.gpr[4] = 0x2000;
        uint32_t before[128], after[128];
        m.cpu.dump_state(before);
        m.step(xo & 0x8000 ? x_form(19, 0, 0, 0, 150) : x_form(31, 0, 0, 4, xo));
        m.cpu.dump_state(after);
        EXPECT_FALSE(m.cpu.failed) << xo << ": " << m.message();
        // The state was dumped with npc at 0x1000 and step moves it to 0x1004. Everything else in
        // the dump must be unchanged.
        before[101] += 4;  // npc
        EXPECT_TRUE(std::equal(std::begin(before), std::end(before), std::begin(after))) << xo;
        EXPECT_EQ(m.bus.get32(0x2000), 0x12345678u) << xo;
        EXPECT_TRUE(m.bus.log.empty()) << xo;
    }
}

TEST(PpcSystem, SegmentRegistersMsrAndTimeBaseNumbers)
{
    Machine m;
    m.cpu.gpr[3] = 0xABCD;
    m.cpu.gpr[4] = 0x70000000;
    // mtsr and mfsr name the segment register in the instruction, while the indirect forms take it
    // from the top four bits of rB, so 0x70000000 selects 7. The crossed pairs, written by one
    // form and read by the other, show that both reach the same registers. The last word is mfmsr,
    // which reads the 0 that Machine sets.
    m.run({x_form(31, 3, 5, 0, 210), x_form(31, 3, 0, 4, 242), x_form(31, 6, 7, 0, 595), x_form(31, 8, 0, 4, 659),
           x_form(31, 9, 0, 0, 83)});
    EXPECT_EQ(m.cpu.sr[5], 0xABCDu);
    EXPECT_EQ(m.cpu.sr[7], 0xABCDu);
    EXPECT_EQ(m.cpu.gpr[6], 0xABCDu);
    EXPECT_EQ(m.cpu.gpr[8], 0xABCDu);
    EXPECT_EQ(m.cpu.gpr[9], 0u);

    m.cpu.gpr[10] = 5;
    m.run({mftb(10, 270)});
    EXPECT_TRUE(m.cpu.failed);
    // A failing mftb must leave its destination as it was.
    EXPECT_EQ(m.cpu.gpr[10], 5u);
    EXPECT_EQ(m.message(), "mftb from unknown register 0000010E at PC 00001000");
}

TEST(PpcSystem, Opcode31HolesFail)
{
    // 523 and 587 are mulhwu (11) and mulhw (75) with the 512 of OE added. Those instructions have
    // no overflow form, and here the bit is refused, unlike in the and_oe_encoding row above,
    // where it is ignored.
    for (uint32_t x : {310u, 438u, 978u, 1010u, 523u, 587u}) {
        Machine m;
        m.step(x_form(31, 1, 2, 3, x));
        EXPECT_TRUE(m.cpu.failed) << x;
    }
}

}  // namespace
