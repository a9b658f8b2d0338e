// Least deferred present: presents are never deferred, so there is nothing
// to drop.
#include "gpu/gpu_services.h"

extern "C" void gpu_vblank_clear_deferred_present(void) {}
