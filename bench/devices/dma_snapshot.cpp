// DMA section 12 writer: runs every frame under rewind and rollback, into a
// caller's buffer without allocating.
#include <benchmark/benchmark.h>

#include <vector>

#include "devices/dma.h"
#include "devices/dma_snapshot.h"

namespace {

void BM_DmaSnapshotWrite(benchmark::State& state) {
    std::vector<uint8_t> buf(dma_snapshot_bytes());
    for (auto _ : state) {
        benchmark::DoNotOptimize(dma_snapshot_write(buf.data(), buf.size()));
        benchmark::DoNotOptimize(buf.data());
    }
}

}  // namespace

BENCHMARK(BM_DmaSnapshotWrite);
