#include "guest.h"

/* A whole-machine load, one frame at a time, until the host stops it: the
   GTE transforms a 17x13 height field (RTPT), culls (NCLIP), sorts (AVSZ3)
   and lights (NCDS) it; the triangles go into an ordering table that DMA
   channel 6 clears and channel 2 sends as a linked list (Gouraud, shaded
   textured and CLUT textured, some semi-transparent, and four
   semi-transparent textured quads on top); eight SPU voices loop with
   reverb, one keyed on anew each frame; the MDEC decodes one macroblock row
   (channels 0 and 1) that channel 2 copies into the frame. VBlank interrupts
   come through the program's own handler; each frame waits for the next
   one and then shows what it drew. Everything drawn depends only on the
   frame number, so the picture after a given number of VBlanks is fixed.
   bench_stats[]: frames drawn, frames that missed their VBlank. */

#define MTC2(v, r) __asm__ volatile("mtc2 %0, $" #r "\n\tnop" ::"r"(v))
#define CTC2(v, r) __asm__ volatile("ctc2 %0, $" #r "\n\tnop" ::"r"(v))
#define MFC2(r) ({ u32 v_; __asm__ volatile("mfc2 %0, $" #r "\n\tnop" : "=r"(v_)); v_; })
#define COP2(cmd) __asm__ volatile("nop\n\tc2 " #cmd "\n\tnop")
#define RTPT() COP2(0x0280030)
#define NCLIP() COP2(0x1400006)
#define AVSZ3() COP2(0x158002D)
#define NCDS() COP2(0x0E80413)

#define GP0 MMIO32(0x1F801810u)
#define GP1 MMIO32(0x1F801814u)
#define GPUSTAT MMIO32(0x1F801814u)
#define MDEC0 MMIO32(0x1F801820u)
#define MDEC1 MMIO32(0x1F801824u)
#define SPU(o) MMIO16(0x1F801C00u + (o))

#define GRID_W 17
#define GRID_H 13
#define VERTS (GRID_W * GRID_H)
#define OT_LEN 512
#define PKT_WORDS 12000
#define MB_ROWS 15
#define MB_PER_ROW 20
#define MB_ROW_WORDS 448 /* 20 macroblocks of 42 halfwords, padded to 32-word blocks */

volatile u32 vblank_count;
u32 bench_stats[2];

u32 ot[OT_LEN];
u32 pkt[PKT_WORDS];
u32 *pkt_next;
u32 mb_in[MB_ROWS][MB_ROW_WORDS];
u32 mb_out[MB_PER_ROW * 128];

short vtx[VERTS][4];   /* x, y, z, pad */
short nrm[VERTS][4];
u32 sxy[VERTS];
u32 sz[VERTS];
u32 rgb[VERTS];

void irq_handler(void);

/* Acknowledge VBlank, count it, return through EPC with RFE in the delay
   slot. Only k0 and k1 are touched. */
__asm__(
    ".set push\n"
    ".set noreorder\n"
    ".set noat\n"
    ".globl irq_handler\n"
    "irq_handler:\n"
    "    lui   $k0, 0x1f80\n"
    "    addiu $k1, $zero, -2\n"
    "    sw    $k1, 0x1070($k0)\n"
    "    lui   $k0, %hi(vblank_count)\n"
    "    lw    $k1, %lo(vblank_count)($k0)\n"
    "    nop\n"
    "    addiu $k1, $k1, 1\n"
    "    sw    $k1, %lo(vblank_count)($k0)\n"
    "    mfc0  $k0, $14\n"
    "    nop\n"
    "    jr    $k0\n"
    "    rfe\n"
    ".set pop\n");

/* sin(2 pi i / 64) in 1.3.12. */
static const short sin64[64] = {
    0,     401,   799,   1189,  1567,  1931,  2276,  2598,  2896,  3166,  3406,  3612,  3784,
    3920,  4017,  4076,  4096,  4076,  4017,  3920,  3784,  3612,  3406,  3166,  2896,  2598,
    2276,  1931,  1567,  1189,  799,   401,   0,     -401,  -799,  -1189, -1567, -1931, -2276,
    -2598, -2896, -3166, -3406, -3612, -3784, -3920, -4017, -4076, -4096, -4076, -4017, -3920,
    -3784, -3612, -3406, -3166, -2896, -2598, -2276, -1931, -1567, -1189, -799,  -401,
};
static int isin(u32 i) { return sin64[i & 63]; }
static int icos(u32 i) { return sin64[(i + 16) & 63]; }

static u32 xy(int x, int y) { return ((u32)(y & 0xFFFF) << 16) | (u32)(x & 0xFFFF); }

static void wait_dma(int ch) {
    u32 spins = 0;
    BARRIER();
    while ((DMA_CHCR(ch) & (1u << 24)) && spins < 1000000) spins++;
    BARRIER();
}

static void wait_gpu_ready(void) {
    u32 spins = 0;
    while (!(GPUSTAT & (1u << 26)) && spins < 100000) spins++;
}

/* Copies w x h pixels (w * h even) to VRAM through the port. */
static void upload(int x, int y, int w, int h, const u32 *words) {
    wait_gpu_ready();
    GP0 = 0x01000000u; /* flush the texture cache */
    GP0 = 0xA0000000u;
    GP0 = xy(x, y);
    GP0 = xy(w, h);
    for (int i = 0; i < w * h / 2; i++) GP0 = words[i];
}

/* Textures in page 10 (x 640): 15-bit 64x64 at (640, 0), 8-bit 64x64 at
   (704, 0) (32 halfwords wide), 4-bit 64x64 at (768, 0) (16 wide); CLUTs on
   lines 480 (256 entries) and 481 (16 entries). Every other texel or entry
   carries the blending bit. */
static u32 tex_words[64 * 32];

static void make_textures(void) {
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x += 2) {
            u32 px[2];
            for (int k = 0; k < 2; k++) {
                int xx = x + k;
                u32 r = (u32)(xx >> 1), g = (u32)(y >> 1), b = (u32)((xx ^ y) & 31);
                px[k] = r | g << 5 | b << 10 | (((xx >> 3) ^ (y >> 3)) & 1 ? 0x8000u : 0u);
                if (((xx - 32) * (xx - 32) + (y - 32) * (y - 32)) < 36) px[k] = 0; /* a transparent hole */
            }
            tex_words[y * 32 + x / 2] = px[0] | px[1] << 16;
        }
    upload(640, 0, 64, 64, tex_words);

    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 32; x++) {
            u32 w = 0;
            for (int k = 0; k < 2; k++) {
                int t = (x * 2 + k) * 4 + y * 2;
                w |= (u32)((t ^ (y << 2)) & 0xFF) << (8 * k);
            }
            tex_words[y * 32 + x] = w;
        }
    upload(704, 0, 32, 64, tex_words);

    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 16; x += 2) {
            u32 w = 0;
            for (int n = 0; n < 8; n++) {
                int t = x * 4 + n;
                w |= (u32)(((t >> 2) + (y >> 2)) & 15) << (4 * n);
            }
            tex_words[y * 8 + x / 2] = w;
        }
    upload(768, 0, 16, 64, tex_words);

    for (int i = 0; i < 128; i++) {
        u32 c[2];
        for (int k = 0; k < 2; k++) {
            u32 e = (u32)(2 * i + k);
            c[k] = (e >> 3) | ((255 - e) >> 3) << 5 | ((e * 5) & 31) << 10 | (e & 1 ? 0x8000u : 0u);
            if (e == 0) c[k] = 0;
        }
        tex_words[i] = c[0] | c[1] << 16;
    }
    upload(640, 480, 256, 1, tex_words);
    for (int i = 0; i < 8; i++) {
        u32 c[2];
        for (int k = 0; k < 2; k++) {
            u32 e = (u32)(2 * i + k);
            c[k] = (e * 2) | (31 - e * 2) << 5 | (e * 2) << 10 | (e & 1 ? 0x8000u : 0u);
        }
        tex_words[i] = c[0] | c[1] << 16;
    }
    upload(640, 481, 16, 1, tex_words);
}

#define CLUT8 ((u32)((640 / 16) | (480 << 6)))
#define CLUT4 ((u32)((640 / 16) | (481 << 6)))
/* Texture page words: page x 10, 11, 12; blend mode in bits 5-6. */
#define TPAGE15(m) ((u32)(10 | ((m) << 5) | (2 << 7)))
#define TPAGE8(m) ((u32)(11 | ((m) << 5) | (1 << 7)))
#define TPAGE4(m) ((u32)(12 | ((m) << 5)))

/* ---- GTE: the height field ---------------------------------------------- */

static void make_grid(u32 frame) {
    for (int j = 0; j < GRID_H; j++)
        for (int i = 0; i < GRID_W; i++) {
            short *v = vtx[j * GRID_W + i];
            u32 phase = (u32)(i * 5 + j * 3) + frame;
            int h = isin(phase) >> 5; /* +-128 */
            v[0] = (short)((i - 8) * 64);
            v[1] = (short)((j - 6) * 64);
            v[2] = (short)h;
            /* The normal leans against the slope; close enough for lighting. */
            short *n = nrm[j * GRID_W + i];
            n[0] = (short)(-(icos(phase) * 5) >> 5);
            n[1] = (short)(-(icos(phase) * 3) >> 5);
            n[2] = (short)-3600;
        }
}

static void set_camera(u32 frame) {
    /* Rotation about Y by a swinging angle, then a fixed tilt about X. */
    int a = isin(frame) >> 9; /* -8..8 of 64 */
    int c = icos((u32)a), s = isin((u32)a);
    int tc = icos(3), ts = isin(3);
    int r11 = c, r12 = 0, r13 = s;
    int r21 = (ts * s) >> 12, r22 = tc, r23 = -(ts * c) >> 12;
    int r31 = -(tc * s) >> 12, r32 = ts, r33 = (tc * c) >> 12;
    CTC2((u32)(r11 & 0xFFFF) | (u32)r12 << 16, 0);
    CTC2((u32)(r13 & 0xFFFF) | (u32)r21 << 16, 1);
    CTC2((u32)(r22 & 0xFFFF) | (u32)r23 << 16, 2);
    CTC2((u32)(r31 & 0xFFFF) | (u32)r32 << 16, 3);
    CTC2((u32)r33, 4);
    CTC2(0, 5);
    CTC2(0, 6);
    CTC2(1100, 7);
    CTC2(160u << 16, 24);
    CTC2(120u << 16, 25);
    CTC2(300, 26);
    CTC2((u32)-180, 27); /* depth cue: DQA, DQB */
    CTC2(0x01400000u, 28);
    CTC2(4096 / 12, 29); /* ZSF3: a quarter of the mean depth */

    /* One light swinging with the frame, a blue back colour, grey fog. */
    int lx = isin(frame * 2) >> 1, ly = -2000, lz = -3000;
    CTC2((u32)(lx & 0xFFFF) | (u32)(ly & 0xFFFF) << 16, 8);
    CTC2((u32)(lz & 0xFFFF), 9);
    CTC2(0, 10);
    CTC2(0, 11);
    CTC2(0, 12);
    CTC2(0x300, 13);
    CTC2(0x300, 14);
    CTC2(0x600, 15);
    CTC2(0x1000, 16); /* LR1 */
    CTC2(0, 17);
    CTC2(0x0E00u << 16, 18); /* LG1 */
    CTC2(0, 19);
    CTC2(0x0C00, 20); /* LB1 */
    CTC2(0x800, 21);
    CTC2(0x800, 22);
    CTC2(0x900, 23);
}

static void transform(void) {
    for (int k = 0; k < VERTS; k += 3) {
        int k1 = k + 1 < VERTS ? k + 1 : k, k2 = k + 2 < VERTS ? k + 2 : k;
        MTC2((u32)(vtx[k][0] & 0xFFFF) | (u32)vtx[k][1] << 16, 0);
        MTC2((u32)vtx[k][2], 1);
        MTC2((u32)(vtx[k1][0] & 0xFFFF) | (u32)vtx[k1][1] << 16, 2);
        MTC2((u32)vtx[k1][2], 3);
        MTC2((u32)(vtx[k2][0] & 0xFFFF) | (u32)vtx[k2][1] << 16, 4);
        MTC2((u32)vtx[k2][2], 5);
        RTPT();
        sxy[k] = MFC2(12);
        sz[k] = MFC2(17);
        sxy[k1] = MFC2(13);
        sz[k1] = MFC2(18);
        sxy[k2] = MFC2(14);
        sz[k2] = MFC2(19);
    }
    for (int k = 0; k < VERTS; k++) {
        int ir0 = ((int)sz[k] - 900) * 8;
        MTC2((u32)(ir0 < 0 ? 0 : ir0 > 4096 ? 4096 : ir0), 8);
        MTC2((u32)(nrm[k][0] & 0xFFFF) | (u32)nrm[k][1] << 16, 0);
        MTC2((u32)nrm[k][2], 1);
        MTC2(0x30A0A0A0u | (u32)((k * 37) & 0x3F), 6);
        NCDS();
        rgb[k] = MFC2(22) & 0x00FFFFFFu;
    }
}

/* ---- Ordering table ------------------------------------------------------ */

static void add(u32 *p, u32 words, int z) {
    if (z < 0) z = 0;
    if (z >= OT_LEN) z = OT_LEN - 1;
    p[0] = (words << 24) | (ot[z] & 0x00FFFFFFu);
    ot[z] = (u32)p & 0x00FFFFFFu;
}

static u32 *alloc(u32 words) {
    u32 *p = pkt_next;
    if (p + words + 1 > pkt + PKT_WORDS) return 0;
    pkt_next += words + 1;
    return p;
}

/* One triangle of the grid; kind picks how it is drawn. */
static void emit_tri(int a, int b, int c, u32 kind, int second, u32 frame) {
    MTC2(sxy[a], 12);
    MTC2(sxy[b], 13);
    MTC2(sxy[c], 14);
    NCLIP();
    if ((int)MFC2(24) <= 0) return;
    MTC2(sz[a], 17);
    MTC2(sz[b], 18);
    MTC2(sz[c], 19);
    AVSZ3();
    int z = (int)MFC2(7) - 200;
    u32 mode = (kind + frame / 8) & 3;
    u32 *p;
    /* The cell's two triangles share one 64x64 picture. */
    u32 ta = second ? 63u : 0u, tb = second ? 63u | 63u << 8 : 63u, tc = 63u << 8;
    switch (kind & 7) {
    case 0: case 1: case 2:
        if (!(p = alloc(6))) return;
        p[1] = 0x30000000u | rgb[a] | ((kind & 7) == 2 ? 0x02000000u : 0u);
        p[2] = sxy[a]; p[3] = rgb[b]; p[4] = sxy[b]; p[5] = rgb[c]; p[6] = sxy[c];
        add(p, 6, z);
        break;
    case 3: case 4:
        if (!(p = alloc(9))) return;
        p[1] = 0x34000000u | rgb[a] | ((kind & 7) == 4 ? 0x02000000u : 0u);
        p[2] = sxy[a]; p[3] = ta | CLUT8 << 16;
        p[4] = rgb[b]; p[5] = sxy[b]; p[6] = tb | ((kind & 7) == 4 ? TPAGE15(mode) : TPAGE15(0)) << 16;
        p[7] = rgb[c]; p[8] = sxy[c]; p[9] = tc;
        add(p, 9, z);
        break;
    case 5:
        if (!(p = alloc(7))) return;
        p[1] = 0x26808080u;
        p[2] = sxy[a]; p[3] = ta | CLUT4 << 16;
        p[4] = sxy[b]; p[5] = tb | TPAGE4(mode) << 16;
        p[6] = sxy[c]; p[7] = tc;
        add(p, 7, z);
        break;
    default:
        if (!(p = alloc(9))) return;
        p[1] = 0x36000000u | rgb[a];
        p[2] = sxy[a]; p[3] = ta | CLUT8 << 16;
        p[4] = rgb[b]; p[5] = sxy[b]; p[6] = tb | TPAGE8(mode) << 16;
        p[7] = rgb[c]; p[8] = sxy[c]; p[9] = tc;
        add(p, 9, z);
        break;
    }
}

/* Four textured quads that swing over the field, one per blending mode. */
static void emit_overlays(u32 frame) {
    static const u32 tpage[4] = {TPAGE15(0), TPAGE8(1), TPAGE4(2), TPAGE15(3)};
    static const u32 clut[4] = {0, CLUT8, CLUT4, 0};
    for (int q = 0; q < 4; q++) {
        u32 *p = alloc(9);
        if (!p) return;
        int cx = 60 + q * 66 + (isin(frame + (u32)q * 16) >> 8);
        int cy = 70 + (q & 1) * 80 + (icos(frame * 2 + (u32)q * 8) >> 8);
        int r = 44;
        p[1] = 0x2E808080u; /* quad, textured, semi-transparent, blended */
        p[2] = xy(cx - r, cy - r); p[3] = 0 | clut[q] << 16;
        p[4] = xy(cx + r, cy - r + 10); p[5] = 63 | tpage[q] << 16;
        p[6] = xy(cx - r + 6, cy + r); p[7] = 63u << 8;
        p[8] = xy(cx + r, cy + r); p[9] = 63 | 63u << 8;
        add(p, 9, q);
    }
}

static void emit_environment(int buf) {
    u32 *p = alloc(8);
    if (!p) return;
    int y0 = buf ? 256 : 0;
    p[1] = 0xE1000600u | TPAGE15(0);          /* draw to display, dither on */
    p[2] = 0xE3000000u | (u32)(y0 << 10);
    p[3] = 0xE4000000u | (u32)((y0 + 239) << 10) | 319u;
    p[4] = 0xE5000000u | (u32)(y0 << 11);     /* offset (0, y0) */
    p[5] = 0x02181010u;                       /* clear the frame */
    p[6] = xy(0, y0);
    p[7] = xy(320, 240);
    p[8] = 0xE6000000u;
    add(p, 8, OT_LEN - 1);
}

static void build_frame(u32 frame, int buf) {
    pkt_next = pkt;
    DMA_MADR(6) = (u32)&ot[OT_LEN - 1];
    DMA_BCR(6) = OT_LEN;
    DMA_CHCR(6) = 0x11000002u;
    wait_dma(6);

    make_grid(frame);
    set_camera(frame);
    transform();
    emit_environment(buf);
    for (int j = 0; j < GRID_H - 1; j++)
        for (int i = 0; i < GRID_W - 1; i++) {
            int a = j * GRID_W + i;
            u32 kind = (u32)(i / 2 + j / 2 * 3);
            emit_tri(a, a + 1, a + GRID_W, kind, 0, frame);
            emit_tri(a + 1, a + GRID_W + 1, a + GRID_W, kind + 1, 1, frame);
        }
    emit_overlays(frame);
}

static void draw_frame(void) {
    BARRIER();
    wait_gpu_ready();
    GP1 = 0x04000002u; /* DMA direction: CPU to GP0 */
    DMA_MADR(2) = (u32)&ot[OT_LEN - 1];
    DMA_BCR(2) = 0;
    DMA_CHCR(2) = 0x01000401u;
    wait_dma(2);
}

/* ---- MDEC --------------------------------------------------------------- */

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

static void mdec_words(const u32 *w, int n) {
    for (int i = 0; i < n; i++) MDEC0 = w[i];
}

/* A picture of MB_ROWS x MB_PER_ROW macroblocks: each block a DC level and
   five AC terms, padded per row with end codes to whole DMA blocks. */
static void make_macroblocks(void) {
    u32 quant[33];
    quant[0] = 0x40000001u; /* luma and chroma tables */
    for (int i = 0; i < 32; i++) {
        u32 a = (u32)(2 + (4 * i) / 8), b = (u32)(2 + (4 * i + 2) / 8);
        quant[1 + i] = a | (a + 1) << 8 | b << 16 | (b + 1) << 24;
    }
    mdec_words(quant, 33);
    MDEC0 = 0x60000000u;
    for (int i = 0; i < 32; i++) MDEC0 = (u32)(idct_table[2 * i] & 0xFFFF) | (u32)idct_table[2 * i + 1] << 16;

    for (int row = 0; row < MB_ROWS; row++) {
        unsigned short *h = (unsigned short *)mb_in[row];
        int n = 0;
        for (int mb = 0; mb < MB_PER_ROW; mb++)
            for (int blk = 0; blk < 6; blk++) {
                int dc = blk < 2 ? ((mb * 7 + row * 5 + blk * 40) & 63) - 32 : ((mb * 13 + row * 11) & 255) - 128 + blk * 9;
                h[n++] = (unsigned short)((u32)(4 + (blk & 3)) << 10 | ((u32)dc & 0x3FF));
                for (int k = 0; k < 5; k++) {
                    int level = ((mb * 3 + row + k * 7 + blk) & 31) - 16;
                    h[n++] = (unsigned short)((u32)(k & 1) << 10 | ((u32)level & 0x3FF));
                }
                h[n++] = 0xFE00;
            }
        while (n < MB_ROW_WORDS * 2) h[n++] = 0xFE00;
    }
}

/* Decodes one row into 15-bit pixels and copies it to the bottom of the
   frame being drawn. */
static void decode_row(u32 frame, int buf) {
    MDEC0 = 0x38000000u | MB_ROW_WORDS; /* decode, 15-bit */
    DMA_MADR(0) = (u32)mb_in[frame % MB_ROWS];
    DMA_BCR(0) = (MB_ROW_WORDS / 32) << 16 | 32;
    DMA_CHCR(0) = 0x01000201u;
    wait_dma(0);
    DMA_MADR(1) = (u32)mb_out;
    DMA_BCR(1) = (MB_PER_ROW * 128 / 32) << 16 | 32;
    DMA_CHCR(1) = 0x01000200u;
    wait_dma(1);

    int y = (buf ? 256 : 0) + 220;
    for (int mb = 0; mb < MB_PER_ROW; mb++) {
        wait_gpu_ready();
        GP0 = 0xA0000000u;
        GP0 = xy(mb * 16, y);
        GP0 = xy(16, 16);
        DMA_MADR(2) = (u32)&mb_out[mb * 128];
        DMA_BCR(2) = 8u << 16 | 16;
        DMA_CHCR(2) = 0x01000201u;
        wait_dma(2);
    }
}

/* ---- SPU ---------------------------------------------------------------- */

/* Four looping waveforms of four ADPCM blocks each at 0x1000: saw, square,
   triangle-ish and a noisy one. */
static void make_samples(void) {
    SPU(0x1AA) = 0x8000;
    SPU(0x1A6) = 0x1000 / 8;
    for (int wave = 0; wave < 4; wave++)
        for (int blk = 0; blk < 4; blk++) {
            u32 flags = blk == 0 ? 0x04 : blk == 3 ? 0x03 : 0x00;
            SPU(0x1A8) = (unsigned short)(flags << 8 | 0x04 | (wave == 3 ? 0x10 : 0));
            for (int k = 0; k < 7; k++) {
                u32 w = 0;
                for (int n = 0; n < 4; n++) {
                    int t = blk * 28 + k * 4 + n;
                    int s;
                    if (wave == 0) s = (t & 15) - 8;
                    else if (wave == 1) s = (t & 8) ? 6 : -6;
                    else if (wave == 2) s = (t & 16) ? 7 - (t & 15) : (t & 15) - 8;
                    else s = (t * 5 + blk) & 1 ? 1 : -1;
                    w |= (u32)(s & 15) << (4 * n);
                }
                SPU(0x1A8) = (unsigned short)w;
            }
        }
}

static void voice(int v, u32 pitch) {
    u32 base = (u32)v * 16;
    SPU(base + 0x0) = 0x1800;
    SPU(base + 0x2) = (unsigned short)(0x0C00 + v * 0x100);
    SPU(base + 0x4) = (unsigned short)pitch;
    SPU(base + 0x6) = (unsigned short)((0x1000 + (v & 3) * 0x40) / 8);
    SPU(base + 0x8) = 0x80FF;
    SPU(base + 0xA) = 0x1FC0;
}

static void start_sound(void) {
    make_samples();
    for (int v = 0; v < 8; v++) voice(v, 0x0600 + (u32)v * 0x155);
    static const unsigned short rev[32] = {
        0x007D, 0x005B, 0x6D80, 0x54B8, 0xBED0, 0x0000, 0x0000, 0xBA80, 0x5800, 0x5300, 0x04D6,
        0x0333, 0x03F0, 0x0227, 0x0374, 0x01EF, 0x0334, 0x01B5, 0x0000, 0x0000, 0x0000, 0x0000,
        0x0000, 0x0000, 0x0000, 0x0000, 0x01B4, 0x0136, 0x00B8, 0x005C, 0x8000, 0x8000};
    for (int i = 0; i < 32; i++) SPU(0x1C0 + i * 2) = rev[i];
    SPU(0x1A2) = 0xE000;
    SPU(0x184) = 0x2000;
    SPU(0x186) = 0x2000;
    SPU(0x180) = 0x3FFF;
    SPU(0x182) = 0x3FFF;
    SPU(0x198) = 0x00F0; /* reverb on voices 4-7 */
    SPU(0x1AA) = 0xC080;
    SPU(0x188) = 0x00FF;
}

static void sound_frame(u32 frame) {
    int v = (int)(frame & 7);
    SPU(0x18C) = (unsigned short)(1u << ((v + 4) & 7)); /* key off one */
    SPU(0x004 + v * 16) = (unsigned short)(0x0500 + ((frame * 97) & 0x7FF));
    SPU(0x188) = (unsigned short)(1u << v);              /* key on another */
    (void)SPU(0x19C);                                    /* ENDX: the SPU catches up */
}

/* ---- Main loop ----------------------------------------------------------- */

int main(void) {
    guest_install_exception_vector(irq_handler);
    u32 sr;
    __asm__ volatile("mfc0 %0, $12" : "=r"(sr));
    sr = (sr & ~0x00400000u) | 0x40000401u; /* COP2, vectors in RAM, IEc, IM2 */
    __asm__ volatile("mtc0 %0, $12\n\tnop\n\tnop" ::"r"(sr));

    GP1 = 0x00000000u; /* reset */
    GP1 = 0x08000001u; /* 320 wide, 240 lines, 15-bit */
    GP1 = 0x05000000u;
    GP1 = 0x06C60260u;
    GP1 = 0x07040010u;
    GP1 = 0x03000000u; /* display on */
    DPCR = DPCR | 0x08888888u; /* channels 0, 1, 2, 4 and 6 on */
    DICR = 0;
    MDEC1 = 0x80000000u;
    MDEC1 = 0x60000000u; /* DMA in and out */

    make_textures();
    make_macroblocks();
    start_sound();

    I_STAT = 0;
    I_MASK = 1; /* VBlank */

    /* Start on a VBlank, so the first frame has a whole one. */
    u32 seen = vblank_count;
    while (vblank_count == seen) {
    }
    seen = vblank_count;
    u32 frame = 0;
    for (;;) {
        int buf = (int)(frame & 1);
        build_frame(frame, buf);
        draw_frame();
        decode_row(frame, buf);
        sound_frame(frame);
        bench_stats[0] = ++frame;
        if (vblank_count != seen) bench_stats[1]++;
        while (vblank_count == seen) {
        }
        seen = vblank_count;
        GP1 = 0x05000000u | (buf ? (256u << 10) : 0u); /* show what was drawn */
    }
    return 0;
}
