// Least versions of the driver's queries and steps that its later parts
// bring: no episode is ever started here, so no tip extends, no peer commit
// is dropped and no resimulation aborts; movie windows have no media and no
// settle machine and answer from the record's fields; the pacing answers
// are the scheduler's own; pad traces and the Start bisect are off.
#include "net/netplay_services.h"
#include "net/session/netplay_internal.h"
#include "net/session/rollback/netplay_rb.h"
#include "net/transport/rnet_sched.h"

namespace {

uint32_t sim() { return g_np.session ? rnet_session_sim_tick(g_np.session) : 0; }
const PsxNetplayRb& rb() { return *psx_netplay_rb_view(); }

}  // namespace

// ---- tip hold ----
uint32_t psx_netplay_rb_episode_target() { return rnet_rb_is_active(rb().rb) ? rnet_rb_get_target_tick(rb().rb) : 0; }
uint32_t psx_netplay_rb_tip_runway() { return rnet_rb_get_tip_runway(rb().rb); }
uint32_t psx_netplay_rb_tip_hold_invent_slack() {
    return rb().ext_deferred ? 0 : rnet_rb_get_tip_seal_slack(rb().rb);
}
uint32_t psx_netplay_rb_tip_hold_rereplay_from() { return rb().ext_deferred ? rb().ext_from : 0; }
int psx_netplay_rb_tip_extend(uint32_t, int) { return 0; }
int psx_netplay_rb_tip_hold_block_quiet(int flag) {
    if (!psx_netplay_rb_tip_holding()) return 0;
    psx_netplay_rb_mut()->tip_hold_blocked = flag != 0;
    return 1;
}

// ---- frame commits ----
int psx_netplay_rb_ignore_peer_frame_commit(uint32_t, uint32_t) { return 0; }
int psx_netplay_rb_abort_resim_core_mismatch(uint32_t, uint32_t, uint32_t) { return 0; }
uint32_t psx_netplay_rb_baseline_fork_cap() { return rb().fork_cap; }
void psx_netplay_rb_boot_dig0_note_local(uint32_t) {}
void psx_netplay_rb_boot_dig0_note_peer(uint32_t) {}

// ---- movie windows and quiet times ----
int psx_netplay_rb_lockstep_no_invent() { return rb().desync_hold || sim() < rb().dense_until ? 1 : 0; }
int psx_netplay_rb_fmv_defer_rewind() { return rb().desync_hold || sim() < rb().settle_until ? 1 : 0; }
int psx_netplay_rb_fmv_episode_unsafe(uint32_t) {
    return !psx_netplay_rb_tunables()->media_kf_mode && rb().desync_hold ? 1 : 0;
}
int psx_netplay_rb_post_fmv_heal_eligible() {
    const PsxNetplayRb& r = rb();
    if (!psx_netplay_rb_tunables()->media_kf_mode) return 0;
    if (r.desync_hold) return 1;
    return r.heal_sticky_until != 0 && sim() < r.heal_sticky_until ? 1 : 0;
}
void psx_netplay_rb_request_post_fmv_heal_kf() {}
int psx_netplay_rb_fmv_unlock_grace_active() {
    const PsxNetplayRb& r = rb();
    return r.unlock_grace != 0 && r.dense_until != 0 && sim() < r.dense_until ? 1 : 0;
}
int psx_netplay_rb_rewind_suppressed() {
    const PsxNetplayRb& r = rb();
    if (!g_np.session) return r.cooldown_until != 0 ? 1 : 0;
    return sim() < r.cooldown_until ? 1 : 0;
}
uint32_t psx_netplay_rb_take_promote_sweep() {
    PsxNetplayRb* r = psx_netplay_rb_mut();
    const uint32_t v = r->promote_sweep;
    r->promote_sweep = 0;
    return v;
}
bool rb_want_heal_kf(uint32_t, uint32_t) {
    return psx_netplay_rb_tunables()->media_kf_mode && (rb().heal_episode || rb().heal_kf_requested);
}

// ---- agreed watermark ----
int advance_agreed_watermark_from_hc(int) { return 0; }
void advertise_agreed_resolved(uint32_t) {}

// ---- pacing ----
uint32_t np_sched_wire_for_sim(uint32_t s) { return rnet_sched_wire_for_sim(s); }
int np_sched_pre_admit(uint32_t s, uint32_t w, const rnet_session_stats* stats) {
    return rnet_sched_pre_admit(s, w, stats);
}
int np_sched_on_remote_miss(int slot, uint32_t s, uint32_t w, const rnet_session_stats* stats, int window,
                            const char** reason) {
    return rnet_sched_on_remote_miss(slot, s, w, stats, window, reason);
}
void np_sched_note_remote_hit() { rnet_sched_note_remote_hit(); }
void np_sched_post_admit(int invented) { rnet_sched_post_admit(invented); }
void np_sched_note_mispredict(uint32_t age) { rnet_sched_note_mispredict(age); }

// ---- pad traces and the Start bisect ----
int np_pad_diag_enabled() { return 0; }
void np_pad_log_edge(const char*, int, uint32_t, uint16_t, uint16_t) {}
const char* np_pad_trace_ctx() { return ""; }
int np_pad_trace_enabled() { return 0; }
uint16_t np_pad_trace_stage_buttons() { return 0xFFFF; }
int psx_start_bisect_no_replay_produce() { return 0; }
