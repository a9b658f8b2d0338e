// Drive section 11: written at every rewind and rollback step, and read back
// (validated first) on every rewind or rollback load. Read the time per
// iteration: the target is under 20 us for each.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "cdrom/cdrom_services.h"
#include "cdrom/cdrom_state.h"
#include "core/cdrom_regs.h"

namespace {

// A drive mid-read with its ring full, so the whole section is live data.
void busy_drive() {
    cdrom_init(nullptr);
    using cdrom::g_cd;
    g_cd.reading = 1;
    g_cd.read_countdown = 225792;
    g_cd.pending_active = 1;
    g_cd.pending_at = 10000;
    g_cd.data_fifo_size = 2340;
    for (int k = 0; k < cdrom::kRingSlots; k++) {
        std::memset(cdrom::s_sector_ring[k].data, 0x40 + k, cdrom::kRawSize);
        cdrom::s_sector_ring[k].size = cdrom::s_sector_ring[k].loaded = cdrom::kRawSize;
    }
}

void BM_CdromSnapshotWrite(benchmark::State& state) {
    busy_drive();
    std::vector<uint8_t> buf(cdrom_snapshot_bytes());
    for (auto _ : state) {
        benchmark::DoNotOptimize(cdrom_snapshot_write(buf.data()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(buf.size()));
}

void BM_CdromSnapshotRead(benchmark::State& state) {
    busy_drive();
    std::vector<uint8_t> buf(cdrom_snapshot_bytes());
    cdrom_snapshot_write(buf.data());
    for (auto _ : state) {
        if (!cdrom_snapshot_read(buf.data(), buf.size())) state.SkipWithError("section refused");
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(buf.size()));
}

}  // namespace

BENCHMARK(BM_CdromSnapshotWrite);
BENCHMARK(BM_CdromSnapshotRead);
