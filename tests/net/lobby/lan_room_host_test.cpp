// The host's room engine against scripted guests on 127.0.0.1: probes,
// admission and refusals, unique names, leaving, seat swaps, chat and the
// checks on who may act for a seat.
#include <unistd.h>

#include "net/lobby/lan_test_util.h"

namespace lan_room_host_test {

using kxtest::UdpPeer;
using lan_test_util::answers;
using lan_test_util::join3;
using lan_test_util::LanFixture;
using lan_test_util::settle;

class LanHost : public LanFixture {
protected:
    void SetUp() override {
        LanFixture::SetUp();
        AeLanLobbyState r = host_room(&port);
        r.max_seats = 8;
        ASSERT_TRUE(become_host(r, port));
    }
    // Seats `peer` under `id` and `name`; its seat.
    int seat(UdpPeer& peer, const std::string& id, const std::string& name) {
        peer.send(port, join3(id, name));
        answers(peer);
        return ae_np_lan_find_slot_by_id(room(), id.c_str());
    }
    uint16_t port = 0;
};

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n') + 1); }

TEST_F(LanHost, AnswersProbesByTheirFirstBytes) {
    UdpPeer p;
    struct Probe {
        const char* sent;
        const char* answer_starts;
    } probes[] = {
        {"VEXA1 PINGwhatever", "VEXA1 PONG\n"},
        {"VEXA1 BROWSE", "VEXA1 BEACON\nRoom\nTest Game\n0.0.0.0:"},
    };
    for (const Probe& probe : probes) {
        SCOPED_TRACE(probe.sent);
        p.send(port, probe.sent);
        const auto got = answers(p);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].text.rfind(probe.answer_starts, 0), 0u) << got[0].text;
    }
    p.send(port, "VEXA1 JOIN");
    settle();
    EXPECT_TRUE(p.drain().empty());
    EXPECT_EQ(room().names[1], "");
}

TEST_F(LanHost, RefusesWithTheExactErrors) {
    UdpPeer p;
    struct Refusal {
        const char* name;
        std::string join;
        const char* answer;
    } cases[] = {
        {"wrong password", join3("g1", "Bob", "nope"), "VEXA1 ERR\nbad_password\n"},
        {"another build", join3("g1", "Bob", "", "2.0"), "VEXA1 ERR\nversion_mismatch\n"},
        {"another game", join3("g1", "Bob", "", "1.0", "Other"), "VEXA1 ERR\ngame_mismatch\n"},
        {"the host's own id", join3(ae_np_lan_local_player_id(), "Bob"), "VEXA1 ERR\nfull\n"},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        p.send(port, c.join);
        const auto got = answers(p);
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].text, c.answer);
        EXPECT_EQ(lan_occupied_seats(room()), 1);
        if (std::string(c.name) == "another build") {
            EXPECT_NE(err.find("netplay: LAN join refused: guest build \"2.0\", this build \"1.0\""), std::string::npos);
            EXPECT_STREQ(psx_lobby_join_info()->last_error,
                         "A player with another build of the game tried to join. Both players need the same release.");
        }
    }
}

TEST_F(LanHost, NinthPlayerFindsTheRoomFull) {
    std::vector<std::unique_ptr<UdpPeer>> peers;
    for (int i = 1; i < 8; ++i) {
        peers.push_back(std::make_unique<UdpPeer>());
        ASSERT_EQ(seat(*peers.back(), "g" + std::to_string(i), "P" + std::to_string(i)), i);
    }
    UdpPeer ninth;
    ninth.send(port, join3("g9", "Nine"));
    const auto got = answers(ninth);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text, "VEXA1 ERR\nfull\n");
}

TEST_F(LanHost, SameNamesGetSuffixesKeptOnRejoin) {
    UdpPeer a, b;
    ASSERT_EQ(seat(a, "ga", "Bob"), 1);
    ASSERT_EQ(seat(b, "gb", "Bob"), 2);
    EXPECT_EQ(room().names[1], "Bob");
    EXPECT_EQ(room().names[2], "Bob (2)");
    seat(b, "gb", "Bob");
    EXPECT_EQ(room().names[2], "Bob (2)");
    const AeLanChatRing& chat = g_lnch_lan_chat;
    ASSERT_EQ(chat.count, 2);
    EXPECT_STREQ(chat.entries[0].text, "Bob has joined.");
    EXPECT_STREQ(chat.entries[1].text, "Bob (2) has joined.");
    EXPECT_EQ(chat.entries[1].announcement, 1);
}

TEST_F(LanHost, SendsModsThenTheThreeUpdates) {
    AeLanLobbyState r = room();
    r.caps_json = "{\"v\":1}";
    ASSERT_TRUE(ae_np_write_lan_state(r));
    UdpPeer a;
    a.send(port, join3("ga", "Al"));
    const auto got = answers(a);
    std::vector<std::string> firsts;
    for (const auto& d : got) firsts.push_back(first_line(d.text));
    const std::vector<std::string> want = {"VEXA6 MODS\n", "VEXA3 UPDATE\n", "VEXA4 UPDATE\n", "VEXA5 UPDATE\n",
                                           "VEXA5 CHAT\n"};
    EXPECT_EQ(firsts, want);
    EXPECT_EQ(got[0].text, "VEXA6 MODS\n1\n{\"v\":1}");
}

TEST_F(LanHost, RejoinKeepsAStartThatNothingChanged) {
    UdpPeer a;
    ASSERT_EQ(seat(a, "ga", "Al"), 1);
    AeLanLobbyState r = room();
    r.started = 1;
    ASSERT_TRUE(ae_np_write_lan_state(r));
    seat(a, "ga", "Al");
    EXPECT_EQ(room().started, 1);
    // A changed offer is a change of the room: the start is void.
    a.send(port, "VEXA3 JOIN\nga\nAl\n\nscph1001\n0\n1\n0\n0\n37157331\n1.0\nTest Game\n");
    answers(a);
    EXPECT_EQ(room().started, 0);
    EXPECT_EQ(g_lan_seat_bios[1].can_retail, 1);
    EXPECT_EQ(g_lan_seat_bios[1].crc, 0x37157331u);
}

TEST_F(LanHost, LeaveFreesTheSeatOnlyFromItsPlayer) {
    UdpPeer a, stranger;
    ASSERT_EQ(seat(a, "ga", "Al"), 1);
    stranger.send(port, "VEXA3 LEAVE\nga\n");
    stranger.send(port, "VEXA1 LEAVE\nAl\n");
    stranger.send(port, "VEXA5 SEATMOVE\nga\n3\n");
    settle();
    EXPECT_EQ(room().names[1], "Al");
    a.send(port, "VEXA3 LEAVE\nga\n");
    settle();
    EXPECT_EQ(room().names[1], "");
    EXPECT_EQ(g_lan_peer_active[1], 0);
    const AeLanChatRing& chat = g_lnch_lan_chat;
    EXPECT_STREQ(chat.entries[chat.count - 1].text, "Al has left.");
    // A legacy LEAVE frees the seat its sender holds.
    UdpPeer b;
    ASSERT_EQ(seat(b, "gb", "Bea"), 1);
    b.send(port, "VEXA1 LEAVE\n");
    settle();
    EXPECT_EQ(room().names[1], "");
}

TEST_F(LanHost, SwappingTheHostSeatMovesSeatAndPeerAddress) {
    UdpPeer a, b;
    ASSERT_EQ(seat(a, "ga", "Al"), 1);
    ASSERT_EQ(seat(b, "gb", "Bea"), 2);
    ASSERT_TRUE(ae_np_lan_swap_seats(0, 2));
    const AeLanLobbyState r = room();
    EXPECT_EQ(r.host_seat, 2);
    EXPECT_EQ(r.names[0], "Bea");
    EXPECT_EQ(ntohs(g_lan_peer_addr[0].sin_port), b.port());
    EXPECT_EQ(g_lan_peer_active[0], 1);
    EXPECT_EQ(g_lan_peer_active[2], 0);
    EXPECT_FALSE(ae_np_lan_swap_seats(1, 9));
}

TEST_F(LanHost, SeatMovesAndAnsweredSwaps) {
    UdpPeer a, b;
    ASSERT_EQ(seat(a, "ga", "Al"), 1);
    ASSERT_EQ(seat(b, "gb", "Bea"), 2);
    a.drain();
    b.drain();
    // A move to a free seat happens at once.
    a.send(port, "VEXA5 SEATMOVE\nga\n5\n");
    settle();
    EXPECT_EQ(room().names[5], "Al");
    // A move onto Bea asks her; only her answer to that request swaps.
    a.send(port, "VEXA5 SEATMOVE\nga\n2\n");
    kxtest::UdpDatagram d;
    ASSERT_TRUE(lan_test_util::pump_until([&] { return b.receive(&d, 0) && d.text.rfind("VEXA5 SWAPASK\n", 0) == 0; }));
    EXPECT_EQ(d.text, "VEXA5 SWAPASK\nga\nAl\n5\n");
    b.send(port, "VEXA5 SWAPANS\ngb\nsomeone\n1\n");
    settle();
    EXPECT_EQ(room().names[2], "Bea");
    b.send(port, "VEXA5 SWAPANS\ngb\nga\n1\n");
    settle();
    EXPECT_EQ(room().names[2], "Al");
    EXPECT_EQ(room().names[5], "Bea");
    bool told = false;
    for (const auto& got : a.drain()) told |= got.text == "VEXA5 SWAPRES\n1\n";
    EXPECT_TRUE(told);
    // A move onto the host raises the host's own question.
    b.send(port, "VEXA5 SEATMOVE\ngb\n0\n");
    settle();
    EXPECT_EQ(g_lan_swap_incoming.pending, 1);
    EXPECT_STREQ(g_lan_swap_incoming.asker_id, "gb");
    EXPECT_EQ(g_lan_swap_incoming.asker_seat, 5);
    EXPECT_EQ(ae_np_lan_host_seat_answer(ae_np_lan_local_player_id(), "gb", 1), 1);
    EXPECT_EQ(room().host_seat, 5);
}

TEST_F(LanHost, ChatIsCleanedRelayedAndRingBounded) {
    UdpPeer a;
    ASSERT_EQ(seat(a, "ga", "Al"), 1);
    a.drain();
    a.send(port, std::string("VEXA5 CHATREQ\nga\nhi\rthere\x01!\n"));
    kxtest::UdpDatagram d;
    ASSERT_TRUE(lan_test_util::pump_until([&] { return a.receive(&d, 0); }));
    EXPECT_EQ(d.text, "VEXA5 CHAT\nga\nAl\nhi there!\n");
    UdpPeer stranger;
    stranger.send(port, "VEXA5 CHATREQ\nga\nforged\n");
    settle();
    EXPECT_STRNE(g_lnch_lan_chat.entries[g_lnch_lan_chat.count - 1].text, "forged");

    ae_np_lan_test_reset();
    for (int i = 0; i < 65; ++i) ae_np_lan_chat_push("id", "n", ("line " + std::to_string(i)).c_str(), 0);
    const AeLanChatRing& r = g_lnch_lan_chat;
    EXPECT_EQ(r.count, 64);
    EXPECT_EQ(r.oldest_seq, 1u);
    EXPECT_EQ(r.total, 65u);
    EXPECT_STREQ(r.entries[r.head].text, "line 1");
    EXPECT_STREQ(r.entries[(r.head + 63) % 64].text, "line 64");
    ae_np_lan_chat_push("id", "n", "", 0);
    EXPECT_EQ(r.total, 65u);
}

TEST_F(LanHost, MemcardOfferFromItsSeatGoesToEveryPeer) {
    UdpPeer a;
    ASSERT_EQ(seat(a, "ga", "Al"), 1);
    a.drain();
    a.send(port, "VEXA5 MEMCARD\nga\n1\n1\n");
    ASSERT_TRUE(lan_test_util::pump_until([&] { return g_lan_seat_memcard[1].present == 1; }));
    EXPECT_EQ(g_lan_seat_memcard[1].shares, 1);
}

TEST_F(LanHost, MalformedDatagramsChangeNothing) {
    UdpPeer a;
    ASSERT_EQ(seat(a, "ga", "Al"), 1);
    const std::string before = kxtest::read_text(ae_np_lan_file());
    const char* junk[] = {"", "VEXA3 JOIN\n", "VEXA3 JOIN\nid", "VEXA5 SEATMOVE\n", "VEXA5 SWAPANS\nga\n",
                          "VEXA5 MEMCARD\nga\n1", "VEXA3 LEAVE\n", "VEXA6 MODS\n1\n{}", "VEXA9 UPDATE\n",
                          "\xff\xfe", "VEXA5 CHATREQ\nga\n\x01\x02\n"};
    for (const char* j : junk) a.send(port, j);
    settle();
    EXPECT_EQ(kxtest::read_text(ae_np_lan_file()), before);
}

TEST_F(LanHost, BroadcastsABeaconEveryTwoSeconds) {
    UdpPeer listener;
    // The host's own room port hears its broadcast on loopback; a second
    // socket there is not possible, so the BEACON goes to a test port.
    AeLanLobbyState r = room();
    r.address = "0.0.0.0:" + std::to_string(listener.port());
    ASSERT_TRUE(ae_np_write_lan_state(r));
    g_lan_last_beacon_ms = 0;
    ae_np_lan_udp_pump();
    kxtest::UdpDatagram d;
    ASSERT_TRUE(listener.receive(&d, 500));
    EXPECT_EQ(d.text.rfind("VEXA1 BEACON\n", 0), 0u);
    lan_test_util::advance_ms(1999);
    ae_np_lan_udp_pump();
    EXPECT_FALSE(listener.receive(&d, 50));
    lan_test_util::advance_ms(1);
    ae_np_lan_udp_pump();
    EXPECT_TRUE(listener.receive(&d, 500));
}

TEST_F(LanHost, TraceLinesNameEachDatagram) {
    setenv("PSX_NET_LOBBY_TRACE", "1", 1);
    UdpPeer p;
    testing::internal::CaptureStderr();
    p.send(port, "VEXA1 PING\n");
    answers(p);
    const std::string err = testing::internal::GetCapturedStderr();
    unsetenv("PSX_NET_LOBBY_TRACE");
    char want[64];
    std::snprintf(want, sizeof want, "LAN trace: receive VEXA1 PING from 7f000001:%u\n", unsigned(p.port()));
    EXPECT_NE(err.find(want), std::string::npos) << err;
    std::snprintf(want, sizeof want, "LAN trace: send VEXA1 PONG to 7f000001:%u\n", unsigned(p.port()));
    EXPECT_NE(err.find(want), std::string::npos) << err;
}

}  // namespace lan_room_host_test
