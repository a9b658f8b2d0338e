#include "guest.h"

/* Waits for each VBlank in a loop that calls a function at every turn (the
   function reads the count the interrupt handler keeps): the idle loop that
   the run skips over through the check at the call's return. */

volatile u32 vblank_count;
u32 call_mark, frames;

void irq_entry(void);

/* Counts a VBlank, acknowledges every interrupt and returns through EPC. */
__asm__(
    ".set push\n"
    ".set noreorder\n"
    ".set noat\n"
    ".globl irq_entry\n"
    "irq_entry:\n"
    "    addiu $sp, $sp, -16\n"
    "    sw    $at, 0($sp)\n"
    "    sw    $v0, 4($sp)\n"
    "    sw    $v1, 8($sp)\n"
    "    lui   $at, 0x1F80\n"
    "    lw    $v0, 0x1070($at)\n"
    "    nop\n"
    "    andi  $v0, $v0, 1\n"
    "    beqz  $v0, 1f\n"
    "    nop\n"
    "    la    $v1, vblank_count\n"
    "    lw    $v0, 0($v1)\n"
    "    nop\n"
    "    addiu $v0, $v0, 1\n"
    "    sw    $v0, 0($v1)\n"
    "1:  sw    $zero, 0x1070($at)\n"
    "    lw    $at, 0($sp)\n"
    "    lw    $v0, 4($sp)\n"
    "    lw    $v1, 8($sp)\n"
    "    addiu $sp, $sp, 16\n"
    "    mfc0  $k0, $14\n"
    "    nop\n"
    "    jr    $k0\n"
    "    rfe\n"
    ".set pop\n");

__attribute__((noinline)) u32 vblanks(void) { return vblank_count; }

int main(void) {
    guest_install_exception_vector(irq_entry);
    u32 sr;
    __asm__ volatile("mfc0 %0, $12" : "=r"(sr));
    sr = (sr & ~0x00400000u) | 0x00000401u; /* vectors in RAM, IEc, IM2 */
    __asm__ volatile("mtc0 %0, $12\n\tnop\n\tnop" ::"r"(sr));
    I_STAT = 0;
    I_MASK = 1;
    call_mark = 0xCA11u;
    for (;;) {
        u32 seen = vblanks();
        while (vblanks() == seen) {
        }
        frames++;
    }
    return 0;
}
