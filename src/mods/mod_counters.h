// Named mod counters.
#pragma once
#include <cstdint>

void psx_mod_counter_add(const char* name, int64_t amount);
