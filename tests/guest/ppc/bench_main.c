/* Guest side of the CPU benchmark: reads "<kernel> <rounds>" from standard
   input, runs the kernel and prints its checksum. */
#include "guest.h"

#include "kernels.h"

static long guest_read(void* p, unsigned long n) { return guest_syscall3(3, 0, (long)p, (long)n); }

static void put_hex(unsigned v)
{
    static const char digits[] = "0123456789abcdef";
    char s[9];
    for (int i = 0; i < 8; i++) s[i] = digits[(v >> (28 - 4 * i)) & 15];
    s[8] = '\n';
    guest_write(s, 9);
}

int main(void)
{
    char line[64];
    long n = guest_read(line, sizeof line - 1);
    if (n <= 2) return 2;
    line[n] = 0;
    unsigned rounds = 0;
    for (const char* p = line + 2; *p >= '0' && *p <= '9'; p++) rounds = rounds * 10 + (unsigned)(*p - '0');
    unsigned r;
    switch (line[0]) {
    case 'c': r = bench_crc(rounds); break;
    case 'm': r = bench_matmul(rounds); break;
    case 'y': r = bench_copy(rounds); break;
    case 'b': r = bench_branchy(rounds); break;
    default: return 3;
    }
    put_hex(r);
    return 0;
}
