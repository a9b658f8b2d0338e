// The CPU-side VRAM that the GPU owns, and its dirty-row bitmap.
#pragma once
#include <cstdint>

constexpr int GPU_VRAM_WIDTH = 1024;
constexpr int GPU_VRAM_HEIGHT = 512;

// 1024 x 512 pixels of 16 bits, row stride 1024 pixels. Bits 0-4 red,
// 5-9 green, 10-14 blue, bit 15 the mask bit. Every renderer is bound to it.
// A reference to the pixels of a 2 MiB page of their own, which the kernel
// may back with one huge page.
extern uint16_t (&vram)[GPU_VRAM_WIDTH * GPU_VRAM_HEIGHT];

// Dirty rows: 512 bits, bit r & 63 of word r >> 6 for row r. Renderers mark
// rows only while g_psx_vram_dirty_tracking is nonzero.
extern int32_t g_psx_vram_dirty_tracking;

void gpu_vram_dirty_set_tracking(int on);
int gpu_vram_dirty_tracking();
void gpu_vram_dirty_mark_row_impl(int row);
void gpu_vram_dirty_mark_rows(int y, int count);
void gpu_vram_dirty_mark_rect(int x, int y, int w, int h);
void gpu_vram_dirty_mark_all();
void gpu_vram_dirty_clear();
// 1 when a row may have changed since the last clear (always 1 while the
// bitmap is not exact or tracking is off).
int gpu_vram_dirty_any();
// Rows to copy: 512 unless the bitmap is exact.
int gpu_vram_dirty_row_count();
const uint64_t* gpu_vram_dirty_mask();
// PSX_NET_VRAM_DIRTY_VERIFY, read once.
int gpu_vram_dirty_verify_enabled();
// The rule applied to that variable: unset, empty or starting with '0' is off.
int gpu_vram_dirty_verify_parse(const char* value);

// Direct access to the CPU-side VRAM.
uint16_t* gpu_get_vram();
uint16_t* gpu_get_vram_ptr();
uint32_t gpu_get_vram_bytes();
// A pixel as the renderer holds it; 0 outside VRAM.
uint16_t gpu_vram_peek(uint32_t x, uint32_t y);
// Data words the current CPU-to-VRAM transfer still expects.
uint32_t gpu_dma_vram_upload_words();
// The rectangle of the last finished CPU-to-VRAM transfer, row stride = its width.
extern uint16_t vram_write_pixels[GPU_VRAM_WIDTH * GPU_VRAM_HEIGHT];
