/* The kit's frame program: counts vertical blanks and line-383 interrupts and
   keeps a running mix of the inputs it read. Built twice: idle (the main loop
   only waits) and busy (the main loop keeps the CPU working all frame). */
#include "board_guest.h"

struct frame_results {
    uint32_t booted;       /* 0xB007ED once main runs */
    uint32_t vblanks;
    uint32_t line383;
    uint32_t input_mix;
    uint32_t work;         /* busy loop rounds */
    uint32_t checksum;     /* of the busy loop's buffer */
};

__attribute__((section(".results"))) volatile struct frame_results results;

#ifdef BUSY
static uint32_t buffer[4096];
#endif

void guest_interrupt(void)
{
    uint32_t pending = REG8(SYSREG + 0x18);
    if (pending & 0x01) {
        results.vblanks++;
        uint32_t in = REG8(INPUTS + 0x08) | REG8(INPUTS + 0x0C) << 8 | REG8(INPUTS + 0x04) << 16;
        results.input_mix = (results.input_mix * 31 + in) ^ (results.input_mix >> 7);
    }
    if (pending & 0x02)
        results.line383++;
    REG8(SYSREG + 0x18) = (uint8_t)pending;
}

int main(void)
{
    REG8(SYSREG + 0x14) = 0x0F;  /* vertical blank and line 383 */
    results.booted = 0xB007ED;
    enable_interrupts();
    uint32_t x = 1;
    for (;;) {
#ifdef BUSY
        for (int i = 0; i < 4096; i++) {
            x = x * 1664525u + 1013904223u + results.input_mix;
            buffer[(x >> 8) & 4095] += x;
        }
        uint32_t sum = 0;
        for (int i = 0; i < 4096; i += 64)
            sum += buffer[i];
        results.checksum = sum;
        results.work++;
#else
        uint32_t seen = results.vblanks;
        while (results.vblanks == seen)
            x++;
        results.work = x;
#endif
    }
}
