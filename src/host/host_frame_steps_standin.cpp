// Least versions of the host services the frame calls until they exist:
// no host events are read, no shortcuts fire and nothing accelerates loads.
// The pause loop keeps the debug server answering so that whoever paused can
// resume.
#include "host/host_frame_steps.h"

#include "debug/debug_services.h"
#include "host/frame_pacing.h"
#include "host/host_pause.h"

int drain_host_events() { return 1; }
void host_pause_service() {}
void host_gamepad_hotkey_mask() {}
void host_gamepad_shortcuts() {}
int host_fast_forward_requested() { return 0; }

void host_pause_loop() {
    while (psx_host_pause_depth() > 0) {
        debug_server_poll();
        psx_host_sleep_ms(5);
    }
}

void host_load_acceleration_step(HostLoadStep* out) {
    if (out) *out = HostLoadStep{0, 0, 1.0};
}

