// Serial-port facts for the freeze dump, read from the port's own state.
#include "core/sio_freeze_diag.h"

#include "core/device_regs.h"
#include "devices/sio_internal.h"

void sio_get_freeze_diag(uint32_t* unused_a, uint32_t* unused_b, uint16_t* stat, uint16_t* ctrl, int* card_active) {
    if (unused_a) *unused_a = 0;
    if (unused_b) *unused_b = 0;
    if (stat) *stat = g_sio.stat;
    if (ctrl) *ctrl = g_sio.ctrl;
    if (card_active) *card_active = sio_card_protocol_active() ? 1 : 0;
}
uint32_t sio_get_mc_max_state(void) { return g_sio_counters.mc_max_state; }
uint32_t sio_get_tx_writes(void) { return g_sio_counters.tx_writes; }
