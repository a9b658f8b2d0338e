#include "guest.h"

/* Objects placed by the geometry unit: draw_objects projects one vertex with
   RTPS and a triangle with RTPT, all translated by object_x, keeps the screen
   positions in sxy[] and draws the triangle. With an identity rotation, a
   projection plane at 1000 and every vertex at depth 1000, a screen x is
   160 + vertex x + object_x. The host moves object_x between frames and
   calls draw_objects itself. */

#define GP0 MMIO32(0x1F801810)
#define GP1 MMIO32(0x1F801814)

#define MTC2(v, r) __asm__ volatile("mtc2 %0, $" #r "\n\tnop\n\tnop" ::"r"(v))
#define CTC2(v, r) __asm__ volatile("ctc2 %0, $" #r "\n\tnop\n\tnop" ::"r"(v))
#define MFC2(r) ({ u32 v_; __asm__ volatile("mfc2 %0, $" #r "\n\tnop" : "=r"(v_)); v_; })
#define COP2(cmd) __asm__ volatile("nop\n\tnop\n\tc2 " #cmd "\n\tnop\n\tnop")

volatile int object_x;
volatile u32 sxy[4]; /* RTPS, then the three RTPT vertices */

static u32 xy(int x, int y) { return ((u32)(y & 0xFFFF) << 16) | (u32)(x & 0xFFFF); }

__attribute__((noinline)) void draw_objects(void) {
    CTC2(0x1000, 0); CTC2(0, 1); CTC2(0x1000, 2); CTC2(0, 3); CTC2(0x1000, 4);
    CTC2((u32)object_x, 5); CTC2(0, 6); CTC2(0, 7);
    CTC2(160u << 16, 24);
    CTC2(120u << 16, 25);
    CTC2(1000, 26);

    MTC2(xy(0, -60), 0);
    MTC2(1000, 1);
    COP2(0x0080001); /* RTPS */
    sxy[0] = MFC2(14);

    MTC2(xy(-40, -30), 0); MTC2(1000, 1);
    MTC2(xy(40, -30), 2);  MTC2(1000, 3);
    MTC2(xy(0, 40), 4);    MTC2(1000, 5);
    COP2(0x0080030); /* RTPT */
    sxy[1] = MFC2(12);
    sxy[2] = MFC2(13);
    sxy[3] = MFC2(14);

    GP0 = 0x02000000u;
    GP0 = xy(0, 0);
    GP0 = xy(320, 240);
    GP0 = 0x2000E040u;
    GP0 = sxy[1];
    GP0 = sxy[2];
    GP0 = sxy[3];
}

int main(void) {
    u32 sr;
    __asm__ volatile("mfc0 %0, $12" : "=r"(sr));
    sr |= 0x40000000u; /* COP2 usable */
    __asm__ volatile("mtc0 %0, $12\n\tnop\n\tnop" ::"r"(sr));
    guest_display_320x240();
    draw_objects();
    return 0;
}
