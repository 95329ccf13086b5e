/* Loads and stores: every width, update and indexed forms, byte-reversed,
   string and multiple forms, misaligned addresses, lwarx/stwcx. pairs. */
#include "report.h"

/* The alignment makes an offset into buf equal to the misalignment being tested. */
static unsigned char buf[256] __attribute__((aligned(16)));

/* 37 is odd, so all 256 bytes differ and a load from a wrong address shows. */
static void fill(void)
{
    for (unsigned i = 0; i < sizeof buf; i++) buf[i] = (unsigned char)(i * 37 + 11);
}

/* Only the first 64 bytes are printed, so the stores under test must land there. */
static void dump(const char* name)
{
    report_str(name);
    for (unsigned i = 0; i < 64; i += 4) report_hex(*(volatile u32*)(buf + i));
    report_end();
}

static void regs(const char* name, u32 a, u32 b, u32 c, u32 d)
{
    report_str(name);
    report_hex(a);
    report_hex(b);
    report_hex(c);
    report_hex(d);
    report_end();
}

int main(void)
{
    for (unsigned off = 0; off < 8; off++) {
        u32 lwz, lhz, lha, lbz, lwbr, lhbr, p;
        fill();
        unsigned char* q = buf + 16 + off;
        /* "b" keeps the base out of r0, which these forms read as zero. The outputs are
           early-clobber because q is read again after the first load. */
        __asm__ volatile("lwz %0,0(%7)\n\tlhz %1,1(%7)\n\tlha %2,2(%7)\n\tlbz %3,3(%7)\n\t"
                         "lwbrx %4,0,%7\n\tlhbrx %5,%7,%8\n\tmr %6,%7"
                         : "=&r"(lwz), "=&r"(lhz), "=&r"(lha), "=&r"(lbz), "=&r"(lwbr), "=&r"(lhbr), "=&r"(p)
                         : "b"(q), "r"(3)
                         : "memory");
        regs("loads", lwz, lhz, lha, lbz);
        /* The address is printed relative to buf, so the line doesn't depend on where the program
           is loaded. */
        regs("loads-reversed", lwbr, lhbr, (u32)(p - (u32)buf), off);

        /* The stores leave gaps at bytes 4, 7, 9 and 14, where the fill pattern must survive; a
           store that is too wide shows there. */
        __asm__ volatile("stw %0,0(%1)\n\tsth %0,5(%1)\n\tstb %0,8(%1)\n\tstwbrx %0,%1,%2\n\tsthbrx %0,%1,%3"
                         :
                         : "r"(0xA1B2C3D4), "b"(q), "r"(10), "r"(15)
                         : "memory");
        dump("stores");

        /* Update forms: the base register ends at the EA. */
        u32 base = (u32)(buf + 32 + off), v1, v2, v3;
        /* From buf + 32 + off the base moves by 4, 2, 3, -8, 3 and 1, so 37 + off is printed. The
           next two blocks carry on from it and end at 25 + off and 45 + off. */
        __asm__ volatile("lwzu %1,4(%0)\n\tlhzu %2,2(%0)\n\tlbzux %3,%0,%4\n\tstwu %3,-8(%0)\n\tsthux %1,%0,%4\n\t"
                         "stbu %2,1(%0)"
                         : "+b"(base), "=&r"(v1), "=&r"(v2), "=&r"(v3)
                         : "r"(3)
                         : "memory");
        regs("update", base - (u32)buf, v1, v2, v3);
        __asm__ volatile("lhau %1,-2(%0)\n\tlwzux %2,%0,%4\n\tlhaux %3,%0,%4" : "+b"(base), "=&r"(v1), "=&r"(v2), "=&r"(v3) : "r"(-5) : "memory");
        regs("update2", base - (u32)buf, v1, v2, v3);
        __asm__ volatile("stwux %1,%0,%2\n\tstbux %1,%0,%2\n\tsthu %1,6(%0)" : "+b"(base) : "r"(0x11223344), "r"(7) : "memory");
        regs("update3", base - (u32)buf, 0, 0, 0);
        dump("after-update");
    }

    /* Strings: lengths 1 to 12 and the wrap from r31 to r0 is left to the
       unit tests (the compiler owns r0). */
    for (u32 n = 1; n <= 12; n++) {
        u32 a = 0x11111111, b = 0x22222222, c = 0x33333333;
        fill();
        /* lswx takes its byte count from XER and fills registers from the left: 5 bytes fill r9
           and the top byte of r10. Twelve bytes is the limit here, since more would reach r12,
           which isn't in the clobber list. */
        __asm__ volatile("mtxer %3\n\tlswx 9,%4,%5\n\tmr %0,9\n\tmr %1,10\n\tmr %2,11\n\tstswx 9,%4,%6"
                         : "+r"(a), "+r"(b), "+r"(c)
                         : "r"(n), "b"(buf + 1), "r"(2), "r"(40)
                         : "r9", "r10", "r11", "xer", "memory");
        regs("lswx", n, a, b, c);
        dump("stswx");
    }
    {
        u32 a, b;
        fill();
        /* Six bytes leave the low half of r10 zeroed, so the seventh byte stored, at buf + 56, is
           0. */
        __asm__ volatile("lswi 9,%2,6\n\tmr %0,9\n\tmr %1,10\n\tstswi 9,%3,7" : "=&r"(a), "=&r"(b) : "b"(buf + 3), "b"(buf + 50) : "r9", "r10", "memory");
        regs("lswi", a, b, 0, 0);
        dump("stswi");
    }

    /* Multiple words. */
    {
        u32 r[4];
        fill();
        /* The clobbers keep both base registers out of r28 to r31, which lmw overwrites. Adding 1
           to r28 makes the first word stored differ from the one loaded: 0x33587DA2 becomes
           0x33587DA3. */
        __asm__ volatile("lmw 28,8(%1)\n\tstw 28,0(%0)\n\tstw 29,4(%0)\n\tstw 30,8(%0)\n\tstw 31,12(%0)\n\t"
                         "addi 28,28,1\n\tstmw 28,40(%1)"
                         :
                         : "b"(r), "b"(buf)
                         : "r28", "r29", "r30", "r31", "memory");
        regs("lmw", r[0], r[1], r[2], r[3]);
        dump("stmw");
    }

    /* Reservations: a pair to the same word succeeds. */
    {
        u32 old, cr, now;
        fill();
        /* old is printed after the addition, so it matches now when the store succeeds. Only CR0
           is kept, as the other fields hold whatever the compiler left there; its EQ bit reports
           success. */
        __asm__ volatile("lwarx %0,0,%3\n\taddi %0,%0,5\n\tstwcx. %0,0,%3\n\tmfcr %1\n\tlwz %2,0(%3)"
                         : "=&r"(old), "=&r"(cr), "=&r"(now)
                         : "b"(buf + 8)
                         : "cr0", "memory");
        regs("lwarx-stwcx", old, cr >> 28, now, 0);
    }
    report_flush();
    return 0;
}
