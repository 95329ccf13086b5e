/* Reset code and exception vectors (in ROM), and the interrupt entry that
   saves the interrupted context and calls the program's C handler (in the
   program block, so in RAM once copied). */
    .section .rom, "ax"
    .globl _reset
_reset:                         /* 0xFFF00100 */
    lis     3, 0xFFF1           /* copy the program block 0xFFF10000 -> 0 */
    addi    3, 3, -4
    li      4, -4
    lis     5, 0x000A
    srwi    5, 5, 2
    mtctr   5
1:  lwzu    6, 4(3)
    stwu    6, 4(4)
    bdnz    1b
    lis     3, __bss_start@ha   /* clear the variables */
    addi    3, 3, __bss_start@l
    lis     4, __bss_end@ha
    addi    4, 4, __bss_end@l
    li      5, 0
2:  cmplw   3, 4
    bge     3f
    stw     5, 0(3)
    addi    3, 3, 4
    b       2b
3:  lis     1, 0x007F           /* stack below 0x7F0000 */
    li      0, 0
    stwu    0, -16(1)
    ba      guest_start

    .org    0x400               /* 0xFFF00500 external interrupt */
    ba      irq_entry
    .org    0x600               /* 0xFFF00700 program */
    b       .
    .org    0x800               /* 0xFFF00900 decrementer */
    ba      dec_entry
    .org    0xB00               /* 0xFFF00C00 system call */
    b       .

    .section .text.start, "ax"
    .globl guest_start
guest_start:
    bl      main
    b       .

/* External interrupt: save the volatile registers, call guest_interrupt(). */
irq_entry:
    stwu    1, -96(1)
    stw     0, 8(1)
    stw     3, 12(1)
    stw     4, 16(1)
    stw     5, 20(1)
    stw     6, 24(1)
    stw     7, 28(1)
    stw     8, 32(1)
    stw     9, 36(1)
    stw     10, 40(1)
    stw     11, 44(1)
    stw     12, 48(1)
    mflr    0
    stw     0, 52(1)
    mfctr   0
    stw     0, 56(1)
    mfcr    0
    stw     0, 60(1)
    mfxer   0
    stw     0, 64(1)
    mfsrr0  0
    stw     0, 68(1)
    mfsrr1  0
    stw     0, 72(1)
    bl      guest_interrupt
    lwz     0, 72(1)
    mtsrr1  0
    lwz     0, 68(1)
    mtsrr0  0
    lwz     0, 64(1)
    mtxer   0
    lwz     0, 60(1)
    mtcr    0
    lwz     0, 56(1)
    mtctr   0
    lwz     0, 52(1)
    mtlr    0
    lwz     0, 8(1)
    lwz     3, 12(1)
    lwz     4, 16(1)
    lwz     5, 20(1)
    lwz     6, 24(1)
    lwz     7, 28(1)
    lwz     8, 32(1)
    lwz     9, 36(1)
    lwz     10, 40(1)
    lwz     11, 44(1)
    lwz     12, 48(1)
    addi    1, 1, 96
    rfi

/* Decrementer: push it far away and return. */
dec_entry:
    mtsprg  0, 3
    lis     3, 0x7FFF
    mtdec   3
    mfsprg  3, 0
    rfi
