/* What the device self-check program leaves in RAM at GUEST_RESULTS, word by
   word (read back by the tests with peek32). */
#ifndef KX_SELFCHECK_H
#define KX_SELFCHECK_H

#define SELFCHECK_DONE 0x5E1FC4ECu

/* Word offsets (x 4 bytes from GUEST_RESULTS). */
enum {
    SC_DONE = 0,          /* SELFCHECK_DONE once the one-time checks ran */
    SC_MASK = 1,          /* the interrupt mask read back after writing 0x4F */
    SC_VBLANKS = 2,       /* vertical-blank interrupts taken */
    SC_LINE383 = 3,       /* line-383 interrupts taken */
    SC_SOUND_IRQS = 4,    /* sound-port interrupts taken */
    SC_DMA_IRQS = 5,
    SC_DMA_RESULT = 6,    /* the DMA device's result word after an ID command */
    SC_SCSI_IRQS = 7,
    SC_SCSI_DSTAT = 8,    /* DSTAT as the interrupt handler read it */
    SC_SCSI_DSP = 9,      /* DSP after the script, read through the registers */
    SC_SCSI_ID = 10,      /* device 14's ID word through the PCI data register */
    SC_PCI_BRIDGE = 11,   /* device 0 register 0, 32 bits */
    SC_PCI_3D = 12,       /* device 13 register 0, 32 bits */
    SC_PCI_3D_HIGH = 13,  /* device 13 register 0, 16 bits at data + 2 */
    SC_PCI_16 = 14,       /* device 16 register 0 */
    SC_EE_POLLS = 15,     /* six ready polls after chip select rose, bit k = poll k */
    SC_EE_WORD5 = 16,     /* words 5 and 6 read back after writing 0x1234 to word 5 */
    SC_EE_WORD6 = 17,
    SC_EE_LOCKED = 18,    /* word 7 read back after a write while locked */
    SC_STATUS_383 = 19,   /* 3D status word 0 read in the third frame's line-383 handler */
    SC_STATUS_VBL = 20,   /* ... and in its vertical-blank handler */
    SC_RTC32 = 21,        /* the 32-bit read of RTC digit 0 */
    SC_RTC = 22,          /* 13 words: digits 0-12, refreshed every vertical blank */
    SC_JTAG = 35,         /* 7 words: the 196 bits after Capture-DR, first bit in bit 0 */
    SC_WORDS = 42
};

/* Where the self-check puts things. */
#define SC_SCSI_SRC 0x000B0000u   /* 8 bytes the script copies 6 of */
#define SC_SCSI_DST 0x000B0100u
#define SC_SCRIPT 0x000B0200u
#define SC_DMA_SRC 0x000B0400u    /* 16 words */
#define SC_DMA_WORDS 16
#define SC_DMA_DST1 0x8C000100u   /* culling RAM words 0x40..: plain */
#define SC_DMA_DST2 0x8C000200u   /* words 0x80..: with the byte-reversing flag */
#define SC_POLY_DIRECT 0x11       /* polygon RAM word written in phase */
#define SC_POLY_DEFERRED 0x10     /* polygon RAM word written past the phase line */
#define SC_HIGH_DEFERRED 0x20     /* high culling RAM word written past the phase line */
#define SC_PHASE_LINE 100
#define SC_TEX_HEADER 0x01800101u /* 16-bit texels, texture only, 32 x 32 at (32, 64) */

static inline unsigned sc_dma_word(unsigned i) { return 0x10203040u + i * 0x01010101u; }

#endif
