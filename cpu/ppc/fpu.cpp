// Floating-point instructions (placeholder until the unit lands).
#include <bit>

#include "cpu/ppc/ops.h"

namespace ppc::ops {

#define PPC_FSTUB(fn) \
    void fn(Cpu& cpu, uint32_t word) { cpu.invalid(word); }

namespace {
inline uint32_t rD(uint32_t w) { return (w >> 21) & 31; }
inline uint32_t rA(uint32_t w) { return (w >> 16) & 31; }
inline uint32_t rB(uint32_t w) { return (w >> 11) & 31; }
inline uint32_t simm(uint32_t w) { return uint32_t(int32_t(int16_t(w))); }
inline uint32_t ra0(const Cpu& c, uint32_t w) { return rA(w) ? c.gpr[rA(w)] : 0; }
inline uint64_t widen(uint32_t bits) { return std::bit_cast<uint64_t>(double(std::bit_cast<float>(bits))); }
inline uint32_t narrow(uint64_t bits) { return std::bit_cast<uint32_t>(float(std::bit_cast<double>(bits))); }
}  // namespace

#define PPC_FLOAD(name, nameu, namex, nameux, expr)                          \
    void name(Cpu& c, uint32_t w)                                            \
    {                                                                        \
        const uint32_t ea = ra0(c, w) + simm(w);                             \
        c.fpr[rD(w)] = (expr);                                               \
    }                                                                        \
    void nameu(Cpu& c, uint32_t w)                                           \
    {                                                                        \
        const uint32_t ea = c.gpr[rA(w)] + simm(w);                          \
        c.fpr[rD(w)] = (expr);                                               \
        c.gpr[rA(w)] = ea;                                                   \
    }                                                                        \
    void namex(Cpu& c, uint32_t w)                                           \
    {                                                                        \
        const uint32_t ea = ra0(c, w) + c.gpr[rB(w)];                        \
        c.fpr[rD(w)] = (expr);                                               \
    }                                                                        \
    void nameux(Cpu& c, uint32_t w)                                          \
    {                                                                        \
        const uint32_t ea = c.gpr[rA(w)] + c.gpr[rB(w)];                     \
        c.fpr[rD(w)] = (expr);                                               \
        c.gpr[rA(w)] = ea;                                                   \
    }
PPC_FLOAD(lfs, lfsu, lfsx, lfsux, widen(c.load32(ea)))
PPC_FLOAD(lfd, lfdu, lfdx, lfdux, c.load64(ea))
#undef PPC_FLOAD

#define PPC_FSTORE(name, nameu, namex, nameux, fn, expr)                     \
    void name(Cpu& c, uint32_t w)                                            \
    {                                                                        \
        const uint64_t v = c.fpr[rD(w)];                                     \
        c.fn(ra0(c, w) + simm(w), (expr));                                   \
    }                                                                        \
    void nameu(Cpu& c, uint32_t w)                                           \
    {                                                                        \
        const uint32_t ea = c.gpr[rA(w)] + simm(w);                          \
        const uint64_t v = c.fpr[rD(w)];                                     \
        c.fn(ea, (expr));                                                    \
        c.gpr[rA(w)] = ea;                                                   \
    }                                                                        \
    void namex(Cpu& c, uint32_t w)                                           \
    {                                                                        \
        const uint64_t v = c.fpr[rD(w)];                                     \
        c.fn(ra0(c, w) + c.gpr[rB(w)], (expr));                              \
    }                                                                        \
    void nameux(Cpu& c, uint32_t w)                                          \
    {                                                                        \
        const uint32_t ea = c.gpr[rA(w)] + c.gpr[rB(w)];                     \
        const uint64_t v = c.fpr[rD(w)];                                     \
        c.fn(ea, (expr));                                                    \
        c.gpr[rA(w)] = ea;                                                   \
    }
PPC_FSTORE(stfs, stfsu, stfsx, stfsux, store32, narrow(v))
PPC_FSTORE(stfd, stfdu, stfdx, stfdux, store64, v)
#undef PPC_FSTORE

void stfiwx(Cpu& c, uint32_t w) { c.store32(ra0(c, w) + c.gpr[rB(w)], uint32_t(c.fpr[rD(w)])); }

PPC_FSTUB(fdivs) PPC_FSTUB(fsubs)
PPC_FSTUB(fadds) PPC_FSTUB(fsqrts) PPC_FSTUB(fres) PPC_FSTUB(fmuls) PPC_FSTUB(fmsubs) PPC_FSTUB(fmadds)
PPC_FSTUB(fnmsubs) PPC_FSTUB(fnmadds) PPC_FSTUB(fcmpu) PPC_FSTUB(frsp) PPC_FSTUB(fctiw) PPC_FSTUB(fctiwz)
PPC_FSTUB(fdiv) PPC_FSTUB(fsub) PPC_FSTUB(fadd) PPC_FSTUB(fsqrt) PPC_FSTUB(fsel) PPC_FSTUB(fmul)
PPC_FSTUB(frsqrte) PPC_FSTUB(fmsub) PPC_FSTUB(fmadd) PPC_FSTUB(fnmsub) PPC_FSTUB(fnmadd) PPC_FSTUB(fcmpo)
PPC_FSTUB(mtfsb1) PPC_FSTUB(fneg) PPC_FSTUB(mcrfs) PPC_FSTUB(mtfsb0) PPC_FSTUB(fmr) PPC_FSTUB(mtfsfi)
PPC_FSTUB(fnabs) PPC_FSTUB(fabs_) PPC_FSTUB(mffs) PPC_FSTUB(mtfsf)

}  // namespace ppc::ops
