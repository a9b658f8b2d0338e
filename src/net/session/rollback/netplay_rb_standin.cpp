// Least episode side of the rollback driver: no episode is ever begun here
// and a followed one stays sealing, so nothing is baselined or committed, no
// tip extends, and a load hands over to steps that have nothing to do. Movie windows have
// no media and no settle machine: they answer from the record's fields.
#include <cstdio>

#include "net/netplay_services.h"
#include "net/session/netplay_internal.h"
#include "net/session/rollback/netplay_rb.h"
#include "net/transport/rnet_session_rb.h"

namespace {

uint32_t sim() { return g_np.session ? rnet_session_sim_tick(g_np.session) : 0; }
const PsxNetplayRb& rb() { return *psx_netplay_rb_view(); }

}  // namespace

// ---- tip hold ----
// No deferred re-replay is ever flushed, and no session input is promoted.
int flush_tip_hold_deferred_rereplay() { return 0; }
int host_promote_from_session(int, uint32_t, rnet_ih_entry*) { return 0; }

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

// Only the content agreement's share of the control traffic: with no
// episode ever begun or followed, the driver's own sync messages have no one
// to act on them and are dropped.
void psx_netplay_rb_pump() {
    const PsxNetplayRb& r = rb();
    if (!r.bound || !r.binding.match || !r.rb) return;
    rnet_session* session = static_cast<PsxNetplayMatch*>(r.binding.match)->session;
    if (!session) return;
    uint32_t tag = 0, w0 = 0, w1 = 0, agreed = 0;
    uint8_t seat = 0, op = 0, part = 0;
    while (rnet_session_take_rb_sync(session, &tag, &w0, &w1, &agreed, &seat, &op, &part))
        psx_netplay_content_note(tag, w0, w1, agreed, seat, op, part);
    rb_pump_phase_duties();
}
int psx_netplay_rb_begin_rewind(uint32_t, int) { return 0; }
int psx_netplay_rb_fmv_desync_hold() { return rb().desync_hold ? 1 : 0; }
int psx_netplay_rb_post_fmv_heal_sticky() { return 0; }
int psx_netplay_rb_media_kf_busy() { return 0; }
int psx_netplay_rb_fmv_settle_active() { return 0; }

bool tip_extend_keep_live(uint32_t) { return false; }
void arm_rereplay_after_load(uint32_t) {}
void realign_invalidate_evidence(uint32_t) {}
// Tip hold is only the bookkeeping's phase: nothing is committed, sent or
// pinned on entry.
int enter_tip_hold(uint32_t) {
    PsxNetplayRb* r = psx_netplay_rb_mut();
    return r->rb && rnet_rb_enter_tip_hold(r->rb) ? 1 : 0;
}
// No ownership chain or live exit yet: the episode stays where it is.
int ownership_chain_next_span(uint32_t, uint32_t) { return 0; }
void ownership_exit_to_live(uint32_t, uint32_t, const char*, bool) {}

// No platform non-determinism mode to enter yet.
void rb_post_fmv_platform_nondet_enter(uint32_t, uint32_t, uint32_t, const char*) {}

// No baselines are stashed yet, so none is replayed.
void apply_stashed_baseline() {}
// No wire peek yet: a seat without a history entry reads as nothing pressed.
uint16_t tip_hold_peek_buttons(int, uint32_t) { return 0xFFFF; }
// No wire look-ahead yet: nothing pending holds a release back.
int tip_hold_wire_pending_release(uint32_t) { return 0; }
// ---- steps the follower calls ----
// Nothing stashes seal rows before their episode yet.
PsxNetplayRbSealStash g_stash_seal_rows[kRbSealStashSlots];
// No baseline phase after the seal rows yet: a followed episode stays sealing.
void enter_awaiting_baseline() {}
// A refusal goes out once, with its line, and is not resent.
void follow_refuse_nack(uint32_t epoch, uint32_t mismatch, uint32_t load, int32_t slot, const char* reason) {
    if (reason && reason[0]) {
        std::fprintf(stderr, "kestrix: rb follow REFUSED epoch=%u load=%u — %s\n", epoch, load, reason);
        std::fflush(stderr);
    }
    send_follow_nack(epoch, mismatch, load, slot, 1);
}
// No media keyframe transfer yet: an episode that needs one is refused.
bool rb_media_kf_enabled() { return false; }
