// A question the GPU front end asks of the renderer, through the router's
// table (the port) against the direct call into the OpenGL renderer that the
// table replaced. The primitive preparation asks it once per triangle; the
// port should cost within 1 ns of the direct call.
#include <benchmark/benchmark.h>

#include "gpu/gpu_router.h"
#include "render/gl/gl_backend.h"

namespace {

// Arg 0: the direct call; 1: through the port.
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

}  // namespace

BENCHMARK(BM_RendererQuestion)->Arg(0)->Arg(1)->ArgName("port");
