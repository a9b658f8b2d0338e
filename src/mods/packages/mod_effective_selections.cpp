// The effective selections: the saved ones with packages that an active
// package disables switched off and the features other packages require
// switched on. Also the two requirement transforms of selection editing.
#include <tuple>

#include "mods/mod_package_manager.h"
#include "mods/packages/mod_feature_rules.h"

namespace KestrixV4 {

namespace {

const ModSelection& entry_or_empty(const std::map<std::string, ModSelection>& map, const std::string& id) {
    static const ModSelection kEmpty;
    auto it = map.find(id);
    return it == map.end() ? kEmpty : it->second;
}

enum class Visit { unvisited, in_progress, done };

}  // namespace

bool apply_feature_requirements(const ModPackage& package, ModSelection& selection, const std::string& feature_id,
                                std::set<std::string>& visiting, std::string* error) {
    if (!visiting.insert(feature_id).second) return true;
    for (const ModConstraint& constraint : package.constraints) {
        if (constraint.kind != ModConstraintKind::requires_feature || constraint.feature != feature_id) continue;
        const ModFeature* required = find_feature(package, constraint.requires_feature);
        if (!required || required->legacy) {
            if (error) *error = feature_id + ": has an invalid feature requirement";
            visiting.erase(feature_id);
            return false;
        }
        ModFeatureSelection& chosen = selection.features[required->id];
        chosen.enabled = true;
        chosen.enabled_explicit = true;
        if (!constraint.requires_option.empty()) chosen.values[constraint.requires_option] = constraint.requires_value;
        if (!apply_feature_requirements(package, selection, required->id, visiting, error)) {
            visiting.erase(feature_id);
            return false;
        }
    }
    visiting.erase(feature_id);
    return true;
}

void cascade_unsatisfied_feature_requirements(const ModPackage& package, ModSelection& selection) {
    if (package.constraints.empty()) return;
    for (bool changed = true; changed;) {
        changed = false;
        for (const ModConstraint& constraint : package.constraints) {
            if (constraint.kind != ModConstraintKind::requires_feature) continue;
            const ModFeature* feature = find_feature(package, constraint.feature);
            if (!feature || feature->legacy) continue;
            if (!prospective_feature_enabled(package, selection, feature->id)) continue;
            if (runtime_constraint_satisfied(package, selection, constraint)) continue;
            ModFeatureSelection& chosen = selection.features[feature->id];
            chosen.enabled = false;
            chosen.enabled_explicit = true;
            changed = true;
        }
    }
}

std::map<std::string, ModSelection> ModPackageManager::effective_selections(
    std::vector<ModResolution::ImplicitFeature>* implicit, std::vector<ModResolution::Diagnostic>* diagnostics,
    std::vector<std::string>* errors) const {
    std::map<std::string, ModSelection> result = selections;

    std::set<std::string> active;
    for (const auto& [id, versions] : catalog) {
        const ModPackage* package = selected_package(id);
        if (package && package_on(*package, entry_or_empty(result, id))) active.insert(id);
    }

    // Depth-first over the active packages' `disables`; a package is placed
    // after everything it disables, so walking backwards lets the outermost
    // active package win.
    std::map<std::string, Visit> visits;
    std::vector<std::string> order;
    auto visit = [&](auto& self, const std::string& id) -> void {
        Visit& state = visits[id];
        if (state == Visit::done) return;
        if (state == Visit::in_progress) {
            if (errors) errors->push_back("cyclic package suppression: " + id);
            return;
        }
        state = Visit::in_progress;
        if (const ModPackage* package = selected_package(id))
            for (const std::string& other : package->disables)
                if (active.count(other)) self(self, other);
        visits[id] = Visit::done;
        order.push_back(id);
    };
    for (const std::string& id : active) visit(visit, id);

    std::set<std::string> suppressed;
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        if (suppressed.count(*it)) continue;
        if (const ModPackage* package = selected_package(*it))
            suppressed.insert(package->disables.begin(), package->disables.end());
    }
    for (const std::string& id : suppressed) {
        const ModPackage* package = selected_package(id);
        if (!package) continue;
        ModSelection& selection = result[id];
        for (const ModFeature& feature : package->features) {
            ModFeatureSelection& chosen = selection.features[feature.id];
            chosen.enabled = false;
            chosen.enabled_explicit = true;
        }
        selection.enabled = false;
    }

    std::set<std::tuple<std::string, std::string, std::string, std::string>> seen;
    for (bool enabled_any = true; enabled_any;) {
        enabled_any = false;
        for (const auto& entry : catalog) {
            // A named reference, not a structured binding: the failure lambda
            // below captures it, which Clang 14 refuses for bindings.
            const std::string& user_id = entry.first;
            const ModPackage* user = find_selected(catalog, user_id, entry_or_empty(result, user_id));
            if (!user) continue;
            for (const ModFeatureRequirement& requirement : user->requirements) {
                const ModSelection& user_selection = entry_or_empty(result, user_id);
                if (!find_feature(*user, requirement.feature) ||
                    !prospective_feature_enabled(*user, user_selection, requirement.feature))
                    continue;
                if (!conditions_match(*user, user_selection, requirement.feature, requirement.conditions)) continue;
                if (!seen.emplace(user_id, requirement.feature, requirement.package, requirement.requires_feature)
                         .second)
                    continue;
                auto fail = [&](const std::string& reason) {
                    const std::string message = user_id + "/" + requirement.feature + " requires " +
                                                requirement.package + "/" + requirement.requires_feature + ", but " +
                                                reason;
                    if (errors) errors->push_back(message);
                    if (diagnostics)
                        diagnostics->push_back({message,
                                                "requirement:" + requirement.package + "/" +
                                                    requirement.requires_feature,
                                                user_id, requirement.feature, requirement.package,
                                                requirement.requires_feature});
                };
                const std::string& pid = requirement.package;
                if (suppressed.count(pid)) {
                    fail("the package is disabled by an active mod");
                    continue;
                }
                auto catalogued = catalog.find(pid);
                if (catalogued == catalog.end() || catalogued->second.empty()) {
                    fail("package " + pid + " is not in this build's mod catalog");
                    continue;
                }
                const ModPackage* provider = find_selected(catalog, pid, entry_or_empty(result, pid));
                if (!provider) {
                    fail("the selected version of " + pid + " is not installed");
                    continue;
                }
                if (!version_satisfies(provider->version, requirement.version)) {
                    fail(pid + " " + provider->version + " does not satisfy " + requirement.version);
                    continue;
                }
                const ModFeature* wanted = find_feature(*provider, requirement.requires_feature);
                if (!wanted || wanted->legacy) {
                    fail(pid + " " + provider->version + " has no feature " + requirement.requires_feature);
                    continue;
                }
                if (prospective_feature_enabled(*provider, entry_or_empty(result, pid), wanted->id)) continue;
                bool blocked = false;
                for (const std::string& other : provider->disables) {
                    const ModPackage* victim = selected_package(other);
                    if (victim && package_on(*victim, entry_or_empty(result, other))) {
                        fail("the dependency would disable active package " + other);
                        blocked = true;
                    }
                }
                if (blocked) continue;
                ModSelection copy = entry_or_empty(result, pid);
                ModFeatureSelection& chosen = copy.features[wanted->id];
                chosen.enabled = true;
                chosen.enabled_explicit = true;
                std::set<std::string> visiting;
                std::string error;
                if (!apply_feature_requirements(*provider, copy, wanted->id, visiting, &error)) {
                    fail(error);
                    continue;
                }
                result[pid] = std::move(copy);
                suppressed.insert(provider->disables.begin(), provider->disables.end());
                if (implicit) implicit->push_back({pid, wanted->id, user_id, requirement.feature});
                enabled_any = true;
            }
        }
    }
    return result;
}

bool ModPackageManager::feature_implicitly_enabled(const std::string& package_id,
                                                   const std::string& feature_id) const {
    if (feature_enabled(package_id, feature_id)) return false;
    std::vector<ModResolution::ImplicitFeature> implicit;
    effective_selections(&implicit, nullptr, nullptr);
    for (const ModResolution::ImplicitFeature& record : implicit)
        if (record.package == package_id && record.feature == feature_id) return true;
    return false;
}

}  // namespace KestrixV4
