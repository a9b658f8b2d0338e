// High-resolution windows, the deferred pass queue and native-wide passes on
// llvmpipe, and seam closing. Read: BM_SeamExpand is the CPU time of
// seam_expand with seam_attr for one triangle (target under 100 ns);
// BM_WindowFrame and BM_WideFrame replay a recorded frame (flat and textured
// batches, a mask-check switch that rebuilds stencils) in window mode with a
// tile over the displayed columns, and with a native-wide target outside
// window mode, and report per frame the queue drains, the records queued and
// the stencil area rebuilt (scaled pixels).
#include <benchmark/benchmark.h>

#include <SDL3/SDL.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "render/gl/gl_backend.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_test_window.h"

namespace gl_windows_bench {

namespace {

std::vector<uint16_t> s_vram(1024 * 512, 0x4210);
SDL_Window* s_window;
int s_mode = -1;  // 0 window mode, 1 native-wide

bool gl_up(benchmark::State& state, int mode) {
    if (kxgl::g.active && s_mode == mode) return true;
    if (kxgl::g.active) gl_renderer_shutdown();
    std::string why;
    if (!s_window) s_window = gl_test_window(&why);
    if (mode == 0)
        setenv("PSX_GL_HIRES_WINDOW", "1", 1);
    else
        unsetenv("PSX_GL_HIRES_WINDOW");
    kxgl::GL_BACKEND.init(s_vram.data());
    kxgl::GL_BACKEND.set_scale(mode == 0 ? 4 : 2);
    if (!s_window || !gl_renderer_init_context(s_window)) {
        state.SkipWithError(why.empty() ? "the OpenGL renderer did not come up" : why.c_str());
        return false;
    }
    s_mode = mode;
    gl_renderer_flush_cpu_uploads();
    kxgl::GL_BACKEND.set_draw_area(0, 0, 1023, 511);
    if (mode == 0) {
        if (kxgl::hiw_alloc_tile(0, 320, 0) < 0) {
            state.SkipWithError("no window tile");
            return false;
        }
    } else {
        kxgl::GL_BACKEND.wide_configure(427, 53);
        kxgl::GL_BACKEND.wide_set_target(0);
    }
    return true;
}

// A frame as a game draws it: a backdrop, sprites, shaded triangles in
// several blend states, text under mask check, the edges of the picture.
void frame() {
    const float k = 128.0f / 255.0f;
    const float cs[9] = {k, k, k, k, k, k, k, k, k};
    for (int b = 0; b < 24; ++b) {
        const int blend = b % 4 == 3 ? 1 : -1;
        for (int pass = 0; pass < 2; ++pass) {
            for (int i = 0; i < 40; ++i) {
                const int x = -20 + (i * 37 + b * 11) % 340, y = (i * 13 + b * 29) % 230;
                const int xs[3] = {x, x + 24, x + 4}, ys[3] = {y, y + 3, y + 20};
                if (pass == 0) {
                    const uint16_t c3[3] = {0x1234, 0x2345, 0x3456};
                    kxgl::gpu_geometry(GL_TRIANGLES, xs, ys, c3, 3, blend);
                } else {
                    const int us[3] = {0, 24, 4}, vs[3] = {0, 3, 20};
                    kxgl::gpu_textured_triangle(xs, ys, us, vs, cs, 10 | 0x80, 0, 500,
                                                uint64_t(uint32_t(blend)) << 32, nullptr);
                }
            }
        }
        if (b == 20) kxgl::GL_BACKEND.set_mask_bits(0, 1);
    }
    kxgl::flush_flat_batch_impl();
    kxgl::flush_tex_batch_impl();
    kxgl::GL_BACKEND.set_mask_bits(0, 0);
    kxgl::hiw_flush_queue();
}

void run_frames(benchmark::State& state) {
    const kxgl::HiwStats h0 = kxgl::hiw_stats;
    const uint64_t area0 = kxgl::wide_stats.rebuilt_area;
    for (auto _ : state) {
        kxgl::c.mask_stencil_in_step = 0;
        kxgl::rect_add(&kxgl::c.hires, 0, 0, 319, 239);
        frame();
        glFinish();
    }
    const double n = double(state.iterations());
    state.counters["drains"] = double(kxgl::hiw_stats.drains - h0.drains) / n;
    state.counters["queued"] = double(kxgl::hiw_stats.queued - h0.queued) / n;
    state.counters["rebuilt_px"] = double(kxgl::wide_stats.rebuilt_area - area0) / n;
}

void BM_WindowFrame(benchmark::State& state) {
    if (!gl_up(state, 0)) return;
    run_frames(state);
}
BENCHMARK(BM_WindowFrame)->Unit(benchmark::kMillisecond);

void BM_WideFrame(benchmark::State& state) {
    if (!gl_up(state, 1)) return;
    run_frames(state);
}
BENCHMARK(BM_WideFrame)->Unit(benchmark::kMillisecond);

void BM_SeamExpand(benchmark::State& state) {
    float base[3][27] = {};
    const float pos[3][2] = {{10.25f, 20.5f}, {60.75f, 22.0f}, {14.0f, 70.5f}};
    for (int i = 0; i < 3; ++i) {
        base[i][0] = pos[i][0], base[i][1] = pos[i][1];
        base[i][2] = float(i * 16), base[i][3] = float(i * 8);
        base[i][4] = base[i][5] = base[i][6] = 0.5f + 0.1f * float(i);
        base[i][19] = 1.0f / (1000.0f + 100.0f * float(i));
    }
    float v[3][27];
    for (auto _ : state) {
        std::copy(&base[0][0], &base[0][0] + 81, &v[0][0]);
        float x[3] = {v[0][0], v[1][0], v[2][0]}, y[3] = {v[0][1], v[1][1], v[2][1]}, w[9];
        kxgl::seam_expand(x, y, w, 0.25f);
        const float q[3] = {v[0][19], v[1][19], v[2][19]};
        kxgl::seam_attr(w, &v[0][2], 27, 2, q);
        kxgl::seam_attr(w, &v[0][4], 27, 3, q);
        benchmark::DoNotOptimize(v);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_SeamExpand);

}  // namespace

}  // namespace gl_windows_bench
