// Compiled code's calls through the overlay table against direct calls of
// the same entries: GTE execute (RTPS, latency charged) and the cycle
// charge. Read the items/s of each _Slot row against its _Direct row: the
// slot adds one indirect call, which should stay within noise.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>

#include "bench_machine.h"
#include "exec/abi/psx_abi.h"
#include "exec/abi/psx_gte.h"
#include "core/exec_services.h"

namespace {

constexpr uint32_t kRtps = 0x0180001u;

CPUState& machine() {
    static CPUState cpu{};
    static bool booted = false;
    if (!booted) {
        if (!kx_bench_boot_blank_bios("slots")) std::abort();
        // An identity camera, a typical screen set-up and one vertex.
        gte_write_ctrl(&cpu, 0, 0x00001000u);
        gte_write_ctrl(&cpu, 2, 0x00001000u);
        gte_write_ctrl(&cpu, 4, 0x1000u);
        gte_write_ctrl(&cpu, 7, 3000u);
        gte_write_ctrl(&cpu, 24, 160u << 16);
        gte_write_ctrl(&cpu, 25, 120u << 16);
        gte_write_ctrl(&cpu, 26, 300u);
        gte_write_data(&cpu, 0, 0x00640032u);
        gte_write_data(&cpu, 1, 200u);
        booted = true;
    }
    return cpu;
}

// The table as generated code holds it: a pointer the compiler cannot see through.
const PsxOverlayCallbacks* table() {
    const PsxOverlayCallbacks* t = overlay_loader_callbacks();
    benchmark::DoNotOptimize(t);
    return t;
}

void BM_GteExecute_Direct(benchmark::State& st) {
    CPUState& cpu = machine();
    for (auto _ : st) {
        gte_execute(&cpu, kRtps);
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_GteExecute_Direct);

void BM_GteExecute_Slot(benchmark::State& st) {
    CPUState& cpu = machine();
    const PsxOverlayCallbacks* t = table();
    for (auto _ : st) {
        t->gte_execute(&cpu, kRtps);
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_GteExecute_Slot);

void BM_CpuCharge_Direct(benchmark::State& st) {
    machine();
    for (auto _ : st) {
        overlay_cpu_charge(1);
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_CpuCharge_Direct);

void BM_CpuCharge_Slot(benchmark::State& st) {
    machine();
    const PsxOverlayCallbacks* t = table();
    for (auto _ : st) {
        t->cpu_charge(1);
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_CpuCharge_Slot);

}  // namespace
