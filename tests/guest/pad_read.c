#include "guest.h"

/* Reads the pad on port 1 the way console software does: select the port
   with the ACK interrupt enabled, send 01 42 00 00 00, and after each byte
   wait for the received byte and for interrupt 7 before acknowledging it.
   Leaves, at RESULT: the five received bytes, then one flag per byte that
   was acknowledged, then the STAT read after the first ACK. */

#define SIO_DATA MMIO8(0x1F801040u)
#define SIO_STAT MMIO16(0x1F801044u)
#define SIO_MODE MMIO16(0x1F801048u)
#define SIO_CTRL MMIO16(0x1F80104Au)
#define SIO_BAUD MMIO16(0x1F80104Eu)
#define I_STAT MMIO32(0x1F801070u)
#define RESULT ((volatile u8 *)0x80180000u)
#define LIMIT 100000u

static const u8 tx[5] = {0x01, 0x42, 0x00, 0x00, 0x00};

int main(void) {
    SIO_MODE = 0x000D;
    SIO_BAUD = 0x0088;
    I_STAT = ~0x80u;
    SIO_CTRL = 0x1003; /* ACK interrupt, select, TX enable; port 1 */
    for (u32 i = 0; i < 5; i++) {
        SIO_DATA = tx[i];
        u32 spins = 0;
        while (!(SIO_STAT & 2) && spins < LIMIT) spins++;
        RESULT[i] = SIO_DATA;
        spins = 0;
        while (!(I_STAT & 0x80u) && spins < 2000u) spins++;
        RESULT[5 + i] = (I_STAT & 0x80u) ? 1 : 0;
        if (i == 0) RESULT[10] = (u8)SIO_STAT;
        I_STAT = ~0x80u;
        SIO_CTRL = 0x1013; /* acknowledge */
    }
    SIO_CTRL = 0;
    return 0;
}
