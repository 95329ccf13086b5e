// Test fixtures for the 68000 core: a flat 16 MB bus that records what the
// core does on it, a small assembler of opcode words, and a machine that
// runs our own freestanding guest programs (static Linux executables) with
// trap #0 serviced as the Linux system calls write and exit.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "m68k/cpu.h"

namespace kxtest {

class FlatBus : public m68k::Bus {
public:
    FlatBus() : mem(1u << 24, 0) {}

    uint16_t read(int space, uint32_t address, uint16_t mem_mask) override
    {
        if (space == cpu_space) {
            acks.push_back(address);
            return ack_vector ? static_cast<uint16_t>(ack_vector(static_cast<int>((address >> 1) & 7)))
                              : static_cast<uint16_t>(24 + ((address >> 1) & 7));
        }
        ++reads;
        last_mask = mem_mask;
        return word(address);
    }

    void write(uint32_t address, uint16_t data, uint16_t mem_mask) override
    {
        ++writes;
        last_mask = mem_mask;
        if (mem_mask & 0xFF00) mem[address & 0xFFFFFE] = static_cast<uint8_t>(data >> 8);
        if (mem_mask & 0x00FF) mem[(address & 0xFFFFFE) + 1] = static_cast<uint8_t>(data);
    }

    uint16_t word(uint32_t a) const { return static_cast<uint16_t>(mem[a & 0xFFFFFE] << 8 | mem[(a & 0xFFFFFE) + 1]); }
    uint32_t lng(uint32_t a) const { return static_cast<uint32_t>(word(a)) << 16 | word(a + 2); }
    void set_word(uint32_t a, uint16_t v)
    {
        mem[a & 0xFFFFFF] = static_cast<uint8_t>(v >> 8);
        mem[(a + 1) & 0xFFFFFF] = static_cast<uint8_t>(v);
    }
    void set_long(uint32_t a, uint32_t v)
    {
        set_word(a, static_cast<uint16_t>(v >> 16));
        set_word(a + 2, static_cast<uint16_t>(v));
    }
    // Places words at a, returns the address after them.
    uint32_t put(uint32_t a, std::initializer_list<uint16_t> words)
    {
        for (uint16_t w : words) {
            set_word(a, w);
            a += 2;
        }
        return a;
    }

    std::vector<uint8_t> mem;
    std::vector<uint32_t> acks;  // addresses of interrupt acknowledge cycles
    std::function<int(int)> ack_vector;  // vector for a level; autovectors when empty
    uint64_t reads = 0, writes = 0;
    uint16_t last_mask = 0;
};

// Loads a static big-endian ELF32 executable into the bus; false with a
// message when the file is not one.
bool load_elf(FlatBus& bus, const std::string& path, uint32_t& entry, std::string& error);

struct GuestRun {
    bool exited = false;
    int exit_code = -1;
    std::string out;         // what the program wrote to its standard output
    int exception = -1;      // an exception vector the program took unexpectedly
    uint64_t cycles = 0;
};

// Runs a guest program in the user state on our core. Exceptions other than
// trap #0 end the run and are reported.
GuestRun run_guest(const std::string& elf_path, uint64_t cycle_limit, std::string& error);

}  // namespace kxtest
