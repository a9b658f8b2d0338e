// The server's messages as the client takes them: room lists and their cuts,
// signals, launches and their refusals, errors, seats whose texts look like
// keys or braces, and launch records.
#include <gtest/gtest.h>

#include <string>

#include "net/lobby/lobby_test_util.h"

namespace lobby_messages_test {

using lobby_test_util::server_says;

class LobbyMessagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        lobby_test_util::reset_client();
        server_says("{\"op\":\"welcome\",\"player_id\":\"me\"}");
    }
    void TearDown() override { lobby_test_util::reset_client(); }
};

std::string room(int i, const char* game, const char* version) {
    return "{\"lobby_id\":\"R" + std::to_string(i) + "\",\"name\":\"n\",\"game_name\":\"" + game +
           "\",\"game_version\":\"" + version + "\",\"player_count\":1}";
}

TEST_F(LobbyMessagesTest, LobbyListKeepsThirtyTwoOfTheGameAndVersion) {
    psx_lobby_set_game_identity("G", "1.0");
    std::string list = "{\"op\":\"lobby_list\",\"players\":[{\"display_name\":\"A\",\"game_name\":\"Other\"},"
                       "{\"display_name\":\"B\",\"game_name\":\"G\"},{\"display_name\":\"\"}],\"lobbies\":[";
    list += room(100, "Other", "1.0") + "," + room(101, "G", "2.0") + "," + room(102, "G", "");
    for (int i = 0; i < 40; i++) list += "," + room(i, "G", "1.0");
    list += "]}";
    server_says(list);
    ASSERT_EQ(psx_lobby_list_count(), 32);
    PsxLobbyListEntry e;
    ASSERT_EQ(psx_lobby_list_get(0, &e), 1);
    EXPECT_STREQ(e.lobby_id, "R102");
    EXPECT_STREQ(e.game_version, "dev");
    EXPECT_EQ(e.max_slots, 2);
    EXPECT_EQ(e.rtt_ms, -1);
    ASSERT_EQ(psx_lobby_list_get(31, &e), 1);
    EXPECT_STREQ(e.lobby_id, "R30");
    EXPECT_EQ(psx_lobby_list_get(32, &e), 0);
    EXPECT_EQ(psx_lobby_list_get(-1, &e), 0);
    EXPECT_EQ(psx_lobby_list_get(0, nullptr), 0);
    EXPECT_EQ(psx_lobby_online_count(), 1);
}

TEST_F(LobbyMessagesTest, RoomTextsThatLookLikeKeysOrBracesChangeNothingElse) {
    server_says(
        "{\"op\":\"joined\",\"lobby_id\":\"L\",\"host_endpoint\":\"1.2.3.4:5\",\"guest_endpoint\":\"6.7.8.9:10\","
        "\"player_count\":2,\"slots\":[{\"slot\":0,\"player_id\":\"h\",\"display_name\":\"host_endpoint\"},"
        "{\"slot\":1,\"player_id\":\"me\",\"display_name\":\"{\\\"slot\\\":5,\",\"ready\":true},"
        "{\"slot\":2,\"player_id\":\"x\",\"display_name\":\"}]}\"}],\"spectators\":[{\"slot\":65,\"player_id\":\"s\"}]}");
    EXPECT_STREQ(psx_lobby_join_info()->host_endpoint, "1.2.3.4:5");
    ASSERT_EQ(psx_lobby_member_count(), 4);
    PsxLobbyMember m;
    ASSERT_EQ(psx_lobby_member_get(1, &m), 1);
    EXPECT_EQ(m.slot, 1);
    EXPECT_STREQ(m.display_name, "{\"slot\":5,");
    ASSERT_EQ(psx_lobby_member_get(2, &m), 1);
    EXPECT_STREQ(m.display_name, "}]}");
    ASSERT_EQ(psx_lobby_member_get(3, &m), 1);
    EXPECT_EQ(m.spectator, 1);
    EXPECT_EQ(m.slot, 65);
    EXPECT_EQ(psx_lobby_local_ready(), 1);
    EXPECT_EQ(psx_lobby_join_info()->local_slot, 1);
    // A key inside an earlier nested object is read from there.
    server_says("{\"op\":\"lobby_update\",\"match_caps\":{\"v\":1,\"player_count\":9},\"player_count\":3}");
    EXPECT_EQ(psx_lobby_join_info()->player_count, 9);
}

TEST_F(LobbyMessagesTest, RoundTripSignals) {
    server_says("{\"op\":\"joined\",\"lobby_id\":\"L\",\"spectator_slot_base\":0,\"slots\":[{\"slot\":0,\"player_id\":"
                "\"h\"},{\"slot\":1,\"player_id\":\"me\"}],\"spectators\":[{\"slot\":65,\"player_id\":\"s\"}]}");
    struct Case {
        const char* from;
        const char* text;
        int slot;
        int expect;
    } cases[] = {
        {"h", "70000", 0, -1}, {"s", "35", 65, 35}, {"s", "20", 65, 35}, {"h", "12", 0, 12},
        {"nobody", "5", 2, -1}, {"me", "9", 1, -1},
    };
    for (const Case& c : cases) {
        server_says(std::string("{\"op\":\"signal\",\"type\":102,\"from_player_id\":\"") + c.from + "\",\"text\":\"" +
                    c.text + "\"}");
        EXPECT_EQ(psx_lobby_member_latency_ms(c.slot), c.expect) << c.from << " " << c.text;
    }
    EXPECT_EQ(g_lc.member_rtt[9], 35);
}

TEST_F(LobbyMessagesTest, SignalQueueKeepsTheNewest32WhileAccepting) {
    server_says("{\"op\":\"signal\",\"type\":7,\"text\":\"dropped\"}");
    int type = 0, flag = 0;
    char text[16];
    EXPECT_EQ(psx_lobby_poll_signal(&type, &flag, text, sizeof text), 0);
    psx_lobby_set_ice_signal_accept(1);
    for (int i = 0; i < 33; i++)
        server_says("{\"op\":\"signal\",\"type\":" + std::to_string(i) + ",\"flag\":1,\"text\":\"t\"}");
    ASSERT_EQ(psx_lobby_poll_signal(&type, &flag, text, sizeof text), 1);
    EXPECT_EQ(type, 1);
    EXPECT_EQ(flag, 1);
    int n = 1;
    while (psx_lobby_poll_signal(&type, &flag, text, sizeof text)) n++;
    EXPECT_EQ(n, 32);
}

TEST_F(LobbyMessagesTest, Launches) {
    struct Case {
        const char* name;
        const char* room;    // "created" or "joined" message
        const char* launch;  // launch keys after "op"
        bool pending;
        const char* error;
        const char* host_endpoint;
        int force_relay;
    } cases[] = {
        {"host relay endpoint taken for both ends",
         "{\"op\":\"created\",\"lobby_id\":\"L\",\"host_endpoint\":\"1.1.1.1:1\",\"guest_endpoint\":\"2.2.2.2:2\"}",
         ",\"transport\":\"host\",\"relay_endpoint\":\"10.0.0.7:9000\",\"player_count\":2", true, "", "10.0.0.7:9000",
         1},
        {"ice ignores the relay",
         "{\"op\":\"joined\",\"lobby_id\":\"L\"}",
         ",\"transport\":\"ice\",\"relay_endpoint\":\"10.0.0.7:9000\",\"host_endpoint\":\"3.3.3.3:3\"", true, "",
         "3.3.3.3:3", 0},
        {"ice_p2p needs an SFU", "{\"op\":\"joined\",\"lobby_id\":\"L\"}",
         ",\"transport\":\"ice_p2p\",\"host_endpoint\":\"3.3.3.3:3\"", false, "sfu_required", "3.3.3.3:3", 0},
        {"guest without a host endpoint", "{\"op\":\"joined\",\"lobby_id\":\"L\"}", "", false, "missing_endpoints", "",
         0},
        {"host of two without a guest", "{\"op\":\"created\",\"lobby_id\":\"L\"}",
         ",\"host_endpoint\":\"1.1.1.1:1\",\"player_count\":2", false, "missing_endpoints", "1.1.1.1:1", 0},
        {"guest reaching the host", "{\"op\":\"joined\",\"lobby_id\":\"L\"}", ",\"host_endpoint\":\"1.1.1.1:1\"", true,
         "", "1.1.1.1:1", 0},
        {"relay over ICE without agents", "{\"op\":\"joined\",\"lobby_id\":\"L\"}",
         ",\"transport\":\"host\",\"relay_via\":\"ice\",\"host_endpoint\":\"1.1.1.1:1\"", false, "ice_not_connected",
         "1.1.1.1:1", 0},
    };
    for (const Case& c : cases) {
        lobby_test_util::reset_client();
        server_says("{\"op\":\"welcome\",\"player_id\":\"me\"}");
        server_says(c.room);
        testing::internal::CaptureStderr();
        server_says(std::string("{\"op\":\"launch\"") + c.launch + "}");
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(psx_lobby_launch_pending() != 0, c.pending) << c.name;
        EXPECT_STREQ(psx_lobby_join_info()->last_error, c.error) << c.name;
        EXPECT_STREQ(psx_lobby_join_info()->host_endpoint, c.host_endpoint) << c.name;
        EXPECT_EQ(psx_lobby_match_caps()->force_input_relay, c.force_relay) << c.name;
    }
}

TEST_F(LobbyMessagesTest, RelayRewrite) {
    struct Case {
        const char* server;
        const char* url_host;
        const char* relay;
        const char* out;
    } cases[] = {
        {"203.0.113.9", "lobby.example", "127.0.0.1:9000", "lobby.example:9000"},
        {"192.168.1.5", "lobby.example", "127.0.0.1:9000", "192.168.1.5:9000"},
        {"203.0.113.9", "lobby.example", "10.0.0.7:9000", "10.0.0.7:9000"},
        {"203.0.113.9", "lobby.example", "127.0.0.1:0", "127.0.0.1:0"},
    };
    for (const Case& c : cases) {
        std::snprintf(g_lc.server_addr, sizeof g_lc.server_addr, "%s", c.server);
        std::snprintf(g_lc.url_host, sizeof g_lc.url_host, "%s", c.url_host);
        char ep[64];
        std::snprintf(ep, sizeof ep, "%s", c.relay);
        rewrite_relay_endpoint_to_lobby_host(ep, sizeof ep);
        EXPECT_STREQ(ep, c.out) << c.relay << " via " << c.server;
    }
}

TEST_F(LobbyMessagesTest, ErrorsAndRoomEnd) {
    server_says("{\"op\":\"joined\",\"lobby_id\":\"L\"}");
    server_says("{\"op\":\"error\",\"code\":\"slow_down\"}");
    EXPECT_EQ(psx_lobby_join_info()->joined, 1);
    server_says("{\"op\":\"error\",\"code\":\"need_mods\",\"need_mods\":[{\"id\":\"m.a\",\"ver\":\"1\"}]}");
    EXPECT_EQ(psx_lobby_join_info()->joined, 0);
    EXPECT_EQ(psx_lobby_need_mods_count(), 1);
    server_says("{\"op\":\"kicked\"}");
    EXPECT_EQ(psx_lobby_in_lobby(), 0);
    EXPECT_STREQ(psx_lobby_join_info()->lobby_id, "");
    g_lc.join.joined = 1;
    server_says("{\"op\":\"error\",\"code\":\"full\"}");
    EXPECT_EQ(psx_lobby_join_info()->joined, 0);
    EXPECT_STREQ(psx_lobby_join_info()->last_error, "full");
    EXPECT_EQ(psx_lobby_need_mods_count(), 0);
}

TEST_F(LobbyMessagesTest, ChatRingsKeepTheLast64) {
    for (int i = 0; i < 70; i++)
        server_says("{\"op\":\"server_chat\",\"text\":\"m" + std::to_string(i) + "\",\"from_player_id\":\"me\"}");
    server_says("{\"op\":\"chat\",\"text\":\"sys\",\"system\":true,\"mid\":\"x\",\"from_player_id\":\"me\"}");
    server_says("{\"op\":\"chat\",\"text\":\"\"}");
    ASSERT_EQ(psx_lobby_server_chat_count(), 64);
    PsxLobbyChatMessage m;
    ASSERT_EQ(psx_lobby_server_chat_get(0, &m), 1);
    EXPECT_STREQ(m.text, "m6");
    EXPECT_EQ(m.seq, 7);
    EXPECT_EQ(m.own, 1);
    ASSERT_EQ(psx_lobby_chat_count(), 1);
    ASSERT_EQ(psx_lobby_chat_get(0, &m), 1);
    EXPECT_EQ(m.system, 1);
    EXPECT_EQ(m.own, 0);
    EXPECT_STREQ(m.mid, "");
}

TEST_F(LobbyMessagesTest, LaunchRecords) {
    struct Case {
        const char* name;
        std::string record;
        int result;
        const char* error;
    } cases[] = {
        {"no player", "{\"handoff_seat\":{}}", -1, "the launch record names no player"},
        {"no seat", "{\"handoff_player_id\":\"me\"}", -1, "the launch record has no seat"},
        {"unbalanced seat", "{\"handoff_player_id\":\"me\",\"handoff_seat\":{\"op\":\"joined\"", -1,
         "the launch record has no seat"},
        {"no launch", "{\"handoff_player_id\":\"me\",\"handoff_seat\":{\"op\":\"joined\",\"lobby_id\":\"L\"}}", -1,
         "the launch record has no launch"},
        {"missing endpoints",
         "{\"handoff_player_id\":\"me\",\"handoff_seat\":{\"op\":\"joined\",\"lobby_id\":\"L\"},\"handoff_launch\":{"
         "\"op\":\"launch\"}}",
         -1, "the match could not be joined: missing_endpoints"},
        {"joined",
         "{\"handoff_player_id\":\"me\",\"handoff_lobby_url\":\"ws://lobby.example:9100/\",\"handoff_server_ip\":"
         "\"203.0.113.9\",\"handoff_seat\":{\"op\":\"joined\",\"lobby_id\":\"L\",\"note\":\"}\"},\"handoff_room\":{"
         "\"op\":\"lobby_update\",\"host_endpoint\":\"1.1.1.1:1\"},\"handoff_launch\":{\"op\":\"launch\","
         "\"host_endpoint\":\"1.1.1.1:1\"}}",
         0, ""},
    };
    for (const Case& c : cases) {
        lobby_test_util::reset_client();
        char err[128] = "";
        EXPECT_EQ(psx_lobby_ingest_record(c.record.c_str(), err, sizeof err), c.result) << c.name;
        EXPECT_STREQ(err, c.error) << c.name;
        EXPECT_EQ(psx_lobby_handoff_active(), c.result == 0 ? 1 : 0) << c.name;
    }
    EXPECT_STREQ(psx_lobby_player_id(), "me");
    EXPECT_STREQ(g_lc.url_host, "lobby.example");
    EXPECT_EQ(g_lc.url_port, 9100);
    EXPECT_STREQ(g_lc.server_addr, "203.0.113.9");
    EXPECT_STREQ(psx_lobby_join_info()->lobby_id, "L");
}

}  // namespace lobby_messages_test
