#include "guest.h"

/* Projects a triangle with RTPT, stores the three screen words into a GP0
   packet with SWC2 and sends the packet by linked-list DMA. The host checks
   that the GPU received the projected sub-pixel positions. */

#define CTC2(v, r) __asm__ volatile("ctc2 %0, $" #r "\n\tnop\n\tnop" ::"r"(v))
#define MTC2(v, r) __asm__ volatile("mtc2 %0, $" #r "\n\tnop\n\tnop" ::"r"(v))
#define COP2(cmd) __asm__ volatile("nop\n\tnop\n\tc2 " #cmd "\n\tnop\n\tnop")
#define SWC2(r, p) __asm__ volatile("swc2 $" #r ", 0(%0)" ::"r"(p) : "memory")

#define GP1 MMIO32(0x1F801814u)

static u32 xy(int x, int y) { return ((u32)(y & 0xFFFF) << 16) | (u32)(x & 0xFFFF); }

u32 env[3] = {0x02FFFFFFu, 0xE3000000u, 0xE4000000u | (239u << 10) | 319u};
u32 tri[5];

static void wait_idle(void) {
    u32 spins = 0;
    BARRIER();
    while ((DMA_CHCR(2) & (1u << 24)) && spins < 100000) spins++;
    BARRIER();
}

int main(void) {
    u32 sr;
    __asm__ volatile("mfc0 %0, $12" : "=r"(sr));
    sr |= 0x40000000u;
    __asm__ volatile("mtc0 %0, $12\n\tnop\n\tnop" ::"r"(sr));

    /* Identity rotation, no translation, H 200, screen centre (160, 120). */
    CTC2(0x1000, 0); CTC2(0, 1); CTC2(0x1000, 2); CTC2(0, 3); CTC2(0x1000, 4);
    CTC2(0, 5); CTC2(0, 6); CTC2(0, 7);
    CTC2(160 << 16, 24); CTC2(120 << 16, 25); CTC2(200, 26);

    /* Fractions below half a pixel, as the default tolerance wants. */
    MTC2(xy(101, 52), 0); MTC2(1000, 1);
    MTC2(xy(-99, 51), 2); MTC2(1000, 3);
    MTC2(xy(11, -148), 4); MTC2(1000, 5);
    COP2(0x0280030); /* RTPT */

    tri[0] = 0x00FFFFFFu;  /* end of the list */
    tri[1] = 0x2000FF00u;  /* flat triangle */
    SWC2(12, &tri[2]);
    SWC2(13, &tri[3]);
    SWC2(14, &tri[4]);
    tri[0] = (4u << 24) | 0x00FFFFFFu;
    env[0] = (2u << 24) | ((u32)tri & 0x00FFFFFFu);

    DPCR = DPCR | 0x00000800u;
    GP1 = 0x04000002u; /* DMA direction: CPU to GP0 */
    DMA_MADR(2) = (u32)env;
    DMA_BCR(2) = 0;
    DMA_CHCR(2) = 0x01000401u;
    wait_idle();
    return 0;
}
