// Least episode side of the rollback driver: no episode is ever begun,
// followed or committed, so nothing is sealed or baselined, no tip extends,
// and a load hands over to steps that have nothing to do.
#include <cstdio>

#include "net/netplay_services.h"
#include "net/session/netplay_internal.h"
#include "net/session/rollback/netplay_rb.h"
#include "net/transport/rnet_session_rb.h"

namespace {

const PsxNetplayRb& rb() { return *psx_netplay_rb_view(); }

}  // namespace

// ---- tip hold ----
int psx_netplay_rb_tip_extend(uint32_t, int) { return 0; }

// ---- movie windows and quiet times ----
bool rb_want_heal_kf(uint32_t, uint32_t) {
    return psx_netplay_rb_tunables()->media_kf_mode && (rb().heal_episode || rb().heal_kf_requested);
}
// The cooldown of the episode start, whole: the movie release arms it.
void arm_rewind_cooldown_ticks(uint32_t sim, uint32_t ticks, const char* reason) {
    PsxNetplayRb* r = psx_netplay_rb_mut();
    const uint32_t until = sim + ticks;
    if (until > r->cooldown_until) r->cooldown_until = until;
    r->promote_sweep = 1;
    std::fprintf(stderr, "kestrix: rb rewind cooldown until sim=%u (%s)\n", r->cooldown_until, reason ? reason : "?");
    std::fflush(stderr);
}

// ---- agreed watermark ----
int advance_agreed_watermark_from_hc(int) { return 0; }
void advertise_agreed_resolved(uint32_t) {}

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
}
void psx_netplay_rb_ownership_step() {}
int psx_netplay_rb_begin_rewind(uint32_t, int) { return 0; }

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
