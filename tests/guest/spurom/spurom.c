/* Uploads a square-wave sample to SPU RAM by DMA and plays it on voice 0,
   set up with 32-bit register stores as compilers emit for paired 16-bit
   registers. The DMA channel is started before DPCR enables it, as some
   programs do. Runs from ROM with the ROM's stack and no data of its own. */
typedef unsigned int u32;
typedef unsigned short u16;
#define MMIO32(a) (*(volatile u32 *)(a))
#define MMIO16(a) (*(volatile u16 *)(a))
#define SPU32(o) MMIO32(0x1F801C00u + (o))
#define SPU16(o) MMIO16(0x1F801C00u + (o))
#define DMA4_MADR MMIO32(0x1F8010C0u)
#define DMA4_BCR MMIO32(0x1F8010C4u)
#define DMA4_CHCR MMIO32(0x1F8010C8u)
#define DPCR MMIO32(0x1F8010F0u)

#define SAMPLE_RAM 0x80010000u
#define SPU_ADDR 0x1000u

static void spin_until_clear(volatile u32 *reg, u32 bits) {
    for (u32 spins = 0; (*reg & bits) && spins < 1000000u; ++spins) {
    }
}

void spu_play(void) {
    /* Two ADPCM blocks, shift 0 and filter 0: 14 samples at 0x7000, 14 at
       -0x8000; the first opens the loop, the second ends it and repeats. */
    volatile u32 *ram = (volatile u32 *)SAMPLE_RAM;
    for (int b = 0; b < 2; ++b) {
        ram[b * 4 + 0] = (b ? 0x0300u : 0x0400u) | 0x77770000u;
        ram[b * 4 + 1] = 0x77777777u;
        ram[b * 4 + 2] = 0x88888877u;
        ram[b * 4 + 3] = 0x88888888u;
    }

    SPU16(0x1AA) = 0x8000;         /* on, muted, transfers stopped */
    SPU16(0x1A6) = SPU_ADDR / 8;   /* transfer address */
    SPU16(0x1AA) = 0x8020;         /* DMA write */
    DMA4_MADR = SAMPLE_RAM & 0x1FFFFFu;
    DMA4_BCR = 0x00010008u;        /* one block of eight words */
    DMA4_CHCR = 0x01000201u;       /* start: from RAM, in blocks */
    DPCR |= 0x00080000u;           /* and only now enable channel 4 */
    spin_until_clear(&DMA4_CHCR, 0x01000000u);
    SPU16(0x1AA) = 0x8000;

    SPU32(0x000) = 0x3FFF3FFFu;                      /* volume left, right */
    SPU32(0x004) = ((SPU_ADDR / 8) << 16) | 0x1000u; /* pitch, start address */
    SPU32(0x008) = 0x1FC000FFu;                      /* envelope */
    SPU32(0x00C) = (SPU_ADDR / 8) << 16;             /* repeat address */
    SPU32(0x180) = 0x3FFF3FFFu;                      /* main volume left, right */
    SPU16(0x1AA) = 0xC000;                           /* on, unmuted */
    SPU32(0x188) = 1u;                               /* key on voice 0 */
}
