// The projection hook's cost per perspective command: capturing a frame's
// commands, and replaying them inside a render pass with blended transforms.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/memory.h"
#include "core/render_pass.h"
#include "exec/abi/cpu_state.h"
#include "render/gl/projection_capture.h"

namespace {

constexpr uint32_t kRtps = 0x00180001u;
constexpr int kCommands = 4096;

std::vector<CPUState> frame_states(int32_t shift) {
    std::vector<CPUState> cpus(kCommands);
    for (int i = 0; i < kCommands; ++i) {
        CPUState& c = cpus[i];
        c.gte_ctrl[0] = 4096;
        c.gte_ctrl[2] = 4096;
        c.gte_ctrl[4] = 4096;
        c.gte_ctrl[5] = uint32_t(i * 10 + shift);
        c.gte_data[0] = uint32_t(i);
        c.gte_data[1] = 0x40;
        c.gpr[31] = 0x80010000u + uint32_t(i % 64) * 4;
    }
    return cpus;
}

void BM_ProjectionCapture(benchmark::State& state) {
    PSXProjectionSet* set = psx_projection_create(kCommands);
    std::vector<CPUState> cpus = frame_states(0);
    for (auto _ : state) {
        psx_projection_capture_begin(set);
        for (CPUState& c : cpus) benchmark::DoNotOptimize(psx_projection_command(&c, kRtps));
        psx_projection_capture_end(set, 1, 1000);
    }
    state.SetItemsProcessed(state.iterations() * kCommands);
    psx_projection_destroy(set);
}

void BM_ProjectionReplay(benchmark::State& state) {
    PSXProjectionSet* set = psx_projection_create(kCommands);
    for (int32_t shift : {0, 5}) {
        std::vector<CPUState> cpus = frame_states(shift);
        psx_projection_capture_begin(set);
        for (CPUState& c : cpus) psx_projection_command(&c, kRtps);
        psx_projection_capture_end(set, 1, 1000);
    }
    const std::vector<CPUState> base = frame_states(5);
    std::vector<CPUState> cpus = base;
    g_psx_render_pass_active = 1;
    psx_store_watch_refresh();
    for (auto _ : state) {
        psx_projection_replay_begin(set, 32768);
        for (CPUState& c : cpus) benchmark::DoNotOptimize(psx_projection_command(&c, kRtps));
        psx_projection_replay_end(set);
        state.PauseTiming();
        cpus = base;
        state.ResumeTiming();
    }
    g_psx_render_pass_active = 0;
    psx_store_watch_refresh();
    state.SetItemsProcessed(state.iterations() * kCommands);
    psx_projection_destroy(set);
}

}  // namespace

BENCHMARK(BM_ProjectionCapture)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProjectionReplay)->Unit(benchmark::kMicrosecond);
