# Entry of guest test programs: clear .bss, call main, then park on BREAK so
# the host sees where the program ended; main's result stays in v0.
    .set noreorder
    .section .text.start, "ax"
    .globl _start
_start:
    la    $t0, __bss_start
    la    $t1, __bss_end
1:  beq   $t0, $t1, 2f
    nop
    sw    $zero, 0($t0)
    b     1b
    addiu $t0, $t0, 4
2:  jal   main
    nop
    .globl _guest_exit
_guest_exit:
    break 0x3ff
    b     _guest_exit
    nop
