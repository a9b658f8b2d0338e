#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/memory.h"
#include "core/scheduler.h"
#include "exec/abi/psx_abi.h"
#include "core/exec_services.h"
#include "support/synthetic_bios.h"

namespace {

// A device whose next event is always far away, so the deadline is whatever
// the test sets.
uint32_t far_event() { return 0xFFFFFFFFu; }

class CycleChargeTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(boot()); }
    // Memory, devices and the clock as at power-on.
    static void boot() {
        static const std::string bios = kx_write_temp_image(kx_synthetic_bios(7), "kx-charge-bios");
        psx_mod_set_main_ram_8mb(0);
        ASSERT_EQ(memory_init(bios.c_str()), 0);
        psx_cycles_reset_for_boot();
        psx_scheduler_set_test_device(far_event, nullptr);
        g_plp_cycle_diag = 1;
        g_plp_svc_calls = 0;
        g_psx_load_delay = 1;
    }
    void TearDown() override {
        g_plp_cycle_diag = 0;
        g_psx_gcs_recip_q16 = 0x10000u;
        g_psx_gcs_frac = 0;
        g_psx_gcs_batch = 0;
        g_ls_replay_active = 0;
        g_ls_mode = 0;
        g_ds_recording = 0;
        psx_store_watch_refresh();
        g_dma_cpu_read_wait = 0;
        g_event_step_conservative = 0;
        g_psx_load_delay = -1;
        psx_scheduler_set_test_device(nullptr, nullptr);
        psx_cycles_reset_for_boot();
    }

    // Counter at `now`, next service point `ahead` cycles later (0: none set).
    static void at(uint64_t now, uint64_t ahead) {
        psx_cycle_count = now;
        psx_devices_service_to_now();
        psx_next_service_cycle = ahead ? now + ahead : 0;
        g_plp_svc_calls = 0;
    }

    static CPUState idle_cpu() {
        CPUState cpu{};
        cpu.ld_which = 32;
        cpu.read_fudge = 32;
        return cpu;
    }
};

struct ChargeStep {
    uint32_t n;
    uint64_t counter;  // psx_cycle_count after the charge
    uint32_t batch;
    uint64_t services;  // device services so far
};

TEST_F(CycleChargeTest, BatchingAgainstTheNextDeadline) {
    struct Case {
        const char* name;
        uint64_t ahead;
        std::vector<ChargeStep> steps;
    } cases[] = {
        {"deadline passed: limit 1", 0, {{2, 1002, 0, 1}, {0, 1002, 0, 1}}},
        {"deadline 10 ahead", 10, {{3, 1000, 3, 0}, {3, 1000, 6, 0}, {3, 1000, 9, 0}, {3, 1012, 0, 1}}},
        {"a charge reaching the limit alone", 10, {{10, 1010, 0, 1}}},
        {"never 64 in a batch", 1000, {{40, 1000, 40, 0}, {23, 1000, 63, 0}, {1, 1064, 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        at(1000, c.ahead);
        for (const ChargeStep& s : c.steps) {
            psx_cyc_charge(s.n);
            EXPECT_EQ(psx_cycle_count, s.counter) << "after " << s.n;
            EXPECT_EQ(g_psx_cyc_batch, s.batch) << "after " << s.n;
            EXPECT_EQ(g_plp_svc_calls, s.services) << "after " << s.n;
        }
        EXPECT_EQ(psx_get_cycle_count(), c.steps.back().counter + c.steps.back().batch);
    }
}

TEST_F(CycleChargeTest, ChargeDuringDeviceServiceOnlyMovesTheCounter) {
    at(1000, 10);
    psx_in_device_service = 1;
    psx_cyc_batch_reroute();
    psx_cyc_charge(50);
    EXPECT_EQ(psx_cycle_count, 1050u);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    EXPECT_EQ(g_psx_cyc_batch_limit, 0u);
    // Also with a batch open under its limit when the flag is set.
    g_psx_cyc_batch = 2;
    g_psx_cyc_batch_limit = 64;
    psx_cyc_batch_reroute();
    psx_cyc_charge(3);
    EXPECT_EQ(psx_cycle_count, 1053u);
    EXPECT_EQ(g_psx_cyc_batch, 2u);
    psx_in_device_service = 0;
    EXPECT_EQ(g_plp_svc_calls, 0u);
}

// The charge's inline path does not test conservative stepping itself:
// switching it on with a batch open must still send the next charge its way.
TEST_F(CycleChargeTest, ConservativeSteppingSwitchedOnUnderAnOpenBatch) {
    at(1000, 1000);
    psx_cyc_charge(5);
    ASSERT_EQ(g_psx_cyc_batch, 5u);
    setenv("PSX_EVENT_STEP_CONSERVATIVE", "1", 1);
    psx_event_step_conservative_env_init();
    unsetenv("PSX_EVENT_STEP_CONSERVATIVE");
    ASSERT_EQ(g_event_step_conservative, 1);
    psx_cyc_charge(3);
    EXPECT_EQ(psx_cycle_count, 1008u);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
}

TEST_F(CycleChargeTest, BatchOverflowFoldsTheBatchFirst) {
    at(1000, 1000);
    psx_cyc_charge(10);
    ASSERT_EQ(g_psx_cyc_batch, 10u);
    psx_cyc_charge(0xFFFFFFFAu);
    EXPECT_EQ(psx_cycle_count, uint64_t(1000) + 10 + 0xFFFFFFFAu);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
}

TEST_F(CycleChargeTest, LocalAccumulatorAndBlockDeferral) {
    at(1000, 1000);
    psx_cyc_charge(5);  // a batch pending before the accumulator is installed
    uint32_t acc = 0;
    g_psx_cyc_local_acc = &acc;
    psx_cyc_charge(7);
    EXPECT_EQ(acc, 7u);
    EXPECT_EQ(psx_get_cycle_count(), 1012u);
    // Reaching 0x10000000 flushes the accumulator (with the batch) and
    // starts it again with the new charge.
    acc = 0x0FFFFFFFu;
    psx_cyc_charge(2);
    EXPECT_EQ(acc, 2u);
    EXPECT_EQ(g_psx_cyc_local_acc, &acc);
    EXPECT_EQ(psx_cycle_count, 1000u + 5u + 0x0FFFFFFFu);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    g_psx_cyc_local_acc = nullptr;

    at(2000, 10);
    g_psx_cyc_bb_defer = 1;
    for (int i = 0; i < 30; ++i) psx_cyc_charge(3);
    EXPECT_EQ(g_psx_cyc_batch, 90u);
    EXPECT_EQ(psx_cycle_count, 2000u);
    g_psx_cyc_bb_defer = 0;
}

TEST_F(CycleChargeTest, ExactPathWhileReplaying) {
    at(1000, 1000);
    g_ls_replay_active = 1;  // outside a replay window the counter stays
    psx_cyc_batch_reroute();
    psx_cyc_charge(5);
    EXPECT_EQ(psx_cycle_count, 1000u);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
}

TEST_F(CycleChargeTest, ScaledChargesCarryTheFraction) {
    struct Case {
        int batch;
        uint64_t ahead;
        std::vector<ChargeStep> steps;
    } cases[] = {
        // Scale 2 without batching: each half cycle is carried.
        {0, 1000, {{1, 1000, 0, 0}, {1, 1001, 0, 0}, {5, 1003, 0, 0}, {1, 1004, 0, 0}}},
        // Scale 2 with batching: scaled charges join the batch.
        {1, 10, {{4, 1000, 2, 0}, {9, 1000, 6, 0}, {1, 1000, 7, 0}, {4, 1000, 9, 0}, {3, 1010, 0, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.batch);
        at(1000, c.ahead);
        g_psx_gcs_recip_q16 = 0x8000u;
        g_psx_gcs_frac = 0;
        g_psx_gcs_batch = c.batch;
        for (const ChargeStep& s : c.steps) {
            psx_cyc_charge(s.n);
            EXPECT_EQ(psx_cycle_count, s.counter) << "after " << s.n;
            EXPECT_EQ(g_psx_cyc_batch, s.batch) << "after " << s.n;
            EXPECT_EQ(g_plp_svc_calls, s.services) << "after " << s.n;
        }
    }
}

struct LoadStep {
    uint32_t rt;
    uint32_t source_mask;
    uint32_t cycles;  // charged by the load
    uint8_t fudge;
};

TEST_F(CycleChargeTest, LoadDelayModelOfMainRamLoads) {
    struct Case {
        const char* name;
        std::vector<LoadStep> loads;
    } cases[] = {
        {"none pending, then another register", {{2, 0, 8, 32}, {3, 0, 6, 2}}},
        {"same register twice retires into slot 0", {{2, 0, 8, 32}, {2, 0, 6, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        at(1000, 10000);
        CPUState cpu = idle_cpu();
        for (const LoadStep& l : c.loads) {
            const uint64_t t0 = psx_get_cycle_count();
            psx_cyc_load_word(&cpu, 0x80001000u, l.rt, l.source_mask);
            EXPECT_EQ(psx_get_cycle_count() - t0, l.cycles);
            EXPECT_EQ(cpu.read_fudge, l.fudge);
            EXPECT_EQ(cpu.ld_which, l.rt);
            EXPECT_EQ(cpu.ld_absorb, 5u);
            EXPECT_EQ(cpu.read_absorb[0], 0);
        }
    }
}

TEST_F(CycleChargeTest, AbsorbedBaseCycleAndSourceDependencies) {
    at(1000, 10000);
    CPUState cpu = idle_cpu();
    cpu.read_absorb[5] = 2;
    cpu.read_absorb_which = 5;
    cpu.read_absorb[7] = 3;
    cpu.read_absorb[9] = 4;
    const uint64_t t0 = psx_get_cycle_count();
    psx_cyc_load_word(&cpu, 0x80001000u, 2, 1u << 7 | 1u);
    EXPECT_EQ(psx_get_cycle_count() - t0, 7u);  // the base cycle was absorbed
    EXPECT_EQ(cpu.read_absorb[5], 0);           // consumed entry cleared
    EXPECT_EQ(cpu.read_absorb[7], 0);           // a source register waits
    EXPECT_EQ(cpu.read_absorb[9], 4);
    EXPECT_EQ(cpu.read_absorb_which, 0);
}

// A load's two charges (base cycle, then access) against the batch: where
// either reaches the limit, a service runs between the steps and sees the
// load state of that moment (the pending load not yet retired during the
// base cycle's service, none pending during the access's).
const CPUState* s_watched_cpu;
int s_seen_ld_which = -1;
void note_ld_which(uint32_t) {
    if (s_watched_cpu) s_seen_ld_which = s_watched_cpu->ld_which;
}

TEST_F(CycleChargeTest, LoadChargesAgainstTheBatch) {
    struct Case {
        const char* name;
        uint64_t ahead;
        uint32_t pre;              // charged before the load
        uint32_t which, absorbed;  // read_absorb_which and its entry
        uint32_t pending;          // ld_which (ld_absorb 4)
        bool local, defer;
        uint64_t moved;  // the counter's advance
        uint32_t batch;
        uint64_t services;
        int seen;         // ld_which during the service, -1 none ran
        uint32_t acc;     // the local accumulator afterwards
        uint8_t retired;  // the pending load's entry afterwards
    } cases[] = {
        {"opens a batch", 10000, 0, 0, 0, 32, false, false, 0, 8, 0, -1, 0, 4},
        {"both fit the open batch", 10000, 10, 0, 0, 5, false, false, 0, 16, 0, -1, 0, 0},
        {"sum one below the limit", 10, 1, 0, 0, 32, false, false, 0, 9, 0, -1, 0, 4},
        {"base cycle at a passed deadline", 1, 0, 0, 0, 5, false, false, 1, 5, 1, 5, 0, 0},
        {"base cycle reaches the limit", 10, 9, 0, 0, 5, false, false, 10, 5, 1, 5, 0, 0},
        {"access reaches the limit", 10, 5, 0, 0, 5, false, false, 11, 0, 1, 32, 0, 0},
        {"absorbed base cycle, access reaches the limit", 10, 6, 7, 1, 5, false, false, 11, 0, 1, 32, 0, 4},
        {"local accumulator", 10000, 0, 0, 0, 32, true, false, 0, 0, 0, -1, 8, 4},
        {"block deferral", 10, 6, 0, 0, 32, false, true, 0, 14, 0, -1, 0, 4},
        {"entry 32 before the first load", 10000, 0, 33, 3, 32, false, false, 0, 7, 0, -1, 0, 0},
    };
    psx_scheduler_set_test_device(far_event, note_ld_which);
    uint64_t now = 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        now += 1000;  // devices only advance forward
        at(now, c.ahead);
        if (c.pre) psx_cyc_charge(c.pre);
        CPUState cpu = idle_cpu();
        cpu.read_absorb_which = uint8_t(c.which);
        cpu.read_absorb[c.which > 32 ? 32 : c.which] = uint8_t(c.absorbed);
        cpu.ld_which = uint8_t(c.pending);
        cpu.ld_absorb = 4;
        uint32_t acc = 0;
        if (c.local) g_psx_cyc_local_acc = &acc;
        g_psx_cyc_bb_defer = c.defer;
        s_watched_cpu = &cpu;
        s_seen_ld_which = -1;
        psx_cyc_load_word(&cpu, 0x80001000u, 2, 0);
        s_watched_cpu = nullptr;
        g_psx_cyc_local_acc = nullptr;
        g_psx_cyc_bb_defer = 0;
        EXPECT_EQ(psx_cycle_count - now, c.moved);
        EXPECT_EQ(g_psx_cyc_batch, c.batch);
        EXPECT_EQ(g_plp_svc_calls, c.services);
        EXPECT_EQ(s_seen_ld_which, c.seen);
        EXPECT_EQ(acc, c.acc);
        EXPECT_EQ(cpu.ld_which, 2);
        EXPECT_EQ(cpu.ld_absorb, 5u);
        EXPECT_EQ(cpu.read_absorb_which, 0);
        EXPECT_EQ(cpu.read_fudge, c.pending);
        EXPECT_EQ(cpu.read_absorb[c.pending], c.retired);
        EXPECT_EQ(cpu.read_absorb[c.which > 32 ? 32 : c.which], 0);
        g_psx_cyc_batch = 0;
        g_psx_cyc_batch_limit = 0;
    }
    psx_scheduler_set_test_device(far_event, nullptr);
}

// The load function's shortcuts against the plain steps (base cycle, then
// access) over the states they distinguish: every outcome the two can
// differ in is compared, including the load state a service sees.
TEST_F(CycleChargeTest, LoadShortcutsMatchTheSteps) {
    struct Outcome {
        uint64_t moved, services;
        uint32_t batch, limit;
        int seen;
        CPUState cpu;
    };
    struct Start {
        uint64_t ahead;
        uint32_t pre, which, absorbed, pending, source_mask;
    };
    // Each run starts from power-on, so both see the devices in one state.
    auto run = [&](const Start& st, bool steps) {
        boot();
        psx_scheduler_set_test_device(far_event, note_ld_which);
        const uint64_t now = 1000;
        at(now, st.ahead);
        if (st.pre) psx_cyc_charge(st.pre);
        CPUState cpu = idle_cpu();
        cpu.read_absorb_which = uint8_t(st.which);
        cpu.read_absorb[st.which > 32 ? 32 : st.which] = uint8_t(st.absorbed);
        cpu.read_absorb[3] = 2;  // a source register still waiting
        cpu.read_absorb[9] = 1;
        cpu.ld_which = uint8_t(st.pending);
        cpu.ld_absorb = 4;
        s_watched_cpu = &cpu;
        s_seen_ld_which = -1;
        if (steps) psx_cyc_load_timing_steps(&cpu, 2, st.source_mask);
        else psx_cyc_load_word(&cpu, 0x80001000u, 2, st.source_mask);
        s_watched_cpu = nullptr;
        Outcome o{psx_cycle_count - now, g_plp_svc_calls, g_psx_cyc_batch, g_psx_cyc_batch_limit, s_seen_ld_which, cpu};
        g_psx_cyc_batch = 0;
        g_psx_cyc_batch_limit = 0;
        return o;
    };
    for (uint64_t ahead : {1, 10, 20, 10000})
        for (uint32_t pre : {0, 3, 9, 13, 14, 58})
            for (uint32_t which : {0, 5, 33})
                for (uint32_t absorbed : {0, 2})
                    for (uint32_t pending : {2, 9, 0, 32})
                        for (uint32_t source_mask : {0u, 1u << 3, 1u << 9 | 1u << 3 | 1u}) {
                            const Start st{ahead, pre, which, absorbed, pending, source_mask};
                            const Outcome a = run(st, false), b = run(st, true);
                            SCOPED_TRACE(::testing::Message() << "ahead " << ahead << " pre " << pre << " which "
                                                              << which << " absorbed " << absorbed << " pending "
                                                              << pending << " sources " << source_mask);
                            EXPECT_EQ(a.moved, b.moved);
                            EXPECT_EQ(a.services, b.services);
                            EXPECT_EQ(a.batch, b.batch);
                            EXPECT_EQ(a.limit, b.limit);
                            EXPECT_EQ(a.seen, b.seen);
                            EXPECT_EQ(std::memcmp(&a.cpu, &b.cpu, sizeof(CPUState)), 0);
                        }
    psx_scheduler_set_test_device(far_event, nullptr);
}

TEST_F(CycleChargeTest, FastLoadsReadMirroredRamLittleEndian) {
    psx_write_word(0x80000000u, 0x11223344u);
    psx_write_word(0x80001FFCu, 0xA5B6C7D8u);
    CPUState cpu = idle_cpu();
    EXPECT_EQ(psx_cyc_load_word(&cpu, 0x80600000u, 2, 0), 0x11223344u);  // 2 MiB mirror
    EXPECT_EQ(psx_cyc_load_word(&cpu, 0x00201FFCu, 2, 0), 0xA5B6C7D8u);
    EXPECT_EQ(psx_cyc_load_half(&cpu, 0xA0001FFEu, 2, 0), 0xA5B6u);    // zero-extended
    EXPECT_EQ(psx_cyc_load_half(&cpu, 0x80000000u, 2, 0), 0x3344u);
}

TEST_F(CycleChargeTest, LoadDelayOffChargesNothing) {
    const char* saved = std::getenv("PSX_LOAD_DELAY");
    const std::string keep = saved ? saved : "";
    setenv("PSX_LOAD_DELAY", "0", 1);
    g_psx_load_delay = -1;
    psx_write_word(0x80000010u, 0xCAFEBABEu);
    at(1000, 10000);
    CPUState cpu = idle_cpu();
    EXPECT_EQ(psx_cyc_load_word(&cpu, 0x80000010u, 2, 0), 0xCAFEBABEu);
    EXPECT_EQ(psx_get_cycle_count(), 1000u);
    EXPECT_EQ(g_psx_load_delay, 0);
    EXPECT_EQ(cpu.ld_which, 32);
    if (saved) setenv("PSX_LOAD_DELAY", keep.c_str(), 1);
    else unsetenv("PSX_LOAD_DELAY");
}

TEST_F(CycleChargeTest, FastPathOnlyForPlainMainRamLoads) {
    struct Case {
        uint32_t address;
        uint32_t dma_wait;
        int ls_mode;
        int ds_recording;
        int fast;
    } cases[] = {
        {0x80001000u, 0, 0, 0, 1}, {0x00600000u, 0, 0, 0, 1}, {0xA07FFFFCu, 0, 0, 0, 1},
        {0x80800000u, 0, 0, 0, 0}, {0x1F800000u, 0, 0, 0, 0}, {0xBFC00000u, 0, 0, 0, 0},
        {0xC0001000u, 0, 0, 0, 0}, {0x80001000u, 2, 0, 0, 0}, {0x80001000u, 0, 1, 0, 0},
        {0x80001000u, 0, 2, 0, 0}, {0x80001000u, 0, 0, 1, 0},
    };
    for (const Case& c : cases) {
        g_dma_cpu_read_wait = c.dma_wait;
        g_ls_mode = c.ls_mode;
        g_ds_recording = c.ds_recording;
        psx_store_watch_refresh();
        EXPECT_EQ(psx_cyc_load_fast_ok(c.address), c.fast) << std::hex << c.address << " " << c.dma_wait << " "
                                                            << c.ls_mode << " " << c.ds_recording;
    }
}

TEST_F(CycleChargeTest, OtherLoadsGoThroughTheBus) {
    psx_write_word(0x1F800000u, 0x0BADF00Du);
    psx_write_word(0x80000100u, 0x12345678u);
    at(1000, 10000);
    CPUState cpu = idle_cpu();
    EXPECT_EQ(psx_cyc_load_word(&cpu, 0x1F800000u, 4, 0), 0x0BADF00Du);
    EXPECT_EQ(psx_get_cycle_count(), 1001u);  // scratchpad: the base cycle only
    EXPECT_EQ(cpu.ld_absorb, 0u);
    EXPECT_EQ(cpu.ld_which, 4);
    const uint8_t* rom = memory_get_bios_ptr();
    EXPECT_EQ(psx_cyc_load_half(&cpu, 0xBFC00002u, 4, 0), uint32_t(rom[2] | rom[3] << 8));
    // While the lockstep verifier replays, reads come from its log (the
    // least verifier answers 0), never from RAM.
    g_ls_mode = 2;
    psx_store_watch_refresh();
    EXPECT_EQ(psx_cyc_load_word(&cpu, 0x80000100u, 2, 0), 0u);
    g_ls_mode = 0;
    psx_store_watch_refresh();
    EXPECT_EQ(psx_cyc_load_word(&cpu, 0x80000100u, 2, 0), 0x12345678u);
}

}  // namespace
