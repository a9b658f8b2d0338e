// The match launch around the launcher's netplay adapter: the session BIOS
// token, the ICE hub test and leaving an automatch room.
#include <gtest/gtest.h>

#include <string>

#include "launcher/launcher_c_api.h"
#include "launcher/lobby.h"
#include "launcher/netplay_adapter_internal.h"
#include "net/lobby/lobby_client.h"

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
