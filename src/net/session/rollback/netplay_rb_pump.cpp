// The rollback driver's receiving end: once per pump pass it serves the host's
// media-keyframe duty, keeps the keyframe stream of the platform mode going,
// drains the session's rollback-control queues in a fixed order (RESOLVED,
// SYNC, SEAL_ROWS, BASELINE, POST) and acts on each message, then hands over
// to the phase duties. Also the realignment onto a peer's abort tick and the
// search for holes in the remote inputs. Emulation thread only.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "net/netplay_services.h"
#include "net/session/netplay_internal.h"
#include "net/session/rollback/netplay_rb.h"
#include "net/session/rollback/netplay_rb_internal.h"
#include "net/transport/rnet_session_rb.h"
#include "state/boot_state.h"

PsxNetplayRbSealStash g_stash_seal_rows[kRbSealStashSlots];

namespace {

// The state-transfer op that carries a media keyframe.
constexpr uint8_t kMediaKfOp = 3;
// The platform mode looks at the fork again after this many ticks; at the
// seventh stale keyframe in a row the fork is accepted.
constexpr uint32_t kPlatformRecheckTicks = 16;
constexpr uint32_t kPlatformStaleCap = 7;
constexpr uint64_t kReadvertiseMs = 100;
constexpr uint64_t kRttSampleMaxMs = 2000;
constexpr uint32_t kPeerAheadDepth = 4;
// A refused load this far behind the live tick is not worth a rewind.
constexpr uint32_t kKeepLiveDeepTicks = 9;
constexpr uint32_t kNackCooldownTicks = 24;
constexpr uint32_t kInventCatchupTicks = 8;
constexpr size_t kReasonCap = 256;

bool episode_is(uint32_t epoch) { return rb_active() && rnet_rb_get_epoch_id(rb_rec().rb) == epoch; }

// The highest tick at or below t that the ring holds; false when none.
bool held_at_or_below(uint32_t t, uint32_t* out) {
    const rbe_snap_ring* ring = rb_rec().ring;
    if (!ring || rbe_snap_ring_count(ring) == 0) return false;
    const uint32_t oldest = rbe_snap_ring_oldest_tick(ring);
    for (uint32_t c = std::min(t, rbe_snap_ring_newest_tick(ring)); c >= oldest; --c) {
        if (rbe_snap_ring_has(ring, c)) {
            *out = c;
            return true;
        }
        if (c == 0) break;
    }
    return false;
}

// The seat a message from `sender` speaks for: the sender when it is a peer
// seat, else the mask's only seat, else none (-1).
int sender_seat(int sender) {
    const uint32_t peers = psx_netplay_peer_seats();
    if (sender >= 0 && sender <= 7 && (peers >> sender & 1u)) return sender;
    return rnet_rb_quorum_sole_seat(peers);
}

void arm_cooldown(uint32_t until, const char* reason) {
    PsxNetplayRb& r = rb_rec();
    r.aborts.cooldown_until = std::max(r.aborts.cooldown_until, until);
    r.aborts.promote_sweep = 1;
    rb_log("kestrix: rb rewind cooldown until sim=%u (%s)\n", r.aborts.cooldown_until, reason);
}

void drop_pin_from(uint32_t tick) {
    PsxNetplayRb& r = rb_rec();
    if (r.pin.pin_valid && r.pin.pin_tick >= tick) rb_free_pin();
    r.commit.episode_pin_agreed = false;
}

// ---- 1: the host's media keyframe ----

void media_kf_host_duty(rnet_session* s) {
    PsxNetplayRb& r = rb_rec();
    if (!r.kf.media_kf_active || !rb_active() || r.kf.media_kf_ready || rb_local_slot() > 0) return;
    if (rnet_session_state_busy(s) && !r.kf.media_kf_wait) return;
    const uint32_t load = rnet_rb_get_load_tick(r.rb);
    size_t size = 0;
    const uint8_t* snap = r.ring ? rbe_snap_ring_peek(r.ring, load, &size) : nullptr;
    if (!snap || size == 0) {
        if (r.kf.kf_nosnap_log_load != load + 1) {
            r.kf.kf_nosnap_log_load = load + 1;
            rb_log("kestrix: rb MEDIA-KF host — no snap at load=%u\n", load);
        }
        return;
    }
    const uint32_t bios = r.binding.integrity ? r.binding.integrity[0] : 0;
    const uint32_t entry = r.binding.integrity ? r.binding.integrity[1] : 0;
    if (bios == 0 || entry == 0) {
        rb_log("kestrix: rb MEDIA-KF host — integrity unset (bios=%08x entry=%08x)\n", bios, entry);
        abort_episode("MEDIA-KF integrity unset");
        return;
    }
    char why[256] = {};
    if (!boot_state_check_buffer(snap, size, bios, entry, why, sizeof why)) {
        rb_log("kestrix: rb MEDIA-KF host — snap reject load=%u — %s\n", load, why[0] ? why : "unknown");
        abort_episode("MEDIA-KF snap integrity reject");
        return;
    }
    if (!r.kf.media_kf_probe_sent) {
        const uint32_t crc = rnet_checksum(snap, size);
        if (rnet_session_state_probe(s, kMediaKfOp, 0, uint32_t(size), crc) == 0) {
            r.kf.media_kf_probe_sent = true;
            rb_log("kestrix: rb MEDIA-KF probe load=%u bytes=%zu crc=%08x\n", load, size, crc);
        }
        return;
    }
    if (r.kf.media_kf_wait) return;
    int all_yes = 0;
    if (!rnet_session_state_probe_take_reply(s, &all_yes)) return;
    rnet_session_state_probe_finish(s);
    if (all_yes) {
        if (rb_media_kf_seal_local(load)) {
            r.kf.media_kf_probe_high = std::max(r.kf.media_kf_probe_high, load);
            rb_log("kestrix: rb MEDIA-KF hash match load=%u — local pin sealed\n", load);
        }
        return;
    }
    if (rnet_session_state_begin(s, kMediaKfOp, 0, snap, uint32_t(size)) != 0) {
        rb_log("kestrix: rb MEDIA-KF begin FAILED load=%u\n", load);
        r.kf.media_kf_probe_sent = false;
        return;
    }
    r.kf.media_kf_wait = true;
    rb_media_kf_seal_local(load);
    rb_log("kestrix: rb MEDIA-KF transfer start load=%u bytes=%zu\n", load, size);
}

// ---- 2: the keyframe stream of the platform mode ----

void platform_kf_stream(rnet_session* s) {
    PsxNetplayRb& r = rb_rec();
    if (!(r.media.platform_nondet || r.media.desync_hold) || !psx_netplay_rb_tunables()->media_kf_mode) return;
    if (rb_active() || rnet_session_state_busy(s) || rb_local_slot() != 0) return;
    const uint32_t sim = rnet_session_sim_tick(s);
    if (r.media.platform_until != 0 && sim < r.media.platform_until) return;
    uint32_t f = std::max(sim, 1u);
    if (const rnet_hc* hc = r.binding.hc) {
        uint32_t t = 0, l = 0, p = 0;
        if (!rnet_hc_peek_mismatch(hc, &t, &l, &p)) {
            r.media.platform_until = sim + kPlatformRecheckTicks;
            return;
        }
        if (t != 0) f = t;
    }
    if (r.media.platform_fork_tick != 0 && f == r.media.platform_fork_tick) {
        r.media.platform_until = sim + kPlatformRecheckTicks;
        return;
    }
    // The record keeps the heal fork as a flag; its tick reading is 0 or 1.
    const uint32_t heal_fork = uint32_t(r.heal.heal_fork);
    const bool stale = (heal_fork != 0 && f == heal_fork) || (r.media.platform_pin != 0 && f == r.media.platform_pin + 1);
    uint32_t stream = f;
    if (stale && f < sim) {
        rb_log("kestrix: rb §115 KF stream ride host tip fork=%u→%u sim=%u (stale tip+1)\n", f, sim, sim);
        stream = sim;
    }
    if (stale) {
        if (++r.media.platform_count >= kPlatformStaleCap) {
            rb_log("kestrix: rb §115 KF stream CAP fork=%u count=%u sim=%u — accept platform tip+1\n", f,
                   r.media.platform_count, sim);
            const uint32_t through = sim > r.media.platform_pin ? sim - 1 : r.media.platform_pin;
            rb_post_fmv_platform_accept(through, f, "KF stream limit at stale tip+1");
            return;
        }
    } else {
        r.media.platform_count = 0;
    }
    r.heal.heal_kf_requested = true;
    r.heal.heal_loop = 0;
    r.media.platform_until = sim + kPlatformRecheckTicks;
    rb_log("kestrix: rb §114 KF stream begin fork=%u stream_mm=%u sim=%u (platform nondet; stream=%u)\n", f, stream,
           sim, r.media.platform_count);
    psx_netplay_rb_begin_rewind(stream, rb_seat_count() > 1 ? 1 : 0);
}

// ---- 3 to 5: resolution ----

void take_resolved(rnet_session* s) {
    uint32_t tick = 0;
    while (rnet_session_take_rb_resolved(s, &tick)) apply_peer_resolved(rnet_session_rb_last_take_from(s), tick);
}

void heal_and_readvertise() {
    PsxNetplayRb& r = rb_rec();
    if (r.binding.hc) rnet_hc_heal_stale_gap(r.binding.hc);
    advance_agreed_watermark_from_hc(0);
    if (!r.rb || r.resolve.advertised_resolved == 0 || r.resolve.peer_resolved >= r.resolve.advertised_resolved) return;
    const uint64_t now = rb_now_ms();
    if (r.resolve.advertise_ms == 0 || r.resolve.advertise_ms > now || now - r.resolve.advertise_ms >= kReadvertiseMs)
        advertise_agreed_resolved(r.resolve.advertised_resolved);
}

// ---- 6: RB_SYNC ----

void take_commit(int sender, uint32_t epoch, uint32_t tick) {
    PsxNetplayRb& r = rb_rec();
    if (tick == 0) return;
    if (r.tip.peer_commit_epoch == int64_t(epoch) && tick <= r.tip.peer_commit_tick) return;
    r.tip.peer_commit_epoch = int64_t(epoch);
    r.tip.peer_commit_tick = tick;
    apply_peer_resolved(sender, tick);
    maybe_abandon_tip_extend();
}

void clear_after_peer_abort(const char* reason) {
    rb_rec().aborts.abort_streak = 0;
    clear_rewind_cooldown(reason);
}

void take_abort(uint32_t epoch, uint32_t cls, uint32_t realign) {
    PsxNetplayRb& r = rb_rec();
    if (epoch == r.aborts.last_peer_abort_epoch) return;
    r.aborts.last_peer_abort_epoch = epoch;
    const uint32_t sim = rb_sim_tick();
    char reason[96];
    uint32_t length = 0;
    if (episode_is(epoch)) {
        std::snprintf(reason, sizeof reason, "peer abort epoch=%u class=%u", epoch, cls);
        const bool applied = r.load.episode_load_applied;
        uint32_t tip = 0;
        const bool has_tip = pick_realign_tip(&tip);
        r.aborts.abort_from_peer = true;
        abort_episode(reason);
        r.aborts.abort_from_peer = false;
        if (!honor_peer_abort_realign(realign, applied, reason) && applied && has_tip)
            schedule_live_realign(tip, reason);
        if (cls == 0) {
            clear_after_peer_abort(reason);
            return;
        }
        r.aborts.abort_streak = cls == 2 ? std::max(r.aborts.abort_streak + 1, 2u) : r.aborts.abort_streak + 1;
        length = cls == 3 ? 90 : cls == 2 ? 48 : 24;
    } else {
        std::snprintf(reason, sizeof reason, "peer abort (idle) epoch=%u class=%u", epoch, cls);
        if (realign != 0 && honor_peer_abort_realign(realign, false, reason)) {
            if (cls == 0) {
                clear_after_peer_abort(reason);
                return;
            }
            length = cls == 2 ? 48 : cls == 3 ? 90 : 24;
        } else if (cls == 2) {
            length = 48;
        } else if (cls == 3) {
            length = 90;
        } else {
            return;
        }
    }
    arm_cooldown(sim + length, reason);
}

void nack_peer_ahead(int sender, uint32_t floor, uint32_t frontier, uint32_t live, bool applied) {
    PsxNetplayRb& r = rb_rec();
    const int32_t local = rb_local_slot();
    const int reopen_slot = rb_seat_count() < 2 ? local : (local == 0 ? 1 : 0);
    if (floor > r.episode.nack_floor) {
        r.episode.nack_floor = floor;
        rb_log("kestrix: rb peer NACK floor=%u (peer frontier=%u ahead — zombie/evicted)\n", floor, frontier);
    }
    apply_peer_resolved(sender, frontier);
    if (!r.commit.agreed_valid || r.commit.agreed < frontier) {
        r.commit.agreed = r.commit.last_commit_through = frontier;
        r.commit.agreed_valid = true;
    }
    advertise_agreed_resolved(frontier);
    char reason[kReasonCap];
    std::snprintf(reason, sizeof reason, "peer follow NACK load=%u (peer tip=%u ahead)", floor, frontier);
    r.aborts.abort_class = 1;
    r.aborts.abort_tick = 0;
    abort_episode(reason);
    if (applied && r.ring) {
        uint32_t h = 0;
        if (rb_ring_holds(frontier))
            h = frontier;
        else if (frontier > 0)
            held_at_or_below(frontier - 1, &h);
        if (h != 0) {
            rb_log("kestrix: rb NACK peer-ahead realign load=%u → %u (frontier=%u)\n", floor, h, frontier);
            schedule_live_realign(h, reason);
        }
    } else if (!applied) {
        rb_log("kestrix: rb NACK keep-live peer-ahead load=%u frontier=%u live=%u (no rewind)\n", floor, frontier,
               live);
    }
    clear_rewind_cooldown(reason);
    psx_netplay_hc_fork_recovery_clear();
    r.episode.peer_ahead_tick = frontier;
    const uint32_t mismatch = std::max(frontier + 1, live);
    rb_log("kestrix: rb peer-ahead light reopen mismatch=%u load=%u depth≤%u\n", mismatch, frontier,
           kPeerAheadDepth);
    if (!psx_netplay_rb_begin_rewind(mismatch, reopen_slot)) {
        r.episode.peer_ahead_tick = 0;
        r.episode.peer_ahead_light = false;
        rb_log("kestrix: rb peer-ahead light reopen deferred (begin refused)\n");
    }
}

void nack_keep_live_deep(uint32_t floor, uint32_t frontier, uint32_t live, const char* reason) {
    PsxNetplayRb& r = rb_rec();
    uint32_t soft = floor ? floor - 1 : 0;
    if (r.ring && floor >= 2 && !rb_ring_holds(floor - 1)) {
        uint32_t below = 0;
        soft = held_at_or_below(floor - 2, &below) ? below : floor - 1;
    }
    if (r.commit.agreed_valid && r.commit.agreed >= floor) r.commit.agreed = r.commit.last_commit_through = soft;
    if (frontier != 0) {
        if (r.resolve.peer_resolved == 0 || r.resolve.peer_resolved > frontier) r.resolve.peer_resolved = frontier;
        for (uint32_t& t : r.resolve.peer_resolved_by_seat) t = std::min(t, frontier);
        r.resolve.resolved_stall_forced = false;
        r.resolve.resolved_stall_since_ms = 0;
        r.resolve.resolved_gate_latched = true;
        rnet_rb_demote_resolved_through(r.rb, frontier);
    }
    drop_pin_from(floor);
    r.aborts.abort_class = 1;
    r.aborts.abort_tick = 0;
    abort_episode(reason);
    rb_log("kestrix: rb NACK keep-live deep frontier=%u soft_agreed=%u live=%u load=%u (no demote Live; sticky peer "
           "gate)\n",
           frontier, soft, live, floor);
    clear_rewind_cooldown(reason);
}

void nack_demote(uint32_t floor, uint32_t demote, uint32_t live, bool applied, const char* reason) {
    PsxNetplayRb& r = rb_rec();
    if (r.commit.agreed_valid && r.commit.agreed >= floor) r.commit.agreed = r.commit.last_commit_through = demote;
    rnet_rb_demote_resolved_through(r.rb, demote);
    if (r.binding.hc) rnet_hc_prime_after(r.binding.hc, demote);
    drop_pin_from(floor);

    uint32_t cls = 1, at = 0;
    bool realign = false, clear = false;
    if (demote != 0 && rb_ring_holds(demote)) {
        if (live <= floor && !applied) {
            cls = 0;
            at = demote;
            clear = true;
        } else if (const uint32_t hole = remote_wire_hole_end_after(demote, live); hole == 0) {
            cls = 0;
            at = demote;
            realign = clear = true;
        } else {
            const uint32_t newest = rbe_snap_ring_newest_tick(r.ring);
            uint32_t o = newest;
            for (uint32_t t = hole; t <= newest; ++t) {
                if (rb_ring_holds(t)) {
                    o = t;
                    break;
                }
                if (t == newest) break;
            }
            rb_log("kestrix: rb NACK hole-guard realign_to=%u (demote=%u hole_end=%u)\n", o, demote, hole);
            if (o != 0) {
                cls = 0;
                at = o;
                realign = clear = true;
            }
        }
    }
    r.aborts.abort_class = cls;
    r.aborts.abort_tick = at;
    abort_episode(reason);
    if (realign) {
        rb_log("kestrix: rb NACK realign (%s) demote=%u realign=%u live_was=%u load=%u\n",
               applied ? "snap was applied" : "live past refused load", demote, at, live, floor);
        schedule_live_realign(at, reason);
    } else {
        rb_log("kestrix: rb NACK keep-live demote=%u realign_wire=%u live=%u (snap never applied — no local "
               "rewind)\n",
               demote, at, live);
    }
    if (clear)
        clear_rewind_cooldown(reason);
    else
        arm_cooldown(live + kNackCooldownTicks, reason);
}

// A peer refused to follow our episode; `floor` is the load it refused,
// `frontier` its own agreed tick.
void take_follow_refusal(int sender, uint32_t floor, uint32_t frontier) {
    PsxNetplayRb& r = rb_rec();
    const uint32_t live = rb_sim_tick();
    const bool applied = r.load.episode_load_applied;
    if (floor >= 1 && frontier >= floor) {
        nack_peer_ahead(sender, floor, frontier, live, applied);
        return;
    }
    char reason[kReasonCap];
    std::snprintf(reason, sizeof reason, "peer follow NACK load=%u", floor);
    const uint32_t below = floor ? floor - 1 : 0;
    const uint32_t want = frontier != 0 ? std::min(frontier, below) : below;
    uint32_t demote = want;
    if (want != 0 && r.ring && !rb_ring_holds(want)) {
        uint32_t h = 0;
        if (held_at_or_below(want - 1, &h)) demote = h;
    }
    if (!applied && demote != 0 && demote < live && floor < live && live - demote >= kKeepLiveDeepTicks)
        nack_keep_live_deep(floor, frontier, live, reason);
    else
        nack_demote(floor, demote, live, applied, reason);
}

void take_sync(rnet_session* s) {
    uint32_t a[4] = {};
    uint8_t slot = 0, op = 0, flags = 0;
    while (rnet_session_take_rb_sync(s, &a[0], &a[1], &a[2], &a[3], &slot, &op, &flags)) {
        const int sender = rnet_session_rb_last_take_from(s);
        if (psx_netplay_content_note(a[0], a[1], a[2], a[3], slot, op, flags)) continue;
        switch (op) {
            case kRbSyncOpCommit:
                take_commit(sender, a[0], a[2]);
                break;
            case kRbSyncOpAbort:
                take_abort(a[0], a[1], a[2]);
                break;
            case kRbSyncOpNack:
                if (episode_is(a[0]) && !rnet_rb_is_from_peer_notify(rb_rec().rb))
                    take_follow_refusal(sender, a[2], a[3]);
                break;
            case kRbSyncOpBegin:
                begin_follower(a[0], a[1], a[2], a[3], int32_t(slot), flags);
                break;
            default:
                // An op no peer of this program sends (the content agreement's
                // when it is off): not a BEGIN.
                break;
        }
    }
}

// ---- 7: RB_SEAL_ROWS ----

void stash_seal_rows(uint32_t epoch, uint32_t base, uint32_t target, uint8_t seat, uint32_t first,
                     const rnet_ih_entry* rows, uint32_t count) {
    PsxNetplayRbSealStash* at = nullptr;
    // A resend of rows already stashed takes their place.
    for (PsxNetplayRbSealStash& e : g_stash_seal_rows)
        if (e.used && e.epoch == epoch && e.slot == seat && e.first_row == first) at = &e;
    for (int i = 0; !at && i < kRbSealStashSlots - 1; ++i)
        if (!g_stash_seal_rows[i].used) at = &g_stash_seal_rows[i];
    if (!at) at = &g_stash_seal_rows[kRbSealStashSlots - 1];
    at->used = true;
    at->epoch = epoch;
    at->seal_base = base;
    at->target = target;
    at->slot = seat;
    at->first_row = first;
    at->count = std::min<uint32_t>(count, kRnetMaxSealRows);
    std::memcpy(at->rows, rows, at->count * sizeof(rnet_ih_entry));
    PsxNetplayRb& r = rb_rec();
    if (!r.episode.seal_stash_logged) {
        r.episode.seal_stash_logged = true;
        rb_log("kestrix: rb seal_rows stashed epoch=%u slot=%u row_begin=%u n=%u (episode not active yet)\n", epoch,
               unsigned(seat), first, at->count);
    }
}

void take_seal_rows(rnet_session* s) {
    uint32_t epoch = 0, base = 0, target = 0, first = 0;
    uint8_t seat = 0;
    uint16_t count = 0;
    rnet_ih_entry rows[kRnetMaxSealRows];
    while (rnet_session_take_rb_seal_rows(s, &epoch, &base, &target, &seat, &first, rows, &count)) {
        const uint32_t n = std::min<uint32_t>(count, kRnetMaxSealRows);
        if (!episode_is(epoch)) {
            stash_seal_rows(epoch, base, target, seat, first, rows, n);
            continue;
        }
        rnet_rb* rb = rb_rec().rb;
        rnet_rb_apply_peer_seal_rows(rb, epoch, base, target, seat, first, rows, n);
        if (rnet_rb_get_phase(rb) == RNET_RB_SEALING && rnet_rb_all_peer_seal_rows_complete(rb)) {
            enter_awaiting_baseline();
            apply_stashed_baseline();
        }
    }
}

// ---- 8: RB_BASELINE ----

void take_baselines(rnet_session* s) {
    PsxNetplayRb& r = rb_rec();
    uint32_t epoch = 0, load = 0, core = 0, ready = 0, av = 0, ext = 0;
    while (rnet_session_take_rb_baseline(s, &epoch, &load, &core, &ready, &av, &ext)) {
        const int sender = rnet_session_rb_last_take_from(s);
        if (episode_is(epoch)) {
            accept_peer_baseline(sender, epoch, load, core, ready, av, ext);
            continue;
        }
        const int seat = sender_seat(sender);
        if (seat < 0) continue;
        r.stash.baseline_stash[seat] = PsxNetplayRbBaselineStash{true, epoch, load, core, ready, av, ext};
        if (!r.stash.baseline_stash_logged) {
            r.stash.baseline_stash_logged = true;
            rb_log("kestrix: rb baseline stashed epoch=%u load=%u dig=%08x (episode not active yet)\n", epoch, load,
                   core);
        }
    }
}

// ---- 9: RB_POST ----

void fold_rtt(uint64_t now) {
    PsxNetplayRb& r = rb_rec();
    if (r.post.post_ms == 0 || now < r.post.post_ms || now - r.post.post_ms > kRttSampleMaxMs) return;
    const uint32_t d = uint32_t(now - r.post.post_ms);
    r.commit.rtt_estimate_ms = r.commit.rtt_estimate_ms == 0 ? d : uint32_t((3ull * r.commit.rtt_estimate_ms + d) / 4);
}

void take_post(int sender, uint32_t epoch, uint32_t tip, uint32_t core, uint32_t av) {
    PsxNetplayRb& r = rb_rec();
    if (!episode_is(epoch) || rnet_rb_get_phase(r.rb) != RNET_RB_VERIFYING) return;
    const uint32_t target = rnet_rb_get_target_tick(r.rb);
    if (tip != target) {
        if (r.post.stale_post_log_tip != target + 1) {
            r.post.stale_post_log_tip = target + 1;
            rb_log("kestrix: rb post ignore stale tip=%u (episode tip=%u dig_m=%08x)\n", tip, target, core);
        }
        return;
    }
    if (r.post.post_quorum.epoch != epoch) rnet_rb_quorum_reset(&r.post.post_quorum, psx_netplay_peer_seats(), epoch);
    const uint32_t values[4] = {core, av, 0, 0};
    if (const int seat = sender_seat(sender); seat >= 0)
        rnet_rb_quorum_note(&r.post.post_quorum, uint32_t(seat), epoch, values, true);
    r.post.peer_post_known = rnet_rb_quorum_complete(&r.post.post_quorum);
    if (!r.post.peer_post_known) return;
    const uint32_t reference[4] = {r.post.post_core, r.post.post_av, 0, 0};
    uint32_t seen[4] = {};
    int differs = -1;
    rnet_rb_quorum_view(&r.post.post_quorum, r.post.post_sent ? reference : nullptr, seen, &differs);
    r.post.peer_post_core = seen[0];
    r.post.peer_post_av = seen[1];
    if (!r.post.post_sent) return;
    fold_rtt(rb_now_ms());
    if (core == r.post.post_core && av == r.post.post_av) {
        ownership_on_post_match(target);
        return;
    }
    char reason[128];
    if (core != r.post.post_core)
        std::snprintf(reason, sizeof reason, "post core diverge local=%08x peer=%08x", r.post.post_core, core);
    else
        std::snprintf(reason, sizeof reason, "post av diverge local=%08x peer=%08x", r.post.post_av, av);
    rnet_rb_on_post_diverge(r.rb);
    abort_episode_realign(reason);
}

void take_posts(rnet_session* s) {
    uint32_t epoch = 0, tip = 0, core = 0, av = 0;
    uint8_t flag = 0;
    while (rnet_session_take_rb_post(s, &epoch, &tip, &core, &av, &flag))
        take_post(rnet_session_rb_last_take_from(s), epoch, tip, core, av);
}

}  // namespace

void psx_netplay_rb_pump() {
    const PsxNetplayRb& r = rb_rec();
    if (!r.bound || !r.rb) return;
    rnet_session* s = rb_session();
    if (!s) return;
    media_kf_host_duty(s);
    platform_kf_stream(s);
    take_resolved(s);
    heal_and_readvertise();
    take_sync(s);
    take_seal_rows(s);
    take_baselines(s);
    take_posts(s);
    rb_pump_phase_duties();
}

bool honor_peer_abort_realign(uint32_t tick, bool load_applied, const char* reason) {
    PsxNetplayRb& r = rb_rec();
    if (tick == 0 || !r.rb || !r.ring || r.commit.fork_cap == 1) return false;
    uint32_t snap = 0;
    if (!held_at_or_below(r.commit.fork_cap != 0 ? std::min(tick, r.commit.fork_cap - 1) : tick, &snap)) return false;
    if (r.commit.agreed_valid && r.commit.agreed > tick) {
        rb_log("kestrix: rb peer abort realign honor %u (snap=%u, agreed was %u — unilateral tip rolled back)\n",
               tick, snap, r.commit.agreed);
        r.commit.agreed = tick;
        r.commit.last_commit_through = std::min(snap, tick);
        rnet_rb_demote_resolved_through(r.rb, tick);
        if (r.binding.hc) rnet_hc_prime_after(r.binding.hc, tick);
        if (r.pin.pin_valid && r.pin.pin_tick > tick) rb_free_pin();
        r.commit.episode_pin_agreed = false;
        schedule_live_realign(snap, reason);
    } else if (load_applied) {
        rb_log("kestrix: rb peer abort realign follow %u (snap=%u)\n", tick, snap);
        schedule_live_realign(snap, reason);
    } else {
        rnet_session* s = rb_session();
        const uint32_t live = s ? rnet_session_sim_tick(s) : 0;
        if (!s || live <= snap + 1) return false;
        rb_log("kestrix: rb peer abort realign live-ahead %u (snap=%u live=%u)\n", tick, snap, live);
        schedule_live_realign(snap, reason);
        if (live > snap + kInventCatchupTicks) {
            np_sched_arm_absurd_invent_catchup();
            return true;
        }
    }
    if (reason && std::strstr(reason, "baseline")) np_sched_arm_absurd_invent_catchup();
    return true;
}

uint32_t remote_wire_hole_end_after(uint32_t tick, uint32_t live) {
    const PsxNetplayRb& r = rb_rec();
    rnet_session* s = rb_session();
    if (!s || tick >= live) return 0;
    if (r.binding.seat_count && *r.binding.seat_count < 2) return 0;
    const int remote = rb_local_slot() <= 0 ? 1 : 0;
    uint32_t run_first = 0, hole_first = 0, hole_last = 0;
    bool in_run = false;
    for (uint32_t n = tick + 1; n <= live && n != 0; ++n) {
        rnet_input_frame f{};
        const bool present = rnet_session_peek_remote_input(s, remote, np_sched_wire_for_sim(n), &f) && f.valid &&
                             f.length >= sizeof(PsxNetPad) && f.payload[7] != 0;
        if (!present && !in_run) {
            in_run = true;
            run_first = n;
        } else if (present && in_run) {
            in_run = false;
            hole_first = run_first;
            hole_last = n - 1;
        }
    }
    if (hole_last == 0) return 0;
    rb_log("kestrix: rb wire hole %u..%u after demote=%u — realign there would stall\n", hole_first, hole_last, tick);
    return hole_last;
}
