// Least mod counters: nothing is kept until the mod runtime exists.
#include "gpu/mod_counters.h"

void psx_mod_counter_add(const char*, int64_t) {}
int psx_mod_counters_snapshot(PsxModCounterInfo*, int, uint64_t* overflow) {
    if (overflow) *overflow = 0;
    return 0;
}
