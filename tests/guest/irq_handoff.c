#include "guest.h"

/* Timer 0 interrupts falling due at every point of a run of branches, their
   delay slots and plain instructions. For each target the handler logs, in
   handoff_log (three words an entry):
     [0] timer 0's counter as the handler reads it first thing
     [1] EPC
     [2] Cause (bit 31: the interrupted instruction was a delay slot)
   Delivered at the exact boundary, counter − target is the same for every
   entry; handoff_targets holds the targets in order. */

#define ROUNDS 24
u32 handoff_log[ROUNDS * 3 * 2]; /* room for a stray second delivery */
u32 handoff_targets[ROUNDS];
u32 *volatile log_ptr;

void irq_handler(void);
void branch_run(void);

__asm__(
    ".set push\n"
    ".set noreorder\n"
    ".set noat\n"
    ".globl irq_handler\n"
    "irq_handler:\n"
    "    lui   $k0, 0x1f80\n"
    "    lw    $k0, 0x1100($k0)\n"
    "    lui   $k1, %hi(log_ptr)\n"
    "    lw    $k1, %lo(log_ptr)($k1)\n"
    "    nop\n"
    "    sw    $k0, 0($k1)\n"
    "    mfc0  $k0, $14\n"
    "    nop\n"
    "    sw    $k0, 4($k1)\n"
    "    mfc0  $k0, $13\n"
    "    nop\n"
    "    sw    $k0, 8($k1)\n"
    "    addiu $k1, $k1, 12\n"
    "    lui   $k0, %hi(log_ptr)\n"
    "    sw    $k1, %lo(log_ptr)($k0)\n"
    "    lui   $k0, 0x1f80\n"
    "    addiu $k1, $zero, -17\n" /* acknowledge timer 0 (bit 4) */
    "    sw    $k1, 0x1070($k0)\n"
    "    mfc0  $k0, $14\n"
    "    nop\n"
    "    jr    $k0\n"
    "    rfe\n"
    /* Branches whose delay slots do work, between plain instructions. */
    ".globl branch_run\n"
    "branch_run:\n"
    "    .rept 24\n"
    "    beq   $zero, $zero, 1f\n"
    "    addiu $t0, $t0, 1\n"
    "1:  addiu $t1, $t1, 1\n"
    "    bne   $t0, $zero, 2f\n"
    "    addiu $t2, $t2, 1\n"
    "2:\n"
    "    .endr\n"
    "    jr    $ra\n"
    "    nop\n"
    ".set pop\n");

#define TMR0_COUNT MMIO32(0x1F801100u)
#define TMR0_MODE MMIO32(0x1F801104u)
#define TMR0_TARGET MMIO32(0x1F801108u)

int main(void) {
    guest_install_exception_vector(irq_handler);
    log_ptr = handoff_log;
    I_STAT = 0;
    I_MASK = 0x10; /* timer 0 */
    u32 sr;
    __asm__ volatile("mfc0 %0, $12" : "=r"(sr));
    sr = (sr & ~0x00400000u) | 0x401u; /* vectors in RAM, IEc, IM2 */
    __asm__ volatile("mtc0 %0, $12\n\tnop\n\tnop" ::"r"(sr));

    branch_run(); /* into the instruction cache */
    for (u32 k = 0; k < ROUNDS; ++k) {
        const u32 target = 40 + k;
        handoff_targets[k] = target;
        TMR0_TARGET = target;
        TMR0_MODE = 0x10; /* IRQ at target, once; writing resets the counter */
        branch_run();
        TMR0_MODE = 0;
    }

    __asm__ volatile("mtc0 %0, $12\n\tnop\n\tnop" ::"r"(sr & ~1u));
    I_MASK = 0;
    return 0;
}
