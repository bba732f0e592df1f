/* The SEC stand-in occupies the top 8 KiB of the 4 GiB space, one section filled with the erase
   byte: code and data from 0xFFFFE000, the ROM layout record at 0xFFFFFFC0 (filled when the ROM
   is put together) and the reset vector at 0xFFFFFFF0. */
ENTRY(ResetVector)
SECTIONS {
  .sec 0xFFFFE000 : {
    *(.text .text.*) *(.rodata .rodata.*) *(.data .data.*)
    . = 0xFFFFFFC0;
    KEEP(*(.romlayout))
    . = 0xFFFFFFF0;
    KEEP(*(.resetvector))
  } =0xFFFFFFFF
  /DISCARD/ : { *(.note*) *(.comment*) *(.eh_frame*) *(.bss*) }
}
