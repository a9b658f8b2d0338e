#include "guest.h"

/* A program that talks to the CD-ROM drive by polling, interrupts off, as a
   loader without a kernel does. Each frame it sends GetStat and waits in the
   drive's status register until the command is taken (busy bit 7 clear),
   then in the interrupt flag register until the answer's interrupt shows,
   reads the answer once the response bit (5) is up, acknowledges it and
   waits for the VBlank in I_STAT. It never ends; the host stops it. STATE
   holds the frames, the last status byte, the last interrupt flags and the
   turns of the last wait for the answer. */

#define CD_INDEX MMIO8(0x1F801800u)
#define CD_STAT MMIO8(0x1F801800u)
#define CD_REG1 MMIO8(0x1F801801u)
#define CD_REG2 MMIO8(0x1F801802u)
#define CD_REG3 MMIO8(0x1F801803u)
#define STATE ((volatile u32 *)0x80100000u)

int main(void) {
    CD_INDEX = 1;
    CD_REG3 = 0x1Fu; /* acknowledge what a previous owner left */
    CD_REG2 = 0x1Fu; /* every interrupt enabled in the drive */
    u32 frame = 0;
    for (;;) {
        CD_INDEX = 0;
        CD_REG1 = 0x01u; /* GetStat */
        while (CD_STAT & 0x80u) {
        }
        CD_INDEX = 1;
        u32 turns = 0, flags;
        while (!((flags = CD_REG3) & 7u) && turns < 1000000u) turns++;
        while (!(CD_STAT & 0x20u) && turns < 2000000u) turns++;
        const u32 status = CD_REG1;
        CD_REG3 = 0x1Fu;
        STATE[0] = ++frame;
        STATE[1] = status;
        STATE[2] = flags & 7u;
        STATE[3] = turns;
        while (!(I_STAT & 1u)) {
        }
        I_STAT = ~1u;
    }
    return 0;
}
