/* Every bc, bclr and bcctr form: BO with and without the CTR, true and
   false conditions, CTR values around 0 and 1, with and without link.
   Each line: BO, BI, CR, CTR in; taken, CTR out, LR relative to the branch. */
#include "report.h"

/* The forms that decrement do so before they test: 0 wraps to 0xFFFFFFFF and counts as non-zero, 1
   becomes 0, 2 becomes 1 and 0x80000000 becomes 0x7FFFFFFF. Under those forms only the entry 1
   reaches zero, so it is the one that makes BO 18 branch and BO 16 fall through. */
static const u32 ctrs[] = {0, 1, 2, 0x80000000};
/* CR bit 0 is the top bit, so BI 0 tests 0x80000000, BI 1 tests 0x40000000 and BI 2 tests
   0x20000000. bclr uses BI 0, bcctrl BI 1 and bcl BI 2, so one entry can satisfy one kind of
   branch and fail another. 0x10000000 sets a neighbouring bit that none of them tests. */
static const u32 crs[] = {0x00000000, 0x80000000, 0x20000000, 0xFFFFFFFF, 0x10000000};

/* Branch instructions need BO and BI in the word: one function per BO,
   built from a template by the preprocessor. */
#define BC_FORMS(bo)                                                                                \
    static void t_bc_##bo(u32 cr, u32 ctr_in)                                                       \
    {                                                                                               \
        u32 taken, ctr, lr, here;                                                                   \
        __asm__ volatile("mtcrf 0xff,%4\n\tmtctr %5\n\tli %0,0\n\tbl 1f\n1:\tmflr %3\n\t"           \
                         "bcl " #bo ",2,2f\n\tb 3f\n2:\tli %0,1\n3:\tmfctr %1\n\tmflr %2"           \
                         : "=&r"(taken), "=&r"(ctr), "=&r"(lr), "=&r"(here)                         \
                         : "r"(cr), "r"(ctr_in)                                                     \
                         : "ctr", "lr", "cr0", "cr1", "cr2", "cr3", "cr4", "cr5", "cr6", "cr7");    \
        report_str("bcl " #bo);                                                                     \
        report_hex(cr);                                                                             \
        report_hex(ctr_in);                                                                         \
        report_hex(taken);                                                                          \
        report_hex(ctr);                                                                            \
        report_hex(lr - here);                                                                      \
        report_end();                                                                               \
        __asm__ volatile("mtcrf 0xff,%3\n\tmtctr %4\n\tli %0,0\n\tbl 1f\n1:\tmflr %2\n\taddi %2,%2,24\n\t" \
                         "mtlr %2\n\tbclr " #bo ",0\n\tb 3f\n\tnop\n\tli %0,1\n3:\tmfctr %1"         \
                         : "=&r"(taken), "=&r"(ctr), "=&r"(here)                                    \
                         : "r"(cr), "r"(ctr_in)                                                     \
                         : "ctr", "lr", "cr0", "cr1", "cr2", "cr3", "cr4", "cr5", "cr6", "cr7");    \
        report_str("bclr " #bo);                                                                    \
        report_hex(cr);                                                                             \
        report_hex(ctr_in);                                                                         \
        report_hex(taken);                                                                          \
        report_hex(ctr);                                                                            \
        report_end();                                                                               \
    }

/* Each function reports a bcl, then a bclr. CTR is loaded again in between, because the bcl may
   have decremented it. For bcl, here is the address of the mflr just before the branch, so LR
   minus here is 8, taken or not. For bclr, here + 24 is the li that sets taken; an instruction
   added in between would need that 24 changed. With BO 8, CR 0x20000000 and CTR 2, the bcl is
   taken and leaves 1, while the bclr tests BI 0, falls through and leaves 1 too. */
BC_FORMS(0) BC_FORMS(2) BC_FORMS(4) BC_FORMS(8) BC_FORMS(10) BC_FORMS(12) BC_FORMS(16) BC_FORMS(18) BC_FORMS(20)
BC_FORMS(1) BC_FORMS(3) BC_FORMS(5) BC_FORMS(9) BC_FORMS(13) BC_FORMS(17) BC_FORMS(11) BC_FORMS(19)

/* bcctr with BO[2] set only (the forms that do not decrement CTR). */
#define BCCTR(bo)                                                                                   \
    static void t_bcctr_##bo(u32 cr)                                                                \
    {                                                                                               \
        u32 taken, lr, here;                                                                        \
        __asm__ volatile("mtcrf 0xff,%3\n\tli %0,0\n\tbl 1f\n1:\tmflr %2\n\taddi %1,%2,24\n\t"       \
                         "mtctr %1\n\tbcctrl " #bo ",1\n\tb 3f\n\tnop\n\tli %0,1\n3:\tmflr %1"       \
                         : "=&r"(taken), "=&r"(lr), "=&r"(here)                                     \
                         : "r"(cr)                                                                  \
                         : "ctr", "lr", "cr0", "cr1", "cr2", "cr3", "cr4", "cr5", "cr6", "cr7");    \
        report_str("bcctrl " #bo);                                                                  \
        report_hex(cr);                                                                             \
        report_hex(taken);                                                                          \
        report_hex(lr - here);                                                                      \
        report_end();                                                                               \
    }
BCCTR(4) BCCTR(12) BCCTR(20) BCCTR(5) BCCTR(13)

typedef void (*bc_fn)(u32, u32);
/* The first row has the low bit of BO clear, the second has it set. That bit is only a prediction
   hint, so BO 9 must give the same taken and CTR values as BO 8. A new BC_FORMS function runs only
   once it is listed here. */
static const bc_fn forms[] = {t_bc_0, t_bc_2,  t_bc_4,  t_bc_8,  t_bc_10, t_bc_12, t_bc_16, t_bc_18, t_bc_20,
                              t_bc_1, t_bc_3,  t_bc_5,  t_bc_9,  t_bc_13, t_bc_17, t_bc_11, t_bc_19};
typedef void (*ctr_fn)(u32);
/* CTR holds the branch target, so these functions take no CTR input. BI is 1, so of the crs
   entries only 0xFFFFFFFF takes BO 12 and 13, and only that one stops BO 4 and 5. LR minus here is
   16 either way, since the bcctrl sits 12 bytes after the mflr. */
static const ctr_fn ctr_forms[] = {t_bcctr_4, t_bcctr_12, t_bcctr_20, t_bcctr_5, t_bcctr_13};

int main(void)
{
    /* CTR varies fastest, then CR, then BO: 17 forms by 5 CR values by 4 CTR values make 340 calls
       and 680 report lines. */
    for (unsigned f = 0; f < sizeof forms / sizeof forms[0]; f++)
        for (unsigned c = 0; c < sizeof crs / sizeof crs[0]; c++)
            for (unsigned k = 0; k < sizeof ctrs / sizeof ctrs[0]; k++) forms[f](crs[c], ctrs[k]);
    for (unsigned f = 0; f < sizeof ctr_forms / sizeof ctr_forms[0]; f++)
        for (unsigned c = 0; c < sizeof crs / sizeof crs[0]; c++) ctr_forms[f](crs[c]);
    report_flush();
    return 0;
}
