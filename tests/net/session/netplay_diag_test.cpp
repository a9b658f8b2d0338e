// Netplay diagnostics on a session record set up by hand: the architecture
// capture, the link line, the wait tag and the JSON-lines file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "base/host_clock.h"
#include "net/netplay_config.h"
#include "net/netplay_services.h"
#include "net/session/netplay_internal.h"
#include "state/savestate.h"
#include "state/session_services.h"
#include "support/temp_dir.h"

namespace netplay_diag_test {

uint64_t s_now_ns = 0;
uint64_t fake_clock(void*) { return s_now_ns; }

class NetplayDiagTest : public ::testing::Test {
protected:
    void SetUp() override {
        session_ = std::make_unique<rnet_session>();
        session_->link_state = RNET_LINK_RUNNING;
        session_->sim_tick = 5;
        saved_cpu_ = g_np.cpu;
        g_np = PsxNetplayMatch{};
        g_np.session = session_.get();
        g_np.active = 1;
        g_np.seat_count = 2;
        g_np.start_count = 1;
        g_np_side = NetplaySideState{};
    }
    void TearDown() override {
        np_diag_close();
        g_np = PsxNetplayMatch{};
        g_np.cpu = saved_cpu_;
        g_np_side = NetplaySideState{};
    }
    std::unique_ptr<rnet_session> session_;
    CPUState* saved_cpu_ = nullptr;
};

TEST_F(NetplayDiagTest, IntervalFollowsTheRateClampedToOneAndThirty) {
    const struct {
        long hz;
        uint32_t ms;
    } cases[] = {{0, 1000}, {1, 1000}, {2, 500}, {30, 33}, {100, 33}, {-5, 1000}};
    for (const auto& c : cases) EXPECT_EQ(np_diag_interval_ms_for(c.hz), c.ms) << c.hz;
}

TEST_F(NetplayDiagTest, CaptureNamesTheArchitecture) {
    PsxNetplayConfig cfg;
    psx_netplay_config_defaults(&cfg);
    char arch[32];
    int seats = 0, players = 0;
    cfg.seated_players = 0;
    EXPECT_EQ(np_diag_capture(&cfg, 2), 3);
    EXPECT_EQ(psx_netplay_diag_snapshot(arch, sizeof arch, &seats, &players), 1);
    EXPECT_STREQ(arch, "p2p");
    EXPECT_EQ(seats, 2);
    EXPECT_EQ(players, 2);
    cfg.seated_players = 2;
    np_diag_capture(&cfg, 3);
    psx_netplay_diag_snapshot(arch, sizeof arch, &seats, &players);
    EXPECT_STREQ(arch, "host_relay");
    EXPECT_EQ(players, 2);
    g_np.force_input_relay = 1;
    np_diag_capture(&cfg, 3);
    psx_netplay_diag_snapshot(arch, sizeof arch, nullptr, nullptr);
    EXPECT_STREQ(arch, "server_relay");
    g_np.ice_hub = 1;
    np_diag_capture(&cfg, 2);
    psx_netplay_diag_snapshot(arch, 4, nullptr, nullptr);
    EXPECT_STREQ(arch, "ice");
}

TEST_F(NetplayDiagTest, LinkLineAndWaitTag) {
    char line[320];
    psx_netplay_link_diag(line, sizeof line);
    EXPECT_EQ(std::string(line).rfind("ice=idle path=lan local=- remote=- rx=0 recv_drops=0 rx_age_ms=", 0), 0u)
        << line;
    char tag[96];
    uint32_t tick = 0;
    int lead = 1;
    psx_netplay_admit_wait_info(tag, sizeof tag, &tick, &lead);
    EXPECT_EQ(tick, 5u);
    g_np_side.content.on = 1;
    g_np_side.content.expected_mask = 3;
    g_np_side.content.agreed_mask = 1;
    psx_netplay_admit_wait_info(tag, sizeof tag, nullptr, nullptr);
    EXPECT_STREQ(tag, "content_agreement");
    g_np_side.content.mismatch = 1;
    psx_netplay_admit_wait_info(tag, sizeof tag, nullptr, nullptr);
    EXPECT_STREQ(tag, "content_mismatch");
    g_np_side.content.on = 0;
    g_np.active = 0;
    psx_netplay_link_diag(line, sizeof line);
    EXPECT_STREQ(line, "inactive");
    psx_netplay_admit_wait_info(tag, sizeof tag, &tick, &lead);
    EXPECT_STREQ(tag, "inactive");
    EXPECT_EQ(tick, 0u);
    EXPECT_EQ(lead, 0);
    line[0] = 'x';
    psx_netplay_link_diag(line, 0);
    EXPECT_EQ(line[0], 'x');
}

TEST_F(NetplayDiagTest, BarrierWaitTags) {
    const struct {
        uint32_t state;
        uint32_t done, size;
        int acked, load_done, starved;
        const char* tag;
    } cases[] = {
        {kNpBarrierMcUpload, 0, 0, 0, 0, 0, "mc_upload"},
        {kNpBarrierMcUpload, 4, 131076, 0, 0, 0, "mc_upload_4/131076"},
        {kNpBarrierMcProbe, 4, 9, 0, 0, 0, "mc_probe"},
        {kNpBarrierMcXfer, 1, 262148, 0, 0, 0, "mc_xfer_1/262148"},
        {kNpBarrierSaveCoord, 1, 2, 0, 0, 0, "save_coord"},
        {kNpBarrierSaveProbe, 0, 0, 0, 0, 0, "save_probe"},
        {kNpBarrierSaveXfer, 0, 0, 0, 0, 0, "save_xfer"},
        {kNpBarrierLoadProbe, 0, 0, 0, 0, 0, "load_probe"},
        {kNpBarrierLoadXfer, 4096, 65536, 0, 0, 0, "load_xfer_4096/65536"},
        {kNpBarrierLoadXfer, 0, 0, 0, 0, 0, "load_xfer"},
        {kNpBarrierLoadApplying, 0, 0, 0, 0, 0, "load_apply_done+wait_remote"},
        {kNpBarrierLoadReady, 0, 0, 1, 1, 0, "load_ready_admit+wait_remote"},
        {kNpBarrierLoadReady, 0, 0, 0, 1, 0, "load_ready_wait_peer+wait_remote"},
        {kNpBarrierLoadReady, 0, 0, 0, 0, 0, "load_ready+wait_remote"},
        {kNpBarrierNone, 0, 0, 0, 0, 0, ""},
    };
    for (const auto& c : cases) {
        g_np.barrier = PsxNetplayBarrier{};
        g_np.barrier.state = c.state;
        g_np.barrier.load_ready_acked = uint32_t(c.acked);
        g_np.barrier.load_done = uint32_t(c.load_done);
        char tag[96] = "x";
        np_barrier_wait_tag(tag, sizeof tag, "wait_remote", c.done, c.size);
        EXPECT_STREQ(tag, c.tag) << c.state;
    }

    // A load the savestate service has not applied yet, starved or not.
    g_np.barrier = PsxNetplayBarrier{};
    g_np.barrier.state = kNpBarrierLoadApplying;
    savestate_set_title_blocked(0);
    ASSERT_EQ(savestate_request_load_protocol(0), 1);
    char applying[96];
    np_barrier_wait_tag(applying, sizeof applying, "s", 0, 0);
    EXPECT_STREQ(applying, "load_applying+s");
    g_np_starv.latched = 1;
    np_barrier_wait_tag(applying, sizeof applying, "s", 0, 0);
    EXPECT_STREQ(applying, "load_applying+starv_s");
    g_np_starv = NetplayStarvation{};
    savestate_reset();

    // The host waits for the lent card; a guest never shows it.
    g_np.barrier = PsxNetplayBarrier{};
    g_np.barrier.guest_memcard = 1;
    char tag[96];
    np_barrier_wait_tag(tag, sizeof tag, "s", 0, 0);
    EXPECT_STREQ(tag, "mc_guest_wait");
    np_barrier_wait_tag(tag, sizeof tag, "s", 10, 131076);
    EXPECT_STREQ(tag, "mc_guest_recv_10/131076");
    g_np.local_slot = 1;
    np_barrier_wait_tag(tag, sizeof tag, "s", 0, 0);
    EXPECT_STREQ(tag, "");

    // The admission's wait tag carries the barrier's.
    g_np.local_slot = 0;
    g_np.barrier = PsxNetplayBarrier{};
    g_np.barrier.state = kNpBarrierLoadProbe;
    psx_netplay_admit_wait_info(tag, sizeof tag, nullptr, nullptr);
    EXPECT_STREQ(tag, "load_probe");
    g_np.barrier = PsxNetplayBarrier{};
}

TEST_F(NetplayDiagTest, NatClassOfAnIcePath) {
    const struct {
        const char* path;
        const char* nat;
    } cases[] = {{"", "pending"},   {"pending", "pending"}, {"failed", "failed"}, {"relay", "turn"},
                 {"srflx", "stun"}, {"prflx", "stun"},     {"host", "host"},     {"odd", "unknown"}};
    EXPECT_STREQ(np_diag_ice_nat("relay"), "lan");
    g_np.ice = 1;
    for (const auto& c : cases) EXPECT_STREQ(np_diag_ice_nat(c.path), c.nat) << c.path;
}

TEST_F(NetplayDiagTest, FileStartsWithASummaryAndASecondMatchTruncatesIt) {
    setenv("PSX_NET_DIAG", "1", 1);
    setenv("PSX_NET_DIAG_HZ", "2", 1);
    np_diag_test_reset();
    kxtest::TempDir dir;
    const std::filesystem::path old = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    base_host_clock_set_source(fake_clock, nullptr);
    s_now_ns = 1000000000ull;
    std::snprintf(g_np.lobby_id, sizeof g_np.lobby_id, "a\"b\nc");
    std::snprintf(g_np.turn_host, sizeof g_np.turn_host, "turn.example");
    std::snprintf(g_np.turn_user, sizeof g_np.turn_user, "secret-user");
    std::snprintf(g_np.turn_pass, sizeof g_np.turn_pass, "secret-pass");
    testing::internal::CaptureStderr();
    psx_netplay_diag_tick();
    s_now_ns += 100000000ull;  // within the interval: no line
    psx_netplay_diag_tick();
    s_now_ns += 500000000ull;
    psx_netplay_diag_tick();
    const std::string text = kxtest::read_text("saves/netplay/net_diag.jsonl");
    g_np.start_count = 2;
    psx_netplay_diag_tick();
    np_diag_close();
    const std::string second = kxtest::read_text("saves/netplay/net_diag.jsonl");
    const std::string err = testing::internal::GetCapturedStderr();
    base_host_clock_set_source(nullptr, nullptr);
    std::filesystem::current_path(old);
    unsetenv("PSX_NET_DIAG");
    unsetenv("PSX_NET_DIAG_HZ");
    np_diag_test_reset();

    EXPECT_NE(err.find("psx_netplay: diag writing saves/netplay/net_diag.jsonl (PSX_NET_DIAG_HZ interval 500ms)\n"),
              std::string::npos);
    EXPECT_EQ(text.rfind("{\"type\":\"summary\",\"t_ms\":1000,\"match\":\"unknown\",\"lobby_server\":\"\","
                         "\"lobby_id\":\"a\\\"bc\",",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("\"transport\":\"lan\""), std::string::npos);
    EXPECT_EQ(text.find("secret"), std::string::npos);
    size_t lines = 0;
    for (char c : text) lines += c == '\n';
    EXPECT_EQ(lines, 3u);  // summary, two state lines
    EXPECT_NE(text.find("{\"t_ms\":1600,\"slot\":0,\"transport\":\"lan\",\"ice_state\":\"idle\",\"ice_path\":\"lan\""),
              std::string::npos);
    EXPECT_NE(text.find("\"sim_tick\":5,"), std::string::npos);
    EXPECT_NE(text.find("\"desync\":0,"), std::string::npos);
    size_t second_lines = 0;
    for (char c : second) second_lines += c == '\n';
    EXPECT_EQ(second_lines, 2u);
    EXPECT_EQ(second.rfind("{\"type\":\"summary\"", 0), 0u);
}

TEST_F(NetplayDiagTest, ZeroOrEmptySwitchWritesNoFile) {
    kxtest::TempDir dir;
    const std::filesystem::path old = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    for (const char* v : {"0", ""}) {
        setenv("PSX_NET_DIAG", v, 1);
        np_diag_test_reset();
        psx_netplay_diag_tick();
        EXPECT_FALSE(std::filesystem::exists("saves/netplay/net_diag.jsonl")) << "'" << v << "'";
    }
    std::filesystem::current_path(old);
    unsetenv("PSX_NET_DIAG");
    np_diag_test_reset();
}


// The save/load barrier names what the admission waits for; the last two
// states carry the stall name.
TEST_F(NetplayDiagTest, WaitTagFollowsTheSaveLoadBarrier) {
    session_->admit.stall_reason = RNET_STALL_WAIT_REMOTE_INPUT;
    struct Case {
        uint32_t state;
        uint32_t acked, done, guest_card, settled;
        int starved;
        const char* want;
    } const cases[] = {
        {0, 0, 0, 0, 0, 0, "wait_remote_input"},
        {0, 0, 0, 1, 0, 0, "mc_guest_wait"},
        {0, 0, 0, 1, 1, 0, "wait_remote_input"},
        {1, 0, 0, 0, 0, 0, "mc_upload"},
        {2, 0, 0, 0, 0, 0, "mc_probe"},
        {3, 0, 0, 0, 0, 0, "mc_xfer"},
        {4, 0, 0, 0, 0, 0, "save_coord"},
        {5, 0, 0, 0, 0, 0, "save_probe"},
        {6, 0, 0, 0, 0, 0, "save_xfer"},
        {7, 0, 0, 0, 0, 0, "load_probe"},
        {8, 0, 0, 0, 0, 0, "load_xfer"},
        {9, 0, 0, 0, 0, 0, "load_apply_done+wait_remote_input"},
        {10, 1, 1, 0, 0, 0, "load_ready_admit+wait_remote_input"},
        {10, 0, 1, 0, 0, 0, "load_ready_wait_peer+wait_remote_input"},
        {10, 0, 0, 0, 0, 0, "load_ready+wait_remote_input"},
    };
    char tag[96];
    for (const Case& c : cases) {
        g_np.barrier = PsxNetplayBarrier{};
        g_np.barrier.state = c.state;
        g_np.barrier.load_ready_acked = c.acked;
        g_np.barrier.load_done = c.done;
        g_np.barrier.guest_memcard = c.guest_card;
        g_np.barrier.guest_card_settled = c.settled;
        psx_netplay_admit_wait_info(tag, sizeof tag, nullptr, nullptr);
        EXPECT_STREQ(tag, c.want) << c.state;
    }
    // A rollback match at rest takes the scheduler's tag; a content gate
    // still wins over it.
    g_np.barrier = PsxNetplayBarrier{};
    g_np.rollback = 1;
    netplay_test_set_admit_stall_tag("boot_tip_wait");
    psx_netplay_admit_wait_info(tag, sizeof tag, nullptr, nullptr);
    EXPECT_STREQ(tag, "boot_tip_wait");
    netplay_test_set_admit_stall_tag(nullptr);
}

}  // namespace netplay_diag_test
