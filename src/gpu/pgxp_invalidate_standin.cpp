// Least PGXP: precision tracking is off, so there is no shadow to invalidate.
#include "core/gpu_services.h"

extern "C" void pgxp_invalidate_word(uint32_t) {}
