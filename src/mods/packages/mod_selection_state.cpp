// The user's selections: the selected-version rule, the lookups built on it,
// and reading and writing state.toml.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "base/file_util.h"
#include "base/log.h"
#include "config/toml_file.h"
#include "mods/mod_package_manager.h"
#include "mods/packages/mod_feature_rules.h"

namespace KestrixV4 {

namespace fs = std::filesystem;

namespace {

constexpr int64_t kStateFormatVersion = 2;

// A rule of state.toml is broken; what() is the fixed message.
class StateFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const char* message) { throw StateFailure(message); }

// Option values travel as text; anything but a scalar is refused.
std::map<std::string, std::string> read_values(const toml::value& table, const char* message) {
    std::map<std::string, std::string> values;
    for (const auto& [key, v] : table.as_table()) {
        if (v.is_boolean())
            values[key] = v.as_boolean() ? "true" : "false";
        else if (v.is_integer())
            values[key] = std::to_string(v.as_integer());
        else if (v.is_string())
            values[key] = v.as_string().str;
        else
            fail(message);
    }
    return values;
}

bool bare_key(std::string_view key) {
    if (key.empty()) return false;
    for (char c : key)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    return true;
}

// Ids may hold '.', which a bare key would turn into a dotted one.
std::string toml_key(std::string_view key) { return bare_key(key) ? std::string(key) : quote_toml(key); }

void write_values(std::string& out, const char* header, const std::map<std::string, std::string>& values) {
    if (values.empty()) return;
    out += header;
    out += '\n';
    for (const auto& [key, value] : values) out += toml_key(key) + " = " + quote_toml(value) + "\n";
}

std::string state_text(const ModPackageManager& m) {
    std::string out = "format_version = " + std::to_string(kStateFormatVersion) + "\n";
    if (!m.quick_mods.empty()) {
        out += "\n[quick_mods]\n";
        for (const auto& [key, shown] : m.quick_mods) out += quote_toml(key) + (shown ? " = true\n" : " = false\n");
    }
    if (!m.sources.empty()) {
        out += "\n[sources]\n";
        for (const auto& [key, path] : m.sources) out += quote_toml(key) + " = " + quote_toml(path.string()) + "\n";
    }
    for (const auto& [id, selection] : m.selections) {
        out += "\n[[package]]\nid = " + quote_toml(id) + "\n";
        if (!selection.version.empty()) out += "version = " + quote_toml(selection.version) + "\n";
        const ModPackage* selected = find_selected(m.catalog, id, selection);
        if (selected && legacy_package(*selected)) {
            out += selection.enabled ? "enabled = true\n" : "enabled = false\n";
            write_values(out, "[package.values]", selection.values);
        }
    }
    for (const auto& [id, selection] : m.selections) {
        const ModPackage* selected = find_selected(m.catalog, id, selection);
        for (const auto& [feature_id, feature] : selection.features) {
            bool enabled = feature.enabled;
            if (!feature.enabled_explicit && selected) {
                // A followed default is saved as the default it follows now.
                for (const ModFeature& f : selected->features)
                    if (f.id == feature_id) {
                        enabled = f.default_enabled;
                        break;
                    }
            }
            out += "\n[[feature]]\npackage_id = " + quote_toml(id) + "\nid = " + quote_toml(feature_id) + "\n";
            out += enabled ? "enabled = true\n" : "enabled = false\n";
            write_values(out, "[feature.values]", feature.values);
            if (!feature.resources.empty()) {
                out += "[feature.resources]\n";
                for (const auto& [resource, path] : feature.resources)
                    out += toml_key(resource) + " = " + quote_toml(path) + "\n";
            }
        }
    }
    return out;
}

}  // namespace

const ModPackage* find_selected(const ModCatalog& catalog, const std::string& package_id,
                                const ModSelection& selection) {
    auto it = catalog.find(package_id);
    if (it == catalog.end() || it->second.empty()) return nullptr;
    const auto& versions = it->second;
    if (!selection.version.empty()) {
        auto v = versions.find(selection.version);
        return v == versions.end() ? nullptr : &v->second;
    }
    std::vector<std::string_view> texts;
    texts.reserve(versions.size());
    for (const auto& entry : versions) texts.push_back(entry.first);
    return &versions.at(newest_semver(std::move(texts)));
}

std::string quote_toml(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '"') {
            out += "\\\"";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (byte < 0x20 || byte == 0x7F) {
            // TOML refuses raw control characters in a basic string.
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04X", unsigned(byte));
            out += escape;
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

const ModPackage* ModPackageManager::selected_package(const std::string& package_id) const {
    auto it = selections.find(package_id);
    return find_selected(catalog, package_id, it == selections.end() ? ModSelection{} : it->second);
}

const ModFeature* ModPackageManager::selected_feature(const std::string& package_id,
                                                      const std::string& feature_id) const {
    const ModPackage* package = selected_package(package_id);
    if (!package) return nullptr;
    for (const ModFeature& f : package->features)
        if (f.id == feature_id) return &f;
    return nullptr;
}

bool ModPackageManager::quick_visible(const std::string& package_id, const std::string& feature_id) const {
    auto it = quick_mods.find(package_id + "/" + feature_id);
    if (it != quick_mods.end()) return it->second;
    const ModFeature* feature = selected_feature(package_id, feature_id);
    return feature && feature->quick;
}

bool ModPackageManager::load_state(std::string* error) {
    selections.clear();
    quick_mods.clear();
    sources.clear();
    const fs::path path = state_dir() / "state.toml";
    std::error_code ec;
    const bool exists = fs::exists(path, ec);
    if (ec) {
        if (error) *error = path.string() + ": " + ec.message();
        return false;
    }
    if (!exists) return true;
    try {
        std::string text, read_error;
        if (!base_read_file(path, text, &read_error)) throw std::runtime_error(read_error);
        // One entry holding a byte that is not UTF-8 (a Latin-1 path) costs
        // that entry, not every selection in the file.
        for (const size_t line : toml_file_blank_invalid_lines(text))
            base_logf("kestrix: mods: %s line %zu is not valid UTF-8; that line is skipped\n", path.c_str(), line);
        const toml::value root = toml_file_parse(std::move(text), path);
        const int64_t format_version = toml::find<toml::integer>(root, "format_version");
        if (format_version != 1 && format_version != 2) fail("unsupported state format_version");
        if (root.contains("quick_mods"))
            for (const auto& [key, v] : toml::find(root, "quick_mods").as_table())
                if (v.is_boolean()) quick_mods[key] = v.as_boolean();
        if (root.contains("sources"))
            for (const auto& [key, v] : toml::find(root, "sources").as_table()) {
                if (!mod_id_valid(key) || !v.is_string()) fail("invalid shared source binding");
                sources[key] = fs::path(v.as_string().str);
            }
        if (root.contains("package"))
            for (const toml::value& entry : toml::find(root, "package").as_array()) {
                const std::string id = toml::find<std::string>(entry, "id");
                if (!mod_id_valid(id)) fail("invalid state package id");
                ModSelection selection;
                if (entry.contains("enabled") && entry.at("enabled").is_boolean())
                    selection.enabled = entry.at("enabled").as_boolean();
                if (entry.contains("version") && entry.at("version").is_string())
                    selection.version = entry.at("version").as_string().str;
                if (entry.contains("values"))
                    selection.values = read_values(entry.at("values"), "state option values must be scalar");
                selections[id] = std::move(selection);
            }
        if (format_version == 2 && root.contains("feature"))
            for (const toml::value& entry : toml::find(root, "feature").as_array()) {
                const std::string package_id = toml::find<std::string>(entry, "package_id");
                const std::string id = toml::find<std::string>(entry, "id");
                if (!mod_id_valid(package_id) || !mod_id_valid(id)) fail("invalid state feature identity");
                ModFeatureSelection feature;
                feature.enabled = toml::find<bool>(entry, "enabled");
                feature.enabled_explicit = true;
                if (entry.contains("values"))
                    feature.values = read_values(entry.at("values"), "state feature option values must be scalar");
                if (entry.contains("resources"))
                    for (const auto& [key, v] : entry.at("resources").as_table()) {
                        if (!mod_id_valid(key)) fail("invalid state feature resource id");
                        if (!v.is_string()) fail("state feature resource paths must be strings");
                        feature.resources[key] = v.as_string().str;
                    }
                selections[package_id].features[id] = std::move(feature);
            }
        return true;
    } catch (const std::exception& e) {
        if (error) *error = path.string() + ": " + e.what();
        return false;
    }
}

bool ModPackageManager::save_state(std::string* error) const {
    auto failed = [&](std::string message) {
        if (error) *error = std::move(message);
        return false;
    };
    const fs::path dir = state_dir();
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return failed("cannot create mods directory: " + ec.message());
    const std::string text = state_text(*this);
    // Replaced whole, never removed first: a failed retry would lose every
    // selection.
    std::string why;
    if (!base_write_file_atomic(dir / "state.toml", text, &why, true)) return failed("cannot publish state: " + why);
    return true;
}

}  // namespace KestrixV4
