#include "guest.h"

/* Clears an ordering table with DMA channel 6, links four packets into it,
   draws it with channel 2 in linked-list mode, and counts interrupt 3 by
   polling I_STAT while it waits on DICR. result[]: interrupts seen, DICR
   after each transfer, the OT head, and the last OT entry (end marker).
   Returns 0 when both transfers raised their interrupt once. */

#define GP1 MMIO32(0x1F801814u)

#define OT_LEN 8

u32 ot[OT_LEN];
u32 result[6];

/* Packets: header word then GP0 words. */
u32 pkt_env[3] = {0, 0xE1000205u, 0xE3000000u};
u32 pkt_area[3] = {0, 0xE407F13Fu, 0xE5000000u};
u32 pkt_fill[4] = {0, 0x02102030u, 0x00100010u, 0x00080008u};
u32 pkt_tri[5] = {0, 0x20405060u, 0x00200020u, 0x00200040u, 0x00400030u};

static void add(u32 *pkt, u32 words, int z) {
    pkt[0] = (words << 24) | (ot[z] & 0x00FFFFFFu);
    ot[z] = (u32)pkt & 0x00FFFFFFu;
}

static u32 irq_count;

/* Waits for the channel to go idle, then takes interrupt 3 if it came. */
static void wait_idle(int ch) {
    u32 spins = 0;
    BARRIER();
    while ((DMA_CHCR(ch) & (1u << 24)) && spins < 100000) spins++;
    for (spins = 0; spins < 1000 && !(I_STAT & 8u); spins++) (void)DICR;
    if (I_STAT & 8u) {
        irq_count++;
        I_STAT = ~8u;
    }
    BARRIER();
}

int main(void) {
    DPCR = DPCR | 0x08000800u; /* channels 2 and 6 on */
    DICR = 0x7F000000u;        /* clear stale flags */
    DICR = 0x00C40000u;        /* master, channels 2 and 6 */
    I_STAT = ~8u;

    DMA_MADR(6) = (u32)&ot[OT_LEN - 1];
    DMA_BCR(6) = OT_LEN;
    DMA_CHCR(6) = 0x11000002u;
    wait_idle(6);
    result[1] = DICR;
    DICR = 0x40C40000u; /* acknowledge channel 6 */

    add(pkt_tri, 4, 1);
    add(pkt_fill, 3, 5);
    add(pkt_area, 2, 7);
    add(pkt_env, 2, 7);

    BARRIER();
    GP1 = 0x04000002u; /* DMA direction: CPU to GP0 */
    DMA_MADR(2) = (u32)&ot[OT_LEN - 1];
    DMA_BCR(2) = 0;
    DMA_CHCR(2) = 0x01000401u;
    wait_idle(2);
    result[2] = DICR;
    DICR = 0x04C40000u;

    result[0] = irq_count;
    result[3] = ot[OT_LEN - 1];
    result[4] = ot[0];
    return irq_count == 2 ? 0 : 1;
}
