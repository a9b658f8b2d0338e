// Services of neighbouring host modules that the presenters call around a
// present: the software presenter's screenshot, the latency marks, the
// video telemetry and the rollback-load count.
#pragma once
#include <SDL3/SDL.h>

#include <cstdint>

#include "exec/abi/psx_video_telemetry.h"
#include "host/present_shot.h"
#include "host/present_telemetry.h"

// Rollback snapshots loaded so far.
uint64_t host_rollback_snapshot_loads();
