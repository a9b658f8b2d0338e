// Post effects and the present record on llvmpipe, 640 x 480 picture. Read:
// BM_PresRecordNoChain is the CPU cost of a present record with every effect
// off (target: no post-effect work at all); BM_PresRecordChains submits bloom
// and FXAA through pres_record without waiting for the GPU (CPU side: uniform
// setup, the override table under its lock); BM_ChainMs/N runs one chain to
// completion (glFinish) per iteration, N = 0 bloom, 2 FXAA, 3 high-quality
// FXAA, as relative llvmpipe figures. BM_OverrideLookup is one uniform's
// override lookup under the table's lock with 16 entries set (each pass
// uniform does one per run). "quarter" is 1 when bloom's bright and
// blur passes rendered at a quarter of the picture size.
#include <benchmark/benchmark.h>

#include <SDL3/SDL.h>

#include <string>
#include <vector>

#include "render/gl/gl_backend.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_test_window.h"
#include "render/gl/present/postfx.h"
#include "render/gl/present/present_internal.h"

namespace {

constexpr int kW = 640, kH = 480;
std::vector<uint16_t> s_vram(1024 * 512, 0x4210);

bool bring_up(benchmark::State& state) {
    std::string why;
    SDL_Window* w = gl_test_window(&why);
    kxgl::GL_BACKEND.init(s_vram.data());
    kxgl::GL_BACKEND.set_scale(1);
    if (!w || !gl_renderer_init_context(w)) {
        state.SkipWithError(why.empty() ? "the OpenGL renderer did not come up" : why.c_str());
        return false;
    }
    SDL_SetWindowSize(w, kW, kH);
    SDL_SyncWindow(w);
    SDL_GL_SwapWindow(w);
    kxgl::pfx_reset_for_test();
    // A display the size of the picture, drawn once so the notes are real.
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    return true;
}

// A drawn present with the chains on: the mask is made from its source.
void present_once() {
    gl_renderer_invalidate_present();
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    glFinish();
}

void tear_down() {
    kxgl::pfx_reset_for_test();
    gl_renderer_set_post_aa(0);
    gl_renderer_shutdown();
}

void BM_PresRecordNoChain(benchmark::State& state) {
    if (!bring_up(state)) return;
    const uint64_t runs = kxgl::s_pfx_count.runs;
    for (auto _ : state) kxgl::pres_record(kxgl::kPresentVram, 0, 0, 320, 240, 0, 0, kW, kH);
    if (kxgl::s_pfx_count.runs != runs) state.SkipWithError("post effects ran");
    tear_down();
}
BENCHMARK(BM_PresRecordNoChain);

void BM_PresRecordChains(benchmark::State& state) {
    if (!bring_up(state)) return;
    gl_renderer_set_bloom(1.0f);
    gl_renderer_set_post_aa(1);
    for (int i = 0; i < 16; ++i) psx_host_set_post_uniform(("u_k" + std::to_string(i)).c_str(), 1, 0, 0, 0);
    present_once();
    for (auto _ : state) {
        kxgl::pres_record(kxgl::kPresentVram, 0, 0, 320, 240, 0, 0, kW, kH);
        state.PauseTiming();
        glFinish();
        state.ResumeTiming();
    }
    const kxgl::PfxPass* p = kxgl::s_pfx[kxgl::kPfxBloom].passes;
    bool quarter = true;
    for (int k = 0; k < 7; ++k) quarter = quarter && p[k].gl.out_w == kW / 4 && p[k].gl.out_h == kH / 4;
    state.counters["quarter"] = quarter ? 1 : 0;
    tear_down();
}
BENCHMARK(BM_PresRecordChains)->Unit(benchmark::kMicrosecond);

void BM_ChainMs(benchmark::State& state) {
    if (!bring_up(state)) return;
    const int chain = int(state.range(0));
    if (chain == kxgl::kPfxBloom) gl_renderer_set_bloom(1.0f);
    else gl_renderer_set_post_aa(chain == kxgl::kPfxFxaa ? 1 : 2);
    present_once();
    for (auto _ : state) {
        kxgl::postfx_present(0, 1, 0, 0, kW, kH);
        glFinish();
    }
    tear_down();
}
BENCHMARK(BM_ChainMs)->Arg(0)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

void BM_OverrideLookup(benchmark::State& state) {
    kxgl::pfx_reset_for_test();
    for (int i = 0; i < 16; ++i) psx_host_set_post_uniform(("u_k" + std::to_string(i)).c_str(), 1, 0, 0, 0);
    float v[4];
    for (auto _ : state) benchmark::DoNotOptimize(kxgl::pfx_override_get("u_k15", v));
    kxgl::pfx_reset_for_test();
}
BENCHMARK(BM_OverrideLookup);

}  // namespace
