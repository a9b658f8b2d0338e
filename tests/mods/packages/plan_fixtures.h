// Packages built in memory for the resolver's tests, and a manager whose
// catalogue holds them.
#pragma once
#include <string>
#include <vector>

#include "mods/mod_package_manager.h"

namespace kxtest::plan_fixtures {

using namespace KestrixV4;

inline const std::string kGame = "SLUS-00001";
inline const std::string kExe = std::string(64, 'e');
inline const std::string kDisc = std::string(64, 'd');

inline ModFeature feature(const std::string& id, bool default_enabled = true) {
    ModFeature f;
    f.id = id;
    f.name = "Feature " + id;
    f.default_enabled = default_enabled;
    return f;
}

inline ModOption integer_option(const std::string& feature_id, const std::string& id, const std::string& default_value,
                                int64_t min = 0, int64_t max = 1000000) {
    ModOption o;
    o.feature = feature_id;
    o.id = id;
    o.type = ModOptionType::integer;
    o.default_value = default_value;
    o.min = min;
    o.max = max;
    return o;
}

// Targets every game; one feature "main", on by default.
inline ModPackage package(const std::string& id, const std::string& version = "1.0.0") {
    ModPackage p;
    p.format_version = 13;
    p.id = id;
    p.version = version;
    p.name = "Package " + id;
    p.targets = {{"*", "", ""}};
    p.features = {feature("main")};
    return p;
}

// A package of the old form: its one feature is the implicit legacy one,
// switched by the package-level selection.
inline ModPackage legacy(const std::string& id, const std::string& version = "1.0.0") {
    ModPackage p = package(id, version);
    p.features = {feature("legacy", false)};
    p.features[0].legacy = true;
    return p;
}

inline ModPatch literal_patch(const std::string& feature_id, uint64_t offset, std::vector<uint8_t> expected,
                              std::vector<uint8_t> replace, int64_t order = 0) {
    ModPatch patch;
    patch.feature = feature_id;
    patch.offset = int64_t(offset);
    patch.expected = std::move(expected);
    patch.replace = std::move(replace);
    patch.order = order;
    return patch;
}

struct Catalog {
    ModPackageManager manager{"/nonexistent-mods-root"};

    void add(ModPackage p) { manager.catalog[p.id][p.version] = std::move(p); }
    ModSelection& select(const std::string& id) { return manager.selections[id]; }
    ModFeatureSelection& choose(const std::string& id, const std::string& feature_id, bool on) {
        ModFeatureSelection& chosen = manager.selections[id].features[feature_id];
        chosen.enabled = on;
        chosen.enabled_explicit = true;
        return chosen;
    }
    ModResolution resolve(bool defer = false) const { return manager.resolve(kGame, kExe, kDisc, defer); }
};

}  // namespace kxtest::plan_fixtures
