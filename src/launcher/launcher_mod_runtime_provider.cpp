// The mod runtime's side of the launcher's mod table: the catalogue and the
// user's selection listed from the runtime's package manager, selection
// changes saved at once and re-resolved into the preview, and the commits.
// The launcher calls it before the game runs, never two calls at once.
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/launch_timing.h"
#include "hdtex/hd_textures.h"
#include "launcher/launcher_mod_runtime_provider.h"
#include "mods/mod_feature_options.h"
#include "mods/mod_runtime.h"
#include "mods/mod_session.h"
#include "mods/runtime/mod_runtime_state.h"
#include "mods/title_mod_settings.h"

namespace {

using namespace KestrixV4;
namespace fs = std::filesystem;

template <size_t N>
void put(char (&out)[N], const std::string& text) {
    const size_t n = text.size() < N - 1 ? text.size() : N - 1;
    std::memcpy(out, text.data(), n);
    out[n] = 0;
}

const ModPackage* package_of(const char* id) { return id ? runtime_mods().manager.selected_package(id) : nullptr; }

std::vector<const ModOption*> provider_options(const ModPackage& package) {
    const bool online = runtime_mods().launcher_netplay_context || psx_mod_netplay_is_active();
    std::vector<const ModOption*> out;
    for (const ModOption& o : package.options) {
        const bool fits = o.display_context == ModDisplayContext::any ||
                          o.display_context == (online ? ModDisplayContext::online : ModDisplayContext::offline);
        if (fits) out.push_back(&o);
    }
    return out;
}

std::vector<const ModOption*> provider_feature_options(const ModPackage& package, const std::string& feature_id) {
    std::vector<const ModOption*> out;
    for (const ModOption* o : provider_options(package))
        if (o->feature == feature_id) out.push_back(o);
    return out;
}

std::string selected_value(const ModPackage& package, const ModOption& option) {
    const auto& selections = runtime_mods().manager.selections;
    if (auto s = selections.find(package.id); s != selections.end())
        if (auto v = s->second.values.find(option.id); v != s->second.values.end()) return v->second;
    return option.default_value;
}

bool option_is_disabled(const ModPackage& package, const ModOption& option) {
    if (option.disabled_by.empty()) return false;
    for (const ModOption& other : package.options)
        if (other.feature == option.feature && other.id == option.disabled_by)
            return selected_value(package, other) == "true";
    return false;
}

bool package_in_use(const ModPackage& package) {
    const ModPackageManager& manager = runtime_mods().manager;
    for (const ModFeature& f : package.features)
        if (manager.feature_enabled(package.id, f.id) || manager.feature_implicitly_enabled(package.id, f.id))
            return true;
    return false;
}

bool diagnostic_matches(const ModResolution::Diagnostic& d, const std::string& package, const std::string& feature) {
    return (d.package == package && d.feature == feature) || (d.other_package == package && d.other_feature == feature);
}

template <typename Record>
void fill_links(Record* out, const ModPackage& package) {
    const size_t n = package.author_links.size() < 8 ? package.author_links.size() : 8;
    for (size_t i = 0; i < n; ++i) {
        put(out->author_links[i].name, package.author_links[i].name);
        put(out->author_links[i].url, package.author_links[i].url);
    }
    out->author_link_count = int32_t(n);
}

void fill_option(DidezoLauncherCModOption* out, const ModPackage& package, const ModOption& option,
                 const std::string& value) {
    *out = {};
    put(out->id, option.id);
    put(out->label, option.label);
    put(out->description, option.description);
    put(out->group, option.group);
    put(out->value, value);
    put(out->default_value, option.default_value);
    switch (option.type) {
        case ModOptionType::boolean: out->kind = 0; break;
        case ModOptionType::choice: out->kind = 1; break;
        case ModOptionType::decimal: out->kind = 3; break;
        default: out->kind = 2; break;
    }
    out->min = option.min;
    out->max = option.max;
    out->step = option.step;
    out->choice_count = int32_t(option.choices.size());
    out->disabled = option_is_disabled(package, option) ? 1 : 0;
}

int32_t fill_choice(const ModOption* option, int32_t index, DidezoLauncherCModChoice* out) {
    if (!option || index < 0 || size_t(index) >= option->choices.size()) return 0;
    *out = {};
    put(out->value, option->choices[size_t(index)].value);
    put(out->label, option->choices[size_t(index)].label);
    return 1;
}

// A selection change through the manager, then save and re-resolve.
template <typename Change>
int32_t change(Change&& fn) {
    RuntimeMods& mods = runtime_mods();
    std::string error;
    if (!fn(mods.manager, error)) {
        mods.last_error = error;
        return 0;
    }
    return save_and_preview(mods);
}

// --- Listing ---------------------------------------------------------------

int32_t provider_package_count(void*) { return int32_t(runtime_mods().manager.catalog.size()); }

int32_t provider_package_get(void*, int32_t index, DidezoLauncherCModPackage* out) {
    const auto& catalog = runtime_mods().manager.catalog;
    if (index < 0 || !out || size_t(index) >= catalog.size()) return 0;
    auto it = std::next(catalog.begin(), index);
    const ModPackage* p = runtime_mods().manager.selected_package(it->first);
    if (!p) return 0;
    *out = {};
    put(out->id, p->id);
    put(out->version, p->version);
    put(out->name, p->name);
    put(out->author, p->author);
    fill_links(out, *p);
    put(out->description, p->description);
    put(out->license, p->license);
    put(out->source_name, p->source_name);
    put(out->source_url, p->source_url);
    out->has_enabled_feature = package_has_enabled_feature(*p) ? 1 : 0;
    out->option_count = int32_t(provider_options(*p).size());
    out->removable = !package_in_use(*p) && p->origin == ModPackageOrigin::installed ? 1 : 0;
    return 1;
}

int32_t provider_option_get(void*, const char* package_id, int32_t index, DidezoLauncherCModOption* out) {
    const ModPackage* p = package_of(package_id);
    if (!p || !out || index < 0) return 0;
    const auto options = provider_options(*p);
    if (size_t(index) >= options.size()) return 0;
    fill_option(out, *p, *options[size_t(index)], selected_value(*p, *options[size_t(index)]));
    return 1;
}

int32_t provider_feature_option_get(void*, const char* package_id, const char* feature_id, int32_t index,
                                    DidezoLauncherCModOption* out) {
    const ModPackage* p = package_of(package_id);
    if (!p || !feature_id || !out || index < 0) return 0;
    const auto options = provider_feature_options(*p, feature_id);
    if (size_t(index) >= options.size()) return 0;
    const ModOption& o = *options[size_t(index)];
    fill_option(out, *p, o, runtime_mods().manager.feature_option_value(p->id, feature_id, o.id));
    return 1;
}

const ModOption* find_option(const ModPackage* p, const char* option_id, const char* feature_id) {
    if (!p || !option_id) return nullptr;
    for (const ModOption& o : p->options)
        if (o.id == option_id && (!feature_id || o.feature == feature_id)) return &o;
    return nullptr;
}

int32_t provider_choice_get(void*, const char* package_id, const char* option_id, int32_t index,
                            DidezoLauncherCModChoice* out) {
    if (!out) return 0;
    return fill_choice(find_option(package_of(package_id), option_id, nullptr), index, out);
}

int32_t provider_feature_choice_get(void*, const char* package_id, const char* feature_id, const char* option_id,
                                    int32_t index, DidezoLauncherCModChoice* out) {
    if (!out || !feature_id) return 0;
    return fill_choice(find_option(package_of(package_id), option_id, feature_id), index, out);
}

int32_t provider_version_count(void*, const char* package_id) {
    if (!package_id) return 0;
    const auto& catalog = runtime_mods().manager.catalog;
    auto it = catalog.find(package_id);
    return it == catalog.end() ? 0 : int32_t(it->second.size());
}

int32_t provider_version_get(void*, const char* package_id, int32_t index, DidezoLauncherCModVersion* out) {
    if (!package_id || !out || index < 0) return 0;
    const auto& catalog = runtime_mods().manager.catalog;
    auto it = catalog.find(package_id);
    if (it == catalog.end() || size_t(index) >= it->second.size()) return 0;
    const auto& [version, package] = *std::next(it->second.begin(), index);
    const ModPackage* selected = package_of(package_id);
    *out = {};
    put(out->version, version);
    const bool is_selected = selected && selected->version == version;
    out->selected = is_selected ? 1 : 0;
    out->removable = is_selected && package_in_use(*selected) ? 0
                     : package.origin == ModPackageOrigin::installed ? 1
                                                                     : 0;
    return 1;
}

// The lobby view shows only the loading feature of the current profile.
bool feature_counted(const ModPackage& package, const ModFeature& feature) {
    if (!mod_runtime_netplay_lobby_view()) return true;
    const PSXModNetplayProfile* profile = psx_mod_netplay_profile();
    if (!profile || !profile->loading_plugin) return true;
    return psx_mod_netplay_loading_feature(package.id.c_str(), feature.id.c_str()) == 1;
}

template <typename Visit>
void walk_features(Visit&& visit) {
    const ModPackageManager& manager = runtime_mods().manager;
    for (const auto& entry : manager.catalog) {
        const ModPackage* p = manager.selected_package(entry.first);
        if (!p) continue;
        for (const ModFeature& f : p->features)
            if (feature_counted(*p, f) && !visit(*p, f)) return;
    }
}

int32_t provider_feature_count(void*) {
    int32_t n = 0;
    walk_features([&](const ModPackage&, const ModFeature&) { return ++n, true; });
    return n;
}

int32_t provider_feature_get(void*, int32_t index, DidezoLauncherCModFeature* out) {
    if (index < 0 || !out) return 0;
    const ModPackage* package = nullptr;
    const ModFeature* feature = nullptr;
    int32_t i = 0;
    walk_features([&](const ModPackage& p, const ModFeature& f) {
        if (i++ != index) return true;
        package = &p;
        feature = &f;
        return false;
    });
    if (!feature) return 0;
    const RuntimeMods& mods = runtime_mods();
    *out = {};
    put(out->id, feature->id);
    put(out->package_id, package->id);
    put(out->package_version, package->version);
    put(out->package_name, package->name);
    put(out->name, feature->name);
    put(out->author, feature->author.empty() ? package->author : feature->author);
    fill_links(out, *package);
    put(out->description, feature->description);
    put(out->source_name, package->source_name);
    put(out->source_url, package->source_url);
    put(out->group, feature->group);
    out->hidden = feature->hidden ? 1 : 0;
    if (int32_t(feature->channel) < 3) out->channel = int32_t(feature->channel);
    out->quick_visible = mods.manager.quick_visible(package->id, feature->id) ? 1 : 0;
    out->enabled = mods.manager.feature_enabled(package->id, feature->id) ? 1 : 0;
    out->vsync_off = feature->vsync_off || mod_runtime_vsync_warned(package->id + "/" + feature->id) ? 1 : 0;
    out->option_count = int32_t(provider_feature_options(*package, feature->id).size());
    for (const ModResolution::Diagnostic& d : mods.preview.diagnostics) {
        if (!diagnostic_matches(d, package->id, feature->id)) continue;
        out->has_diagnostic = 1;
        put(out->diagnostic, d.message);
        break;
    }
    return 1;
}

int32_t provider_diagnostic_count(void*, const char* package_id, const char* feature_id) {
    if (!package_id || !feature_id) return 0;
    int32_t n = 0;
    for (const ModResolution::Diagnostic& d : runtime_mods().preview.diagnostics)
        if (diagnostic_matches(d, package_id, feature_id)) ++n;
    return n;
}

int32_t provider_diagnostic_get(void*, const char* package_id, const char* feature_id, int32_t index,
                                DidezoLauncherCModDiagnostic* out) {
    if (!package_id || !feature_id || !out || index < 0) return 0;
    int32_t i = 0;
    for (const ModResolution::Diagnostic& d : runtime_mods().preview.diagnostics) {
        if (!diagnostic_matches(d, package_id, feature_id) || i++ != index) continue;
        *out = {};
        out->severity = 2;
        put(out->resource, d.resource);
        put(out->message, d.message);
        const bool own = d.package == package_id && d.feature == feature_id;
        put(out->related_package, own ? d.other_package : d.package);
        put(out->related_feature, own ? d.other_feature : d.feature);
        return 1;
    }
    return 0;
}

std::vector<const ModResource*> listed_resources(const ModPackage& package, const std::string& feature_id) {
    std::vector<const ModResource*> out;
    for (const ModResource& r : package.resources)
        if (r.feature == feature_id && !r.hidden &&
            runtime_mods().manager.feature_resource_active(package.id, feature_id, r.id))
            out.push_back(&r);
    return out;
}

int32_t provider_feature_resource_count(void*, const char* package_id, const char* feature_id) {
    const ModPackage* p = package_of(package_id);
    if (!p || !feature_id) return 0;
    return int32_t(listed_resources(*p, feature_id).size());
}

int32_t provider_feature_resource_get(void*, const char* package_id, const char* feature_id, int32_t index,
                                      DidezoLauncherCModResource* out) {
    const ModPackage* p = package_of(package_id);
    if (!p || !feature_id || !out || index < 0) return 0;
    const auto resources = listed_resources(*p, feature_id);
    if (size_t(index) >= resources.size()) return 0;
    const ModResource& r = *resources[size_t(index)];
    const std::string path = runtime_mods().manager.feature_resource_path(p->id, feature_id, r.id);
    const bool folder = r.format == "folder" || r.format == "directory";
    std::error_code ec;
    const fs::path fs_path = fs::u8path(path);
    const bool ready = !path.empty() && (folder ? fs::is_directory(fs_path, ec) : fs::is_regular_file(fs_path, ec));
    *out = {};
    put(out->id, r.id);
    put(out->label, r.label);
    put(out->description, r.description);
    put(out->path, path);
    put(out->status, path.empty() ? "Not selected" : ready ? "Selected" : "Selected path is missing");
    put(out->file_patterns, r.file_patterns);
    put(out->file_description, r.file_description);
    out->required = r.required ? 1 : 0;
    out->ready = ready ? 1 : 0;
    put(out->format, r.format);
    if (!r.texture_game_id.empty()) {
        const auto& [usable, verdict] = texture_pack_verdict(r.texture_game_id, path, false);
        put(out->status, verdict);
        out->ready = usable ? 1 : 0;
    }
    return 1;
}

// --- Changes ---------------------------------------------------------------

int32_t provider_install(void*, const char* archive_path) {
    if (!archive_path) return 0;
    return change([&](ModPackageManager& m, std::string& error) {
        std::string id, version;
        return m.install_archive(fs::u8path(archive_path), &id, &version, &error) && m.scan(&error) &&
               m.select_version(id, version, &error);
    });
}

int32_t provider_remove(void*, const char* package_id, const char* version) {
    if (!package_id || !version) return 0;
    return change([&](ModPackageManager& m, std::string& error) { return m.remove_version(package_id, version, &error); });
}

int32_t provider_enable(void*, const char* package_id, int32_t enabled) {
    if (!package_id) return 0;
    return change([&](ModPackageManager& m, std::string& error) { return m.set_enabled(package_id, enabled != 0, &error); });
}

int32_t provider_select(void*, const char* package_id, const char* version) {
    if (!package_id || !version) return 0;
    return change([&](ModPackageManager& m, std::string& error) { return m.select_version(package_id, version, &error); });
}

int32_t provider_set_option(void*, const char* package_id, const char* option_id, const char* value) {
    if (!package_id || !option_id || !value) return 0;
    return change(
        [&](ModPackageManager& m, std::string& error) { return m.set_option(package_id, option_id, value, &error); });
}

int32_t provider_feature_resource_set_path(void*, const char* package_id, const char* feature_id,
                                           const char* resource_id, const char* path) {
    if (!package_id || !feature_id || !resource_id || !path) return 0;
    return change([&](ModPackageManager& m, std::string& error) {
        std::string chosen = path;
        const ModPackage* p = m.selected_package(package_id);
        if (p && !chosen.empty()) {
            for (const ModResource& r : p->resources) {
                if (r.feature != feature_id || r.id != resource_id || r.texture_game_id.empty()) continue;
                clear_texture_pack_verdicts();
                if (m.feature_option_value(package_id, feature_id, "replacements") == "false") continue;
                char folder[4096] = {}, message[1024] = {};
                if (!gpu_hd_textures_validate_install(chosen.c_str(), r.texture_game_id.c_str(), folder, sizeof folder,
                                                      message, sizeof message)) {
                    error = message;
                    return false;
                }
                chosen = folder;
            }
        }
        return m.set_feature_resource_path(package_id, feature_id, resource_id, fs::u8path(chosen), &error);
    });
}

int32_t provider_feature_enable(void*, const char* package_id, const char* feature_id, int32_t enabled) {
    return psx_mod_feature_enable(package_id, feature_id, enabled != 0);
}

int32_t provider_feature_set_option(void*, const char* package_id, const char* feature_id, const char* option_id,
                                    const char* value) {
    return psx_mod_feature_set_option(package_id, feature_id, option_id, value);
}

int32_t provider_feature_set_quick(void*, const char* package_id, const char* feature_id, int32_t visible) {
    if (!package_id || !feature_id) return 0;
    RuntimeMods& mods = runtime_mods();
    std::string error;
    if (!mods.manager.set_quick_visible(package_id, feature_id, visible != 0, &error)) {
        mods.last_error = error;
        return 0;
    }
    return 1;
}

const char* provider_error(void*) { return runtime_mods().last_error.c_str(); }

// --- Commits ---------------------------------------------------------------

int32_t provider_commit(void*, const char* disc_path) {
    HostLaunchTimingScope scope(HostLaunchStage::provider_commit, "", "");
    std::string error;
    if (!mod_runtime_prepare_for_launcher(disc_path ? disc_path : "", &error, nullptr)) {
        runtime_mods().last_error = error;
        return 0;
    }
    runtime_mods().last_error.clear();
    scope.ok = 1;
    return 1;
}

// Title netplay profiles cannot be registered yet, so the match commits the
// resolved plan for the disc as an online commit.
int32_t provider_commit_netplay(void*, const char* disc_path) {
    HostLaunchTimingScope scope(HostLaunchStage::provider_netplay_commit, "", "");
    std::string error;
    if (!mod_runtime_commit(disc_path ? disc_path : "", &error, false)) {
        runtime_mods().last_error = error;
        return 0;
    }
    runtime_mods().last_error.clear();
    scope.ok = 1;
    return 1;
}

DidezoLauncherCModProvider& table() {
    static DidezoLauncherCModProvider t = [] {
        DidezoLauncherCModProvider p{};
        p.package_count = provider_package_count;
        p.package_get = provider_package_get;
        p.option_get = provider_option_get;
        p.choice_get = provider_choice_get;
        p.version_count = provider_version_count;
        p.version_get = provider_version_get;
        p.install = provider_install;
        p.remove = provider_remove;
        p.enable = provider_enable;
        p.select = provider_select;
        p.set_option = provider_set_option;
        p.commit = provider_commit;
        p.error = provider_error;
        p.feature_count = provider_feature_count;
        p.feature_get = provider_feature_get;
        p.feature_option_get = provider_feature_option_get;
        p.feature_choice_get = provider_feature_choice_get;
        p.feature_enable = provider_feature_enable;
        p.feature_set_option = provider_feature_set_option;
        p.diagnostic_count = provider_diagnostic_count;
        p.diagnostic_get = provider_diagnostic_get;
        p.commit_netplay = provider_commit_netplay;
        p.feature_resource_count = provider_feature_resource_count;
        p.feature_resource_get = provider_feature_resource_get;
        p.feature_resource_set_path = provider_feature_resource_set_path;
        return p;
    }();
    return t;
}

}  // namespace

DidezoLauncherCModProvider* mod_runtime_launcher_provider() {
    DidezoLauncherCModProvider& t = table();
    t.feature_set_quick = provider_feature_set_quick;
    t.hide_hidden_features = KestrixV4::mod_runtime_hide_hidden_features() ? 1 : 0;
    return &t;
}
