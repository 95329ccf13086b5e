/* A small sound program for the sound board's tests and benchmark.

   At reset it installs its interrupt handlers, copies a 32-sample sine wave
   into both chips' RAM, sets both master volumes, puts 0xA5A5A5 in A5 and
   0xA6A6A6 in A6 (untouched afterwards) and arms timer A, whose handler
   counts its ticks. Each MIDI
   byte is logged in RAM and then:
     0xFF      runs a DMA of the sound stack into RAM (its end interrupts)
     0xFE      keys every slot of both chips with envelopes, LFOs, modulation
               and DSP sends, and loads a full 128-step DSP program on both
     0xFD      a voice on the first chip's slot 2: the wave with a real
               envelope (AR 20, then held), FNS 0x200 (pitch x 1.5), TL 0x10
     0xFB      from then on the timer handler also reads the second chip's
               monitor register or writes one of its registers, whenever
               the second chip may be rendering
     0xFC      the wave on the first chip's slot 14 sent only to the DSP
               (IMXL 7 into MIXS 0); a two-step program copies MIXS 0 to
               EFREG 15, which slot 15's EFSDL 6 mixes in
     otherwise bit 7 picks the chip, bits 6-5 the octave (OCT = value - 2),
               bits 4-0 the slot, which plays the wave in a forward loop
               (so the second chip's slots 27 to 31 at OCT 1 are not
               reachable).
   Interrupt levels: 5 MIDI input, 4 timer A (every 256 samples), 3 DMA end. */

    .equ CHIP0, 0x100000
    .equ CHIP1, 0x300000
    .equ TICKS, 0x1000          /* long: timer A interrupts */
    .equ MIDI_COUNT, 0x1004     /* word: bytes received */
    .equ DMA_COUNT, 0x1008      /* long: DMA end interrupts */
    .equ WATCH, 0x100C          /* word: non-zero after command 0xFB */
    .equ MIDI_LOG, 0x2000       /* one word per byte received */
    .equ WAVE, 0x8000           /* the wave, in each chip's RAM */

    .section .text.start, "ax"
    .globl _start
    .long 0x000FF000            /* initial supervisor stack */
    .long _start
    .long 0, 0

_start:
    move.w  #0x2700, %sr
    move.l  #dma_isr, 0x6C      /* autovector 27: level 3 */
    move.l  #timer_isr, 0x70    /* autovector 28: level 4 */
    move.l  #midi_isr, 0x74     /* autovector 29: level 5 */
    lea     0x00A5A5A5, %a5         /* for the key-on log */
    lea     0x00A6A6A6, %a6
    clr.l   TICKS
    clr.w   MIDI_COUNT
    clr.l   DMA_COUNT
    clr.w   WATCH

    lea     wave, %a0
    lea     WAVE, %a1
    lea     0x200000+WAVE, %a2
    moveq   #31, %d0
1:  move.w  (%a0), (%a1)+
    move.w  (%a0)+, (%a2)+
    dbra    %d0, 1b

    move.w  #0x000F, CHIP0+0x400    /* MVOL 15 */
    move.w  #0x000F, CHIP1+0x400
    /* Levels, one bit plane per register: MIDI (source 3) 5, DMA end
       (source 4) 3, timer A (source 6) 4. */
    move.w  #0x0018, CHIP0+0x424
    move.w  #0x0010, CHIP0+0x426
    move.w  #0x0048, CHIP0+0x428
    move.w  #0x0000, CHIP0+0x418    /* timer A: 256 samples */
    move.w  #0x0058, CHIP0+0x41E    /* enable MIDI, DMA end, timer A */
    move.w  #0x2000, %sr
idle:
    stop    #0x2000
    bra.s   idle

timer_isr:
    addq.l  #1, TICKS
    tst.w   WATCH
    beq.s   1f
    btst    #0, TICKS+3
    beq.s   2f
    tst.w   CHIP1+0x408             /* odd ticks: the second chip's monitor */
    bra.s   1f
    /* Even ticks: a first-chip access, which may lead the second chip's
       worker on, then at once a write of one of its plain registers. */
2:  tst.w   CHIP0+0x408
    move.w  #0, CHIP1+0x40A
1:
    move.w  #0x0000, CHIP0+0x418    /* re-arm first, so the reset does not pend it again */
    move.w  #0x0040, CHIP0+0x422    /* SCIRE: timer A */
    rte

dma_isr:
    addq.l  #1, DMA_COUNT
    rte

midi_isr:
    movem.l %d0-%d3/%a0-%a3, -(%sp)
next:
    move.w  CHIP0+0x404, %d0
    andi.w  #0xFF, %d0
    move.w  MIDI_COUNT, %d1
    add.w   %d1, %d1
    lea     MIDI_LOG, %a0
    move.w  %d0, 0(%a0,%d1.w)
    addq.w  #1, MIDI_COUNT
    cmpi.w  #0xFF, %d0
    beq.s   do_dma
    cmpi.w  #0xFE, %d0
    beq.s   do_bench
    cmpi.w  #0xFD, %d0
    beq.s   do_voice
    cmpi.w  #0xFC, %d0
    beq.s   do_send
    cmpi.w  #0xFB, %d0
    beq.s   do_watch
    bsr     key
more:
    move.w  CHIP0+0x420, %d0        /* SCIPD bit 3: more bytes wait */
    btst    #3, %d0
    bne.s   next
    movem.l (%sp)+, %d0-%d3/%a0-%a3
    rte
do_dma:
    move.w  #0x0000, CHIP0+0x412    /* DMEA 0x60000 */
    move.w  #0x6600, CHIP0+0x414    /* DRGA: the sound stack */
    move.w  #0x3010, CHIP0+0x416    /* registers to memory, 16 bytes, go */
    bra.s   more
do_bench:
    bsr     bench
    bra.s   more
do_watch:
    move.w  #1, WATCH
    bra.s   more
do_voice:
    lea     CHIP0+2*32, %a1
    lea     voice_regs, %a0
    bsr     note
    bra.s   more
do_send:
    lea     CHIP0+0x800, %a0        /* DSP step 0: ACC = MIXS 0 x COEF 0 */
    move.w  #0x0000, (%a0)+
    move.w  #0xA800, (%a0)+         /* X from MIXS 0, Y from COEF */
    move.w  #0x0002, (%a0)+         /* B = 0 */
    move.w  #0x0000, (%a0)+
    move.w  #0x0000, (%a0)+         /* step 1: EFREG 15 += ACC >> 8 */
    move.w  #0x0000, (%a0)+
    move.w  #0x1F02, (%a0)+
    move.w  #0x0000, (%a0)+
    move.w  #0x7FF8, CHIP0+0x700    /* COEF 0: 4095 / 4096 */
    move.w  #0x0000, CHIP0+0xBF0    /* start: two steps */
    move.w  #0x00C0, CHIP0+15*32+22 /* EFREG 15 at EFSDL 6, centred */
    lea     CHIP0+14*32, %a1
    lea     send_regs, %a0
    bsr     note
    bra     more

/* a1: a slot's registers, a0: its twelve words in ROM. Word 0, which keys
   the note, goes last. */
note:
    moveq   #10, %d2
    lea     2(%a1), %a2
    lea     2(%a0), %a3
1:  move.w  (%a3)+, (%a2)+
    dbra    %d2, 1b
    move.w  (%a0), (%a1)
    rts

/* d0: the command byte. Leaves a1 at the slot's registers. */
key:
    move.w  %d0, %d1
    andi.w  #0x1F, %d1
    lsl.w   #5, %d1                 /* slot x 32 */
    lea     CHIP0, %a1
    lea     0x400, %a0              /* the driver's slot table */
    btst    #7, %d0
    beq.s   1f
    lea     CHIP1, %a1
    lea     0x200400, %a0
1:  adda.w  %d1, %a1
    adda.w  %d1, %a0
    /* Table record: the slot's register address, then its priority; slots
       16-31 are effects (priority 20), the rest music (5). */
    move.l  %a1, (%a0)
    moveq   #5, %d2
    btst    #4, %d0
    beq.s   2f
    moveq   #20, %d2
2:  move.w  %d2, 4(%a0)
    move.w  #WAVE, 2(%a1)           /* SA */
    move.w  #0, 4(%a1)              /* LSA */
    move.w  #32, 6(%a1)             /* LEA */
    move.w  #0x001F, 8(%a1)         /* AR 31 */
    move.w  #0x3C1F, 10(%a1)        /* KRS off, RR 31 */
    move.w  #0x0300, 12(%a1)        /* direct, no stack write, TL 0 */
    clr.w   14(%a1)
    move.w  %d0, %d2
    lsr.w   #5, %d2
    andi.w  #3, %d2
    subq.w  #2, %d2
    andi.w  #0xF, %d2
    lsl.w   #8, %d2
    lsl.w   #3, %d2
    move.w  %d2, 16(%a1)            /* OCT, FNS 0 */
    clr.w   18(%a1)
    clr.w   20(%a1)
    move.w  #0xE000, 22(%a1)        /* DISDL 7, centred */
    move.w  #0x1820, (%a1)          /* KYONEX, KYONB, forward loop */
    rts

bench:
    moveq   #0, %d3
1:  move.w  %d3, %d0
    andi.w  #31, %d0
    ori.w   #0x40, %d0              /* OCT 0 */
    btst    #5, %d3
    beq.s   2f
    ori.w   #0x80, %d0
2:  bsr     key
    clr.w   12(%a1)                 /* envelope and stack writes on */
    move.w  #0xA149, 14(%a1)        /* modulation depth 10 from stack offsets 5 and 9 */
    move.w  #0x5253, 18(%a1)        /* both LFOs, triangle */
    move.w  %d3, %d0
    andi.w  #15, %d0
    lsl.w   #3, %d0
    ori.w   #5, %d0
    move.w  %d0, 20(%a1)            /* send to MIXS (slot & 15) */
    move.w  #0xE0A0, 22(%a1)        /* direct full, DSP output at level 5 */
    addq.w  #1, %d3
    cmpi.w  #64, %d3
    bne.s   1b
    lea     CHIP0, %a1
    bsr     dsp_program
    lea     CHIP1, %a1
    bsr     dsp_program
    rts

/* a1: a chip's register base. 128 non-empty steps that touch every part of
   the DSP, coefficients, memory addresses, a 64K-word ring. */
dsp_program:
    /* The ring first: the program starts as its last words land, and its
       ring writes must stay clear of the vectors and counters below. */
    move.w  #0x0190, 0x402(%a1)     /* ring: 64K words from word 0x10000 */
    lea     0x800(%a1), %a0
    moveq   #0, %d3
1:  move.w  %d3, %d0
    lsl.w   #8, %d0
    or.w    %d3, %d0
    ori.w   #0x80, %d0
    move.w  %d0, (%a0)+             /* TRA s, TWT, TWA s */
    move.w  %d3, %d0
    andi.w  #15, %d0
    addi.w  #32, %d0
    lsl.w   #6, %d0
    move.w  %d3, %d1
    andi.w  #31, %d1
    or.w    %d1, %d0
    ori.w   #0xA020, %d0
    move.w  %d0, (%a0)+             /* X from MIXS, Y from COEF, MEMS write */
    move.w  %d3, %d0
    andi.w  #15, %d0
    lsl.w   #8, %d0
    ori.w   #0x7011, %d0
    move.w  %d0, (%a0)+             /* ring write and read, EFREG add, shift 1, B = ACC */
    move.w  %d3, %d0
    andi.w  #63, %d0
    lsl.w   #8, %d0
    add.w   %d0, %d0
    move.w  %d3, %d1
    andi.w  #31, %d1
    lsl.w   #2, %d1
    or.w    %d1, %d0
    ori.w   #2, %d0
    move.w  %d0, (%a0)+             /* COEF, MASA, ADREB */
    addq.w  #1, %d3
    cmpi.w  #128, %d3
    bne.s   1b
    lea     0x700(%a1), %a0
    moveq   #63, %d3
2:  move.w  #0x0800, (%a0)+
    dbra    %d3, 2b
    lea     0x780(%a1), %a0
    moveq   #0, %d3
3:  move.w  %d3, (%a0)+
    addi.w  #64, %d3
    cmpi.w  #2048, %d3
    bne.s   3b
    move.w  0xBF0(%a1), %d0
    move.w  %d0, 0xBF0(%a1)         /* start again, now with all 128 steps */
    rts

    .section .rodata
    .balign 2
voice_regs:
    .word 0x1820                    /* KYONEX, KYONB, forward loop */
    .word WAVE, 0, 32               /* SA, LSA, LEA */
    .word 0x0014                    /* AR 20, D1R 0, D2R 0 */
    .word 0x3C1F                    /* KRS off, DL 0, RR 31 */
    .word 0x0210                    /* no stack write, envelope on, TL 0x10 */
    .word 0x0000
    .word 0x0200                    /* OCT 0, FNS 0x200 */
    .word 0x0000, 0x0000
    .word 0xE000                    /* DISDL 7, centred */
send_regs:
    .word 0x1820
    .word WAVE, 0, 32
    .word 0x001F
    .word 0x3C1F
    .word 0x0300                    /* direct, no stack write */
    .word 0x0000, 0x0000, 0x0000
    .word 0x0007                    /* ISEL 0, IMXL 7 */
    .word 0x0000                    /* nothing direct */
wave:
    .word 0, 5853, 11481, 16667, 21213, 24944, 27716, 29424
    .word 30000, 29424, 27716, 24944, 21213, 16667, 11481, 5853
    .word 0, -5853, -11481, -16667, -21213, -24944, -27716, -29424
    .word -30000, -29424, -27716, -24944, -21213, -16667, -11481, -5853
