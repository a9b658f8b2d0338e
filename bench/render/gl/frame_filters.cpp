// The exported frame filters over whole frames: the blend, and the flash
// guard passing a frame or damping one.
#include <benchmark/benchmark.h>

#include <vector>

#include "render/gl/frame_filters.h"

namespace {

void BM_FrameBlend(benchmark::State& state) {
    const int32_t w = int32_t(state.range(0)), h = int32_t(state.range(1));
    DidezoFrameBlend* blend = didezo_frame_blend_create();
    std::vector<uint32_t> a(std::size_t(w) * h, 0xFF102030u), b(std::size_t(w) * h, 0xFF405060u);
    bool flip = false;
    for (auto _ : state) {
        std::vector<uint32_t>& f = flip ? a : b;
        flip = !flip;
        benchmark::DoNotOptimize(didezo_frame_blend_apply(blend, f.data(), w, h, uint64_t(w) * 4));
    }
    didezo_frame_blend_destroy(blend);
}

// Every timed frame passes (range 2 = 0) or is damped (1): in a flicker the
// light frames are damped and the dark ones, applied untimed, pass.
void BM_FlashGuard(benchmark::State& state) {
    const int32_t w = int32_t(state.range(0)), h = int32_t(state.range(1));
    const bool flicker = state.range(2) != 0;
    const uint64_t stride = uint64_t(w) * 4;
    DidezoFlashGuard* guard = didezo_flash_guard_create();
    const std::vector<uint32_t> dark(std::size_t(w) * h, 0xFF000000u), light(std::size_t(w) * h, 0xFFFFFFFFu);
    std::vector<uint32_t> f;
    int64_t damped = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (flicker) {
            f = dark;
            didezo_flash_guard_apply(guard, f.data(), w, h, stride);
        }
        f = flicker ? light : dark;
        state.ResumeTiming();
        damped += didezo_flash_guard_apply(guard, f.data(), w, h, stride);
    }
    state.counters["damped"] = benchmark::Counter(double(damped), benchmark::Counter::kAvgIterations);
    didezo_flash_guard_destroy(guard);
}

}  // namespace

BENCHMARK(BM_FrameBlend)->Args({640, 480})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FlashGuard)
    ->Args({640, 480, 0})
    ->Args({640, 480, 1})
    ->Args({1920, 1080, 0})
    ->Args({1920, 1080, 1})
    ->Unit(benchmark::kMicrosecond);
