// Entry, exit, events and re-presentation shared by the host's menu and
// pause loops.
#include "host/host_menu_loops.h"

#include <cstdio>
#include <cstdlib>

#include "core/crash_trace.h"
#include "core/freeze_heartbeat.h"
#include "host/audio_output.h"
#include "host/dynres.h"
#include "host/host_osd.h"
#include "host/host_window.h"
#include "host/local_mouse.h"
#include "host/pad_sampling.h"
#include "host/player_input.h"
#include "host/present.h"
#include "host/run_end.h"
#include "render/gl/gl_backend.h"
#include "render/vulkan/vk_backend.h"
#include "state/session_services.h"

namespace {
void stop_force(PlayerInput& p) {
    if (p.force_active) {
        const JogconHapticBackend b = psx_jogcon_haptic_backend(&p.haptics);
        if (b.stop) b.stop(b.haptics);
    }
    p.last_force = 0;
    p.force_active = 0;
}
}  // namespace

void host_loop_enter(bool pause_audio, bool stop_jogcon) {
    if (stop_jogcon)
        for (PlayerInput& p : g_players) stop_force(p);
    psx_local_mouse_begin(sdl_window, 0);
    psx_local_mouse_reset();
    freeze_heartbeat_set_paused(1);
    if (pause_audio) psx_sdl_audio_set_paused(0, 1);
}

void host_loop_leave(bool resume) {
    freeze_heartbeat_set_paused(0);
    psx_local_mouse_reset();
    savestate_input_guard_arm();
    if (!resume) return;
    psx_sdl_audio_set_paused(0, 0);
    present_session_reset();
    // What the SPU made meanwhile is stale once play resumes.
    host_audio_request_flush();
    dynres_request_savestate_hold();
}

int host_loop_common_event(const SDL_Event& ev) {
    switch (ev.type) {
        case SDL_EVENT_QUIT:
            std::fflush(stdout);
            psx_crash_trace_set_exit_origin("sdl_window_close");
            shutdown_runtime();
            std::exit(0);
        case SDL_EVENT_GAMEPAD_ADDED:
            refresh_player_devices();
            return 1;
        case SDL_EVENT_GAMEPAD_REMOVED:
            close_player(&g_players[0]);
            close_player(&g_players[1]);
            refresh_player_devices();
            return 1;
        default:
            return 0;
    }
}

void rewind_pause_present() {
    psx_rewind_present_tick(static_cast<uint32_t>(SDL_GetTicks()));
    if (g_present_backends.gl_active) {
        gl_renderer_set_interpolation_suspended(1);
        if (!gl_renderer_present_hold_last()) gl_renderer_present_blank();
        return;
    }
    if (g_present_backends.vk_active) {
        vk_renderer_present_blank();
        return;
    }
    software_present_last(false);
}
