// Netplay mod plans without a title profile: a joiner aligning with the
// host's offer, direct LAN commits, own-view features, and the feature-list
// and view rules they use.
#include <gtest/gtest.h>

#include "hdtex/hd_textures.h"
#include "mods/runtime/netplay_fixture.h"

namespace mod_netplay_plans_test {

using namespace kxtest::netplay;

constexpr char kView[] = "test.np.view";
constexpr char kInput[] = "test.np.input";
constexpr char kSim[] = "test.np.sim";
constexpr char kPatched[] = "test.np.patched";

// alpha: "main" with an integer option and "extra"; two versions.
ModPackage alpha(const std::string& version) {
    ModPackage p = fx::package("alpha", version);
    p.features = {fx::feature("main", false), fx::feature("extra", false)};
    p.options = {fx::integer_option("main", "speed", "1", 0, 9)};
    return p;
}

class NetplayPlans : public NetplayPeers {
protected:
    void SetUp() override {
        NetplayPeers::SetUp();
        register_plugins({kView, kInput, kSim, kPatched});
    }

    // The host's plan: alpha 1.0.0 with main at speed 3, and the old-form
    // package "old" switched on.
    std::string host_fingerprint() {
        open_peer("host", {alpha("1.0.0"), fx::legacy("old")}, [](ModPackageManager& m) {
            m.selections["alpha"].version = "1.0.0";
            on(m, "alpha", "main");
            m.selections["alpha"].features["main"].values["speed"] = "3";
            m.selections["old"].enabled = true;
        });
        return mod_runtime_plan_fingerprint_portable(disc_, nullptr);
    }
    // The joiner has both alpha versions (2.0.0 newest), alpha's other
    // feature on, "gamma" on and "old" off.
    void open_joiner(bool with_old_version = true) {
        std::vector<ModPackage> packages = {alpha("2.0.0"), fx::legacy("old"), fx::package("gamma")};
        if (with_old_version) packages.push_back(alpha("1.0.0"));
        open_peer("joiner", packages, [](ModPackageManager& m) { on(m, "alpha", "extra"); });
    }
    std::vector<OfferedMod> host_mods() const { return {{"alpha", "1.0.0", "main=speed~3"}, {"old", "1.0.0", ""}}; }
};

TEST_F(NetplayPlans, AJoinerAlignsWithTheHostsOfferAndEndsWithItsFingerprint) {
    const std::string host = host_fingerprint();
    ASSERT_EQ(host.size(), 64u);

    open_joiner();
    const auto before = mods().manager.selections;
    ASSERT_NE(mod_runtime_plan_fingerprint_portable(disc_, nullptr), host);
    const PsxLobbyMatchCaps caps = offer(host, host_mods());
    lobby_test_set_caps(&caps);

    std::string error;
    ASSERT_TRUE(mod_runtime_commit_for_netplay(disc_, &error)) << error;
    EXPECT_EQ(mods().committed_plan.fingerprint, host);
    EXPECT_EQ(mod_runtime_session_plan_fp(), host);
    EXPECT_EQ(mods().manager.feature_option_value("alpha", "main", "speed"), "3");
    EXPECT_FALSE(mods().manager.feature_enabled("alpha", "extra"));
    EXPECT_FALSE(mods().manager.feature_enabled("gamma", "main"));
    EXPECT_TRUE(mods().manager.feature_enabled("old", "legacy"));
    // The catalogue as it was before the match is kept for its end.
    ASSERT_TRUE(saved_offline_catalogue().has_value());
    EXPECT_EQ(saved_offline_catalogue()->selections, before);
    expect_state_untouched();
}

TEST_F(NetplayPlans, ABadOrForeignOfferIsRefusedAndEverythingIsPutBack) {
    const std::string host = host_fingerprint();
    const std::string foreign = "0123456789abcdef" + std::string(48, '0');
    struct Case {
        const char* what;
        std::string fingerprint;
        std::vector<OfferedMod> mods;
        std::string error;
    };
    const Case cases[] = {
        {"no fingerprint", "", host_mods(), "Netplay mod plan is missing its fingerprint."},
        {"version not installed", host, {{"alpha", "3.0.0", "main"}}, "package version is not installed"},
        {"package not installed", host, {{"delta", "", "main"}}, "delta is not installed"},
        // "extra" would be switched off anyway; the unknown name still refuses.
        {"unknown feature", host, {{"alpha", "1.0.0", "main,nosuch=x~1"}}, "alpha: unknown netplay feature nosuch"},
        {"option out of range", host, {{"alpha", "1.0.0", "main=speed~12"}}, "invalid feature option value"},
        {"option without value", host, {{"alpha", "1.0.0", "main=speed"}},
         "alpha/main: malformed option in netplay mod plan"},
        {"another plan", foreign, host_mods(), ""},
    };
    open_joiner();
    const std::string earlier = std::string(64, 'e');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mod_runtime_set_session_plan_fp(earlier);
        const auto selections = mods().manager.selections;
        const PsxLobbyMatchCaps caps = offer(c.fingerprint, c.mods);
        lobby_test_set_caps(&caps);
        std::string error;
        EXPECT_FALSE(mod_runtime_commit_for_netplay(disc_, &error));
        if (c.error.empty())
            EXPECT_TRUE(error.starts_with("this machine resolves the session's mods differently from the host (host "
                                          "0123456789abcdef, here "))
                << error;
        else
            EXPECT_EQ(error, c.error);
        EXPECT_EQ(mods().manager.selections, selections);
        EXPECT_EQ(mod_runtime_session_plan_fp(), earlier);
        EXPECT_FALSE(saved_offline_catalogue().has_value());
        expect_state_untouched();
    }
}

TEST_F(NetplayPlans, AJoinerLackingTheOfferedVersionKeepsItsCatalogue) {
    const std::string host = host_fingerprint();
    open_joiner(false);
    const auto selections = mods().manager.selections;
    const PsxLobbyMatchCaps caps = offer(host, host_mods());
    lobby_test_set_caps(&caps);
    std::string error;
    EXPECT_FALSE(mod_runtime_commit_for_netplay(disc_, &error));
    EXPECT_EQ(error, "package version is not installed");
    EXPECT_EQ(mods().manager.selections, selections);
    EXPECT_EQ(mods().manager.catalog.at("alpha").size(), 1u);
    EXPECT_TRUE(mod_runtime_session_plan_fp().empty());
    expect_state_untouched();
}

TEST_F(NetplayPlans, AnOfferedModWithoutAVersionIsAppliedToTheSelectedOne) {
    open_joiner();
    const PsxLobbyMatchCaps caps = offer(std::string(64, 'a'), {{"alpha", "", "extra"}});
    lobby_test_set_caps(&caps);
    std::string error;
    EXPECT_FALSE(mod_runtime_commit_for_netplay(disc_, &error));
    // Got as far as the commit's check: the selection was aligned, then put back.
    EXPECT_TRUE(error.starts_with("this machine resolves the session's mods differently")) << error;
    const ModResolution& tried = mods().last_plan;
    ASSERT_EQ(tried.packages.size(), 1u);
    EXPECT_EQ(tried.packages[0]->version, "2.0.0");
    const ModSelection& aligned = tried.selections.at("alpha");
    EXPECT_TRUE(aligned.version.empty());
    EXPECT_TRUE(aligned.features.at("extra").enabled);
    EXPECT_FALSE(aligned.features.at("main").enabled);
}

TEST_F(NetplayPlans, AlignmentThatNeverSettlesStopsAndGoesOn) {
    // "x" needs "y", the offer wants x but not y: switching y off drops x,
    // switching x on pulls y in again.
    ModPackage p = fx::package("loop");
    p.features = {fx::feature("x", false), fx::feature("y", false)};
    ModConstraint needs;
    needs.feature = "x";
    needs.kind = ModConstraintKind::requires_feature;
    needs.requires_feature = "y";
    p.constraints = {needs};
    open_peer("joiner", {p});
    const PsxLobbyMatchCaps caps = offer(std::string(64, 'b'), {{"loop", "1.0.0", "x"}});
    lobby_test_set_caps(&caps);
    std::string error;
    EXPECT_FALSE(mod_runtime_commit_for_netplay(disc_, &error));
    EXPECT_TRUE(error.starts_with("this machine resolves the session's mods differently")) << error;
}

TEST_F(NetplayPlans, AnOfferWithoutModsKeepsOnlyHostOnlyOwnViewFeatures) {
    ModPackage p = fx::package("views");
    p.features = {fx::feature("hud"), fx::feature("admin")};
    p.features[1].host_only = true;
    p.plugins = {plugin("hud", kView, "local_view"), plugin("admin", kInput, "host_only")};
    open_peer("joiner", {p});
    mod_runtime_set_session_plan_fp(std::string(64, 'c'));
    const PsxLobbyMatchCaps caps = offer("", {});
    lobby_test_set_caps(&caps);

    testing::internal::CaptureStdout();
    std::string error = "stale";
    const bool committed = mod_runtime_commit_for_netplay(disc_, &error);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(committed);
    EXPECT_EQ(error, "");
    EXPECT_TRUE(mod_runtime_session_plan_fp().empty());
    EXPECT_TRUE(mods().own_view_plan);
    ASSERT_EQ(mods().committed_plan.plugins.size(), 1u);
    EXPECT_EQ(mods().committed_plan.plugins[0].feature, "admin");
    EXPECT_NE(out.find("kestrix: netplay keeps views/admin for this player's own view only\n"), std::string::npos)
        << out;
    EXPECT_EQ(out.find("views/hud"), std::string::npos) << out;
    expect_state_untouched();
}

TEST_F(NetplayPlans, WithoutAnOfferTheLocalSelectionIsCommittedDirectly) {
    ModPackage p = fx::package("lan");
    open_peer("peer", {p}, [](ModPackageManager& m) { on(m, "lan", "main"); });
    const auto before = mods().manager.selections;

    std::string error;
    ASSERT_TRUE(mod_runtime_commit_for_netplay(disc_, &error)) << error;
    EXPECT_EQ(mod_runtime_session_plan_fp().size(), 64u);
    EXPECT_EQ(mod_runtime_session_plan_fp(), mods().committed_plan.fingerprint);
    ASSERT_TRUE(saved_offline_catalogue().has_value());
    EXPECT_EQ(saved_offline_catalogue()->selections, before);

    // A second commit keeps the catalogue saved by the first.
    on(mods().manager, "lan", "main", false);
    ASSERT_TRUE(mod_runtime_commit_for_direct_netplay(disc_, &error)) << error;
    EXPECT_EQ(saved_offline_catalogue()->selections, before);
    expect_state_untouched();
}

TEST_F(NetplayPlans, ADirectCommitThatCannotBeVerifiedRestoresTheSessionFingerprint) {
    ModPackage p = fx::package("lan");
    ModResource art;
    art.feature = "main";
    art.id = "art";
    art.format = "folder";
    p.resources = {art};
    const std::string folder = (dir_.path() / "art").string();
    open_peer("peer", {p}, [&](ModPackageManager& m) {
        on(m, "lan", "main");
        m.selections["lan"].features["main"].resources["art"] = folder;
    });
    const std::string earlier = std::string(64, 'e');
    mod_runtime_set_session_plan_fp(earlier);
    const auto selections = mods().manager.selections;

    std::string error;
    EXPECT_FALSE(mod_runtime_commit_for_direct_netplay(disc_, &error));
    EXPECT_EQ(error, "lan/main: netplay requires a verified size and SHA-256 for resource art");
    EXPECT_EQ(mods().manager.selections, selections);
    EXPECT_EQ(mod_runtime_session_plan_fp(), earlier);
    EXPECT_FALSE(saved_offline_catalogue().has_value());

    // Without a disc there is no portable fingerprint; the plan the commit
    // installed stays.
    mods().manager.selections["lan"].features["main"].resources.clear();
    EXPECT_FALSE(mod_runtime_commit_for_direct_netplay("", &error));
    EXPECT_EQ(error, "LAN mods did not produce a verified content fingerprint.");
    EXPECT_EQ(mod_runtime_session_plan_fp(), earlier);
    EXPECT_TRUE(mods().plan_committed);
    ASSERT_EQ(mods().committed_plan.packages.size(), 1u);
    EXPECT_EQ(mods().committed_plan.packages[0]->id, "lan");
    expect_state_untouched();
}

class OwnView : public NetplayPlans {
protected:
    // hud and cam may stay for one player; sim has a plugin without a role;
    // patched writes the executable.
    ModPackage views() const {
        ModPackage p = fx::package("views");
        p.features = {fx::feature("hud"), fx::feature("cam"), fx::feature("sim"), fx::feature("patched")};
        p.plugins = {plugin("hud", kView, "local_view"), plugin("cam", kInput, "input"), plugin("sim", kSim),
                     plugin("patched", kPatched, "local_view")};
        p.patches = {fx::literal_patch("patched", 0x80010000u, {1, 2, 3, 4}, {5, 6, 7, 8})};
        return p;
    }
};

TEST_F(OwnView, OnlyViewFeaturesStayForThisPlayer) {
    open_peer("peer", {views()});
    const auto selections = mods().manager.selections;
    testing::internal::CaptureStdout();
    std::string error = "stale";
    EXPECT_TRUE(mod_runtime_commit_netplay_view(disc_, &error));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(error, "");
    EXPECT_TRUE(mods().own_view_plan);
    std::vector<std::string> features;
    for (const ModResolution::Plugin& p : mods().committed_plan.plugins) features.push_back(p.feature);
    EXPECT_EQ(features, (std::vector<std::string>{"hud", "cam"}));
    EXPECT_TRUE(mods().committed_plan.writes.empty());
    EXPECT_EQ(out,
              "kestrix: mods cleared for netplay (vanilla session)\n"
              "kestrix: netplay keeps views/cam for this player's own view only\n"
              "kestrix: netplay keeps views/hud for this player's own view only\n");
    EXPECT_EQ(mods().manager.selections, selections);
    expect_state_untouched();
}

int refuse_pack(const char*, const char*, char*, uint32_t, char* message, uint32_t size) {
    std::snprintf(message, size, "pack refused");
    return 0;
}

TEST_F(OwnView, AViewThatCannotBeInstalledLeavesTheMatchVanilla) {
    // Other tests of the process may have emptied the registry.
    register_plugins({"psx.hd-textures"});
    ModPackage p = fx::package("hd");
    p.features = {fx::feature("tex")};
    p.plugins = {plugin("tex", "psx.hd-textures", "local_view")};
    ModResource pack;
    pack.feature = "tex";
    pack.id = "pack";
    pack.format = "folder";
    pack.texture_game_id = "SLUS";
    p.resources = {pack};
    const std::string folder = (dir_.path() / "pack").string();
    open_peer("peer", {p}, [&](ModPackageManager& m) { m.selections["hd"].features["tex"].resources["pack"] = folder; });
    const auto selections = mods().manager.selections;
    gpu_hd_textures_set_validate_for_tests(refuse_pack);
    clear_texture_pack_verdicts();

    testing::internal::CaptureStderr();
    std::string error = "stale";
    EXPECT_TRUE(mod_runtime_commit_netplay_view(disc_, &error));
    const std::string err = testing::internal::GetCapturedStderr();
    gpu_hd_textures_set_validate_for_tests(nullptr);
    clear_texture_pack_verdicts();
    EXPECT_EQ(error, "");
    EXPECT_NE(err.find("kestrix: netplay own-view mods unavailable (pack refused)\n"), std::string::npos) << err;
    EXPECT_FALSE(mods().own_view_plan);
    EXPECT_TRUE(mods().plan_committed);
    EXPECT_TRUE(mods().committed_plan.plugins.empty());
    EXPECT_EQ(mods().manager.selections, selections);
}

TEST_F(OwnView, TheSessionAsksAboutInputAndViewOnlyOfAnOkOwnViewPlan) {
    open_peer("peer", {views()});
    std::string error;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(mod_runtime_commit_netplay_view(disc_, &error)) << error;
    testing::internal::GetCapturedStdout();
    const ModResolution view = mods().committed_plan;
    ASSERT_TRUE(mods().own_view_plan);

    struct Case {
        const char* what;
        void (*change)(RuntimeMods&);
        bool input, view;
    };
    const Case cases[] = {
        {"the own-view plan", [](RuntimeMods&) {}, true, true},
        {"no input plugin",
         [](RuntimeMods& m) { std::erase_if(m.committed_plan.plugins, [](const auto& p) { return p.input; }); },
         false, true},
        {"no plugin", [](RuntimeMods& m) { m.committed_plan.plugins.clear(); }, false, false},
        {"plan not ok", [](RuntimeMods& m) { m.committed_plan.ok = false; }, false, false},
        {"an ordinary plan", [](RuntimeMods& m) { m.own_view_plan = false; }, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mods().committed_plan = view;
        mods().own_view_plan = true;
        c.change(mods());
        EXPECT_EQ(mod_runtime_netplay_input_active(), c.input);
        EXPECT_EQ(mod_runtime_netplay_view_active(), c.view);
    }
}

TEST_F(NetplayPlans, EndingAMatchPutsTheOfflineCatalogueBackWithItsPreview) {
    const std::string host = host_fingerprint();
    open_joiner();
    const auto before = mods().manager.selections;
    const PsxLobbyMatchCaps caps = offer(host, host_mods());
    lobby_test_set_caps(&caps);
    std::string error;
    ASSERT_TRUE(mod_runtime_commit_for_netplay(disc_, &error)) << error;
    ASSERT_NE(mods().manager.selections, before);
    // The joiner's own plan for the disc the match measured.
    const ModResolution offline = ModPackageManager(*saved_offline_catalogue())
                                      .resolve(mods().game_id, mods().exe_digest, mods().disc_digest, true);
    ASSERT_NE(offline.fingerprint, host);

    testing::internal::CaptureStdout();
    mod_runtime_end_netplay();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(mods().manager.selections, before);
    EXPECT_FALSE(saved_offline_catalogue().has_value());
    EXPECT_EQ(mod_runtime_session_plan_fp(), "");
    EXPECT_TRUE(mods().plan_committed);
    EXPECT_TRUE(mods().committed_plan.packages.empty());
    EXPECT_EQ(mods().preview.fingerprint, offline.fingerprint);
    EXPECT_EQ(mods().preview.packages.size(), offline.packages.size());
    expect_state_untouched();
}

TEST_F(NetplayPlans, EndingAMatchWithoutASavedCatalogueDropsOnlyTheTitlePlan) {
    open_joiner();
    static PSXModNetplayProfile profile{};
    profile.id = kSim;
    profile.version = "1";
    use_profile(&profile);
    std::string error;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(mod_runtime_commit_netplay(disc_, &error)) << error;
    ASSERT_EQ(psx_mod_netplay_is_active(), 1);
    ASSERT_EQ(mods().committed_plan.plugins.size(), 1u);
    const auto selections = mods().manager.selections;
    const std::string fingerprint(64, 'c');
    mod_runtime_set_session_plan_fp(fingerprint);
    mods().preview.fingerprint = "kept";

    mod_runtime_end_netplay();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(psx_mod_netplay_is_active(), 0);
    EXPECT_TRUE(mods().committed_plan.plugins.empty());
    EXPECT_EQ(mods().manager.selections, selections);
    EXPECT_EQ(mod_runtime_session_plan_fp(), fingerprint);
    EXPECT_EQ(mods().preview.fingerprint, "kept");
    expect_state_untouched();
}

TEST(NetplayFeatureLists, ATokenNamesAFeatureBeforeItsFirstEquals) {
    struct Case {
        const char* list;
        const char* feature;
        bool wanted;
    };
    const Case cases[] = {
        {nullptr, "any", true},
        {"", "any", true},
        {"a=x~1=2+y~3,b", "b", true},
        {"a=x~1=2+y~3,b", "a", true},
        {"a,b ", "b", false},
        {"a,,b", "", true},
        {"ab", "a", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(feat_csv_wants(c.list, c.feature), c.wanted) << (c.list ? c.list : "(null)") << " " << c.feature;
}

TEST(NetplayViewFeatures, AFeatureQualifiesWhenEveryPluginHasARoleAndItChangesNoBytes) {
    ModResolution plan;
    auto add_plugin = [&](const std::string& package, const std::string& feature, const char* role) {
        ModPlugin p = plugin(feature, "id", role);
        plan.plugins.push_back({p.id, package, feature, p.local_view, p.input, p.host_output, p.host_only});
    };
    add_plugin("b", "mixed", "input");
    add_plugin("b", "mixed", nullptr);
    add_plugin("b", "out", "host_output");
    add_plugin("a", "hud", "local_view");
    add_plugin("a", "disc", "local_view");
    add_plugin("derived", "hud", "local_view");
    add_plugin("a", "admin", "host_only");
    ModResolution::Write write;
    write.target = ModPatchTarget::disc_user;
    write.package = "a";
    write.feature = "disc";
    plan.writes.push_back(write);
    ModResolution::DerivedDisc derived;
    derived.package = "derived";
    plan.derived_discs.push_back(derived);
    EXPECT_EQ(mod_runtime_netplay_view_features(plan), (std::vector<std::string>{"a/admin", "a/hud", "b/out"}));
}

TEST(NetplayOfferRecord, WhatAPeerSentIsReadWithinTheRecord) {
    PsxLobbyMatchCaps caps = offer(std::string(64, 'a'), {{"alpha", "1.0.0", "main"}});
    std::memset(caps.mods[0].id, 'x', sizeof caps.mods[0].id);
    std::memset(caps.mod_plan_fp, 'f', sizeof caps.mod_plan_fp);
    struct Case {
        int count;
        size_t mods;
    };
    for (const Case& c : {Case{-1, 0}, Case{99, size_t(kPsxLobbyMaxMods)}, Case{1, 1}}) {
        caps.mod_count = c.count;
        const NetplayOffer read = netplay_offer_of(caps);
        EXPECT_TRUE(read.present);
        EXPECT_EQ(read.mods.size(), c.mods) << c.count;
        EXPECT_EQ(read.fingerprint, std::string(sizeof caps.mod_plan_fp, 'f'));
        if (!read.mods.empty()) {
            EXPECT_EQ(read.mods[0].id, std::string(sizeof caps.mods[0].id, 'x'));
        }
    }
    caps.valid = 0;
    EXPECT_FALSE(netplay_offer_of(caps).present);
}

}  // namespace mod_netplay_plans_test
