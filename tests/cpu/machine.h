// A CPU on a flat test board: 8 MB of RAM and an 8 MB ROM image held as the
// board holds them (host-order words), a bus that serves both for the
// accesses that leave the fast paths and records every such access, and
// all ones for anything else. Like the board, the bus reports its RAM
// stores into compiled words to the CPU's recompiler.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <initializer_list>
#include <string>
#include <vector>

#include "cpu/ppc/cpu.h"

namespace kxtest {

struct BusAccess {
    char kind;          // 'r' or 'w'
    int size;           // 8, 16, 32, 64
    uint32_t address;
    uint64_t value;
    bool operator==(const BusAccess&) const = default;
};

class FlatBus : public ppc::Bus {
public:
    // calloc: untouched pages stay unmapped, so a machine costs nothing to make.
    struct Free {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t[], Free> ram{static_cast<uint8_t*>(std::calloc(ppc::kRamSize, 1))};
    std::unique_ptr<uint8_t[], Free> rom{static_cast<uint8_t*>(std::calloc(ppc::kRomSize, 1))};
    std::vector<BusAccess> log;
    ppc::Cpu* cpu = nullptr;
    // When set, a bus store to this address raises the CPU's interrupt line.
    uint32_t irq_address = 0xFFFFFFFF;

    uint8_t get8(uint32_t a) const
    {
        if (a < ppc::kRamSize) return ram[a ^ 3];
        if (a >= ppc::kRomBase) return rom[(a - ppc::kRomBase) ^ 3];
        return 0xFF;
    }
    void put8(uint32_t a, uint8_t v)
    {
        if (a < ppc::kRamSize) ram[a ^ 3] = v;
    }
    uint32_t get32(uint32_t a) const
    {
        return uint32_t(get8(a)) << 24 | uint32_t(get8(a + 1)) << 16 | uint32_t(get8(a + 2)) << 8 | get8(a + 3);
    }
    void put32(uint32_t a, uint32_t v)
    {
        for (int i = 0; i < 4; i++) put8(a + i, uint8_t(v >> (24 - 8 * i)));
    }
    void put_rom32(uint32_t a, uint32_t v)
    {
        for (int i = 0; i < 4; i++) rom[((a - ppc::kRomBase) + i) ^ 3] = uint8_t(v >> (24 - 8 * i));
    }

    uint8_t read8(uint32_t a) override
    {
        log.push_back({'r', 8, a, get8(a)});
        return get8(a);
    }
    uint16_t read16(uint32_t a) override
    {
        const uint16_t v = uint16_t(get8(a) << 8 | get8(a + 1));
        log.push_back({'r', 16, a, v});
        return v;
    }
    uint32_t read32(uint32_t a) override
    {
        log.push_back({'r', 32, a, get32(a)});
        return get32(a);
    }
    uint64_t read64(uint32_t a) override
    {
        const uint64_t v = uint64_t(get32(a)) << 32 | get32(a + 4);
        log.push_back({'r', 64, a, v});
        return v;
    }
    void write8(uint32_t a, uint8_t v) override
    {
        log.push_back({'w', 8, a, v});
        put8(a, v);
        stored(a, 1);
        poke_irq(a);
    }
    void write16(uint32_t a, uint16_t v) override
    {
        log.push_back({'w', 16, a, v});
        put8(a, uint8_t(v >> 8));
        put8(a + 1, uint8_t(v));
        stored(a, 2);
        poke_irq(a);
    }
    void write32(uint32_t a, uint32_t v) override
    {
        log.push_back({'w', 32, a, v});
        put32(a, v);
        stored(a, 4);
        poke_irq(a);
    }
    void write64(uint32_t a, uint64_t v) override
    {
        log.push_back({'w', 64, a, v});
        put32(a, uint32_t(v >> 32));
        put32(a + 4, uint32_t(v));
        stored(a, 8);
        poke_irq(a);
    }

private:
    // Every RAM word the store touched, once each.
    void stored(uint32_t a, uint32_t size)
    {
        ppc::Dazurailer* rec = cpu ? cpu->recompiler : nullptr;
        if (!rec) return;
        for (uint32_t w = a & ~3u; w - (a & ~3u) < size + (a & 3); w += 4)
            if (w < ppc::kRamSize && w < rec->code_size && rec->code_map[w / 4]) rec->code_written(w);
    }
    void poke_irq(uint32_t a)
    {
        if (a == irq_address && cpu) cpu->set_irq_line(true);
    }
};

// A CPU attached to a FlatBus and configured as the board configures it.
struct Machine {
    FlatBus bus;
    ppc::Cpu cpu;

    Machine()
    {
        bus.cpu = &cpu;
        cpu.attach(&bus, bus.ram.get(), bus.rom.get());
        cpu.configure(0x00071202, 2, 66000000, 0xF0000000);
        cpu.cold_start();
        cpu.msr = 0;
        cpu.pc = cpu.npc = 0x1000;
    }

    // Places instruction words at an address (RAM or ROM).
    void load(uint32_t address, std::initializer_list<uint32_t> words)
    {
        for (uint32_t w : words) {
            if (address >= ppc::kRomBase)
                bus.put_rom32(address, w);
            else
                bus.put32(address, w);
            address += 4;
        }
    }

    // Runs the words placed at 0x1000 for `count` instructions.
    void run(std::initializer_list<uint32_t> words, int count = -1)
    {
        load(0x1000, words);
        cpu.npc = 0x1000;
        cpu.execute(count < 0 ? int(words.size()) : count);
    }

    // Executes one instruction word at pc = 0x1000 through step.
    void step(uint32_t word)
    {
        cpu.pc = 0x1000;
        cpu.npc = 0x1004;
        cpu.step(word);
    }

    std::string message() const { return cpu.message; }
};

}  // namespace kxtest
