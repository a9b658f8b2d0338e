// The OpenGL renderer's operation tables, as the GPU's router obtains them.
#pragma once
#include "gpu/gpu_backend.h"
#include "gpu/render_backends.h"

struct SDL_Window;

// 1 when frame interpolation currently drives the present cadence.
int gl_renderer_interpolation_owns_cadence();

// Presentation services of the OpenGL renderer (the host's present step).
void gl_renderer_flush_cpu_uploads();
void gl_renderer_set_interpolation_suspended(int suspended);
void gl_renderer_present_vram(int x, int y, int w, int h, int filter, int fit);
// 0 when nothing was presented.
int gl_renderer_present_wide_fbo(int x, int y, int h, int filter);
void gl_renderer_present_blank();
void gl_renderer_sync_cpu();
// Reads the displayed area (VRAM x, y, w, h) at the internal resolution into
// out (capacity pixels, 0x00RRGGBB); the pixel count read, 0 or less when none.
int gl_renderer_read_display_hires(int x, int y, int w, int h, uint32_t* out, int capacity);
void gl_renderer_set_fmv_filter(int filter);
void gl_renderer_note_present_depth24(int is24);
void gl_renderer_present(const uint32_t* pixels, int w, int h, int filter, int fit, int reserved, uint64_t cycle,
                         uint64_t frame, uint64_t snapshot_loads, uint64_t stream_generation,
                         uint32_t stream_start_lba, uint32_t delivered_lba, uint32_t mdec_decodes);
// Start-up set-up of the OpenGL renderer.
// 1 when the context, entry points, programs and surfaces came up on the
// window; 0 when OpenGL cannot run.
int gl_renderer_init_context(SDL_Window* window);
void gl_renderer_shutdown();
void gl_renderer_set_cpu_auth_dual(int on);
int gl_renderer_cpu_auth_dual();
void gl_renderer_set_pgxp_depth(int on);
void gl_renderer_set_fmv_chroma_smoothing(int on);
void gl_renderer_set_texture_lod(int lod, int anisotropy);
void gl_renderer_set_accurate_blending(int on);
void gl_renderer_set_dithering(int mode);
void gl_renderer_set_pgxp_color_perspective(int on);
void gl_renderer_set_pgxp_seam(int mode);
void gl_renderer_set_pgxp_depth_threshold(float threshold);
void gl_renderer_set_scanlines(int on, float strength);
void gl_renderer_set_display_aspect(int w, int h);
void gl_renderer_set_post_aa(int mode);
void gl_renderer_set_dynamic_resolution(int on);
void gl_renderer_set_interpolation(int mode, int p1, double host_hz, int fps, double guest_hz);
