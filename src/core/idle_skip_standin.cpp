// Least idle skipping: no detector, nothing to reset.
#include "core/idle_skip.h"

extern "C" void psx_idle_skip_reset(void) {}
