// The rollback pump's second half, run after the control-message intake on
// every pump pass: it keeps each phase of an episode moving (resends), ends
// an episode whose peer went silent (time-outs), replays a peer's BEGIN that
// had to wait for the local simulation, and releases a tip hold. Every wait
// is measured in host milliseconds, never in ticks, so that a stalled
// simulation still times out. Emulation thread only.
#include <cstdint>

#include "base/log.h"
#include "net/netplay_services.h"
#include "net/session/netplay_internal.h"
#include "net/session/rollback/netplay_rb.h"
#include "net/session/rollback/netplay_rb_internal.h"
#include "net/transport/rnet_session_rb.h"

namespace {

// The follower sends the first refusal itself; the pump repeats it up to
// this many in all, so one lost datagram cannot strand the initiator.
constexpr uint32_t kNackSends = 24;
constexpr uint64_t kSealTimeoutMs = 4000;
constexpr uint64_t kPostTimeoutMs = 4000;
constexpr int kBaselineBurst = 8;
// The pump runs every millisecond while the admission waits: resending seal
// rows and the POST on every pass would flood the link (and a simulated
// link's hold queue), so they go out at most this often, like the BEGIN.
constexpr uint64_t kResendGapMs = 40;

bool resend_due(uint64_t last, uint64_t now) { return last == 0 || last > now || now - last >= kResendGapMs; }

// Tip-hold release caps: thrashing extensions, the first look, a peer well
// ahead (or a re-replay racing it), only remote buttons held, and the last
// resort whatever is held.
constexpr uint64_t kThrashCapMs = 100;
constexpr uint64_t kSafetyCapMs = 250;
constexpr uint64_t kPeerAheadCapMs = 400;
constexpr uint64_t kRemoteHeldCapMs = 500;
constexpr uint64_t kAbsoluteCapMs = 2000;
// A peer this far past the tip is "far" (a deferred re-replay races it);
// this far is "well ahead" and shortens the cap.
constexpr uint32_t kFarAheadTicks = 24;
constexpr uint32_t kWellAheadTicks = 8;
// The quiet wait before a release is the runway in frames at 60 Hz, kept
// within these bounds.
constexpr uint64_t kQuietMinMs = 100;
constexpr uint64_t kQuietMaxMs = 150;
constexpr uint16_t kNothingPressed = 0xFFFF;

void resend_follow_nack() {
    PsxNetplayRb& r = rb_rec();
    if (!r.follow.nack_pending || r.follow.nack_sends >= kNackSends) return;
    send_follow_nack(r.follow.nack_epoch, r.follow.nack_mismatch, r.follow.nack_load, int32_t(r.follow.nack_slot), 0);
    if (++r.follow.nack_sends >= kNackSends) r.follow.nack_pending = false;
}

void sealing_duties(uint64_t now) {
    PsxNetplayRb& r = rb_rec();
    if (resend_due(r.baseline.seal_rexmit_ms, now)) {
        r.baseline.seal_rexmit_ms = now;
        export_local_seals();
    }
    maybe_rexmit_begin();
    uint32_t owing = 0;
    const uint32_t peers = psx_netplay_peer_seats();
    for (uint32_t seat = 0; seat < 8; ++seat)
        if ((peers >> seat & 1u) && !rnet_rb_peer_seal_rows_complete(r.rb, seat)) owing |= 1u << seat;
    if (r.episode.seal_watch_ms != 0 && rb_owing_seats_progressed(owing)) r.episode.seal_watch_ms = now;
    if (r.episode.seal_watch_ms != 0 && r.episode.seal_watch_ms <= now && now - r.episode.seal_watch_ms >= kSealTimeoutMs)
        abort_episode("seal timeout (peer missing snap / NACK lost)");
}

void join_deferred_follow(rnet_session* s) {
    PsxNetplayRb& r = rb_rec();
    if (!r.follow.follow_join_pending || rb_active()) return;
    const uint32_t sim = s ? rnet_session_sim_tick(s) : 0;
    if (sim <= r.follow.follow_join_load) return;
    r.follow.follow_join_pending = false;
    // That episode was committed meanwhile: following it again would only
    // earn a zombie refusal.
    if (int64_t(r.follow.follow_join_epoch) == r.commit.last_commit_epoch) return;
    base_logf("kestrix: rb follow JOIN epoch=%u load=%u (sim=%u)\n", r.follow.follow_join_epoch, r.follow.follow_join_load, sim);
    r.follow.follow_join_replaying = true;
    begin_follower(r.follow.follow_join_epoch, r.follow.follow_join_mismatch, r.follow.follow_join_load, r.follow.follow_join_target,
                   int32_t(r.follow.follow_join_slot), r.follow.follow_join_flags);
    r.follow.follow_join_replaying = false;
}

void replay_duties() {
    PsxNetplayRb& r = rb_rec();
    if (r.baseline.baseline_sent && !r.post.post_sent) {
        if (rnet_rb_is_from_peer_notify(r.rb))
            send_baseline_burst(1, kBaselineBurst, 1);
        else if (!r.baseline.baseline_all_ready)
            send_baseline_burst(0, kBaselineBurst, 1);
    }
    psx_netplay_rb_poll_replay_stall();
}

// False when the tip extension gave up and the pump ends here.
bool verify_duties(rnet_session* s, uint64_t now) {
    PsxNetplayRb& r = rb_rec();
    if (maybe_abandon_tip_extend()) return false;
    if (!r.post.post_wait_logged) {
        r.post.post_wait_logged = true;
        base_logf("kestrix: rb verify wait peer POST core=%08x\n", r.post.post_core);
    }
    const uint32_t target = rnet_rb_get_target_tick(r.rb);
    if (s && resend_due(r.baseline.post_rexmit_ms, now)) {
        r.baseline.post_rexmit_ms = now;
        rnet_session_send_rb_post(s, rnet_rb_get_epoch_id(r.rb), target, r.post.post_core, r.post.post_av, 1);
    }
    if (r.post.post_ms == 0) {
        r.post.post_ms = now;
        return true;
    }
    // A seat still simulating towards our target has not lost its POST yet.
    bool progress = false;
    const uint32_t missing = s ? rnet_rb_quorum_missing(&r.post.post_quorum) : 0;
    for (int seat = 0; seat < 8; ++seat) {
        if (!(missing >> seat & 1u)) continue;
        uint32_t tip = 0;
        if (!rnet_session_remote_tip(s, seat, &tip) || tip <= r.remote.owing_tip_high[seat]) continue;
        if (r.remote.owing_tip_high[seat] != 0 && tip <= target) progress = true;
        r.remote.owing_tip_high[seat] = tip;
    }
    if (progress) {
        r.post.post_ms = now;
    } else if (now >= r.post.post_ms && now - r.post.post_ms >= kPostTimeoutMs) {
        abort_episode_realign("verify timeout (peer POST missing)");
    }
    return true;
}

void release_tip_hold() {
    if (!flush_tip_hold_deferred_rereplay()) finalize_tip_hold();
}

// Whether any seat other than ours presses something at the tip.
bool remote_held_at(uint32_t through) {
    const PsxNetplayRb& r = rb_rec();
    int seats = r.bound && r.binding.seat_count ? int(*r.binding.seat_count) : 0;
    if (seats <= 0) seats = 2;
    if (seats > int(kRnetMaxSlots)) seats = int(kRnetMaxSlots);
    const int local = rb_local_slot();
    for (int seat = 0; seat < seats; ++seat) {
        if (seat == local) continue;
        rnet_ih_entry e{};
        const bool known = r.bound && r.binding.history && rnet_ih_get(r.binding.history, seat, through, &e) &&
                           e.present;
        const uint16_t buttons = known ? e.buttons : tip_hold_peek_buttons(seat, through);
        if (buttons != kNothingPressed) return true;
    }
    return false;
}

void tip_hold_duties(rnet_session* s, uint64_t now) {
    PsxNetplayRb& r = rb_rec();
    if (maybe_abandon_tip_extend()) return;
    const uint32_t sim = rnet_session_sim_tick(s);
    const uint32_t through = rnet_rb_get_target_tick(r.rb);
    const uint32_t slack = rnet_rb_get_tip_seal_slack(r.rb);
    const uint32_t runway = rnet_rb_get_tip_runway(r.rb);

    uint16_t local_buttons = kNothingPressed;
    const bool held_local = psx_netplay_live_pad_buttons(&local_buttons) && local_buttons != kNothingPressed;
    const bool held_remote = remote_held_at(through);
    const bool held = held_local || held_remote;
    const bool wire_pending = tip_hold_wire_pending_release(through) != 0;
    if (r.tip.tip_hold_blocked && !held && !wire_pending) r.tip.tip_hold_blocked = false;
    const bool pending = wire_pending || r.tip.tip_hold_blocked;

    rnet_session_stats stats{};
    rnet_session_get_stats(s, &stats);
    const uint32_t remote = stats.remote_tip;
    const bool ahead = remote > through;

    if (r.tip.tip_hold_ms != 0) {
        const uint64_t elapsed = now >= r.tip.tip_hold_ms ? now - r.tip.tip_hold_ms : 0;
        if (!held && !pending && !ahead && r.tip.coalesce_n >= 2 && elapsed >= kThrashCapMs) {
            base_logf("kestrix: rb tip-hold THRASH CAP %u ms (coalesce_n=%u) — commit through=%u\n",
                      unsigned(kThrashCapMs), r.tip.coalesce_n, through);
            release_tip_hold();
            return;
        }
        if (elapsed >= kSafetyCapMs) {
            const bool far = uint64_t(remote) > uint64_t(through) + kFarAheadTicks;
            const bool well_ahead = ahead && uint64_t(remote) >= uint64_t(through) + kWellAheadTicks;
            const bool race = elapsed < kPeerAheadCapMs && far && r.tip.ext_deferred;
            const bool defer = elapsed < kPeerAheadCapMs && ahead && !far;
            uint64_t cap = kAbsoluteCapMs;
            if (well_ahead)
                cap = kPeerAheadCapMs;
            else if (held_remote && !held_local)
                cap = kRemoteHeldCapMs;
            if (!(race || defer || (held && !far)) || elapsed >= cap) {
                const char* label = nullptr;
                uint64_t number = cap;
                if (ahead && elapsed >= kPeerAheadCapMs && elapsed < kAbsoluteCapMs) {
                    label = "DEFER-PEER";
                    number = kPeerAheadCapMs;
                } else if (far && elapsed < cap) {
                    label = "RACE";
                    number = kFarAheadTicks;
                } else if (elapsed < cap || cap == kAbsoluteCapMs) {
                    const bool absolute = elapsed >= kAbsoluteCapMs;
                    label = absolute ? "ABSOLUTE" : "SAFETY";
                    number = absolute ? kAbsoluteCapMs : kSafetyCapMs;
                } else {
                    label = well_ahead ? "PEER-AHEAD" : "REMOTE-HELD";
                }
                base_logf("kestrix: rb tip-hold %s CAP %u — commit through=%u held=%d pending=%d held_local=%d "
                          "held_remote=%d remote_tip=%u sim=%u\n",
                          label, unsigned(number), through, held ? 1 : 0, pending ? 1 : 0, held_local ? 1 : 0,
                          held_remote ? 1 : 0, remote, sim);
                release_tip_hold();
                return;
            }
            const uint32_t mark = through + 1;
            if (race) {
                if (r.tip.race_log_tip != mark) {
                    r.tip.race_log_tip = mark;
                    base_logf("kestrix: rb tip-hold RACE deferred (rereplay pending) through=%u elapsed=%u ms "
                              "remote_tip=%u — wait coalesce (cap %u ms)\n",
                              through, unsigned(elapsed), remote, unsigned(kPeerAheadCapMs));
                }
            } else if (defer) {
                if (r.tip.defer_peer_log_tip != mark) {
                    r.tip.defer_peer_log_tip = mark;
                    if (r.tip.ext_deferred)
                        base_logf("kestrix: rb tip-hold DEFER-PEER wait through=%u elapsed=%u ms remote_tip=%u — "
                                  "flush after %u ms coalesce\n",
                                  through, unsigned(elapsed), remote, unsigned(kPeerAheadCapMs));
                    else
                        base_logf("kestrix: rb tip-hold DEFER-PEER wait through=%u elapsed=%u ms remote_tip=%u — "
                                  "flush after %u ms (bare peer-ahead; no ABSOLUTE 2000)\n",
                                  through, unsigned(elapsed), remote, unsigned(kPeerAheadCapMs));
                }
            } else if (r.tip.safety_log_tip != mark) {
                r.tip.safety_log_tip = mark;
                base_logf("kestrix: rb tip-hold SAFETY deferred (digital held) through=%u elapsed=%u ms "
                          "held_local=%d held_remote=%d remote_tip=%u\n",
                          through, unsigned(elapsed), held_local ? 1 : 0, held_remote ? 1 : 0, remote);
            }
            return;
        }
    }

    // The runway is used up with nothing to wait for: release at once.
    if (r.tip.tip_until != 0 && sim > r.tip.tip_until && !held && !ahead) {
        release_tip_hold();
        return;
    }
    if (uint64_t(sim) < uint64_t(through) + slack || held || pending || ahead) {
        r.tip.defer_flush_wait_ms = 0;
        return;
    }
    if (r.tip.defer_flush_wait_ms == 0) r.tip.defer_flush_wait_ms = now;
    if (runway == 0) return;
    uint64_t quiet = uint64_t(runway) * 1000u / 60u;
    if (quiet < kQuietMinMs) quiet = kQuietMinMs;
    if (quiet > kQuietMaxMs) quiet = kQuietMaxMs;
    if (now >= r.tip.defer_flush_wait_ms + quiet) release_tip_hold();
}

}  // namespace

// Without a session nothing is sent and the tip hold waits; the time-outs
// still run.
void rb_pump_phase_duties() {
    PsxNetplayRb& r = rb_rec();
    if (!r.rb) return;
    rnet_session* s = rb_session();

    resend_follow_nack();
    const uint64_t now = rb_now_ms();
    if (rb_active() && rb_phase() == RNET_RB_SEALING) sealing_duties(now);
    if (rb_active() && rb_phase() == RNET_RB_AWAIT_BASELINE) {
        apply_stashed_baseline();
        maybe_send_baseline();
        maybe_enter_replay();
    }
    if (!rb_active()) apply_stashed_begin();
    join_deferred_follow(s);
    if (rb_active() && rb_phase() == RNET_RB_REPLAYING) replay_duties();
    if (rb_active() && rb_phase() == RNET_RB_VERIFYING && r.post.post_sent && !r.post.peer_post_known && !verify_duties(s, now))
        return;
    if (s && r.rb && rnet_rb_is_tip_holding(r.rb)) tip_hold_duties(s, now);
}
