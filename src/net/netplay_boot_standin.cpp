// Least netplay boot services: a cold reset has no per-game match state to
// drop, guest saves stay where they are and no self-check runs.
#include "net/netplay_boot.h"

void psx_netplay_cold_reset() {}
void psx_netplay_bind_guest_saves() {}
void psx_selfcheck_init(CPUState*, uint32_t, uint32_t) {}
