// Integer arithmetic: ADD/SUB/CMP in their I, Q, A and X forms, NEG/NEGX,
// TST, MULU/MULS, DIVU/DIVS, CHK and the BCD instructions.
#include <bit>

#include "m68k/core.h"

namespace m68k {
namespace {

// Computes arithmetic results, condition flags and clock costs for opcodes already latched in
// c.ir. A handler decodes register numbers and the effective address from c.ir, reads its
// operands, and writes the result back through set_d, write_mem or modify_ea, or straight into
// c.r. ADD and SUB share one set of templates, with S as the operand size in bytes; data registers
// are c.r[0] to c.r[7] and address registers c.r[8] to c.r[15]. add_arith_ops runs first and fills
// the table that leads to these handlers.
enum class Arith { add, sub };

// The last two flag arguments are true, false here, false, false for the compares and true, true
// for the X forms. That matches the 68000: compares leave X alone, and the extended forms can
// clear Z but not set it.
template <Arith A, int S> inline uint32_t arith(Cpu& c, uint32_t src, uint32_t dst)
{
    if constexpr (A == Arith::add) return add_flags<S>(c, src, dst, 0, true, false);
    else return sub_flags<S>(c, src, dst, 0, true, false);
}

// Long forms with a register or immediate source take two clock periods more.
inline bool reg_or_imm(int ea) { return ea < 16 || ea == 0x3C; }

template <Arith A, int S> void op_arith_to_reg(Cpu& c)
{
    const int ea = c.ir & 63;
    const uint32_t src = read_ea<S>(c, ea);
    const int dn = (c.ir >> 9) & 7;
    // The destination register is read after the source operand, and the subtraction is Dn minus
    // source, so the argument order matters for SUB.
    set_d<S>(c, dn, arith<A, S>(c, src, c.r[dn]));
    c.icount -= S == 4 ? (reg_or_imm(ea) ? 8 : 6) : 4;
}

// Register to memory. modify_ea is given the computation as a callback, so the address is worked
// out once for both the read and the write.
template <Arith A, int S> void op_arith_to_mem(Cpu& c)
{
    const uint32_t src = c.r[(c.ir >> 9) & 7];
    c.icount -= S == 4 ? 12 : 8;
    modify_ea<S>(c, c.ir & 63, [&](uint32_t dst) { return arith<A, S>(c, src, dst); });
}

// ADDA and SUBA set no flags and change all 32 bits of An. A word source is sign-extended first:
// 0xFFFF becomes 0xFFFFFFFF, so ADDA.W with it lowers An by 1.
template <Arith A, int S> void op_arith_addr(Cpu& c)
{
    const int ea = c.ir & 63;
    const uint32_t src = sext<S>(read_ea<S>(c, ea));
    // Taken after read_ea, so a step that (An)+ or -(An) makes on this same register is already
    // part of the sum.
    uint32_t& an = c.r[8 + ((c.ir >> 9) & 7)];
    an = A == Arith::add ? an + src : an - src;
    c.icount -= S == 2 ? 8 : (reg_or_imm(ea) ? 8 : 6);
}

template <Arith A, int S> void op_arith_imm(Cpu& c)
{
    // The immediate comes before the extension words of the destination in the instruction stream,
    // so it has to be fetched before modify_ea works out the address.
    const uint32_t src = read_imm<S>(c);
    const int ea = c.ir & 63;
    c.icount -= ea < 8 ? (S == 4 ? 16 : 8) : (S == 4 ? 20 : 12);
    modify_ea<S>(c, ea, [&](uint32_t dst) { return arith<A, S>(c, src, dst); });
}

template <Arith A, int S> void op_arith_quick(Cpu& c)
{
    // The three-bit field holds 1 to 7 directly and 0 stands for 8. Opcode 0x5048 has field 0 and
    // ea 8, so it adds 8 to A0.
    const uint32_t src = ((c.ir >> 9) & 7) ? (c.ir >> 9) & 7 : 8;
    const int ea = c.ir & 63;
    if (ea >= 8 && ea < 16) {
        // To an address register: the whole register, no flags.
        uint32_t& an = c.r[ea];
        an = A == Arith::add ? an + src : an - src;
        c.icount -= 8;
        return;
    }
    c.icount -= ea < 8 ? (S == 4 ? 8 : 4) : (S == 4 ? 12 : 8);
    modify_ea<S>(c, ea, [&](uint32_t dst) { return arith<A, S>(c, src, dst); });
}

// ADDX and SUBX chain operands longer than a register: X carries from one part to the next. Z ends
// up set only if it was set beforehand and each part came out zero.
template <Arith A, int S> void op_arith_x(Cpu& c)
{
    const int rx = (c.ir >> 9) & 7;
    const int ry = c.ir & 7;
    auto op = [&](uint32_t src, uint32_t dst) {
        if constexpr (A == Arith::add) return add_flags<S>(c, src, dst, c.flag_x, true, true);
        else return sub_flags<S>(c, src, dst, c.flag_x, true, true);
    };
    if (!(c.ir & 8)) {
        set_d<S>(c, rx, op(c.r[ry], c.r[rx]));
        c.icount -= S == 4 ? 8 : 4;
        return;
    }
    // Mode bits 0x20 select -(An). The source pointer steps down before the destination pointer,
    // so with rx equal to ry the two operands are neighbours in memory.
    const uint32_t src = read_mem<S>(c, ea_addr<S>(c, 0x20 | ry));
    // The destination address is kept because a second ea_addr call would decrement the register
    // again before the write.
    const uint32_t a = ea_addr<S>(c, 0x20 | rx);
    const uint32_t dst = read_mem<S>(c, a);
    write_mem<S>(c, a, op(src, dst));
    c.icount -= S == 4 ? 30 : 18;
}

template <int S> void op_cmp(Cpu& c)
{
    const uint32_t src = read_ea<S>(c, c.ir & 63);
    // Computes Dn minus source for the flags alone; the returned difference is dropped.
    sub_flags<S>(c, src, c.r[(c.ir >> 9) & 7], 0, false, false);
    c.icount -= S == 4 ? 6 : 4;
}

// The compare is 32 bits wide even for a word source, which is sign-extended: 0x8000 is compared
// as 0xFFFF8000.
template <int S> void op_cmpa(Cpu& c)
{
    const uint32_t src = sext<S>(read_ea<S>(c, c.ir & 63));
    sub_flags<4>(c, src, c.r[8 + ((c.ir >> 9) & 7)], 0, false, false);
    c.icount -= 6;
}

template <int S> void op_cmpi(Cpu& c)
{
    const uint32_t src = read_imm<S>(c);
    const int ea = c.ir & 63;
    c.icount -= ea < 8 ? (S == 4 ? 14 : 8) : (S == 4 ? 12 : 8);
    sub_flags<S>(c, src, read_ea<S>(c, ea), 0, false, false);
}

template <int S> void op_cmpm(Cpu& c)
{
    const uint32_t src = read_mem<S>(c, ea_addr<S>(c, 0x18 | (c.ir & 7)));
    const uint32_t dst = read_mem<S>(c, ea_addr<S>(c, 0x18 | ((c.ir >> 9) & 7)));
    sub_flags<S>(c, src, dst, 0, false, false);
    c.icount -= S == 4 ? 20 : 12;
}

template <int S> void op_neg(Cpu& c)
{
    const int ea = c.ir & 63;
    c.icount -= ea < 8 ? (S == 4 ? 6 : 4) : (S == 4 ? 12 : 8);
    // The operand goes in as the source and 0 as the destination, giving 0 minus operand. A byte
    // of 0x01 becomes 0xFF with a borrow.
    modify_ea<S>(c, ea, [&](uint32_t dst) { return sub_flags<S>(c, dst, 0, 0, true, false); });
}

template <int S> void op_negx(Cpu& c)
{
    const int ea = c.ir & 63;
    c.icount -= ea < 8 ? (S == 4 ? 6 : 4) : (S == 4 ? 12 : 8);
    // Also subtracts X, so a long negation can run from the lowest part upwards. With X set, a
    // byte of 0x00 becomes 0xFF.
    modify_ea<S>(c, ea, [&](uint32_t dst) { return sub_flags<S>(c, dst, 0, c.flag_x, true, true); });
}

template <int S> void op_tst(Cpu& c)
{
    logic_flags<S>(c, read_ea<S>(c, c.ir & 63));
    c.icount -= 4;
}

void op_mulu(Cpu& c)
{
    // Both the product and the popcount below need this value to have no bits above bit 15.
    const uint32_t src = read_ea<2>(c, c.ir & 63);
    const int dn = (c.ir >> 9) & 7;
    // Two 16-bit factors cannot overflow 32 bits: 0xFFFF times 0xFFFF is 0xFFFE0001.
    const uint32_t res = (c.r[dn] & 0xFFFF) * src;
    c.r[dn] = res;
    logic_flags<4>(c, res);
    // 38 + 2n, n the ones in the multiplier.
    c.icount -= 38 + 2 * std::popcount(src);
}

void op_muls(Cpu& c)
{
    const uint32_t src = read_ea<2>(c, c.ir & 63);
    const int dn = (c.ir >> 9) & 7;
    // Both words are sign-extended before multiplying, so 0xFFFF times 2 gives 0xFFFFFFFE.
    const uint32_t res = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(c.r[dn])) *
                                               static_cast<int32_t>(static_cast<int16_t>(src)));
    c.r[dn] = res;
    logic_flags<4>(c, res);
    // 38 + 2n, n the 01 and 10 pairs in the multiplier with a 0 appended.
    const uint32_t p = (src << 1) & 0x1FFFF;
    // XOR with the shifted copy marks each place where neighbouring bits differ. For 0x0005, p is
    // 1010 and p >> 1 is 0101, so four bits are set and the cost is 46. The mask drops bit 16,
    // which has no partner above it.
    c.icount -= 38 + 2 * std::popcount((p ^ (p >> 1)) & 0xFFFF);
}

// Zero divide: 38 clock periods with the exception; C is cleared.
void zero_divide(Cpu& c)
{
    c.flag_c = 0;
    c.icount -= 38;
    // The operand has been read by now, so c.pc is past its extension words and the handler
    // returns to the next instruction. Dn keeps its old value.
    c.exception(vec_zero_divide, c.pc);
}

// The timing tables give the worst case: 140 (DIVU) and 158 (DIVS) clock
// periods. An overflow is found early and costs the first steps only.
void op_divu(Cpu& c)
{
    const uint32_t src = read_ea<2>(c, c.ir & 63);
    // Has to come before the division, which is undefined in C++ for a zero divisor.
    if (src == 0) return zero_divide(c);
    const int dn = (c.ir >> 9) & 7;
    const uint32_t q = c.r[dn] / src;
    c.flag_c = 0;
    // The quotient must fit 16 bits. 0x00020000 divided by 1 does not, so V is set and Dn stays as
    // it was.
    if (q > 0xFFFF) {
        c.flag_v = 1;
        c.flag_n = 1;
        c.flag_z = 0;
        c.icount -= 10;
        return;
    }
    // Remainder in the high word, quotient in the low word. 0x00010005 divided by 2 gives quotient
    // 0x8002 and remainder 1, stored as 0x00018002 with N set.
    c.r[dn] = (c.r[dn] % src) << 16 | q;
    c.flag_v = 0;
    c.flag_n = (q >> 15) & 1;
    c.flag_z = q == 0;
    c.icount -= 140;
}

void op_divs(Cpu& c)
{
    const int32_t src = static_cast<int16_t>(read_ea<2>(c, c.ir & 63));
    if (src == 0) return zero_divide(c);
    const int dn = (c.ir >> 9) & 7;
    // 64 bits, because 0x80000000 divided by -1 does not fit an int32_t. Here it yields 2147483648
    // and takes the overflow path.
    const int64_t dividend = static_cast<int32_t>(c.r[dn]);
    const int64_t q = dividend / src;
    c.flag_c = 0;
    if (q < -32768 || q > 32767) {
        c.flag_v = 1;
        c.flag_n = 1;
        c.flag_z = 0;
        c.icount -= 16;
        return;
    }
    const int64_t rem = dividend % src;
    // C++ division truncates toward zero and the remainder takes the dividend's sign, as on the
    // 68000. -7 divided by 2 gives -3 and -1, stored as 0xFFFFFFFD.
    c.r[dn] = static_cast<uint32_t>(rem) << 16 | (static_cast<uint32_t>(q) & 0xFFFF);
    c.flag_v = 0;
    c.flag_n = (static_cast<uint32_t>(q) >> 15) & 1;
    c.flag_z = q == 0;
    c.icount -= 158;
}

void op_chk(Cpu& c)
{
    const int16_t bound = static_cast<int16_t>(read_ea<2>(c, c.ir & 63));
    const int16_t v = static_cast<int16_t>(c.r[(c.ir >> 9) & 7]);
    // Both words are signed and the bound itself is allowed. With a negative bound no value
    // passes.
    if (v < 0 || v > bound) {
        c.flag_n = v < 0;
        c.icount -= 40;
        c.exception(vec_chk, c.pc);
        return;
    }
    c.icount -= 10;
}

// Decimal arithmetic on packed bytes. Z is only ever cleared; N follows the
// result's top bit and V is left as the chip leaves it (undefined).
uint32_t bcd_add(Cpu& c, uint32_t src, uint32_t dst)
{
    // The carry from X joins the low digits, and adding 6 pushes a digit sum above 9 into the high
    // digit. 0x47 + 0x38 gives 15, then 0x15, then 0x85.
    uint32_t res = (src & 0x0F) + (dst & 0x0F) + c.flag_x;
    if (res > 9) res += 6;
    res += (src & 0xF0) + (dst & 0xF0);
    c.flag_c = c.flag_x = res > 0x99;
    // Takes off the hundred that C and X now hold. 0x95 + 0x17 reaches 0xB2 and leaves 0x12 with
    // carry.
    if (c.flag_c) res -= 0xA0;
    res &= 0xFF;
    if (res) c.flag_z = 0;
    c.flag_n = (res >> 7) & 1;
    return res;
}

// Computes dst minus src minus X, digit by digit. In 0x42 - 0x17 the low digit is -5, so it
// borrows and becomes 5, the high digit drops to 2, and the result is 0x25.
uint32_t bcd_sub(Cpu& c, uint32_t src, uint32_t dst)
{
    int lo = static_cast<int>(dst & 0x0F) - static_cast<int>(src & 0x0F) - static_cast<int>(c.flag_x);
    int hi = static_cast<int>(dst & 0xF0) - static_cast<int>(src & 0xF0);
    if (lo < 0) {
        lo += 10;
        hi -= 0x10;
    }
    if (hi < 0) {
        // Borrows a hundred: 0x10 - 0x20 leaves -0x10, which becomes 0x90 with C and X set.
        hi += 0xA0;
        c.flag_c = c.flag_x = 1;
    } else {
        c.flag_c = c.flag_x = 0;
    }
    const uint32_t res = static_cast<uint32_t>(hi + lo) & 0xFF;
    if (res) c.flag_z = 0;
    c.flag_n = (res >> 7) & 1;
    return res;
}

template <bool Add> void op_bcd(Cpu& c)
{
    const int rx = (c.ir >> 9) & 7;
    const int ry = c.ir & 7;
    auto op = [&](uint32_t src, uint32_t dst) { return Add ? bcd_add(c, src, dst) : bcd_sub(c, src, dst); };
    if (!(c.ir & 8)) {
        set_d<1>(c, rx, op(c.r[ry] & 0xFF, c.r[rx] & 0xFF));
        c.icount -= 6;
        return;
    }
    const uint32_t src = c.read8(ea_addr<1>(c, 0x20 | ry));
    // Both pointers step down, source first, so a string of digits is processed from its last,
    // least significant byte. The address is kept for the write, as ea_addr moves the register.
    const uint32_t a = ea_addr<1>(c, 0x20 | rx);
    c.write8(a, op(src, c.read8(a)));
    c.icount -= 18;
}

void op_nbcd(Cpu& c)
{
    const int ea = c.ir & 63;
    c.icount -= ea < 8 ? 6 : 8;
    // Zero minus operand minus X in decimal: 0x01 with X clear becomes 0x99 with a borrow.
    modify_ea<1>(c, ea, [&](uint32_t dst) { return bcd_sub(c, dst, 0); });
}

// Fills the eight operation modes (bits 8-6) of one opcode line for each register n, then the
// quick and immediate forms, which have opcodes of their own.
template <Arith A> void add_family(Handler* t, uint32_t line)
{
    for (uint32_t n = 0; n < 8; ++n) {
        const uint32_t base = line | n << 9;
        put_ea(t, base | 0 << 6, ea_all & ~ea_an, op_arith_to_reg<A, 1>);
        put_ea(t, base | 1 << 6, ea_all, op_arith_to_reg<A, 2>);
        put_ea(t, base | 2 << 6, ea_all, op_arith_to_reg<A, 4>);
        put_ea(t, base | 3 << 6, ea_all, op_arith_addr<A, 2>);
        put_ea(t, base | 4 << 6, ea_mem_alt, op_arith_to_mem<A, 1>);
        put_ea(t, base | 5 << 6, ea_mem_alt, op_arith_to_mem<A, 2>);
        put_ea(t, base | 6 << 6, ea_mem_alt, op_arith_to_mem<A, 4>);
        put_ea(t, base | 7 << 6, ea_all, op_arith_addr<A, 4>);
        for (uint32_t y = 0; y < 16; ++y) {
            // The to-memory modes have no register destination, so their encodings with ea 0 to 15
            // serve ADDX and SUBX; bit 3 of y picks the memory form.
            t[base | 0x100 | y] = op_arith_x<A, 1>;
            t[base | 0x140 | y] = op_arith_x<A, 2>;
            t[base | 0x180 | y] = op_arith_x<A, 4>;
        }
        // Size field 3 is left free here because Scc and DBcc use those encodings.
        const uint32_t q = 0x5000 | (A == Arith::sub ? 0x100 : 0) | n << 9;
        put_ea(t, q | 0 << 6, ea_data_alt, op_arith_quick<A, 1>);
        put_ea(t, q | 1 << 6, ea_alterable, op_arith_quick<A, 2>);
        put_ea(t, q | 2 << 6, ea_alterable, op_arith_quick<A, 4>);
    }
    const uint32_t imm = A == Arith::add ? 0x0600 : 0x0400;
    put_ea(t, imm | 0 << 6, ea_data_alt, op_arith_imm<A, 1>);
    put_ea(t, imm | 1 << 6, ea_data_alt, op_arith_imm<A, 2>);
    put_ea(t, imm | 2 << 6, ea_data_alt, op_arith_imm<A, 4>);
}

}  // namespace

// Adds this file's handlers to t. The compare line leaves modes 4 to 6 with other addressing modes
// to EOR, and CMPM takes only those with ea mode 1.
void add_arith_ops(Handler* t)
{
    add_family<Arith::add>(t, 0xD000);
    add_family<Arith::sub>(t, 0x9000);
    for (uint32_t n = 0; n < 8; ++n) {
        const uint32_t base = 0xB000 | n << 9;
        put_ea(t, base | 0 << 6, ea_all & ~ea_an, op_cmp<1>);
        put_ea(t, base | 1 << 6, ea_all, op_cmp<2>);
        put_ea(t, base | 2 << 6, ea_all, op_cmp<4>);
        put_ea(t, base | 3 << 6, ea_all, op_cmpa<2>);
        put_ea(t, base | 7 << 6, ea_all, op_cmpa<4>);
        for (uint32_t y = 0; y < 8; ++y) {
            t[base | 0x108 | y] = op_cmpm<1>;
            t[base | 0x148 | y] = op_cmpm<2>;
            t[base | 0x188 | y] = op_cmpm<4>;
            // Bit 3 is 0 for the register form and 1 for the memory form; op_bcd tests it at run
            // time.
            t[0xC100 | n << 9 | y] = op_bcd<true>;
            t[0xC108 | n << 9 | y] = op_bcd<true>;
            t[0x8100 | n << 9 | y] = op_bcd<false>;
            t[0x8108 | n << 9 | y] = op_bcd<false>;
        }
        put_ea(t, 0xC0C0 | n << 9, ea_data, op_mulu);
        put_ea(t, 0xC1C0 | n << 9, ea_data, op_muls);
        put_ea(t, 0x80C0 | n << 9, ea_data, op_divu);
        put_ea(t, 0x81C0 | n << 9, ea_data, op_divs);
        put_ea(t, 0x4180 | n << 9, ea_data, op_chk);
    }
    put_ea(t, 0x0C00, ea_data_alt, op_cmpi<1>);
    put_ea(t, 0x0C40, ea_data_alt, op_cmpi<2>);
    put_ea(t, 0x0C80, ea_data_alt, op_cmpi<4>);
    put_ea(t, 0x4000, ea_data_alt, op_negx<1>);
    put_ea(t, 0x4040, ea_data_alt, op_negx<2>);
    put_ea(t, 0x4080, ea_data_alt, op_negx<4>);
    put_ea(t, 0x4400, ea_data_alt, op_neg<1>);
    put_ea(t, 0x4440, ea_data_alt, op_neg<2>);
    put_ea(t, 0x4480, ea_data_alt, op_neg<4>);
    put_ea(t, 0x4A00, ea_data_alt, op_tst<1>);
    put_ea(t, 0x4A40, ea_data_alt, op_tst<2>);
    put_ea(t, 0x4A80, ea_data_alt, op_tst<4>);
    put_ea(t, 0x4800, ea_data_alt, op_nbcd);
}

}  // namespace m68k
