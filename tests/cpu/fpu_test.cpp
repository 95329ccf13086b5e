// Floating point: rounding twice for singles, NaNs chosen by bit tests, the
// FPSCR bits the CPU keeps, integer conversions, compares and FPSCR moves.
#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cmath>

#include "cpu/asm.h"
#include "cpu/machine.h"

namespace {

using namespace kxtest::ppcasm;
using kxtest::Machine;

// Results are compared as bit patterns because == on doubles calls -0.0 equal to 0.0 and a NaN
// unequal to itself, and the payload of a NaN matters here.
constexpr uint64_t bits(double d) { return std::bit_cast<uint64_t>(d); }
// Expected when an operation makes a NaN from operands that are not NaNs, such as 0/0 or infinity
// times zero. Its sign bit is set, so the fnmadd case, which negates its result, expects the
// positive form.
constexpr uint64_t kDefaultNaN = 0xFFF8000000000000ull;
// The quiet bit, 0x0008000000000000, is clear, which makes this signaling. The payload 0x123 must
// not be zero, or the pattern would be infinity, and it shows which operand a result came from.
constexpr uint64_t kSNaN = 0x7FF0000000000123ull;
constexpr uint64_t kQNaN = 0x7FF8000000000456ull;

// frD = f3, frA = f4, frB = f5, frC = f6.
constexpr uint32_t arith(uint32_t op, uint32_t xo, bool rc = false) { return a_form(op, 3, 4, 5, 0, xo, rc); }
// The multiplier goes in frC, not frB, so the plain multiply cases put their second factor in c
// and leave b at 0.
constexpr uint32_t mul_form(uint32_t op, uint32_t xo) { return a_form(op, 3, 4, 5, 6, xo); }

struct FpCase {
    const char* name;
    uint32_t word;
    // Rounding mode in the FPSCR encoding: 0 nearest, 1 toward zero, 2 toward plus infinity, 3
    // toward minus infinity.
    uint32_t rn;
    uint64_t a, b, c;
    uint64_t d;
    // Codes in the table: 0x04 and 0x08 are positive and negative normal numbers, 0x02 and 0x12
    // are plus and minus zero, 0x05 and 0x09 are plus and minus infinity, 0x11 is a quiet NaN.
    uint32_t fprf;  // expected FPRF (bits 12-16 >> 12); 0xFF: not looked at
    // True for the cases with a signaling NaN operand, even when the result is taken from another
    // operand, as in fsub_takes_a_first.
    bool fx;
};

class PpcFp : public testing::TestWithParam<FpCase> {};

TEST_P(PpcFp, Result)
{
    const FpCase& t = GetParam();
    Machine m;
    // Everything but RN starts clear, so an FX or VXSNAN bit seen afterwards was set by this one
    // instruction.
    m.cpu.fpscr = t.rn;
    m.cpu.fpr[4] = t.a;
    m.cpu.fpr[5] = t.b;
    m.cpu.fpr[6] = t.c;
    m.step(t.word);
    EXPECT_FALSE(m.cpu.failed) << m.message();
    EXPECT_EQ(m.cpu.fpr[3], t.d) << std::hex << m.cpu.fpr[3];
    if (t.fprf != 0xFF) {
        EXPECT_EQ((m.cpu.fpscr >> 12) & 0x1F, t.fprf);
    }
    EXPECT_EQ((m.cpu.fpscr & 0x80000000u) != 0, t.fx);
    EXPECT_EQ(m.cpu.fpscr & 0x01000000u, 0u) << "VXSNAN is never set by arithmetic";
    EXPECT_EQ(m.cpu.fpscr & 3, t.rn);
    // Whatever RN the case used, the host must be back in round-to-nearest, since a leaked mode
    // would change the arithmetic of later tests.
    EXPECT_EQ(std::fegetround(), FE_TONEAREST);
}

// 2^-30 is less than half a single-precision step at 1.0 (2^-24) but well above a double step
// (2^-52). Added to 1.0 it vanishes in a single rounded to nearest, survives in a double, and
// pushes a single rounded up to 1 + 2^-23.
const double kTiny = std::ldexp(1.0, -30);

// Two cases depend on exact bits. In fmadd_not_fused, (1 + 2^-30) squared is 1 + 2^-29 + 2^-60;
// rounding the product to double drops the last term, so the sum is exactly zero, where a fused
// operation would leave 2^-60. In frsp_ignores_rn the input lies just above halfway between two
// singles, so nearest gives 1 + 2^-23 although RN 1 would truncate to 1.0.
INSTANTIATE_TEST_SUITE_P(
    Edges, PpcFp,
    testing::Values(
        FpCase{"fadds_rounds_to_single", arith(59, 21), 0, bits(1.0), bits(kTiny), 0, bits(1.0), 0x04, false},
        FpCase{"fadd_keeps_double", arith(63, 21), 0, bits(1.0), bits(kTiny), 0, bits(1.0 + kTiny), 0x04, false},
        FpCase{"fadds_round_up", arith(59, 21), 2, bits(1.0), bits(kTiny), 0, bits(1.0 + std::ldexp(1.0, -23)), 0x04,
               false},
        FpCase{"fsub_round_down", arith(63, 20), 3, bits(1.0), bits(std::ldexp(1.0, -60)), 0,
               bits(std::nextafter(1.0, 0.0)), 0x04, false},
        FpCase{"fdivs_zero_by_zero", arith(59, 18), 0, bits(0.0), bits(0.0), 0, kDefaultNaN, 0x11, false},
        FpCase{"fadd_snan_a", arith(63, 21), 0, kSNaN, bits(1.0), 0, kSNaN | 0x0008000000000000ull, 0x11, true},
        FpCase{"fadd_rn0_takes_b_first", arith(63, 21), 0, kQNaN, kQNaN ^ 0x8000000000000001ull, 0,
               kQNaN ^ 0x8000000000000001ull, 0x11, false},
        FpCase{"fadd_rn1_takes_a_first", arith(63, 21), 1, kQNaN, kQNaN ^ 0x8000000000000001ull, 0, kQNaN, 0x11,
               false},
        FpCase{"fsub_takes_a_first", arith(63, 20), 0, kQNaN, kSNaN, 0, kQNaN, 0x11, true},
        FpCase{"fmul_inf_by_zero", mul_form(63, 25), 0, bits(INFINITY), 0, bits(0.0), kDefaultNaN, 0x11, false},
        FpCase{"fmul_rn0_takes_c_first", mul_form(63, 25), 0, kQNaN, 0, kSNaN, kSNaN | 0x0008000000000000ull, 0x11,
               true},
        FpCase{"fmadds_nan_a_and_b", mul_form(59, 29), 0, kQNaN | 0xFFFFFFF, kQNaN ^ 0x8000000000000000ull,
               bits(2.0), (kQNaN | 0xFFFFFFF) & ~0x1FFFFFFFull, 0x11, false},
        FpCase{"fnmadd_nan_sum_flips_sign", mul_form(63, 31), 0, bits(INFINITY), bits(-INFINITY), bits(1.0),
               kDefaultNaN ^ 0x8000000000000000ull, 0x11, false},
        FpCase{"fmadd_not_fused", mul_form(63, 29), 0, bits(1.0 + std::ldexp(1.0, -30)),
               bits(-(1.0 + std::ldexp(1.0, -29))), bits(1.0 + std::ldexp(1.0, -30)), bits(0.0), 0x02, false},
        FpCase{"fnmsub", mul_form(63, 30), 0, bits(2.0), bits(1.0), bits(3.0), bits(-5.0), 0x08, false},
        FpCase{"fmsubs", mul_form(59, 28), 0, bits(2.0), bits(1.0), bits(3.0), bits(5.0), 0x04, false},
        FpCase{"fsqrt_negative", arith(63, 22), 0, 0, bits(-4.0), 0, kDefaultNaN, 0x11, false},
        FpCase{"fsqrts", arith(59, 22), 0, 0, bits(2.0), 0, bits(double(float(std::sqrt(2.0)))), 0x04, false},
        FpCase{"fres_full_precision", arith(59, 24), 0, 0, bits(3.0), 0, bits(double(float(1.0 / 3.0))), 0x04,
               false},
        FpCase{"frsqrte_full_precision", arith(63, 26), 0, 0, bits(2.0), 0, bits(1.0 / std::sqrt(2.0)), 0x04, false},
        FpCase{"frsqrte_minus_zero", arith(63, 26), 0, 0, bits(-0.0), 0, bits(-INFINITY), 0x09, false},
        FpCase{"fdiv_by_zero", arith(63, 18), 0, bits(-1.0), bits(0.0), 0, bits(-INFINITY), 0x09, false},
        FpCase{"fmuls_denormal", mul_form(59, 25), 0, bits(std::ldexp(1.0, -130)), 0, bits(1.0),
               bits(std::ldexp(1.0, -130)), 0x04, false},  // the class of the stored double
        FpCase{"fsub_minus_zero_round_down", arith(63, 20), 3, bits(1.0), bits(1.0), 0, bits(-0.0), 0x12, false},
        FpCase{"frsp_ignores_rn", arith(63, 12), 1, 0, bits(1.0 + std::ldexp(1.0, -24) + std::ldexp(1.0, -40)), 0,
               bits(1.0 + std::ldexp(1.0, -23)), 0x04, false},
        FpCase{"frsp_snan", arith(63, 12), 0, 0, kSNaN | 0x1FFFFFFF, 0, 0x7FF8000000000000ull, 0x11, true},
        FpCase{"frsp_overflow", arith(63, 12), 0, 0, bits(1e300), 0, bits(INFINITY), 0x05, false}),
    [](const testing::TestParamInfo<FpCase>& i) { return std::string(i.param.name); });

// Extended opcode 14 rounds by RN, while 15 truncates whatever RN says, so 2.9 with RN 2 gives 2.
// Negative results in range have a zero high word, but a NaN or an input below the range gives
// 0xFFFFFFFF80000000. The range is tested after rounding: -2147483648.4 fits when rounded to
// nearest, but not when rounded down to -2147483649.
TEST(PpcFpConvert, ToIntegerWord)
{
    struct Case {
        uint32_t xo, rn;
        double in;
        uint64_t out;
    };
    const Case cases[] = {
        {14, 0, 2.5, 2},
        {14, 0, 3.5, 4},
        {14, 3, -2.5, 0xFFFFFFFD},
        {14, 2, -2.5, 0xFFFFFFFE},
        {14, 1, -2.7, 0xFFFFFFFE},
        {14, 0, -1.0, 0xFFFFFFFF},
        {15, 0, -std::ldexp(1.0, 40), 0xFFFFFFFF80000000ull},
        {15, 2, 2.9, 2},
        {14, 0, INFINITY, 0x7FFFFFFF},
        {14, 0, 2147483647.4, 0x7FFFFFFF},
        {14, 0, 2147483647.6, 0x7FFFFFFF},
        {14, 0, -2147483648.4, 0x80000000},  // rounds to -2^31 exactly: in range
        {14, 3, -2147483648.4, 0xFFFFFFFF80000000ull},
        {14, 0, NAN, 0xFFFFFFFF80000000ull},
        {15, 0, -0.0, 0},
    };
    for (const Case& c : cases) {
        Machine m;
        // All FPRF bits start set, so a conversion that classified its result would show up in the
        // comparison of the whole register.
        m.cpu.fpscr = c.rn | 0x0001F000;
        m.cpu.fpr[5] = bits(c.in);
        m.step(x_form(63, 3, 0, 5, c.xo));
        EXPECT_EQ(m.cpu.fpr[3], c.out) << c.xo << " " << c.rn << " " << c.in;
        EXPECT_EQ(m.cpu.fpscr, c.rn | 0x0001F000u) << "FPRF is not changed";
    }
    // A signaling NaN raises FX but no VXSNAN bit. The record form then copies the top four FPSCR
    // bits, 0x8, into CR1.
    Machine s;
    s.cpu.fpr[5] = kSNaN;
    s.step(x_form(63, 3, 0, 5, 15, 1));
    EXPECT_EQ(s.cpu.fpscr, 0x80000000u);
    EXPECT_EQ(s.cpu.cr[1], 8);
}

// The record forms copy FX, FEX, VX and OX into CR1 after the operation;
// the plain forms leave CR1 alone.
TEST(PpcFpRecord, ArithmeticCopiesTheStatusToCr1)
{
    struct Case {
        uint32_t word;
        uint32_t fpscr;
        uint8_t cr1;
    };
    const Case cases[] = {
        {arith(63, 21, true), 0x90000000, 0x9},                 // fadd.
        {arith(59, 18, true), 0x10000000, 0x1},                 // fdivs.
        {a_form(63, 3, 4, 5, 6, 29, true), 0x80000000, 0x8},    // fmadd.
        {arith(63, 21), 0x90000000, 0x5},                       // fadd: CR1 kept
    };
    for (const Case& c : cases) {
        Machine m;
        m.cpu.fpscr = c.fpscr;
        // The preset 5 differs from what the record forms here should store (9, 1 and 8), so it
        // remains only if CR1 was not written.
        m.cpu.cr[1] = 0x5;
        m.cpu.fpr[4] = bits(1.0);
        m.cpu.fpr[5] = bits(2.0);
        m.cpu.fpr[6] = bits(3.0);
        m.step(c.word);
        EXPECT_EQ(m.cpu.cr[1], c.cr1) << std::hex << c.word;
        // The operands 1, 2 and 3 give exact results, so the seeded status bits must come through
        // unchanged.
        EXPECT_EQ(m.cpu.fpscr >> 28, c.fpscr >> 28u) << std::hex << c.word;
    }
}

// Extended opcode 0 is the unordered compare and 32 the ordered one. The CR field is 8 less, 4
// greater, 2 equal, 1 unordered, and the same four bits land in the FPSCR shifted left by 12, so 8
// becomes 0x8000. Unlike arithmetic, a signaling NaN here sets VXSNAN as well as FX. The ordered
// compare adds 0x00080000 for either kind of NaN, and with a quiet NaN it does so without FX.
TEST(PpcFpCompare, OrderedAndUnordered)
{
    struct Case {
        uint32_t xo;
        uint64_t a, b;
        uint8_t field;
        uint32_t fpscr;
    };
    const Case cases[] = {
        {0, bits(1.0), bits(2.0), 8, 0x8000},
        {0, bits(0.0), bits(-0.0), 2, 0x2000},
        {0, bits(1.0), kQNaN, 1, 0x1000},
        {0, kSNaN, bits(1.0), 1, 0x80000000 | 0x01000000 | 0x1000},
        {32, bits(1.0), kQNaN, 1, 0x00080000 | 0x1000},
        {32, kSNaN, bits(1.0), 1, 0x80000000 | 0x01000000 | 0x00080000 | 0x1000},
        {32, bits(3.0), bits(2.0), 4, 0x4000},
    };
    for (const Case& c : cases) {
        Machine m;
        m.cpu.fpscr = 0x00010000;  // the class bit is cleared
        m.cpu.fpr[4] = c.a;
        m.cpu.fpr[5] = c.b;
        // The CR field number fills the upper three bits of the five-bit frD slot, hence 6 << 2
        // for CR6.
        m.step(x_form(63, 6 << 2, 4, 5, c.xo));
        EXPECT_EQ(m.cpu.cr[6], c.field) << std::hex << c.a << " " << c.b;
        EXPECT_EQ(m.cpu.fpscr, c.fpscr) << std::hex << c.a << " " << c.b;
    }
}

TEST(PpcFpMoves, SignOperationsAndSelect)
{
    Machine m;
    m.cpu.fpscr = 0x12345678 & ~0x60000000u;
    m.cpu.fpr[5] = kSNaN;
    m.step(x_form(63, 3, 0, 5, 40, 1));  // fneg. of an SNaN: bits only, CR1 from the FPSCR
    EXPECT_EQ(m.cpu.fpr[3], kSNaN ^ 0x8000000000000000ull);
    EXPECT_EQ(m.cpu.cr[1], 0x1);
    EXPECT_EQ(m.cpu.fpscr, 0x12345678u & ~0x60000000u);
    // f5 still holds the signaling NaN: setting the sign must not quiet it.
    m.step(x_form(63, 3, 0, 5, 136));
    EXPECT_EQ(m.cpu.fpr[3], kSNaN | 0x8000000000000000ull);
    m.cpu.fpr[5] = bits(-2.0);
    m.step(x_form(63, 3, 0, 5, 264));
    EXPECT_EQ(m.cpu.fpr[3], bits(2.0));
    m.step(x_form(63, 3, 0, 5, 72));
    EXPECT_EQ(m.cpu.fpr[3], bits(-2.0));

    // The select takes frC (1) when frA is at or above zero and frB (2) otherwise. Minus zero
    // counts as zero, and a NaN fails the test and takes frB. The operands 1 and 2 are raw bit
    // patterns, so the chosen register must be copied without conversion.
    struct Sel {
        uint64_t a;
        uint64_t expect;
    };
    for (Sel s : {Sel{bits(-0.0), 1}, Sel{bits(0.0), 1}, Sel{bits(-1e-300), 2}, Sel{kQNaN, 2}, Sel{bits(5.0), 1}}) {
        m.cpu.fpr[4] = s.a;
        m.cpu.fpr[5] = 2;
        m.cpu.fpr[6] = 1;
        m.step(a_form(63, 3, 4, 5, 6, 23));
        EXPECT_EQ(m.cpu.fpr[3], s.expect) << std::hex << s.a;
    }
}

TEST(PpcFpStatus, FieldWrites)
{
    Machine m;
    // mtfsf FM 0x01 with frB low word 0 clears field 7 only.
    m.cpu.fpscr = 0xFFFFFFFF & ~0x60000000u;
    // The high word is all ones, so reading the wrong half of f5 would leave field 7 set.
    m.cpu.fpr[5] = 0xFFFFFFFF00000000ull;
    m.step(x_form(63, 0, 0, 5, 711) | 0x01 << 17);
    EXPECT_EQ(m.cpu.fpscr, 0x9FFFFFF0u);

    // mtfsf with every field from all ones never sets FEX or VX.
    m.cpu.fpscr = 0;
    m.cpu.fpr[5] = 0xFFFFFFFF;
    m.step(x_form(63, 0, 0, 5, 711, 1) | 0xFF << 17);
    EXPECT_EQ(m.cpu.fpscr, 0x9FFFFFFFu);
    EXPECT_EQ(m.cpu.cr[1], 0x9);

    // mtfsfi 7, 1 sets RN 1 only.
    m.cpu.fpscr = 0x00000006;
    // The whole four-bit field is replaced, so the old value 6 is lost as well: 6 becomes 1, not
    // 7.
    m.step(x_form(63, 7 << 2, 0, 0, 134) | 1 << 12);
    EXPECT_EQ(m.cpu.fpscr, 0x00000001u);
    // mtfsfi 0, 0xF takes FX and OX only.
    m.step(x_form(63, 0, 0, 0, 134) | 0xF << 12);
    // The low 1 is left from the previous step and shows that the other fields are untouched. FEX
    // and VX are dropped from 0xF, which leaves 9.
    EXPECT_EQ(m.cpu.fpscr, 0x90000001u);

    // mtfsb1 of bit 1 (FEX) changes nothing; of bit 3 (OX) sets it.
    m.cpu.fpscr = 0;
    m.step(x_form(63, 1, 0, 0, 38));
    EXPECT_EQ(m.cpu.fpscr, 0u);
    // Bits are numbered from the most significant end, so bit 3 is 0x80000000 >> 3, or 0x10000000.
    m.step(x_form(63, 3, 0, 0, 38, 1));
    EXPECT_EQ(m.cpu.fpscr, 0x10000000u);
    EXPECT_EQ(m.cpu.cr[1], 0x1);
    m.step(x_form(63, 3, 0, 0, 70));
    EXPECT_EQ(m.cpu.fpscr, 0u);

    // mcrfs from field 1 copies UX, ZX, XX, VXSNAN and clears them.
    m.cpu.fpscr = 0x0F00F000;
    // Both field numbers are shifted by 2 to fit five-bit slots: the target is CR5 and the source
    // is FPSCR field 1, mask 0x0F000000.
    m.step(x_form(63, 5 << 2, 1 << 2, 0, 64));
    EXPECT_EQ(m.cpu.cr[5], 0xF);
    EXPECT_EQ(m.cpu.fpscr, 0x0000F000u);
    // mcrfs from field 4 clears nothing.
    m.step(x_form(63, 5 << 2, 4 << 2, 0, 64));
    EXPECT_EQ(m.cpu.cr[5], 0xF);
    EXPECT_EQ(m.cpu.fpscr, 0x0000F000u);

    // mffs puts the FPSCR in the low word.
    m.step(x_form(63, 3, 0, 0, 583));
    EXPECT_EQ(m.cpu.fpr[3], 0x0000F000ull);
}

TEST(PpcFpMemory, SingleLoadsAndStores)
{
    Machine m;
    m.bus.put32(0x2000, 0x7F800001);  // single SNaN
    m.bus.put32(0x2004, 0x3F800000);
    m.cpu.gpr[4] = 0x2000;
    m.cpu.fpr[7] = bits(1.0 + std::ldexp(1.0, -24) + std::ldexp(1.0, -40));
    m.cpu.fpr[8] = bits(1e300);
    m.cpu.fpr[9] = 0x123456789ABCDEF0ull;
    // The indexed store at the end writes to r4 + r5, 0x2010. It stores the low word of f9 as it
    // is, with no conversion to single.
    m.cpu.gpr[5] = 0x10;
    m.cpu.fpscr = 1;  // RN toward zero: the stores round to nearest all the same
    m.run({lfs(3, 4, 0), lfs(10, 4, 4), stfs(7, 4, 8), stfs(8, 4, 12), x_form(31, 9, 4, 5, 983)});
    // Loading quiets the NaN and keeps its payload: bit 0 of the single moves up 29 places to
    // 0x20000000, and the quiet bit is added.
    EXPECT_EQ(m.cpu.fpr[3], 0x7FF8000020000000ull);
    EXPECT_EQ(m.cpu.fpr[10], bits(1.0));
    // Just above halfway, so nearest gives 1 + 2^-23; truncation would have stored 0x3F800000.
    EXPECT_EQ(m.bus.get32(0x2008), 0x3F800001u);
    EXPECT_EQ(m.bus.get32(0x200C), 0x7F800000u);
    EXPECT_EQ(m.bus.get32(0x2010), 0x9ABCDEF0u);
}

}  // namespace
