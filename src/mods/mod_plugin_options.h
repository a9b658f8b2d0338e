// The plugin side of option changes, and test seams that set up the
// committed plan's state plugins read. Emulation thread only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "exec/abi/psx_mod_options.h"

namespace KestrixV4 {

// The option-changed callback registered for a plugin, or null.
PsxModOptionChangedFn mod_option_changed_callback(const std::string& plugin_id);

// Test seams: mark the plan committed and give live values, resources and
// the plugin being called (empty ids: none).
void mod_plugin_options_set_value_for_tests(const std::string& package_id, const std::string& feature_id,
                                            const std::string& option_id, const std::string& value);
void mod_plugin_options_set_resource_for_tests(const std::string& package_id, const std::string& feature_id,
                                               const std::string& resource_id, const std::string& path);
void mod_plugin_options_set_resource_bytes_for_tests(const std::string& package_id, const std::string& feature_id,
                                                     const std::string& resource_id, std::vector<uint8_t> bytes);
void mod_plugin_options_set_current_for_tests(const std::string& package_id, const std::string& feature_id);
// Drops values, resources and the current plugin; the plan is uncommitted.
void mod_plugin_options_clear_for_tests();

}  // namespace KestrixV4
