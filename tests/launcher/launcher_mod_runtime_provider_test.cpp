// The launcher's mod table over a fixture catalogue: version order and
// removability, option records, failed changes, resource status, texture
// pack folders, the quick-list slot and the commit timing.
#include "launcher/launcher_mod_runtime_provider.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/launch_timing.h"
#include "hdtex/hd_textures.h"
#include "mods/mod_runtime.h"
#include "mods/mod_session.h"
#include "mods/runtime/mod_runtime_state.h"
#include "mods/title_mod_settings.h"
#include "mods/packages/manifest_cases.h"
#include "mods/packages/zip_builder.h"

namespace {

using namespace KestrixV4;
namespace fs = std::filesystem;

ModOption option(const std::string& id, ModOptionType type, ModDisplayContext context,
                 const std::string& disabled_by = "") {
    ModOption o;
    o.feature = "main";
    o.id = id;
    o.type = type;
    o.display_context = context;
    o.disabled_by = disabled_by;
    o.default_value = "false";
    o.choices = {{"a", "A"}, {"b", "B"}};
    return o;
}

class LauncherModRuntimeProvider : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir_);
        RuntimeMods& mods = runtime_mods();
        mods.manager.catalog.clear();
        mods.manager.selections.clear();
        mods.manager.set_root(dir_);
        ModPackageManager::set_user_state_dir(dir_);
        mods.disc_path.clear();
        mods.preview = {};
        mods.last_error.clear();
        mods.launcher_netplay_context = false;

        ModPackage p;
        p.id = "mod.p";
        ModFeature main;
        main.id = "main";
        p.features = {main};
        p.options = {option("flag", ModOptionType::boolean, ModDisplayContext::any),
                     option("pick", ModOptionType::choice, ModDisplayContext::offline),
                     option("scale", ModOptionType::decimal, ModDisplayContext::any, "flag"),
                     option("count", ModOptionType::integer, ModDisplayContext::any),
                     option("key", ModOptionType::binding, ModDisplayContext::any)};
        ModResource pack;
        pack.feature = "main";
        pack.id = "file";
        pack.format = "file";
        p.resources = {pack};
        for (const char* v : {"1.9.0", "1.10.0"}) {
            p.version = v;
            mods.manager.catalog[p.id][v] = p;
        }
        ModPackage shipped;
        shipped.id = "mod.s";
        shipped.version = "1.0.0";
        shipped.origin = ModPackageOrigin::bundled;
        mods.manager.catalog[shipped.id][shipped.version] = shipped;
        provider_ = mod_runtime_launcher_provider();
    }
    void TearDown() override {
        RuntimeMods& mods = runtime_mods();
        mods.manager.catalog.clear();
        mods.manager.selections.clear();
        mods.manager.set_root(fs::path());
        mods.last_error.clear();
        ModPackageManager::set_user_state_dir({});
        gpu_hd_textures_set_validate_for_tests(nullptr);
        // Verdicts are remembered per process by path; the next test's fixture
        // files reuse the same paths.
        clear_texture_pack_verdicts();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    fs::path dir_ = fs::temp_directory_path() / ("kx-mod-provider-" + std::to_string(::getpid()));
    DidezoLauncherCModProvider* provider_ = nullptr;
};

TEST_F(LauncherModRuntimeProvider, VersionsSortAsTextAndShippedOnesStay) {
    ASSERT_EQ(provider_->version_count(nullptr, "mod.p"), 2);
    DidezoLauncherCModVersion v{};
    ASSERT_EQ(provider_->version_get(nullptr, "mod.p", 0, &v), 1);
    EXPECT_STREQ(v.version, "1.10.0");
    EXPECT_EQ(v.removable, 1);
    ASSERT_EQ(provider_->version_get(nullptr, "mod.s", 0, &v), 1);
    EXPECT_EQ(v.removable, 0);
    DidezoLauncherCModPackage p{};
    ASSERT_EQ(provider_->package_get(nullptr, 1, &p), 1);
    EXPECT_STREQ(p.id, "mod.s");
    EXPECT_EQ(p.removable, 0);
    EXPECT_EQ(provider_->package_get(nullptr, 2, &p), 0);
}

TEST_F(LauncherModRuntimeProvider, OptionRecords) {
    struct Case {
        int index;
        const char* id;
        int kind;
    };
    const Case offline[] = {{0, "flag", 0}, {1, "pick", 1}, {2, "scale", 3}, {3, "count", 2}, {4, "key", 2}};
    for (const Case& c : offline) {
        DidezoLauncherCModOption o{};
        ASSERT_EQ(provider_->option_get(nullptr, "mod.p", c.index, &o), 1) << c.id;
        EXPECT_STREQ(o.id, c.id);
        EXPECT_EQ(o.kind, c.kind) << c.id;
    }
    // The netplay context hides the offline option, but its choices stay found by id.
    runtime_mods().launcher_netplay_context = true;
    DidezoLauncherCModOption o{};
    ASSERT_EQ(provider_->option_get(nullptr, "mod.p", 1, &o), 1);
    EXPECT_STREQ(o.id, "scale");
    EXPECT_EQ(provider_->option_get(nullptr, "mod.p", 4, &o), 0);
    DidezoLauncherCModChoice choice{};
    EXPECT_EQ(provider_->choice_get(nullptr, "mod.p", "pick", 1, &choice), 1);
    EXPECT_STREQ(choice.label, "B");
    runtime_mods().launcher_netplay_context = false;

    // "scale" is disabled while "flag" reads "true".
    ASSERT_EQ(provider_->option_get(nullptr, "mod.p", 2, &o), 1);
    EXPECT_EQ(o.disabled, 0);
    runtime_mods().manager.selections["mod.p"].values["flag"] = "true";
    ASSERT_EQ(provider_->option_get(nullptr, "mod.p", 2, &o), 1);
    EXPECT_EQ(o.disabled, 1);
}

TEST_F(LauncherModRuntimeProvider, FailedChangeKeepsPreviewAndReportsTheManager) {
    ModResolution::Diagnostic kept;
    kept.message = "kept";
    runtime_mods().preview.diagnostics.push_back(kept);
    EXPECT_EQ(provider_->select(nullptr, "mod.p", "9.9.9"), 0);
    EXPECT_STRNE(provider_->error(nullptr), "");
    ASSERT_EQ(runtime_mods().preview.diagnostics.size(), 1u);

    EXPECT_EQ(provider_->select(nullptr, "mod.p", "1.9.0"), 1);
    EXPECT_STREQ(provider_->error(nullptr), "");
    EXPECT_TRUE(runtime_mods().preview.diagnostics.empty());  // nothing committed yet
    EXPECT_TRUE(fs::exists(dir_ / "state.toml"));
}

TEST_F(LauncherModRuntimeProvider, ResourceStatus) {
    auto status = [&] {
        DidezoLauncherCModResource r{};
        EXPECT_EQ(provider_->feature_resource_get(nullptr, "mod.p", "main", 0, &r), 1);
        return std::string(r.status);
    };
    ASSERT_EQ(provider_->feature_resource_count(nullptr, "mod.p", "main"), 1);
    EXPECT_EQ(status(), "Not selected");
    const fs::path file = dir_ / "res.bin";
    std::ofstream(file) << "x";
    ASSERT_EQ(provider_->feature_resource_set_path(nullptr, "mod.p", "main", "file", file.string().c_str()), 1)
        << provider_->error(nullptr);
    EXPECT_EQ(status(), "Selected");
    fs::remove(file);
    EXPECT_EQ(status(), "Selected path is missing");

    // A texture pack shows the validator's verdict, computed again after a new path.
    for (auto& [version, package] : runtime_mods().manager.catalog["mod.p"])
        package.resources[0].texture_game_id = "SLUS-00001";
    static int calls;
    calls = 0;  // per run: the test may be repeated in one process
    gpu_hd_textures_set_validate_for_tests([](const char*, const char*, char*, uint32_t, char* message, uint32_t size) {
        std::snprintf(message, size, "verdict %d", ++calls);
        return 0;
    });
    EXPECT_EQ(status(), "verdict 1");
    EXPECT_EQ(status(), "verdict 1");
    EXPECT_EQ(provider_->feature_resource_set_path(nullptr, "mod.p", "main", "file", "/nowhere"), 0);
    EXPECT_EQ(status(), "verdict 3");
}

// A texture pack's chosen folder is stored as the folder the validator found
// in it, unless replacements are off, when it is stored unchecked.
TEST_F(LauncherModRuntimeProvider, TexturePackPathBecomesTheValidatorsFolder) {
    RuntimeMods& mods = runtime_mods();
    for (auto& [version, package] : mods.manager.catalog["mod.p"]) {
        package.resources[0].texture_game_id = "SLUS-00001";
        package.resources[0].format = "folder";
        ModOption replacements = option("replacements", ModOptionType::boolean, ModDisplayContext::any);
        replacements.default_value = "true";
        package.options.push_back(replacements);
    }
    const fs::path chosen = dir_ / "chosen", found = chosen / "textures" / "SLUS-00001";
    fs::create_directories(found);
    static std::string s_found;
    static int s_calls, s_valid;
    s_found = found.string();
    gpu_hd_textures_set_validate_for_tests(
        [](const char*, const char*, char* folder, uint32_t folder_size, char* message, uint32_t message_size) {
            ++s_calls;
            std::snprintf(folder, folder_size, "%s", s_valid ? s_found.c_str() : "");
            std::snprintf(message, message_size, "%s", s_valid ? "ok" : "no textures for this game");
            return s_valid;
        });
    struct Case {
        const char* name;
        const char* replacements;  // null: the default
        int valid;
        int result;
        std::string stored;
        int calls;
    };
    const Case cases[] = {
        {"validated", nullptr, 1, 1, found.string(), 1},
        {"refused", nullptr, 0, 0, "", 1},
        {"replacements off", "false", 0, 1, chosen.string(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mods.manager.selections.clear();
        fs::remove(dir_ / "state.toml");
        if (c.replacements) {
            ASSERT_TRUE(mods.manager.set_feature_option("mod.p", "main", "replacements", c.replacements));
        }
        s_valid = c.valid;
        s_calls = 0;
        EXPECT_EQ(provider_->feature_resource_set_path(nullptr, "mod.p", "main", "file", chosen.string().c_str()),
                  c.result);
        EXPECT_STREQ(provider_->error(nullptr), c.result ? "" : "no textures for this game");
        EXPECT_EQ(mods.manager.feature_resource_path("mod.p", "main", "file"), c.stored);
        EXPECT_EQ(s_calls, c.calls);
        EXPECT_EQ(fs::exists(dir_ / "state.toml"), c.result == 1);
    }
}

// Removability counts features switched on by another package's requirement;
// the package's enabled mark counts only the saved selection.
TEST_F(LauncherModRuntimeProvider, InUseVersionsAreNotRemovable) {
    RuntimeMods& mods = runtime_mods();
    ModPackage user;
    user.id = "mod.u";
    user.version = "1.0.0";
    ModFeature use;
    use.id = "use";
    user.features = {use};
    ModFeatureRequirement needs;
    needs.feature = "use";
    needs.package = "mod.p";
    needs.requires_feature = "main";
    user.requirements = {needs};
    ModPackage& shipped = mods.manager.catalog["mod.s"]["1.0.0"];
    ModFeature own;
    own.id = "own";
    own.default_enabled = true;
    shipped.features = {own};

    auto package = [&](const std::string& id) {
        DidezoLauncherCModPackage p{};
        for (int32_t i = 0; provider_->package_get(nullptr, i, &p); ++i)
            if (id == p.id) return p;
        ADD_FAILURE() << id;
        return p;
    };
    auto version_removable = [&](const char* id, int32_t index) {
        DidezoLauncherCModVersion v{};
        EXPECT_EQ(provider_->version_get(nullptr, id, index, &v), 1);
        return v.removable;
    };
    enum class Use { none, enabled, required };
    struct Case {
        const char* name;
        Use use;
        int32_t selected_removable, enabled;
    };
    const Case cases[] = {{"unused", Use::none, 1, 0},
                          {"enabled", Use::enabled, 0, 1},
                          {"required by another package", Use::required, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mods.manager.selections.clear();
        mods.manager.catalog.erase("mod.u");
        if (c.use == Use::enabled) {
            ASSERT_TRUE(mods.manager.set_feature_enabled("mod.p", "main", true));
        }
        use.default_enabled = c.use == Use::required;
        user.features = {use};
        if (c.use == Use::required) mods.manager.catalog["mod.u"]["1.0.0"] = user;

        EXPECT_EQ(version_removable("mod.p", 0), c.selected_removable);  // 1.10.0, the selected one
        EXPECT_EQ(version_removable("mod.p", 1), 1);
        const DidezoLauncherCModPackage p = package("mod.p");
        EXPECT_EQ(p.removable, c.selected_removable);
        EXPECT_EQ(p.has_enabled_feature, c.enabled);
        // Shipped versions stay, used or not.
        EXPECT_EQ(version_removable("mod.s", 0), 0);
        EXPECT_EQ(package("mod.s").removable, 0);
        EXPECT_EQ(package("mod.s").has_enabled_feature, 1);
    }
}

// The launcher may copy the table and clear slots of its copy; every call
// hands the quick-list setter back.
TEST_F(LauncherModRuntimeProvider, QuickSetterIsRefilledOnEveryCall) {
    DidezoLauncherCModProvider* table = mod_runtime_launcher_provider();
    table->feature_set_quick = nullptr;
    ASSERT_NE(mod_runtime_launcher_provider()->feature_set_quick, nullptr);
    EXPECT_EQ(table->feature_set_quick(nullptr, "mod.p", "main", 1), 1);
    EXPECT_TRUE(runtime_mods().manager.quick_visible("mod.p", "main"));
    EXPECT_EQ(table->feature_set_quick(nullptr, "mod.p", "none", 1), 0);
    EXPECT_STRNE(provider_->error(nullptr), "");
    runtime_mods().manager.quick_mods.clear();
}

// The netplay lobby lists only the loading feature of the current profile,
// and only when that profile names a loading plugin.
TEST_F(LauncherModRuntimeProvider, LobbyViewListsOnlyTheProfilesLoadingFeature) {
    for (auto& [version, package] : runtime_mods().manager.catalog["mod.p"]) {
        ModFeature loader;
        loader.id = "loader";
        package.features.push_back(loader);
    }
    static PSXModNetplayProfile loading{}, plain{};
    loading.id = plain.id = "title.sim";
    loading.version = plain.version = "1";
    loading.loading_package = "mod.p";
    loading.loading_feature = "loader";
    loading.loading_plugin = "load.plugin";
    struct Case {
        bool lobby;
        const PSXModNetplayProfile* profile;
        std::vector<std::string> listed;
    };
    const Case cases[] = {{false, &loading, {"main", "loader"}},
                          {true, nullptr, {"main", "loader"}},
                          {true, &plain, {"main", "loader"}},
                          {true, &loading, {"loader"}}};
    for (const Case& c : cases) {
        mod_netplay_test_reset_profiles();
        if (c.profile) {
            ASSERT_EQ(psx_mod_register_netplay_profile(c.profile), 1);
        }
        mod_runtime_set_netplay_lobby_view(c.lobby);
        std::vector<std::string> listed;
        DidezoLauncherCModFeature f{};
        for (int32_t i = 0; provider_->feature_get(nullptr, i, &f); ++i) listed.push_back(f.id);
        EXPECT_EQ(listed, c.listed) << c.lobby << " " << (c.profile ? c.profile->version : "(none)");
        EXPECT_EQ(provider_->feature_count(nullptr), int32_t(c.listed.size()));
    }
    mod_netplay_test_reset_profiles();
    mod_runtime_set_netplay_lobby_view(false);
}

TEST_F(LauncherModRuntimeProvider, InstallPublishesSelectsAndSaves) {
    kxtest::TempDir downloads;
    const fs::path bad = downloads.write("bad.psxmod", "not an archive");
    EXPECT_EQ(provider_->install(nullptr, bad.string().c_str()), 0);
    EXPECT_STRNE(provider_->error(nullptr), "");
    EXPECT_EQ(provider_->version_count(nullptr, "demo.pack"), 0);
    EXPECT_FALSE(fs::exists(dir_ / "state.toml"));

    const std::string manifest = kxtest::manifest_cases::manifest("version = \"2.0.0\"");
    const fs::path good = downloads.write(
        "demo.psxmod", kxtest::zip::Archive({kxtest::zip::Item("manifest.toml", manifest)}).bytes());
    ASSERT_EQ(provider_->install(nullptr, good.string().c_str()), 1) << provider_->error(nullptr);
    EXPECT_STREQ(provider_->error(nullptr), "");
    ASSERT_EQ(provider_->version_count(nullptr, "demo.pack"), 1);
    DidezoLauncherCModVersion v{};
    ASSERT_EQ(provider_->version_get(nullptr, "demo.pack", 0, &v), 1);
    EXPECT_STREQ(v.version, "2.0.0");
    EXPECT_EQ(v.selected, 1);
    EXPECT_EQ(v.removable, 1);
    EXPECT_TRUE(fs::exists(dir_ / "state.toml"));
}

TEST_F(LauncherModRuntimeProvider, CommitsAreTimed) {
    struct Case {
        int32_t (*DidezoLauncherCModProvider::*slot)(void*, const char*);
        HostLaunchStage stage;
    };
    const Case cases[] = {{&DidezoLauncherCModProvider::commit, provider_commit},
                          {&DidezoLauncherCModProvider::commit_netplay, provider_netplay_commit}};
    mod_runtime_set_commit_error_for_tests("refused");
    for (const Case& c : cases) {
        EXPECT_EQ((provider_->*c.slot)(nullptr, "/no/disc.cue"), 0);
        EXPECT_STRNE(provider_->error(nullptr), "");
        HostLaunchTimingRecord record{};
        uint64_t total = 0, overwritten = 0;
        ASSERT_EQ(host_launch_timing_snapshot(&record, 1, &total, &overwritten), 1u);
        EXPECT_EQ(record.stage, c.stage);
        EXPECT_EQ(record.ok, 0u);
    }
    mod_runtime_set_commit_error_for_tests("");
    EXPECT_NE(mod_runtime_launcher_provider()->feature_set_quick, nullptr);
}

}  // namespace
