// The netplay, state and start-report ports of the lower levels, and the
// polls of the interrupt check, filled from the net, state and debug levels.
#include "app/ports.h"
#include "core/debug_hooks.h"
#include "core/netplay_hooks.h"
#include "core/poll_point.h"
#include "core/start_report.h"
#include "core/state_services.h"
#include "net/netplay_match.h"
#include "net/netplay_services.h"
#include "net/start_refusal.h"
#include "state/session_services.h"

namespace {

constexpr PsxNetplayHooks kNetplay = {
    .active = psx_netplay_active,
    .pump = psx_netplay_pump,
    .is_resimulating = psx_netplay_is_resimulating,
    .sim_tick = psx_netplay_sim_tick,
    .cd_bisect_active = psx_netplay_cd_bisect_active,
    .rb_sticky_bb_pc = psx_netplay_rb_sticky_bb_pc,
    .rb_recover_null_pc = psx_netplay_rb_recover_null_pc,
    .selfcheck_enabled = psx_selfcheck_enabled,
    .selfcheck_resim_active = psx_selfcheck_resim_active,
    .local_view_clear = psx_netplay_local_view_clear,
    .is_host = psx_netplay_is_host,
    .requires_texture_banks = psx_mod_netplay_requires_texture_banks,
};

// No boot state is taken yet, so boot_state_capture keeps its default.
// Built on first install (the defaults are another file's constants).
PsxStateHooks state_hooks() {
    PsxStateHooks h = *psx_state_hooks_default();
    h.set_disc_scope = savestate_set_disc_scope;
    h.disc_scope = savestate_disc_scope;
    h.get_integrity = savestate_get_integrity;
    h.boot_state_save = boot_state_save;
    h.boot_state_replace_file = boot_state_replace_file;
    h.pad_poll_word = debug_server_update_poll;
    h.input_route_terminal_frame = input_route_observer_terminal_frame;
    h.input_route_checkpoint_active = input_route_observer_checkpoint_active;
    h.input_route_checkpoint_save = input_route_observer_checkpoint_save;
    h.input_route_consumed = debug_server_input_route_consumed;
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

}  // namespace

void install_net_state_ports() {
    psx_netplay_hooks_set(&kNetplay);
    static const PsxStateHooks kState = state_hooks();
    psx_state_hooks_set(&kState);
    psx_start_report_set(&kStartReport);
    // The order of the polls is the order the check has always served them.
    psx_poll_register(savestate_poll, PSX_POLL_ON_PENDING);
    psx_poll_register(psx_netplay_poll_snap, 0);
    psx_poll_register(psx_selfcheck_poll, 0);
    psx_poll_register(psx_rewind_poll, 0);
    psx_poll_register(debug_server_check_poll, PSX_POLL_IN_HANDLER);
}
