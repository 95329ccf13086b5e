// Shifts, rotates and the single-bit instructions.
#include "m68k/core.h"

namespace m68k {
namespace {

// Shifts, rotates and tests bits of registers and memory. Register and memory shifts decode type,
// direction and count from the opcode and meet in shift, which returns the result and sets the
// flags; X is both an input and an output for the rotates through X. The enumerators equal the
// type field of the opcode, so decoded numbers are used directly. op_bit covers the single-bit
// instructions, and add_shift_ops enters everything in the opcode table.
enum ShiftType { as = 0, ls = 1, rox = 2, ro = 3 };

// Shifts val by count (0-63) and sets the flags as the 68000 does: C is the
// last bit out (cleared for a zero count, X for ROXd), X follows C for the
// shifts and ROXd, V is set by ASL when the top bit changes at any step.
template <int S> uint32_t shift(Cpu& c, int type, bool left, uint32_t val, uint32_t count)
{
    constexpr uint32_t bits = bits_of<S>;
    constexpr uint32_t mask = mask_of<S>;
    val &= mask;
    uint32_t res = val;
    c.flag_v = 0;
    if (count == 0) {
        c.flag_c = type == rox ? c.flag_x : 0;
        set_nz<S>(c, res);
        return res;
    }
    switch (type) {
    case as:
        if (left) {
            // Shifting a 32-bit value by 32 or more is undefined in C++, so counts that reach the
            // operand size need their own branch.
            if (count < bits) {
                res = (val << count) & mask;
                c.flag_c = (val >> (bits - count)) & 1;
                // Selects the count + 1 top bits, which pass through the sign position. If they
                // are not all equal the sign changed: byte 0x40 shifted by 1 has the mask 0xC0,
                // holds 01 there, and sets V.
                const uint32_t top = (mask >> (bits - count - 1)) << (bits - count - 1) & mask;
                c.flag_v = (val & top) != 0 && (val & top) != top;
            } else {
                res = 0;
                c.flag_c = count == bits ? val & 1 : 0;
                // With such a count a zero is finally shifted into the sign, so any nonzero value
                // changes it at some step.
                c.flag_v = val != 0;
            }
        } else {
            const uint32_t sign = (val >> (bits - 1)) & 1;
            if (count < bits) {
                res = val >> count;
                // Fills the vacated top bits with the sign: byte 0x80 shifted by 2 becomes 0x20,
                // then 0xE0.
                if (sign) res |= (mask << (bits - count)) & mask;
                c.flag_c = (val >> (count - 1)) & 1;
            } else {
                res = sign ? mask : 0;
                c.flag_c = sign;
            }
        }
        c.flag_x = c.flag_c;
        break;
    case ls:
        if (left) {
            res = count < bits ? (val << count) & mask : 0;
            // At a count equal to the size the last bit out is bit 0; beyond that only zeros
            // leave.
            c.flag_c = count <= bits ? (val >> (bits - count)) & 1 : 0;
        } else {
            res = count < bits ? val >> count : 0;
            c.flag_c = count <= bits ? (val >> (count - 1)) & 1 : 0;
        }
        c.flag_x = c.flag_c;
        break;
    case ro: {
        const uint32_t k = count % bits;
        if (k) res = left ? ((val << k) | (val >> (bits - k))) & mask : ((val >> k) | (val << (bits - k))) & mask;
        // The last bit rotated out is also the one that arrived at the other end, so it can be
        // read from the result even for a full turn. X is not changed.
        c.flag_c = left ? res & 1 : (res >> (bits - 1)) & 1;
        break;
    }
    default: {
        // Through X: a rotation of bits + 1 bits.
        uint32_t x = c.flag_x;
        // A byte rotates in 9 steps, so a count of 9 gives back the same value and X.
        const uint32_t k = count % (bits + 1);
        for (uint32_t i = 0; i < k; ++i) {
            if (left) {
                const uint32_t out = (res >> (bits - 1)) & 1;
                res = ((res << 1) | x) & mask;
                x = out;
            } else {
                const uint32_t out = res & 1;
                res = (res >> 1) | (x << (bits - 1));
                x = out;
            }
        }
        c.flag_x = c.flag_c = x;
        break;
    }
    }
    set_nz<S>(c, res);
    return res;
}

template <int S> void op_shift_reg(Cpu& c)
{
    const int n = c.ir & 7;
    const uint32_t field = (c.ir >> 9) & 7;
    // With bit 5 set the count is a register modulo 64; otherwise it is the field, where 0 stands
    // for 8.
    const uint32_t count = (c.ir & 0x20) ? c.r[field] & 63 : (field ? field : 8);
    set_d<S>(c, n, shift<S>(c, (c.ir >> 3) & 3, (c.ir >> 8) & 1, c.r[n], count));
    // The time follows the whole count, even past the operand size: a byte shift by 40 costs 86.
    c.icount -= (S == 4 ? 8 : 6) + 2 * static_cast<int>(count);
}

void op_shift_mem(Cpu& c)
{
    const int type = (c.ir >> 9) & 3;
    const bool left = (c.ir >> 8) & 1;
    c.icount -= 8;
    // Memory operands are words and move by one bit only.
    modify_ea<2>(c, c.ir & 63, [&](uint32_t v) { return shift<2>(c, type, left, v, 1); });
}

enum BitOp { btst = 0, bchg = 1, bclr = 2, bset = 3 };

// Register operands are 32 bits wide, memory operands bytes.
template <bool Static> void op_bit(Cpu& c)
{
    const int type = (c.ir >> 6) & 3;
    // The static bit number is a word ahead of any address extension words, so it is fetched
    // first.
    const uint32_t number = Static ? c.fetch16() : c.r[(c.ir >> 9) & 7];
    const int ea = c.ir & 63;
    if (ea < 8) {
        // The number wraps at the operand width: 33 selects bit 1 here and also bit 1 in memory,
        // where it wraps at 8.
        const uint32_t bit = 1u << (number & 31);
        c.flag_z = (c.r[ea] & bit) == 0;
        if (type == bchg) c.r[ea] ^= bit;
        else if (type == bclr) c.r[ea] &= ~bit;
        else if (type == bset) c.r[ea] |= bit;
        static constexpr int dyn[4] = {6, 8, 10, 8};
        static constexpr int sta[4] = {10, 12, 14, 12};
        c.icount -= Static ? sta[type] : dyn[type];
        return;
    }
    const uint32_t bit = 1u << (number & 7);
    // BTST only reads, so it must not go through modify_ea, as its operand may be a PC-relative
    // address.
    if (type == btst) {
        c.flag_z = (read_ea<1>(c, ea) & bit) == 0;
        c.icount -= Static ? 8 : 4;
        return;
    }
    c.icount -= Static ? 12 : 8;
    modify_ea<1>(c, ea, [&](uint32_t v) {
        // Z reports the bit as it was before the change.
        c.flag_z = (v & bit) == 0;
        return type == bchg ? v ^ bit : type == bclr ? v & ~bit : v | bit;
    });
}

}  // namespace

void add_shift_ops(Handler* t)
{
    for (uint32_t op = 0xE000; op < 0xF000; ++op) {
        switch ((op >> 6) & 3) {
        case 0: t[op] = op_shift_reg<1>; break;
        case 1: t[op] = op_shift_reg<2>; break;
        case 2: t[op] = op_shift_reg<4>; break;
        // Size 3 marks the memory shifts, which are entered by the next loop.
        default: break;
        }
    }
    for (uint32_t type = 0; type < 4; ++type)
        for (uint32_t dir = 0; dir < 2; ++dir) put_ea(t, 0xE0C0 | type << 9 | dir << 8, ea_mem_alt, op_shift_mem);
    for (uint32_t type = 0; type < 4; ++type) {
        const uint32_t modes = type == btst ? ea_data : ea_data_alt;
        for (uint32_t n = 0; n < 8; ++n) put_ea(t, 0x0100 | n << 9 | type << 6, modes, op_bit<false>);
        // The static BTST leaves out the immediate operand that the dynamic one accepts.
        put_ea(t, 0x0800 | type << 6, type == btst ? ea_data & ~ea_imm : ea_data_alt, op_bit<true>);
    }
}

}  // namespace m68k
