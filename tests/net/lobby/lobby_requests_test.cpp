// The lobby client's requests byte for byte as the server receives them:
// escaping and field cuts, versions, seat checks, block lists and the
// preconditions that refuse a request without sending it.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "exec/abi/psx_mod_netplay.h"
#include "mods/title_mod_settings.h"
#include "net/lobby/lobby_json.h"
#include "net/lobby/lobby_test_util.h"

namespace lobby_requests_test {

using kxtest::LobbyServer;
using lobby_test_util::pump_until;
using lobby_test_util::server_says;

class LobbyRequestsTest : public ::testing::Test {
protected:
    void SetUp() override {
        lobby_test_util::reset_client();
        LobbyServer::Options o;
        o.scripted = true;
        server = std::make_unique<LobbyServer>(o);
        ASSERT_TRUE(lobby_test_util::connect_upgraded(*server));
    }
    void TearDown() override {
        mod_netplay_test_reset_profiles();
        lobby_test_util::reset_client();
    }
    // The next message the server receives, or "" when none comes.
    std::string next(int timeout_ms = 2000) {
        const std::size_t want = seen + 1;
        pump_until([&] { return server->messages().size() >= want; }, timeout_ms);
        const auto m = server->messages();
        if (m.size() < want) return "";
        seen = want;
        return m[want - 1];
    }
    void enter_room_as_host() {
        server_says("{\"op\":\"welcome\",\"player_id\":\"p1\"}");
        next();
        next();
        next();
        server_says("{\"op\":\"created\",\"lobby_id\":\"L1\",\"host_bind\":\"x\"}");
    }
    std::unique_ptr<LobbyServer> server;
    std::size_t seen = 0;
};

TEST_F(LobbyRequestsTest, MessagesByteForByte) {
    enter_room_as_host();
    struct Case {
        const char* name;
        std::function<int()> call;
        int result;
        std::string sent;  // "" when nothing may be sent
    };
    const std::string long_room(300, 'r');
    const Case cases[] = {
        {"escaped display name",
         [] {
             psx_lobby_set_display_name("a\"b\tc\ad");
             return 0;
         },
         0, "{\"op\":\"hello\",\"display_name\":\"a\\\"b\\tcd\",\"game_name\":\"\"}"},
        {"cleared name says hello again",
         [] {
             psx_lobby_set_display_name("");
             psx_lobby_set_game_identity("G", "dev");
             return 0;
         },
         0, "{\"op\":\"hello\",\"display_name\":\"\",\"game_name\":\"\"}"},
        {"room name cut to 262, dev omitted in list",
         [&] { return psx_lobby_create(long_room.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr); },
         0,
         "{\"op\":\"create\",\"name\":\"" + std::string(262, 'r') +
             "\",\"game_name\":\"G\",\"game_version\":\"dev\",\"password\":\"\",\"max_slots\":2,"
             "\"allow_spectators\":false,\"host_bind\":\"0.0.0.0:7777\",\"display_name\":\"Host\",\"disc_fp\":\"\"}"},
        {"list without dev", [] { return psx_lobby_request_list(); }, 0, "{\"op\":\"list\",\"game_name\":\"G\"}"},
        {"join defaults",
         [] { return psx_lobby_join("L9", nullptr, nullptr); },
         0,
         "{\"op\":\"join\",\"lobby_id\":\"L9\",\"password\":\"\",\"guest_bind\":\"0.0.0.0:7778\",\"display_name\":"
         "\"Guest\",\"game_name\":\"G\",\"game_version\":\"dev\",\"disc_fp\":\"\"}"},
        {"kick 8 refused", [] { return psx_lobby_kick(8); }, -1, ""},
        {"kick 65 sent", [] { return psx_lobby_kick(65); }, 0, "{\"op\":\"kick\",\"slot\":65}"},
        {"move to itself refused", [] { return psx_lobby_move_member(1, 1); }, -1, ""},
        {"move", [] { return psx_lobby_move_member(1, 64); }, 0, "{\"op\":\"move\",\"from_slot\":1,\"to_slot\":64}"},
        {"blocks", [] { return psx_lobby_set_blocks("a;;bb;"); }, 0,
         "{\"op\":\"set_blocks\",\"accounts\":[\"a\",\"bb\"]}"},
        {"block with a quote skipped", [] { return psx_lobby_set_blocks("x\"y;ok"); }, 0,
         "{\"op\":\"set_blocks\",\"accounts\":[\"ok\"]}"},
        {"chat", [] { return psx_lobby_send_chat("hi\n"); }, 0, "{\"op\":\"chat\",\"text\":\"hi\\n\"}"},
        {"empty chat refused", [] { return psx_lobby_send_chat(""); }, -1, ""},
        {"ready with offers",
         [] {
             PsxLobbyBiosOffer b{1, 0, 1, 0, 0x1234abcd};
             psx_lobby_set_bios_offer(&b);
             PsxLobbyMemcardOffer m{1, 1, 0};
             psx_lobby_set_memcard_offer(&m);
             return psx_lobby_set_ready(1);
         },
         0,
         "{\"op\":\"set_ready\",\"ready\":true,\"bios_offer\":{\"v\":1,\"prefer\":\"scph1001\",\"can_openbios\":true,"
         "\"can_scph1001\":true,\"retail_crc\":\"1234abcd\"},\"memcard_offer\":{\"v\":1,\"has_card\":true,\"share\":"
         "false}}"},
        {"swap request", [] { return psx_lobby_seat_swap_request(1); }, 0,
         "{\"op\":\"seat_swap_request\",\"target_slot\":1}"},
        {"second swap request refused", [] { return psx_lobby_seat_swap_request(1); }, -1, ""},
        {"swap answer without a question refused", [] { return psx_lobby_seat_swap_respond(1); }, -1, ""},
        {"swap answer",
         [] {
             server_says("{\"op\":\"seat_swap_ask\",\"asker_player_id\":\"q\\\"2\",\"asker_name\":\"Q\",\"from_slot\":1}");
             return psx_lobby_seat_swap_respond(1);
         },
         0, "{\"op\":\"seat_swap_answer\",\"accept\":true,\"asker_player_id\":\"q\\\"2\"}"},
        {"report", [] {
             const char* mids[] = {"m1"};
             return psx_lobby_report_chat(mids, 1, "spam", "");
         }, 0,
         "{\"op\":\"chat_report\",\"v\":1,\"reason\":\"spam\",\"note\":\"\",\"game\":\"G\",\"game_version\":"
         "\"dev\",\"platform\":\"psx\",\"server\":\"127.0.0.1\",\"lobby\":\"L1\",\"scope\":\"lobby\",\"mids\":"
         "[\"m1\"]}"},
        {"report without an id refused", [] { return psx_lobby_report_chat(nullptr, 0, "spam", ""); }, -1, ""},
        {"leave", [] { return psx_lobby_leave(); }, 0, "{\"op\":\"leave\"}"},
        {"kick outside a room refused", [] { return psx_lobby_kick(1); }, -1, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(), c.result) << c.name;
        EXPECT_EQ(next(c.sent.empty() ? 100 : 2000), c.sent) << c.name;
    }
}

TEST(LobbyRequestFields, DisplayNameFieldHolds134Bytes) {
    char field[136];
    EXPECT_EQ(psx_lobby_json::escape(std::string(134, 'n').c_str(), field, sizeof field), 134u);
    EXPECT_EQ(psx_lobby_json::escape(std::string(135, 'n').c_str(), field, sizeof field), 134u);
    // An escape that would end past the field is left out whole.
    EXPECT_EQ(psx_lobby_json::escape((std::string(133, 'n') + "\"").c_str(), field, sizeof field), 133u);
}

TEST_F(LobbyRequestsTest, ProfileVersionWins) {
    psx_lobby_set_game_identity("G", "3.0");
    ASSERT_EQ(psx_lobby_request_list(), 0);
    EXPECT_EQ(next(), "{\"op\":\"list\",\"game_name\":\"G\",\"game_version\":\"3.0\"}");
    // Registered profiles are kept by address for the whole process.
    static PSXModNetplayProfile profile{};
    profile.id = "t";
    profile.version = "9";
    ASSERT_EQ(psx_mod_register_netplay_profile(&profile), 1);
    ASSERT_EQ(psx_lobby_request_list(), 0);
    EXPECT_EQ(next(), "{\"op\":\"list\",\"game_name\":\"G\",\"game_version\":\"9\"}");
    ASSERT_EQ(psx_lobby_join("L", "", "1.2.3.4:5"), 0);
    EXPECT_NE(next().find("\"game_version\":\"9\""), std::string::npos);
}

TEST_F(LobbyRequestsTest, StartSettlesTheSessionBiosOnce) {
    enter_room_as_host();
    PsxLobbyMatchCaps caps = psx_lobby_default_match_caps();
    caps.valid = 1;
    std::snprintf(caps.session_bios, sizeof caps.session_bios, "openbios");
    ASSERT_EQ(psx_lobby_request_start(&caps), 0);
    const std::string sent = next();
    EXPECT_EQ(sent.rfind("{\"op\":\"start\",\"match_caps\":{", 0), 0u) << sent;
    EXPECT_NE(sent.find("\"session_bios\":\"openbios\""), std::string::npos) << sent;
    EXPECT_STREQ(psx_lobby_match_caps()->session_bios, "openbios");
    char buf[16];
    EXPECT_EQ(psx_lobby_start_message(nullptr, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "{\"op\":\"start\"}");
    EXPECT_EQ(psx_lobby_start_message(nullptr, buf, 8), -1);
}

TEST(LobbyOffers, BiosOfferKeepsOpenbiosWhenOffered) {
    PsxLobbyBiosOffer b{1, 0, 0, 0, 0};
    psx_lobby_set_bios_offer(&b);
    EXPECT_EQ(psx_lobby_bios_offer()->can_openbios, 1);
    psx_lobby_set_bios_offer(nullptr);
    EXPECT_EQ(psx_lobby_bios_offer()->offered, 0);
    PsxLobbyModOffer m{};
    m.count = 40;
    psx_lobby_set_mod_offer(&m);
    EXPECT_EQ(psx_lobby_mod_offer()->count, 12);
    psx_lobby_set_mod_offer(nullptr);
}

}  // namespace lobby_requests_test
