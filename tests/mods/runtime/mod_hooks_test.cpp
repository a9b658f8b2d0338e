// Plugin hooks on guest code through the real bus: entry hooks and filters
// in plan order, the address views, the hook flags, the hook context, the
// title's netplay hooks, the own-view sandbox, and instruction, memory-address
// and native guest function hooks in a guest program run by the interpreter.
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/memory.h"
#include "core/mod_function_entry.h"
#include "core/scheduler.h"
#include "exec/abi/bios_interp_abi.h"
#include "exec/abi/psx_abi.h"
#include "exec/abi/psx_func_override.h"
#include "exec/abi/psx_mod_plugins.h"
#include "exec/abi/psx_mod_services.h"
#include "exec/interpreter.h"
#include "exec/mod_hooks.h"
#include "gpu/mod_counters.h"
#include "mods/mod_plugin_registry.h"
#include "mods/runtime/mod_runtime_state.h"
#include "support/elf_symbols.h"
#include "support/guest_exec.h"
#include "support/synthetic_bios.h"

namespace mod_hooks_test {

using namespace KestrixV4;

std::vector<std::string> g_log;
bool g_first_finishes = false;
int32_t g_filter_result = 0;
int g_active_seen = -1;

void first_entry(CPUState* cpu, uint32_t) {
    g_log.push_back("first");
    if (g_first_finishes) {
        EXPECT_EQ(psx_mod_finish_function(cpu), 1);
    }
}
void second_entry(CPUState*, uint32_t) { g_log.push_back("second"); }
int32_t filter(CPUState*, uint32_t) {
    g_log.push_back("filter");
    return g_filter_result;
}

const std::string& bios_image() {
    static const std::string bios = kx_write_temp_image(kx_synthetic_bios(7), "kx-mod-hooks-bios");
    return bios;
}

ModResolution::Plugin plugin(const std::string& id, bool host_output = false) {
    ModResolution::Plugin p;
    p.id = id;
    p.host_output = host_output;
    return p;
}

class ModHooks : public ::testing::Test {
protected:
    void SetUp() override {
        psx_mod_set_main_ram_8mb(0);
        ASSERT_EQ(memory_init(bios_image().c_str()), 0);
        psx_cycles_reset_for_boot();
        reset();
        cpu = kx_guest_cpu();
        cpu.pc = 0x80012340u;
        cpu.gpr[31] = 0x80045670u;
    }
    void TearDown() override {
        reset();
        func_override_reset_for_tests();
    }
    void reset() {
        clear_function_entry_hooks();
        mod_clear_plugins_for_tests();
        psx_mod_clear_function_replacements();
        RuntimeMods& mods = runtime_mods();
        mods.own_view_plan = false;
        mods.current_plugin = nullptr;
        mods.current_cpu = nullptr;
        g_log.clear();
        g_first_finishes = false;
        g_filter_result = 0;
        g_active_seen = -1;
    }
    // Keeps the plan alive as long as the tables point into it.
    void arm(std::vector<ModResolution::Plugin> plugins) {
        plan = std::move(plugins);
        build_hook_tables(plan);
    }
    std::vector<ModResolution::Plugin> plan;
    CPUState cpu{};
};

TEST_F(ModHooks, EntryHooksRunInPlanOrderUntilOneFinishes) {
    constexpr uint32_t kAt = 0x80010000u;
    ASSERT_EQ(psx_mod_register_function_entry_plugin("p.first", kAt, first_entry), 1);
    ASSERT_EQ(psx_mod_register_function_entry_plugin("p.second", kAt, second_entry), 1);
    struct Case {
        const char* name;
        std::vector<const char*> order;
        bool finishes;
        std::vector<std::string> log;
        int result;
    } const cases[] = {
        {"neither finishes", {"p.first", "p.second"}, false, {"first", "second"}, 0},
        {"the first finishes", {"p.first", "p.second"}, true, {"first"}, 1},
        {"plan order, not id order", {"p.second", "p.first"}, true, {"second", "first"}, 1},
    };
    for (const Case& c : cases) {
        std::vector<ModResolution::Plugin> plugins;
        for (const char* id : c.order) plugins.push_back(plugin(id));
        arm(plugins);
        g_log.clear();
        g_first_finishes = c.finishes;
        cpu.pc = 0x80012340u;
        EXPECT_EQ(psx_mod_function_entry(&cpu, kAt), c.result) << c.name;
        EXPECT_EQ(g_log, c.log) << c.name;
        EXPECT_EQ(cpu.pc, c.result ? cpu.gpr[31] : 0x80012340u) << c.name;
        EXPECT_EQ(runtime_mods().current_plugin, nullptr) << c.name;
        EXPECT_FALSE(runtime_mods().finish_requested) << c.name;
    }
}

TEST_F(ModHooks, FilterRunsAfterAnEntryHookThatDidNotFinish) {
    constexpr uint32_t kAt = 0x80010000u;
    ASSERT_EQ(psx_mod_register_function_entry_plugin("p.a", kAt, second_entry), 1);
    ASSERT_EQ(psx_mod_register_function_filter_plugin("p.b", kAt, filter), 1);
    arm({plugin("p.a"), plugin("p.b")});
    for (int32_t verdict : {0, 7}) {
        g_log.clear();
        g_filter_result = verdict;
        cpu.pc = 0x80012340u;
        EXPECT_EQ(psx_mod_function_entry(&cpu, kAt), verdict ? 1 : 0);
        EXPECT_EQ(g_log, (std::vector<std::string>{"second", "filter"}));
        EXPECT_EQ(cpu.pc, verdict ? cpu.gpr[31] : 0x80012340u);
    }
}

TEST_F(ModHooks, EveryViewOfAnAddressReachesTheSameHooks) {
    ASSERT_EQ(psx_mod_register_function_filter_plugin("p.a", 0x80010000u, filter), 1);
    arm({plugin("p.a")});
    g_filter_result = 1;
    for (uint32_t view : {0x00010000u, 0x80010000u, 0xA0010000u}) {
        g_log.clear();
        EXPECT_EQ(psx_mod_function_entry_has_hook(view), 1) << std::hex << view;
        EXPECT_EQ(psx_mod_function_entry(&cpu, view), 1) << std::hex << view;
        EXPECT_EQ(g_log.size(), 1u) << std::hex << view;
    }
    EXPECT_EQ(psx_mod_function_entry_has_hook(0x80010004u), 0);
    EXPECT_EQ(psx_mod_function_entry(&cpu, 0x80010004u), 0);
}

void noop_entry(CPUState*, uint32_t) {}
void noop_instruction(CPUState*, uint32_t) {}
uint32_t same_address(const CPUState*, uint32_t, uint32_t, uint32_t a) { return a; }
int32_t handled(CPUState*) { return 1; }

TEST_F(ModHooks, FlagsCountTheArmedTables) {
    ASSERT_EQ(psx_mod_register_function_entry_plugin("p.a", 0x80010000u, noop_entry), 1);
    ASSERT_EQ(psx_mod_register_function_filter_plugin("p.b", 0x80010000u, filter), 1);
    ASSERT_EQ(psx_mod_register_function_entry_plugin("p.b", 0x80010040u, noop_entry), 1);
    ASSERT_EQ(psx_mod_register_guest_function_plugin("p.a", 0x8F000000u, noop_entry), 1);
    ASSERT_EQ(psx_mod_register_instruction_plugin("p.a", 0x80010000u, 0x24420001u, noop_instruction), 1);
    ASSERT_EQ(psx_mod_register_memory_address_plugin("p.b", 0x80010008u, 0x8C820000u, same_address), 1);
    ASSERT_EQ(psx_mod_register_function_entry_plugin("p.unplanned", 0x80010080u, noop_entry), 1);

    arm({plugin("p.a"), plugin("p.b")});
    EXPECT_EQ(g_psx_mod_function_entry_hooks, 3);
    EXPECT_EQ(g_psx_mod_guest_functions, 1);
    EXPECT_EQ(g_psx_mod_instruction_hooks, 2);

    clear_function_entry_hooks();
    EXPECT_EQ(g_psx_mod_function_entry_hooks, 0);
    EXPECT_EQ(g_psx_mod_guest_functions, 0);
    EXPECT_EQ(g_psx_mod_instruction_hooks, 0);
    EXPECT_EQ(psx_mod_function_entry_has_hook(0x80010000u), 0);

    // The override pointer follows the override registry.
    ModResolution::Plugin owner = plugin("p.a");
    ASSERT_EQ(func_override_add_package_scoped("p.a:f", 0x80020000u, handled, nullptr, 0, 0, invoke_package_override,
                                               &owner),
              PSX_FUNC_OVERRIDE_ADDED);
    func_override_install();
    EXPECT_NE(g_psx_func_override_hook, nullptr);
    EXPECT_EQ(func_override_reset_package_armed(), 1);
    EXPECT_EQ(g_psx_func_override_hook, nullptr);
}

void note_active(CPUState*, uint32_t) { g_active_seen = psx_mod_function_entry_active(); }
int32_t override_notes_active(CPUState* cpu) {
    g_active_seen = psx_mod_function_entry_active();
    // An override handler has the live CPU and its plugin current.
    EXPECT_EQ(runtime_mods().current_cpu, cpu);
    EXPECT_NE(runtime_mods().current_plugin, nullptr);
    return 1;
}
int32_t replacement_notes_active(CPUState*, uint32_t) {
    g_active_seen = psx_mod_function_entry_active();
    return 1;
}

TEST_F(ModHooks, FunctionEntryActiveInsideEveryKindOfNativeCall) {
    EXPECT_EQ(psx_mod_function_entry_active(), 0);

    ASSERT_EQ(psx_mod_register_function_entry_plugin("p.a", 0x80010000u, note_active), 1);
    arm({plugin("p.a")});
    psx_mod_function_entry(&cpu, 0x80010000u);
    EXPECT_EQ(g_active_seen, 1) << "entry hook";

    g_active_seen = -1;
    ModResolution::Plugin owner = plugin("p.a");
    ASSERT_EQ(func_override_add_package_scoped("p.a:f", 0x80020000u, override_notes_active, nullptr, 0, 0,
                                               invoke_package_override, &owner),
              PSX_FUNC_OVERRIDE_ADDED);
    func_override_install();
    ASSERT_NE(g_psx_func_override_hook, nullptr);
    EXPECT_EQ(g_psx_func_override_hook(&cpu, 0x00020000u), 1);
    EXPECT_EQ(g_active_seen, 1) << "override handler";

    g_active_seen = -1;
    ASSERT_EQ(psx_mod_set_function_replacement(0x80030000u, replacement_notes_active), 1);
    cpu.gpr[31] = 0x80045670u;
    EXPECT_EQ(psx_mod_try_function_replacement(&cpu, 0x80030000u), 1);
    EXPECT_EQ(g_active_seen, 1) << "replacement";
    EXPECT_EQ(cpu.pc, 0x80045670u);

    EXPECT_EQ(psx_mod_function_entry_active(), 0);
    EXPECT_EQ(runtime_mods().current_plugin, nullptr);
    EXPECT_EQ(runtime_mods().current_cpu, nullptr);
}

int g_finish_from_instruction = -1;
void finish_from_instruction(CPUState* cpu, uint32_t) { g_finish_from_instruction = psx_mod_finish_function(cpu); }
CPUState g_other_cpu{};
void finish_other_cpu(CPUState*, uint32_t) { g_log.push_back(std::to_string(psx_mod_finish_function(&g_other_cpu))); }

TEST_F(ModHooks, FinishIsRefusedWithoutTheLiveCpuOfAnEntryCallback) {
    EXPECT_EQ(psx_mod_finish_function(&cpu), 0) << "outside any callback";

    constexpr uint32_t kSite = 0x80010000u, kWord = 0x24420001u;
    psx_host_write_word(kSite, kWord);
    ASSERT_EQ(psx_mod_register_instruction_plugin("p.a", kSite, kWord, finish_from_instruction), 1);
    ASSERT_EQ(psx_mod_register_function_entry_plugin("p.a", 0x80010100u, finish_other_cpu), 1);
    arm({plugin("p.a")});
    const uint32_t pc_before = cpu.pc = kSite;
    psx_mod_instruction(&cpu, kSite, kWord);
    EXPECT_EQ(g_finish_from_instruction, 0);
    EXPECT_EQ(cpu.pc, pc_before);

    EXPECT_EQ(psx_mod_function_entry(&cpu, 0x80010100u), 0);
    EXPECT_EQ(g_log, (std::vector<std::string>{"0"}));
}

int g_instruction_runs = 0;
void count_instruction(CPUState*, uint32_t) { ++g_instruction_runs; }

TEST_F(ModHooks, InstructionHookSkipsCodeRewrittenSinceItWasRead) {
    constexpr uint32_t kSite = 0x80010000u, kWord = 0x24420001u;
    psx_host_write_word(kSite, kWord);
    ASSERT_EQ(psx_mod_register_instruction_plugin("p.a", kSite, kWord, count_instruction), 1);
    arm({plugin("p.a")});
    g_instruction_runs = 0;
    psx_mod_instruction(&cpu, kSite, kWord);
    EXPECT_EQ(g_instruction_runs, 1);
    // The caller fetched the old word, but memory holds new code.
    psx_host_write_word(kSite, 0x24420002u);
    psx_mod_instruction(&cpu, kSite, kWord);
    EXPECT_EQ(g_instruction_runs, 1);
}

void throws_entry(CPUState*, uint32_t) { throw std::runtime_error("boom"); }

TEST_F(ModHooks, ThrowingCallbackEndsTheRunNamingPluginAndAddress) {
    ASSERT_EQ(psx_mod_register_function_entry_plugin("p.throws", 0x80010000u, throws_entry), 1);
    arm({plugin("p.throws")});
    EXPECT_EXIT(psx_mod_function_entry(&cpu, 0x80010000u), ::testing::ExitedWithCode(1),
                "mod plugin p\\.throws threw at guest 0x80010000: boom");
}

// --- Title netplay hooks: the offline probe switch is read once per process,
// so each value runs in a fresh copy of the test program.

int32_t title_filter(CPUState*, uint32_t) { return 1; }

int title_probe(const char* value) {
    if (value) {
        setenv("PSX_GAME_FILTER_OFFLINE_PROBE", value, 1);
    } else {
        unsetenv("PSX_GAME_FILTER_OFFLINE_PROBE");
    }
    CPUState cpu{};
    cpu.gpr[31] = 0x80045670u;
    if (psx_game_register_netplay_function_filter(0x80030000u, title_filter) != 1) return 9;
    if (g_psx_mod_function_entry_hooks != 1) return 8;
    const int has = psx_mod_function_entry_has_hook(0xA0030000u);
    const int handled = psx_mod_function_entry(&cpu, 0x00030000u);
    if (handled && cpu.pc != 0x80045670u) return 7;
    return handled | has << 1;
}

TEST(ModTitleNetplayHooks, OfflineOnlyWhenTheProbeIsExactlyOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* value;
        int exit_code;
    } const cases[] = {{"1", 3}, {"1 ", 0}, {"11", 0}, {"0", 0}, {nullptr, 0}};
    for (const Case& c : cases)
        EXPECT_EXIT(std::exit(title_probe(c.value)), ::testing::ExitedWithCode(c.exit_code), "")
            << (c.value ? c.value : "(unset)");
}

// --- Own-view plans: host-output plugins on a sandbox copy.

constexpr uint32_t kCell = 0x80001000u;
struct SandboxSeen {
    bool ran = false, copy = false;
    uint32_t byte3 = 0, cpu_byte3 = 0, scope = 0, alloc = 1, call = 1, finish = 1;
};
SandboxSeen g_seen;
CPUState* g_real_cpu = nullptr;

void host_output_entry(CPUState* cpu, uint32_t) {
    g_seen.ran = true;
    g_seen.copy = cpu != g_real_cpu;
    g_seen.byte3 = psx_mod_read_byte(kCell + 3);
    g_seen.cpu_byte3 = cpu->read_byte(kCell + 3);
    g_seen.scope = uint32_t(psx_mod_host_output_scope());
    g_seen.alloc = psx_mod_alloc_guest_memory(16, 4);
    g_seen.call = psx_mod_call_guest(cpu, 0x80010000u, 0x80045670u, 0, 0, 0, 0);
    g_seen.finish = uint32_t(psx_mod_finish_function(cpu));
    cpu->write_word(kCell, 0xDEADBEEFu);
    psx_mod_write_word(kCell, 0xDEADBEEFu);
    psx_mod_write_byte(kCell, 0xEE);
    cpu->gpr[2] = 99;
}

TEST_F(ModHooks, OwnViewRunsOnlyHostOutputHooksOnASandbox) {
    psx_host_write_word(kCell, 0xA1B2C3D4u);
    ASSERT_EQ(psx_mod_register_function_entry_plugin("p.host", 0x80010000u, host_output_entry), 1);
    ASSERT_EQ(psx_mod_register_function_entry_plugin("p.plain", 0x80010000u, second_entry), 1);
    ASSERT_EQ(psx_mod_register_function_filter_plugin("p.filter", 0x80010000u, filter), 1);
    arm({plugin("p.host", true), plugin("p.plain"), plugin("p.filter", true)});
    runtime_mods().own_view_plan = true;
    g_seen = {};
    g_real_cpu = &cpu;
    g_filter_result = 1;
    cpu.gpr[2] = 5;

    EXPECT_EQ(psx_mod_function_entry(&cpu, 0x80010000u), 0);
    EXPECT_TRUE(g_seen.ran);
    EXPECT_TRUE(g_seen.copy);
    EXPECT_EQ(g_seen.byte3, 0xA1u);
    EXPECT_EQ(g_seen.cpu_byte3, 0xA1u);
    EXPECT_EQ(g_seen.scope, 1u);
    EXPECT_EQ(g_seen.alloc, 0u);
    EXPECT_EQ(g_seen.call, 0u);
    EXPECT_EQ(g_seen.finish, 0u);
    EXPECT_TRUE(g_log.empty()) << "neither the plain plugin's hook nor any filter runs";
    EXPECT_EQ(psx_read_word(kCell), 0xA1B2C3D4u);
    EXPECT_EQ(cpu.gpr[2], 5u);
    EXPECT_EQ(cpu.pc, 0x80012340u);
    EXPECT_EQ(psx_mod_host_output_scope(), 0);
}

TEST_F(ModHooks, OutsideAScopeOnlyHostOutputPluginsWritesAreDropped) {
    const ModResolution::Plugin host = plugin("p.host", true), other = plugin("p.other");
    struct Case {
        const char* name;
        bool own_view;
        const ModResolution::Plugin* current;
        bool lands;
    } const cases[] = {
        {"own view, host-output plugin", true, &host, false},
        {"own view, other plugin", true, &other, true},
        {"own view, no plugin running", true, nullptr, true},
        {"shared plan, host-output plugin", false, &host, true},
    };
    for (const Case& c : cases) {
        psx_host_write_word(kCell, 0);
        runtime_mods().own_view_plan = c.own_view;
        runtime_mods().current_plugin = c.current;
        psx_mod_write_word(kCell, 0x11223344u);
        psx_mod_write_half(kCell + 4, 0x5566u);
        psx_mod_write_byte(kCell + 6, 0x77u);
        runtime_mods().current_plugin = nullptr;
        EXPECT_EQ(psx_read_word(kCell), c.lands ? 0x11223344u : 0u) << c.name;
        EXPECT_EQ(psx_read_word(kCell + 4), c.lands ? 0x00775566u : 0u) << c.name;
    }
}

TEST_F(ModHooks, CodeWordWriteMarksTheWordAsChangedCode) {
    constexpr uint32_t kCode = 0x80012000u;
    ASSERT_EQ(dirty_ram_is_dirty(kCode), 0);
    psx_mod_write_code_word(kCode, 0x24420001u);
    EXPECT_EQ(psx_read_word(kCode), 0x24420001u);
    EXPECT_NE(dirty_ram_is_dirty(kCode), 0);

    // Under an own-view plan a host-output plugin's code write goes nowhere.
    const ModResolution::Plugin host = plugin("p.host", true);
    runtime_mods().own_view_plan = true;
    runtime_mods().current_plugin = &host;
    psx_mod_write_code_word(kCode + 0x1000, 0x24420001u);
    runtime_mods().current_plugin = nullptr;
    EXPECT_EQ(psx_read_word(kCode + 0x1000), 0u);
    EXPECT_EQ(dirty_ram_is_dirty(kCode + 0x1000), 0);
}

void native_double(CPUState* cpu, uint32_t) {
    cpu->gpr[2] = cpu->gpr[4] * 2;
    EXPECT_EQ(runtime_mods().current_cpu, cpu);
}

TEST_F(ModHooks, GuestFunctionsAnswerInTheirWindowOnly) {
    ASSERT_EQ(psx_mod_register_guest_function_plugin("p.a", 0x8F000010u, native_double), 1);
    arm({plugin("p.a")});
    struct Case {
        const char* name;
        uint32_t pc;
        bool own_view;
        int handled;
    } const cases[] = {
        {"cached view", 0x8F000010u, false, 1},   {"user view", 0x0F000010u, false, 1},
        {"uncached view", 0xAF000010u, false, 1}, {"KSEG2", 0xEF000010u, false, 0},
        {"no function there", 0x8F000014u, false, 0}, {"own-view plan", 0x8F000010u, true, 0},
    };
    for (const Case& c : cases) {
        runtime_mods().own_view_plan = c.own_view;
        cpu.pc = 0x80012340u;
        cpu.gpr[4] = 21;
        cpu.gpr[2] = 0;
        EXPECT_EQ(psx_mod_dispatch_guest_function(&cpu, c.pc), c.handled) << c.name;
        EXPECT_EQ(cpu.gpr[2], c.handled ? 42u : 0u) << c.name;
        EXPECT_EQ(cpu.pc, c.handled ? cpu.gpr[31] : 0x80012340u) << c.name;
    }
    runtime_mods().own_view_plan = false;
    EXPECT_EQ(psx_mod_dispatch_guest_function(nullptr, 0x8F000010u), 0);
    clear_function_entry_hooks();
    EXPECT_EQ(psx_mod_dispatch_guest_function(&cpu, 0x8F000010u), 0) << "flag cleared";
}

uint32_t plus4(const CPUState*, uint32_t, uint32_t, uint32_t a) { return a + 4; }
uint32_t plus2(const CPUState*, uint32_t, uint32_t, uint32_t a) { return a + 2; }

TEST_F(ModHooks, MemoryAddressHooksChainInPlanOrder) {
    constexpr uint32_t kSite = 0x80010000u, kLw = 0x8C820000u;
    psx_host_write_word(kSite, kLw);
    ASSERT_EQ(psx_mod_register_memory_address_plugin("p.a", kSite, kLw, plus4), 1);
    ASSERT_EQ(psx_mod_register_memory_address_plugin("p.b", kSite, kLw, plus2), 1);
    ASSERT_EQ(psx_mod_register_memory_address_plugin("p.c", kSite, kLw, plus4), 1);
    arm({plugin("p.a"), plugin("p.b"), plugin("p.c")});
    EXPECT_EQ(psx_mod_memory_address(&cpu, kSite, kLw, 0x80020000u), 0x80020008u)
        << "the misaligned move is dropped, the others add up";
    EXPECT_EQ(psx_mod_memory_address(&cpu, kSite, 0x8C830000u, 0x80020000u), 0x80020000u) << "another instruction";
    EXPECT_EQ(psx_mod_memory_address(&cpu, kSite + 4, kLw, 0x80020000u), 0x80020000u) << "another address";
}

// --- A guest program under the interpreter.

uint32_t move_by = 0;
uint32_t move_address(const CPUState*, uint32_t, uint32_t, uint32_t address) { return address + move_by; }
void bump_a0(CPUState* cpu, uint32_t) { cpu->gpr[4] = 100; }
void native_sum(CPUState* cpu, uint32_t) { cpu->gpr[2] = cpu->gpr[4] * 10 + cpu->gpr[5]; }

// The mod_hooks program loaded on a machine booted afresh.
void boot_program(const std::string& exe, CPUState& guest, uint32_t& entry) {
    ASSERT_EQ(memory_init(bios_image().c_str()), 0);
    psx_cycles_reset_for_boot();
    guest = kx_guest_cpu();
    entry = 0;
    std::string error;
    ASSERT_TRUE(kx_guest_load_exe(exe, guest, entry, error)) << error;
}

// Plugin p.a's memory-address hook on the program's load site and
// instruction hook on its add site, registered, not yet armed.
void register_site_hooks(const std::map<std::string, uint32_t>& syms) {
    const uint32_t load_site = syms.at("load_site"), add_site = syms.at("add_site");
    ASSERT_EQ(psx_mod_register_memory_address_plugin("p.a", load_site, psx_read_word(load_site), move_address), 1);
    ASSERT_EQ(psx_mod_register_instruction_plugin("p.a", add_site, psx_read_word(add_site), bump_a0), 1);
}

uint64_t counter_value(const char* name) {
    const char* names[128];
    uint64_t counts[128], frames[128];
    const int n = psx_mod_counters_snapshot(names, counts, frames, 128, nullptr);
    for (int i = 0; i < n && i < 128; ++i)
        if (std::string(names[i]) == name) return counts[i];
    return 0;
}

TEST_F(ModHooks, GuestProgramUnderTheInterpreter) {
    const std::string exe = std::string(KX_GUEST_DIR) + "/mod_hooks.exe";
    const auto syms = kx_elf_symbols(std::string(KX_GUEST_DIR) + "/mod_hooks.elf");
    for (const char* s : {"load_site", "add_site", "loaded", "added", "native_sum", "call_native"})
        ASSERT_TRUE(syms.count(s)) << s;
    std::string error;
    ASSERT_TRUE(kx_guest_use_interpreter_backend(error)) << error;
    struct Case {
        const char* name;
        uint32_t move;           // memory-address hook offset
        bool rewrite_add;        // the add site's code changed before the run
        bool native;             // the program calls the native guest function
        uint32_t loaded, added;  // what the program stores
        uint64_t bad_alignment;  // counted refusals
    } const cases[] = {
        {"hooks see their code", 4, false, true, 22, 101, 0},
        {"misaligned address is ignored", 2, false, false, 11, 101, 1},
        {"rewritten code is not hooked", 0, true, false, 11, 44, 0},
    };
    for (const Case& c : cases) {
        reset();
        CPUState guest;
        uint32_t entry;
        ASSERT_NO_FATAL_FAILURE(boot_program(exe, guest, entry));
        ASSERT_NO_FATAL_FAILURE(register_site_hooks(syms));
        ASSERT_EQ(psx_mod_register_guest_function_plugin("p.a", 0x8F000100u, native_sum), 1);
        arm({plugin("p.a")});
        move_by = c.move;
        if (c.rewrite_add) psx_write_word(syms.at("add_site"), 0x24820003u);  // addiu v0, a0, 3
        psx_write_word(syms.at("call_native"), c.native ? 1 : 0);
        const uint64_t bad_before = counter_value("mod.memory_address.bad_alignment");

        const KxGuestRun run = kx_guest_run_to_exit(guest, entry, 200000);
        ASSERT_TRUE(run.finished) << c.name << ": " << run.unsupported;
        EXPECT_EQ(psx_read_word(syms.at("loaded")), c.loaded) << c.name;
        EXPECT_EQ(psx_read_word(syms.at("added")), c.added) << c.name;
        if (c.native) {
            EXPECT_EQ(psx_read_word(syms.at("native_sum")), 67u) << c.name;
        }
        EXPECT_EQ(counter_value("mod.memory_address.bad_alignment") - bad_before, c.bad_alignment) << c.name;
    }
}

// The program run as kx-exe-run and the catch-all backend run code: one
// dispatch of the interpreting module, which makes no settling call of its
// own. It stops at the program's closing BREAK.
uint32_t s_exit_pc = 0;
int stop_at_break(CPUState* cpu, uint32_t pc, int reason) {
    if (reason != PSX_INTERP_WATCH_BREAK || psx_read_word(pc) != 0x03FF000Du) return 0;
    s_exit_pc = pc;
    cpu->pc = 0;
    return 1;
}

// The hook tables are built and cleared while the machine runs, long after
// the interpreter last settled what it must see at each instruction: the
// module's loop must see them armed and, once cleared, run its blocks again.
TEST_F(ModHooks, HookTablesReachTheInterpretingModuleWhenTheyChange) {
    const std::string exe = std::string(KX_GUEST_DIR) + "/mod_hooks.exe";
    const auto syms = kx_elf_symbols(std::string(KX_GUEST_DIR) + "/mod_hooks.elf");
    for (const char* s : {"load_site", "add_site", "loaded", "added", "call_native", "_guest_exit"})
        ASSERT_TRUE(syms.count(s)) << s;
    std::string error;
    ASSERT_TRUE(kx_guest_use_interpreter_backend(error)) << error;
    struct Case {
        const char* name;
        bool armed;              // built, else cleared again once the interpreter saw them
        uint32_t loaded, added;  // what the program stores
    } const cases[] = {
        {"built after the machine started", true, 22, 101},
        {"cleared after the interpreter saw them", false, 11, 42},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        CPUState guest;
        uint32_t entry;
        ASSERT_NO_FATAL_FAILURE(boot_program(exe, guest, entry));
        psx_write_word(syms.at("call_native"), 0);
        // The machine as it starts without mods, whatever earlier tests left.
        interp_refresh_extras();
        ASSERT_NO_FATAL_FAILURE(register_site_hooks(syms));
        arm({plugin("p.a")});
        if (!c.armed) {
            interp_refresh_extras();  // as a dispatch settles it
            clear_function_entry_hooks();
        }
        move_by = 4;

        psx_interp_set_watch(stop_at_break);
        psx_interp_set_watch_pc(0);
        psx_interp_set_watch_blocks(0);
        s_exit_pc = 0;
        const uint64_t blocks_before = interp_block_runs();
        guest.gpr[31] = 0xFFFFFFF0u;  // no return address the program reaches
        psx_dispatch_call(&guest, entry, 0xFFFFFFF0u);
        psx_interp_set_watch(nullptr);
        psx_interp_set_watch_blocks(1);
        ASSERT_EQ(s_exit_pc, syms.at("_guest_exit"));
        EXPECT_EQ(psx_read_word(syms.at("loaded")), c.loaded);
        EXPECT_EQ(psx_read_word(syms.at("added")), c.added);
        // Hooks see every instruction, so blocks run only without them.
        EXPECT_EQ(interp_block_runs() != blocks_before, !c.armed);
    }
}

}  // namespace mod_hooks_test
