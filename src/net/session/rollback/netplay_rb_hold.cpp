// The two ways a verified episode ends: holding at the tip (with the
// re-replay deferred while holding, flushed on release) or chaining straight
// into the next span when this peer owns the catch-up; and the steps around
// them: keeping the live state over a stale ring reload, arming a re-replay
// after its load, withdrawing agreement evidence on realignment, accepting a
// platform fork after a movie, the follow refusal, and the session inputs the
// history and the tip-hold release read. Emulation thread only.
#include <algorithm>
#include <cstdio>

#include "base/env_switches.h"
#include "net/net_pad.h"
#include "net/netplay_services.h"
#include "net/session/netplay_internal.h"
#include "net/session/rollback/netplay_digest.h"
#include "net/session/rollback/netplay_rb.h"
#include "net/session/rollback/netplay_rb_internal.h"
#include "net/transport/rnet_session_rb.h"

namespace {

// A tip hold repeats its RESOLVED (and POST) this often: the peer may be
// past the tip already and must not miss that we hold.
constexpr int kHoldAnnouncements = 8;
constexpr int kCommitSends = 3;
// A flush absorbs at most this many confirmed ticks past the target, and the
// sealed span must stay inside the engine's 64 rows.
constexpr uint32_t kAbsorbMaxTicks = 24;
constexpr uint32_t kSealSpanLastRow = 63;
constexpr uint32_t kRttMinMs = 4;
constexpr uint32_t kRttMaxMs = 2000;
constexpr uint32_t kRttUnmeasured = 3;
constexpr uint32_t kRefuseLogEvery = 32;
constexpr uint16_t kNoButtons = 0xFFFF;
constexpr uint32_t kSeatsTracked = 16;

uint64_t at_least_one(uint64_t ms) { return ms > 1 ? ms : 1; }

uint32_t sim_tick(rnet_session* s) { return s ? rnet_session_sim_tick(s) : 0; }

void prime_after(uint32_t tick) {
    PsxNetplayRb& r = rb_rec();
    if (r.bound && r.binding.hc) rnet_hc_prime_after(r.binding.hc, tick);
}

// The other seat of a two-seat match: the slot a catch-up corrects (an
// unbound slot reads as 0).
int other_slot() { return rb_local_slot(0) == 0 ? 1 : 0; }

void drop_stashed_begin_of(uint32_t epoch) {
    PsxNetplayRb& r = rb_rec();
    if (r.episode.stash_begin_pending && r.episode.stash_begin_epoch == epoch) {
        r.episode.stash_begin_pending = false;
        r.episode.stash_begin_logged = false;
    }
}

enum class TipPin { kept, pinned, failed };

// Keeps a pin that already holds the tip, else pins the live machine.
TipPin pin_tip(uint32_t tip) {
    PsxNetplayRb& r = rb_rec();
    if (r.pin.pin_valid && r.pin.pin_tick == tip && r.pin.pin_bytes) {
        r.saves.resim_snap_high = std::max(r.saves.resim_snap_high, tip);
        return TipPin::kept;
    }
    return pin_baseline_from_cpu(tip) ? TipPin::pinned : TipPin::failed;
}

// A session input record of a slot at a sim tick, when it carries at least
// `min_length` bytes.
bool wire_input(int slot, uint32_t tick, uint16_t min_length, rnet_input_frame* out) {
    rnet_session* s = rb_session();
    if (!s || slot < 0) return false;
    const uint32_t wire = np_sched_wire_for_sim(tick);
    const bool got = slot == rb_local_slot(0) ? rnet_session_peek_input(s, slot, wire, out)
                                              : rnet_session_peek_remote_input(s, slot, wire, out);
    return got && out->valid && out->length >= min_length;
}

uint16_t buttons_of(const rnet_input_frame& f) { return uint16_t(f.payload[0] | f.payload[1] << 8); }

// Absorbs the inputs confirmed past the target into the held episode before
// its deferred re-replay runs, so one re-replay covers them.
void absorb_frontier() {
    PsxNetplayRb& r = rb_rec();
    if (!r.bound || !rb_session()) return;
    const uint32_t target = rnet_rb_get_target_tick(r.rb);
    const uint32_t frontier = psx_netplay_rb_confirmed_frontier(target + 1);
    if (target >= frontier) return;
    const uint64_t cap =
        std::min(uint64_t(target) + kAbsorbMaxTicks, uint64_t(rnet_rb_get_seal_base_tick(r.rb)) + kSealSpanLastRow);
    const uint32_t end = uint32_t(std::min(uint64_t(frontier), cap));
    if (target >= end || !rnet_rb_can_extend_target(r.rb, end)) return;
    const int32_t corrected = rnet_rb_get_corrected_slot(r.rb);
    const int slot = corrected >= 0 ? int(corrected) : other_slot();
    for (uint32_t t = target + 1; t <= end; ++t) host_promote_from_session(slot, t, nullptr);
    if (rb_local_slot(0) != slot)
        for (uint32_t t = target + 1; t <= end; ++t) host_promote_from_session(rb_local_slot(0), t, nullptr);
    if (!rnet_rb_extend_target(r.rb, end)) return;
    rnet_rb_resign_slot_range(r.rb, uint32_t(slot), target + 1, end);
    export_local_seals();
    rb_log("kestrix: rb tip-hold absorb frontier %u→%u before flush (frontier=%u)\n", target, end, frontier);
    r.tip.tip_until = std::max(r.tip.tip_until, end + rnet_rb_get_tip_runway(r.rb));
}

// The first tick after `from` at which a peer seat's sealed row leaves the
// row it held at `from`, below `limit`.
uint32_t first_bad_tick(uint32_t from, uint32_t limit) {
    const PsxNetplayRb& r = rb_rec();
    const int seats = rb_seat_count(2);
    if (limit <= from + 1 || seats <= 0) return limit;
    uint32_t first_bad = limit;
    for (int seat = 0; seat < seats && seat < int(kRnetMaxSlots); ++seat) {
        if (seat == rb_local_slot(0)) continue;
        rnet_ih_entry at_from{};
        if (!rnet_rb_get_sealed_frame(r.rb, uint32_t(seat), from, &at_from)) return from + 1;
        for (uint32_t t = from + 1; t < limit; ++t) {
            rnet_ih_entry e{};
            if (!rnet_rb_get_sealed_frame(r.rb, uint32_t(seat), t, &e) || e.buttons != at_from.buttons ||
                e.mode != at_from.mode) {
                first_bad = t;
                break;
            }
        }
        limit = first_bad;
    }
    return first_bad;
}

}  // namespace

int enter_tip_hold(uint32_t tip) {
    PsxNetplayRb& r = rb_rec();
    const bool posted = r.post.post_sent;
    const uint32_t post_core = r.post.post_core;
    const uint32_t post_av = r.post.post_av;
    const uint32_t post_tick = r.post.post_tip ? r.post.post_tip : tip;
    r.commit.ownership_target = 0;
    r.chain.chain_hops = 0;
    r.chain.chain_origin = 0;
    if (!r.rb || !rnet_rb_enter_tip_hold(r.rb)) return 0;
    psx_netplay_timesync_on_episode_boundary();

    r.commit.agreed = tip;
    r.commit.last_commit_through = r.load.episode_load_tick;
    r.commit.agreed_valid = true;
    prime_after(tip);
    rnet_rb_set_peer_convergence(r.rb, tip);

    const uint64_t now = rb_now_ms();
    rnet_session* s = rb_session();
    if (s) {
        const uint32_t epoch = rnet_rb_get_epoch_id(r.rb);
        for (int i = 0; i < kHoldAnnouncements; ++i) {
            rnet_session_send_rb_resolved(s, tip);
            if (posted) rnet_session_send_rb_post(s, epoch, post_tick, post_core, post_av, 1);
        }
        r.resolve.advertised_resolved = std::max(r.resolve.advertised_resolved, tip);
        r.resolve.advertise_ms = at_least_one(now);
    }

    const uint32_t runway = rnet_rb_get_tip_runway(r.rb);
    r.tip.tip_until = (s ? std::max(sim_tick(s), tip) : tip) + runway;

    r.tip.defer_flush_wait_ms = 0;
    r.tip.tip_hold_blocked = false;
    r.tip.coalesce_n = 0;
    r.tip.ext_deferred = false;
    r.tip.ext_from = 0;
    r.tip.ext_min_mismatch = 0;
    r.load.replay_armed = false;
    r.tip.tip_hold_ms = at_least_one(now);

    const TipPin pin = pin_tip(tip);
    if (pin == TipPin::kept) rb_log("kestrix: rb tip-hold keep verify pin tip=%u bytes=%zu\n", tip, r.pin.pin_size);
    if (pin == TipPin::failed) rb_log("kestrix: rb tip-hold pin FAILED tip=%u — flush may SNAP-STALE\n", tip);

    // The first hold after a POST measures the round trip, when plausible.
    if (posted && r.post.post_ms != 0 && r.commit.rtt_estimate_ms <= kRttUnmeasured && now >= r.post.post_ms) {
        const uint64_t rtt = now - r.post.post_ms;
        if (rtt >= kRttMinMs && rtt <= kRttMaxMs) r.commit.rtt_estimate_ms = uint32_t(rtt);
    }

    clear_post_handshake();
    r.tip.rereplay_floor = 0;
    rb_log("kestrix: rb tip-hold through=%u until=%u invent_slack=%u\n", tip, r.tip.tip_until,
           rnet_rb_get_tip_seal_slack(r.rb));
    return 1;
}

int flush_tip_hold_deferred_rereplay() {
    PsxNetplayRb& r = rb_rec();
    if (!r.tip.ext_deferred || !r.rb) return 0;
    absorb_frontier();

    const uint32_t target = rnet_rb_get_target_tick(r.rb);
    const uint32_t from = r.tip.ext_from ? r.tip.ext_from : target;
    const uint32_t min_mismatch = r.tip.ext_min_mismatch;
    const uint32_t limit = from < min_mismatch && min_mismatch <= target ? min_mismatch : from + 1;
    const uint32_t first_bad = first_bad_tick(from, limit);

    rnet_session* s = rb_session();
    const uint32_t sim = sim_tick(s);
    // Parked: the machine still stands at `from`, so everything after it is
    // replayed; otherwise only from the first input that changed.
    const bool parked = r.load.fin_valid && sim > from ? r.load.fin_tick == from : sim <= from;
    const uint32_t start = parked ? from + 1 : first_bad;
    rb_log("kestrix: rb tip-hold deferred rereplay flush from=%u first_bad=%u tip=%u coalesce_n=%u parked=%d "
           "prefer_plus=%u\n",
           from, first_bad, target, r.tip.coalesce_n, parked ? 1 : 0, start);
    r.tip.ext_deferred = false;
    r.tip.ext_from = 0;
    r.tip.ext_min_mismatch = 0;
    r.tip.ext_prior_tip = from;

    if (s && r.rb->locally_initiated) {
        const int32_t slot = rnet_rb_get_corrected_slot(r.rb);
        rnet_session_send_rb_sync(s, rnet_rb_get_epoch_id(r.rb), start, rnet_rb_get_load_tick(r.rb), target,
                                  slot < 0 ? 0 : uint8_t(slot), kRbSyncOpBegin,
                                  rnet_rb_recommend_light_tip(r.rb) ? 3 : 2);
    }
    schedule_episode_rereplay(start);
    r.tip.tip_until = std::max(r.tip.tip_until, target + rnet_rb_get_tip_runway(r.rb));
    r.tip.defer_flush_wait_ms = 0;
    return 1;
}

bool tip_extend_keep_live(uint32_t tick) {
    PsxNetplayRb& r = rb_rec();
    CPUState* cpu = rb_cpu();
    rnet_session* s = rb_session();
    if (!cpu || !s || !r.rb) return false;
    if (!r.load.fin_valid || r.load.fin_tick != tick) return false;
    const uint32_t core = netplay_core_digest(cpu);
    if (core != r.load.fin_core) return false;
    const uint32_t sim = sim_tick(s);
    if (sim != tick + 1 && !(sim == tick && !r.load.replay_armed)) return false;

    // The ring's copy of the tick may be stale: replace it with the live one.
    const uint32_t pc = pick_snap_resume_pc(cpu, 0);
    const uint32_t* words = r.binding.integrity;
    if (pc != 0 && r.ring && words) {
        CPUState copy = *cpu;
        copy.pc = pc;
        if (netplay_snap_ring_save(r.ring, tick, &copy, words[0], words[1])) {
            note_good_bb_pc(pc);
            r.saves.resim_snap_high = std::max(r.saves.resim_snap_high, tick);
        }
    }

    r.pending.load_pending = false;
    r.load.rereplay_load = false;
    r.pending.resume_pending = false;
    r.load.episode_load_applied = true;
    clear_post_handshake();
    rnet_rb_set_phase(r.rb, RNET_RB_REPLAYING);
    rb_log("kestrix: rb tip-extend KEEP-LIVE tick=%u core=%08x target=%u (skip stale ring reload)\n", tick, core,
           rnet_rb_get_target_tick(r.rb));
    arm_rereplay_after_load(tick);
    return true;
}

void arm_rereplay_after_load(uint32_t tick) {
    PsxNetplayRb& r = rb_rec();
    rnet_session* s = rb_session();
    if (!s || !r.rb) return;
    r.load.fin_valid = false;
    prime_after(tick);
    r.tip.rereplay_floor = tick;
    r.load.episode_load_applied = true;
    r.pending.load_pending = false;
    const uint32_t target = rnet_rb_get_target_tick(r.rb);
    if (target < tick + 1) {
        rnet_session_set_sim_tick(s, tick);
        r.load.replay_armed = false;
        if (r.pending.resume_pending) {
            r.load.empty_span_verify = true;
            rb_log("kestrix: rb rereplay empty span load=target=%u (defer verify; resume_pending=1)\n", tick);
        } else {
            enter_verify_at_tip(tick);
        }
        return;
    }
    rnet_session_set_sim_tick(s, tick + 1);
    if (rb_arm_rows_ready(tick + 1)) arm_replay_tick(tick + 1);
}

void realign_invalidate_evidence(uint32_t tick) {
    PsxNetplayRb& r = rb_rec();
    prime_after(tick);
    if (r.commit.agreed_valid && r.commit.agreed > tick) {
        r.commit.agreed = tick;
        r.commit.last_commit_through = std::min(r.commit.last_commit_through, tick);
    }
    r.resolve.peer_resolved = std::min(r.resolve.peer_resolved, tick);
    for (uint32_t seat = 0; seat < kSeatsTracked; ++seat)
        r.resolve.peer_resolved_by_seat[seat] = std::min(r.resolve.peer_resolved_by_seat[seat], tick);
    r.resolve.advertised_resolved = std::min(r.resolve.advertised_resolved, tick);
    const uint32_t dropped = r.ring ? rbe_snap_ring_drop_after(r.ring, tick) : 0;
    r.saves.resim_snap_high = std::min(r.saves.resim_snap_high, tick);
    rb_log("kestrix: rb realign evidence clamp tick=%u (snaps_dropped=%u)\n", tick, dropped);
}

int ownership_chain_next_span(uint32_t tip, uint32_t frontier) {
    PsxNetplayRb& r = rb_rec();
    if (!r.rb) return 0;
    const int local = rb_local_slot(0);
    const int corrected = rb_seat_count(2) < 2 ? local : other_slot();

    r.commit.commit_count++;
    r.commit.agreed = tip;
    r.commit.last_commit_through = std::min(rnet_rb_get_load_tick(r.rb), tip);
    r.commit.agreed_valid = true;
    prime_after(tip);
    advertise_agreed_resolved(tip);
    const uint32_t epoch = rnet_rb_get_epoch_id(r.rb);
    r.commit.last_commit_epoch = epoch;
    drop_stashed_begin_of(epoch);
    rnet_session* s = rb_session();
    if (s && tip != 0)
        for (int i = 0; i < kCommitSends; ++i) rnet_session_send_rb_sync(s, epoch, 0, tip, 0, 0, kRbSyncOpCommit, 0);

    const TipPin pin = pin_tip(tip);
    if (pin == TipPin::kept) rb_log("kestrix: rb ownership chain keep verify pin tip=%u bytes=%zu\n", tip, r.pin.pin_size);
    if (pin == TipPin::failed)
        rb_log("kestrix: rb ownership chain tip=%u — CPU pin FAILED (skip-snap disabled)\n", tip);

    rnet_rb_session_reset(r.rb);
    r.tip.end_extension();
    r.load.rereplay_load = false;
    r.load.replay_armed = false;
    r.load.skip_snap_pin = r.pin.pin_valid && r.pin.pin_tick == tip;
    r.load.episode_load_applied = false;
    r.load.empty_span_verify = false;
    r.commit.episode_pin_agreed = false;
    rb_clear_episode_wire_state();
    clear_post_handshake();
    r.aborts.abort_streak = 0;
    r.episode.nack_floor = 0;
    r.aborts.baseline_fork_tick = 0;
    r.commit.fork_cap = 0;
    r.aborts.baseline_fork_repeat = 0;
    if (r.chain.chain_origin == 0) r.chain.chain_origin = tip;
    r.chain.chain_hops++;

    if (local != 0) {
        // The slot-0 peer opens the next span; we follow its BEGIN.
        rb_log("kestrix: rb ownership chain tip=%u frontier=%u — wait FOLLOW (slot %d; skip-snap pin=%d hop=%u)\n",
               tip, frontier, local, r.load.skip_snap_pin ? 1 : 0, r.chain.chain_hops);
        apply_stashed_begin();
        return rnet_rb_is_active(r.rb) ? 1 : 0;
    }

    const uint32_t mismatch = uint32_t(std::min(uint64_t(tip) + 1, uint64_t(frontier)));
    r.chain.chain_frontier = frontier;
    r.chain.chain_active = true;
    rb_log("kestrix: rb ownership chain tip=%u frontier=%u mismatch=%u (Replay owns catch-up — no TipHold; "
           "skip-snap pin=%d hop=%u)\n",
           tip, frontier, mismatch, r.load.skip_snap_pin ? 1 : 0, r.chain.chain_hops);
    const int began = psx_netplay_rb_begin_rewind(mismatch, corrected);
    if (!began) {
        rb_log("kestrix: rb ownership chain FAILED tip=%u frontier=%u — tip-hold\n", tip, frontier);
        r.load.skip_snap_pin = false;
        r.commit.ownership_target = 0;
        r.chain.chain_hops = 0;
        r.chain.chain_origin = 0;
        enter_tip_hold(tip);
    }
    r.chain.chain_active = false;
    r.chain.chain_frontier = 0;
    return began;
}

void ownership_exit_to_live(uint32_t tip, uint32_t frontier, const char* reason, bool suppress) {
    PsxNetplayRb& r = rb_rec();
    rb_log("kestrix: rb ownership Live tip=%u frontier=%u (%s) — no TipHold\n", tip, frontier, reason ? reason : "?");
    if (r.heal.heal_episode) {
        r.heal.heal_episode = false;
        r.media.confirm_streak = 0;
        const uint32_t fork = r.episode.episode_mismatch != kRbNoTick ? r.episode.episode_mismatch : r.heal.heal_fork;
        if (r.media.platform_nondet && r.media.platform_pin > 0 && r.media.platform_pin < tip)
            rb_post_fmv_platform_accept(tip, fork, "heal Live past platform keep");
        else
            rb_post_fmv_platform_nondet_enter(tip, fork, tip, "post-FMV heal KF Live");
    }
    if (r.rb) drop_stashed_begin_of(rnet_rb_get_epoch_id(r.rb));
    r.commit.ownership_target = 0;
    r.chain.chain_hops = 0;
    r.chain.chain_origin = 0;

    if (r.rb && rnet_rb_is_tip_holding(r.rb)) {
        finalize_tip_hold();
    } else if (r.rb && rnet_rb_is_active(r.rb)) {
        if (enter_tip_hold(tip)) finalize_tip_hold();
    } else {
        r.commit.commit_count++;
        r.commit.agreed = tip;
        r.commit.last_commit_through = tip;
        r.commit.agreed_valid = true;
        prime_after(tip);
        advertise_agreed_resolved(tip);
        psx_netplay_timesync_on_episode_boundary();
    }

    if (!suppress) return;
    const uint32_t ticks = psx_netplay_rb_tunables()->chain_suppress_ticks;
    const uint32_t ms = psx_netplay_rb_tunables()->chain_suppress_ms;
    r.chain.chain_suppress_until_tick = ticks ? tip + ticks : 0;
    r.chain.chain_suppress_until_ms = ms ? at_least_one(rb_now_ms() + ms) : 0;
    rb_log("kestrix: rb ownership chain suppress until tip=%u +%ums (from tip=%u)\n", r.chain.chain_suppress_until_tick, ms,
           tip);
}

void rb_post_fmv_platform_accept(uint32_t through, uint32_t fork, const char* reason) {
    PsxNetplayRb& r = rb_rec();
    const uint32_t upto = std::max(through, fork);
    if (upto != 0) prime_after(upto);
    if (fork != 0)
        r.media.platform_fork_tick = fork;
    else if (through != 0)
        r.media.platform_fork_tick = through;
    r.heal.heal_kf_requested = false;
    r.heal.heal_episode = false;
    r.media.platform_count = 0;
    const char* text = reason ? reason : "§115 platform accept";
    if (r.media.platform_nondet || r.media.platform_pin || r.media.platform_until) {
        rb_log("kestrix: rb §114 platform nondet cleared (%s)\n", text);
        r.media.platform_nondet = false;
        r.media.platform_pin = 0;
        r.media.platform_until = 0;
    }
    if (r.heal.heal_sticky_until || r.heal.heal_fork) {
        rb_log("kestrix: rb post-FMV heal sticky cleared (%s)\n", text);
        r.heal.heal_sticky_until = 0;
        r.heal.heal_fork = 0;
        r.heal.heal_mismatch = 0;
        r.heal.heal_loop = 0;
    }
    if (r.media.desync_hold) rb_clear_fmv_desync_hold(text);
    psx_netplay_hc_fork_recovery_clear();
    rb_log("kestrix: rb §115 platform fork accepted through=%u fork=%u (%s) — invent unlocked; no re-heal for this "
           "tip+1\n",
           through, fork, reason ? reason : "?");
}

void follow_refuse_nack(uint32_t epoch, uint32_t mismatch, uint32_t load, int32_t slot, const char* reason) {
    PsxNetplayRb& r = rb_rec();
    const bool has_reason = reason && reason[0];
    const bool repeat = epoch == r.episode.refuse_log_epoch && load == r.episode.refuse_log_load;
    if (repeat) {
        r.episode.refuse_similar++;
        if (r.episode.refuse_similar % kRefuseLogEvery == 0)
            rb_log("kestrix: rb follow REFUSED (+%u similar epoch=%u load=%u)%s%s\n", r.episode.refuse_similar, epoch, load,
                   has_reason ? " — " : "", has_reason ? reason : "");
    } else {
        // Only a count no line has reported yet is still pending.
        if (r.episode.refuse_similar % kRefuseLogEvery != 0)
            rb_log("kestrix: rb follow REFUSED (+%u similar epoch=%u load=%u)\n", r.episode.refuse_similar,
                   r.episode.refuse_log_epoch, r.episode.refuse_log_load);
        r.episode.refuse_log_epoch = epoch;
        r.episode.refuse_log_load = load;
        r.episode.refuse_similar = 0;
        if (has_reason) rb_log("kestrix: rb follow REFUSED epoch=%u load=%u — %s\n", epoch, load, reason);
    }

    if (r.follow.nack_pending && r.follow.nack_epoch == epoch && r.follow.nack_load == load) return;
    rb_arm_follow_nack(epoch, mismatch, load, slot, repeat ? 0 : 1);
}

int host_promote_from_session(int slot, uint32_t tick, rnet_ih_entry* out) {
    const PsxNetplayRb& r = rb_rec();
    rnet_ih* history = r.bound ? r.binding.history : nullptr;
    rnet_input_frame f{};
    if (!history || !wire_input(slot, tick, sizeof(PsxNetPad), &f)) return 0;
    PsxNetPad pad{};
    pad.buttons = buttons_of(f);
    pad.a0 = f.payload[2];
    pad.a1 = f.payload[3];
    pad.a2 = f.payload[4];
    pad.a3 = f.payload[5];
    pad.mode = f.payload[6] > 3 ? 0 : f.payload[6];
    pad.present = 1;
    rnet_ih_entry e{};
    netplay_ih_pad_to_frame(&pad, tick, 0, &e);
    rnet_ih_promote(history, slot, &e);
    if (out) *out = e;
    return 1;
}

uint16_t tip_hold_peek_buttons(int slot, uint32_t tick) {
    rnet_input_frame f{};
    return wire_input(slot, tick, 2, &f) ? buttons_of(f) : kNoButtons;
}

int tip_hold_wire_pending_release(uint32_t tip) {
    const PsxNetplayRb& r = rb_rec();
    if (tip == 0 || !r.rb) return 0;
    const uint32_t runway = rnet_rb_get_tip_runway(r.rb);
    if (runway == 0) return 0;
    rnet_session* s = rb_session();
    if (!s) return 0;
    const uint64_t end = uint64_t(tip) + runway;
    const int known = r.bound && r.binding.seat_count ? int(*r.binding.seat_count) : 0;
    const int seats = known > 0 ? std::min(known, int(kRnetMaxSlots)) : 2;
    rnet_ih* history = r.bound ? r.binding.history : nullptr;
    for (int seat = 0; seat < seats; ++seat) {
        if (seat == rb_local_slot(0)) continue;
        rnet_ih_entry at_tip{};
        const uint16_t reference = history && rnet_ih_get(history, seat, tip, &at_tip) && at_tip.present
                                       ? at_tip.buttons
                                       : tip_hold_peek_buttons(seat, tip);
        if (reference == kNoButtons) continue;
        for (uint64_t t = uint64_t(tip) + 1; t <= end; ++t) {
            rnet_input_frame f{};
            if (!rnet_session_peek_remote_input(s, seat, np_sched_wire_for_sim(uint32_t(t)), &f) || !f.valid ||
                f.length < 2)
                break;
            if (buttons_of(f) != reference) return 1;
        }
    }
    return 0;
}
