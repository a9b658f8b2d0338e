// LAN discovery against scripted hosts on 127.0.0.1 (broadcast does not
// cross loopback, so BROWSE goes to one test port), the room of the shared
// file, and the seat plan.
#include "net/lobby/lan_test_util.h"

namespace lan_discovery_test {

using kxtest::UdpPeer;
using lan_test_util::LanFixture;

class LanDiscovery : public LanFixture {
protected:
    // Opens a window whose BROWSE reaches `listener`; the browse socket's port.
    uint16_t open_window(UdpPeer& listener, int window_ms = 300) {
        ae_np_lan_test_set_broadcast(INADDR_LOOPBACK, listener.port(), 1);
        ae_np_lan_browse_start(window_ms);
        kxtest::UdpDatagram d;
        if (!listener.receive(&d, 1000) || d.text != "VEXA1 BROWSE\n") return 0;
        return d.from_port;
    }
    void close_window() {
        lan_test_util::advance_ms(400);
        ae_np_lan_browse_pump();
    }
    // Pumps until `count` rooms are listed or a second passes.
    bool wait_rooms(int count) {
        for (int i = 0; i < 1000 && g_lnch_lan_discovered_count < count; ++i) {
            ae_np_lan_browse_pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return g_lnch_lan_discovered_count >= count;
    }
};

TEST_F(LanDiscovery, BeaconFieldsAndOlderHosts) {
    UdpPeer listener, host;
    const uint16_t browse = open_window(listener);
    ASSERT_NE(browse, 0);
    lan_test_util::advance_ms(12);
    host.send(browse, "VEXA1 BEACON\nOld\nG\n0.0.0.0:7779\n1\n1\n0\n");
    ASSERT_TRUE(wait_rooms(1));
    const AeLanDiscoveredRoom& r = g_lnch_lan_discovered[0];
    EXPECT_STREQ(r.address, "127.0.0.1:7779");
    EXPECT_STREQ(r.room_name, "Old");
    EXPECT_EQ(r.generation, 1u);
    EXPECT_EQ(r.input_delay, 6);
    EXPECT_EQ(r.prediction, 10);
    EXPECT_EQ(r.rollback, 1);
    EXPECT_EQ(r.max_seats, 2);
    EXPECT_EQ(r.rtt_ms, 12);

    UdpPeer other;
    other.send(browse, "VEXA1 BEACON\nNew\nG\nnoport\n3\n12\n1\n9\n4\n5\n0\n");
    other.send(browse, "VEXA1 BEACON\nCut\nG\n1.1.1.1:1\n3\n");
    ASSERT_TRUE(wait_rooms(2));
    const AeLanDiscoveredRoom& n = g_lnch_lan_discovered[1];
    EXPECT_STREQ(n.address, "127.0.0.1:7777");
    EXPECT_EQ(n.max_seats, 8);
    EXPECT_EQ(n.has_password, 1);
    EXPECT_EQ(n.generation, 9u);
    EXPECT_EQ(n.input_delay, 4);
    EXPECT_EQ(n.prediction, 5);
    EXPECT_EQ(n.rollback, 0);
    for (int i = 0; i < 20; ++i) ae_np_lan_browse_pump();
    EXPECT_EQ(g_lnch_lan_discovered_count, 2);
}

TEST_F(LanDiscovery, SeventeenHostsLeaveSixteen) {
    UdpPeer listener;
    const uint16_t browse = open_window(listener);
    ASSERT_NE(browse, 0);
    for (int i = 0; i < 17; ++i) {
        UdpPeer host;
        host.send(browse, "VEXA1 BEACON\nR" + std::to_string(i) + "\nG\n0.0.0.0:" + std::to_string(8000 + i) +
                              "\n1\n2\n0\n1\n");
        if (i < 16) {
            ASSERT_TRUE(wait_rooms(i + 1));
        } else {
            // The seventeenth takes the place of the one seen longest ago.
            for (int k = 0; k < 1000 && std::strcmp(g_lnch_lan_discovered[0].room_name, "R16") != 0; ++k) {
                ae_np_lan_browse_pump();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        lan_test_util::advance_ms(1);
    }
    EXPECT_EQ(g_lnch_lan_discovered_count, 16);
    EXPECT_STREQ(g_lnch_lan_discovered[0].room_name, "R16");
}

TEST_F(LanDiscovery, EntriesExpireWhenAWindowCloses) {
    UdpPeer listener, a, b;
    uint16_t browse = open_window(listener);
    a.send(browse, "VEXA1 BEACON\nA\nG\n0.0.0.0:7001\n1\n2\n0\n1\n");
    b.send(browse, "VEXA1 BEACON\nB\nG\n0.0.0.0:7002\n1\n2\n0\n1\n");
    ASSERT_TRUE(wait_rooms(2));
    close_window();
    ASSERT_EQ(g_lnch_lan_discovered_count, 2);
    lan_test_util::advance_ms(8000);
    browse = open_window(listener);
    b.send(browse, "VEXA1 BEACON\nB\nG\n0.0.0.0:7002\n1\n2\n0\n1\n");
    for (int i = 0; i < 200; ++i) {
        ae_np_lan_browse_pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    lan_test_util::advance_ms(1000);
    ae_np_lan_browse_pump();
    ASSERT_EQ(g_lnch_lan_discovered_count, 1);
    EXPECT_STREQ(g_lnch_lan_discovered[0].room_name, "B");
}

TEST_F(LanDiscovery, SameFolderRoomIsListedWithoutRtt) {
    AeLanLobbyState s;
    s.room_name = "";
    s.game = ae_np_lan_game_name();
    s.address = "0.0.0.0:7790";
    s.names[0] = "Host";
    s.password = "pw";
    ASSERT_TRUE(ae_np_write_lan_state(s));
    g_lan_promote_pending = 1;
    ae_np_lan_browse_pump();
    ASSERT_EQ(g_lnch_lan_discovered_count, 1);
    const AeLanDiscoveredRoom& r = g_lnch_lan_discovered[0];
    EXPECT_EQ(r.rtt_ms, -1);
    EXPECT_STREQ(r.room_name, "LAN Lobby");
    EXPECT_EQ(r.players, 1);
    EXPECT_EQ(r.has_password, 1);
    EXPECT_EQ(g_lan_promote_pending, 0);
    // Not while this launcher hosts.
    ae_np_lan_test_reset();
    g_lan_is_host = 1;
    g_lan_promote_pending = 1;
    ae_np_lan_browse_pump();
    EXPECT_EQ(g_lnch_lan_discovered_count, 0);
}

struct PlanCase {
    const char* name;
    std::vector<int> seats;
    int host_seat, local_seat, local_is_host;
    std::vector<int> want_seats;
    int count, local_slot, mask;
};

TEST(LanSeatPlan, MapsSeatsOntoSlots) {
    const PlanCase cases[] = {
        {"guest seat 3", {3, 1, 1, 0}, 0, 3, 0, {0, 1, 3}, 3, 2, 7},
        {"no other seat", {}, 0, 0, 1, {0}, 2, 0, 3},
        {"host in seat 2", {-1, 5, 2, 0}, 2, 5, 0, {2, 0, 5}, 3, 2, 7},
    };
    for (const PlanCase& c : cases) {
        SCOPED_TRACE(c.name);
        AeSlotPlan p{};
        ae_np_plan_session_slots(c.seats.data(), int(c.seats.size()), c.host_seat, c.local_seat, c.local_is_host, &p);
        EXPECT_EQ(p.count, c.count);
        EXPECT_EQ(p.local_slot, c.local_slot);
        EXPECT_EQ(p.peer_mask, c.mask);
        for (size_t i = 0; i < c.want_seats.size(); ++i) EXPECT_EQ(p.seats[i], c.want_seats[i]) << i;
        EXPECT_EQ(p.seats[c.want_seats.size()], -1);
    }
    ae_np_plan_session_slots(nullptr, 0, 0, 0, 1, nullptr);
}

}  // namespace lan_discovery_test
