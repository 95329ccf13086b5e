// Instruction encoders for tests: enough of the PowerPC assembler to write
// small programs as lists of words.
#pragma once

#include <cstdint>

namespace kxtest::ppcasm {

// Masking the immediate to 16 bits lets callers pass a negative displacement cast to unsigned:
// stwu(1, 1, -16) stores 0xFFF0 there and gives 0x9421FFF0.
constexpr uint32_t d_form(uint32_t op, uint32_t d, uint32_t a, uint32_t imm)
{
    return op << 26 | (d & 31) << 21 | (a & 31) << 16 | (imm & 0xFFFF);
}
// The ten-bit xo includes the overflow-enable bit of arithmetic forms as its top bit, so addo is
// 778, which is 512 + 266.
constexpr uint32_t x_form(uint32_t op, uint32_t d, uint32_t a, uint32_t b, uint32_t xo, uint32_t rc = 0)
{
    return op << 26 | (d & 31) << 21 | (a & 31) << 16 | (b & 31) << 11 | (xo & 0x3FF) << 1 | (rc & 1);
}
// Here xo is only five bits, because c takes the upper half of the X-form's extended opcode.
constexpr uint32_t a_form(uint32_t op, uint32_t d, uint32_t a, uint32_t b, uint32_t c, uint32_t xo, uint32_t rc = 0)
{
    return op << 26 | (d & 31) << 21 | (a & 31) << 16 | (b & 31) << 11 | (c & 31) << 6 | (xo & 31) << 1 | (rc & 1);
}

constexpr uint32_t addi(uint32_t d, uint32_t a, int32_t i) { return d_form(14, d, a, uint32_t(i)); }
// With register field 0, addi adds to a literal zero, not to r0. The immediate is sign-extended,
// so 0x8000 loads 0xFFFF8000.
constexpr uint32_t li(uint32_t d, int32_t i) { return addi(d, 0, i); }
constexpr uint32_t addis(uint32_t d, uint32_t a, int32_t i) { return d_form(15, d, a, uint32_t(i)); }
// The destination a comes first, as in assembler syntax, but the source s goes in the d slot.
constexpr uint32_t ori(uint32_t a, uint32_t s, uint32_t i) { return d_form(24, s, a, i); }
constexpr uint32_t nop() { return ori(0, 0, 0); }
constexpr uint32_t lwz(uint32_t d, uint32_t a, int32_t i) { return d_form(32, d, a, uint32_t(i)); }
constexpr uint32_t lhz(uint32_t d, uint32_t a, int32_t i) { return d_form(40, d, a, uint32_t(i)); }
constexpr uint32_t stw(uint32_t s, uint32_t a, int32_t i) { return d_form(36, s, a, uint32_t(i)); }
constexpr uint32_t stwu(uint32_t s, uint32_t a, int32_t i) { return d_form(37, s, a, uint32_t(i)); }
constexpr uint32_t stb(uint32_t s, uint32_t a, int32_t i) { return d_form(38, s, a, uint32_t(i)); }
constexpr uint32_t stfd(uint32_t s, uint32_t a, int32_t i) { return d_form(54, s, a, uint32_t(i)); }
constexpr uint32_t lfd(uint32_t d, uint32_t a, int32_t i) { return d_form(50, d, a, uint32_t(i)); }
constexpr uint32_t lfs(uint32_t d, uint32_t a, int32_t i) { return d_form(48, d, a, uint32_t(i)); }
constexpr uint32_t stfs(uint32_t s, uint32_t a, int32_t i) { return d_form(52, s, a, uint32_t(i)); }
constexpr uint32_t b(int32_t offset, bool lk = false, bool aa = false)
{
    // The mask clears the two low bits, which hold AA and LK. The processor sign-extends the
    // field, so an absolute 0xFFFFFFFC survives as 0x03FFFFFC.
    return 18u << 26 | (uint32_t(offset) & 0x03FFFFFC) | (aa ? 2 : 0) | (lk ? 1 : 0);
}
constexpr uint32_t bc(uint32_t bo, uint32_t bi, int32_t offset, bool lk = false)
{
    // Unlike in the form helpers, bo and bi are not masked: a value above 31 would spill into the
    // neighbouring field.
    return 16u << 26 | bo << 21 | bi << 16 | (uint32_t(offset) & 0xFFFC) | (lk ? 1 : 0);
}
// The link flag travels as rc, since LK sits in the same lowest bit.
constexpr uint32_t bclr(uint32_t bo, uint32_t bi, bool lk = false) { return x_form(19, bo, bi, 0, 16, lk); }
constexpr uint32_t bcctr(uint32_t bo, uint32_t bi, bool lk = false) { return x_form(19, bo, bi, 0, 528, lk); }
constexpr uint32_t rfi() { return x_form(19, 0, 0, 0, 50); }
constexpr uint32_t sc() { return 17u << 26 | 2; }
constexpr uint32_t tw(uint32_t to, uint32_t a, uint32_t b) { return x_form(31, to, a, b, 4); }
constexpr uint32_t twi(uint32_t to, uint32_t a, int32_t i) { return d_form(3, to, a, uint32_t(i)); }
constexpr uint32_t rlwinm(uint32_t a, uint32_t s, uint32_t sh, uint32_t mb, uint32_t me, uint32_t rc = 0)
{
    // Nothing is masked, so each field must be below 32 and rc 0 or 1.
    return 21u << 26 | s << 21 | a << 16 | sh << 11 | mb << 6 | me << 1 | rc;
}
// The instruction holds the two five-bit halves of the number swapped: 268 (halves 8 and 12)
// becomes 12 << 5 | 8 = 392. Numbers must stay below 1024.
constexpr uint32_t spr_field(uint32_t spr) { return (spr & 31) << 5 | (spr >> 5); }
// The swapped number fills both the a and b slots, which are therefore passed as zero.
constexpr uint32_t mtspr(uint32_t spr, uint32_t s) { return x_form(31, s, 0, 0, 467) | spr_field(spr) << 11; }
constexpr uint32_t mfspr(uint32_t d, uint32_t spr) { return x_form(31, d, 0, 0, 339) | spr_field(spr) << 11; }
constexpr uint32_t mftb(uint32_t d, uint32_t tbr) { return x_form(31, d, 0, 0, 371) | spr_field(tbr) << 11; }
constexpr uint32_t mtmsr(uint32_t s) { return x_form(31, s, 0, 0, 146); }
constexpr uint32_t mfcr(uint32_t d) { return x_form(31, d, 0, 0, 19); }
// The mask fxm must fit in eight bits; its top bit, 0x80, selects CR0.
constexpr uint32_t mtcrf(uint32_t fxm, uint32_t s) { return x_form(31, s, 0, 0, 144) | fxm << 12; }
constexpr uint32_t lwarx(uint32_t d, uint32_t a, uint32_t b) { return x_form(31, d, a, b, 20); }
// The record bit is part of this instruction's encoding, so it is fixed at 1.
constexpr uint32_t stwcx(uint32_t s, uint32_t a, uint32_t b) { return x_form(31, s, a, b, 150, 1); }
constexpr uint32_t dcbz(uint32_t a, uint32_t b) { return x_form(31, 0, a, b, 1014); }
// The byte count uses the b slot, so 32 is masked to 0, which the instruction reads as 32 bytes.
constexpr uint32_t lswi(uint32_t d, uint32_t a, uint32_t nb) { return x_form(31, d, a, nb, 597); }
constexpr uint32_t lswx(uint32_t d, uint32_t a, uint32_t b) { return x_form(31, d, a, b, 533); }
constexpr uint32_t stswi(uint32_t s, uint32_t a, uint32_t nb) { return x_form(31, s, a, nb, 725); }

}  // namespace kxtest::ppcasm
