// The 68000's frame on the sound board: its memory interface, a minimal CPU
// base class, and the device the sound board drives.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "m68k/bus.h"
#include "m68k/cpu.h"

// The 68000's memory: read(space, address, mem_mask) with space 0 data
// (program), 1 instruction fetch (opcodes), 2 interrupt acknowledge
// (cpu_space, the level in address bits 3-1), and write(address, data,
// mem_mask) to the data space. Words are big-endian 68000 values; mem_mask
// is 0xFFFF, 0xFF00 (even byte) or 0x00FF (odd byte).
using m68000_bus = m68k::Bus;

class cpu_device {
public:
    struct state_entry {
        int index;
        const char* name;
        void* value;
        int size;  // bytes
    };

    virtual ~cpu_device() = default;

    virtual void device_start() = 0;
    virtual void device_reset() = 0;
    virtual int min_cycles() const { return 1; }
    virtual int max_cycles() const { return 1; }
    // Runs instructions for the budget in *cycles_left.
    virtual void execute_run() = 0;
    virtual void execute_set_input(int line, int state) = 0;
    // No address spaces of its own, no notifications, no code lister.
    virtual std::vector<int> memory_spaces() const { return {}; }
    virtual void notify() {}
    virtual const char* disassembler() const { return nullptr; }

    // Called with each instruction's address just before it runs.
    std::function<void(uint32_t)> instruction_hook;
    // Called with the level of each interrupt taken (32 when level 7 came
    // through line 32).
    std::function<void(int)> irq_ack_hook;
    std::vector<state_entry> state_entries;
    // The down-counting cycle counter; cycles_requested − *cycles_left is the
    // count executed so far in this budget.
    int* cycles_left = nullptr;
    int cycles_requested = 0;
};

class m68000_device : public cpu_device {
public:
    m68000_device(m68000_bus& bus, unsigned int clock);

    // Takes the decode table, clears the registers, registers "CURPC", "PC"
    // and "SR" and points cycles_left at the core's counter.
    void device_start() override;
    // The next execute_run begins with the reset exception; clears pending
    // interrupts and the debt.
    void device_reset() override;
    int max_cycles() const override { return 158; }  // DIVS
    // Pays the previous overshoot from the budget first, runs whole
    // instructions while the counter is positive, keeps the new overshoot as
    // the debt and leaves *cycles_left at 0.
    void execute_run() override;
    // Lines 1-7 are the interrupt levels, line 32 is level 7 (the edge of
    // level 7 is taken regardless of the mask); state 1 asserts, anything
    // else releases; lines above 7 (but 32) are ignored.
    void execute_set_input(int line, int state) override;

    unsigned int clock() const { return clock_; }

    // The registers, readable at any time (A7 is the active stack pointer).
    uint32_t d(int n) const { return core_.r[n & 7]; }
    uint32_t a(int n) const { return core_.r[8 + (n & 7)]; }
    uint32_t usp() const { return core_.usp(); }
    uint32_t ssp() const { return core_.ssp(); }
    uint32_t pc() const { return core_.pc; }
    uint32_t current_pc() const { return core_.ppc; }
    uint16_t sr() const { return core_.sr(); }
    int debt() const { return core_.debt; }

    m68k::Cpu& core() { return core_; }

private:
    m68k::Cpu core_;
    unsigned int clock_;
    uint16_t sr_value_ = 0;  // the "SR" state entry's copy, refreshed after each run
};
