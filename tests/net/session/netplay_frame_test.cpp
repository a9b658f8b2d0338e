// The end of a netplay frame and the catch-up budget, on a session record
// set up by hand.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "core/interrupts.h"
#include "core/scheduler.h"
#include "core/timers.h"
#include "devices/sio.h"
#include "net/netplay_services.h"
#include "net/session/netplay_internal.h"

namespace netplay_frame_test {

class NetplayFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("PSX_NET_CATCHUP_CAP");
        sio_init();
        session_ = std::make_unique<rnet_session>();
        session_->link_state = RNET_LINK_RUNNING;
        session_->sim_tick = 70;
        session_->committed_delay = 2;
        session_->config.input_delay = 2;
        saved_cpu_ = g_np.cpu;
        g_np = PsxNetplayMatch{};
        g_np.session = session_.get();
        g_np.active = 1;
        g_np.seat_count = 2;
        g_np_side = NetplaySideState{};
        for (int& p : g_np_side.port_map) p = -1;
        g_np_starv = NetplayStarvation{};
    }
    void TearDown() override {
        unsetenv("PSX_NET_CATCHUP_CAP");
        unsetenv("PSX_RB_DET_SELFTEST");
        np_frame_test_reset();
        g_np = PsxNetplayMatch{};
        g_np.cpu = saved_cpu_;
        g_np_side = NetplaySideState{};
        g_np_starv = NetplayStarvation{};
    }
    std::unique_ptr<rnet_session> session_;
    CPUState* saved_cpu_ = nullptr;
};

TEST_F(NetplayFrameTest, OnlyAnAdmittedTickFinishes) {
    g_np.stage_latch = 1;
    psx_netplay_finish_frame();
    EXPECT_EQ(session_->sim_tick, 70u);
    EXPECT_EQ(g_np.finished_frames, 0u);
    EXPECT_EQ(g_np.stage_latch, 1);
    g_np.admitted = 1;
    psx_netplay_finish_frame();
    EXPECT_EQ(session_->sim_tick, 71u);
    EXPECT_EQ(g_np.finished_frames, 1u);
    EXPECT_EQ(g_np.admitted, 0);
    EXPECT_EQ(g_np.stage_latch, 0);
    g_np.active = 0;
    g_np.admitted = 1;
    psx_netplay_finish_frame();
    EXPECT_EQ(session_->sim_tick, 71u);
}

TEST_F(NetplayFrameTest, CapComesOnlyFromAWholeNumberUpTo64) {
    struct Case {
        const char* value;
        int want;
    } const cases[] = {{nullptr, -1}, {"", -1}, {"8", 8}, {"0", 0}, {"64", 64}, {"65", -1},
                       {"8x", -1},    {"-1", -1}, {" 8", -1}, {"0008", 8}, {"99999999999", -1}};
    for (const Case& c : cases) {
        if (c.value)
            setenv("PSX_NET_CATCHUP_CAP", c.value, 1);
        else
            unsetenv("PSX_NET_CATCHUP_CAP");
        EXPECT_EQ(np_catchup_cap(), c.want) << (c.value ? c.value : "unset");
    }
}

TEST_F(NetplayFrameTest, BudgetIsTheBurstOrTheLeadOverDelayLimitedToTheCap) {
    struct Case {
        int cap, burst, lead, delay, want;
    } const cases[] = {
        {-1, 5, 12, 2, 0}, {8, 0, 12, 2, 8}, {3, 5, 0, 2, 3}, {8, 0, 1, 2, 0},
        {0, 5, 12, 2, 0},  {64, 0, 40, 2, 38}, {8, 2, 5, 2, 3}, {8, 0, -9, 2, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(np_catchup_budget_for(c.cap, c.burst, c.lead, c.delay), c.want)
            << c.cap << " " << c.burst << " " << c.lead << " " << c.delay;
}

TEST_F(NetplayFrameTest, RecoveryBurstCountsDownPerConsumedFrame) {
    setenv("PSX_NET_CATCHUP_CAP", "3", 1);
    g_np_starv.recovery_burst = 5;
    const int want[] = {3, 3, 3, 2, 1, 0, 0};
    for (int w : want) {
        ASSERT_LE(psx_netplay_remote_lead(), 2);
        EXPECT_EQ(psx_netplay_catchup_budget(), w);
        psx_netplay_catchup_consume_frame();
    }
    EXPECT_EQ(g_np_starv.recovery_burst, 0);
    g_np.active = 0;
    g_np_starv.recovery_burst = 5;
    EXPECT_EQ(psx_netplay_catchup_budget(), 0);
}

TEST_F(NetplayFrameTest, SnapshotLoadKeepsALocallyHeldButtonHeld) {
    g_np.local_slot = 0;
    sio_set_pad_state_slot(0, 0xFFFF);
    g_np.staged_pad = PsxNetPad{0xFFF7, 0x80, 0x80, 0x80, 0x80, 1, 1};
    g_np.staged_pad_valid = 1;
    psx_netplay_on_rb_snap_loaded();
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFF7);
    // A spectator's port is left alone.
    g_np.local_slot = 2;
    g_np.spectator = 1;
    sio_set_pad_state_slot(0, 0xFFFF);
    psx_netplay_on_rb_snap_loaded();
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF);
}

uint64_t s_device_cycles = 0;
void count_device_cycles(uint32_t n) { s_device_cycles += n; }

// The frame a load is applied in may lose its admission to a pump before its
// end or keep it until the pump after: which one is a matter of timing on
// each peer. Either way the frame ends with the devices at the counter, or
// the peers would start the load's first tick from different machines.
TEST_F(NetplayFrameTest, AFrameEndsWithTheDevicesAtTheCounterWhetherOrNotItIsStillAdmitted) {
    const struct {
        uint32_t barrier;
        int32_t admitted;
        uint32_t want_tick;
        const char* name;
    } rows[] = {{kNpBarrierLoadApplying, 1, 71, "load applied, noticed after the end"},
                {kNpBarrierLoadReady, 0, 70, "load applied and noticed before the end"},
                {kNpBarrierLoadApplying, 0, 70, "load queued during the frame"},
                {kNpBarrierNone, 0, 70, "card file taken during the frame"}};
    interrupts_init();
    timers_init();
    psx_scheduler_set_test_device(nullptr, count_device_cycles);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        psx_cycles_reset_for_boot();
        s_device_cycles = 0;
        session_->sim_tick = 70;
        g_np.barrier.state = row.barrier;
        g_np.admitted = row.admitted;
        psx_cycle_count = 1000;  // charged by the frame, not yet serviced
        psx_netplay_finish_frame();
        EXPECT_EQ(psx_devices_time(), 1000u);
        EXPECT_EQ(s_device_cycles, 1000u);
        EXPECT_EQ(session_->sim_tick, row.want_tick);
        EXPECT_EQ(g_np.admitted, 0);
    }
    psx_scheduler_set_test_device(nullptr, nullptr);
    psx_cycles_reset_for_boot();
}

// A rollback match that is not resimulating finishes an admitted tick as a
// lockstep one does: the session advances and the frame counts.
TEST_F(NetplayFrameTest, RollbackModeAdvancesAnAdmittedTick) {
    g_np.rollback = 1;
    psx_netplay_finish_frame();
    EXPECT_EQ(session_->sim_tick, 70u);
    g_np.admitted = 1;
    g_np.stage_latch = 1;
    psx_netplay_finish_frame();
    EXPECT_EQ(session_->sim_tick, 71u);
    EXPECT_EQ(g_np.finished_frames, 1u);
    EXPECT_EQ(g_np.stage_latch, 0);
}

// The determinism self-test: with PSX_RB_DET_SELFTEST at N the host rewinds
// 16 ticks every N ticks from tick 64; a guest never does. The switch is read
// once: the variable is dropped after the first frame and still counts.
TEST_F(NetplayFrameTest, DeterminismSelfTestRewindsEveryNTicksOnTheHost) {
    struct Case {
        const char* value;
        int32_t slot;
        std::string want;  // the rewound ticks, in order
    } const cases[] = {
        {"10", 0, "48 58 68 78 "}, {"25", 0, "48 73 "}, {"5", 0, "48 53 58 63 68 73 78 83 "}, {"10", 1, ""},
        {nullptr, 0, ""},         {"", 0, ""},         {"0", 0, ""}, {"-3", 0, ""},
        // A period past 32 bits: once.
        {"4294967296", 0, "48 "},
    };
    for (const Case& c : cases) {
        np_frame_test_reset();
        if (c.value)
            setenv("PSX_RB_DET_SELFTEST", c.value, 1);
        else
            unsetenv("PSX_RB_DET_SELFTEST");
        g_np.rollback = 1;
        g_np.local_slot = c.slot;
        session_->sim_tick = 60;
        testing::internal::CaptureStderr();
        for (int i = 0; i < 40; ++i) {
            g_np.admitted = 1;
            psx_netplay_finish_frame();
            unsetenv("PSX_RB_DET_SELFTEST");
        }
        const std::string err = testing::internal::GetCapturedStderr();
        std::string got;
        const std::string line = "kestrix: rb det-selftest rewind mismatch=";
        for (size_t at = err.find(line); at != std::string::npos; at = err.find(line, at + 1))
            got += std::to_string(std::strtoul(err.c_str() + at + line.size(), nullptr, 10)) + " ";
        EXPECT_EQ(got, c.want) << (c.value ? c.value : "unset") << " slot " << c.slot;
        EXPECT_EQ(session_->sim_tick, 100u);
    }
}

}  // namespace netplay_frame_test
