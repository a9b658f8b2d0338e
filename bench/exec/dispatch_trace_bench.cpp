// The dispatch hook runs on every compiled dispatch (unarmed and armed-target
// paths), and the overlay interrupt check point on every check generated code
// asks for.
#include <benchmark/benchmark.h>

#include <vector>

#include "exec/abi/dispatch_trace.h"
#include "exec/abi/psx_abi.h"

namespace {

void setup_ram() {
    static std::vector<uint8_t> ram(0x200000, 0);
    g_psx_ram = ram.data();
    g_psx_ram_size = 0x200000;
    g_psx_ram_mask = 0x1FFFFF;
}

void BM_FntraceRecordUnarmed(benchmark::State& state) {
    setup_ram();
    fntrace_arm(0);
    CPUState cpu{};
    cpu.gpr[29] = 0x801FFF00u;
    uint32_t target = 0x80010000u;
    for (auto _ : state) {
        fntrace_record(&cpu, target);
        target = 0x80010000u + ((target + 16) & 0xFFF0u);
    }
}
BENCHMARK(BM_FntraceRecordUnarmed);

void BM_FntraceRecordArmed(benchmark::State& state) {
    setup_ram();
    fntrace_arm(0);
    for (uint32_t i = 0; i < 32; ++i) fntrace_arm(0x80010000u + 0x100u * i);
    CPUState cpu{};
    cpu.gpr[29] = 0x801FFF00u;
    uint32_t i = 0;
    for (auto _ : state) {
        fntrace_record(&cpu, 0x80010000u + 0x100u * (i++ & 31u));
    }
    fntrace_arm(0);
    fntrace_clear();
}
BENCHMARK(BM_FntraceRecordArmed);

// The interrupt check point generated code calls most: nothing pending.
void BM_OverlayCiNothingPending(benchmark::State& state) {
    CPUState cpu{};
    cpu.cop0[PSX_COP0_SR] = 0x401u;
    i_stat = 0;
    i_mask = 0x7FF;
    for (auto _ : state) {
        overlay_ci_wrapper(&cpu);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_OverlayCiNothingPending);

}  // namespace
