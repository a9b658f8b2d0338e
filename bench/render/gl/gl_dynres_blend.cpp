// Live scale changes and blended presents on llvmpipe. Read: BM_ScaleChange
// runs 2x -> 4x -> 8x and reports each change's milliseconds as DynresStats
// measures them (counters ms_2to4, ms_4to8); BM_BlendedPresent is the CPU
// time of one blended present of a 320 x 240 capture into a 64 x 48 window,
// swap included.
#include <benchmark/benchmark.h>

#include <SDL3/SDL.h>

#include <string>
#include <vector>

#include "render/gl/gl_backend.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_test_window.h"
#include "render/gl/present/present_internal.h"

namespace gl_dynres_blend_bench {

namespace {

std::vector<uint16_t> s_vram(1024 * 512, 0x4210);

bool bring_up(benchmark::State& state, int scale) {
    std::string why;
    SDL_Window* w = gl_test_window(&why);
    kxgl::GL_BACKEND.init(s_vram.data());
    kxgl::GL_BACKEND.set_scale(scale);
    if (!w || !gl_renderer_init_context(w)) {
        state.SkipWithError(why.empty() ? "the OpenGL renderer did not come up" : why.c_str());
        return false;
    }
    SDL_SetWindowSize(w, 64, 48);
    SDL_SyncWindow(w);
    return true;
}

void BM_ScaleChange(benchmark::State& state) {
    gl_renderer_set_dynamic_resolution(1);
    if (!bring_up(state, 8)) return;
    double sum24 = 0, sum48 = 0;
    for (auto _ : state) {
        state.PauseTiming();
        gl_renderer_step_internal_scale_now(2);
        state.ResumeTiming();
        DynresStats s{};
        gl_renderer_step_internal_scale_now(4);
        gl_renderer_dynres_stats(&s);
        sum24 += s.last_total_ms;
        gl_renderer_step_internal_scale_now(8);
        gl_renderer_dynres_stats(&s);
        sum48 += s.last_total_ms;
        glFinish();
    }
    state.counters["ms_2to4"] = sum24 / double(state.iterations());
    state.counters["ms_4to8"] = sum48 / double(state.iterations());
    gl_renderer_set_dynamic_resolution(0);
    gl_renderer_shutdown();
}
BENCHMARK(BM_ScaleChange)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_BlendedPresent(benchmark::State& state) {
    if (!bring_up(state, 1)) return;
    gl_renderer_set_swap_interval(0);
    gl_renderer_set_interpolation(1, 0, 120.0, 120, 60.0);
    const int rect[4] = {0, 0, 320, 240};
    kxgl::interp_capture(kxgl::g.hr_fbo, 0, 0, 320, 240, 0, 1, 0, rect, 1);
    kxgl::interp_capture(kxgl::g.hr_fbo, 0, 0, 320, 240, 0, 1, 0, rect, 1);
    float a = 0;
    for (auto _ : state) {
        a = a > 0.95f ? 0.0f : a + 0.1f;
        kxgl::interp_present_pair(kxgl::g.interp_tex[0], kxgl::g.interp_tex[1], 0, a);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    gl_renderer_set_interpolation(0, 0, 60.0, 0, 60.0);
    gl_renderer_shutdown();
}
BENCHMARK(BM_BlendedPresent)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace gl_dynres_blend_bench
