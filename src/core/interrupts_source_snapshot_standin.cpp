// Least raster-clock snapshot section: the comparison profile keeps no clock
// yet, so its section is empty and only an empty section is accepted.
#include "core/interrupts.h"

extern "C" {
uint32_t interrupts_source_snapshot_bytes(void) { return 0; }
int interrupts_source_snapshot_write(struct PstWriter*) { return 1; }
int interrupts_source_snapshot_read(const uint8_t*, uint32_t size, int) { return size == 0; }
}
