#include <gtest/gtest.h>

#include <cstring>

#include "core/core_services.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "core/timers.h"
#include "exec/abi/cpu_timing.h"
#include "core/render_pass.h"

namespace {

uint64_t g_dev_time;
uint32_t stall_dev_query() { return 0xFFFFFFFFu; }
void stall_dev_advance(uint32_t n) { g_dev_time += n; }

class StallTest : public ::testing::Test {
protected:
    void SetUp() override {
        psx_cycles_reset_for_boot();
        interrupts_init();
        timers_init();
        g_dev_time = 0;
        psx_scheduler_set_test_device(stall_dev_query, stall_dev_advance);
        std::memset(&cpu, 0, sizeof cpu);
        cpu.ld_which = 32;
    }
    void TearDown() override {
        psx_scheduler_set_test_device(nullptr, nullptr);
        g_psx_guest_time_frozen = 0;
        g_psx_freeze_uncharged = 0;
        g_psx_freeze_overrun = 0;
        g_psx_freeze_budget = 0;
        g_psx_freeze_overrun_cb = nullptr;
        g_psx_render_pass_active = 0;
        psx_store_watch_refresh();
        g_psx_gcs_recip_q16 = 0x10000;
        g_psx_gcs_frac = 0;
    }
    CPUState cpu;
};

uint64_t now() { return psx_get_cycle_count(); }

}  // namespace

TEST(StallLatency, MultiplyByOperandMagnitude) {
    const struct {
        int32_t x;
        uint32_t s;
    } signed_cases[] = {{0, 7},          {-1, 7},        {0x7FF, 7},        {0x800, 10},    {-0x800, 7},
                        {-0x801, 10},    {0xFFFFF, 10},  {-0x100000, 10},   {0x100000, 14}, {-0x100001, 14},
                        {INT32_MIN, 14}, {INT32_MAX, 14}};
    for (const auto& c : signed_cases) EXPECT_EQ(psx_mult_latency_s(c.x), c.s) << c.x;
    const struct {
        uint32_t x, u;
    } unsigned_cases[] = {{0, 7}, {0x7FF, 7}, {0x800, 10}, {0xFFFFF, 10}, {0x100000, 14}, {0xFFFFFFFFu, 14}};
    for (const auto& c : unsigned_cases) EXPECT_EQ(psx_mult_latency_u(c.x), c.u) << c.x;
}

TEST(StallLatency, GteCyclesPerCommand) {
    const struct {
        uint32_t cmd, cycles;
    } cases[] = {{0x01, 14}, {0x06, 7},  {0x0C, 5},  {0x10, 7},  {0x11, 7},  {0x12, 7},  {0x13, 18}, {0x14, 12},
                 {0x16, 43}, {0x1B, 16}, {0x1C, 10}, {0x1E, 13}, {0x20, 29}, {0x28, 4},  {0x29, 7},  {0x2A, 16},
                 {0x2D, 4},  {0x2E, 4},  {0x30, 22}, {0x3D, 4},  {0x3E, 4},  {0x3F, 38}, {0x00, 14}, {0x1A, 7},
                 {0x02, 0},  {0x3C, 0},  {0x15, 0},
                 // Only the op field counts.
                 {0x1F80030, 22}, {0x0098012, 7}};
    for (const auto& c : cases) EXPECT_EQ(psx_gte_cmd_latency(c.cmd), c.cycles) << std::hex << c.cmd;
}

TEST_F(StallTest, MfhiWaitsForTheMultiplyDivideUnit) {
    const struct {
        uint32_t latency, elapsed;
        uint64_t stall;
    } cases[] = {
        {10, 9, 0},   // exactly one ahead: covered by the issue
        {10, 6, 4},   // four ahead
        {10, 10, 0},  // done
        {10, 50, 0},
        {37, 0, 37},  // DIV and DIVU
        {7, 1, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.latency << " after " << c.elapsed);
        psx_muldiv_set(&cpu, c.latency);
        const uint64_t ready = cpu.muldiv_ready_cycle;
        EXPECT_EQ(ready, now() + c.latency);
        psx_advance_cycles(c.elapsed);
        const uint64_t t = now();
        psx_muldiv_stall(&cpu);
        EXPECT_EQ(now() - t, c.stall);
        if (c.latency - c.elapsed == 1) {
            EXPECT_EQ(cpu.muldiv_ready_cycle, ready - 1);
        }
    }
}

TEST_F(StallTest, MuldivStallShortensThePendingAbsorbCounter) {
    cpu.read_absorb_which = 4;
    cpu.read_absorb[4] = 6;
    psx_muldiv_set(&cpu, 10);
    psx_advance_cycles(6);  // 4 left
    psx_muldiv_stall(&cpu);
    EXPECT_EQ(cpu.read_absorb[4], 2u);
    psx_muldiv_set(&cpu, 10);
    psx_muldiv_stall(&cpu);
    EXPECT_EQ(cpu.read_absorb[4], 0u);
}

TEST_F(StallTest, MuldivFlushesBatchedCyclesAndScalesItsLatency) {
    psx_devices_didezoute_deadline();
    psx_cyc_batch_charge(3);
    psx_muldiv_set(&cpu, 10);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    EXPECT_EQ(cpu.muldiv_ready_cycle, psx_cycle_count + 10);
    g_psx_gcs_recip_q16 = 0x8000;  // scale 2
    psx_muldiv_set(&cpu, 37);
    EXPECT_EQ(cpu.muldiv_ready_cycle, psx_cycle_count + 18);
    // The stall itself is charged unscaled.
    const uint64_t t = now();
    psx_muldiv_stall(&cpu);
    EXPECT_EQ(now() - t, 18u);
}

TEST_F(StallTest, GteCommandsWaitForThePreviousOne) {
    psx_gte_set(&cpu, 30);
    psx_advance_cycles(20);
    uint64_t t = now();
    psx_gte_set(&cpu, 7);  // 10 cycles of the first remain
    EXPECT_EQ(now() - t, 10u);
    EXPECT_EQ(cpu.gte_ready_cycle, now() + 7);

    // MFC2 while busy: the stall becomes the load's latency.
    psx_advance_cycles(2);
    t = now();
    psx_gte_read(&cpu, 9);
    EXPECT_EQ(now() - t, 5u);
    EXPECT_EQ(cpu.ld_absorb, 5u);
    EXPECT_EQ(cpu.ld_which, 9u);
    t = now();
    psx_gte_read(&cpu, 11);
    EXPECT_EQ(now() - t, 0u);
    EXPECT_EQ(cpu.ld_absorb, 0u);
    EXPECT_EQ(cpu.ld_which, 11u);

    psx_gte_set(&cpu, 43);
    psx_advance_cycles(40);
    t = now();
    psx_gte_stall(&cpu);
    EXPECT_EQ(now() - t, 3u);
    t = now();
    psx_gte_stall(&cpu);
    EXPECT_EQ(now() - t, 0u);
}

namespace {
int g_stall_overruns;
void on_stall_overrun() { ++g_stall_overruns; }
}  // namespace

TEST_F(StallTest, FreezeWindowLeavesGuestTimeAndDevicesUntouched) {
    i_mask = 0x10;
    timers_write(0x1F801104, 0x058);
    timers_write(0x1F801108, 1000);
    psx_advance_cycles(12345);
    psx_cyc_batch_charge(1);
    const uint64_t cycles = now();
    const uint64_t dev = g_dev_time;
    const uint32_t since = interrupts_get_cycles_since_vblank();
    const uint32_t timer0 = timers_read(0x1F801100);
    const uint64_t vblanks = interrupts_vblank_raise_count();

    PsxCycleFreezeState st;
    g_stall_overruns = 0;
    ASSERT_EQ(psx_cycle_freeze_begin(&st, 500000, on_stall_overrun), 1);
    EXPECT_EQ(g_psx_render_pass_active, 1);
    PsxCycleFreezeState other;
    EXPECT_EQ(psx_cycle_freeze_begin(&other, 0, nullptr), 0);  // no nesting
    EXPECT_EQ(psx_cycle_uncharged_begin(&other, 0), 0);
    for (int i = 0; i < 1000000 / 100; ++i) psx_advance_cycles(100);
    for (int i = 0; i < 1000; ++i) psx_cyc_batch_charge(1);
    EXPECT_EQ(g_stall_overruns, 1);  // once, past the budget
    EXPECT_EQ(g_dev_time, dev);
    psx_cycle_freeze_end(&st);

    EXPECT_EQ(g_psx_render_pass_active, 0);
    EXPECT_EQ(g_psx_guest_time_frozen, 0);
    EXPECT_EQ(now(), cycles);
    EXPECT_EQ(g_dev_time, dev);
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), since);
    EXPECT_EQ(timers_read(0x1F801100), timer0);
    EXPECT_EQ(interrupts_vblank_raise_count(), vblanks);
    // Time runs on normally afterwards.
    psx_advance_cycles(1000);
    psx_devices_service_to_now();
    EXPECT_EQ(g_dev_time, dev + 1000 + 1);

    EXPECT_EQ(psx_cycle_freeze_begin(nullptr, 0, nullptr), 0);
    psx_cycle_freeze_end(nullptr);  // only leaves frozen time
    EXPECT_EQ(g_psx_guest_time_frozen, 0);
}

TEST_F(StallTest, UnchargedCallWithinBudgetCostsNoGuestTime) {
    psx_advance_cycles(777);
    const uint64_t cycles = now();
    PsxCycleFreezeState st;
    ASSERT_EQ(psx_cycle_uncharged_begin(&st, 50000), 1);
    EXPECT_EQ(g_psx_render_pass_active, 0);
    for (int i = 0; i < 400; ++i) psx_advance_cycles(100);
    EXPECT_EQ(psx_cycle_uncharged_counted(), 40000u);
    EXPECT_EQ(psx_cycle_uncharged_end(&st), 1);
    EXPECT_EQ(now(), cycles);
    EXPECT_EQ(psx_cycle_uncharged_counted(), 0u);
}

TEST_F(StallTest, UnchargedOverrunKeepsEveryCycleCharged) {
    const uint64_t cycles = now();
    const uint64_t dev = g_dev_time;
    PsxCycleFreezeState st;
    ASSERT_EQ(psx_cycle_uncharged_begin(&st, 50000), 1);
    uint64_t ended_at = 0;
    for (int i = 0; i < 2000; ++i) {
        psx_advance_cycles(100);
        if (!ended_at && !g_psx_guest_time_frozen) ended_at = now() - cycles;
    }
    // Ends at the first service point past the budget.
    EXPECT_GT(ended_at, 50000u);
    EXPECT_LE(ended_at, 50000u + PSX_SERVICE_MAX_SPAN);
    EXPECT_EQ(psx_cycle_uncharged_end(&st), 0);
    EXPECT_EQ(now(), cycles + 200000);
    // The devices catch up over the whole span.
    psx_devices_service_to_now();
    EXPECT_EQ(g_dev_time, dev + 200000);
    EXPECT_EQ(psx_cycle_uncharged_end(nullptr), 0);
}
