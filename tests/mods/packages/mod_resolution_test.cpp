// The resolved plan as a value: its defaults, copies and moves, and package
// records that outlive the catalogue they came from; moving a selection.
#include <gtest/gtest.h>

#include "mods/packages/manifest_cases.h"

namespace {

using namespace KestrixV4;
using kxtest::manifest_cases::manifest;

ModResolution filled_plan() {
    ModResolution plan;
    plan.ok = true;
    plan.fingerprint = std::string(64, 'a');
    plan.packages.push_back(std::make_shared<const ModPackage>());
    plan.writes.push_back({ModPatchTarget::main_exe, 0x80010000u, {1, 2}, {3, 4}, {}, "p", "f"});
    plan.overlays.push_back({});
    plan.derived_discs.push_back({});
    plan.plugins.push_back({"plug", "p", "f"});
    ModResolution::Resource r;
    r.id = "media";
    r.bytes = std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>{9, 9, 9});
    plan.resources.push_back(r);
    plan.diagnostics.push_back({"m", "plugin:plug", "p", "f", "q", "g"});
    plan.implicit_features.push_back({"q", "g", "p", "f"});
    plan.selections["p"].enabled = true;
    plan.errors.push_back("e");
    return plan;
}

void expect_emptied(const ModResolution& plan) {
    EXPECT_TRUE(plan.fingerprint.empty());
    EXPECT_TRUE(plan.packages.empty());
    EXPECT_TRUE(plan.writes.empty());
    EXPECT_TRUE(plan.overlays.empty());
    EXPECT_TRUE(plan.derived_discs.empty());
    EXPECT_TRUE(plan.plugins.empty());
    EXPECT_TRUE(plan.resources.empty());
    EXPECT_TRUE(plan.diagnostics.empty());
    EXPECT_TRUE(plan.implicit_features.empty());
    EXPECT_TRUE(plan.selections.empty());
    EXPECT_TRUE(plan.errors.empty());
}

TEST(ModResolutionValue, DefaultsCopiesAndMoves) {
    ModResolution fresh;
    EXPECT_FALSE(fresh.ok);
    expect_emptied(fresh);

    ModResolution plan = filled_plan();
    ModResolution copy = plan;
    EXPECT_EQ(copy.resources[0].bytes.get(), plan.resources[0].bytes.get());
    EXPECT_EQ(copy.packages[0].get(), plan.packages[0].get());

    ModResolution& alias = plan;
    plan = alias;
    EXPECT_TRUE(plan.ok);
    EXPECT_EQ(plan.fingerprint, copy.fingerprint);
    EXPECT_EQ(plan.writes, copy.writes);
    EXPECT_EQ(plan.errors, copy.errors);
    EXPECT_EQ(plan.resources, copy.resources);

    ModResolution assigned;
    assigned = copy;
    EXPECT_EQ(assigned.selections, copy.selections);
    EXPECT_EQ(assigned.diagnostics, copy.diagnostics);

    ModResolution moved(std::move(copy));
    expect_emptied(copy);
    EXPECT_EQ(moved.writes, plan.writes);
    ModResolution target;
    target = std::move(moved);
    expect_emptied(moved);
    EXPECT_EQ(target.plugins, plan.plugins);
    EXPECT_TRUE(target.ok);
}

// The netplay profile preparation moves selections out and relies on the
// source being empty afterwards, switch included.
TEST(ModSelectionValue, MovingLeavesTheSourceEmpty) {
    ModSelection filled;
    filled.enabled = true;
    filled.version = "1.2.0";
    filled.values["o"] = "v";
    filled.features["f"].values["x"] = "1";
    const ModSelection empty;

    ModSelection source = filled;
    ModSelection constructed(std::move(source));
    EXPECT_EQ(constructed, filled);
    EXPECT_EQ(source, empty);

    source = filled;
    ModSelection assigned;
    assigned.version = "old";
    assigned = std::move(source);
    EXPECT_EQ(assigned, filled);
    EXPECT_EQ(source, empty);

    ModSelection& alias = assigned;
    assigned = std::move(alias);
    EXPECT_EQ(assigned, filled);
}

// The runtime keeps committed plans across rescans and catalogue swaps.
TEST(ModResolutionValue, PackagesOutliveTheirManager) {
    kxtest::TempDir dir;
    ModResolution plan;
    {
        ModPackageManager m(dir.path());
        dir.write("installed/foo/1.0.0/manifest.toml",
                  manifest("id = \"foo\"\nversion = \"1.0.0\"\nsave_compatibility = \"isolated\"",
                           "[[feature]]\nid = \"f\"\nname = \"F\"\n"));
        ASSERT_TRUE(m.scan());
        ASSERT_TRUE(m.ignored_manifests.empty()) << m.ignored_manifests[0];
        const ModPackage* selected = m.selected_package("foo");
        ASSERT_TRUE(selected);
        plan.packages.push_back(std::make_shared<const ModPackage>(*selected));
        std::filesystem::remove_all(dir.path() / "installed");
        ASSERT_TRUE(m.scan());
        ASSERT_TRUE(m.catalog.empty());
        m.set_root(dir.path() / "elsewhere");
    }
    ASSERT_EQ(plan.packages.size(), 1u);
    const ModPackage& p = *plan.packages[0];
    EXPECT_EQ(p.id, "foo");
    EXPECT_EQ(p.version, "1.0.0");
    ASSERT_EQ(p.features.size(), 1u);
    EXPECT_EQ(p.features[0].id, "f");
    EXPECT_EQ(p.save_compatibility, "isolated");
}

}  // namespace
