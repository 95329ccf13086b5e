// Program flow and system control: branches, jumps, returns, traps, STOP,
// RESET and NOP.
#include "m68k/core.h"

namespace m68k {
namespace {

// Changes the program counter, the status register or both, and charges the clock periods in
// c.icount. Handlers with operand words fetch them first, so c.pc then points at the next
// instruction and can serve as the return address. Privileged ones test c.flag_s before touching
// any state. add_flow_ops enters them all in the opcode table.
void op_bcc(Cpu& c)
{
    // Displacements count from just after the opcode word, even when a displacement word follows.
    // At 0x1000, a byte of 0xFE gives 0x1002 - 2, a branch to itself.
    const uint32_t base = c.pc;
    uint32_t disp = sext8(c.ir);
    const bool word = disp == 0;
    if (word) disp = sext16(c.fetch16());
    const int cc = (c.ir >> 8) & 15;
    // Condition 1 means false in Scc and DBcc, so it must be caught before condition() is asked.
    if (cc == 1) {  // BSR
        c.push32(c.pc);
        c.icount -= 18;
        c.jump(base + disp);
        return;
    }
    if (condition(c, cc)) {
        c.icount -= 10;
        c.jump(base + disp);
    } else {
        c.icount -= word ? 12 : 8;
    }
}

void op_dbcc(Cpu& c)
{
    const uint32_t base = c.pc;
    const uint32_t disp = sext16(c.fetch16());
    if (condition(c, c.ir >> 8)) {
        c.icount -= 12;
        return;
    }
    const int n = c.ir & 7;
    // Only the low word counts, and the loop ends at -1, not 0. Starting from 2, it branches at 1
    // and 0 and falls through at 0xFFFF.
    const uint32_t count = (c.r[n] - 1) & 0xFFFF;
    set_d<2>(c, n, count);
    if (count != 0xFFFF) {
        c.icount -= 10;
        c.jump(base + disp);
    } else {
        c.icount -= 14;
    }
}

constexpr uint8_t jmp_time[12] = {0, 0, 8, 0, 0, 10, 14, 10, 12, 10, 14, 0};
// Each used entry is the JMP time plus 8 for pushing the return address.
constexpr uint8_t jsr_time[12] = {0, 0, 16, 0, 0, 18, 22, 18, 20, 18, 22, 0};

void op_jmp(Cpu& c)
{
    const int ea = c.ir & 63;
    c.icount -= jmp_time[ea_index(ea)];
    c.jump(ea_addr<4>(c, ea));
}

void op_jsr(Cpu& c)
{
    const int ea = c.ir & 63;
    c.icount -= jsr_time[ea_index(ea)];
    // Worked out before the push: it consumes the extension words, which completes the return
    // address, and an A7-based target must use the old stack pointer.
    const uint32_t target = ea_addr<4>(c, ea);
    c.push32(c.pc);
    c.jump(target);
}

void op_rts(Cpu& c)
{
    c.icount -= 16;
    c.jump(c.pop32());
}

void op_rtr(Cpu& c)
{
    c.icount -= 20;
    const uint32_t ccr = c.pop16();
    // Only the five condition codes come from the stack; the system byte stays as it is.
    c.set_sr(static_cast<uint16_t>((c.sr() & 0xFF00) | (ccr & 0x1F)));
    c.jump(c.pop32());
}

void op_rte(Cpu& c)
{
    if (!c.flag_s) return c.privilege_violation();
    c.icount -= 20;
    const uint32_t sr = c.pop16();
    // Popped before set_sr, because restoring SR can clear S and switch to the user stack.
    const uint32_t target = c.pop32();
    // Keeps the bits the 68000 implements: T, S, the interrupt mask and the five condition codes.
    c.set_sr(static_cast<uint16_t>(sr & 0xA71F));
    c.jump(target);
}

void op_trap(Cpu& c)
{
    c.icount -= 34;
    c.exception(vec_trap0 + (c.ir & 15), c.pc);
}

void op_trapv(Cpu& c)
{
    if (c.flag_v) {
        c.icount -= 34;
        c.exception(vec_trapv, c.pc);
    } else {
        c.icount -= 4;
    }
}

// Loads SR and waits for an interrupt above the new mask (or a reset); the
// run loop spends the waiting cycles.
void op_stop(Cpu& c)
{
    if (!c.flag_s) return c.privilege_violation();
    const uint32_t v = c.fetch16();
    c.set_sr(static_cast<uint16_t>(v & 0xA71F));
    c.stopped = true;
    c.icount -= 4;
}

// Pulses the reset line of the devices; the processor itself carries on.
void op_reset(Cpu& c)
{
    if (!c.flag_s) return c.privilege_violation();
    c.icount -= 132;
}

void op_nop(Cpu& c) { c.icount -= 4; }

}  // namespace

void add_flow_ops(Handler* t)
{
    // Condition and byte displacement are decoded at run time, so the whole 0x6 line shares one
    // handler.
    for (uint32_t op = 0x6000; op < 0x7000; ++op) t[op] = op_bcc;
    for (uint32_t cc = 0; cc < 16; ++cc)
        for (uint32_t n = 0; n < 8; ++n) t[0x50C8 | cc << 8 | n] = op_dbcc;
    put_ea(t, 0x4EC0, ea_control, op_jmp);
    put_ea(t, 0x4E80, ea_control, op_jsr);
    for (uint32_t n = 0; n < 16; ++n) t[0x4E40 | n] = op_trap;
    t[0x4E70] = op_reset;
    t[0x4E71] = op_nop;
    t[0x4E72] = op_stop;
    t[0x4E73] = op_rte;
    t[0x4E75] = op_rts;
    t[0x4E76] = op_trapv;
    t[0x4E77] = op_rtr;
}

}  // namespace m68k
