// Least episode side of the rollback driver: no episode is ever begun here
// and a followed one stays sealing, so nothing is baselined or committed,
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
// No deferred re-replay is ever flushed, and no session input is promoted.
int flush_tip_hold_deferred_rereplay() { return 0; }
int host_promote_from_session(int, uint32_t, rnet_ih_entry*) { return 0; }

// ---- movie windows and quiet times ----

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

// No wire peek yet: a seat without a history entry reads as nothing pressed.
uint16_t tip_hold_peek_buttons(int, uint32_t) { return 0xFFFF; }
// No wire look-ahead yet: nothing pending holds a release back.
int tip_hold_wire_pending_release(uint32_t) { return 0; }
// ---- steps the follower calls ----
// Nothing stashes seal rows before their episode yet.
PsxNetplayRbSealStash g_stash_seal_rows[kRbSealStashSlots];
// A refusal goes out once, with its line, and is not resent.
void follow_refuse_nack(uint32_t epoch, uint32_t mismatch, uint32_t load, int32_t slot, const char* reason) {
    if (reason && reason[0]) {
        std::fprintf(stderr, "kestrix: rb follow REFUSED epoch=%u load=%u — %s\n", epoch, load, reason);
        std::fflush(stderr);
    }
    send_follow_nack(epoch, mismatch, load, slot, 1);
}
