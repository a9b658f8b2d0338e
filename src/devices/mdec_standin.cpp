// Least MDEC: no decoder; registers read 0 and writes are dropped.
#include "devices/device_regs.h"

extern "C" {
uint32_t mdec_read(uint32_t) { return 0; }
void mdec_write(uint32_t, uint32_t) {}
}
