#include "guest.h"

/* Writes GP0 from the CPU without reading GPUSTAT, as console programs do:
   a full-screen fill the GPU takes a while over, then five flat triangles in
   a row, more words than the command queue holds. The display mode has the
   PAL bit set. Only at the end does it read GPUSTAT, to let the GPU finish.
   The host reads VRAM back and checks that every triangle was drawn. */

#define GP0 MMIO32(0x1F801810)
#define GP1 MMIO32(0x1F801814)

int main(void) {
    GP1 = 0x00000000u; /* reset */
    GP1 = 0x08000009u; /* 320 wide, PAL, 15-bit */

    const u32 env[] = {
        0xE1000600u,
        0xE3000000u,
        0xE4000000u | (239u << 10) | 319u,
        0xE5000000u,
        0xE6000000u,
    };
    for (int i = 0; i < 5; i++) GP0 = env[i];

    GP0 = 0x02000000u; /* black, 320x240 at (0, 0) */
    GP0 = 0x00000000u;
    GP0 = 0x00F00140u;
    /* Five white triangles, each 16 pixels to the right of the last. */
    for (u32 k = 0; k < 5; k++) {
        GP0 = 0x20FFFFFFu;
        GP0 = 0x00000000u + 16u * k;
        GP0 = 0x00000010u + 16u * k;
        GP0 = 0x00100000u + 16u * k;
    }
    /* The GPU goes on drawing after the last store: wait until it is idle
       before the program ends the run. */
    while (!(GP1 & (1u << 26))) {
    }
    return 0;
}
