/* A static Linux executable laid out in the CPU's main RAM (below 8 MB), in
   one segment that may be written and run: the CPU fetches only from RAM and
   the ROM image, and the block runner writes the code it runs. Data starts
   on its own page so that qemu need not watch it as code. The same file
   runs under qemu-ppc. */
ENTRY(_start)
PHDRS
{
  image PT_LOAD FLAGS(7);
}
SECTIONS
{
  . = 0x00010000;
  .text : { *(.text.start) *(.text .text.*) } :image
  .rodata : { *(.rodata .rodata.* .sdata2 .sdata2.*) } :image
  . = ALIGN(0x1000);
  .data : { *(.data .data.* .sdata .sdata.* .got2) } :image
  .bss : { *(.sbss .sbss.* .bss .bss.* COMMON) } :image
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.gnu.attributes) }
}
