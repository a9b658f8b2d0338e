// The rollback driver's failed episodes: the abort decision (fork cap,
// realignment onto a shared snapshot, a cooldown that grows with repeated
// failures, and the two storms no rollback can cure), the follow refusal, the
// BEGIN resend and the owed seats' progress.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "net/netplay_services.h"
#include "net/session/netplay_internal.h"
#include "net/session/rollback/netplay_rb.h"
#include "net/session/rollback/netplay_rb_internal.h"
#include "net/transport/rnet_session_rb.h"

namespace {

constexpr uint32_t kStormCooldownTicks = 600;
constexpr uint32_t kForkStormRepeats = 4;
constexpr uint64_t kBeginResendGapMs = 40;

bool below_cap(uint32_t t) { return rb_rec().commit.fork_cap == 0 || t < rb_rec().commit.fork_cap; }

// The number after `key` in the text, when one follows it.
bool number_after(const char* text, const char* key, uint32_t* out) {
    const char* at = text ? std::strstr(text, key) : nullptr;
    unsigned v = 0;
    if (!at || std::sscanf(at + std::strlen(key), "%u", &v) != 1) return false;
    *out = v;
    return true;
}

void lower_fork_cap(uint32_t load, const char* why) {
    PsxNetplayRb& r = rb_rec();
    if (load == 0 || (r.commit.fork_cap != 0 && load >= r.commit.fork_cap)) return;
    r.commit.fork_cap = load;
    rb_log("kestrix: rb fork cap — next load must be < %u (%s)\n", load, why);
}

void post_diverge_report(const char* reason) {
    const PsxNetplayRb& r = rb_rec();
    rnet_rb* rb = r.rb;
    const uint32_t load = rnet_rb_get_load_tick(rb);
    const uint32_t tip = rnet_rb_get_target_tick(rb);
    const bool sealed = rnet_rb_inputs_sealed(rb);
    std::fprintf(stderr, "kestrix: rb POST-DIVERGE diag epoch=%u load=%u tip=%u seal_base=%u span=%u sealed=%d why=%s\n",
                 rnet_rb_get_epoch_id(rb), load, tip, rnet_rb_get_seal_base_tick(rb), rnet_rb_get_seal_span(rb),
                 sealed ? 1 : 0, reason ? reason : "?");
    int seats = r.binding.seat_count ? int(*r.binding.seat_count) : 2;
    seats = std::clamp(seats, 1, 8);
    if (sealed && tip >= load) {
        std::fprintf(stderr, "kestrix: rb POST-DIVERGE seals (btn; P=predicted):\n");
        for (uint32_t t = load; t <= tip; ++t) {
            std::fprintf(stderr, "  t=%u", t);
            for (int s = 0; s < seats; ++s) {
                rnet_ih_entry e{}, h{};
                const bool se = rnet_rb_get_sealed_frame(rb, uint32_t(s), t, &e) != 0;
                const bool he = r.binding.history && rnet_ih_get(r.binding.history, s, t, &h) && h.present;
                if (se)
                    std::fprintf(stderr, " s%d=%04x%s", s, unsigned(e.buttons), e.predicted ? "P" : "");
                else
                    std::fprintf(stderr, " s%d=----", s);
                if (he)
                    std::fprintf(stderr, "/h=%04x%s", unsigned(h.buttons), h.predicted ? "P" : "");
                else
                    std::fprintf(stderr, "/h=----");
                if (se && he &&
                    (e.buttons != h.buttons || e.axis0 != h.axis0 || e.axis1 != h.axis1 || e.axis2 != h.axis2 ||
                     e.axis3 != h.axis3))
                    std::fprintf(stderr, "!");
            }
            std::fprintf(stderr, "\n");
        }
    } else {
        std::fprintf(stderr, "kestrix: rb POST-DIVERGE seals: (none — inputs not sealed or empty span)\n");
    }
    const rnet_hc* hc = r.binding.hc;
    if (hc && tip >= load) {
        std::fprintf(stderr, "kestrix: rb POST-DIVERGE fc (local/peer core):\n");
        uint32_t nl = 0, np = 0, both = 0, ok = 0, first = 0, first_l = 0, first_p = 0;
        bool mismatch = false;
        for (uint32_t t = load; t <= tip; ++t) {
            uint32_t l = 0, p = 0;
            const bool hl = rnet_hc_local_digest(hc, t, &l);
            const bool hp = rnet_hc_peer_digest(hc, t, &p);
            nl += hl;
            np += hp;
            std::fprintf(stderr, "  t=%u L=%08x%s P=%08x%s", t, hl ? l : 0, hl ? "" : "?", hp ? p : 0, hp ? "" : "?");
            if (hl && hp) {
                ++both;
                if (l == p) {
                    ++ok;
                    std::fprintf(stderr, " ok");
                } else {
                    std::fprintf(stderr, " MISMATCH");
                    if (!mismatch) {
                        mismatch = true;
                        first = t;
                        first_l = l;
                        first_p = p;
                    }
                }
            }
            std::fprintf(stderr, "\n");
        }
        std::fprintf(stderr, "kestrix: rb POST-DIVERGE fc coverage local=%u peer=%u both=%u ok=%u span=%u\n", nl, np,
                     both, ok, tip - load + 1);
        if (mismatch)
            std::fprintf(stderr,
                         "kestrix: rb POST-DIVERGE fc FIRST_MISMATCH t=%u local=%08x peer=%08x (POST tip=%u — fork was "
                         "%u ticks earlier)\n",
                         first, first_l, first_p, tip, tip - first);
        else if (np == 0)
            std::fprintf(stderr, "kestrix: rb POST-DIVERGE fc FIRST_MISMATCH: none — peer FC hole (0 peer digests in "
                                 "load..tip; relay loss?)\n");
        else if (both != 0)
            std::fprintf(stderr,
                         "kestrix: rb POST-DIVERGE fc FIRST_MISMATCH: none in ring (%u overlapping FC ok — tip cores "
                         "matched; wire dig_m is core-only)\n",
                         ok);
        else
            std::fprintf(stderr,
                         "kestrix: rb POST-DIVERGE fc FIRST_MISMATCH: none — no overlapping local+peer FC ticks in "
                         "ring\n");
    }
    std::fflush(stderr);
}

}  // namespace

bool pick_realign_tip(uint32_t* out) {
    const PsxNetplayRb& r = rb_rec();
    uint32_t t = 0;
    bool found = false;
    if (r.commit.episode_pin_agreed && r.pin.pin_valid && below_cap(r.pin.pin_tick)) {
        t = r.pin.pin_tick;
        found = true;
    } else if (r.commit.episode_pin_agreed && below_cap(r.load.episode_load_tick) && rb_ring_holds(r.load.episode_load_tick)) {
        t = r.load.episode_load_tick;
        found = true;
    } else if (r.commit.agreed_valid && below_cap(r.commit.agreed) && rb_ring_holds(r.commit.agreed)) {
        t = r.commit.agreed;
        found = true;
    } else if (out && r.ring && r.commit.fork_cap != 0) {
        const uint32_t oldest = rbe_snap_ring_oldest_tick(r.ring);
        for (uint32_t c = r.commit.fork_cap - 1;; --c) {
            if (rb_ring_holds(c)) {
                rb_log("kestrix: rb realign tip below fork cap %u → %u\n", r.commit.fork_cap, c);
                t = c;
                found = true;
                break;
            }
            if (c == 0 || c <= oldest) break;
        }
    }
    if (found && out) *out = t;
    return found;
}

void schedule_live_realign(uint32_t tick, const char* reason) {
    PsxNetplayRb& r = rb_rec();
    const bool pin = r.pin.pin_valid && r.pin.pin_tick == tick && r.pin.pin_bytes && r.pin.pin_size != 0;
    if (!pin && !rb_ring_holds(tick)) {
        rb_log("kestrix: rb realign SKIPPED tick=%u — snap missing (%s)\n", tick, reason ? reason : "?");
        return;
    }
    r.pending.realign_load = true;
    r.pending.pending_load_tick = tick;
    r.pending.load_pending = true;
    r.pending.resume_pending = false;
    realign_invalidate_evidence(tick);
    if (rnet_session* s = rb_session()) rnet_session_set_sim_tick(s, tick + 1);
    rb_log("kestrix: rb realign queued tick=%u → sim=%u pin=%d (%s)\n", tick, tick + 1, pin ? 1 : 0,
           reason ? reason : "?");
}

void clear_rewind_cooldown(const char* reason) {
    PsxNetplayRb& r = rb_rec();
    r.aborts.cooldown_until = 0;
    r.aborts.promote_sweep = 0;
    rb_log("kestrix: rb rewind cooldown cleared (%s)\n", reason ? reason : "?");
}

void abort_episode_realign(const char* reason) {
    PsxNetplayRb& r = rb_rec();
    rnet_session* s = rb_session();
    const uint32_t live = s ? rnet_session_sim_tick(s) : 0;
    const bool is_post = reason && std::strstr(reason, "post ");
    const bool is_baseline = reason && std::strstr(reason, "baseline");
    const bool is_resim = reason && std::strstr(reason, "resim core");
    const bool is_fmv = reason && std::strstr(reason, "FMV media");
    const uint32_t load = r.rb ? rnet_rb_get_load_tick(r.rb) : 0;

    if (is_baseline || is_fmv) {
        uint32_t cap_at = load;
        if (is_fmv && cap_at == 0) number_after(reason, "load=", &cap_at);
        lower_fork_cap(cap_at, is_fmv ? "FMV media load" : "baseline mismatch there");
    }
    if (is_resim) {
        uint32_t named = 0;
        const bool parsed = number_after(reason, "sim=", &named);
        if (parsed && named != 0 && named != r.aborts.resim_diverge_sim) {
            r.aborts.resim_diverge_sim = named;
            r.aborts.resim_diverge_repeat = 1;
        } else {
            r.aborts.resim_diverge_repeat++;
        }
        if (r.heal.heal_episode || r.media.platform_nondet) {
            const uint32_t sim = parsed ? named : r.aborts.resim_diverge_sim;
            rb_log("kestrix: rb §114 resim diverge during heal sim=%u load=%u — keep matched pin (no load-1 "
                   "realign)\n",
                   sim, load);
            if (r.commit.fork_cap == load) r.commit.fork_cap = 0;
            abort_episode(reason);
            rb_post_fmv_platform_nondet_enter(load, sim, live, reason);
            if (load != 0 && rb_ring_holds(load)) schedule_live_realign(load, "§114 platform nondet keep pin");
            return;
        }
        lower_fork_cap(load, "resim diverge there");
        if (r.aborts.resim_diverge_repeat == 1) {
            if (psx_netplay_rb_post_fmv_heal_eligible() && uint32_t(r.heal.heal_fork) != r.aborts.resim_diverge_sim &&
                r.heal.heal_loop == 0) {
                rb_log("kestrix: rb post-FMV heal escalate (resim diverge sim=%u load=%u — next begin apply-only "
                       "KF)\n",
                       r.aborts.resim_diverge_sim, load);
                if (r.commit.fork_cap == load) r.commit.fork_cap = 0;
                r.heal.heal_kf_requested = true;
                r.aborts.abort_class = 1;
                r.aborts.abort_tick = 0;
                abort_episode(reason);
                clear_rewind_cooldown("post-FMV heal escalate");
                const int32_t local = r.binding.local_slot ? *r.binding.local_slot : -1;
                const int32_t seats = r.binding.seat_count ? *r.binding.seat_count : 0;
                if (local == 0 && r.aborts.resim_diverge_sim != 0)
                    psx_netplay_rb_begin_rewind(r.aborts.resim_diverge_sim, seats > 1 ? 1 : 0);
                return;
            }
        } else {
            rb_log("kestrix: rb DESYNC — resim diverge storm sim=%u (%u× same tick; matched baseline "
                   "nondeterminism) — §114 keep-live KF stream, cooldown %u ticks\n",
                   r.aborts.resim_diverge_sim, r.aborts.resim_diverge_repeat, kStormCooldownTicks);
            r.aborts.abort_class = 2;
            r.aborts.abort_tick = 0;
            abort_episode(reason);
            if (r.commit.fork_cap == load) r.commit.fork_cap = 0;
            rb_post_fmv_platform_nondet_enter(load, r.aborts.resim_diverge_sim, live, "resim diverge storm");
            if (load != 0 && rb_ring_holds(load)) schedule_live_realign(load, "§114 resim storm keep pin");
            arm_rewind_cooldown_ticks(live, kStormCooldownTicks, "DESYNC resim diverge storm");
            return;
        }
    } else if (!is_baseline) {
        r.aborts.resim_diverge_sim = 0;
        r.aborts.resim_diverge_repeat = 0;
    }

    uint32_t tip = 0;
    const bool has_tip = pick_realign_tip(&tip);
    if (is_post && r.rb && rnet_rb_is_active(r.rb)) post_diverge_report(reason);

    if (is_baseline) {
        const uint32_t key = r.commit.fork_cap != 0 ? r.commit.fork_cap : (has_tip ? tip : 0);
        if (key == r.aborts.baseline_fork_tick) {
            if (++r.aborts.baseline_fork_repeat >= kForkStormRepeats) {
                rb_log("kestrix: rb DESYNC — unrecoverable fork at tick=%u (%u consecutive baseline mismatches: "
                       "%s) — keep-live, cooldown %u ticks\n",
                       has_tip ? tip : r.commit.fork_cap, r.aborts.baseline_fork_repeat, reason, kStormCooldownTicks);
                r.aborts.abort_class = 2;
                r.aborts.abort_tick = 0;
                abort_episode(reason);
                arm_rewind_cooldown_ticks(live, kStormCooldownTicks, "DESYNC fork storm");
                return;
            }
        } else {
            r.aborts.baseline_fork_repeat = 1;
            r.aborts.baseline_fork_tick = key;
        }
    } else if (r.commit.fork_cap == 0) {
        r.aborts.baseline_fork_repeat = 0;
        r.aborts.baseline_fork_tick = 0;
    }

    const bool serious = is_baseline || is_resim || is_fmv || is_post || (reason && std::strstr(reason, "desync"));
    uint32_t cls = 1, ticks = 24;
    bool clear = false;
    if (!has_tip) {
        cls = 3;
        ticks = 90;
        r.aborts.abort_streak++;
    } else if (is_post) {
        cls = 0;
        clear = true;
        r.aborts.abort_streak = 0;
    } else if (reason && serious) {
        r.aborts.abort_streak++;
        if (r.aborts.abort_streak >= 2) {
            cls = 2;
            ticks = 48;
        }
    } else {
        r.aborts.abort_streak = 0;
    }
    r.aborts.abort_class = cls;
    r.aborts.abort_tick = has_tip ? tip : 0;
    abort_episode(reason);

    if (has_tip)
        schedule_live_realign(tip, reason);
    else if (is_baseline)
        rb_log("kestrix: rb realign SKIPPED — no snap below fork cap %u (%s); keep-live\n", r.commit.fork_cap, reason);

    char note[160];
    std::snprintf(note, sizeof note, "%s (live=%u streak=%u class=%u)", reason ? reason : "realign", live,
                  r.aborts.abort_streak, cls);
    if (clear)
        clear_rewind_cooldown(note);
    else
        arm_rewind_cooldown_ticks(live, ticks, note);
    if (has_tip && is_baseline) np_sched_arm_absurd_invent_catchup();
}

void send_follow_nack(uint32_t epoch, uint32_t mismatch, uint32_t load, int32_t slot, int log) {
    const PsxNetplayRb& r = rb_rec();
    const uint32_t oldest = r.ring ? rbe_snap_ring_oldest_tick(r.ring) : 0;
    uint32_t frontier = 0;
    if (r.commit.agreed_valid && r.commit.agreed >= oldest) {
        frontier = r.commit.agreed;
    } else if (r.bound && r.binding.hc) {
        const uint32_t resolved = rnet_hc_resolved_through(r.binding.hc);
        if (resolved >= oldest && rnet_hc_confirm_through(r.binding.hc, resolved)) frontier = resolved;
    }
    rnet_session* s = rb_session();
    if (!s) return;
    rnet_session_send_rb_sync(s, epoch, mismatch, load, frontier, uint8_t(slot & 0xFF), kRbSyncOpNack, 0);
    if (log) rb_log("kestrix: rb follow NACK epoch=%u load=%u frontier=%u\n", epoch, load, frontier);
}

void maybe_rexmit_begin() {
    PsxNetplayRb& r = rb_rec();
    rnet_session* s = rb_session();
    if (!s || !r.rb || !rnet_rb_is_active(r.rb) || rnet_rb_is_from_peer_notify(r.rb)) return;
    const uint32_t ph = rnet_rb_get_phase(r.rb);
    if ((ph != RNET_RB_SEALING && ph != RNET_RB_AWAIT_BASELINE) || r.baseline.baseline_quorum_complete) return;
    const uint64_t now = rb_now_ms();
    if (r.baseline.begin_rexmit_ms != 0 && r.baseline.begin_rexmit_ms <= now && now - r.baseline.begin_rexmit_ms < kBeginResendGapMs) return;
    const uint32_t epoch = rnet_rb_get_epoch_id(r.rb);
    const uint32_t load = rnet_rb_get_load_tick(r.rb);
    const uint32_t target = rnet_rb_get_target_tick(r.rb);
    if (r.baseline.begin_rexmit_ms != 0 && !r.baseline.begin_rexmit_logged) {
        r.baseline.begin_rexmit_logged = true;
        rb_log("kestrix: rb BEGIN rexmit epoch=%u load=%u target=%u\n", epoch, load, target);
    }
    r.baseline.begin_rexmit_ms = now;
    const int32_t slot = rnet_rb_get_corrected_slot(r.rb);
    rnet_session_send_rb_sync(s, epoch, rnet_rb_get_mismatch_tick(r.rb), load, target, slot < 0 ? 0 : uint8_t(slot),
                              kRbSyncOpBegin, uint8_t(rnet_rb_get_corr_flags(r.rb) & 1u));
}

bool rb_owing_seats_progressed(uint32_t seat_mask) {
    PsxNetplayRb& r = rb_rec();
    rnet_session* s = rb_session();
    if (!s || seat_mask == 0) return false;
    bool progressed = false;
    for (int seat = 0; seat < 8; ++seat) {
        if (!(seat_mask >> seat & 1u)) continue;
        uint32_t tip = 0;
        if (!rnet_session_remote_tip(s, seat, &tip) || tip <= r.remote.owing_tip_high[seat]) continue;
        if (r.remote.owing_tip_high[seat] != 0) progressed = true;
        r.remote.owing_tip_high[seat] = tip;
    }
    return progressed;
}
