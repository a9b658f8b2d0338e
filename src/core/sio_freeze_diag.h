// Serial-port facts read by the freeze dump.
#pragma once
#include <cstdint>

// Status and control registers and whether a memory-card transfer is in
// progress; every pointer may be null (the first two are not kept).
void sio_get_freeze_diag(uint32_t* unused_a, uint32_t* unused_b, uint16_t* stat, uint16_t* ctrl, int* card_active);
uint32_t sio_get_mc_max_state(void);
uint32_t sio_get_tx_writes(void);
