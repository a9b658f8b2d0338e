// Interpreted guest instructions per second while mod-immediate sites are
// live (every fetched instruction is looked up), with 0, 1 and 4,096 sites;
// read items_per_second. Target: 4,096 sites at least half the speed of none.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_machine.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "exec/abi/psx_code_sites.h"
#include "exec/interpreter.h"
#include "exec/mod_hooks.h"

namespace mod_immediate_bench {

namespace {

constexpr uint32_t kBase = 0x80010000u;

constexpr uint32_t R(uint32_t fn, uint32_t rs, uint32_t rt, uint32_t rd) {
    return (rs << 21) | (rt << 16) | (rd << 11) | fn;
}
constexpr uint32_t I(uint32_t op, uint32_t rs, uint32_t rt, int32_t imm) {
    return (op << 26) | (rs << 21) | (rt << 16) | ((uint32_t)imm & 0xFFFFu);
}

// An ALU loop of ten instructions, eight steps per turn.
const std::vector<uint32_t> kLoop = {
    I(9, 2, 2, 1), R(33, 3, 2, 3), R(38, 4, 3, 4), R(42, 4, 3, 5), I(12, 4, 6, 0xFF),
    R(0, 0, 6, 7) | (3 << 6), I(5, 0, 0, -7), 0, I(4, 0, 0, -9), R(37, 6, 7, 9)};

void boot_once() {
    static bool done = false;
    if (done) return;
    kx_bench_boot_blank_bios("immediate");
    psx_scheduler_set_test_device([]() -> uint32_t { return 2048; }, [](uint32_t) {});
    for (size_t i = 0; i < kLoop.size(); ++i) psx_write_word(kBase + 4 * (uint32_t)i, kLoop[i]);
    done = true;
}

// n sites spread evenly over 2 MiB of RAM (one every 512 bytes for 4,096);
// the first sits on the loop's ADDIU and changes its immediate.
void set_sites(int n) {
    std::vector<PSXModImmediateSite> sites;
    for (int i = 0; i < n; ++i) {
        const uint32_t a = kBase + uint32_t(i) * (0x200000u / uint32_t(n));
        PSXModImmediateSite s{a, i == 0 ? kLoop[0] : 0x24420000u | uint32_t(i), uint32_t(i % 64), 1, {}};
        s.values[0] = 2;
        sites.push_back(s);
    }
    psx_mod_immediate_set_sites(sites.data(), n);
    psx_mod_immediate_begin_session(0);
    psx_mod_immediate_begin_activation();
    for (uint32_t g = 0; g < 64; ++g) psx_mod_set_immediate_selector(g, 1);
    psx_mod_immediate_end_activation();
}

void BM_InterpImmediateSites(benchmark::State& state) {
    boot_once();
    set_sites(int(state.range(0)));
    CPUState cpu{};
    cpu.ld_which = 32;
    cpu.read_fudge = 32;
    memory_attach_cpu(&cpu);
    interp_refresh_extras();
    uint32_t pc = kBase;
    constexpr int kSteps = 4096;
    for (auto _ : state) {
        for (int i = 0; i < kSteps; ++i) {
            uint32_t next;
            pc = exec_one(&cpu, pc, &next) ? cpu.pc : next;
        }
    }
    benchmark::DoNotOptimize(cpu.gpr[2]);
    // Two of the eight steps are a branch with its delay slot.
    state.SetItemsProcessed(state.iterations() * kSteps * 10 / 8);
    state.counters["live"] = g_psx_mod_immediate_live;
    psx_mod_immediate_set_sites(nullptr, 0);
    psx_mod_immediate_reset();
}
BENCHMARK(BM_InterpImmediateSites)->Arg(0)->Arg(1)->Arg(4096);

}  // namespace

}  // namespace mod_immediate_bench
