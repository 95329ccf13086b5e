// Integer, branch and system instructions.
#include <bit>

#include "cpu/ppc/fields.h"
#include "cpu/ppc/ops.h"

namespace ppc::ops {

namespace {

using namespace field;

// Zero-extended, unlike the simm used by the arithmetic forms: a field of 0xFFFF gives 0x0000FFFF
// here.
inline uint32_t uimm(uint32_t w) { return w & 0xFFFF; }
inline bool rc(uint32_t w) { return w & 1; }
inline bool oe(uint32_t w) { return w & 0x400; }

// SO is the top bit of XER. As 0 or 1 it fits the lowest bit of a CR field, so compares and record
// forms can simply or it in.
inline uint8_t so(const Cpu& c) { return uint8_t(c.xer >> 31); }

// Compares the result with zero as a signed number, whatever the operation was: 8 for less, 4 for
// greater, 2 for equal, plus SO. A result of 0x80000000 therefore gives 8.
inline void set_cr0(Cpu& c, uint32_t r)
{
    const int32_t s = int32_t(r);
    c.cr[0] = uint8_t((s < 0 ? 8 : s > 0 ? 4 : 2) | so(c));
}

inline void compare_signed(Cpu& c, uint32_t field, int32_t a, int32_t b)
{
    c.cr[field] = uint8_t((a < b ? 8 : a > b ? 4 : 2) | so(c));
}

inline void compare_unsigned(Cpu& c, uint32_t field, uint32_t a, uint32_t b)
{
    c.cr[field] = uint8_t((a < b ? 8 : a > b ? 4 : 2) | so(c));
}

inline void set_ca(Cpu& c, bool carry)
{
    c.xer = carry ? (c.xer | kXerCA) : (c.xer & ~kXerCA);
}

inline uint32_t ca(const Cpu& c) { return (c.xer >> 29) & 1; }

inline void set_ov(Cpu& c, bool overflow)
{
    // SO is sticky: an overflow sets it with OV, but a later result without overflow clears only
    // OV.
    c.xer = overflow ? (c.xer | kXerOV | kXerSO) : (c.xer & ~kXerOV);
}

// The result of an XO-form arithmetic instruction: OV on the o form, CR0 on Rc.
inline void finish_xo(Cpu& c, uint32_t w, uint32_t r, bool overflow)
{
    c.gpr[rD(w)] = r;
    // OV comes before CR0 because set_cr0 copies SO, which set_ov may just have raised. In the
    // other order an overflowing instruction would record the old SO.
    if (oe(w)) set_ov(c, overflow);
    if (rc(w)) set_cr0(c, r);
}

// X-form logical results go to rA.
inline void finish_x(Cpu& c, uint32_t w, uint32_t r)
{
    c.gpr[rA(w)] = r;
    if (rc(w)) set_cr0(c, r);
}

// a + b + carry_in with the carry out and the signed overflow.
struct Sum {
    uint32_t value;
    bool carry;
    bool overflow;
};
// carry_in must be 0 or 1. Subtraction goes through here as well, as ~a + b + 1, so a carry out
// then means that no borrow took place.
inline Sum add3(uint32_t a, uint32_t b, uint32_t carry_in)
{
    const uint64_t s = uint64_t(a) + b + carry_in;
    const uint32_t r = uint32_t(s);
    // Overflow means that both operands have the same sign and the result has the other. For
    // 0x7FFFFFFF + 1, r is 0x80000000, ~(a ^ b) is 0x80000001 and a ^ r is 0xFFFFFFFF, so the top
    // bit survives: overflow without carry.
    return {r, (s >> 32) != 0, ((~(a ^ b) & (a ^ r)) >> 31) != 0};
}

// Each bit of `to` asks for one relation, and one match is enough. With a = 0xFFFFFFFF and b = 1,
// bit 16 matches (signed -1 < 1) and so does bit 1 (unsigned greater). A mask of 31 traps on every
// pair, 0 on none.
bool trap_taken(uint32_t a, uint32_t b, uint32_t to)
{
    const int32_t sa = int32_t(a), sb = int32_t(b);
    return ((to & 16) && sa < sb) || ((to & 8) && sa > sb) || ((to & 4) && a == b) || ((to & 2) && a < b) ||
           ((to & 1) && a > b);
}

// CR bits are numbered from the most significant end: n = 6 is bit 2 of field 1, so cr[1] is
// shifted right by 1, which is its equal bit.
inline bool cr_bit(const Cpu& c, uint32_t n) { return (c.cr[n >> 2] >> (3 - (n & 3))) & 1; }

inline void set_cr_bit(Cpu& c, uint32_t n, bool v)
{
    const uint8_t m = uint8_t(1u << (3 - (n & 3)));
    c.cr[n >> 2] = v ? uint8_t(c.cr[n >> 2] | m) : uint8_t(c.cr[n >> 2] & ~m);
}

// Decrements CTR as a side effect unless bo has bit 4, so a handler must call it exactly once per
// instruction, even when the condition part fails.
inline bool branch_taken(Cpu& c, uint32_t bo, uint32_t bi)
{
    if (!(bo & 4)) c.ctr--;
    // Bit 2 of bo selects whether to branch on CTR zero or nonzero after the decrement. With that
    // bit clear, CTR 1 becomes 0 and the loop ends, while CTR 0 wraps to 0xFFFFFFFF and the branch
    // is taken.
    const bool ctr_ok = (bo & 4) || ((c.ctr != 0) != ((bo & 2) != 0));
    const bool cond_ok = (bo & 16) || (cr_bit(c, bi) == ((bo & 8) != 0));
    return ctr_ok && cond_ok;
}

// The mask lets callers pass a whole register as the count; only its low five bits matter.
inline uint32_t rotl(uint32_t v, uint32_t n) { return std::rotl(v, int(n & 31)); }

inline uint16_t bswap16(uint16_t v) { return uint16_t((v >> 8) | (v << 8)); }

}  // namespace

void nop(Cpu&, uint32_t) {}
void invalid(Cpu& cpu, uint32_t word) { cpu.invalid(word); }

// ---- traps, system call, branches

void twi(Cpu& c, uint32_t w)
{
    // The field read by rD holds the trap condition mask here, not a register number.
    if (trap_taken(c.gpr[rA(w)], simm(w), rD(w))) c.exception(kExcProgram);
}

void tw(Cpu& c, uint32_t w)
{
    if (trap_taken(c.gpr[rA(w)], c.gpr[rB(w)], rD(w))) c.exception(kExcProgram);
}

void sc(Cpu& c, uint32_t) { c.exception(kExcSystemCall); }

void bc(Cpu& c, uint32_t w)
{
    const uint32_t pc = c.pc;
    // The link is written whether or not the branch is taken. When it is not taken, npc keeps the
    // pc + 4 that the loop stored before the call.
    if (w & 1) c.lr = pc + 4;
    if (branch_taken(c, rD(w), rA(w))) {
        // The mask removes the two flag bits and the cast sign-extends the rest: a field of 0xFFFC
        // is -4, so from pc 0x1000 the target is 0x0FFC. With bit 2 set the displacement is itself
        // the address.
        c.npc = ((w & 2) ? 0 : pc) + uint32_t(int32_t(int16_t(w & 0xFFFC)));
        c.check_pc(c.npc);
    }
}

void b(Cpu& c, uint32_t w)
{
    const uint32_t pc = c.pc;
    // Shifting left by 6 drops the opcode, and the arithmetic shift back extends the sign of the
    // 26-bit displacement. The word 0x4BFFFFFC becomes 0xFFFFFF00 and then 0xFFFFFFFC, a branch
    // back by 4.
    const uint32_t li = uint32_t(int32_t(w << 6) >> 6) & ~3u;
    c.npc = ((w & 2) ? 0 : pc) + li;
    if (w & 1) c.lr = pc + 4;
    c.check_pc(c.npc);
}

void bclr(Cpu& c, uint32_t w)
{
    // Taken from LR before the link form overwrites LR at the end; a return that also links must
    // go to the old address.
    const uint32_t target = c.lr & ~3u;
    if (branch_taken(c, rD(w), rA(w))) {
        c.npc = target;
        c.check_pc(target);
    }
    if (w & 1) c.lr = c.pc + 4;
}

void bcctr(Cpu& c, uint32_t w)
{
    if (branch_taken(c, rD(w), rA(w))) {
        c.npc = c.ctr & ~3u;
        c.check_pc(c.npc);
    }
    if (w & 1) c.lr = c.pc + 4;
}

void rfi(Cpu& c, uint32_t)
{
    // With EE set and an interrupt pending, set_msr takes it at once and
    // moves npc to the vector; the target is still what must be checked.
    const uint32_t target = c.srr0 & ~3u;
    // Must precede set_msr: an interrupt taken in there has to find the return target in npc, and
    // a write afterwards would undo the move to the vector.
    c.npc = target;
    c.set_msr(c.srr1);
    c.check_pc(target);
}

// ---- condition register

void mcrf(Cpu& c, uint32_t w) { c.cr[(w >> 23) & 7] = c.cr[(w >> 18) & 7]; }

// The three register fields hold CR bit numbers here. Both sources are read before the destination
// is written, so they may be the same bit: crxor of a bit with itself clears it.
#define PPC_CR_LOGIC(name, expr)                                        \
    void name(Cpu& c, uint32_t w)                                       \
    {                                                                   \
        const bool a = cr_bit(c, rA(w)), b = cr_bit(c, rB(w));          \
        set_cr_bit(c, rD(w), (expr));                                   \
    }
PPC_CR_LOGIC(crnor, !(a || b))
PPC_CR_LOGIC(crandc, a && !b)
PPC_CR_LOGIC(crxor, a != b)
PPC_CR_LOGIC(crnand, !(a && b))
PPC_CR_LOGIC(crand, a && b)
PPC_CR_LOGIC(creqv, a == b)
PPC_CR_LOGIC(crorc, a || !b)
PPC_CR_LOGIC(cror, a || b)
#undef PPC_CR_LOGIC

void mfcr(Cpu& c, uint32_t w) { c.gpr[rD(w)] = c.cr_word(); }

void mtcrf(Cpu& c, uint32_t w)
{
    // The mask runs from the top: 0x80 selects field 0, from the register's highest four bits, and
    // 0x01 selects field 7, from its lowest four.
    const uint32_t fxm = (w >> 12) & 0xFF, s = c.gpr[rD(w)];
    for (int i = 0; i < 8; i++)
        if (fxm & (0x80u >> i)) c.cr[i] = uint8_t((s >> (28 - 4 * i)) & 0xF);
}

void mcrxr(Cpu& c, uint32_t w)
{
    // SO, OV and CA land in the field as 8, 4 and 2. They are then cleared in XER, which is how a
    // guest resets the sticky SO by this instruction.
    c.cr[(w >> 23) & 7] = uint8_t(c.xer >> 28);
    c.xer &= 0x0FFFFFFF;
}

// ---- immediate arithmetic and logic

void mulli(Cpu& c, uint32_t w) { c.gpr[rD(w)] = c.gpr[rA(w)] * simm(w); }

void subfic(Cpu& c, uint32_t w)
{
    const uint32_t a = c.gpr[rA(w)], i = simm(w);
    c.gpr[rD(w)] = i - a;
    // CA is the inverse of a borrow, by unsigned comparison: 5 - 3 sets it, 5 - 6 gives 0xFFFFFFFF
    // and clears it. The operand was copied first because rD may be the same register as rA.
    set_ca(c, i >= a);
}

void cmpli(Cpu& c, uint32_t w) { compare_unsigned(c, (w >> 23) & 7, c.gpr[rA(w)], uimm(w)); }
void cmpi(Cpu& c, uint32_t w) { compare_signed(c, (w >> 23) & 7, int32_t(c.gpr[rA(w)]), int32_t(simm(w))); }

void addic(Cpu& c, uint32_t w)
{
    const Sum s = add3(c.gpr[rA(w)], simm(w), 0);
    c.gpr[rD(w)] = s.value;
    set_ca(c, s.carry);
}

void addic_rc(Cpu& c, uint32_t w)
{
    addic(c, w);
    set_cr0(c, c.gpr[rD(w)]);
}

// In PowerPC an rA field of 0 means the value zero in this form, not r0, hence ra0 in place of a
// plain register read. That is how constants are loaded.
void addi(Cpu& c, uint32_t w) { c.gpr[rD(w)] = ra0(c, w) + simm(w); }
// The shift pushes the opcode and register fields out of the word, which leaves the immediate in
// the upper half with no masking.
void addis(Cpu& c, uint32_t w) { c.gpr[rD(w)] = ra0(c, w) + (w << 16); }

// The logical forms run the other way round from the arithmetic ones: the field read by rD is the
// source and rA the destination.
void ori(Cpu& c, uint32_t w) { c.gpr[rA(w)] = c.gpr[rD(w)] | uimm(w); }
void oris(Cpu& c, uint32_t w) { c.gpr[rA(w)] = c.gpr[rD(w)] | (w << 16); }
void xori(Cpu& c, uint32_t w) { c.gpr[rA(w)] = c.gpr[rD(w)] ^ uimm(w); }
void xoris(Cpu& c, uint32_t w) { c.gpr[rA(w)] = c.gpr[rD(w)] ^ (w << 16); }

// Records CR0 unconditionally, as the form has no Rc bit. The immediate is zero-extended, so the
// result is at most 0xFFFF and never counts as negative.
void andi_rc(Cpu& c, uint32_t w)
{
    const uint32_t r = c.gpr[rD(w)] & uimm(w);
    c.gpr[rA(w)] = r;
    set_cr0(c, r);
}

void andis_rc(Cpu& c, uint32_t w)
{
    const uint32_t r = c.gpr[rD(w)] & (w << 16);
    c.gpr[rA(w)] = r;
    set_cr0(c, r);
}

// ---- rotates and shifts

inline uint32_t rot_mask(uint32_t w) { return rotate_mask[(w >> 6) & 31][(w >> 1) & 31]; }

// Inserts the rotated source under the mask and keeps the rest of rA. With a rotation of 8 and a
// mask of 0x0000FF00, source 0x12 into 0xAAAAAAAA gives 0xAAAA12AA. The field read by rB is the
// count itself.
void rlwimi(Cpu& c, uint32_t w)
{
    const uint32_t m = rot_mask(w);
    finish_x(c, w, (rotl(c.gpr[rD(w)], rB(w)) & m) | (c.gpr[rA(w)] & ~m));
}

void rlwinm(Cpu& c, uint32_t w) { finish_x(c, w, rotl(c.gpr[rD(w)], rB(w)) & rot_mask(w)); }
void rlwnm(Cpu& c, uint32_t w) { finish_x(c, w, rotl(c.gpr[rD(w)], c.gpr[rB(w)]) & rot_mask(w)); }

void slw(Cpu& c, uint32_t w)
{
    // Six bits of the count are significant: 32 to 63 shift everything out, while 64 acts as 0.
    // The test for 32 is needed because a C++ shift by the full width or more is undefined.
    const uint32_t n = c.gpr[rB(w)] & 63;
    finish_x(c, w, n < 32 ? c.gpr[rD(w)] << n : 0);
}

void srw(Cpu& c, uint32_t w)
{
    const uint32_t n = c.gpr[rB(w)] & 63;
    finish_x(c, w, n < 32 ? c.gpr[rD(w)] >> n : 0);
}

// CA tells that a negative value lost one bits, so a following addze turns the shift into a
// division that rounds toward zero: -5 shifted by 1 is -3 with CA set, and adding CA gives -2.
inline void shift_right_algebraic(Cpu& c, uint32_t w, uint32_t n)
{
    const uint32_t s = c.gpr[rD(w)];
    const bool negative = int32_t(s) < 0;
    uint32_t r;
    bool carry;
    // Reached only by sraw. Only copies of the sign remain, and a negative value has certainly
    // lost at least one set bit, hence the carry.
    if (n >= 32) {
        r = negative ? 0xFFFFFFFFu : 0;
        carry = negative;
    } else {
        r = uint32_t(int32_t(s) >> n);
        carry = negative && n && (s & ((1u << n) - 1)) != 0;
    }
    set_ca(c, carry);
    finish_x(c, w, r);
}

void sraw(Cpu& c, uint32_t w) { shift_right_algebraic(c, w, c.gpr[rB(w)] & 63); }
void srawi(Cpu& c, uint32_t w) { shift_right_algebraic(c, w, rB(w)); }

// A zero source gives 32, which std::countl_zero defines.
void cntlzw(Cpu& c, uint32_t w) { finish_x(c, w, uint32_t(std::countl_zero(c.gpr[rD(w)]))); }
void extsh(Cpu& c, uint32_t w) { finish_x(c, w, uint32_t(int32_t(int16_t(c.gpr[rD(w)])))); }
void extsb(Cpu& c, uint32_t w) { finish_x(c, w, uint32_t(int32_t(int8_t(c.gpr[rD(w)])))); }

// ---- register logic

void and_(Cpu& c, uint32_t w) { finish_x(c, w, c.gpr[rD(w)] & c.gpr[rB(w)]); }
void andc(Cpu& c, uint32_t w) { finish_x(c, w, c.gpr[rD(w)] & ~c.gpr[rB(w)]); }
void nor(Cpu& c, uint32_t w) { finish_x(c, w, ~(c.gpr[rD(w)] | c.gpr[rB(w)])); }
void eqv(Cpu& c, uint32_t w) { finish_x(c, w, ~(c.gpr[rD(w)] ^ c.gpr[rB(w)])); }
void xor_(Cpu& c, uint32_t w) { finish_x(c, w, c.gpr[rD(w)] ^ c.gpr[rB(w)]); }
void orc(Cpu& c, uint32_t w) { finish_x(c, w, c.gpr[rD(w)] | ~c.gpr[rB(w)]); }
void or_(Cpu& c, uint32_t w) { finish_x(c, w, c.gpr[rD(w)] | c.gpr[rB(w)]); }
void nand(Cpu& c, uint32_t w) { finish_x(c, w, ~(c.gpr[rD(w)] & c.gpr[rB(w)])); }

// ---- register arithmetic

void cmp(Cpu& c, uint32_t w) { compare_signed(c, (w >> 23) & 7, int32_t(c.gpr[rA(w)]), int32_t(c.gpr[rB(w)])); }
void cmpl(Cpu& c, uint32_t w) { compare_unsigned(c, (w >> 23) & 7, c.gpr[rA(w)], c.gpr[rB(w)]); }

// Differs from addc only in that it leaves CA alone; code that carries across several words relies
// on that.
void add(Cpu& c, uint32_t w)
{
    const Sum s = add3(c.gpr[rA(w)], c.gpr[rB(w)], 0);
    finish_xo(c, w, s.value, s.overflow);
}

void addc(Cpu& c, uint32_t w)
{
    const Sum s = add3(c.gpr[rA(w)], c.gpr[rB(w)], 0);
    set_ca(c, s.carry);
    finish_xo(c, w, s.value, s.overflow);
}

// Computes rB - rA, in that order. Inverting rA and adding 1 lets add3 find the overflow too: for
// 5 - 3 it sums 0xFFFFFFFC + 5 + 1, which is 2 with a carry.
void subf(Cpu& c, uint32_t w)
{
    const Sum s = add3(~c.gpr[rA(w)], c.gpr[rB(w)], 1);
    finish_xo(c, w, s.value, s.overflow);
}

void subfc(Cpu& c, uint32_t w)
{
    const Sum s = add3(~c.gpr[rA(w)], c.gpr[rB(w)], 1);
    set_ca(c, s.carry);
    finish_xo(c, w, s.value, s.overflow);
}

// Continues a multiword addition: after addc of 0xFFFFFFFF and 1 leaves 0 with CA set, the upper
// words 0 and 0 add up to 1. The old CA is consumed before set_ca replaces it.
void adde(Cpu& c, uint32_t w)
{
    const Sum s = add3(c.gpr[rA(w)], c.gpr[rB(w)], ca(c));
    set_ca(c, s.carry);
    finish_xo(c, w, s.value, s.overflow);
}

// With CA set this is rB - rA; with CA clear, meaning that the lower word borrowed, it is one
// less.
void subfe(Cpu& c, uint32_t w)
{
    const Sum s = add3(~c.gpr[rA(w)], c.gpr[rB(w)], ca(c));
    set_ca(c, s.carry);
    finish_xo(c, w, s.value, s.overflow);
}

void addze(Cpu& c, uint32_t w)
{
    const Sum s = add3(c.gpr[rA(w)], 0, ca(c));
    set_ca(c, s.carry);
    finish_xo(c, w, s.value, s.overflow);
}

void subfze(Cpu& c, uint32_t w)
{
    const Sum s = add3(~c.gpr[rA(w)], 0, ca(c));
    set_ca(c, s.carry);
    finish_xo(c, w, s.value, s.overflow);
}

// Adds CA and subtracts 1. The carry out is clear only when rA and CA are both 0.
void addme(Cpu& c, uint32_t w)
{
    const Sum s = add3(c.gpr[rA(w)], 0xFFFFFFFFu, ca(c));
    set_ca(c, s.carry);
    finish_xo(c, w, s.value, s.overflow);
}

void subfme(Cpu& c, uint32_t w)
{
    const Sum s = add3(~c.gpr[rA(w)], 0xFFFFFFFFu, ca(c));
    set_ca(c, s.carry);
    finish_xo(c, w, s.value, s.overflow);
}

void neg(Cpu& c, uint32_t w)
{
    const uint32_t a = c.gpr[rA(w)];
    // 0x80000000 is the one value whose negation does not fit; it stays as it is and reports
    // overflow.
    finish_xo(c, w, 0u - a, a == 0x80000000u);
}

void mullw(Cpu& c, uint32_t w)
{
    const int64_t p = int64_t(int32_t(c.gpr[rA(w)])) * int32_t(c.gpr[rB(w)]);
    // The product overflows when sign-extending its low word does not give it back: 0x10000 *
    // 0x10000 has a low word of 0 but is not 0.
    finish_xo(c, w, uint32_t(p), p != int64_t(int32_t(uint32_t(p))));
}

void mulhw(Cpu& c, uint32_t w)
{
    const int64_t p = int64_t(int32_t(c.gpr[rA(w)])) * int32_t(c.gpr[rB(w)]);
    const uint32_t r = uint32_t(uint64_t(p) >> 32);
    // Written without finish_xo because the high-word multiplies have no overflow form; the bit
    // tested by oe must not touch XER here.
    c.gpr[rD(w)] = r;
    if (rc(w)) set_cr0(c, r);
}

void mulhwu(Cpu& c, uint32_t w)
{
    const uint32_t r = uint32_t((uint64_t(c.gpr[rA(w)]) * c.gpr[rB(w)]) >> 32);
    c.gpr[rD(w)] = r;
    if (rc(w)) set_cr0(c, r);
}

void divwu(Cpu& c, uint32_t w)
{
    const uint32_t a = c.gpr[rA(w)], d = c.gpr[rB(w)];
    // The guest continues after a division by zero with 0 and OV, where the host's own division
    // would fault.
    if (d == 0)
        finish_xo(c, w, 0, true);
    else
        finish_xo(c, w, a / d, false);
}

void divw(Cpu& c, uint32_t w)
{
    const int32_t a = int32_t(c.gpr[rA(w)]), d = int32_t(c.gpr[rB(w)]);
    // INT32_MIN / -1 is caught along with the zero divisor, as its quotient does not fit and the
    // host division would fault as well. The substitute result is the dividend's sign spread over
    // the word.
    if (d == 0 || (d == -1 && a == INT32_MIN))
        finish_xo(c, w, a < 0 ? 0xFFFFFFFFu : 0, true);
    else
        finish_xo(c, w, uint32_t(a / d), false);
}

// ---- loads and stores

PPC_ADDRESSED(lwz, lwzu, lwzx, lwzux, c.gpr[rD(w)] = c.load32(ea))
PPC_ADDRESSED(lbz, lbzu, lbzx, lbzux, c.gpr[rD(w)] = c.load8(ea))
PPC_ADDRESSED(lhz, lhzu, lhzx, lhzux, c.gpr[rD(w)] = c.load16(ea))
PPC_ADDRESSED(lha, lhau, lhax, lhaux, c.gpr[rD(w)] = uint32_t(int32_t(int16_t(c.load16(ea)))))

PPC_ADDRESSED(stw, stwu, stwx, stwux, c.store32(ea, c.gpr[rD(w)]))
PPC_ADDRESSED(stb, stbu, stbx, stbux, c.store8(ea, c.gpr[rD(w)]))
PPC_ADDRESSED(sth, sthu, sthx, sthux, c.store16(ea, c.gpr[rD(w)]))

void lwbrx(Cpu& c, uint32_t w) { c.gpr[rD(w)] = std::byteswap(c.load32(ra0(c, w) + c.gpr[rB(w)])); }
// bswap16 returns 16 bits, so the upper half of the register ends up zero.
void lhbrx(Cpu& c, uint32_t w) { c.gpr[rD(w)] = bswap16(c.load16(ra0(c, w) + c.gpr[rB(w)])); }
void stwbrx(Cpu& c, uint32_t w) { c.store32(ra0(c, w) + c.gpr[rB(w)], std::byteswap(c.gpr[rD(w)])); }
void sthbrx(Cpu& c, uint32_t w) { c.store16(ra0(c, w) + c.gpr[rB(w)], bswap16(uint16_t(c.gpr[rD(w)]))); }

void lmw(Cpu& c, uint32_t w)
{
    // The address is worked out once before the loop, so a load that replaces rA on the way does
    // not disturb the later ones. An rD of 29 transfers three words, to r29, r30 and r31.
    uint32_t ea = ra0(c, w) + simm(w);
    for (uint32_t r = rD(w); r < 32; r++, ea += 4) c.gpr[r] = c.load32(ea);
}

void stmw(Cpu& c, uint32_t w)
{
    uint32_t ea = ra0(c, w) + simm(w);
    for (uint32_t r = rD(w); r < 32; r++, ea += 4) c.store32(ea, c.gpr[r]);
}

namespace {

void load_string(Cpu& c, uint32_t w, uint32_t ea, uint32_t n)
{
    // Starts one below rD because the first byte already steps on. For rD 0 this wraps to
    // 0xFFFFFFFF, and the step brings it back to 0.
    uint32_t r = rD(w) - 1;
    for (uint32_t i = 0; i < n; i++, ea++) {
        const uint32_t shift = 24 - 8 * (i & 3);
        if ((i & 3) == 0) {
            r = (r + 1) & 31;
            // Clearing the register first leaves zeros below a partly filled last word. Six bytes
            // from rD 31 fill r31, then wrap to r0, which gets two bytes at the top and zeros
            // beneath. A count of 0 changes no register.
            c.gpr[r] = 0;
        }
        c.gpr[r] |= uint32_t(c.load8(ea)) << shift;
    }
}

void store_string(Cpu& c, uint32_t w, uint32_t ea, uint32_t n)
{
    uint32_t r = rD(w) - 1;
    for (uint32_t i = 0; i < n; i++, ea++) {
        if ((i & 3) == 0) r = (r + 1) & 31;
        c.store8(ea, c.gpr[r] >> (24 - 8 * (i & 3)));
    }
}

// The field has only five bits, so 0 stands for 32 bytes.
inline uint32_t nb(uint32_t w)
{
    const uint32_t n = rB(w);
    return n ? n : 32;
}

}  // namespace

// The count comes from the low seven bits of XER, 0 to 127, so even the longest transfer visits no
// register twice.
void lswx(Cpu& c, uint32_t w) { load_string(c, w, ra0(c, w) + c.gpr[rB(w)], c.xer & 0x7F); }
void lswi(Cpu& c, uint32_t w) { load_string(c, w, ra0(c, w), nb(w)); }
void stswx(Cpu& c, uint32_t w) { store_string(c, w, ra0(c, w) + c.gpr[rB(w)], c.xer & 0x7F); }
void stswi(Cpu& c, uint32_t w) { store_string(c, w, ra0(c, w), nb(w)); }

void lwarx(Cpu& c, uint32_t w)
{
    const uint32_t ea = ra0(c, w) + c.gpr[rB(w)];
    c.reserved = 1;
    c.reserve_addr = ea;
    c.gpr[rD(w)] = c.load32(ea);
}

// The reserved flag alone decides whether the store happens. CR0 reports it: equal for stored,
// otherwise no relation, with SO in both cases. Success uses up the reservation, so a second stwcx
// without a new lwarx fails.
void stwcx(Cpu& c, uint32_t w)
{
    if (c.reserved) {
        c.store32(ra0(c, w) + c.gpr[rB(w)], c.gpr[rD(w)]);
        c.reserved = 0;
        c.reserve_addr = 0;
        c.cr[0] = uint8_t(2 | so(c));
    } else {
        c.cr[0] = so(c);
    }
}

// ---- system

void mfmsr(Cpu& c, uint32_t w) { c.gpr[rD(w)] = c.msr; }
// Goes through set_msr, since turning interrupts on may let a pending one in at once and move npc.
void mtmsr(Cpu& c, uint32_t w) { c.set_msr(c.gpr[rD(w)]); }
void mtsr(Cpu& c, uint32_t w) { c.sr[(w >> 16) & 15] = c.gpr[rD(w)]; }
// The top four bits of the address in rB pick the segment register, where mtsr has the number in
// the word.
void mtsrin(Cpu& c, uint32_t w) { c.sr[c.gpr[rB(w)] >> 28] = c.gpr[rD(w)]; }
void mfsr(Cpu& c, uint32_t w) { c.gpr[rD(w)] = c.sr[(w >> 16) & 15]; }
void mfsrin(Cpu& c, uint32_t w) { c.gpr[rD(w)] = c.sr[c.gpr[rB(w)] >> 28]; }

// The instruction stores the two five-bit halves of the number swapped. For 268 the first field
// holds 12 and the second 8, and 12 + 8 * 32 is 268.
inline int spr_number(uint32_t w) { return int(((w >> 16) & 31) | (((w >> 11) & 31) << 5)); }

void mfspr(Cpu& c, uint32_t w) { c.gpr[rD(w)] = c.get_spr(spr_number(w)); }
void mtspr(Cpu& c, uint32_t w) { c.set_spr(spr_number(w), c.gpr[rD(w)]); }

void mftb(Cpu& c, uint32_t w)
{
    const int n = spr_number(w);
    // 268 is the lower half of the time base and 269 the upper. Each read samples it anew, so a
    // guest that wants all 64 bits has to check that the upper half did not change in between.
    if (n == 268)
        c.gpr[rD(w)] = uint32_t(c.read_tb());
    else if (n == 269)
        c.gpr[rD(w)] = uint32_t(c.read_tb() >> 32);
    else
        c.fail("mftb from unknown register", uint32_t(n));
}

}  // namespace ppc::ops

// ---- the threaded loop

namespace ppc {

namespace {

// The address of the running instruction and the cycles left travel in
// registers from one instruction to the next; the fields are written only
// where a handler may read them (every form that is not register-only) and
// whenever the chain stops.
inline void sync(Cpu& c, uint32_t pc, uint32_t npc, int32_t left)
{
    c.pc = pc;
    c.npc = npc;
    c.cycles_left = left;
}

inline uint32_t host_word(const uint8_t* p)
{
    uint32_t w;
    // No byte swap takes place, so RAM and ROM must hold instruction words in host order. The copy
    // avoids an aliasing problem with the byte pointer.
    std::memcpy(&w, p, 4);
    return w;
}

// How a form may move the flow, for the loop that offers the recompiler
// where its code can take over.
enum Flow { kFlowNone, kFlowBranch, kFlowIndirect };

constexpr Flow flow_of(int group, int xo, uint32_t flags)
{
    if (group == 19 && (xo == 16 || xo == 528)) return kFlowIndirect;  // bclr, bcctr
    return (flags & kFormBranch) ? kFlowBranch : kFlowNone;
}

// Whether the loop stops at `to` (reached from `from`) for the recompiler:
// compiled code can be entered there, or, while it learns, an indirect
// branch or a branch from outside the compiled range (the exception vectors
// in ROM) led there.
inline bool offered(const Cpu& c, uint32_t from, uint32_t to, bool indirect)
{
    // Needs an attached recompiler, so only the kOffer chain may call this. The range test comes
    // first because it also bounds the index into entry_map, which has one element per instruction
    // word and may be null.
    const Dazurailer& r = *c.recompiler;
    if (to >= r.code_size) return false;
    if (r.entry_map && r.entry_map[to >> 2]) return true;
    return r.learns && (indirect || from >= r.code_size);
}

// Runs one form, then the end of the instruction as Cpu::execute does it,
// then fetches and jumps to the next while the slice lasts. With kOffer the
// chain also stops where the flow lands on an offer (see offered): after a
// form that may move it, or an interrupt.
template <Handler H, bool kRegisterOnly, bool kOffer, Flow kFlow>
void threaded(Cpu& c, uint32_t w, uint32_t pc, int32_t left)
{
    // npc is preset to the next word, so a handler that does not branch need not touch it.
    if constexpr (!kRegisterOnly) sync(c, pc, pc + 4, left);
    H(c, w);
    --left;
    uint32_t next = kRegisterOnly ? pc + 4 : c.npc;
    // left falls by exactly one per instruction, which is why a test for equality is enough to
    // catch the mark.
    if (left == c.dec_mark) [[unlikely]] {
        // The fields must be current before check_interrupts, which may move npc to a vector; next
        // is then read back from there.
        sync(c, pc, next, left);
        c.pending |= kIrqDecrementer;
        c.check_interrupts();
        const uint32_t was = next;
        next = c.npc;
        if (c.failed) return;
        if constexpr (kOffer) {
            // A plain return is enough, since the fields were synced above. With no cycles left
            // the general stop below handles it.
            if (next != was && left > 0 && offered(c, pc, next, false)) return;
        }
    }
    // A register-only handler skips the test of failed, which keeps the shortest forms to a single
    // comparison.
    if (left <= 0 || (!kRegisterOnly && c.failed)) [[unlikely]] {
        sync(c, pc, next, left);
        return;
    }
    // 0x14 covers the two BO bits that make branch_taken ignore both CTR and the condition, so
    // such a return or jump counts as indirect even when it lands on the next word.
    if constexpr (kOffer && !kRegisterOnly) {
        // A store or a move to the MSR may take an interrupt too.
        // A conditional return or jump through CTR not taken goes on at the
        // next word as any instruction does (one always taken may lead
        // there too: a jump table's first case often follows it).
        const bool indirect = kFlow == kFlowIndirect && (((w >> 21) & 0x14) == 0x14 || next != pc + 4);
        if ((kFlow != kFlowNone || next != pc + 4) && offered(c, pc, next, indirect)) {
            sync(c, pc, next, left);
            return;
        }
    }
    uint32_t word;
    if (next < kRamSize) [[likely]] {
        // The mask also aligns the address to a word. It is right only while kRamSize, and
        // kRomSize below, are powers of two.
        word = host_word(c.ram + (next & (kRamSize - 4)));
    } else if (next >= kRomBase) {
        word = host_word(c.rom + ((next - kRomBase) & (kRomSize - 4)));
    } else {
        sync(c, pc, next, left);
        c.fail("PC out of bounds:", next);
        return;
    }
    if constexpr (kOffer) {
        __attribute__((musttail)) return threaded_offer_exec[decode_table.slot(word)](c, word, next, left);
    } else {
        // musttail guarantees a jump, so the stack does not grow with each guest instruction. It
        // requires caller and callee to have the same signature: a parameter changed in
        // ThreadedHandler must change in threaded too.
        __attribute__((musttail)) return threaded_exec[decode_table.slot(word)](c, word, next, left);
    }
}

struct SlotEntry {
    int group;
    int xo;
    ThreadedHandler exec;
};

template <bool kOffer>
struct Chain {
// Turns each line of PPC_FORMS into its own instance of threaded, with the flags resolved at
// compile time.
#define PPC_THREADED(group, xo, name, fn, flags) \
    SlotEntry{group, xo, &threaded<&ops::fn, ((flags) & kFormRegisterOnly) != 0, kOffer, flow_of(group, xo, flags)>},
    static constexpr SlotEntry entries[] = {PPC_FORMS(PPC_THREADED)};
#undef PPC_THREADED

    static constexpr std::array<ThreadedHandler, kSlots> table()
    {
        std::array<ThreadedHandler, kSlots> t{};
        // Every slot starts as invalid, so a word that matches no form still jumps to a real
        // handler and is reported through Cpu::invalid.
        for (ThreadedHandler& h : t) h = &threaded<&ops::invalid, false, kOffer, kFlowNone>;
        for (const SlotEntry& e : entries) for_each_slot(e.group, e.xo, [&](int s) { t[s] = e.exec; });
        return t;
    }
};

}  // namespace

// constinit makes the compiler build both tables, so they are complete before any dynamic
// initializer runs.
constinit const std::array<ThreadedHandler, kSlots> threaded_exec = Chain<false>::table();
constinit const std::array<ThreadedHandler, kSlots> threaded_offer_exec = Chain<true>::table();

}  // namespace ppc
