// What the pacing scheduler's two files share: the binding, the state, the
// cached switches and the steps the admission calls run in the delay and
// timesync half.
#pragma once
#include <cstdint>

#include "net/transport/rnet_sched.h"

struct rnet_session_stats;

namespace rnet_sched_impl {

constexpr int kSlots = 8;

// A log line's last print; never printed reads as due.
struct LogTimer {
    uint8_t printed;
    uint32_t at;
};

struct GraceSlot {
    uint8_t stalled;  // the wire tick below is a stall
    uint8_t expired;
    uint8_t logged;
    uint32_t wire;
    uint32_t start;
};

struct State {
    char stall[80];

    // Remote tip tracking.
    uint8_t tip_started;
    uint32_t last_tip;
    uint32_t tip_changed_at;
    uint32_t tip_ema;

    // Misses.
    uint8_t missed_any;
    uint32_t last_missed_wire;
    uint8_t miss_pending;
    uint32_t miss_start;

    // Prediction cap.
    uint8_t frozen;
    uint32_t pcap_stalls;
    uint32_t pcap_enters;
    uint8_t pcap_stalled;
    uint32_t last_pcap_stall_at;

    // Cushion.
    uint8_t cushion;
    uint32_t cushion_wait_start;
    uint32_t catchup_until;  // 0: not armed
    LogTimer cushion_log;

    // Invention.
    uint8_t gap_known;
    uint32_t gap_wire;
    uint32_t gap_start;
    uint32_t inv_runway_empty;
    uint32_t inv_tip_stale;
    uint32_t inv_gap1_legacy;
    uint32_t inv_gap1_phase;
    uint32_t depth[3];  // gap <= 1, 2, >= 3
    uint32_t gap1_case_a;
    uint32_t gap1_case_b;
    uint32_t gap1_grace;
    uint8_t gap1_grace_counted;
    uint32_t gap1_grace_wire;
    uint32_t cushion_wait;
    uint8_t cushion_wait_counted;
    uint32_t cushion_wait_wire;
    LogTimer invent_log;
    uint32_t invent_burst;
    uint32_t shrink_until;  // 0: none
    uint32_t gap1_expiry_streak;
    uint8_t boot_wait_printed;
    LogTimer hole_log;
    uint32_t hole_need;
    uint32_t hole_tip;

    // Grace.
    GraceSlot grace[kSlots];
    uint32_t grace_tick_ema;
    uint32_t consecutive_expiries;
    uint32_t grace_off_until;  // 0: grace on

    // Wire pacing and timesync.
    uint32_t last_wire;
    uint32_t last_wire_at;
    uint32_t tick_ema;
    uint32_t debt;
    uint8_t pacing;  // pace_until below holds
    uint32_t pace_until;
    uint8_t pace_logged;
    uint32_t neg_streak;
    uint32_t debt_added;

    // Mispredicts.
    uint32_t mp_count;
    uint32_t mp_age_sum;
    uint32_t mp_age_max;
    uint32_t cap_streak;
    uint32_t ts_off_until;  // 0: timesync on
    uint32_t note_late;
    uint32_t supp_rb;
    uint32_t supp_off;

    // Phase statistics since the last phase-control line.
    uint32_t phase_n;
    int64_t phase_sum;
    int32_t phase_min;
    int32_t phase_max;

    // Auto delay window and decisions.
    uint32_t ad_samples;
    uint32_t ad_misses;
    int64_t ad_lead_sum;
    int32_t ad_lead_min;
    uint32_t ad_late_sum;
    uint32_t ad_late_max;
    uint32_t ad_late_count;
    uint8_t ad_evaluated;
    uint32_t ad_eval_at;
    uint32_t ad_streak;
    uint8_t ad_changed;
    uint32_t ad_change_at;
    uint8_t transit_have;
    uint32_t transit_est;  // sixteenths of a tick
    uint8_t sampled_sim_have;
    uint32_t sampled_sim;

    // Adaptive bump.
    uint8_t bump_window_open;
    uint32_t bump_window_start;
    uint32_t bump_freezes;
    uint8_t bumped;
    uint32_t last_bump_at;

    // Scorecard window.
    uint8_t sc_started;
    uint32_t sc_start;
    uint32_t sc_ep0;
    uint32_t sc_replay0;
    uint32_t sc_gap1_0;
    uint32_t sc_tip_stale0;
    uint32_t sc_lead_n;
    int64_t sc_lead_sum;
    int32_t sc_lead_min;
    int32_t sc_lead_max;
    uint32_t sc_slack_n;
    uint64_t sc_slack_sum;
    uint32_t sc_slack_min;
    uint32_t sc_slack_max;
    uint32_t sc_miss_need;

    // Periodic lines.
    LogTimer runway_log;
    LogTimer phase_log;
    LogTimer stats_log;
    LogTimer diag_log;
    uint32_t diag_prev[9];
};

struct Switches {
    uint8_t loaded;
    uint8_t zero_delay;
    uint8_t gap1_invent;
    int32_t gap1_cap;  // -1: adaptive
    int32_t grace_floor;
    uint8_t timesync;
    uint8_t auto_delay;
    uint8_t adapt_delay;
    uint8_t cross_os_diag;
};

extern rnet_sched_binding g_bind;
extern State g_sched;

const Switches& switches();

// Gates, neutral when missing.
uint32_t now();
uint32_t rtt_raw();
bool episode_active();
bool tip_holding();
bool lockstep_no_invent();
bool media_active();
rnet_session* session();
int32_t delay();
int32_t bound_window();  // P, counted as 4 when missing or below 1
int32_t local_slot();    // -1 when unbound
bool is_host();

// now - then as a signed difference.
inline int32_t since(uint32_t then) { return int32_t(now() - then); }
// Due when never printed or at least period_ms ago; marks it printed.
bool due(LogTimer& t, uint32_t period_ms);
uint32_t synthetic_rtt();
uint32_t trusted_rtt();
void set_stall(const char* tag);
void line(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The delay and timesync half, called from admission.
bool timesync_pace(uint32_t wire);
void note_lead(uint32_t sim, uint32_t wire, const rnet_session_stats* st);
void periodic_lines(uint32_t sim, uint32_t wire, const rnet_session_stats* st);
void auto_delay_evaluate();
void scorecard();
void adaptive_bump();
void reset_cap_streak();
// The admission statistics when due (every 5 s).
void np_admit_maybe_log_stats();
// The cross-OS pacing line when switched on and due.
void np_cross_os_maybe_log(uint32_t sim, const rnet_session_stats* st);

}  // namespace rnet_sched_impl
