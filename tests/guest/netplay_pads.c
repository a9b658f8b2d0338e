#include "guest.h"

/* For the two-process netplay runs: at every VBlank (polled in I_STAT,
   interrupts stay off) reads the pads on ports 1 and 2 through the serial
   port and prints "pads <frame> <port 1> <port 2>" in hex through the
   console call B0h:3Dh, whose stand-in ("jr ra") it puts at B0h itself.
   At frame CARD_FRAME it writes one sector of memory card 1 and prints
   "card <frame> <sector> <status>", the status being the card's last reply
   ('G', 47h, when it took the sector). It never ends; the host stops it. */

#define SIO_DATA MMIO8(0x1F801040u)
#define SIO_STAT MMIO16(0x1F801044u)
#define SIO_MODE MMIO16(0x1F801048u)
#define SIO_CTRL MMIO16(0x1F80104Au)
#define SIO_BAUD MMIO16(0x1F80104Eu)

static void putc_b0(int c) {
    register int a0 __asm__("a0") = c;
    __asm__ volatile("li $t1, 0x3d\n\tli $t2, 0xb0\n\tjalr $t2\n\tnop"
                     : "+r"(a0)
                     :
                     : "t1", "t2", "ra", "v0", "v1", "a1", "a2", "a3", "t0", "t3", "t4", "t5", "t6", "t7",
                       "t8", "t9", "memory");
}

static void puthex(u32 v, int digits) {
    for (int i = digits - 1; i >= 0; --i) {
        const u32 d = (v >> (i * 4)) & 15u;
        putc_b0(d < 10 ? '0' + d : 'a' + d - 10);
    }
}

#define CARD_FRAME 0x40u
#define CARD_SECTOR 0x0123u

/* One byte of a selected transfer: sends it, waits for the reply and for the
   device's acknowledge (none comes after the last byte). */
static u8 exchange(u8 byte, u16 select) {
    SIO_DATA = byte;
    u32 spins = 0;
    while (!(SIO_STAT & 2) && spins < 100000u) spins++;
    const u8 got = SIO_DATA;
    spins = 0;
    while (!(I_STAT & 0x80u) && spins < 2000u) spins++;
    I_STAT = ~0x80u;
    SIO_CTRL = (u16)(select | 0x0010);
    return got;
}

/* The byte the test finds at offset i of the written sector. */
static u8 card_byte(u32 i) { return (u8)(0xA5u ^ (i * 7u)); }

/* 81 'W' 00 00 MSB LSB, 128 data bytes, checksum, 00 00 00 on card 1; the
   card's reply to the last byte is its status. */
static u8 write_card_sector(u32 sector) {
    const u16 select = 0x1003;
    const u8 msb = (u8)(sector >> 8), lsb = (u8)sector;
    SIO_MODE = 0x000D;
    SIO_BAUD = 0x0088;
    I_STAT = ~0x80u;
    SIO_CTRL = select;
    exchange(0x81, select);
    exchange('W', select);
    exchange(0x00, select);
    exchange(0x00, select);
    exchange(msb, select);
    exchange(lsb, select);
    u8 sum = (u8)(msb ^ lsb);
    for (u32 i = 0; i < 128; i++) {
        const u8 b = card_byte(i);
        sum ^= b;
        exchange(b, select);
    }
    exchange(sum, select);
    exchange(0x00, select);
    exchange(0x00, select);
    const u8 status = exchange(0x00, select);
    SIO_CTRL = 0;
    return status;
}

static void puts_b0(const char *s) {
    while (*s) putc_b0(*s++);
}

/* 01 42 00 00 00 on the port (0 or 1); the fourth and fifth bytes back are
   the buttons, FFFF when nothing answered. */
static u16 read_pad(u32 port) {
    static const u8 tx[5] = {0x01, 0x42, 0x00, 0x00, 0x00};
    u8 rx[5] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const u16 select = port ? 0x3003 : 0x1003;
    SIO_MODE = 0x000D;
    SIO_BAUD = 0x0088;
    I_STAT = ~0x80u;
    SIO_CTRL = select;
    for (u32 i = 0; i < 5; i++) rx[i] = exchange(tx[i], select);
    SIO_CTRL = 0;
    return (u16)(rx[3] | (rx[4] << 8));
}

int main(void) {
    volatile u32 *b0 = (volatile u32 *)0x800000B0u;
    b0[0] = 0x03E00008u; /* jr ra */
    b0[1] = 0;
    u32 frame = 0;
    for (;;) {
        while (!(I_STAT & 1u)) {
        }
        I_STAT = ~1u;
        const u16 p1 = read_pad(0);
        const u16 p2 = read_pad(1);
        putc_b0('p');
        putc_b0('a');
        putc_b0('d');
        putc_b0('s');
        putc_b0(' ');
        puthex(frame++, 6);
        putc_b0(' ');
        puthex(p1, 4);
        putc_b0(' ');
        puthex(p2, 4);
        putc_b0('\n');
        if (frame - 1 == CARD_FRAME) {
            const u8 status = write_card_sector(CARD_SECTOR);
            puts_b0("card ");
            puthex(frame - 1, 6);
            putc_b0(' ');
            puthex(CARD_SECTOR, 4);
            putc_b0(' ');
            puthex(status, 2);
            putc_b0('\n');
        }
    }
    return 0;
}
