// The CPU's two faces to the rest of the system: the board's memory (Bus)
// and the hook through which compiled code runs in place of the interpreter.
#pragma once

#include <cstdint>

namespace ppc {

class Cpu;

// Guest memory as the CPU sees it past its own RAM fast paths: misaligned
// accesses, ROM data, devices. Values are guest values; a doubleword is the
// word at the address in the high half, the word at address + 4 in the low.
// The address is the effective address, misaligned ones included.
class Bus {
public:
    virtual uint8_t read8(uint32_t address) = 0;
    virtual uint16_t read16(uint32_t address) = 0;
    virtual uint32_t read32(uint32_t address) = 0;
    virtual uint64_t read64(uint32_t address) = 0;
    virtual void write8(uint32_t address, uint8_t value) = 0;
    virtual void write16(uint32_t address, uint16_t value) = 0;
    virtual void write32(uint32_t address, uint32_t value) = 0;
    virtual void write64(uint32_t address, uint64_t value) = 0;
    virtual ~Bus() = default;
};

// Offered the addresses where compiled code may take over from the
// interpreter: the first instruction of every slice, every address a
// branch or an interrupt of interpreted code lands on that entry_map marks,
// and, while the recompiler learns, every word of the covered range that an
// indirect branch (or a branch from outside the range) lands on; or every
// instruction (offer_every).
class Dazurailer {
public:
    // Bytes of guest address space, from 0, that compiled code covers.
    uint32_t code_size = 0;
    // One byte per guest word below code_size; non-zero for compiled words.
    const uint8_t* code_map = nullptr;
    // One byte per guest word below code_size, non-zero where compiled code
    // can be entered now; null while it can be entered nowhere. Between two
    // offers the interpreter runs on in its own fast loop.
    const uint8_t* entry_map = nullptr;
    // Offer the landing places of indirect branches too (see above).
    bool learns = false;
    // Offer every instruction instead (tools and tests that watch each
    // one): the interpreter then runs one instruction per offer.
    bool offer_every = false;
    // Instructions the CPU's loop ran beside this recompiler, outside
    // compiled code; the CPU adds them up.
    uint64_t interpreted = 0;

    // True when compiled code ran from cpu.npc and consumed its own cycles;
    // false to have the interpreter run from npc (up to the next offer).
    virtual bool run(Cpu& cpu) = 0;
    // A RAM store hit a compiled word (the store's own address).
    virtual void code_written(uint32_t address) = 0;
    // After a CPU reset or a state load.
    virtual void recount() = 0;
    virtual ~Dazurailer() = default;
};

}  // namespace ppc
