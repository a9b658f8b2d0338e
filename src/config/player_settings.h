// The runtime-settings page's extra per-player options: the settings that
// settings.toml carries as text and that the page offers for editing.
#pragma once
#include <array>
#include <cstdint>
#include <string>

namespace KestrixV4 {

enum class PlayerSettingType : int32_t {
    Bool = 0,
    Int = 1,
    Float = 2,
    Path = 3,
    Choice = 4,
    Resolution = 5,
};

struct PlayerSettingSpec {
    const char* section;  // settings.toml table
    const char* key;
    const char* label;
    const char* group;    // page: "General", "Display" or "Advanced"
    PlayerSettingType type;
    double min;           // inclusive range of Int and Float rows
    double max;
    const char* choices;  // comma-separated values of a Choice row, else ""
};

constexpr size_t kExtraPlayerSettingsCount = 30;
extern const std::array<PlayerSettingSpec, kExtraPlayerSettingsCount> kExtraPlayerSettings;

// "section.key".
std::string player_setting_id(const PlayerSettingSpec& row);

// True when `text` is an acceptable value for the row.
bool player_setting_valid(const PlayerSettingSpec& row, const std::string& text);

}  // namespace KestrixV4
