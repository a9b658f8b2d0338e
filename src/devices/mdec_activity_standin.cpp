// Least MDEC activity query: there is no decoder yet, so it never decoded.
#include "devices/device_regs.h"

extern "C" int mdec_recently_active(uint32_t) { return 0; }
