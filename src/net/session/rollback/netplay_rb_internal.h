// What the rollback driver's files share and nothing outside the driver
// reads: the flushed log line, the host clock in milliseconds, the record and
// the bound match's session and seats, and the RB_SYNC sub-ops. Emulation
// thread only.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "base/host_clock.h"
#include "net/session/netplay_internal.h"
#include "net/session/rollback/netplay_rb.h"
#include "net/transport/rnet_session.h"

// RB_SYNC sub-ops (its op byte); BEGIN's flags are kRbBegin*.
constexpr uint8_t kRbSyncOpNack = 0;
constexpr uint8_t kRbSyncOpBegin = 1;
constexpr uint8_t kRbSyncOpAbort = 2;
constexpr uint8_t kRbSyncOpCommit = 3;

// A tick field that names no tick.
constexpr uint32_t kRbNoTick = 0xFFFFFFFFu;

// One log line, flushed at once: the two-process tests read stderr while the
// peer still runs.
inline void rb_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
inline void rb_log(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
    std::fflush(stderr);
}

inline uint64_t rb_now_ms() { return base_host_now_ns() / 1000000u; }

inline PsxNetplayRb& rb_rec() { return *psx_netplay_rb_mut(); }

// The bound match's session; null when unbound or the match has none.
inline rnet_session* rb_session() {
    const PsxNetplayRb& r = rb_rec();
    if (!r.bound || !r.binding.match) return nullptr;
    return static_cast<PsxNetplayMatch*>(r.binding.match)->session;
}

// The session's sim tick, 0 without a session.
inline uint32_t rb_sim_tick() {
    rnet_session* s = rb_session();
    return s ? rnet_session_sim_tick(s) : 0;
}

// The bound seats; `none` when the binding lacks them.
inline int rb_local_slot(int none = -1) {
    const PsxNetplayRb& r = rb_rec();
    return r.bound && r.binding.local_slot ? int(*r.binding.local_slot) : none;
}
inline int rb_seat_count(int none = 0) {
    const PsxNetplayRb& r = rb_rec();
    return r.bound && r.binding.seat_count ? int(*r.binding.seat_count) : none;
}

inline CPUState* rb_cpu() {
    const PsxNetplayRb& r = rb_rec();
    return r.bound && r.binding.cpu ? *r.binding.cpu : nullptr;
}

// The episode's phase; live without bookkeeping.
inline uint32_t rb_phase() {
    const PsxNetplayRb& r = rb_rec();
    return r.rb ? rnet_rb_get_phase(r.rb) : RNET_RB_LIVE;
}

// True, and remembered, when a log line was not printed at this sim tick
// yet; `last` holds the tick + 1 of its last print, 0 for none.
inline bool rb_first_at_tick(uint32_t& last, uint32_t sim) {
    if (last == sim + 1) return false;
    last = sim + 1;
    return true;
}

// An episode runs (any phase but live).
inline bool rb_active() { return rnet_rb_is_active(rb_rec().rb); }

inline bool rb_ring_holds(uint32_t tick) {
    const PsxNetplayRb& r = rb_rec();
    return r.ring && rbe_snap_ring_has(r.ring, tick);
}

// Sends a follow refusal now and leaves it for the pump to resend; the
// caller has printed its line. `log` asks the sender to log this send.
inline void rb_arm_follow_nack(uint32_t epoch, uint32_t mismatch, uint32_t load, int32_t slot, int log) {
    PsxNetplayRb& r = rb_rec();
    r.follow.nack_pending = true;
    r.follow.nack_epoch = epoch;
    r.follow.nack_mismatch = mismatch;
    r.follow.nack_load = load;
    r.follow.nack_slot = slot;
    r.follow.nack_sends = 0;
    send_follow_nack(epoch, mismatch, load, slot, log);
    r.follow.nack_sends = 1;
}
