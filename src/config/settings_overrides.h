// Per-run settings overrides: `--set SECTION.KEY=VALUE` changes one key of
// settings.toml for this run only. Loads of the named file see the value as
// if the file held it; saves put the file's own line back.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include <toml.hpp>

namespace KestrixV4 {

struct UserSettingsRunOverride {
    std::string table;
    std::string key;
    toml::value value;
};

// The settings file the overrides belong to.
void set_user_settings_run_override_path(const std::filesystem::path& path);

// Stores one override from "SECTION.KEY=VALUE". On false, `error` (when given)
// says why and the store is unchanged.
bool add_user_settings_run_override(const std::string& arg, std::string* error = nullptr);

// Why the reader would not take `value` for [table] key, as "[audio] volume
// takes a whole number from 0 to 100"; empty when it would. A value that a
// file may hold out of range and have clamped counts as refused here, so a
// `--set` is never applied as something else than the player asked.
std::string user_settings_value_problem(const std::string& table, const std::string& key,
                                        const toml::value& value);

// Empties the store and forgets the path.
void clear_user_settings_run_overrides();

// True for a (table, key) pair of settings.toml that an override may name.
bool user_settings_known_key(const std::string& table, const std::string& key);

// True when overrides are stored and `path` names the file they belong to
// (compared lexically, without touching the file system).
bool run_overrides_apply_to(const std::filesystem::path& path);

// The stored overrides, oldest first.
const std::vector<UserSettingsRunOverride>& user_settings_run_overrides();

}  // namespace KestrixV4
