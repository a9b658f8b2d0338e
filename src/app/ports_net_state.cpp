// The netplay, state and start-report ports of the lower levels, and the
// polls of the interrupt check, filled from the net, state and debug levels.
#include "app/ports.h"

#include <SDL3/SDL.h>

#include "app/run_end.h"
#include "app/startup.h"
#include "core/crash_trace.h"
#include "core/debug_hooks.h"
#include "debug/debug_server.h"
#include "exec/abi/psx_mod_netplay.h"
#include "core/netplay_hooks.h"
#include "core/poll_point.h"
#include "core/start_report.h"
#include "core/state_services.h"
#include "host/frame_pacing.h"
#include "host/netplay_present.h"
#include "host/pad_ext.h"
#include "host/host_frame.h"
#include "host/host_pause.h"
#include "host/mod_pad.h"
#include "host/mod_services.h"
#include "host/player_input.h"
#include "launcher/lobby.h"
#include "net/lobby/lan_lobby.h"
#include "net/netplay_match.h"
#include "net/netplay_services.h"
#include "net/session/netplay_host_port.h"
#include "net/session/rollback/netplay_rb.h"
#include "net/start_refusal.h"
#include "state/session_services.h"

namespace {

PsxNetplayHooks netplay_hooks() {
    PsxNetplayHooks h = *psx_netplay_hooks_default();
    h.active = psx_netplay_active;
    h.pump = psx_netplay_pump;
    h.is_resimulating = psx_netplay_is_resimulating;
    h.sim_tick = psx_netplay_sim_tick;
    h.cd_bisect_active = psx_netplay_cd_bisect_active;
    h.selfcheck_enabled = psx_selfcheck_enabled;
    h.selfcheck_resim_active = psx_selfcheck_resim_active;
    h.local_view_clear = psx_netplay_local_view_clear;
    h.is_host = psx_netplay_is_host;
    h.rb_sticky_bb_pc = psx_netplay_rb_sticky_bb_pc;
    // The scheduler asks on every null PC; outside a rollback match the guest
    // stops there as before.
    h.rb_recover_null_pc = [](CPUState* cpu, uint32_t* pc_out) {
        return psx_netplay_rollback_mode() ? psx_netplay_rb_recover_null_pc(cpu, pc_out) : 0;
    };
    h.requires_texture_banks = psx_mod_netplay_requires_texture_banks;
    return h;
}

// No boot state is taken and no input route plays yet, so boot_state_capture,
// pad_poll_word and input_route_consumed keep their defaults.
PsxStateHooks state_hooks() {
    PsxStateHooks h = *psx_state_hooks_default();
    h.set_disc_scope = savestate_set_disc_scope;
    h.disc_scope = savestate_disc_scope;
    h.get_integrity = savestate_get_integrity;
    h.boot_state_save = boot_state_save;
    h.boot_state_replace_file = boot_state_replace_file;
    h.input_route_terminal_frame = input_route_observer_terminal_frame;
    h.input_route_checkpoint_active = input_route_observer_checkpoint_active;
    h.input_route_checkpoint_save = input_route_observer_checkpoint_save;
    h.exe_sha256 = source_stateio_exe_sha256;
    h.route_sha256 = source_stateio_route_sha256;
    h.config_digest_hex = source_stateio_config_digest_hex;
    h.rewind_overlay_image = psx_rewind_overlay_image;
    h.rewind_slide = psx_rewind_slide;
    h.rewind_is_open = psx_rewind_is_open;
    return h;
}

constexpr PsxStartReport kStartReport = {
    .refusal_json = psx_start_refusal_json,
    .launcher_status_json = psx_start_launcher_status_json,
    .disc_warning_json = psx_disc_warning_json,
};

void debug_server_check_poll(CPUState*, uint32_t) { debug_server_poll(); }

// A match paces by the wall clock; its end gives the cadence back.
void release_netplay_cadence() {
    if (!g_cadence.netplay_match) return;
    present_cadence_netplay_match_set(0);
    apply_present_cadence();
}

// The admission wait's events: a SIGTERM or SIGINT (or the exit timer) ends
// the run as it ends a running game, since a wait for a peer that never comes
// may last as long as the link allows; window close and Escape end the match,
// the host's input sink takes what it wants; headless runs read no window.
const char* netplay_wait_poll_events() {
    psx_run_end_poll();
    if (g_host_modes.headless) return nullptr;
    const char* why = nullptr;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        if ((e.type == SDL_EVENT_MOUSE_BUTTON_DOWN || e.type == SDL_EVENT_KEY_DOWN) && steam_desktop_echo_guard())
            continue;
        if (psx_host_input_sink_dispatch(&e)) continue;
        if (e.type == SDL_EVENT_QUIT && !why) why = "sdl_window_close";
        if (e.type == SDL_EVENT_KEY_DOWN && e.key.key == SDLK_ESCAPE && !why) why = "netplay_barrier_escape";
        if (e.type == SDL_EVENT_GAMEPAD_ADDED) refresh_player_devices();
        if (e.type == SDL_EVENT_GAMEPAD_REMOVED) {
            close_player(&g_players[0]);
            close_player(&g_players[1]);
            refresh_player_devices();
        }
    }
    SDL_UpdateGamepads();
    return why;
}

int netplay_player_pad_mode(int player) {
    if (player < 0 || player > 1 || g_players[player].kind == kPlayerNone) return -1;
    return g_players[player].pad_model;
}

uint32_t netplay_controller_policy(uint32_t current_mode, uint16_t buttons, int dpad_held) {
    const PSXModControllerPolicyFn fn = mod_controller_policy_fn(0);
    if (!fn) return 0;
    PSXModControllerPolicyQuery q{};
    q.struct_size = sizeof q;
    q.player = 1;
    q.current_mode = current_mode;
    q.suggested_mode = current_mode;
    q.dpad_active = uint32_t(dpad_held);
    q.buttons = buttons;
    q.lx = q.ly = q.rx = q.ry = 128;
    return fn(&q);
}

bool netplay_headless() { return g_host_modes.headless != 0; }

bool netplay_pad_transform(int player, const PSXModPadFrame* frame, const PSXModPadOutput* prev,
                           PSXModPadOutput* out) {
    return mod_pad_transform_run(player, frame, prev, out) != 0;
}

void netplay_host_extras(int player, uint32_t* flags, uint32_t* left_trigger, uint32_t* right_trigger) {
    pad_ext_host_extras(nullptr, player, flags, left_trigger, right_trigger);
}

constexpr NetplayHostPort kNetplayHost = {
    .force_sw_gpu = psx_frontend_netplay_force_sw_gpu,
    .release_present_cadence = release_netplay_cadence,
    .shutdown_runtime = shutdown_runtime,
    .exit_process = nullptr,
    .sleep_ms = psx_host_sleep_ms,
    .build_identity = startup_build_identity,
    .sample_device_pad = capture_pad_slot_exclusive,
    .poll_events = netplay_wait_poll_events,
    .hold_last_present = netplay_hold_last_present_tick,
    .player_pad_mode = netplay_player_pad_mode,
    .any_input_enabled = dev_any_input_enabled,
    .controller_policy = netplay_controller_policy,
    .headless = netplay_headless,
    .pad_transform = netplay_pad_transform,
    .host_extras = netplay_host_extras,
    .rb_snap_loaded = psx_frontend_on_rb_snap_loaded,
};

// A LAN START hands the match's session BIOS to the launcher's adapter.
void lan_set_session_bios_token(const char* token, uint32_t crc) { ae_np_set_session_bios_token(token ? token : "", crc); }
constexpr AeLanServices kLanServices = {.set_session_bios = lan_set_session_bios_token};

}  // namespace

// The tables start from core's defaults, so they are built on the first
// install rather than as constants.
void install_net_state_ports() {
    static const PsxNetplayHooks kNetplay = netplay_hooks();
    psx_netplay_hooks_set(&kNetplay);
    static const PsxStateHooks kState = state_hooks();
    psx_state_hooks_set(&kState);
    psx_start_report_set(&kStartReport);
    netplay_host_port_set(&kNetplayHost);
    ae_np_lan_services_set(&kLanServices);
    // In the order the check has always served them; the self-check's poll
    // may not return (a rewind), so it comes last.
    psx_poll_register(savestate_poll, PSX_POLL_ON_PENDING);
    psx_poll_register(psx_rewind_poll, 0);
    psx_poll_register(debug_server_check_poll, PSX_POLL_IN_HANDLER);
    psx_poll_register(psx_netplay_poll_snap, 0);
    psx_poll_register(psx_selfcheck_poll, 0);
}
