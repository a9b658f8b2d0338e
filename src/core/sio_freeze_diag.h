// Serial-port facts read by the freeze dump; the devices area defines them.
#pragma once
#include <cstdint>

extern "C" {
// The legacy transfer's pending flag and countdown, the status and control
// registers and whether a memory-card transfer is in progress; every pointer
// may be null.
void sio_get_freeze_diag(int* pending, int* countdown, uint16_t* stat, uint16_t* ctrl, int* card_active);
uint32_t sio_get_mc_max_state(void);
uint32_t sio_get_tx_writes(void);
}
