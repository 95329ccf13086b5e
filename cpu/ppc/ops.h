// The interpreter's handlers, one per instruction form (see forms.h), and
// the helpers that the integer and floating-point files share.
#pragma once

#include "cpu/ppc/cpu.h"
#include "cpu/ppc/forms.h"

namespace ppc::ops {

#define PPC_DECLARE(group, xo, name, fn, flags) void fn(Cpu& cpu, uint32_t word);
PPC_FORMS(PPC_DECLARE)
#undef PPC_DECLARE
void nop(Cpu& cpu, uint32_t word);
void invalid(Cpu& cpu, uint32_t word);

}  // namespace ppc::ops
