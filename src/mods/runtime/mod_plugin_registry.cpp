// The trusted plugin registry. Tables are function-local so that plugins may
// register from static initialisers in any order. No locking: registration
// runs at start-up and on the emulation thread, never while the runtime
// copies from the tables.
#include "mods/mod_plugin_registry.h"

#include <algorithm>

#include "exec/abi/psx_mod_plugins.h"

namespace KestrixV4 {
namespace {

struct RegisteredPlugin {
    ModPluginCallback savestate = nullptr;
    ModPluginCallback activation = nullptr;
    ModPluginCallback session_reset = nullptr;
    ModPluginCallback vblank = nullptr;
    ModPcmCallback pcm = nullptr;
    std::vector<ModFunctionEntryHook> entry_hooks;
    std::vector<ModGuestFunction> guest_functions;
    std::vector<ModInstructionHook> instruction_hooks;
    bool override_marker = false;

    bool has_content() const {
        return savestate || activation || session_reset || vblank || pcm || !entry_hooks.empty() ||
               !guest_functions.empty() || !instruction_hooks.empty();
    }
};

std::map<std::string, RegisteredPlugin>& plugins() {
    static std::map<std::string, RegisteredPlugin> table;
    return table;
}
std::map<std::string, ModBuiltinResolver>& resolvers() {
    static std::map<std::string, ModBuiltinResolver> table;
    return table;
}
std::map<std::string, MediaPreparer>& preparers() {
    static std::map<std::string, MediaPreparer> table;
    return table;
}

constexpr uint32_t kPhysMask = 0x1FFFFFFFu;
uint32_t physical(uint32_t address) { return address & kPhysMask; }

const RegisteredPlugin* find_plugin(const std::string& id) {
    auto it = plugins().find(id);
    return it == plugins().end() ? nullptr : &it->second;
}

// The physical address of a word in the reserved guest-function window
// (0x0F000000..0x0FFFFFFF in any view), or nullopt.
std::optional<uint32_t> guest_function_address(uint32_t address) {
    if (address > 0xBFFFFFFFu || (address & 3u) != 0 || ((address >> 24) & 0x1Fu) != 0x0Fu) return std::nullopt;
    return physical(address);
}

// The physical word address of main RAM (the 8 MiB mirror range), or nullopt.
std::optional<uint32_t> main_ram_word(uint32_t address) {
    if (address >= 0xC0000000u || (address & 3u) != 0 || physical(address) >= 0x00800000u) return std::nullopt;
    return physical(address) & ~3u;
}

bool is_load_or_store(uint32_t instruction) {
    const uint32_t op = instruction >> 26;
    return (op >= 0x20 && op <= 0x26) || (op >= 0x28 && op <= 0x2B) || op == 0x2E || op == 0x32 || op == 0x3A;
}

template <typename Fn>
bool register_single(const std::string& id, Fn callback, Fn RegisteredPlugin::*slot) {
    if (!mod_id_valid(id) || !callback) return false;
    if (const RegisteredPlugin* p = find_plugin(id); p && p->*slot) return false;
    plugins()[id].*slot = callback;
    return true;
}

bool register_entry(const std::string& id, uint32_t address, ModFunctionEntryHook hook) {
    if (!mod_id_valid(id) || address == 0) return false;
    if (const RegisteredPlugin* p = find_plugin(id)) {
        for (const auto& h : p->entry_hooks)
            if (physical(h.address) == physical(address)) return false;
    }
    hook.address = address;
    plugins()[id].entry_hooks.push_back(hook);
    return true;
}

template <typename Fn>
Fn find_single(const std::string& id, Fn RegisteredPlugin::*slot) {
    const RegisteredPlugin* p = find_plugin(id);
    return p ? p->*slot : nullptr;
}

}  // namespace

bool mod_register_activation_plugin(const std::string& id, ModPluginCallback callback) {
    return register_single(id, callback, &RegisteredPlugin::activation);
}
bool mod_register_session_reset_plugin(const std::string& id, ModPluginCallback callback) {
    return register_single(id, callback, &RegisteredPlugin::session_reset);
}
bool mod_register_vblank_plugin(const std::string& id, ModPluginCallback callback) {
    return register_single(id, callback, &RegisteredPlugin::vblank);
}
bool mod_register_pcm_plugin(const std::string& id, ModPcmCallback callback) {
    return register_single(id, callback, &RegisteredPlugin::pcm);
}
bool mod_register_savestate_plugin(const std::string& id, ModPluginCallback callback) {
    return register_single(id, callback, &RegisteredPlugin::savestate);
}

bool mod_register_function_entry_plugin(const std::string& id, uint32_t address, ModEntryCallback callback) {
    return callback && register_entry(id, address, ModFunctionEntryHook{0, callback, nullptr});
}
bool mod_register_function_filter_plugin(const std::string& id, uint32_t address, ModFilterCallback callback) {
    return callback && register_entry(id, address, ModFunctionEntryHook{0, nullptr, callback});
}

bool mod_register_guest_function_plugin(const std::string& id, uint32_t address, ModGuestFunctionCallback callback) {
    const auto phys = guest_function_address(address);
    if (!mod_id_valid(id) || !callback || !phys) return false;
    for (const auto& [other, plugin] : plugins())
        for (const auto& f : plugin.guest_functions)
            if (f.address == *phys) return false;
    plugins()[id].guest_functions.push_back({*phys, callback});
    return true;
}

bool mod_register_instruction_plugin(const std::string& id, uint32_t address, uint32_t instruction,
                                     ModInstructionCallback callback) {
    const auto phys = main_ram_word(address);
    if (!mod_id_valid(id) || !callback || !phys) return false;
    if (const RegisteredPlugin* p = find_plugin(id)) {
        for (const auto& h : p->instruction_hooks)
            if (h.address == *phys) return false;
    }
    plugins()[id].instruction_hooks.push_back({*phys, instruction, callback, nullptr});
    return true;
}

bool mod_register_memory_address_plugin(const std::string& id, uint32_t address, uint32_t instruction,
                                        ModMemoryAddressCallback callback) {
    if (!is_load_or_store(instruction)) return false;
    const auto phys = main_ram_word(address);
    if (!mod_id_valid(id) || !callback || !phys) return false;
    if (const RegisteredPlugin* p = find_plugin(id)) {
        for (const auto& h : p->instruction_hooks)
            if (h.on_memory_address && h.address == *phys && h.instruction == instruction) return false;
    }
    plugins()[id].instruction_hooks.push_back({*phys, instruction, nullptr, callback});
    return true;
}

bool mod_register_function_override_marker(const std::string& id) {
    if (!mod_id_valid(id)) return false;
    bool& marker = plugins()[id].override_marker;
    if (marker) return false;
    marker = true;
    return true;
}

bool mod_register_builtin_resolver(const std::string& id, ModBuiltinResolver resolver) {
    if (!mod_id_valid(id) || !resolver) return false;
    return resolvers().emplace(id, std::move(resolver)).second;
}

bool mod_register_media_preparer(const std::string& id, ModMediaPrepareFn prepare, ModMediaPrepareFn alternate) {
    if (!mod_id_valid(id) || !prepare) return false;
    return preparers().emplace(id, MediaPreparer{std::move(prepare), std::move(alternate)}).second;
}

ModBuiltinResolver mod_builtin_resolver(const std::string& id) {
    auto it = resolvers().find(id);
    return it == resolvers().end() ? ModBuiltinResolver{} : it->second;
}

std::optional<MediaPreparer> mod_media_preparer(const std::string& id) {
    auto it = preparers().find(id);
    if (it == preparers().end()) return std::nullopt;
    return it->second;
}

bool mod_plugin_registered(const std::string& id) {
    const RegisteredPlugin* p = find_plugin(id);
    return p && (p->has_content() || p->override_marker);
}

std::vector<std::string> mod_registered_plugin_ids() {
    std::vector<std::string> ids;
    for (const auto& [id, plugin] : plugins())
        if (plugin.has_content()) ids.push_back(id);
    return ids;
}

std::vector<ModFunctionEntryHook> mod_function_entry_hooks(const std::string& id) {
    const RegisteredPlugin* p = find_plugin(id);
    return p ? p->entry_hooks : std::vector<ModFunctionEntryHook>{};
}
std::vector<ModGuestFunction> mod_guest_functions(const std::string& id) {
    const RegisteredPlugin* p = find_plugin(id);
    return p ? p->guest_functions : std::vector<ModGuestFunction>{};
}
std::vector<ModInstructionHook> mod_instruction_hooks(const std::string& id) {
    const RegisteredPlugin* p = find_plugin(id);
    return p ? p->instruction_hooks : std::vector<ModInstructionHook>{};
}

ModPcmCallback mod_pcm_callback(const std::string& id) { return find_single(id, &RegisteredPlugin::pcm); }

void mod_invoke_activation_plugin(const std::string& id) {
    if (auto cb = find_single(id, &RegisteredPlugin::activation)) cb();
}
void mod_invoke_vblank_plugin(const std::string& id) {
    if (auto cb = find_single(id, &RegisteredPlugin::vblank)) cb();
}
void mod_invoke_savestate_plugin(const std::string& id) {
    if (auto cb = find_single(id, &RegisteredPlugin::savestate)) cb();
}

void mod_reset_plugin_sessions() {
    // A callback may register further plugins, so collect first.
    std::vector<ModPluginCallback> calls;
    for (const auto& [id, plugin] : plugins())
        if (plugin.session_reset) calls.push_back(plugin.session_reset);
    for (auto cb : calls) cb();
}

void mod_clear_plugins_for_tests() { plugins().clear(); }
void mod_clear_builtin_resolvers_for_tests() { resolvers().clear(); }

}  // namespace KestrixV4

extern "C" {

int psx_mod_register_vblank_plugin(const char* id, PsxModPluginFn callback) {
    return id && KestrixV4::mod_register_vblank_plugin(id, callback) ? 1 : 0;
}
int psx_mod_register_pcm_plugin(const char* id, PsxModPcmFn callback) {
    return id && KestrixV4::mod_register_pcm_plugin(id, callback) ? 1 : 0;
}
int psx_mod_register_activation_plugin(const char* id, PsxModPluginFn callback) {
    return id && KestrixV4::mod_register_activation_plugin(id, callback) ? 1 : 0;
}
int psx_mod_register_session_reset_plugin(const char* id, PsxModPluginFn callback) {
    return id && KestrixV4::mod_register_session_reset_plugin(id, callback) ? 1 : 0;
}
int psx_mod_register_savestate_plugin(const char* id, PsxModPluginFn callback) {
    return id && KestrixV4::mod_register_savestate_plugin(id, callback) ? 1 : 0;
}
int psx_mod_register_function_entry_plugin(const char* id, uint32_t address, PsxModEntryFn callback) {
    if (!id || address == 0 || !callback) return 0;
    return KestrixV4::mod_register_function_entry_plugin(id, address, callback) ? 1 : 0;
}
int psx_mod_register_function_filter_plugin(const char* id, uint32_t address, PsxModFilterFn callback) {
    if (!id || address == 0 || !callback) return 0;
    return KestrixV4::mod_register_function_filter_plugin(id, address, callback) ? 1 : 0;
}
int psx_mod_register_guest_function_plugin(const char* id, uint32_t address, PsxModEntryFn callback) {
    return id && KestrixV4::mod_register_guest_function_plugin(id, address, callback) ? 1 : 0;
}
int psx_mod_register_instruction_plugin(const char* id, uint32_t address, uint32_t instruction,
                                        PsxModEntryFn callback) {
    return id && KestrixV4::mod_register_instruction_plugin(id, address, instruction, callback) ? 1 : 0;
}
int psx_mod_register_memory_address_plugin(const char* id, uint32_t address, uint32_t instruction,
                                           PsxModMemoryAddressFn callback) {
    return id && KestrixV4::mod_register_memory_address_plugin(id, address, instruction, callback) ? 1 : 0;
}

}  // extern "C"
