// The admission wait before each emulated frame and the lockstep admission:
// pumps the session and the lobby, watches link and peers, stages the local
// pad and loops until the next tick may run or the match ends; the
// delay-sync starvation guard. Emulation thread.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/host_clock.h"
#include "core/diag.h"
#include "core/freeze_heartbeat.h"
#include "core/guest_kernel.h"
#include "core/exceptions.h"
#include "core/state_services.h"
#include "devices/sio.h"
#include "net/lobby/lobby_client.h"
#include "net/netplay_match.h"
#include "net/netplay_services.h"
#include "net/session/netplay_host_port.h"
#include "net/session/netplay_internal.h"
#include "net/session/rollback/netplay_rb.h"
#include "net/start_policy.h"
#include "net/transport/rnet_ice_rtt.h"
#include "base/env_switches.h"
#include "state/session_services.h"

namespace {

constexpr uint64_t kPrintEveryMs = 2000;
constexpr uint64_t kLinkStallMs = 90000;
constexpr uint32_t kDefaultAdmitStallMs = 20000, kMinAdmitStallMs = 2000, kMaxAdmitStallMs = 600000;
constexpr uint32_t kBootMismatchHoldMs = 3000;
constexpr uint32_t kDesyncSleepMs = 16;
constexpr uint32_t kGuardFromTick = 60;
constexpr int kIceSignalRemoteDescription = 2, kIceSignalRemoteCandidate = 4;

uint32_t s_admit_stall_ms = 0;
int s_desync_printed = 0;

inline bool active() { return psx_netplay_active() && g_np.session; }

uint64_t now_ms() { return base_host_now_ns() / 1000000u; }

uint32_t admit_stall_ms() {
    if (!s_admit_stall_ms) s_admit_stall_ms = np_admit_stall_ms_from(base_env("PSX_NET_ADMIT_STALL_MS"));
    return s_admit_stall_ms;
}

// The savestate service still has the slot load to apply.
bool load_request_pending() { return (g_psx_savestate_pending & PSX_PENDING_SLOT) != 0; }

void clear_guard_progress() {
    g_np_starv.latched = 0;
    g_np_starv.failed_admissions = 0;
    g_np_starv.runway_count = 0;
    g_np_starv.cleared_pending = 0;
}

void drain_lobby_signals() {
    int type = 0, flag = 0;
    static char text[kRnetIceSignalText];
    while (psx_lobby_poll_signal(&type, &flag, text, sizeof text)) {
        if (g_np.ice_hub) continue;
        rnet_ice_signal sig{};
        sig.kind = type == 1 ? kIceSignalRemoteDescription : type == 3 ? kIceSignalRemoteCandidate : type;
        sig.generation = uint8_t(flag);
        std::snprintf(sig.text, sizeof sig.text, "%s", text);
        rnet_session_push_signal(g_np.session, &sig);
    }
}

void pump_lobby_if_linked() {
    if (g_np.ice || psx_lobby_connected()) psx_lobby_pump();
    drain_lobby_signals();
}

constexpr uint32_t kContentTag = 0x504D4431u;
constexpr uint8_t kContentOp = 4;
constexpr uint64_t kAnnounceEveryMs = 100;
constexpr uint32_t kAnnounceThroughTick = 90;

// Agreed, and every peer has played past the first ticks: a late joiner's
// retries have had their answers.
bool content_settled() {
    if (!np_content_agreed() || rnet_session_sim_tick(g_np.session) <= kAnnounceThroughTick) return false;
    const NetplayContentAgreement& ca = g_np_side.content;
    for (int seat = 0; seat < 9; ++seat) {
        if (seat == ca.own_seat || !(ca.expected_mask >> seat & 1u)) continue;
        uint32_t tip = 0;
        if (!rnet_session_remote_tip(g_np.session, seat, &tip) || tip <= kAnnounceThroughTick) return false;
    }
    return true;
}

}  // namespace

// The content agreement's traffic: in delay-sync mode every received
// announcement goes to the agreement, and the own identity goes out in four
// parts every 100 ms until the agreement settles.
void np_content_exchange() {
    NetplayContentAgreement& ca = g_np_side.content;
    if (!ca.on || g_np.spectator || !rnet_session_is_running(g_np.session) || content_settled()) return;
    if (!g_np.rollback && !np_content_agreed()) {
        uint32_t tag = 0, w0 = 0, w1 = 0, agreed = 0;
        uint8_t seat = 0, op = 0, part = 0;
        while (rnet_session_take_rb_sync(g_np.session, &tag, &w0, &w1, &agreed, &seat, &op, &part))
            psx_netplay_content_note(tag, w0, w1, agreed, seat, op, part);
    }
    const uint64_t now = now_ms();
    if (g_np_side.last_announce_ms && now - g_np_side.last_announce_ms < kAnnounceEveryMs) return;
    g_np_side.last_announce_ms = now ? now : 1;
    for (uint8_t i = 0; i < 4; ++i)
        rnet_session_send_rb_sync(g_np.session, kContentTag, ca.own_identity[2 * i], ca.own_identity[2 * i + 1],
                                  ca.agreed_mask, uint8_t(ca.own_seat), kContentOp,
                                  uint8_t(i | (ca.mismatch ? 0x80 : 0)));
}

namespace {

constexpr int kBusyPumps = 12;

// Pumps the session once, with the lobby (13 times while a state transfer
// runs), then the content agreement's traffic and, once the content agrees,
// the coordinated save and load's step; then takes the peers' frame commits,
// and in rollback mode the wire's corrections and the driver's control
// messages.
void np_pump_session() {
    pump_lobby_if_linked();
    rnet_session_pump(g_np.session);
    if (rnet_session_state_busy(g_np.session))
        for (int i = 0; i < kBusyPumps; ++i) rnet_session_pump(g_np.session);
    if (!rnet_session_is_running(g_np.session)) return;
    np_content_exchange();
    if (!np_content_holds()) np_pump_barrier();
    np_drain_peer_frame_commits();
    if (g_np.rollback) {
        np_rollback_reconcile_wire();
        psx_netplay_rb_pump();
    }
}

void wait_line(const char* what, uint32_t sim, const char* stall, int lead) {
    std::fprintf(stderr, "kestrix: netplay %s timeout sim=%u stall=%s lead=%d — returning to lobby\n", what, sim,
                 stall[0] ? stall : "?", lead);
}

}  // namespace

uint32_t np_admit_stall_ms_from(const char* text) {
    if (!text || !*text) return kDefaultAdmitStallMs;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 10);
    if (*end || text[0] == '-' || v < kMinAdmitStallMs || v > kMaxAdmitStallMs) return kDefaultAdmitStallMs;
    return uint32_t(v);
}

void np_admit_test_reset() {
    s_admit_stall_ms = 0;
    s_desync_printed = 0;
}

int np_starv_env_int(const char* name, int fallback) {
    return int(base_env_int(name, 0, 64).value_or(fallback));
}

bool np_starv_runway_ok() {
    int lead = 0, delay = 2;
    if (active()) {
        rnet_session_stats st{};
        rnet_session_get_stats(g_np.session, &st);
        lead = st.remote_lead;
        if (st.input_delay) delay = st.input_delay;
    }
    return lead >= delay + np_starv_env_int("PSX_NET_STARVATION_EXIT_HR_LEAD", 0);
}

bool np_delay_sync_diag_enabled() {
    static const bool on = [] {
        return base_env_on("PSX_NET_DELAY_SYNC_DIAG", base_env_on("PSX_NET_STARVATION_DIAG"));
    }();
    return on;
}

int np_try_admit_gameplay() {
    if (rnet_session_try_admit(g_np.session, rnet_session_sim_tick(g_np.session))) {
        g_np.admitted = 1;
        return 1;
    }
    force_session_pads_connected();
    return 0;
}

int psx_netplay_wait_recv(int ms) { return active() ? rnet_session_wait_recv(g_np.session, ms) : 0; }

void psx_netplay_pump() {
    if (!active()) return;
    if (g_np.rollback && psx_netplay_rb_is_resimulating()) {
        pump_lobby_if_linked();
        rnet_session_pump(g_np.session);
        np_drain_peer_frame_commits();
        psx_netplay_rb_poll_replay_stall();
        return;
    }
    np_pump_session();
    psx_netplay_diag_tick();
}

int psx_netplay_poll_admit() {
    if (!active()) return 1;
    np_pump_session();
    if (!rnet_session_is_running(g_np.session)) {
        sio_netplay_canonicalize_session_pads();
        g_np_starv = NetplayStarvation{};
        psx_netplay_diag_tick();
        return 0;
    }
    if (np_content_holds()) {
        np_sched_set_admit_stall(g_np_side.content.mismatch ? "content_mismatch" : "content_agreement");
        return 0;
    }
    PsxNetplayBarrier& b = g_np.barrier;
    // A spectator's cards are not compared: it takes part in no probe.
    if (!b.cards_agreed && !g_np.spectator) return 0;
    const uint32_t barrier = b.state;
    // A load being applied runs the frames it needs to reach its safe point;
    // once applied, the peers hold until both are ready.
    if (barrier == kNpBarrierLoadApplying) {
        if (!load_request_pending()) return 0;
        return g_np.admitted ? 1 : np_try_admit_load_barrier_unconfirmed();
    }
    if (barrier == kNpBarrierLoadReady) {
        if (!b.load_sync_committed || !b.load_ready_acked || g_np.admitted) return 0;
        if (!rnet_session_try_admit(g_np.session, rnet_session_sim_tick(g_np.session))) {
            force_session_pads_connected();
            return 0;
        }
        g_np.admitted = 1;
        b.state = kNpBarrierNone;
        b.load_done = 0;
        b.load_ready_acked = 0;
        b.load_sync_committed = 0;
        std::printf("kestrix: netplay load slot=%d — peer ready, resuming lockstep\n", int(b.slot));
        std::fflush(stdout);
        return 1;
    }
    if (g_np.rollback && barrier == 0 && (psx_netplay_rb_active() || psx_netplay_rb_load_pending()) &&
        (!psx_netplay_rb_tip_holding() || psx_netplay_rb_load_pending())) {
        g_np.admitted = 0;
        const int ok = psx_netplay_rb_try_admit();
        if (ok) np_rb_produce_local_tip_for_sim(rnet_session_sim_tick(g_np.session));
        return ok;
    }
    if (g_np.admitted) return 1;
    if (g_np.rollback && barrier == 0) return np_try_admit_rollback();

    const uint32_t tick = rnet_session_sim_tick(g_np.session);
    const int enter = np_starv_env_int("PSX_NET_STARVATION_ENTER_FRAMES", 4);
    const int exit_frames = np_starv_env_int("PSX_NET_STARVATION_EXIT_FRAMES", 3);
    // Every peer saves at the target tick: once the local save is written a
    // guest holds there, and the host until no peer is behind it.
    if (barrier == kNpBarrierSaveCoord) {
        clear_guard_progress();
        np_maybe_stage_target_save();
        if (g_np.barrier.save_staged && !savestate_pending()) {
            if (g_np.local_slot != 0 || psx_netplay_remote_lead() >= 0) return 0;
        }
        return np_try_admit_gameplay();
    }
    // A save or load in progress and the first ticks admit without the guard.
    if ((barrier >= kNpBarrierMcUpload && barrier <= kNpBarrierLoadXfer) || tick < kGuardFromTick) {
        clear_guard_progress();
        return np_try_admit_gameplay();
    }
    if (g_np_starv.latched) {
        if (!np_starv_runway_ok()) {
            g_np_starv.runway_count = 0;
            return 0;
        }
        if (++g_np_starv.runway_count < exit_frames) return 0;
        g_np_starv.latched = 0;
        g_np_starv.runway_count = 0;
        g_np_starv.latch_logged = 0;
        g_np_starv.cleared_pending = 1;
    }
    if (np_try_admit_gameplay()) {
        g_np_starv.failed_admissions = 0;
        if (g_np_starv.cleared_pending) {
            g_np_starv.cleared_pending = 0;
            g_np_starv.recovery_burst = np_starv_env_int("PSX_NET_STARVATION_RECOVERY_BURST", 0);
            if (np_delay_sync_diag_enabled()) {
                if (g_np_starv.recovery_burst > 0)
                    std::fprintf(stderr, "kestrix: delay_sync_starvation cleared sim=%u lead=%d D=%d — recovery burst %d\n",
                                 tick, psx_netplay_remote_lead(), psx_netplay_input_delay(), g_np_starv.recovery_burst);
                else
                    std::fprintf(stderr,
                                 "kestrix: delay_sync_starvation cleared sim=%u lead=%d D=%d — resume 1:1 (rebuild input "
                                 "buffer)\n",
                                 tick, psx_netplay_remote_lead(), psx_netplay_input_delay());
            }
        }
        return 1;
    }
    g_np_starv.cleared_pending = 0;
    if (++g_np_starv.failed_admissions >= enter) {
        g_np_starv.latched = 1;
        g_np_starv.failed_admissions = 0;
        if (!g_np_starv.latch_logged) {
            if (np_delay_sync_diag_enabled())
                std::fprintf(stderr, "kestrix: delay_sync_starvation latched sim=%u lead=%d D=%d (enter=%d)\n", tick,
                             psx_netplay_remote_lead(), psx_netplay_input_delay(), enter);
            g_np_starv.latch_logged = 1;
        }
    }
    return 0;
}

void netplay_barrier_admit(int pad_word) {
    if (!active()) return;
    const NetplayHostPort* host = netplay_host_port();
    const uint64_t entry = now_ms();
    uint64_t stall_start = 0, last_print = entry;
    int max_lead = 0, lead_seen = 0, first_pass = 1;
    freeze_heartbeat_set_paused(1);
    for (;;) {
        const uint64_t now = now_ms();
        const bool running = psx_netplay_is_running() != 0;
        char stall[96] = "";
        uint32_t sim = 0;
        int lead = 0;
        psx_netplay_admit_wait_info(stall, sizeof stall, &sim, &lead);
        if (running) {
            if (!stall_start) stall_start = now;
            if (lead_seen && lead > max_lead) stall_start = now;
            if (!lead_seen || lead > max_lead) max_lead = lead;
            lead_seen = 1;
        }
        psx_netplay_pump();
        if (first_pass) psx_netplay_touch_peer_liveness();
        first_pass = 0;

        const bool in_load = psx_netplay_in_load_barrier() != 0;
        const uint32_t liveness = running && !in_load ? psx_netplay_running_liveness_timeout_ms() : 0;
        const char* end = nullptr;
        if (psx_netplay_peer_disconnected(liveness)) {
            end = "netplay_peer_disconnect";
        } else if (const uint64_t since = np_boot_mismatch_since_ms();
                   since && netplay_boot_mismatch_final(uint32_t(since), uint32_t(now), kBootMismatchHoldMs)) {
            std::fprintf(stderr, "kestrix: netplay boot digest mismatch held %u ms — returning to lobby\n",
                         kBootMismatchHoldMs);
            end = "netplay_boot_mismatch";
        } else if (psx_netplay_consume_load_apply_failed()) {
            end = "netplay_load_failed";
        } else {
            const uint64_t elapsed = now - entry;
            if (in_load && elapsed >= kLinkStallMs) {
                wait_line("state barrier", sim, stall, lead);
                end = "netplay_load_stall";
            } else if (!in_load && !running && elapsed >= kLinkStallMs) {
                wait_line("link stall", sim, stall, lead);
                end = "netplay_link_stall";
            } else if (running && !in_load && stall_start && now - stall_start >= admit_stall_ms()) {
                wait_line("admit stall", sim, stall, lead);
                end = "netplay_admit_stall";
            }
        }
        if (end) {
            netplay_soft_exit(end);
            if (psx_return_to_lobby_requested() || !active()) break;
        }
        if (now - last_print >= kPrintEveryMs) {
            const uint64_t waited = running && stall_start ? now - stall_start : now - entry;
            std::fprintf(stderr, "kestrix: netplay admit waiting sim=%u stall=%s lead=%d (%llums%s)\n", sim,
                         stall[0] ? stall : "?", lead, static_cast<unsigned long long>(waited),
                         running ? "" : ", linking");
            if (!running) {
                char link[320];
                psx_netplay_link_diag(link, sizeof link);
                std::fprintf(stderr, "kestrix: netplay link not up: %s\n", link);
            }
            last_print = now;
        }
        psx_lobby_pump();

        // Either kind of desync stalls the wait; it is said once per stall.
        uint32_t desync_tick = 0, local_hash = 0, remote_hash = 0;
        const char* desync_kind = nullptr;
        if (psx_netplay_input_desync(&desync_tick, &local_hash, &remote_hash)) desync_kind = "INPUT";
        else if (psx_netplay_state_desync(&desync_tick, &local_hash, &remote_hash)) desync_kind = "STATE";
        if (desync_kind) {
            if (!s_desync_printed) {
                std::printf("kestrix: netplay %s desync tick=%u local=%08x remote=%08x — stalled\n", desync_kind,
                            desync_tick, local_hash, remote_hash);
                std::fflush(stdout);
                s_desync_printed = 1;
            }
            host->sleep_ms(kDesyncSleepMs);
            continue;
        }
        if (psx_netplay_needs_local_sample() || psx_netplay_rb_tip_holding()) np_sample_and_stage_local(pad_word);

        if (psx_netplay_poll_admit()) {
            s_desync_printed = 0;
            break;
        }
        freeze_heartbeat_set_paused(0);
        psx_netplay_rb_flush_resume();
        freeze_heartbeat_set_paused(1);
        if (const char* why = host->poll_events()) {
            netplay_soft_exit(why);
            if (psx_return_to_lobby_requested() || !active()) break;
        }
        if (psx_return_to_lobby_requested()) break;
        if (psx_netplay_rb_tip_holding() || psx_netplay_rb_media_kf_busy() ||
            (psx_netplay_rb_fmv_media_active() && psx_netplay_rb_active() && !psx_netplay_rb_is_resimulating()))
            host->hold_last_present();
        psx_netplay_wait_recv(1);
        starvation_watchdog_heartbeat();
    }
    freeze_heartbeat_set_paused(0);
}

int psx_netplay_live_realign_admit() {
    if (!active() || !g_np.rollback || g_np.barrier.state != 0 || g_np.admitted) return 1;
    return np_try_admit_rollback();
}

uint32_t psx_netplay_snap_resume_hint(const CPUState* cpu) {
    const uint32_t resume = psx_compiled_irq_resume_pc();
    if (psx_is_dispatchable(resume)) return resume;
    const uint32_t checked = psx_last_irq_check_pc();
    if (!psx_is_dispatchable(checked) && cpu) return cpu->pc;
    return checked;
}
