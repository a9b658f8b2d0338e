// OpenGL primitive batching on llvmpipe. Read: BM_TexturedTriangle and
// BM_FlatTriangle are the CPU time per primitive from the entry point to its
// vertices in the batch, the flushes paused out of the timing (target under
// 200 ns per textured triangle); BM_Frame2D and BM_Frame3D replay a built
// frame (sprites and rectangles; textured and shaded triangles over several
// pages, blend modes and mask states), timing the whole frame with its
// flushes, and report flushes per frame and the time per primitive
// (flushes included: on llvmpipe a flush also rasterizes).
#include <benchmark/benchmark.h>

#include <SDL3/SDL.h>

#include <random>
#include <string>
#include <vector>

#include "render/gl/gl_backend.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_test_window.h"

namespace gl_batch_bench {

namespace {

std::vector<uint16_t> s_vram(1024 * 512, 0x4210);

bool gl_up(benchmark::State& state) {
    if (kxgl::g.active) return true;
    std::string why;
    SDL_Window* w = gl_test_window(&why);
    kxgl::GL_BACKEND.init(s_vram.data());
    kxgl::GL_BACKEND.set_scale(2);
    if (!w || !gl_renderer_init_context(w)) {
        state.SkipWithError(why.empty() ? "the OpenGL renderer did not come up" : why.c_str());
        return false;
    }
    gl_renderer_flush_cpu_uploads();
    return true;
}

void flush_both() {
    kxgl::flush_flat_batch_impl();
    kxgl::flush_tex_batch_impl();
}

// Pauses the timing to draw a batch about to be full.
void flush_paused(benchmark::State& state) {
    if (kxgl::s_tb.count < 8100 && kxgl::s_fb.count < 8100) return;
    state.PauseTiming();
    flush_both();
    state.ResumeTiming();
}

// A two-pixel draw area keeps the rasterizer out of the per-primitive
// figures; nothing is culled, since every triangle starts inside it.
void tiny_draw_area() {
    kxgl::ds = kxgl::DrawState{};
    kxgl::ds.right = kxgl::ds.bottom = 1;
}

void BM_TexturedTriangle(benchmark::State& state) {
    if (!gl_up(state)) return;
    tiny_draw_area();
    const float k = 128.0f / 255.0f;
    const float cs[9] = {k, k, k, k, k, k, k, k, k};
    int i = 0;
    for (auto _ : state) {
        const int x = i & 1, y = (i >> 1) & 1;
        const int xs[3] = {x, x + 16, x + 3}, ys[3] = {y, y + 2, y + 14};
        const int us[3] = {0, 16, 3}, vs[3] = {0, 2, 14};
        // 8-bit page at x 640, CLUT row 500: never drawn, so never packed.
        kxgl::gpu_textured_triangle(xs, ys, us, vs, cs, 10 | 0x80, 0, 500, uint64_t(0xFFFFFFFFu) << 32, nullptr);
        ++i;
        flush_paused(state);
    }
    flush_both();
    kxgl::ds = kxgl::DrawState{};
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_TexturedTriangle);

void BM_FlatTriangle(benchmark::State& state) {
    if (!gl_up(state)) return;
    tiny_draw_area();
    int i = 0;
    for (auto _ : state) {
        const int x = i & 1, y = (i >> 1) & 1;
        const int xs[3] = {x, x + 16, x + 3}, ys[3] = {y, y + 2, y + 14};
        const uint16_t cs[3] = {0x1234, 0x2345, 0x3456};
        kxgl::gpu_geometry(GL_TRIANGLES, xs, ys, cs, 3, -1);
        ++i;
        flush_paused(state);
    }
    flush_both();
    kxgl::ds = kxgl::DrawState{};
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_FlatTriangle);

// One primitive of a built frame with the state it is drawn under.
struct Prim {
    int textured;  // 0 flat triangle, 1 textured triangle
    int xs[3], ys[3], us[3], vs[3];
    uint16_t colour[3];
    int tpage, clut_y, semi, mask_check, sprite;
};

// A 2D frame: a backdrop of 16 x 16 sprites from two pages, a few
// semi-transparent sprites, and flat rectangles of a menu on top.
std::vector<Prim> frame_2d() {
    std::vector<Prim> out;
    const auto sprite = [&](int x, int y, int w, int h, int tpage, int semi) {
        Prim a{1, {x, x + w, x}, {y, y, y + h}, {0, w, 0}, {0, 0, h}, {}, tpage, 500, semi, 0, 1};
        Prim b{1, {x + w, x, x + w}, {y, y + h, y + h}, {w, 0, w}, {0, h, h}, {}, tpage, 500, semi, 0, 1};
        out.push_back(a);
        out.push_back(b);
    };
    for (int y = 0; y < 240; y += 16)
        for (int x = 0; x < 320; x += 16) sprite(x, y, 16, 16, (x / 16) % 2 ? 8 : 9, -1);
    for (int i = 0; i < 40; ++i) sprite((i * 37) % 300, (i * 53) % 220, 24, 24, 10 | 0x80, i % 4 == 0 ? 1 : -1);
    for (int i = 0; i < 12; ++i) {
        const int x = 40 + i * 20, y = 180;
        out.push_back(Prim{0, {x, x + 18, x}, {y, y, y + 12}, {}, {}, {0x2108, 0x2108, 0x2108}, 0, 0, -1, 0, 0});
        out.push_back(
            Prim{0, {x + 18, x, x + 18}, {y, y + 12, y + 12}, {}, {}, {0x2108, 0x2108, 0x2108}, 0, 0, -1, 0, 0});
    }
    return out;
}

// A 3D frame: shaded untextured ground, then textured triangles over four
// pages and CLUTs (one in ten semi-transparent, a few subtractive), shaded
// shadows, and a last group under mask check.
std::vector<Prim> frame_3d() {
    std::vector<Prim> out;
    std::mt19937 rng(7);
    const auto random_tri = [&](int textured, int semi, int check) {
        const int x = int(rng() % 300), y = int(rng() % 220);
        Prim p{};
        p.textured = textured;
        p.xs[0] = x, p.xs[1] = x + int(rng() % 20) + 1, p.xs[2] = x + int(rng() % 10);
        p.ys[0] = y, p.ys[1] = y + int(rng() % 6), p.ys[2] = y + int(rng() % 20) + 1;
        for (int j = 0; j < 3; ++j) {
            p.us[j] = int(rng() % 64), p.vs[j] = int(rng() % 64);
            p.colour[j] = uint16_t(rng() & 0x7FFF);
        }
        p.tpage = (8 + int(rng() % 4)) | 0x80;
        p.clut_y = 500 + int(rng() % 4);
        p.semi = semi;
        p.mask_check = check;
        out.push_back(p);
    };
    for (int i = 0; i < 400; ++i) random_tri(0, -1, 0);
    for (int i = 0; i < 2400; ++i) {
        const unsigned r = rng() % 100;
        random_tri(1, r < 2 ? 2 : r < 12 ? int(r % 3 == 2 ? 3 : r % 2) : -1, 0);
    }
    for (int i = 0; i < 100; ++i) random_tri(0, 1, 0);
    for (int i = 0; i < 100; ++i) random_tri(1, -1, 1);
    return out;
}

void replay(const std::vector<Prim>& frame) {
    const float k = 128.0f / 255.0f;
    const float cs[9] = {k, k, k, k, k, k, k, k, k};
    for (const Prim& p : frame) {
        kxgl::ds.mask_check = p.mask_check;
        kxgl::ds.sprite = p.sprite;
        if (p.textured)
            kxgl::gpu_textured_triangle(p.xs, p.ys, p.us, p.vs, cs, p.tpage, 0, p.clut_y,
                                        uint64_t(uint32_t(p.semi)) << 32, nullptr);
        else
            kxgl::gpu_geometry(GL_TRIANGLES, p.xs, p.ys, p.colour, 3, p.semi);
    }
    flush_both();
}

void run_frame(benchmark::State& state, const std::vector<Prim>& frame) {
    if (!gl_up(state)) return;
    kxgl::ds = kxgl::DrawState{};
    // The driver builds its programs for each new state on first use.
    replay(frame);
    glFinish();
    uint64_t flushes = 0, replay_ns = 0;
    for (auto _ : state) {
        const uint64_t before = kxgl::bs.flushes + kxgl::bs.tex_flushes;
        const uint64_t t0 = SDL_GetTicksNS();
        replay(frame);
        replay_ns += SDL_GetTicksNS() - t0;
        flushes += kxgl::bs.flushes + kxgl::bs.tex_flushes - before;
        state.PauseTiming();
        glFinish();
        state.ResumeTiming();
    }
    kxgl::ds = kxgl::DrawState{};
    state.counters["flushes_per_frame"] = double(flushes) / double(state.iterations());
    state.counters["prims"] = double(frame.size());
    state.counters["ns_per_prim"] = double(replay_ns) / double(state.iterations()) / double(frame.size());
}

void BM_Frame2D(benchmark::State& state) { run_frame(state, frame_2d()); }
BENCHMARK(BM_Frame2D)->Unit(benchmark::kMicrosecond);

void BM_Frame3D(benchmark::State& state) { run_frame(state, frame_3d()); }
BENCHMARK(BM_Frame3D)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace gl_batch_bench
