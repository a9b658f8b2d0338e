// The render pass's CPU checkpoint: a full save plus restore per transaction
// (target under 0.5 ms at 2 MiB of RAM), and the state hash that restore
// verification takes twice.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "core/memory.h"
#include "exec/abi/cpu_state.h"
#include "render/gl/passes/render_pass.h"

namespace {

void set_ram_mib(int mib) { g_psx_ram_size = uint32_t(mib) << 20; }

void BM_CheckpointSaveRestore(benchmark::State& state) {
    set_ram_mib(int(state.range(0)));
    CPUState cpu{};
    cpu.ld_which = 32;
    for (auto _ : state) {
        checkpoint_save(&cpu, 0);
        checkpoint_restore(&cpu);
        benchmark::DoNotOptimize(memory_get_ram_ptr());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(memory_get_ram_bytes()) * 2);
    set_ram_mib(2);
}

void BM_StateHash(benchmark::State& state) {
    set_ram_mib(int(state.range(0)));
    CPUState cpu{};
    cpu.ld_which = 32;
    checkpoint_save(&cpu, 0);
    for (auto _ : state) benchmark::DoNotOptimize(state_hash(&cpu));
    checkpoint_restore(&cpu);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(memory_get_ram_bytes()));
    set_ram_mib(2);
}

// What two plain copies of RAM cost on this machine: the floor of a full
// save plus restore.
void BM_RamCopyTwice(benchmark::State& state) {
    const size_t n = size_t(state.range(0)) << 20;
    std::vector<uint8_t> a(n, 1), b(n, 2);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), n);
        std::memcpy(a.data(), b.data(), n);
        benchmark::DoNotOptimize(a.data());
    }
}

}  // namespace

BENCHMARK(BM_RamCopyTwice)->Arg(2)->Arg(8)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CheckpointSaveRestore)->Arg(2)->Arg(8)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StateHash)->Arg(2)->Arg(8)->Unit(benchmark::kMicrosecond);
