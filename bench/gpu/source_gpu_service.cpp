// Verification runs' reference-timed GPU service: interpreted guest
// instructions per second with its CPU-boundary hook installed and nothing
// due (items = guest instructions; compare BM_InterpNoBoundaryHook), the
// hook's own cost per boundary, and GP0
// words per second through the service with a sink that charges nothing
// (items = words).
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_machine.h"
#include "core/gpu_services.h"
#include "core/scheduler.h"
#include "exec/abi/psx_abi.h"
#include "exec/abi/psx_icache.h"
#include "exec/interpreter.h"
#include "gpu/source_gpu.h"

namespace {

constexpr uint32_t kBase = 0x80010000u;

uint32_t test_device_due() { return 2048; }
void test_device_advance(uint32_t) {}

PsxStepBoundaryCallback s_before = nullptr;
PsxStepBoundaryCallback s_hook = nullptr;

// The service starts once, at cycle 0 right after boot. Its boundary hook
// and test device are in place only while one of these benchmarks runs:
// the program's other benchmarks boot the machine afresh, and a hook left
// behind would find the clock gone back.
void enter() {
    static bool done = false;
    if (!done) {
        kx_bench_boot_blank_bios("source-gpu");
        s_before = g_psx_cpu_step_boundary_callback;
        psx_scheduler_set_test_device(test_device_due, test_device_advance);
        source_gpu_runtime_set_dispatch_sink([](SourceGpuDispatch*) { return 0; });
        source_gpu_runtime_init();
        s_hook = g_psx_cpu_step_boundary_callback;
        done = true;
    }
    g_psx_cpu_step_boundary_callback = s_hook;
    psx_scheduler_set_test_device(test_device_due, test_device_advance);
}

void leave() {
    g_psx_cpu_step_boundary_callback = s_before;
    psx_scheduler_set_test_device(nullptr, nullptr);
}

constexpr uint32_t R(uint32_t fn, uint32_t rs, uint32_t rt, uint32_t rd) {
    return (rs << 21) | (rt << 16) | (rd << 11) | fn;
}
constexpr uint32_t I(uint32_t op, uint32_t rs, uint32_t rt, int32_t imm) {
    return (op << 26) | (rs << 21) | (rt << 16) | ((uint32_t)imm & 0xFFFFu);
}

void run_loop(benchmark::State& state, bool hook) {
    enter();
    const std::vector<uint32_t> code = {
        I(9, 2, 2, 1), R(33, 3, 2, 3), R(38, 4, 3, 4), R(42, 4, 3, 5), I(12, 4, 6, 0xFF), I(4, 0, 0, -6), 0,
    };
    for (size_t i = 0; i < code.size(); ++i) psx_write_word(kBase + 4 * uint32_t(i), code[i]);
    CPUState cpu{};
    cpu.ld_which = 32;
    cpu.read_fudge = 32;
    memory_attach_cpu(&cpu);
    g_psx_cpu_step_boundary_callback = hook ? s_hook : nullptr;
    interp_refresh_extras();
    uint32_t pc = kBase;
    constexpr int kSteps = 4096;
    for (auto _ : state) {
        for (int i = 0; i < kSteps; ++i) {
            uint32_t next;
            pc = exec_one(&cpu, pc, &next) ? cpu.pc : next;
        }
    }
    leave();
    benchmark::DoNotOptimize(cpu.gpr[3]);
    // The branch and its delay slot are one step but two instructions.
    state.SetItemsProcessed(state.iterations() * kSteps * int64_t(code.size()) / int64_t(code.size() - 1));
}

void BM_InterpNoBoundaryHook(benchmark::State& state) { run_loop(state, false); }
void BM_InterpBoundaryHook(benchmark::State& state) { run_loop(state, true); }

// The hook alone, one boundary per guest cycle, as the interpreter and the
// instruction fetch hook call it (items = boundaries); a frame return falls
// due about every 566,000 boundaries.
void BM_BoundaryHookCall(benchmark::State& state) {
    enter();
    CPUState cpu{};
    cpu.ld_which = 32;
    cpu.read_fudge = 32;
    memory_attach_cpu(&cpu);
    const PsxStepBoundaryCallback hook = s_hook;
    psx_cyc_batch_flush();
    int64_t count = 0;
    for (auto _ : state) {
        for (int i = 0; i < 4096; ++i) {
            psx_cycle_count += 1;
            hook(&cpu, kBase, psx_cycle_count);
        }
        // Devices (the service among them) are brought up to date as a
        // running machine does, outside the timing.
        state.PauseTiming();
        psx_devices_service_to_now();
        state.ResumeTiming();
        count += 4096;
    }
    leave();
    state.SetItemsProcessed(count);
}

// Texpage, clip, offset, a small fill and a 1x1 rectangle: 9 words that
// cost 91 budget units; 64 cycles between groups keep the budget ahead.
void BM_ServiceGp0Words(benchmark::State& state) {
    enter();
    const uint32_t words[] = {0xE1000000u, 0xE3000000u, 0xE4000000u | (511u << 10) | 1023u, 0xE5000000u,
                              0x02000000u, 0x00100010u, 0x00020010u, 0x68000000u, 0x00200020u};
    int64_t count = 0;
    for (auto _ : state) {
        for (int g = 0; g < 64; ++g) {
            for (uint32_t w : words) source_gpu_runtime_gp0(w);
            psx_cycle_count += 64;
            source_gpu_runtime_advance();
        }
        count += 64 * int64_t(sizeof words / sizeof words[0]);
    }
    leave();
    state.SetItemsProcessed(count);
}

BENCHMARK(BM_InterpNoBoundaryHook);
BENCHMARK(BM_InterpBoundaryHook);
BENCHMARK(BM_BoundaryHookCall);
BENCHMARK(BM_ServiceGp0Words);

}  // namespace
