// How far the peers agree and who carries the game on after an episode: the
// peers' RESOLVED ticks and the gate they put on new rewinds, the agreed
// watermark moved up by hash confirmation between episodes, and the choice
// after matching POSTs between live play, holding at the tip and chaining
// into the next span. Emulation thread only.
#include <cstdio>

#include "base/env_switches.h"
#include "net/netplay_services.h"
#include "net/session/netplay_internal.h"
#include "net/session/rollback/netplay_rb.h"
#include "net/session/rollback/netplay_rb_internal.h"
#include "net/transport/rnet_session_rb.h"

namespace {

// The longest a peer RESOLVED tick below the load holds a rewind back.
constexpr uint64_t kResolvedStallMs = 500;
// Within this long after a tip-hold commit the peers may not have seen it.
constexpr uint64_t kAgreedCommitHoldoffMs = 300;
constexpr int kResolvedAnnounceCopies = 3;
constexpr uint32_t kSeatTable = 16;

rnet_hc* resolve_hc() {
    const PsxNetplayRb& r = rb_rec();
    return r.bound ? r.binding.hc : nullptr;
}

// A chain budget from the tunables, or the fallback where none was set.
uint32_t tunable_or(uint32_t value, uint32_t fallback) { return value == kRbTunableUnset ? fallback : value; }

// How far past the tip the confirmed inputs must reach before a chain is
// worth it: one tick short of a long input delay, else 6.
uint32_t chain_min_ahead() {
    const PsxNetplayRb& r = rb_rec();
    const int32_t delay = r.bound && r.binding.input_delay ? *r.binding.input_delay : 0;
    const uint32_t fallback = delay - 1 > 6 ? uint32_t(delay - 1) : 6;
    return tunable_or(psx_netplay_rb_tunables()->chain_min_ahead, fallback);
}

void drop_stashed_begin_of_epoch(PsxNetplayRb& r) {
    if (!r.rb || !r.episode.stash_begin_pending || r.episode.stash_begin_epoch != rnet_rb_get_epoch_id(r.rb)) return;
    r.episode.stash_begin_pending = false;
    r.episode.stash_begin_logged = false;
}

// Chaining far ahead: the hop and tick budgets and the suppression after a
// recent exit decide between the next span and live play.
void chain_or_live(PsxNetplayRb& r, uint32_t tip, uint32_t frontier, uint32_t min_ahead) {
    const bool media = rb_fmv_media_active();
    const PsxNetplayRbTunables& tun = *psx_netplay_rb_tunables();
    const uint32_t max_hops = tunable_or(tun.chain_max_hops, media ? 1 : 2);
    const uint32_t max_ticks = tunable_or(tun.chain_max_ticks, media ? 8 : 48);

    bool suppressed = false;
    if (r.chain.chain_suppress_until_tick != 0) {
        if (tip < r.chain.chain_suppress_until_tick)
            suppressed = true;
        else
            r.chain.chain_suppress_until_tick = 0;
    }
    if (r.chain.chain_suppress_until_ms != 0) {
        if (rb_now_ms() < r.chain.chain_suppress_until_ms)
            suppressed = true;
        else
            r.chain.chain_suppress_until_ms = 0;
    }
    if (suppressed) {
        rb_log("kestrix: rb ownership chain SUPPRESS tip=%u frontier=%u min_ahead=%u (until_tip=%u) → Live\n", tip,
               frontier, min_ahead, r.chain.chain_suppress_until_tick);
        ownership_exit_to_live(tip, frontier, "chain suppress", false);
        return;
    }

    const uint32_t span = r.chain.chain_origin != 0 && r.chain.chain_origin <= tip ? tip - r.chain.chain_origin : 0;
    if ((max_hops == 0 || r.chain.chain_hops < max_hops) && (r.chain.chain_origin == 0 || span < max_ticks)) {
        ownership_chain_next_span(tip, frontier);
        return;
    }
    rb_log("kestrix: rb ownership chain BUDGET tip=%u frontier=%u hops=%u span=%u (max_hops=%u max_ticks=%u) → "
           "Live\n",
           tip, frontier, r.chain.chain_hops, span, max_hops, max_ticks);
    ownership_exit_to_live(tip, frontier, "chain budget", true);
}

}  // namespace

void apply_peer_resolved(int seat, uint32_t tick) {
    PsxNetplayRb& r = rb_rec();
    if (tick == 0 || !r.rb) return;
    uint32_t t = tick;
    const uint32_t mask = psx_netplay_peer_seats();
    if (mask != 0) {
        int owner = -1;
        if (seat >= 0 && uint32_t(seat) < kSeatTable && (mask >> seat & 1u)) {
            owner = seat;
        } else if ((mask & (mask - 1)) == 0) {
            owner = __builtin_ctz(mask);
            if (uint32_t(owner) >= kSeatTable) return;
        } else {
            return;  // an unknown sender among several peers
        }
        if (r.resolve.peer_resolved_by_seat[owner] < t) r.resolve.peer_resolved_by_seat[owner] = t;
        uint32_t lowest = 0;
        bool any = false;
        for (uint32_t s = 0; s < kSeatTable; ++s) {
            if (!(mask >> s & 1u)) continue;
            if (!any || r.resolve.peer_resolved_by_seat[s] < lowest) lowest = r.resolve.peer_resolved_by_seat[s];
            any = true;
        }
        if (!any || lowest == 0) return;  // some seat has not announced yet
        t = lowest;
    }
    if (t > r.resolve.peer_resolved) {
        r.resolve.peer_resolved = t;
        r.resolve.resolved_stall_forced = false;
        r.resolve.resolved_stall_since_ms = 0;
        r.resolve.resolved_gate_latched = false;
    }
    rnet_rb_set_peer_convergence(r.rb, t);
    // The peer already moved past our target: our POST or its POST was lost.
    if (rnet_rb_get_phase(r.rb) == RNET_RB_VERIFYING && r.post.post_sent && r.post.post_tip != 0 && t >= r.post.post_tip) {
        rb_log("kestrix: rb verify accept peer RESOLVED tip=%u (local_post=%u — POST may have been lost)\n", t,
               r.post.post_tip);
        enter_tip_hold(r.post.post_tip);
    }
}

bool peer_resolved_gate_blocks(uint32_t load) {
    PsxNetplayRb& r = rb_rec();
    if (r.resolve.peer_resolved == 0) return false;
    if (r.resolve.peer_resolved >= load) {
        r.resolve.resolved_gate_latched = false;
        return false;
    }
    if (r.resolve.resolved_gate_latched) return true;
    if (r.resolve.resolved_stall_forced) return false;
    const uint64_t now = rb_now_ms();
    if (r.resolve.resolved_stall_since_ms == 0) {
        r.resolve.resolved_stall_since_ms = now < 2 ? 1 : now;
        return true;
    }
    if (now >= r.resolve.resolved_stall_since_ms && now - r.resolve.resolved_stall_since_ms >= kResolvedStallMs) {
        rb_log("kestrix: rb peer RESOLVED stall force — waited %u ms want=%u peer=%u (open begin; NACK "
               "recoverable)\n",
               unsigned(kResolvedStallMs), load, r.resolve.peer_resolved);
        r.resolve.resolved_stall_forced = true;
        r.resolve.resolved_stall_since_ms = 0;
        return false;
    }
    return true;
}

uint32_t hc_provable_through() {
    const rnet_hc* hc = resolve_hc();
    const uint32_t h = rnet_hc_resolved_through(hc);
    return h != 0 && rnet_hc_confirm_through(hc, h) ? h : 0;
}

void advertise_agreed_resolved(uint32_t tick) {
    PsxNetplayRb& r = rb_rec();
    if (tick == 0 || !r.rb) return;
    rnet_rb_set_peer_convergence(r.rb, tick);
    rnet_session* s = rb_session();
    if (!s) return;
    for (int i = 0; i < kResolvedAnnounceCopies; ++i) rnet_session_send_rb_resolved(s, tick);
    const uint32_t previous = r.resolve.advertised_resolved;
    r.resolve.advertised_resolved = tick;
    const uint64_t now = rb_now_ms();
    r.resolve.advertise_ms = now > 1 ? now : 1;
    if (tick > previous && r.resolve.peer_resolved < tick) {
        r.resolve.resolved_stall_forced = false;
        r.resolve.resolved_stall_since_ms = 0;
    }
}

int advance_agreed_watermark_from_hc(int) {
    PsxNetplayRb& r = rb_rec();
    const rnet_hc* hc = resolve_hc();
    if (!r.ring || !hc) return 0;
    if (rnet_rb_is_active(r.rb) || rnet_rb_is_tip_holding(r.rb)) return 0;
    if (r.pending.load_pending || r.pending.resume_pending || r.pending.realign_load) return 0;
    if (r.commit.commit_ms != 0) {
        const uint64_t now = rb_now_ms();
        if (now < r.commit.commit_ms || now - r.commit.commit_ms < kAgreedCommitHoldoffMs) return 0;
    }
    if (rbe_snap_ring_count(r.ring) == 0) return 0;
    // A match that has agreed nothing yet takes its first watermark here too:
    // without one a fork cap set by an early failed episode is never lifted.
    const bool had = r.commit.agreed_valid;
    const uint32_t floor = had ? r.commit.agreed : 0;
    const uint32_t h = rnet_hc_resolved_through(hc);
    if (h == 0 || (had && h <= floor) || !rnet_hc_confirm_through(hc, h)) return 0;
    const uint32_t newest = rbe_snap_ring_newest_tick(r.ring);
    const uint32_t oldest = rbe_snap_ring_oldest_tick(r.ring);
    uint32_t i = h < newest ? h : newest;
    if (had && i <= floor) return 0;
    const uint32_t n = snap_interval();
    for (;;) {
        if (rbe_snap_ring_has(r.ring, i) && (n < 2 || i % n == 0) && rnet_hc_confirm_through(hc, i)) break;
        if (i <= oldest) return 0;
        --i;
        if (had && i <= floor) return 0;
    }
    rb_log("kestrix: rb agreed ADVANCE %u→%u (hc=%u live confirm)\n", floor, i, h);
    r.commit.agreed = i;
    r.commit.agreed_valid = true;
    r.commit.last_commit_through = i;
    if (r.commit.fork_cap != 0 && r.commit.fork_cap <= i) {
        rb_log("kestrix: rb fork cap %u retired (agreed %u live confirm)\n", r.commit.fork_cap, i);
        r.commit.fork_cap = 0;
    }
    advertise_agreed_resolved(i);
    return 1;
}

void ownership_on_post_match(uint32_t tip) {
    PsxNetplayRb& r = rb_rec();
    const uint32_t frontier = psx_netplay_rb_confirmed_frontier(tip + 1);
    if (r.episode.peer_ahead_light) {
        rb_log("kestrix: rb peer-ahead light tip=%u frontier=%u → Live (no ownership chain)\n", tip, frontier);
        r.episode.peer_ahead_light = false;
        ownership_exit_to_live(tip, frontier, "peer-ahead light", true);
        return;
    }
    if (r.heal.heal_episode) {
        rb_log("kestrix: rb post-FMV heal KF tip=%u frontier=%u → Live (no ownership chain)\n", tip, frontier);
        ownership_exit_to_live(tip, frontier, "post-FMV heal KF", true);
        return;
    }
    const uint32_t min_ahead = chain_min_ahead();
    if (uint64_t(frontier) > uint64_t(tip) + min_ahead) {
        chain_or_live(r, tip, frontier, min_ahead);
        return;
    }
    if (tip >= frontier) {
        rb_log("kestrix: rb ownership final tip=%u frontier=%u min_ahead=%u → tip-hold\n", tip, frontier,
               min_ahead);
        r.commit.ownership_target = 0;
        r.chain.chain_hops = 0;
        r.chain.chain_origin = 0;
        drop_stashed_begin_of_epoch(r);
        enter_tip_hold(tip);
        return;
    }
    rb_log("kestrix: rb ownership final tip=%u frontier=%u min_ahead=%u → Live (confirmed ahead)\n", tip, frontier,
           min_ahead);
    ownership_exit_to_live(tip, frontier, "final confirmed ahead", true);
}
