// The SCSI controller's script processor (a 53C810-class part), which the game
// uses as a DMA engine: memory-move scripts copy blocks through the board's
// memory map. Only memory move and interrupt instructions exist. Registers are
// little-endian: byte n of a register is register address base + n.
#pragma once
#include <cstdint>

namespace hdn {

class Halden;

struct Scsi {
    Halden* board = nullptr;
    uint8_t regs[96] = {};  // registers 0x00-0x5F as last written
    uint32_t temp = 0;      // memory-move destination
    uint32_t dsp = 0;       // script pointer
    uint32_t dsps = 0;      // memory-move source
    uint32_t dbc = 0;       // byte count, 24 bits
    uint8_t dcmd = 0, dcntl = 0, dmode = 0, dstat = 0, dien = 0, istat = 0;
    bool halted = false;
    uint8_t pci_base = 0;   // top byte of the base address; 0xC0 maps the registers there
    bool running = false;   // re-entry guard while a script runs

    uint8_t read(uint32_t reg);
    void write(uint32_t reg, uint8_t v);
    bool exec();
    void run_once(bool step);
    void run(bool step);
    uint32_t fetch(uint32_t offset);
    void reset();
};

}  // namespace hdn
