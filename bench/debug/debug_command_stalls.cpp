// Worst-case stalls of debug commands that run on the emulation thread and
// hold the game while they build their reply. Read the time per iteration as
// the stall one request causes: DirtyRamStatsFullTable walks all 262,144
// per-PC entries, every one matching; FntraceDump4MiB fills the 4 MiB reply
// from a full function-trace ring; FntraceDumpNoMatch walks all 4,194,304
// records behind a filter that matches none; OverlayCandidates computes the
// live CRC of every printed candidate (16 ranges of 4 KiB each); the ring
// resets time the reset of an empty ring (the call-focus ring spans 208 MiB
// and must cost no memory traffic).
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench_machine.h"
#include "core/dirty_ram.h"
#include "debug/debug_server.h"
#include "debug/debug_trace_rings.h"
#include "exec/abi/dispatch_trace.h"
#include "exec/overlay_internal.h"
#include "exec/overlay_loader.h"

namespace {

void run(benchmark::State& state, const char* line) {
    size_t bytes = 0;
    for (auto _ : state) {
        const char* reply = debug_server_run_line(line);
        bytes = std::strlen(reply);
        benchmark::DoNotOptimize(reply);
    }
    state.counters["reply_bytes"] = double(bytes);
}

void DirtyRamStatsFullTable(benchmark::State& state) {
    for (uint32_t i = 0; i < DIRTY_RAM_PC_TABLE_SIZE; ++i) {
        DirtyRamPcEntry& e = g_dirty_ram_pc_table[i];
        e.key = 0x00010000u + 4 * i;
        e.dispatches = 1 + i;
        e.insns = 10ull * i;
    }
    run(state, R"({"cmd":"dirty_ram_stats","id":1})");
    std::memset(g_dirty_ram_pc_table, 0, sizeof g_dirty_ram_pc_table);
}
BENCHMARK(DirtyRamStatsFullTable)->Unit(benchmark::kMillisecond);

void fill_fntrace() {
    for (uint32_t i = 0; i < PSX_FNTRACE_RING_SIZE; ++i) {
        PsxFntraceEntry& e = g_fntrace_ring[i];
        e.target = 0x80010000u + 4 * (i & 0xFFFF);
        e.ra = 0x80020000u;
        e.sp = 0x801FFF00u;
        e.frame = i / 1000;
    }
    g_fntrace_seq = 2ull * PSX_FNTRACE_RING_SIZE;
}

void FntraceDump4MiB(benchmark::State& state) {
    fill_fntrace();
    run(state, R"({"cmd":"fntrace_dump","id":1,"count":4194304})");
    g_fntrace_seq = 0;
}
BENCHMARK(FntraceDump4MiB)->Unit(benchmark::kMillisecond);

void FntraceDumpNoMatch(benchmark::State& state) {
    fill_fntrace();
    run(state, R"({"cmd":"fntrace_dump","id":1,"count":4194304,"target_lo":"90000000"})");
    g_fntrace_seq = 0;
}
BENCHMARK(FntraceDumpNoMatch)->Unit(benchmark::kMillisecond);

void OverlayCandidates(benchmark::State& state) {
    if (!kx_bench_boot_blank_bios("debug-stalls")) {
        state.SkipWithError("machine did not boot");
        return;
    }
    overlay_loader_reset_for_tests();
    for (int i = 0; i < ovl::kCandCap; ++i) {
        ovl::OverlayCandidate& c = ovl::g_cand[i];
        c = ovl::OverlayCandidate{};
        c.addr = 0x00100000u + 64u * uint32_t(i);
        c.nranges = ovl::kMaxRanges;
        for (int r = 0; r < ovl::kMaxRanges; ++r) {
            c.range_start[r] = 0x80010000u + 0x1000u * uint32_t((i + r) % 480);
            c.range_len[r] = 0x1000u;
        }
    }
    ovl::g_cand_count = ovl::kCandCap;
    run(state, R"({"cmd":"overlay_candidates","id":1})");
    overlay_loader_reset_for_tests();
}
BENCHMARK(OverlayCandidates)->Unit(benchmark::kMillisecond);

void reset_ring(benchmark::State& state, const char* line) {
    debug_trace_rings_init();
    run(state, line);
}
void CallFocusResetEmpty(benchmark::State& state) { reset_ring(state, R"({"cmd":"call_focus_reset","id":1})"); }
void WtraceAllResetEmpty(benchmark::State& state) { reset_ring(state, R"({"cmd":"wtrace_all_reset","id":1})"); }
BENCHMARK(CallFocusResetEmpty)->Unit(benchmark::kMicrosecond);
BENCHMARK(WtraceAllResetEmpty)->Unit(benchmark::kMicrosecond);

}  // namespace
