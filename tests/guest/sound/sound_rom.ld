/* A sound program ROM: mapped at 0x600000 on the sound board's 68000, its
   first 16 bytes the reset vectors the board copies into RAM. */
ENTRY(_start)
SECTIONS
{
  . = 0x00600000;
  .text : { *(.text.start) *(.text .text.*) *(.rodata .rodata.*) }
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.data .data.*) *(.bss .bss.*) }
}
