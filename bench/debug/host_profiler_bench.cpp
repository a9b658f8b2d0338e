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
#include "debug/debug_server.h"
#include "core/gpu_services.h"
#include "debug/frame_history.h"
#include "core/host_profiler.h"
#include "debug/phase_sampler.h"
#include "gpu/gpu.h"
#include "gpu/gpu_vram.h"
#include "render/gl/gl_backend.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_test_window.h"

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

// A booted machine with the display on, one RAM window and the recorder's
// blocks; false when the machine did not boot.
bool recorder_setup(benchmark::State& state, bool display_ring) {
    static bool booted = kx_bench_boot_blank_bios("recorder");
    if (!booted) {
        state.SkipWithError("machine did not boot");
        return false;
    }
    static CPUState cpu{};
    gpu_init();
    gpu_write_gp1(0x03000000u);  // display on
    debug_server_set_cpu(&cpu);
    frame_history_init();
    setenv("PSX_DISPLAY_RING", display_ring ? "1" : "0", 1);
    frame_history_reset_for_test();
    g_frame_windows[0] = FrameWindow{0x80010000u, 1};
    return true;
}

// Arg 0: display ring off; 1: on (a copy of the CPU-side VRAM).
void BM_RecordFrame(benchmark::State& state) {
    if (!recorder_setup(state, state.range(0) != 0)) return;
    for (auto _ : state) debug_server_record_frame(0);
    debug_server_set_cpu(nullptr);
}
BENCHMARK(BM_RecordFrame)->Arg(0)->Arg(1);

// Display ring on with OpenGL on the emulation thread: the VRAM comes back
// from GL (llvmpipe on a private X server).
void BM_RecordFrameGlReadback(benchmark::State& state) {
    if (!recorder_setup(state, true)) return;
    std::string why;
    SDL_Window* w = gl_test_window(&why);
    kxgl::GL_BACKEND.init(gpu_get_vram());
    if (!w || !gl_renderer_init_context(w)) {
        state.SkipWithError(why.empty() ? "the OpenGL renderer did not come up" : why.c_str());
        return;
    }
    uint16_t probe[4];
    state.counters["gl_readback"] = gl_renderer_fbo_peek_deferred(0, 0, 2, 2, probe);
    for (auto _ : state) debug_server_record_frame(0);
    gl_renderer_shutdown();
    debug_server_set_cpu(nullptr);
}
BENCHMARK(BM_RecordFrameGlReadback)->Unit(benchmark::kMicrosecond);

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
