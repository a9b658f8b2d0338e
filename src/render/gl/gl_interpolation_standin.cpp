// Least frame interpolation: without the OpenGL presenter it never owns the
// present cadence.
#include "render/gl/gl_backend.h"

int gl_renderer_interpolation_owns_cadence() { return 0; }
