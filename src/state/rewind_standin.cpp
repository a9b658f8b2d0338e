// Least rewind: no rewind ring, nothing is captured.
#include "core/state_services.h"

extern "C" void psx_rewind_poll(CPUState*, uint32_t) {}
