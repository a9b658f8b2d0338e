#include "guest.h"

/* Takes VBlank interrupts through its own exception handler while it works,
   prints through the BIOS character-output call (A0h:3Ch) and recurses to
   some depth. Results, for the host to check:
     irq_results[0]  VBlanks the handler counted (at least 3)
     irq_results[1]  fib(18) = 2584, computed recursively while interrupts run
     irq_results[2]  0x600DF00D once main got past the wait
     irq_results[3]  Cause of the last interrupt, as the handler saw it
   main returns 0. */

volatile u32 vblank_count;
volatile u32 irq_cause;
u32 irq_results[4];

void irq_handler(void);
void bios_putchar(int c);

/* The handler: acknowledge VBlank in I_STAT, count it, return through EPC
   with RFE in the delay slot. Only k0 and k1 are touched. */
__asm__(
    ".set push\n"
    ".set noreorder\n"
    ".set noat\n"
    ".globl irq_handler\n"
    "irq_handler:\n"
    "    mfc0  $k0, $13\n"
    "    lui   $k1, %hi(irq_cause)\n"
    "    sw    $k0, %lo(irq_cause)($k1)\n"
    "    lui   $k0, 0x1f80\n"
    "    addiu $k1, $zero, -2\n"
    "    sw    $k1, 0x1070($k0)\n"
    "    lui   $k0, %hi(vblank_count)\n"
    "    lw    $k1, %lo(vblank_count)($k0)\n"
    "    nop\n"
    "    addiu $k1, $k1, 1\n"
    "    sw    $k1, %lo(vblank_count)($k0)\n"
    "    mfc0  $k0, $14\n"
    "    nop\n"
    "    jr    $k0\n"
    "    rfe\n"
    /* The console call: jump to A0h with the function number in t1. */
    ".globl bios_putchar\n"
    "bios_putchar:\n"
    "    addiu $t2, $zero, 0xa0\n"
    "    jr    $t2\n"
    "    addiu $t1, $zero, 0x3c\n"
    ".set pop\n");

static void install_vectors(void) {
    guest_install_exception_vector(irq_handler);
    /* A0h: the stand-in of the BIOS table returns at once. */
    volatile u32 *a0 = (volatile u32 *)0x800000A0u;
    a0[0] = 0x03E00008u; /* jr ra */
    a0[1] = 0;
}

static void print(const char *s) {
    while (*s) bios_putchar(*s++);
}

static u32 fib(u32 n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

int main(void) {
    install_vectors();
    print("vblank test start\n");
    MMIO32(0x1F801070) = 0;      /* clear pending */
    MMIO32(0x1F801074) = 1;      /* I_MASK: VBlank */
    u32 sr;
    __asm__ volatile("mfc0 %0, $12" : "=r"(sr));
    sr = (sr & ~0x00400000u) | 0x401u; /* vectors in RAM, IEc, IM2 */
    __asm__ volatile("mtc0 %0, $12\n\tnop\n\tnop" ::"r"(sr));

    irq_results[1] = fib(18);
    while (vblank_count < 3) {
    }
    irq_results[2] = 0x600DF00Du;

    __asm__ volatile("mfc0 %0, $12" : "=r"(sr));
    __asm__ volatile("mtc0 %0, $12\n\tnop\n\tnop" ::"r"(sr & ~1u));
    irq_results[0] = vblank_count;
    irq_results[3] = irq_cause;
    print("vblank test done\n");
    return 0;
}
