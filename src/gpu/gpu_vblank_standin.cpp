// Least GPU VBlank tick: no field, frame counters or host frame exist yet.
#include "gpu/gpu_services.h"

extern "C" void gpu_vblank_tick(void) {}
