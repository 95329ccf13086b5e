/*
 * Expands the form list into the handler and form-index tables during compilation. Each slot
 * starts out at form 0, the invalid one, and the listed forms then claim theirs, so an unlisted
 * encoding still reaches a handler.
 */
#include "cpu/ppc/decode.h"

#include "cpu/ppc/ops.h"

namespace ppc {
namespace {

struct Entry {
    int group;
    int xo;
    const char* name;
    Handler exec;
    uint32_t flags;
};

#define PPC_ENTRY(group, xo, name, fn, flags) Entry{group, xo, name, &ops::fn, flags},
constexpr Entry kEntries[] = {PPC_FORMS(PPC_ENTRY)};
#undef PPC_ENTRY

constexpr DecodeTable build()
{
    DecodeTable t{};
    t.forms[0] = Form{"invalid", &ops::invalid, kFormInvalid};
    t.form_count = 1;
    for (int op = 0; op < 64; op++) {
        const int base = op == 19 ? kGroupBase19 : op == 31 ? kGroupBase31 : op == 59 ? kGroupBase59
                       : op == 63 ? kGroupBase63 : -1;
        // An ungrouped opcode is its own slot under mask 0; opcode 31 adds ten word bits to 1088,
        // so add (266) gets 1354.
        t.primary[op] = base < 0 ? DecodeTable::Primary{uint16_t(op), 0} : DecodeTable::Primary{uint16_t(base), 0x3FF};
    }
    for (int s = 0; s < kSlots; s++) {
        t.exec[s] = &ops::invalid;
        t.form[s] = 0;
    }
    for (const Entry& e : kEntries) {
        const int f = t.form_count++;
        t.forms[f] = Form{e.name, e.exec, e.flags};
        for_each_slot(e.group, e.xo, [&](int s) {
            t.exec[s] = e.exec;
            t.form[s] = uint16_t(f);
        });
    }
    return t;
}

}  // namespace

constinit const DecodeTable decode_table = build();

}  // namespace ppc
