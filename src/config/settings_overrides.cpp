#include "config/settings_overrides.h"

#include "config/settings_toml.h"
#include "launcher/player_settings.h"

#include <algorithm>
#include <cstring>

namespace KestrixV4 {

namespace {

struct KnownKey {
    const char* table;
    const char* key;
};

// Every key the reader knows except "settings_format", the port keys and the
// extra per-player settings (checked separately).
constexpr KnownKey kKnown[] = {
    {"video", "renderer"},
    {"video", "window_width"},
    {"video", "fov_scale"},
    {"video", "auto_skip_fmv"},
    {"video", "turbo_loads"},
    {"video", "fast_boot"},
    {"video", "bios_hle"},
    {"video", "fullscreen"},
    {"video", "low_latency_input"},
    {"video", "render_thread"},
    {"video", "present_thread"},
    {"video", "frame_generation"},
    {"video", "vsync"},
    {"video", "frame_interpolation"},
    {"video", "frame_interpolation_fps"},
    {"video", "aspect_ratio"},
    {"video", "adaptive_view"},
    {"audio", "volume"},
    {"hotkeys", "rewind_pad"},
    {"hotkeys", "save_state_menu_pad"},
    {"hotkeys", "fast_forward_speed"},
    {"hotkeys", "fast_forward_mode"},
    {"hotkeys", "fast_forward_pad"},
    {"hotkeys", "fast_forward_toggle_pad"},
    {"launcher", "skip_launcher"},
    {"netplay", "player_name"},
    {"netplay", "lobby_url"},
    {"bios", "path"},
    {"disc", "path"},
    {"disc", "selected"},
    {"memcard", "dir"},
    {"memcard", "card1"},
    {"memcard", "card2"},
    {"memcard", "enable1"},
    {"memcard", "enable2"},
    {"localization", "language"},
    {"vimmeth_timing", "mode"},
    {"vimmeth_timing", "extra_early"},
    {"vimmeth_timing", "extra_late"},
    {"controller", "multitap"},
    {"controller", "multitap_analog"},
    {"controller", "mouse_sensitivity"},
    {"controller", "mouse_capture"},
    {"controller", "jogcon_force_feedback"},
    {"controller", "deadzone"},
};
static_assert(std::size(kKnown) == 45);

std::vector<UserSettingsRunOverride> g_overrides;
std::filesystem::path g_override_path;

bool is_port_key(const std::string& key) {
    if (key.size() <= 3 || key[0] != 'p' || key[1] < '1' || key[1] > '5' || key[2] != '_') return false;
    std::string rest = key.substr(3);
    return rest == "device" || rest == "mode" || rest == "deadzone" || rest == "analog";
}

void fail(std::string* error, const std::string& text) {
    if (error) *error = text;
}

}  // namespace

void set_user_settings_run_override_path(const std::filesystem::path& path) {
    g_override_path = path;
}

bool add_user_settings_run_override(const std::string& arg, std::string* error) {
    size_t eq = arg.find('=');
    if (eq == std::string::npos) {
        fail(error, "expected SECTION.KEY=VALUE");
        return false;
    }
    std::string full_key = arg.substr(0, eq);
    std::string value_text = arg.substr(eq + 1);
    size_t dot = full_key.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 >= full_key.size() ||
        full_key.find('.', dot + 1) != std::string::npos) {
        fail(error, "expected SECTION.KEY=VALUE, got key '" + full_key + "'");
        return false;
    }
    std::string table = full_key.substr(0, dot);
    std::string key = full_key.substr(dot + 1);
    if (!user_settings_known_key(table, key)) {
        fail(error, "unknown settings.toml key '" + full_key + "'");
        return false;
    }

    // Anything that is not a TOML value (a bare word such as vulkan) is taken
    // as a string.
    toml::value value(value_text);
    toml::value doc;
    if (settings_toml_parse("value = " + value_text + "\n", "--set", doc) && doc.is_table()) {
        const auto& t = doc.as_table();
        auto it = t.find("value");
        if (it != t.end()) value = it->second;
    }
    if (const std::string problem = user_settings_value_problem(table, key, value); !problem.empty()) {
        fail(error, problem);
        return false;
    }

    g_overrides.erase(std::remove_if(g_overrides.begin(), g_overrides.end(),
                                     [&](const UserSettingsRunOverride& o) {
                                         return o.table == table && o.key == key;
                                     }),
                      g_overrides.end());
    g_overrides.push_back({table, key, std::move(value)});
    return true;
}

void clear_user_settings_run_overrides() {
    g_overrides.clear();
    g_override_path.clear();
}

bool user_settings_known_key(const std::string& table, const std::string& key) {
    for (const KnownKey& k : kKnown)
        if (table == k.table && key == k.key) return true;
    if (table == "controller" && is_port_key(key)) return true;
    for (const PlayerSettingSpec& row : kExtraPlayerSettings)
        if (table == row.section && key == row.key) return true;
    return false;
}

bool run_overrides_apply_to(const std::filesystem::path& path) {
    if (g_overrides.empty() || g_override_path.empty() || path.empty()) return false;
    return path.lexically_normal() == g_override_path.lexically_normal();
}

const std::vector<UserSettingsRunOverride>& user_settings_run_overrides() {
    return g_overrides;
}

}  // namespace KestrixV4

