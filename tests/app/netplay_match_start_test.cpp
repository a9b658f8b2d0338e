// The netplay match start: the configuration it completes, and each check's
// line and outcome inside and outside a launcher match.
#include "app/netplay_match_start.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <sstream>

#include "app/disc_roster.h"
#include "app/start_notice.h"
#include "app/startup.h"
#include "app/startup_state.h"
#include "cdrom/disc_requirements.h"
#include "core/guest_kernel.h"
#include "exec/abi/psx_mod_netplay.h"
#include "core/idle_skip.h"
#include "host/frame_pacing.h"
#include "host/host_settings.h"
#include "net/netplay_services.h"
#include "net/lobby/match_caps.h"
#include "net/start_refusal.h"
#include "launcher/lobby.h"
#include "mods/mod_runtime.h"
#include "mods/title_mod_settings.h"
#include "net/netplay_match.h"
#include "support/config_fixtures.h"
#include "app/program_test_helpers.h"

namespace {

using kxtest::has_line;
using kxtest::no_box;

TEST(NetplayMatchConfig, SeatInputPlayerAndPlayerCount) {
    struct Seat {
        const char* device;
        int32_t pad_type;
        int cls;
    };
    for (const Seat& c : {Seat{"guncon", 1, 3}, {"mouse", 3, 1}, {"keyboard", 3, 2}, {"gamepad", 3, 2},
                          {"keyboard", 1, 0}, {"none", 3, 0}})
        EXPECT_EQ(netplay_seat_class(c.device, c.pad_type), c.cls) << c.device << c.pad_type;

    struct Input {
        int input_player, local_slot;
        bool port1, port2;
        int port;
    };
    const Input inputs[] = {
        {2, 0, false, true, 1},  // devices on port 2 only: port 2 is sampled
        {2, 1, true, true, 0},
        {5, 1, false, true, 1},
        {2, 0, false, false, 0},
        {-1, 1, false, true, 1},
        {0, 1, false, true, 0},  // a fixed choice stays
        {1, 0, true, false, 1},
    };
    for (const Input& c : inputs)
        EXPECT_EQ(netplay_input_player(c.input_player, c.local_slot, c.port1, c.port2), c.port)
            << c.input_player << " " << c.local_slot << c.port1 << c.port2;

    struct Count {
        int requested, players;
    };
    for (const Count& c : {Count{1, 2}, {0, 2}, {2, 2}, {3, 2}, {8, 2}})
        EXPECT_EQ(netplay_player_count(c.requested), c.players) << c.requested;
}

TEST(NetplayMatchConfig, CycleScaleTagKeepsOtherPacingApart) {
    const std::string fp(64, '0');
    EXPECT_EQ(netplay_cycle_scale_tag(2, 0), "00000200");
    EXPECT_EQ(netplay_fold_cycle_tag(fp, 2, 0), "00000200" + std::string(56, '0'));
    const std::string mixed = "f0f0f0f0" + std::string(56, 'a');
    EXPECT_EQ(netplay_fold_cycle_tag(mixed, 2, 1).substr(0, 8), "f0f0f2f1");
    EXPECT_EQ(netplay_fold_cycle_tag(mixed, 2, 1).substr(8), std::string(56, 'a'));
    // Two peers with different batch profiles, or scales, never match.
    EXPECT_NE(netplay_fold_cycle_tag(fp, 2, 0), netplay_fold_cycle_tag(fp, 2, 1));
    EXPECT_NE(netplay_fold_cycle_tag(fp, 2, 0), netplay_fold_cycle_tag(fp, 3, 0));
    // A missing or malformed fingerprint is folded into the placeholder, the
    // same on every peer.
    const std::string a = netplay_fold_cycle_tag("", 2, 0), b = netplay_fold_cycle_tag("xyz", 2, 0);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.size(), 64u);
    EXPECT_NE(a, netplay_fold_cycle_tag(fp, 2, 0));
}

class NetplayMatchStartTest : public testing::Test {
public:
    void SetUp() override {
        g_headless = true;
        startup_set_message_box_hook(no_box);
        reset();
    }
    void TearDown() override {
        reset();
        startup_set_message_box_hook(nullptr);
        g_headless = false;
    }
    void reset() {
        psx_start_refusal_reset();
        lobby_test_reset();
        netplay_test_reset_match();
        psx_clear_return_to_lobby();
    }
    // A match ready to start: a disc fingerprint already valid online.
    void configure(bool launcher_match) {
        run.req = LaunchRequest{};
        psx_netplay_config_defaults(&run.req.netplay);
        run.req.netplay.enabled = 1;
        run.req.launcher_match = launcher_match;
        run.user.device[0] = "keyboard";
        run.user.device[1] = "none";
        psx_lobby_set_disc_fp(std::string(64, 'a').c_str());
    }
    int start(std::string* err, const std::string& disc = "") {
        testing::internal::CaptureStderr();
        const int st = netplay_match_start(run, disc);
        *err = testing::internal::GetCapturedStderr();
        return st;
    }
    StartupRun run;
};

TEST_F(NetplayMatchStartTest, ChecksAndTheirOutcomes) {
    const std::string transport =
        "kestrix: netplay transport=lan slot=0 input_player=0 delay=2 force_turn=0 bind=0.0.0.0:7777 peer= session=1";
    struct Case {
        const char* name;
        bool launcher_match;
        std::function<void(NetplayMatchStartTest&)> arrange;
        std::string disc;
        int status;
        const char* line;  // expected on stderr
        const char* refusal;  // null: none
        const char* soft_exit;  // "": none
    };
    const Case cases[] = {
        {"no disc", false, [](NetplayMatchStartTest&) { lobby_test_reset(); }, "", 1,
         "kestrix: netplay refused — no verified disc TOC fingerprint (mount the supported .cue dump)", "netplay_disc",
         ""},
        {"unreadable disc", true, [](NetplayMatchStartTest&) {}, "/nonexistent/game.cue", 1,
         "kestrix: netplay refused — disc mount not valid for online (Disc TOC could not be opened for netplay.)",
         "netplay_disc", ""},
        {"empty bind", true, [](NetplayMatchStartTest& t) { t.run.req.netplay.bind[0] = '\0'; }, "", 1,
         "kestrix: netplay refused — empty bind (bind='' peer='' session=1)", "netplay_address", ""},
        {"seat", false, [](NetplayMatchStartTest& t) { t.run.user.device[0] = "guncon"; }, "", 1,
         "kestrix: netplay refused — Netplay needs a pad or the keyboard: port 1 is set to a GunCon. Change the "
         "controller for that port and start again.",
         "netplay_seat", ""},
        {"seat in a launcher match", true,
         [](NetplayMatchStartTest& t) {
             t.run.user.device[0] = "mouse";
             netplay_test_set_start_result(0);
         },
         "", -1, transport.c_str(), nullptr, "netplay_seat_not_pad"},
        {"start", false, [](NetplayMatchStartTest&) { netplay_test_set_start_result(-2); }, "", 1,
         "kestrix: netplay start failed (-2) — Netplay could not start (code -2). (slot=0 bind=0.0.0.0:7777 peer=)",
         "netplay_start", ""},
        {"start in a launcher match", true, [](NetplayMatchStartTest&) { netplay_test_set_start_result(-1); }, "",
         -1, nullptr, nullptr, "netplay_start_failed"},
        {"started", false, [](NetplayMatchStartTest&) { netplay_test_set_start_result(0); }, "", -1,
         transport.c_str(), nullptr, ""},
    };
    for (const Case& c : cases) {
        reset();
        configure(c.launcher_match);
        c.arrange(*this);
        std::string err;
        EXPECT_EQ(start(&err, c.disc), c.status) << c.name << "\n" << err;
        if (c.line) { EXPECT_TRUE(has_line(err, c.line)) << c.name << "\n" << err; }
        if (c.refusal) {
            ASSERT_NE(psx_start_refusal_kind(), nullptr) << c.name;
            EXPECT_STREQ(psx_start_refusal_kind(), c.refusal) << c.name;
        } else {
            EXPECT_EQ(psx_start_refusal_kind(), nullptr) << c.name;
        }
        EXPECT_EQ(netplay_soft_exit_reason(), c.soft_exit) << c.name;
        EXPECT_EQ(psx_return_to_lobby_requested() != 0, std::strlen(c.soft_exit) > 0) << c.name;
        EXPECT_EQ(run.req.lobby_error.empty(), std::strlen(c.soft_exit) == 0) << c.name;
    }
}

// Peers that negotiate mod content compare the committed plan's fingerprint
// when the match says so or the lobby cannot share a plan.
TEST_F(NetplayMatchStartTest, PlanFingerprintFromTheMods) {
    const std::string preset(64, 'c');
    struct Case {
        bool negotiated;
        int transport;  // 2: a direct LAN match
        bool room_caps;  // the room agreed its caps (and so the plan)
        bool taken;
    };
    const Case cases[] = {
        {false, 2, false, false}, {true, 2, false, true}, {true, 2, true, true},
        {true, 1, false, true},   {true, 1, true, false}, {false, 1, false, false},
    };
    // The session's agreed plan, as the mod runtime keeps it after a commit.
    const std::string plan = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    KestrixV4::mod_runtime_set_session_plan_fp(plan);
    for (const Case& c : cases) {
        reset();
        configure(false);
        netplay_test_set_start_result(0);
        run.title.content_negotiation = c.negotiated;
        run.req.netplay.transport = c.transport;
        std::memcpy(run.req.netplay.plan_fp, preset.c_str(), 65);
        PsxLobbyMatchCaps caps = psx_lobby_default_match_caps();
        caps.valid = c.room_caps ? 1 : 0;
        psx_lobby_set_local_match_caps(&caps);
        std::string err;
        ASSERT_EQ(start(&err), -1) << err;
        EXPECT_EQ(std::string(run.req.netplay.plan_fp), c.taken ? plan : preset)
            << c.negotiated << c.transport << c.room_caps;
    }
    KestrixV4::mod_runtime_set_session_plan_fp("");
}

TEST_F(NetplayMatchStartTest, WithoutNetplayNothingIsChecked) {
    run.req = LaunchRequest{};
    psx_netplay_config_defaults(&run.req.netplay);
    std::string err;
    EXPECT_EQ(start(&err), -1);
    EXPECT_EQ(err, "");
}

TEST_F(NetplayMatchStartTest, AdmissionArmsLockstep) {
    const int32_t vsync = g_host_settings.vsync;
    const int idle = g_idle_skip_enabled;
    netplay_test_set_active(1);
    g_host_settings.vsync = 1;
    g_idle_skip_enabled = 1;
    testing::internal::CaptureStdout();
    netplay_match_admit(false);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(has_line(out, "kestrix: netplay — idle_skip forced off")) << out;
    EXPECT_TRUE(has_line(out, "kestrix: netplay lockstep armed (sim_tick=0, vsync off)")) << out;
    EXPECT_EQ(g_host_settings.vsync, 0);
    EXPECT_EQ(g_idle_skip_enabled, 0);
    // Lockstep paces by the wall clock, never by swaps.
    EXPECT_EQ(g_cadence.netplay_match, 1);
    EXPECT_EQ(present_effective_swap_interval(), 0);
    EXPECT_EQ(psx_present_vsync_owns_cadence(), 0);

    // A return to the lobby requested while waiting: the guest does not start.
    psx_request_return_to_lobby();
    testing::internal::CaptureStdout();
    netplay_match_admit(true);
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("lockstep armed"), std::string::npos) << out;

    // The next boot without a match paces as usual again.
    netplay_test_set_active(0);
    run.req = LaunchRequest{};
    psx_netplay_config_defaults(&run.req.netplay);
    std::string err;
    EXPECT_EQ(start(&err), -1);
    EXPECT_EQ(g_cadence.netplay_match, 0);

    g_host_settings.vsync = vsync;
    g_idle_skip_enabled = idle;
}

}  // namespace

// A link that would not open on a port another socket holds: the probe
// names the port, the record keeps the address masked.
TEST_F(NetplayMatchStartTest, HeldPortFailureIsReportedAndRecorded) {
    const int held = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    ASSERT_GE(held, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::getsockname(held, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const unsigned port = ntohs(addr.sin_port);

    reset();
    configure(false);
    std::snprintf(run.req.netplay.bind, sizeof run.req.netplay.bind, "127.0.0.1:%u", port);
    netplay_test_set_start_result(-3);
    std::string err;
    EXPECT_EQ(start(&err), 1) << err;
    ::close(held);
    const std::string shown = "Netplay could not open UDP port " + std::to_string(port) +
                              " on 127.0.0.1 (system error 98). Another program or the operating system holds that "
                              "port. Choose another port and start again.";
    EXPECT_TRUE(has_line(err, "kestrix: netplay start failed (-3) — " + shown + " [system: " + std::strerror(98) +
                                  "] (slot=0 bind=127.0.0.1:" + std::to_string(port) + " peer=)"))
        << err;
    EXPECT_TRUE(has_line(err, "kestrix: start refused (netplay_start)")) << err;
    ASSERT_NE(psx_start_refusal_kind(), nullptr);
    EXPECT_STREQ(psx_start_refusal_kind(), "netplay_start");
    EXPECT_STREQ(psx_start_refusal_message(),
                 ("Netplay could not open UDP port " + std::to_string(port) +
                  " on (address) (system error 98). Another program or the operating system holds that port. "
                  "Choose another port and start again.")
                     .c_str());
}

// With a title profile, the committed plan asks for the aspect mode of the
// room's agreed aspect, else of the run's display.
TEST_F(NetplayMatchStartTest, CommitAsksForTheAspectMode) {
    PSXModNetplayProfile p{};
    p.id = "title.wide";
    p.version = "1";
    p.aspect_modes = 7;
    ASSERT_EQ(psx_mod_register_netplay_profile(&p), 1);
    struct Case {
        bool room;
        int num, den;
        int mode;
    };
    const Case cases[] = {
        {true, 21, 9, 2}, {true, 42, 18, 2}, {true, 16, 9, 1}, {true, 4, 3, 0}, {true, 0, 9, 0},
        {false, 21, 9, 2}, {false, 16, 9, 1}, {false, 5, 4, 0},
    };
    for (const Case& c : cases) {
        PsxLobbyMatchCaps caps{};
        caps.valid = c.room ? 1 : 0;
        caps.aspect_num = c.num;
        caps.aspect_den = c.den;
        psx_lobby_set_local_match_caps(c.room ? &caps : nullptr);
        g_host_settings.aspect_w = c.room ? 4 : c.num;
        g_host_settings.aspect_h = c.room ? 3 : c.den;
        psx_mod_netplay_set_aspect(0);
        std::string error;
        netplay_commit_mods("", &error);
        EXPECT_EQ(psx_mod_netplay_aspect(), c.mode) << c.num << ":" << c.den << " room " << c.room;
    }
    psx_lobby_set_local_match_caps(nullptr);
    g_host_settings.aspect_w = 4;
    g_host_settings.aspect_h = 3;
    mod_netplay_test_reset_profiles();
}

// A multi-disc title's roster disc brings its own fingerprint.
TEST_F(NetplayMatchStartTest, DiscExpectationTakesTheRosterDiscsFingerprint) {
    const std::vector<std::filesystem::path> saved = KestrixV4::g_disc_roster;
    KestrixV4::g_netplay_disc_expect.required_disc_fp = "title";
    KestrixV4::g_netplay_disc_expect.required_tracks = 3;
    KestrixV4::g_disc_roster = {"/games/t/disc1.cue", "/games/t/disc2.cue", "/games/t/disc3.cue"};
    KestrixV4::g_netplay_disc_fps = {"fp1", "", "fp3"};
    EXPECT_EQ(netplay_expect_for_disc("/games/t/disc1.cue").required_disc_fp, "fp1");
    EXPECT_EQ(netplay_expect_for_disc("/games/t/disc2.cue").required_disc_fp, "title");
    EXPECT_EQ(netplay_expect_for_disc("/games/t/disc3.cue").required_disc_fp, "fp3");
    EXPECT_EQ(netplay_expect_for_disc("/games/t/disc3.cue").required_tracks, 3);
    EXPECT_EQ(netplay_expect_for_disc("/elsewhere/other.cue").required_disc_fp, "title");
    KestrixV4::g_disc_roster = saved;
    KestrixV4::g_netplay_disc_fps.clear();
    KestrixV4::g_netplay_disc_expect = {};
}
