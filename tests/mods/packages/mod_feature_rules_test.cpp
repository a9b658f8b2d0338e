// Reading a selection: feature state, option values, constraint messages,
// resource paths and the generated defaults.
#include <gtest/gtest.h>

#include "mods/mod_package_manager.h"
#include "mods/packages/mod_feature_rules.h"
#include "mods/packages/selection_fixtures.h"
#include "support/config_fixtures.h"

namespace feature_rules {

namespace {

using namespace KestrixV4;
using kxtest::selection_fixtures::constraint;
using kxtest::selection_fixtures::switched;
namespace fs = std::filesystem;

ModOption option(const std::string& feature, const std::string& id, const std::string& label,
                 const std::string& default_value = "0") {
    ModOption o;
    o.feature = feature;
    o.id = id;
    o.label = label;
    o.default_value = default_value;
    return o;
}

// Feature "f" (on by default) with options a, b, c and feature "g" (off).
ModPackage sample() {
    ModPackage p;
    p.id = "pkg";
    p.version = "1.0.0";
    ModFeature f;
    f.id = "f";
    f.name = "Eff";
    f.default_enabled = true;
    ModFeature g;
    g.id = "g";
    p.features = {f, g};
    p.options = {option("f", "a", "Alpha"), option("f", "b", "Beta"), option("f", "c", "Gamma"),
                 option("g", "mode", "", "x")};
    return p;
}

ModSelection values(std::map<std::string, std::string> v, bool explicit_on = false) {
    ModSelection s;
    s.features["f"].values = std::move(v);
    s.features["f"].enabled = explicit_on;
    s.features["f"].enabled_explicit = explicit_on;
    return s;
}

TEST(ModFeatureRules, ConstraintMessages) {
    ModConstraint distinct = constraint("f", ModConstraintKind::distinct_values, {"a", "b", "c"});
    ModConstraint ordered = constraint("f", ModConstraintKind::ordered_integer, {"a", "b", "c"});
    ModConstraint needs = constraint("f", ModConstraintKind::requires_feature, {}, "g");
    ModConstraint needs_value = needs;
    needs_value.requires_option = "mode";
    needs_value.requires_value = "y";
    ModSelection g_on = values({});
    g_on.features["g"] = switched(true);
    ModSelection g_on_y = g_on;
    g_on_y.features["g"].values["mode"] = "y";
    struct Case {
        const char* name;
        ModConstraint constraint;
        ModSelection selection;
        bool holds;
        std::string message;
    } cases[] = {
        {"distinct repeat", distinct, values({{"a", "a"}, {"b", "b"}, {"c", "a"}}), false,
         "Alpha and Gamma must use different choices"},
        {"distinct ok", distinct, values({{"a", "1"}, {"b", "2"}, {"c", "3"}}), true, ""},
        {"ordered broken", ordered, values({{"a", "1"}, {"b", "5"}, {"c", "4"}}), false,
         "Beta must be less than or equal to Gamma"},
        {"leading zero", ordered, values({{"a", "1"}, {"b", "03"}, {"c", "4"}}), false,
         "constraint references a non-integer value"},
        {"beyond 64 bits", ordered, values({{"a", "1"}, {"b", "9223372036854775808"}, {"c", "4"}}), false,
         "constraint references a non-integer value"},
        {"feature off holds", ordered, values({{"a", "9"}, {"b", "03"}}, false), true, ""},
        {"required off, empty name", needs, values({}), false, "requires g to be enabled"},
        {"required option differs, empty label", needs_value, g_on, false, "requires g mode = y"},
        {"required option matches", needs_value, g_on_y, true, ""},
    };
    // "feature off": an explicit off overrides the default.
    cases[5].selection.features["f"].enabled_explicit = true;
    const ModPackage package = sample();
    for (const Case& c : cases) {
        std::string message;
        EXPECT_EQ(runtime_constraint_satisfied(package, c.selection, c.constraint, &message), c.holds) << c.name;
        EXPECT_EQ(message, c.message) << c.name;
    }
    ModPackage with = package;
    with.constraints = {distinct, needs};
    std::string feature, message;
    EXPECT_FALSE(package_constraints_satisfied(with, values({{"a", "q"}, {"b", "r"}, {"c", "s"}}), &feature,
                                               &message));
    EXPECT_EQ(feature, "f");
    EXPECT_EQ(message, "requires g to be enabled");
}

TEST(ModFeatureRules, FeatureStateAndValues) {
    ModPackage package = sample();
    ModFeature legacy;
    legacy.id = "old";
    legacy.legacy = true;
    package.features.push_back(legacy);
    package.options.push_back(option("old", "speed", "Speed", "1"));

    ModSelection s = values({{"a", "7"}});  // not explicit, stored value still wins
    s.values["speed"] = "3";
    s.features["old"].values["speed"] = "ignored";
    s.features["g"] = switched(true, false);
    EXPECT_EQ(effective_option_value(package, s, "f", "a"), "7");
    EXPECT_EQ(effective_option_value(package, s, "f", "b"), "0");
    EXPECT_EQ(effective_option_value(package, s, "old", "speed"), "3");
    EXPECT_EQ(effective_option_value(package, s, "missing", "a"), "");
    EXPECT_TRUE(prospective_feature_enabled(package, s, "f"));
    EXPECT_FALSE(prospective_feature_enabled(package, s, "g"));  // follows its default while not explicit
    EXPECT_FALSE(prospective_feature_enabled(package, s, "old"));
    s.enabled = true;
    EXPECT_TRUE(prospective_feature_enabled(package, s, "old"));
    EXPECT_EQ(find_feature_selection(package, s, "old"), nullptr);
    EXPECT_TRUE(conditions_match(package, s, "f", {{"a", "7"}, {"b", "0"}}));
    EXPECT_FALSE(conditions_match(package, s, "f", {{"a", "7"}, {"b", "1"}}));
}

struct Store {
    kxtest::TempDir dir;
    ModPackageManager manager{dir.path() / "mods"};

    ModPackage& add(ModPackage package, const fs::path& folder) {
        package.directory = folder;
        fs::create_directories(folder);
        auto& slot = manager.catalog[package.id][package.version];
        slot = std::move(package);
        return slot;
    }
};

ModResource resource(const std::string& id, const std::string& format, const std::string& default_path,
                     const std::string& shared = "") {
    ModResource r;
    r.feature = "f";
    r.id = id;
    r.format = format;
    r.default_path = default_path;
    r.shared_source = shared;
    return r;
}

TEST(ModFeatureRules, ResourcePaths) {
    Store s;
    const fs::path folder = s.dir.path() / "pkgdir";
    ModPackage p = sample();
    p.resources = {resource("inside", "file", "data/in.bin"), resource("escape", "file", "link/out.bin"),
                   resource("wrongkind", "folder", "data/in.bin"), resource("gen", "file", ""),
                   resource("tree", "folder", "data")};
    s.add(p, folder);
    fs::create_directories(folder / "data");
    s.dir.write("pkgdir/data/in.bin", "x");
    s.dir.write("outside/out.bin", "y");
    fs::create_directory_symlink(s.dir.path() / "outside", folder / "link");
    s.manager.generated_defaults[{"pkg", "f", "wrongkind"}] = "/elsewhere";

    EXPECT_EQ(s.manager.feature_resource_path("pkg", "f", "inside"), (folder / "data/in.bin").string());
    EXPECT_EQ(s.manager.feature_resource_path("pkg", "f", "tree"), (folder / "data").string());
    EXPECT_EQ(s.manager.feature_resource_path("pkg", "f", "escape"), "");
    EXPECT_EQ(s.manager.feature_resource_path("pkg", "f", "wrongkind"), "");
    EXPECT_EQ(s.manager.feature_resource_path("nobody", "f", "inside"), "");
    // A bound path wins whatever the resource says.
    s.manager.selections["pkg"].features["f"].resources["escape"] = "/chosen";
    EXPECT_EQ(s.manager.feature_resource_path("pkg", "f", "escape"), "/chosen");

    struct Case {
        std::string resource;
        fs::path path;
        std::string error;
    } cases[] = {
        {"gen", "a/../b", "generated resource default must stay relative to mods root"},
        {"gen", "a/b/", "generated resource default must stay relative to mods root"},
        {"gen", "./b", "generated resource default must stay relative to mods root"},
        {"gen", "/abs/b", "invalid generated resource default"},
        {"gen", "", "invalid generated resource default"},
        {"inside", "a/b", "invalid generated resource default"},
        {"nothere", "a/b", "invalid generated resource default"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(s.manager.set_generated_feature_resource_default("pkg", "f", c.resource, c.path, &error))
            << c.path;
        EXPECT_EQ(error, c.error) << c.path;
    }
    EXPECT_EQ(s.manager.generated_resource_default("pkg", "f", "gen"), "");
    ASSERT_TRUE(s.manager.set_generated_feature_resource_default("pkg", "f", "gen", "cache/gen.bin"));
    const std::string generated = fs::absolute(s.dir.path() / "mods/cache/gen.bin").string();
    EXPECT_EQ(s.manager.generated_resource_default("pkg", "f", "gen"), generated);
    EXPECT_EQ(s.manager.feature_resource_path("pkg", "f", "gen"), generated);
}

TEST(ModFeatureRules, SharedSourceAndDormantSelections) {
    Store s;
    ModPackage first = sample();
    first.id = "a-pkg";
    first.resources = {resource("tex", "file", "", "textures")};
    ModPackage second = sample();
    second.id = "b-pkg";
    second.resources = {resource("tex", "file", "", "textures")};
    s.add(first, s.dir.path() / "a");
    s.add(second, s.dir.path() / "b");
    s.manager.selections["b-pkg"].features["f"].resources["tex"] = "/from-b";
    s.manager.selections["a-pkg"];
    EXPECT_EQ(s.manager.feature_resource_path("b-pkg", "f", "tex"), "/from-b");
    s.manager.selections["a-pkg"].features["f"].resources["tex"] = "/from-a";
    EXPECT_EQ(s.manager.feature_resource_path("b-pkg", "f", "tex"), "/from-a");
    s.manager.sources["textures"] = "/bound";
    EXPECT_EQ(s.manager.feature_resource_path("b-pkg", "f", "tex"), "/bound");

    s.manager.selections["gone"];
    s.manager.catalog["empty"];
    s.manager.selections["empty"];
    EXPECT_EQ(s.manager.dormant_selections(), (std::vector<std::string>{"empty", "gone"}));
    EXPECT_TRUE(s.manager.feature_enabled("a-pkg", "f"));
    EXPECT_FALSE(s.manager.feature_enabled("gone", "f"));
    EXPECT_EQ(s.manager.feature_option_value("a-pkg", "g", "mode"), "x");
    ModResolution plan;
    plan.selections["a-pkg"].features["g"].values["mode"] = "planned";
    EXPECT_EQ(s.manager.feature_option_value(plan, "a-pkg", "g", "mode"), "planned");
}

}  // namespace

}  // namespace feature_rules
