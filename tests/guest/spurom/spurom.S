# A ROM that plays a sound, run as the BIOS: sets a stack, plays (spurom.c)
# and parks, so the sound keeps playing for as long as the run lasts.
    .set noreorder
    .section .text.reset, "ax"
    .globl _reset
_reset:
    lui   $sp, 0x801f
    ori   $sp, $sp, 0xfff0
    mtc0  $zero, $12
    jal   spu_play
    nop
1:  b     1b
    nop
