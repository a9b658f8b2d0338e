// The runtime-settings pages as a pseudo mod package: three feature pages that
// ride in the launcher's mod table beside the mod runtime's features, each
// change checked and written to settings.toml at once. Launcher thread only.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "config/player_settings.h"
#include "launcher/launcher_mod_runtime_provider.h"
#include "launcher/player_settings_runtime.h"

namespace KestrixV4 {

namespace fs = std::filesystem;

namespace {

struct Page {
    const char* id;
    const char* group;
    const char* name;
};
constexpr Page kPages[] = {
    {"general", "General", "Startup and input preferences"},
    {"display", "Display", "Advanced graphics"},
    {"advanced", "Advanced", "Advanced"},
};
constexpr int kPageCount = 3;

fs::path s_settings_path;
std::map<std::string, std::string> s_values;
std::string s_page_error;
const DidezoLauncherCModProvider* s_forward = nullptr;
DidezoLauncherCModProvider s_combined{};

template <size_t N>
void put(char (&out)[N], const std::string& text) {
    std::snprintf(out, N, "%s", text.c_str());
}

std::string utf8(const fs::path& path) {
    const std::u8string s = path.u8string();
    return std::string(s.begin(), s.end());
}

bool is_package(const char* package_id) { return package_id && std::strcmp(package_id, kPlayerSettingsPackage) == 0; }

// The page a feature id names; "" for any other id.
std::string page_of(const char* feature_id) {
    if (feature_id)
        for (const Page& p : kPages)
            if (std::strcmp(feature_id, p.id) == 0) return p.group;
    return "";
}

// A page's rows in option order: its existing rows, then its extra rows.
std::vector<const PlayerSettingSpec*> page_rows(const std::string& group) {
    std::vector<const PlayerSettingSpec*> rows;
    for (const PlayerSettingSpec& r : kExistingPlayerSettings)
        if (group == r.group) rows.push_back(&r);
    for (const PlayerSettingSpec& r : kExtraPlayerSettings)
        if (group == r.group) rows.push_back(&r);
    return rows;
}

const char* row_note(const PlayerSettingSpec& row) {
    const std::string id = player_setting_id(row);
    if (id == "video.fast_boot")
        return " Skips the boot animation only; kernel initialization and executable loading still run.";
    if (id == "video.bios_hle")
        return " Computes supported BIOS kernel services in the host; this is separate from skipping the animation.";
    if (id == "video.dithering")
        return " off is true colour: no dither matrix and no 5-bit truncation, so gradients are smooth but no longer "
               "exact 5-bit output. on dithers on the PS1's own pixel grid (chunky, faithful); fine dithers once per "
               "screen pixel (a finer pattern, still 5-bit). Accurate blending keeps both bases exact.";
    if (id == "memcard.dir") return " Explicit per-card paths still take precedence.";
    if (row.type == PlayerSettingType::Resolution) return " Use native,720p,1080p,4k,display,1x-32x or a fixed height.";
    return "";
}

int32_t forward_count() {
    return s_forward->feature_count ? s_forward->feature_count(s_forward->context) : 0;
}

const char* player_settings_error(void*) {
    if (!s_page_error.empty()) return s_page_error.c_str();
    if (s_forward->error) return s_forward->error(s_forward->context);
    return "";
}

int32_t player_settings_count(void*) { return forward_count() + kPageCount; }

int32_t player_settings_feature(void*, int32_t index, DidezoLauncherCModFeature* out) {
    const int32_t n = forward_count();
    if (index >= 0 && index < n) return s_forward->feature_get(s_forward->context, index, out);
    const int32_t k = index - n;
    if (index < 0 || k >= kPageCount || !out) return 0;
    std::memset(out, 0, sizeof *out);
    put(out->id, kPages[k].id);
    put(out->package_id, kPlayerSettingsPackage);
    put(out->group, kPages[k].group);
    put(out->name, kPages[k].name);
    put(out->diagnostic,
        "Saved immediately. Applies on the next game launch; command-line and environment overrides still win.");
    out->enabled = 1;
    out->option_count = int32_t(page_rows(kPages[k].group).size());
    return 1;
}

int32_t player_settings_option(void*, const char* package_id, const char* feature_id, int32_t index,
                               DidezoLauncherCModOption* out) {
    if (!is_package(package_id))
        return s_forward->feature_option_get(s_forward->context, package_id, feature_id, index, out);
    const std::string page = page_of(feature_id);
    const std::vector<const PlayerSettingSpec*> rows = page.empty() ? std::vector<const PlayerSettingSpec*>{}
                                                                    : page_rows(page);
    if (index < 0 || size_t(index) >= rows.size() || !out) return 0;
    const PlayerSettingSpec& row = *rows[size_t(index)];
    const std::string id = player_setting_id(row);
    std::memset(out, 0, sizeof *out);
    put(out->id, id);
    put(out->label, row.label);
    put(out->group, row.group);
    put(out->value, s_values[id]);
    char description[sizeof out->description];
    std::snprintf(description, sizeof description,
                  "Saved to [%s] %s. Applies next launch. Explicit command-line/environment overrides win.%s",
                  row.section, row.key, row_note(row));
    put(out->description, description);
    switch (row.type) {
    case PlayerSettingType::Choice:
        out->kind = 1;
        out->choice_count = 1;
        for (const char* c = row.choices; *c; ++c) out->choice_count += *c == ',';
        break;
    case PlayerSettingType::Int:
        out->kind = 2;
        out->min = int64_t(row.min);
        out->max = int64_t(row.max);
        out->step = 1;
        break;
    case PlayerSettingType::Bool:
        out->kind = 0;
        break;
    case PlayerSettingType::Float:
    case PlayerSettingType::Path:
    case PlayerSettingType::Resolution:
        out->kind = 3;
        break;
    }
    return 1;
}

int32_t player_settings_choice(void*, const char* package_id, const char* feature_id, const char* option_id,
                               int32_t index, DidezoLauncherCModChoice* out) {
    if (!is_package(package_id))
        return s_forward->feature_choice_get
                   ? s_forward->feature_choice_get(s_forward->context, package_id, feature_id, option_id, index, out)
                   : 0;
    const PlayerSettingSpec* row = player_setting_named(option_id);
    if (!row || row->type != PlayerSettingType::Choice || index < 0 || !out) return 0;
    const std::string choices = row->choices;
    size_t start = 0;
    for (int32_t i = 0; i < index; ++i) {
        start = choices.find(',', start);
        if (start == std::string::npos) return 0;
        ++start;
    }
    const std::string piece = choices.substr(start, choices.find(',', start) - start);
    std::memset(out, 0, sizeof *out);
    put(out->value, piece);
    put(out->label, piece);
    return 1;
}

// The pages cannot be switched off.
int32_t player_settings_enable(void*, const char* package_id, const char* feature_id, int32_t enabled) {
    if (!is_package(package_id))
        return s_forward->feature_enable(s_forward->context, package_id, feature_id, enabled);
    return enabled ? 1 : 0;
}

int32_t player_settings_set(void*, const char* package_id, const char* feature_id, const char* option_id,
                            const char* value) {
    s_page_error.clear();
    if (!is_package(package_id))
        return s_forward->feature_set_option(s_forward->context, package_id, feature_id, option_id, value);
    const PlayerSettingSpec* row = player_setting_named(option_id);
    if (!row || !value || page_of(feature_id) != row->group || !player_setting_valid(*row, value)) {
        s_page_error = "That setting value is not valid.";
        return 0;
    }
    // The file is read again so that what else changed in it since survives.
    UserSettings file = load_user_settings(s_settings_path);
    if (file.parse_failed) {
        s_page_error = "Settings file changed and is invalid. Fix it before saving.";
        return 0;
    }
    const std::string id = player_setting_id(*row);
    player_setting_typed_set(file, id, value);
    if (!save_user_settings(s_settings_path, file)) {
        s_page_error = "Could not save settings.toml.";
        return 0;
    }
    s_values[id] = value;
    return 1;
}

// The seven rows the record holds as typed members: a flag, a real, or the
// memory-card folder when it names neither.
struct TypedRow {
    const char* id;
    bool UserSettings::*has;
    bool UserSettings::*flag;
    double UserSettings::*real;
};
constexpr TypedRow kTypedRows[] = {
    {"video.fast_boot", &UserSettings::has_fast_boot, &UserSettings::fast_boot, nullptr},
    {"video.bios_hle", &UserSettings::has_bios_hle, &UserSettings::bios_hle, nullptr},
    {"video.low_latency_input", &UserSettings::has_low_latency_input, &UserSettings::low_latency_input, nullptr},
    {"controller.mouse_capture", &UserSettings::has_mouse_capture, &UserSettings::mouse_capture, nullptr},
    {"video.fov_scale", &UserSettings::has_fov_scale, nullptr, &UserSettings::fov_scale},
    {"controller.mouse_sensitivity", &UserSettings::has_mouse_sensitivity, nullptr, &UserSettings::mouse_sensitivity},
    {"memcard.dir", &UserSettings::has_memcard_dir, nullptr, nullptr},
};

const TypedRow* typed_row(const std::string& id) {
    for (const TypedRow& t : kTypedRows)
        if (id == t.id) return &t;
    return nullptr;
}

const char* bool_text(bool v) { return v ? "true" : "false"; }

// Rows in table order: existing rows, then extra rows.
template <typename Fn>
void for_each_row(Fn fn) {
    for (const PlayerSettingSpec& r : kExistingPlayerSettings) fn(r);
    for (const PlayerSettingSpec& r : kExtraPlayerSettings) fn(r);
}

}  // namespace

bool player_setting_typed_get(const UserSettings& s, const std::string& id, std::string& out) {
    if (const TypedRow* t = typed_row(id)) {
        if (!(s.*t->has)) return false;
        out = t->flag ? bool_text(s.*t->flag) : t->real ? player_setting_text(s.*t->real) : utf8(s.memcard_dir);
        return true;
    }
    const auto it = s.extra_player_settings.find(id);
    if (it == s.extra_player_settings.end()) return false;
    out = it->second;
    return true;
}

void player_setting_typed_set(UserSettings& s, const std::string& id, const std::string& text) {
    const TypedRow* t = typed_row(id);
    if (!t) {
        s.extra_player_settings[id] = text;
        return;
    }
    s.*t->has = true;
    if (t->flag)
        s.*t->flag = text == "true";
    else if (t->real)
        s.*t->real = std::strtod(text.c_str(), nullptr);
    else
        s.memcard_dir = fs::path(std::u8string(text.begin(), text.end()));
}

void player_settings_configure(const fs::path& settings_path, std::map<std::string, std::string> baseline) {
    s_settings_path = settings_path;
    s_values = std::move(baseline);
    const UserSettings file = load_user_settings(settings_path);
    for_each_row([&file](const PlayerSettingSpec& row) {
        const std::string id = player_setting_id(row);
        std::string text;
        if (player_setting_typed_get(file, id, text)) s_values[id] = text;
    });
    s_page_error.clear();
}

const fs::path& player_settings_bound_path() { return s_settings_path; }

void player_settings_merge(UserSettings& record) {
    if (s_settings_path.empty()) return;
    const UserSettings file = load_user_settings(s_settings_path);
    // A file that no longer parses holds nothing to carry over; its defaults
    // would wipe the record's own values.
    if (file.parse_failed) return;
    record.has_adaptive_view = file.has_adaptive_view;
    record.adaptive_view = file.adaptive_view;
    record.has_timing_mode = file.has_timing_mode;
    record.timing_mode = file.timing_mode;
    record.has_extra_early = file.has_extra_early;
    record.extra_early = file.extra_early;
    record.has_extra_late = file.has_extra_late;
    record.extra_late = file.extra_late;
    for_each_row([&](const PlayerSettingSpec& row) {
        const std::string id = player_setting_id(row);
        std::string text;
        if (player_setting_typed_get(file, id, text)) player_setting_typed_set(record, id, text);
    });
}

const DidezoLauncherCModProvider* combined_mod_provider() {
    const DidezoLauncherCModProvider* mods = mod_runtime_launcher_provider();
    if (!mods || !mods->feature_count || !mods->feature_get || !mods->feature_option_get ||
        !mods->feature_set_option || !mods->feature_enable)
        return mods;
    s_forward = mods;
    s_combined = *mods;
    s_combined.error = player_settings_error;
    s_combined.feature_count = player_settings_count;
    s_combined.feature_get = player_settings_feature;
    s_combined.feature_option_get = player_settings_option;
    s_combined.feature_choice_get = player_settings_choice;
    s_combined.feature_enable = player_settings_enable;
    s_combined.feature_set_option = player_settings_set;
    return &s_combined;
}

}  // namespace KestrixV4
