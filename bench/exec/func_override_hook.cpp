// The override hook as a guest call meets it: the caller's test of the hook
// pointer, then the table search. Read ns per call (time column): with the
// pointer null, 1 entry and 128 entries (misses), and a hit on the 128th
// entry. Target: a miss over 128 entries under 100 ns.
#include <benchmark/benchmark.h>

#include "exec/abi/psx_abi.h"
#include "exec/abi/psx_func_override.h"

namespace {

int32_t handled(CPUState*) { return 1; }

// The entries sit at 0x80010000 + 16 * i; calls go to `target`.
void fill(int entries) {
    func_override_reset_for_tests();
    for (int i = 0; i < entries; ++i) func_override_add("bench", 0x80010000u + 16u * uint32_t(i), handled, 0);
    func_override_install();
}

inline int guest_call(CPUState* cpu, uint32_t target) {
    if (g_psx_func_override_hook) return g_psx_func_override_hook(cpu, target & 0x1FFFFFFCu);
    return 0;
}

void run(benchmark::State& state, int entries, uint32_t target) {
    fill(entries);
    CPUState cpu{};
    for (auto _ : state) {
        benchmark::DoNotOptimize(target);
        benchmark::DoNotOptimize(guest_call(&cpu, target));
    }
    state.SetItemsProcessed(state.iterations());
    func_override_reset_for_tests();
}

void BM_HookPointerNull(benchmark::State& state) { run(state, 0, 0x80020000u); }
void BM_HookMiss1(benchmark::State& state) { run(state, 1, 0x80030000u); }
void BM_HookMiss128(benchmark::State& state) { run(state, PSX_FUNC_OVERRIDE_CAP, 0x80030000u); }
void BM_HookHitLastOf128(benchmark::State& state) {
    run(state, PSX_FUNC_OVERRIDE_CAP, 0x80010000u + 16u * (PSX_FUNC_OVERRIDE_CAP - 1));
}

BENCHMARK(BM_HookPointerNull);
BENCHMARK(BM_HookMiss1);
BENCHMARK(BM_HookMiss128);
BENCHMARK(BM_HookHitLastOf128);

}  // namespace
