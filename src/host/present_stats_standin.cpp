// Least present statistics: no host present counts slow frames yet.
#include "core/present_stats.h"

extern "C" {
uint32_t g_present_slow_count = 0;
}
