// Cost of the plugin hooks on the paths they sit on: the interpreter on a
// load/ALU loop with no instruction hook, one elsewhere and one inside the
// loop (items = guest instructions); the dispatcher's entry-hook gate with 0
// hooks and a call through 16 hooks; and counter additions with 1, 64 and
// 128 names in the table.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_machine.h"
#include "core/memory.h"
#include "exec/abi/psx_abi.h"
#include "exec/abi/psx_mod_plugins.h"
#include "exec/interpreter.h"
#include "exec/mod_hooks.h"
#include "gpu/mod_counters.h"
#include "mods/mod_plugin_registry.h"
#include "mods/runtime/mod_runtime_state.h"

namespace mod_hooks_bench {

namespace {

using namespace KestrixV4;

constexpr uint32_t kBase = 0x80010000u;

constexpr uint32_t R(uint32_t fn, uint32_t rs, uint32_t rt, uint32_t rd) {
    return (rs << 21) | (rt << 16) | (rd << 11) | fn;
}
constexpr uint32_t I(uint32_t op, uint32_t rs, uint32_t rt, int32_t imm) {
    return (op << 26) | (rs << 21) | (rt << 16) | ((uint32_t)imm & 0xFFFFu);
}

const std::vector<uint32_t> kLoop = {
    I(35, 8, 2, 0),   // lw    v0, 0(t0)
    I(9, 3, 3, 1),    // addiu v1, v1, 1
    R(33, 2, 3, 4),   // addu  a0, v0, v1
    I(43, 8, 4, 4),   // sw    a0, 4(t0)
    I(4, 0, 0, -5),   // beq   zero, zero, start
    R(38, 4, 3, 5),   // xor   a1, a0, v1 (delay slot)
};

void boot_once() {
    static bool done = false;
    if (done) return;
    kx_bench_boot_blank_bios("modhooks");
    done = true;
}

std::vector<ModResolution::Plugin>& plan() {
    static std::vector<ModResolution::Plugin> p = [] {
        ModResolution::Plugin one;
        one.id = "bench.hooks";
        return std::vector<ModResolution::Plugin>{one};
    }();
    return p;
}

void arm_fresh() {
    clear_function_entry_hooks();
    mod_clear_plugins_for_tests();
}

void quiet_instruction(CPUState*, uint32_t) {}

// Arg: 0 no hook, 1 a hook elsewhere, 2 a hook on the loop's add.
void BM_InterpreterInstructionHooks(benchmark::State& state) {
    boot_once();
    arm_fresh();
    for (size_t i = 0; i < kLoop.size(); ++i) psx_write_word(kBase + 4 * uint32_t(i), kLoop[i]);
    if (state.range(0) == 1) {
        psx_write_word(0x80030000u, kLoop[2]);
        psx_mod_register_instruction_plugin("bench.hooks", 0x80030000u, kLoop[2], quiet_instruction);
    } else if (state.range(0) == 2) {
        psx_mod_register_instruction_plugin("bench.hooks", kBase + 8, kLoop[2], quiet_instruction);
    }
    build_hook_tables(plan());
    CPUState cpu{};
    cpu.ld_which = 32;
    cpu.read_fudge = 32;
    memory_attach_cpu(&cpu);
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
    benchmark::DoNotOptimize(cpu.gpr[5]);
    // Five steps run six instructions (the branch and its delay slot).
    state.SetItemsProcessed(state.iterations() * kSteps * 6 / 5);
    arm_fresh();
}
BENCHMARK(BM_InterpreterInstructionHooks)->Arg(0)->Arg(1)->Arg(2);

void quiet_entry(CPUState*, uint32_t) {}

// The dispatcher's test for every call it dispatches: the entry-hook flag,
// then function replacements. Arg: hooks armed (16 addresses, the call hits
// the last one, whose hook does not finish the call).
void BM_DispatchEntryHooks(benchmark::State& state) {
    boot_once();
    arm_fresh();
    const int hooks = int(state.range(0));
    for (int i = 0; i < hooks; ++i)
        psx_mod_register_function_entry_plugin("bench.hooks", 0x80040000u + 0x100u * uint32_t(i), quiet_entry);
    build_hook_tables(plan());
    CPUState cpu{};
    const uint32_t target = 0x80040000u + 0x100u * uint32_t(hooks > 0 ? hooks - 1 : 0);
    for (auto _ : state) {
        const int handled = (g_psx_mod_function_entry_hooks && psx_mod_function_entry(&cpu, target)) ||
                            psx_mod_try_function_replacement(&cpu, target);
        benchmark::DoNotOptimize(handled);
    }
    arm_fresh();
}
BENCHMARK(BM_DispatchEntryHooks)->Arg(0)->Arg(16);

// Arg: names in the table; each addition goes to the last one.
void BM_CounterAdd(benchmark::State& state) {
    static std::vector<std::string> names = [] {
        std::vector<std::string> v;
        for (int i = 0; i < 128; ++i) v.push_back("bench.counter." + std::to_string(i));
        return v;
    }();
    const int count = int(state.range(0));
    for (int i = 0; i < count; ++i) psx_mod_counter_add(names[size_t(i)].c_str(), 0);
    const char* last = names[size_t(count - 1)].c_str();
    for (auto _ : state) psx_mod_counter_add(last, 1);
}
BENCHMARK(BM_CounterAdd)->Arg(1)->Arg(64)->Arg(128);

}  // namespace

}  // namespace mod_hooks_bench
