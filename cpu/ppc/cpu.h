// The board's PowerPC 603-class main CPU: register file, time base and
// decrementer, interrupts, the slice loop and the memory fast paths.
//
// No MMU: BATs, segment registers and the TLB-miss SPRs are stored for the
// guest to read back; every effective address is a physical address.
// Guest memory in `ram` and `rom` is held as host-order 32-bit words: the
// byte at guest a is at offset a ^ 3, the halfword at even a at a ^ 2.
//
// The owner builds the object value-initialised, then calls attach and
// configure. Compiled code and save states use the fields directly, so the
// field order and types are part of the interface.
#pragma once

#include <cstdint>
#include <cstring>

#include "cpu/ppc/bus.h"
#include "cpu/ppc/decode.h"

namespace ppc {

// Bits of `pending`.
constexpr uint32_t kIrqExternal = 1;           // the board's interrupt line (level-sensitive)
constexpr uint32_t kIrqDecrementer = 2;        // the decrementer passed from 0 to -1
constexpr uint32_t kIrqSystemManagement = 4;   // no device of the board raises it

// Kinds for Cpu::exception.
constexpr int kExcExternal = 1;
constexpr int kExcDecrementer = 2;
constexpr int kExcProgram = 3;            // traps: SRR0 = the trapping instruction
constexpr int kExcSystemCall = 4;
constexpr int kExcSystemManagement = 5;

// MSR bits the core looks at.
constexpr uint32_t kMsrLE = 0x00000001;
constexpr uint32_t kMsrIP = 0x00000040;        // exception vectors at 0xFFF00000
constexpr uint32_t kMsrEE = 0x00008000;
constexpr uint32_t kMsrILE = 0x00010000;

// XER bits.
constexpr uint32_t kXerSO = 0x80000000;
constexpr uint32_t kXerOV = 0x40000000;
constexpr uint32_t kXerCA = 0x20000000;

constexpr uint32_t kRamSize = 0x00800000;    // guest 0x00000000-0x007FFFFF
constexpr uint32_t kRomBase = 0xFF800000;    // program ROM image up to 0xFFFFFFFF
constexpr uint32_t kRomSize = 0x00800000;
// Aligned doubleword accesses at addresses below this one take the RAM
// fast path; the rest go to the bus.
constexpr uint32_t kRamDoubleEnd = kRamSize - 8;
constexpr int kMessageSize = 160;

class Cpu {
public:
    uint32_t gpr[32] = {};
    uint64_t fpr[32] = {};          // IEEE doubles as bit patterns
    uint8_t cr[8] = {};             // CR0..CR7, one 4-bit field each: LT 8, GT 4, EQ 2, SO 1
    uint32_t xer = 0;
    uint32_t lr = 0;
    uint32_t ctr = 0;
    uint32_t msr = 0;
    uint32_t fpscr = 0;
    uint32_t pc = 0;                // the instruction being executed
    uint32_t npc = 0;               // the next one; branches, exceptions and rfi write it
    uint32_t srr0 = 0, srr1 = 0;
    uint32_t sprg[4] = {};
    uint32_t pvr = 0;
    uint32_t hid0 = 0, hid1 = 0;
    uint32_t spr1011 = 0;
    uint32_t sdr1 = 0, dsisr = 0, dar = 0, ear = 0, iabr = 0;
    uint32_t tlb_miss[7] = {};      // SPRs 976..982
    uint32_t ibat[8] = {}, dbat[8] = {};
    uint32_t sr[16] = {};
    uint32_t reserved = 0;          // 1 while an lwarx reservation exists
    uint32_t reserve_addr = 0;      // kept, never compared
    uint32_t pending = 0;           // kIrq* masks
    uint64_t time_base = 0;         // as of time_anchor
    uint32_t dec = 0;               // as of dec_anchor
    int32_t tick_period = 4;        // cycles per time-base tick: 2 x clock_mult, never 0
    int32_t tick_frac = 0;          // cycles of an unfinished tick carried between slices
    int32_t time_anchor = 0;        // the cycles_left value at which time_base holds
    int32_t dec_anchor = 0;         // the cycles_left value at which dec holds
    int32_t dec_mark = 0;           // cycles_left at which dec passes 0 -> -1, else 0x7FFFFFFF
    uint64_t cycles_total = 0;
    int32_t cycles_left = 0;        // counts down, one per instruction
    int32_t cycles_budget = 0;      // the running slice's budget; 0 between slices
    bool failed = false;            // sticky until reset
    char message[kMessageSize] = {};
    Dazurailer* recompiler = nullptr;
    Bus* bus = nullptr;
    uint8_t* ram = nullptr;         // kRamSize bytes
    const uint8_t* rom = nullptr;   // kRomSize bytes
    int32_t clock_mult = 2;
    int32_t clock_hz = 66000000;
    // One byte per 4 KiB page of RAM, set by every store into it (the fast
    // paths here, the bus's and compiled code's): the owner takes them to
    // learn which pages changed since it last looked (save states copy only
    // those), and clears them.
    uint8_t ram_dirty[kRamSize >> 12] = {};

    void attach(Bus* b, uint8_t* ram_bytes, const uint8_t* rom_bytes);
    void configure(uint32_t pvr_value, int32_t multiplier, int32_t hz, uint32_t hid1_value);
    // Power-on: every field from gpr through failed zeroed except pvr, hid1
    // and tick_period, then reset().
    void cold_start();
    void reset();

    // Runs one slice of `budget` cycles (one instruction per cycle).
    void execute(int32_t budget);
    // Executes one instruction word; pc holds its address, npc = pc + 4.
    void step(uint32_t word) { decode_table.exec[decode_table.slot(word)](*this, word); }
    void op19(uint32_t word) { step(word); }
    void op31(uint32_t word) { step(word); }
    void op59(uint32_t word) { step(word); }
    void op63(uint32_t word) { step(word); }

    void set_irq_line(bool level);
    void check_interrupts();
    void exception(int kind);
    void set_msr(uint32_t value);
    // True when the address lies in RAM or the ROM image; else fails.
    bool check_pc(uint32_t address);

    // The first failure's message stays; the slice stops before the next
    // instruction.
    void fail(const char* what, uint32_t value);
    void invalid(uint32_t word) { fail("invalid instruction", word); }

    uint64_t read_tb() const;
    void write_tbl(uint32_t value);
    void write_tbu(uint32_t value);
    uint32_t read_dec() const;
    void write_dec(uint32_t value);

    uint32_t get_spr(int spr);
    void set_spr(int spr, uint32_t value);

    // The register file as 128 words (gpr, fpr high/low, cr, xer, lr, ctr,
    // msr, npc, srr0/1, dec, time base, fpscr, sprg, hid0/1, pending, tick_frac).
    void dump_state(uint32_t* out) const;

    // CR as one word, CR0 in the top four bits.
    uint32_t cr_word() const;
    void set_cr_word(uint32_t value);

    // Guest memory through the fast paths, else the bus. Stores into RAM
    // notify the recompiler when they hit a compiled word.
    uint8_t load8(uint32_t ea)
    {
        if (ea < kRamSize) return ram[ea ^ 3];
        return bus->read8(ea);
    }
    uint16_t load16(uint32_t ea)
    {
        if ((ea & 0xFF800001u) == 0) {
            uint16_t v;
            std::memcpy(&v, ram + (ea ^ 2), 2);
            return v;
        }
        return bus->read16(ea);
    }
    uint32_t load32(uint32_t ea)
    {
        if ((ea & 0xFF800003u) == 0) {
            uint32_t v;
            std::memcpy(&v, ram + ea, 4);
            return v;
        }
        return bus->read32(ea);
    }
    uint64_t load64(uint32_t ea)
    {
        if (ea < kRamDoubleEnd && (ea & 3) == 0) {
            uint32_t hi, lo;
            std::memcpy(&hi, ram + ea, 4);
            std::memcpy(&lo, ram + ea + 4, 4);
            return (uint64_t(hi) << 32) | lo;
        }
        return bus->read64(ea);
    }
    void store8(uint32_t ea, uint32_t value)
    {
        if (ea < kRamSize) {
            ram[ea ^ 3] = uint8_t(value);
            note_store(ea);
        } else {
            bus->write8(ea, uint8_t(value));
        }
    }
    void store16(uint32_t ea, uint32_t value)
    {
        if ((ea & 0xFF800001u) == 0) {
            uint16_t v = uint16_t(value);
            std::memcpy(ram + (ea ^ 2), &v, 2);
            note_store(ea);
        } else {
            bus->write16(ea, uint16_t(value));
        }
    }
    void store32(uint32_t ea, uint32_t value)
    {
        if ((ea & 0xFF800003u) == 0) {
            std::memcpy(ram + ea, &value, 4);
            note_store(ea);
        } else {
            bus->write32(ea, value);
        }
    }
    void store64(uint32_t ea, uint64_t value)
    {
        if (ea < kRamDoubleEnd && (ea & 3) == 0) {
            uint32_t hi = uint32_t(value >> 32), lo = uint32_t(value);
            std::memcpy(ram + ea, &hi, 4);
            std::memcpy(ram + ea + 4, &lo, 4);
            note_store(ea);
            note_store(ea + 4);
        } else {
            bus->write64(ea, value);
        }
    }

private:
    void note_store(uint32_t ea)
    {
        ram_dirty[ea >> 12] = 1;
        Dazurailer* r = recompiler;
        if (r && ea < r->code_size && r->code_map[ea >> 2]) r->code_written(ea);
    }
    void take_interrupt(uint32_t offset);
    void arm_dec_mark();
    // The instruction word at `address` for the loop; false (and failed)
    // outside RAM and the ROM image.
    bool fetch(uint32_t address, uint32_t& word);
    // One instruction at npc and its cycle, for a recompiler that is offered
    // every instruction.
    void step_offered();
};

}  // namespace ppc
