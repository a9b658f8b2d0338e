#include "guest.h"

/* Draws through the GP0 port: a fill, flat and Gouraud triangles, a flat
   rectangle, flat and Gouraud lines, and textured primitives from a 15-bit
   texture uploaded through the port, on a 320x240 display at (0, 0). The
   host compares VRAM with a golden image. */

#define GP0 MMIO32(0x1F801810)
#define GP1 MMIO32(0x1F801814)

static u32 xy(int x, int y) { return ((u32)(y & 0xFFFF) << 16) | (u32)(x & 0xFFFF); }

static void gp0(const u32 *w, int n) {
    for (int i = 0; i < n; i++) GP0 = w[i];
}

int main(void) {
    GP1 = 0x00000000u; /* reset */
    GP1 = 0x08000001u; /* 320 wide, 240 lines, 15-bit */
    GP1 = 0x05000000u; /* display origin (0, 0) */
    GP1 = 0x06C60260u; /* horizontal range */
    GP1 = 0x07040010u; /* vertical range: 240 lines */
    GP1 = 0x03000000u; /* display on */

    const u32 env[] = {
        0xE1000600u,                /* draw to display, dither off, page 0 */
        0xE3000000u,                /* drawing area top-left (0, 0) */
        0xE4000000u | (239u << 10) | 319u,
        0xE5000000u,                /* offset (0, 0) */
        0xE6000000u,                /* no mask */
    };
    gp0(env, 5);

    /* Background and a fill that ends on the display's edge. */
    const u32 fills[] = {
        0x02301008u, xy(0, 0), xy(320, 240),
        0x02000040u, xy(16, 16), xy(64, 32),
    };
    gp0(fills, 6);

    /* A 16x16 texture at (640, 0): a checkerboard of red and white with a
       green diagonal. */
    const u32 upload[] = {0xA0000000u, xy(640, 0), xy(16, 16)};
    gp0(upload, 3);
    for (int y = 0; y < 16; y++) {
        for (int x = 0; x < 16; x += 2) {
            u32 px[2];
            for (int k = 0; k < 2; k++) {
                int xx = x + k;
                u32 c = ((xx >> 2) ^ (y >> 2)) & 1 ? 0x7FFFu : 0x001Fu;
                if (xx == y) c = 0x03E0u;
                px[k] = c;
            }
            GP0 = px[0] | (px[1] << 16);
        }
    }

    const u32 prims[] = {
        /* Flat triangle. */
        0x2000C0FFu, xy(100, 20), xy(160, 90), xy(40, 90),
        /* Gouraud triangle. */
        0x300000FFu, xy(180, 20), 0x0000FF00u, xy(300, 40), 0x00FF0000u, xy(220, 110),
        /* Flat rectangle. */
        0x6080FF80u, xy(20, 120), xy(50, 30),
        /* Flat and Gouraud lines. */
        0x40FFFFFFu, xy(10, 200), xy(150, 160),
        0x50FF0000u, xy(10, 230), 0x000000FFu, xy(300, 150),
        /* Textured rectangle, raw, from page 10 (x 640) in 15-bit mode. */
        0xE100010Au,
        0x65808080u, xy(90, 130), 0x00000000u, xy(32, 24),
        /* Textured triangle, raw; the page rides in the second texcoord. */
        0x25808080u, xy(180, 130), 0x00000000u, xy(260, 140), 0x010A000Fu, xy(200, 220), 0x00000F08u,
    };
    gp0(prims, sizeof prims / sizeof prims[0]);
    return 0;
}
