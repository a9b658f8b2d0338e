// Render-pass planning per call, picture choice per call, and the machine
// checkpoints of a stereo pair with the second eye reusing the first eye's
// checkpoint (PSX_STEREO_BASELINE on) or saving its own (off).
#include <benchmark/benchmark.h>

#include "core/memory.h"
#include "exec/abi/cpu_state.h"
#include "render/gl/passes/render_pass.h"
#include "render/gl/passes/render_pass_plan.h"

namespace {

void BM_PlanPhases(benchmark::State& state) {
    // 30 frames/s on a 240 Hz display, 4 ms per pass in a 9 ms budget.
    const RenderPassPlanInput in{1e6, 1e9 / 240, 1e6, 1e9 / 30, 4e6, 9e6, 16};
    uint32_t phases[16];
    int wanted = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(render_pass_plan_phases(&in, phases, &wanted));
        benchmark::DoNotOptimize(phases);
    }
}

void BM_GenSelect(benchmark::State& state) {
    uint32_t alphas[17];
    for (uint32_t i = 0; i < 17; ++i) alphas[i] = i * 3855;
    uint32_t lo = 0, hi = 0;
    float w = 0;
    double phase = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(render_pass_gen_select_mode(alphas, 17, 0, &lo, &hi, &w, phase));
        phase = phase < 1.0 ? phase + 0.013 : 0.0;
    }
}

void BM_PairCheckpoints(benchmark::State& state) {
    g_psx_ram_size = uint32_t(state.range(0)) << 20;
    const int baseline = int(state.range(1));
    CPUState cpu{};
    cpu.ld_which = 32;
    for (auto _ : state) {
        checkpoint_save(&cpu, 0);
        checkpoint_restore(&cpu);
        checkpoint_save(&cpu, baseline);
        checkpoint_restore(&cpu);
        benchmark::DoNotOptimize(memory_get_ram_ptr());
    }
    g_psx_ram_size = 2u << 20;
}

}  // namespace

BENCHMARK(BM_PlanPhases);
BENCHMARK(BM_GenSelect);
BENCHMARK(BM_PairCheckpoints)
    ->ArgNames({"MiB", "baseline"})
    ->Args({2, 0})
    ->Args({2, 1})
    ->Args({8, 0})
    ->Args({8, 1})
    ->Unit(benchmark::kMicrosecond);
