// The fetch hook (cache hit, model switched off, a miss-heavy walk), the
// per-instruction step with and without a guest cycle scale, and the idle
// detector's note at an idle interrupt check.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_machine.h"
#include "core/guest_cycle_scale.h"
#include "core/icache.h"
#include "core/idle_skip.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "exec/abi/machine_entry.h"

namespace icache_idle_bench {

namespace {

void boot_once() {
    static bool done = false;
    if (done) return;
    kx_bench_boot_blank_bios("icache");
    interrupts_init();
    done = true;
}

// A loop body of 16 instructions: after the first pass every fetch hits.
void BM_ICacheFetchHit(benchmark::State& st) {
    boot_once();
    psx_icache_reset();
    g_psx_icache_active = 1;
    CPUState cpu{};
    uint32_t i = 0;
    for (auto _ : st) {
        psx_icache_fetch(&cpu, 0x80010000u + ((i++ & 15u) << 2));
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_ICacheFetchHit);

void BM_ICacheFetchOff(benchmark::State& st) {
    boot_once();
    psx_icache_reset();
    g_psx_icache_active = 0;
    CPUState cpu{};
    uint32_t i = 0;
    for (auto _ : st) {
        psx_icache_fetch(&cpu, 0x80010000u + ((i++ & 0xFFFu) << 2));
        benchmark::ClobberMemory();
    }
    g_psx_icache_active = 1;
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_ICacheFetchOff);

// Straight-line code over 64 KiB: one miss per line of four words.
void BM_ICacheFetchStream(benchmark::State& st) {
    boot_once();
    psx_icache_reset();
    g_psx_icache_active = 1;
    CPUState cpu{};
    uint32_t i = 0;
    for (auto _ : st) {
        psx_icache_fetch_miss(&cpu, 0x80010000u + ((i++ & 0x3FFFu) << 2));
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_ICacheFetchStream);

// Arg: guest cycle scale (1 = the unscaled path).
void BM_CycStep(benchmark::State& st) {
    boot_once();
    psx_guest_cycle_scale_reset();
    psx_guest_cycle_scale_set(uint32_t(st.range(0)));
    CPUState cpu{};
    for (auto _ : st) {
        psx_cyc_step(&cpu);
        benchmark::ClobberMemory();
    }
    psx_guest_cycle_scale_reset();
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_CycStep)->Arg(1)->Arg(4);

// A waiting loop that changes one register per note but never settles on a
// skippable pattern (its period varies), so every note runs the comparison.
void BM_IdleNoteCheck(benchmark::State& st) {
    boot_once();
    g_idle_skip_enabled = 1;
    g_idle_skip_ext = 0;
    psx_idle_skip_set_audited_only(0);
    CPUState cpu{};
    cpu.gpr[8] = 0xFFFFFFFFu;
    uint32_t i = 0;
    for (auto _ : st) {
        psx_advance_cycles(20 + (i++ & 1));
        cpu.gpr[8] -= 1;
        psx_idle_note_check(&cpu, 0x80012340u);
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_IdleNoteCheck);

}  // namespace

}  // namespace icache_idle_bench
