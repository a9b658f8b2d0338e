// What plugins read of the committed plan (option values, resource paths and
// bytes), live option changes for the running session, and the in-game
// feature switches that edit the saved selection and re-resolve the preview,
// and the reading of a netplay mod plan's feature options.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <string_view>

#include "core/netplay_hooks.h"
#include "exec/abi/psx_mod_options.h"
#include "hdtex/hd_textures.h"
#include "mods/mod_feature_options.h"
#include "mods/mod_plugin_options.h"
#include "mods/runtime/mod_runtime_state.h"

namespace KestrixV4 {
namespace {

// Key: package 0x1F feature 0x1F option.
std::map<std::string, std::string>& live_values() {
    static std::map<std::string, std::string> values;
    return values;
}

std::string live_option_key(const std::string& package, const std::string& feature, const std::string& option) {
    return package + '\x1f' + feature + '\x1f' + option;
}

bool committed() {
    const RuntimeMods& mods = runtime_mods();
    return mods.initialized && mods.committed_plan.ok;
}

// 1 with the value and its NUL copied when it is non-empty and fits.
int copy_out(const std::string& value, char* buffer, size_t size) {
    if (value.empty() || value.size() + 1 > size) return 0;
    std::memcpy(buffer, value.c_str(), value.size() + 1);
    return 1;
}

const ModResolution::Resource* current_resource(const char* id) {
    const RuntimeMods& mods = runtime_mods();
    const ModResolution::Plugin* plugin = mods.current_plugin;
    if (!id || !*id || !committed() || !plugin) return nullptr;
    for (const ModResolution::Resource& r : mods.committed_plan.resources)
        if (r.package == plugin->package && r.feature == plugin->feature && r.id == id) return &r;
    return nullptr;
}

bool feature_has_plugin(const std::string& package, const std::string& feature) {
    for (const ModResolution::Plugin& p : runtime_mods().committed_plan.plugins)
        if (p.package == package && p.feature == feature) return true;
    return false;
}

bool package_level(const ModFeature* feature) { return feature && feature->legacy; }

}  // namespace

void reset_live_option_overrides() { live_values().clear(); }

int save_and_preview(RuntimeMods& mods) {
    std::string error;
    if (!mods.manager.save_state(&error)) {
        mods.last_error = error;
        return 0;
    }
    mods.preview = mods.disc_path.empty()
                       ? ModResolution{}
                       : mods.manager.resolve(mods.game_id, mods.exe_digest, mods.disc_digest, true);
    mods.last_error.clear();
    return 1;
}

bool package_has_enabled_feature(const ModPackage& package) {
    const ModPackageManager& manager = runtime_mods().manager;
    for (const ModFeature& f : package.features)
        if (manager.feature_enabled(package.id, f.id)) return true;
    return false;
}

void feat_token_split(std::string_view token, std::string& name, std::string& value) {
    const size_t eq = token.find('=');
    name = token.substr(0, eq);
    value = eq == std::string_view::npos ? std::string_view() : token.substr(eq + 1);
}

bool feat_csv_apply_options(ModPackageManager& manager, const std::string& package_id,
                            const std::string& feature_id, const char* text, std::string* error) {
    if (!text) return true;
    std::string name, options;
    bool found = false;
    for (std::string_view rest = text; !found;) {
        const size_t comma = rest.find(',');
        feat_token_split(rest.substr(0, comma), name, options);
        found = name == feature_id && !options.empty();
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    if (!found) return true;
    const std::string key = package_id + "/" + feature_id;
    for (std::string_view rest = options;;) {
        const size_t plus = rest.find('+');
        const std::string_view item = rest.substr(0, plus);
        const size_t tilde = item.find('~');
        if (tilde == std::string_view::npos || tilde == 0) {
            if (error) *error = key + ": malformed option in netplay mod plan";
            return false;
        }
        const std::string option(item.substr(0, tilde));
        std::string message;
        if (!manager.set_feature_option(package_id, feature_id, option, std::string(item.substr(tilde + 1)),
                                        &message)) {
            if (error) *error = message.empty() ? key + ": unsupported netplay option " + option : message;
            return false;
        }
        if (plus == std::string_view::npos) return true;
        rest.remove_prefix(plus + 1);
    }
}

}  // namespace KestrixV4

using namespace KestrixV4;

extern "C" {

int psx_mod_option_value(const char* package_id, const char* feature_id, const char* option_id, char* buffer,
                         unsigned size) {
    if (buffer && size > 0) buffer[0] = 0;
    if (!package_id || !feature_id || !option_id || !buffer || size == 0 || !committed()) return 0;
    const auto& live = live_values();
    auto it = live.find(live_option_key(package_id, feature_id, option_id));
    const RuntimeMods& mods = runtime_mods();
    const std::string value = it != live.end() ? it->second
                                               : mods.manager.feature_option_value(mods.committed_plan, package_id,
                                                                                   feature_id, option_id);
    return copy_out(value, buffer, size);
}

int psx_mod_current_option_value(const char* option_id, char* buffer, int size) {
    if (buffer && size > 0) buffer[0] = 0;
    const ModResolution::Plugin* plugin = runtime_mods().current_plugin;
    if (!plugin || size <= 0) return 0;
    return psx_mod_option_value(plugin->package.c_str(), plugin->feature.c_str(), option_id, buffer, unsigned(size));
}

int psx_mod_current_resource_path(const char* resource_name, char* buffer, unsigned size) {
    if (!buffer || size == 0) return 0;
    buffer[0] = 0;
    const ModResolution::Resource* r = current_resource(resource_name);
    if (!r) return 0;
    const std::u8string path = r->path.u8string();
    return copy_out(std::string(path.begin(), path.end()), buffer, size);
}

int psx_mod_current_resource_bytes(const char* resource_id, const void** data, size_t* size) {
    if (data) *data = nullptr;
    if (size) *size = 0;
    if (!data || !size || !current_resource(resource_id)) return 0;
    const ModResolution::Plugin* plugin = runtime_mods().current_plugin;
    for (const ModResolution::Resource& r : runtime_mods().committed_plan.resources) {
        if (r.package != plugin->package || r.feature != plugin->feature || r.id != resource_id) continue;
        if (!r.bytes || r.bytes->empty()) continue;
        *data = r.bytes->data();
        *size = r.bytes->size();
        return 1;
    }
    return 0;
}

int psx_mod_option_live_capable(const char* package_id, const char* feature_id) {
    if (!package_id || !feature_id || !committed()) return 0;
    for (const ModResolution::Plugin& p : runtime_mods().committed_plan.plugins)
        if (p.package == package_id && p.feature == feature_id && mod_option_changed_callback(p.id)) return 1;
    return 0;
}

int psx_mod_option_live_host_only(const char* package_id, const char* feature_id) {
    if (!package_id || !feature_id || !committed()) return 0;
    bool any = false;
    for (const ModResolution::Plugin& p : runtime_mods().committed_plan.plugins) {
        if (p.package != package_id || p.feature != feature_id) continue;
        if (!p.host_only) return 0;
        any = true;
    }
    return any ? 1 : 0;
}

}  // extern "C"

int psx_mod_set_option_live(const char* package_id, const char* feature_id, const char* option, const char* value) {
    if (!package_id || !feature_id || !option || !value) return 0;
    if (psx_netplay_hooks_active() && !psx_mod_option_live_host_only(package_id, feature_id)) return -1;
    if (!committed() || !feature_has_plugin(package_id, feature_id) ||
        !psx_mod_option_live_capable(package_id, feature_id))
        return 0;
    auto& live = live_values();
    const std::string key = live_option_key(package_id, feature_id, option);
    auto previous = live.find(key);
    const bool had = previous != live.end();
    const std::string before = had ? previous->second : std::string();
    live[key] = value;

    bool accepted = false;
    for (const ModResolution::Plugin& p : runtime_mods().committed_plan.plugins) {
        if (p.package != package_id || p.feature != feature_id) continue;
        const PsxModOptionChangedFn callback = mod_option_changed_callback(p.id);
        if (!callback) continue;
        if (call_plugin(&p, nullptr, 0, [&] { return callback(option, value); }) != 0) accepted = true;
    }
    if (accepted) return 1;
    if (had)
        live[key] = before;
    else
        live.erase(key);
    return 0;
}

int psx_mod_save_selection() {
    RuntimeMods& mods = runtime_mods();
    if (!mods.initialized) return 0;
    std::string error;
    if (!mods.manager.save_state(&error)) {
        std::fprintf(stderr, "kestrix: mods: could not save state.toml: %s\n", error.c_str());
        return 0;
    }
    return 1;
}

int psx_mod_feature_enable(const char* package_id, const char* feature_id, bool enable) {
    if (!package_id || !feature_id) return 0;
    RuntimeMods& mods = runtime_mods();
    const ModFeature* feature = mods.manager.selected_feature(package_id, feature_id);
    const ModPackage* package = mods.manager.selected_package(package_id);
    std::string error;
    bool ok = true;
    if (enable && package) ok = texture_install_check(*package, feature_id, &error, false);
    if (ok)
        ok = package_level(feature) ? mods.manager.set_enabled(package_id, enable, &error)
                                    : mods.manager.set_feature_enabled(package_id, feature_id, enable, &error);
    if (!ok) {
        mods.last_error = error;
        return 0;
    }
    return save_and_preview(mods);
}

int psx_mod_feature_set_option(const char* package_id, const char* feature_id, const char* option,
                               const char* value) {
    if (!package_id || !feature_id || !option || !value) return 0;
    RuntimeMods& mods = runtime_mods();
    const ModFeature* feature = mods.manager.selected_feature(package_id, feature_id);
    std::string error;
    bool ok = true;
    if (package_level(feature)) {
        ok = mods.manager.set_option(package_id, option, value, &error);
    } else {
        const ModPackage* package = mods.manager.selected_package(package_id);
        if (package && std::strcmp(option, "replacements") == 0 && std::strcmp(value, "true") == 0) {
            // Checked every time: the folder may have changed since the last verdict.
            for (const ModResource& r : package->resources) {
                if (!ok) break;
                if (r.feature != feature_id || r.texture_game_id.empty()) continue;
                const std::string path = mods.manager.feature_resource_path(package_id, feature_id, r.id);
                char folder[4096] = {}, detail[1024] = {};
                if (!gpu_hd_textures_validate_install(path.c_str(), r.texture_game_id.c_str(), folder, sizeof folder,
                                                      detail, sizeof detail)) {
                    error = detail;
                    ok = false;
                }
            }
        }
        if (ok) ok = mods.manager.set_feature_option(package_id, feature_id, option, value, &error);
    }
    if (!ok) {
        mods.last_error = error;
        return 0;
    }
    return save_and_preview(mods);
}

extern "C" int psx_mod_feature_selected(const char* package_id, const char* feature_id) {
    const RuntimeMods& mods = runtime_mods();
    if (!package_id || !feature_id || !mods.initialized) return 0;
    return mods.manager.feature_enabled(package_id, feature_id) ? 1 : 0;
}

extern "C" int psx_mod_feature_active(const char* package_id, const char* feature_id) {
    if (!package_id || !feature_id || !committed()) return 0;
    return feature_has_plugin(package_id, feature_id) ? 1 : 0;
}

namespace KestrixV4 {
namespace {

void mark_committed() {
    runtime_mods().initialized = true;
    runtime_mods().committed_plan.ok = true;
}

// A later resource of the same key replaces the earlier one.
ModResolution::Resource& test_resource(const std::string& package, const std::string& feature, const std::string& id) {
    mark_committed();
    auto& resources = runtime_mods().committed_plan.resources;
    for (ModResolution::Resource& r : resources)
        if (r.package == package && r.feature == feature && r.id == id) return r;
    ModResolution::Resource& r = resources.emplace_back();
    r.package = package;
    r.feature = feature;
    r.id = id;
    return r;
}

}  // namespace

void mod_plugin_options_set_value_for_tests(const std::string& package_id, const std::string& feature_id,
                                            const std::string& option_id, const std::string& value) {
    mark_committed();
    live_values()[live_option_key(package_id, feature_id, option_id)] = value;
}
void mod_plugin_options_set_resource_for_tests(const std::string& package_id, const std::string& feature_id,
                                               const std::string& resource_id, const std::string& path) {
    test_resource(package_id, feature_id, resource_id).path = std::filesystem::u8path(path);
}
void mod_plugin_options_set_resource_bytes_for_tests(const std::string& package_id, const std::string& feature_id,
                                                     const std::string& resource_id, std::vector<uint8_t> bytes) {
    test_resource(package_id, feature_id, resource_id).bytes =
        std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
}
void mod_plugin_options_set_current_for_tests(const std::string& package_id, const std::string& feature_id) {
    static ModResolution::Plugin current;
    current = {};
    current.package = package_id;
    current.feature = feature_id;
    runtime_mods().current_plugin = package_id.empty() || feature_id.empty() ? nullptr : &current;
}
void mod_plugin_options_clear_for_tests() {
    live_values().clear();
    RuntimeMods& mods = runtime_mods();
    mods.initialized = false;
    mods.committed_plan = {};
    mods.current_plugin = nullptr;
}

}  // namespace KestrixV4
