// The effects program compiled to host code: each decoded step becomes a
// straight run of instructions with its fields folded in, so a sample pays
// for what its steps do and nothing for choosing how. The result matches
// the interpreter bit for bit, registers and ring memory included.
#include <cstddef>
#include <vector>

#include "sound/sndp_dsp.h"

using namespace jit;

namespace {

// Register roles; the code calls nothing but its own pack routine.
constexpr Reg kDsp = Reg::S0;      // the SNDPDSP, biased (see at())
constexpr Reg kAcc = Reg::S1;      // the accumulator
constexpr Reg kDec = Reg::S2;      // the ring position for this sample
constexpr Reg kTables = Reg::S3;   // the float format's tables
constexpr Reg kInputs = Reg::R0;  // also the ring word read, once the inputs are used
constexpr Reg kTemp = Reg::R1;
constexpr Reg kY = Reg::R2;
constexpr Reg kShifted = Reg::R2;  // the shifter's output, once Y is used
constexpr Reg kProduct = Reg::R3;
constexpr Reg kT = Reg::R4;
// The working registers that live from step to step.
constexpr Reg kMemval = Reg::V0;   // the last ring word read
constexpr Reg kFrc = Reg::V1;      // the fraction register
constexpr Reg kYreg = Reg::V2;     // Y's latch
constexpr Reg kAdrs = Reg::V3;     // the ring address offset

// A field's offset from kDsp, which points COMPILED_BASE bytes into the
// SNDPDSP. (Taken from addresses: offsetof is not for a class that owns
// code.)
int32_t at(const SNDPDSP* d, const void* field)
{
    return int32_t(static_cast<const uint8_t*>(field) - reinterpret_cast<const uint8_t*>(d)) - SNDPDSP::COMPILED_BASE;
}

#define KX_FIELD(f) mem(kDsp, at(this, &(f)))
#define KX_WORK(f) KX_FIELD(work.f)

// The ring's float format without a count of leading bits or a variable
// shift, as the compiled code does it (immutable, shared by every chip).
struct FloatTables {
    // Unpack by the word's top five bits: the 13-bit mantissa's top two
    // bits with the sign extended above them, and 2 ^ (11 - exponent) (the low 11 bits of a value before its
    // exponent's shift are zero, so the shift is a multiply).
    struct {
        uint32_t top, scale;
    } unpack[32];
    // Pack: 2 ^ min(exponent, 11), and the exponent by bits 23-12 of
    // value ^ (value << 1) (all zero: 12, the cap).
    uint32_t scale[16];
    uint8_t exponent[4096];
};

constexpr FloatTables float_tables = [] {
    FloatTables t{};
    for (uint32_t i = 0; i < 32; ++i) {
        const uint32_t sign = i >> 4, exponent = i & 15;
        const uint32_t bit22 = exponent > 11 ? sign : sign ^ 1;
        t.unpack[i] = {(sign ? 0xFFFFF000u : 0u) | (bit22 << 11), 1u << (11 - (exponent > 11 ? 11 : exponent))};
    }
    for (uint32_t e = 0; e < 16; ++e) t.scale[e] = 1u << (e > 11 ? 11 : e);
    for (uint32_t i = 0; i < 4096; ++i) {
        uint32_t e = 0;
        while (e < 12 && !(i & (0x800u >> e))) ++e;
        t.exponent[i] = uint8_t(e);
    }
    return t;
}();

constexpr int32_t tab(size_t offset) { return int32_t(offset); }

// r = sign-extended low `bits` bits of r.
void sext(Assembler& a, Reg r, int bits)
{
    a.op2(Op2::shl, r, r, imm(uint32_t(32 - bits)));
    a.op2(Op2::ashr, r, r, imm(uint32_t(32 - bits)));
}

// dst = the index of TEMP entry (base + DEC) & 0x7F.
void temp_index(Assembler& a, Reg dst, uint32_t base)
{
    a.lea(dst, mem(kDec, int32_t(base)));
    a.op2(Op2::and_, dst, dst, imm(0x7F));
}

// Per step, whether its MEMS write can be seen: it cannot when a later
// step of the same sample writes the same word before any step reads it.
std::vector<bool> mems_writes_kept(const SNDPDSP& d)
{
    const int steps = d.run_steps;
    int end = steps;
    for (int step = 0; step < steps; ++step)
        if (d.ops[step].ends) {
            end = step;
            break;
        }
    std::vector<bool> kept(size_t(steps), true);
    for (int step = 0; step < end; ++step) {
        if (!d.ops[step].iwt) continue;
        const int word = d.ops[step].iwa;
        for (int later = step + 1; later < end; ++later) {
            const SNDPDSP::Op& o = d.ops[later];
            if (o.in_kind == 0 && o.in_index == word) break;  // read first (a step reads before it writes)
            if (o.iwt && o.iwa == word) {
                kept[size_t(step)] = false;
                break;
            }
        }
    }
    return kept;
}

}  // namespace

bool SNDPDSP::Compile()
{
    compiled = nullptr;
    code.reset();
    // 128 steps of at most a few hundred bytes each: the bound keeps a
    // runaway emission cheap.
    Assembler a(size_t(1) << 18);
    const Label early = a.new_label(), pack = a.new_label();
    struct OutsideRing {
        Jump jump;
        Label back;
        bool read;
    };
    std::vector<OutsideRing> outside_ring;
    const std::vector<bool> kept = mems_writes_kept(*this);
    a.enter(1);
    a.mov(kAcc, imm(0));
    a.mov(kDec, KX_FIELD(DEC));
    a.mov64(kTables, &float_tables);
    a.mov(kMemval, imm(0));
    a.mov(kFrc, imm(0));
    a.mov(kYreg, imm(0));
    a.mov(kAdrs, imm(0));

    const int32_t mems = at(this, MEMS), mixs = at(this, MIXS);
    const int32_t temps = at(this, TEMP), exts = at(this, EXTS);
    const int32_t coefs = at(this, COEF), madrs = at(this, MADRS);
    const int32_t efreg = at(this, EFREG);

    for (int step = 0; step < run_steps; ++step) {
        const Op& o = ops[step];
        if (o.ends) {
            // An input address past the externals ends the sample here:
            // the ring stays and the inputs are kept.
            a.jump_to(early);
            break;
        }
        const bool shift3 = o.shift == 3;
        const bool memory = o.memory;
        const bool need_inputs = o.xsel || o.yrl || (o.adrl && !shift3);
        const bool need_temp = (!o.zero && !o.bsel) || !o.xsel;
        const bool need_shifted = o.twt || o.frcl || (memory && o.mwt) || (o.adrl && shift3) || o.ewt;

        if (need_inputs) {
            if (o.in_kind == 0) {
                a.mov(kInputs, mem(kDsp, mems + 4 * o.in_index));
                sext(a, kInputs, 24);
            } else if (o.in_kind == 1) {
                a.mov(kInputs, mem(kDsp, mixs + 4 * o.in_index));
                a.op2(Op2::shl, kInputs, kInputs, imm(12));
                a.op2(Op2::ashr, kInputs, kInputs, imm(8));
            } else {
                a.load16(kInputs, mem(kDsp, exts + 2 * o.in_index), true);
                a.op2(Op2::shl, kInputs, kInputs, imm(8));
            }
        }
        if (o.iwt) {
            if (kept[size_t(step)]) a.mov(mem(kDsp, mems + 4 * o.iwa), kMemval);
            if (o.feed && need_inputs) a.mov(kInputs, kMemval);
        }
        if (need_temp) {
            temp_index(a, kTemp, o.tra);
            a.mov(kTemp, mem(kDsp, kTemp, 4, temps));
            sext(a, kTemp, 24);
        }
        // The fraction is set from 13 bits of the shifter's output and Y's
        // latch from the 24-bit inputs: Y comes out sign-extended already.
        Reg y = kY;
        switch (o.ysel) {
        case 0:
            y = kFrc;
            break;
        case 1:
            a.load16(kY, mem(kDsp, coefs + 2 * o.coef), true);
            a.op2(Op2::ashr, kY, kY, imm(3));
            break;
        case 2:
            a.op2(Op2::ashr, kY, kYreg, imm(11));
            break;
        default:
            a.op2(Op2::ashr, kY, kYreg, imm(4));
            a.op2(Op2::and_, kY, kY, imm(0xFFF));
            break;
        }
        if (o.yrl) a.mov(kYreg, kInputs);

        // X is 24 bits and Y 13: (X * Y) >> 12 in 64 bits.
        a.mul_shift(kProduct, o.xsel ? kInputs : kTemp, y, 12);

        // The shifter reads the accumulator before this step's sum.
        if (need_shifted) {
            // The shifter's output pinned to the largest or smallest 24-bit
            // value when the accumulator lies above `above` or below `below`.
            auto saturate = [&](Mem above, Mem below) {
                a.op2u(Op2::sub, kAcc, above);
                a.select(Cond::greater, kShifted, KX_WORK(high));
                a.op2u(Op2::sub, kAcc, below);
                a.select(Cond::less, kShifted, KX_WORK(low));
            };
            switch (o.shift) {
            case 0:
                a.mov(kShifted, kAcc);
                saturate(KX_WORK(high), KX_WORK(low));
                break;
            case 1:
                // Doubling saturates: past half the range either way.
                a.lea(kShifted, mem(kAcc, kAcc, 0));
                saturate(KX_WORK(half_high), KX_WORK(half_low));
                break;
            case 2:
                a.op2(Op2::shl, kShifted, kAcc, imm(9));
                a.op2(Op2::ashr, kShifted, kShifted, imm(8));
                break;
            default:
                a.mov(kShifted, kAcc);
                sext(a, kShifted, 24);
                break;
            }
        }

        if (o.zero)
            a.mov(kAcc, kProduct);
        else if (o.negb)
            a.op2(Op2::sub, kAcc, kProduct, o.bsel ? kAcc : kTemp);
        else if (o.bsel)
            a.op2(Op2::add, kAcc, kAcc, kProduct);
        else
            a.op2(Op2::add, kAcc, kTemp, kProduct);

        if (o.twt) {
            temp_index(a, kT, o.twa);
            a.mov(mem(kDsp, kT, 4, temps), kShifted);
        }
        if (o.frcl) {
            if (shift3)
                a.op2(Op2::and_, kFrc, kShifted, imm(0xFFF));
            else
                a.op2(Op2::ashr, kFrc, kShifted, imm(11));
        }

        if (o.adrl) {
            // The ring address below still uses the old ADRS.
            const Reg to = memory ? kT : kAdrs;
            if (shift3)
                a.op2(Op2::ashr, to, kShifted, imm(12));
            else
                a.op2(Op2::ashr, to, kInputs, imm(16));
            if (memory) a.mov(KX_WORK(adrs_next), kT);
        }

        if (memory) {
            const bool float_write = o.mwt && !o.nofl;
            if (float_write) a.bind(a.call_local(), pack);
            a.load16(kT, mem(kDsp, madrs + 2 * o.masa));
            if (!o.table) a.op2(Op2::add, kT, kT, kDec);
            if (o.adreb) {
                a.op2(Op2::and_, kInputs, kAdrs, imm(0xFFF));
                a.op2(Op2::add, kT, kT, kInputs);
            }
            if (o.nxadr) a.op2(Op2::add, kT, kT, imm(1));
            if (o.table)
                a.op2(Op2::and_, kT, kT, imm(0xFFFF));
            else
                a.op2(Op2::and_, kT, kT, KX_WORK(ring_mask));
            a.op2(Op2::add, kT, kT, KX_WORK(ring_base));
            // Past the end of the RAM a read gives 0 and a write is lost.
            // That path is rare and kept at the code's end.
            const Jump outside = a.cmp_jump(Cond::above_equal, kT, KX_WORK(ring_words));
            a.load64(kTemp, KX_FIELD(ram));
            if (o.mrd) a.load16(kInputs, mem(kTemp, kT, 2, 0));
            if (o.mwt) {
                if (!float_write) a.op2(Op2::ashr, kProduct, kShifted, imm(8));
                a.store16(mem(kTemp, kT, 2, 0), kProduct);
            }
            if (o.mrd) {
                if (o.nofl) {
                    a.op1(Op1::sext16, kMemval, kInputs);
                    a.op2(Op2::shl, kMemval, kMemval, imm(8));
                } else {
                    a.op2(Op2::lshr, kT, kInputs, imm(11));
                    a.op2(Op2::shl, kT, kT, imm(3));
                    a.op2(Op2::and_, kMemval, kInputs, imm(0x7FF));
                    a.op2(Op2::or_, kMemval, kMemval, mem(kTables, kT, tab(offsetof(FloatTables, unpack))));
                    a.op2(Op2::mul, kMemval, kMemval, mem(kTables, kT, tab(offsetof(FloatTables, unpack) + 4)));
                }
            }
            outside_ring.push_back({outside, a.label(), o.mrd});
            if (o.adrl) a.mov(kAdrs, KX_WORK(adrs_next));
        }

        if (o.ewt) {
            a.load16(kT, mem(kDsp, efreg + 2 * o.ewa));
            a.op2(Op2::ashr, kProduct, kShifted, imm(8));
            a.op2(Op2::add, kT, kT, kProduct);
            a.store16(mem(kDsp, efreg + 2 * o.ewa), kT);
        }
    }

    // The sample's end: the ring moves on and the input mixers clear.
    a.op2(Op2::sub, KX_FIELD(DEC), KX_FIELD(DEC), imm(1));
    for (int i = 0; i < 16; ++i) a.mov(mem(kDsp, mixs + 4 * i), imm(0));
    a.return_void();
    a.place(early);
    a.return_void();

    // The float format's pack, called from the steps that write the ring in
    // it: a program's code runs once a sample and is long, so the processor
    // spends much of a sample fetching it, and the call is shorter than the
    // pack. (The unpack is short enough to stay in line.)
    //
    // Packs kShifted into kProduct (kT and kInputs change). The exponent
    // counts the leading bits equal to the sign; the mantissa is the 11
    // bits below them. The shifter's output is a 24-bit value
    // sign-extended, so value ^ (value << 1) is clear above bit 23: the
    // exponent table's index stays below 4,096.
    a.place(pack);
    a.op2(Op2::add, kT, kShifted, kShifted);
    a.op2(Op2::xor_, kT, kT, kShifted);
    a.op2(Op2::lshr, kT, kT, imm(12));
    a.load8(kInputs, mem(kTables, kT, tab(offsetof(FloatTables, exponent))));
    a.op2(Op2::shl, kT, kInputs, imm(2));
    a.op2(Op2::mul, kT, kShifted, mem(kTables, kT, tab(offsetof(FloatTables, scale))));
    a.op2(Op2::lshr, kT, kT, imm(11));
    a.op2(Op2::and_, kT, kT, imm(0x7FF));
    a.op2(Op2::shl, kInputs, kInputs, imm(11));
    a.op2(Op2::or_, kT, kT, kInputs);
    a.op2(Op2::lshr, kProduct, kShifted, imm(8));
    a.op2(Op2::and_, kProduct, kProduct, imm(0x8000));
    a.op2(Op2::or_, kProduct, kProduct, kT);
    a.ret();

    // Ring words past the end of the RAM: a read gives 0, a write is lost.
    for (const OutsideRing& r : outside_ring) {
        a.bind(r.jump, a.label());
        if (r.read) a.mov(kMemval, imm(0));
        a.jump_to(r.back);
    }

    code = a.generate();
    if (!code) return false;
    compiled = reinterpret_cast<void (*)(uint8_t*)>(const_cast<uint8_t*>(code->base()));
    return true;
}

JIT_CALLS_GENERATED_CODE void SNDPDSP::RunCompiled()
{
    compiled(reinterpret_cast<uint8_t*>(this) + COMPILED_BASE);
}
