// The pacing scheduler's delay and timesync half: the input delay follows the
// session's committed delay, the host raises or lowers it from the arrival
// misses, lateness and remote lead it measures (and bumps it on repeated
// prediction-cap freezes), a debt of milliseconds slows a peer that runs
// ahead, and the periodic lines describe all of it.
#include <algorithm>
#include <cstdio>

#include "net/transport/rnet_sched.h"
#include "net/transport/rnet_sched_internal.h"
#include "net/transport/rnet_session.h"

namespace rnet_sched_impl {

namespace {

constexpr uint32_t kShaveMs = 6;
constexpr uint32_t kTimesyncOffMs = 10000;
constexpr uint32_t kCapStreakOff = 18;
constexpr int32_t kEvalEveryMs = 5000;
constexpr uint32_t kMinSamples = 120;
constexpr int32_t kLowerWaitMs = 30000;
constexpr int32_t kFreezeWindowMs = 5000;
constexpr int32_t kBumpEveryMs = 10000;
constexpr int32_t kMaxDelay = 16;
constexpr uint32_t kScorecardMs = 30000;

// The candidate D of the auto delay outlives sessions.
int32_t s_candidate = -1;
uint8_t s_floor_printed = 0;

#if defined(__APPLE__)
constexpr const char* kPlatform = "darwin";
#elif defined(_WIN32)
constexpr const char* kPlatform = "windows";
#else
constexpr const char* kPlatform = "linux";
#endif

uint32_t ema_or(uint32_t fallback) { return g_sched.tick_ema ? g_sched.tick_ema : fallback; }
uint32_t pacing_cap() { return g_sched.tick_ema ? 3 * g_sched.tick_ema : 50; }

void phase_add(int32_t lead) {
    if (g_sched.phase_n == 0) {
        g_sched.phase_min = lead;
        g_sched.phase_max = lead;
    }
    g_sched.phase_n++;
    g_sched.phase_sum += lead;
    g_sched.phase_min = std::min(g_sched.phase_min, lead);
    g_sched.phase_max = std::max(g_sched.phase_max, lead);
}

void negative_lead_debt(const rnet_session_stats* st) {
    if (!switches().timesync || media_active() || episode_active() || tip_holding() || lockstep_no_invent() ||
        st->remote_lead >= 0) {
        g_sched.neg_streak = 0;
        return;
    }
    g_sched.neg_streak++;
    if (g_sched.neg_streak < 8 || g_sched.neg_streak % 4 != 0) return;
    const uint32_t add = g_sched.tick_ema ? std::clamp(g_sched.tick_ema / 2, 4u, 12u) : 8u;
    g_sched.debt = std::min(g_sched.debt + add, pacing_cap());
    g_sched.debt_added += add;
}

double transit_ticks() { return g_sched.transit_have ? g_sched.transit_est / 16.0 : -1.0; }

}  // namespace

void reset_cap_streak() { g_sched.cap_streak = 0; }

bool timesync_pace(uint32_t wire) {
    if (!switches().timesync) return false;
    if (media_active()) {
        g_sched.debt = 0;
        g_sched.pace_logged = 0;
        g_sched.pacing = 0;
        g_sched.pace_until = 0;
        return false;
    }
    const uint32_t t = now();
    if (wire != g_sched.last_wire) {
        const int32_t d = int32_t(t - g_sched.last_wire_at);
        if (g_sched.last_wire != 0 && wire == g_sched.last_wire + 1 && d >= 1 && d <= 250)
            g_sched.tick_ema = g_sched.tick_ema ? (uint32_t(d) + 7 * g_sched.tick_ema) / 8 : uint32_t(d);
        g_sched.last_wire = wire;
        g_sched.last_wire_at = t;
        if (g_sched.debt) {
            const uint32_t before = g_sched.debt;
            const uint32_t shave = std::min(g_sched.debt, kShaveMs);
            g_sched.debt -= shave;
            g_sched.pacing = 1;
            g_sched.pace_until = t + shave;
            // Small debts print each time; a big one once until it is small.
            if (before <= kShaveMs || !g_sched.pace_logged)
                line("rbe: timesync pacing (debt=%u ms tick=%u ms — shaving <=6 ms/tick)", before, g_sched.tick_ema);
            g_sched.pace_logged = before <= kShaveMs ? 0 : 1;
        }
    }
    if (g_sched.pacing && int32_t(t - g_sched.pace_until) < 0) return true;
    g_sched.pacing = 0;
    g_sched.pace_until = 0;
    return false;
}

void note_lead(uint32_t sim, uint32_t wire, const rnet_session_stats* st) {
    const int32_t lead = st->remote_lead;
    phase_add(lead);
    negative_lead_debt(st);
    if (g_sched.sampled_sim_have && g_sched.sampled_sim == sim) return;
    g_sched.sampled_sim_have = 1;
    g_sched.sampled_sim = sim;
    if (!episode_active() && !tip_holding() && lead >= -31 && lead <= 31) {
        if (g_sched.ad_samples == 0 || lead < g_sched.ad_lead_min) g_sched.ad_lead_min = lead;
        g_sched.ad_samples++;
        g_sched.ad_lead_sum += lead;
    }
    if (g_sched.sc_lead_n == 0 || lead < g_sched.sc_lead_min) g_sched.sc_lead_min = lead;
    if (g_sched.sc_lead_n == 0 || lead > g_sched.sc_lead_max) g_sched.sc_lead_max = lead;
    g_sched.sc_lead_n++;
    g_sched.sc_lead_sum += lead;
    if (rnet_session* s = session()) {
        for (int k = 0; k < kSlots; ++k) {
            const uint32_t age = rnet_session_remote_arrival_age_ms(s, k, wire);
            if (age == 0xFFFFFFFFu) continue;
            if (g_sched.sc_slack_n == 0 || age < g_sched.sc_slack_min) g_sched.sc_slack_min = age;
            g_sched.sc_slack_max = std::max(g_sched.sc_slack_max, age);
            g_sched.sc_slack_n++;
            g_sched.sc_slack_sum += age;
        }
    }
}

void periodic_lines(uint32_t sim, uint32_t wire, const rnet_session_stats* st) {
    const uint32_t gap = st->remote_tip < wire ? wire - st->remote_tip : 0;
    if (due(g_sched.runway_log, 1000))
        line(
            "rbe: runway sim=%u wire=%u remote_tip=%u D=%d P=%d pred_depth=%u remote_lead=%d runway_rem=%d "
            "cushion=%d rtt=%u rtt_raw=%u",
            sim, wire, st->remote_tip, std::max(delay(), 0), bound_window(), gap, st->remote_lead, st->remote_lead,
            int(g_sched.cushion), trusted_rtt(), rtt_raw());
    if (due(g_sched.phase_log, 1000)) {
        const int32_t avg = g_sched.phase_n ? int32_t(g_sched.phase_sum / int64_t(g_sched.phase_n)) : st->remote_lead;
        const int32_t lo = g_sched.phase_n ? g_sched.phase_min : st->remote_lead;
        const int32_t hi = g_sched.phase_n ? g_sched.phase_max : st->remote_lead;
        line(
            "rbe: phase ctrl slot=%d sim=%u lead=%d lead_avg=%d lead_min=%d lead_max=%d debt_ms=%u debt_added=%u "
            "mispredict=%u mispredict_age_avg=%u mispredict_age_max=%u note_late=%u suppressed_rb=%u "
            "suppressed_off=%u D=%d",
            local_slot(), sim, st->remote_lead, avg, lo, hi, g_sched.debt, g_sched.debt_added, g_sched.mp_count,
            g_sched.mp_count ? g_sched.mp_age_sum / g_sched.mp_count : 0, g_sched.mp_age_max, g_sched.note_late,
            g_sched.supp_rb, g_sched.supp_off, delay());
        g_sched.phase_n = 0;
        g_sched.phase_sum = 0;
    }
}

void np_admit_maybe_log_stats() {
    if (!due(g_sched.stats_log, 5000)) return;
    line(
        "rbe: admit stats invent_gap1=%u gap2=%u gap3+=%u gap1_grace=%u gap1_case_a=%u gap1_case_b=%u tip_ema=%u "
        "invent_runway_empty=%u invent_tip_stale=%u invent_gap1_legacy=%u cushion_wait=%u pcap_stalls=%u "
        "pcap_enters=%u freeze=%d D=%d P=%d cushion=%d mispredict=%u note_late=%u suppressed_rb=%u "
        "suppressed_off=%u debt_ms=%u debt_added=%u",
        g_sched.depth[0], g_sched.depth[1], g_sched.depth[2], g_sched.gap1_grace, g_sched.gap1_case_a,
        g_sched.gap1_case_b, g_sched.tip_ema, g_sched.inv_runway_empty, g_sched.inv_tip_stale, g_sched.inv_gap1_legacy,
        g_sched.cushion_wait, g_sched.pcap_stalls, g_sched.pcap_enters, int(g_sched.frozen), delay(), bound_window(),
        int(g_sched.cushion), g_sched.mp_count, g_sched.note_late, g_sched.supp_rb, g_sched.supp_off, g_sched.debt,
        g_sched.debt_added);
}

void np_cross_os_maybe_log(uint32_t sim, const rnet_session_stats* st) {
    if (!switches().cross_os_diag || !st || !due(g_sched.diag_log, 1000)) return;
    const uint32_t cur[9] = {g_sched.debt_added,       g_sched.depth[0],     g_sched.depth[1],
                             g_sched.depth[2],         g_sched.gap1_grace,   g_sched.inv_tip_stale,
                             g_sched.inv_runway_empty, g_sched.cushion_wait, 0};
    uint32_t d[9];
    for (int i = 0; i < 9; ++i) d[i] = cur[i] - g_sched.diag_prev[i];
    line(
        "rbe: cross_os_pacing platform=%s slot=%d sim=%u hr=%u remote_lead=%d D=%d P=%d tip_ema=%u tip_age=%u "
        "debt_ms=%u d_debt_added=%u d_invent_gap1=%u gap2=%u gap3+=%u grace=%u tip_stale=%u runway=%u "
        "cushion_wait=%u stall=%s freeze=%d cushion=%d",
        kPlatform, local_slot(), sim, st->remote_tip, st->remote_lead, delay(), bound_window(), g_sched.tip_ema,
        g_sched.tip_started ? now() - g_sched.tip_changed_at : 0u, g_sched.debt, d[0], d[1], d[2], d[3], d[4], d[5],
        d[6], d[7], g_sched.stall[0] ? g_sched.stall : "-", int(g_sched.frozen), int(g_sched.cushion));
    for (int i = 0; i < 9; ++i) g_sched.diag_prev[i] = cur[i];
}

void auto_delay_evaluate() {
    rnet_session* s = session();
    if (!switches().auto_delay || !s || !rnet_sched_real_delay_enabled()) return;
    const uint32_t t = now();
    if (g_sched.ad_evaluated && int32_t(t - g_sched.ad_eval_at) < kEvalEveryMs) return;
    g_sched.ad_evaluated = 1;
    g_sched.ad_eval_at = t;

    const uint32_t n = g_sched.ad_samples;
    const uint32_t misses = g_sched.ad_misses;
    const int64_t lead_sum = g_sched.ad_lead_sum;
    const int32_t lead_min = g_sched.ad_lead_min;
    const uint32_t late_sum = g_sched.ad_late_sum;
    const uint32_t late_max = g_sched.ad_late_max;
    const uint32_t late_count = g_sched.ad_late_count;
    g_sched.ad_samples = 0;
    g_sched.ad_misses = 0;
    g_sched.ad_lead_sum = 0;
    g_sched.ad_lead_min = 0;
    g_sched.ad_late_sum = 0;
    g_sched.ad_late_max = 0;
    g_sched.ad_late_count = 0;

    if (media_active()) return;
    if (n < kMinSamples) {
        g_sched.ad_streak = 0;
        return;
    }
    const int32_t d = delay();
    const int64_t transit = std::clamp<int64_t>(16 * int64_t(d) - 16 * lead_sum / int64_t(n) - 16, 0, 192);
    g_sched.transit_est =
        g_sched.transit_have ? uint32_t((transit + 7 * int64_t(g_sched.transit_est)) / 8) : uint32_t(transit);
    g_sched.transit_have = 1;
    if (!is_host()) return;

    const uint32_t rate = uint32_t(uint64_t(misses) * 1000u / n);
    uint32_t late_avg = 0;
    int32_t target = d;
    if (rate < 21 || late_count == 0) {
        if (rate == 0 && lead_min >= 3) target = d - lead_min + 2;
    } else {
        late_avg = late_sum / late_count;
        const uint32_t tick = ema_or(17);
        int32_t extra = std::clamp(int32_t((late_avg + tick - 1) / tick), 1, 2);
        extra = std::min(std::max(extra, 1 - lead_min), 4);
        target = d + extra;
    }
    target = std::clamp(target, g_bind.relay ? 6 : 3, kMaxDelay);
    if (target == d) {
        g_sched.ad_streak = 0;
        s_candidate = d;
        return;
    }
    const uint32_t need = g_sched.ad_changed ? 2 : 1;
    int32_t proposal = target;
    if (target < d && s_candidate >= 0 && s_candidate < d) {
        proposal = std::max(s_candidate, target);
        s_candidate = proposal;
        g_sched.ad_streak++;
    } else if (target == s_candidate) {
        g_sched.ad_streak++;
    } else {
        s_candidate = target;
        g_sched.ad_streak = 1;
        if (g_sched.ad_changed) return;
    }
    if (g_sched.ad_streak < need) return;
    if (proposal < d && g_sched.ad_changed && int32_t(t - g_sched.ad_change_at) < kLowerWaitMs) return;
    // Lowering the delay right after the prediction cap stalled would stall it again.
    if (proposal < d && g_sched.pcap_stalled && int32_t(t - g_sched.last_pcap_stall_at) < kLowerWaitMs) return;
    if (rnet_session_request_delay_change(s, uint32_t(proposal)) != 1) return;
    g_sched.ad_changed = 1;
    g_sched.ad_change_at = t;
    g_sched.ad_streak = 0;
    line(
        "rbe: auto delay %d → %d (arrival: miss=%u/%u (%u‰) late avg=%ums max=%ums n=%u lead_avg=%.2f lead_min=%d "
        "transit_est=%.2f ticks)",
        d, proposal, misses, n, rate, late_avg, late_max, late_count, double(lead_sum) / double(n), lead_min,
        transit_ticks());
}

void scorecard() {
    const uint32_t t = now();
    const uint32_t ep = g_bind.gates.episode_count ? g_bind.gates.episode_count(g_bind.user) : 0;
    const uint32_t replay = g_bind.gates.replay_ticks_total ? g_bind.gates.replay_ticks_total(g_bind.user) : 0;
    // Samples taken before the first window began (the same pre-admission)
    // belong to it.
    auto start_window = [&](bool first) {
        g_sched.sc_started = 1;
        g_sched.sc_start = t;
        g_sched.sc_ep0 = ep;
        g_sched.sc_replay0 = replay;
        g_sched.sc_gap1_0 = g_sched.depth[0];
        g_sched.sc_tip_stale0 = g_sched.inv_tip_stale;
        if (first) return;
        g_sched.sc_lead_n = 0;
        g_sched.sc_lead_sum = 0;
        g_sched.sc_slack_n = 0;
        g_sched.sc_slack_sum = 0;
        g_sched.sc_slack_min = 0;
        g_sched.sc_slack_max = 0;
        g_sched.sc_miss_need = 0;
    };
    if (!g_sched.sc_started) {
        start_window(true);
        return;
    }
    const int32_t dt = int32_t(t - g_sched.sc_start);
    if (dt < int32_t(kScorecardMs)) return;
    const uint32_t eps = ep - g_sched.sc_ep0;
    const double depth_avg = eps ? double(replay - g_sched.sc_replay0) / eps : 0.0;
    line(
        "rbe: scorecard dt=%.1fs ep=+%u depth_avg=%.1f gap1=+%u tip_stale=+%u miss_need=%u lead avg=%.2f min=%d "
        "max=%d slack avg=%.0fms min=%u max=%u n=%u transit_est=%.2f D=%d cushion=%d",
        dt / 1000.0, eps, depth_avg, g_sched.depth[0] - g_sched.sc_gap1_0,
        g_sched.inv_tip_stale - g_sched.sc_tip_stale0, g_sched.sc_miss_need,
        g_sched.sc_lead_n ? double(g_sched.sc_lead_sum) / g_sched.sc_lead_n : 0.0,
        g_sched.sc_lead_n ? g_sched.sc_lead_min : 0, g_sched.sc_lead_n ? g_sched.sc_lead_max : 0,
        g_sched.sc_slack_n ? double(g_sched.sc_slack_sum) / g_sched.sc_slack_n : 0.0, g_sched.sc_slack_min,
        g_sched.sc_slack_max, g_sched.sc_slack_n, transit_ticks(), delay(), int(g_sched.cushion));
    start_window(false);
}

void adaptive_bump() {
    rnet_session* s = session();
    if (!switches().adapt_delay || !s || !is_host() || media_active()) return;
    const uint32_t t = now();
    if (!g_sched.bump_window_open || int32_t(t - g_sched.bump_window_start) > kFreezeWindowMs) {
        g_sched.bump_window_open = 1;
        g_sched.bump_window_start = t;
        g_sched.bump_freezes = 1;
        return;
    }
    g_sched.bump_freezes++;
    if (g_sched.bump_freezes < 3) return;
    if (g_sched.bumped && int32_t(t - g_sched.last_bump_at) < kBumpEveryMs) return;
    const int32_t d = delay();
    if (d >= kMaxDelay) return;
    if (rnet_session_request_delay_change(s, uint32_t(d + 1)) != 1) return;
    g_sched.bump_freezes = 0;
    g_sched.bump_window_start = t;
    g_sched.bumped = 1;
    g_sched.last_bump_at = t;
    line("rbe: adaptive delay bump %d → %d (pcap freezes in window; P stays %d)", d, d + 1, bound_window());
}

}  // namespace rnet_sched_impl

using namespace rnet_sched_impl;

void rnet_sched_sync_delay_from_session() {
    rnet_session* s = session();
    if (!s || !g_bind.input_delay) return;
    uint32_t c = rnet_session_committed_delay(s);
    if (c == 2 && g_bind.rollback_min_delay && *g_bind.rollback_min_delay && rnet_sched_real_delay_enabled()) {
        c = 3;
        if (!s_floor_printed) {
            s_floor_printed = 1;
            line("rbe: delay floor %u → %u (rollback min D; lobby seed was undersized)", 2u, 3u);
        }
    }
    const int32_t d = *g_bind.input_delay;
    if (c < 2 || int32_t(c) == d) return;
    line("rbe: delay committed %d → %u (session)", d, c);
    *g_bind.input_delay = int32_t(c);
}

void rnet_sched_note_mispredict(uint32_t age) {
    g_sched.mp_count++;
    g_sched.mp_age_sum += age;
    g_sched.mp_age_max = std::max(g_sched.mp_age_max, age);
    if (!switches().timesync) return;
    if (episode_active() || tip_holding() || media_active()) {
        g_sched.supp_rb++;
        return;
    }
    if (g_sched.ts_off_until) {
        if (since(g_sched.ts_off_until) < 0) {
            g_sched.supp_off++;
            return;
        }
        g_sched.ts_off_until = 0;
    }
    uint32_t add = g_sched.tick_ema ? g_sched.tick_ema + g_sched.tick_ema / 4 : 20;
    const uint32_t cap = pacing_cap();
    const uint32_t dd = delay() < 1 ? 2 : uint32_t(delay());
    if (age > dd) add += add * (age - dd) / 4;
    if (g_sched.debt >= cap) {
        if (++g_sched.cap_streak >= kCapStreakOff) {
            g_sched.cap_streak = 0;
            g_sched.debt = 0;
            g_sched.ts_off_until = now() + kTimesyncOffMs;
            if (g_sched.ts_off_until == 0) g_sched.ts_off_until = 1;
            line(
                "rbe: timesync OFF 10s (mispredicts keep landing at the pacing cap — transit latency, not phase "
                "skew)");
            return;
        }
    } else {
        g_sched.cap_streak = 0;
    }
    g_sched.debt = std::min(g_sched.debt + add, cap);
    g_sched.note_late++;
    g_sched.debt_added += add;
}
