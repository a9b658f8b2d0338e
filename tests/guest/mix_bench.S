# A whole-program benchmark of ordinary integer code with no device access:
# register and immediate ALU forms (the trapping adds too, on values that
# cannot overflow), shifts of each kind, multiplies and divides with HI and
# LO read and written, loads and stores of every width and the unaligned
# word pairs, branches of each kind (both ways of the data-dependent ones
# run the same instructions), a jump, a counted inner loop and calls to leaf
# functions by jal and jalr, over a 2 KiB table.
# Every turn runs the same PER_TURN instructions (counted below, each
# branch's delay slot included); after TURNS turns main stores at
# 0x80100000 the instructions its turns ran (TURNS * PER_TURN, what the
# benchmark reads) and the checksum, and returns.
    .set noreorder
    .set noat
    .equ TURNS, 3000000
    # turn body 52, inner loop 4 x 6, second body 22 + its leaf 3,
    # leaf calls 2 x 2 + 7 + 6, loop end 3
    .equ PER_TURN, 52 + 24 + 25 + 17 + 3
    .text
    .globl main
main:
    addiu $sp, $sp, -8
    sw    $ra, 4($sp)
    lui   $s0, %hi(TURNS)
    addiu $s0, $s0, %lo(TURNS)
    lui   $s1, %hi(mix_table)
    addiu $s1, $s1, %lo(mix_table)
    move  $s2, $zero                # checksum
    move  $s3, $zero                # index
turn:
    andi  $t0, $s3, 0x7F8           # 1: a doubleword of the table
    addu  $t1, $s1, $t0             # 2
    lw    $t2, 0($t1)               # 3
    lbu   $t3, 1($t1)               # 4
    lh    $t4, 2($t1)               # 5
    addu  $t5, $s2, $s3             # 6
    xor   $t2, $t2, $t5             # 7
    sll   $t6, $t2, 3               # 8
    srl   $t7, $t2, 5               # 9
    sra   $t8, $t4, 2               # 10
    or    $t6, $t6, $t7             # 11
    subu  $t6, $t6, $t8             # 12
    sllv  $t7, $t3, $s3             # 13
    srlv  $t8, $t6, $t3             # 14
    srav  $t9, $t6, $s3             # 15
    nor   $t7, $t7, $t8             # 16
    and   $t9, $t9, $t7             # 17
    slt   $at, $t9, $t6             # 18
    sltu  $v1, $t7, $t8             # 19
    addu  $t9, $t9, $at             # 20
    slti  $at, $t6, 100             # 21
    sltiu $a0, $t6, 1000            # 22
    xori  $t9, $t9, 0x5A5A          # 23
    ori   $t9, $t9, 0x0101          # 24
    lui   $a1, 0x1234               # 25
    addu  $t9, $t9, $a1             # 26
    addu  $v1, $v1, $a0             # 27
    sw    $t9, 0($t1)               # 28
    sh    $t6, 4($t1)               # 29
    sb    $t3, 7($t1)               # 30
    lhu   $a2, 4($t1)               # 31
    lb    $a3, 7($t1)               # 32
    multu $t9, $t6                  # 33
    addiu $s3, $s3, 8               # 34
    addu  $a2, $a2, $a3             # 35
    mflo  $t0                       # 36
    mfhi  $t5                       # 37
    ori   $t7, $t6, 1               # 38
    divu  $zero, $t0, $t7           # 39
    beq   $t5, $at, 1f              # 40: either way to 1
    subu  $a2, $a2, $v1             # 41
1:  mflo  $t8                       # 42
    mfhi  $t9                       # 43
    mult  $t8, $a2                  # 44
    bltz  $t9, 2f                   # 45
    sra   $t4, $t4, 1               # 46
2:  mflo  $t4                       # 47
    blez  $t4, 3f                   # 48
    addu  $s2, $s2, $t4             # 49
3:  bgez  $a2, 4f                   # 50
    xor   $s2, $s2, $t9             # 51
4:  addiu $v0, $zero, 4             # 52
    # The inner loop: four trips of 6.
5:  lbu   $a0, 8($t1)
    addiu $v0, $v0, -1
    sll   $a0, $a0, 2
    addu  $s2, $s2, $a0
    bgtz  $v0, 5b
    addiu $t1, $t1, 1
    # The second body: 22, and the leaf's 3. $t1 is word-aligned again, so
    # the pairs below load and store across word boundaries.
    lwl   $t0, 6($t1)               # 1
    lwr   $t0, 3($t1)               # 2
    swr   $t0, 11($t1)              # 3
    swl   $t0, 14($t1)              # 4
    addi  $t2, $a0, 12              # 5: $a0 is a byte times 4
    add   $t3, $t3, $t2             # 6
    sub   $t4, $t3, $a0             # 7
    mthi  $t0                       # 8
    mtlo  $t4                       # 9
    mfhi  $t5                       # 10
    mflo  $t6                       # 11
    addu  $s2, $s2, $t5             # 12
    xor   $s2, $s2, $t6             # 13
    bne   $t4, $t2, 6f              # 14: either way to 6
    addu  $s2, $s2, $t4             # 15
6:  j     7f                        # 16
    subu  $s2, $s2, $t3             # 17
    addiu $s2, $s2, 1               # never runs
7:  lui   $t7, %hi(mix_leaf_xor)    # 18
    addiu $t7, $t7, %lo(mix_leaf_xor)  # 19
    jalr  $t7                       # 20
    move  $a0, $s2                  # 21
    addu  $s2, $s2, $v0             # 22
    # Two calls: 2 each, then the leaves' own 7 and 6.
    jal   mix_leaf_div
    move  $a0, $s2
    jal   mix_leaf_sum
    move  $a1, $v0
    # The turn's end: 3.
    addiu $s0, $s0, -1
    bgtz  $s0, turn
    addu  $s2, $s2, $v0
    lui   $t0, 0x8010
    lui   $t1, %hi(TURNS * PER_TURN)
    addiu $t1, $t1, %lo(TURNS * PER_TURN)
    sw    $t1, 0($t0)
    sw    $s2, 4($t0)
    lw    $ra, 4($sp)
    addiu $sp, $sp, 8
    jr    $ra
    move  $v0, $zero

# 7: a signed divide of the checksum by a small odd number.
mix_leaf_div:
    andi  $t0, $a0, 0xFF
    ori   $t0, $t0, 1
    div   $zero, $a0, $t0
    mflo  $v0
    mfhi  $t1
    jr    $ra
    addu  $v0, $v0, $t1

# 6: a word and a halfword of the table, summed with the argument.
mix_leaf_sum:
    lw    $t0, 16($s1)
    lhu   $t1, 20($s1)
    addu  $v0, $a1, $s3
    addu  $v0, $v0, $t0
    jr    $ra
    subu  $v0, $v0, $t1

# 3: the argument folded with itself.
mix_leaf_xor:
    srl   $v0, $a0, 7
    jr    $ra
    xor   $v0, $v0, $a0

    .data
    .balign 8
mix_table:
    .fill 2048 + 64, 1, 0x5B
