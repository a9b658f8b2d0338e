// Dirty-row bitmap of VRAM: only the marking and reading that the renderers
// and their tests use, until the GPU front end brings the rest (exactness
// flag, counts, verification).
#include "gpu/gpu_vram.h"

#include <cstring>

int32_t g_psx_vram_dirty_tracking = 0;

namespace {
uint64_t s_dirty_rows[8];
}

void gpu_vram_dirty_set_tracking(int on) {
  g_psx_vram_dirty_tracking = on != 0;
  // Turning tracking on means nothing is known: every row counts as dirty.
  std::memset(s_dirty_rows, on ? 0xFF : 0, sizeof s_dirty_rows);
}

int gpu_vram_dirty_tracking() { return g_psx_vram_dirty_tracking != 0; }

void gpu_vram_dirty_mark_row_impl(int row) {
  row &= 511;
  s_dirty_rows[row >> 6] |= uint64_t(1) << (row & 63);
}

void gpu_vram_dirty_mark_rect(int x, int y, int w, int h) {
  (void)x;
  if (!g_psx_vram_dirty_tracking || w <= 0 || h <= 0) return;
  if (h > 511) {
    gpu_vram_dirty_mark_all();
    return;
  }
  for (int i = 0; i < h; ++i) gpu_vram_dirty_mark_row_impl(y + i);
}

void gpu_vram_dirty_mark_all() {
  if (g_psx_vram_dirty_tracking) std::memset(s_dirty_rows, 0xFF, sizeof s_dirty_rows);
}

void gpu_vram_dirty_clear() {
  if (g_psx_vram_dirty_tracking) std::memset(s_dirty_rows, 0, sizeof s_dirty_rows);
}

const uint64_t* gpu_vram_dirty_mask() { return s_dirty_rows; }
