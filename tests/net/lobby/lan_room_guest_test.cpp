// The remote guest's engine against a scripted host on 127.0.0.1: the
// periodic re-join, updates, the end of membership, START and the source
// check.
#include "net/lobby/lan_test_util.h"

namespace lan_room_guest_test {

using kxtest::UdpPeer;
using lan_test_util::LanFixture;
using lan_test_util::settle;

std::string last_session_token;
uint32_t last_session_crc = 0;
void record_session_bios(const char* token, uint32_t crc) {
    last_session_token = token ? token : "";
    last_session_crc = crc;
}
constexpr AeLanServices kRecord = {.set_session_bios = record_session_bios};

class LanGuest : public LanFixture {
protected:
    void SetUp() override {
        LanFixture::SetUp();
        ae_np_lan_services_set(&kRecord);
        last_session_token.clear();
        last_session_crc = 0;
        ASSERT_TRUE(host.ok());
        become_guest(host.port());
    }
    void TearDown() override {
        ae_np_lan_services_set(nullptr);
        LanFixture::TearDown();
    }
    // An UPDATE of `version` listing the host in seat 0 and this guest in
    // seat 1.
    std::string update(int version, const std::string& my_id) {
        AeLanLobbyState s;
        s.names[0] = "Host";
        s.ids[0] = "host-id";
        s.names[1] = "Player";
        s.ids[1] = my_id;
        s.generation = 5;
        char buf[2304];
        ae_np_lan_format_update(version, s, buf, sizeof buf);
        return buf;
    }
    void deliver(const std::string& text) {
        host.send(engine_port(), text);
        settle();
    }
    UdpPeer host;
};

TEST_F(LanGuest, RejoinsEvery400Ms) {
    host.drain();
    lan_test_util::advance_ms(399);
    settle();
    EXPECT_TRUE(host.drain().empty());
    lan_test_util::advance_ms(1);
    ae_np_lan_udp_pump();
    kxtest::UdpDatagram d;
    ASSERT_TRUE(host.receive(&d, 500));
    const std::string want = std::string("VEXA3 JOIN\n") + ae_np_lan_local_player_id() + "\nPlayer\n\nopenbios\n1\n0\n";
    EXPECT_EQ(d.text.rfind(want, 0), 0u) << d.text;
}

TEST_F(LanGuest, UpdatesRebuildTheMirror) {
    const std::string me = ae_np_lan_local_player_id();
    deliver(update(5, me));
    EXPECT_EQ(g_lan_mirror.generation, 5u);
    EXPECT_EQ(g_lan_mirror.address, g_lan_room_endpoint);
    EXPECT_EQ(g_lan_local_seat, 1);
    // A last group without its newline is refused; the mirror stays.
    std::string cut = update(5, me);
    cut.replace(cut.find("\n5\n"), 3, "\n6\n");
    cut.pop_back();
    deliver(cut);
    EXPECT_EQ(g_lan_mirror.generation, 5u);
    EXPECT_EQ(g_lan_is_guest, 1);
}

TEST_F(LanGuest, MemcardOfferGoesToTheHostWhenItsCopyDiffers) {
    g_lan_local_memcard = {1, 1, 1};
    host.drain();
    deliver(update(5, ae_np_lan_local_player_id()));
    bool sent = false;
    for (const auto& d : host.drain()) sent |= d.text == std::string("VEXA5 MEMCARD\n") + ae_np_lan_local_player_id() + "\n1\n1\n";
    EXPECT_TRUE(sent);
    EXPECT_EQ(g_lan_seat_memcard[1].shares, 1);
}

TEST_F(LanGuest, MembershipEnds) {
    struct End {
        const char* name;
        std::string text;
        bool mirror_reset;
        const char* last_error;
    } cases[] = {
        {"kick", "VEXA1 KICK\n", true, ""},
        {"err full", "VEXA1 ERR\nfull\n", true, ""},
        {"err version", "VEXA1 ERR\nversion_mismatch\n", true,
         "That room runs another build of the game. Both players need the same release."},
        {"update without me", update(3, "someone-else"), false, ""},
    };
    for (const End& c : cases) {
        SCOPED_TRACE(c.name);
        psx_lobby_set_last_error("");
        become_guest(host.port());
        deliver(c.text);
        EXPECT_EQ(g_lan_is_guest, 0);
        EXPECT_EQ(g_lan_guest_remote, 0);
        EXPECT_EQ(g_lan_local_seat, -1);
        EXPECT_EQ(g_lan_sock, -1);
        EXPECT_TRUE(g_lan_room_endpoint.empty());
        EXPECT_EQ(g_lan_mirror.address.empty(), c.mirror_reset);
        EXPECT_STREQ(psx_lobby_join_info()->last_error, c.last_error);
    }
}

TEST_F(LanGuest, OnlyTheRoomAddressIsHeard) {
    UdpPeer stranger;
    stranger.send(engine_port(), "VEXA1 KICK\n");
    stranger.send(engine_port(), "VEXA1 START\n2\n9\n9\n0\nscph1001\n0\n37157331\n");
    settle();
    EXPECT_EQ(g_lan_is_guest, 1);
    EXPECT_EQ(g_lan_mirror.started, 0);
    EXPECT_TRUE(last_session_token.empty());
}

TEST_F(LanGuest, StartAppliesTheMatchSettings) {
    deliver("VEXA1 START\n7\n25\n1\n0\nscph1001\n1\n37157331\n");
    EXPECT_EQ(g_lan_mirror.started, 1);
    EXPECT_EQ(g_lan_mirror.generation, 7u);
    EXPECT_EQ(g_np_input_delay, 20);
    EXPECT_EQ(g_np_input_prediction, 2);
    EXPECT_EQ(g_np_rollback, 0);
    EXPECT_EQ(g_lan_match_guest_memcard, 1);
    EXPECT_EQ(last_session_token, "scph1001");
    EXPECT_EQ(last_session_crc, 0x37157331u);
    // Fields stop at the first missing newline; the BIOS is then the open one.
    deliver("VEXA1 START\n8\n9");
    EXPECT_EQ(g_np_input_delay, 9);
    EXPECT_EQ(g_lan_match_guest_memcard, 0);
    EXPECT_EQ(last_session_token, "openbios");
    EXPECT_EQ(last_session_crc, 0u);
}

TEST_F(LanGuest, NegotiatedStartNeedsCapsThatDecode) {
    KestrixV4::mod_runtime_set_netplay_content_negotiation(true);
    deliver("VEXA6 START\n3\n6\n10\n1\nopenbios\n0\n{not json");
    EXPECT_EQ(g_lan_mirror.started, 0);
    EXPECT_TRUE(last_session_token.empty());

    PsxLobbyMatchCaps caps = psx_lobby_default_match_caps();
    caps.valid = 1;
    std::snprintf(caps.session_bios, sizeof caps.session_bios, "scph1001");
    caps.session_bios_crc = 0x37157331;
    char json[kMatchCapsMemberSize];
    ASSERT_EQ(psx_lobby_encode_match_caps(json, sizeof json, &caps), 1);
    deliver(std::string("VEXA6 START\n3\n6\n10\n1\nopenbios\n0\n") + json);
    EXPECT_EQ(g_lan_mirror.started, 1);
    EXPECT_EQ(g_lan_caps_generation, 3u);
    EXPECT_EQ(g_lan_mirror.caps_json, json);
    EXPECT_EQ(last_session_token, "scph1001");
    EXPECT_EQ(last_session_crc, 0x37157331u);
    EXPECT_STREQ(psx_lobby_match_caps()->session_bios, "scph1001");
}

TEST_F(LanGuest, SwapAndChatMessages) {
    deliver("VEXA5 SWAPASK\nhost-id\nHost\n0\n");
    EXPECT_EQ(g_lan_swap_incoming.pending, 1);
    EXPECT_STREQ(g_lan_swap_incoming.asker_name, "Host");
    deliver("VEXA5 SWAPRES\n0\n");
    EXPECT_EQ(g_lan_swap_outgoing, -1);
    deliver("VEXA5 CHAT\n\n\nAl has joined.\n");
    deliver("VEXA5 CHAT\nhost-id\nHost\nhello\n");
    ASSERT_EQ(g_lnch_lan_chat.count, 2);
    EXPECT_EQ(g_lnch_lan_chat.entries[0].announcement, 1);
    EXPECT_STREQ(g_lnch_lan_chat.entries[1].name, "Host");
}

TEST_F(LanGuest, PlayerIdKeepsItsFormWithoutUrandom) {
    ae_np_lan_test_set_urandom(false);
    const std::string id = ae_np_lan_local_player_id();
    ASSERT_EQ(id.size(), 36u);
    for (size_t i = 0; i < id.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23)
            EXPECT_EQ(id[i], '-');
        else
            EXPECT_TRUE((id[i] >= '0' && id[i] <= '9') || (id[i] >= 'a' && id[i] <= 'f')) << id;
    }
    EXPECT_EQ(std::string(ae_np_lan_local_player_id()), id);
    ae_np_lan_test_set_urandom(true);
}

TEST_F(LanGuest, LineBreaksInNameAndPasswordBecomeSpaces) {
    psx_lobby_set_display_name("Al\nice");
    g_lan_mirror.password = "p\rw";
    host.drain();
    lan_test_util::advance_ms(400);
    ae_np_lan_udp_pump();
    kxtest::UdpDatagram d;
    ASSERT_TRUE(host.receive(&d, 500));
    EXPECT_NE(d.text.find("\nAl ice\np w\nopenbios\n"), std::string::npos) << d.text;
    psx_lobby_set_display_name("");
}

}  // namespace lan_room_guest_test
