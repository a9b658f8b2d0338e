// Least versions of the host services the frame calls until they exist: the
// event drain handles only window close, the input sink and the frame-rate
// readout key; no shortcuts fire and nothing accelerates loads. The pause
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

int drain_host_events() {
    if (!sdl_window) return 1;
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) {
        if (psx_host_input_sink_dispatch(&ev)) continue;
        if (ev.type == SDL_EVENT_QUIT) {
            std::fflush(stdout);
            psx_crash_trace_set_exit_origin("sdl_window_close");
            shutdown_runtime();
            std::exit(0);
        }
        if (ev.type == SDL_EVENT_KEY_DOWN && !ev.key.repeat &&
            host_keymap_match_event(kActDisplayPerf, ev.key.key, ev.key.scancode, ev.key.mod))
            host_fps_readout_toggle();
    }
    return 1;
}
void host_pause_service() {}
void host_gamepad_hotkey_mask() {}
void host_gamepad_shortcuts() {}
int host_fast_forward_requested() { return 0; }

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
