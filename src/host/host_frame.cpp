// The host frame: the fixed sequence of host work at every guest VBlank.
#include "host/host_frame.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/crash_trace.h"
#include "core/guest_kernel.h"
#include "core/debug_hooks.h"
#include "core/state_services.h"
#include "cdrom/host_span.h"
#include "core/device_regs.h"
#include "devices/sio.h"
#include "exec/abi/psx_abi.h"
#include "core/dirty_ram.h"
#include "host/audio_output.h"
#include "host/audio_step.h"
#include "host/rumble_output.h"
#include "host/dynres.h"
#include "host/host_video.h"
#include "host/present.h"
#include "gpu/gpu.h"
#include "gpu/gpu_router.h"
#include "render/gl/gl_backend.h"
#include "core/frame_counter.h"
#include "host/frame_pacing.h"
#include "host/host_frame_diag.h"
#include "host/host_frame_steps.h"
#include "host/disc_tray.h"
#include "host/host_actions.h"
#include "host/host_debug_services.h"
#include "host/host_window.h"
#include "host/local_mouse.h"
#include "host/pad_ext.h"
#include "host/player_input.h"
#include "host/present_telemetry.h"
#include "host/ready_receipt.h"
#include "host/replay_frame.h"
#include "exec/overlay_autocapture.h"
#include "mods/mod_disc_request.h"
#include "host/host_osd.h"
#include "host/host_pause.h"
#include "host/mod_pad.h"
#include "host/mod_services.h"
#include "host/pad_sampling.h"
#include "net/netplay_services.h"
#include "state/session_services.h"

#include <SDL3/SDL.h>
#include "base/env_switches.h"

HostFrameModes g_host_modes;
void host_frame_modes_set(const HostFrameModes& modes) { g_host_modes = modes; }
HostFrameState g_host_frame;
extern "C" {
uint8_t g_turbo_loads_enabled = 0;
void host_turbo_loads_set(int on) { g_turbo_loads_enabled = on ? 1 : 0; }
uint64_t g_turbo_loads_frames = 0;
}

namespace {

bool s_render_thread_once = false;
uint64_t s_last_callback_end = 0;
bool s_port2_override_was_active = false;
int s_fmv_divisor = -1;

std::vector<void (*)()>& frame_hooks() {
    static std::vector<void (*)()> hooks;
    return hooks;
}

void run_frame_hooks() {
    // Indexed: a hook may register another hook while the list runs.
    auto& hooks = frame_hooks();
    for (size_t i = 0; i < hooks.size(); ++i) hooks[i]();
}

// Paces one frame at `period_ms`, adding the time to the pacing totals.
void pace(double period_ms) {
    const uint64_t start = host_perf_counter();
    frame_pacer_wait(&g_cadence.pacer_deadline, period_ms);
    const uint64_t spent = host_perf_counter() - start;
    g_host_pacing_ticks += spent;
    if (dynres_enabled()) dynres_note_pacing_wait(double(spent) / double(host_perf_frequency()));
    if (runtime_perf_diag_on()) g_runtime_perf.pacer += spent;
}

int netplay_movie_divisor() {
    if (s_fmv_divisor < 0) {
        s_fmv_divisor = 2;
        s_fmv_divisor = int(base_env_int("PSX_NET_FMV_PRESENT_DIV", 1, 8).value_or(s_fmv_divisor));
    }
    return s_fmv_divisor;
}

void apply_port2_override(int override2) {
    if (override2 < 0) {
        if (s_port2_override_was_active) sio_set_pad_state_slot(1, 0xFFFF);
        s_port2_override_was_active = false;
        return;
    }
    if (!sio_get_pad_connected(1)) {
        sio_set_pad_connected(1, 1);
        sio_set_pad_analog(1, 0, 128, 128, 128, 128);
    }
    sio_set_pad_state_slot(1, static_cast<uint16_t>(override2 & 0xFFFF));
    s_port2_override_was_active = true;
}

void ensure_multitap() {
    if (g_host_modes.player_count < 3 || !fntrace_is_game_started() || sio_get_multitap()) return;
    sio_set_multitap(1);
    for (int port = 0; port < 8; ++port) {
        if (!sio_pad_on_multitap(port) || sio_get_multitap_analog()) continue;
        sio_set_pad_config_capable(port, 0);
        sio_set_pad_analog(port, 0, 128, 128, 128, 128);
    }
}

void render_thread_frame() {
    if (!g_host_modes.render_thread) return;
    if (!s_render_thread_once) {
        s_render_thread_once = true;
        gl_renderer_set_present_thread(g_host_modes.present_thread ? 1 : 0, g_host_modes.present_thread_frames);
        if (gr_backend() == 1 && gl_renderer_render_thread_start(g_host_modes.frames_in_flight)) {
            apply_present_cadence();
            log_present_cadence();
            std::printf("kestrix: render thread on (OpenGL, %d frame(s) in flight)\n", g_host_modes.frames_in_flight);
            // Frame generation is not part of this build: it stays off.
        } else {
            std::printf("kestrix: render thread requested but not started (needs the OpenGL backend without "
                        "netplay, frame interpolation or a 24-bit display)\n");
            if (g_host_modes.frame_generation)
                std::printf("kestrix: Smooth motion (frame generation) needs the render thread; off\n");
        }
        std::fflush(stdout);
    }
    gl_renderer_render_thread_frame_boundary();
}

// Back held with a left-stick press on the first player's gamepad opens the
// runtime menu, once per press.
bool s_menu_combo_was_down = false;
void runtime_menu_combo() {
    SDL_Gamepad* pad = g_players[0].kind == kPlayerGamepad ? g_players[0].gamepad : nullptr;
    const bool down = pad && SDL_GetGamepadButton(pad, SDL_GamepadButton(4)) &&
                      SDL_GetGamepadButton(pad, SDL_GamepadButton(7));
    const bool rising = down && !s_menu_combo_was_down;
    s_menu_combo_was_down = down;
    if (!rising || g_host_frame.savestate_menu_open || psx_rewind_is_open()) return;
    if (!sdl_window || !(SDL_GetWindowFlags(sdl_window) & SDL_WINDOW_INPUT_FOCUS)) return;
    psx_runtime_menu_open();
}

}  // namespace

void host_frame_note_menu_combo(bool down) { s_menu_combo_was_down = down; }

namespace {

// The low-latency re-sample first takes the newest events; false when the
// match is leaving netplay.
bool low_latency_refresh_events(int override1) {
    SDL_UpdateGamepads();
    if (!psx_local_mouse_installed()) {
        SDL_PumpEvents();
        return true;
    }
    psx_local_mouse_begin(sdl_window, local_mouse_live(override1) ? 1 : 0);
    if (drain_host_events() == 0) return false;
    host_pause_service();
    if (g_host_frame.savestate_menu_open) savestate_menu_loop();
    if (psx_rewind_is_open()) rewind_loop();
    if (psx_host_pause_depth() > 0) host_pause_loop();
    psx_local_mouse_begin(sdl_window, local_mouse_live(override1) ? 1 : 0);
    return true;
}

}  // namespace

void mod_register_frame_hook(void (*fn)()) {
    if (fn) frame_hooks().push_back(fn);
}

int present_should_wall_pace() {
    // Frame interpolation owns the cadence only through the OpenGL
    // presenter, which this build does not have.
    return g_cadence.pacing_period_ms > 0.0 ? 1 : 0;
}

int host_frame_drop_step(int ff_request, int turbo, int movie_skip, int* paced) {
    HostFrameState& f = g_host_frame;
    if (paced) *paced = 0;
    if (ff_request) {
        const double m = manual_fast_forward_multiplier();
        f.fast_forward_indication = 1;
        if (!f.ff_announced) {
            f.ff_announced = 1;
            if (!f.ff_latch) {
                char text[48];
                if (m < 0.0)
                    std::snprintf(text, sizeof text, "Fast forward: max");
                else
                    std::snprintf(text, sizeof text, "Fast forward: %.1fx", m);
                host_osd_push(text, 900);
            }
        }
        if (m >= 1.0 && g_cadence.pacing_period_ms > 0.0) {
            pace(g_cadence.pacing_period_ms / m);
            latency_ring_mark(kLatencyPaced);
            if (paced) *paced = 1;
        }
        const uint32_t n = m < 0.0 ? 4u : static_cast<uint32_t>(std::ceil(m));
        f.ff_skip_counter = (f.ff_skip_counter + 1) % (n ? n : 1);
        if (f.ff_skip_counter != 0) return 1;
    } else {
        f.ff_skip_counter = 0;
        f.ff_announced = 0;
    }
    if (turbo) {
        ++g_turbo_loads_frames;
        if (g_cadence.pacing_period_ms > 0.0 && f.load_speed_factor > 1.0) {
            pace(g_cadence.pacing_period_ms / f.load_speed_factor);
            latency_ring_mark(kLatencyPaced);
            if (paced) *paced = 1;
        }
        f.load_present_counter = (f.load_present_counter + 1) % 30;
        if (f.load_present_counter != 0) return 1;
    }
    if (movie_skip) {
        f.movie_present_counter = (f.movie_present_counter + 1) % 30;
        if (f.movie_present_counter != 0) return 1;
    }
    return 0;
}

int host_frame_netplay_movie_present(int netplay_active, int depth24, int mdec_active) {
    HostFrameState& f = g_host_frame;
    if (netplay_active && depth24 && mdec_active) {
        const int d = netplay_movie_divisor();
        if (d >= 2) {
            if (f.netplay_movie_countdown > 0) {
                --f.netplay_movie_countdown;
                return 0;
            }
            f.netplay_movie_countdown = d - 1;
            return 1;
        }
    }
    f.netplay_movie_countdown = 0;
    return 1;
}

HostFrameResult sdl_vblank_present_body() {
    int probe_turbo = 0, probe_reached = 0;
    PostLoadProbeScope probe_scope(&probe_turbo, &probe_reached);
    RuntimePerfFrameScope frame_scope;
    HostFrameModes& m = g_host_modes;
    HostFrameState& f = g_host_frame;

    // 1-3: debug server, frame number, input route, frame stamp.
    psx_scheduler_top_level_resume_clear();
    g_debug_hooks->poll();
    g_debug_hooks->record_frame(0);  // advances s_frame_count

    const int boundary = input_route_session_boundary();
    if (boundary >= 0) {
        std::fflush(stdout);
        psx_crash_trace_set_exit_origin("input_route_markers_complete");
        std::exit(boundary);
    }
    int override1 = input_route_session_release_override();
    int override2 = -1;
    if (override1 < 0) {
        override1 = g_debug_hooks->get_input_override();
        override2 = g_debug_hooks->get_input_override_port2();
    }
    host_frame_stamp(static_cast<uint32_t>(s_frame_count), g_dirty_ram_insns_run, 0);
    mod_controller_source_begin_frame();

    // 4: local mouse. A mouse player owns the mouse, so no pad policy acts.
    {
        const bool mouse_player = g_players[0].kind == kPlayerMouse || g_players[1].kind == kPlayerMouse;
        const PadExtGuard guard = pad_ext_guard_now(override1 >= 0);
        psx_local_mouse_begin(sdl_window, !mouse_player && pad_ext_live(&guard) ? 1 : 0);
    }

    // 5: the VR readiness receipt.
    host_ready_receipt_step();

    // 6-7: diagnostics (the exit timer may end the process here).
    host_frame_diagnostics(s_frame_count);
    host_audio_buffer_report();
    host_frame_stack_profile(s_frame_count);

    // 8: overlay auto-capture and the code provider's poll.
    {
        RuntimePerfSectionScope scope(&g_runtime_perf.autocapture);
        const uint64_t t = host_span_begin();
        overlay_autocapture_tick();
        host_span_end(1, t, 0);
    }
    if (const CodeProvider* provider = code_provider_active(); provider && provider->poll) {
        RuntimePerfSectionScope scope(&g_runtime_perf.provider_poll);
        const uint64_t t = host_span_begin();
        provider->poll();
        host_span_end(2, t, 0);
    }

    // 9: a mod's disc change.
    {
        int disc = 0;
        const int pending = mod_runtime_disc_request(&disc) != 0 ? 1 : 0;
        // The mod names its disc from 0; the tray counts from 1.
        if (psx_disc_tray_auto_poll(pending ? disc + 1 : 0, pending) >= 1)
            host_osd_push("Disc unavailable. Open game menu to choose another.", 5000);
    }

    // 10: headless runs still serve the runtime menu (the debug server opens it).
    if (m.headless && psx_runtime_menu_is_open()) runtime_menu_loop();

    // 11-18: hotkeys, events and pause loops.
    host_gamepad_hotkey_mask();
    if (m.headless) {
        if (psx_host_pause_depth() > 0) host_pause_loop();
    } else {
        {
            PadExtGuard guard = pad_ext_guard_now(override1 >= 0);
            guard.headless = 0;
            psx_local_mouse_begin(sdl_window, pad_ext_live(&guard) ? 1 : 0);
        }
        if (drain_host_events() == 0) return HostFrameResult{0, -1};
        host_pause_service();
        runtime_menu_combo();
        host_gamepad_shortcuts();
        mouse_capture_sync();
        psx_rewind_note_frame();
        psx_rewind_present_tick(static_cast<uint32_t>(SDL_GetTicks()));
        mouse_capture_sync();
        if (psx_runtime_menu_is_open()) runtime_menu_loop();
        if (f.savestate_menu_open) savestate_menu_loop();
        if (psx_rewind_is_open()) rewind_loop();
        if (psx_host_pause_depth() > 0) host_pause_loop();
    }

    // 19-20: netplay or local input.
    const int netplay = psx_netplay_active() ? 1 : 0;
    if (netplay) {
        psx_netplay_finish_frame();
    } else {
        ensure_multitap();
        if (!psx_selfcheck_input_locked()) override1 = host_replay_step(override1);
        if (!psx_selfcheck_replay_input() && !input_route_observer_terminal_frame()) {
            if (m.headless)
                sample_headless_pad_into_sio(override1);
            else
                sample_pad_into_sio(override1);
            apply_port2_override(override2);
            env_pad_hold_apply();
        }
        psx_selfcheck_finish_frame(m.player_count >= 3 && !sio_get_multitap());
    }

    // 21: rumble (headless only when traced).
    if (!m.headless || host_rumble_trace_on()) host_rumble_output();

    // 22: the latency ring's entry for this frame.
    latency_ring_frame_begin();

    // 23-26: load acceleration, fast-forward request, audio, frame hooks.
    HostLoadStep load{};
    host_load_acceleration_step(&load);
    f.load_speed_factor = load.load_speed_factor;
    probe_turbo = load.turbo;
    const int ff_request = host_fast_forward_requested();
    // 25: the audio step.
    if (!psx_netplay_is_resimulating() && !psx_selfcheck_resim_active())
        host_audio_step(load.movie_skip != 0, load.turbo != 0, ff_request != 0);
    f.fast_forward_indication = (load.turbo == 1 || load.movie_skip) ? 1 : 0;
    run_frame_hooks();

    // 28: headless frames never pace or present.
    if (m.headless) {
        g_cadence.fast_forward_active = f.fast_forward_indication;
        return HostFrameResult{static_cast<uint64_t>(netplay) | kHostFrameSkipPacing, override1};
    }

    // 29: cadence and frame dropping.
    refresh_host_display_cadence(0, 0);
    int paced = 0;
    const int dropped = host_frame_drop_step(ff_request, load.turbo, load.movie_skip, &paced);
    g_cadence.fast_forward_active = f.fast_forward_indication;
    if (dropped) return HostFrameResult{static_cast<uint64_t>(netplay) | kHostFrameSkipPacing, override1};

    // 30: netplay movie divisor, local pacing, low-latency re-sample, present.
    if (!host_frame_netplay_movie_present(netplay, gpu_display_is_depth24(), mdec_recently_active(8)))
        return HostFrameResult{static_cast<uint64_t>(netplay), override1};
    if (!netplay && !psx_netplay_is_resimulating() && !ff_request && !paced && present_should_wall_pace()) {
        pace(g_cadence.pacing_period_ms);
        latency_ring_mark(kLatencyPaced);
    }
    if (m.low_latency_input && !psx_selfcheck_input_locked() && !netplay) {
        if (!low_latency_refresh_events(override1)) return HostFrameResult{static_cast<uint64_t>(netplay), override1};
        sample_pad_into_sio(override1);
        apply_port2_override(override2);
        env_pad_hold_apply();
        latency_ring_restamp_input();
    }
    {
        RuntimePerfSectionScope present_scope(&g_runtime_perf.canonical_present);
        probe_reached = 1;
        refresh_widescreen_projection();
        host_present_frame();
        if (netplay) netplay_timing_note_present(host_perf_counter());
        if (dynres_enabled() && g_present_backends.gl_active) dynres_frame_step(dynres_frame_inputs());
    }
    return HostFrameResult{static_cast<uint64_t>(netplay), override1};
}

namespace {

void mark_callback_end(bool timing) {
    if (timing) s_last_callback_end = host_perf_counter();
}

// The callback but for marking its end. A selfcheck load and a rollback's
// resume may leave it by a long jump into the run loop, which runs no
// destructor: the end is marked before each instead of by a guard object.
void vblank_present_frame(bool timing, uint64_t guest) {
    sync_guest_cadence_to_video_standard();
    const HostFrameResult r = sdl_vblank_present_body();
    render_thread_frame();
    mark_callback_end(timing);
    psx_selfcheck_flush_load();
    if ((r.status & 0xFFFFFFFFull) == 0) return;
    // Netplay tail: admission always runs; pacing only for frames that were
    // presented and are not catch-up frames.
    const uint64_t admit_start = timing ? host_perf_counter() : 0;
    if (!psx_return_to_lobby_requested()) netplay_barrier_admit(r.override);
    mark_callback_end(timing);
    psx_netplay_rb_flush_resume();
    if (timing) netplay_timing_note_frame(guest, host_perf_counter() - admit_start);
    if (r.status & kHostFrameSkipPacing) return;
    if (psx_return_to_lobby_requested() || psx_netplay_is_resimulating() || psx_netplay_rb_tip_holding()) return;
    if (!gpu_display_is_depth24() && psx_netplay_catchup_budget() >= 1) {
        psx_netplay_catchup_consume_frame();
        return;
    }
    if (present_should_wall_pace()) pace(g_cadence.pacing_period_ms);
    latency_ring_mark(kLatencyPaced);
}

}  // namespace

void sdl_vblank_present() {
    const bool timing = netplay_timing_on();
    const uint64_t entered = timing ? host_perf_counter() : 0;
    // The guest runs between callbacks, so its time is measured from the
    // end of the previous callback, whichever way that one left.
    const uint64_t guest = timing && s_last_callback_end && entered > s_last_callback_end ? entered - s_last_callback_end : 0;
    vblank_present_frame(timing, guest);
    mark_callback_end(timing);
}

void host_frame_note_state_loaded() {
    g_host_frame.blank_presented = 0;
    g_host_frame.state_just_loaded = 1;
    host_audio_request_flush();
    post_load_probe_arm();
}

void host_frame_reset_for_test() {
    g_host_frame = HostFrameState{};
    g_host_modes = HostFrameModes{};
    g_cadence = PresentCadence{};
    s_render_thread_once = false;
    s_port2_override_was_active = false;
    s_fmv_divisor = -1;
    s_menu_combo_was_down = false;
    s_last_callback_end = 0;
    g_turbo_loads_frames = 0;
}
