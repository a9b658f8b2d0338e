// Guest clock hot paths: one-cycle charges with no device event, and a
// device with an event every 100 cycles.
#include <benchmark/benchmark.h>

#include "core/scheduler.h"

namespace {

uint64_t s_dev_time;
uint32_t timer_query() { return uint32_t(100 - s_dev_time % 100); }
void timer_advance(uint32_t n) { s_dev_time += n; }

void BM_BatchChargeOneCycleNoEvent(benchmark::State& st) {
    psx_scheduler_set_test_device(nullptr, nullptr);
    psx_cycles_reset_for_boot();
    for (auto _ : st) psx_cyc_batch_charge(1);
    benchmark::DoNotOptimize(psx_cycle_count);
}
BENCHMARK(BM_BatchChargeOneCycleNoEvent);

void BM_AdvanceOneCycleNoEvent(benchmark::State& st) {
    psx_scheduler_set_test_device(nullptr, nullptr);
    psx_cycles_reset_for_boot();
    for (auto _ : st) psx_advance_cycles(1);
    benchmark::DoNotOptimize(psx_cycle_count);
}
BENCHMARK(BM_AdvanceOneCycleNoEvent);

// Per guest cycle, including a device service every 100 cycles.
void BM_ServiceTimerEvery100Cycles(benchmark::State& st) {
    s_dev_time = 0;
    psx_cycles_reset_for_boot();
    psx_scheduler_set_test_device(timer_query, timer_advance);
    for (auto _ : st) psx_cyc_batch_charge(1);
    psx_scheduler_set_test_device(nullptr, nullptr);
    benchmark::DoNotOptimize(s_dev_time);
}
BENCHMARK(BM_ServiceTimerEvery100Cycles);

}  // namespace
