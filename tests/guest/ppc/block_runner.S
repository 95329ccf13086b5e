/* Runs blocks of instructions sent on standard input, for comparing CPUs.
   Each case: a word n (1 to 64), a state record, n instruction words. The
   runner loads the state into the registers and a 64-byte data area, runs
   the block (r2 points at the data area, r1 at the output record; the
   blocks leave both alone), and writes the state record after it. End of
   input ends the program.

   State record, big-endian, 472 bytes:
     0 r0..r31, 128 CR, 132 XER, 136 LR, 140 CTR, 144 FPSCR as a double
     (high word 0), 152 f0..f31, 408 the data area. */
#define STATE_SIZE 472
#define MAX_WORDS 64

    .section .text.start, "ax"
    .globl _start
_start:
next_case:
    lis     14, header@ha
    addi    14, 14, header@l
    li      15, 4
    bl      read_full
    cmpwi   16, 4
    bne     done
    lis     14, in_state@ha
    addi    14, 14, in_state@l
    li      15, STATE_SIZE
    bl      read_full
    cmpwi   16, STATE_SIZE
    bne     done
    lis     17, header@ha
    lwz     15, header@l(17)
    cmplwi  15, MAX_WORDS
    bgt     done
    slwi    15, 15, 2
    lis     14, block@ha
    addi    14, 14, block@l
    bl      read_full
    cmpw    16, 15
    bne     done

    /* The block ends with a branch back to the epilogue. */
    add     18, 14, 16
    lis     19, epilogue@ha
    addi    19, 19, epilogue@l
    subf    19, 18, 19
    rlwinm  19, 19, 0, 6, 29
    oris    19, 19, 0x4800
    stw     19, 0(18)

    /* Data area from the record. */
    lis     20, in_state@ha
    addi    20, 20, in_state@l
    lis     21, data_area@ha
    addi    21, 21, data_area@l
    li      22, 16
    mtctr   22
    addi    23, 20, 408 - 4
    addi    24, 21, -4
1:  lwzu    25, 4(23)
    stwu    25, 4(24)
    bdnz    1b

    lfd     0, 144(20)
    mtfsf   0xff, 0
    .irp n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
    lfd     \n, 152 + 8 * \n(20)
    .endr
    lwz     3, 128(20)
    mtcrf   0xff, 3
    lwz     3, 132(20)
    mtxer   3
    lwz     3, 136(20)
    mtlr    3
    lwz     3, 140(20)
    mtctr   3
    mr      2, 21
    mr      1, 20
    lwz     0, 0(1)
    lmw     3, 12(1)
    lis     1, out_state@ha
    addi    1, 1, out_state@l
    b       block

epilogue:
    stw     0, 0(1)
    stmw    2, 8(1)
    mfcr    3
    stw     3, 128(1)
    mfxer   3
    stw     3, 132(1)
    mflr    3
    stw     3, 136(1)
    mfctr   3
    stw     3, 140(1)
    .irp n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
    stfd    \n, 152 + 8 * \n(1)
    .endr
    mffs    0
    stfd    0, 144(1)
    li      3, 0
    stw     3, 4(1)
    lis     21, data_area@ha
    addi    21, 21, data_area@l
    li      22, 16
    mtctr   22
    addi    23, 21, -4
    addi    24, 1, 408 - 4
1:  lwzu    25, 4(23)
    stwu    25, 4(24)
    bdnz    1b
    li      0, 4
    li      3, 1
    mr      4, 1
    li      5, STATE_SIZE
    sc
    b       next_case

done:
    li      0, 1
    li      3, 0
    sc
    b       .

/* read_full: r14 buffer, r15 length; returns the bytes read in r16. */
read_full:
    li      16, 0
1:  cmpw    16, 15
    bge     2f
    li      0, 3
    li      3, 0
    add     4, 14, 16
    subf    5, 16, 15
    sc
    cmpwi   3, 0
    ble     2f
    add     16, 16, 3
    b       1b
2:  blr

    .section .data
    .balign 8
header:     .long 0
    .balign 8
in_state:   .space STATE_SIZE
    .balign 8
out_state:  .space STATE_SIZE
    .balign 8
data_area:  .space 64

    .section .bss
    .balign 4096
block:      .space 4 * (MAX_WORDS + 1)
