// The rollback driver's answer to a peer's RB_SYNC BEGIN: follow the peer's
// episode (seal the same span, send our rows, replay what arrived early),
// extend the running episode's target, wait until the load tick is reached,
// stash it while another episode runs, refuse it, or settle which of two
// episodes begun at once survives. Emulation thread only.
#include <algorithm>
#include <cstdio>

#include "net/netplay_services.h"
#include "net/session/netplay_internal.h"
#include "net/session/rollback/netplay_rb.h"
#include "net/session/rollback/netplay_rb_internal.h"
#include "net/transport/rnet_session_rb.h"

namespace {

constexpr uint32_t kEpochSlotMask = 7;
constexpr uint32_t kEpochCounterShift = 3;

// A repeated BEGIN of the running episode that moves its target (or asks
// for the span to be replayed again).
void extend_running(uint32_t epoch, uint32_t mismatch, uint32_t target, int32_t slot, uint8_t flags) {
    PsxNetplayRb& r = rb_rec();
    rnet_rb* rb = r.rb;
    const uint32_t t0 = rnet_rb_get_target_tick(rb);
    const uint32_t phase = rnet_rb_get_phase(rb);
    const bool holding = phase == RNET_RB_TIP_HOLD;
    const uint32_t sim = rb_sim_tick();

    psx_netplay_rb_fmv_defer_rewind();  // upkeep only: the settle machine and the hold's expiry
    if (psx_netplay_rb_lockstep_no_invent()) {
        if (holding) {
            rb_log("kestrix: rb tip-extend FOLLOW REFUSED epoch=%u %u→%u — FMV lockstep (tip-hold commit)\n", epoch,
                   t0, target);
            finalize_tip_hold();
        } else {
            rb_log("kestrix: rb tip-extend FOLLOW REFUSED epoch=%u %u→%u — FMV lockstep (keep target)\n", epoch,
                   t0, target);
        }
        return;
    }
    const bool ahead = holding && sim > t0;
    if (target > t0 && !rnet_rb_can_extend_target(rb, target)) {
        if (holding) {
            rb_log("kestrix: rb tip-extend FOLLOW SPAN CAP epoch=%u %u→%u — tip-hold commit\n", epoch, t0, target);
            if (!flush_tip_hold_deferred_rereplay()) finalize_tip_hold();
        }
        return;
    }
    clear_post_handshake();

    const int local = rb_local_slot();
    if (target > t0) {
        for (uint32_t t = t0 + 1; t <= target && t != 0; ++t) {
            if (slot >= 0) host_promote_from_session(slot, t, nullptr);
            if (local >= 0 && local != slot) host_promote_from_session(local, t, nullptr);
        }
        if (slot >= 0) host_promote_from_session(slot, mismatch, nullptr);
        if (!rnet_rb_extend_target(rb, target)) return;
    } else if (slot >= 0) {
        host_promote_from_session(slot, mismatch, nullptr);
    }
    if (slot >= 0) {
        if (target > t0) rnet_rb_resign_slot_range(rb, uint32_t(slot), t0 + 1, target);
        rnet_rb_resign_slot_range(rb, uint32_t(slot), mismatch, mismatch);
    }
    export_local_seals();

    const bool rereplay = (flags & kRbBeginRereplay) != 0 || ahead;
    rb_log("kestrix: rb tip-extend FOLLOW epoch=%u %u→%u slot=%d rereplay=%d\n", epoch, t0, target, slot,
           rereplay ? 1 : 0);

    if (rereplay) {
        const uint32_t from = mismatch != 0 ? mismatch : t0 + 1;
        const bool repairing = r.load.rereplay_load && rnet_rb_get_phase(rb) == RNET_RB_REPLAYING;
        if (holding && target > t0) {
            if (!r.tip.ext_deferred) {
                r.tip.ext_deferred = true;
                r.tip.ext_from = t0;
                r.tip.ext_prior_tip = t0;
            } else if (r.tip.ext_from != 0) {
                r.tip.ext_prior_tip = r.tip.ext_from;
            }
            if (mismatch != 0 && (r.tip.ext_min_mismatch == 0 || mismatch < r.tip.ext_min_mismatch))
                r.tip.ext_min_mismatch = mismatch;
            rb_log("kestrix: rb tip-extend FOLLOW rereplay DEFER epoch=%u from=%u tip=%u slot=%d\n", epoch,
                   r.tip.ext_from, target, slot);
        } else if (holding) {
            if (repairing) {
                rb_log("kestrix: rb tip-extend FOLLOW flush-rereplay SKIP epoch=%u prefer_plus=%u tip=%u (already "
                       "repairing)\n",
                       epoch, from, target);
            } else {
                r.tip.ext_deferred = false;
                r.tip.ext_from = 0;
                r.tip.ext_min_mismatch = 0;
                r.tip.ext_prior_tip = mismatch != 0 ? mismatch - 1 : t0;
                schedule_episode_rereplay(from);
                rb_log("kestrix: rb tip-extend FOLLOW flush-rereplay epoch=%u prefer_plus=%u tip=%u slot=%d\n",
                       epoch, from, target, slot);
            }
        } else if (phase == RNET_RB_REPLAYING || phase == RNET_RB_VERIFYING) {
            if (target == t0 && repairing && rnet_rb_get_target_tick(rb) == target) {
                rb_log("kestrix: rb tip-extend FOLLOW rereplay SKIP epoch=%u prefer_plus=%u tip=%u (already "
                       "repairing)\n",
                       epoch, from, target);
            } else {
                r.tip.ext_prior_tip = from - 1;
                schedule_episode_rereplay(from);
                rb_log("kestrix: rb tip-extend FOLLOW rereplay epoch=%u %u→%u prefer_plus=%u (phase=%d)\n", epoch,
                       t0, target, from, int(rnet_rb_get_phase(rb)));
            }
        } else {
            schedule_episode_rereplay(t0 + 1);
        }
    } else if (phase == RNET_RB_VERIFYING && target > t0) {
        // The span grew past a verified tip: replay on from it, no snapshot.
        r.tip.ext_prior_tip = t0;
        r.pending.load_pending = false;
        r.load.rereplay_load = false;
        r.pending.resume_pending = false;
        r.load.episode_load_applied = true;
        rnet_rb_set_phase(rb, RNET_RB_REPLAYING);
        if (rnet_session* s = rb_session()) rnet_session_set_sim_tick(s, t0 + 1);
        if (rb_arm_rows_ready(t0 + 1))
            arm_replay_tick(t0 + 1);
        else
            r.load.replay_armed = false;
        rb_log("kestrix: rb tip-extend FOLLOW Verify→Replay epoch=%u %u→%u first=%u (no snap)\n", epoch, t0,
               target, t0 + 1);
        return;
    } else if (!holding) {
        return;
    }

    r.tip.tip_until = std::max(r.tip.tip_until, target + psx_netplay_rb_tip_runway());
    if (holding)
        r.tip.coalesce_n++;
    else if (rereplay)
        r.tip.defer_flush_wait_ms = 0;
    r.tip.tip_hold_blocked = false;
}

// Both peers began an episode: the lower initiating slot keeps its own.
// Returns true when the peer's BEGIN is dropped.
bool tie_break_drops(uint32_t epoch) {
    PsxNetplayRb& r = rb_rec();
    const uint32_t ours = rnet_rb_get_epoch_id(r.rb);
    const uint32_t p = epoch & kEpochSlotMask;
    const uint32_t o = ours & kEpochSlotMask;
    if (p < o) {
        const uint32_t phase = rnet_rb_get_phase(r.rb);
        // Past the baseline our episode already resimulates: keep it.
        if (phase != RNET_RB_SEALING && phase != RNET_RB_AWAIT_BASELINE) return false;
        rb_log("kestrix: rb tie-break YIELD our epoch=%u to peer epoch=%u (slot %u beats %u%s)\n", ours, epoch, p,
               o, r.load.episode_load_applied ? "; post-snap" : "");
        r.aborts.abort_class = 0;
        abort_episode("tie-break yield (dual initiation)");
        clear_rewind_cooldown("tie-break yield");
        return false;
    }
    if (ours == r.episode.tiebreak_win_epoch && epoch == r.episode.tiebreak_win_peer_epoch) {
        r.episode.tiebreak_win_repeats++;
        return true;
    }
    if (r.episode.tiebreak_win_repeats != 0) {
        rb_log("kestrix: rb tie-break WIN (suppressed %u repeats)\n", r.episode.tiebreak_win_repeats);
        r.episode.tiebreak_win_repeats = 0;
    }
    rb_log("kestrix: rb tie-break WIN our epoch=%u over peer epoch=%u (slot %u beats %u) — drop\n", ours, epoch, o,
           p);
    r.episode.tiebreak_win_epoch = ours;
    r.episode.tiebreak_win_peer_epoch = epoch;
    return true;
}

// Our frontier: the agreed watermark, else the hash-confirmed tick, counted
// only while the ring still holds it; raised to the bookkeeping's resolved
// tick. False when there is none.
bool local_frontier(uint32_t* out) {
    PsxNetplayRb& r = rb_rec();
    if (rnet_hc* hc = r.bound ? r.binding.hc : nullptr) rnet_hc_heal_stale_gap(hc);
    heal_agreed_watermark_if_aged_out();
    advance_agreed_watermark_from_hc(0);
    uint32_t f = 0;
    bool have = false;
    if (r.commit.agreed_valid) {
        f = r.commit.agreed;
        have = true;
    } else if (r.bound && r.binding.hc) {
        const uint32_t resolved = rnet_hc_resolved_through(r.binding.hc);
        if (rnet_hc_confirm_through(r.binding.hc, resolved)) {
            f = resolved;
            have = true;
        }
    }
    if (have && r.ring && rbe_snap_ring_count(r.ring) != 0 && f < rbe_snap_ring_oldest_tick(r.ring)) have = false;
    if (!have) return false;
    *out = std::max(f, rnet_rb_resolved_through(r.rb));
    return true;
}

void unstash_seal_rows(uint32_t epoch) {
    PsxNetplayRb& r = rb_rec();
    for (PsxNetplayRbSealStash& st : g_stash_seal_rows) {
        if (!st.used) continue;
        st.used = false;
        if (st.epoch != epoch) continue;
        const uint32_t n = std::min<uint32_t>(st.count, kRnetMaxSealRows);
        rnet_rb_apply_peer_seal_rows(r.rb, st.epoch, st.seal_base, st.target, st.slot, st.first_row, st.rows, n);
        rb_log("kestrix: rb seal_rows unstash epoch=%u slot=%u row_begin=%u n=%u\n", st.epoch, st.slot,
               st.first_row, n);
    }
}

}  // namespace

void begin_follower(uint32_t epoch, uint32_t mismatch, uint32_t load, uint32_t target, int32_t slot, uint8_t flags) {
    PsxNetplayRb& r = rb_rec();
    rnet_rb* rb = r.rb;
    if (!rb) return;

    if (rnet_rb_is_active(rb) && rnet_rb_get_epoch_id(rb) == epoch && rnet_rb_get_load_tick(rb) == load) {
        const uint32_t t0 = rnet_rb_get_target_tick(rb);
        if (target > t0 || (target == t0 && (flags & kRbBeginRereplay))) {
            extend_running(epoch, mismatch, target, slot, flags);
            return;
        }
    }

    if (rnet_rb_is_tip_holding(rb) && rnet_rb_get_epoch_id(rb) != epoch) {
        rb_log("kestrix: rb tip-hold yield FOLLOW new epoch=%u (was epoch=%u) — tip-hold commit\n", epoch,
               rnet_rb_get_epoch_id(rb));
        finalize_tip_hold();
    }
    if (rnet_rb_is_active(rb) && rnet_rb_get_epoch_id(rb) != epoch &&
        (rnet_rb_get_epoch_id(rb) & kEpochSlotMask) != (epoch & kEpochSlotMask) && tie_break_drops(epoch))
        return;

    if (!rnet_rb_is_active(rb)) {
        if (int64_t(epoch) == r.commit.last_commit_epoch) {
            follow_refuse_nack(epoch, mismatch, load, slot, "already committed (zombie epoch)");
            return;
        }
        if (r.commit.agreed_valid && load < r.commit.agreed && !r.follow.follow_join_replaying) {
            char reason[64];
            std::snprintf(reason, sizeof reason, "behind agreed tip=%u (zombie load)", r.commit.agreed);
            follow_refuse_nack(epoch, mismatch, load, slot, reason);
            return;
        }
    } else {
        const uint32_t running = rnet_rb_get_epoch_id(rb);
        if (epoch == running || int64_t(epoch) == r.commit.last_commit_epoch) return;
        r.episode.stash_begin_pending = true;
        r.episode.stash_begin_epoch = epoch;
        r.episode.stash_begin_mismatch = mismatch;
        r.episode.stash_begin_load = load;
        r.episode.stash_begin_target = target;
        r.episode.stash_begin_slot = slot;
        r.episode.stash_begin_flags = flags;
        if (!r.episode.stash_begin_logged) {
            r.episode.stash_begin_logged = true;
            rb_log("kestrix: rb BEGIN stashed epoch=%u load=%u target=%u (local episode still active — apply when "
                   "idle)\n",
                   epoch, load, target);
        }
        return;
    }

    // Movie windows: a media episode needs keyframes on both sides.
    psx_netplay_rb_fmv_defer_rewind();
    const bool kf_on = rb_media_kf_enabled();
    const bool peer_kf = (flags & kRbBeginMediaKf) != 0;
    const bool heal_kf = rb_want_heal_kf(mismatch, load);
    const bool want = peer_kf || heal_kf;
    if (psx_netplay_rb_lockstep_no_invent() && !(want && kf_on)) {
        rb_log("kestrix: rb follow REFUSED epoch=%u load=%u — FMV lockstep%s\n", epoch, load,
               r.media.desync_hold ? " [DESYNC hold]" : "");
        rb_arm_follow_nack(epoch, mismatch, load, slot, 1);
        return;
    }
    if (want && !kf_on) {
        rb_log("kestrix: rb follow REFUSED epoch=%u — MEDIA-KF disabled but peer requested media episode\n", epoch);
        rb_arm_follow_nack(epoch, mismatch, load, slot, 1);
        return;
    }

    // The snapshot to load, or a reason to do without it.
    if (!r.ring || !rbe_snap_ring_has(r.ring, load)) {
        const bool chain_tip = r.load.skip_snap_pin && r.commit.agreed_valid && r.commit.agreed == load;
        const bool keyframe = kf_on && (peer_kf || heal_kf);
        if (chain_tip || keyframe) {
            rb_log("kestrix: rb follow skip-snap load=%u (ownership chain tip)\n", load);
        } else if (rb_sim_tick() <= load) {
            if (!(r.follow.follow_join_pending && r.follow.follow_join_epoch == epoch))
                rb_log("kestrix: rb follow DEFER epoch=%u load=%u — not reached yet (sim=%u); joining when it "
                       "arrives\n",
                       epoch, load, rb_sim_tick());
            r.follow.follow_join_epoch = epoch;
            r.follow.follow_join_mismatch = mismatch;
            r.follow.follow_join_load = load;
            r.follow.follow_join_target = target;
            r.follow.follow_join_slot = uint32_t(slot);
            r.follow.follow_join_flags = flags;
            r.follow.follow_join_pending = true;
            return;
        } else {
            rb_log("kestrix: rb follow REFUSED epoch=%u load=%u — snap missing (ring count=%u newest=%u)\n", epoch,
                   load, r.ring ? rbe_snap_ring_count(r.ring) : 0, r.ring ? rbe_snap_ring_newest_tick(r.ring) : 0);
            rb_arm_follow_nack(epoch, mismatch, load, slot, 1);
            return;
        }
    }

    uint32_t frontier = 0;
    if (local_frontier(&frontier) && frontier < load) {
        const bool unsafe = psx_netplay_rb_fmv_episode_unsafe(load) || psx_netplay_rb_fmv_episode_unsafe(mismatch);
        if (kf_on && (peer_kf || unsafe)) {
            rb_log("kestrix: rb follow MEDIA-KF allow load=%u past frontier=%u (keyframe reconciles)\n", load,
                   frontier);
        } else {
            rb_log("kestrix: rb follow REFUSED epoch=%u load=%u — past frontier=%u (unconfirmed tip)\n", epoch,
                   load, frontier);
            rb_arm_follow_nack(epoch, mismatch, load, slot, 1);
            return;
        }
    }

    rnet_rb_episode_desc d{};
    d.epoch_id = epoch;
    d.mismatch_tick = mismatch;
    d.load_tick = load;
    d.target_tick = target;
    d.corrected_slot = slot;
    d.locally_initiated = 0;
    d.from_peer_notify = 1;
    d.corr_flags = uint8_t(flags & kRbBeginLightTip);
    r.episode.episode_counter = std::max(r.episode.episode_counter, epoch >> kEpochCounterShift);
    rnet_rb_begin_episode(rb, &d);
    psx_netplay_timesync_on_episode_boundary();
    rb_clear_episode_wire_state();

    r.heal.heal_episode = false;
    if (kf_on && (peer_kf || heal_kf)) {
        r.kf.media_kf_active = true;
        r.kf.media_kf_ready = false;
        r.kf.media_kf_probe_sent = false;
        r.kf.media_kf_wait = false;
        if (peer_kf && target >= load && mismatch > load && target <= load + 4)
            r.heal.heal_episode = psx_netplay_rb_post_fmv_heal_eligible() != 0;
        if (r.heal.heal_episode) r.heal.heal_fork = mismatch;
    }

    r.load.episode_load_applied = false;
    r.pending.resume_pending = false;
    r.load.empty_span_verify = false;
    r.load.replay_armed = false;
    r.tip.seal_export_logged = false;
    r.follow.nack_pending = false;
    r.commit.ownership_target = target;
    if (r.episode.stash_begin_pending && r.episode.stash_begin_epoch == epoch) r.episode.stash_begin_pending = false;
    r.episode.stash_begin_logged = false;
    rnet_rb_seal_inputs(rb, load, target);
    r.episode.seal_watch_ms = rb_now_ms();
    // No RB_SYNC answers a BEGIN: our seal rows are the answer.
    export_local_seals();

    rb_log("kestrix: rb follow epoch=%u mismatch=%u load=%u target=%u media_kf=%d (snaps=%u local_slot=%d)\n",
           epoch, mismatch, load, target, r.kf.media_kf_active ? 1 : 0, r.ring ? rbe_snap_ring_count(r.ring) : 0,
           rb_local_slot());

    unstash_seal_rows(epoch);
    if (rnet_rb_get_phase(rb) == RNET_RB_SEALING) {
        if (rnet_rb_all_peer_seal_rows_complete(rb))
            enter_awaiting_baseline();
        else
            apply_stashed_baseline();
    }
}
