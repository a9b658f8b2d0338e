// The mods page's listing rules and the registry of browse settings for
// mod text options.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_c_api.h"

namespace {

DidezoLauncherCModFeature feature(const char* package, bool hidden, bool enabled) {
    DidezoLauncherCModFeature f{};
    std::snprintf(f.package_id, sizeof f.package_id, "%s", package);
    std::snprintf(f.id, sizeof f.id, "f");
    f.hidden = hidden ? 1 : 0;
    f.enabled = enabled ? 1 : 0;
    return f;
}

std::vector<DidezoLauncherCModFeature> g_features;
int32_t feature_count(void*) { return int32_t(g_features.size()); }
int32_t feature_get(void*, int32_t i, DidezoLauncherCModFeature* out) {
    if (i < 0 || size_t(i) >= g_features.size() || !out) return 0;
    *out = g_features[size_t(i)];
    return 1;
}

TEST(LauncherModListing, FeaturesAndPackages) {
    struct Case {
        const char* name;
        const char* package;
        bool hidden, enabled;
        int hide_hidden;
        int listed, concealed;
    };
    const Case cases[] = {
        {"visible", "pkg", false, false, 1, 1, 0},
        {"hidden, enabled, shown while enabled", "pkg", true, true, 0, 1, 0},
        {"hidden, enabled, never shown", "pkg", true, true, 1, 0, 1},
        {"hidden, disabled", "pkg", true, false, 0, 0, 0},
        {"runtime settings package", "psx.runtime.settings", false, true, 0, 0, 0},
    };
    for (const Case& c : cases) {
        DidezoLauncherCModProvider p{};
        p.hide_hidden_features = c.hide_hidden;
        const DidezoLauncherCModFeature f = feature(c.package, c.hidden, c.enabled);
        EXPECT_EQ(launcher_mod_feature_listed(&p, &f), c.listed) << c.name;
        EXPECT_EQ(launcher_mod_feature_concealed(&p, &f), c.concealed) << c.name;
    }
    EXPECT_EQ(launcher_mod_feature_listed(nullptr, nullptr), 0);
    const DidezoLauncherCModFeature hidden_on = feature("pkg", true, true);
    EXPECT_EQ(launcher_mod_feature_listed(nullptr, &hidden_on), 1);  // the flag counts only with a provider

    g_features = {feature("all-hidden", true, true), feature("mixed", true, false), feature("mixed", false, false),
                  feature("psx.runtime.settings", false, true), feature("plain", false, true)};
    DidezoLauncherCModProvider p{};
    p.feature_count = feature_count;
    p.feature_get = feature_get;
    p.hide_hidden_features = 1;
    EXPECT_EQ(launcher_mod_package_listed(&p, "all-hidden"), 0);
    EXPECT_EQ(launcher_mod_package_listed(&p, "mixed"), 1);
    EXPECT_EQ(launcher_mod_package_listed(&p, "no-features"), 1);
    EXPECT_EQ(launcher_mod_package_listed(&p, nullptr), 1);
    EXPECT_EQ(launcher_mod_listed_feature_count(&p), 2);
    p.hide_hidden_features = 0;
    EXPECT_EQ(launcher_mod_package_listed(&p, "all-hidden"), 1);
    EXPECT_EQ(launcher_mod_listed_feature_count(&p), 3);
    EXPECT_EQ(launcher_mod_listed_feature_count(nullptr), 0);
    g_features.clear();
}

DidezoLauncherModTextPathV1 spec(const char* title, std::vector<const char*> patterns) {
    DidezoLauncherModTextPathV1 s{};
    std::snprintf(s.title, sizeof s.title, "%s", title);
    s.pattern_count = int32_t(patterns.size());
    for (size_t i = 0; i < patterns.size() && i < 8; ++i)
        std::snprintf(s.patterns[i], sizeof s.patterns[i], "%s", patterns[i]);
    return s;
}

TEST(LauncherModTextPaths, RegistryHoldsAtMost128Keys) {
    DidezoLauncherCModProvider a{}, b{};
    const DidezoLauncherModTextPathV1 one = spec("Pick a pack", {"*.png", "*.dds"});
    for (int i = 0; i < 128; ++i) {
        const std::string option = "opt" + std::to_string(i);
        ASSERT_EQ(didezo_launcher_register_mod_text_path_v1(&a, "pkg", nullptr, option.c_str(), &one), 1) << i;
    }
    EXPECT_EQ(didezo_launcher_register_mod_text_path_v1(&a, "pkg", "", "opt128", &one), 0);
    EXPECT_EQ(didezo_launcher_register_mod_text_path_v1(&b, "pkg", "", "opt0", &one), 0);
    // Re-registering an existing key replaces it even when the list is full.
    const DidezoLauncherModTextPathV1 two = spec("Pick a folder", {});
    EXPECT_EQ(didezo_launcher_register_mod_text_path_v1(&a, "pkg", "", "opt5", &two), 1);
    DidezoLauncherModTextPathV1 got;
    std::memset(&got, 0x7f, sizeof got);
    ASSERT_EQ(didezo_launcher_get_mod_text_path_v1(&a, "pkg", nullptr, "opt5", &got), 1);
    EXPECT_STREQ(got.title, "Pick a folder");
    EXPECT_EQ(got.pattern_count, 0);
    EXPECT_EQ(got.patterns[0][0], '\0');
    ASSERT_EQ(didezo_launcher_get_mod_text_path_v1(&a, "pkg", "", "opt6", &got), 1);
    EXPECT_EQ(got.pattern_count, 2);
    EXPECT_STREQ(got.patterns[1], "*.dds");

    // Registering null removes; the freed place takes another key.
    EXPECT_EQ(didezo_launcher_register_mod_text_path_v1(&a, "pkg", "", "opt7", nullptr), 1);
    EXPECT_EQ(didezo_launcher_get_mod_text_path_v1(&a, "pkg", "", "opt7", &got), 0);
    EXPECT_EQ(got.title[0], '\0');
    EXPECT_EQ(didezo_launcher_register_mod_text_path_v1(&b, "pkg", "feat", "opt0", &one), 1);
    EXPECT_EQ(didezo_launcher_get_mod_text_path_v1(&b, "pkg", "", "opt0", &got), 0);  // feature is part of the key

    didezo_launcher_unregister_mod_text_paths(&a);
    EXPECT_EQ(didezo_launcher_get_mod_text_path_v1(&a, "pkg", "", "opt0", &got), 0);
    EXPECT_EQ(didezo_launcher_get_mod_text_path_v1(&b, "pkg", "feat", "opt0", &got), 1);
    didezo_launcher_unregister_mod_text_paths(&b);
}

TEST(LauncherModTextPaths, InvalidInputIsRefused) {
    DidezoLauncherCModProvider p{};
    const DidezoLauncherModTextPathV1 ok = spec("t", {"*.x"});
    const std::string long_id(96, 'k');
    DidezoLauncherModTextPathV1 too_many = ok;
    too_many.pattern_count = 9;
    DidezoLauncherModTextPathV1 empty_pattern = spec("t", {"*.x", ""});
    DidezoLauncherModTextPathV1 unterminated = ok;
    std::memset(unterminated.title, 'a', sizeof unterminated.title);
    struct Case {
        const char* name;
        const DidezoLauncherCModProvider* provider;
        const char *package, *feature, *option;
        const DidezoLauncherModTextPathV1* spec;
    };
    const Case cases[] = {
        {"no provider", nullptr, "pkg", "", "o", &ok},
        {"empty package", &p, "", "", "o", &ok},
        {"long package", &p, long_id.c_str(), "", "o", &ok},
        {"long feature", &p, "pkg", long_id.c_str(), "o", &ok},
        {"no option", &p, "pkg", "", nullptr, &ok},
        {"nine patterns", &p, "pkg", "", "o", &too_many},
        {"empty pattern", &p, "pkg", "", "o", &empty_pattern},
        {"title without an end", &p, "pkg", "", "o", &unterminated},
    };
    for (const Case& c : cases)
        EXPECT_EQ(didezo_launcher_register_mod_text_path_v1(c.provider, c.package, c.feature, c.option, c.spec), 0)
            << c.name;
}

std::string g_set;
int32_t set_option(void*, const char* pkg, const char* opt, const char* value) {
    g_set = std::string("package ") + pkg + " " + opt + "=" + value;
    return 1;
}
int32_t feature_set_option(void*, const char* pkg, const char* feat, const char* opt, const char* value) {
    g_set = std::string("feature ") + pkg + "/" + feat + " " + opt + "=" + value;
    return 0;
}

TEST(LauncherModTextPaths, ChosenValueGoesThroughTheProvider) {
    DidezoLauncherCModProvider p{};
    EXPECT_EQ(launcher_mod_text_path_set(&p, "pkg", "", "dir", "/x"), 0);  // empty slot
    p.set_option = set_option;
    p.feature_set_option = feature_set_option;
    EXPECT_EQ(launcher_mod_text_path_set(&p, "pkg", nullptr, "dir", "/x"), 1);
    EXPECT_EQ(g_set, "package pkg dir=/x");
    EXPECT_EQ(launcher_mod_text_path_set(&p, "pkg", "hd", "dir", "/y"), 0);
    EXPECT_EQ(g_set, "feature pkg/hd dir=/y");
    g_set.clear();
    EXPECT_EQ(launcher_mod_text_path_set(&p, "pkg", "", "dir", std::string(128, 'v').c_str()), 0);
    EXPECT_EQ(launcher_mod_text_path_set(&p, "pkg", "", "dir", nullptr), 0);
    EXPECT_TRUE(g_set.empty());
}

}  // namespace
