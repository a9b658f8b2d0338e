#include "gpu/projection_hook.h"

PsxProjectionCommandFn g_psx_projection_command = nullptr;
