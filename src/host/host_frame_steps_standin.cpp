// Least versions of the host services the frame calls until they exist:
// nothing accelerates loads. The pause
// loop keeps the debug server answering so that whoever paused can resume,
// and holds the audio while it waits.
#include "host/host_frame_steps.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>

#include "host/run_end.h"
#include "core/crash_trace.h"
#include "core/debug_hooks.h"
#include "host/audio_output.h"
#include "host/frame_pacing.h"
#include "host/host_frame_diag.h"
#include "host/host_keymap.h"
#include "host/host_pause.h"
#include "host/host_window.h"

void host_pause_service() {}

void host_pause_loop() {
    if (psx_host_pause_depth() <= 0) return;
    psx_sdl_audio_set_paused(0, 1);
    while (psx_host_pause_depth() > 0) {
        debug_server_poll();
        psx_host_sleep_ms(5);
    }
    // What the SPU made before the pause is stale once play resumes.
    host_audio_request_flush();
    psx_sdl_audio_set_paused(0, 0);
}

void host_load_acceleration_step(HostLoadStep* out) {
    if (out) *out = HostLoadStep{0, 0, 1.0};
}
