// Least deferred VBlank present: presents are never deferred yet.
#include "gpu/gpu_services.h"

extern "C" void gpu_vblank_flush_present(void) {}
