// Least savestate service: no request is ever pending.
#include "state/state_services.h"

extern "C" {
int g_psx_savestate_pending = 0;
void savestate_poll(CPUState*, uint32_t) {}
}
