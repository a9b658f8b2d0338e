// Least OpenGL renderer: not built yet, so it cannot run and has no texture
// banks.
#include "render/gl/gl_backend.h"

const GpuBackend* gl_backend_get() { return nullptr; }
int gl_renderer_texture_banks_supported() { return 0; }
