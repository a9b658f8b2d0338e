// Least memory-card protocol: no card is present in either slot, so the
// address byte is answered with 0xFF and no acknowledge, and the
// transaction ends there.
#include "devices/sio_internal.h"

void mc_process_byte(uint8_t) {
    g_sio.card.state = 0;
    sio_device_reply(0xFF, false);
}
