// OpenGL present, CPU side. Read: BM_PresentSkipped is a present of an
// unchanged display (flush checks, dirty-cell test, bookkeeping; target under
// 1 us per present); BM_PresentDrawn is a drawn present of a 320 x 240
// display into a 64 x 48 window, swap included, on llvmpipe (per present; it
// reports an error where no GL 3.3 context exists).
#include <benchmark/benchmark.h>

#include <SDL3/SDL.h>

#include <string>
#include <vector>

#include "render/gl/gl_backend.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_test_window.h"
#include "render/gl/present/present_internal.h"

namespace gl_present_bench {

namespace {

std::vector<uint16_t> s_vram(1024 * 512, 0x4210);

SDL_Window* bring_up(benchmark::State& state) {
    std::string why;
    SDL_Window* w = gl_test_window(&why);
    kxgl::GL_BACKEND.init(s_vram.data());
    kxgl::GL_BACKEND.set_scale(1);
    if (!w || !gl_renderer_init_context(w)) {
        state.SkipWithError(why.empty() ? "the OpenGL renderer did not come up" : why.c_str());
        return nullptr;
    }
    SDL_SetWindowSize(w, 64, 48);
    SDL_SyncWindow(w);
    return w;
}

void BM_PresentSkipped(benchmark::State& state) {
    if (!bring_up(state)) return;
    // The forced presents after bring-up draw; later ones are skipped.
    for (int i = 0; i < 10; ++i) gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    const uint64_t skipped = kxgl::ps.skipped;
    for (auto _ : state) gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    if (kxgl::ps.skipped - skipped != uint64_t(state.iterations())) state.SkipWithError("a present was drawn");
    state.SetItemsProcessed(int64_t(state.iterations()));
    gl_renderer_shutdown();
}
BENCHMARK(BM_PresentSkipped);

void BM_PresentDrawn(benchmark::State& state) {
    if (!bring_up(state)) return;
    gl_renderer_set_swap_interval(0);
    int x = 0;
    // A display that moves by a pixel each frame is never skipped.
    for (auto _ : state) gl_renderer_present_vram(x ^= 1, 0, 320, 240, 0, 1);
    state.SetItemsProcessed(int64_t(state.iterations()));
    gl_renderer_shutdown();
}
BENCHMARK(BM_PresentDrawn)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace gl_present_bench
