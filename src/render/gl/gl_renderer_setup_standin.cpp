// Least OpenGL picture settings: the settings interface is not built, so
// these setters change nothing yet; the FXAA mode only reaches the
// post-effect chains.
#include "render/gl/gl_backend.h"
#include "render/gl/present/postfx.h"

void gl_renderer_set_pgxp_depth(int) {}
void gl_renderer_set_texture_lod(int, int) {}
void gl_renderer_set_accurate_blending(int) {}
void gl_renderer_set_dithering(int) {}
void gl_renderer_set_pgxp_color_perspective(int) {}
void gl_renderer_set_pgxp_seam(int) {}
void gl_renderer_set_pgxp_depth_threshold(float) {}
void gl_renderer_set_post_aa(int mode) { kxgl::pfx_set_fxaa(mode); }
void gl_renderer_set_dynamic_resolution(int) {}
void gl_renderer_set_interpolation(int, int, double, int, double) {}
