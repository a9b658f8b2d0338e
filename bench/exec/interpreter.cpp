// Interpreted guest instructions per second on an ALU/branch loop and on a
// load/store loop (items per second = guest instructions).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_machine.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "exec/abi/psx_abi.h"
#include "core/code_pages.h"
#include "core/dirty_ram.h"
#include "exec/interpreter.h"

namespace interpreter_bench {

namespace {

constexpr uint32_t kBase = 0x80010000u;

void boot_once() {
    static bool done = false;
    if (done) return;
    kx_bench_boot_blank_bios("interp");
    // A device event every 2,048 cycles, as a running machine has timers
    // and video lines due: charges batch up between services.
    psx_scheduler_set_test_device([]() -> uint32_t { return 2048; }, [](uint32_t) {});
    done = true;
}

constexpr uint32_t R(uint32_t fn, uint32_t rs, uint32_t rt, uint32_t rd) {
    return (rs << 21) | (rt << 16) | (rd << 11) | fn;
}
constexpr uint32_t I(uint32_t op, uint32_t rs, uint32_t rt, int32_t imm) {
    return (op << 26) | (rs << 21) | (rt << 16) | ((uint32_t)imm & 0xFFFFu);
}

CPUState make_cpu() {
    CPUState cpu{};
    cpu.ld_which = 32;
    cpu.read_fudge = 32;
    memory_attach_cpu(&cpu);
    return cpu;
}

// Runs the endless loop at kBase for the benchmark's duration.
void run_loop(benchmark::State& state, const std::vector<uint32_t>& code) {
    boot_once();
    for (size_t i = 0; i < code.size(); ++i) psx_write_word(kBase + 4 * (uint32_t)i, code[i]);
    CPUState cpu = make_cpu();
    cpu.gpr[8] = 0x80020000u;
    interp_refresh_extras();
    uint32_t pc = kBase;
    constexpr int kSteps = 4096;
    for (auto _ : state) {
        for (int i = 0; i < kSteps; ++i) {
            uint32_t next;
            pc = exec_one(&cpu, pc, &next) ? cpu.pc : next;
        }
    }
    benchmark::DoNotOptimize(cpu.gpr[3]);
    // Each branch and its delay slot are one step but two instructions.
    int64_t branches = 0;
    for (const uint32_t w : code) branches += (w >> 26) >= 1 && (w >> 26) <= 7;
    state.SetItemsProcessed(state.iterations() * kSteps * (int64_t)code.size() / ((int64_t)code.size() - branches));
}

void BM_InterpAluBranch(benchmark::State& state) {
    run_loop(state, {
                        I(9, 2, 2, 1),     // addiu v0, v0, 1
                        R(33, 3, 2, 3),    // addu  v1, v1, v0
                        R(38, 4, 3, 4),    // xor   a0, a0, v1
                        R(42, 4, 3, 5),    // slt   a1, a0, v1
                        I(12, 4, 6, 0xFF), // andi  a2, a0, 0xff
                        R(0, 0, 6, 7) | (3 << 6),  // sll a3, a2, 3
                        I(5, 0, 0, -7),    // bne   zero, zero... never taken
                        0,
                        I(4, 0, 0, -9),    // beq   zero, zero, start
                        R(37, 6, 7, 9),    // or    t1, a2, a3 (delay slot)
                    });
}
BENCHMARK(BM_InterpAluBranch);

void BM_InterpLoadStore(benchmark::State& state) {
    run_loop(state, {
                        I(35, 8, 2, 0),    // lw    v0, 0(t0)
                        I(9, 3, 3, 1),     // addiu v1, v1, 1
                        R(33, 2, 3, 4),    // addu  a0, v0, v1
                        I(43, 8, 4, 4),    // sw    a0, 4(t0)
                        I(36, 8, 5, 5),    // lbu   a1, 5(t0)
                        I(41, 8, 5, 8),    // sh    a1, 8(t0)
                        I(33, 8, 6, 8),    // lh    a2, 8(t0)
                        I(4, 0, 0, -8),    // beq   zero, zero, start
                        I(40, 8, 6, 12),   // sb    a2, 12(t0) (delay slot)
                    });
}
BENCHMARK(BM_InterpLoadStore);

// The dispatcher's own loop over a dirty page: each dispatch runs until the
// instruction guard yields (1,000,000 iterations).
void run_dispatch(benchmark::State& state, const std::vector<uint32_t>& code) {
    boot_once();
    dirty_ram_mark_executable_range(kBase, 0x1000);
    for (size_t i = 0; i < code.size(); ++i) psx_write_word(kBase + 4 * (uint32_t)i, code[i]);
    CPUState cpu = make_cpu();
    cpu.gpr[8] = 0x80020000u;
    uint64_t insns = 0;
    interp_block_cache_set_enabled(int(state.range(0)));
    const uint64_t blocks_before = interp_block_runs();
    for (auto _ : state) {
        const uint64_t before = g_dirty_ram_insns_run;
        dirty_ram_dispatch(&cpu, kBase, 0);
        insns += g_dirty_ram_insns_run - before;
    }
    interp_block_cache_set_enabled(1);
    state.SetItemsProcessed((int64_t)insns);
    // How much of the work ran in cached blocks.
    state.counters["blocks_per_insn"] = double(interp_block_runs() - blocks_before) / double(insns ? insns : 1);
}

const std::vector<uint32_t> kAluBranch = {
    I(9, 2, 2, 1), R(33, 3, 2, 3), R(38, 4, 3, 4), R(42, 4, 3, 5), I(12, 4, 6, 0xFF),
    R(0, 0, 6, 7) | (3 << 6), I(5, 0, 0, -7), 0, I(4, 0, 0, -9), R(37, 6, 7, 9)};
const std::vector<uint32_t> kLoadStore = {
    I(35, 8, 2, 0), I(9, 3, 3, 1), R(33, 2, 3, 4), I(43, 8, 4, 4), I(36, 8, 5, 5),
    I(41, 8, 5, 8), I(33, 8, 6, 8), I(4, 0, 0, -8), I(40, 8, 6, 12)};
// Branch-heavy: a countdown with a taken and an untaken branch per turn.
const std::vector<uint32_t> kBranches = {
    I(9, 2, 2, -1), I(7, 2, 0, 1), 0, I(9, 2, 0, 100), I(5, 0, 0, 2), 0,
    I(4, 0, 0, -7), 0};

// Argument 1: the block cache on (the default); 0: every instruction stepped.
void BM_DispatchAluBranch(benchmark::State& state) { run_dispatch(state, kAluBranch); }
BENCHMARK(BM_DispatchAluBranch)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
void BM_DispatchLoadStore(benchmark::State& state) { run_dispatch(state, kLoadStore); }
BENCHMARK(BM_DispatchLoadStore)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
void BM_DispatchBranches(benchmark::State& state) { run_dispatch(state, kBranches); }
BENCHMARK(BM_DispatchBranches)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// Native-to-interpreter round trip: compiled code hands a short dirty
// function to the dispatcher, which runs it and returns at the return PC.
void BM_DispatchRoundTrip(benchmark::State& state) {
    boot_once();
    dirty_ram_mark_executable_range(kBase + 0x800, 0x100);
    const uint32_t fn = kBase + 0x800;
    psx_write_word(fn, I(9, 2, 2, 1));          // addiu v0, v0, 1
    psx_write_word(fn + 4, R(8, 31, 0, 0));     // jr ra
    psx_write_word(fn + 8, 0);
    CPUState cpu = make_cpu();
    const uint32_t ret = 0x80050000u;  // clean game text
    for (auto _ : state) {
        cpu.gpr[31] = ret;
        dirty_ram_dispatch(&cpu, fn, ret);
    }
    benchmark::DoNotOptimize(cpu.gpr[2]);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DispatchRoundTrip);

}  // namespace

}  // namespace interpreter_bench
