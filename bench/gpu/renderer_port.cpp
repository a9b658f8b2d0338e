// Questions the GPU front end asks of the renderer once per triangle, through
// the router (the port) against the direct call into the OpenGL renderer that
// the router replaced. The port should cost within 1 ns of the direct call.
#include <benchmark/benchmark.h>

#include "gpu/gpu_router.h"
#include "render/gl/gl_backend.h"

namespace {

// The PGXP render wish: the router keeps the renderer's answer between
// settings changes. Arg 0: the direct call; 1: through the port.
void BM_RendererQuestion(benchmark::State& state) {
    const bool port = state.range(0) != 0;
    gr_install_table_for_test(gl_backend_get(), 1);
    if (port) {
        for (auto _ : state) benchmark::DoNotOptimize(gr_pgxp_render_wanted());
    } else {
        for (auto _ : state) benchmark::DoNotOptimize(gl_renderer_pgxp_render_wanted());
    }
    gr_install_table_for_test(nullptr, 0);
}

// Projective drawing depends on the draw in hand, so every ask is a call
// through the table's slot. Arg 0: the direct call; 1: through the port.
void BM_RendererSlotCall(benchmark::State& state) {
    const bool port = state.range(0) != 0;
    gr_install_table_for_test(gl_backend_get(), 1);
    if (port) {
        for (auto _ : state) benchmark::DoNotOptimize(gr_projective_supported());
    } else {
        for (auto _ : state) benchmark::DoNotOptimize(gl_renderer_projective_supported());
    }
    gr_install_table_for_test(nullptr, 0);
}

}  // namespace

BENCHMARK(BM_RendererQuestion)->Arg(0)->Arg(1)->ArgName("port");
BENCHMARK(BM_RendererSlotCall)->Arg(0)->Arg(1)->ArgName("port");
