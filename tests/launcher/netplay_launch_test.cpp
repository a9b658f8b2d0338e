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
// endpoints force the input relay, a player missing from the seat table is
// refused, and so is a spectator the host gave no relay slot.
TEST_F(NetplayLaunch, OnlineFillFromAReplayedLaunch) {
    struct Case {
        const char* slots;
        const char* extra;  // more keys of the room
        int result;
        const char* line;
        int slot;
        int relay_slot;
    };
    const char* both = "[{\"slot\":0,\"player_id\":\"host\"},{\"slot\":1,\"player_id\":\"me\"}]";
    const char* host_only = "[{\"slot\":0,\"player_id\":\"host\"}]";
    const char* watching = ",\"spectators\":[{\"slot\":64,\"player_id\":\"me\"}]";
    const std::string with_relay = std::string(watching) + ",\"spectator_relay_base\":2";
    const Case cases[] = {
        {both, "", 1, "kestrix: launch force_input_relay inferred (host_endpoint==guest_endpoint=5.5.5.5:7000)\n", 1,
         0},
        {host_only, "", 0, "netplay: this peer (seat 1) is not in the start's seat table - refusing to launch\n", 0, 0},
        {host_only, watching, 0,
         "netplay: refusing to launch as a spectator - the host published no spectator relay slot (lobby seat 64)\n",
         0, 0},
        {host_only, with_relay.c_str(), 1, "", 64, 2},
    };
    for (const Case& c : cases) {
        lobby_test_reset();
        const std::string room = std::string("{\"op\":\"joined\",\"lobby_id\":\"L\",\"local_slot\":1,") +
                                 "\"host_player_id\":\"host\",\"slots\":" + c.slots + c.extra + "}";
        const std::string launch =
            std::string("{\"op\":\"launch\",\"host_endpoint\":\"5.5.5.5:7000\",\"guest_endpoint\":\"5.5.5.5:7000\","
                        "\"session_id\":9,\"slots\":") +
            c.slots + c.extra + "}";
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
        if (!filled) {
            EXPECT_EQ(r.active, 0);
            continue;
        }
        EXPECT_EQ(r.force_input_relay, 1);
        EXPECT_EQ(r.slot, c.slot);
        EXPECT_EQ(r.spectator, c.relay_slot ? 1 : 0);
        EXPECT_EQ(r.spectator_relay_slot, c.relay_slot);
        EXPECT_EQ(r.session_id, 9u);
        EXPECT_EQ(r.input_prediction, 16);
        EXPECT_EQ(r.slot_plan_valid, 1);
        EXPECT_EQ(r.session_slots, 2);
    }
}

}  // namespace netplay_launch_test

#include <signal.h>
#include <sys/resource.h>

#include <vector>

#include "launcher/netplay_adapter.h"
#include "net/lobby/lan_test_util.h"

namespace netplay_launch_test {

// A LAN room hosted here with "Guest" in seat 1 and "Third" in seat 2, both
// known peers on scripted sockets.
class LanStart : public lan_test_util::LanFixture {
protected:
    void SetUp() override {
        LanFixture::SetUp();
        ae_np_test_reset();
        lobby_test_reset();
        uint16_t port = 0;
        AeLanLobbyState st = host_room(&port);
        st.max_seats = 3;
        st.names[1] = "Guest";
        st.ids[1] = "guest-id";
        st.names[2] = "Third";
        st.ids[2] = "third-id";
        st.generation = 4;
        ASSERT_TRUE(become_host(st, port));
        know(1, guests[0]);
        know(2, guests[1]);
    }
    void TearDown() override {
        ae_np_test_reset();
        lobby_test_reset();
        LanFixture::TearDown();
    }
    static void know(int seat, const kxtest::UdpPeer& peer) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(peer.port());
        g_lan_peer_addr[seat] = to;
        g_lan_peer_active[seat] = 1;
    }
    // The datagrams `peer` got that begin with `prefix`, after a bounded wait.
    static std::vector<std::string> got(kxtest::UdpPeer& peer, const std::string& prefix) {
        std::vector<std::string> out;
        kxtest::UdpDatagram d;
        while (peer.receive(&d, 100))
            if (d.text.rfind(prefix, 0) == 0) out.push_back(d.text);
        return out;
    }

    kxtest::UdpPeer guests[2];
};

// With content negotiation on, every known peer gets the START carrying the
// settled caps, and the room file keeps the same caps for a same-folder guest.
TEST_F(LanStart, NegotiatedStartReachesEveryPeerInTheCapsForm) {
    KestrixV4::mod_runtime_set_netplay_content_negotiation(true);
    testing::internal::CaptureStdout();
    ASSERT_EQ(ae_np_request_start(nullptr, nullptr), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("kestrix: LAN settled session BIOS = openbios\n"), std::string::npos) << out;
    EXPECT_NE(out.find("kestrix: LAN guest memcard (P2 card as slot 2) = off\n"), std::string::npos) << out;
    const AeLanLobbyState st = room();
    EXPECT_EQ(st.started, 1);
    EXPECT_EQ(st.generation, 5u);
    ASSERT_FALSE(st.caps_json.empty());
    for (kxtest::UdpPeer& peer : guests) {
        const std::vector<std::string> starts = got(peer, "VEXA6 START\n");
        ASSERT_EQ(starts.size(), 1u) << peer.port();
        EXPECT_EQ(starts[0].rfind("VEXA6 START\n5\n", 0), 0u) << starts[0];
        EXPECT_NE(starts[0].find("\nopenbios\n0\n"), std::string::npos) << starts[0];
        EXPECT_NE(starts[0].find(st.caps_json), std::string::npos) << starts[0];
    }
    PsxLobbyMatchCaps caps{};
    ASSERT_TRUE(psx_lobby_decode_match_caps(st.caps_json.c_str(), &caps));
    EXPECT_STREQ(caps.session_bios, "openbios");
}

// A mod plan that failed while negotiation was on does not block a start
// made without negotiation, which builds no plan.
TEST_F(LanStart, StaleModPlanErrorDoesNotBlockAPlainStart) {
    EXPECT_FALSE(ae_np_fill_caps_mod_plan(nullptr));
    ASSERT_FALSE(ae_np_mod_plan_error().empty());
    EXPECT_EQ(ae_np_request_start(nullptr, nullptr), 0);
    EXPECT_EQ(room().started, 1);
    for (kxtest::UdpPeer& peer : guests) EXPECT_EQ(got(peer, "VEXA1 START\n").size(), 1u) << peer.port();
}

// A room file that cannot be written refuses the start before any peer hears
// of it. The tests run as root, so a file-size limit makes the write fail.
TEST_F(LanStart, FailedRoomWriteSendsNothing) {
    for (const bool negotiated : {false, true}) {
        KestrixV4::mod_runtime_set_netplay_content_negotiation(negotiated);
        for (kxtest::UdpPeer& peer : guests) peer.drain();
        rlimit old{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
        void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
        rlimit tiny = old;
        tiny.rlim_cur = 1;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
        const int r = ae_np_request_start(nullptr, nullptr);
        setrlimit(RLIMIT_FSIZE, &old);
        signal(SIGXFSZ, old_handler);
        EXPECT_EQ(r, -1) << negotiated;
        const AeLanLobbyState st = room();
        EXPECT_EQ(st.started, 0);
        EXPECT_EQ(st.generation, 4u);
        for (kxtest::UdpPeer& peer : guests) EXPECT_TRUE(got(peer, "").empty()) << negotiated;
        EXPECT_EQ(ae_np_launch_pending(nullptr), 0);
    }
}

// The rematch reset writes the room not started and tells the peers.
TEST_F(LanStart, RematchResetUpdatesThePeers) {
    ASSERT_EQ(ae_np_request_start(nullptr, nullptr), 0);
    ASSERT_EQ(room().started, 1);
    for (kxtest::UdpPeer& peer : guests) got(peer, "");
    ae_np_prepare_lobby_rematch();
    const AeLanLobbyState st = room();
    EXPECT_EQ(st.started, 0);
    EXPECT_EQ(st.generation, 5u);
    for (kxtest::UdpPeer& peer : guests) {
        const std::vector<std::string> updates = got(peer, "");
        ASSERT_FALSE(updates.empty()) << peer.port();
        std::string all;
        for (const std::string& u : updates) all += u;
        EXPECT_NE(all.find("UPDATE"), std::string::npos) << all;
        EXPECT_EQ(all.find("START"), std::string::npos) << all;
    }
    EXPECT_EQ(ae_np_launch_pending(nullptr), 0);
}

}  // namespace netplay_launch_test

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "support/lobby_server.h"
#include "support/temp_dir.h"

namespace netplay_launch_test {

const DidezoLauncherCNetplayCallbacks& table() { return *ae_np_launcher_callbacks(); }

bool pump_online(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < until) {
        table().pump(nullptr);
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// This launcher hosts an online room on the stand-in lobby server with a
// retail BIOS only (CRC 37157331) and no open BIOS.
class OnlineHost : public ::testing::Test {
protected:
    static int no_open() { return 0; }
    static int retail(const char*, uint32_t* crc) { return *crc = 0x37157331u, 1; }
    static std::string& bios_file() {
        static std::string path;
        return path;
    }
    static std::string remembered() { return bios_file(); }
    static int selectable() { return 1; }

    void SetUp() override {
        ae_np_lan_test_reset();
        ae_np_test_reset();
        lobby_test_reset();
        psx_lobby_set_last_error("");
        // The file must exist; its CRC comes from `retail`.
        bios_file() = (dir.path() / "retail.bin").string();
        std::ofstream(bios_file(), std::ios::binary) << std::string(64, 'B');
        ae_np_fill_launcher_callbacks(2);
        static const AeNpBiosServices services{no_open, retail, remembered, nullptr, selectable};
        ae_np_bios_services_set(&services);
        table().set_lobby_url(nullptr, server.url().c_str());
        ASSERT_EQ(table().connect(nullptr), 0);
        ASSERT_TRUE(pump_online([] { return table().connected(nullptr) != 0; }));
        char endpoint[96];
        std::snprintf(endpoint, sizeof endpoint, "0.0.0.0:%u", unsigned(kxtest::udp_free_port()));
        ASSERT_EQ(table().create(nullptr, "Room", endpoint, "", nullptr, 0, 0), 0);
        ASSERT_TRUE(pump_online([] { return table().in_lobby(nullptr) != 0; }));
    }
    void TearDown() override {
        table().leave(nullptr);
        ae_np_bios_services_set(nullptr);
        ae_np_test_reset();
        lobby_test_reset();
    }
    // The room as the server reports it: the host "p1" and a guest "p2" with
    // `guest_bios` as its offer, which names retail CRC `crc`.
    void guest_joins(const std::string& guest_bios, uint32_t crc) {
        server.send_text(
            "{\"op\":\"lobby_update\",\"player_count\":2,\"host_player_id\":\"p1\",\"slots\":["
            "{\"slot\":0,\"player_id\":\"p1\",\"display_name\":\"Host\",\"ready\":true},"
            "{\"slot\":1,\"player_id\":\"p2\",\"display_name\":\"Guest\",\"ready\":true,\"bios_offer\":" +
            guest_bios + "}]}");
        ASSERT_TRUE(pump_online([crc] {
            PsxLobbyMember m{};
            return psx_lobby_member_count() == 2 && psx_lobby_member_get(1, &m) && m.retail_crc == crc;
        }));
    }
    bool start_sent() {
        for (const std::string& m : server.messages())
            if (m.find("\"op\":\"start\"") != std::string::npos) return true;
        return false;
    }

    kxtest::TempDir dir;
    kxtest::LobbyServer server;
};

// Retail images that differ, and no open BIOS on either side: the start is
// refused with its reason kept, and the server hears no start.
TEST_F(OnlineHost, StartRefusedByTheBiosRule) {
    guest_joins("{\"can_openbios\":false,\"can_scph1001\":true,\"prefer\":\"scph1001\",\"retail_crc\":\"8d8cb7e4\"}",
                0x8D8CB7E4u);
    testing::internal::CaptureStdout();
    EXPECT_EQ(ae_np_request_start(nullptr, nullptr), -1);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string prefix = "kestrix: lobby start refused: ";
    const size_t at = out.find(prefix);
    ASSERT_NE(at, std::string::npos) << out;
    const size_t end = out.find('\n', at);
    const std::string why = out.substr(at + prefix.size(), end - at - prefix.size());
    EXPECT_EQ(why.rfind("Players use different BIOS images (", 0), 0u) << why;
    EXPECT_EQ(std::string(psx_lobby_join_info()->last_error), why);
    EXPECT_TRUE(ae_np_session_bios_token().empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_FALSE(start_sent());

    // A guest with the same dump settles on it and the start goes out.
    guest_joins("{\"can_openbios\":false,\"can_scph1001\":true,\"prefer\":\"scph1001\",\"retail_crc\":\"37157331\"}",
                0x37157331u);
    testing::internal::CaptureStdout();
    EXPECT_EQ(ae_np_request_start(nullptr, nullptr), 0);
    const std::string ok = testing::internal::GetCapturedStdout();
    EXPECT_NE(ok.find("kestrix: lobby settled session BIOS = scph1001"), std::string::npos) << ok;
    EXPECT_EQ(ae_np_session_bios_token(), "scph1001");
    EXPECT_TRUE(server.wait_messages(1));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!start_sent() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(start_sent());
}

}  // namespace netplay_launch_test

#include <sys/socket.h>
#include <unistd.h>

#include "net/lobby/lobby_test_util.h"
#include "net/lobby/lobby_transport.h"
#include "net/netplay_services.h"

namespace netplay_launch_test {

// A guest of an online room whose match goes over the host relay via ICE;
// the hub's agents come from a recording transport.
class IceLaunch : public ::testing::Test {
protected:
    static char agents[4];
    static std::vector<int>& destroyed() {
        static std::vector<int> v;
        return v;
    }
    static int number(rnet_ice_agent* a) { return int(reinterpret_cast<char*>(a) - agents); }

    void SetUp() override {
        lobby_test_util::reset_client();
        lobby_test_reset();
        ae_np_test_reset();
        destroyed().clear();
        PsxLobbyTransport t = psx_lobby_real_transport();
        t.host_ice_create = []() -> rnet_host_ice* { return reinterpret_cast<rnet_host_ice*>(agents); };
        t.host_ice_update = [](rnet_host_ice*, const rnet_host_ice_params*) {};
        t.host_ice_destroy = [](rnet_host_ice** hub) { *hub = nullptr; };
        t.host_ice_destroy_agent = [](rnet_ice_agent* a) {
            if (a) destroyed().push_back(number(a));
        };
        t.host_ice_push_signal = [](rnet_host_ice*, const char*, int, int, int, const char*) { return 0; };
        // The host "h" is connected over ICE through agent 2.
        t.host_ice_take_completed = [](rnet_host_ice*, const char* id) -> rnet_ice_agent* {
            return std::strcmp(id, "h") == 0 ? reinterpret_cast<rnet_ice_agent*>(&agents[2]) : nullptr;
        };
        psx_lobby_test_set_transport(&t);
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair_), 0);
        g_lc.connected = 1;
        g_lc.sock = pair_[0];
        lobby_test_util::server_says("{\"op\":\"welcome\",\"player_id\":\"me\"}");
        lobby_test_util::server_says(
            "{\"op\":\"joined\",\"lobby_id\":\"L1\",\"host_endpoint\":\"203.0.113.9:7777\",\"player_count\":2,"
            "\"max_slots\":2,\"host_player_id\":\"h\",\"slots\":[{\"slot\":0,\"player_id\":\"h\"},{\"slot\":1,"
            "\"player_id\":\"me\"}],\"match_caps\":{\"v\":1,\"relay\":\"host\",\"relay_via\":\"ice\"}}");
        lobby_host_ice_pump();
        lobby_test_util::server_says(
            "{\"op\":\"launch\",\"transport\":\"host\",\"relay_via\":\"ice\",\"host_endpoint\":\"203.0.113.9:7777\","
            "\"session_id\":3,\"slots\":[{\"slot\":0,\"player_id\":\"h\"},{\"slot\":1,\"player_id\":\"me\"}]}");
        ASSERT_EQ(psx_lobby_launch_pending(), 1);
    }
    void TearDown() override {
        psx_netplay_ice_stash_discard();
        lobby_test_util::reset_client();
        psx_lobby_test_set_transport(nullptr);
        ::close(pair_[1]);
        lobby_test_reset();
        ae_np_test_reset();
    }

    int pair_[2] = {-1, -1};
};
char IceLaunch::agents[4];

// Clearing the pending launch first moves the prepared agent into the
// session's stash, so the match still has its ICE connection.
TEST_F(IceLaunch, ClearingThePendingLaunchHandsTheAgentToTheSession) {
    DidezoLauncherCNetplayLaunch r{};
    ASSERT_EQ(ae_np_fill_launch(nullptr, &r), 1);
    EXPECT_EQ(r.relay, 1);
    EXPECT_EQ(ae_np_launch_is_ice_hub(&r), 1);
    EXPECT_EQ(psx_netplay_ice_stash_held(), 0);
    ae_np_clear_launch_pending(nullptr);
    EXPECT_EQ(psx_lobby_launch_pending(), 0);
    EXPECT_EQ(psx_netplay_ice_stash_held(), 1);
    EXPECT_TRUE(destroyed().empty());
    // The lobby gave its agent away: nothing is left to take.
    EXPECT_EQ(psx_lobby_ice_take_guest_agent(), nullptr);
    psx_netplay_ice_stash_discard();
    EXPECT_EQ(destroyed(), std::vector<int>{2});
}

// A LAN launch record in hand: the lobby's agents are not taken.
TEST_F(IceLaunch, ALanLaunchLeavesTheLobbysAgents) {
    ae_np_state().lan_launch.active = 1;
    ae_np_clear_launch_pending(nullptr);
    EXPECT_EQ(ae_np_state().lan_launch.active, 0);
    EXPECT_EQ(psx_lobby_launch_pending(), 0);
    EXPECT_EQ(psx_netplay_ice_stash_held(), 0);
    rnet_ice_agent* kept = psx_lobby_ice_take_guest_agent();
    EXPECT_EQ(kept ? number(kept) : -1, 2);
    if (kept) psx_lobby_ice_destroy_agent(kept);
}

}  // namespace netplay_launch_test
