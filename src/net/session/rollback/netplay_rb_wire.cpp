// Wire reconciliation: when a remote input arrives for a tick that ran on a
// prediction, decide whether the correction is harmless (promote it into the
// history) or must be resimulated (ask for a rollback). Runs every frame in
// rollback play. Emulation thread only.
#include <cstdio>
#include <cstdlib>

#include "base/env_switches.h"
#include "net/netplay_services.h"
#include "net/session/netplay_internal.h"
#include "net/session/rollback/netplay_digest.h"
#include "net/session/rollback/netplay_rb.h"
#include "net/transport/rnet_contract.h"

namespace {

constexpr uint32_t kScanBack = 64;
constexpr uint32_t kScrubAhead = 9;

bool s_debt = false;
bool s_debt_logged = false;
uint32_t s_debt_tick = 0;
int32_t s_debt_slot = 0;
uint32_t s_diag_sim = 0;
uint32_t s_diag_suppressed = 0;
uint32_t s_coalesce_tip = 0;
uint32_t s_coalesce_edge = 0;
uint32_t s_coalesce_repeats = 0;
int s_silent = -1;  // unread

bool silent_on() {
    if (s_silent < 0) {
        s_silent = base_env_on("PSX_RB_HC_SILENT", true) ? 1 : 0;
        std::fprintf(stderr,
                     "kestrix: rb hc-silent promote %s (button mispredict + hash_confirm through tick → hist only; "
                     "PSX_RB_HC_SILENT=0 disables)\n",
                     s_silent ? "ON" : "OFF");
    }
    return s_silent == 1;
}

// What one pass counted, and the records its diagnostic lines print.
struct PassCounts {
    uint32_t silent, no_resim, soft, opened, refused, contract;
    uint32_t silent_t, silent_pub, silent_wire;
    int silent_slot;
    uint32_t first_t, pub, wire;
    int slot;
    const char* reason;
    const char* quiet_reason;
    bool req_seen;
    uint32_t req_t;
    int req_slot;
    uint32_t last_pub, last_wire;
};

void note_record(PassCounts& c, uint32_t t, int slot, uint16_t pub, uint16_t wire) {
    c.first_t = t;
    c.slot = slot;
    c.pub = pub;
    c.wire = wire;
    c.last_pub = pub;
    c.last_wire = wire;
}

bool sticks_equal(const rnet_ih_entry& a, const rnet_ih_entry& b) { return a.axis0 == b.axis0 && a.axis1 == b.axis1; }
bool extras_differ(const rnet_ih_entry& a, const rnet_ih_entry& b) {
    return a.mode != b.mode || a.axis2 != b.axis2 || a.axis3 != b.axis3;
}
bool same_input(const rnet_ih_entry& a, const rnet_ih_entry& b) {
    return a.buttons == b.buttons && sticks_equal(a, b) && !extras_differ(a, b);
}
// Buttons are active-low: a set bit is released.
bool no_new_press(const rnet_ih_entry& h, const rnet_ih_entry& p) { return (h.buttons & ~p.buttons & 0xFFFF) == 0; }
bool release_only(const rnet_ih_entry& h, const rnet_ih_entry& p) {
    return sticks_equal(h, p) && no_new_press(h, p) && (p.buttons & ~h.buttons & 0xFFFF) != 0;
}

uint32_t sim_tick() { return rnet_session_sim_tick(g_np.session); }

// The received input of a remote slot for sim tick t, as a confirmed entry.
bool received(int slot, uint32_t t, rnet_ih_entry* out) {
    rnet_input_frame f{};
    if (!rnet_session_peek_remote_input(g_np.session, slot, np_sched_wire_for_sim(t), &f)) return false;
    const PsxNetPad pad = np_pad_from_record(&f);
    netplay_ih_pad_to_frame(&pad, t, 0, out);
    return true;
}

// Begins a rollback at t for the slot; true when it began.
bool begin_rollback(uint32_t t, int slot) {
    // Its own answer, not the active query: during tip hold an episode is
    // already active whether or not this one began.
    return psx_netplay_rb_begin_rewind(t, slot) != 0;
}

void request_rollback(PassCounts& c, int slot, uint32_t t, const rnet_ih_entry& h, const rnet_ih_entry& p) {
    if (g_np.rewind_request_busy) return;
    g_np.rewind_request_busy = 1;
    g_np.history.rewind_requests++;
    g_np.rewind_request_tick = t;
    g_np.rewind_request_slot = slot;
    if (!c.req_seen) {
        c.req_seen = true;
        c.req_t = t;
        c.req_slot = slot;
        c.last_pub = h.buttons;
        c.last_wire = p.buttons;
    }
    rnet_ih_promote(&g_np.history, slot, &p);
    if (release_only(h, p)) np_scrub_ahead_predicted(slot, t, &p);
    if (begin_rollback(t, slot)) {
        g_np.admitted = 0;
        c.opened++;
    } else {
        c.refused++;
        if (psx_netplay_rb_tip_holding()) psx_netplay_rb_tip_hold_block_quiet(1);
    }
    g_np.rewind_request_busy = 0;
}

void pay_debt(bool quiet, bool defer) {
    if (!s_debt || quiet || defer || g_np.rewind_request_busy) return;
    if (rnet_hc_confirm_through(&g_np.hc, s_debt_tick)) {
        s_debt = false;
        return;
    }
    if (psx_netplay_rb_active() || psx_netplay_rb_tip_holding() || psx_netplay_rb_load_pending()) return;
    if (!s_debt_logged) {
        s_debt_logged = true;
        std::fprintf(stderr,
                     "kestrix: rb deferred rewind t=%u slot=%d (completed-tick correction was promote-only in "
                     "cooldown)\n",
                     s_debt_tick, s_debt_slot);
        std::fflush(stderr);
    }
    if (begin_rollback(s_debt_tick, s_debt_slot)) {
        g_np.admitted = 0;
        s_debt = false;
    }
}

void reconcile_entry(PassCounts& c, int slot, uint32_t t, uint32_t s, const rnet_ih_entry& h, const rnet_ih_entry& p,
                     bool quiet, bool defer, const rnet_input_contract_params& params, NpHashConfirmGate& gate,
                     const rnet_contract_hooks& hooks) {
    const bool completed = t < s;
    const bool identical = same_input(h, p);
    const bool extras = extras_differ(h, p);
    const bool release = release_only(h, p);

    if (!extras && h.buttons != p.buttons && completed && silent_on() && rnet_hc_confirm_through(&g_np.hc, t)) {
        rnet_ih_promote(&g_np.history, slot, &p);
        if (release) np_scrub_ahead_predicted(slot, t, &p);
        if (c.silent++ == 0) {
            c.silent_t = t;
            c.silent_slot = slot;
            c.silent_pub = h.buttons;
            c.silent_wire = p.buttons;
        }
        return;
    }
    bool to_contract = true;
    if (identical) {
        if (quiet) {
            rnet_ih_promote(&g_np.history, slot, &p);
            return;
        }
    } else {
        np_sched_note_mispredict(s - t);
        if (quiet) {
            rnet_ih_promote(&g_np.history, slot, &p);
            if (completed && !(s_debt && s_debt_tick <= t)) {
                s_debt = true;
                s_debt_logged = false;
                s_debt_tick = t;
                s_debt_slot = slot;
            }
            if (c.no_resim++ == 0) {
                note_record(c, t, slot, h.buttons, p.buttons);
                c.reason = c.quiet_reason;
            }
            return;
        }
        if (completed && extras) to_contract = false;
    }
    if (to_contract) {
        rnet_contract_frame old_frame{};
        rnet_contract_frame new_frame{};
        rnet_ih_frame_to_contract(&h, &old_frame);
        rnet_ih_frame_to_contract(&p, &new_frame);
        gate.tick = t;
        if (rnet_input_contract_stick_replace_decide(&old_frame, &new_frame, completed ? 1 : 0, &params, &hooks) > 1) {
            rnet_ih_promote(&g_np.history, slot, &p);
            if (!identical && release) np_scrub_ahead_predicted(slot, t, &p);
            c.contract++;
            return;
        }
    }
    if (!extras) {
        if (defer && release) {
            rnet_ih_promote(&g_np.history, slot, &p);
            np_scrub_ahead_predicted(slot, t, &p);
            if (c.soft++ == 0) note_record(c, t, slot, h.buttons, p.buttons);
            return;
        }
        if (release && psx_netplay_rb_fmv_unlock_grace_active()) {
            rnet_ih_promote(&g_np.history, slot, &p);
            np_scrub_ahead_predicted(slot, t, &p);
            if (c.soft++ == 0) {
                note_record(c, t, slot, h.buttons, p.buttons);
                c.reason = "unlock-grace-release";
            }
            return;
        }
        if (defer && no_new_press(h, p)) {
            rnet_ih_promote(&g_np.history, slot, &p);
            if (!identical && c.no_resim++ == 0) {
                note_record(c, t, slot, h.buttons, p.buttons);
                c.reason = "fmv-nopress";
            }
            return;
        }
    }
    request_rollback(c, slot, t, h, p);
}

// Inputs arriving past a held tip: the run of them that equals the tip's is
// promoted, and the first different one extends the tip or opens a rollback.
void coalesce_ahead() {
    if (g_np.rewind_request_busy || !psx_netplay_rb_tip_holding() || psx_netplay_rb_load_pending() ||
        psx_netplay_rb_is_resimulating())
        return;
    const uint32_t target = psx_netplay_rb_episode_target();
    const uint32_t runway = psx_netplay_rb_tip_runway();
    if (target == 0 || runway == 0 || target + runway < target) return;
    for (int slot = 0; slot < g_np.seat_count; ++slot) {
        if (slot == g_np.local_slot) continue;
        rnet_ih_entry tip{};
        if (!rnet_ih_get(&g_np.history, slot, target, &tip) || !tip.present) continue;
        uint32_t edge = 0;
        rnet_ih_entry at_edge{};
        for (uint32_t i = target + 1; i <= target + runway; ++i) {
            rnet_ih_entry p{};
            if (!received(slot, i, &p)) break;
            if (!same_input(p, tip)) {
                edge = i;
                at_edge = p;
                break;
            }
        }
        if (edge == 0) continue;
        for (uint32_t i = target + 1; i <= edge; ++i) {
            rnet_ih_entry p{};
            if (!received(slot, i, &p)) break;
            rnet_ih_promote(&g_np.history, slot, &p);
        }
        if (release_only(tip, at_edge)) np_scrub_ahead_predicted(slot, edge, &at_edge);
        if (s_coalesce_tip == target && s_coalesce_edge == edge) {
            s_coalesce_repeats++;
        } else {
            if (s_coalesce_repeats)
                std::fprintf(stderr, "kestrix: rb tip-hold coalesce-ahead (suppressed %u repeats)\n",
                             s_coalesce_repeats);
            s_coalesce_repeats = 0;
            s_coalesce_tip = target;
            s_coalesce_edge = edge;
            std::fprintf(stderr, "kestrix: rb tip-hold coalesce-ahead tip=%u edge=%u slot=%d tip_btn=%04x\n", target,
                         edge, slot, tip.buttons);
            std::fflush(stderr);
        }
        if (psx_netplay_rb_tip_extend(edge, slot)) return;
        if (begin_rollback(edge, slot)) return;
        psx_netplay_rb_tip_hold_block_quiet(1);
    }
}

void print_diag(const PassCounts& c, uint32_t s) {
    if (!c.silent && !c.no_resim && !c.soft && !c.opened && !c.refused) return;
    if (!c.opened && !c.silent && s == s_diag_sim) {
        s_diag_suppressed++;
        return;
    }
    if (s_diag_suppressed) {
        std::fprintf(stderr, "kestrix: rb wire diag (+%u similar pumps suppressed)\n", s_diag_suppressed);
        s_diag_suppressed = 0;
    }
    s_diag_sim = s;
    if (c.silent)
        std::fprintf(stderr,
                     "kestrix: rb wire hc-silent-promote sim=%u n=%u first_t=%u slot=%d pub=%04x wire=%04x (digests "
                     "matched through t — hist only, no resim)\n",
                     s, c.silent, c.silent_t, c.silent_slot, c.silent_pub, c.silent_wire);
    if (c.no_resim)
        std::fprintf(stderr,
                     "kestrix: rb wire promote-no-resim sim=%u n=%u reason=%s first_t=%u slot=%d pub=%04x wire=%04x "
                     "(hist ok; sim NOT rolled back — remote feels rejected)\n",
                     s, c.no_resim, c.reason ? c.reason : "?", c.first_t, c.slot, c.pub, c.wire);
    if (c.soft)
        std::fprintf(stderr,
                     "kestrix: rb wire soft-promote release-only sim=%u n=%u first_t=%u slot=%d pub=%04x wire=%04x%s%s\n",
                     s, c.soft, c.first_t, c.slot, c.pub, c.wire, c.reason ? " reason=" : "", c.reason ? c.reason : "");
    if (c.opened || c.refused)
        std::fprintf(stderr,
                     "kestrix: rb wire rewind-request sim=%u t=%u slot=%d pub=%04x wire=%04x → episode_open=%u "
                     "begin_refused=%u contract_promote=%u\n",
                     s, c.req_t, c.req_slot, c.last_pub, c.last_wire, c.opened, c.refused, c.contract);
    std::fflush(stderr);
}

}  // namespace

int np_hash_confirm_promote_gate(void* user) {
    const NpHashConfirmGate* gate = static_cast<const NpHashConfirmGate*>(user);
    if (!gate || !gate->hc) return 0;
    return rnet_hc_confirm_through(gate->hc, gate->tick) ? 1 : 0;
}

void np_scrub_ahead_predicted(int slot, uint32_t t, const rnet_ih_entry* entry) {
    if (!entry || !g_np.session) return;
    const uint32_t s = sim_tick();
    uint32_t end = s + kScrubAhead < s ? s : s + kScrubAhead;
    if (psx_netplay_rb_tip_holding()) {
        const uint32_t tip_end = psx_netplay_rb_episode_target() + psx_netplay_rb_tip_runway();
        end = tip_end > s ? tip_end : s;
    }
    uint32_t n = 0;
    for (uint32_t i = t + 1; i > t && i <= end; ++i) {
        rnet_ih_entry h{};
        if (!rnet_ih_get(&g_np.history, slot, i, &h) || !h.present || !h.predicted || same_input(h, *entry)) continue;
        rnet_ih_entry p = *entry;
        p.tick = i;
        p.predicted = 0;
        p.present = 1;
        rnet_ih_promote(&g_np.history, slot, &p);
        n++;
    }
    if (n)
        std::fprintf(stderr, "kestrix: rb scrub-ahead release slot=%d from=%u end=%u sim=%u n=%u btn=%04x\n", slot, t,
                     end, s, n, entry->buttons);
}

void np_rollback_reconcile_wire() {
    if (!g_np.rollback || !g_np.session || !rnet_session_is_running(g_np.session)) return;
    rnet_input_contract_params params;
    rnet_input_contract_params_init_defaults(&params);
    NpHashConfirmGate gate{&g_np.hc, 0};
    rnet_contract_hooks hooks{};
    hooks.user = &gate;
    hooks.predicted_small = np_hash_confirm_promote_gate;

    PassCounts c{};
    c.quiet_reason = nullptr;
    if (psx_netplay_rb_take_promote_sweep())
        c.quiet_reason = "sweep";
    else if (psx_netplay_rb_rewind_suppressed())
        c.quiet_reason = "cooldown";
    else if (psx_netplay_rb_lockstep_no_invent())
        c.quiet_reason = "fmv-lockstep";
    const bool quiet = c.quiet_reason != nullptr;
    const bool defer = psx_netplay_rb_fmv_defer_rewind() != 0;
    const uint32_t s = sim_tick();

    pay_debt(quiet, defer);

    const uint32_t first = s > kScanBack ? s - kScanBack : 0;
    for (int slot = 0; slot < g_np.seat_count; ++slot) {
        if (slot == g_np.local_slot) continue;
        for (uint64_t tick = first; tick <= s; ++tick) {
            const uint32_t t = uint32_t(tick);
            rnet_ih_entry h{};
            if (!rnet_ih_get(&g_np.history, slot, t, &h) || !h.present || !h.predicted) continue;
            rnet_ih_entry p{};
            if (!received(slot, t, &p)) continue;
            reconcile_entry(c, slot, t, s, h, p, quiet, defer, params, gate, hooks);
        }
    }
    coalesce_ahead();
    print_diag(c, s);
}

void np_reconcile_reset() {
    s_debt = false;
    s_debt_logged = false;
    s_debt_tick = 0;
    s_debt_slot = 0;
    s_diag_sim = 0;
    s_diag_suppressed = 0;
    s_coalesce_tip = 0;
    s_coalesce_edge = 0;
    s_coalesce_repeats = 0;
}

void np_reconcile_test_reread_env() { s_silent = -1; }
