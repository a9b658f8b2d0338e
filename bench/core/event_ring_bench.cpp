// Cost of one event-ring record on the device hot paths.
#include <benchmark/benchmark.h>

#include "core/event_ring.h"

static void BM_EventRingRecord(benchmark::State& state) {
    uint32_t i = 0;
    for (auto _ : state) event_ring_record_aux(PSX_EV_ENQ, PSX_EV_SRC_VBLANK, ++i);
}
BENCHMARK(BM_EventRingRecord);
