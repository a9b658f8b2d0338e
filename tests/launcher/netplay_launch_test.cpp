// The match launch around the launcher's netplay adapter: the session BIOS
// token, the ICE hub test and leaving an automatch room.
#include <gtest/gtest.h>

#include <string>

#include "launcher/launcher_c_api.h"
#include "launcher/lobby.h"
#include "launcher/netplay_adapter_internal.h"
#include "net/lobby/lobby_client.h"
#include "net/lobby/match_caps.h"

namespace netplay_launch_test {

class NetplayLaunch : public ::testing::Test {
protected:
    void SetUp() override { lobby_test_reset(); }
    void TearDown() override { lobby_test_reset(); }
};

TEST_F(NetplayLaunch, SessionBiosTokenKeepsOnlyKnownTokens) {
    struct Case {
        const char* token;
        uint32_t crc;
        const char* kept;
        uint32_t kept_crc;
    };
    const Case cases[] = {
        {"openbios", 0x1234u, "openbios", 0},
        {"scph1001", 0x37157331u, "scph1001", 0x37157331u},
        {"SCPH1001", 0x37157331u, "", 0},
        {"scph5501", 0x8D8CB7E4u, "", 0},
        {"", 0x37157331u, "", 0},
    };
    for (const Case& c : cases) {
        ae_np_set_session_bios_token("scph1001", 1);  // a stale one goes first
        ae_np_set_session_bios_token(c.token, c.crc);
        EXPECT_EQ(ae_np_session_bios_token(), c.kept) << c.token;
        EXPECT_EQ(ae_np_session_bios_crc(), c.kept_crc) << c.token;
    }
}

TEST_F(NetplayLaunch, SettledBiosLine) {
    struct Case {
        const char* word;
        const char* token;
        uint32_t crc;
        const char* line;
    };
    const Case cases[] = {
        {"LAN", "", 0, "kestrix: LAN settled session BIOS = openbios\n"},
        {"lobby", "openbios", 0, "kestrix: lobby settled session BIOS = openbios\n"},
        {"lobby", "scph1001", 0, "kestrix: lobby settled session BIOS = scph1001\n"},
        {"LAN", "bogus", 0, "kestrix: LAN settled session BIOS = openbios\n"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        ae_np_store_settled_bios(c.word, c.token, c.crc);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line) << c.token;
    }
    testing::internal::CaptureStdout();
    ae_np_store_settled_bios("lobby", "scph1001", 0x37157331u);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("kestrix: lobby settled session BIOS = scph1001 (retail ", 0), 0u) << out;
    EXPECT_NE(out.find(", crc 37157331)\n"), std::string::npos) << out;
    EXPECT_EQ(ae_np_session_bios_crc(), 0x37157331u);
}

TEST_F(NetplayLaunch, IceHubNeedsTheHostRelayAndAJoinedRoom) {
    DidezoLauncherCNetplayLaunch launch{};
    launch.active = 1;
    EXPECT_EQ(ae_np_launch_is_ice_hub(nullptr), 0);
    EXPECT_EQ(ae_np_launch_is_ice_hub(&launch), 0);
    launch.relay = 1;
    // Not joined to any online room.
    EXPECT_EQ(ae_np_launch_is_ice_hub(&launch), 0);
}

TEST_F(NetplayLaunch, LeavesOnlyAnAutomatchRoom) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(ae_np_leave_automatch_room_after_match(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    psx_lobby_test_set_automatch_room(1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(ae_np_leave_automatch_room_after_match(), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("kestrix: leaving the automatch room (no host to rematch with)\n"), std::string::npos) << err;
}

}  // namespace netplay_launch_test

namespace netplay_launch_test {

// An online launch replayed into the lobby client: equal host and guest
// endpoints force the input relay, and a player missing from the seat table
// is refused.
TEST_F(NetplayLaunch, OnlineFillFromAReplayedLaunch) {
    struct Case {
        const char* slots;
        int result;
        const char* line;
    };
    const Case cases[] = {
        {"[{\"slot\":0,\"player_id\":\"host\"},{\"slot\":1,\"player_id\":\"me\"}]", 1,
         "kestrix: launch force_input_relay inferred (host_endpoint==guest_endpoint=5.5.5.5:7000)\n"},
        {"[{\"slot\":0,\"player_id\":\"host\"}]", 0,
         "netplay: this peer (seat 1) is not in the start's seat table - refusing to launch\n"},
    };
    for (const Case& c : cases) {
        lobby_test_reset();
        const std::string room = std::string("{\"op\":\"joined\",\"lobby_id\":\"L\",\"local_slot\":1,") +
                                 "\"host_player_id\":\"host\",\"slots\":" + c.slots + "}";
        const std::string launch =
            std::string("{\"op\":\"launch\",\"host_endpoint\":\"5.5.5.5:7000\",\"guest_endpoint\":\"5.5.5.5:7000\","
                        "\"session_id\":9,\"slots\":") +
            c.slots + "}";
        const std::string record = "{\"handoff_player_id\":\"me\",\"handoff_seat\":" + room +
                                   ",\"handoff_room\":" + launch + "}";
        char err[256] = "";
        testing::internal::CaptureStderr();
        const int replayed = psx_lobby_replay_room(record.c_str(), err, sizeof err);
        testing::internal::GetCapturedStderr();
        ASSERT_EQ(replayed, 0) << err;
        PsxLobbyMatchCaps caps = psx_lobby_default_match_caps();
        caps.valid = 1;
        caps.force_input_relay = 0;
        caps.input_prediction = 40;
        psx_lobby_set_local_match_caps(&caps);
        DidezoLauncherCNetplayLaunch r{};
        testing::internal::CaptureStderr();
        const int filled = ae_np_fill_launch(nullptr, &r);
        const std::string out = testing::internal::GetCapturedStderr();
        EXPECT_EQ(filled, c.result) << out;
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
        if (!filled) continue;
        EXPECT_EQ(r.force_input_relay, 1);
        EXPECT_EQ(r.slot, 1);
        EXPECT_EQ(r.session_id, 9u);
        EXPECT_EQ(r.input_prediction, 16);
        EXPECT_EQ(r.slot_plan_valid, 1);
        EXPECT_EQ(r.session_slots, 2);
    }
}

}  // namespace netplay_launch_test
