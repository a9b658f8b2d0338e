#include "guest.h"

/* Draws flipped sprites through the GP0 port: an 8x2 15-bit texture at
   (512, 0), rows of distinct colours, read back by the host from VRAM. Bits
   12 and 13 of the draw mode flip textured rectangles of every size. */

#define GP0 MMIO32(0x1F801810)
#define GP1 MMIO32(0x1F801814)

static void gp0(const u32 *w, int n) {
    for (int i = 0; i < n; i++) GP0 = w[i];
}

int main(void) {
    GP1 = 0x00000000u; /* reset */

    const u32 env[] = {
        0xE3000000u,                /* drawing area (0, 0) to (63, 63) */
        0xE4000000u | (63u << 10) | 63u,
        0xE5000000u,                /* offset (0, 0) */
        0xE6000000u,                /* no mask */
    };
    gp0(env, 4);

    /* Row 0 red 1 to 8, row 1 green 1 to 8. */
    const u32 upload[] = {0xA0000000u, 0x00000200u, 0x00020008u};
    gp0(upload, 3);
    for (u32 k = 1; k <= 8; k += 2) GP0 = k | (k + 1) << 16;
    for (u32 k = 1; k <= 8; k += 2) GP0 = k << 5 | (k + 1) << 21;
    /* Texels 254 and 255 of row 0: blue 20 and 21, for a row that wraps. */
    const u32 tail[] = {0xA0000000u, 0x000002FEu, 0x00010002u, 20u << 10 | 21u << 26};
    gp0(tail, 4);

    const u32 prims[] = {
        /* 15-bit page at x 512, horizontal flip: 4x1 from u 3. */
        0xE1001108u,
        0x65808080u, 0x00000000u, 0x00000003u, 0x00010004u,
        /* Vertical flip: 4x2 from v 1. */
        0xE1002108u,
        0x65808080u, 0x00040000u, 0x00000100u, 0x00020004u,
        /* Both flips on an 8x8 sprite from (7, 1). */
        0xE1003108u,
        0x75808080u, 0x00000010u, 0x00000107u,
        /* No flip: 4x1 from u 3. */
        0xE1000108u,
        0x65808080u, 0x00080000u, 0x00000003u, 0x00010004u,
        /* Horizontal flip from an even u: the row starts at u | 1, so 4x1
           from u 2 reads 3, 2, 1, 0, and from u 0 reads 1, 0, 255, 254. */
        0xE1001108u,
        0x65808080u, 0x000C0000u, 0x00000002u, 0x00010004u,
        0x65808080u, 0x000E0000u, 0x00000000u, 0x00010004u,
    };
    gp0(prims, sizeof prims / sizeof prims[0]);
    return 0;
}
