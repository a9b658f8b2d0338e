// Camera capture/replay hook of the render passes, called by RTPS and RTPT.
#pragma once
#include <cstdint>

struct CPUState;
using PsxProjectionCommandFn = int (*)(CPUState* cpu, uint32_t cmd);

// Null unless a render pass installed it. A non-zero return means the hook
// replaced control words 0-7 for this command only.
extern PsxProjectionCommandFn g_psx_projection_command;
