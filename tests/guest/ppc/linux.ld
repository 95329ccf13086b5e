/* A static Linux executable: what qemu-ppc loads and what the test
   harness loads onto its flat bus. */
ENTRY(_start)
SECTIONS
{
  . = 0x10000000;
  .text : { *(.text.start) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.* .sdata2 .sdata2.*) }
  . = ALIGN(0x10000);
  .data : { *(.data .data.* .sdata .sdata.* .got2) }
  .bss : { *(.sbss .sbss.* .bss .bss.* COMMON) }
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.gnu.attributes) }
}
