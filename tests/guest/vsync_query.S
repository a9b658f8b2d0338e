# A VSync query routine laid out as load acceleration expects it, and a
# caller that polls it once with a0 = -1. Its variables sit at 0x80090100:
# the GPUSTAT pointer, the timer 1 pointer, the cached timer word and the
# VSync counter; the test fills them.
    .set noreorder
    .set noat
    .text
    .globl main
main:
    addiu $sp, $sp, -24
    sw    $ra, 20($sp)
    li    $s0, 0x5A5A0000
    li    $s1, 0x0000A5A5
    jal   vsync_query
    addiu $a0, $zero, -1
    .globl after_query
after_query:
    lw    $ra, 20($sp)
    addiu $sp, $sp, 24
    jr    $ra
    nop

    .balign 16
    .globl vsync_query
vsync_query:
    lui   $v0, 0x8009
    lw    $v0, 0x100($v0)       # GPUSTAT pointer
    lui   $v1, 0x8009
    lw    $v1, 0x104($v1)       # timer 1 pointer
    addiu $sp, $sp, -32
    sw    $ra, 24($sp)
    sw    $s1, 20($sp)
    sw    $s0, 16($sp)
    lw    $s0, 0($v0)           # GPUSTAT
    lw    $v0, 0($v1)           # timer 1
    lui   $v1, 0x8009
    lw    $v1, 0x108($v1)       # cached timer word
    nop
    subu  $v0, $v0, $v1
    bgez  $a0, other_mode
    andi  $s1, $v0, 0xFFFF
    lui   $v0, 0x8009
    lw    $v0, 0x10C($v0)       # VSync counter
    b     epilogue
    nop
other_mode:                     # a0 >= 0: not emulated natively
    b     epilogue
    move  $v0, $zero
    .balign 16
    .space 0xD0                 # epilogue at +0x130
epilogue:
    lw    $ra, 24($sp)
    lw    $s1, 20($sp)
    lw    $s0, 16($sp)
    addiu $sp, $sp, 32
    jr    $ra
    nop
