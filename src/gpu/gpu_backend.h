// The table of renderer operations that the GPU's router calls. Every
// renderer fills one instance; entry 0 is its name, the rest are functions.
// Coordinates are VRAM pixels with the drawing offset already added; colours
// are 15-bit GPU pixels unless noted as 24-bit (0xBBGGRR). Entries marked
// optional may be null and are skipped by the router.
#pragma once
#include <cstddef>
#include <cstdint>

struct GpuBackend {
  const char* name;                                                    // 0
  uint16_t* (*init)(uint16_t* vram);                                   // 1
  int (*set_scale)(int scale);                                         // 2
  int (*scale)();                                                      // 3
  void (*set_texture_filter)(int on);                                  // 4
  int (*texture_filter)();                                             // 5
  void (*set_semi_transparency)(int enable, int mode);                 // 6
  void (*set_mask_bits)(int set_mask, int check_mask);                 // 7
  void (*set_texture_window)(uint32_t window);                         // 8
  void (*set_color_modulation)(int r, int g, int b, int raw);          // 9
  void (*set_precise_triangle)(int on, int x0, int y0, int x1, int y1, int x2,
                               int y2);                                // 10 optional, 16.16
  void (*set_perspective_triangle)(int on, float w0, float w1, float w2);  // 11 optional
  void (*set_dither)(int on);                                          // 12 optional
  void (*set_skip_field)(int parity);                                  // 13 optional
  void (*fill_rect)(int x, int y, int w, int h, uint16_t colour);      // 14
  void (*copy_rect)(int src_x, int src_y, int dst_x, int dst_y, int w, int h);  // 15
  void (*draw_flat_triangle)(int x0, int y0, int x1, int y1, int x2, int y2,
                             uint16_t colour);                         // 16
  void (*draw_gouraud_triangle)(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1,
                                int x2, int y2, uint16_t c2);          // 17
  void (*draw_textured_triangle)(int x0, int y0, int u0, int v0, int x1, int y1, int u1,
                                 int v1, int x2, int y2, int u2, int v2, uint16_t clut_x,
                                 uint16_t clut_y, uint16_t page);      // 18
  void (*draw_shaded_textured_triangle)(int x0, int y0, int u0, int v0, uint32_t c0, int x1,
                                        int y1, int u1, int v1, uint32_t c1, int x2, int y2,
                                        int u2, int v2, uint32_t c2, uint16_t clut_x,
                                        uint16_t clut_y, uint16_t page, int raw);  // 19, 24-bit colours
  void (*draw_flat_rect)(int x, int y, int w, int h, uint16_t colour);  // 20
  void (*draw_textured_rect)(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y,
                             uint16_t page);                           // 21
  // 22: packed = clut_x in bits 0-15, clut_y in bits 16-31, page in bits 32-47,
  // bit 48 (kRectTexelsNearest): texels at each pixel's position rounded to
  // the nearest, as polygons read them, instead of the half-open spread.
  void (*draw_textured_rect_scaled)(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                    uint64_t packed);
  void (*draw_line)(int x0, int y0, int x1, int y1, uint16_t colour);  // 23
  void (*draw_shaded_line)(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1);  // 24
  int (*render_display)(uint32_t* out, int pitch_bytes, int x, int y, int w, int h);  // 25
  int (*render_display_hires)(uint32_t* out, int pitch_bytes, int x, int y, int w,
                              int h);                                  // 26
  void (*vram_write)(int x, int y, uint16_t pixel);                    // 27
  uint16_t (*vram_read)(int x, int y);                                 // 28
  void (*vram_transfer_in)(int x, int y, int w, int h, const uint16_t* src);  // 29
  void (*vram_transfer_out)(int x, int y, int w, int h, uint16_t* dst);       // 30
  void (*set_draw_area)(int left, int top, int right, int bottom);    // 31
  void (*get_draw_area)(int* left, int* top, int* right, int* bottom);  // 32
  void (*set_draw_offset)(int x, int y);                               // 33
  void (*wide_configure)(int width, int margin);                       // 34 optional
  void (*wide_set_view)(int enable, int shift, int left_clip, int right_clip);  // 35 optional
  void (*wide_set_target)(int key);                                    // 36 optional
  void (*wide_disable_target)();                                       // 37 optional
  void (*wide_clear)(int key, int y, int h, uint16_t colour);          // 38 optional
  void (*wide_clear_margins)(int key, int y, int h, uint16_t colour, int flags);  // 39 optional
  int (*render_wide_display)(uint32_t* out, int pitch_bytes, int key, int y, int h);  // 40 optional
  int (*wide_dump_full)(uint32_t* out, int capacity, int* width, int* height,
                        int key);                                      // 41 optional
  void (*set_depth_triangle)(int on, float z0, float z1, float z2);    // 42 optional
  void (*hd_texture_note)(int kind, int a, int b, int c, int d, int e, int f);  // 43 optional
  void (*vram_upload_open)(int open);                                  // 44 optional
  // 45 optional: r, g, b 0..255; mode 0..3 blends, negative does not.
  void (*wide_feedback_rect)(int src_key, int src_x, int src_y, int dst_x, int dst_y, int w,
                             int h, int r, int g, int b, int raw, int mode);
  void (*display_mode_changed)();                                      // 46 optional
};

constexpr uint64_t kRectTexelsNearest = uint64_t(1) << 48;

static_assert(sizeof(GpuBackend) == 47 * sizeof(void*), "GpuBackend has 47 pointer-sized entries");
static_assert(offsetof(GpuBackend, fill_rect) == 14 * sizeof(void*));
static_assert(offsetof(GpuBackend, render_display) == 25 * sizeof(void*));
static_assert(offsetof(GpuBackend, set_draw_area) == 31 * sizeof(void*));
static_assert(offsetof(GpuBackend, set_depth_triangle) == 42 * sizeof(void*));
static_assert(offsetof(GpuBackend, display_mode_changed) == 46 * sizeof(void*));
