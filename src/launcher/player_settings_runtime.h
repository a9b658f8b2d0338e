// The runtime-settings page as start-up uses it: applying the page's values
// that settings.toml carries, and binding the page to this run's file.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "config/user_settings.h"

namespace KestrixV4 {

// Applies the page values the record carries; `keep_intro` and `buffer_ms`
// are replaced by the record's runtime.bios_hle_keep_intro and
// audio.buffer_ms when it carries valid ones.
void apply_extra_player_settings(const UserSettings& settings, bool* keep_intro, int32_t* buffer_ms);

// Re-reads the page's keys from the bound settings.toml into the record, so
// that what the page saved meanwhile is not written over.
void player_settings_merge(UserSettings& settings);

struct PlayerSettingsBaselineInputs {
    bool fast_boot = false;
    bool bios_hle = true;
    bool keep_intro = false;
    int32_t buffer_ms = 180;
    std::filesystem::path memcard_dir;
};
// The value of every page key before the player changes it ("section.key").
std::map<std::string, std::string> player_settings_baseline(const PlayerSettingsBaselineInputs& in);
// Binds the page to `settings_path` with that baseline.
void player_settings_configure(const std::filesystem::path& settings_path,
                               const std::map<std::string, std::string>& baseline);
const std::filesystem::path& player_settings_bound_path();

}  // namespace KestrixV4
