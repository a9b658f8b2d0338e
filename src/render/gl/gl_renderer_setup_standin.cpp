// Least OpenGL renderer set-up: the renderer core is not built, so its
// context never comes up (start-up then falls back to software) and its
// picture setters only keep what the callers read back.
#include <SDL3/SDL.h>

#include "render/gl/gl_backend.h"

namespace {
int s_cpu_auth_dual = 0;
}

int gl_renderer_init_context(SDL_Window*) { return 0; }
void gl_renderer_shutdown() {}
void gl_renderer_set_cpu_auth_dual(int on) { s_cpu_auth_dual = on != 0; }
int gl_renderer_cpu_auth_dual() { return s_cpu_auth_dual; }
void gl_renderer_set_pgxp_depth(int) {}
void gl_renderer_set_fmv_chroma_smoothing(int) {}
void gl_renderer_set_texture_lod(int, int) {}
void gl_renderer_set_accurate_blending(int) {}
void gl_renderer_set_dithering(int) {}
void gl_renderer_set_pgxp_color_perspective(int) {}
void gl_renderer_set_pgxp_seam(int) {}
void gl_renderer_set_pgxp_depth_threshold(float) {}
void gl_renderer_set_scanlines(int, float) {}
void gl_renderer_set_display_aspect(int, int) {}
void gl_renderer_set_post_aa(int) {}
void gl_renderer_set_dynamic_resolution(int) {}
void gl_renderer_set_interpolation(int, int, double, int, double) {}
