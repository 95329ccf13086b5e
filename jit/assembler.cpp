/*
 * Emits x86-64 code through xbyak and turns it into an executable mapping. Emitting methods run
 * their work inside guard(), which skips it once an error is recorded and converts exceptions into
 * that error, so a caller can emit a whole function and test the outcome at the end. Jumps go out
 * with an empty 32-bit field and an entry in jumps_, while labels_ holds the code offset of each
 * label. generate() joins the two tables: it copies the staged bytes into fresh memory, patches
 * the fields and hands the mapping to a Code object. r11, r15 and xmm15 serve as temporaries
 * inside single operations, so no value may be kept in them between calls.
 */
#include "jit/assembler.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <type_traits>

#include <xbyak/xbyak.h>

namespace jit {

namespace {

// Marks both a label that has no position yet and a jump that has no label yet. It equals the id
// of an invalid Label, so it can stand for neither a real label id nor a real code offset.
constexpr uint32_t kUnbound = 0xFFFFFFFFu;

// The xbyak buffer is only a staging area that is never executed; the code
// runs from the mapping generate() makes, so no protection changes here.
struct PlainAllocator : Xbyak::Allocator {
    uint8_t* alloc(size_t size) override { return static_cast<uint8_t*>(std::malloc(size)); }
    void free(uint8_t* p) override { std::free(p); }
    bool useProtect() const override { return false; }
};

// Register assignment (System V): arguments travel in rdi, rsi, rdx, which
// only V1 to V3 name; a call refuses those as arguments, so loading
// arguments never overwrites a source. r11 and r15 are the emitter's own
// temporaries.
const Xbyak::Reg64& reg64(Reg r) {
    using namespace Xbyak::util;
    // Indexed by the numeric value of Reg, so the order here must match the enum: R0 to R4, S0 to
    // S3, then V0 to V3. enter() and the V1 to V3 check in call() rely on that order as well.
    static const Xbyak::Reg64* const table[] = {&rax, &rcx, &r8, &r9, &r10, &rbx, &r12, &r13, &r14,
                                                       &rbp, &rdx, &rsi, &rdi};
    return *table[static_cast<int>(r)];
}

}  // namespace

// Stateless, so one instance serves every assembler.
PlainAllocator* plain_allocator() {
    static PlainAllocator allocator;
    return &allocator;
}

// Deriving from the xbyak generator lets the helpers below emit instructions directly. The helpers
// throw on operand forms they cannot encode, so they must be reached through guard().
struct Assembler::Impl : Xbyak::CodeGenerator {
    Impl() : Xbyak::CodeGenerator(1 << 16, Xbyak::AutoGrow, plain_allocator()) {}
    ~Impl() override = default;

    Xbyak::Reg32 r32(Reg r) const { return reg64(r).cvt32(); }
    // Local operands are addressed from rsp, so local(8) is [rsp + 8] and holds only while rsp is
    // where enter() left it. An index register enters the address with all 64 bits, which is why
    // 32-bit results must leave the upper half of a register zero.
    Xbyak::RegExp exp(const Mem& m) const {
        if (m.local) return Xbyak::RegExp(rsp) + m.disp;
        Xbyak::RegExp e = Xbyak::RegExp(reg64(m.base)) + m.disp;
        if (m.indexed) e = e + reg64(m.index) * m.scale;
        return e;
    }
    Xbyak::Address d(const Mem& m) { return dword[exp(m)]; }
    Xbyak::Address q(const Mem& m) { return qword[exp(m)]; }
    // FR0 and FR1 become xmm0 and xmm1, which leaves xmm15 free as the conversion temporary.
    Xbyak::Xmm x(FReg f) const { return Xbyak::Xmm(static_cast<int>(f)); }

    // Loads a 32-bit operand into a register.
    void load(const Xbyak::Reg32& dst, const Opd& s) {
        switch (s.kind) {
        case Opd::Kind::reg: if (r32(s.r).getIdx() != dst.getIdx()) mov(dst, r32(s.r)); break;
        case Opd::Kind::imm: mov(dst, s.value); break;
        case Opd::Kind::mem: mov(dst, d(s.m)); break;
        }
    }
    // Also built from mov alone, so the flags of an operation done in r11d are still valid after
    // its result is stored.
    void store(const Opd& dst, const Xbyak::Reg32& src) {
        switch (dst.kind) {
        case Opd::Kind::reg: if (r32(dst.r).getIdx() != src.getIdx()) mov(r32(dst.r), src); break;
        case Opd::Kind::mem: mov(d(dst.m), src); break;
        case Opd::Kind::imm: throw std::invalid_argument("immediate destination");
        }
    }
    // True when both operands name the same register or the same address expression. Index and
    // scale count only when an index is in use; two immediates compare as different, since neither
    // can be a destination.
    static bool same(const Opd& a, const Opd& b) {
        if (a.kind != b.kind) return false;
        if (a.kind == Opd::Kind::reg) return a.r == b.r;
        if (a.kind == Opd::Kind::mem)
            return a.m.local == b.m.local && a.m.base == b.m.base && a.m.indexed == b.m.indexed &&
                   (!a.m.indexed || (a.m.index == b.m.index && a.m.scale == b.m.scale)) && a.m.disp == b.m.disp;
        return false;
    }
    // Tells whether evaluating the operand reads the register, either as the value or as part of
    // an address. For local memory the base field is a filler, as the address comes from rsp, so
    // it is ignored.
    static bool uses(const Opd& o, Reg r) {
        if (o.kind == Opd::Kind::reg) return o.r == r;
        if (o.kind == Opd::Kind::mem) return !o.m.local && (o.m.base == r || (o.m.indexed && o.m.index == r));
        return false;
    }

    // Applies `op` to a register with a second operand of any kind.
    void apply(Op2 op, const Xbyak::Reg32& a, const Opd& b) {
        if (op == Op2::shl || op == Op2::lshr || op == Op2::ashr || op == Op2::rotl) {
            if (b.kind == Opd::Kind::imm) {
                // Reduces the count modulo 32 before encoding: a rotate by 33 is emitted as a
                // rotate by 1.
                const uint8_t n = b.value & 31;
                switch (op) {
                case Op2::shl: shl(a, n); break;
                case Op2::lshr: shr(a, n); break;
                case Op2::ashr: sar(a, n); break;
                default: rol(a, n); break;
                }
                return;
            }
            // The count must be in cl: park rcx in r15 meanwhile. The count
            // is read before ecx changes, so it may live in rcx or be
            // addressed through it.
            const bool a_is_rcx = a.getIdx() == rcx.getIdx();
            mov(r15, rcx);
            load(ecx, b);
            // When the value to shift is itself in ecx, loading the count has just replaced it, so
            // the copy in r15d is shifted and moved back. With ecx = 1 and a count of 4, r15d goes
            // from 1 to 16 and ecx receives 16. Otherwise the whole of rcx is restored, including
            // any pointer in it.
            const Xbyak::Reg32 v = a_is_rcx ? r15d : a;
            switch (op) {
            case Op2::shl: shl(v, cl); break;
            case Op2::lshr: shr(v, cl); break;
            case Op2::ashr: sar(v, cl); break;
            default: rol(v, cl); break;
            }
            if (a_is_rcx) mov(a, r15d);
            else mov(rcx, r15);
            return;
        }
        if (op == Op2::mulhu || op == Op2::mulhs) {
            // Both widened to 64 bits in place; the product's high word.
            const Xbyak::Reg64 wide = a.cvt64();
            load(r15d, b);
            if (op == Op2::mulhs) {
                movsxd(r15, r15d);
                movsxd(wide, a);
            } else {
                // Not redundant: a 32-bit move onto the same register clears bits 63-32, which the
                // unsigned product needs.
                mov(a, a);
            }
            // One signed multiply serves both cases, since the low 64 bits of a product do not
            // depend on signedness once the inputs are widened. For 0xFFFFFFFF times itself, mulhu
            // gets 0xFFFFFFFE00000001 and returns 0xFFFFFFFE; mulhs multiplies -1 by -1 and
            // returns 0.
            imul(wide, r15);
            shr(wide, 32);
            return;
        }
        if (op == Op2::mul) {
            if (b.kind == Opd::Kind::imm) imul(a, a, static_cast<int>(b.value));
            else if (b.kind == Opd::Kind::reg) imul(a, r32(b.r));
            else imul(a, d(b.m));
            return;
        }
        // Picks the register, memory or immediate form from the kind of b, so each case below only
        // names its instruction.
        auto alu = [&](auto&& with_reg, auto&& with_mem, auto&& with_imm) {
            if (b.kind == Opd::Kind::reg) with_reg(r32(b.r));
            else if (b.kind == Opd::Kind::mem) with_mem(d(b.m));
            else with_imm(b.value);
        };
        switch (op) {
        case Op2::add: alu([&](auto r) { add(a, r); }, [&](auto m) { add(a, m); }, [&](uint32_t v) { add(a, v); }); break;
        case Op2::sub: alu([&](auto r) { sub(a, r); }, [&](auto m) { sub(a, m); }, [&](uint32_t v) { sub(a, v); }); break;
        case Op2::and_: alu([&](auto r) { and_(a, r); }, [&](auto m) { and_(a, m); }, [&](uint32_t v) { and_(a, v); }); break;
        case Op2::or_: alu([&](auto r) { or_(a, r); }, [&](auto m) { or_(a, m); }, [&](uint32_t v) { or_(a, v); }); break;
        case Op2::xor_: alu([&](auto r) { xor_(a, r); }, [&](auto m) { xor_(a, m); }, [&](uint32_t v) { xor_(a, v); }); break;
        default: break;
        }
    }
};

Code::~Code() {
    // Unmaps the page-rounded length that was mapped, not the code size.
    if (base_) munmap(base_, mapped_);
}

Assembler::Assembler(size_t max_bytes) : max_bytes_(max_bytes) {
    try {
        // If this throws, impl_ stays null but an error is recorded, so ok() being true implies
        // that impl_ can be dereferenced.
        impl_ = std::make_unique<Impl>();
    } catch (const std::exception& e) {
        fail(std::string("cannot start the assembler: ") + e.what());
    }
}

// Defined here because unique_ptr needs the complete Impl type to delete it.
Assembler::~Assembler() = default;

size_t Assembler::size() const { return impl_ ? impl_->getSize() : 0; }

void Assembler::fail(const std::string& what) {
    // Keeps the first error, since later ones are usually its consequences. An empty message is
    // replaced because ok() treats an empty string as success.
    if (error_.empty()) error_ = what.empty() ? "assembler failure" : what;
}

template <class F>
void Assembler::guard(F&& f) {
    if (!ok()) return;
    try {
        f(*impl_);
        // The limit is tested after the operation has been emitted, so the staging buffer can
        // exceed it by one operation before emission stops.
        if (impl_->getSize() > max_bytes_) fail("code larger than its limit");
    } catch (const Xbyak::Error& e) {
        fail(std::string("assembler: ") + e.what());
    } catch (const std::bad_alloc&) {
        fail("assembler: out of memory");
    } catch (const std::exception& e) {
        fail(std::string("assembler: ") + e.what());
    }
}

void Assembler::enter(int args) {
    guard([&](Impl& a) {
        using namespace Xbyak::util;
        // Six pushes and 24 bytes keep rsp 16-byte aligned at every call and
        // leave 16 bytes of locals at [rsp].
        a.push(rbp); a.push(rbx); a.push(r12); a.push(r13); a.push(r14); a.push(r15);
        // On entry rsp is 8 past a 16-byte boundary because of the return address; 8 + 48 for the
        // pushes + 24 makes 80, a multiple of 16.
        a.sub(rsp, 24);
        const Xbyak::Reg64* in[] = {&rdi, &rsi, &rdx, &rcx};
        // The targets are rbx, r12, r13 and r14, which were saved just above and are not argument
        // registers, so no copy destroys a later source. Arguments beyond the fourth are not
        // copied.
        for (int i = 0; i < args && i < 4; ++i) a.mov(reg64(static_cast<Reg>(static_cast<int>(Reg::S0) + i)), *in[i]);
    });
}

// Undoes enter() step by step, so the frame size and the reversed pop order must change together
// with it. rax is left alone, so whatever R0 holds reaches the caller.
void Assembler::return_void() {
    guard([&](Impl& a) {
        using namespace Xbyak::util;
        a.add(rsp, 24);
        a.pop(r15); a.pop(r14); a.pop(r13); a.pop(r12); a.pop(rbx); a.pop(rbp);
        a.ret();
    });
}

void Assembler::mov(Opd dst, Opd src) {
    guard([&](Impl& a) {
        if (dst.kind == Opd::Kind::reg) { a.load(a.r32(dst.r), src); return; }
        if (dst.kind == Opd::Kind::mem && src.kind == Opd::Kind::imm) { a.mov(a.d(dst.m), src.value); return; }
        if (dst.kind == Opd::Kind::mem && src.kind == Opd::Kind::reg) { a.mov(a.d(dst.m), a.r32(src.r)); return; }
        // Memory to memory goes through r11d. An immediate destination also arrives here, and
        // store() rejects it by throwing, which guard() records.
        a.load(a.r11d, src);
        a.store(dst, a.r11d);
    });
}

// Both forms write a 32-bit register, which clears its upper half: a byte 0x80 loaded with sign
// gives 0x00000000FFFFFF80, not a 64-bit negative number.
void Assembler::load8(Reg dst, const Mem& src, bool sign) {
    guard([&](Impl& a) {
        if (sign) a.movsx(a.r32(dst), a.byte[a.exp(src)]);
        else a.movzx(a.r32(dst), a.byte[a.exp(src)]);
    });
}

void Assembler::load16(Reg dst, const Mem& src, bool sign) {
    guard([&](Impl& a) {
        if (sign) a.movsx(a.r32(dst), a.word[a.exp(src)]);
        else a.movzx(a.r32(dst), a.word[a.exp(src)]);
    });
}

void Assembler::store8(const Mem& dst, Opd src) {
    guard([&](Impl& a) {
        // Masked to the operand width, so 0x1234 stores 0x34.
        if (src.kind == Opd::Kind::imm) { a.mov(a.byte[a.exp(dst)], src.value & 0xFF); return; }
        if (src.kind == Opd::Kind::reg) { a.mov(a.byte[a.exp(dst)], reg64(src.r).cvt8()); return; }
        // A memory source is read as a full 32-bit word, so all four bytes at that address must be
        // readable although one is stored.
        a.load(a.r11d, src);
        a.mov(a.byte[a.exp(dst)], a.r11b);
    });
}

void Assembler::store16(const Mem& dst, Opd src) {
    guard([&](Impl& a) {
        if (src.kind == Opd::Kind::imm) { a.mov(a.word[a.exp(dst)], src.value & 0xFFFF); return; }
        if (src.kind == Opd::Kind::reg) { a.mov(a.word[a.exp(dst)], reg64(src.r).cvt16()); return; }
        a.load(a.r11d, src);
        a.mov(a.word[a.exp(dst)], a.r11w);
    });
}

void Assembler::mov64(Reg dst, Reg src) {
    guard([&](Impl& a) { if (dst != src) a.mov(reg64(dst), reg64(src)); });
}

void Assembler::mov64(Reg dst, uint64_t value) {
    guard([&](Impl& a) { a.mov(reg64(dst), value); });
}

void Assembler::load64(Reg dst, const Mem& src) {
    guard([&](Impl& a) { a.mov(reg64(dst), a.q(src)); });
}

void Assembler::op1(Op1 op, Opd dst, Opd src) {
    guard([&](Impl& a) {
        // Works directly in a destination register, or in r11d when the result goes to memory; the
        // test at the end stores only in the second case.
        const Xbyak::Reg32 t = dst.kind == Opd::Kind::reg ? a.r32(dst.r) : a.r11d;
        switch (op) {
        case Op1::sext8: case Op1::zext8: {
            // The source goes through r11d whatever its kind, so that its low part is available as
            // r11b or r11w.
            a.load(a.r11d, src);
            if (op == Op1::sext8) a.movsx(t, a.r11b); else a.movzx(t, a.r11b);
            break;
        }
        case Op1::sext16: case Op1::zext16: {
            a.load(a.r11d, src);
            if (op == Op1::sext16) a.movsx(t, a.r11w); else a.movzx(t, a.r11w);
            break;
        }
        default:
            a.load(t, src);
            if (op == Op1::not_) a.not_(t);
            else if (op == Op1::neg) a.neg(t);
            else a.bswap(t);
        }
        if (t.getIdx() == a.r11d.getIdx()) a.store(dst, a.r11d);
    });
}

// Tries three strategies, cheapest first: in place on memory, directly in the destination
// register, and through r11d. The flags left behind are those of the operation itself, as only mov
// can follow an add, sub, and, or or xor.
void Assembler::op2(Op2 op, Opd dst, Opd x, Opd y) {
    guard([&](Impl& a) {
        const bool simple = op == Op2::add || op == Op2::sub || op == Op2::and_ || op == Op2::or_ || op == Op2::xor_;
        // In place on memory: op [m], reg/imm.
        if (simple && dst.kind == Opd::Kind::mem && Impl::same(dst, x) && y.kind != Opd::Kind::mem) {
            switch (op) {
            case Op2::add: if (y.kind == Opd::Kind::imm) a.add(a.d(dst.m), y.value); else a.add(a.d(dst.m), a.r32(y.r)); break;
            case Op2::sub: if (y.kind == Opd::Kind::imm) a.sub(a.d(dst.m), y.value); else a.sub(a.d(dst.m), a.r32(y.r)); break;
            case Op2::and_: if (y.kind == Opd::Kind::imm) a.and_(a.d(dst.m), y.value); else a.and_(a.d(dst.m), a.r32(y.r)); break;
            case Op2::or_: if (y.kind == Opd::Kind::imm) a.or_(a.d(dst.m), y.value); else a.or_(a.d(dst.m), a.r32(y.r)); break;
            default: if (y.kind == Opd::Kind::imm) a.xor_(a.d(dst.m), y.value); else a.xor_(a.d(dst.m), a.r32(y.r)); break;
            }
            return;
        }
        // Into a register that the second operand does not read.
        if (dst.kind == Opd::Kind::reg && !Impl::uses(y, dst.r)) {
            const Xbyak::Reg32 t = a.r32(dst.r);
            a.load(t, x);
            a.apply(op, t, y);
            return;
        }
        // Taken for other memory destinations and when y reads dst. With R1 = 10 and R0 = 3, R0 =
        // R1 - R0 computed in R0 would first replace the 3 by 10 and yield 0; in r11d it yields 7.
        a.load(a.r11d, x);
        a.apply(op, a.r11d, y);
        a.store(dst, a.r11d);
    });
}

void Assembler::lea(Reg dst, const Mem& m) {
    guard([&](Impl& a) {
        if (m.local) throw std::invalid_argument("lea of local memory");
        a.lea(a.r32(dst), a.ptr[a.exp(m)]);
    });
}

void Assembler::mul_shift(Reg dst, Reg x, Reg y, int shift) {
    guard([&](Impl& a) {
        if (shift < 0 || shift > 63) throw std::invalid_argument("shift out of range");
        const Xbyak::Reg64& d = reg64(dst);
        // y is copied to r15 before dst is written, so dst may be the same register as x, y or
        // both.
        a.movsxd(a.r15, a.r32(y));
        a.movsxd(d, a.r32(x));
        a.imul(d, a.r15);
        if (shift) a.sar(d, shift);
        // Written as a plain mov because load() would drop a move onto the same register.
        a.mov(d.cvt32(), d.cvt32());  // registers hold zero-extended words
    });
}

void Assembler::op2u(Op2 op, Opd x, Opd y) {
    guard([&](Impl& a) {
        if (op != Op2::sub && op != Op2::and_) throw std::invalid_argument("flag-only operation must be sub or and");
        // Generic over the left operand, which may be a register or a memory word. test is
        // symmetric, so its memory operand can be put first as the encoding requires.
        auto emit = [&](auto lhs) {
            if (y.kind == Opd::Kind::imm) {
                if (op == Op2::sub) a.cmp(lhs, y.value); else a.test(lhs, y.value);
            } else if (y.kind == Opd::Kind::reg) {
                if (op == Op2::sub) a.cmp(lhs, a.r32(y.r)); else a.test(lhs, a.r32(y.r));
            } else if constexpr (std::is_same_v<decltype(lhs), Xbyak::Reg32>) {
                if (op == Op2::sub) a.cmp(lhs, a.d(y.m)); else a.test(a.d(y.m), lhs);
            } else {
                a.mov(a.r11d, a.d(y.m));
                if (op == Op2::sub) a.cmp(lhs, a.r11d); else a.test(lhs, a.r11d);
            }
        };
        if (x.kind == Opd::Kind::reg) emit(a.r32(x.r));
        else if (x.kind == Opd::Kind::mem && y.kind != Opd::Kind::mem) emit(a.d(x.m));
        else {
            // Both in memory, or an immediate on the left: load the left into r15d.
            a.load(a.r15d, x);
            emit(a.r15d);
        }
    });
}

namespace {
// The float conditions use the unsigned codes because ucomisd reports through the zero, parity and
// carry flags: 1.0 against 2.0 sets carry, which is code 0x2, and an unordered pair sets parity,
// code 0xA.
int cc_of(Cond c) {
    // x86 condition codes (the low nibble of jcc/setcc).
    switch (c) {
    case Cond::equal: return 0x4;
    case Cond::not_equal: return 0x5;
    case Cond::below: return 0x2;
    case Cond::above_equal: return 0x3;
    case Cond::above: return 0x7;
    case Cond::below_equal: return 0x6;
    case Cond::less: return 0xC;
    case Cond::greater_equal: return 0xD;
    case Cond::greater: return 0xF;
    case Cond::less_equal: return 0xE;
    case Cond::carry: return 0x2;
    case Cond::no_carry: return 0x3;
    case Cond::sign: return 0x8;
    case Cond::no_sign: return 0x9;
    case Cond::funordered: return 0xA;
    case Cond::fordered: return 0xB;
    case Cond::fless: return 0x2;
    case Cond::fgreater: return 0x7;
    case Cond::fequal: return 0x4;
    case Cond::fnot_equal: return 0x5;
    case Cond::fless_equal: return 0x6;
    case Cond::fgreater_equal: return 0x3;
    }
    return 0x4;
}
}  // namespace

void Assembler::set_flag(Cond c, Opd dst) {
    guard([&](Impl& a) {
        // setcc r11b, then widen without touching the flags.
        a.db(0x41); a.db(0x0F); a.db(0x90 | cc_of(c)); a.db(0xC3);
        a.movzx(a.r11d, a.r11b);
        a.store(dst, a.r11d);
    });
}

// A cmov reads its memory operand even when the condition is false, so the address must be
// readable in both cases.
void Assembler::select(Cond c, Reg dst, const Mem& src) {
    guard([&](Impl& a) {
        const Xbyak::Reg32 d = a.r32(dst);
        const Xbyak::Address m = a.d(src);
        switch (cc_of(c)) {
        case 0x0: a.cmovo(d, m); break;
        case 0x1: a.cmovno(d, m); break;
        case 0x2: a.cmovb(d, m); break;
        case 0x3: a.cmovae(d, m); break;
        case 0x4: a.cmove(d, m); break;
        case 0x5: a.cmovne(d, m); break;
        case 0x6: a.cmovbe(d, m); break;
        case 0x7: a.cmova(d, m); break;
        case 0x8: a.cmovs(d, m); break;
        case 0x9: a.cmovns(d, m); break;
        case 0xA: a.cmovp(d, m); break;
        case 0xB: a.cmovnp(d, m); break;
        case 0xC: a.cmovl(d, m); break;
        case 0xD: a.cmovge(d, m); break;
        case 0xE: a.cmovle(d, m); break;
        default: a.cmovg(d, m); break;
        }
    });
}

void Assembler::select(Cond c, Reg dst, Reg src) {
    guard([&](Impl& a) {
        // cmovcc r32, r32: 0F 40+cc /r
        const int d = reg64(dst).getIdx(), s = reg64(src).getIdx();
        // Register numbers 8 to 15 need their fourth bit in the REX prefix: dst in bit 2, src in
        // bit 0. For R2 (r8) from S0 (rbx) on equal this gives 44 0F 44 C3.
        const int rex = 0x40 | ((d >> 3) << 2) | (s >> 3);
        if (rex != 0x40) a.db(rex);
        a.db(0x0F); a.db(0x40 | cc_of(c)); a.db(0xC0 | ((d & 7) << 3) | (s & 7));
    });
}

void Assembler::fload(FReg dst, const Mem& src) {
    guard([&](Impl& a) { a.movsd(a.x(dst), a.q(src)); });
}

void Assembler::fstore(const Mem& dst, FReg src) {
    guard([&](Impl& a) { a.movsd(a.q(dst), a.x(src)); });
}

void Assembler::fmov(FReg dst, FReg src) {
    guard([&](Impl& a) { if (dst != src) a.movapd(a.x(dst), a.x(src)); });
}

void Assembler::fop2(FOp2 op, FReg dst, FReg b) {
    guard([&](Impl& a) {
        switch (op) {
        case FOp2::add: a.addsd(a.x(dst), a.x(b)); break;
        case FOp2::sub: a.subsd(a.x(dst), a.x(b)); break;
        case FOp2::mul: a.mulsd(a.x(dst), a.x(b)); break;
        case FOp2::div: a.divsd(a.x(dst), a.x(b)); break;
        }
    });
}

void Assembler::fop2(FOp2 op, FReg dst, const Mem& b) {
    guard([&](Impl& a) {
        switch (op) {
        case FOp2::add: a.addsd(a.x(dst), a.q(b)); break;
        case FOp2::sub: a.subsd(a.x(dst), a.q(b)); break;
        case FOp2::mul: a.mulsd(a.x(dst), a.q(b)); break;
        case FOp2::div: a.divsd(a.x(dst), a.q(b)); break;
        }
    });
}

void Assembler::fswap_words(FReg r) {
    // 0xE1 selects source words 1, 0, 2, 3 in that order, so the low two change places and the
    // upper half of the register stays.
    guard([&](Impl& a) { a.pshufd(a.x(r), a.x(r), 0xE1); });
}

// Flips bit 63 in r11, which also negates zeros and NaNs without arithmetic. The btc changes the
// carry flag, so a pending condition does not survive.
void Assembler::fneg(FReg r) {
    guard([&](Impl& a) {
        a.movq(a.r11, a.x(r));
        a.btc(a.r11, 63);
        a.movq(a.x(r), a.r11);
    });
}

// Rounding follows the current MXCSR mode; to nearest, 16777217.0 becomes 16777216.0, as a single
// has 24 significant bits.
void Assembler::fround_single(FReg r) {
    guard([&](Impl& a) {
        a.cvtsd2ss(a.x(r), a.x(r));
        a.cvtss2sd(a.x(r), a.x(r));
    });
}

void Assembler::fsingle_to_double(FReg dst, Opd src_bits) {
    guard([&](Impl& a) {
        a.load(a.r11d, src_bits);
        a.movd(a.xmm15, a.r11d);
        a.cvtss2sd(a.x(dst), a.xmm15);
    });
}

void Assembler::fdouble_to_single(Opd dst_bits, FReg src) {
    guard([&](Impl& a) {
        // Converts into xmm15 so that src keeps its double.
        a.cvtsd2ss(a.xmm15, a.x(src));
        a.movd(a.r11d, a.xmm15);
        a.store(dst_bits, a.r11d);
    });
}

void Assembler::fcmp(FReg x, FReg y) {
    guard([&](Impl& a) { a.ucomisd(a.x(x), a.x(y)); });
}

void Assembler::fcmp(FReg x, const Mem& y) {
    guard([&](Impl& a) { a.ucomisd(a.x(x), a.q(y)); });
}

// The id is an index into labels_. After a failure the invalid label is returned, which is
// harmless because place() and bind() return early then.
Label Assembler::new_label() {
    Label l;
    if (!ok()) return l;
    l.id = static_cast<uint32_t>(labels_.size());
    try {
        labels_.push_back(kUnbound);
    } catch (const std::bad_alloc&) {
        fail("assembler: out of memory");
        l.id = 0xFFFFFFFFu;
    }
    return l;
}

void Assembler::place(Label l) {
    if (!ok()) return;
    if (!l.valid() || l.id >= labels_.size() || labels_[l.id] != kUnbound) {
        fail("label placed twice or not made here");
        return;
    }
    // The size so far is the offset of the next instruction to be emitted.
    labels_[l.id] = static_cast<uint32_t>(impl_->getSize());
}

Jump Assembler::relative(std::initializer_list<uint8_t> opcode) {
    Jump j = 0;
    guard([&](Impl& a) {
        for (uint8_t b : opcode) a.db(b);
        a.dd(0);
        j = static_cast<Jump>(jumps_.size());
        // Keeps an offset rather than a pointer, because the staging buffer can move when it
        // grows. For a conditional jump at offset 10, the opcode takes bytes 10 and 11 and the
        // field starts at 12.
        jumps_.push_back({static_cast<uint32_t>(a.getSize() - 4), kUnbound});
    });
    return j;
}

Jump Assembler::jump() { return relative({0xE9}); }

Jump Assembler::jump(Cond c) { return relative({0x0F, static_cast<uint8_t>(0x80 | cc_of(c))}); }

Jump Assembler::call_local() { return relative({0xE8}); }

// A bare return that leaves the frame of enter() in place, unlike return_void().
void Assembler::ret() {
    guard([&](Impl& a) { a.ret(); });
}

Jump Assembler::jump_zero64(Reg r, bool zero) {
    // Replaces the flags, so conditions from an earlier operation are lost.
    guard([&](Impl& a) { a.test(reg64(r), reg64(r)); });
    return jump(zero ? Cond::equal : Cond::not_equal);
}

Jump Assembler::cmp_jump(Cond c, Opd a, Opd b) {
    op2u(Op2::sub, a, b);
    return jump(c);
}

void Assembler::bind(Jump j, Label target) {
    if (!ok()) return;
    if (j >= jumps_.size() || !target.valid() || target.id >= labels_.size()) {
        fail("jump or label not made here");
        return;
    }
    // Records only the label id; the distance is worked out in generate(), when all positions are
    // known. Binding a jump again replaces its target.
    jumps_[j].label = target.id;
}

void Assembler::ijump(Reg target) {
    guard([&](Impl& a) { a.jmp(reg64(target)); });
}

void Assembler::call(const void* fn, std::initializer_list<Arg> args) {
    guard([&](Impl& a) {
        using namespace Xbyak::util;
        if (args.size() > 3) throw std::invalid_argument("more than three call arguments");
        const Xbyak::Reg64* out[] = {&rdi, &rsi, &rdx};
        for (const Arg& arg : args) {
            // Checked for all arguments before any is loaded: V1 to V3 are rdx, rsi and rdi, so
            // filling the first argument registers could destroy the source of a later one.
            const bool v = (arg.kind == Arg::Kind::reg64 && arg.r >= Reg::V1) ||
                           (arg.kind == Arg::Kind::opd32 && (Impl::uses(arg.o, Reg::V1) || Impl::uses(arg.o, Reg::V2) ||
                                                             Impl::uses(arg.o, Reg::V3)));
            if (v) throw std::invalid_argument("V1 to V3 cannot be call arguments");
        }
        int i = 0;
        for (const Arg& arg : args) {
            const Xbyak::Reg64& o = *out[i++];
            switch (arg.kind) {
            case Arg::Kind::reg64: a.mov(o, reg64(arg.r)); break;
            case Arg::Kind::imm64: a.mov(o, arg.value); break;
            case Arg::Kind::opd32: a.load(o.cvt32(), arg.o); break;
            }
        }
        // rax is loaded last because it is R0, which an argument may still have to read.
        a.mov(rax, reinterpret_cast<uintptr_t>(fn));
        a.call(rax);
    });
}

std::unique_ptr<Code> Assembler::generate() {
    if (!ok()) return nullptr;
    const size_t size = impl_->getSize();
    // Runs before the mapping is made, so these failures have nothing to release.
    for (const Pending& p : jumps_) {
        if (p.label == kUnbound || labels_[p.label] == kUnbound) {
            fail("jump to a label that was never placed");
            return nullptr;
        }
    }
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages: 5000 bytes with 4096-byte pages map 8192. Empty code gives 0,
    // which is refused because mmap rejects a zero length.
    const size_t mapped = (size + page - 1) / page * page;
    if (mapped == 0) {
        fail("no code to generate");
        return nullptr;
    }
    void* m = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) {
        fail("cannot map memory for the code");
        return nullptr;
    }
    uint8_t* base = static_cast<uint8_t*>(m);
    std::memcpy(base, impl_->getCode(), size);
    for (const Pending& p : jumps_) {
        // The CPU counts from the end of the field, which is also the end of the instruction. A
        // jump at offset 0 has its field at 1, so a label at 16 gives 16 - 5 = 11; backward
        // targets come out negative.
        const int64_t rel = static_cast<int64_t>(labels_[p.label]) - (static_cast<int64_t>(p.field) + 4);
        const int32_t rel32 = static_cast<int32_t>(rel);
        std::memcpy(base + p.field, &rel32, 4);
    }
    if (mprotect(base, mapped, PROT_READ | PROT_EXEC) != 0) {
        munmap(base, mapped);
        fail("cannot make the code executable");
        return nullptr;
    }
    try {
        // The Code takes over the mapping and gets its own copy of the label offsets. If
        // allocation fails, no Code exists to unmap the memory, so it is released here.
        return std::make_unique<Code>(base, size, mapped, labels_);
    } catch (const std::bad_alloc&) {
        munmap(base, mapped);
        fail("assembler: out of memory");
        return nullptr;
    }
}

}  // namespace jit
