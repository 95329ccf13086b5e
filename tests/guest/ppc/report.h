/* Text output for guest test programs: named lines of hex words, buffered
   and written through the write system call, so two runs of one program
   compare line by line. */
#ifndef KX_GUEST_PPC_REPORT_H
#define KX_GUEST_PPC_REPORT_H

#include "guest.h"

typedef unsigned int u32;
typedef unsigned long long u64;

static char report_buf[4096];
static unsigned report_len;

static inline void report_flush(void)
{
    if (report_len) guest_write(report_buf, report_len);
    report_len = 0;
}

static inline void report_char(char c)
{
    if (report_len == sizeof report_buf) report_flush();
    report_buf[report_len++] = c;
}

static inline void report_str(const char* s)
{
    while (*s) report_char(*s++);
}

static inline void report_hex(u32 v)
{
    static const char digits[] = "0123456789abcdef";
    report_char(' ');
    for (int i = 28; i >= 0; i -= 4) report_char(digits[(v >> i) & 15]);
}

static inline void report_hex64(u64 v)
{
    report_hex((u32)(v >> 32));
    report_hex((u32)v);
}

static inline void report_end(void) { report_char('\n'); }

#endif
