/* The board as a guest program sees it: ports and registers, shared by the
   kit's guest programs (C) and the tests that read their results (C++). */
#ifndef KX_BOARD_GUEST_H
#define KX_BOARD_GUEST_H

#define GUEST_RESULTS 0x000A0000u  /* the .results section */

#ifndef __cplusplus
#include <stdint.h>

#define REG8(a) (*(volatile uint8_t*)(a))
#define REG16(a) (*(volatile uint16_t*)(a))
#define REG32(a) (*(volatile uint32_t*)(a))

#define INPUTS 0xF0040000u      /* inputs and EEPROM pins */
#define SOUND_DATA 0xF0080000u
#define SOUND_CONTROL 0xF0080004u
#define BACKUP 0xF00C0000u
#define SYSREG 0xF0100000u      /* +0x08 CROM bank, +0x0C JTAG pins, +0x10 TDO, +0x14 mask, +0x18 pending/ack */
#define RTC 0xF0140000u
#define AUX_RAM 0xF0180000u
#define PCI_ADDRESS 0xF0800CF8u
#define PCI_DATA 0xF0C00CFCu
#define R3D_STATUS 0x84000000u
#define R3D_FLUSH 0x88000000u
#define CULLING_RAM 0x8C000000u
#define CULLING_HIGH 0x8E000000u
#define TEXTURE_PORT 0x90000000u
#define UPLOAD_FIFO 0x94000000u
#define POLYGON_RAM 0x98000000u
#define DMA 0xC2000000u
#define SCSI 0xC1000000u
#define TILE_RAM 0xF1000000u
#define TILE_REGS 0xF1180000u

static inline uint32_t bswap32(uint32_t v)
{
    return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}

static inline void enable_interrupts(void)
{
    uint32_t msr;
    __asm__ volatile("mfmsr %0" : "=r"(msr));
    msr |= 0x8000;
    __asm__ volatile("mtmsr %0" : : "r"(msr) : "memory");
}

/* EEPROM pins on input register 0: chip select 0x40, clock 0x80, data in
   0x20; bit 0 keeps the system byte showing data out. */
static inline void ee_pins(int cs, int clk, int din)
{
    REG8(INPUTS) = 0x01 | (cs ? 0x40 : 0) | (clk ? 0x80 : 0) | (din ? 0x20 : 0);
}
static inline int ee_out(void) { return (REG8(INPUTS + 0x04) >> 5) & 1; }
static inline int ee_bit(int din)
{
    ee_pins(1, 0, din);
    ee_pins(1, 1, din);
    return ee_out();
}
static inline void ee_send(uint32_t bits, int n)
{
    for (int i = n - 1; i >= 0; i--)
        ee_bit((bits >> i) & 1);
}
static inline void ee_select(void)
{
    ee_pins(0, 0, 0);
    ee_pins(1, 0, 0);
}

void* memcpy(void* d, const void* s, unsigned long n);
void* memset(void* d, int c, unsigned long n);
#endif

#endif
