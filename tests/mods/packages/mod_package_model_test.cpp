// Package records: channel names, enumeration numbers and member-wise copies.
#include <gtest/gtest.h>

#include "mods/packages/mod_packages.h"

namespace {

using namespace KestrixV4;

TEST(ModPackageModel, ChannelNames) {
    EXPECT_STREQ(mod_channel_name(ModChannel::stable), "stable");
    EXPECT_STREQ(mod_channel_name(ModChannel::experimental), "experimental");
    EXPECT_STREQ(mod_channel_name(ModChannel::developer), "developer");
    EXPECT_STREQ(mod_channel_name(static_cast<ModChannel>(7)), "stable");
    EXPECT_STREQ(mod_channel_name(static_cast<ModChannel>(-1)), "stable");

    struct Case {
        const char* name;
        bool known;
        ModChannel result;
    };
    const Case cases[] = {
        {"stable", true, ModChannel::stable},
        {"experimental", true, ModChannel::experimental},
        {"developer", true, ModChannel::developer},
        {"Stable", false, ModChannel::developer},
        {"stable ", false, ModChannel::developer},
        {"", false, ModChannel::developer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModChannel channel = ModChannel::developer;
        EXPECT_EQ(mod_channel_from_name(c.name, channel), c.known);
        EXPECT_EQ(channel, c.result);
    }
}

// Other parts store these numbers, so they are part of the records' meaning.
TEST(ModPackageModel, EnumerationNumbersAndTables) {
    EXPECT_EQ(int(ModOptionType::binding), 4);
    EXPECT_EQ(int(ModPatchTarget::disc_user), 2);
    EXPECT_EQ(int(ModIntegerPredicateOp::ge), 5);
    EXPECT_EQ(int(ModConstraintKind::distinct_values), 2);
    EXPECT_EQ(int(ModDisplayContext::online), 2);
    EXPECT_EQ(int(ModPackageOrigin::installed), 1);
    EXPECT_STREQ(kModValueEncodingNames[int(ModValueEncoding::mips_lui_ori_u32)], "mips_lui_ori_u32");
    EXPECT_STREQ(kModIntegerPredicateOpNames[int(ModIntegerPredicateOp::le)], "le");
    EXPECT_EQ(kModValueEncodingWidth[int(ModValueEncoding::mips_lui_ori_u32)], 8);
    EXPECT_EQ(kModValueEncodingMax[int(ModValueEncoding::u16le)], 65535u);
}

TEST(ModPackageModel, Defaults) {
    ModPackage p;
    EXPECT_EQ(p.resolver, "declarative");
    EXPECT_EQ(p.save_compatibility, "shared");
    EXPECT_EQ(p.origin, ModPackageOrigin::installed);
    ModOption o;
    EXPECT_EQ(o.step, 1);
    EXPECT_EQ(o.display_divisor, 1);
    EXPECT_EQ(o.group, "General");
    EXPECT_TRUE(ModOverlay{}.when_feature_enabled);
    EXPECT_EQ(ModResource{}.format, "file");
}

ModPackage sample_package() {
    ModPackage p;
    p.format_version = 13;
    p.id = "demo";
    p.version = "1.0.0";
    ModFeature feature;
    feature.id = "wide";
    feature.name = "Wide";
    p.features.push_back(feature);
    ModPatch patch;
    patch.feature = "wide";
    patch.expected = {1, 2};
    patch.replace = {3, 4};
    patch.conditions = {{"a", "1"}, {"b", "true"}};
    ModPatchField field;
    field.offset = 1;
    field.replace = {9};
    patch.fields.push_back(field);
    p.patches.push_back(patch);
    ModFeatureRequirement requirement;
    requirement.conditions = {{"mode", "fast"}};
    p.requirements.push_back(requirement);
    ModOverlay overlay;
    overlay.feature = "wide";
    overlay.file = "data/a.bin";
    overlay.conditions = {{"x", "y"}};
    p.overlays.push_back(overlay);
    ModDerivedDisc disc;
    disc.kind = "vcdiff";
    disc.patch = "d.vcdiff";
    p.derived_discs.push_back(disc);
    return p;
}

TEST(ModPackageModel, CopiesCompareMemberForMember) {
    const ModPackage original = sample_package();
    ModPackage copy = original;
    EXPECT_EQ(copy, original);

    ModPackage assigned;
    assigned = copy;
    EXPECT_EQ(assigned, original);

    ModPackage moved = std::move(copy);
    EXPECT_EQ(moved, original);

    // A difference deep in a condition map is a difference of the package.
    assigned.patches[0].conditions["b"] = "false";
    EXPECT_NE(assigned, original);
    ModPackage other = original;
    other.requirements[0].conditions.clear();
    EXPECT_NE(other, original);

    ModSelection selection;
    selection.features["wide"].values["a"] = "1";
    ModSelection selection_copy = selection;
    EXPECT_EQ(selection_copy, selection);
    selection_copy.features["wide"].resources["disc"] = "/x";
    EXPECT_NE(selection_copy, selection);
}

}  // namespace
