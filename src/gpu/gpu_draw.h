// Drawing commands, the preparation every primitive goes through before the
// router, and the CPU-to-VRAM data path, as the GP0 dispatch and the port
// call them.
#pragma once
#include <cstdint>
#include <initializer_list>

#include "gpu/gpu_state.h"
#include "gpu/gpu_ws_policy.h"

// Polygons (20-3F), single lines (40-47, 50-57) and rectangles (60-7F) from
// the words in gp0_cmd_buf.
uint32_t gp0_exec_polygon(uint32_t opcode);
uint32_t gp0_exec_line(uint32_t opcode);
uint32_t gp0_exec_rect(uint32_t opcode);
// One data word (two pixels) of the current CPU-to-VRAM transfer.
void gpu_vram_write_word(uint32_t word);
// Words of the current CPU-to-VRAM transfer before the one that ends it (by
// its count or its last row); 0 outside a transfer.
uint32_t gpu_vram_write_words_before_end();
// Finishes the current CPU-to-VRAM transfer and hands it to the renderer.
void gp0_commit_cpu_to_vram();

// --- Primitive preparation ------------------------------------------------------
// The draw mode's page fields (and so GPUSTAT's) from a textured primitive's
// page word.
void apply_texpage(uint32_t page);
// 1 with the marker word (bit 31 kept) when the current packet is one the
// host built in the wide-background arena.
int gpu_host_bg_packet(uint32_t* marker);
// Whether vertex X of the current command is 16-bit instead of 11-bit.
bool gpu_vertex_x_wide();
// True when gpu_vertex_x_wide() is false for any command and asking it has no
// effect: no host arena and no native-wide rules. A polygon asks this once
// instead of asking each vertex (its packet reads are hooked reads).
bool gpu_vertex_x_always_narrow();
// A vertex word's X and Y; narrow from gpu_vertex_x_always_narrow(). Inline:
// every primitive decodes its vertices.
inline void parse_vertex(uint32_t word, int32_t* x, int32_t* y, bool narrow = false) {
  *y = gpu_sext11(word >> 16);
  *x = !narrow && gpu_vertex_x_wide() ? int32_t(int16_t(word & 0xFFFF)) : gpu_sext11(word);
}
// 1 when triangle (a, 1, b) of a command, wider than 1023 or taller than 511,
// must not be drawn: unless the native-wide rescue applies.
int gpu_oversized_triangle_rejected(int a, int b);
// 1 when triangle (a, 1, b) of the vertex arrays must not be drawn. Inline:
// nearly every triangle fits, and then costs no call.
inline int gpu_triangle_rejected(const int32_t* xs, const int32_t* ys, int a, int b) {
  int32_t lx = xs[a], hx = xs[a], ly = ys[a], hy = ys[a];
  for (const int i : {1, b}) {
    lx = xs[i] < lx ? xs[i] : lx;
    hx = xs[i] > hx ? xs[i] : hx;
    ly = ys[i] < ly ? ys[i] : ly;
    hy = ys[i] > hy ? ys[i] : hy;
  }
  if (int64_t(hx) - lx <= 1023 && int64_t(hy) - ly <= 511) return 0;
  return gpu_oversized_triangle_rejected(a, b);
}
// 1 when the bounding box of n vertices lies wholly outside the drawing area.
int draw_area_out_bbox(const int32_t* xs, const int32_t* ys, int n);
// Horizontal bounds of the drawing area, widened in native-wide mode.
void draw_area_x_bounds(int* left, int* right);
// The same bounds, read inline when no widescreen rule can widen the area.
[[gnu::always_inline]] inline void draw_area_x_bounds_fast(int* left, int* right) {
  if (!ws_draw_rules_off()) return draw_area_x_bounds(left, right);
  *left = int(g_gpu.draw_area_left);
  *right = int(g_gpu.draw_area_right);
}
int draw_area_wide_x_margin();
// 1 when the drawing area targets the displayed picture.
int draw_area_targets_picture();
// Whether a precise 16.16 X agrees with the raw 11-bit X the GTE produced
// (beyond the clamp at 1023 and -1024).
int gpu_precise_x_consistent(int32_t raw_x, int32_t precise_x);
// Perspective weights 1/depth normalised to the largest; 0 when none is positive.
int gpu_perspective_weights(const float depth[3], float w[3]);
// A triangle's precise vertices and, when textured, its perspective weights,
// handed to the renderer before it is drawn.
void prepare_triangle(int i0, int i1, int i2, const int32_t* xs, const int32_t* ys, bool textured);
int native_wide_projective_draw();
void prim_sx_extent(uint32_t opcode, int32_t* min_x, int32_t* max_x);

// Budget cost of one triangle of a polygon command (second: vertices 1-3);
// -1 when the edges cannot be placed.
int32_t gpu_triangle_cost(const uint32_t* words, int second, int skip, int clip_x1, int clip_y1,
                          int clip_x2, int clip_y2, int ox, int oy, bool check_mask);
