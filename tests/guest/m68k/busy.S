/* A busy 68000 program in the manner of a sound driver, for the benchmark:
   it walks channel records, steps envelopes, looks up tables with indexed
   addresses, tests bits, multiplies and divides now and then, and calls
   subroutines. It never ends. */
    .section .text.start, "ax"
    .globl _start
_start:
    lea     stack_top,%sp
    lea     channels,%a0
    moveq   #15,%d0
1:  move.l  %d0,(%a0)+
    move.l  #0x00400020,(%a0)+
    move.w  %d0,(%a0)+
    clr.w   (%a0)+
    dbf     %d0,1b
frame:
    lea     channels,%a2
    moveq   #15,%d7
channel:
    movem.l (%a2),%d0-%d1
    move.w  8(%a2),%d2
    btst    #0,%d0
    beq.s   2f
    add.w   %d1,%d2
    bcc.s   3f
    move.w  #0xffff,%d2
    bra.s   3f
2:  sub.w   %d1,%d2
    bcc.s   3f
    moveq   #0,%d2
3:  move.w  %d2,8(%a2)
    move.w  %d2,%d3
    lsr.w   #8,%d3
    andi.w  #0x3f,%d3
    lea     volume,%a3
    move.b  0(%a3,%d3.w),%d4
    ext.w   %d4
    muls.w  %d4,%d2
    asr.l   #6,%d2
    move.w  %d2,10(%a2)
    swap    %d1
    rol.l   #3,%d0
    eor.l   %d1,%d0
    move.l  %d0,(%a2)
    bsr.s   mix
    lea     12(%a2),%a2
    dbf     %d7,channel
    move.l  counter,%d0
    addq.l  #1,%d0
    move.l  %d0,counter
    andi.w  #7,%d0
    bne.s   4f
    move.l  #100000,%d5
    divu.w  #37,%d5
4:  bra     frame

mix:
    move.w  10(%a2),%d5
    add.w   %d5,accum
    cmpi.w  #0x4000,accum
    blt.s   5f
    subi.w  #0x2000,accum
5:  tst.b   %d4
    smi     %d6
    or.b    %d6,flags
    rts

    .section .rodata
volume:
    .byte 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
    .byte 32,33,34,35,36,37,38,39,40,41,42,43,44,45,46,47,48,49,50,51,52,53,54,55,56,57,58,59,60,61,62,63
    .data
    .balign 4
counter: .long 0
accum:   .word 0
flags:   .byte 0
    .balign 4
channels: .space 16*12
    .bss
    .balign 4
    .space 1024
stack_top:
