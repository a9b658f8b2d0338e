// Native-wide surfaces of the software rasterizer: their keyed slots, the
// slot operations that configure, aim and clear them, the backdrop stretch
// and the two operations that draw into the current surface only (feedback
// rectangle and tile). Runs on the thread that drives the rasterizer.
#include <algorithm>
#include <cstdlib>

#include "gpu/gpu.h"
#include "gpu/gpu_ws.h"
#include "render/sw/sw_internal.h"
#include "render/sw/sw_raster.h"

namespace {

// Wider than any presented picture at 4x (eight times the 4:3 width); a
// larger configured width gets no surface rather than a gigabyte request.
constexpr int64_t kMaxSurfaceColumns = 8192;

int64_t surface_columns() { return int64_t(g_sw.wide.width) * g_sw.scale; }
int64_t surface_rows() { return int64_t(512) * g_sw.scale; }

uint16_t* find_or_create(int key) {
  SwWide& w = g_sw.wide;
  if (uint16_t* found = sw_wide_find(key)) return found;
  for (int i = 0; i < 4; ++i) {
    if (w.surfaces[i]) continue;
    const int64_t cols = surface_columns();
    if (cols < 1 || cols > kMaxSurfaceColumns) return nullptr;
    auto* p = static_cast<uint16_t*>(std::calloc(size_t(cols) * size_t(surface_rows()), sizeof(uint16_t)));
    if (!p) return nullptr;
    w.surfaces[i] = p;
    w.keys[i] = key;
    return p;
  }
  return nullptr;
}

// Fills rows s y .. s (y + h) - 1 (within the surface) of the columns
// [c0, c1) of a surface.
void fill_rows(uint16_t* surf, int y, int h, int64_t c0, int64_t c1, uint16_t colour) {
  const int64_t s = g_sw.scale, cols = surface_columns();
  const int64_t r0 = std::max<int64_t>(0, s * y);
  const int64_t r1 = std::min<int64_t>(s * (int64_t(y) + h), surface_rows());
  for (int64_t r = r0; r < r1; ++r) std::fill(surf + r * cols + c0, surf + r * cols + c1, colour);
}

}  // namespace

void sw_wide_free_all() {
  SwWide& w = g_sw.wide;
  for (int i = 0; i < 4; ++i) {
    std::free(w.surfaces[i]);
    w.surfaces[i] = nullptr;
    w.keys[i] = -1;
  }
  w.current = nullptr;
}

uint16_t* sw_wide_find(int key) {
  const SwWide& w = g_sw.wide;
  for (int i = 0; i < 4; ++i)
    if (w.surfaces[i] && w.keys[i] == key) return w.surfaces[i];
  return nullptr;
}

SwRasterTarget sw_target_wide() {
  const SwWide& w = g_sw.wide;
  const int s = g_sw.scale;
  SwRasterTarget t;
  t.pixels = w.current;
  t.width = int(surface_columns());
  t.height = 512 * s;
  t.scale = s;
  t.skipped_parity = gpu_raster_skipped_row();
  t.clip_left = int(std::clamp<int64_t>(int64_t(s) * w.clip_left, INT32_MIN, INT32_MAX));
  t.clip_top = s * g_sw.draw_top;
  t.clip_right =
      int(std::clamp<int64_t>(int64_t(s) * (int64_t(w.width) - w.clip_right) - 1, INT32_MIN, INT32_MAX));
  t.clip_bottom = s * g_sw.draw_bottom + s - 1;
  t.marks_dirty = false;
  return t;
}

bool sw_wide_stretch_applies() {
  const SwWide& w = g_sw.wide;
  return g_ws_bd_stretch_on && w.width > 0 && w.current && psx_ws_prim_in_backdrop() &&
         int64_t(w.width) - 2 * int64_t(w.margin) > 0;
}

int64_t sw_wide_stretch_x(int64_t x) {
  const SwWide& w = g_sw.wide;
  const int64_t n = int64_t(w.width) - 2 * int64_t(w.margin);
  const float c = float(n) * 0.5f + float(w.key);
  const float f = g_ws_bd_stretch_pct <= 0 ? float(w.width) / float(n) : float(g_ws_bd_stretch_pct) / 100.0f;
  const float v = c + f * (float(x) - c);
  return int64_t(v < 0.0f ? v - 0.5f : v + 0.5f);
}

void sw_wide_configure(int width, int margin) {
  SwWide& w = g_sw.wide;
  if (width <= 0) {
    sw_wide_free_all();
    w.width = w.margin = 0;
    return;
  }
  if (width != w.width) sw_wide_free_all();
  w.width = width;
  w.margin = margin;
}

void sw_wide_set_view(int enable, int x_shift, int left_clip, int right_clip) {
  SwWide& w = g_sw.wide;
  const bool on = enable != 0;
  w.view_enable = enable;
  w.view_x = on ? x_shift : 0;
  w.clip_left = on ? left_clip : 0;
  w.clip_right = on ? right_clip : 0;
}

void sw_wide_set_target(int key) {
  SwWide& w = g_sw.wide;
  w.current = w.width >= 1 ? find_or_create(key) : nullptr;
  w.key = key;
}

void sw_wide_disable_target() { g_sw.wide.current = nullptr; }

void sw_wide_clear(int key, int y, int h, uint16_t colour) {
  if (g_sw.wide.width <= 0) return;
  if (uint16_t* surf = find_or_create(key)) fill_rows(surf, y, h, 0, surface_columns(), colour);
}

void sw_wide_clear_margins(int key, int y, int h, uint16_t colour, int flags) {
  if (g_sw.wide.width <= 0) return;
  uint16_t* surf = find_or_create(key);
  if (!surf) return;
  const int64_t m = int64_t(g_sw.scale) * g_sw.wide.margin, cols = surface_columns();
  if (m <= 0 || 2 * m >= cols) return;
  if (flags & 1) fill_rows(surf, y, h, 0, m, colour);
  if (flags & 2) fill_rows(surf, y, h, cols - m, cols, colour);
}

int sw_wide_width() { return g_sw.wide.width; }

void sw_wide_feedback_rect(int src_key, int src_x, int src_y, int dst_x, int dst_y, int w, int h,
                           int r, int g, int b, int raw, int mode) {
  const SwWide& nw = g_sw.wide;
  if (nw.width <= 0 || w <= 0 || h <= 0 || !nw.current) return;
  const uint16_t* src = sw_wide_find(src_key);
  if (!src || src == nw.current) return;

  const int saved_enable = g_sw.semi_enable, saved_mode = g_sw.semi_mode;
  g_sw.semi_enable = mode >= 0;
  // Not masked: a mode above 3 writes the colour unblended.
  if (mode >= 0) g_sw.semi_mode = mode;
  ++g_sw.change_counter;
  const SwRasterTarget t = sw_target_wide();

  const int64_t s = g_sw.scale, cols = surface_columns(), rows = surface_rows();
  const int mr = r & 0xFF, mg = g & 0xFF, mb = b & 0xFF;
  const int64_t src_col = s * (int64_t(src_x) - src_key + nw.margin + nw.view_x);
  const int64_t dst_col = sw_wide_map_x(dst_x);
  // Columns j where both the source column and the destination pixel exist.
  const int64_t j0 = std::max<int64_t>({0, -src_col, int64_t(t.clip_left) - dst_col, -dst_col});
  const int64_t j1 = std::min<int64_t>({s * w - 1, cols - 1 - src_col, int64_t(t.clip_right) - dst_col,
                                        int64_t(t.width) - 1 - dst_col});
  for (int64_t i = 0; i < s * h && j0 <= j1; ++i) {
    const int64_t sr = s * src_y + i, dr = s * dst_y + i;
    if (sr < 0 || sr >= rows || dr < INT32_MIN || dr > INT32_MAX || !sw_row_allowed(t, int(dr))) continue;
    const uint16_t* in = src + sr * cols;
    uint16_t* out = t.pixels + dr * t.width;
    for (int64_t j = j0; j <= j1; ++j) {
      const uint16_t p = in[src_col + j];
      if (p) sw_put_textured(out + dst_col + j, uint16_t(p | 0x8000), mr, mg, mb, raw);
    }
  }

  g_sw.semi_enable = saved_enable;
  g_sw.semi_mode = saved_mode;
}

void sw_wide_emit_tile(int band_y, int x, int y, int u, int v, int clut_x, uint16_t clut_y,
                       uint16_t page, int colour, int semi_enable, int semi_mode, int raw) {
  const SwWide& nw = g_sw.wide;
  if (!nw.current) return;
  ++g_sw.change_counter;
  g_sw.mod_r = colour & 0xFF;
  g_sw.mod_g = (colour >> 8) & 0xFF;
  g_sw.mod_b = (colour >> 16) & 0xFF;
  g_sw.raw = raw != 0;
  g_sw.semi_enable = semi_enable != 0;
  g_sw.semi_mode = semi_mode & 3;

  const int64_t s = g_sw.scale;
  SwRasterTarget t = sw_target_wide();
  t.clip_left = 0;
  t.clip_right = t.width - 1;
  t.clip_top = int(std::clamp<int64_t>(s * band_y, INT32_MIN, INT32_MAX));
  t.clip_bottom = int(std::clamp<int64_t>(s * (int64_t(band_y) + 240) - 1, INT32_MIN, INT32_MAX));
  raster_textured_rect(t, sw_wide_map_x(x), s * y, 16 * s, 16 * s, u, v, sw_texture(page, clut_x, clut_y));
}
