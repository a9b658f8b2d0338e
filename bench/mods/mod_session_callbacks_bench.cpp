// Per-frame plugin work with 16 no-op plugins in the committed plan: the
// VBlank callbacks and the PCM overlay over one rendered output block. Read
// ns per call (time column). Target: under 2 us each.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "gpu/mod_gpu_hooks.h"
#include "mods/mod_plugin_registry.h"
#include "mods/mod_session.h"
#include "mods/runtime/mod_runtime_state.h"

namespace {

using namespace KestrixV4;

void noop() {}
void noop_pcm(int16_t*, uint32_t) {}

void plan_of_16() {
    static bool done = false;
    if (done) return;
    done = true;
    RuntimeMods& mods = runtime_mods();
    mods.initialized = true;
    mods.committed_plan.ok = true;
    for (int i = 0; i < 16; ++i) {
        const std::string id = "bench.plugin." + std::to_string(i);
        mod_register_vblank_plugin(id, noop);
        mod_register_pcm_plugin(id, noop_pcm);
        mods.committed_plan.plugins.push_back({id, "bench", "f" + std::to_string(i)});
    }
    mod_runtime_activate_plugins();
}

void BM_OnVblank(benchmark::State& state) {
    plan_of_16();
    for (auto _ : state) mod_runtime_on_vblank();
}
BENCHMARK(BM_OnVblank);

void BM_MixPluginPcm(benchmark::State& state) {
    plan_of_16();
    std::vector<int16_t> block(2 * 1024);  // one stereo output block
    for (auto _ : state) {
        mix_plugin_pcm(block.data(), uint32_t(block.size()));
        benchmark::DoNotOptimize(block.data());
    }
}
BENCHMARK(BM_MixPluginPcm);

}  // namespace
