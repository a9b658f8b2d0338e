// The resolver: which packages take part, the messages it collects, its two
// phases, the order of packages and contributions, content read from files
// and verified media, and built-in resolvers registered at run time.
#include <gtest/gtest.h>

#include "mods/mod_plugin_registry.h"
#include "mods/packages/mod_plan.h"
#include "mods/packages/plan_fixtures.h"
#include "support/config_fixtures.h"

namespace {

using namespace KestrixV4;
using namespace kxtest::plan_fixtures;
using Strings = std::vector<std::string>;

std::string digest(const std::string& bytes) { return fingerprint_text(bytes); }

std::vector<std::string> package_ids(const ModResolution& plan) {
    std::vector<std::string> ids;
    for (const auto& p : plan.packages) ids.push_back(p->id);
    return ids;
}

void expect_failed_plan(const ModResolution& plan, const char* name) {
    EXPECT_FALSE(plan.ok) << name;
    EXPECT_TRUE(plan.fingerprint.empty()) << name;
    EXPECT_TRUE(plan.packages.empty()) << name;
    EXPECT_TRUE(plan.writes.empty()) << name;
    EXPECT_TRUE(plan.overlays.empty()) << name;
    EXPECT_TRUE(plan.plugins.empty()) << name;
    EXPECT_TRUE(plan.resources.empty()) << name;
    EXPECT_TRUE(plan.selections.empty()) << name;
}

ModPackage with_dependency(ModPackage p, const std::string& id, const std::string& range = "*") {
    p.dependencies.push_back({id, range});
    return p;
}

TEST(ModResolver, Messages) {
    struct Case {
        const char* name;
        std::function<void(Catalog&)> setup;
        Strings errors;
    } cases[] = {
        {"version not installed",
         [](Catalog& c) {
             c.add(package("a"));
             c.select("a").version = "9.9.9";
         },
         {"selected package/version is not installed: a"}},
        {"version not installed, package off",
         [](Catalog& c) {
             c.add(package("a"));
             c.select("a").version = "9.9.9";
             c.choose("a", "main", false);
         },
         {"selected package/version is not installed: a"}},
        {"other game",
         [](Catalog& c) {
             ModPackage p = package("a");
             p.targets = {{"SLES-99999", "", ""}, {kGame, std::string(64, '0'), ""}};
             c.add(p);
         },
         {"package does not target this game/image: a"}},
        {"dependency not active",
         [](Catalog& c) {
             c.add(with_dependency(package("a"), "b"));
             c.add(package("b"));
             c.choose("b", "main", false);
         },
         {"a requires enabled package b"}},
        {"dependency too old",
         [](Catalog& c) {
             c.add(with_dependency(package("a"), "b", ">=2.0.0"));
             c.add(package("b"));
         },
         {"a requires b >=2.0.0"}},
        {"conflict",
         [](Catalog& c) {
             ModPackage a = package("a");
             a.conflicts = {"b", "nobody"};
             c.add(a);
             c.add(package("b"));
         },
         {"a conflicts with b"}},
        {"cycle",
         [](Catalog& c) {
             c.add(with_dependency(package("a"), "b"));
             c.add(with_dependency(package("b"), "a"));
         },
         {"dependency cycle includes a"}},
        {"constraint",
         [](Catalog& c) {
             ModPackage a = package("a");
             a.features.push_back(feature("extra", false));
             ModConstraint needs;
             needs.feature = "main";
             needs.kind = ModConstraintKind::requires_feature;
             needs.requires_feature = "extra";
             a.constraints = {needs};
             c.add(a);
         },
         {"a/main: requires Feature extra to be enabled"}},
        {"stored value refused",
         [](Catalog& c) {
             ModPackage a = package("a");
             a.options = {integer_option("main", "level", "1", 0, 10)};
             c.add(a);
             c.choose("a", "main", true).values["level"] = "11";
         },
         {"a/main: invalid value for level"}},
        {"built-in resolver missing",
         [](Catalog& c) {
             ModPackage a = package("a");
             a.resolver = "builtin:nosuch";
             c.add(a);
         },
         {"a: built-in resolver is unavailable: nosuch"}},
        {"plugin missing",
         [](Catalog& c) {
             ModPackage a = package("a");
             a.plugins = {{"main", "nosuch.plugin", {}, 0}};
             c.add(a);
         },
         {"a/main: trusted plugin is unavailable: nosuch.plugin"}},
        {"required resource",
         [](Catalog& c) {
             ModPackage a = package("a");
             ModResource r;
             r.feature = "main";
             r.id = "media";
             r.required = true;
             a.resources = {r};
             c.add(a);
         },
         {"a/main: required resource not selected: media"}},
        {"every problem of a phase is collected",
         [](Catalog& c) {
             c.add(with_dependency(package("a"), "nosuch"));
             ModPackage b = package("b");
             b.conflicts = {"a"};
             b.resolver = "builtin:gone";
             c.add(b);
             ModPackage z = package("z");
             z.targets = {};
             c.add(z);
         },
         {"package does not target this game/image: z", "a requires enabled package nosuch", "b conflicts with a",
          "b: built-in resolver is unavailable: gone"}},
    };
    for (const Case& c : cases) {
        Catalog catalog;
        c.setup(catalog);
        const ModResolution plan = catalog.resolve();
        EXPECT_EQ(plan.errors, c.errors) << c.name;
        expect_failed_plan(plan, c.name);
    }
}

TEST(ModResolver, WhoTakesPart) {
    Catalog c;
    // Off: neither checked against the targets nor reported.
    ModPackage off = package("off");
    off.targets = {{"SLES-99999", "", ""}};
    c.add(off);
    c.choose("off", "main", false);
    ModPackage pinned = package("pinned");
    pinned.targets = {{kGame, kExe, kDisc}};
    c.add(pinned);
    c.add(with_dependency(package("a"), "z"));
    c.add(package("m"));
    c.add(package("z"));
    const ModResolution plan = c.resolve();
    ASSERT_TRUE(plan.ok) << plan.errors[0];
    EXPECT_EQ(package_ids(plan), (Strings{"z", "a", "m", "pinned"}));
    EXPECT_EQ(plan.fingerprint.size(), 64u);
    EXPECT_EQ(plan.fingerprint, fingerprint_text(plan_text(plan, kDisc)));
    EXPECT_TRUE(plan.selections.count("off"));
}

// Problems of the package checks end the resolve before content is read; what
// the effective selections gathered is kept.
TEST(ModResolver, PackageChecksEndTheResolve) {
    Catalog c;
    ModPackage a = package("a");
    ModFeatureRequirement needs_b;
    needs_b.feature = "main";
    needs_b.package = "b";
    needs_b.requires_feature = "extra";
    ModFeatureRequirement needs_c = needs_b;
    needs_c.package = "c";
    a.requirements = {needs_b, needs_c};
    ModOverlay unread;
    unread.feature = "main";
    unread.file = "/nonexistent/overlay.bin";
    unread.size = 1;
    a.overlays = {unread};
    c.add(a);
    ModPackage b = package("b");
    b.features.push_back(feature("extra", false));
    b.conflicts = {"a"};
    c.add(b);

    const ModResolution plan = c.resolve();
    EXPECT_EQ(plan.errors, (Strings{"a/main requires c/extra, but package c is not in this build's mod catalog",
                                    "b conflicts with a"}));
    expect_failed_plan(plan, "checks");
    ASSERT_EQ(plan.implicit_features.size(), 1u);
    EXPECT_EQ(plan.implicit_features[0], (ModResolution::ImplicitFeature{"b", "extra", "a", "main"}));
    ASSERT_EQ(plan.diagnostics.size(), 1u);
    EXPECT_EQ(plan.diagnostics[0].other_package, "c");
}

TEST(ModResolver, ContributionOrder) {
    Catalog c;
    ModPackage a = package("a");
    a.options = {integer_option("main", "level", "5"), integer_option("main", "text", "05")};
    ModPatch late = literal_patch("main", 0x300, {0}, {3}, 2);
    ModPatch early = literal_patch("main", 0x100, {0}, {1}, -1);
    ModPatch tie = literal_patch("main", 0x200, {0}, {2}, 2);
    ModPatch when_level = literal_patch("main", 0x400, {0}, {4}, 0);
    when_level.has_when_integer = true;
    when_level.when_integer_option = "level";
    when_level.when_integer_op = ModIntegerPredicateOp::ge;
    when_level.when_integer_value = 5;
    ModPatch when_text = when_level;
    when_text.offset = 0x500;
    when_text.when_integer_option = "text";  // "05" is not canonical: never holds
    when_text.when_integer_op = ModIntegerPredicateOp::ne;
    ModPatch unmet = literal_patch("main", 0x600, {0}, {6}, 0);
    unmet.conditions = {{"level", "6"}};
    a.patches = {late, early, tie, when_level, when_text, unmet};
    a.plugins = {{"main", "test.second", {}, 9}, {"main", "test.first", {}, -9}};
    ModResource first, second;
    first.feature = second.feature = "main";
    first.id = "zeta";
    second.id = "alpha";
    first.format = second.format = "folder";
    a.resources = {first, second};
    c.add(a);
    c.choose("a", "main", true).resources = {{"zeta", "/tmp/z"}, {"alpha", "/tmp/a"}};
    auto noop = [] {};
    ASSERT_TRUE(mod_register_vblank_plugin("test.first", noop));
    ASSERT_TRUE(mod_register_vblank_plugin("test.second", noop));

    const ModResolution plan = c.resolve();
    mod_clear_plugins_for_tests();
    ASSERT_TRUE(plan.ok) << plan.errors[0];
    std::vector<uint64_t> addresses;
    for (const auto& w : plan.writes) addresses.push_back(w.address);
    EXPECT_EQ(addresses, (std::vector<uint64_t>{0x100, 0x400, 0x300, 0x200}));
    ASSERT_EQ(plan.plugins.size(), 2u);
    EXPECT_EQ(plan.plugins[0].id, "test.first");
    ASSERT_EQ(plan.resources.size(), 2u);
    EXPECT_EQ(plan.resources[0].id, "zeta");
    EXPECT_EQ(plan.resources[0].path, "/tmp/z");
    EXPECT_FALSE(plan.resources[0].bytes);
}

TEST(ModResolver, LegacyDerivedDiscs) {
    Catalog c;
    for (const char* id : {"one", "two"}) {
        ModPackage p = legacy(id);
        p.options = {integer_option("legacy", "cut", "0", 0, 1)};
        ModDerivedDisc kept{"vcdiff", "/p/a.vcdiff", digest("a"), 10, digest("out"), "", "", {}};
        ModDerivedDisc other = kept;
        other.conditions = {{"cut", "1"}};
        p.derived_discs = {kept, other};
        c.add(p);
        c.select(id).enabled = true;
    }
    ModResolution plan = c.resolve();
    EXPECT_EQ(plan.errors, Strings{"more than one derived-disc provider is active: one, two"});
    c.select("two").enabled = false;
    plan = c.resolve();
    ASSERT_TRUE(plan.ok) << plan.errors[0];
    ASSERT_EQ(plan.derived_discs.size(), 1u);
    EXPECT_EQ(plan.derived_discs[0], (ModResolution::DerivedDisc{"vcdiff", "/p/a.vcdiff", digest("a"), 10,
                                                                  digest("out"), "one"}));
}

// Overlays and resources read from files: payloads are checked against
// their manifest digest, verified media through the donor media loader.
TEST(ModResolver, FilesAndMedia) {
    kxtest::TempDir dir;
    const std::string media = "0123456789";
    const auto media_path = dir.write("media.bin", media);
    const auto overlay_path = dir.write("pkg/overlay.bin", std::string("ABCD"));

    ModPackage a = package("a");
    a.targets = {{kGame, "", kDisc}};
    ModResource verified;
    verified.feature = "main";
    verified.id = "media";
    verified.format = "file";
    verified.size = int64_t(media.size());
    verified.sha256 = digest(media);
    a.resources = {verified};
    ModOverlay from_file;
    from_file.feature = "main";
    from_file.target = ModPatchTarget::disc_user;
    from_file.offset = 0x1000;
    from_file.file = overlay_path;
    from_file.size = 4;
    from_file.sha256 = digest("ABCD");
    ModOverlay from_media = from_file;
    from_media.file.clear();
    from_media.offset = 0x2000;
    from_media.resource = "media";
    from_media.resource_offset = 2;
    from_media.size = 3;
    from_media.sha256 = digest("234");
    from_media.order = -1;
    ModOverlay out_of_bounds = from_media;
    out_of_bounds.offset = 0x3000;
    out_of_bounds.resource_offset = 9;
    a.overlays = {from_file, from_media, out_of_bounds};

    Catalog c;
    c.add(a);
    c.choose("a", "main", true).resources["media"] = media_path.string();
    ModResolution plan = c.resolve();
    EXPECT_EQ(plan.errors, Strings{"a/main: overlay resource is unavailable or out of bounds"});

    c.manager.catalog["a"]["1.0.0"].overlays.pop_back();
    plan = c.resolve();
    ASSERT_TRUE(plan.ok) << plan.errors[0];
    ASSERT_EQ(plan.overlays.size(), 2u);
    EXPECT_EQ(plan.overlays[0].payload, (std::vector<uint8_t>{'2', '3', '4'}));
    EXPECT_EQ(plan.overlays[1].offset, 0x1000u);
    ASSERT_EQ(plan.resources.size(), 1u);
    ASSERT_TRUE(plan.resources[0].bytes);
    EXPECT_EQ(plan.resources[0].bytes->size(), media.size());
    EXPECT_EQ(plan.resources[0].sha256, digest(media));

    // A preparer's outputs are left out before it ran, without a message.
    c.manager.catalog["a"]["1.0.0"].prepare = "test.preparer";
    c.manager.catalog["a"]["1.0.0"].resources[0].required = true;
    c.choose("a", "main", true).resources.clear();
    plan = c.resolve(true);
    ASSERT_TRUE(plan.ok) << plan.errors[0];
    EXPECT_EQ(plan.overlays.size(), 1u);
    EXPECT_TRUE(plan.resources.empty());

    // The same size, other bytes.
    dir.write("pkg/overlay.bin", std::string("ABCE"));
    dir.write("media.bin", std::string("0123456780"));
    c.choose("a", "main", true).resources["media"] = media_path.string();
    plan = c.resolve();
    ASSERT_EQ(plan.errors.size(), 3u);
    EXPECT_EQ(plan.errors[0], "a/main: donor SHA-256 does not match");
    EXPECT_EQ(plan.errors[1], "a/main: overlay payload changed after installation");
    EXPECT_EQ(plan.errors[2], "a/main: media: donor SHA-256 does not match");
    expect_failed_plan(plan, "changed");
}

TEST(ModResolver, BuiltinResolvers) {
    auto emit = [](const ModPackage& p, const ModSelection&, const ModBuiltinResolverContext& context,
                   std::vector<ModResolution::Write>& writes, std::vector<std::string>&) {
        EXPECT_EQ(context.packages->size(), 2u);
        EXPECT_TRUE(context.packages->count("helper"));
        EXPECT_TRUE(context.selections->count("gen"));
        writes.push_back({ModPatchTarget::main_exe, 0x80010000u, {}, {}, {}, p.id, "main"});
        return true;
    };
    auto quiet_failure = [](const ModPackage&, const ModSelection&, const ModBuiltinResolverContext&,
                            std::vector<ModResolution::Write>&, std::vector<std::string>&) { return false; };
    auto own_message = [](const ModPackage&, const ModSelection&, const ModBuiltinResolverContext&,
                          std::vector<ModResolution::Write>&, std::vector<std::string>& errors) {
        errors.push_back("own message");
        return false;
    };
    ASSERT_TRUE(mod_register_builtin_resolver("test.emit", emit));
    ASSERT_TRUE(mod_register_builtin_resolver("test.quiet", quiet_failure));
    ASSERT_TRUE(mod_register_builtin_resolver("test.own", own_message));
    struct Case {
        const char* resolver;
        Strings errors;
    } cases[] = {
        {"builtin:test.emit", {"gen/main: resolver emitted invalid write"}},
        {"builtin:test.quiet", {"gen: built-in resolver failed"}},
        {"builtin:test.own", {"own message"}},
    };
    for (const Case& k : cases) {
        Catalog c;
        ModPackage gen = package("gen");
        gen.resolver = k.resolver;
        // Patches of a package with a built-in resolver are not used.
        gen.patches = {literal_patch("main", 0x100, {0}, {1})};
        c.add(gen);
        c.add(package("helper"));
        c.choose("gen", "main", true);
        const ModResolution plan = c.resolve();
        EXPECT_EQ(plan.errors, k.errors) << k.resolver;
        expect_failed_plan(plan, k.resolver);
    }
    mod_clear_builtin_resolvers_for_tests();
}

}  // namespace
