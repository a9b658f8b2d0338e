// The rollback support that runs every tick of a rollback match. Read the
// time per iteration: one snapshot capture (the writer only stamps a header,
// so what is left is the ring's own cost, which must not grow with the
// snapshot) against one store of a freshly allocated buffer; allocs_per_tick
// must be 0 for capture once the ring is full. Lookups scan at most 512
// entries: a miss is the worst case. The digest confirmation notes one local
// and one peer digest (three peers: three) per tick.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "net/transport/rbe_snap_ring.h"
#include "net/transport/rnet_hc.h"

namespace bench_rollback_support {

struct Writer {
    size_t size = 0;
    int64_t allocations = 0;
};

int write_snapshot(void* user, uint32_t tick, uint8_t** data, size_t* capacity, size_t* out_size) {
    auto* w = static_cast<Writer*>(user);
    if (!*data || *capacity < w->size) {
        std::free(*data);
        *data = static_cast<uint8_t*>(std::malloc(w->size));
        if (!*data) return 0;
        *capacity = w->size;
        w->allocations++;
    }
    std::memcpy(*data, &tick, sizeof tick);
    *out_size = w->size;
    return 1;
}

void capture_per_tick(benchmark::State& st) {
    rbe_snap_ring* ring = rbe_snap_ring_create(0);
    Writer w;
    w.size = size_t(st.range(0)) << 20;
    uint32_t tick = 0;
    // Warm-up: fill every entry and the spare.
    for (uint32_t i = 0; i <= rbe_snap_ring_depth(ring); ++i) rbe_snap_ring_capture(ring, tick++, write_snapshot, &w);
    const int64_t warm = w.allocations;
    for (auto _ : st) benchmark::DoNotOptimize(rbe_snap_ring_capture(ring, tick++, write_snapshot, &w));
    st.counters["allocs_per_tick"] =
        benchmark::Counter(double(w.allocations - warm), benchmark::Counter::kAvgIterations);
    rbe_snap_ring_destroy(ring);
}
BENCHMARK(capture_per_tick)->Arg(4)->Arg(10);

// The caller allocates every stored buffer and the ring frees the evicted
// one: one allocation per tick by construction.
void store_per_tick(benchmark::State& st) {
    rbe_snap_ring* ring = rbe_snap_ring_create(0);
    const size_t size = size_t(st.range(0)) << 20;
    uint32_t tick = 0;
    for (auto _ : st) {
        auto* data = static_cast<uint8_t*>(std::malloc(size));
        std::memcpy(data, &tick, sizeof tick);
        benchmark::DoNotOptimize(rbe_snap_ring_store(ring, tick++, data, size));
    }
    rbe_snap_ring_destroy(ring);
}
BENCHMARK(store_per_tick)->Arg(4)->Arg(10);

rbe_snap_ring* full_ring() {
    rbe_snap_ring* ring = rbe_snap_ring_create(kRbeSnapRingMaxDepth);
    for (uint32_t t = 0; t < kRbeSnapRingMaxDepth; ++t) {
        auto* data = static_cast<uint8_t*>(std::malloc(16));
        rbe_snap_ring_store(ring, t * 2, data, 16);
    }
    return ring;
}

void has_over_512(benchmark::State& st) {
    rbe_snap_ring* ring = full_ring();
    uint32_t tick = 0;
    for (auto _ : st) benchmark::DoNotOptimize(rbe_snap_ring_has(ring, (tick++ * 7) % 1024));
    rbe_snap_ring_destroy(ring);
}
BENCHMARK(has_over_512);

void peek_over_512(benchmark::State& st) {
    rbe_snap_ring* ring = full_ring();
    uint32_t tick = 0;
    size_t size = 0;
    for (auto _ : st) benchmark::DoNotOptimize(rbe_snap_ring_peek(ring, (tick++ * 7) % 1024, &size));
    rbe_snap_ring_destroy(ring);
}
BENCHMARK(peek_over_512);

void hash_confirm_per_tick(benchmark::State& st) {
    static rnet_hc hc;
    const uint32_t mask = uint32_t(st.range(0));
    rnet_hc_reset(&hc);
    rnet_hc_set_peer_mask(&hc, mask);
    uint32_t tick = 0;
    for (auto _ : st) {
        const uint32_t digest = tick * 2654435761u;
        rnet_hc_note_local(&hc, tick, digest);
        if (mask == 0) {
            rnet_hc_note_peer_from(&hc, 1, tick, digest);
        } else {
            for (uint32_t s = 0; s < 8; ++s)
                if (mask >> s & 1) rnet_hc_note_peer_from(&hc, s, tick, digest);
        }
        ++tick;
    }
    if (!rnet_hc_confirm_through(&hc, tick - 1)) st.SkipWithError("digests stopped confirming");
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(hash_confirm_per_tick)->Arg(0)->Arg(0b1110);

}  // namespace bench_rollback_support
