/* What the compiler may call in a freestanding guest program. */
#include "board_guest.h"

void* memcpy(void* d, const void* s, unsigned long n)
{
    unsigned char* dp = d;
    const unsigned char* sp = s;
    while (n--)
        *dp++ = *sp++;
    return d;
}

void* memset(void* d, int c, unsigned long n)
{
    unsigned char* dp = d;
    while (n--)
        *dp++ = (unsigned char)c;
    return d;
}
