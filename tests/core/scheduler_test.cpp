#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "core/exceptions.h"
#include "core/interrupts.h"
#include "core/scheduler.h"
#include "core/timers.h"
#include "core/exec_services.h"
#include "exec/abi/psx_abi.h"

namespace {

// A device with its own clock: either one event at a fixed cycle or a
// periodic event. Records every advance.
struct FakeDevice {
    uint64_t time = 0;
    uint64_t one_event = 0;  // 0 = none
    uint64_t period = 0;     // 0 = not periodic
    bool always_due = false;
    std::vector<uint32_t> advances;

    uint32_t query() const {
        if (always_due) return 0;
        if (period) return uint32_t(period - time % period);
        if (one_event > time) return uint32_t(one_event - time);
        return 0xFFFFFFFFu;
    }
};

FakeDevice* g_dev;
uint32_t dev_query() { return g_dev->query(); }
void dev_advance(uint32_t n) {
    g_dev->time += n;
    g_dev->advances.push_back(n);
}

class SchedulerTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_dev = &dev;
        g_event_step_conservative = 0;
        g_ls_replay_active = 0;
        g_psx_guest_time_frozen = 0;
        psx_cycles_reset_for_boot();
        // Timers and interrupts other tests left armed would bring the deadline in.
        interrupts_init();
        timers_init();
        psx_scheduler_set_test_device(dev_query, dev_advance);
    }
    void TearDown() override {
        psx_scheduler_set_test_device(nullptr, nullptr);
        g_event_step_conservative = 0;
        g_ls_replay_active = 0;
        g_psx_guest_time_frozen = 0;
        g_psx_freeze_budget = 0;
        g_psx_freeze_uncharged = 0;
        g_psx_freeze_overrun = 0;
        g_psx_cyc_local_acc = nullptr;
        psx_cycle_sample_period = 0;
        psx_cycle_sample_hook = nullptr;
        psx_cycles_reset_for_boot();
    }
    FakeDevice dev;
};

using Steps = std::vector<uint32_t>;

}  // namespace

TEST_F(SchedulerTest, EventInsideAChargeLandsOnASingleCycleStep) {
    dev.one_event = 50;
    psx_advance_cycles(100);
    EXPECT_EQ(dev.advances, (Steps{49, 1, 50}));
    EXPECT_EQ(psx_devices_time(), 100u);
    EXPECT_EQ(psx_cycle_count, 100u);
}

TEST_F(SchedulerTest, PeriodicEventEveryFiftyCycles) {
    dev.period = 50;
    psx_advance_cycles(100);
    EXPECT_EQ(dev.advances, (Steps{49, 1, 49, 1}));
    EXPECT_EQ(psx_next_service_cycle, 150u);
}

TEST_F(SchedulerTest, WithoutEventsDevicesAreServicedEvery16384Cycles) {
    psx_advance_cycles(1);
    EXPECT_EQ(psx_next_service_cycle, 1u + 16384);
    dev.advances.clear();
    for (int i = 0; i < 16383; ++i) psx_advance_cycles(1);
    EXPECT_TRUE(dev.advances.empty());
    EXPECT_EQ(psx_devices_time(), 1u);
    psx_advance_cycles(1);
    EXPECT_EQ(dev.advances, (Steps{16384}));
    EXPECT_EQ(psx_next_service_cycle, 16385u + 16384);
}

TEST_F(SchedulerTest, AnEventDueNowCountsAsOneCycle) {
    dev.always_due = true;
    psx_advance_cycles(4);
    EXPECT_EQ(dev.advances, (Steps{1, 1, 1, 1}));
    EXPECT_EQ(psx_next_service_cycle, 5u);
}

TEST_F(SchedulerTest, BatchedChargesStillLandExactlyOnEachDeadline) {
    dev.period = 100;
    psx_advance_cycles(1);
    for (int i = 0; i < 249; ++i) psx_cyc_batch_charge(1);
    psx_cyc_batch_flush();
    EXPECT_EQ(psx_cycle_count, 250u);
    EXPECT_EQ(psx_devices_time(), 200u);  // the next service point is 300
    psx_devices_mmio_sync();
    EXPECT_EQ(psx_devices_time(), 250u);
    uint64_t t = 0;
    std::vector<uint64_t> ends;
    for (uint32_t a : dev.advances) ends.push_back(t += a);
    EXPECT_EQ(t, 250u);
    for (uint64_t ev : {99u, 100u, 199u, 200u})
        EXPECT_NE(std::find(ends.begin(), ends.end(), ev), ends.end()) << "no step ends at " << ev;
}

TEST_F(SchedulerTest, CycleCountIncludesPendingBatchAndAccumulator) {
    psx_advance_cycles(1);
    for (int i = 0; i < 10; ++i) psx_cyc_batch_charge(1);
    EXPECT_EQ(psx_cycle_count, 1u);
    EXPECT_EQ(g_psx_cyc_batch, 10u);
    EXPECT_EQ(psx_get_cycle_count(), 11u);
    uint32_t acc = 0;
    g_psx_cyc_local_acc = &acc;
    psx_cyc_batch_charge(3);
    psx_cyc_batch_charge(2);
    EXPECT_EQ(acc, 5u);
    EXPECT_EQ(psx_get_cycle_count(), 16u);
    psx_cyc_batch_flush();
    EXPECT_EQ(acc, 0u);
    EXPECT_EQ(g_psx_cyc_local_acc, &acc);
    EXPECT_EQ(psx_cycle_count, 16u);
    g_psx_cyc_local_acc = nullptr;
}

TEST_F(SchedulerTest, BasicBlockDeferIgnoresTheBatchLimit) {
    psx_advance_cycles(1);
    g_psx_cyc_bb_defer = 1;
    for (int i = 0; i < 500; ++i) psx_cyc_batch_charge(1);
    EXPECT_EQ(g_psx_cyc_batch, 500u);
    EXPECT_EQ(psx_cycle_count, 1u);
    g_psx_cyc_bb_defer = 0;
    psx_cyc_batch_flush();
    EXPECT_EQ(psx_cycle_count, 501u);
}

TEST_F(SchedulerTest, ConservativeSteppingAdvancesOneCycleAtATime) {
    ::setenv("PSX_EVENT_STEP_CONSERVATIVE", "1", 1);
    psx_event_step_conservative_env_init();
    ::unsetenv("PSX_EVENT_STEP_CONSERVATIVE");
    psx_event_step_conservative_env_init();  // never switches it back off
    ASSERT_EQ(g_event_step_conservative, 1);
    psx_advance_cycles(5);
    EXPECT_EQ(dev.advances, (Steps{1, 1, 1, 1, 1}));
    EXPECT_EQ(psx_next_service_cycle, 0u);
    EXPECT_EQ(psx_devices_time(), 5u);
    psx_cyc_batch_charge(1);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    EXPECT_EQ(dev.advances.size(), 6u);
}

TEST_F(SchedulerTest, LockstepReplayOnlyCountsInsideAReplayWindow) {
    psx_advance_cycles(10);
    EXPECT_EQ(psx_cycle_replay_begin(500), 0);  // not replaying
    g_ls_replay_active = 1;
    psx_cyc_batch_reroute();
    psx_advance_cycles(7);
    EXPECT_EQ(psx_cycle_count, 10u);
    ASSERT_EQ(psx_cycle_replay_begin(500), 1);
    EXPECT_EQ(psx_cycle_replay_begin(600), 0);  // already open
    psx_advance_cycles(5);
    EXPECT_EQ(psx_cycle_replay_end(), 505u);
    EXPECT_EQ(psx_cycle_count, 10u);
    EXPECT_EQ(psx_cycle_replay_end(), 10u);
    g_ls_replay_active = 0;
}

TEST_F(SchedulerTest, UnchargedFrozenWindowEndsAtTheFirstServiceOverBudget) {
    psx_advance_cycles(1);
    dev.advances.clear();
    g_psx_guest_time_frozen = 1;
    psx_check_modes_refresh();
    g_psx_freeze_uncharged = 1;
    g_psx_freeze_start_cycle = psx_cycle_count;
    g_psx_freeze_budget = 1000;
    uint64_t ended_at = 0;
    for (int i = 0; i < 400 && !ended_at; ++i) {
        psx_advance_cycles(100);
        if (!g_psx_guest_time_frozen) ended_at = psx_cycle_count;
    }
    ASSERT_NE(ended_at, 0u);
    EXPECT_GT(ended_at - g_psx_freeze_start_cycle, 1000u);
    EXPECT_LE(ended_at - g_psx_freeze_start_cycle, 1000u + 16384);
    EXPECT_EQ(g_psx_freeze_overrun, 1);
    EXPECT_EQ(g_psx_freeze_budget, 0u);
    EXPECT_EQ(psx_next_service_cycle, 0u);
    EXPECT_TRUE(dev.advances.empty());  // devices stood still while frozen
}

namespace {
int g_overruns;
void on_overrun() { ++g_overruns; }
}  // namespace

TEST_F(SchedulerTest, ChargedFrozenWindowCallsTheOverrunCallbackOnce) {
    psx_advance_cycles(1);
    g_overruns = 0;
    g_psx_guest_time_frozen = 1;
    psx_check_modes_refresh();
    g_psx_freeze_start_cycle = psx_cycle_count;
    g_psx_freeze_budget = 10;
    g_psx_freeze_overrun_cb = on_overrun;
    for (int i = 0; i < 100; ++i) psx_advance_cycles(1000);
    EXPECT_EQ(g_overruns, 1);
    EXPECT_EQ(g_psx_freeze_overrun_cb, nullptr);
    EXPECT_EQ(g_psx_guest_time_frozen, 1);
}

TEST_F(SchedulerTest, BatchOverflowChargesTheOldBatchFirst) {
    psx_advance_cycles(1);
    g_psx_cyc_bb_defer = 1;
    psx_cyc_batch_charge(0xFFFFFFF0u);
    g_psx_cyc_bb_defer = 0;
    psx_advance_cycles(0x20);
    EXPECT_EQ(psx_cycle_count, uint64_t(1) + 0xFFFFFFF0u + 0x20u);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
}

TEST_F(SchedulerTest, ScaledChargeKeepsTheFraction) {
    psx_advance_cycles(1);
    g_psx_gcs_recip_q16 = 0x8000;  // half speed
    g_psx_gcs_frac = 0;
    psx_cpu_charge(1);
    EXPECT_EQ(psx_get_cycle_count(), 1u);
    psx_cpu_charge(1);
    EXPECT_EQ(psx_get_cycle_count(), 2u);
    psx_cpu_charge(5);
    EXPECT_EQ(psx_get_cycle_count(), 4u);
    EXPECT_EQ(g_psx_gcs_frac, 0x8000u);
    g_psx_gcs_recip_q16 = 0x10000;
    g_psx_gcs_frac = 0;
}

namespace {
std::vector<std::pair<uint64_t, uint32_t>> g_samples;
void on_sample(uint64_t c, uint32_t k) { g_samples.push_back({c, k}); }
}  // namespace

TEST_F(SchedulerTest, CycleSampleHookShortensTheDeadline) {
    g_samples.clear();
    psx_cycle_sample_period = 1000;
    psx_cycle_sample_hook = on_sample;
    psx_advance_cycles(1);  // arms the first sample at 1001
    EXPECT_EQ(psx_next_service_cycle, 1001u);
    psx_advance_cycles(1000);
    ASSERT_EQ(g_samples.size(), 1u);
    EXPECT_EQ(g_samples[0].first, 1001u);
    EXPECT_EQ(g_samples[0].second, 1u);
    psx_advance_cycles(3500);  // 4501: three periods elapsed
    ASSERT_EQ(g_samples.size(), 2u);
    EXPECT_EQ(g_samples[1].second, 3u);
}

TEST_F(SchedulerTest, ResyncAfterRestoreForcesAServiceAtTheNextCharge) {
    psx_advance_cycles(1);
    for (int i = 0; i < 5; ++i) psx_cyc_batch_charge(1);
    psx_cycle_count = 123456;  // a restored counter
    psx_cycles_resync_after_restore();
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    EXPECT_EQ(psx_devices_time(), 123456u);
    EXPECT_EQ(psx_next_service_cycle, 0u);
    dev.advances.clear();
    psx_advance_cycles(3);
    EXPECT_EQ(dev.advances, (Steps{3}));
    EXPECT_EQ(psx_next_service_cycle, 123459u + 16384);
}

namespace {
void charging_advance(uint32_t n) {
    dev_advance(n);
    psx_cyc_batch_charge(1);  // a device that charges cycles while it is advanced
}
}  // namespace

TEST_F(SchedulerTest, ChargesDuringAServiceGoStraightToTheCounter) {
    psx_advance_cycles(1);
    for (int i = 0; i < 5; ++i) psx_cyc_batch_charge(1);
    ASSERT_EQ(g_psx_cyc_batch, 5u);
    psx_scheduler_set_test_device(dev_query, charging_advance);
    dev.advances.clear();
    psx_cycle_count += 10;  // cycles charged past the batch, as an idle skip would
    psx_devices_service_to_now();
    EXPECT_EQ(g_psx_cyc_batch, 5u);
    EXPECT_EQ(psx_cycle_count, 11u + dev.advances.size());
    EXPECT_EQ(psx_devices_time(), 11u);
    for (int i = 0; i < 3; ++i) psx_cyc_batch_charge(1);  // the open batch carries on afterwards
    EXPECT_EQ(g_psx_cyc_batch, 8u);
}

namespace {
void edge_making_advance(uint32_t n) {
    dev_advance(n);
    interrupts_set_cycles_since_vblank(g_psx_vblank_cycles);
}
}  // namespace

// The interrupt check an advance ends with spares the step's own only while
// nothing ran after it; a device advanced later can make the VBlank due.
TEST_F(SchedulerTest, AnEdgeMadeDueAfterTheAdvancesCheckIsRaisedInTheSameService) {
    interrupts_init();
    psx_scheduler_set_test_device(dev_query, edge_making_advance);
    psx_advance_cycles(100);
    EXPECT_EQ(dev.advances, (Steps{100}));
    EXPECT_EQ(interrupts_vblank_raise_count(), 1u);
    EXPECT_EQ(i_stat & 1u, 1u);
    interrupts_init();
}
