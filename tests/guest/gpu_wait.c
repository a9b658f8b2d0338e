#include "guest.h"

/* A program that feeds the GPU itself and waits on its ready bits, with
   interrupts off. Each frame it uploads a 64x64 tile to VRAM by block DMA
   and waits in GPUSTAT until the GPU takes commands again (bit 26), counting
   its turns; draws rows of rectangles, each after waiting for that bit and
   the last after the DMA-ready bit (28) too; then waits for the VBlank in
   I_STAT, read as a halfword. It never ends; the host stops it. STATE holds
   the frames, the turns of the last upload's wait and the last colour. */

#define GP0 MMIO32(0x1F801810u)
#define GP1 MMIO32(0x1F801814u)
#define GPUSTAT MMIO32(0x1F801814u)
#define I_STAT16 MMIO16(0x1F801070u)
#define STATE ((volatile u32 *)0x80100000u)

#define TILE_WORDS (64 * 64 / 2)

static u32 tile[TILE_WORDS];

static u32 xy(u32 x, u32 y) { return (y << 16) | x; }

static void wait_ready(u32 bits) {
    while ((GPUSTAT & bits) != bits) {
    }
}

int main(void) {
    guest_display_320x240();
    DPCR = DPCR | 0x800u; /* channel 2 on */
    GP1 = 0x04000002u;    /* DMA direction: CPU to GP0 */
    u32 frame = 0, colour = 0x204080u;
    for (;;) {
        for (u32 i = 0; i < TILE_WORDS; i++) tile[i] = (i * 0x00210021u) ^ (frame * 0x04010401u);
        wait_ready(1u << 26);
        GP0 = 0xA0000000u;
        GP0 = xy((frame & 3) * 64, 240);
        GP0 = xy(64, 64);
        BARRIER();
        DMA_MADR(2) = (u32)tile;
        DMA_BCR(2) = (TILE_WORDS / 16) << 16 | 16u;
        DMA_CHCR(2) = 0x01000201u; /* from RAM, in blocks */
        u32 turns = 0;
        while (!(GPUSTAT & (1u << 26))) turns++;
        for (u32 k = 0; k < 48; k++) {
            wait_ready(k == 47 ? (1u << 26) | (1u << 28) : 1u << 26);
            colour = (colour * 33u + k) & 0xFFFFFFu;
            GP0 = 0x60000000u | colour;
            GP0 = xy((k % 12) * 26, (k / 12) * 40 + (frame & 15));
            GP0 = xy(20, 20);
        }
        STATE[0] = ++frame;
        STATE[1] = turns;
        STATE[2] = colour;
        while (!(I_STAT16 & 1u)) {
        }
        I_STAT = ~1u;
    }
    return 0;
}
