// Least GPU VBlank: no field, frame counters or host frame exist yet, and
// presents are never deferred.
#include "gpu/gpu_services.h"

extern "C" void gpu_vblank_tick(void) {}
extern "C" void gpu_vblank_flush_present(void) {}
