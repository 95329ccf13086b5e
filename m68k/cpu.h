// The sound board's 68000: a cycle-counted interpreter of the MC68000.
//
// The core runs whole instructions against a Bus, charging each the clock
// periods of the chip's timing tables. A run spends a budget held in
// `icount`; an instruction that overshoots leaves the excess as a debt that
// the next run pays first, so over many runs the count stays exact.
#pragma once

#include <cstdint>
#include <functional>

#include "m68k/bus.h"

namespace m68k {

class Cpu;
using Handler = void (*)(Cpu&);

// The 65,536-entry table from opcode to handler, built once per process and
// immutable afterwards (two sound boards share it).
const Handler* decode_table();

// Exception vector numbers the core takes by itself.
enum Vector : int {
    vec_reset_ssp = 0,        // initial supervisor stack pointer
    vec_reset_pc = 1,         // initial program counter
    vec_address_error = 3,    // word or long access at an odd address
    vec_illegal = 4,          // an undefined opcode or ILLEGAL
    vec_zero_divide = 5,      // DIVU/DIVS by zero
    vec_chk = 6,              // CHK out of bounds
    vec_trapv = 7,            // TRAPV with V set
    vec_privilege = 8,        // a supervisor instruction in the user state
    vec_trace = 9,            // after each instruction while T is set
    vec_line_a = 10,          // opcodes 0xAxxx
    vec_line_f = 11,          // opcodes 0xFxxx
    vec_spurious = 24,        // autovectors are 24 + level
    vec_trap0 = 32,           // TRAP #n is 32 + n
};

class Cpu {
public:
    explicit Cpu(Bus& bus);

    // Clears the register file and the sequencing state; the decode table is
    // taken (built at the first call in the process).
    void start();
    // The next run starts with the reset exception: SSP from address 0, PC
    // from address 4, supervisor state, interrupt mask 7. Clears the debt.
    void reset();
    // Spends `icount` (after paying the debt) on whole instructions; returns
    // with icount 0 and any overshoot kept as the debt.
    void run();
    // Interrupt inputs: lines 1-7 are the levels, line 32 is level 7 as the
    // non-maskable input. state 1 asserts, anything else releases; lines are
    // level-held. Other lines are ignored.
    void set_input(int line, int state);

    // Cycles left in the current budget, counting down.
    int icount = 0;
    // Cycles owed from the last instruction of the previous run.
    int debt = 0;
    // Called with the instruction's address before each instruction and
    // with the level (32 for line 32) at each interrupt acknowledge; may be
    // null or point at an empty function.
    const std::function<void(uint32_t)>* instruction_hook = nullptr;
    const std::function<void(int)>* irq_ack_hook = nullptr;

    // The register file. r[0..7] are D0-D7, r[8..15] A0-A7; A7 is the stack
    // pointer of the current state, the other one waits in other_sp.
    uint32_t r[16]{};
    uint32_t other_sp = 0;
    uint32_t pc = 0;          // next word to fetch
    uint32_t ppc = 0;         // address of the instruction being executed
    uint16_t ir = 0;          // opcode of the instruction being executed
    // Status register, one field per bit group; flags hold 0 or 1.
    uint32_t flag_x = 0, flag_n = 0, flag_z = 0, flag_v = 0, flag_c = 0;
    uint32_t flag_s = 1, flag_t = 0, int_mask = 7;

    bool stopped = false;     // STOP: waits for an interrupt above the mask
    // Set by an instruction that was not executed (illegal, line A/F, a
    // privilege violation): the 68000 takes no trace exception after it.
    bool no_trace = false;
    bool halted = false;      // double bus fault: only a reset revives it

    uint16_t sr() const;
    // Writes the whole SR, switching stack pointers when S changes.
    void set_sr(uint16_t value);
    uint32_t usp() const { return flag_s ? other_sp : r[15]; }
    uint32_t ssp() const { return flag_s ? r[15] : other_sp; }

    // ---- used by the instruction handlers ----
    Bus* bus;
    const Handler* table = nullptr;

    uint32_t fetch16();
    uint32_t fetch32();
    uint32_t read8(uint32_t a);
    uint32_t read16(uint32_t a);
    uint32_t read32(uint32_t a);
    void write8(uint32_t a, uint32_t v);
    void write16(uint32_t a, uint32_t v);
    void write32(uint32_t a, uint32_t v);
    void push16(uint32_t v);
    void push32(uint32_t v);
    uint32_t pop16();
    uint32_t pop32();
    // Continues at target; an odd target is an address error of the fetch.
    void jump(uint32_t target);

    // Takes a group 1 or 2 exception: pushes `return_pc` and SR, continues
    // at the vector. Does not charge cycles.
    void exception(int vector, uint32_t return_pc);
    // Raises an address error for an access at `address` (unwinds the
    // instruction; the run loop builds the group 0 frame).
    [[noreturn]] void address_error(uint32_t address, bool read, bool instruction);
    // The supervisor-only instructions call this when in the user state.
    void privilege_violation();
    void illegal();

private:
    void take_interrupt(int level);
    void reset_exception();
    void update_irq();

    uint32_t lines = 0;       // asserted inputs: bit n for level n, bit 8 for line 32
    int irq_level = 0;        // highest asserted level
    bool nmi_edge = false;    // level 7 newly asserted, taken regardless of the mask
    bool reset_pending = false;
    bool in_group0 = false;   // an address error is being processed
    int icount_at_start = 0;  // the counter when the current instruction began
};

}  // namespace m68k
