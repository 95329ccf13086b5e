// Logic: AND, OR, EOR, NOT, their immediate forms (also on CCR and SR) and TAS.
#include "m68k/core.h"

namespace m68k {
namespace {

// Applies bitwise operations to registers, memory and the status register. The Logic argument
// picks the operator in apply, which the register, memory, immediate and SR templates share.
// Results for ordinary operands pass through logic_flags, which sets the condition codes on the
// way to the destination; the CCR and SR forms write the flags as data through set_sr instead.
// add_logic_ops enters the handlers in the opcode table.
enum class Logic { and_, or_, eor };

template <Logic L> inline uint32_t apply(uint32_t a, uint32_t b)
{
    if constexpr (L == Logic::and_) return a & b;
    else if constexpr (L == Logic::or_) return a | b;
    else return a ^ b;
}

template <Logic L, int S> void op_logic_to_reg(Cpu& c)
{
    const int ea = c.ir & 63;
    const uint32_t src = read_ea<S>(c, ea);
    const int dn = (c.ir >> 9) & 7;
    // apply works on the whole register, so for bytes and words logic_flags<S> and set_d<S> have
    // to confine the result to the operand size.
    set_d<S>(c, dn, logic_flags<S>(c, apply<L>(src, c.r[dn])));
    c.icount -= S == 4 ? ((ea < 8 || ea == 0x3C) ? 8 : 6) : 4;
}

template <Logic L, int S> void op_logic_to_ea(Cpu& c)
{
    const uint32_t src = c.r[(c.ir >> 9) & 7];
    const int ea = c.ir & 63;
    // Only EOR reaches a data register this way.
    c.icount -= ea < 8 ? (S == 4 ? 8 : 4) : (S == 4 ? 12 : 8);
    modify_ea<S>(c, ea, [&](uint32_t dst) { return logic_flags<S>(c, apply<L>(src, dst)); });
}

template <Logic L, int S> void op_logic_imm(Cpu& c)
{
    // Fetched before modify_ea, since the immediate precedes the destination's extension words.
    const uint32_t src = read_imm<S>(c);
    const int ea = c.ir & 63;
    // ANDI.L to a data register is listed at 14 clock periods, ORI and EORI at 16.
    c.icount -= ea < 8 ? (S == 4 ? (L == Logic::and_ ? 14 : 16) : 8) : (S == 4 ? 20 : 12);
    modify_ea<S>(c, ea, [&](uint32_t dst) { return logic_flags<S>(c, apply<L>(src, dst)); });
}

template <Logic L> void op_logic_ccr(Cpu& c)
{
    const uint32_t src = c.fetch16() & 0x1F;
    // Both operands are cut to five bits and the system byte is put back unchanged, so user mode
    // may run this. ANDI with 0x1E clears just C.
    c.set_sr(static_cast<uint16_t>((c.sr() & 0xFF00) | apply<L>(src, c.sr() & 0x1F)));
    c.icount -= 20;
}

template <Logic L> void op_logic_sr(Cpu& c)
{
    // Tested before the operand word is fetched, so a user-mode attempt leaves SR alone.
    if (!c.flag_s) return c.privilege_violation();
    const uint32_t src = c.fetch16();
    // This can leave supervisor mode: ANDI with 0xDFFF clears bit 13, which is S.
    c.set_sr(static_cast<uint16_t>(apply<L>(src, c.sr()) & 0xA71F));
    c.icount -= 20;
}

template <int S> void op_not(Cpu& c)
{
    const int ea = c.ir & 63;
    c.icount -= ea < 8 ? (S == 4 ? 6 : 4) : (S == 4 ? 12 : 8);
    modify_ea<S>(c, ea, [&](uint32_t dst) { return logic_flags<S>(c, ~dst); });
}

// Test and set: one indivisible read-modify-write cycle.
void op_tas(Cpu& c)
{
    const int ea = c.ir & 63;
    c.icount -= ea < 8 ? 4 : 14;
    modify_ea<1>(c, ea, [&](uint32_t v) {
        // The flags describe the value before bit 7 is set. A byte of 0x00 gives Z set and 0x80
        // stored, so a program can tell that the lock was free.
        logic_flags<1>(c, v);
        return v | 0x80;
    });
}

template <Logic L> void add_logic(Handler* t, uint32_t line, uint32_t imm)
{
    // EOR passes 0 because it has no form with a data register destination and a memory source;
    // only its immediate and status forms are added here.
    if (line) {
        for (uint32_t n = 0; n < 8; ++n) {
            const uint32_t base = line | n << 9;
            put_ea(t, base | 0 << 6, ea_data, op_logic_to_reg<L, 1>);
            put_ea(t, base | 1 << 6, ea_data, op_logic_to_reg<L, 2>);
            put_ea(t, base | 2 << 6, ea_data, op_logic_to_reg<L, 4>);
            put_ea(t, base | 4 << 6, ea_mem_alt, op_logic_to_ea<L, 1>);
            put_ea(t, base | 5 << 6, ea_mem_alt, op_logic_to_ea<L, 2>);
            put_ea(t, base | 6 << 6, ea_mem_alt, op_logic_to_ea<L, 4>);
        }
    }
    put_ea(t, imm | 0 << 6, ea_data_alt, op_logic_imm<L, 1>);
    put_ea(t, imm | 1 << 6, ea_data_alt, op_logic_imm<L, 2>);
    put_ea(t, imm | 2 << 6, ea_data_alt, op_logic_imm<L, 4>);
    // Byte and word size with the immediate mode as destination would make no sense, so these two
    // encodings mean CCR and SR.
    t[imm | 0x3C] = op_logic_ccr<L>;
    t[imm | 0x7C] = op_logic_sr<L>;
}

}  // namespace

void add_logic_ops(Handler* t)
{
    add_logic<Logic::or_>(t, 0x8000, 0x0000);
    add_logic<Logic::and_>(t, 0xC000, 0x0200);
    add_logic<Logic::eor>(t, 0, 0x0A00);
    // EOR uses modes 4 to 6 of the compare line and, unlike AND and OR, takes a data register as
    // destination. Ea mode 1 there belongs to CMPM.
    for (uint32_t n = 0; n < 8; ++n) {
        put_ea(t, 0xB100 | n << 9, ea_data_alt, op_logic_to_ea<Logic::eor, 1>);
        put_ea(t, 0xB140 | n << 9, ea_data_alt, op_logic_to_ea<Logic::eor, 2>);
        put_ea(t, 0xB180 | n << 9, ea_data_alt, op_logic_to_ea<Logic::eor, 4>);
    }
    put_ea(t, 0x4600, ea_data_alt, op_not<1>);
    put_ea(t, 0x4640, ea_data_alt, op_not<2>);
    put_ea(t, 0x4680, ea_data_alt, op_not<4>);
    put_ea(t, 0x4AC0, ea_data_alt, op_tas);
}

}  // namespace m68k
