// Least OpenGL picture settings: the settings interface is not built, so
// these setters change nothing yet.
#include "render/gl/gl_backend.h"

void gl_renderer_set_pgxp_depth(int) {}
void gl_renderer_set_texture_lod(int, int) {}
void gl_renderer_set_accurate_blending(int) {}
void gl_renderer_set_dithering(int) {}
void gl_renderer_set_pgxp_color_perspective(int) {}
void gl_renderer_set_pgxp_seam(int) {}
void gl_renderer_set_pgxp_depth_threshold(float) {}
void gl_renderer_set_post_aa(int) {}
