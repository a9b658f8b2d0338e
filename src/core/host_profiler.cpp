// Host timing profiler rings. Writers on any thread take a slot's lock word
// with one compare-and-swap and give up when it is taken, so a recorder never
// waits; the slot's stamp tells readers whether it still holds their entry.
#include "core/host_profiler.h"

#include <pthread.h>
#include <sys/resource.h>
#include <time.h>

#include <atomic>

namespace {

struct SpanSlot {
    std::atomic<uint32_t> lock{0};
    uint64_t stamp = 0;  // sequence + 1; 0 = empty
    uint64_t begin_us = 0;
    uint32_t duration_us = 0;
    uint32_t frame = 0;
    uint32_t detail = 0;
    uint16_t kind = 0;
    uint16_t main = 0;
};

struct StampSlot {
    std::atomic<uint32_t> lock{0};
    uint64_t stamp = 0;
    uint64_t time_us = 0;
    uint32_t frame = 0, value = 0, extra = 0, faults = 0, blocks = 0;
};

std::atomic<uint64_t> s_epoch_us{0};
SpanSlot s_spans[kHostSpanSlots];
std::atomic<uint64_t> s_span_total{0};
StampSlot s_frames[kHostFrameStampSlots];
std::atomic<uint64_t> s_frame_total{0};
std::atomic<uintptr_t> s_emu_thread{0};
std::atomic<uint32_t> s_current_frame{0};

const char* const kKindNames[17] = {
    "none",          "autocapture_tick", "provider_poll",    "publish_commit", "loader_rescan", "dll_register",
    "lazy_load",     "capture_on_dma",   "capture_before_dma", "ac_request",   "ac_done_join",  "ac_prepare_image",
    "ac_child",      "overlay_dispatch", "mod_work",         "frame_present",  "disc_read",
};

uint64_t mono_us() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
}

uint64_t epoch_us(uint64_t now) {
    uint64_t e = s_epoch_us.load(std::memory_order_acquire);
    if (e != 0) return e;
    const uint64_t mine = now ? now : 1;
    if (s_epoch_us.compare_exchange_strong(e, mine, std::memory_order_acq_rel)) return mine;
    return e;  // another thread won; e holds its value
}

bool try_lock(std::atomic<uint32_t>& lock) {
    uint32_t expected = 0;
    return lock.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed);
}
void unlock(std::atomic<uint32_t>& lock) { lock.store(0, std::memory_order_release); }

uintptr_t this_thread() { return uintptr_t(pthread_self()); }

// A sequence number still held by a ring of `slots` entries with `total`
// written so far.
bool held(uint64_t n, uint64_t total, uint64_t slots) { return n < total && total - n <= slots; }

}  // namespace

extern "C" {

uint64_t host_clock_us(void) {
    const uint64_t now = mono_us();
    const uint64_t e = epoch_us(now);
    return now >= e ? now - e : 0;
}

uint64_t host_span_begin(void) { return host_clock_us(); }

void host_span_record(uint32_t kind, uint64_t begin_us, uint64_t duration_us, uint64_t argument) {
    if (duration_us < kHostSpanMinUs) return;
    const uint64_t n = s_span_total.fetch_add(1, std::memory_order_relaxed);
    SpanSlot& s = s_spans[n % kHostSpanSlots];
    if (!try_lock(s.lock)) return;  // busy: dropped, the total still counts it
    if (n >= s.stamp) {
        s.begin_us = begin_us;
        s.duration_us = duration_us > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(duration_us);
        s.frame = s_current_frame.load(std::memory_order_relaxed);
        s.detail = uint32_t(argument);
        s.kind = uint16_t(kind);
        s.main = s_emu_thread.load(std::memory_order_relaxed) == this_thread() ? 1 : 0;
        s.stamp = n + 1;
    }
    unlock(s.lock);
}

void host_span_end(uint32_t kind, uint64_t start, uint64_t argument) {
    const uint64_t now = host_clock_us();
    host_span_record(kind, start, now > start ? now - start : 0, argument);
}

uint64_t host_span_total(void) { return s_span_total.load(std::memory_order_relaxed); }

int host_span_get(uint64_t n, HostSpanInfo* out) {
    if (!held(n, host_span_total(), kHostSpanSlots)) return 0;
    SpanSlot& s = s_spans[n % kHostSpanSlots];
    if (!try_lock(s.lock)) return 0;
    const bool ok = s.stamp == n + 1;
    if (ok && out) *out = HostSpanInfo{s.begin_us, s.duration_us, s.frame, s.detail, s.kind, s.main};
    unlock(s.lock);
    return ok ? 1 : 0;
}

const char* host_span_kind_name(uint32_t kind) { return kind < 17 ? kKindNames[kind] : "?"; }

void host_frame_stamp(uint64_t frame, uint64_t value, uint64_t extra) {
    s_emu_thread.store(this_thread(), std::memory_order_relaxed);
    s_current_frame.store(uint32_t(frame), std::memory_order_relaxed);
    const uint64_t n = s_frame_total.fetch_add(1, std::memory_order_relaxed);
    StampSlot& s = s_frames[n % kHostFrameStampSlots];
    if (!try_lock(s.lock)) return;
    if (n >= s.stamp) {
        s.time_us = host_clock_us();
        s.frame = uint32_t(frame);
        s.value = uint32_t(value);
        s.extra = uint32_t(extra);
        s.faults = 0;
        s.blocks = 0;
        rusage ru{};
        if (getrusage(RUSAGE_SELF, &ru) == 0) {
            s.faults = uint32_t(ru.ru_minflt + ru.ru_majflt);
            s.blocks = uint32_t(ru.ru_inblock / 2);
        }
        s.stamp = n + 1;
    }
    unlock(s.lock);
}

uint64_t host_frame_stamp_total(void) { return s_frame_total.load(std::memory_order_relaxed); }

int host_frame_stamp_get(uint64_t n, uint32_t* frame, uint64_t* time_us, uint32_t* value, uint32_t* extra,
                         uint32_t* faults, uint32_t* blocks) {
    if (!held(n, host_frame_stamp_total(), kHostFrameStampSlots)) return 0;
    StampSlot& s = s_frames[n % kHostFrameStampSlots];
    if (!try_lock(s.lock)) return 0;
    const bool ok = s.stamp == n + 1;
    if (ok) {
        if (frame) *frame = s.frame;
        if (time_us) *time_us = s.time_us;
        if (value) *value = s.value;
        if (extra) *extra = s.extra;
        if (faults) *faults = s.faults;
        if (blocks) *blocks = s.blocks;
    }
    unlock(s.lock);
    return ok ? 1 : 0;
}

// Host address sampling is not supported here: the ring stays empty.
void host_sampler_start(void) {}
int host_sampler_supported(void) { return 0; }
uint64_t host_sampler_seq(void) { return 0; }
uint64_t host_sampler_image_base(void) { return 0; }
int host_sampler_get(uint64_t n, HostSample* out) {
    // No sample is ever taken, so no n is below the sequence number.
    (void)n;
    (void)out;
    return 0;
}

}  // extern "C"
