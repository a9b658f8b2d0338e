#include "gpu/gpu_vram.h"

alignas(64) uint16_t vram[GPU_VRAM_WIDTH * GPU_VRAM_HEIGHT];
