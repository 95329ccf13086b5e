#include "sound/sndp_dsp.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// The machine's registers are 24 bits wide; the upper byte of a held value
// is its sign. Shifts go through unsigned so wrapping stays defined.
int32_t sx24(uint32_t v) { return int32_t(v << 8) >> 8; }
int32_t sx13(uint32_t v) { return int32_t(v << 19) >> 19; }
int32_t shl(int32_t v, int n) { return int32_t(uint32_t(v) << n); }

}  // namespace

void SNDPDSP::Init()
{
    RBP = 0;
    RBL = 8192;
    std::memset(COEF, 0, sizeof COEF);
    std::memset(MADRS, 0, sizeof MADRS);
    std::memset(MPRO, 0, sizeof MPRO);
    std::memset(TEMP, 0, sizeof TEMP);
    std::memset(MEMS, 0, sizeof MEMS);
    DEC = 0;
    std::memset(MIXS, 0, sizeof MIXS);
    std::memset(EXTS, 0, sizeof EXTS);
    std::memset(EFREG, 0, sizeof EFREG);
    stopped = true;
    last_step = 0;
    run_steps = 0;
    std::memset(static_cast<void*>(ops), 0, sizeof ops);
    Forget();
}

void SNDPDSP::Forget()
{
    compiled = nullptr;
    code.reset();
    unchanged = 0;
    compile_failed = false;
}

void SNDPDSP::Decode(int step)
{
    const uint16_t* w = &MPRO[(step & 127) * 4];
    Op& o = ops[step & 127];
    o.tra = (w[0] >> 8) & 0x7F;
    o.twt = (w[0] >> 7) & 1;
    o.twa = w[0] & 0x7F;
    o.xsel = (w[1] >> 15) & 1;
    o.ysel = (w[1] >> 13) & 3;
    o.ira = (w[1] >> 6) & 0x3F;
    o.iwt = (w[1] >> 5) & 1;
    o.iwa = w[1] & 0x1F;
    o.table = (w[2] >> 15) & 1;
    o.mwt = (w[2] >> 14) & 1;
    o.mrd = (w[2] >> 13) & 1;
    o.ewt = (w[2] >> 12) & 1;
    o.ewa = (w[2] >> 8) & 0xF;
    o.adrl = (w[2] >> 7) & 1;
    o.frcl = (w[2] >> 6) & 1;
    o.shift = (w[2] >> 4) & 3;
    o.yrl = (w[2] >> 3) & 1;
    o.negb = (w[2] >> 2) & 1;
    o.zero = (w[2] >> 1) & 1;
    o.bsel = w[2] & 1;
    o.nofl = (w[3] >> 15) & 1;
    o.coef = (w[3] >> 9) & 0x3F;
    o.masa = (w[3] >> 2) & 0x1F;
    o.adreb = (w[3] >> 1) & 1;
    o.nxadr = w[3] & 1;
    o.ends = o.ira >= 50;
    o.in_kind = o.ira < 32 ? 0 : o.ira < 48 ? 1 : 2;
    o.in_index = o.ira < 32 ? o.ira : o.ira < 48 ? o.ira - 32 : (o.ira - 48) & 1;
    o.feed = dsp_mame && o.iwt && o.ira == o.iwa;
    o.memory = (o.mrd || o.mwt) && (step & 1);
    o.shift_double = o.shift == 1 || o.shift == 2;
    o.shift_saturates = o.shift < 2;
    const int mem = !o.memory ? 0 : o.nofl ? 2 : 1;
    const int writes = (o.twt << 2) | (o.iwt << 1) | o.ewt;
    o.kind = o.ends ? uint16_t(ENDS) : uint16_t(((o.in_kind * 3 + mem) * 4 + o.shift) * 8 + writes);
    o.b_acc = !o.zero && o.bsel ? ~0u : 0u;
    o.b_temp = !o.zero && !o.bsel ? ~0u : 0u;
    o.dec_mask = o.table ? 0u : ~0u;
    o.adrs_mask = o.adreb ? 0xFFFu : 0u;
    trim();
    Forget();
}

void SNDPDSP::trim()
{
    run_steps = 0;
    for (int s = last_step - 1; s >= 0; --s) {
        const Op& o = ops[s];
        if (o.ends || o.twt || o.iwt || o.ewt || (o.memory && o.mwt)) {
            run_steps = s + 1;
            break;
        }
    }
}

void SNDPDSP::Start()
{
    stopped = false;
    last_step = 0;
    for (int s = 127; s >= 0; --s) {
        const uint16_t* w = &MPRO[s * 4];
        if (w[0] | w[1] | w[2] | w[3]) {
            last_step = s + 1;
            break;
        }
    }
    for (int s = 0; s < 128; ++s) Decode(s);
    trim();
    Forget();
}

uint16_t SNDPDSP::pack(int32_t value)
{
    const uint32_t v = uint32_t(value) & 0xFFFFFF;
    const uint32_t sign = v >> 23;
    // The exponent counts the leading bits equal to the sign, at most 12:
    // bit 11 set in t caps the count there (and covers t = 0).
    const uint32_t t = ((v ^ (v << 1)) & 0xFFFFFF) | 0x800;
    const int exponent = __builtin_clz(t) - 8;
    const uint32_t mantissa = uint32_t(shl(sx24(v), std::min(exponent, 11)) >> 11) & 0x7FF;
    return uint16_t((sign << 15) | (uint32_t(exponent) << 11) | mantissa);
}

namespace {

// Per sign and exponent (the word's top five bits): bits 23-22 of the
// unpacked value and the right shift that follows.
struct UnpackEntry {
    uint32_t top;
    uint32_t shift;
};
constexpr std::array<UnpackEntry, 32> unpack_table = [] {
    std::array<UnpackEntry, 32> t{};
    for (uint32_t i = 0; i < 32; ++i) {
        const uint32_t sign = i >> 4, exponent = i & 15;
        const uint32_t bit22 = exponent > 11 ? sign : sign ^ 1;
        t[i] = {(sign << 23) | (bit22 << 22), exponent > 11 ? 11u : exponent};
    }
    return t;
}();

}  // namespace

int32_t SNDPDSP::unpack(uint16_t word)
{
    const UnpackEntry& e = unpack_table[word >> 11];
    return sx24((uint32_t(word & 0x7FF) << 11) | e.top) >> e.shift;
}

void SNDPDSP::Skip()
{
    std::memset(EFREG, 0, sizeof EFREG);
    --DEC;
    std::memset(MIXS, 0, sizeof MIXS);
}

namespace {

// The machine's working registers for one sample; kept in locals by the
// always-inlined step bodies.
struct Regs {
    int32_t acc = 0, shifted = 0, memval = 0, frc = 0, yreg = 0, adrs = 0;
};

struct Ring {
    uint32_t dec, mask, words, base;
};

// The step bodies are inlined into the interpreter's switch, which makes one
// function of all 288. clang's passes over a function that size under
// AddressSanitizer took 141 s of CPU for this file (30 s with the bodies
// apart; g++, with or without ThreadSanitizer, takes no longer than for the
// rest of the library), so there each body stays a function of its own and
// the switch calls it.
#if defined(__clang__) && defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KX_SNDP_STEP [[gnu::noinline]]
#endif
#endif
#ifndef KX_SNDP_STEP
#define KX_SNDP_STEP [[gnu::always_inline]]
#endif

// One step of a given shape: IN the input source (0 MEMS, 1 MIXS, 2 EXTS),
// MEM the ring access (0 none, 1 float format, 2 plain 16-bit), SHIFT the
// shifter mode, TWT, IWT and EWT the TEMP, MEMS and output writes. The rest of the step's fields vary freely and are applied
// as selects: mispredicted branches cost more than computing both sides.
template <int IN, int MEM, int SHIFT, bool TWT, bool IWT, bool EWT>
KX_SNDP_STEP inline void run_step(SNDPDSP& d, const SNDPDSP::Op& o, Regs& r, const Ring& ring)
{
    int32_t inputs;
    if constexpr (IN == 0)
        inputs = sx24(uint32_t(d.MEMS[o.in_index]));
    else if constexpr (IN == 1)
        inputs = sx24(uint32_t(d.MIXS[o.in_index]) << 4);
    else
        inputs = sx24(uint32_t(int32_t(d.EXTS[o.in_index])) << 8);

    if constexpr (IWT) {
        d.MEMS[o.iwa] = r.memval;
        inputs = o.feed ? r.memval : inputs;
    }

    const int32_t temp = sx24(uint32_t(d.TEMP[(o.tra + ring.dec) & 0x7F]));
    const uint32_t neg = 0u - uint32_t(o.negb);
    const int32_t b = int32_t((((uint32_t(r.acc) & o.b_acc) | (uint32_t(temp) & o.b_temp)) ^ neg) - neg);

    const int32_t x = o.xsel ? inputs : temp;
    const int32_t y_lo = (o.ysel & 1) ? d.COEF[o.coef] >> 3 : r.frc;
    const int32_t y_hi = (o.ysel & 1) ? (r.yreg >> 4) & 0xFFF : r.yreg >> 11;
    const int32_t y = (o.ysel & 2) ? y_hi : y_lo;
    r.yreg = o.yrl ? inputs : r.yreg;

    // Modes 0 and 1 saturate at 24 bits, 2 and 3 wrap; 1 and 2 double.
    if constexpr (SHIFT == 0)
        r.shifted = std::clamp(r.acc, -0x800000, 0x7FFFFF);
    else if constexpr (SHIFT == 1)
        r.shifted = int32_t(std::clamp<int64_t>(int64_t(r.acc) * 2, -0x800000, 0x7FFFFF));
    else if constexpr (SHIFT == 2)
        r.shifted = sx24(uint32_t(r.acc) << 1);
    else
        r.shifted = sx24(uint32_t(r.acc));
    const int32_t shifted = r.shifted;

    const int64_t product = (int64_t(x) * sx13(uint32_t(y))) >> 12;
    r.acc = int32_t(uint32_t(b) + uint32_t(product));

    if constexpr (TWT) d.TEMP[(o.twa + ring.dec) & 0x7F] = shifted;

    const int32_t frc_new = SHIFT == 3 ? (shifted & 0xFFF) : (shifted >> 11);
    r.frc = o.frcl ? frc_new : r.frc;

    if constexpr (MEM != 0) {
        if (ring.words) {
            uint32_t addr = d.MADRS[o.masa] + (ring.dec & o.dec_mask) + (uint32_t(r.adrs) & o.adrs_mask) + o.nxadr;
            addr &= o.table ? 0xFFFF : ring.mask;
            const uint32_t word = ring.base + addr;
            const bool inside = word < ring.words;
            const uint16_t m = d.ram[inside ? word : 0];
            int32_t read;
            uint16_t packed;
            if constexpr (MEM == 2) {
                read = shl(int16_t(m), 8);
                packed = uint16_t(shifted >> 8);
            } else {
                read = SNDPDSP::unpack(m);
                packed = SNDPDSP::pack(shifted);
            }
            r.memval = o.mrd ? (inside ? read : 0) : r.memval;
            uint16_t scratch16;
            *((o.mwt && inside) ? &d.ram[word] : &scratch16) = packed;
        }
    }

    const int32_t adrs_new = SHIFT == 3 ? (shifted >> 12) : (inputs >> 16);
    r.adrs = o.adrl ? adrs_new : r.adrs;

    if constexpr (EWT) d.EFREG[o.ewa] = int16_t(uint16_t(d.EFREG[o.ewa]) + uint16_t(shifted >> 8));
}

}  // namespace

void SNDPDSP::Step()
{
    if (stopped) return;
    if (compile && !compiled && !compile_failed && ++unchanged >= COMPILE_AFTER && ram_bytes >= 2)
        compile_failed = !Compile();
    if (compile && compiled && ram_bytes >= 2) {
        std::memset(EFREG, 0, sizeof EFREG);
        work.ring_mask = uint32_t(RBL) - 1;
        work.ring_base = uint32_t(RBP) << 12;
        work.ring_words = ram_bytes / 2;
        RunCompiled();
        return;
    }
    Interpret();
}

void SNDPDSP::Interpret()
{
    std::memset(EFREG, 0, sizeof EFREG);

    Regs r;
    const Ring ring{DEC, uint32_t(RBL) - 1, ram_bytes / 2, uint32_t(RBP) << 12};

    for (int step = 0; step < run_steps; ++step) {
        const Op& o = ops[step];
        switch (o.kind) {
#define KX_SNDP_CASE(in, mem, shift, w) \
    case (((in) * 3 + (mem)) * 4 + (shift)) * 8 + (w): \
        run_step<in, mem, shift, ((w) >> 2) & 1, ((w) >> 1) & 1, (w) & 1>(*this, o, r, ring); \
        break;
#define KX_SNDP_WRITES(in, mem, shift)                                                                   \
    KX_SNDP_CASE(in, mem, shift, 0) KX_SNDP_CASE(in, mem, shift, 1) KX_SNDP_CASE(in, mem, shift, 2)     \
    KX_SNDP_CASE(in, mem, shift, 3) KX_SNDP_CASE(in, mem, shift, 4) KX_SNDP_CASE(in, mem, shift, 5)     \
    KX_SNDP_CASE(in, mem, shift, 6) KX_SNDP_CASE(in, mem, shift, 7)
#define KX_SNDP_SHIFTS(in, mem) \
    KX_SNDP_WRITES(in, mem, 0) KX_SNDP_WRITES(in, mem, 1) KX_SNDP_WRITES(in, mem, 2) KX_SNDP_WRITES(in, mem, 3)
#define KX_SNDP_MEMS(in) KX_SNDP_SHIFTS(in, 0) KX_SNDP_SHIFTS(in, 1) KX_SNDP_SHIFTS(in, 2)
            KX_SNDP_MEMS(0)
            KX_SNDP_MEMS(1)
            KX_SNDP_MEMS(2)
#undef KX_SNDP_MEMS
#undef KX_SNDP_SHIFTS
#undef KX_SNDP_WRITES
#undef KX_SNDP_CASE
        default: return;  // an input address past the externals ends the sample here
        }
    }
    --DEC;
    std::memset(MIXS, 0, sizeof MIXS);
}
