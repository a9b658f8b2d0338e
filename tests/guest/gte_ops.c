#include "guest.h"

/* GTE register moves and commands with results worked out by hand. Each
   check stores what it read into results[] and counts mismatches; main
   returns the number of mismatches (0 = all good) and leaves the count in
   gte_failures and the index of the first mismatch + 1 in gte_first_bad. */

u32 results[32];
u32 gte_failures;
u32 gte_first_bad;
u32 memword[2] = {0x00320064u, 0};

#define MTC2(v, r) __asm__ volatile("mtc2 %0, $" #r "\n\tnop\n\tnop" ::"r"(v))
#define CTC2(v, r) __asm__ volatile("ctc2 %0, $" #r "\n\tnop\n\tnop" ::"r"(v))
#define MFC2(r) ({ u32 v_; __asm__ volatile("mfc2 %0, $" #r "\n\tnop" : "=r"(v_)); v_; })
#define CFC2(r) ({ u32 v_; __asm__ volatile("cfc2 %0, $" #r "\n\tnop" : "=r"(v_)); v_; })
#define COP2(cmd) __asm__ volatile("nop\n\tnop\n\tc2 " #cmd "\n\tnop\n\tnop")

static void check(int index, u32 got, u32 want) {
    results[index] = got;
    if (got != want) {
        if (!gte_failures) gte_first_bad = (u32)index + 1;
        gte_failures++;
    }
}

static void identity_camera(void) {
    CTC2(0x1000, 0); CTC2(0, 1); CTC2(0x1000, 2); CTC2(0, 3); CTC2(0x1000, 4);
    CTC2(0, 5); CTC2(0, 6); CTC2(0, 7);
}

int main(void) {
    u32 sr;
    __asm__ volatile("mfc0 %0, $12" : "=r"(sr));
    sr |= 0x40000000u; /* COP2 usable */
    __asm__ volatile("mtc0 %0, $12\n\tnop\n\tnop" ::"r"(sr));

    /* Read-back quirks. */
    MTC2(0x8000, 1);
    check(0, MFC2(1), 0xFFFF8000u);
    MTC2(0x7FFF, 28);
    check(1, MFC2(9), 0xF80u);
    MTC2(0, 29);
    check(2, MFC2(29), 0x7FFFu);
    MTC2(1, 30);
    check(3, MFC2(31), 31u);
    CTC2(0x2000, 31);
    check(4, CFC2(31), 0x80002000u);
    CTC2(0x9000, 26);
    check(5, CFC2(26), 0xFFFF9000u);

    /* RTPS: identity camera, H = SZ3 = 1000, offsets (160, 120). */
    identity_camera();
    MTC2(0x00320064, 0); /* VX0 100, VY0 50 */
    MTC2(1000, 1);
    CTC2(1000, 26);
    CTC2(160 << 16, 24);
    CTC2(120 << 16, 25);
    CTC2(1, 27);
    CTC2(0, 28);
    COP2(0x0080001);
    check(6, MFC2(14), (170u << 16) | 260u);
    check(7, MFC2(24), 0x10000u);
    check(8, MFC2(8), 16u);
    check(9, MFC2(19), 1000u);
    check(10, CFC2(31), 0u);

    /* NCLIP of a counter-clockwise triangle. */
    MTC2(0, 12);
    MTC2(10, 13);
    MTC2(10u << 16, 14);
    COP2(0x0000006);
    check(11, MFC2(24), 100u);

    /* MVMVA rotation x V0 + translation. */
    MTC2(0xFF380064, 0); /* VX0 100, VY0 -200 */
    MTC2(300, 1);
    CTC2(1, 5); CTC2(2, 6); CTC2(3, 7);
    COP2(0x0080012);
    check(12, MFC2(25), 101u);
    check(13, MFC2(26), (u32)-198);
    check(14, MFC2(27), 303u);

    /* NCDS with a unit normal, one light, far colour white, IR0 one half. */
    CTC2(0x1000, 8); CTC2(0, 9); CTC2(0x1000, 10); CTC2(0, 11); CTC2(0x1000, 12);
    CTC2(0x00001000, 16); CTC2(0x08000000, 17); CTC2(0x00000800, 18);
    CTC2(0x00000400, 19); CTC2(0x200, 20);
    CTC2(0x100, 13); CTC2(0, 14); CTC2(0, 15);
    CTC2(0x1000, 21); CTC2(0x1000, 22); CTC2(0x1000, 23);
    MTC2(0x800, 8);
    MTC2(0x30204080, 6);
    MTC2(0x1000, 0);
    MTC2(0, 1);
    COP2(0x0080413);
    check(15, MFC2(22), 0x308490C4u);
    check(16, MFC2(25), 0xC40u);

    /* LWC2 into VXY0 and SWC2 of SXY2. */
    {
        u32* p = memword;
        __asm__ volatile("lwc2 $0, 0(%0)\n\tnop\n\tnop" ::"r"(p) : "memory");
        check(17, MFC2(0), 0x00320064u);
        MTC2(0x12345678, 14);
        __asm__ volatile("nop\n\tnop\n\tswc2 $14, 4(%0)" ::"r"(p) : "memory");
        check(18, memword[1], 0x12345678u);
    }

    return (int)gte_failures;
}
