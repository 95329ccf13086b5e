// The board's interrupt controller: eight maskable bits and the unmaskable
// ones from 0x100 up, driving the CPU's external interrupt line.
//   0x01, 0x04, 0x08  vertical blank (raised together)
//   0x02              the start of scanline 383
//   0x40              the sound port wants a byte
//   0x100             DMA end, SCSI script interrupt or single step
#pragma once
#include <cstdint>

namespace ppc {
class Cpu;
}

namespace hdn {

struct Irq {
    ppc::Cpu* cpu = nullptr;
    uint32_t mask = 0;     // written by the guest; writing it does not re-evaluate the line
    uint32_t pending = 0;

    void assert_(uint32_t bits);
    void deassert(uint32_t bits);
};

}  // namespace hdn
