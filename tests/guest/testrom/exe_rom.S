# A ROM that starts the guest program stored in it, so that the program
# itself can boot a test program as its BIOS: the PS-X EXE after this loader
# is copied to its load address and entered with the stack near the top of
# RAM, as the console's shell would. The build names the program to store
# (the assembler finds it on its include path).
    .set noreorder
    .section .text.reset, "ax"
    .globl _reset
_reset:
    la    $t0, program
    lw    $t1, 0x18($t0)     # load address
    lw    $t2, 0x1C($t0)     # text size
    lw    $t3, 0x10($t0)     # entry
    addiu $t4, $t0, 0x800    # text, after the 2 KiB header
1:  lw    $t5, 0($t4)
    addiu $t4, $t4, 4
    sw    $t5, 0($t1)
    addiu $t2, $t2, -4
    bgtz  $t2, 1b
    addiu $t1, $t1, 4
    li    $sp, 0x801FFF00
    jr    $t3
    nop
    .balign 16
program:
    .incbin EXE_ROM_PROGRAM
