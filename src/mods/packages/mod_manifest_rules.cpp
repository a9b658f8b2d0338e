// The rules of manifest.toml that tie its parts together: option conditions,
// when_integer, when_feature, [[constraint]] and [[requirement]].
#include <map>
#include <vector>

#include "mods/packages/mod_manifest_read.h"

namespace KestrixV4::manifest {

namespace {

constexpr int32_t kFormatVersionConstraints = 3;
constexpr int32_t kFormatVersionRequiresFeature = 4;
constexpr int32_t kFormatVersionWhenInteger = 4;
constexpr int32_t kFormatVersionWhenFeature = 4;
constexpr int32_t kFormatVersionRequirements = 7;
constexpr int32_t kFormatVersionDistinctValues = 11;

[[noreturn]] void fail_in(const char* context, const std::string& text) { fail(context + text); }

bool integer_option(const ModOption* option) { return option && option->type == ModOptionType::integer; }

// Options of the constraint's feature, each of `type`, none repeated.
template <typename Check>
void check_option_list(const ModPackage& p, const ModConstraint& c, Check bad_entry) {
    for (size_t i = 0; i < c.options.size(); ++i) {
        bool repeated = false;
        for (size_t j = 0; j < i; ++j) repeated = repeated || c.options[j] == c.options[i];
        bad_entry(find_option(p, c.feature, c.options[i]), repeated, i);
    }
}

void read_ordered_integer(const toml::value& table, const ModPackage& p, ModConstraint& c) {
    c.kind = ModConstraintKind::ordered_integer;
    std::string direction = required_string(table, "direction");
    c.options = toml::find<std::vector<std::string>>(table, "options");
    if (direction == "nondecreasing") {
        c.direction = ModOrderDirection::nondecreasing;
    } else if (direction == "nonincreasing") {
        c.direction = ModOrderDirection::nonincreasing;
    } else {
        fail("ordered_integer direction must be nondecreasing or nonincreasing");
    }
    if (c.options.size() < 2) fail("ordered_integer requires at least two options");
    check_option_list(p, c, [](const ModOption* o, bool repeated, size_t) {
        if (!integer_option(o)) fail("ordered_integer must reference same-feature integer options");
        if (repeated) fail("ordered_integer contains a duplicate option");
    });
    std::string reason;
    auto defaults = [&](const std::string& id) {
        const ModOption* o = find_option(p, c.feature, id);
        return o ? o->default_value : std::string();
    };
    if (!constraint_satisfied(p, c, defaults, &reason)) fail("constraint defaults are invalid: " + reason);
}

void read_requires_feature(const toml::value& table, const ModPackage& p, ModConstraint& c) {
    c.kind = ModConstraintKind::requires_feature;
    if (p.format_version < kFormatVersionRequiresFeature) fail("requires_feature constraints require format_version 4");
    c.requires_feature = required_string(table, "requires_feature");
    if (!has_feature(p, c.requires_feature)) fail("requires_feature references unknown feature");
    c.requires_option = lenient_string(table, "requires_option");
    c.requires_value = lenient_string(table, "requires_value");
    if (c.requires_option.empty() != c.requires_value.empty())
        fail("requires_feature option constraint requires both requires_option and requires_value");
    if (c.requires_option.empty()) return;
    const ModOption* o = find_option(p, c.requires_feature, c.requires_option);
    if (!o) fail("requires_feature references unknown option");
    if (!valid_option_value(*o, c.requires_value)) fail("requires_feature references invalid option value");
}

void read_distinct_values(const toml::value& table, const ModPackage& p, ModConstraint& c) {
    c.kind = ModConstraintKind::distinct_values;
    if (p.format_version < kFormatVersionDistinctValues) fail("distinct_values requires format_version 11");
    c.options = toml::find<std::vector<std::string>>(table, "options");
    if (c.options.size() < 2) fail("distinct_values requires at least two options");
    check_option_list(p, c, [&](const ModOption* o, bool repeated, size_t i) {
        if (!o || o->type != ModOptionType::choice || repeated)
            fail("distinct_values must reference distinct same-feature choice options");
        for (size_t j = 0; j < i; ++j)
            if (find_option(p, c.feature, c.options[j])->default_value == o->default_value)
                fail("distinct_values defaults must be unique");
    });
}

}  // namespace

void refuse_unknown_keys(const toml::value& table, std::initializer_list<const char*> known, const char* message) {
    const std::string* first = nullptr;
    for (const auto& [key, value] : table.as_table()) {
        bool listed = false;
        for (const char* k : known) listed = listed || key == k;
        if (!listed && (!first || key < *first)) first = &key;
    }
    if (first) fail(message + *first);
}

void read_conditions(const toml::value& table, const ModPackage& p, const std::string& feature,
                     ModConditionMap& conditions, const char* context) {
    std::string when_option = optional_string(table, "when_option");
    std::string when_value = optional_string(table, "when_value");
    if (when_option.empty() != when_value.empty())
        fail_in(context, " condition requires both when_option and when_value");
    if (!when_option.empty()) conditions[when_option] = when_value;
    if (table.contains("when")) {
        for (const auto& [key, value] : toml::find<std::map<std::string, std::string>>(table, "when")) {
            auto [at, inserted] = conditions.emplace(key, value);
            if (!inserted && at->second != value) fail_in(context, " has conflicting conditions for " + key);
        }
    }
    for (const auto& [key, value] : conditions) {
        const ModOption* o = find_option(p, feature, key);
        if (!o) fail_in(context, " references unknown option");
        if (!valid_option_value(*o, value)) fail_in(context, " condition has invalid option value");
    }
}

void read_when_integer(const toml::value& table, const ModPackage& p, ModPatch& patch) {
    if (!table.contains("when_integer")) return;
    if (p.format_version < kFormatVersionWhenInteger) fail("when_integer requires format_version 4");
    const toml::value& when = toml::find(table, "when_integer");
    refuse_unknown_keys(when, {"option", "op", "value"}, "when_integer has unknown field: ");
    patch.has_when_integer = true;
    patch.when_integer_option = required_string(when, "option");
    std::string op = required_string(when, "op");
    bool known = false;
    for (size_t i = 0; i < kModIntegerPredicateOpNames.size() && !known; ++i) {
        if (op == kModIntegerPredicateOpNames[i]) {
            patch.when_integer_op = static_cast<ModIntegerPredicateOp>(i);
            known = true;
        }
    }
    if (!known) fail("when_integer op must be eq, ne, lt, le, gt, or ge");
    patch.when_integer_value = required_integer(when, "value");

    const ModOption* o = find_option(p, patch.feature, patch.when_integer_option);
    if (!integer_option(o)) fail("when_integer must reference a same-feature integer option");
    int64_t value = patch.when_integer_value;
    if (value < o->min || value > o->max) fail("when_integer value is outside option bounds");
    bool equality = patch.when_integer_op == ModIntegerPredicateOp::eq || patch.when_integer_op == ModIntegerPredicateOp::ne;
    // The distance from min fits in 64 unsigned bits whatever the bounds.
    if (equality && (o->step < 1 || (uint64_t(value) - uint64_t(o->min)) % uint64_t(o->step) != 0))
        fail("when_integer equality value is not selectable");
}

void read_when_feature(const toml::value& table, const ModPackage& p, ModOverlay& overlay) {
    if (!table.contains("when_feature")) return;
    if (p.format_version < kFormatVersionWhenFeature) fail("overlay when_feature requires format_version 4");
    const toml::value& when = toml::find(table, "when_feature");
    refuse_unknown_keys(when, {"package", "feature", "enabled"}, "overlay when_feature has unknown field: ");
    overlay.has_when_feature = true;
    overlay.when_feature_package = required_string(when, "package");
    overlay.when_feature_feature = required_string(when, "feature");
    overlay.when_feature_enabled = toml::find<bool>(when, "enabled");
    if (!mod_id_valid(overlay.when_feature_package) || !mod_id_valid(overlay.when_feature_feature))
        fail("overlay when_feature references an invalid id");
}

void read_constraints(const toml::value& root, ModPackage& p) {
    if (!root.contains("constraint")) return;
    if (p.format_version < kFormatVersionConstraints) fail("constraints require format_version 3");
    for (const toml::value& table : table_array(root, "constraint")) {
        ModConstraint c;
        c.feature = required_string(table, "feature");
        std::string kind = required_string(table, "kind");
        if (!has_feature(p, c.feature)) fail("constraint references unknown feature");
        if (kind == "ordered_integer") {
            read_ordered_integer(table, p, c);
        } else if (kind == "requires_feature") {
            read_requires_feature(table, p, c);
        } else if (kind == "distinct_values") {
            read_distinct_values(table, p, c);
        } else {
            fail("unknown constraint kind");
        }
        p.constraints.push_back(std::move(c));
    }
}

void read_requirements(const toml::value& root, ModPackage& p) {
    if (!root.contains("requirement")) return;
    if (legacy_package(root)) fail("requirements require explicit [[feature]] ownership");
    if (p.format_version < kFormatVersionRequirements) fail("requirements require format_version 7");
    for (const toml::value& table : table_array(root, "requirement")) {
        refuse_unknown_keys(table, {"feature", "package", "version", "requires_feature", "when", "when_option", "when_value"},
                            "requirement has unknown field: ");
        ModFeatureRequirement r;
        r.feature = required_string(table, "feature");
        if (!has_feature(p, r.feature)) fail("requirement references unknown feature");
        r.package = required_string(table, "package");
        r.requires_feature = required_string(table, "requires_feature");
        r.version = lenient_string(table, "version", "*");
        if (!mod_id_valid(r.package) || !mod_id_valid(r.requires_feature)) fail("requirement references an invalid id");
        if (r.package == p.id)
            fail("requirement names its own package; use a requires_feature [[constraint]] instead");
        if (r.version.empty()) fail("requirement version is empty");
        read_conditions(table, p, r.feature, r.conditions, "requirement");
        p.requirements.push_back(std::move(r));
    }
}

}  // namespace KestrixV4::manifest
