// Title netplay plans: the settings fingerprint the host announces, the
// title profile's commit with settings and loading features, the player
// limit, and clearing mods for a vanilla match.
#include <gtest/gtest.h>

#include "mods/runtime/netplay_fixture.h"

namespace mod_netplay_title_test {

using namespace kxtest::netplay;

constexpr char kSim[] = "test.title.sim";
constexpr char kLoader[] = "test.title.loader";
constexpr char kRenderer[] = "test.title.renderer";
constexpr char kOther[] = "test.title.other";
constexpr char kMissing[] = "test.title.missing";

// SHA-256 of "kestrix/netplay-opts/v1\ntitle.settings\n1.0.0\nrules\na=1\nb=2\nview=0\n", made
// with sha256sum.
constexpr char kDefaultSettings[] = "076167afea132c1779fde5a0d4394b1cf530c578599161061e36cae222ccd09d";

// "rules" declares b before a; "view" asks for the renderer at 1.
ModPackage settings_package() {
    ModPackage p = fx::package("title.settings");
    p.features = {fx::feature("rules", false), fx::feature("other", false)};
    p.options = {fx::integer_option("rules", "b", "2", 0, 9), fx::integer_option("rules", "a", "1", 0, 9),
                 fx::integer_option("rules", "view", "0", 0, 1), fx::integer_option("other", "c", "0", 0, 9)};
    return p;
}

ModPackage loading_package(bool extra_plugin) {
    ModPackage p = fx::package("title.loading");
    p.features = {fx::feature("resident", false)};
    p.plugins = {plugin("resident", kLoader)};
    if (extra_plugin) p.plugins.push_back(plugin("resident", kOther));
    return p;
}

class TitleNetplay : public NetplayPeers {
protected:
    void SetUp() override {
        NetplayPeers::SetUp();
        register_plugins({kSim, kLoader, kRenderer, kOther});
        settings_.id = kSim;
        settings_.version = "1.2";
        settings_.settings_package = "title.settings";
        settings_.settings_feature = "rules";
        settings_.renderer_plugin = kRenderer;
        settings_.renderer_option = "view";
        settings_.renderer_value = "1";
        settings_.max_players = 4;
        loading_.id = kSim;
        loading_.version = "2.0";
        loading_.loading_package = "title.loading";
        loading_.loading_feature = "resident";
        loading_.loading_plugin = kLoader;
    }
    // The peer's live settings: a at 9.
    void open_settings_peer() {
        open_peer("peer", {settings_package(), fx::package("unrelated")}, [](ModPackageManager& m) {
            on(m, "unrelated", "main");
            m.selections["title.settings"].features["rules"].values["a"] = "9";
        });
        use_profile(&settings_);
    }
    std::map<std::string, std::string> agreed_values() {
        const ModSelection& s = mods().committed_plan.selections.at("title.settings");
        return s.features.at("rules").values;
    }

    PSXModNetplayProfile settings_{};
    PSXModNetplayProfile loading_{};
};

TEST_F(TitleNetplay, TheSettingsFingerprintDigestsOptionsInIdOrder) {
    open_settings_peer();
    const PsxLobbyMatchCaps caps = offer("", {{"title.settings", "1.0.0", "rules"}});
    std::string fingerprint, error;
    ASSERT_TRUE(mod_runtime_netplay_settings_fingerprint(caps, fingerprint, &error)) << error;
    EXPECT_EQ(fingerprint, kDefaultSettings);

    struct Case {
        const char* what;
        bool profile;
        PsxLobbyMatchCaps caps{};
    };
    PsxLobbyMatchCaps no_offer = caps;
    no_offer.valid = 0;
    const Case missing[] = {
        {"no profile", false, caps},
        {"no offer", true, no_offer},
        {"two mods", true, offer("", {{"title.settings", "1.0.0", "rules"}, {"x", "1.0.0", "main"}})},
        {"no mods", true, offer("", {})},
    };
    for (const Case& c : missing) {
        SCOPED_TRACE(c.what);
        use_profile(c.profile ? &settings_ : nullptr);
        fingerprint = "stale";
        EXPECT_FALSE(mod_runtime_netplay_settings_fingerprint(c.caps, fingerprint, &error));
        EXPECT_EQ(error, "Title netplay settings offer is missing");
        EXPECT_EQ(fingerprint, "");
    }
}

TEST_F(TitleNetplay, TheHostsOfferedSettingsAreProvedBeforeTheProfileCommits) {
    open_settings_peer();
    const auto selections = mods().manager.selections;
    std::string host_fp, error;
    const PsxLobbyMatchCaps host = offer("", {{"title.settings", "1.0.0", "rules=a~5+b~7"}});
    ASSERT_TRUE(mod_runtime_netplay_settings_fingerprint(host, host_fp, &error)) << error;
    ASSERT_NE(host_fp, kDefaultSettings);

    struct Case {
        const char* what;
        PsxLobbyMatchCaps caps{};
        std::string error;
    };
    const Case cases[] = {
        {"second feature", offer(host_fp, {{"title.settings", "1.0.0", "rules=a~5,other"}}),
         "Title netplay profile accepts only its declared settings feature"},
        {"another feature", offer(host_fp, {{"title.settings", "1.0.0", "other=c~1"}}),
         "Title netplay profile accepts only its declared settings feature"},
        {"another package", offer(host_fp, {{"unrelated", "1.0.0", "rules"}}),
         "Title netplay profile accepts only its declared settings package"},
        {"another version", offer(host_fp, {{"title.settings", "1.1.0", "rules"}}),
         "Title netplay profile accepts only its declared settings package"},
        {"two mods", offer(host_fp, {{"title.settings", "1.0.0", "rules"}, {"unrelated", "1.0.0", "main"}}),
         "Title netplay profile accepts only its declared settings package"},
        {"fingerprint of other values", offer(host_fp, {{"title.settings", "1.0.0", "rules=a~6+b~7"}}),
         "Title netplay settings fingerprint does not match the host offer"},
        {"bad value", offer(host_fp, {{"title.settings", "1.0.0", "rules=a~10"}}), "invalid feature option value"},
        {"agreed", offer(host_fp, {{"title.settings", "1.0.0", "rules=a~5+b~7"}}), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        lobby_test_set_caps(&c.caps);
        testing::internal::CaptureStdout();
        const bool committed = mod_runtime_commit_netplay(disc_, &error);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(committed, c.error.empty());
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(psx_mod_netplay_is_active(), committed ? 1 : 0);
        EXPECT_EQ(mods().manager.selections, selections);
        if (!committed) {
            // The clear has run: no mods.
            EXPECT_TRUE(mods().committed_plan.plugins.empty());
            continue;
        }
        EXPECT_EQ(out,
                  "kestrix: mods cleared for netplay (vanilla session)\n"
                  "kestrix: title netplay profile 1.2 (test.title.sim)\n");
        ASSERT_EQ(mods().committed_plan.plugins.size(), 1u);
        EXPECT_EQ(mods().committed_plan.plugins[0].id, kSim);
        EXPECT_EQ(mods().committed_plan.plugins[0].package, "title.settings");
        EXPECT_EQ(mods().committed_plan.fingerprint.size(), 64u);
        EXPECT_NE(mods().committed_plan.fingerprint, host_fp);
        EXPECT_TRUE(mod_runtime_session_plan_fp().empty());
    }
    expect_state_untouched();
}

TEST_F(TitleNetplay, OfferedSettingsGoOverTheDefaultsAndWithoutAnOfferTheLiveOnesStay) {
    open_settings_peer();
    std::string fp, error;
    const PsxLobbyMatchCaps host = offer("", {{"title.settings", "1.0.0", "rules=b~3"}});
    ASSERT_TRUE(mod_runtime_netplay_settings_fingerprint(host, fp, &error)) << error;
    const PsxLobbyMatchCaps caps = offer(fp, {{"title.settings", "1.0.0", "rules=b~3"}});
    lobby_test_set_caps(&caps);
    ASSERT_TRUE(mod_runtime_commit_netplay(disc_, &error)) << error;
    using Values = std::map<std::string, std::string>;
    EXPECT_EQ(agreed_values(), (Values{{"a", "1"}, {"b", "3"}, {"view", "0"}}));
    const ModSelection& agreed = mods().committed_plan.selections.at("title.settings");
    EXPECT_FALSE(agreed.enabled);
    EXPECT_EQ(agreed.version, "1.0.0");
    ASSERT_EQ(agreed.features.size(), 1u);
    EXPECT_TRUE(agreed.features.at("rules").enabled);
    EXPECT_TRUE(agreed.features.at("rules").enabled_explicit);
    EXPECT_EQ(mods().committed_plan.selections.size(), 1u);

    lobby_test_set_caps(nullptr);
    ASSERT_TRUE(mod_runtime_commit_netplay(disc_, &error)) << error;
    EXPECT_EQ(agreed_values(), (Values{{"a", "9"}, {"b", "2"}, {"view", "0"}}));
    expect_state_untouched();
}

TEST_F(TitleNetplay, TheRendererPluginIsNeededWhenTheSettingsAskForIt) {
    open_settings_peer();
    std::string error;
    mods().manager.selections["title.settings"].features["rules"].values["view"] = "1";
    ASSERT_TRUE(mod_runtime_commit_netplay(disc_, &error)) << error;
    std::vector<std::string> ids;
    for (const ModResolution::Plugin& p : mods().committed_plan.plugins) ids.push_back(p.id);
    EXPECT_EQ(ids, (std::vector<std::string>{kSim, kRenderer}));

    settings_.renderer_plugin = kMissing;
    EXPECT_FALSE(mod_runtime_commit_netplay(disc_, &error));
    EXPECT_EQ(error, "Title netplay renderer plugin is not registered");
}

TEST_F(TitleNetplay, ProfilesThatCannotCommitSayWhy) {
    open_peer("peer", {settings_package()});
    PSXModNetplayProfile plain{};
    plain.id = kSim;
    plain.version = "1";
    PSXModNetplayProfile unregistered = plain;
    unregistered.id = kMissing;
    const PsxLobbyMatchCaps mods_offer = offer(std::string(64, 'a'), {{"title.settings", "1.0.0", "rules"}});
    struct Case {
        const char* what;
        const PSXModNetplayProfile* profile;
        const PsxLobbyMatchCaps* caps;
        std::string error;
    };
    const Case cases[] = {
        {"no plugin for the id", &unregistered, nullptr, "Title netplay simulation plugin is not registered"},
        {"plain profile, offered mods", &plain, &mods_offer, "Title netplay profile does not accept package mod plans"},
        {"settings not installed", &settings_, nullptr, "Title netplay settings feature is not installed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.profile == &settings_) mods().manager.catalog.erase("title.settings");
        use_profile(c.profile);
        lobby_test_set_caps(c.caps);
        std::string error;
        EXPECT_FALSE(mod_runtime_commit_netplay(disc_, &error));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(psx_mod_netplay_is_active(), 0);
    }
}

TEST_F(TitleNetplay, LoadingProfilesCommitOnlyTheLoadingPlugin) {
    struct Case {
        const char* what;
        bool feature_on;
        bool extra_plugin;
        std::string error;
        const char* mode;
    };
    const Case cases[] = {
        {"loading off", false, false, "", "original disc loader"},
        {"loading on", true, false, "", "resident assets"},
        {"a second plugin", true, true, "Title loading option must resolve to its native plugin", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        open_peer(c.what[0] == 'a' ? "extra" : c.feature_on ? "on" : "off",
                  {loading_package(c.extra_plugin), fx::package("unrelated")}, [&](ModPackageManager& m) {
                      on(m, "title.loading", "resident", c.feature_on);
                      on(m, "unrelated", "main");
                  });
        const auto selections = mods().manager.selections;
        use_profile(&loading_);
        testing::internal::CaptureStdout();
        std::string error;
        const bool committed = mod_runtime_commit_netplay(disc_, &error);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(error, c.error);
        if (!c.mode) {
            EXPECT_FALSE(committed);
            EXPECT_FALSE(saved_offline_catalogue().has_value());
            continue;
        }
        ASSERT_TRUE(committed);
        EXPECT_EQ(out, std::string("kestrix: mods cleared for netplay (vanilla session)\n"
                                   "kestrix: title netplay loading = ") +
                           c.mode + "\nkestrix: title netplay profile 2.0 (test.title.sim)\n");
        std::vector<std::string> ids;
        for (const ModResolution::Plugin& p : mods().committed_plan.plugins) ids.push_back(p.id);
        const std::vector<std::string> expected =
            c.feature_on ? std::vector<std::string>{kLoader, kSim} : std::vector<std::string>{kSim};
        EXPECT_EQ(ids, expected);
        // The resolved loading plan is the session's; the live catalogue keeps
        // only the loading feature until the match ends.
        EXPECT_EQ(mod_runtime_session_plan_fp().size(), 64u);
        ASSERT_TRUE(saved_offline_catalogue().has_value());
        EXPECT_EQ(saved_offline_catalogue()->selections, selections);
        EXPECT_FALSE(mods().manager.feature_enabled("unrelated", "main"));
        expect_state_untouched();
    }
}

TEST_F(TitleNetplay, ALoadingOfferMustBeTheLoadingFeatureWithTheHostsPlan) {
    open_peer("peer", {loading_package(false)});
    use_profile(&loading_);
    std::string error;
    const PsxLobbyMatchCaps wrong = offer(std::string(64, 'f'), {{"title.loading", "1.0.0", "resident"}});
    lobby_test_set_caps(&wrong);
    EXPECT_FALSE(mod_runtime_commit_netplay(disc_, &error));
    EXPECT_EQ(error, "Title loading option differs from the host's verified plan");

    const std::string host_fp = std::string(64, 'a');
    const PsxLobbyMatchCaps cases[] = {
        offer(host_fp, {{"title.loading", "1.0.0", "resident"}, {"x", "1.0.0", "y"}}),
        offer(host_fp, {{"title.loading", "1.0.0", "resident,other"}}),
        offer(host_fp, {{"other", "1.0.0", "resident"}}),
    };
    for (const PsxLobbyMatchCaps& caps : cases) {
        lobby_test_set_caps(&caps);
        EXPECT_FALSE(mod_runtime_commit_netplay(disc_, &error));
        EXPECT_EQ(error, "Unsupported mod in the title netplay loading plan");
    }
}

TEST_F(TitleNetplay, ClearingForNetplayLeavesAnEmptyCommittedPlanAndTheSelection) {
    open_peer("peer", {fx::package("unrelated")}, [](ModPackageManager& m) { on(m, "unrelated", "main"); });
    std::string error;
    ASSERT_TRUE(mod_runtime_commit(disc_, &error, false)) << error;
    ASSERT_EQ(mods().committed_plan.packages.size(), 1u);
    const auto selections = mods().manager.selections;

    testing::internal::CaptureStdout();
    error = "stale";
    EXPECT_TRUE(mod_runtime_commit_netplay(disc_, &error));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "kestrix: mods cleared for netplay (vanilla session)\n");
    EXPECT_EQ(error, "");
    EXPECT_TRUE(mods().plan_committed);
    EXPECT_TRUE(mods().committed_plan.packages.empty());
    EXPECT_TRUE(mods().committed_plan.fingerprint.empty());
    EXPECT_TRUE(mods().last_plan.packages.empty());
    EXPECT_EQ(mods().manager.selections, selections);
    EXPECT_EQ(mods().manager.catalog.size(), 1u);
    expect_state_untouched();
}

TEST_F(TitleNetplay, ThePlayerLimitIsTheProfilesCountElseTheFallback) {
    open_settings_peer();
    struct Case {
        const char* what;
        const PSXModNetplayProfile* profile;
        const char* players;  // the players option's value, or none
        int limit;
    };
    settings_.player_option = "a";
    const Case cases[] = {
        {"no profile", nullptr, nullptr, 2},
        {"profile", &settings_, "1", 4},
        {"one seat empty", &settings_, "none", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        use_profile(c.profile);
        if (c.players) mods().manager.selections["title.settings"].features["rules"].values["a"] = c.players;
        EXPECT_EQ(mod_runtime_netplay_player_limit(2), c.limit);
    }
}

}  // namespace mod_netplay_title_test
