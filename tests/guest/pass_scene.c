#include "guest.h"

/* A scene a render pass draws again: draw_scene clears the display and
   draws a triangle placed by camera_x, and counts its frames in RAM and the
   scratchpad. The host changes camera_x inside a pass and calls draw_scene
   itself. */

#define GP0 MMIO32(0x1F801810)
#define GP1 MMIO32(0x1F801814)

volatile int camera_x;
volatile u32 frames_drawn;

static u32 xy(int x, int y) { return ((u32)(y & 0xFFFF) << 16) | (u32)(x & 0xFFFF); }

__attribute__((noinline)) void draw_scene(void) {
    const int x = 100 + camera_x;
    GP0 = 0x02201008u;
    GP0 = xy(0, 0);
    GP0 = xy(320, 240);
    GP0 = 0x2000E040u;
    GP0 = xy(x, 40);
    GP0 = xy(x + 60, 160);
    GP0 = xy(x - 60, 160);
    frames_drawn = frames_drawn + 1;
    MMIO32(0x1F800000u) = frames_drawn;
}

int main(void) {
    guest_display_320x240();
    draw_scene();
    return 0;
}
