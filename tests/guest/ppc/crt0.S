/* Entry of a freestanding guest program: keep the stack the loader gave,
   call main, and leave through the exit system call with its result. */
    .section .text.start, "ax"
    .globl _start
_start:
    rlwinm  1, 1, 0, 0, 27      /* 16-byte aligned stack */
    li      0, 0
    stwu    0, -16(1)           /* empty back chain */
    bl      main
    li      0, 1                /* exit(r3) */
    sc
    b       .
