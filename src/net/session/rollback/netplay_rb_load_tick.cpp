// Which snapshot an episode loads: late enough that little is resimulated,
// but one every peer is known to share (the agreed watermark, hash
// confirmation, the peer's RESOLVED tick), else whatever the ring holds on
// the grid below the mismatch. Also keeps the agreed watermark inside the
// ring as old snapshots are evicted. Emulation thread only.
#include <cstdio>

#include "net/session/rollback/netplay_rb.h"
#include "net/session/rollback/netplay_rb_internal.h"

namespace {

// How long a peer RESOLVED tick below the candidate holds the choice back.
constexpr uint64_t kResolvedStallMs = 500;
constexpr uint32_t kWalkSpan = 256;

const rnet_hc* bound_hc(const PsxNetplayRb& r) { return r.bound ? r.binding.hc : nullptr; }
rnet_hc* bound_hc_mut(PsxNetplayRb& r) { return r.bound ? r.binding.hc : nullptr; }

bool confirmed(const PsxNetplayRb& r, uint32_t t) { return rnet_hc_confirm_through(bound_hc(r), t); }

bool dense_mode() { return snap_interval() < 2; }
bool on_grid(uint32_t t) { return dense_mode() || t % snap_interval() == 0; }

bool audited(const PsxNetplayRb& r, uint32_t t) {
    const uint32_t n = r.saves.snap_audit_count < kRbSnapAuditMax ? r.saves.snap_audit_count : kRbSnapAuditMax;
    for (uint32_t i = 0; i < n; ++i)
        if (r.saves.snap_audit[(r.saves.snap_audit_head + kRbSnapAuditMax - 1 - i) % kRbSnapAuditMax].tick == t) return true;
    return false;
}

// The fallback when the evidence names no tick: a media keyframe, the grid
// below the mismatch, anything below it.
bool fallback(const PsxNetplayRb& r, uint32_t m, bool heal_kf, uint32_t* out) {
    const rbe_snap_ring* ring = r.ring;
    const uint32_t newest = rbe_snap_ring_newest_tick(ring);
    if (heal_kf && m != 0) {
        const uint32_t fsi = psx_netplay_rb_tunables()->fmv_snap_interval;
        const uint32_t step = fsi > 1 ? fsi : 1;
        uint32_t u = m - 1;
        if (fsi > 1) u -= u % fsi;
        bool remembered = false;
        uint32_t first_held = 0;
        for (;;) {
            if (rbe_snap_ring_has(ring, u)) {
                if (audited(r, u) || (r.kf.media_kf_probe_high != 0 && u <= r.kf.media_kf_probe_high)) {
                    *out = u;
                    return true;
                }
                if (!remembered) {
                    remembered = true;
                    first_held = u;
                }
            }
            if (u < step) break;
            u -= step;
        }
        if (remembered) {
            *out = first_held;
            return true;
        }
    }
    const uint32_t iv = snap_interval();
    uint32_t n = newest >= iv && newest - iv < m ? newest - iv : m;
    if (n > newest) n = newest;  // nothing above the newest tick is held
    if (dense_mode()) {
        for (uint32_t t = n;; --t) {
            if (rbe_snap_ring_has(ring, t)) {
                *out = t;
                return true;
            }
            if (t == 0) break;
        }
    } else {
        for (uint32_t t = n - n % iv;; t -= iv) {
            if (rbe_snap_ring_has(ring, t)) {
                *out = t;
                return true;
            }
            if (t < iv) break;
        }
    }
    for (uint32_t t = m < newest ? m : newest;; --t) {
        if (rbe_snap_ring_has(ring, t)) {
            *out = t;
            return true;
        }
        if (t == 0) break;
    }
    return false;
}

// One tick of the walk: 1 accept, 0 go on.
bool walk_accepts(const PsxNetplayRb& r, uint32_t t, bool heal_kf, bool have_confirmed, uint32_t c) {
    const bool grid = on_grid(t);
    const bool hc = bound_hc(r) != nullptr;
    if (r.commit.agreed_valid) {
        if ((r.commit.agreed >= t && t >= r.commit.last_commit_through) || (grid && confirmed(r, t))) return true;
    } else if (dense_mode() || (hc && confirmed(r, t)) || grid) {
        return true;
    }
    const bool k = r.commit.agreed_valid ? grid && r.resolve.peer_resolved >= t
                                  : (r.snap.fmv_snap_high == 0 || t <= r.snap.fmv_snap_high) && t >= r.media.fmv_end;
    if (!k && have_confirmed) {
        if (c >= t && confirmed(r, t)) return true;
    } else if (k) {
        return true;
    }
    if (!heal_kf) return false;
    const uint32_t fsi = psx_netplay_rb_tunables()->fmv_snap_interval;
    return fsi <= 1 || t % fsi == 0 ||
           (r.snap.fmv_snap_high != 0 && t <= r.snap.fmv_snap_high && (r.media.fmv_first == 0 || t >= r.media.fmv_first));
}

}  // namespace

int choose_load_tick_inner(uint32_t m, uint32_t* out) {
    PsxNetplayRb& r = *psx_netplay_rb_mut();
    if (!out || !r.ring || rbe_snap_ring_count(r.ring) == 0) return 0;
    const uint32_t newest = rbe_snap_ring_newest_tick(r.ring);

    if (rnet_hc* hc = bound_hc_mut(r)) rnet_hc_heal_stale_gap(hc);
    heal_agreed_watermark_if_aged_out();
    advance_agreed_watermark_from_hc(0);
    const uint32_t oldest = rbe_snap_ring_oldest_tick(r.ring);

    // Confirmed evidence.
    const uint32_t resolved = rnet_hc_resolved_through(bound_hc(r));
    const bool have_confirmed = resolved != 0 && confirmed(r, resolved);
    const uint32_t c = have_confirmed ? resolved : 0;
    uint32_t hc_iv = 0;
    if (c != 0) {
        for (uint32_t t = c < newest ? c : newest; t >= oldest; --t) {
            if (rbe_snap_ring_has(r.ring, t) && confirmed(r, t) && on_grid(t)) {
                hc_iv = t;
                break;
            }
            if (t == 0) break;
        }
    }

    bool have = true;
    uint32_t cand = 0;
    if (r.commit.agreed_valid)
        cand = r.commit.agreed;
    else if (hc_iv != 0)
        cand = hc_iv;
    else if (c != 0)
        cand = c;
    else
        have = false;

    const bool holdoff = post_tip_hold_holdoff_active();
    if (!holdoff) {
        const uint32_t base = have ? cand : 0;
        uint32_t x = base > hc_iv ? base : hc_iv;
        uint32_t dense_tick = 0;
        if (tip_dense_window() != 0 && x < c && r.resolve.peer_resolved >= c && rbe_snap_ring_has(r.ring, c)) {
            x = c;
            dense_tick = c;
        }
        if (r.resolve.peer_resolved > x) x = r.resolve.peer_resolved;
        if (x > 0) {
            if (have && x > base && r.resolve.logged_raise != x) {
                r.resolve.logged_raise = x;
                std::fprintf(stderr,
                             "kestrix: rb choose_load raise %u→%u (agreed=%u hc_iv=%u hc_dense=%u peer_resolved=%u)\n",
                             base, x, r.commit.agreed_valid ? r.commit.agreed : 0, hc_iv, dense_tick, r.resolve.peer_resolved);
            }
            cand = x;
            have = true;
        }
    }

    const bool heal_kf = m != 0 && rb_want_heal_kf(m, m - 1);
    if (!have) return fallback(r, m, heal_kf, out) ? 1 : 0;

    if (holdoff) {
        const uint32_t frontier = rnet_rb_resolved_through(r.rb);
        if (frontier != 0 && frontier < cand) {
            if (r.resolve.logged_commit_clamp != frontier) {
                r.resolve.logged_commit_clamp = frontier;
                std::fprintf(stderr, "kestrix: rb choose_load clamp %u→%u (commit frontier; tip-hold agreed holdoff)\n",
                             cand, frontier);
            }
            cand = frontier;
        }
    }

    if (r.resolve.peer_resolved != 0) {
        if (r.resolve.peer_resolved >= cand) {
            r.resolve.resolved_gate_latched = false;
        } else {
            bool clamp = true;
            if (!r.resolve.resolved_gate_latched) {
                const uint64_t now = rb_now_ms();
                if (r.resolve.resolved_stall_forced) {
                    clamp = false;
                } else if (r.resolve.resolved_stall_since_ms == 0) {
                    r.resolve.resolved_stall_since_ms = now > 1 ? now : 1;
                } else if (now > r.resolve.resolved_stall_since_ms && now - r.resolve.resolved_stall_since_ms >= kResolvedStallMs) {
                    std::fprintf(stderr,
                                 "kestrix: rb peer RESOLVED stall force — waited %u ms want=%u peer=%u (open begin; "
                                 "NACK recoverable)\n",
                                 unsigned(kResolvedStallMs), cand, r.resolve.peer_resolved);
                    r.resolve.resolved_stall_forced = true;
                    r.resolve.resolved_stall_since_ms = 0;
                    clamp = false;
                }
            }
            if (clamp) {
                const uint32_t v = r.resolve.peer_resolved > hc_iv ? r.resolve.peer_resolved : hc_iv;
                if (v < cand) {
                    if (r.resolve.logged_peer_clamp != v) {
                        r.resolve.logged_peer_clamp = v;
                        std::fprintf(stderr, "kestrix: rb choose_load clamp %u→%u (peer RESOLVED; hc_iv=%u)\n", cand, v,
                                     hc_iv);
                    }
                    cand = v;
                }
            }
        }
    }

    if (m != 0) {
        uint32_t start = 0;
        if (heal_kf && m >= 2 && cand < m - 1) {
            if (r.resolve.logged_kf_walk != m - 1) {
                r.resolve.logged_kf_walk = m - 1;
                std::fprintf(stderr,
                             "kestrix: rb choose_load MEDIA-KF raise walk %u→%u (mismatch=%u agreed=%u hc_iv=%u)\n",
                             cand < m - 1 ? cand : m - 1, m - 1, m, r.commit.agreed_valid ? r.commit.agreed : 0, hc_iv);
            }
            start = m - 1;
        } else {
            start = cand < m - 1 ? cand : m - 1;
            if (cand < oldest && !heal_kf) return fallback(r, m, heal_kf, out) ? 1 : 0;
        }
        const uint32_t span_floor = start < kWalkSpan - 1 ? 0 : start - (kWalkSpan - 1);
        const uint32_t floor = span_floor > oldest ? span_floor : oldest;
        for (uint32_t t = start; t >= floor; --t) {
            if (rbe_snap_ring_has(r.ring, t) && walk_accepts(r, t, heal_kf, have_confirmed, c)) {
                *out = t;
                return 1;
            }
            if (t == 0) break;
        }
        if (!heal_kf && r.commit.agreed_valid) return 0;
    }
    return fallback(r, m, heal_kf, out) ? 1 : 0;
}

int choose_load_fork_cap_heal_bypass(uint32_t m, uint32_t* out) {
    PsxNetplayRb& r = *psx_netplay_rb_mut();
    if (!psx_netplay_rb_tunables()->media_kf_mode || !(r.heal.heal_kf_requested || r.heal.heal_episode)) return 0;
    if (!choose_load_tick_inner(m, out)) return 0;
    if (r.commit.fork_cap != r.resolve.logged_fork_cap) {
        r.resolve.logged_fork_cap = r.commit.fork_cap;
        std::fprintf(stderr,
                     "kestrix: rb choose_load fork cap %u bypass load=%u (bisect window empty; MEDIA_KF heal transfers "
                     "the pin)\n",
                     r.commit.fork_cap, *out);
    }
    return 1;
}

void raise_agreed_to_newest_interval_snap(uint32_t oldest, uint32_t newest, uint32_t interval, const char* label,
                                          uint32_t resolved) {
    PsxNetplayRb& r = *psx_netplay_rb_mut();
    if (!r.ring || newest < oldest) return;
    bool found = false;
    uint32_t tick = 0;
    for (uint32_t t = newest; t >= oldest; --t) {
        if (rbe_snap_ring_has(r.ring, t) && (interval <= 1 || t % interval == 0)) {
            found = true;
            tick = t;
            break;
        }
        if (t == 0) break;
    }
    if (!found || (r.commit.agreed_valid && r.commit.agreed >= tick)) return;
    const uint32_t old = r.commit.agreed_valid ? r.commit.agreed : 0;
    r.commit.agreed = tick;
    r.commit.last_commit_through = tick;
    r.commit.agreed_valid = true;
    std::fprintf(stderr, "kestrix: rb agreed %s %u→%u (hc=%u oldest=%u)\n", label, old, tick, resolved, oldest);
    std::fflush(stderr);
}

int heal_agreed_watermark_if_aged_out() {
    PsxNetplayRb& r = *psx_netplay_rb_mut();
    rnet_hc* hc = bound_hc_mut(r);
    if (!r.ring || !hc || rbe_snap_ring_count(r.ring) == 0) return 0;
    const uint32_t oldest = rbe_snap_ring_oldest_tick(r.ring);
    const uint32_t newest = rbe_snap_ring_newest_tick(r.ring);
    rnet_hc_heal_stale_gap(hc);
    const uint32_t resolved = rnet_hc_resolved_through(hc);
    const uint32_t interval = snap_interval();
    if (r.commit.agreed_valid) {
        if (r.commit.agreed >= oldest && newest >= oldest) {
            for (uint32_t t = r.commit.agreed < newest ? r.commit.agreed : newest; t >= oldest; --t) {
                if (rbe_snap_ring_has(r.ring, t)) return 0;
                if (t == 0) break;
            }
        }
        if (confirmed(r, resolved) && r.commit.agreed < resolved) {
            for (uint32_t t = resolved < newest ? resolved : newest; t >= oldest; --t) {
                if (rbe_snap_ring_has(r.ring, t) && on_grid(t) && confirmed(r, t)) {
                    std::fprintf(stderr, "kestrix: rb agreed HEAL %u→%u (aged out of ring; hc=%u oldest=%u)\n",
                                 r.commit.agreed, t, resolved, oldest);
                    std::fflush(stderr);
                    r.commit.agreed = t;
                    r.commit.last_commit_through = t;
                    advertise_agreed_resolved(t);
                    return 1;
                }
                if (t == 0) break;
            }
        }
        if (r.commit.agreed >= oldest) return 0;
        raise_agreed_to_newest_interval_snap(oldest, newest, interval, "HEAL-FORCE", resolved);
        return 1;
    }
    if (resolved >= oldest && confirmed(r, resolved)) return 0;
    raise_agreed_to_newest_interval_snap(oldest, newest, interval, "BOOTSTRAP", resolved);
    return 1;
}
