/* The test ROM's boot work before the shell entry: when a disc is in the
   drive, read its volume descriptor (LBA 16) through the CD-ROM registers
   and print what it holds; then draw a known picture, read three of its
   pixels back through the GPU and print them. Everything runs with the ROM's
   stack and no writable data of its own. */
typedef unsigned int u32;
typedef unsigned short u16;
typedef unsigned char u8;
#define MMIO32(a) (*(volatile u32 *)(a))
#define MMIO8(a) (*(volatile u8 *)(a))
#define CD(o) MMIO8(0x1F801800u + (o))
#define I_STAT MMIO32(0x1F801070u)
#define GP0 MMIO32(0x1F801810u)
#define GP1 MMIO32(0x1F801814u)
#define GPUREAD MMIO32(0x1F801810u)
#define GPUSTAT MMIO32(0x1F801814u)

static void putc_b0(int c) {
    register int a0 __asm__("a0") = c;
    __asm__ volatile("li $t1, 0x3d\n\tli $t2, 0xb0\n\tjalr $t2\n\tnop"
                     : "+r"(a0)
                     :
                     : "t1", "t2", "ra", "v0", "v1", "a1", "a2", "a3", "t0", "t3", "t4", "t5", "t6", "t7",
                       "t8", "t9", "memory");
}

static void puts_b0(const char *s) {
    while (*s) putc_b0(*s++);
}

static void puthex(u32 v, int digits) {
    for (int i = digits - 1; i >= 0; --i) {
        const u32 d = (v >> (i * 4)) & 15u;
        putc_b0(d < 10 ? '0' + d : 'A' + d - 10);
    }
}

/* Waits for a CD-ROM interrupt; its type, or 0 when none came. */
static u32 cd_wait(void) {
    u32 spins = 0;
    while (!(I_STAT & 4u)) {
        if (++spins > 4000000u) return 0;
    }
    I_STAT = ~4u;
    CD(0) = 1;
    const u32 type = CD(3) & 7u;
    CD(0) = 0;
    return type;
}

static void cd_ack(void) {
    CD(0) = 1;
    CD(3) = 0x07;
    CD(0) = 0;
}

/* Drains the response; returns its first byte. */
static u32 cd_response(void) {
    u32 first = 0, n = 0;
    while (CD(0) & 0x20) {
        const u32 b = CD(1);
        if (n++ == 0) first = b;
    }
    return first;
}

static u32 cd_command(u32 cmd) {
    CD(0) = 0;
    CD(1) = cmd;
    const u32 type = cd_wait();
    cd_response();
    cd_ack();
    return type;
}

static void read_volume_descriptor(void) {
    I_STAT = ~4u;
    CD(0) = 1;
    CD(2) = 0x1F;
    CD(0) = 0;

    CD(1) = 0x01; /* get status */
    if (cd_wait() != 3) return;
    const u32 stat = cd_response();
    cd_ack();
    if (!(stat & 0x02) || (stat & 0x10)) {
        puts_b0("cd: no disc\n");
        return;
    }

    CD(0) = 0;
    CD(2) = 0x80; /* double speed, 2048-byte sectors */
    cd_command(0x0E);
    CD(2) = 0x00; /* 00:02:16, LBA 16 */
    CD(2) = 0x02;
    CD(2) = 0x16;
    cd_command(0x02);
    CD(1) = 0x06; /* read */
    if (cd_wait() != 3) return;
    cd_response();
    cd_ack();
    if (cd_wait() != 1) {
        puts_b0("cd: read failed\n");
        return;
    }
    cd_response();
    CD(0) = 0;
    CD(3) = 0x80; /* sector into the data FIFO */
    char text[40];
    int n = 0;
    for (int i = 0; i < 2048; ++i) {
        const u8 b = CD(2);
        if (i >= 1 && i < 6) text[n++] = (char)b;              /* "CD001" */
        if (i == 6) text[n++] = ' ';
        if (i >= 40 && i < 72 && b != ' ') text[n++] = (char)b; /* volume id */
    }
    text[n] = 0;
    cd_ack();
    cd_command(0x09); /* pause */
    cd_wait();
    cd_ack();
    puts_b0("cd: ");
    puts_b0(text);
    putc_b0('\n');
}

static void gp0_wait(void) {
    u32 spins = 0;
    while (!(GPUSTAT & (1u << 26)) && ++spins < 100000u) {
    }
}

static u32 read_pixel(u32 x, u32 y) {
    gp0_wait();
    GP0 = 0xC0000000u; /* VRAM to CPU */
    GP0 = (y << 16) | x;
    GP0 = (1u << 16) | 2u;
    u32 spins = 0;
    while (!(GPUSTAT & (1u << 27)) && ++spins < 100000u) {
    }
    return GPUREAD & 0xFFFFu;
}

static void draw_picture(void) {
    GP1 = 0x00000000u;                   /* reset */
    GP1 = 0x08000001u;                   /* 320x240, NTSC, 15-bit */
    GP1 = 0x05000000u;                   /* display from (0, 0) */
    GP1 = 0x06C60260u;                   /* horizontal range */
    GP1 = 0x07040010u;                   /* vertical range: 240 lines */
    GP1 = 0x03000000u;                   /* display on */
    gp0_wait();
    GP0 = 0xE1000400u;                   /* draw to the displayed area */
    GP0 = 0xE3000000u;                   /* drawing area (0, 0) */
    GP0 = 0xE4000000u | (239u << 10) | 319u;
    GP0 = 0xE5000000u;                   /* no offset */
    GP0 = 0x02400000u;                   /* fill: blue background */
    GP0 = 0x00000000u;
    GP0 = (240u << 16) | 320u;
    gp0_wait();
    GP0 = 0x200000FFu;                   /* red triangle */
    GP0 = (40u << 16) | 160u;
    GP0 = (200u << 16) | 60u;
    GP0 = (200u << 16) | 260u;
    gp0_wait();
    GP0 = 0x6000FF00u;                   /* green rectangle */
    GP0 = (20u << 16) | 20u;
    GP0 = (30u << 16) | 40u;
    gp0_wait();

    const u32 red = read_pixel(160, 150), green = read_pixel(30, 30), blue = read_pixel(300, 10);
    puts_b0("gpu: ");
    puthex(red, 4);
    putc_b0(' ');
    puthex(green, 4);
    putc_b0(' ');
    puthex(blue, 4);
    putc_b0('\n');
}

void rom_boot(void) {
    read_volume_descriptor();
    draw_picture();
}
