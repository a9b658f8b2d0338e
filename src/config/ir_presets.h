// Internal-resolution presets: the words a player may give for a resolution,
// the labels the front end shows, and the code each stands for (a line count,
// 1 for native, -1 to match the display, -2 for automatic, -100 - N for Nx).
#pragma once
#include <cstdint>

struct PsxIrPreset {
    const char* key;    // lower case
    const char* label;
    int32_t code;
};

constexpr int k_psx_ir_preset_count = 41;
extern const PsxIrPreset k_psx_ir_presets[k_psx_ir_preset_count];
