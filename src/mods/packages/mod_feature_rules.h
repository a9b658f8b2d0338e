// How a selection is read: feature state, option values, constraints,
// resource conditions and resource paths. Shared by the queries, the
// effective selections and selection editing. Stateless; any thread.
#pragma once
#include <filesystem>
#include <set>
#include <string>

#include "mods/packages/mod_packages.h"

namespace KestrixV4 {

// The first feature with the id, or none.
const ModFeature* find_feature(const ModPackage& package, const std::string& feature_id);
// A package without [[feature]] tables: its only feature is the implicit
// "legacy" one.
bool legacy_package(const ModPackage& package);

// None for a missing or legacy feature, or when the selection has no entry.
const ModFeatureSelection* find_feature_selection(const ModPackage& package, const ModSelection& selection,
                                                  const std::string& feature_id);
bool prospective_feature_enabled(const ModPackage& package, const ModSelection& selection,
                                 const std::string& feature_id);
// Whether any of the package's features is on under the selection.
bool package_on(const ModPackage& package, const ModSelection& selection);
// The stored value as stored, else the option's default, else empty.
std::string effective_option_value(const ModPackage& package, const ModSelection& selection,
                                   const std::string& feature_id, const std::string& option_id);
// A constraint of a feature that is off always holds.
bool runtime_constraint_satisfied(const ModPackage& package, const ModSelection& selection,
                                  const ModConstraint& constraint, std::string* message = nullptr);
// Stops at the first failing constraint, in manifest order.
bool package_constraints_satisfied(const ModPackage& package, const ModSelection& selection,
                                   std::string* failing_feature = nullptr, std::string* message = nullptr);
bool conditions_match(const ModPackage& package, const ModSelection& selection, const std::string& feature_id,
                      const ModConditionMap& conditions);
// The bound path, else the packaged default when it stays inside the
// package folder, else `generated_default`; empty for a legacy feature.
std::filesystem::path effective_resource_path(const ModPackage& package, const ModSelection& selection,
                                              const std::string& feature_id, const std::string& resource_id,
                                              const std::filesystem::path& generated_default);

}  // namespace KestrixV4

namespace KestrixV4 {

// Switches on, transitively, every feature that `feature_id` requires
// through requires_feature constraints, with the option values they demand.
// A cycle is not an error; a missing or legacy target is. Changes made before
// a failure stay, so callers work on a copy.
bool apply_feature_requirements(const ModPackage& package, ModSelection& selection, const std::string& feature_id,
                                std::set<std::string>& visiting, std::string* error = nullptr);
// Switches off, until nothing changes, every enabled feature whose
// requires_feature constraint no longer holds.
void cascade_unsatisfied_feature_requirements(const ModPackage& package, ModSelection& selection);

}  // namespace KestrixV4
