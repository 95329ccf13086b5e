// The 68000's view of its board: 16-bit reads and writes on a 24-bit bus.
#pragma once

#include <cstdint>

namespace m68k {

// What the core drives. Words are big-endian 68000 values (bits 15-8 are the
// byte at the even address); mem_mask says which bytes take part: 0xFFFF a
// word, 0xFF00 the even byte, 0x00FF the odd byte. Addresses are 24 bits and
// even. The bus never fails.
class Bus {
public:
    static constexpr int program = 0;    // data reads
    static constexpr int opcodes = 1;    // instruction fetches
    static constexpr int cpu_space = 2;  // interrupt acknowledge: level in address bits 3-1

    virtual ~Bus() = default;
    virtual uint16_t read(int space, uint32_t address, uint16_t mem_mask) = 0;
    // Writes go to the data space only. A byte write carries the byte in both halves.
    virtual void write(uint32_t address, uint16_t data, uint16_t mem_mask) = 0;
};

}  // namespace m68k
