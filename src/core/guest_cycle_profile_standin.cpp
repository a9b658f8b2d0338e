// Least guest cycle profiler: nothing is sampled, so the profile stays empty.
#include "core/diag.h"

extern "C" void guest_cycle_profile_install(void) {}
