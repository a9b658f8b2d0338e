// The runtime-settings pages' rows: the settings that settings.toml carries as
// text (extra rows) and the typed settings the pages also offer (existing rows).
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

constexpr size_t kExistingPlayerSettingsCount = 7;
extern const std::array<PlayerSettingSpec, kExistingPlayerSettingsCount> kExistingPlayerSettings;
constexpr size_t kExtraPlayerSettingsCount = 31;
extern const std::array<PlayerSettingSpec, kExtraPlayerSettingsCount> kExtraPlayerSettings;

// "section.key".
std::string player_setting_id(const PlayerSettingSpec& row);

// True when `text` is an acceptable value for the row.
bool player_setting_valid(const PlayerSettingSpec& row, const std::string& text);

// The row with that id among both tables; null when none (or `id` is null).
const PlayerSettingSpec* player_setting_named(const char* id);

// A start-up value as the pages show it: 17 significant digits, floats
// widened first (0.1f reads 0.10000000149011612).
std::string player_setting_text(int value);
std::string player_setting_text(float value);
std::string player_setting_text(double value);

}  // namespace KestrixV4
