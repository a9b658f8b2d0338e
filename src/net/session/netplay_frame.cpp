// The end of an admitted frame and the frames that may run unpaced to catch
// up with the peers; the follow-up of a restored rollback snapshot.
// Emulation thread.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/scheduler.h"
#include "devices/sio.h"
#include "net/netplay_services.h"
#include "net/session/netplay_internal.h"
#include "net/session/netplay_traces.h"
#include "net/session/rollback/netplay_rb.h"
#include "base/env_switches.h"

NetplayStarvation g_np_starv;

namespace {

constexpr int kMaxCatchupCap = 64;

inline bool active() { return psx_netplay_active() && g_np.session; }

}  // namespace

int np_catchup_cap() {
    const char* v = base_env("PSX_NET_CATCHUP_CAP");
    if (!v || !*v) return -1;
    int n = 0;
    for (const char* p = v; *p; ++p) {
        if (*p < '0' || *p > '9') return -1;
        n = n * 10 + (*p - '0');
        if (n > kMaxCatchupCap) return -1;
    }
    return n;
}

namespace {

// The determinism self-test of rollback mode: every N ticks from tick 64
// the host rewinds 16 ticks while nothing else is pending.
constexpr uint32_t kSelftestFromTick = 64, kSelftestRewind = 16;
uint32_t s_selftest_last = 0;
int s_selftest_ran = 0;
long s_selftest_every = -1;  // -1 until PSX_RB_DET_SELFTEST is read

long det_selftest_every() {
    if (s_selftest_every < 0) {
        s_selftest_every = long(base_env_int("PSX_RB_DET_SELFTEST", 1, LONG_MAX).value_or(0));
    }
    return s_selftest_every;
}

void det_selftest(uint32_t t) {
    const long every = det_selftest_every();
    if (every <= 0 || g_np.local_slot != 0 || t < kSelftestFromTick) return;
    // Compared wide: a period past 32 bits means once, not every tick.
    if (s_selftest_ran && int64_t(t - s_selftest_last) < int64_t(every)) return;
    if (psx_netplay_rb_active() || psx_netplay_rb_tip_holding() || psx_netplay_rb_load_pending()) return;
    s_selftest_ran = 1;
    s_selftest_last = t;
    std::fprintf(stderr, "kestrix: rb det-selftest rewind mismatch=%u\n", t - kSelftestRewind);
    psx_netplay_rb_begin_rewind(t - kSelftestRewind, g_np.seat_count >= 2 ? 1 : 0);
}

}  // namespace

void np_frame_test_reset() {
    s_selftest_every = -1;
    s_selftest_ran = 0;
    s_selftest_last = 0;
}

void psx_netplay_finish_frame() {
    if (!active()) return;
    const uint32_t t = rnet_session_sim_tick(g_np.session);
    const bool resim = g_np.rollback && psx_netplay_rb_is_resimulating();
    // The digest and the snapshot read the devices as of the counter: brought
    // up to it here, at the same cycle of every run of the tick, they read
    // the same after a restore as in the run that was captured. A frame whose
    // admission a pump withdrew on the way (a load applied, a card file
    // taken) ends here too: whether that pump came before this end or after
    // it is a matter of timing, and the peers' frames must not differ by it.
    psx_devices_catch_up();
    if (!resim && !g_np.admitted) return;
    if (resim) {
        // A resimulated tick replays history: the session does not advance.
        rnet_session_pump(g_np.session);
        np_rollback_reconcile_wire();
        np_rb_produce_local_tip_for_sim(t);
        psx_netplay_rb_pump();
        psx_netplay_rb_ownership_step();
        psx_netplay_rb_finish_frame();
        np_emit_frame_commit(t);
        np_cd_bisect_tick(t);
        np_drain_peer_frame_commits();
    } else {
        np_emit_frame_commit(t);
        np_cd_bisect_tick(t);
        bool rewound = false;
        if (g_np.rollback) {
            if (psx_netplay_rb_tip_holding()) np_rollback_reconcile_wire();
            psx_netplay_rb_pump();
            // A queued realignment has set the tick after its snapshot as
            // the next one: this frame's state is thrown away, so it is
            // neither snapped nor advanced past.
            rewound = psx_netplay_rb_realign_queued() != 0;
            if (!rewound) {
                psx_netplay_rb_request_snap(t);
                det_selftest(t);
            }
            if (g_np.cpu) psx_netplay_rb_poll(g_np.cpu, psx_netplay_snap_resume_hint(g_np.cpu));
        }
        if (!rewound) rnet_session_advance(g_np.session);
        np_sched_sync_delay_from_session();
    }
    g_np.admitted = 0;
    g_np.stage_latch = 0;
    ++g_np.finished_frames;
}

int np_catchup_budget_for(int cap, int burst, int remote_lead, int delay) {
    if (cap < 0) return 0;
    int budget = burst;
    if (remote_lead - delay > budget) budget = remote_lead - delay;
    if (budget < 0) budget = 0;
    return budget < cap ? budget : cap;
}

int psx_netplay_catchup_budget() {
    if (!active()) return 0;
    if (psx_start_bisect_no_catchup()) return 0;
    if (psx_netplay_rb_fmv_desync_hold() || psx_netplay_rb_post_fmv_heal_sticky()) return 0;
    return np_catchup_budget_for(np_catchup_cap(), g_np_starv.recovery_burst, psx_netplay_remote_lead(),
                                 psx_netplay_input_delay());
}

void psx_netplay_catchup_consume_frame() {
    if (g_np_starv.recovery_burst > 0) --g_np_starv.recovery_burst;
}

void psx_netplay_poll_snap(CPUState* cpu, uint32_t hint) {
    if (!active() || !g_np.rollback) return;
    psx_netplay_rb_poll(cpu, hint);
    psx_netplay_rb_flush_resume();
}

void psx_netplay_on_rb_snap_loaded() {
    if (!active()) return;
    const int slot = g_np.local_slot;
    const int port = psx_netplay_local_port();
    const uint16_t port_buttons = port == 0 || port == 1 ? sio_get_pad_buttons_slot(port) : 0xFFFF;
    uint16_t sample = 0xFFFF;
    if (g_np.staged_pad_valid)
        sample = g_np.staged_pad.buttons;
    else if (!g_np.live_pad_valid && (slot == 0 || slot == 1))
        sample = port_buttons;
    else if (g_np.live_pad_valid)
        sample = g_np.live_pad.buttons;
    if (slot > 1 || (port != 0 && port != 1)) return;
    // Active low: a button held on either side stays held.
    const uint16_t merged = uint16_t(sample & port_buttons);
    if (np_pad_diag_enabled())
        std::fprintf(stderr,
                     "kestrix: rb snap-load pad continuity slot=%d sdl=%04x sample=%04x seed=%04x sio=%04x "
                     "merged=%04x\n",
                     slot, g_np.live_pad_valid ? g_np.live_pad.buttons : 0xFFFF, sample, port_buttons, port_buttons,
                     merged);
    if (merged != port_buttons) sio_set_pad_state_slot(port, merged);
}
