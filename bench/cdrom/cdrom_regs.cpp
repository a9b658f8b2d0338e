// CD-ROM register access and the deadline query the scheduler asks at every
// decision.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "core/cdrom_regs.h"
#include "exec/abi/cpu_state.h"

namespace {

void reset() {
    psx_cycle_count = 1000;
    g_psx_cyc_batch = 0;
    cdrom_init(nullptr);
}

void BM_CdromReadStatus(benchmark::State& state) {
    reset();
    for (auto _ : state) benchmark::DoNotOptimize(cdrom_read(0x1F801800u));
}
BENCHMARK(BM_CdromReadStatus);

void BM_CdromReadResponse(benchmark::State& state) {
    reset();
    for (auto _ : state) benchmark::DoNotOptimize(cdrom_read(0x1F801801u));
}
BENCHMARK(BM_CdromReadResponse);

// Parameter pushes, emptied by an acknowledge every 16.
void BM_CdromWriteParameter(benchmark::State& state) {
    reset();
    unsigned n = 0;
    for (auto _ : state) {
        cdrom_write(0x1F801802u, n);
        if ((++n & 15) == 0) {
            cdrom_write(0x1F801800u, 1);
            cdrom_write(0x1F801803u, 0x40);
            cdrom_write(0x1F801800u, 0);
        }
    }
}
BENCHMARK(BM_CdromWriteParameter);

void BM_CdromCyclesToIrqIdle(benchmark::State& state) {
    reset();
    for (auto _ : state) benchmark::DoNotOptimize(cdrom_cycles_to_irq(0xFFFFFFFFu));
}
BENCHMARK(BM_CdromCyclesToIrqIdle);

// An interrupt waiting for its visibility cycle and a second response due.
void BM_CdromCyclesToIrqBusy(benchmark::State& state) {
    reset();
    cdrom_write(0x1F801801u, 0x1A);  // get ID: answer, then a second response
    for (auto _ : state) benchmark::DoNotOptimize(cdrom_cycles_to_irq(0xFFFFFFFFu));
}
BENCHMARK(BM_CdromCyclesToIrqBusy);

}  // namespace
