// The lobby client's connection against the stand-in server: the exact
// upgrade request, welcome's replies, URL forms, the upgrade reply's checks,
// frame limits and odd framings, the send queue before the upgrade, wss://
// with a verified certificate, and what a disconnect keeps.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "net/lobby/lobby_test_util.h"

namespace lobby_client_test {

using kxtest::LobbyServer;
using lobby_test_util::connect_upgraded;
using lobby_test_util::pump_until;

class LobbyClientTest : public ::testing::Test {
protected:
    void SetUp() override { lobby_test_util::reset_client(); }
    void TearDown() override { lobby_test_util::reset_client(); }
};

LobbyServer::Options scripted() {
    LobbyServer::Options o;
    o.scripted = true;
    return o;
}

// A server_chat message of exactly `size` bytes.
std::string chat_of_size(std::size_t size) {
    const std::string head = "{\"op\":\"server_chat\",\"text\":\"hi\",\"pad\":\"";
    return head + std::string(size - head.size() - 2, 'p') + "\"}";
}

std::string frame16(const std::string& payload) {
    std::string f = "\x81";
    f += char(126);
    f += char(payload.size() >> 8);
    f += char(payload.size() & 0xFF);
    return f + payload;
}

TEST_F(LobbyClientTest, UpgradeRequestAndWelcomeReplies) {
    LobbyServer server;
    psx_lobby_set_display_name("Ann");
    psx_lobby_set_game_identity("Game", "1.2");
    testing::internal::CaptureStderr();
    ASSERT_TRUE(connect_upgraded(server));
    ASSERT_TRUE(pump_until([&] { return server.messages().size() >= 3; }));
    const std::string err = testing::internal::GetCapturedStderr();
    const std::regex req("GET / HTTP/1\\.1\r\nHost: 127\\.0\\.0\\.1:" + std::to_string(server.port()) +
                         "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: "
                         "[A-Za-z0-9+/]{22}==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    EXPECT_TRUE(std::regex_match(server.request(), req)) << server.request();
    const auto m = server.messages();
    EXPECT_EQ(m[0], "{\"op\":\"hello\",\"display_name\":\"Ann\",\"game_name\":\"Game\"}");
    EXPECT_EQ(m[1], "{\"op\":\"list\",\"game_name\":\"Game\",\"game_version\":\"1.2\"}");
    EXPECT_EQ(m[2], "{\"op\":\"get_turn_credentials\"}");
    EXPECT_STREQ(psx_lobby_player_id(), "p1");
    EXPECT_NE(err.find("psx_lobby: hello as \"Ann\" for game \"Game\""), std::string::npos) << err;
    // A second connect while connected changes nothing.
    EXPECT_EQ(psx_lobby_connect(server.url().c_str()), 0);
    EXPECT_TRUE(psx_lobby_connected());
}

TEST_F(LobbyClientTest, UrlForms) {
    struct Case {
        const char* url;
        int result;
        const char* host;
        int port;
        const char* path;
    } cases[] = {
        {"lobby.example", 0, "lobby.example", 8765, "/"},
        {"ws://h:9000/x/y", 0, "h", 9000, "/x/y"},
        {"ws://[::1]:9000", 0, "[::1]:9000", 8765, "/"},
        {"wss://secure.example/l", 0, "secure.example", 8765, "/l"},
        {"ws://h:0/", -1, "", 0, ""},
        {"ws://h:70000/", -1, "", 0, ""},
        {"ws:///nohost", -1, "", 0, ""},
    };
    for (const Case& c : cases) {
        g_lc.url_host[0] = 0;
        EXPECT_EQ(parse_ws_url(c.url), c.result) << c.url;
        if (c.result != 0) continue;
        EXPECT_STREQ(g_lc.url_host, c.host) << c.url;
        EXPECT_EQ(g_lc.url_port, c.port) << c.url;
        EXPECT_STREQ(g_lc.url_path, c.path) << c.url;
    }
}

TEST_F(LobbyClientTest, UpgradeReplyNeeds101StatusAndTheRightAccept) {
    struct Case {
        const char* name;
        std::string reply;
        bool upgraded;
    } cases[] = {
        {"status 400 mentioning 101", "HTTP/1.1 400 Bad\r\nX-Note: 101\r\n\r\n", false},
        {"wrong accept", "HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: AAAA\r\n\r\n", false},
        {"no accept", "HTTP/1.1 101 Switching Protocols\r\n\r\n", false},
        {"proper", "", true},
    };
    for (const Case& c : cases) {
        LobbyServer::Options o = scripted();
        o.upgrade_reply = c.reply;
        LobbyServer server(o);
        ASSERT_EQ(psx_lobby_connect(server.url().c_str()), 0) << c.name;
        ASSERT_TRUE(server.wait_upgraded()) << c.name;
        const bool settled = pump_until([] { return g_lc.upgraded || (!psx_lobby_connected() && !psx_lobby_connecting()); });
        EXPECT_TRUE(settled) << c.name;
        EXPECT_EQ(g_lc.upgraded != 0, c.upgraded) << c.name;
        psx_lobby_disconnect();
    }
}

TEST_F(LobbyClientTest, FrameLimitsAndOddFramings) {
    struct Case {
        const char* name;
        std::string bytes;
        int chats;  // server chat messages seen
        bool connected;
    } cases[] = {
        {"17806-byte text dispatched", frame16(chat_of_size(17806)), 1, true},
        {"17807-byte text dropped", frame16(chat_of_size(17807)), 0, true},
        {"frame over the buffer disconnects", frame16(chat_of_size(17820)), 0, false},
        {"ping needs no pong", std::string("\x89\x02hi", 4) + LobbyServer::text_frame(chat_of_size(60)), 1, true},
        {"binary frame skipped", std::string("\x82\x01x", 3) + LobbyServer::text_frame(chat_of_size(60)), 1, true},
        {"masked server frame disconnects", std::string("\x81\x82\x01\x02\x03\x04" "ab", 8), 0, false},
        {"64-bit length disconnects", std::string("\x81\x7f", 2) + std::string(8, '\0'), 0, false},
        {"close frame disconnects", std::string("\x88\x00", 2), 0, false},
        {"two frames in one write", LobbyServer::text_frame(chat_of_size(60)) + LobbyServer::text_frame(chat_of_size(70)),
         2, true},
    };
    for (const Case& c : cases) {
        LobbyServer server(scripted());
        ASSERT_TRUE(connect_upgraded(server)) << c.name;
        server.send_raw(c.bytes);
        pump_until([&] { return psx_lobby_server_chat_count() >= c.chats && (c.connected || !psx_lobby_connected()); },
                   c.connected && c.chats == 0 ? 200 : 3000);
        pump_until([] { return false; }, 50);
        EXPECT_EQ(psx_lobby_server_chat_count(), c.chats) << c.name;
        EXPECT_EQ(psx_lobby_connected() != 0, c.connected) << c.name;
        if (c.connected) {
            EXPECT_TRUE(server.messages().empty()) << c.name;
        }
        psx_lobby_disconnect();
    }
}

TEST_F(LobbyClientTest, FrameSplitIntoSingleBytesIsReassembled) {
    LobbyServer server(scripted());
    ASSERT_TRUE(connect_upgraded(server));
    const std::string frame = frame16(chat_of_size(300));
    for (char b : frame) {
        server.send_raw(std::string(1, b));
        pump_until([] { return false; }, 2);
    }
    EXPECT_TRUE(pump_until([] { return psx_lobby_server_chat_count() == 1; }));
}

TEST_F(LobbyClientTest, FramesArrivingWithTheUpgradeReplyAreParsedAtOnce) {
    LobbyServer::Options o = scripted();
    o.after_upgrade = LobbyServer::text_frame("{\"op\":\"welcome\",\"player_id\":\"early\"}");
    LobbyServer server(o);
    ASSERT_TRUE(connect_upgraded(server));
    EXPECT_STREQ(psx_lobby_player_id(), "early");
}

TEST_F(LobbyClientTest, RequestsQueuedBeforeTheUpgradeGoInOrderAndTheQueueHoldsEight) {
    LobbyServer server(scripted());
    ASSERT_EQ(psx_lobby_connect(server.url().c_str()), 0);
    psx_lobby_set_game_identity("First", "dev");
    ASSERT_EQ(psx_lobby_request_list(), 0);
    psx_lobby_set_game_identity("Second", "dev");
    ASSERT_EQ(psx_lobby_request_list(), 0);
    for (int i = 2; i < 8; i++) ASSERT_EQ(psx_lobby_request_list(), 0) << i;
    EXPECT_EQ(psx_lobby_request_list(), -1);
    ASSERT_TRUE(pump_until([&] { return server.messages().size() >= 8; }));
    const auto m = server.messages();
    EXPECT_EQ(m[0], "{\"op\":\"list\",\"game_name\":\"First\"}");
    EXPECT_EQ(m[1], "{\"op\":\"list\",\"game_name\":\"Second\"}");
}

TEST_F(LobbyClientTest, DisconnectKeepsIdentityOnly) {
    LobbyServer server;
    psx_lobby_set_display_name("Kim");
    psx_lobby_set_game_identity("G", "2.0");
    const std::string fp(64, 'B');
    psx_lobby_set_disc_fp(fp.c_str());
    ASSERT_TRUE(connect_upgraded(server));
    ASSERT_TRUE(pump_until([] { return psx_lobby_player_id()[0] != 0; }));
    server.send_raw(std::string("\x88\x00", 2));
    ASSERT_TRUE(pump_until([] { return !psx_lobby_connected(); }));
    EXPECT_STREQ(psx_lobby_display_name(), "Kim");
    EXPECT_STREQ(g_lc.game_name, "G");
    EXPECT_STREQ(psx_lobby_game_version(), "2.0");
    EXPECT_EQ(std::string(psx_lobby_disc_fp()), std::string(64, 'b'));
    EXPECT_STREQ(psx_lobby_player_id(), "");
    EXPECT_EQ(g_lc.upgraded, 0);
}

TEST_F(LobbyClientTest, IdentitySetters) {
    psx_lobby_set_disc_fp("abc");
    EXPECT_STREQ(psx_lobby_disc_fp(), "");
    psx_lobby_set_disc_fp((std::string(63, 'a') + "g").c_str());
    EXPECT_STREQ(psx_lobby_disc_fp(), "");
    psx_lobby_set_game_identity("G", nullptr);
    EXPECT_STREQ(psx_lobby_game_version(), "0.1.1");
    for (auto [in, out] : {std::pair{0, 2}, {2, 2}, {3, 3}, {8, 8}, {12, 8}, {-5, 2}}) {
        psx_lobby_set_max_slots(in);
        EXPECT_EQ(psx_lobby_max_slots(), out) << in;
    }
}

TEST_F(LobbyClientTest, SecureLobbyNeedsATrustedCertificate) {
    LobbyServer::Options o;
    o.tls = true;
    {
        LobbyServer server(o);
        ASSERT_EQ(psx_lobby_connect(server.url().c_str()), 0);
        EXPECT_TRUE(pump_until([] { return !psx_lobby_connecting(); }, 8000));
        EXPECT_FALSE(psx_lobby_connected());
    }
    psx_lobby_test_trust_cert_pem(LobbyServer::certificate_pem().c_str());
    LobbyServer server(o);
    ASSERT_TRUE(connect_upgraded(server));
    EXPECT_TRUE(pump_until([] { return psx_lobby_player_id()[0] != 0; }));
    ASSERT_TRUE(pump_until([&] { return server.messages().size() >= 3; }));
    EXPECT_EQ(server.messages()[2], "{\"op\":\"get_turn_credentials\"}");
    // The same server under a name its certificate does not carry is refused.
    psx_lobby_disconnect();
    const std::string wrong = "wss://localhost:" + std::to_string(server.port()) + "/";
    ASSERT_EQ(psx_lobby_connect(wrong.c_str()), 0);
    EXPECT_TRUE(pump_until([] { return !psx_lobby_connecting(); }, 8000));
    EXPECT_FALSE(psx_lobby_connected());
}

TEST_F(LobbyClientTest, RoomFlowThroughTheServer) {
    LobbyServer server;
    psx_lobby_set_display_name("Host");
    ASSERT_TRUE(connect_upgraded(server));
    ASSERT_TRUE(pump_until([] { return psx_lobby_player_id()[0] != 0; }));
    PsxLobbyMatchCaps caps = psx_lobby_default_match_caps();
    caps.valid = 1;
    ASSERT_EQ(psx_lobby_create("Room", "Game", "1.0", "", "127.0.0.1:7777", &caps), 0);
    ASSERT_TRUE(pump_until([] { return psx_lobby_in_lobby() != 0; }));
    EXPECT_TRUE(psx_lobby_is_host());
    EXPECT_EQ(psx_lobby_member_count(), 1);
    EXPECT_EQ(psx_lobby_join_info()->session_id, 7);
    ASSERT_EQ(psx_lobby_send_chat("hello room"), 0);
    ASSERT_TRUE(pump_until([] { return psx_lobby_chat_count() == 1; }));
    PsxLobbyChatMessage msg;
    ASSERT_EQ(psx_lobby_chat_get(0, &msg), 1);
    EXPECT_STREQ(msg.text, "hello room");
    EXPECT_EQ(msg.own, 1);
    ASSERT_EQ(psx_lobby_request_start(nullptr), 0);
    ASSERT_TRUE(pump_until([] { return psx_lobby_launch_pending() != 0; }));
    EXPECT_STREQ(psx_lobby_join_info()->peer_endpoint, "127.0.0.1:7778");
    EXPECT_STREQ(psx_lobby_join_info()->session_bind, "127.0.0.1:7777");
    ASSERT_EQ(psx_lobby_leave(), 0);
    EXPECT_FALSE(psx_lobby_in_lobby());
    EXPECT_FALSE(psx_lobby_launch_pending());
}

}  // namespace lobby_client_test
