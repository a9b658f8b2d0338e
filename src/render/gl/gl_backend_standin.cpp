// Least primitive preparation services: without frame generation nothing is
// generated.
#include "render/gl/gl_backend.h"

int gl_renderer_frame_generation() { return 0; }
void gl_renderer_fg_source(const int*, const uint32_t (*)[5], const int32_t*, const int32_t*) {}
