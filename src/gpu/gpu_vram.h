// The CPU-side VRAM that the GPU owns, and its dirty-row bitmap.
#pragma once
#include <cstdint>

constexpr int GPU_VRAM_WIDTH = 1024;
constexpr int GPU_VRAM_HEIGHT = 512;

// 1024 x 512 pixels of 16 bits, row stride 1024 pixels. Bits 0-4 red,
// 5-9 green, 10-14 blue, bit 15 the mask bit. Every renderer is bound to it.
extern uint16_t vram[GPU_VRAM_WIDTH * GPU_VRAM_HEIGHT];

// Dirty rows: 512 bits, bit r & 63 of word r >> 6 for row r. Renderers mark
// rows only while g_psx_vram_dirty_tracking is nonzero.
extern int32_t g_psx_vram_dirty_tracking;

void gpu_vram_dirty_set_tracking(int on);
int gpu_vram_dirty_tracking();
void gpu_vram_dirty_mark_row_impl(int row);
void gpu_vram_dirty_mark_rect(int x, int y, int w, int h);
void gpu_vram_dirty_mark_all();
void gpu_vram_dirty_clear();
const uint64_t* gpu_vram_dirty_mask();
