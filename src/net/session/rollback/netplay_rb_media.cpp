// The rollback driver around movies: while media plays rewinds wait and no
// remote input is invented; after it a settle window keeps lockstep until
// hash confirmation shows the cores agree again (or a desync hold when they
// never do). Media keyframes: the snapshot of an episode's load tick shared
// between the peers instead of each side trusting its own.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cdrom/cdrom_debug.h"
#include "cdrom/cdrom_load_accel.h"
#include "core/device_regs.h"
#include "gpu/gpu.h"
#include "net/session/netplay_internal.h"
#include "net/session/rollback/netplay_rb.h"
#include "net/session/rollback/netplay_rb_internal.h"
#include "net/transport/rnet_proto.h"
#include "net/transport/rnet_session.h"
#include "state/boot_state.h"

namespace {

constexpr uint32_t kSettleTicks = 24;
constexpr uint32_t kInventHoldTicks = 180;
constexpr uint32_t kLockstepCapTicks = 300;
constexpr uint32_t kConfirmNeeded = 16;
constexpr uint32_t kUnlockGraceTicks = 64;
constexpr uint32_t kMaxUnmatchedDenseTicks = 128;
constexpr uint32_t kDesyncCooldownTicks = 600;
constexpr uint32_t kDesyncExpireTicks = 600;
constexpr uint32_t kHealWindowTicks = 364;
constexpr uint32_t kHealLoopMax = 4;
constexpr uint32_t kMediaLogEvery = 32;
constexpr uint32_t kMdecRecentFrames = 8;
constexpr size_t kErrorTextSize = 256;

bool rematched(const PsxNetplayRb& r) { return r.media.confirm_streak >= kConfirmNeeded; }

void media_status_line(uint32_t s) {
    CdromDebugSnapshot cd{};
    cdrom_debug_snapshot(&cd);
    rb_log("kestrix: rb FMV media sim=%u depth24=%d mdec=%d xa=%d fmv_pend=%d cd_reading=%d mode=%02x "
           "present_pend=%d\n",
           s, gpu_display_is_depth24() ? 1 : 0, mdec_recently_active(kMdecRecentFrames) ? 1 : 0,
           cdrom_xa_stream_active() ? 1 : 0, cdrom_fmv_stream_pending() ? 1 : 0, cd.reading ? 1 : 0,
           unsigned(cd.mode), gpu_vblank_present_pending() ? 1 : 0);
}

void media_tick(PsxNetplayRb& r, uint32_t s) {
    if (!r.media.fmv_defer_on) {
        r.media.fmv_defer_on = true;
        r.media.fmv_first = s;
        rb_log("kestrix: rb FMV rewind-defer ON (depth24/mdec; no invent)\n");
        if (r.rb && rnet_rb_is_tip_holding(r.rb)) {
            rb_log("kestrix: rb FMV mid TipHold — tip-hold commit through=%u\n", rnet_rb_get_target_tick(r.rb));
            finalize_tip_hold();
        }
    }
    if (s > r.media.fmv_last) r.media.fmv_last = s;
    if (r.media.fmv_first == 0 || r.media.fmv_first > s) r.media.fmv_first = s;
    if (s % kMediaLogEvery == 0 && rb_first_at_tick(r.media.fmv_media_log_sim, s)) media_status_line(s);
}

void media_ended(PsxNetplayRb& r, uint32_t s) {
    r.media.fmv_defer_on = false;
    r.media.fmv_end = s;
    if (s > r.media.fmv_last) r.media.fmv_last = s;
    r.media.confirm_high = 0;
    r.media.confirm_streak = 0;
    r.media.unlock_grace = 0;
    r.media.settle_until = s + kSettleTicks;
    r.media.dense_until = s + kInventHoldTicks;
    if (r.bound && r.binding.hc) rnet_hc_prime_after(r.binding.hc, s);
    rb_log("kestrix: rb FMV settle until sim=%u invent_hold=%u dense_lockstep min=%u max=%u confirm=%u (no invent "
           "through lockstep MIN — covers loading tip+1; hc primed)\n",
           r.media.settle_until, r.media.dense_until, r.media.dense_until, s + kLockstepCapTicks, kConfirmNeeded);
}

// Counts the ticks past the media's end that hash confirmation resolved.
void count_confirmations(PsxNetplayRb& r) {
    const rnet_hc* hc = r.bound ? r.binding.hc : nullptr;
    if (!hc) return;
    uint32_t tick = 0, local = 0, peer = 0;
    if (rnet_hc_peek_mismatch(hc, &tick, &local, &peer)) {
        r.media.confirm_streak = 0;
        return;
    }
    if (!rnet_hc_confirm_through(hc, r.media.fmv_end)) return;
    const uint32_t resolved = rnet_hc_resolved_through(hc);
    const uint32_t base = r.media.confirm_high > r.media.fmv_end ? r.media.confirm_high : r.media.fmv_end;
    if (resolved > base) r.media.confirm_streak += resolved - base;
    if (resolved > r.media.confirm_high) r.media.confirm_high = resolved;
}

void after_release(PsxNetplayRb& r, uint32_t s) {
    if (!rematched(r)) return;
    if (r.media.desync_hold) {
        char reason[96];
        std::snprintf(reason, sizeof reason, "cores rematched streak=%u sim=%u", r.media.confirm_streak, s);
        rb_clear_fmv_desync_hold(reason);
    }
    if (r.heal.heal_sticky_until == 0) return;
    if (r.heal.heal_fork != 0 && r.heal.heal_fork >= s) {
        if (rb_first_at_tick(r.media.heal_hold_log_sim, s))
            rb_log("kestrix: rb post-FMV heal sticky hold (tip rematch sim=%u fork=%u — need walk past fork before "
                   "clear)\n",
                   s, r.heal.heal_fork);
        return;
    }
    char reason[96];
    std::snprintf(reason, sizeof reason, "cores rematched streak=%u sim=%u", r.media.confirm_streak, s);
    rb_log("kestrix: rb post-FMV heal sticky cleared (%s)\n", reason);
    r.heal.heal_sticky_until = 0;
    r.heal.heal_fork = 0;
    r.heal.heal_mismatch = 0;
    r.heal.heal_loop = 0;
}

void before_release(PsxNetplayRb& r, uint32_t s) {
    if (s < r.media.fmv_end + kInventHoldTicks) return;
    const uint32_t cap = r.media.fmv_end + kLockstepCapTicks;
    const bool matched = rematched(r);
    if (s >= cap || matched) {
        if (r.media.dense_until < s + kUnlockGraceTicks) r.media.dense_until = s + kUnlockGraceTicks;
        r.media.unlock_grace = 1;
        r.aborts.promote_sweep = 1;
        const bool max_unmatched = s >= cap && !matched;
        if (max_unmatched) {
            if (r.media.dense_until < s + kMaxUnmatchedDenseTicks) r.media.dense_until = s + kMaxUnmatchedDenseTicks;
            r.media.desync_hold = true;
            r.media.desync_hold_since = s;
            arm_rewind_cooldown_ticks(s, kDesyncCooldownTicks, "FMV lockstep MAX unmatched (cores never confirmed)");
            rb_log("kestrix: rb DESYNC — FMV lockstep MAX unmatched sim=%u streak=%u cap=%u — invent/begin held "
                   "until cores rematch (confirm=%u) or invent-hold expires (+%u ticks) / netplay save\n",
                   s, r.media.confirm_streak, cap, kConfirmNeeded, kDesyncExpireTicks);
        }
        const char* how = s < cap ? "; cores matched" : !matched ? "; MAX unmatched" : "; MAX";
        rb_log("kestrix: rb FMV lockstep RELEASE sim=%u streak=%u cap=%u dense_until=%u (unlock_grace=%u; "
               "promote_sweep%s; %s)\n",
               s, r.media.confirm_streak, cap, r.media.dense_until, kUnlockGraceTicks, how,
               max_unmatched ? "DESYNC hold — invent off until rematch" : "invent off through unlock_grace §113");
        return;
    }
    if (s >= r.media.dense_until) {
        r.media.dense_until = s + 1;
        if (rb_first_at_tick(r.media.lockstep_extend_log_sim, s))
            rb_log("kestrix: rb FMV lockstep EXTEND until=%u sim=%u streak=%u (waiting core confirm)\n", s + 1, s,
                   r.media.confirm_streak);
    }
}

void expire_desync_hold(uint32_t s) {
    const PsxNetplayRb& r = rb_rec();
    if (r.media.desync_hold && r.media.desync_hold_since != 0 && !r.media.platform_nondet && s >= r.media.desync_hold_since + kDesyncExpireTicks)
        rb_clear_fmv_desync_hold("invent-hold expired (no rematch)");
}

// The settle machine and the hold's expiry, as the window queries run them.
uint32_t upkeep() {
    const uint32_t s = rb_sim_tick();
    rb_fmv_tick_settle(s);
    expire_desync_hold(s);
    return s;
}

bool driver_running() { return rb_rec().rb != nullptr; }

// Records a keyframe's size and checksum among the media snapshot audits.
void audit_keyframe(PsxNetplayRb& r, uint32_t tick, uint32_t size, uint32_t checksum) {
    const uint32_t n = r.saves.snap_audit_count < kRbSnapAuditMax ? r.saves.snap_audit_count : kRbSnapAuditMax;
    for (uint32_t i = 0; i < n; ++i) {
        PsxNetplayRbSnapAudit& a = r.saves.snap_audit[(r.saves.snap_audit_head + kRbSnapAuditMax - 1 - i) % kRbSnapAuditMax];
        if (a.tick == tick) {
            a.size = size;
            a.checksum = checksum;
            return;
        }
    }
    r.saves.snap_audit[r.saves.snap_audit_head] = PsxNetplayRbSnapAudit{tick, size, checksum};
    r.saves.snap_audit_head = (r.saves.snap_audit_head + 1) % kRbSnapAuditMax;
    if (r.saves.snap_audit_count < kRbSnapAuditMax) r.saves.snap_audit_count++;
}

}  // namespace

// ---- the settle machine ----

void rb_fmv_tick_settle(uint32_t s) {
    PsxNetplayRb& r = rb_rec();
    if (!r.rb) return;
    if (rb_fmv_media_active()) {
        media_tick(r, s);
        return;
    }
    if (r.media.fmv_defer_on) media_ended(r, s);
    if (r.media.fmv_end == 0) return;
    count_confirmations(r);
    if (r.media.unlock_grace)
        after_release(r, s);
    else
        before_release(r, s);
}

void rb_clear_fmv_desync_hold(const char* reason) {
    PsxNetplayRb& r = rb_rec();
    if (!r.media.desync_hold) return;
    r.media.desync_hold = false;
    r.media.desync_hold_since = 0;
    const char* text = reason ? reason : "FMV DESYNC invent-hold cleared";
    if (r.media.platform_nondet || r.media.platform_pin || r.media.platform_until) {
        rb_log("kestrix: rb §114 platform nondet cleared (%s)\n", text);
        r.media.platform_nondet = false;
        r.media.platform_pin = 0;
        r.media.platform_until = 0;
        r.media.platform_count = 0;
    }
    rb_log("kestrix: rb FMV DESYNC invent-hold cleared (%s)\n", reason ? reason : "?");
    clear_rewind_cooldown(text);
}

void psx_netplay_rb_clear_fmv_desync_hold(const char* reason) { rb_clear_fmv_desync_hold(reason); }

// ---- window queries ----

bool rb_in_fmv_defer_rewind_window() {
    if (!driver_running()) return false;
    const uint32_t s = upkeep();
    const PsxNetplayRb& r = rb_rec();
    if (rb_fmv_media_active()) return !rb_media_kf_enabled();
    return r.media.desync_hold || s < r.media.settle_until;
}

bool rb_in_fmv_lockstep_window() {
    if (!driver_running()) return false;
    const uint32_t s = upkeep();
    const PsxNetplayRb& r = rb_rec();
    if (rb_fmv_media_active() || r.media.desync_hold) return true;
    if (s < r.heal.heal_sticky_until) {
        rnet_session* session = rb_session();
        if (!session) return true;
        rnet_session_stats stats{};
        rnet_session_get_stats(session, &stats);
        if (stats.remote_lead > 0) return true;
    }
    return s < r.media.dense_until;
}

int psx_netplay_rb_fmv_defer_rewind() { return rb_in_fmv_defer_rewind_window() ? 1 : 0; }
int psx_netplay_rb_lockstep_no_invent() { return rb_in_fmv_lockstep_window() ? 1 : 0; }

int psx_netplay_rb_fmv_settle_active() {
    if (!driver_running()) return 0;
    const uint32_t s = rb_sim_tick();
    rb_fmv_tick_settle(s);
    const PsxNetplayRb& r = rb_rec();
    if (!rb_session()) return r.media.settle_until != 0 ? 1 : 0;
    return s < r.media.settle_until ? 1 : 0;
}

int psx_netplay_rb_fmv_desync_hold() {
    if (!driver_running()) return 0;
    expire_desync_hold(rb_sim_tick());
    return rb_rec().media.desync_hold ? 1 : 0;
}

int psx_netplay_rb_rewind_suppressed() {
    if (!driver_running()) return 0;
    const PsxNetplayRb& r = rb_rec();
    if (!rb_session()) return r.aborts.cooldown_until != 0 ? 1 : 0;
    return rb_sim_tick() < r.aborts.cooldown_until ? 1 : 0;
}

int psx_netplay_rb_fmv_unlock_grace_active() {
    if (!driver_running()) return 0;
    const PsxNetplayRb& r = rb_rec();
    return r.media.unlock_grace != 0 && r.media.dense_until != 0 && rb_sim_tick() < r.media.dense_until ? 1 : 0;
}

uint32_t psx_netplay_rb_take_promote_sweep() {
    PsxNetplayRb& r = rb_rec();
    const uint32_t v = r.aborts.promote_sweep;
    r.aborts.promote_sweep = 0;
    return v;
}

// ---- post-movie heal ----

bool rb_post_fmv_heal_eligible() {
    if (!driver_running() || !rb_media_kf_enabled() || rb_fmv_media_active()) return false;
    const PsxNetplayRb& r = rb_rec();
    if (r.media.desync_hold) return true;
    const uint32_t s = rb_sim_tick();
    if (r.media.fmv_end != 0 && !r.media.unlock_grace) {
        const uint32_t floor = r.media.fmv_end + kHealWindowTicks;
        const uint32_t last = r.media.dense_until > floor ? r.media.dense_until + kUnlockGraceTicks : floor;
        return s <= last;
    }
    return r.heal.heal_sticky_until != 0 && s < r.heal.heal_sticky_until;
}

int psx_netplay_rb_post_fmv_heal_eligible() { return rb_post_fmv_heal_eligible() ? 1 : 0; }

int psx_netplay_rb_post_fmv_heal_sticky() {
    if (!driver_running()) return 0;
    return rb_sim_tick() < rb_rec().heal.heal_sticky_until ? 1 : 0;
}

void psx_netplay_rb_request_post_fmv_heal_kf() {
    if (!rb_post_fmv_heal_eligible()) return;
    PsxNetplayRb& r = rb_rec();
    if (!r.media.platform_nondet && r.heal.heal_loop >= kHealLoopMax && r.heal.heal_mismatch != 0) return;
    r.heal.heal_kf_requested = true;
    rb_log("kestrix: rb post-FMV heal KF requested (hc-fork / silent core fork; sticky_until=%u loop=%u "
           "platform=%d)\n",
           r.heal.heal_sticky_until, r.heal.heal_loop, r.media.platform_nondet ? 1 : 0);
}

// ---- episode safety ----

bool rb_fmv_tick_unsafe_for_episode(uint32_t t) {
    if (!driver_running()) return false;
    const PsxNetplayRb& r = rb_rec();
    if (rb_fmv_media_active() || r.media.desync_hold) return true;
    if (r.media.fmv_last == 0 && r.media.fmv_end == 0) return false;
    uint32_t e = r.media.settle_until;
    if (r.media.fmv_last != 0 && r.media.fmv_last + kSettleTicks > e) e = r.media.fmv_last + kSettleTicks;
    if (r.media.fmv_end != 0 && r.media.fmv_end + kSettleTicks > e) e = r.media.fmv_end + kSettleTicks;
    return e != 0 && r.media.fmv_first <= t && t <= e;
}

int psx_netplay_rb_fmv_episode_unsafe(uint32_t tick) {
    rb_in_fmv_defer_rewind_window();
    if (rb_media_kf_enabled()) return 0;
    return rb_fmv_tick_unsafe_for_episode(tick) ? 1 : 0;
}

// ---- media keyframes ----

bool rb_media_kf_enabled() { return psx_netplay_rb_tunables()->media_kf_mode != 0; }

int psx_netplay_rb_media_kf_busy() {
    const PsxNetplayRb& r = rb_rec();
    return r.kf.media_kf_active && !r.kf.media_kf_ready ? 1 : 0;
}

bool rb_install_media_kf_bytes(uint32_t tick, const uint8_t* bytes, size_t size) {
    PsxNetplayRb& r = rb_rec();
    // Copied before the old pin goes: the bytes may be the pin or a ring
    // entry the store below replaces.
    uint8_t* pin = bytes && size ? static_cast<uint8_t*>(std::malloc(size)) : nullptr;
    if (pin) std::memcpy(pin, bytes, size);
    rb_free_pin();
    if (!pin) return false;
    r.pin.pin_bytes = pin;
    r.pin.pin_size = size;
    r.pin.pin_tick = tick;
    r.pin.pin_valid = true;
    if (r.ring) {
        uint8_t* copy = static_cast<uint8_t*>(std::malloc(size));
        if (copy) {
            std::memcpy(copy, pin, size);
            if (!rbe_snap_ring_store(r.ring, tick, copy, size)) std::free(copy);
        }
    }
    r.kf.media_kf_ready = true;
    return true;
}

int psx_netplay_rb_media_kf_probe_match(uint32_t size, uint32_t checksum) {
    PsxNetplayRb& r = rb_rec();
    if (!r.kf.media_kf_active || !r.rb || !r.ring) return 0;
    const uint32_t load = rnet_rb_get_load_tick(r.rb);
    size_t have = 0;
    const uint8_t* bytes = rbe_snap_ring_peek(r.ring, load, &have);
    if (!bytes || have != size || rnet_checksum(bytes, have) != checksum) return 0;
    if (size != 0 && load != 0) audit_keyframe(r, load, size, checksum);
    if (!rb_install_media_kf_bytes(load, bytes, have)) return 0;
    if (load > r.kf.media_kf_probe_high) r.kf.media_kf_probe_high = load;
    return 1;
}

bool rb_media_kf_seal_local(uint32_t tick) {
    const PsxNetplayRb& r = rb_rec();
    size_t size = 0;
    const uint8_t* bytes = r.ring ? rbe_snap_ring_peek(r.ring, tick, &size) : nullptr;
    if (!bytes || size == 0) return false;
    return rb_install_media_kf_bytes(tick, bytes, size);
}

int psx_netplay_rb_media_kf_on_ready(const uint8_t* bytes, size_t size) {
    PsxNetplayRb& r = rb_rec();
    if (!r.kf.media_kf_active || !r.rb) return 0;
    const uint32_t load = rnet_rb_get_load_tick(r.rb);
    if (!r.kf.media_kf_ready) {
        if (bytes) {
            char error[kErrorTextSize] = {};
            const uint32_t* words = r.bound ? r.binding.integrity : nullptr;
            const bool ok =
                words && boot_state_check_buffer(bytes, size, words[0], words[1], error, sizeof error);
            if (!ok) {
                rb_log("kestrix: rb MEDIA-KF install reject load=%u bytes=%zu — %s\n", load, size,
                       error[0] ? error : "unknown");
                r.kf.media_kf_wait = false;
                abort_episode("MEDIA-KF install integrity reject");
                return 1;
            }
            if (rb_install_media_kf_bytes(load, bytes, size))
                rb_log("kestrix: rb MEDIA-KF installed load=%u bytes=%zu\n", load, size);
            else
                rb_log("kestrix: rb MEDIA-KF install FAILED load=%u bytes=%zu\n", load, size);
        } else {
            rb_media_kf_seal_local(load);
        }
    }
    r.kf.media_kf_wait = false;
    return 1;
}
