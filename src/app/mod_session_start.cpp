#include "app/mod_session_start.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "app/startup.h"
#include "app/user_settings_startup.h"
#include "core/diag.h"
#include "core/memory.h"
#include "debug/debug_server.h"
#include "devices/memcard.h"
#include "host/host_debug_services.h"
#include "exec/abi/psx_audio_sync.h"
#include "exec/abi/psx_code_sites.h"
#include "exec/abi/psx_func_override.h"
#include "exec/abi/psx_mod_gpu.h"
#include "exec/abi/psx_mod_machine.h"
#include "exec/abi/psx_mod_netplay.h"
#include "exec/abi/psx_mod_services.h"
#include "gpu/gpu_router.h"
#include "gpu/gpu_session.h"
#include "core/render_pass.h"
#include "gpu/ws_title_config.h"
#include "host/host_boot.h"
#include "host/host_frame.h"
#include "host/host_settings.h"
#include "host/keybinds.h"
#include "render/gl/passes/render_pass.h"
#include "host/local_mouse.h"
#include "mods/mod_host_requests.h"
#include "mods/mod_runtime.h"
#include "host/mod_pad.h"
#include "host/mod_services.h"
#include "host/ready_receipt.h"
#include "mods/mod_session.h"
#include "state/boot_services.h"
#include "state/session_services.h"

namespace {

// The user's pacing values, taken on the first session and restored on every
// later one, so that one session's mod never leaks into the next.
struct PacingSnapshot {
    bool taken = false;
    int32_t vsync = 1;
    bool frame_interpolation = false;
    int32_t frame_interpolation_fps = 0;
    int32_t skip_fmv = 0;
    int32_t aspect_w = 4, aspect_h = 3;
};
PacingSnapshot s_pacing;
int s_sessions = 0;

void pacing_snapshot_take_or_restore() {
    HostSettings& h = g_host_settings;
    if (!s_pacing.taken) {
        s_pacing.taken = true;
        s_pacing.vsync = h.vsync;
        s_pacing.frame_interpolation = h.frame_interpolation;
        s_pacing.frame_interpolation_fps = h.frame_interpolation_fps;
        s_pacing.skip_fmv = h.legacy_skip_fmv;
        s_pacing.aspect_w = h.aspect_w;
        s_pacing.aspect_h = h.aspect_h;
        return;
    }
    h.vsync = s_pacing.vsync;
    h.frame_interpolation = s_pacing.frame_interpolation;
    h.frame_interpolation_fps = s_pacing.frame_interpolation_fps;
    h.legacy_skip_fmv = s_pacing.skip_fmv;
    h.aspect_w = s_pacing.aspect_w;
    h.aspect_h = s_pacing.aspect_h;
}

}  // namespace

void mod_session_user_pacing_changed() {
    if (!s_pacing.taken) return;
    const HostSettings& h = g_host_settings;
    s_pacing.vsync = h.vsync;
    s_pacing.frame_interpolation = h.frame_interpolation;
    s_pacing.frame_interpolation_fps = h.frame_interpolation_fps;
    s_pacing.aspect_w = h.aspect_w;
    s_pacing.aspect_h = h.aspect_h;
}

void mod_session_reset_for_test() {
    s_pacing = PacingSnapshot{};
    s_sessions = 0;
}

bool mod_session_start(bool netplay, int& audio_latency_ms, StartupRun& run) {
    const bool later = s_sessions++ > 0;
    const int configured_audio_sink = g_turbo_audio_sink_enabled;

    mod_runtime_set_progress_hook(starvation_watchdog_heartbeat);
    psx_audio_sync_set_enabled(0);

    // Mod requests back to none.
    ModSessionRequests& req = mod_session_requests();
    req = ModSessionRequests{};
    mod_controller_source_reset();
    mod_pad_transform_reset();
    mod_host_selections_session_reset();
    psx_rewind_set_title_blocked(0);
    savestate_set_title_blocked(0);
    host_turbo_audio_sink_set(configured_audio_sink);
    host_turbo_loads_set(0);
    psx_mod_internal_resolution_reset();
    memcard_set_extension_codec(nullptr, nullptr);
    debug_server_request(0);
    psx_local_mouse_clear();
    host_game_session_begin();
    psx_keybinds_clear_session_players();

    pacing_snapshot_take_or_restore();
    gr_set_texture_filter(g_host_settings.texture_filtering);
    if (later) {
        psx_ram_reset_size_request();
        psx_mod_set_texture_bank_resolver(nullptr);
        psx_mod_set_texture_bank_batching(0);
    }

    // Widescreen and enhancement hooks back to their defaults.
    gpu_ws_set_auto_ui_proportional(g_host_settings.auto_ui_proportional);
    psx_mod_set_world_scene_predicate(nullptr);
    gpu_ws_set_native_scene_predicate(nullptr);
    psx_mod_set_native_wide_projection_correction(0);
    psx_mod_set_retained_scene_predicate(nullptr);
    psx_mod_set_adaptive_backdrop_preload(0);
    psx_mod_set_draw_distance_clamp(0);
    psx_mod_immediate_reset();
    psx_mod_set_guest_cycle_scale_gate(0);
    psx_pgxp_session_reset();
    psx_host_enh_reset();
    render_pass_reset_session();
    apply_presentation_env();

    if (!mod_texture_banks_begin_session(0) || !psx_mod_memory_begin_session(0)) {
        std::fprintf(stderr, "kestrix: cannot reset enhancement resources at session start\n");
        return false;
    }
    gpu_ws_set_local_view_only(netplay && KestrixV4::mod_runtime_netplay_view_active() ? 1 : 0);
    psx_mod_immediate_begin_session(netplay ? 1 : 0);

    mod_runtime_activate_plugins();
    if (const char* error = mod_runtime_activation_error(); error && *error) {
        std::fprintf(stderr, "kestrix: %s\n", error);
        return false;
    }
    audio_latency_ms = psx_audio_sync_target(audio_latency_ms);
    func_override_install();

    if (!psx_mod_immediate_session_valid()) {
        std::fprintf(stderr, "kestrix: immediate-selector enhancements are offline-only\n");
        return false;
    }

    {
        std::string scope, error;
        if (!mod_runtime_savestate_scope(scope, &error) || !savestate_set_content_scope(scope.c_str())) {
            savestate_set_content_scope("invalid");
            std::fprintf(stderr, "kestrix: cannot establish save-state scope: %s\n", error.c_str());
            return false;
        }
    }

    if (netplay) {
        if (memcard_extension_codec_active()) {
            std::fprintf(stderr, "kestrix: selected mod uses extended memory cards, which are unsupported in netplay\n");
            return false;
        }
        // Only a title profile fixes the aspect; without one the player's stays.
        if (psx_mod_netplay_profile()) {
            const int aspect = psx_mod_netplay_aspect();
            if (aspect == 2) psx_mod_set_fixed_display_aspect(21, 9);
            else if (aspect == 1) psx_mod_set_fixed_display_aspect(16, 9);
            else psx_mod_set_fixed_display_aspect(4, 3);
        }
    }
    apply_netplay_local_viewport_aspect(netplay ? 1 : 0);

    // Devices the plugins asked for replace the launcher's choice.
    for (int p = 0; p < 2; ++p)
        if (req.device_index[p] >= 0) run.user.device_index[p] = req.device_index[p];

    // Load acceleration a plugin asked for (multiplier 0 is uncapped).
    const ModHostSelections& sel = mod_host_selections();
    if (sel.load_accel_multiplier >= 0) {
        if (run.title.fast_loading_optout) {
            std::printf("kestrix: Fast Loading is off for this title (game.toml [runtime] fast_loading_optout)\n");
        } else {
            host_turbo_loads_set(1);
            host_turbo_audio_sink_set(sel.load_accel_multiplier > 1);
            if (sel.load_accel_multiplier > 0)
                std::printf("kestrix: mod selected %dx load acceleration (%d release frames)\n",
                            int(sel.load_accel_multiplier), int(sel.load_accel_release_frames));
            else
                std::printf("kestrix: mod selected uncapped load acceleration (%d release frames)\n",
                            int(sel.load_accel_release_frames));
        }
    }
    return true;
}
