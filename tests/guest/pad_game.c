#include "guest.h"

/* A small game for the rewind and replay tests. At every VBlank (polled in
   I_STAT, interrupts stay off) it reads the pad on port 1 through the serial
   port, moves a square with the d-pad, changes its colour with the face
   buttons, stirs a random generator with both, scribbles into a table of
   RAM and draws the square, so that what it does follows the input it got.
   It never ends; the host stops it. STATE holds, for the host: x, y, the
   generator, the frames seen and the last buttons read. */

#define SIO_DATA MMIO8(0x1F801040u)
#define SIO_STAT MMIO16(0x1F801044u)
#define SIO_MODE MMIO16(0x1F801048u)
#define SIO_CTRL MMIO16(0x1F80104Au)
#define SIO_BAUD MMIO16(0x1F80104Eu)
#define GP0 MMIO32(0x1F801810u)
#define STATE ((volatile u32 *)0x80100000u)
#define TABLE ((volatile u32 *)0x80110000u)
#define TABLE_WORDS 16384u

/* 01 42 00 00 00; the fourth and fifth bytes back are the buttons. */
static u16 read_pad(void) {
    static const u8 tx[5] = {0x01, 0x42, 0x00, 0x00, 0x00};
    u8 rx[5];
    SIO_MODE = 0x000D;
    SIO_BAUD = 0x0088;
    I_STAT = ~0x80u;
    SIO_CTRL = 0x1003;
    for (u32 i = 0; i < 5; i++) {
        SIO_DATA = tx[i];
        u32 spins = 0;
        while (!(SIO_STAT & 2) && spins < 100000u) spins++;
        rx[i] = SIO_DATA;
        spins = 0;
        while (!(I_STAT & 0x80u) && spins < 2000u) spins++;
        I_STAT = ~0x80u;
        SIO_CTRL = 0x1013;
    }
    SIO_CTRL = 0;
    return (u16)(rx[3] | (rx[4] << 8));
}

static u32 xy(u32 x, u32 y) { return (y << 16) | x; }

int main(void) {
    guest_display_320x240();
    GP0 = 0x02000000u;
    GP0 = xy(0, 0);
    GP0 = xy(320, 240);
    u32 x = 150, y = 110, colour = 0x0000FFu, rng = 1, frame = 0;
    for (;;) {
        while (!(I_STAT & 1u)) {
        }
        I_STAT = ~1u;
        const u16 b = read_pad();
        if (!(b & 0x0010u) && y > 2) y -= 2;
        if (!(b & 0x0040u) && y < 220) y += 2;
        if (!(b & 0x0080u) && x > 2) x -= 2;
        if (!(b & 0x0020u) && x < 300) x += 2;
        if (!(b & 0x4000u)) colour = (colour << 5 | colour >> 19) & 0xFFFFFFu;
        if (!(b & 0x2000u)) colour ^= 0x00FF00u;
        rng = rng * 1103515245u + 12345u + b;
        TABLE[(rng >> 8) % TABLE_WORDS] = rng ^ frame;
        GP0 = 0x60000000u | colour;
        GP0 = xy(x, y);
        GP0 = xy(16, 16);
        STATE[0] = x;
        STATE[1] = y;
        STATE[2] = rng;
        STATE[3] = ++frame;
        STATE[4] = b;
    }
    return 0;
}
