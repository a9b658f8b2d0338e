/* Small helpers for guest test programs. */
#ifndef KX_GUEST_H
#define KX_GUEST_H
typedef unsigned int u32;
typedef unsigned short u16;
typedef unsigned char u8;
#define MMIO32(a) (*(volatile u32 *)(a))
#define MMIO16(a) (*(volatile u16 *)(a))
#define MMIO8(a) (*(volatile u8 *)(a))

#define DMA_MADR(ch) MMIO32(0x1F801080u + 0x10u * (ch))
#define DMA_BCR(ch) MMIO32(0x1F801084u + 0x10u * (ch))
#define DMA_CHCR(ch) MMIO32(0x1F801088u + 0x10u * (ch))
#define DPCR MMIO32(0x1F8010F0u)
#define DICR MMIO32(0x1F8010F4u)
#define I_STAT MMIO32(0x1F801070u)
#define I_MASK MMIO32(0x1F801074u)
/* DMA reads and writes RAM behind the compiler's back. */
#define BARRIER() __asm__ volatile("" ::: "memory")

/* Points the exception vector at 80000080h to handler: lui, addiu, jr k0. */
static inline void guest_install_exception_vector(void (*handler)(void)) {
    u32 h = (u32)handler;
    u32 hi = (h >> 16) + ((h & 0x8000u) ? 1u : 0u);
    volatile u32 *vec = (volatile u32 *)0x80000080u;
    vec[0] = 0x3C1A0000u | hi;            /* lui   k0, hi */
    vec[1] = 0x275A0000u | (h & 0xFFFFu); /* addiu k0, k0, lo */
    vec[2] = 0x03400008u;                 /* jr    k0 */
    vec[3] = 0;
}

/* A 320 x 240 15-bit display drawn to at the origin, the drawing area over
   all of it, no texture window, offset or mask. */
static inline void guest_display_320x240(void) {
    MMIO32(0x1F801814u) = 0x00000000u; /* reset */
    MMIO32(0x1F801814u) = 0x08000001u; /* 320 x 240, 15-bit */
    MMIO32(0x1F801814u) = 0x05000000u; /* display origin (0, 0) */
    MMIO32(0x1F801814u) = 0x03000000u; /* display on */
    MMIO32(0x1F801810u) = 0xE1000600u; /* draw to display, dither off */
    MMIO32(0x1F801810u) = 0xE3000000u; /* drawing area (0, 0) ... */
    MMIO32(0x1F801810u) = 0xE4000000u | (239u << 10) | 319u; /* ... (319, 239) */
    MMIO32(0x1F801810u) = 0xE5000000u; /* no offset */
    MMIO32(0x1F801810u) = 0xE6000000u; /* no mask */
}
#endif
