// Least display read-back of the OpenGL renderer: there is no internal
// resolution surface to read, so callers fall back to the router's copy.
#include "render/gl/gl_backend.h"

int gl_renderer_read_display_hires(int, int, int, int, uint32_t*, int) { return 0; }
