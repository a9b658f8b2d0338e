// Least episode side of the rollback driver: no episode is ever begun,
// followed or committed, so nothing is sealed or baselined, no tip extends,
// and a load hands over to steps that have nothing to do. Movie windows have
// no media and no settle machine: they answer from the record's fields.
#include "net/netplay_services.h"
#include "net/session/netplay_internal.h"
#include "net/session/rollback/netplay_rb.h"
#include "net/transport/rnet_session_rb.h"

namespace {

uint32_t sim() { return g_np.session ? rnet_session_sim_tick(g_np.session) : 0; }
const PsxNetplayRb& rb() { return *psx_netplay_rb_view(); }

}  // namespace

// ---- tip hold ----
int psx_netplay_rb_tip_extend(uint32_t, int) { return 0; }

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

void psx_netplay_rb_ownership_step() {}
int psx_netplay_rb_begin_rewind(uint32_t, int) { return 0; }
int psx_netplay_rb_fmv_desync_hold() { return rb().desync_hold ? 1 : 0; }
int psx_netplay_rb_post_fmv_heal_sticky() { return 0; }
int psx_netplay_rb_media_kf_busy() { return 0; }
int psx_netplay_rb_fmv_settle_active() { return 0; }

bool tip_extend_keep_live(uint32_t) { return false; }
void arm_rereplay_after_load(uint32_t) {}
void realign_invalidate_evidence(uint32_t) {}
// Matching POSTs commit the verified tip at once: no ownership chain yet.
void ownership_on_post_match(uint32_t) {
    PsxNetplayRb* r = psx_netplay_rb_mut();
    if (r->rb && rnet_rb_enter_tip_hold(r->rb)) finalize_tip_hold();
}

// No episode start yet: a peer's BEGIN is not followed, and there is no
// platform non-determinism mode to enter.
void begin_follower(uint32_t, uint32_t, uint32_t, uint32_t, int32_t, uint8_t) {}
void rb_post_fmv_platform_nondet_enter(uint32_t, uint32_t, uint32_t, const char*) {}
// No episode start: phase 2 is never entered from here and nothing stashed
// is replayed.
void enter_awaiting_baseline() {}
void apply_stashed_baseline() {}

// No phase duties yet: nothing is resent, nothing times out.
void rb_pump_phase_duties() {}
// Peer resolution is ignored: the peer-RESOLVED gate never holds.
void apply_peer_resolved(int, uint32_t) {}
// No tip extension runs, so no peer commit ends one.
bool maybe_abandon_tip_extend() { return false; }
// No media keyframes: nothing is installed.
bool rb_media_kf_seal_local(uint32_t) { return false; }
// No platform mode to leave.
void rb_post_fmv_platform_accept(uint32_t, uint32_t, const char*) {}
