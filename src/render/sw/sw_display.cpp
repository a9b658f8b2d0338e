// Display output: VRAM, the scaled copy or a native-wide surface to 32-bit
// ARGB, always reading pixels as 15-bit colours.
#include <algorithm>

#include "render/sw/sw_internal.h"
#include "render/sw/sw_raster.h"

namespace {

inline uint32_t argb(uint16_t p) {
  const uint32_t r = p & 31, g = (p >> 5) & 31, b = (p >> 10) & 31;
  return 0xFF000000u | gpu_level8(r) << 16 | gpu_level8(g) << 8 | gpu_level8(b);
}

inline uint32_t* out_row(uint32_t* out, int pitch_bytes, int64_t j) {
  return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(out) + j * pitch_bytes);
}

inline int64_t wrap(int64_t v, int64_t n) {
  const int64_t r = v % n;
  return r < 0 ? r + n : r;
}

// One output row from a source row of n pixels, starting at column x and
// wrapping at the row's end: at most two straight runs.
void convert_row(uint32_t* dst, const uint16_t* src, int64_t n, int64_t x, int64_t w) {
  int64_t k = 0;
  while (k < w) {
    const int64_t c = wrap(x + k, n);
    const int64_t run = std::min(w - k, n - c);
    const uint16_t* s = src + c;
    uint32_t* d = dst + k;
    for (int64_t i = 0; i < run; ++i) d[i] = argb(s[i]);
    k += run;
  }
}

}  // namespace

int sw_render_display(uint32_t* out, int pitch_bytes, int x, int y, int w, int h) {
  if (w <= 0 || h <= 0 || !out || !g_sw.vram) return 0;
  for (int j = 0; j < h; ++j)
    convert_row(out_row(out, pitch_bytes, j), g_sw.vram + (((y + j) & 511) << 10), 1024, x, w);
  return w * h;
}

int sw_render_display_hires(uint32_t* out, int pitch_bytes, int x, int y, int w, int h) {
  const int s = g_sw.scale;
  if (!g_sw.scaled || s <= 1) return sw_render_display(out, pitch_bytes, x, y, w, h);
  if (w <= 0 || h <= 0 || !out) return 0;
  const int64_t ow = int64_t(w) * s, oh = int64_t(h) * s;
  for (int64_t j = 0; j < oh; ++j) {
    const uint16_t* src = g_sw.scaled + size_t(wrap(int64_t(s) * y + j, g_sw.scaled_h)) * g_sw.scaled_w;
    convert_row(out_row(out, pitch_bytes, j), src, g_sw.scaled_w, int64_t(s) * x, ow);
  }
  return int(ow * oh);
}

int sw_render_wide_display(uint32_t* out, int pitch_bytes, int key, int y, int h) {
  const int64_t s = g_sw.scale, cols = int64_t(g_sw.wide.width) * s, rows = 512 * s;
  if (g_sw.wide.width <= 0 || h <= 0 || !out) return 0;
  const uint16_t* surf = sw_wide_find(key);
  if (!surf || cols * h * s > INT32_MAX) return 0;
  // Rows past either end of the surface repeat its first or last row.
  for (int64_t j = 0; j < h * s; ++j)
    convert_row(out_row(out, pitch_bytes, j), surf + std::clamp<int64_t>(s * y + j, 0, rows - 1) * cols, cols,
                0, cols);
  return int(cols * h * s);
}

int sw_wide_dump_full(uint32_t* out, int capacity, int* width, int* height, int key) {
  const int64_t s = g_sw.scale, cols = int64_t(g_sw.wide.width) * s, rows = 512 * s;
  if (g_sw.wide.width <= 0 || !out) return 0;
  const uint16_t* surf = sw_wide_find(key);
  if (!surf || capacity < cols * rows) return 0;
  convert_row(out, surf, cols * rows, 0, cols * rows);
  if (width) *width = int(cols);
  if (height) *height = int(rows);
  return int(cols * rows);
}
