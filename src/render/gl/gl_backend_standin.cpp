// Least OpenGL texture banks and primitive preparation services: the banks
// are not built, so only the default bank exists.
#include "render/gl/gl_backend.h"
#include "render/gl/gl_internal.h"

int gl_renderer_texture_banks_supported() { return 0; }

// Without the renderer nothing is generated, and no bank but
// the default can be selected.
int gl_renderer_frame_generation() { return 0; }
void gl_renderer_fg_source(const int*, const uint32_t (*)[5], const int32_t*, const int32_t*) {}
// Vertices carry 3D information while PGXP depth, perspective colour or seam
// closing is on, or while the post-effect mask marks 3D pixels.
int gl_renderer_pgxp_render_wanted() {
    using kxgl::g;
    return g.pgxp_depth || g.pgxp_color_persp || g.pgxp_seam || g.bloom_tracking;
}
int gl_renderer_projective_supported() { return 0; }
int gl_renderer_select_texture_bank(int bank) { return bank == 0; }
int gl_renderer_select_texture_bank_live_clut(uint32_t) { return 0; }
