// The render command ring: one producer (the emulation thread) writes
// records, one consumer (the render thread) executes them in order. The ring
// knows nothing of OpenGL; its owner hands it the callbacks.
#pragma once
#include <cstdint>

namespace kxgl {

// Every record starts 16-byte aligned with this header; the payload follows.
struct RingRecordHeader {
    uint32_t total;    // 16 + payload rounded up to 16: the consumer advances by this
    int16_t op;        // 0: padding or frame marker
    int16_t mode;      // frame marker: -32768
    uint32_t payload;  // bytes as requested
    uint32_t seq;      // 0 in padding
};
static_assert(sizeof(RingRecordHeader) == 16);

constexpr int16_t kRingFrameMarkerMode = -32768;

using RingExecFn = void (*)(void* user, const RingRecordHeader* header, const uint8_t* payload);
// make_current 1: the context becomes current on the calling thread; 0: it is
// flushed and released.
using RingContextFn = void (*)(void* user, int make_current);
// Returns the next tick deadline in ns, 0 for none.
using RingTickFn = uint64_t (*)(void* user, uint64_t now_ns);

struct RenderRingConfig {
    uint64_t ring_bytes;  // a power of two, at least 1 MiB
    int32_t max_frames_ahead;
    RingExecFn execute;
    RingContextFn context;
    void* user;
    RingTickFn tick;  // optional
};

struct RenderThreadStats {
    uint64_t records, bytes, frames_produced, frames_consumed, acquires, releases, oversize, backpressure_waits,
        ring_full_waits, backpressure_ns, ring_full_ns, acquire_ns, render_busy_ns, render_idle_ns,
        ring_high_water;
    uint32_t max_frames, running, held;
};

struct RenderAcquireEvent {
    uint64_t frames_produced;
    uint64_t wait_ns;
    char reason[48];  // "?" when none was given
};

constexpr uint64_t kRingMinBytes = uint64_t(1) << 20;

// 1 when the ring and its render thread run; 0 when refused (already
// running, bad size, missing callback, no memory, no thread), with nothing
// changed. The calling thread gives the context up to the render thread.
int rt_start(const RenderRingConfig& config);
// The ring without a render thread: the caller consumes (tests, benchmarks);
// borrows only drain, no context changes hands.
int rt_start_manual(const RenderRingConfig& config);
// Drains (unless the context is held), stops the render thread and frees
// the ring; the calling thread owns the context afterwards. The counters
// stay readable.
void rt_stop();
// 1 only on the render thread.
int rt_on_render_thread();
// On the render thread: the tick deadline becomes the earlier of the current
// one and this one (0 is ignored).
void rt_tick_at(uint64_t deadline_ns);
// Best-effort latency class for the calling thread (render, present).
void rt_raise_thread_priority();

// Producer side (the emulation thread only).
// The payload area of a new record, or null: op 0, not running, a record
// already open (uncounted), or larger than half the ring (counted as
// oversize). May wait while the ring is full.
uint8_t* rt_cmd_begin(int op, int mode, uint32_t payload_bytes);
void rt_cmd_commit();
// Writes a frame marker and publishes; waits while too many frames are ahead.
void rt_frame_end();
// Publishes everything and waits until the consumer executed it.
void rt_drain();
int rt_frames_ahead();
int rt_running();
uint64_t rt_backpressure_events();
// The producer's waits for ring space or for the frames-ahead limit, summed
// since the process started (any thread may read it).
uint64_t rt_producer_wait_ns();
uint64_t rt_render_idle_ns();
uint64_t rt_now_ns();
void rt_get_stats(RenderThreadStats* out);
// Up to min(max, 64) borrow events, newest first; the number copied.
int rt_acquire_events(RenderAcquireEvent* out, int max);

// Borrowing the context from the consumer: the ring is drained first, then
// the emulation thread runs operations directly until the release.
void rt_acquire(const char* reason);
void rt_release();
int rt_held();

// Consumer side. Executes up to max published records in order; the number
// processed (padding and frame markers included).
int rt_consume(int max);
// Sleeps until something is published or timeout_ns passed; 1 when work is
// published.
int rt_consumer_wait(uint64_t timeout_ns);
// 1 while the consumer sleeps in rt_consumer_wait; 1 while the producer
// waits for space, for the consumer to catch up or for a drain.
int rt_consumer_sleeping();
int rt_producer_waiting();

}  // namespace kxgl
