// The render command ring. The producer's common path is plain stores into
// the buffer and its own counters; it reads the consumer's position only when
// space looks short and publishes in batches.
#include "render/gl/gl_ring.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include "base/env_switches.h"
#if defined(__APPLE__)
#include <pthread.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace kxgl {

namespace {

constexpr uint64_t kPublishBytes = 16384;
constexpr uint64_t kWakeBytes = 131072;
constexpr uint64_t kWakeRecords = 256;
constexpr int kAcquireLog = 64;

struct Ring {
    uint8_t* buffer;
    uint64_t capacity, mask;
    int32_t max_frames_ahead;
    RenderRingConfig cfg;
    uint64_t tick_deadline;

    // Producer-private.
    uint64_t write_pos, cached_read;
    uint64_t pending_bytes, pending_records;
    uint64_t bytes_since_wake, records_since_wake;
    uint64_t publish_threshold;
    uint64_t open_start, open_total;
    int open;
    uint32_t seq;
    int held;

    // Statistics with one writer each.
    uint64_t records, bytes, acquires, releases, oversize, backpressure_waits, ring_full_waits, backpressure_ns,
        ring_full_ns, acquire_ns, high_water;
    RenderAcquireEvent acquire_log[kAcquireLog];
    uint64_t acquire_count;
};

// Kept apart so the rest can be zeroed at every start.
struct Shared {
    alignas(64) std::atomic<uint64_t> published{0};
    alignas(64) std::atomic<uint64_t> read{0};
    alignas(64) std::atomic<uint64_t> frames_produced{0}, frames_consumed{0};
    std::atomic<uint64_t> busy_ns{0}, idle_ns{0}, bp_events{0}, producer_wait_ns{0};
    std::atomic<int> running{0}, consumer_sleeping{0}, producer_waiting{0};
    // Hand-over flags, written under mu.
    std::atomic<int> stop_req{0}, borrow_req{0}, ctx_released{0};
    std::atomic<uint64_t> tick_deadline{0};
    std::thread thread;
    int threaded = 0;
    std::mutex mu;
    std::condition_variable consumer_cv, producer_cv;
};

Ring r;
Shared s;
thread_local int t_on_render = 0;

void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

RingRecordHeader* header_at(uint64_t pos) { return reinterpret_cast<RingRecordHeader*>(r.buffer + (pos & r.mask)); }

uint64_t read_publish_threshold() {
    return uint64_t(base_env_int("PSX_RENDER_THREAD_PUBLISH", 1, 4096).value_or(32));
}

void publish() {
    s.published.store(r.write_pos, std::memory_order_seq_cst);
    r.pending_bytes = r.pending_records = 0;
}

void wake_consumer() {
    r.bytes_since_wake = r.records_since_wake = 0;
    if (!s.consumer_sleeping.load()) return;
    std::lock_guard<std::mutex> lock(s.mu);
    s.consumer_cv.notify_all();
}

// Blocks until the ring has room for everything up to end.
void wait_for_space(uint64_t end) {
    r.cached_read = s.read.load(std::memory_order_acquire);
    if (end - r.cached_read <= r.capacity) return;
    if (r.pending_records || r.pending_bytes) publish();
    wake_consumer();
    std::unique_lock<std::mutex> lock(s.mu);
    s.producer_waiting.store(1);
    for (;;) {
        r.cached_read = s.read.load(std::memory_order_acquire);
        if (end - r.cached_read <= r.capacity) break;
        s.producer_cv.wait(lock);
    }
    s.producer_waiting.store(0);
}

// Refreshes the cached consumer position when space looks short; true when
// the ring is still too full after that.
bool short_of_space(uint64_t end) {
    if (end - r.cached_read <= r.capacity) return false;
    r.cached_read = s.read.load(std::memory_order_acquire);
    return end - r.cached_read > r.capacity;
}

template <typename Done>
void producer_wait(Done done) {
    std::unique_lock<std::mutex> lock(s.mu);
    s.producer_waiting.store(1);
    while (!done()) s.producer_cv.wait(lock);
    s.producer_waiting.store(0);
}

}  // namespace

uint64_t rt_now_ns() {
    return uint64_t(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

namespace {

int ring_open(const RenderRingConfig& config) {
    const uint64_t n = config.ring_bytes;
    if (s.running.load() || n < kRingMinBytes || (n & (n - 1)) || !config.execute || !config.context) return 0;
    auto* buffer = static_cast<uint8_t*>(std::aligned_alloc(64, size_t(n)));
    if (!buffer) return 0;
    r = Ring{};
    r.buffer = buffer;
    r.capacity = n;
    r.mask = n - 1;
    r.max_frames_ahead = std::max(config.max_frames_ahead, 1);
    r.cfg = config;
    r.publish_threshold = read_publish_threshold();
    s.published.store(0);
    s.read.store(0);
    s.frames_produced.store(0);
    s.frames_consumed.store(0);
    s.busy_ns.store(0);
    s.idle_ns.store(0);
    s.bp_events.store(0);
    s.consumer_sleeping.store(0);
    s.producer_waiting.store(0);
    s.stop_req.store(0);
    s.borrow_req.store(0);
    s.ctx_released.store(0);
    s.tick_deadline.store(0);
    s.threaded = 0;
    s.running.store(1);
    return 1;
}

void ring_free() {
    s.running.store(0);
    s.threaded = 0;
    r.held = 0;
    r.open = 0;
    std::free(r.buffer);
    r.buffer = nullptr;
}

void add_busy(uint64_t ns) { s.busy_ns.fetch_add(ns, std::memory_order_relaxed); }

// The render thread: owns the context except while it is lent out.
void render_main() {
    t_on_render = 1;
    r.cfg.context(r.cfg.user, 1);
    bool release_at_exit = true;
    bool sampling = false;
    uint64_t sample_start = 0, since_sample = 0;
    for (;;) {
        const uint64_t deadline = s.tick_deadline.load();
        if (r.cfg.tick && deadline) {
            const uint64_t now = rt_now_ns();
            if (now >= deadline) {
                s.tick_deadline.store(0);
                const uint64_t next = r.cfg.tick(r.cfg.user, now);
                const uint64_t cur = s.tick_deadline.load();
                if (next && (!cur || next < cur)) s.tick_deadline.store(next);
                add_busy(rt_now_ns() - now);
            }
        }
        if (s.published.load(std::memory_order_acquire) == s.read.load(std::memory_order_relaxed)) {
            if (sampling) {
                add_busy(rt_now_ns() - sample_start);
                sampling = false;
            }
            bool work = false;
            for (int i = 0; i < 4096 && !work; ++i) {
                cpu_relax();
                work = s.published.load(std::memory_order_acquire) != s.read.load(std::memory_order_relaxed);
            }
            if (work) continue;
            const uint64_t idle_start = rt_now_ns();
            std::unique_lock<std::mutex> lock(s.mu);
            const auto idle = [] { return s.published.load() == s.read.load(std::memory_order_relaxed); };
            s.consumer_sleeping.store(1);
            while (idle() && !s.stop_req.load() && !s.borrow_req.load()) {
                const uint64_t dl = s.tick_deadline.load();
                if (!r.cfg.tick || !dl) {
                    s.consumer_cv.wait(lock);
                    continue;
                }
                const uint64_t now = rt_now_ns();
                if (now >= dl) break;
                s.consumer_cv.wait_for(lock, std::chrono::seconds((dl - now) / 1000000000) +
                                                 std::chrono::nanoseconds((dl - now) % 1000000000));
            }
            s.consumer_sleeping.store(0);
            if (s.borrow_req.load() && idle()) {
                lock.unlock();
                r.cfg.context(r.cfg.user, 0);
                lock.lock();
                s.ctx_released.store(1);
                s.producer_cv.notify_all();
                while (s.borrow_req.load() && !s.stop_req.load()) s.consumer_cv.wait(lock);
                s.ctx_released.store(0);
                if (!s.stop_req.load()) {
                    lock.unlock();
                    r.cfg.context(r.cfg.user, 1);
                    lock.lock();
                } else {
                    release_at_exit = false;
                }
            }
            const bool done = s.stop_req.load() && idle();
            lock.unlock();
            s.idle_ns.fetch_add(rt_now_ns() - idle_start);
            if (done) break;
            continue;
        }
        if (!sampling) {
            sample_start = rt_now_ns();
            sampling = true;
            since_sample = 0;
        }
        rt_consume(1);
        if (++since_sample % 64 == 0) {
            const uint64_t now = rt_now_ns();
            add_busy(now - sample_start);
            sample_start = now;
        }
    }
    if (sampling) add_busy(rt_now_ns() - sample_start);
    if (release_at_exit) r.cfg.context(r.cfg.user, 0);
    t_on_render = 0;
}

void request_stop() {
    std::lock_guard<std::mutex> lock(s.mu);
    s.stop_req.store(1);
    s.borrow_req.store(0);
    s.consumer_cv.notify_all();
}

}  // namespace

// Only macOS has a class for latency-bound threads; elsewhere the default
// scheduling stays.
void rt_raise_thread_priority() {
#if defined(__APPLE__)
    pthread_set_qos_class_self_np(QOS_CLASS_USER_INTERACTIVE, 0);
#endif
}

int rt_start(const RenderRingConfig& config) {
    if (!ring_open(config)) return 0;
    s.threaded = 1;
    r.cfg.context(r.cfg.user, 0);
    try {
        s.thread = std::thread([] {
            rt_raise_thread_priority();
            render_main();
        });
    } catch (...) {
        r.cfg.context(r.cfg.user, 1);
        ring_free();
        return 0;
    }
    return 1;
}

int rt_start_manual(const RenderRingConfig& config) { return ring_open(config); }

void rt_stop() {
    if (!s.running.load()) return;
    if (s.threaded) {
        const int held = r.held;
        if (!held) rt_drain();
        request_stop();
        if (s.thread.joinable()) s.thread.join();
        if (!held) r.cfg.context(r.cfg.user, 1);
    }
    ring_free();
}

int rt_on_render_thread() { return t_on_render; }

void rt_tick_at(uint64_t deadline_ns) {
    if (!t_on_render || !deadline_ns) return;
    const uint64_t cur = s.tick_deadline.load();
    if (!cur || deadline_ns < cur) s.tick_deadline.store(deadline_ns);
}

int rt_running() { return s.running.load(); }

uint8_t* rt_cmd_begin(int op, int mode, uint32_t payload_bytes) {
    if (op == 0 || !r.buffer || r.open) return nullptr;
    const uint64_t total = (uint64_t(payload_bytes) + 31) & ~uint64_t(15);
    if (total > r.capacity / 2) {
        ++r.oversize;
        return nullptr;
    }
    const uint64_t offset = r.write_pos & r.mask;
    const uint64_t pad = offset + total > r.capacity ? r.capacity - offset : 0;
    const uint64_t end = r.write_pos + pad + total;
    if (short_of_space(end)) {
        const uint64_t t0 = rt_now_ns();
        wait_for_space(end);
        ++r.ring_full_waits;
        s.bp_events.fetch_add(1);
        const uint64_t waited = rt_now_ns() - t0;
        r.ring_full_ns += waited;
        s.producer_wait_ns.fetch_add(waited);
    }
    if (pad) *header_at(r.write_pos) = RingRecordHeader{uint32_t(pad), 0, 0, 0, 0};
    const uint64_t start = r.write_pos + pad;
    RingRecordHeader* h = header_at(start);
    *h = RingRecordHeader{uint32_t(total), int16_t(op), int16_t(mode), payload_bytes, r.seq++};
    r.open_start = start;
    r.open_total = total;
    r.open = 1;
    return reinterpret_cast<uint8_t*>(h + 1);
}

void rt_cmd_commit() {
    if (!r.open) return;
    r.open = 0;
    const uint64_t next = r.open_start + r.open_total;
    r.pending_bytes += next - r.write_pos;
    r.write_pos = next;
    ++r.pending_records;
    ++r.records;
    r.bytes += r.open_total;
    r.bytes_since_wake += r.open_total;
    ++r.records_since_wake;
    r.high_water = std::max(r.high_water, next - r.cached_read);
    if (r.pending_records >= r.publish_threshold || r.pending_bytes >= kPublishBytes) publish();
    if (r.bytes_since_wake >= kWakeBytes || r.records_since_wake >= kWakeRecords) wake_consumer();
}

void rt_frame_end() {
    if (!r.buffer) return;
    s.frames_produced.fetch_add(1);
    if (r.held) {
        s.frames_consumed.fetch_add(1);
        return;
    }
    const uint64_t end = r.write_pos + 16;
    if (short_of_space(end)) wait_for_space(end);
    *header_at(r.write_pos) = RingRecordHeader{16, 0, kRingFrameMarkerMode, 0, r.seq++};
    r.write_pos = end;
    r.pending_bytes += 16;
    ++r.pending_records;
    publish();
    wake_consumer();
    const auto ahead = [] {
        return int64_t(s.frames_produced.load() - s.frames_consumed.load()) > int64_t(r.max_frames_ahead);
    };
    if (!ahead()) return;
    ++r.backpressure_waits;
    const uint64_t t0 = rt_now_ns();
    wake_consumer();
    producer_wait([&] { return !ahead(); });
    const uint64_t waited = rt_now_ns() - t0;
    r.backpressure_ns += waited;
    s.producer_wait_ns.fetch_add(waited);
    s.bp_events.fetch_add(1);
}

void rt_drain() {
    if (!r.buffer || r.held) return;
    if (r.pending_records || r.pending_bytes) publish();
    if (s.read.load(std::memory_order_acquire) == r.write_pos) return;
    wake_consumer();
    producer_wait([] { return s.read.load(std::memory_order_acquire) == r.write_pos; });
    r.cached_read = r.write_pos;
}

int rt_frames_ahead() {
    const int64_t d = int64_t(s.frames_produced.load() - s.frames_consumed.load()) - 1;
    return d > 0 ? int(d) : 0;
}

uint64_t rt_backpressure_events() { return s.bp_events.load(); }
uint64_t rt_producer_wait_ns() { return s.producer_wait_ns.load(); }
uint64_t rt_render_idle_ns() { return s.idle_ns.load(); }

void rt_get_stats(RenderThreadStats* out) {
    if (!out) return;
    *out = RenderThreadStats{};
    out->records = r.records;
    out->bytes = r.bytes;
    out->frames_produced = s.frames_produced.load(std::memory_order_acquire);
    out->frames_consumed = s.frames_consumed.load(std::memory_order_acquire);
    out->acquires = r.acquires;
    out->releases = r.releases;
    out->oversize = r.oversize;
    out->backpressure_waits = r.backpressure_waits;
    out->ring_full_waits = r.ring_full_waits;
    out->backpressure_ns = r.backpressure_ns;
    out->ring_full_ns = r.ring_full_ns;
    out->acquire_ns = r.acquire_ns;
    out->render_busy_ns = s.busy_ns.load(std::memory_order_acquire);
    out->render_idle_ns = s.idle_ns.load(std::memory_order_acquire);
    out->ring_high_water = r.high_water;
    out->max_frames = uint32_t(r.max_frames_ahead);
    out->running = uint32_t(s.running.load(std::memory_order_acquire));
    out->held = uint32_t(r.held);
}

int rt_acquire_events(RenderAcquireEvent* out, int max) {
    if (!out || max <= 0) return 0;
    const int n = int(std::min<uint64_t>({uint64_t(max), uint64_t(kAcquireLog), r.acquire_count}));
    for (int i = 0; i < n; ++i) out[i] = r.acquire_log[(r.acquire_count - 1 - uint64_t(i)) % kAcquireLog];
    return n;
}

// Without a render thread (a consumer driven by hand) there is no context to
// hand over: the borrow drains and marks the context held.
void rt_acquire(const char* reason) {
    if (!r.buffer || r.held) return;
    const uint64_t t0 = rt_now_ns();
    rt_drain();
    if (s.threaded) {
        {
            std::lock_guard<std::mutex> lock(s.mu);
            s.borrow_req.store(1);
            s.consumer_cv.notify_all();
        }
        if (!s.ctx_released.load()) {
            publish();
            wake_consumer();
            std::unique_lock<std::mutex> lock(s.mu);
            s.consumer_cv.notify_all();
            s.producer_waiting.store(1);
            while (!s.ctx_released.load()) s.producer_cv.wait(lock);
            s.producer_waiting.store(0);
        }
        r.cfg.context(r.cfg.user, 1);
    }
    r.held = 1;
    const uint64_t waited = rt_now_ns() - t0;
    ++r.acquires;
    r.acquire_ns += waited;
    RenderAcquireEvent& e = r.acquire_log[r.acquire_count++ % kAcquireLog];
    e.frames_produced = s.frames_produced.load();
    e.wait_ns = waited;
    std::snprintf(e.reason, sizeof e.reason, "%s", reason ? reason : "?");
}

void rt_release() {
    if (!r.buffer || !r.held) return;
    if (s.threaded) {
        r.cfg.context(r.cfg.user, 0);
        std::lock_guard<std::mutex> lock(s.mu);
        s.borrow_req.store(0);
        s.consumer_cv.notify_all();
    }
    r.held = 0;
    ++r.releases;
}

int rt_held() { return r.held; }

int rt_consume(int max) {
    if (!r.buffer) return 0;
    uint64_t pos = s.read.load(std::memory_order_relaxed);
    uint64_t pub = s.published.load(std::memory_order_acquire);
    int n = 0;
    while (n < max) {
        if (pos == pub) {
            pub = s.published.load(std::memory_order_acquire);
            if (pos == pub) break;
        }
        const RingRecordHeader* h = header_at(pos);
        if (h->op != 0)
            r.cfg.execute(r.cfg.user, h, reinterpret_cast<const uint8_t*>(h + 1));
        else if (h->mode < 0)
            s.frames_consumed.fetch_add(1);
        pos += h->total;
        s.read.store(pos, std::memory_order_seq_cst);
        ++n;
        if (s.producer_waiting.load()) {
            std::lock_guard<std::mutex> lock(s.mu);
            s.producer_cv.notify_all();
        }
    }
    return n;
}

int rt_consumer_wait(uint64_t timeout_ns) {
    if (!r.buffer) return 0;
    const uint64_t t0 = rt_now_ns();
    std::unique_lock<std::mutex> lock(s.mu);
    s.consumer_sleeping.store(1);
    const auto idle = [] { return s.published.load() == s.read.load(std::memory_order_relaxed); };
    if (idle()) s.consumer_cv.wait_for(lock, std::chrono::nanoseconds(timeout_ns), [&] { return !idle(); });
    s.consumer_sleeping.store(0);
    const int work = !idle();
    lock.unlock();
    s.idle_ns.fetch_add(rt_now_ns() - t0);
    return work;
}

int rt_consumer_sleeping() { return s.consumer_sleeping.load(); }
int rt_producer_waiting() { return s.producer_waiting.load(); }

}  // namespace kxgl
