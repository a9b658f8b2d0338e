// Carries the video and audio keys of older settings.toml files over into
// the built-in enhancement packages' feature selections, once: a feature
// that already has a selection keeps it. settings.toml is only read.
#include <cmath>
#include <cstdio>
#include <optional>
#include <stdexcept>

#include "config/toml_file.h"
#include "mods/mod_package_manager.h"

namespace KestrixV4 {

namespace fs = std::filesystem;

namespace {

using Values = std::map<std::string, std::string>;

// Raised when a change is refused; what() is the reason.
class MigrationFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

const toml::value* member(const toml::value& table, const char* key) {
    if (!table.is_table()) return nullptr;
    auto it = table.as_table().find(key);
    return it == table.as_table().end() ? nullptr : &it->second;
}

std::optional<std::string> text_of(const toml::value& table, const char* key) {
    const toml::value* v = member(table, key);
    if (!v) return std::nullopt;
    if (v->is_integer()) return std::to_string(v->as_integer());
    if (v->is_floating()) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.12g", double(v->as_floating()));
        return std::string(buffer);
    }
    if (v->is_string()) return std::string(v->as_string().str);
    return std::nullopt;
}

std::optional<bool> bool_of(const toml::value& table, const char* key) {
    const toml::value* v = member(table, key);
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->as_boolean();
}

void put(Values& values, const char* option, const std::optional<std::string>& text) {
    if (text) values[option] = *text;
}

const char* on_off(bool on) { return on ? "on" : "off"; }

// The percentage of a strength between 0 and 1, at least 1; none outside.
// Throws (std::stod's own exceptions) for text without a leading number.
std::optional<std::string> scanline_percent(const std::string& text, bool& zero) {
    const double x = std::stod(text);
    zero = x == 0.0;
    if (!std::isfinite(x) || x < 0.0 || x > 1.0) return std::nullopt;
    long long percent = std::llround(x * 100.0);
    if (percent < 1) percent = 1;
    return std::to_string(percent);
}

struct Migration {
    ModPackageManager& manager;
    const std::map<std::string, ModSelection>& snapshot;
    bool changed = false;

    void apply(const std::string& package_id, const std::string& feature_id, const Values& values, bool on) {
        auto saved = snapshot.find(package_id);
        if (saved != snapshot.end() && saved->second.features.count(feature_id)) return;
        const ModPackage* package = manager.selected_package(package_id);
        if (!package || !manager.selected_feature(package_id, feature_id)) return;
        Values kept;
        for (const auto& [option_id, value] : values) {
            const ModOption* option = find_option(*package, feature_id, option_id);
            if (option && valid_option_value(*option, value)) kept[option_id] = value;
        }
        if (!values.empty() && kept.empty()) return;
        std::string error;
        if (!manager.set_feature_enabled(package_id, feature_id, on, &error)) throw MigrationFailure(error);
        for (const auto& [option_id, value] : kept)
            if (!manager.set_feature_option(package_id, feature_id, option_id, value, &error))
                throw MigrationFailure(error);
        changed = true;
    }
};

void migrate(const toml::value& root, Migration& m) {
    static const toml::value kEmpty = toml::table{};
    const toml::value* video_member = member(root, "video");
    const toml::value& video = video_member && video_member->is_table() ? *video_member : kEmpty;

    Values image;
    put(image, "texture_filtering", text_of(video, "texture_filtering"));
    put(image, "fmv_filtering", text_of(video, "fmv_filter"));
    if (auto dithering = text_of(video, "dithering")) {
        if (*dithering == "on" || *dithering == "scaled")
            image["dithering"] = "native";
        else if (*dithering == "off" || *dithering == "native" || *dithering == "fine")
            image["dithering"] = *dithering;
    }
    if (auto smooth = bool_of(video, "antialiasing")) image["smoothing"] = *smooth ? "smooth" : "sharp";
    if (!image.empty()) m.apply("psx.enhancement.image-filtering", "image-filtering", image, true);

    Values crt;
    put(crt, "screen_model", text_of(video, "crt_filter"));
    if (auto scanlines = bool_of(video, "scanlines")) crt["scanlines"] = on_off(*scanlines);
    if (auto strength = text_of(video, "scanline_strength")) {
        bool zero = false;
        put(crt, "scanline_strength", scanline_percent(*strength, zero));
        auto scanlines = crt.find("scanlines");
        if (zero && scanlines != crt.end() && scanlines->second == "on") scanlines->second = "off";
    }
    if (!crt.empty()) m.apply("psx.enhancement.crt-filter", "crt-filter", crt, true);

    Values resolution;
    put(resolution, "resolution", text_of(video, "internal_resolution"));
    if (!resolution.count("resolution"))
        if (auto factor = text_of(video, "supersampling")) resolution["resolution"] = *factor + "x";
    put(resolution, "minimum", text_of(video, "dynamic_resolution_min"));
    put(resolution, "supersample", text_of(video, "supersample"));
    if (auto dynamic = bool_of(video, "dynamic_resolution")) resolution["dynamic_resolution"] = on_off(*dynamic);
    if (!resolution.empty()) m.apply("psx.enhancement.internal-resolution", "internal-resolution", resolution, true);

    const auto geometry = bool_of(video, "geometry_correction");
    const auto perspective = bool_of(video, "perspective_texturing");
    if (geometry || perspective) {
        const Values pgxp = {{"geometry", geometry.value_or(false) ? "true" : "false"},
                             {"perspective", perspective.value_or(false) ? "true" : "false"}};
        m.apply("psx.enhancement.pgxp", "pgxp", pgxp, geometry.value_or(false) || perspective.value_or(false));
    }

    Values rewind;
    put(rewind, "buffer", text_of(video, "rewind_depth"));
    put(rewind, "interval", text_of(video, "rewind_interval"));
    const auto rewind_on = bool_of(video, "rewind");
    if (rewind_on || !rewind.empty()) m.apply("psx.feature.rewind", "rewind", rewind, rewind_on.value_or(true));

    const toml::value* audio_member = member(root, "audio");
    const toml::value& audio = audio_member && audio_member->is_table() ? *audio_member : kEmpty;
    if (auto hq = bool_of(audio, "spu_hq")) m.apply("psx.enhancement.enhanced-audio", "enhanced-audio", {}, *hq);
}

}  // namespace

std::map<std::string, ModSelection> ModPackageManager::exchange_selections(
    std::map<std::string, ModSelection> replacement) {
    std::swap(selections, replacement);
    return replacement;
}

bool migrate_legacy_video_settings(ModPackageManager& manager, const fs::path& settings_path, std::string* error) {
    std::error_code ec;
    if (!fs::is_regular_file(settings_path, ec)) return true;
    const std::map<std::string, ModSelection> snapshot = manager.selections;
    Migration migration{manager, snapshot};
    try {
        std::string text;
        if (!read_file(settings_path, text, error)) throw MigrationFailure(error ? *error : "cannot read settings");
        migrate(toml_file_parse(std::move(text), settings_path), migration);
    } catch (const std::exception& e) {
        manager.exchange_selections(snapshot);
        if (error) *error = std::string("legacy video settings: ") + e.what();
        return false;
    }
    if (!migration.changed) return true;
    if (manager.save_state(error)) return true;
    manager.exchange_selections(snapshot);
    return false;
}

}  // namespace KestrixV4
