/*
 * Drives the 68000 one instruction at a time against a cycle budget, entering resets, interrupts,
 * traces and address errors around them. `start` must come before the first `run`, since it
 * supplies the handler table that `run` indexes by opcode; `reset` only arms a flag, and `run`
 * later fetches the vectors. Each pass of `run` looks at a pending reset first, then the halted
 * state, interrupts, STOP and last the next opcode. An odd word or long access throws out of the
 * code that made it, and `run` catches it to build the fault frame or halt.
 */
#include "m68k/cpu.h"

#include <algorithm>
#include <memory>

#include "m68k/core.h"

namespace m68k {

namespace {

void op_illegal(Cpu& c) { c.illegal(); }

// Stacks ppc, the address of the opcode itself, so a handler can find and decode it; returning
// with that PC unchanged would execute the same opcode again.
void op_line_a(Cpu& c)
{
    c.no_trace = true;
    c.icount -= 34;
    c.exception(vec_line_a, c.ppc);
}

void op_line_f(Cpu& c)
{
    c.no_trace = true;
    c.icount -= 34;
    c.exception(vec_line_f, c.ppc);
}

// Clock periods of the exceptions the run loop takes.
constexpr int reset_cycles = 40;
constexpr int interrupt_cycles = 44;
constexpr int address_error_cycles = 50;
constexpr int trace_cycles = 34;

}  // namespace

const Handler* decode_table()
{
    static const std::unique_ptr<Handler[]> table = [] {
        std::unique_ptr<Handler[]> t(new Handler[65536]);
        // Every slot gets a fallback first, so an opcode that no group claims still has a callable
        // handler. The groups overwrite these entries and so must come after this loop.
        for (uint32_t op = 0; op < 65536; ++op) {
            const uint32_t line = op >> 12;
            t[op] = line == 0xA ? op_line_a : line == 0xF ? op_line_f : op_illegal;
        }
        add_move_ops(t.get());
        add_arith_ops(t.get());
        add_logic_ops(t.get());
        add_shift_ops(t.get());
        add_flow_ops(t.get());
        return t;
    }();
    return table.get();
}

Cpu::Cpu(Bus& b) : bus(&b) {}

void Cpu::start()
{
    table = decode_table();
    std::fill(std::begin(r), std::end(r), 0u);
    other_sp = pc = ppc = 0;
    ir = 0;
    flag_x = flag_n = flag_z = flag_v = flag_c = 0;
    flag_s = 1;
    flag_t = 0;
    int_mask = 7;
    stopped = halted = false;
}

// Leaves the registers alone until the next run. The input lines are dropped as well, so a source
// still asserting one has to call set_input again.
void Cpu::reset()
{
    lines = 0;
    irq_level = 0;
    nmi_edge = false;
    debt = 0;
    stopped = halted = false;
    in_group0 = false;
    reset_pending = true;
}

uint16_t Cpu::sr() const
{
    // Nothing is masked here, so each flag must hold exactly 0 or 1. Supervisor state with mask 7
    // and Z set gives 0x2000 | 0x0700 | 0x04 = 0x2704.
    return static_cast<uint16_t>(flag_t << 15 | flag_s << 13 | int_mask << 8 | flag_x << 4 | flag_n << 3 | flag_z << 2 |
                                 flag_v << 1 | flag_c);
}

void Cpu::set_sr(uint16_t v)
{
    const uint32_t s = (v >> 13) & 1;
    // Must compare with the old S before it is overwritten; a swap without a change of state would
    // exchange the two stack pointers wrongly.
    if (s != flag_s) std::swap(r[15], other_sp);
    flag_s = s;
    flag_t = (v >> 15) & 1;
    int_mask = (v >> 8) & 7;
    flag_x = (v >> 4) & 1;
    flag_n = (v >> 3) & 1;
    flag_z = (v >> 2) & 1;
    flag_v = (v >> 1) & 1;
    flag_c = v & 1;
}

void Cpu::set_input(int line, int state)
{
    uint32_t bit;
    if (line == 32) bit = 1u << 8;
    else if (line >= 1 && line <= 7) bit = 1u << line;
    else return;
    const bool level7_before = (lines & 0x180) != 0;
    if (state == 1) lines |= bit;
    else lines &= ~bit;
    const bool level7_now = (lines & 0x180) != 0;
    if (level7_now && !level7_before) nmi_edge = true;
    update_irq();
}

void Cpu::update_irq()
{
    irq_level = 0;
    if (lines & 0x180) irq_level = 7;
    else
        for (int l = 6; l >= 1; --l)
            if (lines & (1u << l)) {
                irq_level = l;
                break;
            }
}

void Cpu::address_error(uint32_t address, bool read, bool instruction)
{
    throw AddressFault{address, read, instruction};
}

void Cpu::exception(int vector, uint32_t return_pc)
{
    // SR is saved before S and T change, so the frame records the interrupted state while the
    // pushes already use the supervisor stack.
    const uint16_t old = sr();
    if (!flag_s) {
        std::swap(r[15], other_sp);
        flag_s = 1;
    }
    flag_t = 0;
    push32(return_pc);
    push16(old);
    jump(read32(static_cast<uint32_t>(vector) * 4));
}

void Cpu::privilege_violation()
{
    no_trace = true;
    icount -= 34;
    exception(vec_privilege, ppc);
}

void Cpu::illegal()
{
    no_trace = true;
    icount -= 34;
    exception(vec_illegal, ppc);
}

void Cpu::reset_exception()
{
    stopped = halted = false;
    flag_t = 0;
    if (!flag_s) std::swap(r[15], other_sp);
    flag_s = 1;
    int_mask = 7;
    icount -= reset_cycles;
    r[15] = read32(0);
    jump(read32(4));
    // Cleared only now: an address error while fetching the vectors halts.
    reset_pending = false;
}

void Cpu::take_interrupt(int level)
{
    stopped = false;
    // Worked out before the hook runs, since a hook that releases the line would change `lines`.
    const bool through_nmi_line = level == 7 && (lines & 0x100) && !(lines & 0x80);
    // Without this, a held level 7 would be taken again before every instruction despite mask 7.
    if (level == 7) nmi_edge = false;
    if (irq_ack_hook && *irq_ack_hook) (*irq_ack_hook)(through_nmi_line ? 32 : level);
    // Level 5 reads address 0xFFFFFA; the low byte of the reply is the vector number.
    const uint32_t vector = bus->read(Bus::cpu_space, 0xFFFFF0u | static_cast<uint32_t>(level) << 1, 0xFFFF) & 0xFF;
    icount -= interrupt_cycles;
    const uint16_t old = sr();
    if (!flag_s) {
        std::swap(r[15], other_sp);
        flag_s = 1;
    }
    flag_t = 0;
    int_mask = static_cast<uint32_t>(level);
    push32(pc);
    push16(old);
    jump(read32(vector * 4));
}

void Cpu::run()
{
    // Pay what the last instruction of the previous run overshot.
    if (debt > 0) {
        // A debt of 30 against a budget of 20 pays 20 and leaves 10, and no instruction runs.
        const int paid = std::min(debt, std::max(icount, 0));
        icount -= paid;
        debt -= paid;
    }
    while (icount > 0) {
        try {
            while (icount > 0) {
                if (reset_pending) {
                    icount_at_start = icount;
                    reset_exception();
                    continue;
                }
                if (halted) {
                    icount = 0;
                    break;
                }
                // Tested before `stopped`, or an interrupt could never end a STOP.
                if (irq_level > static_cast<int>(int_mask) || (nmi_edge && irq_level == 7)) {
                    icount_at_start = icount;
                    take_interrupt(irq_level);
                    continue;
                }
                if (stopped) {
                    icount = 0;
                    break;
                }
                ppc = pc;
                // The address error path charges from this value: with 200 cycles here, a faulting
                // instruction leaves 150, whatever its handler had deducted.
                icount_at_start = icount;
                if (instruction_hook && *instruction_hook) (*instruction_hook)(ppc);
                const uint32_t tracing = flag_t;
                no_trace = false;
                ir = static_cast<uint16_t>(fetch16());
                table[ir](*this);
                // T as it was when the instruction began decides. An
                // instruction that was not executed is not traced; one that
                // forced an exception (TRAP, CHK, a zero divide) is traced
                // after it, with the handler's address in the frame. The
                // trace also ends a STOP: execution resumes at the handler.
                if (tracing && !no_trace) {
                    icount -= trace_cycles;
                    stopped = false;
                    exception(vec_trace, pc);
                }
            }
        } catch (const AddressFault& f) {
            if (in_group0 || reset_pending) {
                // An address error while taking one (or while fetching the
                // reset vectors) is a double bus fault: the chip halts.
                halted = true;
                in_group0 = false;
                reset_pending = false;
                continue;
            }
            in_group0 = true;
            try {
                // Built before S is forced to 1, so it shows the state that faulted: a user data
                // read gives 0x10 | 0x08 | 1 = 0x19.
                const uint16_t status = static_cast<uint16_t>((f.read ? 0x10 : 0) | (f.instruction ? 0 : 0x08) |
                                                              (flag_s ? 4 : 0) | (f.instruction ? 2 : 1));
                const uint32_t return_pc = pc;
                const uint16_t old = sr();
                if (!flag_s) {
                    std::swap(r[15], other_sp);
                    flag_s = 1;
                }
                flag_t = 0;
                stopped = false;
                // The frame takes 14 bytes, from the final stack pointer up: status, address,
                // opcode, SR, PC. An odd supervisor stack pointer throws here again and halts the
                // core.
                push32(return_pc);
                push16(old);
                push16(ir);
                push32(f.address);
                push16(status);
                // The aborted instruction's own time is not counted.
                icount = icount_at_start - address_error_cycles;
                jump(read32(vec_address_error * 4));
                in_group0 = false;
            } catch (const AddressFault&) {
                halted = true;
                in_group0 = false;
            }
        }
    }
    if (icount < 0) {
        // Any earlier debt is already zero once an instruction has run, so assigning loses
        // nothing: a 10-cycle instruction begun with 4 left gives a debt of 6.
        debt = -icount;
        icount = 0;
    }
}

}  // namespace m68k
