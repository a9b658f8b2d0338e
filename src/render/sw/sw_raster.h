// Software rasterizer: draws every GPU primitive on the CPU into the bound
// VRAM and, at an internal scale of 2 to 4, into a scaled copy of it. It is
// also the exact CPU-side VRAM that the hardware renderers rely on.
#pragma once
#include <cstdint>

#include "gpu/gpu_backend.h"
#include "gpu/source_gpu.h"

extern const GpuBackend SW_BACKEND;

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
int sw_perspective_triangle_count();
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

// Triangles. Shaded textured colours are 24-bit 0xBBGGRR.
void sw_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour);
void sw_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2,
                              int y2, uint16_t c2);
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
void sw_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1);
// Copies the flat-rectangle totals (drawn, skipped as repeats); out may be null.
void sw_flat_rect_repeat_stats(uint64_t* out);

// Display output: 0xFF000000 | R8 << 16 | G8 << 8 | B8 per pixel; returns
// the number of pixels written.
int sw_render_display(uint32_t* out, int pitch_bytes, int x, int y, int w, int h);
int sw_render_display_hires(uint32_t* out, int pitch_bytes, int x, int y, int w, int h);

// Exact reference drawing for the reference-timed GPU service (scale 1
// only); 1 when drawn. Texture-cache control takes ops 0-4.
int sw_draw_source_triangle(const uint32_t* words, int second, const SourceGpuRasterState* raster);
int sw_draw_source_block(const SourceGpuBlock* block, uint32_t* cycles_out);
void sw_source_texture_control(int op, uint32_t arg);
// Snapshot section of the reference texture cache, kept while the reference
// service is active; read checks (and with apply, loads) it.
uint32_t sw_source_texture_snapshot_bytes();
int sw_source_texture_snapshot_write(PstWriter* w);
int sw_source_texture_snapshot_read(const uint8_t* buf, uint32_t size, int apply);
