#include "guest.h"

/* Clears an ordering table with DMA channel 6, links a drawing environment
   into its first slot, a world triangle and a world rectangle into middle
   slots and three 16 x 16 HUD rectangles into its last slot, and draws it
   with channel 2 in linked-list mode. Returns 0 when both transfers ended. */

#define GP1 MMIO32(0x1F801814u)

#define OT_LEN 8

u32 ot[OT_LEN];

u32 pkt_env[4] = {0, 0xE3000000u, 0xE403BD3Fu, 0xE5000000u};
u32 pkt_tri[5] = {0, 0x200000FFu, 0x00140122u, 0x0014014Au, 0x003C0122u};
u32 pkt_world_rect[4] = {0, 0x6000FF00u, 0x0028012Cu, 0x00100010u};
u32 pkt_hud[3][4] = {
    {0, 0x60FF0000u, 0x00C80014u, 0x00100010u},
    {0, 0x60FF0000u, 0x00C80098u, 0x00100010u},
    {0, 0x60FF0000u, 0x00C80122u, 0x00100010u},
};

static void add(u32 *pkt, u32 words, int z) {
    pkt[0] = (words << 24) | (ot[z] & 0x00FFFFFFu);
    ot[z] = (u32)pkt & 0x00FFFFFFu;
}

static int wait_idle(int ch) {
    u32 spins = 0;
    BARRIER();
    while ((DMA_CHCR(ch) & (1u << 24)) && spins < 100000) spins++;
    BARRIER();
    return spins < 100000;
}

int main(void) {
    int i, ok;
    DPCR = DPCR | 0x08000800u; /* channels 2 and 6 on */

    DMA_MADR(6) = (u32)&ot[OT_LEN - 1];
    DMA_BCR(6) = OT_LEN;
    DMA_CHCR(6) = 0x11000002u;
    ok = wait_idle(6);

    add(pkt_env, 3, 7);
    add(pkt_tri, 4, 5);
    add(pkt_world_rect, 3, 3);
    for (i = 0; i < 3; i++) add(pkt_hud[i], 3, 0);

    BARRIER();
    GP1 = 0x04000002u; /* DMA direction: CPU to GP0 */
    DMA_MADR(2) = (u32)&ot[OT_LEN - 1];
    DMA_BCR(2) = 0;
    DMA_CHCR(2) = 0x01000401u;
    ok = wait_idle(2) && ok;
    return ok ? 0 : 1;
}
