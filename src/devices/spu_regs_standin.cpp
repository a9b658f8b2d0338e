// Least SPU registers: no SPU; registers read 0 and writes are dropped.
#include "devices/device_regs.h"

extern "C" {
uint16_t spu_read(uint32_t) { return 0; }
void spu_write(uint32_t, uint16_t) {}
}
