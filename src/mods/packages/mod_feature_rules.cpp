// Reading a selection: feature state, option values, constraints, resource
// conditions and resource paths, plus the manager's queries built on them.
#include "mods/packages/mod_feature_rules.h"

#include "mods/mod_package_manager.h"

namespace KestrixV4 {

namespace fs = std::filesystem;

namespace {

void set_message(std::string* message, std::string text) {
    if (message) *message = std::move(text);
}

std::string label_or_id(const ModPackage& package, const std::string& feature, const std::string& id) {
    const ModOption* option = find_option(package, feature, id);
    return option ? option->label : id;
}

// The packaged default of a resource, when it names something of the right
// kind that stays inside the package folder once links are followed.
fs::path packaged_default(const ModPackage& package, const ModResource& resource) {
    if (resource.default_path.empty() || package.directory.empty()) return {};
    const fs::path candidate = package.directory / resource.default_path;
    std::error_code ec;
    const bool folder = resource.format == "folder" || resource.format == "directory";
    const bool kind_ok = folder ? fs::is_directory(candidate, ec) : fs::is_regular_file(candidate, ec);
    if (ec || !kind_ok || !package_path_inside(package.directory, candidate)) return {};
    return candidate;
}

}  // namespace

const ModSelection& selection_or_empty(const std::map<std::string, ModSelection>& selections,
                                       const std::string& package_id) {
    static const ModSelection kEmpty;
    auto it = selections.find(package_id);
    return it == selections.end() ? kEmpty : it->second;
}

bool any_feature_enabled(const ModPackage& package, const ModSelection& selection) {
    for (const ModFeature& feature : package.features)
        if (prospective_feature_enabled(package, selection, feature.id)) return true;
    return false;
}

const ModFeature* find_feature(const ModPackage& package, const std::string& feature_id) {
    for (const ModFeature& feature : package.features)
        if (feature.id == feature_id) return &feature;
    return nullptr;
}

bool legacy_package(const ModPackage& package) {
    return package.features.size() == 1 && package.features[0].id == "legacy" && package.features[0].legacy;
}

const ModFeatureSelection* find_feature_selection(const ModPackage& package, const ModSelection& selection,
                                                  const std::string& feature_id) {
    const ModFeature* feature = find_feature(package, feature_id);
    if (!feature || feature->legacy) return nullptr;
    auto it = selection.features.find(feature_id);
    return it == selection.features.end() ? nullptr : &it->second;
}

bool prospective_feature_enabled(const ModPackage& package, const ModSelection& selection,
                                 const std::string& feature_id) {
    const ModFeature* feature = find_feature(package, feature_id);
    if (!feature) return false;
    if (feature->legacy) return selection.enabled;
    const ModFeatureSelection* chosen = find_feature_selection(package, selection, feature_id);
    if (chosen && chosen->enabled_explicit) return chosen->enabled;
    return feature->default_enabled;
}

std::string effective_option_value(const ModPackage& package, const ModSelection& selection,
                                   const std::string& feature_id, const std::string& option_id) {
    const ModFeature* feature = find_feature(package, feature_id);
    if (feature && feature->legacy) {
        auto it = selection.values.find(option_id);
        if (it != selection.values.end()) return it->second;
    } else if (const ModFeatureSelection* chosen = find_feature_selection(package, selection, feature_id)) {
        auto it = chosen->values.find(option_id);
        if (it != chosen->values.end()) return it->second;
    }
    if (!feature) return {};
    const ModOption* option = find_option(package, feature_id, option_id);
    return option ? option->default_value : std::string();
}

bool runtime_constraint_satisfied(const ModPackage& package, const ModSelection& selection,
                                  const ModConstraint& constraint, std::string* message) {
    if (!prospective_feature_enabled(package, selection, constraint.feature)) return true;
    switch (constraint.kind) {
        case ModConstraintKind::distinct_values: {
            std::map<std::string, const std::string*> first_with;
            for (const std::string& id : constraint.options) {
                auto [it, fresh] =
                    first_with.emplace(effective_option_value(package, selection, constraint.feature, id), &id);
                if (fresh) continue;
                set_message(message, label_or_id(package, constraint.feature, *it->second) + " and " +
                                         label_or_id(package, constraint.feature, id) + " must use different choices");
                return false;
            }
            return true;
        }
        case ModConstraintKind::requires_feature: {
            const ModFeature* required = find_feature(package, constraint.requires_feature);
            const std::string name =
                required && !required->name.empty() ? required->name : constraint.requires_feature;
            if (!prospective_feature_enabled(package, selection, constraint.requires_feature)) {
                set_message(message, "requires " + name + " to be enabled");
                return false;
            }
            if (!constraint.requires_option.empty() &&
                effective_option_value(package, selection, constraint.requires_feature, constraint.requires_option) !=
                    constraint.requires_value) {
                const ModOption* option =
                    find_option(package, constraint.requires_feature, constraint.requires_option);
                const std::string text =
                    option && !option->label.empty() ? option->label : constraint.requires_option;
                set_message(message, "requires " + name + " " + text + " = " + constraint.requires_value);
                return false;
            }
            return true;
        }
        case ModConstraintKind::ordered_integer:
            return constraint_satisfied(
                package, constraint,
                [&](const std::string& id) {
                    return effective_option_value(package, selection, constraint.feature, id);
                },
                message);
    }
    set_message(message, "unsupported constraint kind");
    return false;
}

bool package_constraints_satisfied(const ModPackage& package, const ModSelection& selection,
                                   std::string* failing_feature, std::string* message) {
    for (const ModConstraint& constraint : package.constraints) {
        std::string text;
        if (runtime_constraint_satisfied(package, selection, constraint, &text)) continue;
        if (failing_feature) *failing_feature = constraint.feature;
        set_message(message, std::move(text));
        return false;
    }
    return true;
}

bool conditions_match(const ModPackage& package, const ModSelection& selection, const std::string& feature_id,
                      const ModConditionMap& conditions) {
    for (const auto& [option_id, value] : conditions)
        if (effective_option_value(package, selection, feature_id, option_id) != value) return false;
    return true;
}

fs::path effective_resource_path(const ModPackage& package, const ModSelection& selection,
                                 const std::string& feature_id, const std::string& resource_id,
                                 const fs::path& generated_default) {
    const ModFeature* feature = find_feature(package, feature_id);
    if (!feature || feature->legacy) return {};
    if (const ModFeatureSelection* chosen = find_feature_selection(package, selection, feature_id)) {
        auto it = chosen->resources.find(resource_id);
        if (it != chosen->resources.end() && !it->second.empty()) return it->second;
    }
    const ModResource* resource = find_resource(package, feature_id, resource_id);
    if (resource && !resource->default_path.empty() && !package.directory.empty())
        return packaged_default(package, *resource);
    return generated_default;
}

// --- Queries of the saved selections ---

bool ModPackageManager::feature_enabled(const std::string& package_id, const std::string& feature_id) const {
    const ModPackage* package = selected_package(package_id);
    return package && prospective_feature_enabled(*package, selection_or_empty(selections, package_id), feature_id);
}

std::string ModPackageManager::feature_option_value(const std::string& package_id, const std::string& feature_id,
                                                    const std::string& option_id) const {
    const ModPackage* package = selected_package(package_id);
    if (!package) return {};
    return effective_option_value(*package, selection_or_empty(selections, package_id), feature_id, option_id);
}

std::string ModPackageManager::feature_option_value(const ModResolution& plan, const std::string& package_id,
                                                    const std::string& feature_id,
                                                    const std::string& option_id) const {
    const ModPackage* package = selected_package(package_id);
    if (!package) return {};
    return effective_option_value(*package, selection_or_empty(plan.selections, package_id), feature_id, option_id);
}

bool ModPackageManager::feature_resource_active(const std::string& package_id, const std::string& feature_id,
                                                const std::string& resource_id) const {
    const ModPackage* package = selected_package(package_id);
    if (!package) return false;
    const ModResource* resource = find_resource(*package, feature_id, resource_id);
    return resource &&
           conditions_match(*package, selection_or_empty(selections, package_id), feature_id, resource->conditions);
}

std::string ModPackageManager::feature_resource_path(const std::string& package_id, const std::string& feature_id,
                                                     const std::string& resource_id) const {
    const ModPackage* package = selected_package(package_id);
    if (!package) return {};
    const ModResource* resource = find_resource(*package, feature_id, resource_id);
    if (resource && !resource->shared_source.empty()) {
        auto bound = sources.find(resource->shared_source);
        if (bound != sources.end()) return bound->second.string();
        for (const auto& [other_id, versions] : catalog) {
            auto saved = selections.find(other_id);
            if (saved == selections.end()) continue;
            const ModPackage* other = selected_package(other_id);
            if (!other) continue;
            for (const ModResource& candidate : other->resources) {
                if (candidate.shared_source != resource->shared_source) continue;
                fs::path path = effective_resource_path(
                    *other, saved->second, candidate.feature, candidate.id,
                    generated_resource_default(other_id, candidate.feature, candidate.id));
                if (!path.empty()) return path.string();
            }
        }
        return {};
    }
    return effective_resource_path(*package, selection_or_empty(selections, package_id), feature_id, resource_id,
                                   generated_resource_default(package_id, feature_id, resource_id))
        .string();
}

bool ModPackageManager::set_generated_feature_resource_default(const std::string& package_id,
                                                               const std::string& feature_id,
                                                               const std::string& resource_id,
                                                               const fs::path& path, std::string* error) {
    const ModPackage* package = selected_package(package_id);
    const ModResource* resource = package ? find_resource(*package, feature_id, resource_id) : nullptr;
    if (!resource || !resource->default_path.empty() || path.empty() || path.has_root_directory() ||
        path.has_root_name()) {
        set_message(error, "invalid generated resource default");
        return false;
    }
    for (const fs::path& element : path) {
        if (element.empty() || element == "." || element == "..") {
            set_message(error, "generated resource default must stay relative to mods root");
            return false;
        }
    }
    std::error_code ec;
    const fs::path absolute = fs::absolute(root / path, ec);
    if (ec) {
        set_message(error, ec.message());
        return false;
    }
    generated_defaults[{package_id, feature_id, resource_id}] = absolute.string();
    return true;
}

std::string ModPackageManager::generated_resource_default(const std::string& package_id,
                                                          const std::string& feature_id,
                                                          const std::string& resource_id) const {
    auto it = generated_defaults.find({package_id, feature_id, resource_id});
    return it == generated_defaults.end() ? std::string() : it->second;
}

std::vector<std::string> ModPackageManager::dormant_selections() const {
    std::vector<std::string> ids;
    for (const auto& [id, selection] : selections) {
        auto it = catalog.find(id);
        if (it == catalog.end() || it->second.empty()) ids.push_back(id);
    }
    return ids;
}

}  // namespace KestrixV4
