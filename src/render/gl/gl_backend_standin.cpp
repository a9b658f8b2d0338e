// Least OpenGL texture banks and primitive preparation services: the banks
// are not built, so only the default bank exists.
#include "render/gl/gl_backend.h"

int gl_renderer_texture_banks_supported() { return 0; }

// Without the renderer nothing is generated, and no bank but
// the default can be selected.
int gl_renderer_frame_generation() { return 0; }
void gl_renderer_fg_source(const int*, const uint32_t (*)[5], const int32_t*, const int32_t*) {}
int gl_renderer_pgxp_render_wanted() { return 0; }
int gl_renderer_projective_supported() { return 0; }
int gl_renderer_select_texture_bank(int bank) { return bank == 0; }
int gl_renderer_select_texture_bank_live_clut(uint32_t) { return 0; }
void gl_renderer_forget_texture_bank_range(uint32_t, uint32_t) {}
