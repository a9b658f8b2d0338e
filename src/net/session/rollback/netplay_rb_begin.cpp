// The start of a rollback episode on its initiator: whether one may start
// now, which snapshot it loads, how far it resimulates and whether a media
// keyframe travels; then the BEGIN and the local seal rows. Also the small
// steps the start shares with the pump and the follower: the tip-hold
// holdoff, the rewind cooldown, the platform non-determinism mode, the media
// keyframe wish, phase 2 and the replay of stashed baselines. Emulation
// thread only.
#include <algorithm>
#include <cstdio>

#include "net/session/netplay_internal.h"
#include "net/session/rollback/netplay_rb.h"
#include "net/session/rollback/netplay_rb_internal.h"
#include "net/transport/rnet_session_rb.h"

namespace {

// How far one episode resimulates past its load; the engine seals 64 rows.
constexpr uint32_t kMaxSpan = 24;
// A peer-ahead reopen only replays the few ticks past the peer's frontier.
constexpr uint32_t kPeerAheadDepth = 4;
constexpr uint32_t kHealLoopStorm = 4;
constexpr uint32_t kStormCooldownTicks = 600;
constexpr uint32_t kHealStickyTicks = 300;
constexpr uint32_t kPlatformStreamTicks = 16;
constexpr uint32_t kMediaTailTicks = 24;
constexpr uint64_t kCommitHoldoffMs = 300;

uint32_t add_sat(uint32_t a, uint32_t b) { return a > kRbNoTick - b ? kRbNoTick : a + b; }

bool media_kf_on() { return psx_netplay_rb_tunables()->media_kf_mode != 0; }

// Media plays now, or the cores never rematched after it.
bool media_now() { return rb_fmv_media_active() || rb_rec().media.desync_hold; }

bool in_media_range(uint32_t t) {
    const PsxNetplayRb& r = rb_rec();
    if (r.media.fmv_last == 0 && r.media.fmv_end == 0) return false;
    uint32_t end = r.media.settle_until;
    if (r.media.fmv_last != 0) end = std::max(end, add_sat(r.media.fmv_last, kMediaTailTicks));
    if (r.media.fmv_end != 0) end = std::max(end, add_sat(r.media.fmv_end, kMediaTailTicks));
    return end != 0 && r.media.fmv_first <= t && t <= end;
}

bool unsafe_tick(uint32_t t) { return psx_netplay_rb_fmv_episode_unsafe(t) != 0; }

// True (and remembered) when the line was not printed for this value yet.
bool first_for_value(uint64_t& last, uint32_t value) {
    if (last == uint64_t(value) + 1) return false;
    last = uint64_t(value) + 1;
    return true;
}

void flush_similar_refusals() {
    PsxNetplayRb& r = rb_rec();
    if (r.episode.begin_refused_similar == 0) return;
    rb_log("kestrix: rb begin REFUSED (+%u similar for mismatch=%u)\n", r.episode.begin_refused_similar,
           r.episode.begin_refused_mismatch);
    r.episode.begin_refused_similar = 0;
}

// Step 2: a correction while an episode runs. True when the caller is done
// (with *result set); false to go on towards a fresh episode.
bool offer_to_running_episode(uint32_t m, int slot, int* result) {
    PsxNetplayRb& r = rb_rec();
    if (!rnet_rb_is_active(r.rb)) return false;
    if (psx_netplay_rb_tip_extend(m, slot)) {
        *result = 1;
        return true;
    }
    if (rnet_rb_is_tip_holding(r.rb)) {
        const int32_t edge = rnet_rb_get_corrected_slot(r.rb);
        if (edge == slot || edge < 0 || slot < 0) {
            r.tip.tip_hold_blocked = true;
            r.tip.defer_flush_wait_ms = 0;
            *result = 0;
            return true;
        }
        rb_log("kestrix: rb tip-hold yield different seat corr=%d edge_slot=%d mismatch=%u — tip-hold commit\n",
               slot, edge, m);
        finalize_tip_hold();
    }
    if (rnet_rb_is_active(r.rb)) {
        *result = 0;
        return true;
    }
    rb_log("kestrix: rb tip-hold yielded — begin fresh episode mismatch=%u slot=%d\n", m, slot);
    return false;
}

void take_peer_resolved(rnet_session* s) {
    uint32_t tick = 0;
    while (rnet_session_take_rb_resolved(s, &tick)) apply_peer_resolved(rnet_session_rb_last_take_from(s), tick);
}

// Steps 4-6: movie windows and the cooldown. True when the start is refused.
bool media_or_cooldown_refuses(uint32_t m, uint32_t sim) {
    PsxNetplayRb& r = rb_rec();
    // Run for its upkeep: the settle machine and the desync hold's expiry.
    (void)psx_netplay_rb_fmv_defer_rewind();
    if (psx_netplay_rb_lockstep_no_invent() && !r.chain.chain_active) {
        const bool kf_episode = r.kf.media_kf_active || r.heal.heal_kf_requested || r.heal.heal_episode || r.media.platform_nondet;
        if (!(media_kf_on() && kf_episode)) {
            if (rb_first_at_tick(r.episode.begin_log.lockstep_sim, sim))
                rb_log("kestrix: rb begin REFUSED mismatch=%u — FMV lockstep (no tip episode; admit waits for "
                       "wire)%s\n",
                       m, r.media.desync_hold ? " [DESYNC hold]" : "");
            return true;
        }
    }
    if ((media_now() || in_media_range(m)) && !media_kf_on()) {
        if (rb_first_at_tick(r.episode.begin_log.media_range_sim, sim))
            rb_log("kestrix: rb begin REFUSED mismatch=%u — FMV media-range (lo=%u hi=%u settle_until=%u; no "
                   "episode into media)\n",
                   m, r.media.fmv_first, r.media.fmv_last, r.media.settle_until);
        return true;
    }
    if (sim < r.aborts.cooldown_until && !r.chain.chain_active && !r.heal.heal_kf_requested && !r.media.platform_nondet) {
        if (rb_first_at_tick(r.episode.begin_log.cooldown_sim, sim))
            rb_log("kestrix: rb begin COOLDOWN mismatch=%u sim=%u until=%u streak=%u\n", m, sim, r.aborts.cooldown_until,
                   r.aborts.abort_streak);
        return true;
    }
    return false;
}

// Step 8: the load tick, below the fork cap and above the peer's NACK floor.
bool choose_load(uint32_t m, uint32_t* load) {
    PsxNetplayRb& r = rb_rec();
    uint32_t l = 0;
    if (r.commit.fork_cap == 0) {
        if (!choose_load_tick_inner(m, &l)) return false;
        if (r.episode.nack_floor != 0 && l <= r.episode.nack_floor) {
            if (first_for_value(r.episode.begin_log.floor_load, l))
                rb_log("kestrix: rb choose_load refuse load=%u ≤ peer NACK floor %u\n", l, r.episode.nack_floor);
            return false;
        }
        *load = l;
        return true;
    }
    if (choose_load_tick_inner(std::min(r.commit.fork_cap, m), &l)) {
        if (r.episode.nack_floor != 0 && l <= r.episode.nack_floor) {
            if (first_for_value(r.episode.begin_log.cap_floor_load, l))
                rb_log("kestrix: rb choose_load refuse load=%u ≤ peer NACK floor %u (fork cap %u — no "
                       "mutually-loadable snap)\n",
                       l, r.episode.nack_floor, r.commit.fork_cap);
        } else if (l < r.commit.fork_cap) {
            if (first_for_value(r.episode.begin_log.cap_bisect_load, l))
                rb_log("kestrix: rb choose_load bisect load=%u (< fork cap %u)\n", l, r.commit.fork_cap);
            *load = l;
            return true;
        } else if (first_for_value(r.episode.begin_log.cap_refused_cap, r.commit.fork_cap)) {
            rb_log("kestrix: rb choose_load refuse load=%u ≥ fork cap %u (no provably-safe snap below the "
                   "mismatched baseline)\n",
                   l, r.commit.fork_cap);
        }
    }
    return choose_load_fork_cap_heal_bypass(m, load) != 0;
}

// Step 9: refusals of one mismatch are counted and summarised once.
void refuse_no_snap(uint32_t m, int slot) {
    PsxNetplayRb& r = rb_rec();
    if (m == r.episode.begin_refused_mismatch) {
        r.episode.begin_refused_similar++;
        return;
    }
    flush_similar_refusals();
    const rbe_snap_ring* ring = r.ring;
    const rnet_hc* hc = r.bound ? r.binding.hc : nullptr;
    rb_log("kestrix: rb begin REFUSED mismatch=%u slot=%d — no confirmed snap (ring count=%u oldest=%u newest=%u "
           "hc=%u agreed=%u)\n",
           m, slot, ring ? rbe_snap_ring_count(ring) : 0, ring ? rbe_snap_ring_oldest_tick(ring) : 0,
           ring ? rbe_snap_ring_newest_tick(ring) : 0, hc ? rnet_hc_resolved_through(hc) : 0,
           r.commit.agreed_valid ? r.commit.agreed : 0);
    r.episode.begin_refused_mismatch = m;
}

// Steps 10-12: a load the peer has already resolved past, the peer's
// frontier after it refused as ahead, the tip of an ownership chain.
uint32_t move_load(uint32_t m, uint32_t l) {
    const PsxNetplayRb& r = rb_rec();
    const uint32_t p = r.resolve.peer_resolved;
    if (!r.chain.chain_active && m != 0 && r.ring && l < p && p < m && rbe_snap_ring_count(r.ring) != 0) {
        // Nothing outside the ring's range is held: walk only inside it.
        const uint32_t oldest = rbe_snap_ring_oldest_tick(r.ring);
        const uint32_t stop = std::max(l, oldest > 0 ? oldest - 1 : 0);
        for (uint32_t t = std::min(p, rbe_snap_ring_newest_tick(r.ring)); t > stop; --t) {
            if (!rb_ring_holds(t) || (r.episode.nack_floor != 0 && t <= r.episode.nack_floor)) continue;
            rb_log("kestrix: rb begin raise load %u→%u (peer_resolved=%u — avoid zombie load)\n", l, t, p);
            l = t;
            break;
        }
    }
    const uint32_t a = r.episode.peer_ahead_tick;
    if (a != 0 && a < m && a > r.episode.nack_floor && (rb_ring_holds(a) || (r.commit.agreed_valid && a == r.commit.agreed)) && l != a) {
        rb_log("kestrix: rb begin peer-ahead force load %u→%u\n", l, a);
        l = a;
    }
    if (m != 0 && r.chain.chain_active && (r.load.skip_snap_pin || rb_ring_holds(m - 1)) && l != m - 1) {
        rb_log("kestrix: rb ownership force load %u→%u (chain tip; skip-snap=%d)\n", l, m - 1,
               r.load.skip_snap_pin ? 1 : 0);
        l = m - 1;
    }
    return l;
}

// Steps 13-14: loads the peers may not yet share. True when deferred.
bool defer_for_peers(uint32_t m, uint32_t l, uint32_t sim) {
    PsxNetplayRb& r = rb_rec();
    const uint32_t resolved = rnet_rb_resolved_through(r.rb);
    if (post_tip_hold_holdoff_active() && resolved != 0 && l > resolved) {
        if (rb_first_at_tick(r.episode.begin_log.holdoff_sim, sim))
            rb_log("kestrix: rb begin DEFER mismatch=%u load=%u frontier=%u — tip-hold agreed holdoff\n", m, l,
                   resolved);
        return true;
    }
    if (peer_resolved_gate_blocks(l)) {
        const uint32_t proved = hc_provable_through();
        if (l > proved) {
            if (rb_first_at_tick(r.episode.begin_log.resolved_gate_sim, sim))
                rb_log("kestrix: rb begin DEFER mismatch=%u load=%u frontier=%u hc_floor=%u — peer RESOLVED\n", m,
                       l, r.resolve.peer_resolved, proved);
            return true;
        }
    }
    return false;
}

// Step 16: an episode touching movie ticks runs only on a media keyframe
// whose snapshot the ring holds.
bool movie_ticks_refuse(uint32_t m, uint32_t l) {
    if (!unsafe_tick(l) && !unsafe_tick(m)) return false;
    const PsxNetplayRb& r = rb_rec();
    if (media_kf_on()) {
        if (rb_ring_holds(l)) return false;
        rb_log("kestrix: rb begin REFUSED mismatch=%u load=%u — MEDIA-KF needs snap at load\n", m, l);
        return true;
    }
    rb_log("kestrix: rb begin REFUSED mismatch=%u load=%u — FMV media-range load (lo=%u hi=%u settle_until=%u)\n", m,
           l, r.media.fmv_first, r.media.fmv_last, r.media.settle_until);
    return true;
}

void clear_chain() {
    PsxNetplayRb& r = rb_rec();
    r.chain.chain_active = false;
    r.chain.chain_frontier = 0;
    r.commit.ownership_target = 0;
    r.chain.chain_hops = 0;
    r.chain.chain_origin = 0;
}

// Steps 17-19: the target, capped for a peer-ahead reopen and to the span.
uint32_t choose_target(uint32_t m, uint32_t l, uint32_t sim) {
    PsxNetplayRb& r = rb_rec();
    uint32_t t = std::max(rnet_rb_suggest_target(r.rb, m, sim), l);
    const bool chain = r.chain.chain_active;
    if (chain) t = std::max(t, r.chain.chain_frontier);
    if (r.episode.peer_ahead_tick != 0) {
        if (uint64_t(t) > uint64_t(l) + kPeerAheadDepth) {
            rb_log("kestrix: rb begin peer-ahead light CAP target %u→%u (load=%u depth=%u)\n", t,
                   l + kPeerAheadDepth, l, kPeerAheadDepth);
            t = l + kPeerAheadDepth;
        }
        clear_chain();
        r.episode.peer_ahead_tick = 0;
        r.episode.peer_ahead_light = true;
    }
    if (uint64_t(t) > uint64_t(l) + kMaxSpan) {
        rb_log("kestrix: rb begin SPAN CAP mismatch=%u load=%u target %u→%u (max_span=%u)%s\n", m, l, t,
               l + kMaxSpan, kMaxSpan, chain ? " ownership-chain" : "");
        t = l + kMaxSpan;
    }
    return t;
}

// Step 20: a post-movie heal applies a keyframe only (target = load); the
// same fork four times is a storm no heal cures. False when refused.
bool heal_shape(uint32_t m, uint32_t l, uint32_t* target) {
    PsxNetplayRb& r = rb_rec();
    if (!r.heal.heal_kf_requested || !psx_netplay_rb_post_fmv_heal_eligible()) return true;
    if (m != 0 && m == r.heal.heal_mismatch) {
        if (++r.heal.heal_loop >= kHealLoopStorm) {
            rnet_session* s = rb_session();
            const uint32_t live = s ? rnet_session_sim_tick(s) : m;
            rb_log("kestrix: rb DESYNC — post-FMV heal loop storm fork=%u (%u×) — tip+1 platform nondet; §114 "
                   "keep-live KF stream, cooldown %u ticks\n",
                   m, r.heal.heal_loop, kStormCooldownTicks);
            r.heal.heal_kf_requested = false;
            r.heal.heal_episode = false;
            rb_post_fmv_platform_nondet_enter(l, m, live, "heal loop storm");
            arm_rewind_cooldown_ticks(live, kStormCooldownTicks, "DESYNC post-FMV heal loop storm");
            return false;
        }
    } else {
        r.heal.heal_mismatch = m;
        r.heal.heal_loop = 1;
    }
    if (*target == l) {
        rb_log("kestrix: rb begin post-FMV heal KF apply-only load=%u mismatch=%u loop=%u\n", l, m, r.heal.heal_loop);
    } else {
        rb_log("kestrix: rb begin post-FMV heal KF CAP target %u→%u (apply-only; mismatch=%u load=%u loop=%u)\n",
               *target, l, m, l, r.heal.heal_loop);
        *target = l;
    }
    r.heal.heal_episode = true;
    r.heal.heal_fork = m;
    r.heal.heal_kf_requested = false;
    clear_chain();
    r.episode.peer_ahead_light = false;
    return true;
}

// Steps 21-27: the episode begins, is sealed and announced.
void start_episode(rnet_session* s, uint32_t m, int slot, uint32_t l, uint32_t t) {
    PsxNetplayRb& r = rb_rec();
    const int own = rb_local_slot();
    r.episode.episode_counter++;
    rnet_rb_episode_desc d{};
    d.epoch_id = (r.episode.episode_counter << 3) | (uint32_t(own < 0 ? 0 : own) & 7u);
    d.mismatch_tick = m;
    d.load_tick = l;
    d.target_tick = t;
    d.corrected_slot = slot;
    d.locally_initiated = 1;
    d.from_peer_notify = 0;
    const bool movie = unsafe_tick(l) || unsafe_tick(t);
    if (r.commit.agreed_valid && !r.heal.heal_episode && !movie &&
        rnet_rb_is_light_tip_candidate_ex(l, t, r.commit.agreed, rnet_rb_get_light_tip_max_depth(r.rb)))
        d.corr_flags |= kRnetRbLightTip;

    r.episode.episode_mismatch = m;
    rnet_rb_begin_episode(r.rb, &d);
    psx_netplay_timesync_on_episode_boundary();
    rb_clear_episode_wire_state();

    const bool heal = psx_netplay_rb_post_fmv_heal_eligible() && !unsafe_tick(l) && !unsafe_tick(m);
    if (rb_want_heal_kf(m, l) || r.heal.heal_episode || heal) {
        r.kf.media_kf_active = true;
        r.kf.media_kf_ready = false;
        r.kf.media_kf_probe_sent = false;
        r.kf.media_kf_wait = false;
    }
    r.heal.heal_episode = r.heal.heal_episode || heal;

    r.load.episode_load_applied = false;
    r.pending.resume_pending = false;
    r.load.empty_span_verify = false;
    r.load.replay_armed = false;
    r.tip.seal_export_logged = false;
    r.commit.ownership_target = t;
    rnet_rb_seal_inputs(r.rb, l, t);
    r.episode.seal_watch_ms = std::max<uint64_t>(rb_now_ms(), 1);
    r.follow.nack_pending = false;

    // The engine's flags, which a BEGIN resend also carries: it may have
    // marked the episode light on its own resolved tick.
    const uint8_t light = rnet_rb_get_corr_flags(r.rb) & kRnetRbLightTip;
    const uint8_t flags = uint8_t(light | (r.kf.media_kf_active ? kRbBeginMediaKf : 0));
    rnet_session_send_rb_sync(s, d.epoch_id, m, l, t, uint8_t(slot < 0 ? 0 : slot), kRbSyncOpBegin, flags);
    export_local_seals();

    const rbe_snap_ring* ring = r.ring;
    rb_log("kestrix: rb begin epoch=%u mismatch=%u load=%u target=%u slot=%d light=%u media_kf=%d heal=%d "
           "(snaps=%u %u..%u local_slot=%d)\n",
           d.epoch_id, m, l, t, slot, unsigned(light), r.kf.media_kf_active ? 1 : 0, r.heal.heal_episode ? 1 : 0,
           ring ? rbe_snap_ring_count(ring) : 0, ring ? rbe_snap_ring_oldest_tick(ring) : 0,
           ring ? rbe_snap_ring_newest_tick(ring) : 0, own);

    if (rnet_rb_all_peer_seal_rows_complete(r.rb))
        enter_awaiting_baseline();
    else
        apply_stashed_baseline();
}

}  // namespace

int psx_netplay_rb_begin_rewind(uint32_t m, int slot) {
    PsxNetplayRb& r = rb_rec();
    rnet_session* s = rb_session();
    if (!r.bound || !s || !r.rb) return 0;

    if (r.media.platform_fork_tick != 0 && r.media.platform_fork_tick == m) {
        if (first_for_value(r.episode.begin_log.fork_accepted_mismatch, m))
            rb_log("kestrix: rb begin REFUSED mismatch=%u — §115 platform fork already accepted\n", m);
        r.heal.heal_kf_requested = false;
        return 0;
    }
    int result = 0;
    if (offer_to_running_episode(m, slot, &result)) return result;

    const uint32_t sim = rnet_session_sim_tick(s);
    take_peer_resolved(s);
    if (media_or_cooldown_refuses(m, sim)) return 0;

    uint32_t load = 0;
    if (!choose_load(m, &load)) {
        refuse_no_snap(m, slot);
        return 0;
    }
    load = move_load(m, load);
    if (defer_for_peers(m, load, sim)) return 0;
    if (r.episode.begin_refused_similar != 0) {
        flush_similar_refusals();
        r.episode.begin_refused_mismatch = kRbNoTick;
    }
    if (movie_ticks_refuse(m, load)) return 0;

    uint32_t target = choose_target(m, load, sim);
    if (!heal_shape(m, load, &target)) return 0;
    start_episode(s, m, slot, load, target);
    return 1;
}

bool post_tip_hold_holdoff_active() {
    const uint64_t commit = rb_rec().commit.commit_ms;
    if (commit == 0) return false;
    const uint64_t now = rb_now_ms();
    return now < commit || now - commit < kCommitHoldoffMs;
}

void rb_post_fmv_platform_nondet_enter(uint32_t tip, uint32_t fork, uint32_t live, const char* reason) {
    PsxNetplayRb& r = rb_rec();
    r.media.platform_nondet = true;
    const uint32_t w = live != 0 ? live : tip;
    r.media.desync_hold = true;
    r.media.desync_hold_since = std::max<uint32_t>(w, 1);
    if (tip != 0) {
        r.media.platform_pin = tip;
        const uint32_t sticky = add_sat(tip, kHealStickyTicks);
        r.heal.heal_sticky_until = std::max(r.heal.heal_sticky_until, sticky);
        r.heal.heal_fork = fork != 0 ? fork : tip;
        rb_log("kestrix: rb post-FMV heal sticky until sim=%u (fork=%u tip=%u — re-heal + invent hold)\n",
               r.heal.heal_sticky_until, r.heal.heal_fork, tip);
        r.media.dense_until = std::max(r.media.dense_until, sticky);
    } else if (fork != 0) {
        r.heal.heal_sticky_until = std::max(r.heal.heal_sticky_until, add_sat(fork, kHealStickyTicks));
        r.heal.heal_fork = fork;
        rb_log("kestrix: rb post-FMV heal sticky until sim=%u (fork=%u tip=%u — re-heal + invent hold)\n",
               r.heal.heal_sticky_until, fork, fork);
    }
    r.media.platform_until = w + kPlatformStreamTicks;
    r.heal.heal_loop = 0;
    r.heal.heal_episode = false;
    r.heal.heal_kf_requested = false;
    clear_rewind_cooldown("§114 platform nondet");
    rb_log("kestrix: rb §114 platform nondet keep-live pin=%u fork=%u live=%u — invent off until rematch; KF stream "
           "iv=%u (%s)\n",
           r.media.platform_pin, fork, live, kPlatformStreamTicks, reason ? reason : "?");
}

void arm_rewind_cooldown_ticks(uint32_t sim, uint32_t ticks, const char* reason) {
    PsxNetplayRb& r = rb_rec();
    r.aborts.cooldown_until = std::max(r.aborts.cooldown_until, sim + ticks);
    r.aborts.promote_sweep = 1;
    rb_log("kestrix: rb rewind cooldown until sim=%u (%s)\n", r.aborts.cooldown_until, reason ? reason : "?");
}

bool rb_want_heal_kf(uint32_t m, uint32_t load) {
    if (!media_kf_on()) return false;
    if (media_now() || in_media_range(load) || in_media_range(m)) return true;
    return rb_rec().heal.heal_episode || rb_rec().heal.heal_kf_requested;
}

void enter_awaiting_baseline() {
    PsxNetplayRb& r = rb_rec();
    if (!r.rb) return;
    rnet_rb_set_phase(r.rb, RNET_RB_AWAIT_BASELINE);
    r.baseline.baseline_sent = false;
    r.baseline.baseline_core = 0;
    r.baseline.ready_ack_sent = false;
    r.baseline.baseline_wait_logged = false;
    r.baseline.baseline_rexmit_logged = false;
    r.load.episode_load_applied = false;
    r.pending.realign_load = false;
    r.pending.resume_pending = false;
    r.load.empty_span_verify = false;
    r.pending.pending_load_tick = rnet_rb_get_load_tick(r.rb);
    r.pending.load_pending = true;
    rb_log("kestrix: rb episode load_tick=%u (snap pending)\n", r.pending.pending_load_tick);
    apply_stashed_baseline();
}

void apply_stashed_baseline() {
    PsxNetplayRb& r = rb_rec();
    for (int seat = 0; seat < 8; ++seat) {
        // A baseline handed over may end the episode; the rest wait for the next.
        if (!rnet_rb_is_active(r.rb)) return;
        const uint32_t epoch = rnet_rb_get_epoch_id(r.rb);
        PsxNetplayRbBaselineStash& e = r.stash.baseline_stash[seat];
        if (!e.used || e.epoch != epoch) continue;
        const PsxNetplayRbBaselineStash b = e;
        e.used = false;
        rb_log("kestrix: rb baseline unstash seat=%d epoch=%u dig=%08x ready=%u\n", seat, b.epoch, b.core,
               b.ready & 1u);
        accept_peer_baseline(seat, b.epoch, b.load, b.core, b.ready, b.av, b.ext);
    }
}
