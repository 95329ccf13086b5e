// A small x86-64 code emitter for the recompiler: one function per
// assembler, 32-bit integer operations on host registers and memory, the
// float operations on doubles that the PowerPC's floating point needs, direct
// jumps (always 32-bit relative) bound to labels at any time before
// generation, indirect jumps and calls into C functions.
//
// Nothing here throws: an assembler failure (out of memory, an operand form
// the encoder rejects, code past the size limit) is recorded, later
// operations do nothing, and generate() returns null with the error text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Generated code has no type signature before its entry, which clang's
// function sanitizer reads ahead of an indirect call: a function that calls
// generated code through a function pointer carries this mark.
#if defined(__clang__)
#define JIT_CALLS_GENERATED_CODE __attribute__((no_sanitize("function")))
#else
#define JIT_CALLS_GENERATED_CODE
#endif

namespace jit {

// Host registers the caller may name. R0 to R4 are scratch: every call
// clobbers them, and R0 holds a call's result. S0 to S3 keep their values
// across calls. V0 to V3 are the caller's to keep values in for long
// stretches: V0 survives calls; V1 to V3 are clobbered by every call and
// cannot be call arguments. FR0 and FR1 are floating scratch registers (also
// clobbered by calls).
enum class Reg : uint8_t { R0, R1, R2, R3, R4, S0, S1, S2, S3, V0, V1, V2, V3 };
enum class FReg : uint8_t { FR0, FR1 };

// A memory operand: [base + disp] or [base + index * scale + disp]. The
// index is used as the zero-extended 32-bit value of its register, scaled
// by 1, 2, 4 or 8; the base as a 64-bit pointer. Local memory is the
// function's own area on the stack.
struct Mem {
    Reg base = Reg::R0;
    Reg index = Reg::R0;
    bool indexed = false;
    bool local = false;
    int32_t disp = 0;
    uint8_t scale = 1;
};
inline Mem mem(Reg base, int32_t disp = 0) { return Mem{base, Reg::R0, false, false, disp}; }
inline Mem mem(Reg base, Reg index, int32_t disp = 0) { return Mem{base, index, true, false, disp}; }
inline Mem mem(Reg base, Reg index, int scale, int32_t disp)
{
    return Mem{base, index, true, false, disp, static_cast<uint8_t>(scale)};
}
inline Mem local(int32_t disp) { return Mem{Reg::R0, Reg::R0, false, true, disp}; }

// A 32-bit operand: a register, an immediate or a memory word.
struct Opd {
    enum class Kind : uint8_t { reg, imm, mem } kind;
    Reg r = Reg::R0;
    uint32_t value = 0;
    Mem m{};
    Opd(Reg reg) : kind(Kind::reg), r(reg) {}
    Opd(const Mem& mm) : kind(Kind::mem), m(mm) {}
    static Opd imm(uint32_t v) { Opd o(Reg::R0); o.kind = Kind::imm; o.value = v; return o; }
};
inline Opd imm(uint32_t v) { return Opd::imm(v); }

// A call argument: a 64-bit register, a 64-bit constant, or a 32-bit operand
// passed zero-extended.
struct Arg {
    enum class Kind : uint8_t { reg64, imm64, opd32 } kind;
    Reg r = Reg::R0;
    uint64_t value = 0;
    Opd o = Opd(Reg::R0);
    static Arg reg(Reg r) { Arg a; a.kind = Kind::reg64; a.r = r; return a; }
    static Arg ptr(const void* p) { Arg a; a.kind = Kind::imm64; a.value = reinterpret_cast<uintptr_t>(p); return a; }
    static Arg u64(uint64_t v) { Arg a; a.kind = Kind::imm64; a.value = v; return a; }
    static Arg u32(Opd o) { Arg a; a.kind = Kind::opd32; a.o = o; return a; }
private:
    Arg() : kind(Kind::imm64) {}
};

// Conditions on the flags of the last flag-setting operation. For integer
// operations: equal/zero, unsigned (below/above), signed (less/greater),
// carry. After fcmp: funordered first; the other float conditions assume
// ordered operands (fless and fequal also hold for unordered ones).
enum class Cond : uint8_t {
    equal, not_equal,
    below, above_equal, above, below_equal,
    less, greater_equal, greater, less_equal,
    carry, no_carry, sign, no_sign,
    funordered, fordered, fless, fgreater, fequal, fnot_equal, fless_equal, fgreater_equal,
};

// Two-operand integer operations. Flags: add, sub, and, or, xor set them as
// the x86 instructions do (carry of an add is its carry out, of a sub its
// borrow); mul and the shifts leave them undefined. Shift and rotate counts
// are taken modulo 32. mulhu and mulhs give the high word of the 64-bit
// product, unsigned or signed (flags undefined).
enum class Op2 : uint8_t { add, sub, mul, and_, or_, xor_, shl, lshr, ashr, rotl, mulhu, mulhs };
enum class Op1 : uint8_t { not_, neg, bswap, sext8, sext16, zext8, zext16 };
enum class FOp2 : uint8_t { add, sub, mul, div };

// A label is a name for a code position, made by new_label() and placed once.
struct Label {
    uint32_t id = 0xFFFFFFFFu;
    bool valid() const { return id != 0xFFFFFFFFu; }
};
using Jump = uint32_t;

// Generated code in its own executable mapping; released on destruction.
class Code {
public:
    Code(uint8_t* base, size_t size, size_t mapped, std::vector<uint32_t> labels)
        : base_(base), size_(size), mapped_(mapped), labels_(std::move(labels)) {}
    ~Code();
    Code(const Code&) = delete;
    Code& operator=(const Code&) = delete;
    const uint8_t* base() const { return base_; }
    size_t size() const { return size_; }
    // The native address of a placed label.
    const void* address(Label l) const { return base_ + labels_[l.id]; }
private:
    uint8_t* base_;
    size_t size_;
    size_t mapped_;
    std::vector<uint32_t> labels_;
};

class Assembler {
public:
    // max_bytes bounds the generated code; past it the assembly fails.
    explicit Assembler(size_t max_bytes = size_t(1) << 30);
    ~Assembler();
    Assembler(const Assembler&) = delete;
    Assembler& operator=(const Assembler&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    size_t size() const;

    // Function entry: saves the callee-saved registers, makes 16 bytes of
    // local memory and copies the first `args` (up to 4) 64-bit arguments
    // into S0, S1, ... Returning restores them.
    void enter(int args);
    void return_void();

    // 32-bit moves; loads and stores of narrower widths.
    void mov(Opd dst, Opd src);
    void load8(Reg dst, const Mem& src, bool sign = false);
    void load16(Reg dst, const Mem& src, bool sign = false);
    void store8(const Mem& dst, Opd src);
    void store16(const Mem& dst, Opd src);
    // dst = the low 32 bits of the operand's address (no memory is read;
    // flags stay).
    void lea(Reg dst, const Mem& m);
    // 64-bit pointer moves.
    void mov64(Reg dst, Reg src);
    void mov64(Reg dst, uint64_t value);
    void mov64(Reg dst, const void* p) { mov64(dst, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p))); }
    void load64(Reg dst, const Mem& src);

    void op1(Op1 op, Opd dst, Opd src);
    void op2(Op2 op, Opd dst, Opd a, Opd b);
    // Flags only: sub is a compare, and_ a test.
    void op2u(Op2 op, Opd a, Opd b);
    // dst = bits 31-0 of (a * b) >> shift, a and b signed and multiplied in
    // 64 bits (shift 0 to 63; flags undefined).
    void mul_shift(Reg dst, Reg a, Reg b, int shift);
    // dst = 1 when the condition holds, else 0.
    void set_flag(Cond c, Opd dst);
    // dst = src when the condition holds (32-bit; the flags stay).
    void select(Cond c, Reg dst, Reg src);
    void select(Cond c, Reg dst, const Mem& src);

    // Doubles.
    void fload(FReg dst, const Mem& src);
    void fstore(const Mem& dst, FReg src);
    void fmov(FReg dst, FReg src);
    void fop2(FOp2 op, FReg dst, FReg b);
    void fop2(FOp2 op, FReg dst, const Mem& b);
    void fneg(FReg r);
    // Swaps the two 32-bit halves of the double's bits (a big-endian
    // double in host-order words).
    void fswap_words(FReg r);
    // Rounds a double to single precision and widens it back.
    void fround_single(FReg r);
    // dst = the double widened from the single whose bits are src.
    void fsingle_to_double(FReg dst, Opd src_bits);
    // dst = the bits of src rounded to single precision (src unchanged).
    void fdouble_to_single(Opd dst_bits, FReg src);
    void fcmp(FReg a, FReg b);
    void fcmp(FReg a, const Mem& b);

    // Control flow. A Jump is bound to a label, placed before or after, with
    // bind(); every bound label must be placed by generate().
    Label new_label();
    void place(Label l);
    Label label() { Label l = new_label(); place(l); return l; }
    Jump jump();
    Jump jump(Cond c);
    Jump cmp_jump(Cond c, Opd a, Opd b);
    void bind(Jump j, Label target);
    void jump_to(Label target) { bind(jump(), target); }
    void jump_to(Cond c, Label target) { bind(jump(c), target); }
    // Jumps when the 64-bit register is zero (or, with `zero` false, not zero).
    Jump jump_zero64(Reg r, bool zero = true);
    // Jumps to the 64-bit address in a register.
    void ijump(Reg target);
    // Calls the code at the label the returned jump is bound to, which ends
    // with ret(). The call pushes a return address, so that code must not
    // use local memory.
    Jump call_local();
    void ret();
    // Calls a C function with up to three arguments; the result is in R0.
    void call(const void* fn, std::initializer_list<Arg> args);

    // Makes the executable code: copies it into a writable mapping, resolves
    // the jumps, then makes the mapping executable and read-only. Null on any
    // failure (see error()).
    std::unique_ptr<Code> generate();

private:
    struct Impl;
    template <class F> void guard(F&& f);
    void fail(const std::string& what);
    // The opcode with a rel32 field after it, to a label bound later.
    Jump relative(std::initializer_list<uint8_t> opcode);

    std::unique_ptr<Impl> impl_;
    std::string error_;
    size_t max_bytes_;
    struct Pending {
        uint32_t field;  // offset of the rel32 field
        uint32_t label;  // label id, or unbound
    };
    std::vector<Pending> jumps_;
    std::vector<uint32_t> labels_;  // code offset per label id
};

}  // namespace jit
