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

namespace ppc {

// The interpreter's fast loop: the same handlers, each followed by the
// slice bookkeeping and the dispatch of the next instruction, chained by
// tail calls so that every form ends in its own indirect jump. Laid out
// like decode_table.exec. The handler gets the word, its address and the
// cycles left (the fields pc, npc and cycles_left are written back when the
// chain stops). threaded_exec runs while no recompiler is attached;
// threaded_offer_exec, beside a recompiler, also stops where the flow lands
// on a place the recompiler is to be offered (ppc::Dazurailer).
using ThreadedHandler = void (*)(Cpu& cpu, uint32_t word, uint32_t pc, int32_t cycles_left);
extern const std::array<ThreadedHandler, kSlots> threaded_exec;
extern const std::array<ThreadedHandler, kSlots> threaded_offer_exec;

}  // namespace ppc
