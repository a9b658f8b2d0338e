// Enhanced mix: an optional higher-quality re-mix of the SPU's voices.
#pragma once

#include <cstdint>

bool spu_shadow_enabled();
void spu_shadow_process(const int16_t* block, int count);
void spu_shadow_reset();
