/* The test ROM: everything at 0xBFC00000, padded to the 512 KiB of a BIOS. */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(_reset)
SECTIONS
{
  . = 0xBFC00000;
  .rom : {
    KEEP(*(.text.reset)) *(.text .text.*) *(.rodata .rodata.*) *(.data .data.*)
    . = 0x80000;
  } = 0
  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.gnu.attributes) *(.note*) *(.bss*) }
}
