// The netplay configuration: defaults, the environment over them, and a
// title profile that forbids rollback.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "exec/abi/psx_mod_netplay.h"
#include "mods/title_mod_settings.h"
#include "net/netplay_config.h"

namespace netplay_config_test {

const char* const kVars[] = {"PSX_NETPLAY",      "PSX_NET_SLOT",          "PSX_NET_SLOTS",         "PSX_NET_INPUT_PLAYER",
                             "PSX_NET_DELAY",    "PSX_NET_PREDICTION",    "PSX_NET_SESSION_ID",    "PSX_NET_BIND",
                             "PSX_NET_PEER",     "PSX_NET_TRANSPORT",     "PSX_NET_FORCE_TURN",    "PSX_NET_MODE",
                             "PSX_NET_GUEST_MEMCARD", "PSX_NET_HOST_SPECTATES"};

void clear_env() {
    for (const char* v : kVars) unsetenv(v);
}

class NetplayConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        clear_env();
        mod_netplay_test_reset_profiles();
    }
    void TearDown() override {
        clear_env();
        mod_netplay_test_reset_profiles();
    }
};

TEST_F(NetplayConfigTest, DefaultsOfAFreshRecord) {
    PsxNetplayConfig c;
    std::memset(&c, 0x5A, sizeof c);
    ASSERT_EQ(psx_netplay_config_defaults(&c), &c);
    EXPECT_EQ(c.enabled, 0);
    EXPECT_EQ(c.slot_count, 2);
    EXPECT_EQ(c.input_player, -1);
    EXPECT_EQ(c.input_delay, 2);
    EXPECT_EQ(c.prediction, 4);
    EXPECT_EQ(c.session_id, 1u);
    EXPECT_STREQ(c.bind, "0.0.0.0:7777");
    EXPECT_STREQ(c.peer, "");
    EXPECT_EQ(c.occupied_mask, 0u);
    EXPECT_EQ(c.transport, kNetplayTransportAuto);
    EXPECT_EQ(psx_netplay_config_defaults(nullptr), nullptr);
    psx_netplay_apply_env(nullptr);
}

TEST_F(NetplayConfigTest, EnvironmentOverTheRecord) {
    const std::string long_peer(70, 'p');
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, std::string>> env;
        std::function<void(PsxNetplayConfig&)> before;
        std::function<void(const PsxNetplayConfig&)> check;
    };
    const Case cases[] = {
        {"0 keeps --netplay", {{"PSX_NETPLAY", "0"}}, [](PsxNetplayConfig& c) { c.enabled = 1; },
         [](const PsxNetplayConfig& c) { EXPECT_EQ(c.enabled, 1); }},
        {"yes enables", {{"PSX_NETPLAY", "yes"}}, nullptr, [](const PsxNetplayConfig& c) { EXPECT_EQ(c.enabled, 1); }},
        {"empty does not enable", {{"PSX_NETPLAY", ""}}, nullptr,
         [](const PsxNetplayConfig& c) { EXPECT_EQ(c.enabled, 0); }},
        {"Ice is no transport", {{"PSX_NET_TRANSPORT", "Ice"}}, nullptr,
         [](const PsxNetplayConfig& c) { EXPECT_EQ(c.transport, kNetplayTransportAuto); }},
        {"ICE", {{"PSX_NET_TRANSPORT", "ICE"}}, nullptr,
         [](const PsxNetplayConfig& c) { EXPECT_EQ(c.transport, kNetplayTransportIce); }},
        {"lan gives 2", {{"PSX_NET_TRANSPORT", "lan"}}, nullptr,
         [](const PsxNetplayConfig& c) { EXPECT_EQ(c.transport, kNetplayTransportLan); }},
        {"RB is no mode", {{"PSX_NET_MODE", "RB"}}, nullptr, [](const PsxNetplayConfig& c) { EXPECT_EQ(c.rollback, 0); }},
        {"rb", {{"PSX_NET_MODE", "rb"}}, nullptr, [](const PsxNetplayConfig& c) { EXPECT_EQ(c.rollback, 1); }},
        {"delay-sync", {{"PSX_NET_MODE", "delay-sync"}}, [](PsxNetplayConfig& c) { c.rollback = 1; },
         [](const PsxNetplayConfig& c) { EXPECT_EQ(c.rollback, 0); }},
        {"force TURN 0 never clears", {{"PSX_NET_FORCE_TURN", "0"}}, [](PsxNetplayConfig& c) { c.force_turn = 1; },
         [](const PsxNetplayConfig& c) { EXPECT_EQ(c.force_turn, 1); }},
        {"guest card 0 clears", {{"PSX_NET_GUEST_MEMCARD", "0"}}, [](PsxNetplayConfig& c) { c.guest_memcard = 1; },
         [](const PsxNetplayConfig& c) { EXPECT_EQ(c.guest_memcard, 0); }},
        {"host spectates", {{"PSX_NET_HOST_SPECTATES", "1"}}, nullptr,
         [](const PsxNetplayConfig& c) { EXPECT_EQ(c.host_spectates, 1); }},
        {"70-character peer keeps 63", {{"PSX_NET_PEER", long_peer}}, nullptr,
         [&](const PsxNetplayConfig& c) { EXPECT_EQ(std::string(c.peer), long_peer.substr(0, 63)); }},
        {"numbers stored as given",
         {{"PSX_NET_DELAY", "99"}, {"PSX_NET_PREDICTION", "1"}, {"PSX_NET_SLOT", "-3"}, {"PSX_NET_SLOTS", "8x"},
          {"PSX_NET_INPUT_PLAYER", "x"}, {"PSX_NET_SESSION_ID", "4000000000"}},
         nullptr,
         [](const PsxNetplayConfig& c) {
             EXPECT_EQ(c.input_delay, 99);
             EXPECT_EQ(c.prediction, 1);
             EXPECT_EQ(c.local_slot, -3);
             EXPECT_EQ(c.slot_count, 8);
             EXPECT_EQ(c.input_player, 0);
             EXPECT_EQ(c.session_id, 4000000000u);
         }},
        {"bind", {{"PSX_NET_BIND", "127.0.0.1:9000"}}, nullptr,
         [](const PsxNetplayConfig& c) { EXPECT_STREQ(c.bind, "127.0.0.1:9000"); }},
    };
    for (const Case& c : cases) {
        clear_env();
        for (const auto& [name, value] : c.env) setenv(name, value.c_str(), 1);
        PsxNetplayConfig cfg;
        psx_netplay_config_defaults(&cfg);
        if (c.before) c.before(cfg);
        psx_netplay_apply_env(&cfg);
        SCOPED_TRACE(c.name);
        c.check(cfg);
    }
}

TEST_F(NetplayConfigTest, AProfileWithoutRollbackForcesDelaySync) {
    PSXModNetplayProfile p{};
    p.id = "title.lockstep";
    p.version = "1";
    p.rollback_supported = 0;
    ASSERT_EQ(psx_mod_register_netplay_profile(&p), 1);
    setenv("PSX_NET_MODE", "rollback", 1);
    PsxNetplayConfig c;
    psx_netplay_config_defaults(&c);
    psx_netplay_apply_env(&c);
    EXPECT_EQ(c.rollback, 0);

    mod_netplay_test_reset_profiles();
    psx_netplay_apply_env(&c);
    EXPECT_EQ(c.rollback, 1);
}

TEST_F(NetplayConfigTest, UnsignedEnvironmentNumbers) {
    EXPECT_EQ(env_u("PSX_NET_SESSION_ID", 3478), 3478u);
    setenv("PSX_NET_SESSION_ID", "", 1);
    EXPECT_EQ(env_u("PSX_NET_SESSION_ID", 3478), 3478u);
    setenv("PSX_NET_SESSION_ID", "abc", 1);
    EXPECT_EQ(env_u("PSX_NET_SESSION_ID", 3478), 0u);
    setenv("PSX_NET_SESSION_ID", "5349", 1);
    EXPECT_EQ(env_u("PSX_NET_SESSION_ID", 3478), 5349u);
}

}  // namespace netplay_config_test
