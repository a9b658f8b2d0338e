// Host frame overhead in a headless run (diagnostics off), the wall-clock
// pacer's lateness at 59.94 Hz, and twenty 5 ms frames against their
// budget. Set KX_BENCH_PACER_FRAMES=10000 for the full lateness run (about
// 167 s); the default keeps CTest's run short.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "host/frame_pacing.h"
#include "host/host_frame.h"

namespace {

uint64_t now_ns() {
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

void report_percentiles(benchmark::State& state, std::vector<uint64_t>& samples, const char* p50, const char* p99) {
    if (samples.empty()) return;
    std::sort(samples.begin(), samples.end());
    state.counters[p50] = double(samples[samples.size() / 2]) / 1000.0;
    state.counters[p99] = double(samples[(samples.size() * 99) / 100]) / 1000.0;
}

void BM_HostFrameHeadless(benchmark::State& state) {
    host_frame_reset_for_test();
    g_host_modes.headless = true;
    std::vector<uint64_t> us;
    us.reserve(1 << 16);
    for (auto _ : state) {
        const uint64_t t0 = now_ns();
        benchmark::DoNotOptimize(sdl_vblank_present_body());
        if (us.size() < (1u << 20)) us.push_back(now_ns() - t0);
    }
    report_percentiles(state, us, "p50_us", "p99_us");
    host_frame_reset_for_test();
}
BENCHMARK(BM_HostFrameHeadless);

void BM_PacerLateness5994(benchmark::State& state) {
    int frames = 120;
    if (const char* v = std::getenv("KX_BENCH_PACER_FRAMES")) frames = std::max(1, std::atoi(v));
    for (auto _ : state) {
        uint64_t deadline = 0;
        std::vector<uint64_t> late;
        late.reserve(size_t(frames));
        for (int i = 0; i < frames; ++i) {
            const uint64_t base = frame_pacer_wait(&deadline, 1000.0 / 59.94);
            const uint64_t woke = host_perf_counter();
            if (i > 0) late.push_back(woke > base ? woke - base : 0);
        }
        report_percentiles(state, late, "late_p50_us", "late_p99_us");
    }
}
BENCHMARK(BM_PacerLateness5994)->Iterations(1)->Unit(benchmark::kMillisecond);

// Twenty 5 ms frames after a first: 100 ms on the grid, with a budget of
// 400 ms for the lot.
void BM_PacerTwentyFramesAt5ms(benchmark::State& state) {
    constexpr double kBudgetMs = 400.0;
    double worst_ms = 0;
    for (auto _ : state) {
        uint64_t deadline = 0;
        const uint64_t t0 = now_ns();
        for (int i = 0; i < 21; ++i) frame_pacer_wait(&deadline, 5.0);
        worst_ms = std::max(worst_ms, double(now_ns() - t0) / 1e6);
    }
    state.counters["took_ms"] = worst_ms;
    state.counters["budget_ms"] = kBudgetMs;
    state.SetLabel(worst_ms <= kBudgetMs ? "within budget" : "OVER BUDGET");
}
BENCHMARK(BM_PacerTwentyFramesAt5ms)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
