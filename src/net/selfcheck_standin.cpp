// Least determinism self-check: never enabled.
#include "net/netplay_services.h"

int psx_selfcheck_enabled() { return 0; }
void psx_selfcheck_poll(CPUState*, uint32_t) {}
int psx_selfcheck_input_locked() { return 0; }
