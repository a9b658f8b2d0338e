// The launcher's lobby-list entry for the current LAN room and the list of
// local addresses.
#include <gtest/gtest.h>

#include "base/host_clock.h"
#include "launcher/lan_room_list.h"
#include "net/lobby/lan_lobby.h"
#include "support/temp_dir.h"

namespace lan_room_list_test {

class LanRoomList : public ::testing::Test {
protected:
    void SetUp() override {
        ae_np_lan_test_reset();
        ae_np_lan_set_start_identity(dir.path().string().c_str(), "Test Game");
    }
    void TearDown() override {
        ae_np_lan_test_reset();
        ae_np_lan_set_start_identity(nullptr, nullptr);
    }
    kxtest::TempDir dir;
};

TEST_F(LanRoomList, DescribesTheRoomOfTheRecord) {
    DidezoLauncherCNetplayLobby out{};
    EXPECT_FALSE(ae_np_read_lan_lobby(&out));
    AeLanLobbyState s;
    s.address = "0.0.0.0:7777";
    s.max_seats = 4;
    s.names[0] = "Host";
    s.names[3] = "Bob";
    s.password = "pw";
    ASSERT_TRUE(ae_np_write_lan_state(s));
    ASSERT_TRUE(ae_np_read_lan_lobby(&out));
    EXPECT_STREQ(out.id, "lan:0.0.0.0:7777");
    EXPECT_STREQ(out.name, "LAN - Lobby");
    EXPECT_STREQ(out.game, "PSX");
    EXPECT_EQ(out.players, 2);
    EXPECT_EQ(out.max_players, 4);
    EXPECT_EQ(out.has_password, 1);
    EXPECT_EQ(out.latency_ms, -1);
    g_lan_is_host = 1;
    ASSERT_TRUE(ae_np_read_lan_lobby(&out));
    EXPECT_EQ(out.latency_ms, 0);
    g_lan_is_host = 0;
    EXPECT_FALSE(ae_np_read_lan_lobby(nullptr));
}

TEST_F(LanRoomList, LocalAddressesSkipLoopbackAndRepeats) {
    std::vector<DidezoLauncherCNetplayLocalAddress> list(3);
    ae_np_collect_local_addresses(&list);
    for (size_t i = 0; i < list.size(); ++i) {
        EXPECT_STRNE(list[i].address, "127.0.0.1");
        EXPECT_STRNE(list[i].address, "");
        for (size_t j = 0; j < i; ++j) EXPECT_STRNE(list[i].address, list[j].address);
    }
    ae_np_collect_local_addresses(nullptr);
}

}  // namespace lan_room_list_test
