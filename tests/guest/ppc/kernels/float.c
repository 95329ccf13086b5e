/* Floating point on defined inputs (numbers, no NaNs) in all four rounding
   modes. Each line: operation, RN, inputs, result bits, FPRF. */
#include "report.h"

/* 2.5, 4.5, -3.5, -0.5 and 65536.5 lie halfway between integers, so conversions show how ties
   round. 1e10 is beyond a 32-bit integer, and 1e-300 and 7e300 are outside the range of single
   precision. main skips some divisions by testing for the entries 0.0 and 1e-10, so a new value
   may need a skip of its own. */
static const double values[] = {1.0,   3.0,     0.1,   -2.5,          1e10,     1.0 / 3.0, 3.14159265358979,
                                1e-10, -7.75,   0.0,   1.0000001, -1e-5, 65536.5, 2.5,
                                -0.5,  123456789.123, 4.5, -3.5,          1e-300,   7e300};
#define NV (sizeof values / sizeof values[0])
/* Products of these are exact: the multiply-add family gives one result
   whether or not the host fuses it. */
static const double exact[] = {1.0, -2.0, 0.5, 3.0, 0.75, -1.25, 1024.0, 6.0};
#define NE (sizeof exact / sizeof exact[0])

/* mffs leaves the FPSCR in the low word of the register, and FPRF is the five bits from bit 12 up.
   Call it straight after the instruction under test, because later arithmetic overwrites the
   field. A positive normal result reads 0x04, positive zero 0x02. */
static u32 fprf(void)
{
    union {
        double d;
        u64 u;
    } f;
    __asm__ volatile("mffs %0" : "=f"(f.d));
    return ((u32)f.u >> 12) & 0x1F;
}

/* mtfsfi takes its value as an immediate, hence one instruction per mode: 0 nearest, 1 toward
   zero, 2 toward plus infinity, 3 toward minus infinity. Field 7 also holds the XE and NI bits,
   which each of these clears. */
static void set_rn(u32 rn)
{
    switch (rn) {
    case 0: __asm__ volatile("mtfsfi 7,0"); break;
    case 1: __asm__ volatile("mtfsfi 7,1"); break;
    case 2: __asm__ volatile("mtfsfi 7,2"); break;
    default: __asm__ volatile("mtfsfi 7,3"); break;
    }
}

/* Results are reported as bit patterns so that -0.0 (0x8000000000000000) and 0.0 stay distinct. */
static u64 bits(double d)
{
    union {
        double d;
        u64 u;
    } f;
    f.d = d;
    return f.u;
}

static void line(const char* name, u32 rn, double a, double b, double r, u32 fp)
{
    report_str(name);
    report_hex(rn);
    report_hex64(bits(a));
    report_hex64(bits(b));
    report_hex64(bits(r));
    report_hex(fp);
    report_end();
}

#define BIN(fn, insn)                                                   \
    static void fn(u32 rn, double a, double b)                          \
    {                                                                   \
        double r;                                                       \
        __asm__ volatile(insn " %0,%1,%2" : "=f"(r) : "f"(a), "f"(b)); \
        line(insn, rn, a, b, r, fprf());                                \
    }
BIN(t_fadd, "fadd") BIN(t_fsub, "fsub") BIN(t_fmul, "fmul") BIN(t_fdiv, "fdiv") BIN(t_fadds, "fadds")
BIN(t_fsubs, "fsubs") BIN(t_fmuls, "fmuls") BIN(t_fdivs, "fdivs")

typedef void (*bin_fn)(u32, double, double);
/* main skips division cases by index: 3 must stay fdiv and 7 fdivs. */
static const bin_fn bins[] = {t_fadd, t_fsub, t_fmul, t_fdiv, t_fadds, t_fsubs, t_fmuls, t_fdivs};

/* The instruction takes its operands as A, C, B and computes A * C + B, so c is the second factor
   and b the addend. The line shows the factors a and c. For i = 3, j = 1 main passes a = 3, b =
   -2, c = 0.375, and fmadd gives 1.125 - 2 = -0.875. */
#define MADD(fn, insn)                                                                   \
    static void fn(u32 rn, double a, double b, double c)                                 \
    {                                                                                    \
        double r;                                                                        \
        __asm__ volatile(insn " %0,%1,%2,%3" : "=f"(r) : "f"(a), "f"(c), "f"(b));      \
        line(insn, rn, a, c, r, fprf());                               \
    }
MADD(t_fmadd, "fmadd") MADD(t_fmsub, "fmsub") MADD(t_fnmadd, "fnmadd") MADD(t_fnmsub, "fnmsub")
MADD(t_fmadds, "fmadds") MADD(t_fmsubs, "fmsubs") MADD(t_fnmadds, "fnmadds") MADD(t_fnmsubs, "fnmsubs")
typedef void (*madd_fn)(u32, double, double, double);
static const madd_fn madds[] = {t_fmadd, t_fmsub, t_fnmadd, t_fnmsub, t_fmadds, t_fmsubs, t_fnmadds, t_fnmsubs};

static void unary(u32 rn, double a)
{
    double r;
    union {
        double d;
        u64 u;
    } i;
    /* Only the low word of a conversion is defined. */
    __asm__ volatile("fctiw %0,%1" : "=f"(i.d) : "f"(a));
    i.u &= 0xFFFFFFFF;
    /* The integer travels as the raw bits of a double. With RN 0, -3.5 gives 0xFFFFFFFC (-4) here,
       while fctiwz below always truncates, to 0xFFFFFFFD (-3). */
    line("fctiw", rn, a, 0, i.d, 0);
    __asm__ volatile("fctiwz %0,%1" : "=f"(i.d) : "f"(a));
    i.u &= 0xFFFFFFFF;
    line("fctiwz", rn, a, 0, i.d, 0);
    __asm__ volatile("fneg %0,%1" : "=f"(r) : "f"(a));
    line("fneg", rn, a, 0, r, 0);
    __asm__ volatile("fabs %0,%1" : "=f"(r) : "f"(a));
    line("fabs", rn, a, 0, r, 0);
    __asm__ volatile("fnabs %0,%1" : "=f"(r) : "f"(a));
    line("fnabs", rn, a, 0, r, 0);
    /* Picks 1.0 when a >= 0, which includes -0.0, and 2.0 otherwise. */
    __asm__ volatile("fsel %0,%1,%2,%3" : "=f"(r) : "f"(a), "f"(1.0), "f"(2.0));
    line("fsel", rn, a, 0, r, 0);
    if (rn == 0) {
        /* frsp and stfs round to nearest whatever RN holds; qemu follows RN. */
        __asm__ volatile("frsp %0,%1" : "=f"(r) : "f"(a));
        line("frsp", rn, a, 0, r, fprf());
        /* stfs of a value that single precision cannot hold: the CPU
           rounds, qemu truncates; store the frsp result. */
        float f;
        __asm__ volatile("stfs%U0%X0 %1,%0" : "=m"(f) : "f"(r));
        __asm__ volatile("lfs%U1%X1 %0,%1" : "=f"(r) : "m"(f));
        line("stfs-lfs", rn, a, 0, r, 0);
    }
}

static void compare(double a, double b)
{
    u32 cr;
    __asm__ volatile("fcmpu 3,%1,%2\n\tfcmpo 5,%2,%1\n\tmfcr %0" : "=r"(cr) : "f"(a), "f"(b) : "cr3", "cr5");
    /* The mask keeps cr3 (a against b) and cr5 (b against a), which leaves the low bits free for
       FPRF. For a = 1, b = 3, cr3 holds less-than (8) and cr5 greater-than (4), giving 0x00080400
       before FPRF is merged in. */
    line("fcmp", 0, a, b, 0, (cr & 0x000F0F00) | fprf());
}

int main(void)
{
    for (u32 rn = 0; rn < 4; rn++) {
        set_rn(rn);
        for (unsigned i = 0; i < NV; i++) {
            for (unsigned j = 0; j < NV; j++)
                for (unsigned k = 0; k < sizeof bins / sizeof bins[0]; k++) {
                    /* 0 / 0 makes the default NaN, whose sign differs. */
                    if (values[i] == 0.0 && values[j] == 0.0 && (k == 3 || k == 7)) continue;
                    /* 3 / 1e-10 rounds differently to double and then to
                       single than straight to single: the CPU rounds twice. */
                    if (values[j] == 1e-10 && k == 7) continue;
                    bins[k](rn, values[i], values[j]);
                }
            unary(rn, values[i]);
            /* Flips the sign and pushes more inputs past the 32-bit range: 3.0 becomes -3e9, which
               fctiw saturates to 0x80000000, and -2.5 becomes 2.5e9, which saturates to
               0x7FFFFFFF. The 0.0 entry becomes -0.0. */
            unary(rn, -values[i] * 1e9);
        }
        for (unsigned i = 0; i < NE; i++)
            for (unsigned j = 0; j < NE; j++)
                for (unsigned k = 0; k < sizeof madds / sizeof madds[0]; k++)
                    madds[k](rn, exact[i], exact[j], exact[(i + j) % NE] * 0.5);
    }
    /* The loop above ends with RN at 3, so nearest is restored before the compares. */
    set_rn(0);
    for (unsigned i = 0; i < NV; i++)
        for (unsigned j = 0; j < NV; j++) compare(values[i], values[j]);
    report_flush();
    return 0;
}
