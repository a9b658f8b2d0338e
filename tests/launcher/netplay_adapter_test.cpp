// The launcher's netplay table as the launcher calls it: the slots the
// game-info filler stores, match settings, the display name written back,
// rooms online and on the LAN against scripted peers on 127.0.0.1, caps and
// mod plans from a stand-in mod provider, and the texts the lobby screen
// shows.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/host_clock.h"
#include "config/user_settings.h"
#include "exec/abi/psx_mod_netplay.h"
#include "launcher/launcher_c_api.h"
#include "launcher/lobby.h"
#include "launcher/netplay_adapter.h"
#include "launcher/netplay_adapter_internal.h"
#include "mods/title_mod_settings.h"
#include "net/lobby/lan_lobby.h"
#include "net/lobby/lobby_client.h"
#include "net/lobby/match_caps.h"
#include "launcher/netplay_table_c_harness.h"
#include "support/lobby_server.h"
#include "support/temp_dir.h"
#include "support/udp_peer.h"

namespace netplay_adapter_test {

uint64_t g_now_ns = 0;
uint64_t read_clock(void*) { return g_now_ns; }

// A UDP socket holding a port on 0.0.0.0 until destroyed.
struct HeldPort {
    int fd = -1;
    uint16_t port = 0;
    explicit HeldPort(uint16_t p = 0) {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        a.sin_port = htons(p);
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~HeldPort() { close(fd); }
};

// A scripted LAN host: answers PING with PONG and JOIN with `join_answer`.
struct ScriptedHost {
    kxtest::UdpPeer peer;
    std::string join_answer;
    std::atomic<bool> stop{false};
    std::thread worker;
    explicit ScriptedHost(std::string answer) : join_answer(std::move(answer)) {
        worker = std::thread([this] {
            while (!stop) {
                kxtest::UdpDatagram d;
                if (!peer.receive(&d, 20)) continue;
                if (d.text.rfind("VEXA1 PING", 0) == 0) peer.send(d.from_port, "VEXA1 PONG\n");
                if (d.text.rfind("VEXA3 JOIN\n", 0) == 0) peer.send(d.from_port, join_answer);
            }
        });
    }
    ~ScriptedHost() {
        stop = true;
        worker.join();
    }
};

const DidezoLauncherCNetplayCallbacks& table() { return *ae_np_launcher_callbacks(); }

class NetplayAdapter : public ::testing::Test {
protected:
    void SetUp() override {
        ae_np_lan_test_reset();
        ae_np_test_reset();
        lobby_test_reset();
        ae_np_lan_set_start_identity(dir.path().string().c_str(), "Test Game");
        psx_lobby_set_game_identity("Test Game", "1.0");
        psx_lobby_set_display_name("");
        psx_lobby_set_last_error("");
        KestrixV4::mod_runtime_set_netplay_content_negotiation(false);
        g_now_ns = 100000ull * 1000000u;
        base_host_clock_set_source(read_clock, nullptr);
        ae_np_fill_launcher_callbacks(2);
    }
    void TearDown() override {
        table().leave(nullptr);
        ae_np_lan_test_reset();
        ae_np_test_reset();
        ae_np_test_set_mod_provider(nullptr);
        ae_np_lan_set_start_identity(nullptr, nullptr);
        base_host_clock_set_source(nullptr, nullptr);
        KestrixV4::mod_runtime_set_netplay_content_negotiation(false);
        psx_lobby_set_game_identity(nullptr, nullptr);
        mod_netplay_test_reset_profiles();
    }
    // Hosts a LAN room on a free port; its address.
    std::string host_lan_room(const char* password = "") {
        const uint16_t port = kxtest::udp_free_port();
        char endpoint[96];
        std::snprintf(endpoint, sizeof endpoint, "0.0.0.0:%u", unsigned(port));
        EXPECT_EQ(table().create(nullptr, "Room", endpoint, password, nullptr, 1, 0), 0);
        return endpoint;
    }

    kxtest::TempDir dir;
};

TEST_F(NetplayAdapter, FillerStoresTheTableForTwoPlayersOnly) {
    EXPECT_EQ(ae_np_fill_launcher_callbacks(3), nullptr);
    EXPECT_EQ(ae_np_fill_launcher_callbacks(1), nullptr);
    const DidezoLauncherCNetplayCallbacks* t = ae_np_fill_launcher_callbacks(2);
    ASSERT_NE(t, nullptr);
    const auto* slots = reinterpret_cast<void* const*>(t) + 1;
    for (int i = 0; i <= 44; ++i) EXPECT_NE(slots[i], nullptr) << "slot " << i;
    const int never[] = {52, 53, 54, 61, 62, 88, 111, 112, 113, 114, 115, 116, 121};
    for (int i : never) EXPECT_EQ(slots[i], nullptr) << "slot " << i;
    const int negotiated[] = {45, 46, 47, 48, 49, 50, 51, 55, 56, 57, 58, 59, 60};
    for (int i : negotiated) EXPECT_EQ(slots[i], nullptr) << "slot " << i;
    for (int i = 63; i <= 123; ++i) {
        if (i == 88 || (i >= 111 && i <= 116) || i == 121) continue;
        EXPECT_NE(slots[i], nullptr) << "slot " << i;
    }
    KestrixV4::mod_runtime_set_netplay_content_negotiation(true);
    t = ae_np_fill_launcher_callbacks(2);
    for (int i : negotiated) EXPECT_NE(slots[i], nullptr) << "slot " << i;
    for (int i : never) EXPECT_EQ(slots[i], nullptr) << "slot " << i;
    // The hand-over answers as a launcher without it behaves.
    EXPECT_EQ(t->need_mods_can_transfer(nullptr), 0);
    EXPECT_EQ(t->mod_xfer_start(nullptr), -1);
}

TEST_F(NetplayAdapter, ACLauncherDrivesTheTable) {
    char why[160];
    EXPECT_EQ(netplay_table_c_drive(ae_np_launcher_callbacks(), why, sizeof why), 0) << why;
}

TEST_F(NetplayAdapter, FreshSettingsAndTheirClamps) {
    const auto& t = table();
    EXPECT_EQ(t.input_delay_get(nullptr), 6);
    EXPECT_EQ(t.input_prediction_get(nullptr), 10);
    EXPECT_EQ(t.rollback_get(nullptr), 1);
    EXPECT_EQ(t.guest_memcard_get(nullptr), 1);
    EXPECT_EQ(t.relay_host_get(nullptr), 1);
    EXPECT_EQ(t.relay_via_ice_get(nullptr), psx_lobby_ice_available() ? 1 : 0);
    EXPECT_EQ(t.force_input_relay_get(nullptr), 0);
    EXPECT_EQ(t.force_turn_get(nullptr), 0);
    struct Case {
        int32_t (*set)(void*, int32_t);
        int32_t (*get)(void*);
        int value, stored;
    } cases[] = {
        {t.input_delay_set, t.input_delay_get, 1, 2},       {t.input_delay_set, t.input_delay_get, 25, 20},
        {t.input_prediction_set, t.input_prediction_get, 1, 2},
        {t.input_prediction_set, t.input_prediction_get, 40, 16},
        {t.force_turn_set, t.force_turn_get, 7, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.set(nullptr, c.value), 0);
        EXPECT_EQ(c.get(nullptr), c.stored) << c.value;
    }
}

TEST_F(NetplayAdapter, RoomCapsOverrideTheLocalDelay) {
    PsxLobbyMatchCaps caps = psx_lobby_default_match_caps();
    caps.valid = 1;
    caps.input_delay = 30;
    psx_lobby_set_local_match_caps(&caps);
    // Caps count only in a room; outside one the local value answers.
    EXPECT_EQ(table().input_delay_get(nullptr), 6);
    psx_lobby_set_local_match_caps(nullptr);
}

TEST_F(NetplayAdapter, ForceTurnInALanRoomChangesNothing) {
    host_lan_room();
    ASSERT_EQ(g_lan_is_host, 1);
    EXPECT_EQ(table().force_turn_set(nullptr, 1), 0);
    EXPECT_EQ(table().force_turn_get(nullptr), 0);
    table().leave(nullptr);
    EXPECT_EQ(table().force_turn_get(nullptr), 0);
}

TEST_F(NetplayAdapter, PlayerNameAndUrlReachSettingsUnlessTheFileIsBroken) {
    const auto settings = dir.path() / "settings.toml";
    ae_np_set_start_context(dir.path().string(), settings.string(), "Test Game", 1, 0);
    table().set_player_name(nullptr, nullptr);
    EXPECT_STREQ(table().player_name(nullptr), "Player");
    table().set_player_name(nullptr, "");
    EXPECT_STREQ(table().player_name(nullptr), "Player");
    table().set_player_name(nullptr, "Alice");
    table().set_lobby_url(nullptr, "ws://127.0.0.1:9/lobby");
    KestrixV4::UserSettings s = KestrixV4::load_user_settings(settings);
    EXPECT_EQ(s.player_name, "Alice");
    EXPECT_TRUE(s.has_lobby_url);
    EXPECT_EQ(s.lobby_url, "ws://127.0.0.1:9/lobby");
    EXPECT_STREQ(table().default_url(nullptr), "ws://127.0.0.1:9/lobby");

    { std::ofstream(settings) << "[netplay\nbroken = \n"; }
    table().set_player_name(nullptr, "Bob");
    std::ifstream in(settings);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "[netplay\nbroken = \n");
    EXPECT_STREQ(table().player_name(nullptr), "Bob");
}

TEST_F(NetplayAdapter, ChatIsCleanedAndCut) {
    struct Case {
        std::string in;
        bool ok;
        std::string out;
    } cases[] = {
        {"\x01\x02\x1b\t", false, ""},
        {"a\r\nb\x7f", true, "a  b\x7f"},
        {"caf\xc3\xa9\x07", true, "caf\xc3\xa9"},
        {std::string(300, 'x'), true, std::string(255, 'x')},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        char out[256];
        EXPECT_EQ(ae_np_clean_chat(c.in.c_str(), out), c.ok) << c.in;
        if (c.ok) {
            EXPECT_EQ(std::string(out), c.out);
        }
    }
    // Not connected, in no room: the server chat refuses.
    EXPECT_EQ(table().server_chat_send(nullptr, "hello"), -1);
}

TEST_F(NetplayAdapter, LanCreateOnABusyPortLeavesNoLanMode) {
    HeldPort held;
    char endpoint[96];
    std::snprintf(endpoint, sizeof endpoint, "0.0.0.0:%u", unsigned(held.port));
    EXPECT_EQ(table().create(nullptr, "Room", endpoint, "", nullptr, 1, 0), -4);
    EXPECT_EQ(g_lan_is_host, 0);
    EXPECT_EQ(g_lan_is_guest, 0);
    EXPECT_EQ(table().in_lobby(nullptr), 0);
}

TEST_F(NetplayAdapter, OnlineCreateMovesToTheNextFreePort) {
    HeldPort held;
    HeldPort probe(uint16_t(held.port + 1));
    if (probe.port == 0) GTEST_SKIP() << "the next port is in use";
    const uint16_t next = probe.port;
    close(probe.fd);
    probe.fd = -1;
    char endpoint[96];
    std::snprintf(endpoint, sizeof endpoint, "0.0.0.0:%u", unsigned(held.port));
    table().create(nullptr, "Room", endpoint, "", nullptr, 0, 0);
    EXPECT_EQ(std::string(endpoint), "0.0.0.0:" + std::to_string(next));
}

TEST_F(NetplayAdapter, JoinAnswersFromTheRoom) {
    EXPECT_EQ(table().join(nullptr, "lan:", "", nullptr), -1);
    // A silent room: the probe gives up after 750 ms of the host clock,
    // which moves 10 ms each time it is read.
    const uint16_t silent = kxtest::udp_free_port();
    base_host_clock_set_source([](void*) { return g_now_ns += 10000000u; }, nullptr);
    const uint64_t t0 = g_now_ns;
    EXPECT_EQ(table().join(nullptr, ("lan:127.0.0.1:" + std::to_string(silent)).c_str(), "", nullptr), -3);
    const uint64_t waited_ms = (g_now_ns - t0) / 1000000u;
    base_host_clock_set_source(read_clock, nullptr);
    EXPECT_GE(waited_ms, 750u);
    EXPECT_LE(waited_ms, 800u);

    struct Case {
        const char* answer;
        int result;
        const char* last_error;
    } cases[] = {
        {"VEXA1 ERR\nbad_password\n", -2, ""},
        {"VEXA1 ERR\nversion_mismatch\n", -1,
         "That room runs another build of the game. Both players need the same release."},
        {"VEXA1 ERR\nfull\n", -1, ""},
    };
    for (const Case& c : cases) {
        psx_lobby_set_last_error("");
        ScriptedHost host(c.answer);
        char bind[64] = "";
        const std::string id = "lan:127.0.0.1:" + std::to_string(host.peer.port());
        EXPECT_EQ(table().join(nullptr, id.c_str(), "pw", bind), c.result) << c.answer;
        EXPECT_STREQ(bind, "0.0.0.0:7778");
        const char* err = table().last_error(nullptr);
        EXPECT_EQ(std::string(err ? err : ""), c.last_error);
        EXPECT_EQ(g_lan_is_guest, 0);
    }
}

// A room whose file this launcher can read is still joined over the
// network: only a guest the host hears of through its socket gets the START.
TEST_F(NetplayAdapter, ARoomInThisFolderIsJoinedOverTheNetwork) {
    ScriptedHost host("VEXA1 ERR\nfull\n");
    AeLanLobbyState room;
    room.room_name = "Shared";
    room.game = ae_np_lan_game_name();
    room.address = "127.0.0.1:" + std::to_string(host.peer.port());
    room.names[0] = "Host";
    room.ids[0] = "host-id";
    ASSERT_TRUE(ae_np_write_lan_state(room));
    psx_lobby_set_display_name("Guest");
    const std::string id = "lan:" + room.address;
    EXPECT_EQ(table().join(nullptr, id.c_str(), "", nullptr), -1) << "the room's own answer decides";
    EXPECT_EQ(g_lan_is_guest, 0);
    AeLanLobbyState after;
    ASSERT_TRUE(ae_np_read_lan_file_state(&after));
    EXPECT_TRUE(after.names[1].empty()) << "the guest does not write itself into the host's file";
}

TEST_F(NetplayAdapter, HostLeavingKicksPeersAndRemovesTheFile) {
    host_lan_room();
    kxtest::UdpPeer guest;
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons(guest.port());
    g_lan_peer_addr[1] = at;
    g_lan_peer_active[1] = 1;
    ASSERT_TRUE(std::filesystem::exists(ae_np_lan_file()));
    table().leave(nullptr);
    kxtest::UdpDatagram d;
    ASSERT_TRUE(guest.receive(&d, 500));
    EXPECT_EQ(d.text, "VEXA1 KICK\n");
    EXPECT_FALSE(std::filesystem::exists(ae_np_lan_file()));
    EXPECT_EQ(g_lan_is_host, 0);
    EXPECT_EQ(g_lan_is_guest, 0);
}

TEST_F(NetplayAdapter, KickAndMoveRefuseBadSeats) {
    host_lan_room();
    const auto& t = table();
    EXPECT_EQ(t.kick_member(nullptr, 0), -1);  // the host's seat
    EXPECT_EQ(t.kick_member(nullptr, 1), -1);  // empty
    EXPECT_EQ(t.kick_member(nullptr, 2), -1);  // past the seat count
    EXPECT_EQ(t.move_member(nullptr, 2, 2), -1);
    EXPECT_EQ(t.move_member(nullptr, -1, 1), -1);
    // The host moving to the free seat takes the host seat along.
    EXPECT_EQ(t.move_member(nullptr, 0, 1), 0);
    AeLanLobbyState s;
    ASSERT_TRUE(ae_np_read_lan_state(&s));
    EXPECT_EQ(s.host_seat, 1);
    EXPECT_EQ(s.names[1], "Host");
}

TEST_F(NetplayAdapter, ListScopesAndExpiry) {
    AeLanDiscoveredRoom r{};
    std::snprintf(r.address, sizeof r.address, "10.0.0.5:7777");
    std::snprintf(r.room_name, sizeof r.room_name, "Far");
    r.players = 1;
    r.max_seats = 2;
    r.rtt_ms = 12;
    r.last_seen_ms = uint32_t(g_now_ns / 1000000u);
    g_lnch_lan_discovered[0] = r;
    g_lnch_lan_discovered_count = 1;
    const auto& t = table();
    EXPECT_EQ(t.list_count(nullptr), 1);
    DidezoLauncherCNetplayLobby out{};
    ASSERT_EQ(t.list_get(nullptr, 0, &out), 1);
    EXPECT_STREQ(out.id, "lan:10.0.0.5:7777");
    EXPECT_STREQ(out.name, "LAN - Far");
    EXPECT_STREQ(out.game, "PSX");
    EXPECT_EQ(out.latency_ms, 12);
    t.list_scope_set(nullptr, 2);
    EXPECT_EQ(t.list_count(nullptr), 0);
    t.list_scope_set(nullptr, 0);
    g_now_ns += 9000ull * 1000000u;
    EXPECT_EQ(t.list_count(nullptr), 0);
}

// A provider with `n` enabled features, each in its own installed package
// in version 1.3 with 1.2 also installed.
struct FakeProvider {
    static int n;
    static int32_t package_count(void*) { return n; }
    static int32_t package_get(void*, int32_t i, DidezoLauncherCModPackage* out) {
        if (i < 0 || i >= n) return 0;
        *out = {};
        std::snprintf(out->id, sizeof out->id, "pkg.%d", i);
        std::snprintf(out->version, sizeof out->version, "1.3");
        std::snprintf(out->name, sizeof out->name, "Package %d", i);
        out->has_enabled_feature = 1;
        return 1;
    }
    static int32_t version_count(void*, const char*) { return 2; }
    static int32_t version_get(void*, const char*, int32_t i, DidezoLauncherCModVersion* out) {
        *out = {};
        std::snprintf(out->version, sizeof out->version, i == 0 ? "1.3" : "1.2");
        return 1;
    }
    static int32_t feature_count(void*) { return n; }
    static int32_t feature_get(void*, int32_t i, DidezoLauncherCModFeature* out) {
        if (i < 0 || i >= n) return 0;
        *out = {};
        std::snprintf(out->id, sizeof out->id, "feat");
        std::snprintf(out->package_id, sizeof out->package_id, "pkg.%d", i);
        out->enabled = 1;
        return 1;
    }
    static int32_t feature_option_get(void*, const char*, const char*, int32_t, DidezoLauncherCModOption*) { return 0; }
    static int32_t feature_enable(void*, const char*, const char*, int32_t) { return 1; }
    static int32_t feature_set_option(void*, const char*, const char*, const char*, const char*) { return 1; }
    static DidezoLauncherCModProvider table() {
        DidezoLauncherCModProvider p{};
        p.package_count = package_count;
        p.package_get = package_get;
        p.version_count = version_count;
        p.version_get = version_get;
        p.feature_count = feature_count;
        p.feature_get = feature_get;
        p.feature_option_get = feature_option_get;
        p.feature_enable = feature_enable;
        p.feature_set_option = feature_set_option;
        return p;
    }
};
int FakeProvider::n = 0;

TEST_F(NetplayAdapter, CapsFromSettings) {
    DidezoLauncherCSettings settings{};
    settings.aspect = 1;
    settings.turbo_loads = 1;
    g_np_input_delay = 25;
    g_np_input_prediction = 1;
    const PsxLobbyMatchCaps c = ae_netplay_caps_from_settings(&settings);
    EXPECT_EQ(c.valid, 1);
    EXPECT_EQ(c.aspect_num, 16);
    EXPECT_EQ(c.aspect_den, 9);
    EXPECT_EQ(c.turbo_loads, 1);
    EXPECT_EQ(c.input_delay, 20);
    EXPECT_EQ(c.input_prediction, 2);
    EXPECT_EQ(c.rollback, 1);
    EXPECT_EQ(c.guest_memcard_active, 0);
}

TEST_F(NetplayAdapter, CapsFollowTheTitleProfile) {
    static const PSXModNetplayProfile wide_only = [] {
        PSXModNetplayProfile p{};
        p.id = "test.wide";
        p.version = "1";
        p.aspect_modes = 2u;  // 16:9 only
        p.rollback_supported = 0;
        return p;
    }();
    mod_netplay_test_reset_profiles();
    ASSERT_EQ(psx_mod_register_netplay_profile(&wide_only), 1);
    g_np_rollback = 1;
    // Whatever the player chose, the caps carry the mode the runtime settled.
    for (int choice : {0, 1, 2}) {
        DidezoLauncherCSettings settings{};
        settings.aspect = choice;
        const PsxLobbyMatchCaps c = ae_netplay_caps_from_settings(&settings);
        EXPECT_EQ(psx_mod_netplay_aspect(), 1) << choice;
        EXPECT_EQ(c.aspect_num, 16) << choice;
        EXPECT_EQ(c.aspect_den, 9) << choice;
        EXPECT_EQ(c.rollback, 0) << choice;
    }
    EXPECT_EQ(table().rollback_get(nullptr), 0);
    EXPECT_EQ(g_np_rollback, 1);
    mod_netplay_test_reset_profiles();
    EXPECT_EQ(table().rollback_get(nullptr), 1);
    EXPECT_EQ(ae_netplay_caps_from_settings(nullptr).rollback, 1);
}

TEST_F(NetplayAdapter, ThirteenModsRefuseTheRoom) {
    static const DidezoLauncherCModProvider provider = FakeProvider::table();
    ae_np_test_set_mod_provider(&provider);
    KestrixV4::mod_runtime_set_netplay_content_negotiation(true);
    FakeProvider::n = 13;
    PsxLobbyMatchCaps caps{};
    EXPECT_FALSE(ae_np_fill_caps_mod_plan(&caps));
    EXPECT_EQ(ae_np_mod_plan_error(), "too many enabled mods for lobby caps");
    EXPECT_EQ(caps.mod_count, 0);

    testing::internal::CaptureStderr();
    char endpoint[96] = "";
    EXPECT_EQ(table().create(nullptr, "Room", endpoint, "", nullptr, 0, 0), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("kestrix: cannot create modded lobby: too many enabled mods for lobby caps\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(table().create(nullptr, "Room", endpoint, "", nullptr, 1, 0), -1);
    EXPECT_EQ(g_lan_is_host, 0);
    FakeProvider::n = 0;
}

TEST_F(NetplayAdapter, InstalledCheckSearchesTheVersions) {
    static const DidezoLauncherCModProvider provider = FakeProvider::table();
    ae_np_test_set_mod_provider(&provider);
    FakeProvider::n = 1;
    struct Case {
        const char* id;
        const char* version;
        bool installed;
        const char* reason;
    } cases[] = {
        {"pkg.0", "1.2", true, ""},
        {"pkg.0", "1.3", true, ""},
        {"pkg.0", "", true, ""},
        {"pkg.0", "2.0", false, "version mismatch"},
        {"pkg.9", "1.2", false, "not installed"},
        {"", "1.2", false, ""},
    };
    for (const Case& c : cases) {
        PsxLobbyModPkg p{};
        std::snprintf(p.id, sizeof p.id, "%s", c.id);
        std::snprintf(p.version, sizeof p.version, "%s", c.version);
        char reason[96] = "x";
        EXPECT_EQ(ae_mod_pkg_installed(p, reason, sizeof reason), c.installed) << c.id << " " << c.version;
        EXPECT_STREQ(reason, c.reason);
    }
    FakeProvider::n = 0;
}

TEST_F(NetplayAdapter, EchoReplyParsing) {
    struct Case {
        const char* reply;
        int ok;
        const char* address;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n203.0.113.7\n", 1, "203.0.113.7"},
        {"HTTP/1.1 200 OK\r\n\r\nip=198.51.100.2;", 1, "198.51.100.2"},
        {"192.0.2.1", 1, "192.0.2.1"},
        {"HTTP/1.1 200 OK\r\n\r\nno address here", 0, ""},
        {"", 0, ""},
    };
    for (const Case& c : cases) {
        char out[64] = "x";
        EXPECT_EQ(ae_np_parse_echo_reply(c.reply, out, sizeof out), c.ok) << c.reply;
        EXPECT_STREQ(out, c.address);
    }
}

TEST_F(NetplayAdapter, ExternalAddressFromALocalEchoServer) {
    const int srv = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(srv, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(srv, reinterpret_cast<sockaddr*>(&a), &len);
    listen(srv, 1);
    std::thread echo([srv] {
        const int c = accept(srv, nullptr, nullptr);
        char buf[512];
        (void)recv(c, buf, sizeof buf, 0);
        const char reply[] = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n203.0.113.9";
        (void)send(c, reply, sizeof reply - 1, 0);
        close(c);
    });
    ae_np_test_set_echo_host("127.0.0.1", std::to_string(ntohs(a.sin_port)).c_str());
    char out[64] = "";
    EXPECT_EQ(table().external_ip(nullptr, out, sizeof out), 1);
    EXPECT_STREQ(out, "203.0.113.9");
    echo.join();
    close(srv);
    ae_np_test_set_echo_host(nullptr, nullptr);
}

TEST_F(NetplayAdapter, RelayStatusTexts) {
    char out[512];
    rnet_host_ice_report ice{};
    ice.role = 2;
    EXPECT_EQ(ae_np_relay_status_text(&ice, nullptr, false, nullptr, out, sizeof out), 1);
    EXPECT_STREQ(out, "Connecting to the host...");
    ice.seat_count = 1;
    ice.seats[0].state = 4;
    std::snprintf(ice.seats[0].detail, sizeof ice.seats[0].detail, "host");
    ae_np_relay_status_text(&ice, nullptr, false, nullptr, out, sizeof out);
    EXPECT_STREQ(out, "Connection to the host: connected (host).");
    ice.seats[0].state = 5;
    ae_np_relay_status_text(&ice, nullptr, false, nullptr, out, sizeof out);
    EXPECT_STREQ(out, "Connection to the host failed. Check that your firewall allows the game, then rejoin.");

    rnet_host_ice_report hub{};
    hub.role = 1;
    hub.seat_count = 2;
    hub.connected = 1;
    hub.seats[0] = {1, 4, "", "", 0};
    hub.seats[1] = {2, 5, "", "", 0};
    ae_np_relay_status_text(&hub, nullptr, true, nullptr, out, sizeof out);
    EXPECT_STREQ(out,
                 "Seat 2: connected\nSeat 3: failed\nPlay starts once every seat is connected. A seat that stays "
                 "on failed can't reach you; check its firewall.");

    rnet_host_relay_report relay{};
    relay.mode = 2;
    relay.probe_running = 1;
    ae_np_relay_status_text(nullptr, &relay, false, nullptr, out, sizeof out);
    EXPECT_STREQ(out, "The host carries the match. Checking you can reach the host...");
    relay.probe_running = 0;
    std::snprintf(relay.probe_target, sizeof relay.probe_target, "198.51.100.1:7777");
    std::snprintf(relay.path, sizeof relay.path, "direct");
    ae_np_relay_status_text(nullptr, &relay, false, nullptr, out, sizeof out);
    EXPECT_STREQ(out, "The host carries the match; you reach it directly (198.51.100.1:7777).");
    std::snprintf(relay.path, sizeof relay.path, "fail");
    ae_np_relay_status_text(nullptr, &relay, false, nullptr, out, sizeof out);
    EXPECT_STREQ(out,
                 "The host's port did not answer (198.51.100.1:7777): the lobby server will relay this match. "
                 "Retrying.");

    rnet_host_relay_report host{};
    host.mode = 1;
    host.host_port.port = 7777;
    ae_np_relay_status_text(nullptr, &host, true, nullptr, out, sizeof out);
    EXPECT_STREQ(out, "You carry the match. Opening UDP port 7777 (starting)...");
    host.host_port.done = 1;
    std::snprintf(host.host_port.endpoint, sizeof host.host_port.endpoint, "198.51.100.1:7777");
    std::snprintf(host.host_port.method, sizeof host.host_port.method, "upnp");
    ae_np_relay_status_text(nullptr, &host, true, nullptr, out, sizeof out);
    EXPECT_STREQ(out, "You carry the match at 198.51.100.1:7777 (upnp). Guests who can reach you: 0 of 0.");

    PsxLobbyMatchCaps caps{};
    caps.valid = caps.relay_host = caps.relay_via_ice = 1;
    EXPECT_EQ(ae_np_relay_status_text(nullptr, &host, true, &caps, out, sizeof out), 0);
    EXPECT_STREQ(out, "");
}

// A retail BIOS file whose CRC the test picks; rewriting the file with
// another size makes the adapter checksum it again.
struct FakeBios {
    static std::string path;
    static uint32_t crc;
    static int selectable;
    static int retail_crc(const char*, uint32_t* out) { return *out = crc, 1; }
    static std::string remembered() { return path; }
    static int retail_selectable() { return selectable; }
    static void write(std::size_t size, uint32_t new_crc) {
        std::ofstream(path, std::ios::binary) << std::string(size, 'B');
        crc = new_crc;
    }
};
std::string FakeBios::path;
uint32_t FakeBios::crc = 0;
int FakeBios::selectable = 1;

// The host of an online room on the stand-in lobby server; counts the ready
// announcements the server received.
class OnlineRoom : public NetplayAdapter {
protected:
    void SetUp() override {
        NetplayAdapter::SetUp();
        FakeBios::path = (dir.path() / "retail.bin").string();
        FakeBios::selectable = 1;
        FakeBios::write(16, 0x11111111u);
        static const AeNpBiosServices services{nullptr, FakeBios::retail_crc, FakeBios::remembered, nullptr,
                                               FakeBios::retail_selectable};
        ae_np_bios_services_set(&services);
        table().set_lobby_url(nullptr, server.url().c_str());
        ASSERT_EQ(table().connect(nullptr), 0);
        ASSERT_TRUE(pump_until([] { return table().connected(nullptr) != 0; }));
        char endpoint[96];
        std::snprintf(endpoint, sizeof endpoint, "0.0.0.0:%u", unsigned(kxtest::udp_free_port()));
        ASSERT_EQ(table().create(nullptr, "Room", endpoint, "", nullptr, 0, 0), 0);
        ASSERT_TRUE(pump_until([] { return table().in_lobby(nullptr) != 0; }));
    }
    void TearDown() override {
        NetplayAdapter::TearDown();
        ae_np_bios_services_set(nullptr);
        psx_lobby_disconnect();
    }
    static bool pump_until(const std::function<bool()>& done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (std::chrono::steady_clock::now() < until) {
            table().pump(nullptr);
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    // Messages the server received containing `needle`: waits (bounded) for
    // `want` of them, then a little longer for any extra on the way.
    std::size_t count(const char* needle, std::size_t want) {
        auto seen = [&] {
            std::size_t n = 0;
            for (const std::string& m : server.messages()) n += m.find(needle) != std::string::npos;
            return n;
        };
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (seen() < want && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        return seen();
    }
    void pump_at(uint64_t ms) {
        g_now_ns = ms * 1000000u;
        table().pump(nullptr);
    }
    // The server reports the local player (the first client, "p1") ready.
    void server_reports_ready() {
        server.send_text(
            "{\"op\":\"lobby_update\",\"player_count\":1,\"host_player_id\":\"p1\",\"slots\":[{\"slot\":0,"
            "\"player_id\":\"p1\",\"display_name\":\"Host\",\"ready\":true}]}");
        ASSERT_TRUE(pump_until([] { return psx_lobby_local_ready() != 0; }));
    }

    kxtest::LobbyServer server;
};

TEST_F(OnlineRoom, PumpReannouncesReadyOncePerSecondUntilReady) {
    const char* ready = "\"op\":\"set_ready\"";
    const uint64_t t0 = g_now_ns / 1000000u;
    // Entering the room announced once.
    EXPECT_EQ(count(ready, 1), 1u);
    for (uint64_t ms : {0, 1, 500, 999}) pump_at(t0 + ms);
    EXPECT_EQ(count(ready, 1), 1u);

    // A new retail CRC with the same flags does not count as a change.
    FakeBios::write(32, 0x22222222u);
    pump_at(t0 + 999);
    EXPECT_EQ(psx_lobby_bios_offer()->retail_crc, 0x22222222u);
    EXPECT_EQ(count(ready, 1), 1u);

    pump_at(t0 + 1000);
    pump_at(t0 + 1500);
    EXPECT_EQ(count(ready, 2), 2u);
    pump_at(t0 + 2000);
    EXPECT_EQ(count(ready, 3), 3u);

    server_reports_ready();
    for (uint64_t ms : {3000, 5000, 9000}) pump_at(t0 + ms);
    FakeBios::write(48, 0x33333333u);
    pump_at(t0 + 10000);
    EXPECT_EQ(count(ready, 3), 3u);

    // A changed flag is announced even while ready.
    FakeBios::selectable = 0;
    pump_at(t0 + 10001);
    EXPECT_EQ(count(ready, 4), 4u);
    const std::vector<std::string> sent = server.messages();
    EXPECT_NE(sent.back().find("\"can_scph1001\":false"), std::string::npos) << sent.back();
}

TEST_F(OnlineRoom, MemcardOfferSetTwiceReachesTheRoomOnce) {
    server_reports_ready();
    const char* card = "\"memcard_offer\"";
    EXPECT_EQ(table().memcard_offer_set(nullptr, 1, 1), 0);
    EXPECT_EQ(psx_lobby_memcard_offer()->has_card, 1);
    EXPECT_EQ(count(card, 1), 1u);
    // The client's copy is handed again; the room hears nothing new.
    psx_lobby_set_memcard_offer(nullptr);
    EXPECT_EQ(table().memcard_offer_set(nullptr, 1, -1), 0);
    EXPECT_EQ(psx_lobby_memcard_offer()->offered, 1);
    EXPECT_EQ(psx_lobby_memcard_offer()->has_card, 1);
    EXPECT_EQ(psx_lobby_memcard_offer()->share, 1);
    EXPECT_EQ(count(card, 1), 1u);
    EXPECT_EQ(table().memcard_offer_set(nullptr, 0, -1), 0);
    EXPECT_EQ(count(card, 2), 2u);
    // The pump knows the room has heard it.
    pump_at(g_now_ns / 1000000u);
    EXPECT_EQ(count(card, 2), 2u);
}

}  // namespace netplay_adapter_test

namespace netplay_adapter_test {

// A LAN host alone in its room cannot start; nothing is marked started.
TEST_F(NetplayAdapter, LanHostAloneCannotStart) {
    host_lan_room();
    kxtest::UdpPeer watcher;
    EXPECT_EQ(table().request_start(nullptr, nullptr), -1);
    AeLanLobbyState st;
    ASSERT_TRUE(ae_np_read_lan_state(&st));
    EXPECT_EQ(st.started, 0);
    EXPECT_EQ(table().launch_pending(nullptr), 0);
    DidezoLauncherCNetplayLaunch launch{};
    EXPECT_EQ(table().fill_launch(nullptr, &launch), 0);
}

// Without a room joined online there is nothing to fill or start.
TEST_F(NetplayAdapter, OnlineFillNeedsAJoinedRoom) {
    DidezoLauncherCNetplayLaunch launch{};
    EXPECT_EQ(table().fill_launch(nullptr, &launch), 0);
    EXPECT_EQ(launch.active, 0);
    EXPECT_EQ(table().request_start(nullptr, nullptr), -1);
    EXPECT_EQ(table().launch_pending(nullptr), 0);
}

// The rematch reset leaves a started LAN room not started.
TEST_F(NetplayAdapter, RematchResetClearsTheStartedFlag) {
    host_lan_room();
    AeLanLobbyState st;
    ASSERT_TRUE(ae_np_read_lan_state(&st));
    st.started = 1;
    ASSERT_TRUE(ae_np_write_lan_state(st));
    ae_np_set_session_bios_token("openbios", 0);
    ae_np_prepare_lobby_rematch();
    ASSERT_TRUE(ae_np_read_lan_state(&st));
    EXPECT_EQ(st.started, 0);
    EXPECT_TRUE(ae_np_session_bios_token().empty());
    EXPECT_EQ(table().launch_pending(nullptr), 0);
}

}  // namespace netplay_adapter_test

namespace netplay_adapter_test {

// A LAN host with a second seated player: the room file records the start,
// START goes to the known peer, and the host's own launch is prepared.
TEST_F(NetplayAdapter, LanHostStartsWithASeatedGuest) {
    struct Case {
        uint32_t generation, next;
    };
    const Case cases[] = {{4, 5}, {0xFFFFFFFFu, 1}};
    for (const Case& c : cases) {
        ae_np_lan_test_reset();
        ae_np_test_reset();
        ae_np_fill_launcher_callbacks(2);
        const std::string address = host_lan_room();
        kxtest::UdpPeer guest;
        AeLanLobbyState st;
        ASSERT_TRUE(ae_np_read_lan_state(&st));
        st.names[1] = "Guest";
        st.ids[1] = "guest-id";
        st.generation = c.generation;
        ASSERT_TRUE(ae_np_write_lan_state(st));
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(guest.port());
        g_lan_peer_addr[1] = to;
        g_lan_peer_active[1] = 1;

        testing::internal::CaptureStdout();
        ASSERT_EQ(table().request_start(nullptr, nullptr), 0);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("kestrix: LAN settled session BIOS = openbios\n"), std::string::npos) << out;
        EXPECT_NE(out.find("kestrix: LAN guest memcard (P2 card as slot 2) = off\n"), std::string::npos) << out;
        ASSERT_TRUE(ae_np_read_lan_state(&st));
        EXPECT_EQ(st.started, 1);
        EXPECT_EQ(st.generation, c.next);
        bool got_start = false;
        kxtest::UdpDatagram d;
        for (int i = 0; i < 20 && !got_start; ++i)
            if (guest.receive(&d, 50) && d.text.rfind("VEXA1 START\n", 0) == 0) got_start = true;
        EXPECT_TRUE(got_start);
        EXPECT_NE(d.text.find("\nopenbios\n"), std::string::npos) << d.text;

        EXPECT_EQ(table().launch_pending(nullptr), 1);
        DidezoLauncherCNetplayLaunch launch{};
        ASSERT_EQ(table().fill_launch(nullptr, &launch), 1);
        EXPECT_EQ(launch.active, 1);
        EXPECT_EQ(launch.slot, 0);
        EXPECT_EQ(launch.peer_index, -1);
        EXPECT_EQ(std::string(launch.bind), "0.0.0.0:" + address.substr(address.rfind(':') + 1));
        EXPECT_STREQ(launch.peer, "");
        EXPECT_EQ(launch.session_id, c.next);
        EXPECT_EQ(launch.player_count, 2);
        EXPECT_EQ(launch.slot_plan_valid, 1);
        EXPECT_EQ(launch.slot_plan[0], 0);
        EXPECT_EQ(launch.slot_plan[1], 1);
        table().clear_launch_pending(nullptr);
        EXPECT_EQ(table().launch_pending(nullptr), 1);  // the room still says started
        ae_np_prepare_lobby_rematch();
        ASSERT_TRUE(ae_np_read_lan_state(&st));
        EXPECT_EQ(st.started, 0);
        EXPECT_EQ(table().launch_pending(nullptr), 0);
        table().leave(nullptr);
    }
}

// Retail dumps that differ settle on OpenBIOS when both can run it; when the
// guest cannot, the start is refused and nothing is started.
TEST_F(NetplayAdapter, LanBiosSettleOrRefuse) {
    for (const bool guest_can_open : {true, false}) {
        ae_np_lan_test_reset();
        ae_np_test_reset();
        ae_np_fill_launcher_callbacks(2);
        host_lan_room();
        AeLanLobbyState st;
        ASSERT_TRUE(ae_np_read_lan_state(&st));
        st.names[1] = "Guest";
        st.ids[1] = "guest-id";
        ASSERT_TRUE(ae_np_write_lan_state(st));
        g_lan_seat_bios[1] = AeLanSlotBios{1, 0, guest_can_open ? 1 : 0, 1, 0x37157331u};
        kxtest::UdpPeer guest;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(guest.port());
        g_lan_peer_addr[1] = to;
        g_lan_peer_active[1] = 1;
        testing::internal::CaptureStdout();
        const int r = table().request_start(nullptr, nullptr);
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ae_np_read_lan_state(&st));
        if (guest_can_open) {
            EXPECT_EQ(r, 0) << out;
            EXPECT_EQ(st.started, 1);
            EXPECT_EQ(ae_np_session_bios_token(), "openbios");
        } else {
            EXPECT_EQ(r, -1);
            EXPECT_EQ(st.started, 0);
            EXPECT_NE(out.find("kestrix: LAN start refused: "), std::string::npos) << out;
            EXPECT_TRUE(ae_np_session_bios_token().empty());
            // The guest reads the refusal in its room before any game starts.
            bool told = false;
            kxtest::UdpDatagram d;
            for (int i = 0; i < 20 && !told; ++i)
                told = guest.receive(&d, 50) && d.text.rfind("VEXA5 CHAT\n\n\nMatch could not start: ", 0) == 0;
            EXPECT_TRUE(told) << d.text;
        }
        table().leave(nullptr);
    }
}

}  // namespace netplay_adapter_test

namespace netplay_adapter_test {

// A LAN guest sees the started room as a pending launch only once a START
// has settled its session BIOS.
TEST_F(NetplayAdapter, LanGuestWaitsForTheStartsBios) {
    const std::string address = host_lan_room();
    AeLanLobbyState st;
    ASSERT_TRUE(ae_np_read_lan_state(&st));
    st.names[1] = "Guest";
    st.ids[1] = "guest-id";
    st.started = 1;
    st.generation = 7;
    ASSERT_TRUE(ae_np_write_lan_state(st));
    // This process now plays the guest of that room.
    g_lan_is_host = 0;
    g_lan_is_guest = 1;
    g_lan_local_seat = 1;
    ae_np_set_session_bios_token("", 0);
    EXPECT_EQ(table().launch_pending(nullptr), 0);
    ae_np_set_session_bios_token("openbios", 0);
    EXPECT_EQ(table().launch_pending(nullptr), 1);
    DidezoLauncherCNetplayLaunch launch{};
    ASSERT_EQ(table().fill_launch(nullptr, &launch), 1);
    EXPECT_EQ(launch.slot, 1);
    EXPECT_STREQ(launch.bind, "0.0.0.0:0");
    EXPECT_EQ(std::string(launch.peer), st.address);
    EXPECT_EQ(launch.session_id, 7u);
    table().clear_launch_pending(nullptr);
    g_lan_is_guest = 0;
    g_lan_is_host = 1;
}

}  // namespace netplay_adapter_test
