// Plan conflict checks: pairs of writes and overlays with their outcome,
// plugin ids, derived-disc providers and malformed writes.
#include <gtest/gtest.h>

#include "mods/packages/mod_plan.h"

namespace {

using namespace KestrixV4;
using Bytes = std::vector<uint8_t>;
using Write = ModResolution::Write;
using Overlay = ModResolution::Overlay;

constexpr ModPatchTarget kExe = ModPatchTarget::main_exe;
constexpr ModPatchTarget kRaw = ModPatchTarget::disc_raw;
constexpr ModPatchTarget kUser = ModPatchTarget::disc_user;

// A write or an overlay from package/feature "p/f" (first) or "q/g" (second).
struct Item {
    bool overlay = false;
    Write write;
    Overlay over;
};

Item plain(ModPatchTarget target, uint64_t address, Bytes expected, Bytes replace) {
    return {false, {target, address, std::move(expected), std::move(replace), {}, "", ""}, {}};
}
Item sparse(ModPatchTarget target, uint64_t address, Bytes expected, std::vector<Write::Field> fields) {
    return {false, {target, address, std::move(expected), {}, std::move(fields), "", ""}, {}};
}
Item overlay(ModPatchTarget target, uint64_t offset, Bytes payload, std::string expected_sha256 = "") {
    Overlay o{target, offset, std::move(payload), "", std::move(expected_sha256), "", ""};
    return {true, {}, o};
}

void add(ModResolution& plan, Item item, const char* package, const char* feature) {
    if (item.overlay) {
        item.over.package = package;
        item.over.feature = feature;
        plan.overlays.push_back(std::move(item.over));
    } else {
        item.write.package = package;
        item.write.feature = feature;
        plan.writes.push_back(std::move(item.write));
    }
}

size_t kept(const ModResolution& plan) { return plan.writes.size() + plan.overlays.size(); }

TEST(ModPlanChecks, PairsOfContributions) {
    struct Case {
        const char* name;
        Item first;
        Item second;
        size_t kept;
        std::string error;  // with the refused second's key, or "" when both are kept or merged
        std::string key;
    } cases[] = {
        {"same byte, same guard", plain(kExe, 0x80010000u, {0x24}, {0x25}),
         sparse(kExe, 0x80010000u, {0x24, 0x00}, {{0, {0x25}}}), 2, "", ""},
        {"identical write merged", plain(kExe, 0x80010000u, {0x24}, {0x25}), plain(kExe, 0x80010000u, {0x24}, {0x25}),
         1, "", ""},
        {"guards disagree where neither writes", sparse(kExe, 0x80010000u, {0x10, 0x20}, {{1, {0x21}}}),
         sparse(kExe, 0x80010000u, {0x11, 0x20}, {{1, {0x21}}}), 1,
         "q/g has an incompatible guard at main_exe:0x80010000-0x80010001 with p/f", "main_exe:0x80010000-0x80010001"},
        {"guard reported before written bytes", plain(kUser, 0x40, {1, 2}, {3, 4}), plain(kUser, 0x41, {9}, {8}), 1,
         "q/g has an incompatible guard at disc_user:0x41-0x42 with p/f", "disc_user:0x41-0x42"},
        {"written bytes differ", plain(kUser, 0x1a2b, {0}, {1}), plain(kUser, 0x1a2b, {0}, {2}), 1,
         "q/g collides at disc_user:0x1a2b-0x1a2c with p/f", "disc_user:0x1a2b-0x1a2c"},
        {"windows share agreeing guard bytes only", sparse(kExe, 0x100, {1, 2, 3}, {{0, {9}}}),
         sparse(kExe, 0x102, {3, 4}, {{1, {7}}}), 2, "", ""},
        {"other target", plain(kRaw, 0x10, {0}, {1}), plain(kUser, 0x10, {0}, {2}), 2, "", ""},
        {"overlay carries the written values", plain(kRaw, 0x100, {0, 0}, {1, 2}), overlay(kRaw, 0xff, {7, 1, 2, 7}), 2,
         "", ""},
        {"overlay over other values", plain(kRaw, 0x100, {0, 0}, {1, 2}), overlay(kRaw, 0xff, {7, 1, 3, 7}), 1,
         "q/g collides at disc_raw:0x101-0x102 with p/f", "disc_raw:0x101-0x102"},
        {"overlay over a guarded byte it may change", sparse(kRaw, 0x100, {0, 0}, {{1, {5}}}),
         overlay(kRaw, 0x100, {9, 5}), 2, "", ""},
        {"same overlay twice", overlay(kUser, 0x800, {1, 2, 3}, "aa"), overlay(kUser, 0x800, {1, 2, 3}, "aa"), 1, "",
         ""},
        {"same payload, other disc digest", overlay(kUser, 0x800, {1, 2, 3}, "aa"),
         overlay(kUser, 0x800, {1, 2, 3}, "bb"), 2, "", ""},
        {"overlays agreeing on their overlap", overlay(kUser, 0x800, {1, 2, 3}), overlay(kUser, 0x801, {2, 3, 4}), 2,
         "", ""},
        {"overlays disagreeing", overlay(kUser, 0x800, {1, 2, 3}), overlay(kUser, 0x801, {2, 9, 4}), 1,
         "q/g collides at disc_user:0x802-0x803 with p/f", "disc_user:0x802-0x803"},
        {"overlays on other targets", overlay(kUser, 0x800, {1}), overlay(kRaw, 0x800, {2}), 2, "", ""},
    };
    for (const Case& c : cases) {
        ModResolution plan;
        add(plan, c.first, "p", "f");
        add(plan, c.second, "q", "g");
        check_plan_conflicts(plan);
        EXPECT_EQ(kept(plan), c.kept) << c.name;
        if (c.error.empty()) {
            EXPECT_TRUE(plan.errors.empty()) << c.name << ": " << plan.errors[0];
            EXPECT_TRUE(plan.diagnostics.empty()) << c.name;
            continue;
        }
        EXPECT_EQ(plan.errors, std::vector<std::string>{c.error}) << c.name;
        ASSERT_EQ(plan.diagnostics.size(), 1u) << c.name;
        EXPECT_EQ(plan.diagnostics[0], (ModResolution::Diagnostic{c.error, c.key, "q", "g", "p", "f"})) << c.name;
        // The first contribution is the one kept.
        if (c.first.overlay)
            EXPECT_EQ(plan.overlays[0].package, "p") << c.name;
        else
            EXPECT_EQ(plan.writes[0].package, "p") << c.name;
    }
}

// A contribution is judged by the first accepted one, in plan order, that
// has anything to say about it, not by the lowest address.
TEST(ModPlanChecks, FirstAcceptedDecides) {
    ModResolution plan;
    add(plan, plain(kUser, 0x10, {0, 0}, {1, 1}), "a", "x");
    add(plan, plain(kUser, 0x0e, {5, 5}, {6, 6}), "b", "x");
    add(plan, plain(kUser, 0x0e, {5, 4, 0, 0}, {6, 6, 2, 2}), "c", "x");
    add(plan, plain(kUser, 0x20, {0}, {1}), "d", "x");
    check_plan_conflicts(plan);
    EXPECT_EQ(plan.errors, std::vector<std::string>{"c/x collides at disc_user:0x10-0x11 with a/x"});
    ASSERT_EQ(plan.writes.size(), 3u);
    EXPECT_EQ(plan.writes[2].package, "d");
}

TEST(ModPlanChecks, PluginsAndDerivedDiscs) {
    ModResolution plan;
    plan.plugins = {{"shared", "p", "f"}, {"shared", "p", "f"}, {"shared", "p", "g"}, {"other", "q", "h"}};
    plan.derived_discs = {{"vcdiff", "", "", 1, "", "a"}, {"vcdiff", "", "", 1, "", "b"}};
    check_plan_conflicts(plan);
    EXPECT_EQ(plan.errors, (std::vector<std::string>{"more than one derived-disc provider is active: a, b",
                                                     "p/g collides at plugin:shared with p/f"}));
    ASSERT_EQ(plan.diagnostics.size(), 1u);
    EXPECT_EQ(plan.diagnostics[0],
              (ModResolution::Diagnostic{"p/g collides at plugin:shared with p/f", "plugin:shared", "p", "g", "p", "f"}));
    ASSERT_EQ(plan.plugins.size(), 2u);
    EXPECT_EQ(plan.plugins[1].id, "other");
    EXPECT_EQ(plan.derived_discs.size(), 2u);
}

TEST(ModPlanChecks, InvalidWrites) {
    const std::vector<Write> bad = {
        {kExe, 0x100, {}, {}, {}, "p", "empty-guard"},
        {kExe, 0x100, {1, 2}, {3}, {}, "p", "short-replace"},
        {kExe, 0x100, {1, 2}, {3, 4}, {{0, {5}}}, "p", "both"},
        {kExe, 0x100, {1, 2}, {}, {{1, {5, 6}}}, "p", "field-outside"},
        {kExe, 0x100, {1, 2, 3}, {}, {{1, {5}}, {0, {6}}}, "p", "unsorted"},
        {kExe, 0x100, {1, 2, 3}, {}, {{0, {5, 6}}, {1, {6}}}, "p", "overlapping"},
        {kExe, 0x100, {1, 2}, {}, {{0, {}}}, "p", "empty-field"},
        {kRaw, UINT64_MAX, {1, 2}, {3, 4}, {}, "p", "wraps"},
    };
    ModResolution plan;
    plan.writes = bad;
    plan.writes.push_back({kExe, 0x100, {1, 2, 3}, {}, {{0, {5}}, {2, {7}}}, "p", "good"});
    check_plan_conflicts(plan);
    ASSERT_EQ(plan.errors.size(), bad.size());
    for (size_t i = 0; i < bad.size(); ++i)
        EXPECT_EQ(plan.errors[i], "p/" + bad[i].feature + ": resolver emitted invalid write");
    EXPECT_TRUE(plan.diagnostics.empty());
    ASSERT_EQ(plan.writes.size(), 1u);
    EXPECT_EQ(plan.writes[0].feature, "good");
}

}  // namespace
