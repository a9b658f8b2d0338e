#include "guest.h"

/* Vertex-like data flow for precision tracking: projections, COP2 moves,
   loads and stores of every width, ALU, shifts, multiply and divide, and the
   scratchpad. The results must not depend on whether tracking runs; main
   returns a checksum of everything it computed. */

#define MTC2(v, r) __asm__ volatile("mtc2 %0, $" #r "\n\tnop\n\tnop" ::"r"(v))
#define CTC2(v, r) __asm__ volatile("ctc2 %0, $" #r "\n\tnop\n\tnop" ::"r"(v))
#define MFC2(r) ({ u32 v_; __asm__ volatile("mfc2 %0, $" #r "\n\tnop" : "=r"(v_)); v_; })
#define CFC2(r) ({ u32 v_; __asm__ volatile("cfc2 %0, $" #r "\n\tnop" : "=r"(v_)); v_; })
#define COP2(cmd) __asm__ volatile("nop\n\tnop\n\tc2 " #cmd "\n\tnop\n\tnop")
#define SWC2(r, p) __asm__ volatile("swc2 $" #r ", 0(%0)" ::"r"(p) : "memory")
#define LWC2(r, p) __asm__ volatile("lwc2 $" #r ", 0(%0)\n\tnop\n\tnop" ::"r"(p) : "memory")

u32 screen[64];
u16 halves[64];
u8 bytes[64];
u32 results[32];

static u32 mix(u32 h, u32 v) { return (h ^ v) * 16777619u; }

int main(void) {
    u32 sr, h = 2166136261u;
    volatile u32 *scratchpad = (volatile u32 *)0x1F800000u;
    __asm__ volatile("mfc0 %0, $12" : "=r"(sr));
    sr |= 0x40000000u;
    __asm__ volatile("mtc0 %0, $12\n\tnop\n\tnop" ::"r"(sr));

    /* A camera with a small rotation, H and offsets. */
    CTC2(0x0FFF, 0); CTC2(0x0100, 1); CTC2(0x0FFF, 2); CTC2(0x00F0, 3); CTC2(0x0FF0, 4);
    CTC2(7, 5); CTC2(-3, 6); CTC2(900, 7);
    CTC2(160 << 16, 24); CTC2(120 << 16, 25); CTC2(300, 26); CTC2(0x155, 27); CTC2(0x100, 28);

    for (int i = 0; i < 24; i++) {
        int x = (i * 37) % 300 - 150, y = (i * 53) % 200 - 100, z = 40 + i * 7;
        MTC2(((u32)(y & 0xFFFF) << 16) | (u32)(x & 0xFFFF), 0);
        MTC2(z, 1);
        COP2(0x0180001); /* RTPS */
        SWC2(14, &screen[i]);
        u32 sxy = MFC2(14);
        /* Move the word around as games do: registers, halves, bytes, scratchpad. */
        u32 moved = sxy + 8;
        halves[i] = (u16)moved;
        halves[i + 32] = (u16)(moved >> 16);
        bytes[i] = (u8)sxy;
        scratchpad[i] = sxy | 0x08000000u;
        u32 back = ((u32)halves[i + 32] << 16) | halves[i];
        int sx = (short)(back & 0xFFFF), sy = (short)(back >> 16);
        int prod = sx * 3, quot = sy / 3;
        results[i & 31] ^= (u32)(prod + quot) ^ (back << 3) ^ (back >> 5) ^ ((u32)(int)sy >> 16);
        h = mix(h, sxy);
        h = mix(h, back);
        h = mix(h, scratchpad[i]);
    }

    /* Triples through LWC2 and NCLIP, then the FIFO read back. */
    for (int i = 0; i + 2 < 24; i += 3) {
        LWC2(12, &screen[i]);
        LWC2(13, &screen[i + 1]);
        LWC2(14, &screen[i + 2]);
        COP2(0x1400006); /* NCLIP */
        h = mix(h, MFC2(24));
        h = mix(h, MFC2(12) ^ MFC2(13) ^ MFC2(15));
        h = mix(h, CFC2(31));
    }

    /* Partial-word stores and loads over the projected words. */
    for (int i = 0; i < 16; i++) {
        u32 w;
        __asm__ volatile("lwl %0, 3(%1)\n\tlwr %0, 0(%1)\n\tnop" : "=&r"(w) : "r"(&screen[i]));
        __asm__ volatile("swl %0, 1(%1)\n\tswr %0, 2(%1)" ::"r"(w ^ 0x55u), "r"(&screen[i + 32]) : "memory");
        h = mix(h, w);
        h = mix(h, screen[i + 32]);
        h = mix(h, bytes[i]);
    }
    for (int i = 0; i < 32; i++) h = mix(h, results[i]);
    for (int i = 0; i < 24; i++) h = mix(h, screen[i]);
    return (int)h;
}
