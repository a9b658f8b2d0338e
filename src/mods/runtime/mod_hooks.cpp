// Plugin hooks on guest code: the address-sorted tables that activation
// builds from the plan's plugins, the flags generated code tests before
// calling in, the dispatch of entry hooks, filters, native guest functions,
// instruction and memory-address hooks, the title's netplay hooks and the
// hook context every plugin callback runs under. Emulation thread, no locks.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/core_services.h"
#include "core/netplay_hooks.h"
#include "core/render_pass.h"
#include "devices/spu.h"
#include "exec/abi/psx_abi.h"
#include "exec/abi/psx_mod_services.h"
#include "exec/interpreter.h"
#include "exec/mod_hooks.h"
#include "gpu/mod_counters.h"
#include "mods/mod_machine_hooks.h"
#include "mods/mod_plugin_registry.h"
#include "mods/runtime/mod_runtime_state.h"
#include "render/gl/passes/render_pass.h"
#include "base/env_switches.h"

namespace KestrixV4 {
namespace {

constexpr uint32_t kPhysMask = 0x1FFFFFFFu;

struct ActiveFunctionEntryHook {
    uint32_t pc = 0;  // masked to 29 bits
    ModEntryCallback entry = nullptr;  // the native function in the guest-function table
    ModFilterCallback filter = nullptr;
    const ModResolution::Plugin* plugin = nullptr;  // null for the title's hooks
};

struct ActiveInstructionHook {
    uint32_t pc = 0;
    uint32_t word = 0;  // the instruction the hook was written for
    ModInstructionCallback on_instruction = nullptr;
    const ModResolution::Plugin* plugin = nullptr;
    ModMemoryAddressCallback on_memory_address = nullptr;
};

std::vector<ActiveFunctionEntryHook>& entry_hook_table() {
    static std::vector<ActiveFunctionEntryHook> table;
    return table;
}
std::vector<ActiveFunctionEntryHook>& game_netplay_hook_table() {
    static std::vector<ActiveFunctionEntryHook> table;
    return table;
}
std::vector<ActiveFunctionEntryHook>& guest_function_table() {
    static std::vector<ActiveFunctionEntryHook> table;
    return table;
}
std::vector<ActiveInstructionHook>& instruction_hook_table() {
    static std::vector<ActiveInstructionHook> table;
    return table;
}

int32_t s_function_entry_depth = 0;

template <typename Record>
typename std::vector<Record>::const_iterator first_at(const std::vector<Record>& table, uint32_t key) {
    return std::lower_bound(table.begin(), table.end(), key,
                            [](const Record& r, uint32_t k) { return r.pc < k; });
}

template <typename Record>
void sort_by_pc(std::vector<Record>& table) {
    std::stable_sort(table.begin(), table.end(), [](const Record& a, const Record& b) { return a.pc < b.pc; });
}

void count_entry_hooks() {
    g_psx_mod_function_entry_hooks = int32_t(entry_hook_table().size() + game_netplay_hook_table().size());
}

bool in_kseg2(uint32_t pc) { return (pc >> 30) == 3u; }

// Under an own-view plan only a render pass's local-view scope lets hooks
// act on the shared game.
bool own_view_outside_local_scope() { return runtime_mods().own_view_plan && !psx_mod_local_view_scope(); }

// PSX_GAME_FILTER_OFFLINE_PROBE lets the title's netplay hooks act offline;
// only the exact text "1" switches it on. Read once.
bool offline_probe() {
    static const bool on = [] {
        const char* v = base_env("PSX_GAME_FILTER_OFFLINE_PROBE");
        return v && std::strcmp(v, "1") == 0;
    }();
    return on;
}

bool title_hooks_act() { return psx_netplay_hooks_active() || offline_probe(); }

int game_netplay_function_entry(CPUState* cpu, uint32_t pc) {
    const auto& table = game_netplay_hook_table();
    if (table.empty() || !title_hooks_act()) return 0;
    const uint32_t key = pc & kPhysMask;
    for (auto it = first_at(table, key); it != table.end() && it->pc == key; ++it) {
        if (it->entry) it->entry(cpu, pc);
        if (it->filter && it->filter(cpu, pc)) {
            cpu->pc = cpu->gpr[31];
            return 1;
        }
    }
    return 0;
}

// Host-output plugins under an own-view plan: each entry callback runs on a
// copy of the CPU whose reads are side-effect-free peeks and whose writes
// vanish, so the shared game never sees it; nothing can finish the call.
void run_host_output_hooks(CPUState* cpu, uint32_t pc) {
    const uint32_t key = pc & kPhysMask;
    const auto& table = entry_hook_table();
    for (auto it = first_at(table, key); it != table.end() && it->pc == key; ++it) {
        if (!it->plugin || !it->plugin->host_output || !it->entry) continue;
        CPUState sandbox = *cpu;
        sandbox.read_word = ho_peek_word;
        sandbox.read_half = ho_peek_half;
        sandbox.read_byte = ho_peek_byte;
        sandbox.write_word = ho_drop_word;
        sandbox.write_half = ho_drop_half;
        sandbox.write_byte = ho_drop_byte;
        int32_t& depth = host_output_depth();
        const int32_t saved_depth = depth;
        ++depth;
        struct DepthBack {
            int32_t& depth;
            int32_t value;
            ~DepthBack() { depth = value; }
        } back{depth, saved_depth};
        const ModEntryCallback entry = it->entry;
        call_plugin(it->plugin, &sandbox, pc, [&] {
            entry(&sandbox, pc);
            runtime_mods().finish_requested = false;
        });
    }
}

}  // namespace

void plugin_callback_threw(const ModResolution::Plugin* plugin, uint32_t pc, const char* what) {
    char message[512];
    std::snprintf(message, sizeof message, "mod plugin %s threw at guest 0x%08X: %s",
                  plugin ? plugin->id.c_str() : "(title)", pc, what ? what : "");
    psx_fatal_halt(message);
}

int32_t invoke_package_override(CPUState* cpu, PsxFuncOverrideFn handler, void* plugin) {
    const auto* p = static_cast<const ModResolution::Plugin*>(plugin);
    return call_plugin(p, cpu, cpu ? cpu->pc : 0, [&] { return handler(cpu) != 0 ? 1 : 0; });
}

void clear_function_entry_hooks() {
    spu_set_pcm_overlay(nullptr);
    entry_hook_table().clear();
    guest_function_table().clear();
    instruction_hook_table().clear();
    count_entry_hooks();
    g_psx_mod_guest_functions = 0;
    g_psx_mod_instruction_hooks = 0;
    interp_refresh_extras();
}

void build_hook_tables(const std::vector<ModResolution::Plugin>& plugins) {
    auto& entries = entry_hook_table();
    auto& guests = guest_function_table();
    auto& instructions = instruction_hook_table();
    entries.clear();
    guests.clear();
    instructions.clear();
    for (const ModResolution::Plugin& plugin : plugins)
        for (const ModFunctionEntryHook& h : mod_function_entry_hooks(plugin.id))
            entries.push_back({h.address & kPhysMask, h.entry, h.filter, &plugin});
    sort_by_pc(entries);
    count_entry_hooks();
    for (const ModResolution::Plugin& plugin : plugins)
        for (const ModGuestFunction& f : mod_guest_functions(plugin.id))
            guests.push_back({f.address & kPhysMask, f.callback, nullptr, &plugin});
    std::sort(guests.begin(), guests.end(), [](const auto& a, const auto& b) { return a.pc < b.pc; });
    g_psx_mod_guest_functions = int32_t(guests.size());
    for (const ModResolution::Plugin& plugin : plugins)
        for (const ModInstructionHook& h : mod_instruction_hooks(plugin.id))
            instructions.push_back(
                {h.address & 0x1FFFFFFCu, h.instruction, h.on_instruction, &plugin, h.on_memory_address});
    sort_by_pc(instructions);
    g_psx_mod_instruction_hooks = int32_t(instructions.size());
    // The interpreter's loops see the hooks only as last settled.
    interp_refresh_extras();
}

}  // namespace KestrixV4

using namespace KestrixV4;

extern "C" {

void mod_runtime_function_entry_context_save(HookContextSnapshot* out) {
    if (!out) return;
    const RuntimeMods& mods = runtime_mods();
    std::memset(out, 0, sizeof(*out));
    out->function_entry_depth = s_function_entry_depth;
    out->replacement_depth = psx_mod_function_replacement_depth();
    out->current_plugin = mods.current_plugin;
    out->current_cpu = mods.current_cpu;
    out->finish_requested = mods.finish_requested ? 1 : 0;
}

void mod_runtime_function_entry_context_restore(const HookContextSnapshot* ctx) {
    if (!ctx) return;
    RuntimeMods& mods = runtime_mods();
    s_function_entry_depth = ctx->function_entry_depth;
    psx_mod_function_replacement_restore_depth(ctx->replacement_depth);
    mods.current_plugin = static_cast<const ModResolution::Plugin*>(ctx->current_plugin);
    mods.current_cpu = ctx->current_cpu;
    mods.finish_requested = ctx->finish_requested != 0;
}

int psx_mod_function_entry_active(void) {
    return s_function_entry_depth > 0 || func_override_active() || psx_mod_function_replacement_depth() > 0 ? 1
                                                                                                              : 0;
}

int psx_mod_finish_function(CPUState* cpu) {
    RuntimeMods& mods = runtime_mods();
    if (host_output_depth() > 0 && mods.own_view_plan) return 0;
    if (!cpu || cpu != mods.current_cpu || !mods.current_plugin) return 0;
    mods.finish_requested = true;
    return 1;
}

int psx_mod_function_entry(CPUState* cpu, uint32_t pc) {
    if (!cpu || g_psx_mod_function_entry_hooks == 0) return 0;
    const uint32_t key = pc & kPhysMask;
    if (own_view_outside_local_scope()) {
        run_host_output_hooks(cpu, pc);
        return game_netplay_function_entry(cpu, pc);
    }
    const auto& table = entry_hook_table();
    for (auto it = first_at(table, key); it != table.end() && it->pc == key; ++it) {
        const ActiveFunctionEntryHook hook = *it;  // a callback may not rebuild the table, but stay safe
        const bool handled = call_plugin(hook.plugin, cpu, pc, [&] {
            ++s_function_entry_depth;
            if (hook.entry) {
                hook.entry(cpu, pc);
                if (runtime_mods().finish_requested) return true;
            }
            return hook.filter && hook.filter(cpu, pc) != 0;
        });
        if (handled) {
            cpu->pc = cpu->gpr[31];
            return 1;
        }
    }
    return game_netplay_function_entry(cpu, pc);
}

int psx_mod_function_entry_has_hook(uint32_t pc) {
    if (g_psx_mod_function_entry_hooks == 0) return 0;
    const uint32_t key = pc & kPhysMask;
    const auto& plugins = entry_hook_table();
    auto it = first_at(plugins, key);
    if (it != plugins.end() && it->pc == key) return 1;
    const auto& title = game_netplay_hook_table();
    auto t = first_at(title, key);
    if (t != title.end() && t->pc == key) return title_hooks_act() ? 1 : 0;
    return 0;
}

int psx_mod_dispatch_guest_function(CPUState* cpu, uint32_t pc) {
    if (in_kseg2(pc) || !cpu || g_psx_mod_guest_functions == 0) return 0;
    if (own_view_outside_local_scope()) return 0;
    const uint32_t key = pc & kPhysMask;
    const auto& table = guest_function_table();
    auto it = first_at(table, key);
    if (it == table.end() || it->pc != key) return 0;
    const ModEntryCallback function = it->entry;
    call_plugin(it->plugin, cpu, pc, [&] { function(cpu, pc); });
    cpu->pc = cpu->gpr[31];
    return 1;
}

void psx_mod_instruction(CPUState* cpu, uint32_t pc, uint32_t word) {
    if (in_kseg2(pc) || !cpu || g_psx_mod_instruction_hooks == 0) return;
    const uint32_t key = pc & kPhysMask;
    const auto& table = instruction_hook_table();
    auto it = first_at(table, key);
    // Most instructions have no hook: answer them before anything else.
    if (it == table.end() || it->pc != key || own_view_outside_local_scope()) return;
    for (; it != table.end() && it->pc == key; ++it) {
        if (!it->on_instruction || it->word != word) continue;
        // Code rewritten since registration is not the code the hook knows.
        if (psx_mod_read_word(pc) != word) continue;
        const uint32_t before = cpu->pc;
        const ModInstructionCallback callback = it->on_instruction;
        call_plugin(it->plugin, nullptr, pc, [&] { callback(cpu, pc); });
        // Registers and memory are the hook's to change, control flow never.
        if (cpu->pc != before) std::abort();
        cpu->gpr[0] = 0;
    }
}

uint32_t psx_mod_memory_address(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t address) {
    if (in_kseg2(pc) || !cpu || g_psx_mod_instruction_hooks == 0) return address;
    const uint32_t key = pc & kPhysMask;
    const auto& table = instruction_hook_table();
    auto it = first_at(table, key);
    if (it == table.end() || it->pc != key || own_view_outside_local_scope()) return address;
    for (; it != table.end() && it->pc == key; ++it) {
        if (!it->on_memory_address || it->word != word) continue;
        if (psx_mod_read_word(pc) != word) continue;
        const ModMemoryAddressCallback callback = it->on_memory_address;
        const uint32_t current = address;
        const uint32_t moved = call_plugin(it->plugin, nullptr, pc, [&] { return callback(cpu, pc, word, current); });
        // A changed alignment would fault the access the guest did not make.
        if ((moved & 3u) == (current & 3u)) {
            address = moved;
        } else {
            psx_mod_counter_add("mod.memory_address.bad_alignment", 1);
        }
    }
    return address;
}

}  // extern "C"

namespace {

int register_game_netplay_hook(uint32_t pc, ModEntryCallback entry, ModFilterCallback filter) {
    if (pc == 0 || (!entry && !filter)) return 0;
    auto& table = game_netplay_hook_table();
    const uint32_t key = pc & kPhysMask;
    for (const auto& h : table)
        if (h.pc == key && h.entry == entry && h.filter == filter) return 1;
    table.push_back({key, entry, filter, nullptr});
    sort_by_pc(table);
    count_entry_hooks();
    return 1;
}

}  // namespace

extern "C" int psx_game_register_netplay_function_entry(uint32_t pc, PsxGameNetplayEntryFn callback) {
    return callback ? register_game_netplay_hook(pc, callback, nullptr) : 0;
}

extern "C" int psx_game_register_netplay_function_filter(uint32_t pc, PsxGameNetplayFilterFn callback) {
    return callback ? register_game_netplay_hook(pc, nullptr, callback) : 0;
}
