// What rollback adds to every tick of a match, on the frame_bench guest
// program (drawing, GTE, DMA, SPU and MDEC every frame). Read:
//  - netplay_core_digest/2 and /8: time of one core digest with 2 or 8 MiB
//    of RAM (target under 2 ms for 2 MiB); "MiB/s" is the RAM hashed.
//  - netplay_snap_ring_save: time of one whole-machine snapshot into the
//    40-place ring once it is full; "bytes" is the snapshot's size.
//  - netplay_rollback_tick: digest plus snapshot, as a tick of a match pays
//    (target under 4 ms); "allocs_per_tick" must be 0 after the warm-up.
// Allocations are counted by wrapping the C allocator; where that cannot be
// done (a sanitizer build) the count reads -1.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "alloc_count.h"
#include "bench_machine.h"
#include "core/memory.h"
#include "net/session/rollback/netplay_digest.h"

namespace bench_netplay_rollback_tick {

constexpr uint64_t kWarmFrames = 30;

// The guest after a few frames, so RAM, VRAM and the devices hold a game's
// state rather than a blank machine's.
bool boot(benchmark::State& st, CPUState* cpu) {
    if (!KX_FRAME_BENCH_EXE[0]) {
        st.SkipWithError("frame_bench.exe was not built (no MIPS cross compiler)");
        return false;
    }
    if (!kx_bench_guest_boot(KX_FRAME_BENCH_EXE, cpu) || !kx_bench_guest_run(cpu, kWarmFrames, nullptr)) {
        st.SkipWithError("frame_bench did not run");
        return false;
    }
    return true;
}

void netplay_core_digest_ram(benchmark::State& st) {
    CPUState cpu{};
    if (!boot(st, &cpu)) return;
    const bool eight = st.range(0) == 8;
    if (eight) {
        psx_mod_set_main_ram_8mb(1);
        psx_ram_apply_size_request();
        if (memory_get_ram_bytes() != (8u << 20)) {
            st.SkipWithError("8 MiB of RAM could not be set up");
            psx_mod_set_main_ram_8mb(0);
            psx_ram_apply_size_request();
            return;
        }
    }
    for (auto _ : st) benchmark::DoNotOptimize(netplay_core_digest(&cpu));
    st.counters["MiB/s"] = benchmark::Counter(double(memory_get_ram_bytes()) / double(1u << 20),
                                              benchmark::Counter::kIsIterationInvariantRate);
    if (eight) {
        psx_mod_set_main_ram_8mb(0);
        psx_ram_apply_size_request();
    }
}
BENCHMARK(netplay_core_digest_ram)->Name("netplay_core_digest")->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond);

void snap_ring_save(benchmark::State& st) {
    CPUState cpu{};
    if (!boot(st, &cpu)) return;
    rbe_snap_ring* ring = rbe_snap_ring_create(kRbeSnapRingDefaultDepth);
    uint32_t tick = 1;
    for (uint32_t i = 0; i <= kRbeSnapRingDefaultDepth; ++i) netplay_snap_ring_save(ring, tick++, &cpu, 0, 0);
    size_t bytes = 0;
    for (auto _ : st) {
        benchmark::DoNotOptimize(netplay_snap_ring_save(ring, tick, &cpu, 0, 0));
        ++tick;
    }
    rbe_snap_ring_peek(ring, tick - 1, &bytes);
    st.counters["bytes"] = double(bytes);
    rbe_snap_ring_destroy(ring);
}
BENCHMARK(snap_ring_save)->Name("netplay_snap_ring_save")->Unit(benchmark::kMillisecond);

void rollback_tick(benchmark::State& st) {
    CPUState cpu{};
    if (!boot(st, &cpu)) return;
    rbe_snap_ring* ring = rbe_snap_ring_create(kRbeSnapRingDefaultDepth);
    uint32_t tick = 1;
    for (uint32_t i = 0; i <= kRbeSnapRingDefaultDepth; ++i) {
        netplay_core_digest(&cpu);
        netplay_snap_ring_save(ring, tick++, &cpu, 0, 0);
    }
    const int64_t warm = bench_alloc_count();
    for (auto _ : st) {
        benchmark::DoNotOptimize(netplay_core_digest(&cpu));
        benchmark::DoNotOptimize(netplay_snap_ring_save(ring, tick, &cpu, 0, 0));
        ++tick;
    }
    const double allocs = warm >= 0 ? double(bench_alloc_count() - warm) : -double(st.iterations());
    st.counters["allocs_per_tick"] = benchmark::Counter(allocs, benchmark::Counter::kAvgIterations);
    rbe_snap_ring_destroy(ring);
}
BENCHMARK(rollback_tick)->Name("netplay_rollback_tick")->Unit(benchmark::kMillisecond);

}  // namespace bench_netplay_rollback_tick
