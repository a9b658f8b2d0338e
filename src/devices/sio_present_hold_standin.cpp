// Least present hold of the memory-card protocol: no card exchange exists,
// so the present is never held.
#include "devices/device_regs.h"

extern "C" int sio_hold_present_for_card(void) { return 0; }
