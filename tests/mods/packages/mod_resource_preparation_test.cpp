// Resource preparation with preparers registered by the test, and whether
// the enabled packages need the disc's digest.
#include <gtest/gtest.h>

#include "base/launch_timing.h"
#include "mods/mod_plugin_registry.h"
#include "mods/packages/plan_fixtures.h"

namespace {

using namespace KestrixV4;
using namespace kxtest::plan_fixtures;
using Paths = std::map<std::string, std::filesystem::path>;
using Strings = std::vector<std::string>;

// What the registered preparer does in the running case. Registration keeps
// the first callable of an id for the whole process, so the callables only
// forward to these.
struct Script {
    Paths outputs;
    std::string error;
    bool succeed = true;
    std::vector<ModPrepareContext> seen;
    bool alternate_ran = false;
};
Script* g_script = nullptr;

bool scripted(const ModPrepareContext& context, Paths& outputs, std::string& error) {
    g_script->seen.push_back(context);
    outputs = g_script->outputs;
    error = g_script->error;
    return g_script->succeed;
}

void register_preparer() {
    mod_register_media_preparer("test.prep", scripted,
                                [](const ModPrepareContext& context, Paths& outputs, std::string& error) {
                                    g_script->alternate_ran = true;
                                    return scripted(context, outputs, error);
                                });
}

ModResource resource(const std::string& id, const std::string& label, bool input, bool required,
                     const std::string& feature_id = "main") {
    ModResource r;
    r.feature = feature_id;
    r.id = id;
    r.label = label;
    r.input_only = input;
    r.required = required;
    if (!input) {
        r.size = 4;
        r.sha256 = std::string(64, 'a');
    }
    return r;
}

ModPackage prepared_package() {
    ModPackage p = package("p");
    p.name = "Pack P";
    p.prepare = "test.prep";
    p.targets = {{kGame, "", ""}};
    p.features = {feature("main"), feature("side")};
    p.features[0].name = "Main Feature";
    p.features[1].default_enabled = false;
    ModOption mode;
    mode.feature = "main";
    mode.id = "mode";
    mode.type = ModOptionType::choice;
    mode.default_value = "a";
    mode.choices = {{"a", "A"}, {"b", "B"}};
    p.options = {mode};
    ModResource conditional = resource("cond_out", "Mode B data", false, true);
    conditional.conditions = {{"mode", "b"}};
    ModResource unverified = resource("loose", "Loose", false, false);
    unverified.sha256.clear();
    p.resources = {resource("disc_in", "Source disc", true, true), resource("opt_in", "Extras", true, false),
                   resource("out", "Converted data", false, true), conditional, unverified,
                   resource("side_out", "Side data", false, false, "side")};
    return p;
}

struct Preparation {
    Catalog catalog;
    Script script;
    Strings progress;
    std::string error;
    bool cancel_at_end = false;
    bool cancel_at_start = false;

    Preparation() {
        register_preparer();
        g_script = &script;
        catalog.add(prepared_package());
        catalog.choose("p", "main", true).resources["disc_in"] = "/games/disc.cue";
        script.outputs = {{"out", "/cache/out.bin"}};
    }
    ~Preparation() { g_script = nullptr; }
    bool prepare(bool alternate = false) {
        const ModProgressFn report = [this](float fraction, const std::string& text) {
            EXPECT_EQ(fraction, -1.0f);
            progress.push_back(text);
            if (cancel_at_start && progress.size() == 1) return false;
            return !(cancel_at_end && text == "Verifying prepared content");
        };
        return catalog.manager.prepare_resources(kGame, "/games/disc.cue", "/cache/imports", &error, alternate, report);
    }
};

TEST(ModResourcePreparation, Failures) {
    struct Case {
        const char* name;
        std::function<void(Preparation&)> setup;
        std::string error;
        Strings progress;
    } cases[] = {
        {"no preparer", [](Preparation& r) { r.catalog.manager.catalog["p"]["1.0.0"].prepare = "test.missing"; },
         "Pack P: media preparer is not installed", {}},
        {"required input", [](Preparation& r) { r.catalog.choose("p", "main", true).resources.clear(); },
         "Pack P: select Source disc", {"Preparing Main Feature"}},
        {"preparer fails",
         [](Preparation& r) {
             r.script.succeed = false;
             r.script.error = "the disc is not the expected one";
         },
         "Pack P: the disc is not the expected one", {"Preparing Main Feature"}},
        {"output for an input", [](Preparation& r) { r.script.outputs["disc_in"] = "/x"; },
         "preparer returned an undeclared or unverified output", {"Preparing Main Feature"}},
        {"output of another feature", [](Preparation& r) { r.script.outputs["side_out"] = "/x"; },
         "preparer returned an undeclared or unverified output", {"Preparing Main Feature"}},
        {"unverified output", [](Preparation& r) { r.script.outputs["loose"] = "/x"; },
         "preparer returned an undeclared or unverified output", {"Preparing Main Feature"}},
        {"output whose conditions fail", [](Preparation& r) { r.script.outputs["cond_out"] = "/x"; },
         "preparer returned an undeclared or unverified output", {"Preparing Main Feature"}},
        {"required output missing",
         [](Preparation& r) {
             r.script.outputs.clear();
             r.catalog.choose("p", "main", true).values["mode"] = "b";
             r.script.outputs = {{"out", "/cache/out.bin"}};
         },
         "Pack P: preparer omitted Mode B data", {"Preparing Main Feature"}},
        {"canceled before a feature", [](Preparation& r) { r.cancel_at_start = true; }, "Preparation canceled.",
         {"Preparing Main Feature"}},
        {"canceled at the end", [](Preparation& r) { r.cancel_at_end = true; }, "Preparation canceled.",
         {"Preparing Main Feature", "Verifying prepared content"}},
    };
    for (const Case& c : cases) {
        Preparation run;
        c.setup(run);
        const auto before = run.catalog.manager.selections;
        EXPECT_FALSE(run.prepare()) << c.name;
        EXPECT_EQ(run.error, c.error) << c.name;
        EXPECT_EQ(run.progress, c.progress) << c.name;
        EXPECT_EQ(run.catalog.manager.selections, before) << c.name;
    }
}

TEST(ModResourcePreparation, BindsDeclaredOutputs) {
    Preparation run;
    uint64_t total_before = 0;
    host_launch_timing_snapshot(nullptr, 0, &total_before, nullptr);
    ASSERT_TRUE(run.prepare()) << run.error;
    EXPECT_EQ(run.progress, (Strings{"Preparing Main Feature", "Verifying prepared content"}));
    ASSERT_EQ(run.script.seen.size(), 1u);
    const ModPrepareContext& context = run.script.seen[0];
    EXPECT_EQ(context.package.id, "p");
    EXPECT_EQ(context.feature_id, "main");
    EXPECT_EQ(context.disc_path, "/games/disc.cue");
    EXPECT_EQ(context.imports_dir, "/cache/imports");
    EXPECT_EQ(context.base_dir, "/");
    EXPECT_EQ(context.inputs, (Paths{{"disc_in", "/games/disc.cue"}, {"opt_in", ""}}));
    ASSERT_TRUE(context.progress);
    EXPECT_FALSE(run.script.alternate_ran);

    const ModFeatureSelection& main = run.catalog.manager.selections.at("p").features.at("main");
    EXPECT_EQ(main.resources.at("out"), "/cache/out.bin");
    EXPECT_EQ(main.resources.at("disc_in"), "/games/disc.cue");

    HostLaunchTimingRecord record{};
    uint64_t total = 0;
    ASSERT_EQ(host_launch_timing_snapshot(&record, 1, &total, nullptr), 1u);
    EXPECT_EQ(total, total_before + 1);
    EXPECT_EQ(record.stage, media_provider);
    EXPECT_EQ(record.ok, 1u);
    EXPECT_STREQ(record.package, "p");
    EXPECT_STREQ(record.feature, "main");
}

// A feature that another package's requirement switches on is prepared; the
// output bound to it leaves its saved state alone. The alternate callable
// runs when asked for.
TEST(ModResourcePreparation, ImplicitFeatureAndAlternate) {
    Preparation run;
    run.catalog.manager.selections.clear();
    ModPackage& p = run.catalog.manager.catalog["p"]["1.0.0"];
    p.features[0].default_enabled = false;
    p.resources[0].required = false;
    ModPackage user = package("user");
    ModFeatureRequirement needs;
    needs.feature = "main";
    needs.package = "p";
    needs.requires_feature = "main";
    user.requirements = {needs};
    run.catalog.add(user);
    ASSERT_TRUE(run.prepare(true)) << run.error;
    EXPECT_TRUE(run.script.alternate_ran);
    ASSERT_EQ(run.script.seen.size(), 1u);
    EXPECT_EQ(run.script.seen[0].inputs, (Paths{{"disc_in", ""}, {"opt_in", ""}}));
    const ModFeatureSelection& main = run.catalog.manager.selections.at("p").features.at("main");
    EXPECT_FALSE(main.enabled_explicit);
    EXPECT_FALSE(main.enabled);
    EXPECT_EQ(main.resources.at("out"), "/cache/out.bin");
    EXPECT_FALSE(run.catalog.manager.feature_enabled("p", "main"));
    EXPECT_TRUE(run.catalog.manager.feature_implicitly_enabled("p", "main"));
}

TEST(ModResourcePreparation, PackagesPassedOver) {
    struct Case {
        const char* name;
        std::function<void(Preparation&)> setup;
    } cases[] = {
        {"empty catalogue", [](Preparation& r) { r.catalog.manager.catalog.clear(); }},
        {"another game", [](Preparation& r) { r.catalog.manager.catalog["p"]["1.0.0"].targets = {{"SLES-99999", "", ""}}; }},
        {"features off", [](Preparation& r) { r.catalog.choose("p", "main", false); }},
        {"suppressed by an active package",
         [](Preparation& r) {
             ModPackage boss = package("boss");
             boss.disables = {"p"};
             r.catalog.add(boss);
         }},
    };
    for (const Case& c : cases) {
        Preparation run;
        run.catalog.manager.catalog["p"]["1.0.0"].prepare = "test.missing";
        c.setup(run);
        EXPECT_TRUE(run.prepare()) << c.name << ": " << run.error;
        EXPECT_EQ(run.progress, Strings{"Verifying prepared content"}) << c.name;
    }
}

TEST(ModResourcePreparation, NeedsDiscDigest) {
    const std::string pinned = std::string(64, '1');
    struct Case {
        const char* name;
        std::vector<ModTarget> targets;
        bool derived;
        bool on;
        bool needed;
    } cases[] = {
        {"every matching target pins the disc", {{kGame, "", pinned}, {"*", kExe, pinned}}, false, true, true},
        {"one matching target without a disc", {{kGame, "", pinned}, {"*", "", ""}}, false, true, false},
        {"derived disc whatever the targets", {{"*", "", ""}}, true, true, true},
        {"switched off", {{kGame, "", pinned}}, true, false, false},
        {"only other games", {{"SLES-99999", "", pinned}}, false, true, false},
        {"only other executables", {{kGame, std::string(64, '2'), pinned}}, false, true, false},
        {"other executable ignored", {{kGame, std::string(64, '2'), ""}, {kGame, kExe, pinned}}, false, true, true},
    };
    for (const Case& c : cases) {
        Catalog catalog;
        ModPackage p = package("p");
        p.targets = c.targets;
        if (c.derived) p.derived_discs = {{"vcdiff", "/d", "", 1, "", "", "", {}}};
        catalog.add(p);
        catalog.add(package("plain"));
        if (!c.on) catalog.choose("p", "main", false);
        EXPECT_EQ(catalog.manager.needs_disc_digest(kGame, kExe), c.needed) << c.name;
    }
}

}  // namespace
