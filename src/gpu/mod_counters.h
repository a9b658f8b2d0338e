// Named mod counters, exported to plugins as well.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Adds to the named counter; the name is kept by pointer, so it must live as
// long as the process.
void psx_mod_counter_add(const char* name, uint32_t amount);
// Copies up to capacity counters in table order into the three arrays and
// returns how many exist (may exceed capacity); *overflow (when given) is the
// total added to names that found the table full.
int psx_mod_counters_snapshot(const char** names, uint64_t* values, uint64_t* frames, int capacity,
                              uint64_t* overflow);

#ifdef __cplusplus
}
#endif
