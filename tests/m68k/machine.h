// A 68000 on a flat bus, reset and ready: code at 0x1000, the supervisor
// stack at 0x10000, every exception vector n pointing at 0x4000 + 16n.
#pragma once

#include "m68k/cpu.h"
#include "m68k/flat_bus.h"

namespace kxtest {

struct Machine {
    static constexpr uint32_t code = 0x1000;
    static constexpr uint32_t stack = 0x10000;
    static constexpr uint32_t handlers = 0x4000;

    FlatBus bus;
    m68k::Cpu cpu{bus};

    Machine()
    {
        bus.set_long(0, stack);
        bus.set_long(4, code);
        for (uint32_t v = 2; v < 256; ++v) {
            bus.set_long(v * 4, handler(static_cast<int>(v)));
            bus.put(handler(static_cast<int>(v)), {0x4E71, 0x4E71, 0x4E71, 0x4E71});
        }
        cpu.start();
        cpu.reset();
        step();  // the reset exception
    }

    static uint32_t handler(int vector) { return handlers + static_cast<uint32_t>(vector) * 16; }

    // Places the program at 0x1000 and points PC at it.
    void load(std::initializer_list<uint16_t> words)
    {
        bus.put(code, words);
        cpu.pc = code;
    }

    // Runs one instruction (or one exception) and returns its clock periods;
    // leaves no debt behind.
    int step()
    {
        cpu.debt = 0;
        cpu.icount = 1;
        cpu.run();
        const int cycles = 1 + cpu.debt;
        cpu.debt = 0;
        return cycles;
    }

    // Runs until PC reaches `at` (at most n instructions).
    void run_to(uint32_t at, int n = 100)
    {
        while (cpu.pc != at && n-- > 0) step();
    }
};

}  // namespace kxtest
