// Least OpenGL presentation setters: dynamic resolution and frame
// interpolation are not built, so these change nothing yet.
#include "render/gl/gl_backend.h"

void gl_renderer_set_dynamic_resolution(int) {}
void gl_renderer_set_interpolation(int, int, double, int, double) {}
