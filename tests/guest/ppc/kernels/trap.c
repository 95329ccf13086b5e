/* Traps: every TO condition against value pairs where it does not hold
   (the program carries on), then one that does (the program ends with the
   trap: SIGTRAP under Linux). */
#include "report.h"

/* The values sit on and beside the immediates -1, -32768 and 32767, so equality and both orders
   occur. */
static const u32 values[] = {0, 1, 0x7FFF, 0x8000, 0x7FFFFFFF, 0x80000000, 0xFFFF8000, 0xFFFFFFFF};

/* Models the TO bits: 16 and 8 are signed less and greater, 4 is equal, 2 and 1 are unsigned less
   and greater. For 0xFFFFFFFF and 1, bits 16 and 1 hold. */
static int holds(u32 to, u32 a, u32 b)
{
    return ((to & 16) && (int)a < (int)b) || ((to & 8) && (int)a > (int)b) || ((to & 4) && a == b) ||
           ((to & 2) && a < b) || ((to & 1) && a > b);
}

/* The immediate is sign-extended: its edges both ways and -1. */
#define TWI(to, imm)                                                                    \
    if (!holds(to, a, (u32)(imm)))                                                      \
        __asm__ volatile("twi " #to ",%0," #imm ::"r"(a));                              \
    else                                                                                \
        skipped++;

/* TO is encoded in the instruction, so each value needs its own function. The result, 0 to 4,
   counts the traps that would have fired and were left out. */
#define TW(to)                                                                          \
    static int t_tw_##to(u32 a, u32 b)                                                  \
    {                                                                                   \
        int skipped = 0;                                                                \
        if (!holds(to, a, b))                                                           \
            __asm__ volatile("tw " #to ",%0,%1" ::"r"(a), "r"(b));                      \
        else                                                                            \
            skipped++;                                                                  \
        TWI(to, -1)                                                                     \
        TWI(to, -32768)                                                                 \
        TWI(to, 32767)                                                                  \
        return skipped;                                                                 \
    }
/* 31 covers every relation, so t_tw_31 executes no trap and always returns 4. */
TW(1) TW(2) TW(3) TW(4) TW(5) TW(8) TW(12) TW(16) TW(20) TW(24) TW(31)

typedef int (*tw_fn)(u32, u32);
static const tw_fn tws[] = {t_tw_1, t_tw_2, t_tw_3, t_tw_4, t_tw_5, t_tw_8, t_tw_12, t_tw_16, t_tw_20, t_tw_24, t_tw_31};

int main(void)
{
    u32 skipped = 0;
    const unsigned n = sizeof values / sizeof values[0];
    /* 11 functions over 64 pairs make 2816 checks, each either executed or counted as skipped. */
    for (unsigned f = 0; f < sizeof tws / sizeof tws[0]; f++)
        for (unsigned i = 0; i < n; i++)
            for (unsigned j = 0; j < n; j++) skipped += (u32)tws[f](values[i], values[j]);
    report_str("not taken, skipped");
    report_hex(skipped);
    report_end();
    /* The buffer must go out now, because the trap ends the process and unwritten text would be
       lost. */
    report_flush();
    /* A register always equals itself, so this trap is taken; the text after it appears only if
       execution carries on. */
    __asm__ volatile("tweq %0,%0" ::"r"(1));
    report_str("after a taken trap\n");
    report_flush();
    return 0;
}
