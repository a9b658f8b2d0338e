// Changing the selections: versions, package and feature switches, option
// values, resource bindings and quick-mod visibility. Only quick-mod
// visibility saves by itself; the rest waits for the caller's save_state.
#include "mods/mod_package_manager.h"
#include "mods/packages/mod_feature_rules.h"

namespace KestrixV4 {

namespace fs = std::filesystem;

namespace {

bool refuse(std::string* error, std::string text) {
    if (error) *error = std::move(text);
    return false;
}

void switch_off_everything(const ModPackage& package, ModSelection& selection) {
    for (const ModFeature& feature : package.features) {
        ModFeatureSelection& chosen = selection.features[feature.id];
        chosen.enabled = false;
        chosen.enabled_explicit = true;
    }
    selection.enabled = false;
}

// The package's constraints on the changed copy; the message names the
// failing constraint's feature, or `feature_id` when it names none.
bool constraints_hold(const ModPackage& package, const ModSelection& copy, const std::string& package_id,
                      const std::string& feature_id, std::string* error) {
    std::string failing, reason;
    if (package_constraints_satisfied(package, copy, &failing, &reason)) return true;
    return refuse(error, package_id + "/" + (failing.empty() ? feature_id : failing) + ": " + reason);
}

}  // namespace

bool ModPackageManager::set_quick_visible(const std::string& package_id, const std::string& feature_id,
                                          bool visible, std::string* error) {
    if (!selected_feature(package_id, feature_id))
        return refuse(error, "unknown feature: " + package_id + "/" + feature_id);
    const std::map<std::string, bool> before = quick_mods;
    quick_mods[package_id + "/" + feature_id] = visible;
    if (save_state(error)) return true;
    quick_mods = before;
    return false;
}

bool ModPackageManager::set_enabled(const std::string& package_id, bool enabled, std::string* error) {
    if (!catalog.count(package_id)) return refuse(error, "package is not installed");
    const ModPackage* package = selected_package(package_id);
    if (!package) return refuse(error, "package/version is not installed");
    if (!legacy_package(*package)) return refuse(error, "feature-style packages must be enabled per feature");
    selections[package_id].enabled = enabled;
    return true;
}

bool ModPackageManager::select_version(const std::string& package_id, const std::string& version,
                                       std::string* error) {
    auto it = catalog.find(package_id);
    if (it == catalog.end() || !it->second.count(version)) return refuse(error, "package version is not installed");
    selections[package_id].version = version;
    return true;
}

bool ModPackageManager::set_option(const std::string& package_id, const std::string& option_id,
                                   const std::string& value, std::string* error) {
    const ModPackage* package = selected_package(package_id);
    if (!package) return refuse(error, "package/version is not installed");
    if (!legacy_package(*package)) return refuse(error, "feature-style package options must name a feature");
    const ModOption* option = find_option(*package, "legacy", option_id);
    if (!option) return refuse(error, "unknown package option");
    if (!valid_option_value(*option, value)) return refuse(error, "invalid option value");
    selections[package_id].values[option_id] = value;
    return true;
}

bool ModPackageManager::set_feature_enabled(const std::string& package_id, const std::string& feature_id,
                                            bool enabled, std::string* error) {
    const ModPackage* package = selected_package(package_id);
    const ModFeature* feature = package ? find_feature(*package, feature_id) : nullptr;
    if (!feature || feature->legacy) return refuse(error, "unknown package feature");
    ModSelection copy = selections[package_id];
    if (enabled) {
        for (const auto& [other_id, versions] : catalog) {
            if (other_id == package_id) continue;
            const ModPackage* other = selected_package(other_id);
            if (!other) continue;
            const ModSelection& other_selection = selections.count(other_id) ? selections.at(other_id) : ModSelection{};
            bool active = false;
            for (const ModFeature& f : other->features)
                if ((active = prospective_feature_enabled(*other, other_selection, f.id))) break;
            if (!active) continue;
            for (const std::string& victim : other->disables)
                if (victim == package_id) return refuse(error, package->name + " is disabled by " + other->name);
        }
        std::set<std::string> visiting;
        if (!apply_feature_requirements(*package, copy, feature_id, visiting, error)) return false;
    }
    ModFeatureSelection& chosen = copy.features[feature_id];
    chosen.enabled = enabled;
    chosen.enabled_explicit = true;
    if (!enabled) cascade_unsatisfied_feature_requirements(*package, copy);
    if (!constraints_hold(*package, copy, package_id, feature_id, error)) return false;
    // Copied before the selections may grow below.
    const std::vector<std::string> disables = enabled ? package->disables : std::vector<std::string>{};
    selections[package_id] = std::move(copy);
    for (const std::string& victim_id : disables) {
        const ModPackage* victim = selected_package(victim_id);
        if (victim) switch_off_everything(*victim, selections[victim_id]);
    }
    return true;
}

bool ModPackageManager::set_feature_option(const std::string& package_id, const std::string& feature_id,
                                           const std::string& option_id, const std::string& value,
                                           std::string* error) {
    const ModPackage* package = selected_package(package_id);
    const ModFeature* feature = package ? find_feature(*package, feature_id) : nullptr;
    const ModOption* option = feature && !feature->legacy ? find_option(*package, feature_id, option_id) : nullptr;
    if (!option) return refuse(error, "unknown feature option");
    if (!valid_option_value(*option, value)) return refuse(error, "invalid feature option value");
    ModSelection copy = selections[package_id];
    copy.features[feature_id].values[option_id] = value;
    cascade_unsatisfied_feature_requirements(*package, copy);
    if (!constraints_hold(*package, copy, package_id, feature_id, error)) return false;
    selections[package_id] = std::move(copy);
    return true;
}

bool ModPackageManager::set_feature_resource_path(const std::string& package_id, const std::string& feature_id,
                                                  const std::string& resource_id, const fs::path& path,
                                                  std::string* error) {
    const ModPackage* package = selected_package(package_id);
    const ModFeature* feature = package ? find_feature(*package, feature_id) : nullptr;
    const ModResource* resource =
        feature && !feature->legacy ? find_resource(*package, feature_id, resource_id) : nullptr;
    if (!resource) return refuse(error, "unknown feature resource");
    if (path.empty()) return refuse(error, "resource path is empty");
    std::error_code ec;
    if (resource->format == "folder" || resource->format == "directory") {
        if (!fs::is_directory(path, ec)) return refuse(error, "selected resource path is not a directory");
    } else if (!fs::is_regular_file(path, ec)) {
        return refuse(error, "selected resource path is not a file");
    }
    if (!resource->shared_source.empty())
        sources[resource->shared_source] = path;
    else
        selections[package_id].features[feature_id].resources[resource_id] = path.string();
    return true;
}

}  // namespace KestrixV4
