// Software rasterizer: draws every GPU primitive on the CPU into the bound
// VRAM and, at an internal scale of 2 to 4, into a scaled copy of it. It is
// also the exact CPU-side VRAM that the hardware renderers rely on.
#pragma once
#include <algorithm>
#include <cstdint>

#include "gpu/gpu_backend.h"
#include "gpu/source_gpu.h"

// The console's line walk, which every renderer's lines follow at scale 1: from the
// left end (a vertical line from its second vertex), one pixel a step along
// the longer axis; the shorter axis moves when its running sum, started half
// a step in (just under for x), passes a whole step.
struct SwLineWalk {
  int64_t x, y;   // the pixel of the current step
  int64_t n;      // the last step; n + 1 pixels
  bool reversed;  // walking from the second vertex
  int64_t sum_x, sum_y, add_x, add_y, sign_y;

  SwLineWalk(int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    int64_t dx = x1 - x0, dy = y1 - y0;
    n = std::max(dx < 0 ? -dx : dx, dy < 0 ? -dy : dy);
    reversed = dx < 0 || (dx == 0 && n > 0);
    x = reversed ? x1 : x0;
    y = reversed ? y1 : y0;
    if (reversed) {
      dx = -dx;
      dy = -dy;
    }
    sign_y = dy < 0 ? -1 : 1;
    add_x = 2 * dx;
    add_y = 2 * (dy < 0 ? -dy : dy);
    sum_x = n - 1;
    sum_y = n;
  }
  // Steps never add more than a whole step, so one carry at most.
  void next() {
    sum_x += add_x;
    if (sum_x >= 2 * n) {
      sum_x -= 2 * n;
      ++x;
    }
    sum_y += add_y;
    if (sum_y >= 2 * n) {
      sum_y -= 2 * n;
      y += sign_y;
    }
  }
};

// Quantities of a triangle at scale 1 by the console's rule, which every
// renderer follows there: 12 fractional bits measured from the leftmost
// vertex, half a unit added, the gradients the truncated quotients by the
// doubled area. A pixel reads bits 12-19 of its sum, so 32-bit sums that
// wrap read the same.
struct SwConsolePlane {
  int64_t xr, yr;
  int64_t base[5], ddx[5], ddy[5];

  // values[k][i]: quantity k (up to 5) at vertex i; only quantities
  // first .. count - 1 are made.
  void setup(const int xs[3], const int ys[3], const int values[][3], int count, int first = 0) {
    int r = xs[0] < xs[1] ? 0 : 1;
    if (xs[2] < xs[r] || (xs[2] == xs[r] && xs[0] >= xs[1])) r = 2;
    xr = xs[r];
    yr = ys[r];
    const int64_t ex1 = int64_t(xs[1]) - xs[0], ey1 = int64_t(ys[1]) - ys[0];
    const int64_t ex2 = int64_t(xs[2]) - xs[0], ey2 = int64_t(ys[2]) - ys[0];
    const int64_t area = ex1 * ey2 - ex2 * ey1;
    // The numerators' factor 4096 goes on the edges, once for all quantities.
    const int64_t sx1 = ex1 * 4096, sy1 = ey1 * 4096, sx2 = ex2 * 4096, sy2 = ey2 * 4096;
    for (int k = first; k < count; ++k) {
      const int64_t v0 = values[k][0], d1 = values[k][1] - v0, d2 = values[k][2] - v0;
      base[k] = int64_t(values[k][r]) * 4096 + 2048;
      ddx[k] = area ? (d1 * sy2 - d2 * sy1) / area : 0;
      ddy[k] = area ? (d2 * sx1 - d1 * sx2) / area : 0;
    }
  }
  uint32_t at(int k, int64_t x, int64_t y) const {
    return uint32_t(uint64_t(base[k] + ddx[k] * (x - xr) + ddy[k] * (y - yr)));
  }
};

// A textured triangle's plane as the hardware renderers' shaders read it at
// scale 1, 24 ints: the leftmost vertex and 1; the base, x and y gradients of
// u and v at 4-9; those of red, green and blue at 12-14, 16-18 and 20-22;
// the rest 0. values[k][i] as SwConsolePlane::setup takes them (u, v, red,
// green, blue); sums keep their low 32 bits.
inline void sw_console_record(const int xs[3], const int ys[3], const int values[5][3], int32_t* r) {
  SwConsolePlane plane;
  plane.setup(xs, ys, values, 5);
  const auto low = [](int64_t v) { return int32_t(uint32_t(uint64_t(v))); };
  std::fill(r, r + 24, 0);
  r[0] = int32_t(plane.xr);
  r[1] = int32_t(plane.yr);
  r[2] = 1;
  for (int k = 0; k < 2; ++k) {
    r[4 + k] = low(plane.base[k]);
    r[6 + k] = low(plane.ddx[k]);
    r[8 + k] = low(plane.ddy[k]);
  }
  for (int k = 0; k < 3; ++k) {
    r[12 + k] = low(plane.base[2 + k]);
    r[16 + k] = low(plane.ddx[2 + k]);
    r[20 + k] = low(plane.ddy[2 + k]);
  }
}

// The 15-bit colour of step j of a shaded line's walk between 24-bit c0 and
// c1 (reversed: the walk starts at c1's end): 12 fractional bits from the
// walk's first end, half a unit added, no dithering.
inline uint16_t sw_line_colour(uint32_t c0, uint32_t c1, int64_t j, int64_t n, bool reversed) {
  const uint32_t from = reversed ? c1 : c0, to = reversed ? c0 : c1;
  uint16_t colour = 0;
  for (int k = 0; k < 3; ++k) {
    const int64_t a = (from >> (8 * k)) & 0xFF, b = (to >> (8 * k)) & 0xFF;
    const int64_t step = n ? ((b - a) * 4096) / n : 0;
    colour |= uint16_t((((a * 4096 + 2048 + j * step) >> 12) & 0xFF) >> 3) << (5 * k);
  }
  return colour;
}

// The software renderer's table; the program registers it with the GPU's
// router as the renderer that is always there.
extern const GpuBackend SW_BACKEND;
// Triangles drawn with perspective-correct texturing.
int sw_perspective_triangle_count();

// Exact reference drawing and the reference texture caches, reached through
// SW_BACKEND (gpu/gpu_backend.h gives each slot's meaning).
int sw_draw_source_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint32_t c0, uint32_t c1,
                            uint32_t c2, int gouraud, int dither, int skip_active, int skipped_parity,
                            const SourceTextureInfo* texture, uint32_t* cost);
int sw_draw_source_block(const SourceBlockRequest* request, uint32_t* cost);
void sw_source_texture_control(int kind, uint32_t value);
uint32_t sw_source_texture_snapshot_bytes();
int sw_source_texture_snapshot_write(PstWriter* w);
int sw_source_texture_snapshot_read(const uint8_t* buf, uint32_t size, int apply);

// State and setters.
uint16_t* sw_renderer_init(uint16_t* vram);
uint16_t* sw_renderer_rebind_vram(uint16_t* vram);
int sw_renderer_set_scale(int scale);  // returns the scale in force
int sw_renderer_scale();
void sw_set_texture_filter(int on);
int sw_texture_filter();
void sw_set_semi_transparency(int enable, int mode);
void sw_set_mask_bits(int set_mask, int check_mask);
void sw_set_texture_window(uint32_t value);
void sw_set_color_modulation(int r, int g, int b, int raw);
void sw_set_precise_triangle(int enable, int x0, int y0, int x1, int y1, int x2, int y2);
void sw_set_perspective_triangle(int enable, float w0, float w1, float w2);
void sw_set_faithful_authority(int on);
int sw_faithful_authority();
void sw_set_draw_area(int left, int top, int right, int bottom);
void sw_get_draw_area(int* left, int* top, int* right, int* bottom);
void sw_set_draw_offset(int x, int y);

// Fills, copies and transfers (wrap at 1024 x 512, ignore the draw area).
void sw_fill_rect(int x, int y, int w, int h, uint16_t colour);
void sw_copy_rect(int src_x, int src_y, int dst_x, int dst_y, int w, int h);
void sw_vram_write(int x, int y, uint16_t value);
uint16_t sw_vram_read(int x, int y);
void sw_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src);
void sw_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst);

// Triangles. Gouraud and shaded textured colours are 24-bit 0xBBGGRR.
void sw_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour);
void sw_draw_gouraud_triangle(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2,
                              int y2, uint32_t c2);
void sw_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1,
                               int x2, int y2, int u2, int v2, uint16_t clut_x, uint16_t clut_y,
                               uint16_t page);
void sw_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1,
                                      int u1, int v1, uint32_t c1, int x2, int y2, int u2, int v2,
                                      uint32_t c2, uint16_t clut_x, uint16_t clut_y,
                                      uint16_t page, int raw);

// Rectangles and lines.
void sw_draw_flat_rect(int x, int y, int w, int h, uint16_t colour);
void sw_draw_textured_rect(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y,
                           uint16_t page);
// nearest: each pixel reads the texel at its position rounded to the nearest,
// as the console's polygons do, instead of spreading the range half-open.
void sw_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                  uint16_t clut_x, uint16_t clut_y, uint16_t page,
                                  bool nearest = false);
void sw_draw_line(int x0, int y0, int x1, int y1, uint16_t colour);
// Shaded line colours are 24-bit.
void sw_draw_shaded_line(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1);
// Copies the flat-rectangle totals (drawn, skipped as repeats); out may be null.
void sw_flat_rect_repeat_stats(uint64_t* out);

// Display output: 0xFF000000 | R8 << 16 | G8 << 8 | B8 per pixel; returns
// the number of pixels written.
int sw_render_display(uint32_t* out, int pitch_bytes, int x, int y, int w, int h);
int sw_render_display_hires(uint32_t* out, int pitch_bytes, int x, int y, int w, int h);

// Native-wide surfaces: up to four pictures wider than 4:3, one per display
// buffer, keyed by the buffer's VRAM x. While one is current, every triangle,
// rectangle and line is drawn into it as well.
void sw_wide_configure(int width, int margin);
void sw_wide_set_view(int enable, int x_shift, int left_clip, int right_clip);
void sw_wide_set_target(int key);
void sw_wide_disable_target();
void sw_wide_clear(int key, int y, int h, uint16_t colour);
// flags bit 0: the left margin, bit 1: the right one.
void sw_wide_clear_margins(int key, int y, int h, uint16_t colour, int flags);
// Rows of the keyed surface from row y, h native rows; pixels written, or 0.
int sw_render_wide_display(uint32_t* out, int pitch_bytes, int key, int y, int h);
// The whole keyed surface, packed rows; pixels written, or 0 with nothing
// written.
int sw_wide_dump_full(uint32_t* out, int capacity, int* width, int* height, int key);
// Copies a rectangle of another surface into the current one as texels with
// bit 15 set, zero pixels skipped; mode 0..3 blends, a negative one does not.
void sw_wide_feedback_rect(int src_key, int src_x, int src_y, int dst_x, int dst_y, int w, int h,
                           int r, int g, int b, int raw, int mode);
// A 16 x 16 textured tile into the current surface only, within the band of
// 240 rows from band_y. Its modulation (colour, 24-bit), raw flag and
// blending stay in force for later primitives.
void sw_wide_emit_tile(int band_y, int x, int y, int u, int v, int clut_x, uint16_t clut_y,
                       uint16_t page, int colour, int semi_enable, int semi_mode, int raw);
int sw_wide_width();
