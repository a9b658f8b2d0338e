// Enhanced mix: an optional higher-quality re-mix of the SPU's voices.
#pragma once

#include "devices/spu_internal.h"

#include <cstdint>

// One voice of one frame, as the enhanced mix sees it.
struct SpuShadowTapVoice {
    int16_t samples[4];
    float pitch_frac;
    uint16_t env_level;
    int16_t vol_l;
    int16_t vol_r;
    uint8_t valid;
};

struct SpuShadowTapFrame {
    SpuShadowTapVoice voices[SPU_ALL_VOICES];
    int16_t main_l;
    int16_t main_r;
    uint32_t spu_enable;
};

bool spu_shadow_enabled();
void spu_shadow_process(const int16_t* block, int count);
void spu_shadow_reset();

// The voice tap of the last rendered block, one record per frame.
const SpuShadowTapFrame* spu_shadow_tap_buffer();
uint32_t spu_shadow_tap_count();
