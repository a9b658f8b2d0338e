// Least reference raster clock: no comparison raster clock is active, so GP1
// notes are dropped and no reference status is offered.
#include "core/interrupts.h"

extern "C" {
void interrupts_raster_gp1(uint32_t) {}
int interrupts_raster_gpu_status(uint32_t*) { return 0; }
}
