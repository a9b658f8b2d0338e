// In-game text translation hooks that the GPU calls.
#pragma once
#include <cstdint>

// Lets the translation patch a finished CPU-to-VRAM upload.
void text_xlate_vram_upload(int32_t x, int32_t y, int32_t w, int32_t h);
