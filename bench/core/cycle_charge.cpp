// Guest cycle charging: the per-instruction batched charge and the main-RAM
// fast load (with and without the load-delay model), against a loop that
// charges nothing.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_machine.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "exec/abi/psx_abi.h"

namespace cycle_charge_bench {

namespace {

void boot_once() {
    static bool done = false;
    if (done) return;
    kx_bench_boot_blank_bios("charge");
    done = true;
}

void BM_NoChargeBaseline(benchmark::State& st) {
    uint32_t x = 0;
    for (auto _ : st) {
        x += 1;
        benchmark::DoNotOptimize(x);
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_NoChargeBaseline);

void BM_CycCharge(benchmark::State& st) {
    boot_once();
    for (auto _ : st) {
        psx_cyc_charge(1);
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_CycCharge);

void BM_FastRamLoad(benchmark::State& st) {
    boot_once();
    g_psx_load_delay = int(st.range(0));
    CPUState cpu{};
    cpu.ld_which = 32;
    uint32_t a = 0;
    for (auto _ : st) {
        benchmark::DoNotOptimize(psx_cyc_load_word(&cpu, 0x80010000u + (a & 0xFFFCu), 2 + (a & 1), 1u << 29));
        a += 4;
    }
    g_psx_load_delay = -1;
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_FastRamLoad)->Arg(0)->Arg(1);

}  // namespace

}  // namespace cycle_charge_bench
