# The project's own test ROM, placed at 0xBFC00000. It does what a console
# BIOS does before its shell runs, in miniature: sets a stack, puts a
# console-output stand-in at B0h, prints a line through B0h:3Dh, leaves a
# marker in RAM, reads the disc's volume descriptor and draws a picture
# (rom_boot.c), moves the exception vectors to RAM and enters the shell
# entry 0x80030000, where it parks unless a tool loads a program there.
    .set noreorder
    .set noat
    .section .text.reset, "ax"
    .globl _reset
_reset:
    lui   $sp, 0x801f
    ori   $sp, $sp, 0xfff0
    # B0h: "jr ra; nop", the whole console function of this ROM.
    lui   $t0, 0x8000
    lui   $t1, 0x03e0
    ori   $t1, $t1, 0x0008
    sw    $t1, 0xb0($t0)
    sw    $zero, 0xb4($t0)
    # Print the banner through B0h:3Dh.
    la    $s0, banner
1:  lbu   $a0, 0($s0)
    nop
    beq   $a0, $zero, 2f
    nop
    addiu $t2, $zero, 0xb0
    jalr  $t2
    addiu $t1, $zero, 0x3d
    b     1b
    addiu $s0, $s0, 1
    # The marker, and a count of the characters printed.
2:  la    $t0, banner
    subu  $t1, $s0, $t0
    lui   $t2, 0x8000
    lui   $t3, 0x7e57
    ori   $t3, $t3, 0xc0de
    sw    $t3, 0x200($t2)
    sw    $t1, 0x204($t2)
    # Disc and picture.
    jal   rom_boot
    nop
    # The shell entry parks: "b .; nop" at 0x80030000.
    lui   $t0, 0x8003
    lui   $t1, 0x1000
    ori   $t1, $t1, 0xffff
    sw    $t1, 0($t0)
    sw    $zero, 4($t0)
    # Vectors in RAM from now on (BEV off), interrupts off.
    mtc0  $zero, $12
    nop
    jr    $t0
    nop

    .section .rodata
banner:
    .asciz "kestrix test rom\n"
