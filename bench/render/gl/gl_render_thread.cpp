// The OpenGL render thread on llvmpipe. Read: BM_FrameDirect and
// BM_FrameThreaded are the emulation thread's time for one recorded frame of
// GP0 words through the router, drawn directly and recorded for the render
// thread (the threaded figure must be lower); "borrows_per_frame" of the
// threaded run must be 0. BM_Borrow is one borrow (drain plus hand-over) after
// a few recorded primitives, released at the frame boundary.
#include <benchmark/benchmark.h>

#include <SDL3/SDL.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench_gl_frame.h"
#include "core/gpu_services.h"
#include "gpu/gpu.h"
#include "gpu/gpu_router.h"
#include "render/gl/gl_backend.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_test_window.h"

namespace {

SDL_Window* s_window;

bool gl_up(benchmark::State& state) {
    if (kxgl::g.active) return true;
    std::string why;
    if (!s_window) s_window = gl_test_window(&why);
    gr_set_backend(1);
    gpu_reset_state(1);
    gr_set_scale(2);
    if (!s_window || !gl_renderer_init_context(s_window)) {
        state.SkipWithError(why.empty() ? "the OpenGL renderer did not come up" : why.c_str());
        return false;
    }
    for (uint32_t w : {0xE1000000u, 0xE3000000u, 0xE4000000u | 1023u | 511u << 10, 0xE5000000u, 0xE6000000u})
        gpu_write_gp0(w);
    return true;
}

void send(const std::vector<uint32_t>& words) {
    for (uint32_t w : words) gpu_write_gp0(w);
}

void BM_FrameDirect(benchmark::State& state) {
    if (!gl_up(state)) return;
    const std::vector<uint32_t> words = bench_gl_frame_words();
    for (auto _ : state) {
        send(words);
        kxgl::flush_flat_batch_impl();
        kxgl::flush_tex_batch_impl();
        glFlush();
    }
    glFinish();
}
BENCHMARK(BM_FrameDirect)->Unit(benchmark::kMicrosecond);

void BM_FrameThreaded(benchmark::State& state) {
    if (!gl_up(state)) return;
    const std::vector<uint32_t> words = bench_gl_frame_words();
    if (!gl_renderer_render_thread_start(2)) {
        state.SkipWithError("the render thread did not start");
        return;
    }
    kxgl::RenderThreadStats before{};
    kxgl::rt_get_stats(&before);
    for (auto _ : state) {
        send(words);
        gl_renderer_render_thread_frame_boundary();
    }
    kxgl::RenderThreadStats after{};
    kxgl::rt_get_stats(&after);
    gl_renderer_render_thread_stop();
    state.counters["borrows_per_frame"] =
        double(after.acquires - before.acquires) / double(std::max<int64_t>(state.iterations(), 1));
}
BENCHMARK(BM_FrameThreaded)->Unit(benchmark::kMicrosecond);

void BM_Borrow(benchmark::State& state) {
    if (!gl_up(state)) return;
    if (!gl_renderer_render_thread_start(2)) {
        state.SkipWithError("the render thread did not start");
        return;
    }
    const std::vector<uint32_t> few = {0x20808080u, 10u << 16 | 10u, 13u << 16 | 34u, 30u << 16 | 14u};
    for (auto _ : state) {
        state.PauseTiming();
        send(few);
        state.ResumeTiming();
        gl_renderer_render_thread_sync("bench");
        state.PauseTiming();
        gl_renderer_render_thread_frame_boundary();
        state.ResumeTiming();
    }
    gl_renderer_render_thread_stop();
}
BENCHMARK(BM_Borrow)->Unit(benchmark::kMicrosecond);

}  // namespace
