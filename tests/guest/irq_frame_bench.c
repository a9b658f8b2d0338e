#include "guest.h"

/* A whole-machine load of another shape than frame_bench: nothing polls a
   device. Interrupts drive the frame: the handler (a C function behind a
   register-saving stub) counts VBlanks, root counter 2's target interrupts
   and DMA completions. Each frame the main loop builds a list of 480
   sprites (8x8, 16x16 and free-size rectangles from a 4-bit CLUT texture,
   some semi-transparent) into an ordering table and starts DMA channel 2 on
   it without waiting, having first started the MDEC on four macroblocks,
   waited for channel 1's completion interrupt and copied the decoded blocks
   into VRAM through the GP0 port; it retunes sixteen SPU voices and keys two on anew;
   then waits for the next VBlank in a loop that counts its turns down in a
   register. Everything depends only on the frame number.
   bench_stats[]: frames drawn, VBlanks, timer interrupts, DMA interrupts,
   frames that missed their VBlank, the wait loop's counter. */

#define GP0 MMIO32(0x1F801810u)
#define GP1 MMIO32(0x1F801814u)
#define MDEC0 MMIO32(0x1F801820u)
#define MDEC1 MMIO32(0x1F801824u)
#define T2_MODE MMIO32(0x1F801124u)
#define T2_TARGET MMIO32(0x1F801128u)
#define SPU(o) MMIO16(0x1F801C00u + (o))

#define OT_LEN 16
#define SPRITES 480
#define PKT_WORDS (SPRITES * 6 + 64)
#define MBS 4
#define MB_WORDS 64 /* four macroblocks of 6 blocks, padded to 32-word DMA blocks */

volatile u32 vblank_count, timer_count, dma_count, mdec_done;
u32 bench_stats[6];

u32 ot[2][OT_LEN];
u32 pkt[2][PKT_WORDS];
u32 *pkt_next;
u32 mb_in[MB_WORDS * 2];
u32 mb_out[MBS * 128];

void irq_entry(void);

/* Saves what C code may change, calls irq_c, restores and returns through
   EPC with RFE in the delay slot. */
__asm__(
    ".set push\n"
    ".set noreorder\n"
    ".set noat\n"
    ".globl irq_entry\n"
    "irq_entry:\n"
    "    addiu $sp, $sp, -88\n"
    "    sw    $at, 16($sp)\n"
    "    sw    $v0, 20($sp)\n"
    "    sw    $v1, 24($sp)\n"
    "    sw    $a0, 28($sp)\n"
    "    sw    $a1, 32($sp)\n"
    "    sw    $a2, 36($sp)\n"
    "    sw    $a3, 40($sp)\n"
    "    sw    $t0, 44($sp)\n"
    "    sw    $t1, 48($sp)\n"
    "    sw    $t2, 52($sp)\n"
    "    sw    $t3, 56($sp)\n"
    "    sw    $t4, 60($sp)\n"
    "    sw    $t5, 64($sp)\n"
    "    sw    $t6, 68($sp)\n"
    "    sw    $t7, 72($sp)\n"
    "    sw    $t8, 76($sp)\n"
    "    sw    $t9, 80($sp)\n"
    "    sw    $ra, 84($sp)\n"
    "    mfhi  $k0\n"
    "    sw    $k0, 0($sp)\n"
    "    mflo  $k0\n"
    "    jal   irq_c\n"
    "    sw    $k0, 4($sp)\n"
    "    lw    $k0, 0($sp)\n"
    "    nop\n"
    "    mthi  $k0\n"
    "    lw    $k0, 4($sp)\n"
    "    nop\n"
    "    mtlo  $k0\n"
    "    lw    $at, 16($sp)\n"
    "    lw    $v0, 20($sp)\n"
    "    lw    $v1, 24($sp)\n"
    "    lw    $a0, 28($sp)\n"
    "    lw    $a1, 32($sp)\n"
    "    lw    $a2, 36($sp)\n"
    "    lw    $a3, 40($sp)\n"
    "    lw    $t0, 44($sp)\n"
    "    lw    $t1, 48($sp)\n"
    "    lw    $t2, 52($sp)\n"
    "    lw    $t3, 56($sp)\n"
    "    lw    $t4, 60($sp)\n"
    "    lw    $t5, 64($sp)\n"
    "    lw    $t6, 68($sp)\n"
    "    lw    $t7, 72($sp)\n"
    "    lw    $t8, 76($sp)\n"
    "    lw    $t9, 80($sp)\n"
    "    lw    $ra, 84($sp)\n"
    "    addiu $sp, $sp, 88\n"
    "    mfc0  $k0, $14\n"
    "    nop\n"
    "    jr    $k0\n"
    "    rfe\n"
    ".set pop\n");

void irq_c(void) {
    u32 pending = I_STAT & I_MASK;
    if (pending & 1u) vblank_count++;
    if (pending & (1u << 6)) timer_count++;
    if (pending & (1u << 3)) {
        u32 dicr = DICR;
        if (dicr & (1u << 25)) mdec_done = 1; /* channel 1 */
        DICR = dicr;                          /* the flags clear where written 1 */
        dma_count++;
    }
    I_STAT = ~pending;
}

static u32 xy(int x, int y) { return ((u32)(y & 0xFFFF) << 16) | (u32)(x & 0xFFFF); }

/* ---- Textures: a 4-bit 64x64 picture at (640, 0), its CLUT at (640, 480) */

static void make_texture(void) {
    GP0 = 0x01000000u;
    GP0 = 0xA0000000u;
    GP0 = xy(640, 0);
    GP0 = xy(16, 64);
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 16; x += 2) {
            u32 w = 0;
            for (int n = 0; n < 8; n++) {
                int u = x * 4 + n;
                int d = (u - 32) * (u - 32) + (y - 32) * (y - 32);
                u32 c = d < 100 ? 0u : (u32)(((u >> 3) + (y >> 3)) & 15) | 1u;
                w |= c << (4 * n);
            }
            GP0 = w;
        }
    GP0 = 0xA0000000u;
    GP0 = xy(640, 480);
    GP0 = xy(16, 1);
    for (int i = 0; i < 8; i++) {
        u32 c[2];
        for (int k = 0; k < 2; k++) {
            u32 e = (u32)(2 * i + k);
            c[k] = (e * 2) | (31 - e * 2) << 5 | ((e * 5) & 31) << 10 | (e & 1 ? 0x8000u : 0u);
        }
        GP0 = c[0] | c[1] << 16;
    }
}

#define CLUT ((u32)((640 / 16) | (480 << 6)))
#define TPAGE(m) ((u32)(10 | ((m) << 5)))

/* ---- Sprites -------------------------------------------------------------- */

static void add(u32 *o, u32 *p, u32 words, int z) {
    p[0] = (words << 24) | (o[z] & 0x00FFFFFFu);
    o[z] = (u32)p & 0x00FFFFFFu;
}

static u32 *alloc(u32 *base, u32 words) {
    u32 *p = pkt_next;
    if (p + words + 1 > base + PKT_WORDS) return 0;
    pkt_next += words + 1;
    return p;
}

/* Bounces coordinate c (step s per frame) inside 0..span. */
static int bounce(u32 c, int span) {
    int m = (int)(c % (u32)(2 * span));
    return m < span ? m : 2 * span - m;
}

static void build_list(u32 frame, int buf) {
    u32 *o = ot[buf], *base = pkt[buf];
    pkt_next = base;
    for (int i = 0; i < OT_LEN - 1; i++) o[i + 1] = (u32)&o[i] & 0x00FFFFFFu;
    o[0] = 0x00FFFFFFu;
    int y0 = buf ? 256 : 0;
    u32 *p = alloc(base, 8);
    p[1] = 0xE1000200u | TPAGE(0);
    p[2] = 0xE3000000u | (u32)(y0 << 10);
    p[3] = 0xE4000000u | (u32)((y0 + 239) << 10) | 319u;
    p[4] = 0xE5000000u | (u32)(y0 << 11);
    p[5] = 0x02102018u;
    p[6] = xy(0, y0);
    p[7] = xy(320, 240);
    p[8] = 0xE6000000u;
    add(o, p, 8, OT_LEN - 1);
    for (int s = 0; s < SPRITES; s++) {
        u32 k = (u32)s * 2654435761u;
        int x = bounce(frame * (1 + (k >> 29)) + (k >> 7), 300);
        int y = bounce(frame * (1 + ((k >> 26) & 3)) + (k >> 15), 216);
        u32 uv = (u32)((s * 8) & 63) | (u32)((s * 24) & 63) << 8;
        u32 tint = 0x00404040u + ((k >> 4) & 0x3F3F3Fu);
        int z = (int)((k >> 20) % (OT_LEN - 1));
        switch (s & 3) {
        case 0: /* 8x8, opaque */
            if (!(p = alloc(base, 3))) return;
            p[1] = 0x74000000u | tint;
            p[2] = xy(x, y);
            p[3] = uv | CLUT << 16;
            add(o, p, 3, z);
            break;
        case 1: /* 16x16, semi-transparent */
            if (!(p = alloc(base, 3))) return;
            p[1] = 0x7E000000u | tint;
            p[2] = xy(x, y);
            p[3] = uv | CLUT << 16;
            add(o, p, 3, z);
            break;
        default: /* free size, a texture page of its own blending mode first */
            if (!(p = alloc(base, 5))) return;
            p[1] = 0xE1000200u | TPAGE((s >> 2) & 3);
            p[2] = ((s & 3) == 2 ? 0x64000000u : 0x66000000u) | tint;
            p[3] = xy(x, y);
            p[4] = uv | CLUT << 16;
            p[5] = xy(12 + (s & 15), 10 + ((s >> 4) & 15));
            add(o, p, 5, z);
            break;
        }
    }
}

/* Starts the linked list; channel 2's completion comes as an interrupt. */
static void draw_list(int buf) {
    BARRIER();
    GP1 = 0x04000002u;
    DMA_MADR(2) = (u32)&ot[buf][OT_LEN - 1];
    DMA_BCR(2) = 0;
    DMA_CHCR(2) = 0x01000401u;
}

/* ---- MDEC ------------------------------------------------------------------ */

static const short idct_table[64] = {
    23170, 23170,  23170,  23170,  23170,  23170,  23170,  23170,
    32138, 27245,  18204,  6392,   -6392,  -18204, -27245, -32138,
    30273, 12539,  -12539, -30273, -30273, -12539, 12539,  30273,
    27245, -6392,  -32138, -18204, 18204,  32138,  6392,   -27245,
    23170, -23170, -23170, 23170,  23170,  -23170, -23170, 23170,
    18204, -32138, 6392,   27245,  -27245, -6392,  32138,  -18204,
    12539, -30273, 30273,  -12539, -12539, 30273,  -30273, 12539,
    6392,  -18204, 27245,  -32138, 32138,  -27245, 18204,  -6392,
};

static void mdec_setup(void) {
    MDEC1 = 0x80000000u;
    MDEC1 = 0x60000000u; /* DMA in and out */
    MDEC0 = 0x40000001u;
    for (int i = 0; i < 32; i++) {
        u32 a = (u32)(1 + i / 4), b = (u32)(2 + i / 4);
        MDEC0 = a | b << 8 | a << 16 | b << 24;
    }
    MDEC0 = 0x60000000u;
    for (int i = 0; i < 32; i++) MDEC0 = (u32)(idct_table[2 * i] & 0xFFFF) | (u32)idct_table[2 * i + 1] << 16;
}

/* Four macroblocks whose levels move with the frame. */
static void make_blocks(u32 frame) {
    unsigned short *h = (unsigned short *)mb_in;
    int n = 0;
    for (int mb = 0; mb < MBS; mb++)
        for (int blk = 0; blk < 6; blk++) {
            int dc = ((int)(frame * 3) + mb * 40 + blk * 17) % 512 - 256;
            h[n++] = (unsigned short)(8u << 10 | ((u32)dc & 0x3FF));
            for (int k = 0; k < 3; k++) {
                int level = (int)((frame + (u32)(mb * 5 + k * 3 + blk)) & 31) - 16;
                h[n++] = (unsigned short)((u32)(k * 2) << 10 | ((u32)level & 0x3FF));
            }
            h[n++] = 0xFE00;
        }
    while (n < MB_WORDS * 2) h[n++] = 0xFE00;
}

/* Decodes the blocks, waiting for channel 1's interrupt, and copies them
   through the port beside the frame (the last frame's list, which also
   writes GP0, has long ended). */
static void decode_blocks(u32 frame, int buf) {
    make_blocks(frame);
    BARRIER();
    mdec_done = 0;
    MDEC0 = 0x38000000u | MB_WORDS;
    DMA_MADR(0) = (u32)mb_in;
    DMA_BCR(0) = (MB_WORDS / 32) << 16 | 32;
    DMA_CHCR(0) = 0x01000201u;
    DMA_MADR(1) = (u32)mb_out;
    DMA_BCR(1) = (MBS * 128 / 32) << 16 | 32;
    DMA_CHCR(1) = 0x01000200u;
    while (!mdec_done) {
    }
    BARRIER();
    int y = (buf ? 256 : 0) + 8;
    for (int mb = 0; mb < MBS; mb++) {
        GP0 = 0xA0000000u;
        GP0 = xy(336 + mb * 16, y);
        GP0 = xy(16, 16);
        for (int i = 0; i < 128; i++) GP0 = mb_out[mb * 128 + i];
    }
}

/* ---- SPU ------------------------------------------------------------------- */

static void make_samples(void) {
    SPU(0x1AA) = 0x8000;
    SPU(0x1A6) = 0x2000 / 8;
    for (int wave = 0; wave < 2; wave++)
        for (int blk = 0; blk < 8; blk++) {
            u32 flags = blk == 0 ? 0x04 : blk == 7 ? 0x03 : 0x00;
            SPU(0x1A8) = (unsigned short)(flags << 8 | 0x02);
            for (int k = 0; k < 7; k++) {
                u32 w = 0;
                for (int n = 0; n < 4; n++) {
                    int t = blk * 28 + k * 4 + n;
                    int s = wave ? ((t & 31) < 16 ? 5 : -5) : ((t >> 1) & 15) - 8;
                    w |= (u32)(s & 15) << (4 * n);
                }
                SPU(0x1A8) = (unsigned short)w;
            }
        }
}

static void start_sound(void) {
    make_samples();
    for (int v = 0; v < 16; v++) {
        u32 base = (u32)v * 16;
        SPU(base + 0x0) = (unsigned short)(0x0800 + v * 0x40);
        SPU(base + 0x2) = (unsigned short)(0x0800 - v * 0x40);
        SPU(base + 0x4) = (unsigned short)(0x0400 + v * 0x80);
        SPU(base + 0x6) = (unsigned short)((0x2000 + (v & 1) * 0x80) / 8);
        SPU(base + 0x8) = 0x8F0F;
        SPU(base + 0xA) = 0x5FC8;
    }
    SPU(0x180) = 0x3FFF;
    SPU(0x182) = 0x3FFF;
    SPU(0x1AA) = 0xC000;
    SPU(0x188) = 0xFFFF;
}

static void sound_frame(u32 frame) {
    for (int v = 0; v < 16; v++)
        SPU((u32)v * 16 + 0x4) = (unsigned short)(0x0400 + v * 0x80 + ((frame * (u32)(v + 3)) & 0x1FF));
    u32 on = 3u << ((frame * 2) & 15);
    SPU(0x18C) = (unsigned short)(0xC000u >> ((frame * 2) & 15));
    SPU(0x188) = (unsigned short)on;
    (void)SPU(0x19C);
}

/* ---- Main loop ------------------------------------------------------------- */

/* Waits until vblank_count leaves seen, counting the turns down in a
   register: one block that loads, counts and branches back. Returns the
   count. */
static u32 wait_vblank(u32 seen, u32 count) {
    u32 v;
    __asm__ volatile(
        ".set push\n"
        ".set noreorder\n"
        "1: lw    %0, 0(%2)\n"
        "   addiu %1, %1, -1\n"
        "   beq   %0, %3, 1b\n"
        "   nop\n"
        ".set pop\n"
        : "=&r"(v), "+r"(count)
        : "r"(&vblank_count), "r"(seen)
        : "memory");
    return count;
}

int main(void) {
    guest_install_exception_vector(irq_entry);
    u32 sr;
    __asm__ volatile("mfc0 %0, $12" : "=r"(sr));
    sr = (sr & ~0x00400000u) | 0x00000401u; /* vectors in RAM, IEc, IM2 */
    __asm__ volatile("mtc0 %0, $12\n\tnop\n\tnop" ::"r"(sr));

    guest_display_320x240();
    GP1 = 0x06C60260u;
    GP1 = 0x07040010u;
    DPCR = DPCR | 0x00088888u; /* channels 0, 1, 2 and 4 on */
    DICR = 0x00860000u;        /* master enable, channels 1 and 2 */
    make_texture();
    mdec_setup();
    start_sound();
    T2_TARGET = 0x4000u;
    T2_MODE = 0x0258u; /* sysclk/8, reset at the target, repeated interrupt there */

    I_STAT = 0;
    I_MASK = 1u | 1u << 3 | 1u << 6;

    u32 seen = vblank_count, spins = 0x7FFFFFFFu;
    spins = wait_vblank(seen, spins);
    seen = vblank_count;
    u32 frame = 0;
    for (;;) {
        int buf = (int)(frame & 1);
        decode_blocks(frame, buf);
        build_list(frame, buf);
        draw_list(buf);
        sound_frame(frame);
        bench_stats[0] = ++frame;
        if (vblank_count != seen) bench_stats[4]++;
        spins = wait_vblank(seen, spins);
        seen = vblank_count;
        bench_stats[1] = vblank_count;
        bench_stats[2] = timer_count;
        bench_stats[3] = dma_count;
        bench_stats[5] = spins;
        GP1 = 0x05000000u | (buf ? (256u << 10) : 0u);
    }
    return 0;
}
