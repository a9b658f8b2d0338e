// Named mod counters.
#pragma once
#include <cstdint>

void psx_mod_counter_add(const char* name, int64_t amount);

struct PsxModCounterInfo {
    const char* name;  // valid until the next counter change
    uint64_t count;
    uint64_t last_frame;  // frame of the last change
};
// Copies up to max counters in table order and returns how many exist (may
// exceed max); *overflow (when given) is the total added to names that found
// the table full.
int psx_mod_counters_snapshot(PsxModCounterInfo* out, int max, uint64_t* overflow);
