// Timing hot paths: a RAM-load loop with the load timing model on and off
// (PSX_LOAD_DELAY=0), and the root counters and interrupt controller serviced
// by the device scheduler.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_machine.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "core/timers.h"
#include "exec/abi/cpu_timing.h"

namespace timing_bench {

namespace {

void boot_once() {
    static bool done = false;
    if (done) return;
    kx_bench_boot_bios("timing", true);
    done = true;
}

void reset_machine() {
    boot_once();
    psx_cycles_reset_for_boot();
    interrupts_init();
    timers_init();
}

void ram_load_loop(benchmark::State& st, int load_delay) {
    reset_machine();
    psx_load_timing_env_reset();
    g_psx_load_delay = load_delay;
    g_psx_mmio_wait = 1;
    g_psx_poll_proof = 0;
    CPUState cpu;
    std::memset(&cpu, 0, sizeof cpu);
    cpu.ld_which = 32;
    uint32_t a = 0;
    uint32_t rt = 1;
    for (auto _ : st) {
        benchmark::DoNotOptimize(psx_cyc_load_word_slow(&cpu, 0x80010000u + (a & 0xFFFCu), rt, 1u << 29));
        a += 4;
        rt = (rt & 15) + 1;
    }
    psx_load_timing_env_reset();
}

void BM_RamLoadTimingOn(benchmark::State& st) { ram_load_loop(st, 1); }
BENCHMARK(BM_RamLoadTimingOn);

void BM_RamLoadTimingOff(benchmark::State& st) { ram_load_loop(st, 0); }
BENCHMARK(BM_RamLoadTimingOff);

// One scheduler service per iteration with all three counters running and
// interrupting (repeat, reset at target), VBlank enabled.
void BM_TimerServicePerSchedulerService(benchmark::State& st) {
    reset_machine();
    i_mask = 0x71;
    timers_write(0x1F801108, 300);
    timers_write(0x1F801104, 0x058);
    timers_write(0x1F801118, 5);
    timers_write(0x1F801114, 0x158);
    timers_write(0x1F801128, 90);
    timers_write(0x1F801124, 0x258);
    psx_devices_didezoute_deadline();
    for (auto _ : st) {
        psx_advance_cycles(uint32_t(psx_next_service_cycle - psx_cycle_count));
        i_stat = 0;
    }
    benchmark::DoNotOptimize(psx_cycle_count);
}
BENCHMARK(BM_TimerServicePerSchedulerService);

void BM_TimersAdvance(benchmark::State& st) {
    reset_machine();
    timers_write(0x1F801108, 300);
    timers_write(0x1F801104, 0x058);
    timers_write(0x1F801114, 0x100);
    timers_write(0x1F801124, 0x200);
    for (auto _ : st) timers_advance(64);
    benchmark::DoNotOptimize(i_stat);
}
BENCHMARK(BM_TimersAdvance);

void BM_CyclesToNextEvent(benchmark::State& st) {
    reset_machine();
    i_mask = 0x7FF;
    timers_write(0x1F801108, 300);
    timers_write(0x1F801104, 0x058);
    for (auto _ : st) benchmark::DoNotOptimize(cycles_to_next_event());
}
BENCHMARK(BM_CyclesToNextEvent);

}  // namespace

}  // namespace timing_bench
