/* System calls of a freestanding PowerPC guest program (Linux numbers:
   1 exit, 4 write); the same calls work under qemu-ppc and our harness. */
#ifndef KX_GUEST_PPC_H
#define KX_GUEST_PPC_H

static inline long guest_syscall3(long n, long a, long b, long c)
{
    register long r0 __asm__("r0") = n;
    register long r3 __asm__("r3") = a;
    register long r4 __asm__("r4") = b;
    register long r5 __asm__("r5") = c;
    __asm__ volatile("sc"
                     : "+r"(r0), "+r"(r3), "+r"(r4), "+r"(r5)
                     :
                     : "memory", "cr0", "r6", "r7", "r8", "r9", "r10", "r11", "r12", "ctr", "xer");
    return r3;
}

static inline long guest_write(const void* p, unsigned long n)
{
    return guest_syscall3(4, 1, (long)p, (long)n);
}

static inline __attribute__((noreturn)) void guest_exit(int code)
{
    guest_syscall3(1, code, 0, 0);
    for (;;) {
    }
}

#endif
