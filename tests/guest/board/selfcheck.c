/* The device self-check: drives the board through its real ports and leaves
   what it saw in RAM for the tests (selfcheck.h). One-time checks run at boot;
   the interrupt handler counts and reacts frame by frame:
   - sound slices: one byte 0x90, 0x91 ... per sound interrupt, five in all;
   - third frame's vertical blank: a polygon RAM word (in phase) and a texture
     upload through the FIFO, flushed in phase;
   - third frame's line 383: writes past the phase line (deferred). */
#include "board_guest.h"
#include "selfcheck.h"

__attribute__((section(".results"))) volatile uint32_t r[SC_WORDS];

static void jtag_clock(int tms, int tdi)
{
    uint8_t pins = 0x80 | (tms ? 0x04 : 0) | (tdi ? 0x20 : 0);  /* TRST high */
    REG8(SYSREG + 0x0C) = pins | 0x40;                           /* rising edge */
    REG8(SYSREG + 0x0C) = pins;                                  /* falling edge */
}

static void jtag_scan(void)
{
    for (int i = 0; i < 5; i++)
        jtag_clock(1, 0);              /* Test-Logic-Reset */
    jtag_clock(0, 0);                  /* Run-Test/Idle */
    jtag_clock(1, 0);                  /* Select-DR-Scan */
    jtag_clock(0, 0);                  /* Capture-DR */
    jtag_clock(0, 0);                  /* capture, into Shift-DR; TDO shows bit 0 */
    for (int bit = 0; bit < 196; bit++) {
        if (REG8(SYSREG + 0x10) & 0x20)
            r[SC_JTAG + bit / 32] |= 1u << (bit % 32);
        jtag_clock(bit == 195, 0);
    }
}

static uint32_t ee_read16(void)
{
    uint32_t w = 0;
    for (int i = 0; i < 16; i++)
        w = w << 1 | (uint32_t)ee_bit(0);
    return w;
}

static void eeprom_check(void)
{
    ee_select();
    ee_send(0x1C7, 9);          /* erase word 7 while locked: ignored */
    ee_select();
    uint32_t polls = 0;
    for (int i = 0; i < 6; i++)
        polls |= (uint32_t)ee_out() << i;
    r[SC_EE_POLLS] = polls;
    ee_send(0x13, 5);           /* write enable */
    ee_select();
    ee_send(0x145, 9);          /* write word 5 */
    ee_send(0x1234, 16);
    ee_select();
    ee_send(0x185, 9);          /* read from word 5 on */
    r[SC_EE_WORD5] = ee_read16();
    r[SC_EE_WORD6] = ee_read16();
    ee_select();
    ee_send(0x10, 5);           /* write disable */
    ee_select();
    ee_send(0x147, 9);          /* write word 7 while locked */
    ee_send(0xABCD, 16);
    ee_select();
    ee_send(0x187, 9);
    r[SC_EE_LOCKED] = ee_read16();
    ee_pins(0, 0, 0);
}

static uint32_t pci_read32(uint32_t device, uint32_t reg)
{
    REG32(PCI_ADDRESS) = bswap32(0x80000000u | device << 11 | reg);
    return REG32(PCI_DATA);
}

static void pci_check(void)
{
    r[SC_PCI_BRIDGE] = pci_read32(0, 0);
    r[SC_PCI_3D] = pci_read32(13, 0);
    r[SC_PCI_3D_HIGH] = REG16(PCI_DATA + 2);
    r[SC_PCI_16] = pci_read32(16, 0);
    r[SC_SCSI_ID] = pci_read32(14, 0);
    REG32(PCI_ADDRESS) = bswap32(0x80000000u | 14 << 11 | 0x10);
    REG32(PCI_DATA) = 0x000000C0;   /* the SCSI registers at 0xC0000000 */
}

static void scsi_check(void)
{
    volatile uint32_t* script = (volatile uint32_t*)SC_SCRIPT;
    for (int i = 0; i < 8; i++)
        REG8(SC_SCSI_SRC + i) = (uint8_t)(0xA0 + i);
    script[0] = bswap32(0xC0000006u);   /* move 6 bytes */
    script[1] = bswap32(SC_SCSI_SRC);
    script[2] = bswap32(SC_SCSI_DST);
    script[3] = bswap32(0x98000000u);   /* interrupt */
    script[4] = 0;
    REG8(0xC0000039) = 0x04;            /* DIEN: script interrupts raise the line */
    REG8(0xC000002C) = (uint8_t)SC_SCRIPT;
    REG8(0xC000002D) = (uint8_t)(SC_SCRIPT >> 8);
    REG8(0xC000002E) = (uint8_t)(SC_SCRIPT >> 16);
    REG8(0xC000002F) = (uint8_t)(SC_SCRIPT >> 24);  /* starts the script */
    r[SC_SCSI_DSP] = REG8(0xC000002C) | REG8(0xC000002D) << 8 | REG8(0xC000002E) << 16 |
                     (uint32_t)REG8(0xC000002F) << 24;
}

static void dma_check(void)
{
    volatile uint32_t* src = (volatile uint32_t*)SC_DMA_SRC;
    for (unsigned i = 0; i < SC_DMA_WORDS; i++)
        src[i] = sc_dma_word(i);
    REG8(DMA + 0x0E) = 0x01;                       /* interrupt at the end */
    REG32(DMA + 0x00) = bswap32(SC_DMA_SRC);
    REG32(DMA + 0x04) = bswap32(SC_DMA_DST1);
    REG32(DMA + 0x08) = bswap32(SC_DMA_WORDS);
    REG8(DMA + 0x0E) = 0x81;                       /* and byte-reversed */
    REG32(DMA + 0x00) = bswap32(SC_DMA_SRC);
    REG32(DMA + 0x04) = bswap32(SC_DMA_DST2);
    REG32(DMA + 0x08) = bswap32(SC_DMA_WORDS);
    REG32(DMA + 0x10) = bswap32(1u << 29);         /* ID command */
    r[SC_DMA_RESULT] = REG32(DMA + 0x14);
}

static void texture_upload(void)
{
    /* One record: length code, header, 32 x 32 16-bit units (unit k = k),
       two units a word, low half first; then a length code that ends it. */
    REG32(UPLOAD_FIFO) = bswap32(4108);
    REG32(UPLOAD_FIFO) = bswap32(SC_TEX_HEADER);
    for (uint32_t k = 0; k < 1024; k += 2)
        REG32(UPLOAD_FIFO) = bswap32((k + 1) << 16 | k);
    REG32(UPLOAD_FIFO) = 0;
    REG32(R3D_FLUSH) = 0;
}

static void read_rtc(void)
{
    for (int d = 0; d < 13; d++)
        r[SC_RTC + d] = REG8(RTC + 4 * d);
    r[SC_RTC32] = REG32(RTC);
}

static uint32_t sound_bytes;

void guest_interrupt(void)
{
    uint32_t pending = REG8(SYSREG + 0x18);
    if (pending & 0x01) {
        uint32_t n = ++r[SC_VBLANKS];
        read_rtc();
        if (n == 2) {
            r[SC_STATUS_VBL] = REG32(R3D_STATUS);
            REG32(POLYGON_RAM + 4 * SC_POLY_DIRECT) = 0x600DF00Du;
            texture_upload();
        }
    }
    if (pending & 0x02) {
        uint32_t n = ++r[SC_LINE383];
        if (n == 3) {
            r[SC_STATUS_383] = REG32(R3D_STATUS);
            REG32(POLYGON_RAM + 4 * SC_POLY_DEFERRED) = 0xCAFEF00Du;
            REG32(CULLING_HIGH + 4 * SC_HIGH_DEFERRED) = 0x12345678u;
        }
    }
    if (pending & 0x40) {
        r[SC_SOUND_IRQS]++;
        REG8(SOUND_DATA) = (uint8_t)(0x90 + sound_bytes);
        if (++sound_bytes == 5)
            REG8(SOUND_CONTROL) = 0;
    }
    REG8(SYSREG + 0x18) = (uint8_t)(pending & ~0x40u);
    if (REG8(DMA + 0x0C) & 1) {
        r[SC_DMA_IRQS]++;
        REG8(DMA + 0x0D) = 1;
    }
    if (REG8(SCSI + 0x14) & 1) {
        r[SC_SCSI_IRQS]++;
        r[SC_SCSI_DSTAT] = REG8(SCSI + 0x0C);
    }
}

int main(void)
{
    REG8(SYSREG + 0x14) = 0x4F;
    r[SC_MASK] = REG8(SYSREG + 0x14);
    REG32(TILE_REGS + 8) = bswap32(SC_PHASE_LINE);
    enable_interrupts();
    jtag_scan();
    eeprom_check();
    pci_check();
    scsi_check();
    dma_check();
    REG8(SOUND_CONTROL) = 0x20;
    r[SC_DONE] = SELFCHECK_DONE;
    for (;;) {
    }
}
