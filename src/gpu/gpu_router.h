// Renderer router: every drawing operation, VRAM transfer and display
// read-out of the GPU goes through these functions to the selected renderer's
// GpuBackend table.
#pragma once
#include <cstdint>

#include "gpu/gpu_backend.h"
#include "gpu/source_gpu.h"

// The renderers the router selects among, which the program registers at
// start-up. Until then, and after gpu_renderers_set(nullptr), only a software
// slot that draws nothing and reads back zeros is there, and OpenGL and
// Vulkan are unavailable.
struct GpuRenderers {
  const GpuBackend* software;     // selection 0, and the fallback of the others
  const GpuBackend* (*opengl)();  // null (or returning null): unavailable
  const GpuBackend* (*vulkan)();
};
// A selection of the old software table moves to the new one; others stay.
void gpu_renderers_set(const GpuRenderers* renderers);

// Selection: 0 software, 1 OpenGL, 2 Vulkan.
void gr_set_backend(int kind);
int gr_backend();
void gr_refresh_backend();
void gr_init(uint16_t* vram);
const GpuBackend* gr_current_table();
// Test seam: makes the given table current as selection `kind` (null
// restores the software renderer) without printing anything.
void gr_install_table_for_test(const GpuBackend* table, int kind);

int gr_set_scale(int scale);
int gr_scale();
void gr_set_texture_filter(int filter);
int gr_texture_filter();
void gr_set_semi_transparency(int enabled, int mode);
void gr_set_mask_bits(int set, int check);
void gr_set_texture_window(uint32_t window);
void gr_set_color_modulation(int r, int g, int b, int raw);
void gr_set_precise_triangle(int on, int x0, int y0, int x1, int y1, int x2, int y2);
void gr_set_perspective_triangle(int on, float w0, float w1, float w2);
void gr_set_dither(int on);
void gr_set_depth_triangle(int on, float z0, float z1, float z2);

void gr_fill_rect(int x, int y, int w, int h, uint16_t colour);
void gr_copy_rect(int src_x, int src_y, int dst_x, int dst_y, int w, int h);
// One triangle's vertices and texture source, handed by reference: spread
// over registers and the stack its 19 values cost more than the router's work.
// Each kind reads only its own fields.
struct GrTriangle {
  int x[3], y[3];
  int u[3], v[3];     // textured kinds
  uint32_t c[3];      // Gouraud kinds: 24-bit colours (0xBBGGRR)
  uint16_t clut_x, clut_y, page;  // textured kinds
  uint16_t colour;    // flat kind: 15-bit colour
  int raw;            // shaded textured kind
};
void gr_draw_flat_triangle(const GrTriangle& t);
void gr_draw_gouraud_triangle(const GrTriangle& t);
void gr_draw_textured_triangle(const GrTriangle& t);
void gr_draw_shaded_textured_triangle(const GrTriangle& t);
void gr_draw_flat_rect(int x, int y, int w, int h, uint16_t colour);
void gr_draw_textured_rect(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y,
                           uint16_t page);
void gr_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                  uint64_t packed);
void gr_draw_line(int x0, int y0, int x1, int y1, uint16_t colour);
void gr_draw_shaded_line(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1);

int gr_render_display(uint32_t* out, int pitch_bytes, int x, int y, int w, int h);
int gr_render_display_hires(uint32_t* out, int pitch_bytes, int x, int y, int w, int h);
void gr_vram_write(int x, int y, uint16_t pixel);
uint16_t gr_vram_read(int x, int y);
void gr_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src);
void gr_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst);
void gr_set_draw_area(int left, int top, int right, int bottom);
void gr_get_draw_area(int* left, int* top, int* right, int* bottom);
void gr_set_draw_offset(int x, int y);

void gr_wide_configure(int width, int margin);
void gr_wide_set_view(int enabled, int shift, int pad_a, int pad_b);
void gr_wide_set_target(int display_x);
void gr_wide_disable_target();
void gr_wide_clear(int x, int y, int height, uint16_t colour);
void gr_wide_clear_margins(int x, int y, int rows, uint16_t colour, int flags);
int gr_render_wide_display(uint32_t* out, int pitch_bytes, int display_x, int y, int height);
int gr_wide_dump_full(uint32_t* out, int capacity, int* width, int* height, int display_x);
void gr_wide_feedback_rect(int src_key, int src_x, int src_y, int dst_x, int dst_y, int w, int h,
                           int r, int g, int b, int raw, int mode);
void gr_display_mode_changed();
int gr_wide_supported();

void gr_vram_upload_begin(int x, int y, int w, int h);
void gr_vram_upload_commit(int x, int y, int w, int h, const uint16_t* pixels);
void gr_vram_upload_set_open(int open);

// What the front end asks of the renderer in use; a renderer without the
// slot answers 0 (no banks, no frame generation, nothing drawn).
int gr_texture_banks_supported();
int gr_select_texture_bank(int bank);
int gr_select_texture_bank_live_clut(uint32_t bank);
void gr_note_wide_triangle_recovery(int oversize);
// Frame generation and the PGXP render wish change only with the renderer's
// settings: the router keeps their answers until the renderer calls
// gr_renderer_answers_changed (any thread) or another renderer is selected.
int gr_frame_generation();
void gr_renderer_answers_changed();
void gr_fg_source(const int have[3], const uint32_t words[3][5], const int32_t xs[3],
                  const int32_t ys[3]);
int gr_pgxp_render_wanted();
int gr_projective_supported();
void gr_draw_projected_triangle(const double vertices[3][8], int page, int clut_x, int clut_y,
                                int raw, int blend, int perspective);

// Asked of the registered software renderer whichever is selected.
int gr_perspective_triangle_count();
uint32_t gr_source_texture_snapshot_bytes();
int gr_source_texture_snapshot_write(PstWriter* w);
int gr_source_texture_snapshot_read(const uint8_t* buf, uint32_t size, int apply);

int gr_draw_source_triangle(const uint32_t* words, int second, const SourceGpuRasterState* raster);
int gr_draw_source_block(const SourceGpuBlock* block, uint32_t* cycles_out);
void gr_source_texture_control(int op, uint32_t arg);

// Texel ranges reported to the HD texture session for dumps. A rectangle
// axis from a to b (exclusive) covers [a, b - 1], or [b + 1, a] when b < a;
// a triangle covers its coordinates' range, less the far texel on the side
// the texture grows towards unless drawn with perspective. A range that
// spans 256 or more reports 0 .. 255, otherwise both ends modulo 256.
void gr_rect_texel_range(int a, int b, int32_t* lo, int32_t* hi);
void gr_triangle_texel_ranges(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1,
                              int x2, int y2, int u2, int v2, int perspective, int32_t rect[4]);
