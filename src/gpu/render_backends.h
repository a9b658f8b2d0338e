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
int gl_renderer_select_texture_bank_live_clut(uint32_t clut);

// Vulkan renderer.
// VK_BACKEND, or null when Vulkan cannot run.
const GpuBackend* vk_backend_get();
