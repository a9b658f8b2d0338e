// Whole-machine snapshots keyed by tick in a fixed number of entries, for
// rollback and for rewind; the ring stores opaque byte buffers that the
// caller's callbacks produce and consume. Also the monotonic millisecond
// clock the pacing glue hands the scheduler. Emulation thread only.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint32_t kRbeSnapRingDefaultDepth = 40;
constexpr uint32_t kRbeSnapRingMaxDepth = 512;

struct rbe_snap_ring;

// save: allocates a buffer with the C allocator, fills it and returns
// non-zero; the ring takes the buffer over. load: its result is passed back.
struct rbe_snap_hooks {
    void* user;
    int (*save)(void* user, uint32_t tick, uint8_t** out_data, size_t* out_size);
    int (*load)(void* user, uint32_t tick, const uint8_t* data, size_t size);
};

// Writes a snapshot into *data (capacity *capacity); may replace the buffer
// by a larger C-allocated one, updating both. Sets *out_size and returns
// non-zero on success.
using rbe_snap_capture_fn = int (*)(void* user, uint32_t tick, uint8_t** data, size_t* capacity, size_t* out_size);

// Depth 0 gives 40; more than 512 gives 512. Null when allocation fails.
rbe_snap_ring* rbe_snap_ring_create(uint32_t depth);
void rbe_snap_ring_destroy(rbe_snap_ring* ring);
// Frees every buffer, the spare's too.
void rbe_snap_ring_clear(rbe_snap_ring* ring);
// Drops every snapshot and keeps the largest buffer as the spare, for a ring
// that starts over.
void rbe_snap_ring_empty(rbe_snap_ring* ring);
uint32_t rbe_snap_ring_depth(const rbe_snap_ring* ring);
uint32_t rbe_snap_ring_count(const rbe_snap_ring* ring);
bool rbe_snap_ring_has(const rbe_snap_ring* ring, uint32_t tick);
// Takes a C-allocated buffer over. A null buffer or size 0 is refused and
// stays the caller's; otherwise the caller no longer owns it.
bool rbe_snap_ring_store(rbe_snap_ring* ring, uint32_t tick, uint8_t* data, size_t size);
// Lends the entry's buffer until the entry is replaced, dropped or cleared;
// null and size 0 when the tick is not held.
const uint8_t* rbe_snap_ring_peek(const rbe_snap_ring* ring, uint32_t tick, size_t* out_size);
bool rbe_snap_ring_save(rbe_snap_ring* ring, uint32_t tick, const rbe_snap_hooks* hooks);
// Captures into a recycled buffer and swaps it into an entry, so steady-state
// captures allocate nothing.
bool rbe_snap_ring_capture(rbe_snap_ring* ring, uint32_t tick, rbe_snap_capture_fn capture, void* user);
int rbe_snap_ring_load(const rbe_snap_ring* ring, uint32_t tick, const rbe_snap_hooks* hooks);
bool rbe_snap_ring_drop_tick(rbe_snap_ring* ring, uint32_t tick);
// Drops every tick above the given one; returns how many.
uint32_t rbe_snap_ring_drop_after(rbe_snap_ring* ring, uint32_t tick);
// Smallest and largest held ticks, 0 when empty.
uint32_t rbe_snap_ring_oldest_tick(const rbe_snap_ring* ring);
uint32_t rbe_snap_ring_newest_tick(const rbe_snap_ring* ring);
// The largest held tick strictly between `above` and `below`, 0 for none.
uint32_t rbe_snap_ring_newest_between(const rbe_snap_ring* ring, uint32_t above, uint32_t below);

// Milliseconds of the host's monotonic clock, cut to 32 signed bits (it wraps
// negative after about 24.8 days).
int32_t rbe_mono_ms();
