// The table of renderer operations that the GPU's router calls. Every
// renderer fills one instance; entry 0 is its name, the rest are functions.
// Coordinates are VRAM pixels with the drawing offset already added; colours
// are 15-bit GPU pixels unless noted as 24-bit (0xBBGGRR). Entries marked
// optional may be null and are skipped by the router.
#pragma once
#include <cstddef>
#include <cstdint>

struct PstWriter;

// 15-bit form of a 24-bit colour word.
inline uint16_t gpu_color15(uint32_t word) {
  return uint16_t(((word >> 3) & 0x1F) | ((word >> 11) & 0x1F) << 5 | ((word >> 19) & 0x1F) << 10);
}

// 24-bit form of a 15-bit colour: each component's low three bits clear.
inline uint32_t gpu_color24_of15(uint16_t c) {
  return uint32_t(c & 0x1F) << 3 | uint32_t((c >> 5) & 0x1F) << 11 | uint32_t((c >> 10) & 0x1F) << 19;
}

// The 8-bit level a 5-bit level k shows as, on screen and in captures, in
// every renderer: 31 shows as 255.
inline uint32_t gpu_level8(uint32_t k) { return (k << 3) | (k >> 2); }

// Texture source of one reference primitive.
struct SourceTextureInfo {
  uint16_t uv[3];           // u low byte, v high byte; per vertex, or a rectangle's origin first
  uint32_t texture_window;  // GP0(E2) layout
  uint16_t page;            // texture page bits 0-8
  uint16_t clut;            // the primitive's CLUT halfword
  int raw;
  int clut_load;  // whether the primitive may load the CLUT cache
};

// A fill (02), VRAM copy (80), rectangle (60-7F) or one line segment (40-5F)
// for reference drawing.
struct SourceBlockRequest {
  const uint32_t* words;    // the command words, word 0 first
  uint32_t draw_mode;       // bits 0-8 page, 9 dither, 12 x flip, 13 y flip
  uint32_t texture_window;  // GP0(E2) layout
  int x, y;                 // first vertex with the drawing offset applied
  int skip_active;
  int draw_left, draw_top, draw_right, draw_bottom;  // inclusive
  int skipped_parity;
};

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
  void (*draw_gouraud_triangle)(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1,
                                int x2, int y2, uint32_t c2);          // 17, 24-bit colours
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
  void (*draw_shaded_line)(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1);  // 24, 24-bit colours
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
  // 47-55 optional: what the GPU front end asks of the renderer in use.
  int (*texture_banks_supported)();                                    // 47
  // 1 when the bank was selected (0 selects the default).
  int (*select_texture_bank)(int bank);                                // 48
  // Selects, then takes the bank's CLUT entries from VRAM instead.
  int (*select_texture_bank_live_clut)(uint32_t bank);                 // 49
  void (*note_wide_triangle_recovery)(int oversize);                   // 50
  // Slots 51 and 53 answer from settings; the renderer calls
  // gr_renderer_answers_changed() whenever their answers change.
  int (*frame_generation)();                                           // 51
  // Frame-generation source of one triangle: per vertex 1 with five words
  // (candidate words 1, 3, 4, 5, 6) or 0, and the integer vertices.
  void (*fg_source)(const int have[3], const uint32_t words[3][5], const int32_t xs[3],
                    const int32_t ys[3]);                              // 52
  int (*pgxp_render_wanted)();                                         // 53
  int (*projective_supported)();                                       // 54
  // Eight doubles per vertex: x, y, w, u, v, r, g, b.
  void (*draw_projected_triangle)(const double vertices[3][8], int page, int clut_x, int clut_y,
                                  int raw, int blend, int perspective);  // 55
  // 56-62 optional: the software renderer's counters and exact reference
  // drawing, asked of the registered software renderer whichever is selected.
  int (*perspective_triangle_count)();                                 // 56
  // Exact reference drawing at scale 1 without enhancements. Both set *cost
  // (texture-cache misses and CLUT loads) and return 1 when done, 0 when
  // refused; the block also refuses other commands. Vertices carry the
  // drawing offset; colours are 24-bit 0xBBGGRR; texture null means
  // untextured.
  int (*draw_source_triangle)(int x0, int y0, int x1, int y1, int x2, int y2, uint32_t c0,
                              uint32_t c1, uint32_t c2, int gouraud, int dither, int skip_active,
                              int skipped_parity, const SourceTextureInfo* texture,
                              uint32_t* cost);                         // 57
  int (*draw_source_block)(const SourceBlockRequest* request, uint32_t* cost);  // 58
  // kind: 0 GPU init, 1 cache flush, 2 VRAM copy or upload, 3 draw mode,
  // 4 GPU reset, 5 a textured polygon's page.
  void (*source_texture_control)(int kind, uint32_t value);            // 59
  // The reference texture and CLUT caches in the GPU snapshot while the
  // reference service is active. The write needs exactly the section's bytes
  // of room; a read checks (and with apply, loads) them.
  uint32_t (*source_texture_snapshot_bytes)();                         // 60
  int (*source_texture_snapshot_write)(PstWriter* w);                  // 61
  int (*source_texture_snapshot_read)(const uint8_t* buf, uint32_t size, int apply);  // 62
};

constexpr uint64_t kRectTexelsNearest = uint64_t(1) << 48;

static_assert(sizeof(GpuBackend) == 63 * sizeof(void*), "GpuBackend has 63 pointer-sized entries");
static_assert(offsetof(GpuBackend, fill_rect) == 14 * sizeof(void*));
static_assert(offsetof(GpuBackend, render_display) == 25 * sizeof(void*));
static_assert(offsetof(GpuBackend, set_draw_area) == 31 * sizeof(void*));
static_assert(offsetof(GpuBackend, set_depth_triangle) == 42 * sizeof(void*));
static_assert(offsetof(GpuBackend, display_mode_changed) == 46 * sizeof(void*));
static_assert(offsetof(GpuBackend, draw_projected_triangle) == 55 * sizeof(void*));
static_assert(offsetof(GpuBackend, source_texture_snapshot_read) == 62 * sizeof(void*));
