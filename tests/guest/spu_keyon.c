#include "guest.h"

/* Keys on an SPU voice over two blocks (a silent one, then an end block
   without repeat), with the SPU IRQ address on the end block, and polls
   ENDX and interrupt 9. result[]: ENDX bit, IRQ pending, SPUSTAT IRQ flag,
   polls spent waiting for ENDX. Returns 0 when all three were seen. */

#define SPU(o) MMIO16(0x1F801C00u + (o))
#define I_STAT MMIO32(0x1F801070u)

u32 result[4];

int main(void) {
    SPU(0x1AA) = 0x8000; /* enabled, IRQ off */
    SPU(0x1A6) = 0x1000 / 8;
    for (int i = 0; i < 8; i++) SPU(0x1A8) = 0; /* block at 0x1000: no flags */
    SPU(0x1A8) = 0x0100;                        /* block at 0x1010: end, no repeat */
    for (int i = 1; i < 8; i++) SPU(0x1A8) = 0;

    SPU(0x000) = 0x3FFF;
    SPU(0x002) = 0x3FFF;
    SPU(0x004) = 0x1000;       /* one sample per frame */
    SPU(0x006) = 0x1000 / 8;   /* start */
    SPU(0x008) = 0x00FF;
    SPU(0x00A) = 0x1FC0;
    SPU(0x00E) = 0x1000 / 8;   /* repeat */
    SPU(0x1A4) = 0x1010 / 8;   /* IRQ on the end block's fetch */
    I_STAT = ~(1u << 9);
    SPU(0x1AA) = 0x8040;

    SPU(0x188) = 1; /* key on voice 0 */
    u32 spins = 0;
    while (!(SPU(0x19C) & 1) && spins < 1000000) spins++;
    result[0] = SPU(0x19C) & 1;
    result[3] = spins;
    spins = 0;
    while (!(I_STAT & (1u << 9)) && spins < 1000000) spins++;
    result[1] = (I_STAT >> 9) & 1;
    result[2] = (SPU(0x1AE) >> 6) & 1;
    SPU(0x1AA) = 0x8000; /* acknowledge */
    I_STAT = ~(1u << 9);
    return (result[0] && result[1] && result[2]) ? 0 : 1;
}
