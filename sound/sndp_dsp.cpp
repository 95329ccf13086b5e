#include "sound/sndp_dsp.h"

#include <algorithm>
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
    std::memset(static_cast<void*>(ops), 0, sizeof ops);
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
}

uint16_t SNDPDSP::pack(int32_t value)
{
    uint32_t v = uint32_t(value) & 0xFFFFFF;
    uint32_t sign = (v >> 23) & 1;
    // The exponent counts the leading bits equal to the sign, at most 12.
    const uint32_t t = (v ^ (v << 1)) & 0xFFFFFF;
    const int exponent = t ? std::min(12, __builtin_clz(t) - 8) : 12;
    int32_t sv = sx24(v);
    uint32_t mantissa = uint32_t(shl(sv, std::min(exponent, 11)) >> 11) & 0x7FF;
    return uint16_t((sign << 15) | (uint32_t(exponent) << 11) | mantissa);
}

int32_t SNDPDSP::unpack(uint16_t word)
{
    uint32_t sign = (word >> 15) & 1;
    int exponent = (word >> 11) & 0xF;
    uint32_t v = uint32_t(word & 0x7FF) << 11;
    if (exponent > 11) {
        exponent = 11;
        v |= sign << 22;
    } else {
        v |= (sign ^ 1) << 22;
    }
    v |= sign << 23;
    return sx24(v) >> exponent;
}

void SNDPDSP::Skip()
{
    std::memset(EFREG, 0, sizeof EFREG);
    --DEC;
    std::memset(MIXS, 0, sizeof MIXS);
}

void SNDPDSP::Step()
{
    if (stopped) return;
    std::memset(EFREG, 0, sizeof EFREG);

    // The program is the same every sample but varies from step to step, so
    // the step is written as selects rather than branches: mispredicted
    // branches cost more than computing both sides.
    int32_t acc = 0, shifted = 0, memval = 0, frc = 0, yreg = 0, adrs = 0;
    int32_t scratch = 0;
    uint16_t scratch16 = 0;
    const uint32_t dec = DEC;
    const uint32_t ring_mask = uint32_t(RBL) - 1;
    const uint32_t ram_words = ram_bytes / 2;
    const uint32_t base = uint32_t(RBP) << 12;

    for (int step = 0; step < last_step; ++step) {
        const Op& o = ops[step];
        if (o.ends) return;  // an input address past the externals ends the sample here

        const int32_t from_mems = MEMS[o.ira & 31];
        const int32_t from_mixs = shl(MIXS[o.ira & 15], 4);
        const int32_t from_exts = shl(EXTS[o.ira & 1], 8);
        int32_t inputs = o.in_kind == 0 ? from_mems : o.in_kind == 1 ? from_mixs : from_exts;
        inputs = sx24(uint32_t(inputs));

        *(o.iwt ? &MEMS[o.iwa] : &scratch) = memval;
        inputs = o.feed ? memval : inputs;

        const int32_t temp = sx24(uint32_t(TEMP[(o.tra + dec) & 0x7F]));
        int32_t b = o.bsel ? acc : temp;
        b = o.zero ? 0 : b;
        const uint32_t neg = 0u - uint32_t(o.negb);
        b = int32_t((uint32_t(b) ^ neg) - neg);

        const int32_t x = o.xsel ? inputs : temp;
        const int32_t y_lo = (o.ysel & 1) ? COEF[o.coef] >> 3 : frc;
        const int32_t y_hi = (o.ysel & 1) ? (yreg >> 4) & 0xFFF : yreg >> 11;
        const int32_t y = (o.ysel & 2) ? y_hi : y_lo;
        yreg = o.yrl ? inputs : yreg;

        // Shifter modes 1 and 2 double the accumulator; 0 and 1 saturate, 2
        // and 3 wrap at 24 bits.
        const int64_t scaled = int64_t(acc) * (1 + o.shift_double);
        shifted = o.shift_saturates ? int32_t(std::clamp<int64_t>(scaled, -0x800000, 0x7FFFFF))
                                    : sx24(uint32_t(scaled));

        const int64_t product = (int64_t(x) * sx13(uint32_t(y))) >> 12;
        acc = int32_t(uint32_t(b) + uint32_t(product));

        *(o.twt ? &TEMP[(o.twa + dec) & 0x7F] : &scratch) = shifted;

        const int32_t frc_new = o.shift == 3 ? (shifted & 0xFFF) : (shifted >> 11);
        frc = o.frcl ? frc_new : frc;

        if (o.memory && ram_words) {
            uint32_t addr = MADRS[o.masa];
            addr += o.table ? 0 : dec;
            addr += o.adreb ? uint32_t(adrs) & 0xFFF : 0;
            addr += o.nxadr;
            addr &= o.table ? 0xFFFF : ring_mask;
            const uint32_t word = base + addr;
            const bool inside = word < ram_words;
            const uint16_t m = ram[inside ? word : 0];
            const int32_t read = o.nofl ? shl(int16_t(m), 8) : unpack(m);
            memval = o.mrd ? (inside ? read : 0) : memval;
            const uint16_t packed = o.nofl ? uint16_t(shifted >> 8) : pack(shifted);
            *((o.mwt && inside) ? &ram[word] : &scratch16) = packed;
        }

        const int32_t adrs_new = o.shift == 3 ? (shifted >> 12) : (inputs >> 16);
        adrs = o.adrl ? adrs_new : adrs;

        EFREG[o.ewa] = int16_t(uint16_t(EFREG[o.ewa]) + (o.ewt ? uint16_t(shifted >> 8) : uint16_t(0)));
    }
    --DEC;
    std::memset(MIXS, 0, sizeof MIXS);
}
