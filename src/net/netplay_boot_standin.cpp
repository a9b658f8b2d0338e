// Least netplay boot services: a cold reset has no per-game match state to
// drop and no self-check runs.
#include "net/netplay_boot.h"

void psx_netplay_cold_reset() {}
void psx_selfcheck_init(CPUState*, uint32_t, uint32_t) {}
