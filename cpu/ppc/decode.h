// The one decode table of the PowerPC instruction set. Every encoding maps
// to a slot; each slot names its instruction form, the interpreter's
// handler and what the form touches, so the interpreter, the recompiler's
// analysis and its code generation all read the same facts.
#pragma once

#include <array>
#include <cstdint>

namespace ppc {

class Cpu;

using Handler = void (*)(Cpu& cpu, uint32_t word);

// What an instruction form does, for readers that must know without
// running it.
enum FormFlag : uint32_t {
    kFormBranch = 1u << 0,        // may write npc (branches, sc, rfi, traps)
    kFormLoad = 1u << 1,          // reads guest memory
    kFormStore = 1u << 2,         // writes guest memory
    kFormFloat = 1u << 3,         // reads or writes FPRs or the FPSCR
    kFormRegisterOnly = 1u << 4,  // touches only GPRs, CR, XER, FPRs, FPSCR: no pc, npc, memory, MSR or SPR
    kFormSystem = 1u << 5,        // MSR, SPRs, time base, segment registers, caches
    kFormUpdate = 1u << 6,        // writes the effective address back to rA
    kFormRecord = 1u << 7,        // has an Rc bit that sets CR0 or CR1
    kFormInvalid = 1u << 8,       // fails with "invalid instruction"
};

struct Form {
    const char* name;
    Handler exec;
    uint32_t flags;
};

// Slots: 0-63 by primary opcode; the groups 19, 31, 59 and 63 each have 1024
// slots by bits 1-10 of the word (the A-form floating operations fill every
// slot whose low five bits match, whatever the frC field holds).
constexpr int kGroupBase19 = 64;
constexpr int kGroupBase31 = 64 + 1024;
constexpr int kGroupBase59 = 64 + 2048;
constexpr int kGroupBase63 = 64 + 3072;
constexpr int kSlots = 64 + 4096;

struct DecodeTable {
    struct Primary {
        uint16_t base;
        uint16_t mask;
    };
    Primary primary[64];
    Handler exec[kSlots];        // hot: the interpreter reads only this
    uint16_t form[kSlots];       // index into forms
    Form forms[320];
    int form_count;

    int slot(uint32_t word) const
    {
        const Primary p = primary[word >> 26];
        return p.base + ((word >> 1) & p.mask);
    }
    const Form& decode(uint32_t word) const { return forms[form[slot(word)]]; }
};

// Built at compile time; usable before any static initialiser runs.
extern const DecodeTable decode_table;

// The slots that one form fills, for every table laid out like decode_table.
// `group` is the primary opcode, `xo` as in forms.h.
template <class F>
constexpr void for_each_slot(int group, int xo, F&& f)
{
    const int base = group == 19 ? kGroupBase19 : group == 31 ? kGroupBase31 : group == 59 ? kGroupBase59
                   : group == 63 ? kGroupBase63 : -1;
    if (base < 0) {
        f(group);
    } else if (xo & 0x8000) {
        for (int hi = 0; hi < 32; hi++) f(base + (hi << 5) + (xo & 31));
    } else {
        f(base + xo);
    }
}

namespace detail {
constexpr std::array<std::array<uint32_t, 32>, 32> make_rotate_mask()
{
    std::array<std::array<uint32_t, 32>, 32> t{};
    for (int mb = 0; mb < 32; mb++)
        for (int me = 0; me < 32; me++)
            t[mb][me] = (0xFFFFFFFFu >> mb) ^ (0x7FFFFFFFu >> me) ^ (me < mb ? 0xFFFFFFFFu : 0u);
    return t;
}
constexpr std::array<uint32_t, 256> make_field_mask()
{
    std::array<uint32_t, 256> t{};
    for (int m = 0; m < 256; m++)
        for (int k = 0; k < 8; k++)
            if (m & (1 << k)) t[m] |= 0xFu << (4 * k);
    return t;
}
}  // namespace detail

// MASK(mb, me) of the architecture, ones from bit mb to bit me counting the
// most significant bit as 0, wrapping past bit 31 when mb > me.
inline constexpr auto rotate_mask = detail::make_rotate_mask();
// For mtfsf: entry m has the nibble of FPSCR field 7 - k for each bit k of m.
inline constexpr auto fpscr_field_mask = detail::make_field_mask();

}  // namespace ppc
