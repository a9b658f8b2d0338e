// The pacing scheduler's admission half: pre-admission, the decision for a
// missing remote input (wait within a grace or invent a prediction), the
// prediction cap, the cushion rebuilt after a rollback episode, and the stall
// tags the emulator side shows while admission is held.
#include "base/env_switches.h"
#include "net/transport/rnet_sched.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/transport/rnet_sched_internal.h"
#include "net/transport/rnet_session.h"

namespace rnet_sched_impl {

rnet_sched_binding g_bind{};
State g_sched{};

namespace {

Switches s_switches{};
uint8_t s_consumption_printed = 0;

constexpr uint32_t kNoCap = 0xFFFFFFFFu;
constexpr uint32_t kBootTipMin = 2;
constexpr int32_t kCushionAchWaitMs = 400;
constexpr uint32_t kCatchupMs = 2500;
constexpr uint32_t kGraceOffMs = 5000;
constexpr uint32_t kGraceOffAfter = 15;
constexpr uint32_t kShrinkMs = 1000;
constexpr uint32_t kShrinkCapMs = 6;
constexpr uint32_t kShrinkAfter = 10;
constexpr uint32_t kRunwayCapMs = 12;
constexpr int32_t kLateLimitMs = 2000;

// The one place the scheduler reads its environment: the RBE_ name first,
// the PSX_ name when that is unset or empty.
const char* env_switch(const char* rbe_name, const char* psx_name) {
    const char* v = base_env(rbe_name);
    if (v && v[0]) return v;
    v = base_env(psx_name);
    return v && v[0] ? v : nullptr;
}

// A number, else the default.
long env_number(const char* rbe_name, const char* psx_name, long def, bool* present = nullptr) {
    const char* v = env_switch(rbe_name, psx_name);
    if (present) *present = false;
    if (!v) return def;
    char* end = nullptr;
    const long n = std::strtol(v, &end, 10);
    if (end == v) return def;
    if (present) *present = true;
    return n;
}

void load_switches() {
    Switches& w = s_switches;
    w.loaded = 1;
    w.zero_delay = env_number("RBE_RB_ZERO_DELAY", "PSX_RB_ZERO_DELAY", 0) != 0;
    w.gap1_invent = env_number("RBE_RB_GAP1_INVENT", "PSX_RB_GAP1_INVENT", 1) != 0;
    bool cap_set = false;
    const long cap = env_number("RBE_RB_GAP1_GRACE_MS", "PSX_RB_GAP1_GRACE_MS", 0, &cap_set);
    w.gap1_cap = cap_set ? int32_t(std::clamp(cap, 0L, 40L)) : -1;
    w.grace_floor = int32_t(std::clamp(env_number("RBE_RB_INVENT_GRACE_MS", "PSX_RB_INVENT_GRACE_MS", 8), 0L, 200L));
    w.timesync = env_number("RBE_RB_TIMESYNC", "PSX_RB_TIMESYNC", 1) != 0;
    w.auto_delay = env_number("RBE_RB_AUTO_DELAY", "PSX_RB_AUTO_DELAY", 1) != 0;
    w.adapt_delay = env_number("RBE_RB_ADAPT_DELAY", "PSX_RB_ADAPT_DELAY", 1) != 0;
    const char* diag = env_switch("RBE_CROSS_OS_PACING_DIAG", "PSX_NETPLAY_CROSS_OS_PACING_DIAG");
    w.cross_os_diag = diag && std::strcmp(diag, "1") == 0;

    line(
        "rbe: invent grace floor=%d ms (minimum stall before hold-last invent; RBE_RB_INVENT_GRACE_MS — actual "
        "per-stall budget scales up from measured/synth RTT, see 'rb invent grace budget' lines; gap=1 uses a "
        "short cap, see §23)",
        w.grace_floor);
    line("rbe: gap1 invent %s (short grace then invent while remote_lead healthy%s)", w.gap1_invent ? "ON" : "OFF",
         w.gap1_invent ? "" : "; RBE_RB_GAP1_INVENT=0");
    if (w.gap1_cap >= 0)
        line("rbe: gap1 invent grace cap=%d ms (RBE_RB_GAP1_GRACE_MS override; §28 adaptive split disabled)",
             w.gap1_cap);
    else
        line(
            "rbe: gap1 invent grace: adaptive §28 split (healthy/advancing tip waits a few ms; stale tip invents "
            "now; RBE_RB_GAP1_GRACE_MS forces a flat cap)");
    if (w.auto_delay)
        line(
            "rbe: auto delay ON (§57: D provisioned from arrival misses/lateness, host-proposed; "
            "RBE_RB_AUTO_DELAY=0 off)");
}

void reset_state() {
    g_sched = State{};
    // Candidate D and the printed-once notes are process-wide.
}

// Expiry of a gap-1 grace into an invention: a run of them means the RTT
// budget is too generous for this link, so the cap shrinks for a while.
void note_gap1_expiry() {
    if (rtt_raw() < 4) {
        g_sched.gap1_expiry_streak = 0;
        return;
    }
    if (++g_sched.gap1_expiry_streak < kShrinkAfter) return;
    g_sched.gap1_expiry_streak = 0;
    g_sched.shrink_until = now() + kShrinkMs;
    if (g_sched.shrink_until == 0) g_sched.shrink_until = 1;
    line("rbe: gap1 invent grace SHRINK %ums for %ums (stall expired into invent repeatedly; trusted RTT only)",
         kShrinkCapMs, kShrinkMs);
}

// 1 waits, 0 invents.
int grace(int slot, uint32_t wire, uint32_t cap, bool count_expiry) {
    const Switches& w = switches();
    if (w.grace_floor == 0 || slot < 0 || slot >= kSlots) return 0;
    if (g_sched.grace_off_until) {
        if (since(g_sched.grace_off_until) < 0) return 0;
        g_sched.grace_off_until = 0;
    }
    GraceSlot& gs = g_sched.grace[slot];
    const uint32_t t = now();
    if (!gs.stalled || gs.wire != wire) {
        if (gs.stalled) {
            if (!gs.expired) g_sched.consecutive_expiries = 0;
            const int32_t d = int32_t(t - gs.start);
            if (wire == gs.wire + 1 && d >= 1 && d <= 250)
                g_sched.grace_tick_ema =
                    g_sched.grace_tick_ema ? (uint32_t(d) + 3 * g_sched.grace_tick_ema) / 4 : uint32_t(d);
        }
        gs.stalled = 1;
        gs.wire = wire;
        gs.start = t;
        gs.expired = 0;
        gs.logged = 0;
        return 1;
    }
    const uint32_t rtt = trusted_rtt();
    const int32_t d = std::max(delay(), 0);
    const uint32_t tick = g_sched.grace_tick_ema ? g_sched.grace_tick_ema : 17;
    const uint32_t delay_ms = uint32_t(d) * tick / 2;
    uint32_t budget = std::max(rtt + rtt / 2, uint32_t(w.grace_floor));
    budget = std::min(budget, std::max(delay_ms, 20u));
    budget = std::min(budget, 80u);
    if (cap != kNoCap) budget = std::min(budget, cap);
    if (!gs.logged) {
        gs.logged = 1;
        line(
            "rbe: invent grace budget=%u ms (floor=%d rtt=%u rtt_raw=%u tick_ema=%u delay_ms=%u cap=%u) slot=%d "
            "wire=%u",
            budget, w.grace_floor, rtt, rtt_raw(), g_sched.grace_tick_ema, delay_ms, cap, slot, wire);
    }
    if (int32_t(t - gs.start) < int32_t(budget)) return 1;
    if (!gs.expired) {
        gs.expired = 1;
        if (count_expiry && ++g_sched.consecutive_expiries >= kGraceOffAfter) {
            g_sched.consecutive_expiries = 0;
            g_sched.grace_off_until = t + kGraceOffMs;
            if (g_sched.grace_off_until == 0) g_sched.grace_off_until = 1;
            line("rbe: invent grace OFF 5s (remote input consistently later than %u ms)", budget);
        }
    }
    return 0;
}

// A hold while the wire tick lies below the remote tip: the peer has sent
// past it, so the input was lost on the way rather than not yet sampled.
void wire_hole(int slot, uint32_t sim, uint32_t wire, const rnet_session_stats* st, const char* reason) {
    const uint32_t tip = st->remote_tip;
    int64_t first = -1;
    rnet_session* s = session();
    for (uint32_t t = wire + 1; s && t <= tip && t != 0; ++t) {
        if (rnet_session_peek_remote_input(s, slot, t, nullptr)) {
            first = t;
            break;
        }
        if (t - wire > 128) break;  // the ring holds no more than that
    }
    const uint32_t hole_end = first >= 0 ? uint32_t(first) - 1 : tip;
    const uint32_t span = hole_end >= wire ? hole_end - wire + 1 : 1;
    const int32_t d = std::max(delay(), int32_t(kBootTipMin));
    const uint32_t lo = tip >= uint32_t(d) ? tip - uint32_t(d) : 0;
    const bool changed = g_sched.hole_need != wire || g_sched.hole_tip != tip;
    if (changed || due(g_sched.hole_log, 1000)) {
        g_sched.hole_log.printed = 1;
        g_sched.hole_log.at = now();
        g_sched.hole_need = wire;
        g_sched.hole_tip = tip;
        line(
            "rbe: WIRE_HOLE slot=%d sim=%u need=%u tip=%u hole_end=%u hole_span=%u first_present=%d lead=%d "
            "red_win_lo≈%u need_in_red_win=%d stall=%s (tip-window retransmit may no longer cover need)",
            slot, sim, wire, tip, hole_end, span, int(first), st->remote_lead, lo, wire >= lo ? 1 : 0, reason);
    }
    set_stall("wire_hole");
}

// A hold whose tag becomes "wire_hole" when the wire tick is below the tip.
int hold_checked(int slot, uint32_t sim, uint32_t wire, const rnet_session_stats* st, const char* reason,
                 const char** out) {
    if (out) *out = reason;
    if (wire < st->remote_tip)
        wire_hole(slot, sim, wire, st, reason);
    else
        set_stall(reason);
    return 1;
}

int hold(const char* reason, const char** out) {
    if (out) *out = reason;
    set_stall(reason);
    return 1;
}

int invent(uint32_t sim, uint32_t wire, const rnet_session_stats* st, uint32_t gap, const char* reason,
           const char** out) {
    if (std::strcmp(reason, "RUNWAY_EMPTY") == 0)
        g_sched.inv_runway_empty++;
    else if (std::strcmp(reason, "TIP_STALE") == 0)
        g_sched.inv_tip_stale++;
    else if (std::strcmp(reason, "GAP1_PHASE") == 0)
        g_sched.inv_gap1_phase++;
    else
        g_sched.inv_gap1_legacy++;
    g_sched.depth[gap <= 1 ? 0 : gap == 2 ? 1 : 2]++;
    const bool quiet = !g_sched.invent_log.printed || since(g_sched.invent_log.at) >= 50;
    const char* suffix = nullptr;
    if (quiet) {
        g_sched.invent_burst = 0;
        suffix = "";
    } else if (++g_sched.invent_burst % 16 == 0) {
        suffix = " (burst)";
    }
    if (suffix) {
        g_sched.invent_log.printed = 1;
        g_sched.invent_log.at = now();
        line("rbe: invent sim=%u wire=%u remote_tip=%u D=%d pred_depth=%u remote_lead=%d reason=%s%s", sim, wire,
             st->remote_tip, delay(), gap, st->remote_lead, reason, suffix);
    }
    if (g_sched.miss_pending) {
        g_sched.miss_pending = 0;
        if (g_sched.ad_misses) g_sched.ad_misses--;
    }
    g_sched.stall[0] = '\0';
    if (out) *out = reason;
    return 0;
}

void count_once(uint32_t& counter, uint8_t& counted, uint32_t& at_wire, uint32_t wire) {
    if (counted && at_wire == wire) return;
    counted = 1;
    at_wire = wire;
    counter++;
}

void cushion_check(const rnet_session_stats* st) {
    const int32_t d = delay();
    const int32_t lo = std::max(d, 0);
    const int32_t hi = std::max(bound_window() + d, lo + 2);
    int32_t ach = d - 1;
    if (g_sched.transit_have) {
        ach = std::max(d - 1 - int32_t((g_sched.transit_est + 8) / 16), 1);
        if (ach >= d) ach = d - 1;
    }
    const int32_t lead = st->remote_lead;
    if (lead >= lo && lead <= hi) {
        g_sched.cushion = 0;
        g_sched.catchup_until = 0;
        line("rbe: cushion rebuilt FULL remote_lead=%d D=%d", lead, d);
    } else if (lead >= ach && lead <= hi) {
        const int32_t held = since(g_sched.cushion_wait_start);
        if (held >= kCushionAchWaitMs) {
            g_sched.cushion = 0;
            g_sched.catchup_until = 0;
            line("rbe: cushion rebuilt ACH remote_lead=%d achievable=%d D=%d transit_est=%.2f held=%ums", lead, ach, d,
                 g_sched.transit_have ? g_sched.transit_est / 16.0 : 0.0, unsigned(held));
        }
    } else if (lead > hi) {
        const bool armed = g_sched.catchup_until && since(g_sched.catchup_until) < 0;
        if (!armed) g_sched.catchup_until = 0;
        if (due(g_sched.cushion_log, 1000)) {
            if (armed)
                line("rbe: cushion CATCHUP (absurd lead=%d > %d — invent allowed until catchup expires)", lead, hi);
            else
                line("rbe: cushion KEEP (absurd lead=%d > %d — not a rebuilt cushion; refuse invent)", lead, hi);
        }
    }
}

}  // namespace

const Switches& switches() {
    if (!s_switches.loaded) load_switches();
    return s_switches;
}

uint32_t now() { return g_bind.gates.now_ms ? g_bind.gates.now_ms(g_bind.user) : 0; }
uint32_t rtt_raw() { return g_bind.gates.rtt_ms ? g_bind.gates.rtt_ms(g_bind.user) : 0; }
bool episode_active() { return g_bind.gates.episode_active && g_bind.gates.episode_active(g_bind.user); }
bool tip_holding() { return g_bind.gates.tip_holding && g_bind.gates.tip_holding(g_bind.user); }
bool lockstep_no_invent() { return g_bind.gates.lockstep_no_invent && g_bind.gates.lockstep_no_invent(g_bind.user); }
bool media_active() { return g_bind.gates.media_active && g_bind.gates.media_active(g_bind.user); }
rnet_session* session() { return g_bind.session ? *g_bind.session : nullptr; }
// D and P are the caller's; kept within 16 bits the pacing sums cannot overflow.
int32_t delay() { return g_bind.input_delay ? std::clamp(*g_bind.input_delay, -32768, 32767) : 0; }
int32_t bound_window() {
    const int32_t p = g_bind.prediction_window ? *g_bind.prediction_window : 0;
    return p < 1 ? 4 : std::min(p, 32767);
}
int32_t local_slot() { return g_bind.local_slot ? *g_bind.local_slot : -1; }
bool is_host() { return local_slot() == 0; }

bool due(LogTimer& t, uint32_t period_ms) {
    const uint32_t n = now();
    if (t.printed && int32_t(n - t.at) < int32_t(period_ms)) return false;
    t.printed = 1;
    t.at = n;
    return true;
}

uint32_t synthetic_rtt() {
    const int32_t d = delay();
    if (d <= 0) return 17;
    return uint32_t(std::clamp(d * 17 / 4, 8, 24));
}

uint32_t trusted_rtt() {
    const uint32_t raw = rtt_raw();
    const uint32_t synth = synthetic_rtt();
    return raw > 3 && raw > synth ? raw : synth;
}

void set_stall(const char* tag) {
    if (!tag) {
        g_sched.stall[0] = '\0';
        return;
    }
    std::snprintf(g_sched.stall, sizeof g_sched.stall, "%s", tag);
}

void line(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

}  // namespace rnet_sched_impl

using namespace rnet_sched_impl;

void rnet_sched_bind(const rnet_sched_binding* binding) {
    g_bind = binding ? *binding : rnet_sched_binding{};
    reset_state();
}

void rnet_sched_reset_session() { reset_state(); }

void rnet_sched_reload_switches() {
    s_switches = Switches{};
    s_consumption_printed = 0;
}

int rnet_sched_real_delay_enabled() {
    const bool zero = switches().zero_delay;
    if (!s_consumption_printed) {
        s_consumption_printed = 1;
        if (zero)
            line(
                "rbe: consumption ZERO-DELAY (legacy: guest tick T plays wire T+D sampled the same admit — no "
                "cushion, permanent pred_depth 1)");
        else
            line(
                "rbe: consumption REAL-DELAY (§44: guest tick T plays wire T; local sample stored at T+D — D is a "
                "real cushion; RBE_RB_ZERO_DELAY=1 restores legacy)");
    }
    return zero ? 0 : 1;
}

uint32_t rnet_sched_wire_for_sim(uint32_t sim) {
    if (rnet_sched_real_delay_enabled()) return sim;
    return sim + uint32_t(std::min(std::max(delay(), 0), 255));
}

int rnet_sched_pre_admit(uint32_t sim, uint32_t wire, const rnet_session_stats* st) {
    if (!st) return 0;
    const uint32_t t = now();
    if (!g_sched.tip_started) {
        g_sched.tip_started = 1;
        g_sched.last_tip = st->remote_tip;
        g_sched.tip_changed_at = t;
    } else if (st->remote_tip != g_sched.last_tip) {
        const int32_t d = int32_t(t - g_sched.tip_changed_at);
        if (d >= 1 && d <= 250)
            g_sched.tip_ema = g_sched.tip_ema ? (uint32_t(d) + 3 * g_sched.tip_ema) / 4 : uint32_t(d);
        g_sched.last_tip = st->remote_tip;
        g_sched.tip_changed_at = t;
    }
    if (g_bind.gates.pre_admit_hold) {
        const char* reason = nullptr;
        if (g_bind.gates.pre_admit_hold(g_bind.user, sim, wire, &reason)) {
            set_stall(reason && reason[0] ? reason : "pre_admit_hold");
            np_cross_os_maybe_log(sim, st);
            return 1;
        }
    }
    if (!episode_active() && timesync_pace(wire)) {
        set_stall("timesync_pace");
        return 1;
    }
    note_lead(sim, wire, st);
    periodic_lines(sim, wire, st);
    np_cross_os_maybe_log(sim, st);
    auto_delay_evaluate();
    scorecard();
    if (g_sched.cushion && !episode_active()) cushion_check(st);
    return 0;
}

int rnet_sched_on_remote_miss(int slot, uint32_t sim, uint32_t wire, const rnet_session_stats* st,
                              int prediction_window, const char** reason) {
    if (reason) *reason = "";
    if (!st) return 1;
    const uint32_t t = now();
    if (!g_sched.missed_any || wire != g_sched.last_missed_wire) {
        g_sched.missed_any = 1;
        g_sched.last_missed_wire = wire;
        g_sched.miss_pending = 1;
        g_sched.miss_start = t;
        g_sched.ad_misses++;
        g_sched.sc_miss_need++;
    }

    // Lockstep play forbids invention outright.
    if (lockstep_no_invent()) {
        const char* why = g_bind.gates.lockstep_stall_tag ? g_bind.gates.lockstep_stall_tag(g_bind.user) : nullptr;
        if (!why || !why[0]) {
            if (media_active())
                why = "media";
            else if (g_bind.gates.desync_hold && g_bind.gates.desync_hold(g_bind.user))
                why = "desync_hold";
            else
                why = "lockstep_no_invent";
        }
        return hold_checked(slot, sim, wire, st, why, reason);
    }

    // The peer has not yet passed its delay prefix.
    const int32_t d = delay();
    const uint32_t boot = g_bind.input_delay ? uint32_t(std::max(d, int32_t(kBootTipMin))) : kBootTipMin;
    if (st->remote_tip <= boot) {
        if (!g_sched.boot_wait_printed) {
            g_sched.boot_wait_printed = 1;
            line(
                "rbe: boot tip wait sim=%u wire=%u remote_tip=%u D=%d (no invent until peer past delay-prefix — "
                "rematch dig asymmetry)",
                sim, wire, st->remote_tip, d);
        }
        return hold("boot_tip_wait", reason);
    }

    // Prediction cap.
    const uint32_t p = prediction_window > 0 ? uint32_t(prediction_window) : 0;
    if (st->remote_tip + p < wire) {
        g_sched.pcap_stalls++;
        g_sched.pcap_stalled = 1;
        g_sched.last_pcap_stall_at = t;
        if (!g_sched.frozen) {
            g_sched.frozen = 1;
            g_sched.pcap_enters++;
            line("rbe: pcap FREEZE enter wire=%u remote=%u P=%d gap=%u D=%d", wire, st->remote_tip, prediction_window,
                 wire - st->remote_tip, d);
            adaptive_bump();
        }
        np_admit_maybe_log_stats();
        return hold("pcap_freeze", reason);
    }

    // Cushion rebuild after an episode.
    if (g_sched.cushion && !episode_active()) {
        const bool armed = g_sched.catchup_until && since(g_sched.catchup_until) < 0;
        if (!armed) g_sched.catchup_until = 0;
        if (armed && st->remote_lead > d + std::max(bound_window(), 2)) {
            set_stall("absurd_catchup");
        } else {
            return hold_checked(slot, sim, wire, st, "cushion_rebuild", reason);
        }
    }

    const uint32_t gap = st->remote_tip < wire ? wire - st->remote_tip : 0;
    if (!g_sched.gap_known || wire != g_sched.gap_wire) {
        g_sched.gap_known = 1;
        g_sched.gap_wire = wire;
        g_sched.gap_start = t;
    }
    const int32_t gap_age = int32_t(t - g_sched.gap_start);
    const Switches& w = switches();

    if (!w.gap1_invent && st->remote_lead >= 1) {
        const int32_t limit = int32_t(std::clamp(4 * trusted_rtt(), 150u, 400u));
        if (gap_age < limit) {
            count_once(g_sched.cushion_wait, g_sched.cushion_wait_counted, g_sched.cushion_wait_wire, wire);
            if (gap == 1) {
                count_once(g_sched.gap1_grace, g_sched.gap1_grace_counted, g_sched.gap1_grace_wire, wire);
                np_admit_maybe_log_stats();
            }
            return hold_checked(slot, sim, wire, st, "tip_stale_wait", reason);
        }
        return invent(sim, wire, st, gap, "TIP_STALE", reason);
    }

    if (w.gap1_invent && gap == 1) {
        const char* why = "GAP1_LEGACY";
        uint32_t cap;
        if (w.gap1_cap < 0) {
            const uint32_t ema3 = g_sched.tip_ema ? 3 * g_sched.tip_ema : 51;
            const bool phase = g_sched.tip_started && st->remote_lead >= 1 && 2u * (t - g_sched.tip_changed_at) < ema3;
            why = phase ? "GAP1_PHASE" : "GAP1_LEGACY";
            if (phase)
                g_sched.gap1_case_a++;
            else
                g_sched.gap1_case_b++;
            if (media_active()) return invent(sim, wire, st, gap, why, reason);
            const uint32_t raw = rtt_raw();
            cap = raw < 34 ? raw / 2 + 4 : 20;
        } else {
            if (w.gap1_cap == 0) return invent(sim, wire, st, gap, why, reason);
            cap = uint32_t(w.gap1_cap);
            if (g_sched.shrink_until && rtt_raw() >= 4 && since(g_sched.shrink_until) < 0)
                cap = std::min(cap, kShrinkCapMs);
            else
                g_sched.shrink_until = 0;
        }
        if (grace(slot, wire, cap, false)) {
            count_once(g_sched.gap1_grace, g_sched.gap1_grace_counted, g_sched.gap1_grace_wire, wire);
            np_admit_maybe_log_stats();
            return hold("gap1_grace", reason);
        }
        note_gap1_expiry();
        return invent(sim, wire, st, gap, why, reason);
    }

    if (gap > 1 && gap_age < int32_t(std::max(trusted_rtt(), 40u))) return hold("depth_stale_wait", reason);
    if (grace(slot, wire, kRunwayCapMs, true)) return hold_checked(slot, sim, wire, st, "runway_grace", reason);
    return invent(sim, wire, st, gap, "RUNWAY_EMPTY", reason);
}

void rnet_sched_note_remote_hit() {
    g_sched.gap1_expiry_streak = 0;
    if (!g_sched.miss_pending) return;
    g_sched.miss_pending = 0;
    const int32_t late = since(g_sched.miss_start);
    if (late >= 0 && late < kLateLimitMs) {
        g_sched.ad_late_sum += uint32_t(late);
        g_sched.ad_late_max = std::max(g_sched.ad_late_max, uint32_t(late));
        g_sched.ad_late_count++;
    }
}

void rnet_sched_post_admit(int invented) {
    g_sched.stall[0] = '\0';
    if (g_sched.frozen) {
        g_sched.frozen = 0;
        line("rbe: pcap FREEZE exit (remote caught up / invent ok) D=%d enters=%u", delay(), g_sched.pcap_enters);
    }
    if (invented) np_admit_maybe_log_stats();
    // Fresh statistics only for the diagnostic line, which is usually off.
    rnet_session* s = session();
    if (s && switches().cross_os_diag) {
        rnet_session_stats st{};
        rnet_session_get_stats(s, &st);
        np_cross_os_maybe_log(st.sim_tick, &st);
    }
}

void rnet_sched_note_episode_boundary() {
    reset_cap_streak();
    if (!g_sched.cushion) {
        g_sched.cushion_wait_start = now();
        if (g_sched.cushion_wait_start == 0) g_sched.cushion_wait_start = 1;
    }
    g_sched.cushion = 1;
}

void rnet_sched_timesync_on_episode_boundary() { rnet_sched_note_episode_boundary(); }

void rnet_sched_arm_absurd_invent_catchup() {
    g_sched.catchup_until = now() + kCatchupMs;
    if (g_sched.catchup_until == 0) g_sched.catchup_until = 1;
    line("rbe: absurd invent catchup armed %u ms (baseline-abort realign — invent allowed despite absurd lead)",
         kCatchupMs);
}

void rnet_sched_set_admit_stall(const char* tag) { set_stall(tag && tag[0] ? tag : nullptr); }

void rnet_sched_clear_admit_stall() { g_sched.stall[0] = '\0'; }

const char* rnet_sched_admit_stall_tag() { return g_sched.stall; }
