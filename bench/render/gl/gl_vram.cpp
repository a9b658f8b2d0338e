// OpenGL VRAM coherency. Read: BM_VramToRgba8's bytes_per_second is the RGBA8
// output of converting a full VRAM (target at least 1 GB/s on one core);
// BM_UpAdd's items_per_second counts small rectangles queued for upload;
// BM_GlUploadPackReadback is one full upload, pack and readback on llvmpipe
// (per iteration time; it reports an error where no GL 3.3 context exists).
#include <benchmark/benchmark.h>

#include <SDL3/SDL.h>

#include <vector>

#include "render/gl/gl_backend.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_test_window.h"

namespace {

void BM_VramToRgba8(benchmark::State& state) {
    std::vector<uint16_t> vram(1024 * 512);
    for (size_t i = 0; i < vram.size(); ++i) vram[i] = uint16_t(i * 2654435761u >> 11);
    std::vector<uint32_t> out(1024 * 512);
    for (auto _ : state) {
        kxgl::vram_to_rgba8(vram.data(), 0, 0, 1024, 512, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 1024 * 512 * 4);
}
BENCHMARK(BM_VramToRgba8);

// Sprite-sized CPU writes across the screen: most merge into row strips.
void BM_UpAdd(benchmark::State& state) {
    for (auto _ : state) {
        kxgl::c.upload_count = 0;
        for (int i = 0; i < 10000; ++i) {
            const int x = (i * 8) & 1023, y = ((i * 8) >> 10) * 8 % 512;
            kxgl::up_add(x, y, x + 7, y + 7);
        }
        benchmark::DoNotOptimize(kxgl::c.uploads);
    }
    kxgl::c.upload_count = 0;
    state.SetItemsProcessed(int64_t(state.iterations()) * 10000);
}
BENCHMARK(BM_UpAdd);

void BM_GlUploadPackReadback(benchmark::State& state) {
    std::string why;
    SDL_Window* w = gl_test_window(&why);
    std::vector<uint16_t> vram(1024 * 512, 0x8421);
    kxgl::GL_BACKEND.init(vram.data());
    kxgl::GL_BACKEND.set_scale(2);
    if (!w || !gl_renderer_init_context(w)) {
        state.SkipWithError(why.empty() ? "the OpenGL renderer did not come up" : why.c_str());
        return;
    }
    for (auto _ : state) {
        kxgl::up_add(0, 0, 1023, 511);
        kxgl::flush_cpu_upload();
        kxgl::mark_gl_write(0, 0, 1023, 511);
        kxgl::ensure_cpu();
        benchmark::DoNotOptimize(vram.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 1024 * 512 * 2);
    gl_renderer_shutdown();
}
BENCHMARK(BM_GlUploadPackReadback)->Unit(benchmark::kMillisecond);

}  // namespace
