// Whole frames through the OpenGL backend table on llvmpipe, at scales 1 and
// 4. Read: the CPU time per frame is the emulation thread's (the figure that
// matters; llvmpipe rasterizes on its own threads), and readbacks/frame must
// be 0, since neither frame reads VRAM on the CPU. BM_Frame2D scrolls with a
// VRAM copy and draws sprites and small flat rectangles, and
// BM_Frame2DMaskCheck the same under mask check; BM_Frame3D draws shaded and
// textured triangles.
#include <benchmark/benchmark.h>

#include <SDL3/SDL.h>

#include <string>
#include <vector>

#include "render/gl/gl_backend.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_test_window.h"

namespace {

// A 24-bit grey of level n & 0xFF.
uint32_t grey(int n) { return uint32_t(n & 0xFF) * 0x010101u; }

using kxgl::GL_BACKEND;

std::vector<uint16_t> s_vram(1024 * 512, 0x4210);
int s_scale = 0;

bool gl_up(benchmark::State& state, int scale) {
    if (kxgl::g.active && s_scale == scale) return true;
    std::string why;
    SDL_Window* w = gl_test_window(&why);
    if (kxgl::g.active) gl_renderer_shutdown();
    GL_BACKEND.init(s_vram.data());
    GL_BACKEND.set_scale(scale);
    if (!w || !gl_renderer_init_context(w)) {
        state.SkipWithError(why.empty() ? "the OpenGL renderer did not come up" : why.c_str());
        return false;
    }
    s_scale = scale;
    // Texture pages at x 512..767 with their CLUT on row 500.
    for (int y = 0; y < 256; ++y)
        for (int x = 512; x < 768; ++x) s_vram[size_t(y) * 1024 + x] = uint16_t(x * 31 + y * 7);
    for (int i = 0; i < 256; ++i) s_vram[500 * 1024 + i] = uint16_t(i * 129 + 1);
    gl_renderer_flush_cpu_uploads();
    GL_BACKEND.set_draw_area(0, 0, 319, 239);
    return true;
}

void end_frame() {
    kxgl::flush_flat_batch("frame");
    kxgl::flush_tex_batch("frame");
    glFinish();
}

void report(benchmark::State& state, uint64_t readbacks0) {
    state.counters["readbacks/frame"] =
        benchmark::Counter(double(kxgl::c.readbacks - readbacks0) / double(state.iterations()));
}

// Scroll: the background moves one column through a copy; then sprites
// and small flat rectangles.
void frame_2d(int f) {
    GL_BACKEND.copy_rect(1 + (f & 1), 256, (f & 1), 256, 320, 240);
    GL_BACKEND.copy_rect(0, 256, 0, 0, 320, 240);
    for (int i = 0; i < 200; ++i)
        GL_BACKEND.draw_textured_rect((i * 37 + f) % 300, (i * 23) % 220, 16, 16, (i & 7) * 16, 0, 0, 500,
                                      uint16_t(8 | (i & 3)));
    for (int i = 0; i < 100; ++i) GL_BACKEND.draw_flat_rect((i * 53) % 312, (i * 29) % 232, 8, 8, uint16_t(i * 331));
    end_frame();
}

void BM_Frame2D(benchmark::State& state) {
    if (!gl_up(state, int(state.range(0)))) return;
    const uint64_t r0 = kxgl::c.readbacks;
    int f = 0;
    for (auto _ : state) frame_2d(f++);
    report(state, r0);
}
BENCHMARK(BM_Frame2D)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

// The same frames under mask check without mask set, where a sprite over
// another of its batch ends the batch; batches/frame counts textured ones.
void BM_Frame2DMaskCheck(benchmark::State& state) {
    if (!gl_up(state, int(state.range(0)))) return;
    GL_BACKEND.set_mask_bits(0, 1);
    const uint64_t r0 = kxgl::c.readbacks, b0 = kxgl::bs.tex_flushes;
    int f = 0;
    for (auto _ : state) frame_2d(f++);
    report(state, r0);
    state.counters["batches/frame"] =
        benchmark::Counter(double(kxgl::bs.tex_flushes - b0) / double(state.iterations()));
    GL_BACKEND.set_mask_bits(0, 0);
}
BENCHMARK(BM_Frame2DMaskCheck)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Frame3D(benchmark::State& state) {
    if (!gl_up(state, int(state.range(0)))) return;
    const uint64_t r0 = kxgl::c.readbacks;
    GL_BACKEND.set_color_modulation(128, 128, 128, 0);
    int f = 0;
    for (auto _ : state) {
        GL_BACKEND.fill_rect(0, 0, 320, 240, 0);
        for (int i = 0; i < 600; ++i) {
            const int x = (i * 37 + f) % 290, y = (i * 23) % 210;
            if (i & 1)
                GL_BACKEND.draw_gouraud_triangle(x, y, grey(i), x + 30, y + 4, grey(i * 7), x + 6, y + 28, grey(i * 13));
            else
                GL_BACKEND.draw_textured_triangle(x, y, 0, 0, x + 30, y + 4, 60, 8, x + 6, y + 28, 12, 56, 0, 500,
                                                  uint16_t(8 | 0x80 | ((i >> 1) & 3)));
        }
        end_frame();
        ++f;
    }
    report(state, r0);
}
BENCHMARK(BM_Frame3D)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace
