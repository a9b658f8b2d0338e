// Title netplay profiles: which records registration accepts, which profile
// is current, the aspect mode, the identities peers compare, and the neutral
// answers of a title without profiles.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "exec/abi/psx_mod_netplay.h"
#include "mods/title_mod_settings.h"

namespace mod_netplay_profiles_test {

constexpr char kFingerprintUpper[] = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
constexpr char kFingerprintLower[] = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr char kOptionsUpper[] = "ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789";
constexpr char kOptionsLower[] = "abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789";

// Computed with Python's hashlib over the fields of settings_profile() as
// listed for the identity (texts with their zero bytes), aspect mode 1, the
// options identity kOptionsLower and kFingerprintLower.
constexpr char kSettingsIdentity[] = "fec9010a9c309e2360c648d6c9b0cc8c522c8162665ef2b06ddfd17bcc9a872a";
// loading_profile() with resident loading on, no options identity and an
// empty fingerprint.
constexpr char kLoadingIdentity[] = "5bd387f68af584c2411e6688d05be0e367a0687ebebd0af1bc14d597afa547c2";

PSXModNetplayProfile settings_profile() {
    PSXModNetplayProfile p{};
    p.id = "title.sim";
    p.version = "1.2";
    p.rollback_supported = 1;
    p.savestates_supported = 0;
    p.netplay_boot_fixed = 7;  // any non-zero value counts as 1
    p.aspect_modes = 6;
    p.renderer_plugin = "title.renderer";
    p.requires_texture_banks = 1;
    p.settings_package = "title.settings";
    p.settings_feature = "rules";
    p.renderer_option = "view";
    p.renderer_value = "1";
    p.min_players = 2;
    p.max_players = 4;
    p.player_option = "seats";
    return p;
}

PSXModNetplayProfile loading_profile() {
    PSXModNetplayProfile p{};
    p.id = "title.load";
    p.version = "2.0";
    p.loading_package = "title.loading";
    p.loading_feature = "resident";
    p.loading_plugin = "title.loader";
    return p;
}

PSXModNetplayProfile plain_profile(const char* id) {
    PSXModNetplayProfile p{};
    p.id = id;
    p.version = "1";
    return p;
}

std::string identity_of(const char* fingerprint) {
    char out[65];
    std::memset(out, 'x', sizeof out);
    if (!psx_mod_netplay_content_identity(fingerprint, out)) return "(refused)";
    return out;
}

const PSXModNetplayProfile* s_selected = nullptr;
const PSXModNetplayProfile* select_profile() { return s_selected; }

class NetplayProfiles : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        mod_netplay_test_reset_profiles();
        psx_mod_netplay_set_profile_selector(nullptr);
        psx_mod_netplay_set_player_count_selector(nullptr);
        s_selected = nullptr;
    }
};

TEST_F(NetplayProfiles, RegistrationRefusesRecordsThatBreakTheRules) {
    struct Case {
        const char* what;
        void (*change)(PSXModNetplayProfile&);
        int want;
    };
    const Case cases[] = {
        {"the settings profile", [](PSXModNetplayProfile&) {}, 1},
        {"no player limits", [](PSXModNetplayProfile& p) { p.min_players = p.max_players = 0, p.player_option = nullptr; }, 1},
        {"no id", [](PSXModNetplayProfile& p) { p.id = nullptr; }, 0},
        {"empty id", [](PSXModNetplayProfile& p) { p.id = ""; }, 0},
        {"no version", [](PSXModNetplayProfile& p) { p.version = nullptr; }, 0},
        {"64-character version", [](PSXModNetplayProfile& p) { p.version = "0123456789012345678901234567890123456789012345678901234567890123"; }, 0},
        {"63-character version", [](PSXModNetplayProfile& p) { p.version = "012345678901234567890123456789012345678901234567890123456789012"; }, 1},
        {"aspect bit 3", [](PSXModNetplayProfile& p) { p.aspect_modes = 8; }, 0},
        {"empty renderer plugin", [](PSXModNetplayProfile& p) { p.renderer_plugin = ""; }, 0},
        {"settings package without feature", [](PSXModNetplayProfile& p) { p.settings_feature = nullptr; }, 0},
        {"empty settings feature", [](PSXModNetplayProfile& p) { p.settings_feature = ""; }, 0},
        {"renderer option without value", [](PSXModNetplayProfile& p) { p.renderer_value = nullptr; }, 0},
        {"empty renderer value", [](PSXModNetplayProfile& p) { p.renderer_value = ""; }, 0},
        {"renderer option without plugin", [](PSXModNetplayProfile& p) { p.renderer_plugin = nullptr; }, 0},
        {"max_players 9", [](PSXModNetplayProfile& p) { p.max_players = 9; }, 0},
        {"min_players 3, max_players 2", [](PSXModNetplayProfile& p) { p.min_players = 3, p.max_players = 2, p.player_option = nullptr; }, 0},
        {"player option with 2 players", [](PSXModNetplayProfile& p) { p.min_players = 0, p.max_players = 2; }, 0},
        {"loading with a settings package", [](PSXModNetplayProfile& p) {
             p.loading_package = "l", p.loading_feature = "f", p.loading_plugin = "x";
         }, 0},
        {"not default without settings", [](PSXModNetplayProfile& p) {
             p = plain_profile("title.sim");
             p.not_default = 1;
         }, 0},
        {"player option without settings", [](PSXModNetplayProfile& p) {
             p = plain_profile("title.sim");
             p.max_players = 4, p.player_option = "seats";
         }, 0},
        {"loading", [](PSXModNetplayProfile& p) { p = loading_profile(); }, 1},
        {"loading without plugin", [](PSXModNetplayProfile& p) {
             p = loading_profile();
             p.loading_plugin = nullptr;
         }, 0},
        {"loading plugin alone", [](PSXModNetplayProfile& p) {
             p = plain_profile("title.sim");
             p.loading_plugin = "title.loader";
         }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mod_netplay_test_reset_profiles();
        PSXModNetplayProfile p = settings_profile();
        c.change(p);
        EXPECT_EQ(psx_mod_register_netplay_profile(&p), c.want);
        EXPECT_EQ(psx_mod_netplay_profile_count(), uint32_t(c.want));
    }
    EXPECT_EQ(psx_mod_register_netplay_profile(nullptr), 0);
}

TEST_F(NetplayProfiles, TheTableHoldsEightDistinctIdsAndTheFirstDefaultIsCurrent) {
    static PSXModNetplayProfile optional = settings_profile();
    optional.id = "title.optional";
    optional.not_default = 1;
    static PSXModNetplayProfile first = plain_profile("title.first");
    static PSXModNetplayProfile same_id = plain_profile("title.first");
    static PSXModNetplayProfile second = plain_profile("title.second");

    ASSERT_EQ(psx_mod_register_netplay_profile(&optional), 1);
    EXPECT_EQ(psx_mod_netplay_profile(), &optional) << "the only one";
    ASSERT_EQ(psx_mod_register_netplay_profile(&first), 1);
    EXPECT_EQ(psx_mod_netplay_profile(), &first) << "a default one takes over";
    EXPECT_EQ(psx_mod_register_netplay_profile(&first), 1) << "the same record again";
    EXPECT_EQ(psx_mod_register_netplay_profile(&same_id), 0);
    ASSERT_EQ(psx_mod_register_netplay_profile(&second), 1);
    EXPECT_EQ(psx_mod_netplay_profile(), &first) << "a later default one does not";
    EXPECT_EQ(psx_mod_netplay_profile_count(), 3u);
    EXPECT_EQ(psx_mod_netplay_profile_at(0), &optional);
    EXPECT_EQ(psx_mod_netplay_profile_at(2), &second);
    EXPECT_EQ(psx_mod_netplay_profile_at(3), nullptr);

    static PSXModNetplayProfile more[6];
    static const char* const kIds[6] = {"t.3", "t.4", "t.5", "t.6", "t.7", "t.8"};
    for (int i = 0; i < 6; ++i) {
        more[i] = plain_profile(kIds[i]);
        EXPECT_EQ(psx_mod_register_netplay_profile(&more[i]), i < 5 ? 1 : 0) << kIds[i];
    }
    EXPECT_EQ(psx_mod_netplay_profile_count(), 8u);
}

TEST_F(NetplayProfiles, AspectModesAllowOnlyTheirBits) {
    static PSXModNetplayProfile p = settings_profile();  // modes 1 and 2
    ASSERT_EQ(psx_mod_register_netplay_profile(&p), 1);
    EXPECT_EQ(psx_mod_netplay_aspect(), 1) << "the default of modes 6";
    struct Case {
        uint32_t mode;
        int accepted, aspect;
    } cases[] = {{0, 0, 1}, {2, 1, 2}, {3, 0, 2}, {1, 1, 1}, {0xFFFFFFFFu, 0, 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(psx_mod_netplay_set_aspect(c.mode), c.accepted) << c.mode;
        EXPECT_EQ(psx_mod_netplay_aspect(), c.aspect) << c.mode;
    }

    static PSXModNetplayProfile fixed = plain_profile("title.fixed");
    mod_netplay_test_reset_profiles();
    ASSERT_EQ(psx_mod_register_netplay_profile(&fixed), 1);
    for (uint32_t mode = 0; mode < 3; ++mode) EXPECT_EQ(psx_mod_netplay_set_aspect(mode), 0) << mode;
    EXPECT_EQ(psx_mod_netplay_aspect(), 0);
}

TEST_F(NetplayProfiles, TheSelectorChangesTheProfileOnlyOutsideAMatch) {
    static PSXModNetplayProfile a = settings_profile();
    static PSXModNetplayProfile b = settings_profile();
    static PSXModNetplayProfile stranger = settings_profile();
    b.id = "title.other";
    b.aspect_modes = 4;
    ASSERT_EQ(psx_mod_register_netplay_profile(&a), 1);
    ASSERT_EQ(psx_mod_register_netplay_profile(&b), 1);
    ASSERT_EQ(psx_mod_netplay_set_aspect(2), 1);
    ASSERT_EQ(psx_mod_netplay_set_options_identity(kOptionsUpper), 1);
    const std::string with_options = identity_of("");
    psx_mod_netplay_set_profile_selector(select_profile);

    s_selected = &stranger;
    EXPECT_EQ(psx_mod_netplay_profile(), &a) << "an unregistered answer changes nothing";
    s_selected = nullptr;
    EXPECT_EQ(psx_mod_netplay_profile(), &a);
    EXPECT_EQ(identity_of(""), with_options);

    psx_mod_netplay_set_active(1);
    EXPECT_EQ(psx_mod_netplay_is_active(), 1);
    s_selected = &b;
    EXPECT_EQ(psx_mod_netplay_profile(), &a) << "title netplay holds the profile";
    EXPECT_EQ(psx_mod_netplay_aspect(), 2);

    psx_mod_netplay_set_active(0);
    EXPECT_EQ(psx_mod_netplay_profile(), &b);
    EXPECT_EQ(psx_mod_netplay_aspect(), 2) << "b's default";
    s_selected = &a;
    EXPECT_EQ(psx_mod_netplay_profile(), &a);
    EXPECT_EQ(psx_mod_netplay_aspect(), 1) << "reset to a's default";
    EXPECT_NE(identity_of(""), with_options) << "the options identity was emptied";
    ASSERT_EQ(psx_mod_netplay_set_options_identity(kOptionsLower), 1);
    ASSERT_EQ(psx_mod_netplay_set_aspect(2), 1);
    EXPECT_EQ(identity_of(""), with_options);
}

TEST_F(NetplayProfiles, TheContentIdentityHashesTheProfileAndThePlan) {
    static PSXModNetplayProfile settings = settings_profile();
    ASSERT_EQ(psx_mod_register_netplay_profile(&settings), 1);
    ASSERT_EQ(psx_mod_netplay_set_options_identity(kOptionsUpper), 1);
    EXPECT_EQ(identity_of(kFingerprintUpper), kSettingsIdentity);
    EXPECT_EQ(identity_of(kFingerprintLower), kSettingsIdentity);

    struct Case {
        const char* what;
        const char* options;
        int stored;
    };
    const Case options[] = {
        {"63 digits", "abcdef0123456789abcdef0123456789abcdef0123456789abcdef012345678", 0},
        {"65 digits", "abcdef0123456789abcdef0123456789abcdef0123456789abcdef01234567890", 0},
        {"not hex", "abcdef0123456789abcdef0123456789abcdef0123456789abcdef012345678g", 0},
        {"null", nullptr, 0},
        {"lower case", kOptionsLower, 1},
    };
    for (const Case& c : options) {
        EXPECT_EQ(psx_mod_netplay_set_options_identity(c.options), c.stored) << c.what;
        EXPECT_EQ(identity_of(kFingerprintLower), kSettingsIdentity) << c.what;
    }
    for (const char* bad : {"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcde",
                            "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdefa",
                            "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcde-", "deadbeef"})
        EXPECT_EQ(identity_of(bad), "(refused)") << bad;
    EXPECT_EQ(psx_mod_netplay_content_identity(kFingerprintLower, nullptr), 0);

    ASSERT_EQ(psx_mod_netplay_set_aspect(2), 1);
    EXPECT_NE(identity_of(kFingerprintLower), kSettingsIdentity) << "the aspect mode counts";
    ASSERT_EQ(psx_mod_netplay_set_options_identity(""), 1);
    ASSERT_EQ(psx_mod_netplay_set_aspect(1), 1);
    EXPECT_NE(identity_of(kFingerprintLower), kSettingsIdentity) << "so does the options identity";

    static PSXModNetplayProfile loading = loading_profile();
    mod_netplay_test_reset_profiles();
    ASSERT_EQ(psx_mod_register_netplay_profile(&loading), 1);
    psx_mod_netplay_set_loading(5);
    EXPECT_EQ(psx_mod_netplay_loading(), 1);
    EXPECT_EQ(identity_of(nullptr), kLoadingIdentity);
    EXPECT_EQ(identity_of(""), kLoadingIdentity);
}

TEST_F(NetplayProfiles, TheOptionsIdentityNeedsAProfileWithSettingsOrLoading) {
    static PSXModNetplayProfile plain = plain_profile("title.plain");
    EXPECT_EQ(psx_mod_netplay_set_options_identity(kOptionsLower), 0) << "no profile";
    EXPECT_EQ(psx_mod_netplay_set_options_identity(""), 1) << "clearing always works";
    ASSERT_EQ(psx_mod_register_netplay_profile(&plain), 1);
    EXPECT_EQ(psx_mod_netplay_set_options_identity(kOptionsLower), 0);
    static PSXModNetplayProfile loading = loading_profile();
    mod_netplay_test_reset_profiles();
    ASSERT_EQ(psx_mod_register_netplay_profile(&loading), 1);
    EXPECT_EQ(psx_mod_netplay_set_options_identity(kOptionsLower), 1);
}

TEST_F(NetplayProfiles, TheSessionIdMixesVersionAspectAndLoading) {
    static PSXModNetplayProfile settings = settings_profile();
    static PSXModNetplayProfile loading = loading_profile();
    // FNV-1a values computed by hand in Python.
    EXPECT_EQ(psx_mod_netplay_session_id(0x12345678u), 0x12345678u) << "no profile";
    ASSERT_EQ(psx_mod_register_netplay_profile(&settings), 1);
    EXPECT_EQ(psx_mod_netplay_session_id(0x12345678u), 0x12345678u ^ 0x000D0AB7u);
    ASSERT_EQ(psx_mod_netplay_set_aspect(2), 1);
    EXPECT_EQ(psx_mod_netplay_session_id(0), 0x010D0C4Au);
    mod_netplay_test_reset_profiles();
    ASSERT_EQ(psx_mod_register_netplay_profile(&loading), 1);
    EXPECT_EQ(psx_mod_netplay_session_id(0), 0xEA513CF9u);
    psx_mod_netplay_set_loading(1);
    EXPECT_EQ(psx_mod_netplay_session_id(0), 0xE9513B66u);
}

TEST_F(NetplayProfiles, WithoutProfilesEveryAnswerIsNeutral) {
    EXPECT_EQ(psx_mod_netplay_profile(), nullptr);
    EXPECT_EQ(psx_mod_netplay_version(), nullptr);
    EXPECT_EQ(psx_mod_netplay_player_count(), 0);
    EXPECT_EQ(psx_mod_netplay_rollback_supported(), 1);
    EXPECT_EQ(psx_mod_netplay_savestates_supported(), 1);
    EXPECT_EQ(psx_mod_netplay_requires_texture_banks(), 0);
    for (int renderer = 0; renderer < 3; ++renderer) EXPECT_EQ(psx_mod_netplay_renderer_allowed(renderer), 1);
    EXPECT_EQ(psx_mod_netplay_session_id(0xCAFEu), 0xCAFEu);
    EXPECT_EQ(identity_of(kFingerprintUpper), kFingerprintLower);
    EXPECT_EQ(identity_of(nullptr), "");
    EXPECT_EQ(identity_of("abc"), "(refused)");
    psx_mod_netplay_set_active(1);
    EXPECT_EQ(psx_mod_netplay_is_active(), 0);
    EXPECT_EQ(psx_mod_netplay_set_aspect(0), 0);
    EXPECT_EQ(psx_mod_netplay_aspect(), 0);
    EXPECT_EQ(psx_mod_netplay_has_state_digest(), 0);
    EXPECT_EQ(psx_mod_netplay_state_digest(), 0u);
    EXPECT_EQ(psx_mod_netplay_loading_feature("title.loading", "resident"), 0);
}

uint64_t title_digest() { return 0x1122334455667788ull; }
int three_players() { return 3; }

TEST_F(NetplayProfiles, TheCurrentProfileAnswersForTheMatch) {
    static PSXModNetplayProfile p = settings_profile();
    p.state_digest = title_digest;
    ASSERT_EQ(psx_mod_register_netplay_profile(&p), 1);
    EXPECT_STREQ(psx_mod_netplay_version(), "1.2");
    EXPECT_EQ(psx_mod_netplay_player_count(), 4);
    psx_mod_netplay_set_player_count_selector(three_players);
    EXPECT_EQ(psx_mod_netplay_player_count(), 3);
    EXPECT_EQ(psx_mod_netplay_rollback_supported(), 1);
    EXPECT_EQ(psx_mod_netplay_savestates_supported(), 1) << "forbidden only during title netplay";
    psx_mod_netplay_set_active(1);
    EXPECT_EQ(psx_mod_netplay_savestates_supported(), 0);
    EXPECT_EQ(psx_mod_netplay_requires_texture_banks(), 1);
    EXPECT_EQ(psx_mod_netplay_renderer_allowed(0), 0);
    EXPECT_EQ(psx_mod_netplay_renderer_allowed(1), 1);
    EXPECT_EQ(psx_mod_netplay_renderer_allowed(2), 0);
    EXPECT_EQ(psx_mod_netplay_has_state_digest(), 1);
    EXPECT_EQ(psx_mod_netplay_state_digest(), 0x1122334455667788ull);

    static PSXModNetplayProfile loading = loading_profile();
    mod_netplay_test_reset_profiles();
    ASSERT_EQ(psx_mod_register_netplay_profile(&loading), 1);
    EXPECT_EQ(psx_mod_netplay_loading_feature("title.loading", "resident"), 1);
    EXPECT_EQ(psx_mod_netplay_loading_feature("title.loading", "other"), 0);
    EXPECT_EQ(psx_mod_netplay_loading_feature(nullptr, "resident"), 0);
    EXPECT_EQ(psx_mod_netplay_has_state_digest(), 0);
}

}  // namespace mod_netplay_profiles_test
