// One match per test on 127.0.0.1 against a plain UDP socket that plays the
// peer: start and its clamps, the refusals, shutdown, the soft exit and the
// session queries. Real card and savestate services in a temporary folder.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/guest_kernel.h"
#include "devices/memcard.h"
#include "exec/abi/psx_mod_netplay.h"
#include "mods/title_mod_settings.h"
#include "net/lobby/lobby_client.h"
#include "net/lobby/lobby_transport.h"
#include "net/netplay_boot.h"
#include "net/netplay_config.h"
#include "net/netplay_match.h"
#include "net/netplay_services.h"
#include "net/session/netplay_host_port.h"
#include "net/session/netplay_internal.h"
#include "net/session/rollback/netplay_rb.h"
#include "net/start_policy.h"
#include "net/transport/links/rnet_ice.h"
#include "net/transport/links/rnet_ice_backend.h"
#include "net/transport/links/rnet_ice_fake.h"
#include "net/transport/turn_server.h"
#include "state/boot_services.h"
#include "state/session_services.h"
#include "support/temp_dir.h"

namespace netplay_start_test {

constexpr char kIdentity[] = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

const char* const kEnv[] = {"PSX_NET_FORCE_TURN", "PSX_NET_TURN_HOST",       "PSX_NET_TURN_USER",
                            "PSX_NET_TURN_PASS",  "PSX_NET_TURN_PORT",       "PSX_NET_STUN_HOST",
                            "PSX_NET_STUN_PORT",  "PSX_NET_ALLOW_STUN_ONLY", "PSX_NET_LIVENESS_MS"};

struct PortLog {
    int sw_gpu = 0;
    int cadence = 0;
    int shutdown = 0;
    int exit_status = -1;
};
PortLog s_port_log;
int s_destroyed_agents = 0;

bool has_line(const std::string& text, const std::string& line) {
    return text.find(line + "\n") != std::string::npos;
}

class NetplayStartTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_port_ = *netplay_host_port();
        s_port_log = PortLog{};
        NetplayHostPort port{};
        port.force_sw_gpu = [] { return ++s_port_log.sw_gpu; };
        port.release_present_cadence = [] { ++s_port_log.cadence; };
        port.shutdown_runtime = [] { ++s_port_log.shutdown; };
        port.exit_process = [](int status) { s_port_log.exit_status = status; };
        port.build_identity = [] { return kIdentity; };
        netplay_host_port_set(&port);
        // The agents a test hands over are not real: count their ends.
        PsxLobbyTransport fake = psx_lobby_real_transport();
        fake.host_ice_destroy_agent = [](rnet_ice_agent*) { ++s_destroyed_agents; };
        psx_lobby_test_set_transport(&fake);
        reset();
        peer_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(peer_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        socklen_t len = sizeof a;
        getsockname(peer_, reinterpret_cast<sockaddr*>(&a), &len);
        peer_text_ = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
        memcard_init((dir_ / "home").c_str());
        savestate_configure((dir_ / "states").c_str(), 11, 22, "openbios", 0x1234);
    }
    void TearDown() override {
        psx_netplay_shutdown();
        reset();
        if (peer_ >= 0) close(peer_);
        savestate_configure(nullptr, 0, 0, nullptr, 0);
        psx_lobby_test_set_transport(nullptr);
        netplay_host_port_set(&saved_port_);
    }
    static void reset() {
        for (const char* v : kEnv) unsetenv(v);
        netplay_test_reset_match();
        mod_netplay_test_reset_profiles();
        psx_mod_netplay_set_player_count_selector(nullptr);
        netplay_test_stash_guest_agent(nullptr);
        s_destroyed_agents = 0;
        psx_clear_return_to_lobby();
        netplay_test_set_admit_stall_tag(nullptr);
    }
    PsxNetplayConfig config() const {
        PsxNetplayConfig c;
        psx_netplay_config_defaults(&c);
        c.enabled = 1;
        psx_netplay_set_address(c.bind, "127.0.0.1:0");
        psx_netplay_set_address(c.peer, peer_text_.c_str());
        return c;
    }
    int start(PsxNetplayConfig& c, std::string* err) {
        testing::internal::CaptureStderr();
        const int code = psx_netplay_start(&c);
        *err = testing::internal::GetCapturedStderr();
        return code;
    }
    // Datagrams the peer socket receives: up to half a second for the
    // expected ones, then a short look for more.
    int drain(int expected) {
        int n = 0;
        pollfd p{peer_, POLLIN, 0};
        while (poll(&p, 1, n < expected ? 500 : 20) > 0) {
            uint8_t buf[2048];
            if (recv(peer_, buf, sizeof buf, 0) < 0) break;
            ++n;
        }
        return n;
    }
    std::string card_path(int slot) {
        char path[1024] = {};
        uint8_t two[2];
        int present = 0, dirty = 0;
        memcard_debug_info(slot, path, sizeof path, two, &present, &dirty);
        return path;
    }

    kxtest::TempDir dir_;
    NetplayHostPort saved_port_{};
    int peer_ = -1;
    std::string peer_text_;
};

TEST_F(NetplayStartTest, StartOverLanClampsWhatItIsGiven) {
    struct Case {
        const char* name;
        std::function<void(PsxNetplayConfig&)> tweak;
        int seats, slot, delay, prediction, pad_ports;
        uint32_t peer_mask;
        std::vector<std::string> lines;
        std::vector<std::string> absent;
    };
    const std::string started = "psx_netplay: started transport=lan slot=";
    const Case cases[] = {
        {"slot count 8", [](PsxNetplayConfig& c) { c.slot_count = 8; }, 2, 0, 2, 4, 2, 3u,
         {started + "0 input_player=0 session=1 delay=2 force_input_relay=0 force_turn=0 bind=127.0.0.1:0 peer="},
         {"HOST SPECTATES"}},
        {"host spectates with 3",
         [](PsxNetplayConfig& c) {
             c.host_spectates = 1;
             c.slot_count = 3;
         },
         3, 0, 2, 4, 2, 7u,
         {"kestrix: HOST SPECTATES - slot 0 runs the match with a muted pad; 2 pad port(s) at session slot - 1"},
         {}},
        {"slot 5", [](PsxNetplayConfig& c) { c.local_slot = 5; }, 2, 1, 2, 4, 2, 3u, {started + "1 "}, {}},
        {"slot -3", [](PsxNetplayConfig& c) { c.local_slot = -3; }, 2, 0, 2, 4, 2, 3u, {started + "0 "}, {}},
        {"rollback delay 3",
         [](PsxNetplayConfig& c) {
             c.rollback = 1;
             c.input_delay = 3;
         },
         2, 0, 5, 4, 2, 3u, {"kestrix: rb session delay floor 3 → 5 (rollback min)"}, {}},
        {"rollback delay 0",
         [](PsxNetplayConfig& c) {
             c.rollback = 1;
             c.input_delay = 0;
         },
         2, 0, 0, 4, 2, 3u, {}, {"delay floor"}},
        {"delay-sync delay 3", [](PsxNetplayConfig& c) { c.input_delay = 3; }, 2, 0, 3, 4, 2, 3u, {}, {"delay floor"}},
        {"delay 99 and prediction 1",
         [](PsxNetplayConfig& c) {
             c.input_delay = 99;
             c.prediction = 1;
         },
         2, 0, 20, 2, 2, 3u, {}, {}},
        {"mask 1 for slot 1",
         [](PsxNetplayConfig& c) {
             c.occupied_mask = 1;
             c.local_slot = 1;
         },
         2, 1, 2, 4, 2, 3u, {}, {"occupied_mask"}},
        {"mask 1 for slot 0", [](PsxNetplayConfig& c) { c.occupied_mask = 1; }, 2, 0, 2, 4, 2, 1u,
         {"psx_netplay: occupied_mask=0x1 (sparse seats get local neutral inputs)"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PsxNetplayConfig cfg = config();
        c.tweak(cfg);
        std::string err;
        ASSERT_EQ(start(cfg, &err), 0) << err;
        for (const std::string& line : c.lines) EXPECT_NE(err.find(line), std::string::npos) << err;
        for (const std::string& text : c.absent) EXPECT_EQ(err.find(text), std::string::npos) << err;
        EXPECT_EQ(psx_netplay_active(), 1);
        EXPECT_EQ(psx_netplay_seat_count(), c.seats);
        EXPECT_EQ(psx_netplay_local_slot(), c.slot);
        EXPECT_EQ(g_np.input_delay, c.delay);
        EXPECT_EQ(g_np.prediction, c.prediction);
        EXPECT_EQ(np_pad_count(c.seats), c.pad_ports);
        EXPECT_EQ(g_np.session->config.peer_mask, c.peer_mask);
        EXPECT_STREQ(psx_netplay_transport_name(), "lan");
        EXPECT_STREQ(g_np.connection_kind, "direct_ip");
        EXPECT_EQ(s_port_log.sw_gpu > 0, true);
        psx_netplay_shutdown();
        EXPECT_EQ(psx_netplay_active(), 0);
    }
}

TEST_F(NetplayStartTest, ARollbackMatchStartsTheDriverOnItsSessionAndShutdownStopsIt) {
    PsxNetplayConfig cfg = config();
    cfg.rollback = 1;
    std::string err;
    ASSERT_EQ(start(cfg, &err), 0) << err;
    EXPECT_TRUE(has_line(err, "kestrix: rb snap ring ready depth=40 snap_interval=16 tip_dense=8")) << err;
    const PsxNetplayRb* rb = psx_netplay_rb_view();
    EXPECT_NE(rb->ring, nullptr);
    ASSERT_NE(rb->rb, nullptr);
    EXPECT_EQ(rb->rb->config.num_slots, 2u);
    EXPECT_EQ(rb->rb->config.input_delay, uint32_t(g_np.input_delay));
    psx_netplay_shutdown();
    EXPECT_EQ(rb->ring, nullptr);
    EXPECT_EQ(rb->rb, nullptr);
    EXPECT_FALSE(rb->bound);
    EXPECT_EQ(rb->commit.last_commit_epoch, -1);
}

TEST_F(NetplayStartTest, RefusalsLeaveNothingRunning) {
    static PSXModNetplayProfile s_profile{};
    static char s_agent_bytes[8];
    struct Case {
        const char* name;
        std::function<void(PsxNetplayConfig&)> arrange;
        int code;
        const char* line;
    };
    const Case cases[] = {
        {"disabled", [](PsxNetplayConfig& c) { c.enabled = 0; }, -1, nullptr},
        {"profile not committed",
         [](PsxNetplayConfig&) {
             s_profile = PSXModNetplayProfile{};
             s_profile.id = "title.np";
             s_profile.version = "1";
             psx_mod_register_netplay_profile(&s_profile);
         },
         -1, "kestrix: title netplay profile was not committed"},
        {"roster over the maximum",
         [](PsxNetplayConfig& c) {
             s_profile = PSXModNetplayProfile{};
             s_profile.id = "title.np";
             s_profile.version = "1";
             s_profile.min_players = 2;
             s_profile.max_players = 2;
             psx_mod_register_netplay_profile(&s_profile);
             psx_mod_netplay_set_active(1);
             c.seated_players = 3;
         },
         -1, "kestrix: roster requires 2 seated players (received 3)"},
        {"forced relay without a peer",
         [](PsxNetplayConfig& c) {
             c.force_input_relay = 1;
             c.peer[0] = 0;
         },
         -4, "psx_netplay: Vexa online / force_input_relay needs a peer or SFU endpoint (empty peer)"},
        {"spectator relay slot 0",
         [](PsxNetplayConfig& c) {
             c.spectator = 1;
             c.relay_slot = 0;
         },
         -1, "kestrix: spectator without a usable relay slot (0, seats=2) — refusing to start"},
        {"spectator relay slot below the seats",
         [](PsxNetplayConfig& c) {
             c.spectator = 1;
             c.relay_slot = 1;
         },
         -1, "kestrix: spectator without a usable relay slot (1, seats=2) — refusing to start"},
        {"fingerprint of 63", [](PsxNetplayConfig& c) { std::memset(c.plan_fp, 'a', 63), c.plan_fp[63] = 0; }, -5,
         nullptr},
        {"fingerprint not hex", [](PsxNetplayConfig& c) { std::memset(c.plan_fp, 'a', 64), c.plan_fp[10] = 'g'; }, -5,
         nullptr},
        {"lan with an ICE hub",
         [](PsxNetplayConfig& c) {
             c.transport = kNetplayTransportLan;
             c.ice_hub = 1;
         },
         -4, "psx_netplay: host relay over ICE refused (PSX_NET_TRANSPORT=lan forces UDP)"},
        {"ICE without TURN", [](PsxNetplayConfig& c) { c.transport = kNetplayTransportIce; }, -4,
         "psx_netplay: ICE STUN-only (no TURN) stun=127.0.0.1:19302 bind="},
        {"ICE STUN-only allowed by 0 is not",
         [](PsxNetplayConfig& c) {
             c.transport = kNetplayTransportIce;
             setenv("PSX_NET_ALLOW_STUN_ONLY", "0", 1);
         },
         -4, "set PSX_NET_ALLOW_STUN_ONLY=1 to override"},
        {"force TURN without credentials",
         [](PsxNetplayConfig& c) {
             c.transport = kNetplayTransportIce;
             setenv("PSX_NET_ALLOW_STUN_ONLY", "1", 1);
             setenv("PSX_NET_FORCE_TURN", "1", 1);
         },
         -4, "psx_netplay: FORCE_TURN requires Coturn credentials (lobby get_turn_credentials or PSX_NET_TURN_*)"},
        {"TURN without a password",
         [](PsxNetplayConfig& c) {
             c.transport = kNetplayTransportIce;
             setenv("PSX_NET_TURN_HOST", "127.0.0.1", 1);
             setenv("PSX_NET_TURN_USER", "u", 1);
         },
         -4, "psx_netplay: ICE STUN-only (no TURN)"},
        {"guest stash in slot 0",
         [](PsxNetplayConfig& c) {
             c.ice_hub = 1;
             netplay_test_stash_guest_agent(reinterpret_cast<rnet_ice_agent*>(s_agent_bytes));
         },
         -5, "psx_netplay: host relay over ICE refused: guest launch holding the host seat"},
        {"hub without a hand-over", [](PsxNetplayConfig& c) { c.ice_hub = 1; }, -5,
         "psx_netplay: host relay over ICE refused: no ICE connection was handed over for this launch"},
    };
    const std::string card0 = card_path(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        setenv("PSX_NET_STUN_HOST", "127.0.0.1", 1);
        PsxNetplayConfig cfg = config();
        c.arrange(cfg);
        std::string err;
        EXPECT_EQ(start(cfg, &err), c.code) << err;
        if (c.line) {
            EXPECT_NE(err.find(c.line), std::string::npos) << err;
        }
        EXPECT_EQ(g_np.session, nullptr);
        EXPECT_EQ(psx_netplay_active(), 0);
        EXPECT_EQ(card_path(0), card0);
    }
    // The refused guest stash was destroyed, not kept for the next start.
    reset();
    PsxNetplayConfig cfg = config();
    cfg.ice_hub = 1;
    netplay_test_stash_guest_agent(reinterpret_cast<rnet_ice_agent*>(s_agent_bytes));
    std::string err;
    EXPECT_EQ(start(cfg, &err), -5);
    EXPECT_EQ(s_destroyed_agents, 1);
    EXPECT_EQ(psx_netplay_ice_stash_held(), 0);
}

// With an ICE agent to be had, an ICE start runs: STUN only when allowed, or
// with TURN from the environment.
TEST_F(NetplayStartTest, StartsOverIce) {
    rnet_ice_backend_install(rnet_ice_fake_backend());
    struct Case {
        const char* name;
        bool turn;
        const char* line;
    } cases[] = {
        {"STUN only allowed", false, "psx_netplay: ICE STUN-only (no TURN) stun=127.0.0.1:19302"},
        {"TURN from the environment", true, "psx_netplay: ICE stun=127.0.0.1:19302 turn=127.0.0.1:3478 user=u bind="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        setenv("PSX_NET_STUN_HOST", "127.0.0.1", 1);
        if (c.turn) {
            setenv("PSX_NET_TURN_HOST", "127.0.0.1", 1);
            setenv("PSX_NET_TURN_USER", "u", 1);
            setenv("PSX_NET_TURN_PASS", "p", 1);
        } else {
            setenv("PSX_NET_ALLOW_STUN_ONLY", "1", 1);
        }
        PsxNetplayConfig cfg = config();
        cfg.transport = kNetplayTransportIce;
        std::string err;
        EXPECT_EQ(start(cfg, &err), 0) << err;
        EXPECT_NE(err.find(c.line), std::string::npos) << err;
        EXPECT_NE(err.find("psx_netplay: started transport=ice"), std::string::npos) << err;
        EXPECT_NE(err.find("peer=(ice)"), std::string::npos) << err;
        ASSERT_NE(g_np.session, nullptr);
        EXPECT_NE(g_np.session->ice_agent, nullptr);
        EXPECT_EQ(rnet_ice_agent_has_turn(g_np.session->ice_agent), c.turn ? 1 : 0);
    }
    reset();
    rnet_ice_backend_install(nullptr);
}

// A real ICE start against the test's coturn: the agent gathers through it.
TEST_F(NetplayStartTest, StartsOverIceWithCoturn) {
    if (!rnet_ice_backend_libnice()) GTEST_SKIP() << "libnice not available";
    kxtest_turn::Turn turn;
    if (turn.pid <= 0) GTEST_SKIP() << "no coturn";
    rnet_ice_backend_install(rnet_ice_backend_libnice());
    reset();
    setenv("PSX_NET_STUN_HOST", "127.0.0.1", 1);
    setenv("PSX_NET_TURN_HOST", "127.0.0.1", 1);
    setenv("PSX_NET_TURN_PORT", std::to_string(turn.port).c_str(), 1);
    setenv("PSX_NET_TURN_USER", "kx", 1);
    setenv("PSX_NET_TURN_PASS", "kxpass", 1);
    PsxNetplayConfig cfg = config();
    cfg.transport = kNetplayTransportIce;
    std::string err;
    EXPECT_EQ(start(cfg, &err), 0) << err;
    EXPECT_NE(err.find("psx_netplay: started transport=ice"), std::string::npos) << err;
    EXPECT_NE(err.find("peer=(ice)"), std::string::npos) << err;
    ASSERT_NE(g_np.session, nullptr);
    EXPECT_EQ(rnet_ice_agent_has_turn(g_np.session->ice_agent), 1);
    reset();
    unsetenv("PSX_NET_TURN_PORT");
    rnet_ice_backend_install(nullptr);
}

TEST_F(NetplayStartTest, ExecutionKeyOfTheModPlan) {
    char key[65];
    ASSERT_EQ(netplay_execution_key("", key), 1);
    EXPECT_STREQ(key, "369ed121925a25e1c968b6a5afc4655dc8197a4a610d1090ef940d1020314809");
    std::string fp;
    for (int i = 0; i < 4; ++i) fp += "0123456789abcdef";
    ASSERT_EQ(netplay_execution_key(fp.c_str(), key), 1);
    EXPECT_STREQ(key, "2f351f672bf868c5d486034b61a0aa340639cc0b6e11c43821682aaf91eb1b79");
    std::string upper = fp;
    for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    char upper_key[65];
    ASSERT_EQ(netplay_execution_key(upper.c_str(), upper_key), 1);
    EXPECT_STREQ(upper_key, key);
    EXPECT_EQ(netplay_execution_key(fp.substr(0, 63).c_str(), key), 0);
    EXPECT_EQ(netplay_execution_key((fp.substr(0, 63) + "z").c_str(), key), 0);

    // Without a title profile the content identity is the key itself.
    PsxNetplayConfig cfg = config();
    std::memcpy(cfg.plan_fp, upper.c_str(), 65);
    std::string err;
    ASSERT_EQ(start(cfg, &err), 0) << err;
    EXPECT_EQ(g_np_side.content.own_identity[0], 0x2f351f67u);
    EXPECT_EQ(g_np_side.content.own_identity[7], 0x91eb1b79u);
    EXPECT_EQ(g_np_side.content.expected_mask, 3u);
    EXPECT_EQ(g_np_side.content.agreed_mask, 1u);
}

TEST_F(NetplayStartTest, ShutdownSaysByeAndPutsTheGuestSavesBack) {
    CPUState cpu{};
    psx_netplay_bind_cpu(&cpu);
    PsxNetplayConfig cfg = config();
    std::string err;
    ASSERT_EQ(start(cfg, &err), 0) << err;
    EXPECT_TRUE(has_line(err, "psx_netplay: started transport=lan slot=0 input_player=0 session=1 delay=2 "
                              "force_input_relay=0 force_turn=0 bind=127.0.0.1:0 peer=" +
                                  peer_text_))
        << err;

    // The guest's sandbox, as binding the guest saves leaves it.
    const std::string home1 = (dir_ / "home" / "card1.mcd").string();
    const std::string home2 = (dir_ / "home" / "card2.mcd").string();
    ASSERT_EQ(memcard_rebind_dir((dir_ / "sandbox").c_str()), 0);
    savestate_configure((dir_ / "sandbox").c_str(), 11, 22, "openbios", 0x1234);
    g_np.guest_saves_bound = 1;
    std::snprintf(g_np.saved_card_path[0], sizeof g_np.saved_card_path[0], "%s", home1.c_str());
    std::snprintf(g_np.saved_card_path[1], sizeof g_np.saved_card_path[1], "%s", home2.c_str());
    std::snprintf(g_np.saved_savestate_dir, sizeof g_np.saved_savestate_dir, "%s", (dir_ / "states").c_str());
    g_np.savestate_integrity[0] = 11;
    g_np.savestate_integrity[1] = 22;
    ASSERT_NE(card_path(0), home1);

    psx_netplay_shutdown();
    EXPECT_EQ(drain(3), 3);
    EXPECT_EQ(card_path(0), home1);
    EXPECT_EQ(card_path(1), home2);
    EXPECT_EQ(std::string(savestate_dir()), (dir_ / "states" / "openbios").string());
    uint32_t a = 0, b = 0;
    savestate_get_integrity(&a, &b);
    EXPECT_EQ(a, 11u);
    EXPECT_EQ(b, 22u);

    // Nothing of the match is left but the bound CPU context.
    PsxNetplayMatch zero;
    std::memset(static_cast<void*>(&zero), 0, sizeof zero);
    rnet_hc_reset(&zero.hc);
    zero.cpu = &cpu;
    EXPECT_EQ(std::memcmp(&g_np, &zero, sizeof zero), 0);
    EXPECT_EQ(psx_netplay_active(), 0);

    // A second shutdown without a match changes nothing.
    psx_netplay_shutdown();
    EXPECT_EQ(std::memcmp(&g_np, &zero, sizeof zero), 0);
    psx_netplay_bind_cpu(nullptr);
}

TEST_F(NetplayStartTest, SoftExitReturnsToTheLobbyOrEndsTheProcess) {
    struct Case {
        const char* reason;
        bool lobby;
        int status;  // -1: no exit
    };
    const Case cases[] = {
        {"netplay_link_stall", true, -1},      {"netplay_peer_disconnect", false, 0},
        {"netplay_boot_mismatch", false, 1},   {"netplay_load_failed", false, 1},
        {"netplay_load_stall", false, 1},      {"netplay_link_stall", false, 1},
        {"netplay_admit_stall", false, 1},     {"sdl_window_close", false, 0},
        {"netplay_barrier_escape", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        reset();
        s_port_log = PortLog{};
        PsxNetplayConfig cfg = config();
        std::string err;
        ASSERT_EQ(start(cfg, &err), 0) << err;
        netplay_set_lobby_return(c.lobby ? 1 : 0);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        netplay_soft_exit(c.reason);
        const std::string out = testing::internal::GetCapturedStdout();
        err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(g_np.session, nullptr);
        EXPECT_EQ(netplay_soft_exit_reason(), c.reason);
        EXPECT_EQ(s_port_log.cadence, 1);
        EXPECT_EQ(s_port_log.exit_status, c.status);
        EXPECT_EQ(s_port_log.shutdown, c.lobby ? 0 : 1);
        EXPECT_EQ(psx_return_to_lobby_requested() != 0, c.lobby);
        if (c.lobby) {
            EXPECT_TRUE(has_line(out, std::string("kestrix: netplay ended (") + c.reason + ") — returning to lobby"))
                << out;
        }
        if (const char* text = netplay_exit_reason_text(c.reason); text && !c.lobby) {
            EXPECT_TRUE(has_line(err, std::string("kestrix: ") + text)) << err;
        }
        EXPECT_EQ(drain(3), 3);
    }
}

TEST_F(NetplayStartTest, QueriesOfTheRunningMatch) {
    EXPECT_EQ(psx_netplay_local_slot(), -1);
    EXPECT_EQ(psx_netplay_local_port(), -1);
    EXPECT_STREQ(psx_netplay_transport_name(), "none");
    EXPECT_EQ(psx_netplay_running_liveness_timeout_ms(), 1500u);
    EXPECT_EQ(psx_netplay_sim_tick(), 0u);

    struct Case {
        const char* name;
        std::function<void(PsxNetplayConfig&)> tweak;
        int slot, port, host, spectator;
    };
    const Case cases[] = {
        {"host spectates, host",
         [](PsxNetplayConfig& c) {
             c.host_spectates = 1;
             c.slot_count = 3;
         },
         0, -1, 1, 0},
        {"host spectates, slot 1",
         [](PsxNetplayConfig& c) {
             c.host_spectates = 1;
             c.slot_count = 3;
             c.local_slot = 1;
         },
         1, 0, 0, 0},
        {"port map",
         [](PsxNetplayConfig& c) {
             c.port_map_present = 1;
             c.port_map[0] = 1;
             c.port_map[1] = 0;
             c.local_slot = 1;
         },
         1, 0, 0, 0},
        {"spectator",
         [](PsxNetplayConfig& c) {
             c.spectator = 1;
             c.relay_slot = 4;
         },
         2, -1, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PsxNetplayConfig cfg = config();
        c.tweak(cfg);
        std::string err;
        ASSERT_EQ(start(cfg, &err), 0) << err;
        EXPECT_EQ(psx_netplay_local_slot(), c.slot);
        EXPECT_EQ(psx_netplay_local_port(), c.port);
        EXPECT_EQ(psx_netplay_is_host(), c.host);
        EXPECT_EQ(psx_netplay_is_spectator(), c.spectator);
        EXPECT_EQ(psx_netplay_is_running(), 0);
        EXPECT_EQ(psx_netplay_rollback_mode(), 0);
        EXPECT_EQ(psx_netplay_is_resimulating(), 0);
        PsxNetPad pad{};
        EXPECT_FALSE(psx_netplay_sim_pad(0, &pad));
        psx_netplay_shutdown();
    }

    // The silence timeout: none while booting or in the first ticks; a
    // prediction-cap freeze waits on a peer that must still be talking.
    PsxNetplayConfig cfg = config();
    std::string err;
    ASSERT_EQ(start(cfg, &err), 0) << err;
    EXPECT_EQ(psx_netplay_running_liveness_timeout_ms(), 0u);
    g_np.session->sim_tick = 48;
    for (const char* tag : {"boot_tip_wait", "boot_dig0_wait"}) {
        netplay_test_set_admit_stall_tag(tag);
        EXPECT_EQ(psx_netplay_running_liveness_timeout_ms(), 0u) << tag;
    }
    for (const char* tag : {"pcap_freeze", "wait_remote"}) {
        netplay_test_set_admit_stall_tag(tag);
        EXPECT_NE(psx_netplay_running_liveness_timeout_ms(), 0u) << tag;
    }
    EXPECT_EQ(psx_netplay_sim_tick(), 48u);
}

// PSX_NET_LIVENESS_MS is read once per process, so each value runs in a
// child of its own.
TEST_F(NetplayStartTest, LivenessTimeoutFromTheEnvironment) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::pair<const char*, uint32_t> cases[] = {{"499", 1500}, {"60000", 60000}, {"", 1500}};
    for (const auto& [value, want] : cases) {
        EXPECT_EXIT(
            {
                setenv("PSX_NET_LIVENESS_MS", value, 1);
                PsxNetplayConfig cfg = config();
                std::string err;
                if (start(cfg, &err) != 0) std::_Exit(2);
                g_np.session->sim_tick = 100;
                std::_Exit(psx_netplay_running_liveness_timeout_ms() == want ? 0 : 1);
            },
            testing::ExitedWithCode(0), "")
            << value;
    }
}

}  // namespace netplay_start_test
