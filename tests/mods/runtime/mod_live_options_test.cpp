// Live option changes told to a feature's plugins, option reads of the
// committed plan, and the feature switches that write state.toml.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "exec/abi/psx_mod_options.h"
#include "hdtex/hd_textures.h"
#include "mods/mod_feature_options.h"
#include "mods/mod_plugin_options.h"
#include "mods/runtime/mod_runtime_state.h"
#include "net/netplay_services.h"

namespace live_options {

namespace {

using namespace KestrixV4;
namespace fs = std::filesystem;

std::vector<std::string> g_calls;

int refuse(const char* option, const char* value) {
    g_calls.push_back(std::string("refuse ") + option + "=" + value);
    return 0;
}
int accept(const char* option, const char*) {
    char seen[16];
    // The new value is readable while the plugins are told.
    psx_mod_option_value("pkg", "feat", option, seen, sizeof seen);
    g_calls.push_back(std::string("accept ") + option + "=" + seen);
    return 1;
}

class ModLiveOptions : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override {
        reset();
        std::error_code ec;
        fs::remove_all(dir_, ec);
        gpu_hd_textures_set_validate_for_tests(nullptr);
        clear_texture_pack_verdicts();
    }
    void reset() {
        mod_plugin_options_clear_for_tests();
        netplay_test_set_active(0);
        g_calls.clear();
        RuntimeMods& mods = runtime_mods();
        mods.manager.catalog.clear();
        mods.manager.selections.clear();
        mods.manager.set_root(fs::path());
        mods.last_error.clear();
        mods.disc_path.clear();
    }
    // One feature with two plugins; their option-changed callbacks as given.
    void plan(PsxModOptionChangedFn first, PsxModOptionChangedFn second, bool host_only = false) {
        RuntimeMods& mods = runtime_mods();
        mods.initialized = true;
        mods.committed_plan.ok = true;
        ModResolution::Plugin a{"t.live.a", "pkg", "feat"}, b{"t.live.b", "pkg", "feat"};
        a.host_only = b.host_only = host_only;
        mods.committed_plan.plugins = {a, b};
        psx_mod_register_option_changed_plugin("t.live.a", first ? first : refuse);
        psx_mod_register_option_changed_plugin("t.live.b", second ? second : refuse);
        if (!first && !second) mods.committed_plan.plugins = {{"t.live.none", "pkg", "feat"}};
    }
    static std::string value(const char* option) {
        char out[32] = "x";
        psx_mod_option_value("pkg", "feat", option, out, sizeof out);
        return out;
    }
    fs::path dir_ = fs::temp_directory_path() / ("kx-live-options-" + std::to_string(::getpid()));
};

TEST_F(ModLiveOptions, LiveChangeIsKeptWhenAnyPluginAccepts) {
    struct Case {
        const char* name;
        PsxModOptionChangedFn first, second;
        bool netplay, host_only;
        int result;
        std::vector<std::string> calls;
        std::string kept;
    };
    const Case cases[] = {
        {"no callback", nullptr, nullptr, false, false, 0, {}, ""},
        {"one refuses, one accepts", refuse, accept, false, false, 1, {"refuse o=new", "accept o=new"}, "new"},
        {"all refuse", refuse, refuse, false, false, 0, {"refuse o=new", "refuse o=new"}, "old"},
        {"netplay, not host-only", accept, accept, true, false, -1, {}, "old"},
        {"netplay, host-only", accept, accept, true, true, 1, {"accept o=new", "accept o=new"}, "new"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        plan(c.first, c.second, c.host_only);
        if (c.first) mod_plugin_options_set_value_for_tests("pkg", "feat", "o", "old");
        netplay_test_set_active(c.netplay ? 1 : 0);
        EXPECT_EQ(psx_mod_set_option_live("pkg", "feat", "o", "new"), c.result);
        netplay_test_set_active(0);
        EXPECT_EQ(g_calls, c.calls);
        EXPECT_EQ(value("o"), c.kept);
    }
}

TEST_F(ModLiveOptions, ValueNeedsRoomForItsTerminator) {
    mod_plugin_options_set_value_for_tests("pkg", "feat", "o", "abcd");
    char out[5] = "zzzz";
    EXPECT_EQ(psx_mod_option_value("pkg", "feat", "o", out, 4), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(psx_mod_option_value("pkg", "feat", "o", out, 5), 1);
    EXPECT_STREQ(out, "abcd");
    mod_plugin_options_clear_for_tests();
    EXPECT_EQ(psx_mod_option_value("pkg", "feat", "o", out, 5), 0);  // nothing committed
}

TEST_F(ModLiveOptions, ReplacementsAreCheckedBeforeStateIsWritten) {
    fs::create_directories(dir_);
    RuntimeMods& mods = runtime_mods();
    mods.initialized = true;
    mods.manager.set_root(dir_);
    ModPackageManager::set_user_state_dir(dir_);
    ModPackage package;
    package.id = "tex";
    package.version = "1.0.0";
    ModFeature feature;
    feature.id = "hd";
    package.features = {feature};
    ModOption option;
    option.feature = "hd";
    option.id = "replacements";
    option.default_value = "true";
    package.options = {option};
    ModResource pack;
    pack.feature = "hd";
    pack.id = "pack";
    pack.texture_game_id = "SLUS-00001";
    package.resources = {pack};
    mods.manager.catalog[package.id][package.version] = package;
    gpu_hd_textures_set_validate_for_tests([](const char*, const char*, char*, uint32_t, char* message, uint32_t size) {
        std::snprintf(message, size, "%s", "no textures for this game");
        return 0;
    });

    EXPECT_EQ(psx_mod_feature_set_option("tex", "hd", "replacements", "true"), 0);
    EXPECT_EQ(mods.last_error, "no textures for this game");
    EXPECT_FALSE(fs::exists(dir_ / "state.toml"));
    mods.last_error.clear();
    clear_texture_pack_verdicts();
    EXPECT_EQ(psx_mod_feature_enable("tex", "hd", true), 0);
    EXPECT_EQ(mods.last_error, "no textures for this game");
    EXPECT_FALSE(fs::exists(dir_ / "state.toml"));

    EXPECT_EQ(psx_mod_feature_set_option("tex", "hd", "replacements", "false"), 1);
    EXPECT_EQ(mods.last_error, "");
    EXPECT_TRUE(fs::exists(dir_ / "state.toml"));
    ModPackageManager::set_user_state_dir({});
}

TEST(FeatureList, TokenSplitsAtTheFirstEquals) {
    struct Case {
        const char* token;
        const char* name;
        const char* value;
    };
    const Case cases[] = {{"hd=scale~2", "hd", "scale~2"}, {"hd=a=b", "hd", "a=b"}, {"hd", "hd", ""},
                          {"hd=", "hd", ""},                {"=x", "", "x"},        {"", "", ""}};
    for (const Case& c : cases) {
        std::string name = "stale", value = "stale";
        feat_token_split(c.token, name, value);
        EXPECT_EQ(name, c.name) << c.token;
        EXPECT_EQ(value, c.value) << c.token;
    }
}

TEST(FeatureList, OptionsOfTheFirstTokenNamingTheFeatureAreSet) {
    ModPackage package;
    package.id = "pkg";
    package.version = "1.0.0";
    for (const char* id : {"a", "hd"}) {
        ModFeature f;
        f.id = id;
        package.features.push_back(f);
    }
    ModOption x, scale, filter;
    x.feature = "a";
    x.id = "x";
    x.type = ModOptionType::integer;
    x.min = 0;
    x.max = 9;
    scale = x;
    scale.feature = "hd";
    scale.id = "scale";
    filter.feature = "hd";
    filter.id = "filter";
    filter.type = ModOptionType::choice;
    filter.choices = {{"on", "On"}, {"off", "Off"}};
    package.options = {x, scale, filter};

    using Values = std::map<std::string, std::string>;
    const std::string malformed = "pkg/hd: malformed option in netplay mod plan";
    struct Case {
        const char* text;
        bool ok;
        Values hd;
        std::string error;
    };
    const Case cases[] = {
        {"a=x~1,hd=scale~2+filter~on", true, {{"scale", "2"}, {"filter", "on"}}, ""},
        {nullptr, true, {}, ""},
        {"a=x~1", true, {}, ""},
        {"hd,hd=", true, {}, ""},
        // A token without options does not count; only the first with options is read.
        {"hd,hd=scale~3,hd=filter~on", true, {{"scale", "3"}}, ""},
        {"hd=~2", false, {}, malformed},
        {"hd=scale2", false, {}, malformed},
        {"hd=scale~2+", false, {{"scale", "2"}}, malformed},
        {"hd=scale~2+filter", false, {{"scale", "2"}}, malformed},
        {"hd=zoom~2+scale~2", false, {}, "unknown feature option"},
        {"hd=filter~maybe", false, {}, "invalid feature option value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        ModPackageManager manager{fs::path()};
        manager.catalog["pkg"]["1.0.0"] = package;
        std::string error = "stale";
        EXPECT_EQ(feat_csv_apply_options(manager, "pkg", "hd", c.text, &error), c.ok);
        if (!c.ok) {
            EXPECT_EQ(error, c.error);
        }
        const ModSelection& chosen = manager.selections["pkg"];
        EXPECT_EQ(chosen.features.count("a"), 0u);
        const auto hd = chosen.features.find("hd");
        EXPECT_EQ(hd == chosen.features.end() ? Values{} : hd->second.values, c.hd);
        // The error text is optional.
        ModPackageManager again{fs::path()};
        again.catalog["pkg"]["1.0.0"] = package;
        EXPECT_EQ(feat_csv_apply_options(again, "pkg", "hd", c.text, nullptr), c.ok);
    }
}

}  // namespace

}  // namespace live_options
