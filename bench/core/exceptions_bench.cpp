// Interrupt check with nothing pending (called between compiled blocks), and
// guest thread switches through the run loop and on fibers.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_machine.h"
#include "core/exceptions.h"
#include "core/guest_kernel.h"
#include "core/memory.h"
#include "core/scheduler.h"

namespace exceptions_bench {

namespace {

constexpr uint32_t kTcbBase = 0x80100000u;
constexpr uint32_t kPcb = 0x80100F00u;
constexpr uint32_t kPcA = 0x80020000u;
constexpr uint32_t kPcB = 0x80030000u;
constexpr uint32_t kRetA = 0x80020100u;

CPUState g_cpu;
benchmark::State* g_state;

void boot_once() {
    static bool done = false;
    if (done) return;
    kx_bench_boot_blank_bios("exc");
    psx_exceptions_reset();
    std::memset(&g_cpu, 0, sizeof(g_cpu));
    memory_attach_cpu(&g_cpu);
    done = true;
}

void setup_threads() {
    psx_write_word(0x108, kPcb);
    psx_write_word(0x110, kTcbBase);
    psx_write_word(0x114, 2 * PSX_TCB_SIZE);
    psx_write_word(kPcb, kTcbBase);
    for (uint32_t i = 0; i < 2; i++) psx_write_word(kTcbBase + i * PSX_TCB_SIZE, PSX_TCB_IN_USE);
    psx_write_word(kTcbBase + 0x88, kPcA);
    psx_write_word(kTcbBase + PSX_TCB_SIZE + 0x88, kPcB);
}

void change_to(CPUState* cpu, uint32_t tcb) {
    cpu->gpr[4] = 3;
    cpu->gpr[5] = tcb;
    cpu->gpr[31] = kRetA;
    psx_syscall(cpu);
}

void BM_CheckInterruptsNothingPending(benchmark::State& st) {
    boot_once();
    i_stat = 0;
    i_mask = 0;
    g_cpu.cop0[PSX_COP0_SR] = 0x401;
    for (auto _ : st) psx_check_interrupts(&g_cpu);
}
BENCHMARK(BM_CheckInterruptsNothingPending);

// Run-loop mode: A switches to B, B returns, the loop resumes A.
void hle_dispatch(CPUState* cpu, uint32_t pc) {
    if (pc == kPcA) change_to(cpu, kTcbBase + PSX_TCB_SIZE);
}
void BM_ThreadSwitchRunLoop(benchmark::State& st) {
    boot_once();
    psx_hle_scheduler_set_default(1);
    psx_kernel_set_dispatch_fn(hle_dispatch);
    for (auto _ : st) {
        setup_threads();
        psx_scheduler_run(&g_cpu);
    }
    psx_kernel_set_dispatch_fn(nullptr);
    st.SetItemsProcessed(int64_t(st.iterations()) * 2);
}
BENCHMARK(BM_ThreadSwitchRunLoop);

// Fiber mode: A and B hand control to each other on their own fibers.
void fiber_dispatch(CPUState* cpu, uint32_t pc) {
    if (pc == kPcA) {
        for (auto _ : *g_state) change_to(cpu, kTcbBase + PSX_TCB_SIZE);
    } else if (pc == kPcB) {
        for (;;) change_to(cpu, kTcbBase);
    }
}
void BM_ThreadSwitchFibers(benchmark::State& st) {
    boot_once();
    psx_hle_scheduler_set_default(0);
    psx_kernel_set_dispatch_fn(fiber_dispatch);
    setup_threads();
    g_state = &st;
    psx_scheduler_run(&g_cpu);
    psx_kernel_set_dispatch_fn(nullptr);
    psx_hle_scheduler_set_default(1);
    st.SetItemsProcessed(int64_t(st.iterations()) * 2);
}
BENCHMARK(BM_ThreadSwitchFibers);

}  // namespace

}  // namespace exceptions_bench
