// The runtime-settings pages inside the launcher's mod table: the pages after
// the mod runtime's features, their options and choices, saving a value into
// settings.toml, refusals that leave the file alone, and the start-up binding
// (configure and merge).
#include "launcher/player_settings_runtime.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/settings_overrides.h"
#include "launcher/launcher_mod_runtime_provider.h"
#include "mods/title_mod_settings.h"
#include "support/config_fixtures.h"

namespace player_settings_package_test {
namespace {

using namespace KestrixV4;
namespace fs = std::filesystem;

// The mod runtime's side: two features, and a record of what reached it.
struct FakeMods {
    std::vector<std::string> calls;
    std::string error = "mod error";
};
FakeMods* g_fake = nullptr;

int32_t fake_count(void*) { return 2; }
int32_t fake_feature(void*, int32_t index, DidezoLauncherCModFeature* out) {
    std::memset(out, 0, sizeof *out);
    std::snprintf(out->id, sizeof out->id, "mod%d", index);
    return 1;
}
int32_t fake_option(void*, const char* package, const char*, int32_t, DidezoLauncherCModOption*) {
    g_fake->calls.push_back(std::string("option ") + package);
    return 7;
}
int32_t fake_enable(void*, const char* package, const char*, int32_t) {
    g_fake->calls.push_back(std::string("enable ") + package);
    return 7;
}
int32_t fake_set(void*, const char* package, const char*, const char*, const char*) {
    g_fake->calls.push_back(std::string("set ") + (package ? package : "null"));
    return 7;
}
const char* fake_error(void*) { return g_fake->error.c_str(); }

// Puts the fake's feature slots into the mod runtime's table for one test.
class FakeModRuntime {
public:
    FakeModRuntime() : runtime_(mod_runtime_launcher_provider()), saved_(*runtime_) {
        saved_hide_ = mod_runtime_hide_hidden_features();
        runtime_->feature_count = fake_count;
        runtime_->feature_get = fake_feature;
        runtime_->feature_option_get = fake_option;
        runtime_->feature_enable = fake_enable;
        runtime_->feature_set_option = fake_set;
        runtime_->error = fake_error;
    }
    ~FakeModRuntime() {
        *runtime_ = saved_;
        mod_runtime_set_hide_hidden_features(saved_hide_);
    }
    DidezoLauncherCModProvider* runtime() { return runtime_; }

private:
    DidezoLauncherCModProvider* runtime_;
    DidezoLauncherCModProvider saved_;
    bool saved_hide_ = false;
};

class PlayerSettingsPages : public ::testing::Test {
protected:
    void SetUp() override {
        clear_user_settings_run_overrides();
        g_fake = &fake;
        mod_runtime_set_hide_hidden_features(true);
        table = combined_mod_provider();
        settings = dir.path() / "settings.toml";
        player_settings_configure(settings, {{"video.dithering", "on"}});
    }
    void TearDown() override { g_fake = nullptr; }

    int32_t set(const char* feature, const char* option, const char* value) {
        return table->feature_set_option(table->context, kPlayerSettingsPackage, feature, option, value);
    }
    std::string error() const { return table->error(table->context); }
    DidezoLauncherCModOption option(const char* feature, int32_t index, int32_t* result) {
        DidezoLauncherCModOption o{};
        *result = table->feature_option_get(table->context, kPlayerSettingsPackage, feature, index, &o);
        return o;
    }

    FakeMods fake;
    FakeModRuntime mods;
    const DidezoLauncherCModProvider* table = nullptr;
    kxtest::TempDir dir;
    fs::path settings;
};

TEST_F(PlayerSettingsPages, PagesFollowTheModFeatures) {
    ASSERT_NE(table, mods.runtime());
    EXPECT_EQ(table->feature_count(table->context), 5);
    EXPECT_EQ(table->hide_hidden_features, 1);
    EXPECT_EQ(table->install, mods.runtime()->install);
    // Each call copies the runtime's current flags.
    mod_runtime_set_hide_hidden_features(false);
    EXPECT_EQ(combined_mod_provider()->hide_hidden_features, 0);
    struct Case {
        int32_t index;
        int32_t result;
        const char* id;
        const char* group;
        int32_t options;
    };
    const Case cases[] = {
        {0, 1, "mod0", "", 0},           {1, 1, "mod1", "", 0},       {2, 1, "general", "General", 11},
        {3, 1, "display", "Display", 25}, {4, 1, "advanced", "Advanced", 2}, {5, 0, "", "", 0},
        {-1, 0, "", "", 0},
    };
    for (const Case& c : cases) {
        DidezoLauncherCModFeature f{};
        EXPECT_EQ(table->feature_get(table->context, c.index, &f), c.result) << c.index;
        EXPECT_STREQ(f.id, c.id) << c.index;
        EXPECT_STREQ(f.group, c.group) << c.index;
        EXPECT_EQ(f.option_count, c.options) << c.index;
        if (c.options > 0) {
            EXPECT_STREQ(f.package_id, "psx.runtime.settings");
            EXPECT_EQ(f.enabled, 1);
        }
    }
    EXPECT_EQ(table->feature_get(table->context, 2, nullptr), 0);
}

TEST_F(PlayerSettingsPages, OptionsInPageOrder) {
    struct Case {
        const char* feature;
        int32_t index;
        const char* id;  // null: no option
        int32_t kind;
    };
    const Case cases[] = {
        {"display", 0, "video.fov_scale", 3},
        {"display", 14, "video.dithering", 1},
        {"display", 12, "video.anisotropic_filtering", 2},
        {"display", 20, "video.dynamic_resolution_min", 3},
        {"display", 24, "video.perspective_texturing", 0},
        {"display", 25, nullptr, 0},
        {"general", 0, "video.fast_boot", 0},
        {"general", 6, "runtime.bios_hle_keep_intro", 0},
        {"general", 10, "controller.select_shortcuts", 0},
        {"advanced", 0, "runtime.gpu_draw_timing", 0},
        {"advanced", 1, "launcher.cover_server", 3},
        {"advanced", 2, nullptr, 0},
        {"advanced", -1, nullptr, 0},
        {"other", 0, nullptr, 0},
    };
    for (const Case& c : cases) {
        int32_t result = 0;
        const DidezoLauncherCModOption o = option(c.feature, c.index, &result);
        EXPECT_EQ(result, c.id ? 1 : 0) << c.feature << " " << c.index;
        if (!c.id) continue;
        EXPECT_STREQ(o.id, c.id);
        EXPECT_EQ(o.kind, c.kind) << c.id;
    }
    int32_t result = 0;
    DidezoLauncherCModOption o = option("display", 14, &result);
    EXPECT_EQ(o.choice_count, 3);
    EXPECT_STREQ(o.value, "on");  // the baseline
    EXPECT_STREQ(o.group, "Display");
    EXPECT_EQ(std::string(o.description).rfind("Saved to [video] dithering. Applies next launch.", 0), 0u);
    EXPECT_NE(std::string(o.description).find("Accurate blending keeps both bases exact."), std::string::npos);
    o = option("display", 12, &result);
    EXPECT_EQ(o.min, 1);
    EXPECT_EQ(o.max, 16);
    EXPECT_EQ(o.step, 1);
    o = option("display", 20, &result);
    EXPECT_NE(std::string(o.description).find("1x-32x or a fixed height."), std::string::npos);
    o = option("display", 0, &result);
    EXPECT_STREQ(o.value, "");  // neither baseline nor file has it
}

TEST_F(PlayerSettingsPages, ChoicesOfAChoiceRow) {
    struct Case {
        const char* option;
        int32_t index;
        const char* value;  // null: refused
    };
    const Case cases[] = {
        {"video.dithering", 0, "off"}, {"video.dithering", 2, "fine"}, {"video.dithering", 3, nullptr},
        {"video.dithering", -1, nullptr}, {"video.bloom", 0, nullptr},   {"video.nothing", 0, nullptr},
    };
    for (const Case& c : cases) {
        DidezoLauncherCModChoice ch{};
        EXPECT_EQ(table->feature_choice_get(table->context, kPlayerSettingsPackage, "display", c.option, c.index, &ch),
                  c.value ? 1 : 0)
            << c.option << " " << c.index;
        if (c.value) {
            EXPECT_STREQ(ch.value, c.value);
            EXPECT_STREQ(ch.label, c.value);
        }
    }
    // The mod table has no choice slot, so another package's choice is refused.
    DidezoLauncherCModChoice ch{};
    EXPECT_EQ(table->feature_choice_get(table->context, "mod.pkg", "f", "o", 0, &ch), 0);
}

TEST_F(PlayerSettingsPages, SavedValueLandsInItsSection) {
    dir.write("settings.toml", "settings_format = 2\n[audio]\nvolume = 40\n");
    ASSERT_EQ(set("display", "video.dithering", "fine"), 1) << error();
    EXPECT_EQ(error(), "mod error");  // no page error: the mod table's shows through
    const UserSettings back = load_user_settings(settings);
    EXPECT_EQ(back.extra_player_settings.at("video.dithering"), "fine");
    EXPECT_EQ(back.volume, 40);
    const std::string text = kxtest::read_text(settings);
    const size_t video = text.find("[video]");
    ASSERT_NE(video, std::string::npos) << text;
    EXPECT_NE(text.find("dithering = \"fine\"", video), std::string::npos) << text;
    int32_t result = 0;
    EXPECT_STREQ(option("display", 14, &result).value, "fine");


    // The existing rows go to the record's typed members.
    struct Case {
        const char* feature;
        const char* option;
        const char* value;
        bool (*saved)(const UserSettings&);
    };
    const Case cases[] = {
        {"display", "video.fov_scale", "0.000001",
         [](const UserSettings& u) { return u.has_fov_scale && u.fov_scale == 0.000001; }},
        {"general", "video.fast_boot", "true", [](const UserSettings& u) { return u.has_fast_boot && u.fast_boot; }},
        {"general", "controller.mouse_capture", "false",
         [](const UserSettings& u) { return u.has_mouse_capture && !u.mouse_capture; }},
        {"general", "controller.mouse_sensitivity", "2.5",
         [](const UserSettings& u) { return u.has_mouse_sensitivity && u.mouse_sensitivity == 2.5; }},
        {"general", "memcard.dir", "cards",
         [](const UserSettings& u) { return u.has_memcard_dir && u.memcard_dir == "cards"; }},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(set(c.feature, c.option, c.value), 1) << c.option << ": " << error();
        const UserSettings saved = load_user_settings(settings);
        EXPECT_TRUE(c.saved(saved)) << c.option;
        EXPECT_EQ(saved.extra_player_settings.count(c.option), 0u) << c.option;
    }
}

TEST_F(PlayerSettingsPages, RefusedValuesLeaveFileAndPage) {
    const std::string original = "settings_format = 2\n[video]\ndithering = \"on\"\n";
    dir.write("settings.toml", original);
    struct Case {
        const char* feature;
        const char* option;
        const char* value;
    };
    const Case cases[] = {
        {"general", "video.dithering", "fine"},  // a Display row
        {nullptr, "video.dithering", "fine"},
        {"display", "video.dithering", "fin"},
        {"display", "video.fov_scale", "0"},
        {"display", "video.nothing", "1"},
        {"display", "video.dithering", nullptr},
        {"general", "memcard.dir", "cards\nmore"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(set(c.feature, c.option, c.value), 0) << c.option;
        EXPECT_EQ(error(), "That setting value is not valid.") << c.option;
    }
    EXPECT_EQ(kxtest::read_text(settings), original);

    const std::string broken = "settings_format = 2\n[video\ndithering = \"on\"\n";
    dir.write("settings.toml", broken);
    EXPECT_EQ(set("display", "video.dithering", "fine"), 0);
    EXPECT_EQ(error(), "Settings file changed and is invalid. Fix it before saving.");
    EXPECT_EQ(kxtest::read_text(settings), broken);
    int32_t result = 0;
    EXPECT_STREQ(option("display", 14, &result).value, "on");

    // A file in the folder's place: nothing to load, and no way to save.
    player_settings_configure(dir.write("plain", "") / "settings.toml", {});
    EXPECT_EQ(set("display", "video.dithering", "fine"), 0);
    EXPECT_EQ(error(), "Could not save settings.toml.");
}

TEST_F(PlayerSettingsPages, PagesCannotBeSwitchedOff) {
    EXPECT_EQ(table->feature_enable(table->context, kPlayerSettingsPackage, "display", 0), 0);
    EXPECT_EQ(table->feature_enable(table->context, kPlayerSettingsPackage, "display", 1), 1);
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_FALSE(fs::exists(settings));
}

TEST_F(PlayerSettingsPages, OtherPackagesReachTheModTable) {
    DidezoLauncherCModOption o{};
    EXPECT_EQ(table->feature_option_get(table->context, "mod.pkg", "f", 0, &o), 7);
    EXPECT_EQ(table->feature_enable(table->context, "mod.pkg", "f", 1), 7);
    EXPECT_EQ(set("general", "video.dithering", "fine"), 0);
    EXPECT_EQ(table->feature_set_option(table->context, nullptr, "f", "o", "v"), 7);
    EXPECT_EQ(error(), "mod error");  // a forwarded set clears the page's refusal
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"option mod.pkg", "enable mod.pkg", "set null"}));
}

TEST(PlayerSettingsCombine, IncompleteModTableIsHandedOverUnchanged) {
    using Slot = void (*)(DidezoLauncherCModProvider&);
    const Slot drops[] = {
        [](DidezoLauncherCModProvider& t) { t.feature_count = nullptr; },
        [](DidezoLauncherCModProvider& t) { t.feature_get = nullptr; },
        [](DidezoLauncherCModProvider& t) { t.feature_option_get = nullptr; },
        [](DidezoLauncherCModProvider& t) { t.feature_set_option = nullptr; },
        [](DidezoLauncherCModProvider& t) { t.feature_enable = nullptr; },
    };
    for (const Slot drop : drops) {
        FakeModRuntime mods;
        drop(*mods.runtime());
        EXPECT_EQ(combined_mod_provider(), mods.runtime());
    }
    FakeModRuntime mods;
    EXPECT_NE(combined_mod_provider(), mods.runtime());
}

TEST_F(PlayerSettingsPages, ConfigureShowsTheFileOverTheBaseline) {
    dir.write("settings.toml",
              "settings_format = 2\n[video]\nfast_boot = true\nbloom = 1.5\n[memcard]\ndir = \"saves\"\n");
    player_settings_configure(settings, {{"video.fast_boot", "false"}, {"video.bloom", "0"}, {"audio.buffer_ms", "180"}});
    struct Case {
        const char* feature;
        int32_t index;
        const char* value;
    };
    const Case cases[] = {
        {"general", 0, "true"}, {"display", 2, "1.5"}, {"general", 7, "180"}, {"general", 3, "saves"},
    };
    for (const Case& c : cases) {
        int32_t result = 0;
        EXPECT_STREQ(option(c.feature, c.index, &result).value, c.value) << c.feature << " " << c.index;
    }
    // A value the page saved shows again after a new start-up pass.
    ASSERT_EQ(set("display", "video.bloom", "0.25"), 1) << error();
    player_settings_configure(settings, {{"video.bloom", "0"}});
    int32_t result = 0;
    EXPECT_STREQ(option("display", 2, &result).value, "0.25");
}

TEST_F(PlayerSettingsPages, MergeCarriesWhatTheFileHolds) {
    dir.write("settings.toml",
              "settings_format = 2\n[video]\nadaptive_view = true\nfov_scale = 2.5\npgxp_seam = \"wide\"\n"
              "[vimmeth_timing]\nmode = \"medium\"\nextra_early = 3\n");
    UserSettings record;
    record.has_extra_late = true;
    record.extra_late = 9;
    record.has_volume = true;
    record.volume = 55;
    record.extra_player_settings["video.bloom"] = "1";
    player_settings_merge(record);
    EXPECT_TRUE(record.has_adaptive_view && record.adaptive_view);
    EXPECT_TRUE(record.has_timing_mode);
    EXPECT_EQ(record.timing_mode, "medium");
    EXPECT_EQ(record.extra_early, 3);
    EXPECT_FALSE(record.has_extra_late);  // the file's, set or not
    EXPECT_TRUE(record.has_fov_scale);
    EXPECT_DOUBLE_EQ(record.fov_scale, 2.5);
    EXPECT_EQ(record.extra_player_settings.at("video.pgxp_seam"), "wide");
    EXPECT_EQ(record.extra_player_settings.at("video.bloom"), "1");
    EXPECT_EQ(record.volume, 55);

    // A broken file, or no file bound at all, carries nothing over: the
    // record keeps its own values rather than a default record's.
    struct Case {
        const char* what;
        const char* file;  // null: no file bound
    } cases[] = {{"broken file", "[video\n"}, {"no file bound", nullptr}};
    for (const Case& c : cases) {
        if (c.file) dir.write("settings.toml", c.file);
        player_settings_configure(c.file ? settings : fs::path(), {});
        UserSettings kept = record;
        player_settings_merge(kept);
        EXPECT_EQ(kept, record) << c.what;
    }
}

}  // namespace
}  // namespace player_settings_package_test
