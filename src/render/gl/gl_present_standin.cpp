// Least OpenGL presentation: this build has no OpenGL presenter, so the
// present step never selects it; a wide present reports that nothing was
// presented, so a caller falls back to CPU composition.
#include "render/gl/gl_backend.h"

void gl_renderer_flush_cpu_uploads() {}
void gl_renderer_set_interpolation_suspended(int) {}
void gl_renderer_present_vram(int, int, int, int, int, int) {}
int gl_renderer_present_wide_fbo(int, int, int, int) { return 0; }
void gl_renderer_present_blank() {}
void gl_renderer_sync_cpu() {}
void gl_renderer_set_fmv_filter(int) {}
void gl_renderer_note_present_depth24(int) {}
void gl_renderer_present(const uint32_t*, int, int, int, int, int, uint64_t, uint64_t, uint64_t, uint64_t, uint32_t,
                         uint32_t, uint32_t) {}
