/* Writes a line and exits with 7 through trap #0 (Linux: d0 = call,
   d1..d3 = arguments; 4 write, 1 exit). */
    .section .text.start, "ax"
    .globl _start
_start:
    moveq   #4, %d0
    moveq   #1, %d1
    move.l  #msg, %d2
    moveq   #msg_end - msg, %d3
    trap    #0
    moveq   #1, %d0
    moveq   #7, %d1
    trap    #0
1:  bra.s   1b

    .section .rodata
msg:
    .ascii  "hello from the 68000\n"
msg_end:
