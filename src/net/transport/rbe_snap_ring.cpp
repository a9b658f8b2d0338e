// The snapshot ring: a fixed table of C-allocated buffers keyed by tick, plus
// one spare buffer that captures write into and swap, so that a capture per
// tick recycles buffers instead of allocating. Emulation thread only.
#include "net/transport/rbe_snap_ring.h"

#include <cstdlib>

#include "base/host_clock.h"

struct rbe_snap_ring {
    struct Entry {
        uint32_t used;
        uint32_t tick;
        uint8_t* data;
        uint64_t size;
        uint64_t capacity;
    };
    Entry* entries;
    uint32_t depth;
    uint32_t count;
    uint32_t cursor;  // where the next search for a free entry starts
    Entry spare;  // kept between captures for reuse; never used
};

namespace {

using SnapEntry = rbe_snap_ring::Entry;
constexpr int kNoEntry = -1;

void release(SnapEntry& e) {
    std::free(e.data);
    e = SnapEntry{};
}

// An emptied snapshot's buffer becomes the spare when it is the larger: the
// next capture then writes into pages already mapped.
void keep_as_spare(rbe_snap_ring* ring, SnapEntry& e) {
    SnapEntry& spare = ring->spare;
    if (e.data && e.capacity > spare.capacity) {
        std::free(spare.data);
        spare = SnapEntry{};
        spare.data = e.data;
        spare.capacity = e.capacity;
        e = SnapEntry{};
        return;
    }
    release(e);
}

int find_tick(const rbe_snap_ring* ring, uint32_t tick) {
    for (uint32_t i = 0; i < ring->depth; ++i)
        if (ring->entries[i].used && ring->entries[i].tick == tick) return int(i);
    return kNoEntry;
}

// The entry a snapshot of `tick` goes into: the one holding the tick, else a
// free one searched from the cursor, else the one with the smallest tick
// (the highest index among equals). *was_free tells whether count must grow.
int choose_entry(rbe_snap_ring* ring, uint32_t tick, bool* was_free) {
    *was_free = false;
    const int held = find_tick(ring, tick);
    if (held != kNoEntry) return held;
    if (ring->count < ring->depth) {
        for (uint32_t k = 0; k < ring->depth; ++k) {
            const uint32_t i = (ring->cursor % ring->depth + k) % ring->depth;
            if (ring->entries[i].used) continue;
            ring->cursor = i + 1 == ring->depth ? 0 : i + 1;
            *was_free = true;
            return int(i);
        }
    }
    int oldest = kNoEntry;
    for (uint32_t i = 0; i < ring->depth; ++i) {
        const SnapEntry& e = ring->entries[i];
        if (e.used && (oldest == kNoEntry || e.tick <= ring->entries[oldest].tick)) oldest = int(i);
    }
    if (oldest != kNoEntry) ring->cursor = (uint32_t(oldest) + 1) % ring->depth;
    return oldest;
}

}  // namespace

rbe_snap_ring* rbe_snap_ring_create(uint32_t depth) {
    if (depth == 0) depth = kRbeSnapRingDefaultDepth;
    if (depth > kRbeSnapRingMaxDepth) depth = kRbeSnapRingMaxDepth;
    auto* ring = static_cast<rbe_snap_ring*>(std::calloc(1, sizeof(rbe_snap_ring)));
    if (!ring) return nullptr;
    ring->entries = static_cast<SnapEntry*>(std::calloc(depth, sizeof(SnapEntry)));
    if (!ring->entries) {
        std::free(ring);
        return nullptr;
    }
    ring->depth = depth;
    return ring;
}

void rbe_snap_ring_destroy(rbe_snap_ring* ring) {
    if (!ring) return;
    rbe_snap_ring_clear(ring);
    std::free(ring->entries);
    std::free(ring);
}

void rbe_snap_ring_clear(rbe_snap_ring* ring) {
    if (!ring) return;
    for (uint32_t i = 0; i < ring->depth; ++i) release(ring->entries[i]);
    release(ring->spare);
    ring->count = 0;
    ring->cursor = 0;
}

void rbe_snap_ring_empty(rbe_snap_ring* ring) {
    if (!ring) return;
    for (uint32_t i = 0; i < ring->depth; ++i) keep_as_spare(ring, ring->entries[i]);
    ring->count = 0;
    ring->cursor = 0;
}

uint32_t rbe_snap_ring_depth(const rbe_snap_ring* ring) { return ring ? ring->depth : 0; }

uint32_t rbe_snap_ring_count(const rbe_snap_ring* ring) { return ring ? ring->count : 0; }

bool rbe_snap_ring_has(const rbe_snap_ring* ring, uint32_t tick) { return ring && find_tick(ring, tick) != kNoEntry; }

bool rbe_snap_ring_store(rbe_snap_ring* ring, uint32_t tick, uint8_t* data, size_t size) {
    if (!ring || !data || size == 0) return false;
    bool was_free = false;
    const int i = choose_entry(ring, tick, &was_free);
    if (i == kNoEntry) {
        std::free(data);
        return false;
    }
    SnapEntry& e = ring->entries[i];
    std::free(e.data);
    e.used = 1;
    e.tick = tick;
    e.data = data;
    e.size = size;
    e.capacity = size;
    if (was_free) ring->count++;
    return true;
}

const uint8_t* rbe_snap_ring_peek(const rbe_snap_ring* ring, uint32_t tick, size_t* out_size) {
    if (out_size) *out_size = 0;
    if (!ring) return nullptr;
    const int i = find_tick(ring, tick);
    if (i == kNoEntry) return nullptr;
    if (out_size) *out_size = size_t(ring->entries[i].size);
    return ring->entries[i].data;
}

bool rbe_snap_ring_save(rbe_snap_ring* ring, uint32_t tick, const rbe_snap_hooks* hooks) {
    if (!ring || !hooks || !hooks->save) return false;
    uint8_t* data = nullptr;
    size_t size = 0;
    const int ok = hooks->save(hooks->user, tick, &data, &size);
    if (!ok || !data || size == 0) {
        // The buffer was handed over whatever the callback said.
        std::free(data);
        return false;
    }
    return rbe_snap_ring_store(ring, tick, data, size);
}

bool rbe_snap_ring_capture(rbe_snap_ring* ring, uint32_t tick, rbe_snap_capture_fn capture, void* user) {
    if (!ring || !capture) return false;
    SnapEntry& spare = ring->spare;
    size_t capacity = size_t(spare.capacity);
    size_t size = 0;
    const int ok = capture(user, tick, &spare.data, &capacity, &size);
    spare.capacity = capacity;
    if (!ok || !spare.data || size == 0) {
        spare.size = 0;
        if (!spare.data) spare.capacity = 0;
        return false;
    }
    if (size > spare.capacity) {
        spare.size = 0;
        return false;
    }
    bool was_free = false;
    const int i = choose_entry(ring, tick, &was_free);
    if (i == kNoEntry) return false;
    SnapEntry& e = ring->entries[i];
    uint8_t* old_data = e.data;
    const uint64_t old_capacity = e.capacity;
    e.used = 1;
    e.tick = tick;
    e.data = spare.data;
    e.capacity = spare.capacity;
    e.size = size;
    spare = SnapEntry{};
    spare.data = old_data;
    spare.capacity = old_data ? old_capacity : 0;
    if (was_free) ring->count++;
    return true;
}

int rbe_snap_ring_load(const rbe_snap_ring* ring, uint32_t tick, const rbe_snap_hooks* hooks) {
    if (!ring || !hooks || !hooks->load) return 0;
    const int i = find_tick(ring, tick);
    if (i == kNoEntry) return 0;
    const SnapEntry& e = ring->entries[i];
    if (!e.data || e.size == 0) return 0;
    return hooks->load(hooks->user, tick, e.data, size_t(e.size));
}

bool rbe_snap_ring_drop_tick(rbe_snap_ring* ring, uint32_t tick) {
    if (!ring) return false;
    const int i = find_tick(ring, tick);
    if (i == kNoEntry) return false;
    release(ring->entries[i]);
    ring->count--;
    return true;
}

uint32_t rbe_snap_ring_drop_after(rbe_snap_ring* ring, uint32_t tick) {
    if (!ring) return 0;
    uint32_t dropped = 0;
    for (uint32_t i = 0; i < ring->depth; ++i) {
        SnapEntry& e = ring->entries[i];
        if (!e.used || e.tick <= tick) continue;
        release(e);
        ring->count--;
        dropped++;
    }
    return dropped;
}

uint32_t rbe_snap_ring_oldest_tick(const rbe_snap_ring* ring) {
    if (!ring) return 0;
    bool any = false;
    uint32_t oldest = 0;
    for (uint32_t i = 0; i < ring->depth; ++i) {
        const SnapEntry& e = ring->entries[i];
        if (e.used && (!any || e.tick < oldest)) oldest = e.tick, any = true;
    }
    return oldest;
}

uint32_t rbe_snap_ring_newest_tick(const rbe_snap_ring* ring) {
    if (!ring) return 0;
    uint32_t newest = 0;
    for (uint32_t i = 0; i < ring->depth; ++i) {
        const SnapEntry& e = ring->entries[i];
        if (e.used && e.tick > newest) newest = e.tick;
    }
    return newest;
}

uint32_t rbe_snap_ring_newest_between(const rbe_snap_ring* ring, uint32_t above, uint32_t below) {
    if (!ring) return 0;
    uint32_t newest = 0;
    for (uint32_t i = 0; i < ring->depth; ++i) {
        const SnapEntry& e = ring->entries[i];
        if (e.used && e.tick > above && e.tick < below && e.tick > newest) newest = e.tick;
    }
    return newest;
}

int32_t rbe_mono_ms() { return int32_t(uint32_t(base_host_now_ns() / 1000000u)); }
