// Frame generation on llvmpipe with a recorded list of 3,000 flat triangles
// (scale 1, 640 x 480 window). Read: BM_ReplayWalk is the CPU cost of walking
// and submitting the list at in-between positions (the batches are not
// waited for); BM_ReplayFinished also waits for the GPU (glFinish), as a
// relative llvmpipe figure; BM_Compose draws the finished target into the
// window. Placement of 3,000 triangles is BM_fg_cam_place/3000 in fg_cam.
// BM_OlderZImage classifies the list's triangles (perspective depths, one
// fitted view) and draws the depth-and-class image, waiting for the GPU.
// BM_CostModelPlan feeds generated-frame costs to the cost model for a 60 Hz
// guest on a 240 Hz display: "planned" is the frames planned once the
// estimate has settled, 0 when the frames run over budget.
#include <benchmark/benchmark.h>

#include <SDL3/SDL.h>

#include <cstring>
#include <string>
#include <vector>

#include "render/gl/gl_backend.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_test_window.h"
#include "render/gl/present/present_internal.h"

namespace gl_framegen_bench {

using namespace kxgl;

namespace {

constexpr int kTriangles = 3000;
std::vector<uint16_t> s_vram(1024 * 512, 0x4210);

bool bring_up(benchmark::State& state) {
    std::string why;
    SDL_Window* w = gl_test_window(&why);
    GL_BACKEND.init(s_vram.data());
    GL_BACKEND.set_scale(1);
    if (!w || !gl_renderer_init_context(w)) {
        state.SkipWithError(why.empty() ? "the OpenGL renderer did not come up" : why.c_str());
        return false;
    }
    SDL_SetWindowSize(w, 640, 480);
    SDL_SyncWindow(w);
    return true;
}

// A closed list of small flat triangles over a 320 x 240 display.
const FgList* record_list() {
    fg_lists_reset();
    RingRecordHeader h{};
    h.op = 9;
    h.payload = 28;
    for (int i = 0; i < kTriangles; ++i) {
        const int x = (i * 7) % 300, y = (i * 13) % 220;
        const int32_t words[7] = {x, y, x + 14, y + 3, x + 4, y + 16, int32_t(i & 0x7FFF)};
        const uint32_t cmd = uint32_t(fg_list(fg_list_index(0))->offsets.size());
        fg_list_command(&h, reinterpret_cast<const uint8_t*>(words));
        FgCaptureRecord r{};
        r.cmd = cmd;
        const float xs[3] = {float(x), float(x + 14), float(x + 4)}, ys[3] = {float(y), float(y + 3), float(y + 16)};
        std::memcpy(r.x, xs, sizeof xs);
        std::memcpy(r.y, ys, sizeof ys);
        r.area[2] = 319, r.area[3] = 239;
        r.depth[0] = r.depth[1] = r.depth[2] = float(400 + i % 500);
        fg_list_triangle(r);
    }
    const int display[4] = {0, 0, 320, 240};
    fg_rotate(display, 0, 0, 1);
    return fg_list(fg_list_index(1));
}

void replay(benchmark::State& state, bool finish) {
    if (!bring_up(state)) return;
    const FgList* l = record_list();
    for (auto _ : state) {
        fg_replay(nullptr, *l, 0, 0.5, 0, nullptr);
        if (finish) glFinish();
    }
    glFinish();
    state.counters["triangles"] = double(l->prims.count);
    fg_lists_release();
    gl_renderer_shutdown();
}

void BM_ReplayWalk(benchmark::State& state) { replay(state, false); }
BENCHMARK(BM_ReplayWalk)->Unit(benchmark::kMicrosecond);

void BM_ReplayFinished(benchmark::State& state) { replay(state, true); }
BENCHMARK(BM_ReplayFinished)->Unit(benchmark::kMicrosecond);

void BM_Compose(benchmark::State& state) {
    if (!bring_up(state)) return;
    const FgList* l = record_list();
    for (auto _ : state) {
        fg_compose(*l, 0, 0, 0, 1, 0);
        glFinish();
    }
    fg_lists_release();
    gl_renderer_shutdown();
}
BENCHMARK(BM_Compose)->Unit(benchmark::kMicrosecond);

void BM_OlderZImage(benchmark::State& state) {
    if (!bring_up(state)) return;
    if (!rp_resources()) {
        state.SkipWithError("the reprojection programs did not build");
        gl_renderer_shutdown();
        return;
    }
    const FgList* l = record_list();
    FgCamResult fit{};
    fit.ok = 1;
    fit.view_count = 1;
    fit.views[0].id = l->prims.items[0].view_id;
    fit.views[0].fitted = 1;
    fit.views[0].q[0] = 1;
    fit.views[0].rect[2] = 320, fit.views[0].rect[3] = 240;
    std::vector<FgVertexState> states(3 * size_t(l->prims.count));
    const FgPlacement place{&fit, states.data(), states.size(), nullptr};
    int built = 0;
    for (auto _ : state) {
        built = rp_build_older(*l, *l, 640, 480, 0, 320.0 * 240.0, place);
        glFinish();
    }
    state.counters["built"] = built;
    rp_free();
    fg_lists_release();
    gl_renderer_shutdown();
}
BENCHMARK(BM_OlderZImage)->Unit(benchmark::kMicrosecond);

// Arg: generated-frame cost in microseconds.
void BM_CostModelPlan(benchmark::State& state) {
    const double T = 1.0 / 60.0, cost = double(state.range(0)) * 1e-6, real_cost = 0.004;
    const double budget = 0.85 * T - real_cost;
    uint32_t planned = 0;
    for (auto _ : state) {
        FgCostModel c;
        fg_cost_init(&c, 2.0, 16.0);
        double now = 0;
        for (int i = 0; i < 120; ++i, now += T) fg_cost_add(&c, cost, budget);
        // Over budget for longer than a hold: estimates stay over, nothing is planned.
        const double e = fg_cost_estimate(&c, now, budget);
        planned = fg_plan(15, T, fg_plan_hz(T, 240.0), real_cost, e > 0 ? e : cost, 0.85);
        benchmark::DoNotOptimize(planned);
    }
    state.counters["planned"] = planned;
}
BENCHMARK(BM_CostModelPlan)->Arg(500)->Arg(3000)->Arg(12000);

}  // namespace

}  // namespace gl_framegen_bench
