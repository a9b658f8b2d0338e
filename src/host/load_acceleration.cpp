// Load acceleration and movie skipping, decided once per host frame: whether
// the guest is loading and may run faster than real time, and whether a
// movie is being skipped.
#include "host/load_acceleration.h"

#include <SDL3/SDL.h>

#include "cdrom/cdrom_load_accel.h"
#include "cdrom/cdrom_services.h"
#include "core/cdrom_regs.h"
#include "core/exec_services.h"
#include "core/frame_counter.h"
#include "core/memory.h"
#include "host/host_debug_services.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "exec/abi/cpu_state.h"
#include "exec/abi/psx_abi.h"
#include "gpu/gpu.h"
#include "host/host_frame_steps.h"
#include "host/host_settings.h"
#include "host/mod_services.h"
#include "host/present_telemetry.h"
#include "net/netplay_services.h"
#include "state/session_services.h"

namespace {

constexpr int kDefaultGateHold = 6;

TurboLoadsGate s_gate{};
LoadFlagTracker s_flags;
MovieSkipState s_movie;

}  // namespace

bool load_transition_note(LoadFlagTracker* t, uint32_t frame, uint32_t ticks, int reads, int data_read, int loading,
                          int turbo) {
    const uint8_t d = data_read ? 1 : 0, l = loading ? 1 : 0, u = turbo ? 1 : 0;
    if (d == t->data_read && l == t->loading && u == t->turbo) return false;
    t->data_read = d;
    t->loading = l;
    t->turbo = u;
    LoadTransition r{};
    r.frame = frame;
    r.ticks = ticks;
    r.reads = static_cast<uint16_t>(reads < 0 ? 0 : reads > 65535 ? 65535 : reads);
    r.data_read = d;
    r.loading = l;
    r.turbo = u;
    load_transition_append(r);
    return true;
}

bool movie_skip_decide(MovieSkipState* s, uint32_t count, int xa, int no_xa, int no_xa_hold) {
    const bool changed = count != s->last_count;
    s->last_count = count;
    if (changed && (xa || no_xa)) {
        s->countdown = xa ? 4 : no_xa_hold;
        return s->countdown >= 1;
    }
    if (s->countdown > 0) --s->countdown;
    return s->countdown >= 1 && (xa || no_xa);
}

void movie_skip_apply() {
    const HostSettings& h = g_host_settings;
    if (h.fmv_skip_total_table) {
        const uint32_t table = uint32_t(h.fmv_skip_total_table);
        const uint32_t index = psx_read_byte(uint32_t(h.fmv_skip_movie_id));
        psx_host_write_half(table + 2 * index, uint32_t(h.fmv_skip_end_total) & 0xFFFF);
    } else {
        sio_set_pad_state_slot(0, 0xFFF7);  // Start held on port 1
    }
}

void host_load_acceleration_step(HostLoadStep* out) {
    const int resim = psx_netplay_is_resimulating() || psx_selfcheck_resim_active();
    const int netplay = psx_netplay_active();
    if (!resim) cdrom_savestate_boost_vblank();
    const int started = fntrace_is_game_started();
    const int cd_wait = cdrom_savestate_cd_wait_active();
    const int loading = started && (cdrom_load_in_progress() || cd_wait);

    const ModHostSelections& sel = mod_host_selections();
    const int hold = sel.load_accel_release_frames >= 0 ? sel.load_accel_release_frames : kDefaultGateHold;
    int active = 0, reads = 0;
    if (!turbo_loads_gate_allowed(g_turbo_loads_enabled, netplay, psx_selfcheck_resim_active(),
                                  input_route_session_armed())) {
        turbo_loads_gate_reset(&s_gate);
    } else {
        if (!started) {
            active = turbo_loads_gate_step(&s_gate, 0, 0, hold);
        } else if (gpu_display_is_depth24()) {
            active = cd_wait ? 1 : turbo_loads_gate_step(&s_gate, 0, 0, hold);
        } else {
            const int read_now = cdrom_data_load_read_now();
            const int data_only = cdrom_load_in_progress() && !cdrom_xa_mode_enabled();
            active = cd_wait ? 1 : turbo_loads_gate_step(&s_gate, read_now, data_only, hold);
        }
        reads = turbo_loads_gate_window_reads(&s_gate);
    }
    const int turbo = psx_bios_hle_boot_turbo_active() ? 1 : active;
    load_transition_note(&s_flags, static_cast<uint32_t>(s_frame_count), static_cast<uint32_t>(SDL_GetTicks()),
                         reads, cdrom_data_read_active(), loading, turbo);

    int skip = 0;
    const HostSettings& h = g_host_settings;
    if (!netplay && !resim && h.legacy_skip_fmv) {
        skip = movie_skip_decide(&s_movie, mdec_get_decode_count(), cdrom_xa_stream_active(), h.fmv_skip_no_xa,
                                 h.fmv_skip_no_xa_hold)
                   ? 1
                   : 0;
        if (skip) movie_skip_apply();
    }

    if (out) {
        out->turbo = turbo;
        out->movie_skip = skip;
        // 0 runs loads uncapped; unset runs them at normal speed.
        out->load_speed_factor = sel.load_accel_multiplier >= 0 ? double(sel.load_accel_multiplier) : 1.0;
    }
}

void load_acceleration_reset_for_test() {
    s_gate = TurboLoadsGate{};
    s_flags = LoadFlagTracker{};
    s_movie = MovieSkipState{};
}
