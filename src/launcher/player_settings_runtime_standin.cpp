// The runtime-settings page is not built yet: the two start values it owns are
// taken from the record, the baseline holds only what start-up knows, and the
// binding is kept for the page.
#include "launcher/player_settings_runtime.h"

#include <cstdlib>

#include "config/player_settings.h"

namespace KestrixV4 {
namespace {
std::filesystem::path s_bound;
std::map<std::string, std::string> s_baseline;

const PlayerSettingSpec* row_of(const char* id) {
    for (const auto& r : kExtraPlayerSettings)
        if (player_setting_id(r) == id) return &r;
    return nullptr;
}
}  // namespace

void apply_extra_player_settings(const UserSettings& s, bool* keep_intro, int32_t* buffer_ms) {
    auto get = [&](const char* id) -> const std::string* {
        const auto it = s.extra_player_settings.find(id);
        const PlayerSettingSpec* row = row_of(id);
        if (it == s.extra_player_settings.end() || !row || !player_setting_valid(*row, it->second)) return nullptr;
        return &it->second;
    };
    if (const std::string* v = get("runtime.bios_hle_keep_intro"); v && keep_intro)
        *keep_intro = *v == "true" || *v == "1";
    if (const std::string* v = get("audio.buffer_ms"); v && buffer_ms)
        *buffer_ms = int32_t(std::strtol(v->c_str(), nullptr, 10));
}

std::map<std::string, std::string> player_settings_baseline(const PlayerSettingsBaselineInputs& in) {
    return {
        {"runtime.fast_boot", in.fast_boot ? "true" : "false"},
        {"runtime.bios_hle", in.bios_hle ? "true" : "false"},
        {"runtime.bios_hle_keep_intro", in.keep_intro ? "true" : "false"},
        {"audio.buffer_ms", std::to_string(in.buffer_ms)},
        {"memcard.dir", in.memcard_dir.string()},
    };
}

void player_settings_configure(const std::filesystem::path& path, const std::map<std::string, std::string>& baseline) {
    s_bound = path;
    s_baseline = baseline;
}
const std::filesystem::path& player_settings_bound_path() { return s_bound; }

void player_settings_merge(UserSettings& settings) {
    if (s_bound.empty()) return;
    const UserSettings file = load_user_settings(s_bound);
    if (file.parse_failed) return;
    for (const auto& r : kExtraPlayerSettings) {
        const auto it = file.extra_player_settings.find(player_setting_id(r));
        if (it != file.extra_player_settings.end()) settings.extra_player_settings[it->first] = it->second;
    }
}

}  // namespace KestrixV4
