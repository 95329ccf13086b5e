#include "jit/assembler.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using jit::Arg;
using jit::Assembler;
using jit::Cond;
using jit::FOp2;
using jit::FReg;
using jit::Op1;
using jit::Op2;
using jit::Reg;
using jit::imm;
using jit::mem;

// Builds a function void(uint32_t* words) with the words array in S0 and runs
// it once over `words`.
struct Fn {
    Assembler a;
    std::unique_ptr<jit::Code> code;
    Fn() { a.enter(1); }
    jit::Mem w(int i) { return mem(Reg::S0, 4 * i); }
    void run(void* words) {
        a.return_void();
        code = a.generate();
        ASSERT_TRUE(code) << a.error();
        reinterpret_cast<void (*)(void*)>(const_cast<uint8_t*>(code->base()))(words);
    }
};

uint32_t reference(Op2 op, uint32_t x, uint32_t y) {
    switch (op) {
    case Op2::add: return x + y;
    case Op2::sub: return x - y;
    case Op2::mul: return x * y;
    case Op2::and_: return x & y;
    case Op2::or_: return x | y;
    case Op2::xor_: return x ^ y;
    case Op2::shl: return x << (y & 31);
    case Op2::lshr: return x >> (y & 31);
    case Op2::ashr: return static_cast<uint32_t>(static_cast<int32_t>(x) >> (y & 31));
    case Op2::rotl: return std::rotl(x, static_cast<int>(y & 31));
    case Op2::mulhu: return static_cast<uint32_t>((uint64_t(x) * y) >> 32);
    case Op2::mulhs: return static_cast<uint32_t>(uint64_t(int64_t(int32_t(x)) * int32_t(y)) >> 32);
    }
    return 0;
}

// Every operation in every operand shape the recompiler uses, including a
// destination that aliases the second operand, the shift count in R1 and
// values in V registers, which a shift by a register must leave alone.
TEST(Assembler, TwoOperandOperationsInEveryOperandShape) {
    const Op2 ops[] = {Op2::add, Op2::sub, Op2::mul, Op2::and_, Op2::or_, Op2::xor_, Op2::shl, Op2::lshr, Op2::ashr, Op2::rotl,
                       Op2::mulhu, Op2::mulhs};
    const uint32_t pairs[][2] = {{0x80000001u, 3}, {0xFFFFFFFFu, 31}, {0x12345678u, 0x9ABCDEF0u}, {7, 33}, {0, 0}};
    for (Op2 op : ops) {
        for (const auto& p : pairs) {
            uint32_t w[16] = {p[0], p[1]};
            Fn f;
            f.a.mov(Reg::R0, f.w(0));
            f.a.mov(Reg::R1, f.w(1));
            f.a.op2(op, Reg::R2, Reg::R0, Reg::R1);  // registers
            f.a.mov(f.w(2), Reg::R2);
            f.a.op2(op, f.w(3), f.w(0), f.w(1));      // memory
            f.a.mov(f.w(4), f.w(0));
            f.a.op2(op, f.w(4), f.w(4), imm(p[1]));   // in place with an immediate
            f.a.op2(op, Reg::R1, Reg::R0, Reg::R1);  // destination is the second operand
            f.a.mov(f.w(5), Reg::R1);
            f.a.mov(Reg::R1, f.w(0));
            f.a.mov(Reg::R3, f.w(1));
            f.a.op2(op, Reg::R1, Reg::R1, Reg::R3);  // value in R1, count elsewhere
            f.a.mov(f.w(6), Reg::R1);
            f.a.mov(Reg::R1, f.w(1));
            f.a.op2(op, Reg::S1, f.w(0), Reg::R1);   // count in R1, which must survive
            f.a.mov(f.w(7), Reg::S1);
            f.a.mov(f.w(8), Reg::R1);
            f.a.mov(Reg::V0, imm(0x5EED0000u));
            f.a.mov(Reg::V1, imm(0x5EED0001u));
            f.a.mov(Reg::V2, f.w(0));
            f.a.mov(Reg::R1, f.w(1));
            f.a.op2(op, Reg::V2, Reg::V2, Reg::R1);  // value in a V register
            f.a.mov(f.w(9), Reg::V2);
            f.a.mov(Reg::V3, f.w(1));
            f.a.op2(op, Reg::R2, f.w(0), Reg::V3);   // count in a V register
            f.a.mov(f.w(10), Reg::R2);
            f.a.op2(op, Reg::R1, f.w(0), f.w(1));    // value in R1, count in memory
            f.a.mov(f.w(11), Reg::R1);
            f.a.mov(f.w(12), Reg::V0);
            f.a.mov(f.w(13), Reg::V1);
            f.a.mov(f.w(14), Reg::V3);
            // In place on a register whose upper half a 64-bit move set: only
            // its low word counts.
            f.a.mov64(Reg::R3, (uint64_t(0xFFFFFFFFu) << 32) | p[0]);
            f.a.mov(Reg::R1, f.w(1));
            f.a.op2(op, Reg::R3, Reg::R3, Reg::R1);
            f.a.mov(f.w(15), Reg::R3);
            f.run(w);
            const uint32_t want = reference(op, p[0], p[1]);
            SCOPED_TRACE(testing::Message() << "op " << int(op) << " " << std::hex << p[0] << " " << p[1]);
            EXPECT_EQ(w[2], want);
            EXPECT_EQ(w[3], want);
            EXPECT_EQ(w[4], want);
            EXPECT_EQ(w[5], want);
            EXPECT_EQ(w[6], want);
            EXPECT_EQ(w[7], want);
            EXPECT_EQ(w[8], p[1]);
            EXPECT_EQ(w[9], want);
            EXPECT_EQ(w[10], want);
            EXPECT_EQ(w[11], want);
            EXPECT_EQ(w[12], 0x5EED0000u);
            EXPECT_EQ(w[13], 0x5EED0001u);
            EXPECT_EQ(w[14], p[1]);
            EXPECT_EQ(w[15], want);
        }
    }
}

// A local word and a memory word whose base register's number and offset
// match are different places: an operation from one into the other is not
// done in place.
TEST(Assembler, LocalsAreNotMemoryAtTheSameOffset) {
    uint32_t w[4] = {100, 0, 0, 0};
    Fn f;
    f.a.mov(jit::local(0), imm(7));
    f.a.mov64(Reg::R0, Reg::S0);
    f.a.op2(Op2::add, jit::local(0), mem(Reg::R0, 0), imm(5));
    f.a.mov(Reg::R1, jit::local(0));
    f.a.mov(f.w(1), Reg::R1);
    f.a.op2(Op2::add, mem(Reg::R0, 0), jit::local(0), imm(1));
    f.run(w);
    EXPECT_EQ(w[1], 105u);
    EXPECT_EQ(w[0], 106u);
}

// Two memory operands that differ in one part of their address (scale,
// index, offset, base) are different places: an operation from one into the
// other reads the source, not the destination. A destination register that
// the second operand's address reads is written only after that read.
TEST(Assembler, OperandsThatDifferInOnePartAreDifferentPlaces) {
    uint32_t w[16], v[4] = {7000, 7100, 7200, 7300};
    for (int i = 0; i < 16; ++i) w[i] = 100u * uint32_t(i);
    Assembler a;
    a.enter(2);  // S0 = w, S1 = v
    a.mov(Reg::R1, imm(1));
    a.mov(Reg::R3, imm(2));
    a.mov(Reg::R4, imm(9));
    a.op2(Op2::add, mem(Reg::S0, Reg::R1, 4, 0), mem(Reg::S0, Reg::R1, 8, 0), imm(1));     // w1 = w2 + 1
    a.op2(Op2::add, mem(Reg::S0, Reg::R1, 4, 12), mem(Reg::S0, Reg::R3, 4, 12), Reg::R4);  // w4 = w5 + 9
    a.op2(Op2::sub, mem(Reg::S0, 24), mem(Reg::S0, 28), imm(1));                           // w6 = w7 - 1
    a.op2(Op2::or_, mem(Reg::S0, 12), mem(Reg::S1, 12), Reg::R4);                           // w3 = v3 | 9
    a.op2(Op2::xor_, mem(Reg::S0, 40), mem(Reg::S0, Reg::R1, 4, 40), imm(3));               // w10 = w11 ^ 3
    a.op2(Op2::add, mem(Reg::S0, 32), Reg::R4, imm(1));                                      // w8 = 9 + 1
    a.op2(Op2::add, mem(Reg::S0, 36), imm(40), Reg::R4);                                     // w9 = 40 + 9
    // The second operand addressed through the destination register.
    a.mov(Reg::R2, imm(3));
    a.op2(Op2::add, Reg::R2, mem(Reg::S0, 0), mem(Reg::S0, Reg::R2, 4, 36));  // w0 + w12
    a.mov(mem(Reg::S0, 52), Reg::R2);                                         // w13
    a.mov64(Reg::R2, Reg::S1);
    a.op2(Op2::sub, Reg::R2, mem(Reg::S0, 4 * 15), mem(Reg::R2, 4));  // w15 - v1
    a.mov(mem(Reg::S0, 56), Reg::R2);                                 // w14
    a.return_void();
    auto code = a.generate();
    ASSERT_TRUE(code) << a.error();
    reinterpret_cast<void (*)(uint32_t*, uint32_t*)>(const_cast<uint8_t*>(code->base()))(w, v);
    EXPECT_EQ(w[1], 201u) << "scale";
    EXPECT_EQ(w[2], 200u);
    EXPECT_EQ(w[4], 509u) << "index";
    EXPECT_EQ(w[6], 699u) << "offset";
    EXPECT_EQ(w[3], 7300u | 9u) << "base";
    EXPECT_EQ(w[10], 1100u ^ 3u) << "indexed or not";
    EXPECT_EQ(w[8], 10u) << "a register";
    EXPECT_EQ(w[9], 49u) << "an immediate";
    EXPECT_EQ(w[13], 1200u) << "index is the destination";
    EXPECT_EQ(w[14], 1500u - 7100u) << "base is the destination";
}

// The bytes of a few forms, as an x86-64 assembler encodes the same
// instructions: an operation from a memory word into itself is one
// instruction on memory; setcc and cmov are written by hand. S0 is rbx, R0
// rax, R1 rcx, R2 r8, V3 rdi.
TEST(Assembler, EncodingsOfInPlaceAndHandWrittenForms) {
    const struct {
        const char* what;
        std::function<void(Assembler&)> emit;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"addl $5, 8(%rbx)", [](Assembler& a) { a.op2(Op2::add, mem(Reg::S0, 8), mem(Reg::S0, 8), imm(5)); },
         {0x83, 0x43, 0x08, 0x05}},
        {"subl %eax, 8(%rbx)", [](Assembler& a) { a.op2(Op2::sub, mem(Reg::S0, 8), mem(Reg::S0, 8), Reg::R0); },
         {0x29, 0x43, 0x08}},
        {"xorl $0x100, 4(%rsp)", [](Assembler& a) { a.op2(Op2::xor_, jit::local(4), jit::local(4), imm(0x100)); },
         {0x81, 0x74, 0x24, 0x04, 0x00, 0x01, 0x00, 0x00}},
        {"andl %ecx, 12(%rbx,%rcx,4)",
         [](Assembler& a) { a.op2(Op2::and_, mem(Reg::S0, Reg::R1, 4, 12), mem(Reg::S0, Reg::R1, 4, 12), Reg::R1); },
         {0x21, 0x4C, 0x8B, 0x0C}},
        {"testl $0x80, (%rbx)", [](Assembler& a) { a.op2u(Op2::and_, mem(Reg::S0), imm(0x80)); },
         {0xF7, 0x03, 0x80, 0x00, 0x00, 0x00}},
        {"setb %r11b; movzbl %r11b, %r11d; movl %r11d, %ecx", [](Assembler& a) { a.set_flag(Cond::below, Reg::R1); },
         {0x41, 0x0F, 0x92, 0xC3, 0x45, 0x0F, 0xB6, 0xDB, 0x44, 0x89, 0xD9}},
        {"cmovll %edi, %r8d", [](Assembler& a) { a.select(Cond::less, Reg::R2, Reg::V3); }, {0x44, 0x0F, 0x4C, 0xC7}},
        {"movl $0x12345678, 8(%rbx)", [](Assembler& a) { a.mov(mem(Reg::S0, 8), imm(0x12345678)); },
         {0xC7, 0x43, 0x08, 0x78, 0x56, 0x34, 0x12}},
        {"movl %ecx, 8(%rbx)", [](Assembler& a) { a.mov(mem(Reg::S0, 8), Reg::R1); }, {0x89, 0x4B, 0x08}},
        {"movl %eax, %ecx; addl $5, %ecx", [](Assembler& a) { a.op2(Op2::add, Reg::R1, Reg::R0, imm(5)); },
         {0x89, 0xC1, 0x83, 0xC1, 0x05}},
    };
    for (const auto& c : cases) {
        Assembler a;
        a.enter(1);
        const size_t from = a.size();
        c.emit(a);
        const size_t to = a.size();
        a.return_void();
        auto code = a.generate();
        ASSERT_TRUE(code) << a.error();
        EXPECT_EQ(std::vector<uint8_t>(code->base() + from, code->base() + to), c.bytes) << c.what;
    }
}

// Code that ends one byte into a page is mapped up to that byte and runs.
TEST(Assembler, CodeOneBytePastAPageRuns) {
    // A function of `moves` five-byte and `negs` two-byte instructions.
    auto make = [](int moves, int negs) {
        Assembler a;
        a.enter(1);
        for (int i = 0; i < moves; ++i) a.mov(Reg::R0, imm(0x12345678));
        for (int i = 0; i < negs; ++i) a.op1(Op1::neg, Reg::R0, Reg::R0);
        a.mov(mem(Reg::S0, 0), Reg::R0);
        a.return_void();
        return a.generate();
    };
    const size_t base = make(0, 0)->size(), move = make(1, 0)->size() - base, neg = make(0, 1)->size() - base;
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE)), want = page + 1;
    int moves = 1;
    while (moves * move + base <= want && (want - base - moves * move) % neg != 0) ++moves;
    ASSERT_LE(moves * move + base, want);
    const int negs = int((want - base - moves * move) / neg);
    auto code = make(moves, negs);
    ASSERT_TRUE(code);
    ASSERT_EQ(code->size(), want);
    uint32_t w = 0;
    reinterpret_cast<void (*)(uint32_t*)>(const_cast<uint8_t*>(code->base()))(&w);
    EXPECT_EQ(w, negs % 2 ? 0u - 0x12345678u : 0x12345678u);
}

// The 64-bit product's bits from `shift` up, for operands of both signs
// and at the extremes, with the destination aliasing either operand; the
// register must hold the word zero-extended, as an index would use it.
TEST(Assembler, MultiplyAndShiftInSixtyFourBits) {
    struct Case {
        int32_t x, y;
        int shift;
    };
    const Case cases[] = {{0x7FFFFF, 0xFFF, 12},     {-0x800000, 0xFFF, 12}, {-0x800000, -0x1000, 12},
                          {0x123456, -7, 0},         {INT32_MIN, INT32_MIN, 32}, {INT32_MIN, -1, 63},
                          {-3, 5, 1},                {0x7FFFFFFF, 0x7FFFFFFF, 20}};
    for (const Case& c : cases) {
        const int64_t product = int64_t(c.x) * int64_t(c.y);
        const uint32_t want = static_cast<uint32_t>(static_cast<uint64_t>(product >> c.shift));
        SCOPED_TRACE(testing::Message() << c.x << " * " << c.y << " >> " << c.shift);
        uint32_t w[8] = {uint32_t(c.x), uint32_t(c.y)};
        Fn f;
        f.a.mov(Reg::R0, f.w(0));
        f.a.mov(Reg::R1, f.w(1));
        f.a.mul_shift(Reg::R2, Reg::R0, Reg::R1, c.shift);
        f.a.mov(f.w(2), Reg::R2);
        f.a.mul_shift(Reg::R0, Reg::R0, Reg::R1, c.shift);  // into the first operand
        f.a.mov(f.w(3), Reg::R0);
        f.a.mov(Reg::R0, f.w(0));
        f.a.mul_shift(Reg::R1, Reg::R0, Reg::R1, c.shift);  // into the second
        f.a.mov(f.w(4), Reg::R1);
        f.run(w);
        EXPECT_EQ(w[2], want);
        EXPECT_EQ(w[3], want);
        EXPECT_EQ(w[4], want);
    }
    // 4 * 0x40000001 is 2^32 + 4: used as an index, the result must reach
    // word 1, not 4 GB past it.
    uint32_t w[4] = {4, 0x40000001u, 0xC0FFEEu};
    Fn f;
    f.a.mov(Reg::R0, f.w(0));
    f.a.mov(Reg::R1, f.w(1));
    f.a.mul_shift(Reg::R2, Reg::R0, Reg::R1, 0);
    f.a.mov(Reg::R3, mem(Reg::S0, Reg::R2, 4));
    f.a.mov(f.w(3), Reg::R3);
    f.run(w);
    EXPECT_EQ(w[3], 0xC0FFEEu);
}

// Scaled indexes reach the word they name, and lea gives the address's low
// 32 bits (a 32-bit sum that wraps) without touching memory or flags.
TEST(Assembler, ScaledIndexesAndAddressArithmetic) {
    uint32_t w[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xABCD1234u, 0, 0x5151u};
    Fn f;
    f.a.mov(Reg::R2, imm(48));
    f.a.mov(Reg::R0, mem(Reg::S0, Reg::R2));            // no offset: byte 48, word 12
    f.a.mov(f.w(6), Reg::R0);
    f.a.mov(Reg::R1, imm(5));
    f.a.mov(Reg::R0, mem(Reg::S0, Reg::R1, 2, 10));     // byte 20: word 5 is 0
    f.a.mov(f.w(1), Reg::R0);
    f.a.mov(Reg::R0, mem(Reg::S0, Reg::R1, 8, 8));      // byte 48: word 12
    f.a.mov(f.w(2), Reg::R0);
    f.a.mov(mem(Reg::S0, Reg::R1, 4, 20), imm(77));     // word 10 over its value
    f.a.mov(Reg::R2, imm(0xFFFFFFF0u));
    f.a.op2u(Op2::sub, Reg::R1, imm(5));                // equal
    f.a.lea(Reg::R3, mem(Reg::R2, Reg::R1, 4, 0x30));   // 0xFFFFFFF0 + 20 + 0x30 wraps to 0x34
    f.a.set_flag(Cond::equal, Reg::R4);
    f.a.mov(f.w(3), Reg::R3);
    f.a.mov(f.w(4), Reg::R4);
    f.a.lea(Reg::R1, mem(Reg::R1, Reg::R1, 0));        // into its own operand: 10
    f.a.mov(f.w(5), Reg::R1);
    f.run(w);
    EXPECT_EQ(w[1], 0u);
    EXPECT_EQ(w[2], 0x5151u);
    EXPECT_EQ(w[10], 77u);
    EXPECT_EQ(w[3], 0x34u);
    EXPECT_EQ(w[4], 1u);
    EXPECT_EQ(w[5], 10u);
    EXPECT_EQ(w[6], 0x5151u);
}

// A local call runs the code at its label and comes back after the call,
// with the registers the code changed.
TEST(Assembler, LocalCallsReturnAfterTheCall) {
    uint32_t w[4] = {};
    Fn f;
    const jit::Label twice = f.a.new_label();
    f.a.mov(Reg::R1, imm(5));
    f.a.bind(f.a.call_local(), twice);
    f.a.bind(f.a.call_local(), twice);
    f.a.mov(f.w(1), Reg::R1);
    f.a.return_void();
    f.a.place(twice);
    f.a.op2(Op2::add, Reg::R1, Reg::R1, Reg::R1);
    f.a.ret();
    f.run(w);
    EXPECT_EQ(w[1], 20u);
}

TEST(Assembler, OneOperandOperationsAndNarrowMemory) {
    uint32_t w[20] = {0x80C1F2A3u, 0x11223344u};
    Fn f;
    const Op1 ops[] = {Op1::not_, Op1::neg, Op1::bswap, Op1::sext8, Op1::sext16, Op1::zext8, Op1::zext16};
    for (int i = 0; i < 7; ++i) f.a.op1(ops[i], f.w(2 + i), f.w(0));
    f.a.load8(Reg::R0, mem(Reg::S0, 4), true);     // byte 0x44 of word 1
    f.a.mov(f.w(9), Reg::R0);
    f.a.load16(Reg::R0, mem(Reg::S0, 2), true);    // 0x80C1
    f.a.mov(f.w(10), Reg::R0);
    f.a.load16(Reg::R0, mem(Reg::S0, 2), false);
    f.a.mov(f.w(11), Reg::R0);
    f.a.mov(f.w(12), imm(0));
    f.a.store8(mem(Reg::S0, 48), imm(0xAB));
    f.a.mov(Reg::R0, imm(0xBEEF));
    f.a.store16(mem(Reg::S0, 50), Reg::R0);
    // Straight from registers whose low byte needs a prefix (or none).
    f.a.mov(Reg::V3, imm(0x123456CDu));
    f.a.store8(mem(Reg::S0, 49), Reg::V3);
    f.a.mov(Reg::V2, imm(0x9876FACEu));
    f.a.store16(mem(Reg::S0, 60), Reg::V2);
    f.a.mov(Reg::R1, imm(0x77));
    f.a.store8(mem(Reg::S0, 62), Reg::R1);
    f.a.mov(Reg::R1, imm(4));
    f.a.mov64(Reg::R2, Reg::S0);
    f.a.mov(mem(Reg::R2, Reg::R1, 52), imm(0x5A5A5A5A));  // indexed: word 14
    // From memory: the low half of word 1 and the low byte of word 0.
    f.a.store16(mem(Reg::S0, 52), f.w(1));
    f.a.store8(mem(Reg::S0, 54), f.w(0));
    // Byte 3 of word 0 is 0x80: zero- and sign-extended.
    f.a.load8(Reg::R3, mem(Reg::S0, 3));
    f.a.mov(f.w(16), Reg::R3);
    f.a.load8(Reg::R3, mem(Reg::S0, 3), true);
    f.a.mov(f.w(17), Reg::R3);
    f.a.mov(f.w(18), imm(0x11111111u));
    f.a.store16(mem(Reg::S0, 74), imm(0xFFFF2468u));
    f.run(w);
    EXPECT_EQ(w[2], 0x7F3E0D5Cu);
    EXPECT_EQ(w[3], 0x7F3E0D5Du);
    EXPECT_EQ(w[4], 0xA3F2C180u);
    EXPECT_EQ(w[5], 0xFFFFFFA3u);
    EXPECT_EQ(w[6], 0xFFFFF2A3u);
    EXPECT_EQ(w[7], 0xA3u);
    EXPECT_EQ(w[8], 0xF2A3u);
    EXPECT_EQ(w[9], 0x44u);
    EXPECT_EQ(w[10], 0xFFFF80C1u);
    EXPECT_EQ(w[11], 0x80C1u);
    EXPECT_EQ(w[12], 0xBEEFCDABu);
    EXPECT_EQ(w[15], 0x0077FACEu);
    EXPECT_EQ(w[14], 0x5A5A5A5Au);
    EXPECT_EQ(w[13], 0x00A33344u);
    EXPECT_EQ(w[16], 0x80u);
    EXPECT_EQ(w[17], 0xFFFFFF80u);
    EXPECT_EQ(w[18], 0x24681111u);
}

// The flags that the recompiler reads: carry out of an add, signed and
// unsigned compares, zero.
TEST(Assembler, FlagsOfAddsAndCompares) {
    struct Case { uint32_t x, y; };
    const Case cases[] = {{0xFFFFFFFFu, 1}, {1, 0xFFFFFFFFu}, {5, 5}, {0x7FFFFFFFu, 0x80000000u}, {0, 0}, {3, 0x80000003u}};
    // After a compare, carry is the borrow and sign the difference's top bit.
    const Cond conds[] = {Cond::equal, Cond::not_equal, Cond::below, Cond::above, Cond::below_equal, Cond::above_equal,
                          Cond::less, Cond::greater, Cond::less_equal, Cond::greater_equal,
                          Cond::carry, Cond::no_carry, Cond::sign, Cond::no_sign};
    constexpr int n = sizeof conds / sizeof conds[0];
    for (const Case& c : cases) {
        uint32_t w[64] = {c.x, c.y};
        w[63] = 1;
        Fn f;
        f.a.mov(Reg::R0, f.w(0));
        f.a.op2(Op2::add, Reg::R0, Reg::R0, f.w(1));
        f.a.set_flag(Cond::carry, f.w(2));
        f.a.set_flag(Cond::equal, f.w(3));
        f.a.set_flag(Cond::no_carry, f.w(4));
        f.a.set_flag(Cond::sign, f.w(5));
        for (int i = 0; i < n; ++i) {
            f.a.op2u(Op2::sub, f.w(0), f.w(1));
            f.a.set_flag(conds[i], f.w(6 + i));
        }
        // The same conditions through a conditional move, register against memory.
        for (int i = 0; i < n; ++i) {
            f.a.mov(Reg::R1, imm(0));
            f.a.mov(Reg::R2, imm(1));
            f.a.mov(Reg::R3, f.w(0));
            f.a.op2u(Op2::sub, Reg::R3, f.w(1));
            f.a.select(conds[i], Reg::R1, Reg::R2);
            f.a.mov(f.w(6 + n + i), Reg::R1);
        }
        // And moving from memory.
        for (int i = 0; i < n; ++i) {
            f.a.mov(Reg::V1, imm(0));
            f.a.op2u(Op2::sub, f.w(0), f.w(1));
            f.a.select(conds[i], Reg::V1, f.w(63));
            f.a.mov(f.w(6 + 2 * n + i), Reg::V1);
        }
        f.run(w);
        const int32_t sx = static_cast<int32_t>(c.x), sy = static_cast<int32_t>(c.y);
        const bool negative = (c.x - c.y) >> 31;
        const bool want[] = {c.x == c.y, c.x != c.y, c.x < c.y, c.x > c.y, c.x <= c.y, c.x >= c.y, sx < sy, sx > sy, sx <= sy, sx >= sy,
                             c.x < c.y, c.x >= c.y, negative, !negative};
        const bool carry = uint64_t(c.x) + c.y > 0xFFFFFFFFu;
        SCOPED_TRACE(testing::Message() << std::hex << c.x << " " << c.y);
        EXPECT_EQ(w[2], carry ? 1u : 0u);
        EXPECT_EQ(w[3], c.x + c.y == 0 ? 1u : 0u);
        EXPECT_EQ(w[4], carry ? 0u : 1u);
        EXPECT_EQ(w[5], (c.x + c.y) >> 31);
        for (int i = 0; i < n; ++i) EXPECT_EQ(w[6 + i], want[i] ? 1u : 0u) << "set " << i;
        for (int i = 0; i < n; ++i) EXPECT_EQ(w[6 + n + i], want[i] ? 1u : 0u) << "select " << i;
        for (int i = 0; i < n; ++i) EXPECT_EQ(w[6 + 2 * n + i], want[i] ? 1u : 0u) << "select from memory " << i;
    }
}

// A flag-only and is a test: zero when no bit is common. Every operand
// shape, with an immediate or a memory word on the left too.
TEST(Assembler, FlagOnlyAndInEveryOperandShape) {
    struct Case { uint32_t x, y; };
    const Case cases[] = {{0xF0F0F0F0u, 0x0F0F0F0Fu}, {0x80000001u, 0x80000000u}, {0, 0xFFFFFFFFu}, {1, 1}};
    for (const Case& c : cases) {
        uint32_t w[16] = {c.x, c.y};
        Fn f;
        f.a.mov(Reg::R0, f.w(0));
        f.a.mov(Reg::R1, f.w(1));
        const jit::Opd shapes[][2] = {{Reg::R0, Reg::R1}, {Reg::R0, imm(c.y)}, {Reg::R0, f.w(1)}, {f.w(0), Reg::R1},
                                      {f.w(0), imm(c.y)}, {f.w(0), f.w(1)},   {imm(c.x), Reg::R1}, {imm(c.x), f.w(1)}};
        int k = 2;
        for (const auto& s : shapes) {
            f.a.op2u(Op2::and_, s[0], s[1]);
            f.a.set_flag(Cond::equal, f.w(k++));
        }
        f.run(w);
        SCOPED_TRACE(testing::Message() << std::hex << c.x << " & " << c.y);
        for (int i = 2; i < k; ++i) EXPECT_EQ(w[i], (c.x & c.y) == 0 ? 1u : 0u) << "shape " << i - 2;
        EXPECT_EQ(w[0], c.x);
        EXPECT_EQ(w[1], c.y);
    }
    // A compare with an immediate on the left.
    uint32_t w[4] = {5};
    Fn f;
    f.a.op2u(Op2::sub, imm(3), f.w(0));
    f.a.set_flag(Cond::below, f.w(1));
    f.a.mov(Reg::R2, imm(9));
    f.a.op2u(Op2::sub, imm(9), Reg::R2);
    f.a.set_flag(Cond::equal, f.w(2));
    f.run(w);
    EXPECT_EQ(w[1], 1u);
    EXPECT_EQ(w[2], 1u);
}

// A conditional move between any two of the registers the recompiler
// allocates, taken and not taken.
TEST(Assembler, SelectBetweenAnyTwoRegisters) {
    const Reg regs[] = {Reg::R0, Reg::R1, Reg::R2, Reg::R3, Reg::R4, Reg::V0, Reg::V1, Reg::V2, Reg::V3};
    constexpr int n = sizeof regs / sizeof regs[0];
    uint32_t w[2 * n * n + 1] = {};
    Fn f;
    int k = 0;
    for (int d = 0; d < n; ++d) {
        for (int s = 0; s < n; ++s) {
            if (d == s) continue;
            for (bool taken : {true, false}) {
                for (int r = 0; r < n; ++r) f.a.mov(regs[r], imm(0x100u + uint32_t(r)));
                f.a.op2u(Op2::sub, regs[d], imm(0x100u + uint32_t(d)));
                f.a.select(taken ? Cond::equal : Cond::not_equal, regs[d], regs[s]);
                f.a.mov(f.w(k++), regs[d]);
            }
        }
    }
    f.run(w);
    k = 0;
    for (int d = 0; d < n; ++d) {
        for (int s = 0; s < n; ++s) {
            if (d == s) continue;
            EXPECT_EQ(w[k++], 0x100u + uint32_t(s)) << "taken, into " << d << " from " << s;
            EXPECT_EQ(w[k++], 0x100u + uint32_t(d)) << "not taken, into " << d << " from " << s;
        }
    }
}

// A counted loop (backward jump), a forward jump over dead code, and a
// compare-and-jump.
TEST(Assembler, ForwardAndBackwardJumps) {
    uint32_t w[16] = {10};
    Fn f;
    f.a.mov(Reg::R0, imm(0));
    jit::Label top = f.a.label();
    f.a.op2(Op2::add, Reg::R0, Reg::R0, imm(3));
    f.a.op2(Op2::sub, f.w(0), f.w(0), imm(1));
    f.a.jump_to(Cond::not_equal, top);
    f.a.mov(f.w(1), Reg::R0);
    jit::Label skip = f.a.new_label();
    f.a.jump_to(skip);
    f.a.mov(f.w(2), imm(99));
    f.a.place(skip);
    jit::Jump j = f.a.cmp_jump(Cond::greater, f.w(1), imm(29));
    f.a.mov(f.w(3), imm(1));
    f.a.bind(j, f.a.label());
    f.run(w);
    EXPECT_EQ(w[1], 30u);
    EXPECT_EQ(w[2], 0u);
    EXPECT_EQ(w[3], 0u);
}

uint64_t g_seen[3];
uint64_t record(uint64_t a, uint64_t b, uint64_t c) {
    g_seen[0] = a; g_seen[1] = b; g_seen[2] = c;
    return a + b + c;
}

// Calls pass 64-bit registers, constants and 32-bit operands; saved
// registers survive the call; the result comes back in R0.
TEST(Assembler, CallsPassArgumentsAndKeepSavedRegisters) {
    uint32_t w[16] = {0xFFFFFFFFu};
    Fn f;
    f.a.mov(Reg::S1, imm(1234));
    f.a.mov(Reg::V0, imm(4321));
    f.a.mov(Reg::R2, imm(77));
    f.a.call(reinterpret_cast<const void*>(&record), {Arg::u32(f.w(0)), Arg::u64(0x100000000ull), Arg::u32(Reg::R2)});
    f.a.mov(f.w(1), Reg::R0);
    f.a.mov(f.w(2), Reg::S1);
    f.a.mov(f.w(3), Reg::V0);
    f.run(w);
    EXPECT_EQ(g_seen[0], 0xFFFFFFFFull);
    EXPECT_EQ(g_seen[1], 0x100000000ull);
    EXPECT_EQ(g_seen[2], 77u);
    EXPECT_EQ(w[1], static_cast<uint32_t>(0xFFFFFFFFull + 0x100000000ull + 77));
    EXPECT_EQ(w[2], 1234u);
    EXPECT_EQ(w[3], 4321u);
    // A 64-bit register as an argument: the recompiler passes the CPU
    // object so.
    {
        Fn g;
        g.a.mov64(Reg::S1, Reg::S0);
        g.a.call(reinterpret_cast<const void*>(&record), {Arg::reg(Reg::S1), Arg::reg(Reg::S0), Arg::u64(5)});
        uint32_t v[4] = {};
        g.run(v);
        EXPECT_EQ(g_seen[0], reinterpret_cast<uint64_t>(v));
        EXPECT_EQ(g_seen[1], reinterpret_cast<uint64_t>(v));
        EXPECT_EQ(g_seen[2], 5u);
    }
    // V1 to V3 are where the arguments travel: a call refuses them.
    for (jit::Arg arg : {Arg::reg(Reg::V1), Arg::u32(Reg::V2), Arg::u32(mem(Reg::V3, 4))}) {
        Assembler b;
        b.enter(0);
        b.call(reinterpret_cast<const void*>(&record), {Arg::u64(1), arg});
        EXPECT_FALSE(b.ok());
        EXPECT_FALSE(b.generate());
    }
    // Three arguments at most: a fourth has no register to travel in.
    Assembler c;
    c.enter(0);
    c.call(reinterpret_cast<const void*>(&record), {Arg::u64(1), Arg::u64(2), Arg::u64(3), Arg::u64(4)});
    EXPECT_FALSE(c.ok());
    EXPECT_NE(c.error().find("three"), std::string::npos) << c.error();
}

// The recompiler's entry pattern: the function takes a native address inside
// itself and jumps there; label addresses come from the generated code.
TEST(Assembler, EnteringAtLabelAddresses) {
    Assembler a;
    a.enter(2);
    a.mov64(Reg::R0, Reg::S1);
    a.ijump(Reg::R0);
    jit::Label first = a.label();
    a.op2(Op2::add, mem(Reg::S0, 0), mem(Reg::S0, 0), imm(1));
    jit::Label second = a.label();
    a.op2(Op2::add, mem(Reg::S0, 0), mem(Reg::S0, 0), imm(10));
    a.return_void();
    auto code = a.generate();
    ASSERT_TRUE(code) << a.error();
    auto fn = reinterpret_cast<void (*)(uint32_t*, const void*)>(const_cast<uint8_t*>(code->base()));
    uint32_t v = 0;
    fn(&v, code->address(first));
    EXPECT_EQ(v, 11u);
    fn(&v, code->address(second));
    EXPECT_EQ(v, 21u);
}

// A null test looks at all 64 bits of a pointer, jumping on zero or on
// not zero.
TEST(Assembler, NullTestOfPointers) {
    for (uint64_t p : {0ull, 0x100000000ull, 1ull}) {
        for (bool zero : {true, false}) {
            Assembler a;
            a.enter(2);
            a.mov64(Reg::R0, p);
            jit::Jump j = a.jump_zero64(Reg::R0, zero);
            a.mov(mem(Reg::S0, 0), imm(1));
            a.bind(j, a.label());
            a.return_void();
            auto code = a.generate();
            ASSERT_TRUE(code);
            uint32_t v = 0;
            reinterpret_cast<void (*)(uint32_t*)>(const_cast<uint8_t*>(code->base()))(&v);
            EXPECT_EQ(v, (p != 0) == zero ? 1u : 0u) << p << " zero " << zero;
        }
    }
}

// The entry copies up to four 64-bit arguments into S0 to S3.
TEST(Assembler, EntryTakesFourArguments) {
    Assembler a;
    a.enter(4);
    a.mov64(Reg::R0, Reg::S0);
    a.mov(mem(Reg::R0, 0), Reg::S1);
    a.mov(mem(Reg::R0, 4), Reg::S2);
    a.mov(mem(Reg::R0, 8), Reg::S3);
    a.return_void();
    auto code = a.generate();
    ASSERT_TRUE(code) << a.error();
    uint32_t w[3] = {};
    reinterpret_cast<void (*)(uint32_t*, uint64_t, uint64_t, uint64_t)>(const_cast<uint8_t*>(code->base()))(w, 11, 22, 33);
    EXPECT_EQ(w[0], 11u);
    EXPECT_EQ(w[1], 22u);
    EXPECT_EQ(w[2], 33u);
}

TEST(Assembler, DoubleArithmeticConversionsAndCompares) {
    double d[16] = {1.0, std::ldexp(1.0, -30), 3.0, std::numeric_limits<double>::quiet_NaN()};
    Fn f;
    const jit::Mem a = mem(Reg::S0, 0), b = mem(Reg::S0, 8), c = mem(Reg::S0, 16);
    f.a.fload(FReg::FR0, a);
    f.a.fop2(FOp2::add, FReg::FR0, b);
    f.a.fstore(mem(Reg::S0, 32), FReg::FR0);       // 1 + 2^-30
    f.a.fround_single(FReg::FR0);
    f.a.fstore(mem(Reg::S0, 40), FReg::FR0);       // rounds to 1.0 in single
    f.a.fload(FReg::FR1, c);
    f.a.fload(FReg::FR0, a);
    f.a.fop2(FOp2::div, FReg::FR0, FReg::FR1);
    f.a.fstore(mem(Reg::S0, 48), FReg::FR0);       // 1/3
    f.a.fload(FReg::FR0, c);
    f.a.fop2(FOp2::mul, FReg::FR0, c);
    f.a.fop2(FOp2::sub, FReg::FR0, a);
    f.a.fneg(FReg::FR0);
    f.a.fstore(mem(Reg::S0, 56), FReg::FR0);       // -(9 - 1)
    f.a.fdouble_to_single(mem(Reg::S0, 64), FReg::FR1);  // bits of 3.0f
    f.a.fsingle_to_double(FReg::FR1, imm(0x3FC00000u));   // 1.5f
    f.a.fstore(mem(Reg::S0, 72), FReg::FR1);
    // Compares: 1 < 3, 3 > 1, NaN unordered.
    f.a.fload(FReg::FR0, a);
    f.a.fcmp(FReg::FR0, c);
    f.a.set_flag(Cond::fless, mem(Reg::S0, 80));
    f.a.fload(FReg::FR0, c);
    f.a.fcmp(FReg::FR0, a);
    f.a.set_flag(Cond::fgreater, mem(Reg::S0, 84));
    f.a.fcmp(FReg::FR0, mem(Reg::S0, 24));
    f.a.set_flag(Cond::funordered, mem(Reg::S0, 88));
    f.a.fcmp(FReg::FR0, FReg::FR0);
    f.a.set_flag(Cond::fequal, mem(Reg::S0, 92));
    f.a.fload(FReg::FR1, a);
    f.a.fswap_words(FReg::FR1);
    f.a.fstore(mem(Reg::S0, 96), FReg::FR1);
    f.run(d);
    EXPECT_EQ(d[4], 1.0 + std::ldexp(1.0, -30));
    EXPECT_EQ(d[5], 1.0);
    EXPECT_EQ(d[6], 1.0 / 3.0);
    EXPECT_EQ(d[7], -8.0);
    uint32_t bits[8];
    std::memcpy(bits, &d[8], sizeof bits);
    EXPECT_EQ(bits[0], 0x40400000u);
    EXPECT_EQ(d[9], 1.5);
    EXPECT_EQ(bits[4], 1u);
    EXPECT_EQ(bits[5], 1u);
    EXPECT_EQ(bits[6], 1u);
    EXPECT_EQ(bits[7], 1u);
    uint32_t swapped[2];
    std::memcpy(swapped, &d[12], sizeof swapped);
    EXPECT_EQ(swapped[0], 0x3FF00000u);
    EXPECT_EQ(swapped[1], 0u);
}

// The four operations between registers and with a memory operand, both
// registers as destination; a move between the two registers.
TEST(Assembler, DoubleOperationsInEveryOperandShape) {
    struct Case { FOp2 op; double want, reversed; };
    const Case cases[] = {{FOp2::add, 7.5, 7.5}, {FOp2::sub, 4.5, -4.5}, {FOp2::mul, 9.0, 9.0}, {FOp2::div, 4.0, 0.25}};
    for (const Case& c : cases) {
        double d[8] = {6.0, 1.5};
        Fn f;
        const jit::Mem x = mem(Reg::S0, 0), y = mem(Reg::S0, 8);
        f.a.fload(FReg::FR0, x);
        f.a.fload(FReg::FR1, y);
        f.a.fop2(c.op, FReg::FR0, FReg::FR1);
        f.a.fstore(mem(Reg::S0, 16), FReg::FR0);
        f.a.fload(FReg::FR0, x);
        f.a.fop2(c.op, FReg::FR1, FReg::FR0);
        f.a.fstore(mem(Reg::S0, 24), FReg::FR1);
        f.a.fload(FReg::FR1, x);
        f.a.fop2(c.op, FReg::FR1, y);
        f.a.fstore(mem(Reg::S0, 32), FReg::FR1);
        f.a.fload(FReg::FR0, y);
        f.a.fmov(FReg::FR1, FReg::FR0);
        f.a.fmov(FReg::FR0, FReg::FR0);
        f.a.fstore(mem(Reg::S0, 40), FReg::FR1);
        f.a.fload(FReg::FR1, x);
        f.a.fmov(FReg::FR0, FReg::FR1);
        f.a.fstore(mem(Reg::S0, 48), FReg::FR0);
        f.run(d);
        SCOPED_TRACE(testing::Message() << "op " << int(c.op));
        EXPECT_EQ(d[2], c.want);
        EXPECT_EQ(d[3], c.reversed);
        EXPECT_EQ(d[4], c.want);
        EXPECT_EQ(d[5], 1.5);
        EXPECT_EQ(d[6], 6.0);
    }
}

// Every float condition after a compare of registers and of a register with
// memory, set and selected. Unordered operands set the flags of "less" and
// "equal" at once.
TEST(Assembler, FloatConditionsAfterACompare) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Cond conds[] = {Cond::funordered, Cond::fordered, Cond::fless, Cond::fgreater,
                          Cond::fequal, Cond::fnot_equal, Cond::fless_equal, Cond::fgreater_equal};
    constexpr int n = sizeof conds / sizeof conds[0];
    struct Case { double x, y; bool ordered; };
    const Case cases[] = {{1.0, 3.0, true}, {3.0, 1.0, true}, {-2.0, -2.0, true}, {nan, 1.0, false}, {1.0, nan, false}};
    for (const Case& c : cases) {
        double d[2] = {c.x, c.y};
        uint32_t w[3 * n + 1] = {};
        w[3 * n] = 1;
        Assembler a;
        a.enter(2);  // S0 = d, S1 = w
        for (int i = 0; i < n; ++i) {
            a.fload(FReg::FR0, mem(Reg::S0, 0));
            a.fload(FReg::FR1, mem(Reg::S0, 8));
            a.fcmp(FReg::FR0, FReg::FR1);
            a.set_flag(conds[i], mem(Reg::S1, 4 * i));
            a.fcmp(FReg::FR0, mem(Reg::S0, 8));
            a.set_flag(conds[i], mem(Reg::S1, 4 * (n + i)));
            a.mov(Reg::R1, imm(0));
            a.fcmp(FReg::FR0, FReg::FR1);
            a.select(conds[i], Reg::R1, mem(Reg::S1, 4 * 3 * n));
            a.mov(mem(Reg::S1, 4 * (2 * n + i)), Reg::R1);
        }
        a.return_void();
        auto code = a.generate();
        ASSERT_TRUE(code) << a.error();
        reinterpret_cast<void (*)(double*, uint32_t*)>(const_cast<uint8_t*>(code->base()))(d, w);
        const bool lt = c.x < c.y, gt = c.x > c.y, eq = c.x == c.y;
        // Ordered operands: the comparison; unordered ones: "less", "equal"
        // and "less or equal" hold, the rest do not.
        const bool want[] = {!c.ordered, c.ordered, lt || !c.ordered, gt, eq || !c.ordered, c.ordered && !eq,
                             lt || eq || !c.ordered, gt || eq};
        SCOPED_TRACE(testing::Message() << c.x << " against " << c.y);
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(w[i], want[i] ? 1u : 0u) << "set " << i;
            EXPECT_EQ(w[n + i], want[i] ? 1u : 0u) << "set against memory " << i;
            EXPECT_EQ(w[2 * n + i], want[i] ? 1u : 0u) << "select " << i;
        }
    }
}

// The generated code's mapping is executable and not writable.
TEST(Assembler, CodeIsExecutableAndNotWritable) {
    Assembler a;
    a.enter(0);
    a.return_void();
    auto code = a.generate();
    ASSERT_TRUE(code);
    const auto addr = reinterpret_cast<uintptr_t>(code->base());
    std::ifstream maps("/proc/self/maps");
    std::string line;
    bool found = false;
    while (std::getline(maps, line)) {
        unsigned long lo = 0, hi = 0;
        char perms[5] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &lo, &hi, perms) != 3) continue;
        if (addr >= lo && addr < hi) {
            found = true;
            EXPECT_EQ(std::string(perms).substr(0, 3), "r-x") << line;
        }
    }
    EXPECT_TRUE(found);
}

// Code of exactly the limit's size is kept; a byte more fails.
TEST(Assembler, TheLimitIsTheLargestSizeKept) {
    auto emit = [](Assembler& a) {
        a.enter(1);
        for (int i = 0; i < 4; ++i) a.mov(mem(Reg::S0, 4 * i), imm(i));
        a.return_void();
    };
    Assembler sized;
    emit(sized);
    const size_t n = sized.size();
    ASSERT_GT(n, 0u);
    Assembler exact(n);
    emit(exact);
    EXPECT_TRUE(exact.ok()) << exact.error();
    EXPECT_NE(exact.generate(), nullptr);
    Assembler under(n - 1);
    emit(under);
    EXPECT_FALSE(under.ok());
    EXPECT_NE(under.error().find("limit"), std::string::npos);
}

// Failures are reported, not thrown, and stop generation.
TEST(Assembler, FailuresAreReportedAndGenerateNothing) {
    {
        Assembler a(64);
        a.enter(2);
        for (int i = 0; i < 32; ++i) a.mov(mem(Reg::S0, 4 * i), imm(i));
        EXPECT_FALSE(a.ok());
        EXPECT_EQ(a.generate(), nullptr);
        EXPECT_NE(a.error().find("limit"), std::string::npos);
    }
    {
        Assembler a;
        a.enter(0);
        jit::Label never = a.new_label();
        a.jump_to(never);
        a.return_void();
        EXPECT_EQ(a.generate(), nullptr);
        EXPECT_FALSE(a.error().empty());
    }
    {
        Assembler a;
        a.enter(0);
        jit::Label l = a.label();
        a.place(l);
        EXPECT_FALSE(a.ok());
    }
    {
        // A label of another assembler, numbered past this one's labels:
        // placed, or bound to, it is refused.
        Assembler other;
        const jit::Label foreign = other.new_label();
        Assembler a;
        a.place(foreign);
        EXPECT_FALSE(a.ok());
        EXPECT_NE(a.error().find("not made here"), std::string::npos);
        Assembler b;
        b.enter(0);
        b.bind(b.jump(), foreign);
        EXPECT_FALSE(b.ok());
        EXPECT_NE(b.error().find("not made here"), std::string::npos);
    }

    {
        Assembler a;
        a.mov(imm(1), Reg::R0);  // an immediate destination is caught, not thrown
        EXPECT_FALSE(a.ok());
        EXPECT_EQ(a.generate(), nullptr);
    }
    {
        Assembler a;
        EXPECT_EQ(a.generate(), nullptr);
        EXPECT_NE(a.error().find("no code"), std::string::npos) << a.error();
    }
    {
        // A jump bound to nothing.
        Assembler a;
        a.enter(0);
        a.jump();
        a.return_void();
        EXPECT_EQ(a.generate(), nullptr);
        EXPECT_NE(a.error().find("never placed"), std::string::npos) << a.error();
    }
    {
        // Binding a jump number past the jumps made, or to a label never made.
        Assembler a;
        a.enter(0);
        const jit::Jump j = a.jump();
        a.bind(j + 1, a.label());
        EXPECT_NE(a.error().find("not made here"), std::string::npos) << a.error();
        Assembler b;
        b.enter(0);
        b.bind(b.jump(), jit::Label{});
        EXPECT_NE(b.error().find("not made here"), std::string::npos) << b.error();
    }
    // Operand forms the operations refuse.
    const std::function<void(Assembler&)> refused[] = {
        [](Assembler& a) { a.lea(Reg::R0, jit::local(4)); },
        [](Assembler& a) { a.op2u(Op2::add, Reg::R0, imm(1)); },
        [](Assembler& a) { a.op2u(Op2::mul, Reg::R0, Reg::R1); },
        [](Assembler& a) { a.mul_shift(Reg::R0, Reg::R1, Reg::R2, 64); },
        [](Assembler& a) { a.mul_shift(Reg::R0, Reg::R1, Reg::R2, -1); },
        [](Assembler& a) { a.op1(Op1::neg, imm(1), Reg::R0); },
        [](Assembler& a) { a.mov(imm(1), imm(2)); },
        [](Assembler& a) { a.mov(Reg::R0, mem(Reg::S0, Reg::R1, 3, 0)); },  // a scale the encoder has not
    };
    for (const auto& emit : refused) {
        Assembler a;
        a.enter(0);
        emit(a);
        a.return_void();
        EXPECT_FALSE(a.ok()) << int(&emit - refused);
        EXPECT_EQ(a.generate(), nullptr);
    }
}

}  // namespace
