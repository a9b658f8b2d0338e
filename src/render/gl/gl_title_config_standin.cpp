// The OpenGL renderer is not built yet: its switches are kept until it reads them.
#include "render/gl/gl_title_config.h"

namespace {
int s_texture_window_batching = 0;
int s_wide_fast = 1;
}  // namespace

void gl_renderer_set_texture_window_batching(int on) { s_texture_window_batching = on ? 1 : 0; }
void gl_renderer_set_wide_fast(int on) { s_wide_fast = on ? 1 : 0; }
int gl_renderer_texture_window_batching() { return s_texture_window_batching; }
int gl_renderer_wide_fast() { return s_wide_fast; }
