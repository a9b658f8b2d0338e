#include "gpu/projection_hook.h"
#include "render/gl/gl_backend.h"

PsxProjectionCommandFn g_psx_projection_command = nullptr;

// No projection session is kept yet.
void psx_projection_reset_session() {}
