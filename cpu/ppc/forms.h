// Every instruction form the CPU runs, one line each:
//   X(group, xo, name, handler, flags)
// group: the primary opcode (19, 31, 59 and 63 are groups decoded further);
// xo: the extended opcode in bits 1-10 for the groups, -1 for plain
// primary opcodes, or 0x8000 | xo5 for the A-form floating operations that
// are decoded on bits 1-5 only. Forms that share a handler (the o forms,
// the and encoding 540) tell the OE bit apart at run time.
#pragma once

// Holds the instruction list as a macro that hands each row to the macro its user passes in, so it
// yields no code until expanded. The build of decode_table expands it, appends a form per row and
// claims slots through for_each_slot. The flag groups below are shorthand that rows extend with |
// when one more fact applies; their names resolve where the list is expanded, so the kForm flags
// must be visible there. PPC_A5 sets a bit above the ten-bit opcode range, which for_each_slot
// tests: PPC_A5(25) in group 59 fills slots 2137, 2169 and on to 3129.
#define PPC_A5(x) (0x8000 | (x))

// For register-only forms without a record bit. In addi, ori or cmpi the lowest bit of the word
// belongs to the immediate, so adding kFormRecord would make an odd immediate such as 5 look like
// a request to set CR0. A missing kFormRecord does not mean CR stays unchanged: compares, mtcrf
// and the CR logic operations write it as their result. The flag is a promise, so a form that may
// trap must not use it; isync, with flags 0, makes no such promise.
#define PPC_REG kFormRegisterOnly
// The value is 0x90. Decoding shifts the lowest bit of the word out, so the plain and the
// recording variant share one row: 0x7C642A14 (add r3,r4,r5) and 0x7C642A15 (the same with Rc set)
// both land on slot 1354. The flag therefore says that recording is possible, and a reader has to
// test bit 0 of the word to know whether it happens. The exceptions are addic., andi. and andis.,
// which record by definition and whose bit 0 is part of the immediate.
#define PPC_RC (kFormRegisterOnly | kFormRecord)
// Leaves out kFormRegisterOnly because that flag rules out memory access, so the two must not be
// combined. Rows whose target is an FPR add kFormFloat, which makes lfs 0x0A. The group says that
// memory is read, not how much or into how many registers: lmw, lswi and lswx can fill several
// GPRs from one word, so code that tracks register writes must look at the form itself. Plain
// loads built by PPC_ADDRESSED take an rA field of 0 as the value zero, not as GPR 0.
#define PPC_LD kFormLoad
// For loads that change a second register, since rA receives the effective address besides the
// loaded target. In the handlers built by PPC_ADDRESSED the access comes first and the write to rA
// last: lfsu with r3 = 0x1000 and displacement -4 loads from 0x0FFC, then leaves 0x0FFC in r3.
// These handlers read GPR rA directly, so a field of 0 means GPR 0 here, unlike in the plain form.
// A reader that tracks GPR writes needs this flag even for floating loads, whose target is an FPR.
#define PPC_LDU (kFormLoad | kFormUpdate)
// With kFormFloat added, as in stfs, the flag means that an FPR is read as the source; the store
// handlers in fpu.cpp leave FPRs and FPSCR unchanged. The group does not give the width or the
// conversion: stfs narrows the double to single, stfd writes all 64 bits, and stfiwx writes the
// low 32 bits untouched. After fctiwz of a NaN the register holds 0xFFFFFFFF80000000, and stfiwx
// stores 0x80000000.
#define PPC_ST kFormStore
// The order of store and update matters when the stored register is also rA. The architecture
// stores the old value: stwu r1,-16(r1) with r1 = 0x8000 writes 0x8000 to address 0x7FF0 and only
// then sets r1 to 0x7FF0, which is how a stack frame gets its back link. PPC_ADDRESSED keeps this
// order by running the access before it assigns rA. Anything that handles a form with these flags
// by other means has to read the source before writing the address back.
#define PPC_STU (kFormStore | kFormUpdate)
// Recording in this group targets CR1, not CR0: the handlers copy the top four FPSCR bits there
// when bit 0 of the word is set, after the FPSCR has been updated, so an FPSCR of 0x80000000 gives
// CR1 = 8. The record flag is again only a possibility, since fcmpu, fcmpo and mcrfs ignore that
// bit and write the CR field chosen by the word. Register-only still includes the FPSCR, so two
// such forms can depend on each other without sharing an FPR, for instance through the rounding
// mode.
#define PPC_FREG (kFormFloat | kFormRegisterOnly | kFormRecord)

// Rows carry no separators, so the macro passed as X must supply its own, as PPC_ENTRY does with
// its trailing comma. Row order sets the form index, twi being 1 after the invalid form at 0; if
// two rows claimed one slot, the later would win. The o forms need their own rows because OE is
// part of xo: add is 266, addo 266 + 512 = 778. Operations with a fixed xo in group 59 or 63, such
// as fadds, match only when the frC bits are zero. Handlers like and_ carry an underscore because
// and, or and xor are C++ operator words.
#define PPC_FORMS(X)                                                       \
    X(3, -1, "twi", twi, kFormBranch)                                      \
    X(7, -1, "mulli", mulli, PPC_REG)                                      \
    X(8, -1, "subfic", subfic, PPC_REG)                                    \
    X(10, -1, "cmpli", cmpli, PPC_REG)                                     \
    X(11, -1, "cmpi", cmpi, PPC_REG)                                       \
    X(12, -1, "addic", addic, PPC_REG)                                     \
    X(13, -1, "addic.", addic_rc, PPC_RC)                                  \
    X(14, -1, "addi", addi, PPC_REG)                                       \
    X(15, -1, "addis", addis, PPC_REG)                                     \
    X(16, -1, "bc", bc, kFormBranch)                                       \
    X(17, -1, "sc", sc, kFormBranch)                                       \
    X(18, -1, "b", b, kFormBranch)                                         \
    X(20, -1, "rlwimi", rlwimi, PPC_RC)                                    \
    X(21, -1, "rlwinm", rlwinm, PPC_RC)                                    \
    X(23, -1, "rlwnm", rlwnm, PPC_RC)                                      \
    X(24, -1, "ori", ori, PPC_REG)                                         \
    X(25, -1, "oris", oris, PPC_REG)                                       \
    X(26, -1, "xori", xori, PPC_REG)                                       \
    X(27, -1, "xoris", xoris, PPC_REG)                                     \
    X(28, -1, "andi.", andi_rc, PPC_RC)                                    \
    X(29, -1, "andis.", andis_rc, PPC_RC)                                  \
    X(32, -1, "lwz", lwz, PPC_LD)                                          \
    X(33, -1, "lwzu", lwzu, PPC_LDU)                                       \
    X(34, -1, "lbz", lbz, PPC_LD)                                          \
    X(35, -1, "lbzu", lbzu, PPC_LDU)                                       \
    X(36, -1, "stw", stw, PPC_ST)                                          \
    X(37, -1, "stwu", stwu, PPC_STU)                                       \
    X(38, -1, "stb", stb, PPC_ST)                                          \
    X(39, -1, "stbu", stbu, PPC_STU)                                       \
    X(40, -1, "lhz", lhz, PPC_LD)                                          \
    X(41, -1, "lhzu", lhzu, PPC_LDU)                                       \
    X(42, -1, "lha", lha, PPC_LD)                                          \
    X(43, -1, "lhau", lhau, PPC_LDU)                                       \
    X(44, -1, "sth", sth, PPC_ST)                                          \
    X(45, -1, "sthu", sthu, PPC_STU)                                       \
    X(46, -1, "lmw", lmw, PPC_LD)                                          \
    X(47, -1, "stmw", stmw, PPC_ST)                                        \
    X(48, -1, "lfs", lfs, PPC_LD | kFormFloat)                             \
    X(49, -1, "lfsu", lfsu, PPC_LDU | kFormFloat)                          \
    X(50, -1, "lfd", lfd, PPC_LD | kFormFloat)                             \
    X(51, -1, "lfdu", lfdu, PPC_LDU | kFormFloat)                          \
    X(52, -1, "stfs", stfs, PPC_ST | kFormFloat)                           \
    X(53, -1, "stfsu", stfsu, PPC_STU | kFormFloat)                        \
    X(54, -1, "stfd", stfd, PPC_ST | kFormFloat)                           \
    X(55, -1, "stfdu", stfdu, PPC_STU | kFormFloat)                        \
    X(19, 0, "mcrf", mcrf, PPC_REG)                                        \
    X(19, 16, "bclr", bclr, kFormBranch)                                   \
    X(19, 33, "crnor", crnor, PPC_REG)                                     \
    X(19, 50, "rfi", rfi, kFormBranch | kFormSystem)                       \
    X(19, 129, "crandc", crandc, PPC_REG)                                  \
    X(19, 150, "isync", nop, 0)                                            \
    X(19, 193, "crxor", crxor, PPC_REG)                                    \
    X(19, 225, "crnand", crnand, PPC_REG)                                  \
    X(19, 257, "crand", crand, PPC_REG)                                    \
    X(19, 289, "creqv", creqv, PPC_REG)                                    \
    X(19, 417, "crorc", crorc, PPC_REG)                                    \
    X(19, 449, "cror", cror, PPC_REG)                                      \
    X(19, 528, "bcctr", bcctr, kFormBranch)                                \
    X(31, 0, "cmp", cmp, PPC_REG)                                          \
    X(31, 4, "tw", tw, kFormBranch)                                        \
    X(31, 8, "subfc", subfc, PPC_RC)                                       \
    X(31, 10, "addc", addc, PPC_RC)                                        \
    X(31, 11, "mulhwu", mulhwu, PPC_RC)                                    \
    X(31, 19, "mfcr", mfcr, PPC_REG)                                       \
    X(31, 20, "lwarx", lwarx, PPC_LD)                                      \
    X(31, 23, "lwzx", lwzx, PPC_LD)                                        \
    X(31, 24, "slw", slw, PPC_RC)                                          \
    X(31, 26, "cntlzw", cntlzw, PPC_RC)                                    \
    X(31, 28, "and", and_, PPC_RC)                                         \
    X(31, 32, "cmpl", cmpl, PPC_REG)                                       \
    X(31, 40, "subf", subf, PPC_RC)                                        \
    X(31, 54, "dcbst", nop, kFormSystem)                                   \
    X(31, 55, "lwzux", lwzux, PPC_LDU)                                     \
    X(31, 60, "andc", andc, PPC_RC)                                        \
    X(31, 75, "mulhw", mulhw, PPC_RC)                                      \
    X(31, 83, "mfmsr", mfmsr, kFormSystem)                                 \
    X(31, 86, "dcbf", nop, kFormSystem)                                    \
    X(31, 87, "lbzx", lbzx, PPC_LD)                                        \
    X(31, 104, "neg", neg, PPC_RC)                                         \
    X(31, 119, "lbzux", lbzux, PPC_LDU)                                    \
    X(31, 124, "nor", nor, PPC_RC)                                         \
    X(31, 136, "subfe", subfe, PPC_RC)                                     \
    X(31, 138, "adde", adde, PPC_RC)                                       \
    X(31, 144, "mtcrf", mtcrf, PPC_REG)                                    \
    X(31, 146, "mtmsr", mtmsr, kFormSystem | kFormBranch)                  \
    X(31, 150, "stwcx.", stwcx, PPC_ST)                                    \
    X(31, 151, "stwx", stwx, PPC_ST)                                       \
    X(31, 183, "stwux", stwux, PPC_STU)                                    \
    X(31, 200, "subfze", subfze, PPC_RC)                                   \
    X(31, 202, "addze", addze, PPC_RC)                                     \
    X(31, 210, "mtsr", mtsr, kFormSystem)                                  \
    X(31, 215, "stbx", stbx, PPC_ST)                                       \
    X(31, 232, "subfme", subfme, PPC_RC)                                   \
    X(31, 234, "addme", addme, PPC_RC)                                     \
    X(31, 235, "mullw", mullw, PPC_RC)                                     \
    X(31, 242, "mtsrin", mtsrin, kFormSystem)                              \
    X(31, 246, "dcbtst", nop, kFormSystem)                                 \
    X(31, 247, "stbux", stbux, PPC_STU)                                    \
    X(31, 266, "add", add, PPC_RC)                                         \
    X(31, 278, "dcbt", nop, kFormSystem)                                   \
    X(31, 279, "lhzx", lhzx, PPC_LD)                                       \
    X(31, 284, "eqv", eqv, PPC_RC)                                         \
    X(31, 306, "tlbie", nop, kFormSystem)                                  \
    X(31, 311, "lhzux", lhzux, PPC_LDU)                                    \
    X(31, 316, "xor", xor_, PPC_RC)                                        \
    X(31, 339, "mfspr", mfspr, kFormSystem)                                \
    X(31, 343, "lhax", lhax, PPC_LD)                                       \
    X(31, 370, "tlbia", nop, kFormSystem)                                  \
    X(31, 371, "mftb", mftb, kFormSystem)                                  \
    X(31, 375, "lhaux", lhaux, PPC_LDU)                                    \
    X(31, 407, "sthx", sthx, PPC_ST)                                       \
    X(31, 412, "orc", orc, PPC_RC)                                         \
    X(31, 439, "sthux", sthux, PPC_STU)                                    \
    X(31, 444, "or", or_, PPC_RC)                                          \
    X(31, 459, "divwu", divwu, PPC_RC)                                     \
    X(31, 467, "mtspr", mtspr, kFormSystem)                                \
    X(31, 470, "dcbi", nop, kFormSystem)                                   \
    X(31, 476, "nand", nand, PPC_RC)                                       \
    X(31, 491, "divw", divw, PPC_RC)                                       \
    X(31, 512, "mcrxr", mcrxr, PPC_REG)                                    \
    X(31, 520, "subfco", subfc, PPC_RC)                                    \
    X(31, 522, "addco", addc, PPC_RC)                                      \
    X(31, 533, "lswx", lswx, PPC_LD)                                       \
    X(31, 534, "lwbrx", lwbrx, PPC_LD)                                     \
    X(31, 535, "lfsx", lfsx, PPC_LD | kFormFloat)                          \
    X(31, 536, "srw", srw, PPC_RC)                                         \
    X(31, 540, "and", and_, PPC_RC)                                        \
    X(31, 552, "subfo", subf, PPC_RC)                                      \
    X(31, 566, "tlbsync", nop, kFormSystem)                                \
    X(31, 567, "lfsux", lfsux, PPC_LDU | kFormFloat)                       \
    X(31, 595, "mfsr", mfsr, kFormSystem)                                  \
    X(31, 597, "lswi", lswi, PPC_LD)                                       \
    X(31, 598, "sync", nop, kFormSystem)                                   \
    X(31, 599, "lfdx", lfdx, PPC_LD | kFormFloat)                          \
    X(31, 616, "nego", neg, PPC_RC)                                        \
    X(31, 631, "lfdux", lfdux, PPC_LDU | kFormFloat)                       \
    X(31, 648, "subfeo", subfe, PPC_RC)                                    \
    X(31, 650, "addeo", adde, PPC_RC)                                      \
    X(31, 659, "mfsrin", mfsrin, kFormSystem)                              \
    X(31, 661, "stswx", stswx, PPC_ST)                                     \
    X(31, 662, "stwbrx", stwbrx, PPC_ST)                                   \
    X(31, 663, "stfsx", stfsx, PPC_ST | kFormFloat)                        \
    X(31, 695, "stfsux", stfsux, PPC_STU | kFormFloat)                     \
    X(31, 712, "subfzeo", subfze, PPC_RC)                                  \
    X(31, 714, "addzeo", addze, PPC_RC)                                    \
    X(31, 725, "stswi", stswi, PPC_ST)                                     \
    X(31, 727, "stfdx", stfdx, PPC_ST | kFormFloat)                        \
    X(31, 744, "subfmeo", subfme, PPC_RC)                                  \
    X(31, 746, "addmeo", addme, PPC_RC)                                    \
    X(31, 747, "mullwo", mullw, PPC_RC)                                    \
    X(31, 758, "dcba", nop, kFormSystem)                                   \
    X(31, 759, "stfdux", stfdux, PPC_STU | kFormFloat)                     \
    X(31, 778, "addo", add, PPC_RC)                                        \
    X(31, 790, "lhbrx", lhbrx, PPC_LD)                                     \
    X(31, 792, "sraw", sraw, PPC_RC)                                       \
    X(31, 824, "srawi", srawi, PPC_RC)                                     \
    X(31, 854, "eieio", nop, kFormSystem)                                  \
    X(31, 918, "sthbrx", sthbrx, PPC_ST)                                   \
    X(31, 922, "extsh", extsh, PPC_RC)                                     \
    X(31, 954, "extsb", extsb, PPC_RC)                                     \
    X(31, 971, "divwuo", divwu, PPC_RC)                                    \
    X(31, 982, "icbi", nop, kFormSystem)                                   \
    X(31, 983, "stfiwx", stfiwx, PPC_ST | kFormFloat)                      \
    X(31, 1003, "divwo", divw, PPC_RC)                                     \
    X(31, 1014, "dcbz", nop, kFormSystem)                                  \
    X(59, 18, "fdivs", fdivs, PPC_FREG)                                    \
    X(59, 20, "fsubs", fsubs, PPC_FREG)                                    \
    X(59, 21, "fadds", fadds, PPC_FREG)                                    \
    X(59, 22, "fsqrts", fsqrts, PPC_FREG)                                  \
    X(59, 24, "fres", fres, PPC_FREG)                                      \
    X(59, PPC_A5(25), "fmuls", fmuls, PPC_FREG)                            \
    X(59, PPC_A5(28), "fmsubs", fmsubs, PPC_FREG)                          \
    X(59, PPC_A5(29), "fmadds", fmadds, PPC_FREG)                          \
    X(59, PPC_A5(30), "fnmsubs", fnmsubs, PPC_FREG)                        \
    X(59, PPC_A5(31), "fnmadds", fnmadds, PPC_FREG)                        \
    X(63, 0, "fcmpu", fcmpu, PPC_FREG)                                     \
    X(63, 12, "frsp", frsp, PPC_FREG)                                      \
    X(63, 14, "fctiw", fctiw, PPC_FREG)                                    \
    X(63, 15, "fctiwz", fctiwz, PPC_FREG)                                  \
    X(63, 18, "fdiv", fdiv, PPC_FREG)                                      \
    X(63, 20, "fsub", fsub, PPC_FREG)                                      \
    X(63, 21, "fadd", fadd, PPC_FREG)                                      \
    X(63, 22, "fsqrt", fsqrt, PPC_FREG)                                    \
    X(63, PPC_A5(23), "fsel", fsel, PPC_FREG)                              \
    X(63, PPC_A5(25), "fmul", fmul, PPC_FREG)                              \
    X(63, 26, "frsqrte", frsqrte, PPC_FREG)                                \
    X(63, PPC_A5(28), "fmsub", fmsub, PPC_FREG)                            \
    X(63, PPC_A5(29), "fmadd", fmadd, PPC_FREG)                            \
    X(63, PPC_A5(30), "fnmsub", fnmsub, PPC_FREG)                          \
    X(63, PPC_A5(31), "fnmadd", fnmadd, PPC_FREG)                          \
    X(63, 32, "fcmpo", fcmpo, PPC_FREG)                                    \
    X(63, 38, "mtfsb1", mtfsb1, PPC_FREG)                                  \
    X(63, 40, "fneg", fneg, PPC_FREG)                                      \
    X(63, 64, "mcrfs", mcrfs, PPC_FREG)                                    \
    X(63, 70, "mtfsb0", mtfsb0, PPC_FREG)                                  \
    X(63, 72, "fmr", fmr, PPC_FREG)                                        \
    X(63, 134, "mtfsfi", mtfsfi, PPC_FREG)                                 \
    X(63, 136, "fnabs", fnabs, PPC_FREG)                                   \
    X(63, 264, "fabs", fabs_, PPC_FREG)                                    \
    X(63, 583, "mffs", mffs, PPC_FREG)                                     \
    X(63, 711, "mtfsf", mtfsf, PPC_FREG)
