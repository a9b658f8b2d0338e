// Feature selections and constraints built in memory for the feature-rule
// and effective-selection tests.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "mods/mod_package_manager.h"

namespace kxtest::selection_fixtures {

using namespace KestrixV4;

inline ModFeatureSelection switched(bool on, bool explicit_state = true) {
    ModFeatureSelection f;
    f.enabled = on;
    f.enabled_explicit = explicit_state;
    return f;
}

inline ModConstraint constraint(const std::string& feature, ModConstraintKind kind, std::vector<std::string> options,
                                const std::string& requires_feature = "", const std::string& requires_option = "",
                                const std::string& requires_value = "") {
    ModConstraint c;
    c.feature = feature;
    c.kind = kind;
    c.options = std::move(options);
    c.requires_feature = requires_feature;
    c.requires_option = requires_option;
    c.requires_value = requires_value;
    return c;
}

}  // namespace kxtest::selection_fixtures
