// Least exact reference drawing: not built yet, so every request is refused
// (the reference service then stops the run) and texture-cache control has
// no cache to act on.
#include "render/sw/sw_raster.h"

int sw_draw_source_triangle(const uint32_t*, int, const SourceGpuRasterState*) { return 0; }
int sw_draw_source_block(const SourceGpuBlock*, uint32_t* cycles_out) {
  if (cycles_out) *cycles_out = 0;
  return 0;
}
void sw_source_texture_control(int, uint32_t) {}

// No reference texture cache exists: an empty section, and only an empty
// one is accepted.
uint32_t sw_source_texture_snapshot_bytes() { return 0; }
int sw_source_texture_snapshot_write(PstWriter*) { return 1; }
int sw_source_texture_snapshot_read(const uint8_t*, uint32_t size, int) { return size == 0; }
