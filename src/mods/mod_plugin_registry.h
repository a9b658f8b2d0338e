// The trusted plugin registry: what built-in and run-time-loaded plugins
// register under their ids, and the built-in resolvers and media preparers
// that run-time code supplies. Registration is silent: false means nothing
// was stored.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "exec/abi/cpu_state.h"
#include "mods/packages/mod_packages.h"

namespace KestrixV4 {

using ModPluginCallback = void (*)();
using ModPcmCallback = void (*)(int16_t* samples, uint32_t count);
using ModEntryCallback = void (*)(CPUState* cpu, uint32_t address);
using ModFilterCallback = int32_t (*)(CPUState* cpu, uint32_t address);
using ModGuestFunctionCallback = void (*)(CPUState* cpu, uint32_t address);
using ModInstructionCallback = void (*)(CPUState* cpu, uint32_t address);
using ModMemoryAddressCallback = uint32_t (*)(const CPUState* cpu, uint32_t address, uint32_t instruction,
                                              uint32_t value);

struct ModFunctionEntryHook {
    uint32_t address = 0;  // as registered
    ModEntryCallback entry = nullptr;    // null for a filter
    ModFilterCallback filter = nullptr;  // null for an entry hook
};

struct ModGuestFunction {
    uint32_t address = 0;  // physical
    ModGuestFunctionCallback callback = nullptr;
};

struct ModInstructionHook {
    uint32_t address = 0;  // physical word address
    uint32_t instruction = 0;
    ModInstructionCallback on_instruction = nullptr;        // null for a memory-address hook
    ModMemoryAddressCallback on_memory_address = nullptr;  // null for an instruction hook
};

struct ModBuiltinResolverContext {
    // The resolver's active packages: id to the chosen catalogue version.
    const std::map<std::string, const ModPackage*>* packages = nullptr;
    const std::map<std::string, ModSelection>* selections = nullptr;
};

using ModBuiltinResolver =
    std::function<bool(const ModPackage&, const ModSelection&, const ModBuiltinResolverContext&,
                       std::vector<ModResolution::Write>&, std::vector<std::string>&)>;

struct ModPrepareContext {
    const ModPackage& package;
    std::string feature_id;
    std::filesystem::path disc_path;
    std::filesystem::path imports_dir;
    std::filesystem::path base_dir;
    std::map<std::string, std::filesystem::path> inputs;
    std::function<bool(double, const std::string&)> progress;
};

using ModMediaPrepareFn =
    std::function<bool(const ModPrepareContext&, std::map<std::string, std::filesystem::path>&, std::string&)>;

struct MediaPreparer {
    ModMediaPrepareFn prepare;    // mandatory
    ModMediaPrepareFn alternate;  // may be empty
};

// Registration: plugin table.
bool mod_register_activation_plugin(const std::string& id, ModPluginCallback callback);
bool mod_register_session_reset_plugin(const std::string& id, ModPluginCallback callback);
bool mod_register_vblank_plugin(const std::string& id, ModPluginCallback callback);
bool mod_register_pcm_plugin(const std::string& id, ModPcmCallback callback);
bool mod_register_savestate_plugin(const std::string& id, ModPluginCallback callback);
bool mod_register_function_entry_plugin(const std::string& id, uint32_t address, ModEntryCallback callback);
bool mod_register_function_filter_plugin(const std::string& id, uint32_t address, ModFilterCallback callback);
bool mod_register_guest_function_plugin(const std::string& id, uint32_t address, ModGuestFunctionCallback callback);
bool mod_register_instruction_plugin(const std::string& id, uint32_t address, uint32_t instruction,
                                     ModInstructionCallback callback);
bool mod_register_memory_address_plugin(const std::string& id, uint32_t address, uint32_t instruction,
                                        ModMemoryAddressCallback callback);
// Marks the plugin as one that registered a guest-function override; true
// when the mark is new, false when it was set already or the id is invalid.
bool mod_register_function_override_marker(const std::string& id);

// Registration: the other tables (the first registration of an id stays).
bool mod_register_builtin_resolver(const std::string& id, ModBuiltinResolver resolver);
bool mod_register_media_preparer(const std::string& id, ModMediaPrepareFn prepare, ModMediaPrepareFn alternate);
// Lookups for the resolver and resource preparation; empty when unknown.
ModBuiltinResolver mod_builtin_resolver(const std::string& id);
std::optional<MediaPreparer> mod_media_preparer(const std::string& id);

// Read side: plugin table, walked in id order.
// True when the plugin has any callback, any hook or the override marker.
bool mod_plugin_registered(const std::string& id);
// Plugins with any callback or hook; an override marker alone is not listed.
std::vector<std::string> mod_registered_plugin_ids();
std::vector<ModFunctionEntryHook> mod_function_entry_hooks(const std::string& id);
std::vector<ModGuestFunction> mod_guest_functions(const std::string& id);
std::vector<ModInstructionHook> mod_instruction_hooks(const std::string& id);
ModPcmCallback mod_pcm_callback(const std::string& id);
void mod_invoke_activation_plugin(const std::string& id);
void mod_invoke_vblank_plugin(const std::string& id);
void mod_invoke_savestate_plugin(const std::string& id);
// Every plugin's session-reset callback, in id order.
void mod_reset_plugin_sessions();

void mod_clear_plugins_for_tests();
void mod_clear_builtin_resolvers_for_tests();

}  // namespace KestrixV4
