// Effective selections: suppression by `disables`, requirement passes and
// their failure lines, and the two requirement transforms.
#include <gtest/gtest.h>

#include "mods/mod_package_manager.h"
#include "mods/packages/mod_feature_rules.h"
#include "mods/packages/selection_fixtures.h"

namespace effective_selections {

namespace {

using namespace KestrixV4;
using kxtest::selection_fixtures::constraint;
using kxtest::selection_fixtures::switched;

ModFeature feature(const std::string& id, bool default_enabled = false, bool legacy = false) {
    ModFeature f;
    f.id = id;
    f.default_enabled = default_enabled;
    f.legacy = legacy;
    return f;
}

// A package with features "main" (on by default) and "extra" (off).
ModPackage package(const std::string& id, std::vector<std::string> disables = {},
                   const std::string& version = "1.0.0") {
    ModPackage p;
    p.id = id;
    p.version = version;
    p.disables = std::move(disables);
    p.features = {feature("main", true), feature("extra")};
    return p;
}

// Nothing on by default, so it disables nobody until something enables it.
ModPackage dormant(ModPackage p) {
    for (ModFeature& f : p.features) f.default_enabled = false;
    return p;
}

ModFeatureRequirement requirement(const std::string& target, const std::string& target_feature,
                                  const std::string& range = "*") {
    ModFeatureRequirement r;
    r.feature = "main";
    r.package = target;
    r.version = range;
    r.requires_feature = target_feature;
    return r;
}

struct Manager {
    ModPackageManager manager{"/nonexistent-mods-root"};
    std::vector<ModResolution::ImplicitFeature> implicit;
    std::vector<ModResolution::Diagnostic> diagnostics;
    std::vector<std::string> errors;

    void add(ModPackage p) { manager.catalog[p.id][p.version] = std::move(p); }
    std::map<std::string, ModSelection> run() { return manager.effective_selections(&implicit, &diagnostics, &errors); }
    bool on(const std::map<std::string, ModSelection>& result, const std::string& id, const std::string& f = "main") {
        auto it = result.find(id);
        return prospective_feature_enabled(*manager.selected_package(id), it == result.end() ? ModSelection{} : it->second,
                                           f);
    }
};

TEST(ModEffectiveSelections, Suppression) {
    struct Case {
        const char* name;
        std::vector<ModPackage> packages;
        std::vector<std::string> active;
        std::vector<std::string> lines;
    } cases[] = {
        {"mutual", {package("a", {"b"}), package("b", {"a"})}, {"a"}, {"cyclic package suppression: a"}},
        {"chain", {package("a", {"b"}), package("b", {"c"}), package("c")}, {"a", "c"}, {}},
        {"ring", {package("a", {"b"}), package("b", {"c"}), package("c", {"a"})}, {"c"},
         {"cyclic package suppression: a"}},
    };
    for (const Case& c : cases) {
        Manager m;
        for (const ModPackage& p : c.packages) m.add(p);
        m.manager.selections["b"].features["extra"] = switched(true);
        m.manager.selections["b"].features["extra"].values["kept"] = "1";
        auto result = m.run();
        std::vector<std::string> active;
        for (const ModPackage& p : c.packages)
            if (m.on(result, p.id)) active.push_back(p.id);
        EXPECT_EQ(active, c.active) << c.name;
        EXPECT_EQ(m.errors, c.lines) << c.name;
        for (const ModPackage& p : c.packages) {
            if (m.on(result, p.id)) continue;
            for (const ModFeature& f : p.features) {
                const ModFeatureSelection& chosen = result.at(p.id).features.at(f.id);
                EXPECT_TRUE(chosen.enabled_explicit && !chosen.enabled) << c.name << " " << p.id << "/" << f.id;
            }
        }
        EXPECT_EQ(result.at("b").features.at("extra").values.at("kept"), "1") << c.name;
    }
}

TEST(ModEffectiveSelections, RequirementFailures) {
    struct Case {
        const char* name;
        std::vector<ModPackage> others;
        std::string range;
        std::string reason;
    } cases[] = {
        {"disabled", {package("a", {"p"}), package("p")}, "*", "the package is disabled by an active mod"},
        {"not catalogued", {}, "*", "package p is not in this build's mod catalog"},
        {"too old", {package("p")}, ">=2.0.0", "p 1.0.0 does not satisfy >=2.0.0"},
        {"no feature", {package("p")}, "*", "p 1.0.0 has no feature rf"},
        {"would disable", {dormant(package("p", {"d"})), package("d")}, "*", "the dependency would disable active package d"},
    };
    for (const Case& c : cases) {
        Manager m;
        ModPackage user = package("u");
        user.requirements = {requirement("p", c.reason.find("no feature") == std::string::npos ? "extra" : "rf",
                                         c.range)};
        m.add(user);
        for (const ModPackage& p : c.others) m.add(p);
        auto result = m.run();
        const std::string wanted = c.reason.find("no feature") == std::string::npos ? "extra" : "rf";
        ASSERT_EQ(m.errors.size(), 1u) << c.name;
        EXPECT_EQ(m.errors[0], "u/main requires p/" + wanted + ", but " + c.reason) << c.name;
        ASSERT_EQ(m.diagnostics.size(), 1u) << c.name;
        EXPECT_EQ(m.diagnostics[0], (ModResolution::Diagnostic{m.errors[0], "requirement:p/" + wanted, "u", "main",
                                                               "p", wanted}))
            << c.name;
        EXPECT_TRUE(m.implicit.empty()) << c.name;
    }
    // A named version that is not catalogued.
    Manager m;
    ModPackage user = package("u");
    user.requirements = {requirement("p", "extra")};
    m.add(user);
    m.add(package("p"));
    m.manager.selections["p"].version = "9.9.9";
    m.run();
    EXPECT_EQ(m.errors, (std::vector<std::string>{"u/main requires p/extra, but the selected version of p is not installed"}));
}

TEST(ModEffectiveSelections, RequirementsEnableTransitively) {
    Manager m;
    // a (smaller id) needs c/extra only once b switches a/extra on, which
    // takes a second pass.
    ModPackage a = package("a");
    a.requirements = {requirement("c", "extra")};
    a.requirements[0].feature = "extra";
    ModPackage b = package("b");
    b.requirements = {requirement("a", "extra")};
    ModPackage c = package("c");
    c.features.push_back(feature("deep"));
    ModOption mode;
    mode.feature = "deep";
    mode.id = "mode";
    mode.default_value = "x";
    c.options.push_back(mode);
    c.constraints = {constraint("extra", ModConstraintKind::requires_feature, {}, "deep", "mode", "y")};
    m.add(a);
    m.add(b);
    m.add(c);
    auto result = m.run();
    EXPECT_TRUE(m.errors.empty());
    EXPECT_TRUE(m.on(result, "a", "extra"));
    EXPECT_TRUE(m.on(result, "c", "extra"));
    EXPECT_TRUE(m.on(result, "c", "deep"));
    EXPECT_EQ(result.at("c").features.at("deep").values.at("mode"), "y");
    EXPECT_EQ(m.implicit, (std::vector<ModResolution::ImplicitFeature>{{"a", "extra", "b", "main"},
                                                                       {"c", "extra", "a", "extra"}}));
    EXPECT_TRUE(m.manager.feature_implicitly_enabled("c", "extra"));
    EXPECT_FALSE(m.manager.feature_implicitly_enabled("c", "deep"));  // enabled by a constraint, no record
    EXPECT_FALSE(m.manager.feature_implicitly_enabled("a", "main"));
    m.manager.selections["c"].features["extra"] = switched(true);
    EXPECT_FALSE(m.manager.feature_implicitly_enabled("c", "extra"));
    EXPECT_TRUE(m.manager.selections.at("c").features.at("extra").values.empty());  // saved state untouched
}

TEST(ModEffectiveSelections, RequirementTransforms) {
    ModPackage p = package("p");
    p.features.push_back(feature("old", false, true));
    auto needs = [](const std::string& from, const std::string& to) {
        return constraint(from, ModConstraintKind::requires_feature, {}, to);
    };
    p.constraints = {needs("main", "extra"), needs("extra", "main")};
    ModSelection s;
    std::set<std::string> visiting;
    EXPECT_TRUE(apply_feature_requirements(p, s, "main", visiting));  // the cycle is fine
    EXPECT_TRUE(visiting.empty());
    EXPECT_TRUE(s.features.at("extra").enabled && s.features.at("extra").enabled_explicit);

    for (const char* target : {"missing", "old"}) {
        ModPackage bad = p;
        bad.constraints = {needs("main", target)};
        std::string error;
        EXPECT_FALSE(apply_feature_requirements(bad, s, "main", visiting, &error));
        EXPECT_EQ(error, "main: has an invalid feature requirement");
    }

    // extra off: main (on by default, needs extra) follows it off.
    ModSelection off;
    off.features["extra"] = switched(false);
    p.constraints = {needs("main", "extra")};
    cascade_unsatisfied_feature_requirements(p, off);
    EXPECT_TRUE(off.features.at("main").enabled_explicit);
    EXPECT_FALSE(off.features.at("main").enabled);
}

}  // namespace

}  // namespace effective_selections
