/* A guest program laid out as the board expects: the reset code and the
   exception vectors in ROM at 0xFFF00100, the program block at ROM offset
   0x710000 (guest 0xFFF10000) that the reset code copies to RAM 0, and the
   program's variables in RAM from 0xA0000 up. */
ENTRY(_reset)
SECTIONS
{
  .rom 0xFFF00100 : AT(0xFFF00100) { KEEP(*(.rom)) }

  .text 0x00000000 : AT(0xFFF10000) { KEEP(*(.text.start)) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.* .sdata2 .sdata2.*) }
  .data : { *(.data .data.* .sdata .sdata.* .got2) }
  __block_end = .;
  ASSERT(__block_end <= 0xA0000, "program block larger than 0xA0000 bytes")

  .results 0x000A0000 (NOLOAD) : { *(.results) }
  .bss (NOLOAD) : { __bss_start = .; *(.sbss .sbss.* .bss .bss.* COMMON) __bss_end = .; }
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.gnu.attributes) }
}
