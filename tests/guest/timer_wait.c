#include "guest.h"

/* A program that paces itself by root counter 2 rather than by the VBlank:
   the counter runs on the system clock divided by 8 up to a target and back
   to 0, interrupts off, and the program waits for each target in the mode
   register's reached-target flag (bit 11, cleared by the read). At every
   sixteenth target it stirs a generator and draws a square. It never ends;
   the host stops it. STATE holds the targets seen, the generator and the
   turns of the last wait. */

#define GP0 MMIO32(0x1F801810u)
#define T2_MODE MMIO32(0x1F801124u)
#define T2_TARGET MMIO32(0x1F801128u)
#define STATE ((volatile u32 *)0x80100000u)

static u32 xy(u32 x, u32 y) { return (y << 16) | x; }

int main(void) {
    guest_display_320x240();
    T2_TARGET = 5000u;
    T2_MODE = 0x0208u; /* reset at target, clock / 8, no interrupt */
    u32 seen = 0, rng = 7, turns = 0;
    for (;;) {
        turns = 0;
        while (!(T2_MODE & (1u << 11))) turns++;
        ++seen;
        if ((seen & 15u) == 0) {
            rng = rng * 1103515245u + 12345u;
            GP0 = 0x60000000u | (rng >> 8);
            GP0 = xy((rng >> 4) % 300u, (rng >> 12) % 220u);
            GP0 = xy(12, 12);
        }
        STATE[0] = seen;
        STATE[1] = rng;
        STATE[2] = turns;
    }
    return 0;
}
