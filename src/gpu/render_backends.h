// The renderers as the GPU reaches them: each back end's operation table and
// the services the router, the primitive preparation, the registers and the
// snapshot ask of them. render/sw, render/gl and render/vulkan define them.
#pragma once
#include <cstdint>

#include "gpu/gpu_backend.h"
#include "gpu/source_gpu.h"

// Software rasterizer.
extern const GpuBackend SW_BACKEND;
// Vulkan renderer.
extern const GpuBackend VK_BACKEND;
// Triangles drawn with perspective-correct texturing.
int sw_perspective_triangle_count();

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

// Exact reference drawing for the reference-timed GPU service, at scale 1
// without enhancements. Both set *cost (texture-cache misses and CLUT loads)
// and return 1 when done, 0 when refused; the block also refuses other
// commands. Vertices carry the drawing offset; colours are 24-bit 0xBBGGRR;
// texture null means untextured.
int sw_draw_source_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint32_t c0, uint32_t c1,
                            uint32_t c2, int gouraud, int dither, int skip_active, int skipped_parity,
                            const SourceTextureInfo* texture, uint32_t* cost);
int sw_draw_source_block(const SourceBlockRequest* request, uint32_t* cost);
// kind: 0 GPU init, 1 cache flush, 2 VRAM copy or upload, 3 draw mode,
// 4 GPU reset, 5 a textured polygon's page.
void sw_source_texture_control(int kind, uint32_t value);
// The reference texture and CLUT caches in the GPU snapshot while the
// reference service is active. The write needs exactly the section's bytes of
// room; a read checks (and with apply, loads) them.
uint32_t sw_source_texture_snapshot_bytes();
int sw_source_texture_snapshot_write(PstWriter* w);
int sw_source_texture_snapshot_read(const uint8_t* buf, uint32_t size, int apply);

// OpenGL renderer.
// GL_BACKEND, or GL_RT_BACKEND while the render thread records.
const GpuBackend* gl_backend_get();
int gl_renderer_texture_banks_supported();

// Services the GPU's primitive preparation asks of the OpenGL renderer.
void gl_renderer_note_wide_triangle_recovery(int oversize);
int gl_renderer_frame_generation();
// Frame-generation source of one triangle: per vertex 1 with five words
// (candidate words 1, 3, 4, 5, 6) or 0, and the integer vertices.
void gl_renderer_fg_source(const int have[3], const uint32_t words[3][5], const int32_t xs[3],
                           const int32_t ys[3]);
int gl_renderer_pgxp_render_wanted();
int gl_renderer_projective_supported();
// Eight doubles per vertex: x, y, w, u, v, r, g, b.
void gl_renderer_draw_projected_triangle(const double vertices[3][8], int page, int clut_x,
                                         int clut_y, int raw, int blend, int perspective);
// Texture banks: 1 when the bank was selected (0 selects the default).
int gl_renderer_select_texture_bank(int bank);
// Selects, then takes the bank's CLUT entries from VRAM instead.
int gl_renderer_select_texture_bank_live_clut(uint32_t bank);
// Deletes the textures of ids first .. first + count - 1 (nothing when first
// or count is 0 or the range passes 65,535).
void gl_renderer_forget_texture_bank_range(uint32_t first, uint32_t count);

// Vulkan renderer.
// VK_BACKEND, or null when Vulkan cannot run.
const GpuBackend* vk_backend_get();
