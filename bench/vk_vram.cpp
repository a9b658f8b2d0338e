// The Vulkan backend's CPU-to-GPU uploads and full readback on lavapipe, each
// measured to the end of its GPU work (the synchronisation point included).
#include "render/vulkan/vk_backend.h"
#include "render/vulkan/vk_internal.h"
#include "render/vulkan/vk_test_window.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

using namespace kxvk;

namespace {

std::vector<uint16_t> s_cpu(1024 * 512, 0x1234);

bool up(benchmark::State& state) {
    if (g.ready) return true;
    std::string why;
    SDL_Window* w = vk_test_window(&why);
    if (!w) {
        state.SkipWithError(why.c_str());
        return false;
    }
    g.cpu_vram = s_cpu.data();
    if (!vk_renderer_init_context(w)) {
        state.SkipWithError("no Vulkan context");
        return false;
    }
    g.cpu_vram = s_cpu.data();
    return true;
}

void BM_UploadSixtyFourSmallRects(benchmark::State& state) {
    if (!up(state)) return;
    for (auto _ : state) {
        for (int i = 0; i < 64; ++i) up_add(i * 16, i * 8, i * 16 + 7, i * 8 + 7);
        flush_cpu_upload();
        vk_gpu_sync_internal();
    }
}
BENCHMARK(BM_UploadSixtyFourSmallRects)->Unit(benchmark::kMicrosecond);

void BM_UploadTransfer320x240(benchmark::State& state) {
    if (!up(state)) return;
    for (auto _ : state) {
        up_add_transfer(0, 0, 320, 240);
        flush_cpu_upload();
        vk_gpu_sync_internal();
    }
}
BENCHMARK(BM_UploadTransfer320x240)->Unit(benchmark::kMicrosecond);

void BM_FullReadback(benchmark::State& state) {
    if (!up(state)) return;
    for (auto _ : state) {
        g.cpu_stale = 1;
        ensure_cpu();
    }
}
BENCHMARK(BM_FullReadback)->Unit(benchmark::kMicrosecond);

// A synchronisation point with nothing pending: no submit, no wait.
void BM_IdleSync(benchmark::State& state) {
    if (!up(state)) return;
    vk_gpu_sync_internal();
    const uint32_t waited = g.counters.wait_us;
    for (auto _ : state) vk_gpu_sync_internal();
    if (g.counters.wait_us != waited) state.SkipWithError("an idle synchronisation point waited");
}
BENCHMARK(BM_IdleSync);

}  // namespace
