// Host timing profiler and frame recorder costs: one recorded host span (the
// clock read, the atomic add and the slot's compare-and-swap), a span too
// short to keep, and the per-frame recorder with the display ring off and on
// (a 1 MiB VRAM copy per frame).
#include <benchmark/benchmark.h>

#include <time.h>
#include <unistd.h>

#include <cstdlib>

#include "bench_machine.h"
#include "core/debug_hooks.h"
#include "core/gpu_services.h"
#include "debug/frame_history.h"
#include "debug/host_profiler.h"
#include "debug/phase_sampler.h"
#include "gpu/gpu.h"

namespace {

void BM_HostSpanRecorded(benchmark::State& state) {
    for (auto _ : state) {
        // Begun 100 us ago: long enough to be kept.
        host_span_end(16, host_span_begin() - 100, 7);
    }
}
BENCHMARK(BM_HostSpanRecorded);

void BM_HostSpanTooShort(benchmark::State& state) {
    for (auto _ : state) host_span_end(16, host_span_begin(), 7);
}
BENCHMARK(BM_HostSpanTooShort);

void BM_HostSpanRecordedFourThreads(benchmark::State& state) {
    for (auto _ : state) host_span_record(5, 0, 100, 0);
}
BENCHMARK(BM_HostSpanRecordedFourThreads)->Threads(4);

void BM_FrameStamp(benchmark::State& state) {
    uint64_t f = 0;
    for (auto _ : state) host_frame_stamp(++f, 0, 0);
}
BENCHMARK(BM_FrameStamp);

// Arg 0: display ring off; 1: on.
void BM_RecordFrame(benchmark::State& state) {
    static bool booted = kx_bench_boot_blank_bios("recorder");
    if (!booted) {
        state.SkipWithError("machine did not boot");
        return;
    }
    static CPUState cpu{};
    gpu_init();
    gpu_write_gp1(0x03000000u);  // display on
    debug_server_set_cpu(&cpu);
    frame_history_init();
    setenv("PSX_DISPLAY_RING", state.range(0) ? "1" : "0", 1);
    frame_history_reset_for_test();
    g_frame_windows[0] = FrameWindow{0x80010000u, 1};
    for (auto _ : state) debug_server_record_frame(0);
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    state.counters["display_on"] = info.disabled ? 0 : 1;
    debug_server_set_cpu(nullptr);
}
BENCHMARK(BM_RecordFrame)->Arg(0)->Arg(1);

// The phase sampler's share of one core: process CPU time over a second in
// which this thread only sleeps.
double cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}
void BM_PhaseSamplerShareOfACore(benchmark::State& state) {
    phase_sampler_start();
    double share = 0;
    for (auto _ : state) {
        const double before = cpu_seconds();
        usleep(1000000);
        share = cpu_seconds() - before;
    }
    state.counters["cpu_pct"] = share * 100.0;
}
BENCHMARK(BM_PhaseSamplerShareOfACore)->Iterations(1)->Unit(benchmark::kMillisecond);

// The sampler's own work per wake (without the sleep).
void BM_PhaseSample(benchmark::State& state) {
    uint64_t ms = 0;
    for (auto _ : state) phase_sampler_sample(++ms);
}
BENCHMARK(BM_PhaseSample);

}  // namespace
