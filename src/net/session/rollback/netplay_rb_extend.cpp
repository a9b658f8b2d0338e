// The rollback driver stretching a running episode: a late correction raises
// the target, re-signs the corrected rows, tells the peer and, when it lands
// inside ticks already resimulated, re-replays from a snapshot (deferred and
// coalesced while holding at the tip); a peer's commit below our extension
// abandons it; while replaying, the target follows the confirmed frontier.
// Emulation thread only.
#include <algorithm>
#include <cstdio>

#include "net/netplay_services.h"
#include "net/session/netplay_internal.h"
#include "net/session/rollback/netplay_rb.h"
#include "net/session/rollback/netplay_rb_internal.h"
#include "net/transport/rnet_session_rb.h"

namespace {

// The ownership step extends at most this far past the seal base at once.
constexpr uint32_t kOwnershipSpanTicks = 23;

void raise_tip_until(uint32_t tip) {
    PsxNetplayRb& r = rb_rec();
    const uint32_t until = tip + rnet_rb_get_tip_runway(r.rb);
    if (until > r.tip.tip_until) r.tip.tip_until = until;
}

void promote_span(int slot, uint32_t first, uint32_t last) {
    if (slot < 0) return;
    for (uint32_t t = first;; ++t) {
        host_promote_from_session(slot, t, nullptr);
        if (t == last) break;
    }
}

// The extension's RB_SYNC, unless this episode follows a peer's announcement
// (the peer announces its own extensions).
void send_extend_sync(uint32_t mismatch, uint32_t target, int slot, bool rereplay) {
    PsxNetplayRb& r = rb_rec();
    rnet_session* s = rb_session();
    if (!s || rnet_rb_is_from_peer_notify(r.rb)) return;
    const uint8_t flags = uint8_t((rereplay ? kRbBeginRereplay : 0) |
                                  (rnet_rb_recommend_light_tip(r.rb) ? kRbBeginLightTip : 0));
    rnet_session_send_rb_sync(s, rnet_rb_get_epoch_id(r.rb), mismatch, rnet_rb_get_load_tick(r.rb), target,
                              uint8_t(slot < 0 ? 0 : slot), kRbSyncOpBegin, flags);
}

// The tick a peer's commit falls back to when the ring lacks it: the pin,
// else the newest ring snapshot below it. 0 when none.
uint32_t abandon_commit_point(uint32_t c) {
    const PsxNetplayRb& r = rb_rec();
    if (rb_ring_holds(c)) return c;
    if (r.pin.pin_valid && r.pin.pin_tick >= 1 && r.pin.pin_tick <= c) return r.pin.pin_tick;
    // Asked of the ring, not walked down from c: a peer's commit tick can lie
    // far above anything held.
    return r.ring ? rbe_snap_ring_newest_between(r.ring, 0, c) : 0;
}

}  // namespace

void clear_post_handshake() {
    PsxNetplayRb& r = rb_rec();
    rnet_rb_quorum_reset(&r.post.post_quorum, psx_netplay_peer_seats(), r.rb ? rnet_rb_get_epoch_id(r.rb) : 0);
    r.post.post_sent = false;
    r.post.peer_post_known = false;
    r.post.peer_post_core = 0;
    r.post.peer_post_av = 0;
    r.post.post_tip = 0;
    r.post.post_wait_logged = false;
    r.post.post_ms = 0;
}

void schedule_episode_rereplay(uint32_t mismatch) {
    PsxNetplayRb& r = rb_rec();
    rnet_session* s = rb_session();
    if (!r.rb) return;
    const uint32_t load = rnet_rb_get_load_tick(r.rb);
    const uint32_t target = rnet_rb_get_target_tick(r.rb);
    const uint32_t prefer = std::max(load, mismatch ? mismatch - 1 : 0u);
    if (tip_extend_keep_live(prefer)) return;
    const uint32_t sim = s ? rnet_session_sim_tick(s) : 0;
    if (rb_phase() == RNET_RB_REPLAYING && r.load.episode_load_applied && !r.pending.load_pending && sim <= prefer) {
        rb_log("kestrix: rb tip-extend continue replay at sim=%u (prefer=%u target=%u, nothing to redo)\n", sim,
               prefer, target);
        return;
    }
    const bool has_prefer = rb_ring_holds(prefer);
    uint32_t load_at = 0;
    if ((r.pin.pin_valid && r.pin.pin_tick == load) || rb_ring_holds(load)) {
        load_at = load;
    } else if (has_prefer) {
        load_at = prefer;
    } else {
        // The newest snapshot between the two, asked of the ring rather than
        // tick by tick: a peer's mismatch tick can lie billions of ticks on.
        load_at = r.ring ? rbe_snap_ring_newest_between(r.ring, load, prefer) : 0;
        if (load_at == 0) load_at = r.pin.pin_valid && r.pin.pin_tick > load ? r.pin.pin_tick : load;
    }
    r.pending.pending_load_tick = load_at;
    r.pending.load_pending = true;
    r.load.rereplay_load = true;
    r.pending.resume_pending = false;
    r.load.episode_load_applied = false;
    clear_post_handshake();
    rnet_rb_set_phase(r.rb, RNET_RB_REPLAYING);
    rb_log("kestrix: rb tip-extend rereplay load=%u prefer=%u target=%u has_prefer=%d\n", load_at, prefer, target,
           has_prefer ? 1 : 0);
}

int maybe_abandon_tip_extend() {
    PsxNetplayRb& r = rb_rec();
    if (!r.rb) return 0;
    const uint32_t ph = rb_phase();
    if (ph != RNET_RB_REPLAYING && ph != RNET_RB_VERIFYING && ph != RNET_RB_TIP_HOLD) return 0;
    const bool hold = ph == RNET_RB_TIP_HOLD;
    const uint32_t extend_from =
        hold && r.tip.ext_prior_tip == 0 && r.tip.ext_deferred && r.tip.ext_from != 0 ? r.tip.ext_from : r.tip.ext_prior_tip;
    if (!hold && extend_from == 0) return 0;
    if (ph == RNET_RB_VERIFYING && (!r.post.post_sent || r.post.post_tip == 0)) return 0;
    const uint32_t epoch = rnet_rb_get_epoch_id(r.rb);
    if (r.tip.peer_commit_epoch != int64_t(epoch) || r.tip.peer_commit_tick == 0) return 0;
    const uint32_t c = r.tip.peer_commit_tick;
    if (ph == RNET_RB_VERIFYING && c >= r.post.post_tip) return 0;
    const uint32_t target = rnet_rb_get_target_tick(r.rb);
    if (hold && extend_from == 0 && c >= target) {
        rb_log("kestrix: rb tip-hold peer COMMIT epoch=%u tick=%u — finalize (peer left episode)\n", epoch, c);
        finalize_tip_hold();
        return 1;
    }
    if (extend_from == 0 || c > target) return 0;
    if (!hold && c != extend_from && !(extend_from < c && c < target)) return 0;
    const uint32_t f = abandon_commit_point(c);
    if (f == 0) return 0;
    if (f != c) rb_log("kestrix: rb tip-extend abandon snap fallback commit=%u → snap=%u\n", c, f);
    if (hold) {
        rb_log("kestrix: rb tip-extend ABANDON (TipHold) — peer COMMIT epoch=%u tick=%u (extend_from=%u tip=%u) — "
               "finalize\n",
               epoch, c, extend_from, target);
        r.tip.ext_deferred = true;
        r.tip.ext_from = f;
        r.tip.tip_hold_blocked = false;
        finalize_tip_hold();
        return 1;
    }
    rb_log("kestrix: rb tip-extend ABANDON — peer COMMIT epoch=%u tick=%u (extend_from=%u post_target=%u) — commit "
           "there\n",
           epoch, c, extend_from, r.post.post_tip);
    r.commit.agreed_valid = true;
    r.commit.agreed = f;
    r.commit.last_commit_through = f;
    if (r.bound && r.binding.hc) rnet_hc_prime_after(r.binding.hc, f);
    advertise_agreed_resolved(f);
    r.aborts.abort_streak = 0;
    r.aborts.abort_class = 0;
    r.aborts.abort_tick = f;
    abort_episode("tip-extend abandon (peer committed below extension)");
    schedule_live_realign(f, "tip-extend abandon");
    clear_rewind_cooldown("tip-extend abandon");
    psx_netplay_hc_fork_recovery_restart();
    return 1;
}

int psx_netplay_rb_tip_extend(uint32_t mismatch, int slot) {
    PsxNetplayRb& r = rb_rec();
    rnet_session* s = rb_session();
    if (!r.bound || !s || !r.rb) return 0;
    const uint32_t ph = rb_phase();
    if (ph < RNET_RB_SEALING || ph > RNET_RB_TIP_HOLD) return 0;
    const bool hold = ph == RNET_RB_TIP_HOLD;
    const uint32_t sim = rnet_session_sim_tick(s);
    const uint32_t epoch = rnet_rb_get_epoch_id(r.rb);
    const uint32_t load = rnet_rb_get_load_tick(r.rb);
    const uint32_t target = rnet_rb_get_target_tick(r.rb);

    psx_netplay_rb_fmv_defer_rewind();
    if (psx_netplay_rb_lockstep_no_invent()) {
        if (hold) {
            rb_log("kestrix: rb tip-extend REFUSED mismatch=%u — FMV lockstep (tip-hold commit)\n", mismatch);
            finalize_tip_hold();
            return 1;
        }
        if (r.tip.ext_fmv_log_sim != sim + 1) {
            r.tip.ext_fmv_log_sim = sim + 1;
            rb_log("kestrix: rb tip-extend REFUSED mismatch=%u — FMV lockstep (keep target=%u; no raise through "
                   "media)\n",
                   mismatch, target);
        }
        return 0;
    }
    if (mismatch < load) return 0;
    const int32_t corrected = rnet_rb_get_corrected_slot(r.rb);
    if (corrected >= 0 && slot >= 0 && corrected != slot) return 0;

    if (r.tip.peer_commit_epoch == int64_t(epoch) && r.tip.peer_commit_tick != 0 && r.tip.peer_commit_tick <= target) {
        rb_log("kestrix: rb tip-extend REFUSED mismatch=%u — peer COMMIT epoch=%u tick=%u (tip=%u)\n", mismatch,
               epoch, r.tip.peer_commit_tick, target);
        if (hold && r.tip.ext_prior_tip == 0 && !r.tip.ext_deferred) r.tip.ext_prior_tip = target;
        if (ph == RNET_RB_SEALING || ph == RNET_RB_AWAIT_BASELINE) return 0;
        maybe_abandon_tip_extend();
        r.tip.tip_hold_blocked = false;
        return 1;
    }

    const uint32_t tip = std::max({target, mismatch, sim});
    bool rereplay = false;
    if (hold)
        rereplay = target < mismatch || target < sim;
    else if (ph == RNET_RB_REPLAYING)
        rereplay = mismatch < sim;
    else if (ph == RNET_RB_VERIFYING)
        rereplay = mismatch <= target;
    const bool raise = tip > target;

    if (raise && !rnet_rb_can_extend_target(r.rb, tip)) {
        if (!hold) return 0;
        rb_log("kestrix: rb tip-extend SPAN CAP epoch=%u %u→%u (seal span would exceed %u) — tip-hold commit\n",
               epoch, target, tip, kRnetRbMaxSealRows);
        if (flush_tip_hold_deferred_rereplay()) return 0;
        finalize_tip_hold();
        return 0;
    }

    if (ph == RNET_RB_VERIFYING || hold) clear_post_handshake();
    if (raise) r.tip.ext_prior_tip = hold && r.tip.ext_deferred && r.tip.ext_from != 0 ? r.tip.ext_from : target;

    const int local = rb_local_slot();
    const uint32_t promote_to = std::max(tip, mismatch);
    promote_span(slot, mismatch, promote_to);
    if (local >= 0 && local != slot) promote_span(local, mismatch, promote_to);

    if (slot >= 0) rnet_rb_resign_slot_range(r.rb, uint32_t(slot), mismatch, mismatch);
    export_local_seals();

    const uint32_t light = rnet_rb_recommend_light_tip(r.rb) ? 1u : 0u;
    if (raise) {
        if (!rnet_rb_extend_target(r.rb, tip)) return 0;
        if (slot >= 0) rnet_rb_resign_slot_range(r.rb, uint32_t(slot), target + 1, tip);
        send_extend_sync(rereplay ? mismatch : rnet_rb_get_mismatch_tick(r.rb), tip, slot, rereplay);
        export_local_seals();
        rb_log("kestrix: rb tip-extend epoch=%u %u→%u mismatch=%u slot=%d (light=%u rereplay=%d)\n", epoch, target,
               tip, mismatch, slot, light, rereplay ? 1 : 0);
        if (!rereplay) {
            if (ph == RNET_RB_VERIFYING) {
                r.pending.load_pending = false;
                r.load.rereplay_load = false;
                r.pending.resume_pending = false;
                r.load.episode_load_applied = true;
                r.tip.ext_prior_tip = target;
                rnet_rb_set_phase(r.rb, RNET_RB_REPLAYING);
                rnet_session_set_sim_tick(s, target + 1);
                if (rb_arm_rows_ready(target + 1))
                    arm_replay_tick(target + 1);
                else
                    r.load.replay_armed = false;
                rb_log("kestrix: rb tip-extend Verify→Replay raise-only epoch=%u %u→%u first=%u (no snap)\n", epoch,
                       target, tip, target + 1);
            } else if (hold) {
                raise_tip_until(tip);
                r.tip.coalesce_n++;
            }
            r.tip.tip_hold_blocked = false;
            return 1;
        }
    } else if (!rereplay) {
        if (ph == RNET_RB_SEALING || ph == RNET_RB_AWAIT_BASELINE) {
            rb_log("kestrix: rb tip-extend defer-rereplay epoch=%u mismatch=%u target=%u (handshake phase=%d)\n",
                   epoch, mismatch, target, int(ph));
        } else if (hold) {
            raise_tip_until(tip);
            r.tip.coalesce_n++;
        }
        r.tip.tip_hold_blocked = false;
        return 1;
    } else {
        if (!rnet_rb_extend_target(r.rb, target)) return 0;
        send_extend_sync(mismatch, target, slot, true);
        export_local_seals();
        rb_log("kestrix: rb tip-extend same-target rereplay epoch=%u mismatch=%u tip=%u slot=%d\n", epoch, mismatch,
               target, slot);
    }

    if (hold) {
        if (!r.tip.ext_deferred) {
            r.tip.ext_deferred = true;
            r.tip.ext_prior_tip = target;
            r.tip.ext_from = target;
        }
        if (mismatch != 0 && (r.tip.ext_min_mismatch == 0 || mismatch < r.tip.ext_min_mismatch))
            r.tip.ext_min_mismatch = mismatch;
        raise_tip_until(tip);
        r.tip.coalesce_n++;
        rb_log("kestrix: rb tip-extend rereplay DEFER epoch=%u mismatch=%u from=%u tip=%u slot=%d coalesce_n=%u\n",
               epoch, mismatch, r.tip.ext_from, tip, slot, r.tip.coalesce_n);
    } else {
        schedule_episode_rereplay(mismatch);
        raise_tip_until(tip);
        r.tip.defer_flush_wait_ms = 0;
        rb_log("kestrix: rb tip-extend rereplay epoch=%u mismatch=%u prior_tip=%u slot=%d until=%u\n", epoch,
               mismatch, r.tip.ext_prior_tip, slot, r.tip.tip_until);
    }
    r.tip.tip_hold_blocked = false;
    return 1;
}

void psx_netplay_rb_ownership_step() {
    PsxNetplayRb& r = rb_rec();
    rnet_session* s = rb_session();
    if (!r.rb || !s || rb_phase() != RNET_RB_REPLAYING) return;
    const uint32_t sim = rnet_session_sim_tick(s);
    const uint32_t target = rnet_rb_get_target_tick(r.rb);
    const uint32_t frontier = psx_netplay_rb_confirmed_frontier(sim + 1);
    if (sim >= frontier || target >= frontier) return;
    uint32_t end = std::min(frontier, rnet_rb_get_seal_base_tick(r.rb) + kOwnershipSpanTicks);
    if (r.commit.ownership_target != 0 && end >= r.commit.ownership_target) end = r.commit.ownership_target;
    if (target >= end) return;
    const int local = rb_local_slot();
    const int other = local == 0 ? 1 : 0;
    if (rb_seat_count() > 1) promote_span(other, target + 1, end);
    promote_span(local, target + 1, end);
    if (rnet_rb_can_extend_target(r.rb, end)) {
        rb_log("kestrix: rb ownership extend sim=%u target %u→%u frontier=%u\n", sim, target, end, frontier);
        psx_netplay_rb_tip_extend(end, other);
    } else {
        rb_log("kestrix: rb ownership extend blocked sim=%u target=%u want=%u frontier=%u (chunk Verify will "
               "chain)\n",
               sim, target, end, frontier);
    }
}
