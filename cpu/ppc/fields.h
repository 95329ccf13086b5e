// Fields of an instruction word, and the four addressing forms of a load or
// store, shared by the integer and floating-point handlers.
#pragma once

#include <cstdint>

#include "cpu/ppc/cpu.h"

namespace ppc::ops::field {

inline uint32_t rD(uint32_t w) { return (w >> 21) & 31; }
inline uint32_t rA(uint32_t w) { return (w >> 16) & 31; }
inline uint32_t rB(uint32_t w) { return (w >> 11) & 31; }
inline uint32_t simm(uint32_t w) { return uint32_t(int32_t(int16_t(w))); }

// rA0: 0 when the field is 0.
inline uint32_t ra0(const Cpu& c, uint32_t w)
{
    const uint32_t a = rA(w);
    return a ? c.gpr[a] : 0;
}

}  // namespace ppc::ops::field

// Defines the four handlers of one access: d(rA|0), d(rA) with update,
// (rA|0)+rB, and rA+rB with update. The access reads `ea`; the update form
// writes rA after the access.
#define PPC_ADDRESSED(name, nameu, namex, nameux, ...)                 \
    void name(Cpu& c, uint32_t w)                                      \
    {                                                                  \
        const uint32_t ea = ra0(c, w) + simm(w);                       \
        __VA_ARGS__;                                                   \
    }                                                                  \
    void nameu(Cpu& c, uint32_t w)                                     \
    {                                                                  \
        const uint32_t ea = c.gpr[rA(w)] + simm(w);                    \
        __VA_ARGS__;                                                   \
        c.gpr[rA(w)] = ea;                                             \
    }                                                                  \
    void namex(Cpu& c, uint32_t w)                                     \
    {                                                                  \
        const uint32_t ea = ra0(c, w) + c.gpr[rB(w)];                  \
        __VA_ARGS__;                                                   \
    }                                                                  \
    void nameux(Cpu& c, uint32_t w)                                    \
    {                                                                  \
        const uint32_t ea = c.gpr[rA(w)] + c.gpr[rB(w)];               \
        __VA_ARGS__;                                                   \
        c.gpr[rA(w)] = ea;                                             \
    }
