// Floating-point loads, stores and instructions.
#include <bit>
#include <cfenv>
#include <cmath>

#include "cpu/ppc/fields.h"
#include "cpu/ppc/ops.h"

namespace ppc::ops {

// ---- loads and stores

namespace {
using namespace field;
// Exact for every number; a signalling NaN comes out quiet.
inline uint64_t widen(uint32_t bits) { return std::bit_cast<uint64_t>(double(std::bit_cast<float>(bits))); }
// The host is at round-to-nearest between instructions.
inline uint32_t narrow(uint64_t bits) { return std::bit_cast<uint32_t>(float(std::bit_cast<double>(bits))); }
}  // namespace

PPC_ADDRESSED(lfs, lfsu, lfsx, lfsux, c.fpr[rD(w)] = widen(c.load32(ea)))
PPC_ADDRESSED(lfd, lfdu, lfdx, lfdux, c.fpr[rD(w)] = c.load64(ea))

PPC_ADDRESSED(stfs, stfsu, stfsx, stfsux, c.store32(ea, narrow(c.fpr[rD(w)])))
PPC_ADDRESSED(stfd, stfdu, stfdx, stfdux, c.store64(ea, c.fpr[rD(w)]))

void stfiwx(Cpu& c, uint32_t w) { c.store32(ra0(c, w) + c.gpr[rB(w)], uint32_t(c.fpr[rD(w)])); }

// ---- arithmetic
//
// The host's double arithmetic under the guest's rounding mode, then the
// result is put into the guest's shape: NaNs chosen by bit tests (the host
// picks NaN operands by its own rules), single results rounded from the
// double, FPRF from what was stored. FX is the only exception bit kept: it
// is set for a signalling NaN operand; no exception reaches the guest.

namespace {

constexpr uint64_t kSign = 0x8000000000000000ull;
constexpr uint64_t kQuiet = 0x0008000000000000ull;
constexpr uint64_t kDefaultNaN = 0xFFF8000000000000ull;
constexpr uint32_t kFX = 0x80000000, kVXSNAN = 0x01000000, kVXVC = 0x00080000, kFEX = 0x40000000;
constexpr uint32_t kFPRF = 0x0001F000;

inline uint32_t frD(uint32_t w) { return (w >> 21) & 31; }
inline uint32_t frA(uint32_t w) { return (w >> 16) & 31; }
inline uint32_t frB(uint32_t w) { return (w >> 11) & 31; }
inline uint32_t frC(uint32_t w) { return (w >> 6) & 31; }

inline bool is_nan(uint64_t v) { return (v & ~kSign) > 0x7FF0000000000000ull; }
inline bool is_snan(uint64_t v) { return is_nan(v) && !(v & kQuiet); }
inline double as_double(uint64_t v) { return std::bit_cast<double>(v); }
inline uint64_t as_bits(double d) { return std::bit_cast<uint64_t>(d); }

// Keeps a value in a register at this point of the program: the compiler
// may neither move the operation that made it across a rounding-mode change
// nor merge it with the next one.
inline double pin(double v)
{
    asm volatile("" : "+x"(v));
    return v;
}

// The first NaN of two operands made quiet, else the default NaN.
inline uint64_t pick_nan(uint64_t first, uint64_t second)
{
    if (is_nan(first)) return first | kQuiet;
    if (is_nan(second)) return second | kQuiet;
    return kDefaultNaN;
}

constexpr int kHostMode[4] = {FE_TONEAREST, FE_TOWARDZERO, FE_UPWARD, FE_DOWNWARD};

uint32_t fprf_of(uint64_t v)
{
    const bool neg = v & kSign;
    const uint64_t mag = v & ~kSign;
    if (mag > 0x7FF0000000000000ull) return 0x11;
    if (mag == 0x7FF0000000000000ull) return neg ? 0x09 : 0x05;
    if (mag == 0) return neg ? 0x12 : 0x02;
    if (mag < 0x0010000000000000ull) return neg ? 0x18 : 0x14;
    return neg ? 0x08 : 0x04;
}

inline void set_fprf(Cpu& c, uint64_t v) { c.fpscr = (c.fpscr & ~kFPRF) | (fprf_of(v) << 12); }

inline void record(Cpu& c, uint32_t w)
{
    if (w & 1) c.cr[1] = uint8_t(c.fpscr >> 28);
}

enum class Op { Div, Sub, Add, Sqrt, Recip, RecipSqrt, Mul, MSub, MAdd, NMSub, NMAdd };

constexpr bool uses_a(Op op) { return op != Op::Sqrt && op != Op::Recip && op != Op::RecipSqrt; }
constexpr bool uses_b(Op op) { return op != Op::Mul; }
constexpr bool uses_c(Op op) { return op >= Op::Mul; }

inline double narrow_to_single(double v) { return double(float(pin(v))); }

template <Op op, bool single>
void arith(Cpu& c, uint32_t w)
{
    const uint64_t A = c.fpr[frA(w)], B = c.fpr[frB(w)], C = c.fpr[frC(w)];
    if ((uses_a(op) && is_snan(A)) || (uses_b(op) && is_snan(B)) || (uses_c(op) && is_snan(C))) c.fpscr |= kFX;

    const uint32_t rn = c.fpscr & 3;
    if (rn) std::fesetround(kHostMode[rn]);
    const double a = pin(as_double(A)), b = pin(as_double(B)), cc = pin(as_double(C));
    double r;
    uint64_t bits;
    switch (op) {
    case Op::Div:
        r = pin(a / b);
        bits = std::isnan(r) ? pick_nan(A, B) : as_bits(r);
        break;
    case Op::Sub:
        r = pin(a - b);
        bits = std::isnan(r) ? pick_nan(A, B) : as_bits(r);
        break;
    case Op::Add:
        r = pin(a + b);
        bits = std::isnan(r) ? (rn ? pick_nan(A, B) : pick_nan(B, A)) : as_bits(r);
        break;
    case Op::Mul:
        r = pin(a * cc);
        bits = std::isnan(r) ? (rn ? pick_nan(A, C) : pick_nan(C, A)) : as_bits(r);
        break;
    case Op::Sqrt:
        r = pin(std::sqrt(b));
        bits = std::isnan(r) ? pick_nan(B, B) : as_bits(r);
        break;
    case Op::Recip:
        r = pin(1.0 / b);
        bits = std::isnan(r) ? pick_nan(B, B) : as_bits(r);
        break;
    case Op::RecipSqrt:
        r = pin(1.0 / pin(std::sqrt(b)));
        bits = std::isnan(r) ? pick_nan(B, B) : as_bits(r);
        break;
    default: {
        // Not fused: the product is rounded to double before the sum.
        const double p = pin(a * cc);
        const uint64_t pbits = std::isnan(p) ? (rn ? pick_nan(A, C) : pick_nan(C, A)) : as_bits(p);
        r = (op == Op::MSub || op == Op::NMSub) ? pin(p - b) : pin(p + b);
        bits = std::isnan(r) ? pick_nan(pbits, B) : as_bits(r);
        if (op == Op::NMSub || op == Op::NMAdd) bits ^= kSign;
        break;
    }
    }
    if (single) {
        if (is_nan(bits))
            bits = (bits | kQuiet) & ~0x1FFFFFFFull;
        else
            bits = as_bits(narrow_to_single(as_double(bits)));
    }
    c.fpr[frD(w)] = bits;
    if (rn) std::fesetround(FE_TONEAREST);
    set_fprf(c, bits);
    record(c, w);
}

}  // namespace

void fdivs(Cpu& c, uint32_t w) { arith<Op::Div, true>(c, w); }
void fsubs(Cpu& c, uint32_t w) { arith<Op::Sub, true>(c, w); }
void fadds(Cpu& c, uint32_t w) { arith<Op::Add, true>(c, w); }
void fsqrts(Cpu& c, uint32_t w) { arith<Op::Sqrt, true>(c, w); }
void fres(Cpu& c, uint32_t w) { arith<Op::Recip, true>(c, w); }
void fmuls(Cpu& c, uint32_t w) { arith<Op::Mul, true>(c, w); }
void fmsubs(Cpu& c, uint32_t w) { arith<Op::MSub, true>(c, w); }
void fmadds(Cpu& c, uint32_t w) { arith<Op::MAdd, true>(c, w); }
void fnmsubs(Cpu& c, uint32_t w) { arith<Op::NMSub, true>(c, w); }
void fnmadds(Cpu& c, uint32_t w) { arith<Op::NMAdd, true>(c, w); }
void fdiv(Cpu& c, uint32_t w) { arith<Op::Div, false>(c, w); }
void fsub(Cpu& c, uint32_t w) { arith<Op::Sub, false>(c, w); }
void fadd(Cpu& c, uint32_t w) { arith<Op::Add, false>(c, w); }
void fsqrt(Cpu& c, uint32_t w) { arith<Op::Sqrt, false>(c, w); }
void frsqrte(Cpu& c, uint32_t w) { arith<Op::RecipSqrt, false>(c, w); }
void fmul(Cpu& c, uint32_t w) { arith<Op::Mul, false>(c, w); }
void fmsub(Cpu& c, uint32_t w) { arith<Op::MSub, false>(c, w); }
void fmadd(Cpu& c, uint32_t w) { arith<Op::MAdd, false>(c, w); }
void fnmsub(Cpu& c, uint32_t w) { arith<Op::NMSub, false>(c, w); }
void fnmadd(Cpu& c, uint32_t w) { arith<Op::NMAdd, false>(c, w); }

// Rounds to single in round-to-nearest whatever RN says.
void frsp(Cpu& c, uint32_t w)
{
    uint64_t v = c.fpr[frB(w)];
    if (is_snan(v)) c.fpscr |= kFX;
    if (is_nan(v))
        v = (v | kQuiet) & ~0x1FFFFFFFull;
    else
        v = as_bits(narrow_to_single(as_double(v)));
    c.fpr[frD(w)] = v;
    set_fprf(c, v);
    record(c, w);
}

namespace {

// The integral value (already rounded) as fctiw stores it.
uint64_t to_int_word(double v)
{
    if (std::isnan(v) || v < -2147483648.0) return 0xFFFFFFFF80000000ull;
    if (v > 2147483647.0) return 0x000000007FFFFFFFull;
    return uint32_t(int32_t(v));
}

}  // namespace

void fctiw(Cpu& c, uint32_t w)
{
    const uint64_t B = c.fpr[frB(w)];
    if (is_snan(B)) c.fpscr |= kFX;
    const double b = as_double(B);
    double v;
    switch (c.fpscr & 3) {
    case 0: v = std::nearbyint(b); break;  // the host is at round-to-nearest-even here
    case 1: v = std::trunc(b); break;
    case 2: v = std::ceil(b); break;
    default: v = std::floor(b); break;
    }
    c.fpr[frD(w)] = to_int_word(v);
    record(c, w);
}

void fctiwz(Cpu& c, uint32_t w)
{
    const uint64_t B = c.fpr[frB(w)];
    if (is_snan(B)) c.fpscr |= kFX;
    c.fpr[frD(w)] = to_int_word(std::trunc(as_double(B)));
    record(c, w);
}

namespace {

void compare(Cpu& c, uint32_t w, bool ordered)
{
    const uint64_t A = c.fpr[frA(w)], B = c.fpr[frB(w)];
    const bool snan = is_snan(A) || is_snan(B);
    if (snan) c.fpscr |= kFX;
    uint8_t field;
    if (!is_nan(A) && !is_nan(B)) {
        const double a = as_double(A), b = as_double(B);
        field = a < b ? 8 : a > b ? 4 : 2;
    } else {
        field = 1;
        if (snan) c.fpscr |= kVXSNAN;
        if (ordered && ((is_nan(A) && !is_snan(A)) || (is_nan(B) && !is_snan(B)) || !(c.fpscr & kFEX)))
            c.fpscr |= kVXVC;
    }
    c.cr[(w >> 23) & 7] = field;
    c.fpscr = (c.fpscr & ~kFPRF) | (uint32_t(field) << 12);
}

}  // namespace

void fcmpu(Cpu& c, uint32_t w) { compare(c, w, false); }
void fcmpo(Cpu& c, uint32_t w) { compare(c, w, true); }

// ---- moves and sign operations: bit patterns, NaNs included

void fmr(Cpu& c, uint32_t w)
{
    c.fpr[frD(w)] = c.fpr[frB(w)];
    record(c, w);
}
void fneg(Cpu& c, uint32_t w)
{
    c.fpr[frD(w)] = c.fpr[frB(w)] ^ kSign;
    record(c, w);
}
void fabs_(Cpu& c, uint32_t w)
{
    c.fpr[frD(w)] = c.fpr[frB(w)] & ~kSign;
    record(c, w);
}
void fnabs(Cpu& c, uint32_t w)
{
    c.fpr[frD(w)] = c.fpr[frB(w)] | kSign;
    record(c, w);
}

void fsel(Cpu& c, uint32_t w)
{
    const uint64_t A = c.fpr[frA(w)];
    c.fpr[frD(w)] = (!is_nan(A) && as_double(A) >= 0.0) ? c.fpr[frC(w)] : c.fpr[frB(w)];
    record(c, w);
}

// ---- FPSCR

void mffs(Cpu& c, uint32_t w)
{
    c.fpr[frD(w)] = c.fpscr;
    record(c, w);
}

void mtfsb1(Cpu& c, uint32_t w)
{
    const uint32_t bit = 0x80000000u >> frD(w);
    if (!(bit & (kFEX | 0x20000000u))) c.fpscr |= bit;
    record(c, w);
}

void mtfsb0(Cpu& c, uint32_t w)
{
    const uint32_t bit = 0x80000000u >> frD(w);
    if (!(bit & (kFEX | 0x20000000u))) c.fpscr &= ~bit;
    record(c, w);
}

void mtfsfi(Cpu& c, uint32_t w)
{
    const uint32_t field = (w >> 23) & 7;
    uint32_t imm = (w >> 12) & 0xF;
    if (field == 0) imm &= 0x9;  // FEX and VX are never written
    const uint32_t shift = 28 - 4 * field;
    c.fpscr = (c.fpscr & ~(0xFu << shift)) | (imm << shift);
    record(c, w);
}

void mtfsf(Cpu& c, uint32_t w)
{
    const uint32_t mask = fpscr_field_mask[(w >> 17) & 0xFF];
    c.fpscr = (c.fpscr & ~mask) | (uint32_t(c.fpr[frB(w)]) & mask & 0x9FFFFFFFu);
    record(c, w);
}

void mcrfs(Cpu& c, uint32_t w)
{
    // The exception bits of each field that reading it clears.
    static constexpr uint32_t kClear[8] = {0x90000000, 0x0F000000, 0x00F00000, 0x00080000, 0, 0x00000700, 0, 0};
    const uint32_t s = (w >> 18) & 7;
    c.cr[(w >> 23) & 7] = uint8_t((c.fpscr >> (28 - 4 * s)) & 0xF);
    c.fpscr &= ~kClear[s];
}

}  // namespace ppc::ops
