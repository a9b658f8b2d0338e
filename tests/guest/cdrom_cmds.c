#include "guest.h"

/* Issues CD-ROM commands through the registers the way a driver does:
   parameters, command, poll interrupt 2, read the interrupt type and the
   response, acknowledge. Results go to a fixed RAM area:
   [0] type and [1..4] bytes of Test 0x20;
   [5] type and [6] byte of get status;
   [7] type of get ID's first response, [8] type and [9..16] bytes of its
   second response; [17] status register while a queued command waits;
   [18] type and [19] byte of the queued command once acknowledged. */

#define CD(o) MMIO8(0x1F801800u + (o))
#define I_STAT MMIO32(0x1F801070u)
#define OUT ((volatile u32 *)0x800F0000u)

static u32 wait_irq(void) {
    u32 spins = 0;
    while (!(I_STAT & 4u) && spins < 2000000) spins++;
    I_STAT = ~4u;
    CD(0) = 1;
    u32 type = CD(3) & 7;
    CD(0) = 0;
    return type;
}

static void ack(void) {
    CD(0) = 1;
    CD(3) = 0x07;
    CD(0) = 0;
}

static u32 response(volatile u32 *out, int max) {
    int n = 0;
    while ((CD(0) & 0x20) && n < max) out[n++] = CD(1);
    return n;
}

int main(void) {
    I_STAT = ~4u;
    CD(0) = 1;
    CD(2) = 0x1F; /* enable all types */
    CD(0) = 0;

    CD(2) = 0x20;
    CD(1) = 0x19;
    OUT[0] = wait_irq();
    response(OUT + 1, 4);
    ack();

    CD(1) = 0x01;
    OUT[5] = wait_irq();
    response(OUT + 6, 1);
    ack();

    CD(1) = 0x1A;
    OUT[7] = wait_irq();
    ack();
    OUT[8] = wait_irq();
    response(OUT + 9, 8);

    /* Written before acknowledging: queued until then. */
    CD(2) = 0x20;
    CD(1) = 0x19;
    OUT[17] = CD(0);
    ack();
    OUT[18] = wait_irq();
    response(OUT + 19, 1);
    ack();
    return 0;
}
