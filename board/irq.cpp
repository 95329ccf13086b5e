/*
 * Records interrupt requests and drives the CPU's line; a masked low bit stays pending without
 * raising it.
 */
#include "board/irq.h"

#include "cpu/ppc/cpu.h"

namespace hdn {

void Irq::assert_(uint32_t bits)
{
    pending |= bits;
    if (cpu && ((pending & mask) || pending >= 0x100))
        cpu->set_irq_line(true);
}

void Irq::deassert(uint32_t bits)
{
    pending &= ~bits;
    if (cpu && (pending & (mask | 0xFFFFFF00)) == 0)
        cpu->set_irq_line(false);
}

}  // namespace hdn
