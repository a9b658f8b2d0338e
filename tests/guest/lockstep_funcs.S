# Guest functions that the lockstep verifier tests replay in the interpreter
# while the fixture library tests/exec/fixtures/lockstep_fixture.c does their
# work as compiled code would, with one planted fault. The tests call each
# function on its own; main only keeps the program whole.
    .set noreorder
    .set noat
    .text
    .globl main
main:
    jr    $ra
    move  $v0, $zero

# mix(a0 = src, a1 = dst): dst[0] = src[0] + src[1]; hi:lo = their product;
# v0 = their xor.
    .balign 16
    .globl lk_mix
lk_mix:
    lw    $t0, 0($a0)
    lw    $t1, 4($a0)
    nop
    addu  $t2, $t0, $t1
    sw    $t2, 0($a1)
    multu $t0, $t1
    jr    $ra
    xor   $v0, $t0, $t1

# sum(a0 = src, a1 = n > 0, a2 = dst): dst[0] = v0 = src[0] + ... + src[n-1].
    .balign 16
    .globl lk_sum
lk_sum:
    move  $v0, $zero
1:  lw    $t0, 0($a0)
    addiu $a1, $a1, -1
    addiu $a0, $a0, 4
    bnez  $a1, 1b
    addu  $v0, $v0, $t0
    sw    $v0, 0($a2)
    jr    $ra
    nop

# spin(a0 = n > 0): counts a0 down to 0 without touching memory; v0 = 0.
    .balign 16
    .globl lk_spin
lk_spin:
1:  addiu $a0, $a0, -1
    bnez  $a0, 1b
    nop
    jr    $ra
    move  $v0, $a0

# bad(a0): a word no R3000A instruction uses, on the path a0 != 0; v0 = a0.
    .balign 16
    .globl lk_bad
lk_bad:
    beqz  $a0, 1f
    nop
    .word 0xFC000000
1:  jr    $ra
    move  $v0, $a0
