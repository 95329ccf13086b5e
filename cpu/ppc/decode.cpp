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

constexpr int group_base(int group)
{
    switch (group) {
    case 19: return kGroupBase19;
    case 31: return kGroupBase31;
    case 59: return kGroupBase59;
    case 63: return kGroupBase63;
    default: return -1;
    }
}

constexpr DecodeTable build()
{
    DecodeTable t{};
    t.forms[0] = Form{"invalid", &ops::invalid, kFormInvalid};
    t.form_count = 1;
    for (int op = 0; op < 64; op++) {
        const int base = group_base(op);
        t.primary[op] = base < 0 ? DecodeTable::Primary{uint16_t(op), 0} : DecodeTable::Primary{uint16_t(base), 0x3FF};
    }
    for (int s = 0; s < kSlots; s++) {
        t.exec[s] = &ops::invalid;
        t.form[s] = 0;
    }
    for (const Entry& e : kEntries) {
        const int f = t.form_count++;
        t.forms[f] = Form{e.name, e.exec, e.flags};
        const int base = group_base(e.group);
        if (base < 0) {
            t.exec[e.group] = e.exec;
            t.form[e.group] = uint16_t(f);
        } else if (e.xo & 0x8000) {
            for (int hi = 0; hi < 32; hi++) {
                const int s = base + (hi << 5) + (e.xo & 31);
                t.exec[s] = e.exec;
                t.form[s] = uint16_t(f);
            }
        } else {
            t.exec[base + e.xo] = e.exec;
            t.form[base + e.xo] = uint16_t(f);
        }
    }
    return t;
}

}  // namespace

constinit const DecodeTable decode_table = build();

}  // namespace ppc
