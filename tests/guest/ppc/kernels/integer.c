/* Integer arithmetic and logic with CA, OV, SO and CR0; shifts with counts
   up to 63; rotates; compares; CR logic; XER moves. Each line: the
   instruction, its inputs, the result, XER and CR. */
#include "report.h"

/* Edges of the signed and unsigned ranges and of the halfwords, with two mixed patterns. main
   pairs each of the 14 with all 14, so one more value adds 29 pairs, each with 100 lines from
   all_pairs alone. */
static const u32 values[] = {0,          1,          2,          3,          0x7FFFFFFF, 0x80000000, 0x80000001,
                             0xFFFFFFFF, 0xFFFFFFFE, 0x12345678, 0x0000FFFF, 0x00010000, 0xFFFF0000, 0x55555555};
#define NV (sizeof values / sizeof values[0])
/* SO, OV and CA are the top three bits: the starts are none, CA alone, SO with OV, and all three.
   main counts to a literal 4 or masks with 3, so the table must keep four entries. */
static const u32 xers[] = {0, 0x20000000, 0xC0000000, 0xE0000000};

/* Columns that a test doesn't use are passed as 0, so each line has the same seven fields. */
static void line(const char* name, u32 a, u32 b, u32 xer_in, u32 d, u32 xer, u32 cr)
{
    report_str(name);
    report_hex(a);
    report_hex(b);
    report_hex(xer_in);
    report_hex(d);
    report_hex(xer);
    report_hex(cr);
    report_end();
}

/* Runs one instruction "insn d,a,b" with XER and CR set first. */
#define OP3(fn, insn)                                                                         \
    static void fn(u32 a, u32 b, u32 xer_in)                                                  \
    {                                                                                         \
        u32 d, xer, cr;                                                                       \
        __asm__ volatile("mtxer %3\n\tmtcrf 0xff,%6\n\t" insn " %0,%4,%5\n\tmfxer %1\n\tmfcr %2" \
                         : "=&r"(d), "=&r"(xer), "=&r"(cr)                                    \
                         : "r"(xer_in), "r"(a), "r"(b), "r"(0x12345678)                       \
                         : "xer", "cr0", "cr1", "cr2", "cr3", "cr4", "cr5", "cr6", "cr7");    \
        line(insn, a, b, xer_in, d, xer, cr);                                                 \
    }
/* As OP3, for one source operand: b is there only to fit op_fn and prints as 0. CR starts as
   0x12345678, a different digit in each field, so a change outside CR0 shows. neg. of 1 with XER 0
   gives 0xFFFFFFFF and CR 0x82345678; with SO set beforehand, CR is 0x92345678. */
#define OP2(fn, insn)                                                                         \
    static void fn(u32 a, u32 b, u32 xer_in)                                                  \
    {                                                                                         \
        u32 d, xer, cr;                                                                       \
        (void)b;                                                                              \
        __asm__ volatile("mtxer %3\n\tmtcrf 0xff,%5\n\t" insn " %0,%4\n\tmfxer %1\n\tmfcr %2"  \
                         : "=&r"(d), "=&r"(xer), "=&r"(cr)                                    \
                         : "r"(xer_in), "r"(a), "r"(0x12345678)                               \
                         : "xer", "cr0", "cr1", "cr2", "cr3", "cr4", "cr5", "cr6", "cr7");    \
        line(insn, a, 0, xer_in, d, xer, cr);                                                 \
    }

/* subf computes b - a, so 1 and 3 give 2, while divw computes a / b. The extended forms read the
   CA that mtxer has just set: addme. of 3 gives 3 with CA and 2 without. rotlw. is the assembler's
   short form of rlwnm. with a full mask. */
OP3(t_add, "add.") OP3(t_addo, "addo.") OP3(t_addc, "addc.") OP3(t_addco, "addco.") OP3(t_adde, "adde.")
OP3(t_addeo, "addeo.") OP3(t_subf, "subf.") OP3(t_subfo, "subfo.") OP3(t_subfc, "subfc.") OP3(t_subfco, "subfco.")
OP3(t_subfe, "subfe.") OP3(t_subfeo, "subfeo.") OP3(t_mullw, "mullw.") OP3(t_mullwo, "mullwo.")
OP3(t_mulhw, "mulhw.") OP3(t_mulhwu, "mulhwu.") OP3(t_and, "and.") OP3(t_andc, "andc.") OP3(t_or, "or.")
OP3(t_orc, "orc.") OP3(t_xor, "xor.") OP3(t_nor, "nor.") OP3(t_nand, "nand.") OP3(t_eqv, "eqv.")
OP3(t_slw, "slw.") OP3(t_srw, "srw.") OP3(t_sraw, "sraw.") OP3(t_rlwnm, "rotlw.")
OP3(t_divw, "divw.") OP3(t_divwo, "divwo.") OP3(t_divwu, "divwu.") OP3(t_divwuo, "divwuo.")
OP2(t_neg, "neg.") OP2(t_nego, "nego.") OP2(t_addme, "addme.") OP2(t_addmeo, "addmeo.") OP2(t_addze, "addze.")
OP2(t_addzeo, "addzeo.") OP2(t_subfme, "subfme.") OP2(t_subfmeo, "subfmeo.") OP2(t_subfze, "subfze.")
OP2(t_subfzeo, "subfzeo.") OP2(t_cntlzw, "cntlzw.") OP2(t_extsb, "extsb.") OP2(t_extsh, "extsh.")

typedef void (*op_fn)(u32, u32, u32);
/* These have a defined result for any pair. The rotate fits here because it takes only the low
   five bits of b; the shifts read six and get their own sweep. */
static const op_fn all_pairs[] = {t_add,  t_addo, t_addc, t_addco, t_adde, t_addeo, t_subf, t_subfo, t_subfc, t_subfco,
                                  t_subfe, t_subfeo, t_mullw, t_mullwo, t_mulhw, t_mulhwu, t_and, t_andc, t_or, t_orc,
                                  t_xor, t_nor, t_nand, t_eqv, t_rlwnm};
static const op_fn singles[] = {t_neg,    t_nego,    t_addme,  t_addmeo, t_addze, t_addzeo,
                                t_subfme, t_subfmeo, t_subfze, t_subfzeo, t_cntlzw, t_extsb, t_extsh};
/* Division: divisors of 0 and 0x80000000 / -1 give results that the
   architecture leaves undefined; the CPU's own choice is tested apart. */
static const op_fn divisions[] = {t_divw, t_divwo, t_divwu, t_divwuo};
/* For counts of 32 to 63, slw and srw give 0 and sraw fills the word with the sign. sraw sets CA
   when a negative value loses a 1 bit: 0x80000001 shifted by 1 gives 0xC0000000 with CA set. */
static const op_fn shifts[] = {t_slw, t_srw, t_sraw};

/* Immediate forms need the immediate in the instruction. */
#define IMM(fn, insn, imm)                                                                    \
    static void fn(u32 a, u32 xer_in)                                                         \
    {                                                                                         \
        u32 d, xer, cr;                                                                       \
        __asm__ volatile("mtxer %3\n\tmtcrf 0xff,%5\n\t" insn " %0,%4," #imm "\n\tmfxer %1\n\tmfcr %2" \
                         : "=&r"(d), "=&r"(xer), "=&r"(cr)                                    \
                         : "r"(xer_in), "b"(a), "r"(0x12345678)                               \
                         : "xer", "cr0", "cr1", "cr2", "cr3", "cr4", "cr5", "cr6", "cr7");    \
        line(insn " " #imm, a, 0, xer_in, d, xer, cr);                                        \
    }
/* The "b" constraint in IMM keeps a out of r0, which addi and addis would read as the number 0.
   Forms without a dot must leave CR at 0x12345678. addic carries out of a plus the sign-extended
   immediate: with -1, an input of 1 gives 0 and sets CA, while 0 gives 0xFFFFFFFF and clears it. */
IMM(i_addic, "addic", -1) IMM(i_addic2, "addic", 0x7FFF) IMM(i_addicd, "addic.", -32768) IMM(i_subfic, "subfic", 5)
IMM(i_subfic2, "subfic", -1) IMM(i_mulli, "mulli", -3) IMM(i_mulli2, "mulli", 0x4000) IMM(i_srawi0, "srawi.", 0)
IMM(i_srawi1, "srawi.", 1) IMM(i_srawi31, "srawi.", 31) IMM(i_srawi7, "srawi", 7) IMM(i_andi, "andi.", 0x8001)
IMM(i_andis, "andis.", 0x8001) IMM(i_ori, "ori", 0x8001) IMM(i_oris, "oris", 0x8001) IMM(i_xori, "xori", 0xFFFF)
IMM(i_xoris, "xoris", 0xFFFF) IMM(i_addi, "addi", -2) IMM(i_addis, "addis", -2)

#define ROT(fn, insn, args)                                                                   \
    static void fn(u32 a, u32 xer_in)                                                         \
    {                                                                                         \
        u32 d = 0x0F0F0F0F, xer, cr;                                                          \
        __asm__ volatile("mtxer %3\n\tmtcrf 0xff,%5\n\t" insn " %0,%4," args "\n\tmfxer %1\n\tmfcr %2" \
                         : "+&r"(d), "=&r"(xer), "=&r"(cr)                                    \
                         : "r"(xer_in), "r"(a), "r"(0x12345678)                               \
                         : "xer", "cr0", "cr1", "cr2", "cr3", "cr4", "cr5", "cr6", "cr7");    \
        line(insn " " args, a, 0, xer_in, d, xer, cr);                                        \
    }
ROT(r1, "rlwinm.", "0,0,31") ROT(r2, "rlwinm.", "8,4,27") ROT(r3, "rlwinm", "31,31,0") ROT(r4, "rlwinm", "5,28,3")
ROT(r5, "rlwimi.", "16,0,15") ROT(r6, "rlwimi", "3,30,1") ROT(r7, "rlwimi", "0,12,12") ROT(r8, "rlwinm", "1,0,0")

typedef void (*imm_fn)(u32, u32);
/* The rlwimi entries, r5 to r7, keep the bits of d outside the mask, which is why ROT gives d a
   known start: r5 turns 0x12345678 into 0x56780F0F. In r3 and r4 the mask begins after it ends and
   so wraps round the word: 31,0 selects 0x80000001. */
static const imm_fn imms[] = {i_addic, i_addic2, i_addicd, i_subfic, i_subfic2, i_mulli, i_mulli2, i_srawi0,
                              i_srawi1, i_srawi31, i_srawi7, i_andi, i_andis, i_ori, i_oris, i_xori, i_xoris,
                              i_addi, i_addis, r1, r2, r3, r4, r5, r6, r7, r8};

/* SO is set first because a compare copies it into the field it writes; CR starts at 0, so fields
   5 to 7 must stay 0. For a = 0xFFFFFFFF and b = 1 the signed compares give 9 (less, SO), the
   unsigned ones 5 and the compare with -1 gives 3: CR is 0x99535000. */
static void compares(u32 a, u32 b)
{
    u32 cr;
    __asm__ volatile("mtxer %3\n\tmtcrf 0xff,%4\n\tcmpw 1,%1,%2\n\tcmplw 2,%1,%2\n\tcmpwi 3,%1,-1\n\t"
                     "cmplwi 4,%1,0xFFFF\n\tcmpw %1,%2\n\tmfcr %0"
                     : "=&r"(cr)
                     : "r"(a), "r"(b), "r"(0x80000000), "r"(0)
                     : "xer", "cr0", "cr1", "cr2", "cr3", "cr4", "cr5", "cr6", "cr7");
    line("cmp", a, b, 0, 0, 0, cr);
}

static void cr_logic(u32 cr_in)
{
    u32 cr;
/* Each use loads CR from cr_in again, so no result builds on the one before. The new CR is printed
   in the result column, not in the CR column. */
#define CRL(insn)                                                                   \
    __asm__ volatile("mtcrf 0xff,%1\n\t" insn "\n\tmfcr %0" : "=r"(cr) : "r"(cr_in) \
                     : "cr0", "cr1", "cr2", "cr3", "cr4", "cr5", "cr6", "cr7");     \
    line(insn, cr_in, 0, 0, cr, 0, 0);
    /* CR bits count from the most significant end: crxor 7,7,7 clears bit 7, so 0xFFFFFFFF becomes
       0xFEFFFFFF. mcrf copies a whole field: mcrf 7,0 turns 0x12345678 into 0x12345671. */
    CRL("crand 0,5,10") CRL("cror 31,1,2") CRL("crxor 7,7,7") CRL("crnand 12,3,30") CRL("crnor 2,4,6")
    CRL("creqv 9,9,1") CRL("crandc 20,21,22") CRL("crorc 3,0,31") CRL("mcrf 7,0") CRL("mcrf 0,5")
#undef CRL
}

/* mcrxr moves the top four XER bits into CR field 3 and clears them in XER. For x = 0xE000007F, CR
   becomes 0x000E0000 and XER 0x7F; LR carries that new XER, CTR the whole x. */
static void xer_moves(u32 x)
{
    u32 cr, xer, ctr, lr;
    /* mtctr reads x after mfxer has written its output, so the early-clobber marks must keep the
       two in different registers. The lr clobber makes the compiler save the return address. */
    __asm__ volatile("mtcrf 0xff,%5\n\tmtxer %4\n\tmcrxr 3\n\tmfxer %1\n\tmtctr %4\n\tmfctr %2\n\tmtlr %1\n\tmflr %3\n\tmfcr %0"
                     : "=&r"(cr), "=&r"(xer), "=&r"(ctr), "=&r"(lr)
                     : "r"(x), "r"(0)
                     : "xer", "ctr", "lr", "cr0", "cr1", "cr2", "cr3", "cr4", "cr5", "cr6", "cr7");
    line("mcrxr", x, ctr, 0, lr, xer, cr);
}

int main(void)
{
    for (unsigned i = 0; i < NV; i++)
        for (unsigned j = 0; j < NV; j++) {
            for (unsigned k = 0; k < sizeof all_pairs / sizeof all_pairs[0]; k++)
                for (unsigned x = 0; x < 4; x++) all_pairs[k](values[i], values[j], xers[x]);
            compares(values[i], values[j]);
            /* The test skips both undefined cases for the unsigned forms too. k picks the
               operation and its XER start together, so divw runs only with XER 0 and divwuo only
               with all three bits set. */
            if (values[j] != 0 && !(values[i] == 0x80000000 && values[j] == 0xFFFFFFFF))
                for (unsigned k = 0; k < 4; k++) divisions[k](values[i], values[j], xers[k]);
        }
    for (unsigned i = 0; i < NV; i++) {
        for (unsigned k = 0; k < sizeof singles / sizeof singles[0]; k++)
            for (unsigned x = 0; x < 4; x++) singles[k](values[i], 0, xers[x]);
        for (unsigned k = 0; k < sizeof imms / sizeof imms[0]; k++) imms[k](values[i], xers[i & 3]);
        /* The value's index goes in above the six count bits, which the shifts must ignore: i = 3
           and n = 33 pass 0x321 and still shift by 33. */
        for (u32 n = 0; n < 64; n += 1)
            for (unsigned k = 0; k < 3; k++) shifts[k](values[i], n | (i << 8), xers[n & 3]);
        cr_logic(values[i]);
        /* The mask keeps SO, OV, CA and the seven-bit string count. */
        xer_moves(values[i] & 0xE000007F);
    }
    report_flush();
    return 0;
}
