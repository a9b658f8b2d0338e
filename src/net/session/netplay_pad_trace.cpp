// The pad log and pad trace of a match (every change of the local pad at the
// device, staging and serial-port points, with verdicts naming the usual
// causes of a doubled Start press), and the cold reset of the per-game trace
// and bookkeeping memories. Emulation thread.
#include <cstdio>
#include <cstring>

#include "base/env_switches.h"
#include "base/host_clock.h"
#include "core/exceptions.h"
#include "exec/overlay_loader.h"
#include "net/netplay_boot.h"
#include "net/netplay_services.h"
#include "net/session/netplay_internal.h"
#include "net/session/netplay_traces.h"
#include "net/session/rollback/netplay_rb.h"

namespace {

constexpr uint16_t kStart = 0x0008;
// Verdict gaps after a Start release: a press within 2 ticks is a bounce, up
// to 60 ticks a second press the capture saw.
constexpr uint32_t kPulseGapMax = 2, kMultipressGapMax = 60;

int s_log = -1, s_trace = -1;  // -1 unread

void read_switches() {
    s_log = base_env_on("PSX_RB_PAD_LOG") ? 1 : 0;
    s_trace = base_env_on("PSX_RB_PAD_TRACE") ? 1 : 0;
    if (s_log)
        std::fprintf(stderr, "kestrix: rb pad-log ON (PSX_RB_PAD_LOG=1 — local edges + SIO apply; Start = bit3 → "
                             "buttons=fff7)\n");
    if (s_trace)
        std::fprintf(stderr, "kestrix: rb pad-trace ON (PSX_RB_PAD_TRACE=1 — dev/stage/tip/sio + VERDICT tags for "
                             "Start doubles)\n");
}

inline bool trace_on() {
    if (s_trace < 0) read_switches();
    return s_trace == 1;
}

struct PadTrace {
    uint16_t dev_buttons = 0xFFFF;
    bool dev_known = false;
    uint32_t release_tick = 0;
    bool release_pending = false;
    int64_t stage_press = -1;
    uint16_t stage_buttons = 0xFFFF;  // last traced at the staging point; all released when unknown
    char ctx[96] = {};
};
PadTrace s_pad;

// What the serial-port application point last saw per port.
struct SioApplyMemory {
    uint16_t buttons[2] = {0xFFFF, 0xFFFF};
    bool known[2] = {};
};
SioApplyMemory s_sio;

uint32_t wall_ms() { return uint32_t(base_host_now_ns() / 1000000u); }

uint32_t session_tick() { return psx_netplay_sim_tick(); }

bool own_source(const char* s) {
    return s && (!std::strcmp(s, "local") || !std::strcmp(s, "stage") || !std::strcmp(s, "dev"));
}

}  // namespace

int np_pad_diag_enabled() {
    if (s_log < 0) read_switches();
    return s_log == 1 || s_trace == 1;
}

int np_pad_trace_enabled() { return trace_on() ? 1 : 0; }

const char* np_pad_trace_ctx() {
    const bool rb = g_np.rollback != 0;
    std::snprintf(s_pad.ctx, sizeof s_pad.ctx, "tip_hold=%d resim=%d episode=%d D=%d",
                  rb && psx_netplay_rb_tip_holding() ? 1 : 0, rb && psx_netplay_rb_is_resimulating() ? 1 : 0,
                  rb && psx_netplay_rb_active() ? 1 : 0, int(g_np.input_delay));
    return s_pad.ctx;
}

void np_pad_trace_start_down(const char* source, uint32_t tick) {
    if (!trace_on()) return;
    if (s_pad.release_pending) {
        const uint32_t gap = tick - s_pad.release_tick;
        const char* src = source ? source : "?";
        if (gap <= kPulseGapMax)
            std::fprintf(stderr,
                         "kestrix: rb pad-trace VERDICT pulse src=%s sim=%u gap_after_up=%u (bounce/debounce hole "
                         "≤2) %s\n",
                         src, tick, gap, np_pad_trace_ctx());
        else if (gap <= kMultipressGapMax)
            std::fprintf(stderr,
                         "kestrix: rb pad-trace VERDICT multipress src=%s sim=%u gap_after_up=%u (capture saw "
                         "multiple Start periods) %s\n",
                         src, tick, gap, np_pad_trace_ctx());
    }
    s_pad.release_pending = false;
    if (source && !std::strcmp(source, "stage")) s_pad.stage_press = tick;
}

void np_pad_trace_start_up(uint32_t tick) {
    if (!trace_on()) return;
    s_pad.release_tick = tick;
    s_pad.release_pending = true;
}

int64_t np_pad_trace_last_stage_press() { return s_pad.stage_press; }

void np_pad_log_edge(const char* source, int slot, uint32_t tick, uint16_t before, uint16_t after) {
    if (before == after || !np_pad_diag_enabled()) return;
    // Active low: a press clears a bit.
    const uint16_t press = uint16_t(before & ~after), release = uint16_t(~before & after);
    std::fprintf(stderr, "kestrix: rb pad-edge %s slot=%d sim=%u buttons=%04x→%04x press=%04x release=%04x%s%s\n",
                 source ? source : "?", slot, tick, before, after, press, release, (press & kStart) ? " START↓" : "",
                 (release & kStart) ? " START↑" : "");
    if (!trace_on() || slot != g_np.local_slot || !own_source(source)) return;
    if (press & kStart) np_pad_trace_start_down(source, tick);
    if (release & kStart) np_pad_trace_start_up(tick);
}

void psx_netplay_pad_trace_dev(int card, int fallback, int sdl_start, uint16_t buttons) {
    if (!trace_on() || !psx_netplay_active()) return;
    const uint16_t before = s_pad.dev_known ? s_pad.dev_buttons : 0xFFFF;
    if (s_pad.dev_known && before == buttons) return;
    const bool now_pressed = !(buttons & kStart);
    // From an unknown state Start counts as released before.
    const bool was_pressed = s_pad.dev_known && !(before & kStart);
    const bool press_edge = now_pressed && !was_pressed;
    const bool release_edge = was_pressed && !now_pressed;
    const uint32_t tick = session_tick();
    std::fprintf(stderr,
                 "kestrix: rb pad-trace dev sim=%u ms=%u card=%d fallback=%d sdl_start=%d start_bit=%d "
                 "buttons=%04x→%04x%s%s %s\n",
                 tick, wall_ms(), card, fallback, sdl_start ? 1 : 0, now_pressed ? 1 : 0, before, buttons,
                 press_edge ? " START↓" : "", release_edge ? " START↑" : "", np_pad_trace_ctx());
    if (press_edge) np_pad_trace_start_down("dev", tick);
    if (release_edge) np_pad_trace_start_up(tick);
    s_pad.dev_buttons = buttons;
    s_pad.dev_known = true;
}

void np_pad_trace_stage(uint16_t before, uint16_t after) {
    const uint32_t tick = session_tick();
    if (psx_start_bisect_enabled())
        psx_start_bisect_log("stage", tick, -1, -1, (after & kStart) ? 0 : 1, -1, g_np.stage_latch,
                             psx_netplay_rb_tip_holding(), psx_netplay_rb_is_resimulating());
    np_pad_log_edge("stage", g_np.local_slot, tick, before, after);
    s_pad.stage_buttons = after;
}

uint16_t np_pad_trace_stage_buttons() { return s_pad.stage_buttons; }

void np_pad_trace_sio_apply(int slot, int port, uint16_t buttons) {
    if (port < 0 || port > 1) return;
    const bool diag = np_pad_diag_enabled(), bisect = psx_start_bisect_enabled();
    if (!diag && !bisect) return;
    const uint32_t tick = session_tick();
    if (bisect)
        psx_start_bisect_log("sio", tick, -1, -1, -1, (buttons & kStart) ? 0 : 1, g_np.stage_latch,
                             psx_netplay_rb_tip_holding(), psx_netplay_rb_is_resimulating());
    if (!diag) return;
    const uint16_t before = s_sio.known[port] ? s_sio.buttons[port] : 0xFFFF;
    s_sio.buttons[port] = buttons;
    s_sio.known[port] = true;
    np_pad_log_edge("sio", slot, tick, before, buttons);
}

void np_pad_trace_sio_applied(int slot, uint16_t buttons) {
    if (psx_start_consumer_enabled()) psx_start_consumer_note(slot, session_tick(), buttons);
}

void psx_netplay_cold_reset() {
    s_pad.dev_buttons = 0xFFFF;
    s_pad.dev_known = false;
    s_pad.release_pending = false;
    s_pad.release_tick = 0;
    s_pad.stage_press = -1;
    s_sio = SioApplyMemory{};
    np_local_view_reset();
    np_cd_bisect_reset_arming();
    psx_netplay_hc_fork_recovery_clear();
    g_np_starv = NetplayStarvation{};
    psx_netplay_rb_cold_reset();
    overlay_loader_clear_lazy_miss();
    psx_irq_clear_resume_latches();
}

void np_traces_test_reset() {
    np_start_traces_test_reset();
    s_log = s_trace = -1;
    s_pad = PadTrace{};
    s_sio = SioApplyMemory{};
}
