// Least versions of the host services the frame calls until they exist:
// nothing accelerates loads, and the pause service only keeps the debug
// server answering so that whoever paused can resume.
#include "host/host_frame_steps.h"

#include "core/debug_hooks.h"

void host_pause_service() { debug_server_poll(); }

void host_load_acceleration_step(HostLoadStep* out) {
    if (out) *out = HostLoadStep{0, 0, 1.0};
}
