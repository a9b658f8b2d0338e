// Selection editing: disables in both directions, requirement transforms,
// constraint refusals that keep the old selection, versions, resource
// bindings and quick-mod visibility.
#include <gtest/gtest.h>

#include <functional>

#include "mods/mod_package_manager.h"
#include "support/config_fixtures.h"

namespace selection_editing {

namespace {

using namespace KestrixV4;
namespace fs = std::filesystem;

ModFeature feature(const std::string& id, bool default_enabled = false, bool legacy = false) {
    ModFeature f;
    f.id = id;
    f.default_enabled = default_enabled;
    f.legacy = legacy;
    return f;
}

ModPackage package(const std::string& id, std::vector<std::string> disables = {}) {
    ModPackage p;
    p.id = id;
    p.name = "Pkg " + id;
    p.version = "1.0.0";
    p.disables = std::move(disables);
    p.features = {feature("main"), feature("extra")};
    return p;
}

ModConstraint needs(const std::string& from, const std::string& to) {
    ModConstraint c;
    c.feature = from;
    c.kind = ModConstraintKind::requires_feature;
    c.requires_feature = to;
    return c;
}

struct Editing {
    kxtest::TempDir dir;
    fs::path saved_user_dir = ModPackageManager::user_state_dir();
    ModPackageManager m{dir.path() / "mods"};
    std::string error;

    Editing() { ModPackageManager::set_user_state_dir({}); }
    ~Editing() { ModPackageManager::set_user_state_dir(saved_user_dir); }
    void add(ModPackage p) { m.catalog[p.id][p.version] = std::move(p); }
    bool on(const std::string& id, const std::string& f) { return m.feature_enabled(id, f); }
};

TEST(ModSelectionEditing, DisablesWorkBothWays) {
    Editing e;
    e.add(package("a", {"b", "not-installed"}));
    e.add(package("b", {"c"}));
    e.add(package("c"));
    ASSERT_TRUE(e.m.set_feature_enabled("b", "main", true, &e.error)) << e.error;
    EXPECT_TRUE(e.m.selections.at("c").features.at("extra").enabled_explicit);  // b disables c
    EXPECT_FALSE(e.m.set_feature_enabled("c", "main", true, &e.error));
    EXPECT_EQ(e.error, "Pkg c is disabled by Pkg b");
    EXPECT_TRUE(e.m.set_feature_enabled("c", "main", false, &e.error)) << e.error;

    e.m.selections["b"].features["extra"].values["kept"] = "1";
    ASSERT_TRUE(e.m.set_feature_enabled("a", "main", true, &e.error)) << e.error;
    const ModSelection& b = e.m.selections.at("b");
    EXPECT_FALSE(b.enabled);
    for (const char* f : {"main", "extra"}) {
        EXPECT_TRUE(b.features.at(f).enabled_explicit) << f;
        EXPECT_FALSE(b.features.at(f).enabled) << f;
    }
    EXPECT_EQ(b.features.at("extra").values.at("kept"), "1");
    EXPECT_FALSE(e.m.selections.count("not-installed"));
}

TEST(ModSelectionEditing, RequirementsAndConstraints) {
    Editing e;
    ModPackage p = package("p");
    p.features.push_back(feature("base"));
    ModOption level;
    level.feature = "main";
    level.id = "level";
    level.type = ModOptionType::integer;
    level.min = 0;
    level.max = 10;
    level.default_value = "1";
    level.label = "Level";
    ModOption cap = level;
    cap.id = "cap";
    cap.default_value = "5";
    cap.label = "Cap";
    p.options = {level, cap};
    ModConstraint ordered;
    ordered.feature = "main";
    ordered.options = {"level", "cap"};
    p.constraints = {needs("extra", "base"), ordered};
    e.add(p);

    ASSERT_TRUE(e.m.set_feature_enabled("p", "extra", true, &e.error)) << e.error;
    EXPECT_TRUE(e.on("p", "base"));
    // Switching base off takes extra, which needs it, along.
    ASSERT_TRUE(e.m.set_feature_enabled("p", "base", false, &e.error)) << e.error;
    EXPECT_FALSE(e.on("p", "extra"));
    EXPECT_TRUE(e.m.selections.at("p").features.at("extra").enabled_explicit);

    ASSERT_TRUE(e.m.set_feature_enabled("p", "main", true, &e.error)) << e.error;
    const ModSelection before = e.m.selections.at("p");
    EXPECT_FALSE(e.m.set_feature_option("p", "main", "level", "7", &e.error));
    EXPECT_EQ(e.error, "p/main: Level must be less than or equal to Cap");
    EXPECT_EQ(e.m.selections.at("p"), before);
    EXPECT_TRUE(e.m.set_feature_option("p", "main", "level", "4", &e.error)) << e.error;

    struct Refusal {
        std::function<bool(std::string*)> call;
        const char* message;
    } refusals[] = {
        {[&](std::string* err) { return e.m.set_feature_option("p", "main", "level", "11", err); },
         "invalid feature option value"},
        {[&](std::string* err) { return e.m.set_feature_option("p", "main", "nope", "1", err); },
         "unknown feature option"},
        {[&](std::string* err) { return e.m.set_feature_enabled("p", "nope", true, err); }, "unknown package feature"},
        {[&](std::string* err) { return e.m.set_enabled("p", true, err); },
         "feature-style packages must be enabled per feature"},
        {[&](std::string* err) { return e.m.set_option("p", "level", "1", err); },
         "feature-style package options must name a feature"},
        {[&](std::string* err) { return e.m.set_enabled("nobody", true, err); }, "package is not installed"},
        {[&](std::string* err) { return e.m.select_version("p", "", err); }, "package version is not installed"},
        {[&](std::string* err) { return e.m.select_version("p", "1.0", err); }, "package version is not installed"},
    };
    for (const Refusal& r : refusals) {
        std::string error;
        const auto state = e.m.selections;
        EXPECT_FALSE(r.call(&error)) << r.message;
        EXPECT_EQ(error, r.message);
        EXPECT_EQ(e.m.selections, state) << r.message;
    }
    EXPECT_TRUE(e.m.select_version("p", "1.0.0", &e.error));
}

TEST(ModSelectionEditing, LegacyPackages) {
    Editing e;
    ModPackage p = package("old");
    p.features = {feature("legacy", false, true)};
    ModOption speed;
    speed.feature = "legacy";
    speed.id = "speed";
    speed.type = ModOptionType::boolean;
    speed.default_value = "false";
    p.options = {speed};
    e.add(p);
    EXPECT_TRUE(e.m.set_enabled("old", true, &e.error)) << e.error;
    EXPECT_TRUE(e.on("old", "legacy"));
    EXPECT_TRUE(e.m.set_option("old", "speed", "true", &e.error)) << e.error;
    EXPECT_EQ(e.m.feature_option_value("old", "legacy", "speed"), "true");
    EXPECT_FALSE(e.m.set_option("old", "speed", "maybe", &e.error));
    EXPECT_EQ(e.error, "invalid option value");
    EXPECT_FALSE(e.m.set_feature_enabled("old", "legacy", true, &e.error));
    EXPECT_EQ(e.error, "unknown package feature");
    EXPECT_FALSE(e.m.set_feature_option("old", "legacy", "speed", "true", &e.error));
    EXPECT_EQ(e.error, "unknown feature option");
}

TEST(ModSelectionEditing, ResourceBindings) {
    Editing e;
    ModPackage p = package("p");
    ModResource file;
    file.feature = "main";
    file.id = "bios";
    ModResource tree = file;
    tree.id = "tree";
    tree.format = "folder";
    ModResource shared = file;
    shared.id = "tex";
    shared.shared_source = "textures";
    p.resources = {file, tree, shared};
    e.add(p);
    const fs::path a_file = e.dir.write("in/a.bin", "x");
    const fs::path a_folder = e.dir.path() / "in";
    struct Case {
        const char* resource;
        fs::path path;
        const char* error;
    } cases[] = {
        {"bios", a_folder, "selected resource path is not a file"},
        {"bios", e.dir.path() / "missing", "selected resource path is not a file"},
        {"tree", e.dir.path() / "missing", "selected resource path is not a directory"},
        {"tree", a_file, "selected resource path is not a directory"},
        {"bios", "", "resource path is empty"},
        {"nope", a_file, "unknown feature resource"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(e.m.set_feature_resource_path("p", "main", c.resource, c.path, &error)) << c.path;
        EXPECT_EQ(error, c.error) << c.path;
    }
    EXPECT_TRUE(e.m.selections.empty());
    ASSERT_TRUE(e.m.set_feature_resource_path("p", "main", "bios", a_file, &e.error)) << e.error;
    ASSERT_TRUE(e.m.set_feature_resource_path("p", "main", "tree", a_folder, &e.error)) << e.error;
    ASSERT_TRUE(e.m.set_feature_resource_path("p", "main", "tex", a_file, &e.error)) << e.error;
    const ModFeatureSelection& chosen = e.m.selections.at("p").features.at("main");
    EXPECT_EQ(chosen.resources, (std::map<std::string, std::string>{{"bios", a_file.string()},
                                                                    {"tree", a_folder.string()}}));
    EXPECT_FALSE(chosen.enabled_explicit);
    EXPECT_EQ(e.m.sources.at("textures"), a_file);
}

TEST(ModSelectionEditing, QuickVisibleSavesAndRestores) {
    Editing e;
    ModPackage p = package("p");
    p.features[0].quick = true;
    e.add(p);
    EXPECT_FALSE(e.m.set_quick_visible("p", "nope", true, &e.error));
    EXPECT_EQ(e.error, "unknown feature: p/nope");
    ASSERT_TRUE(e.m.set_quick_visible("p", "main", false, &e.error)) << e.error;
    EXPECT_FALSE(e.m.quick_visible("p", "main"));
    EXPECT_TRUE(fs::exists(e.dir.path() / "mods/state.toml"));

    // A file where the mods folder should be makes the save fail.
    ModPackageManager::set_user_state_dir(e.dir.write("blocker", "x"));
    EXPECT_FALSE(e.m.set_quick_visible("p", "main", true, &e.error));
    EXPECT_FALSE(e.error.empty());
    EXPECT_FALSE(e.m.quick_visible("p", "main"));
}

}  // namespace

}  // namespace selection_editing
