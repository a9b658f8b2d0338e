#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "bus_fixture.h"
#include "core/interrupts.h"
#include "core/timers.h"
#include "exec/abi/cpu_timing.h"

namespace {

// Restores an environment variable on scope exit.
struct EnvVar {
    const char* name;
    std::string old;
    bool had;
    EnvVar(const char* n, const char* v) : name(n) {
        const char* o = std::getenv(n);
        had = o != nullptr;
        if (had) old = o;
        if (v) ::setenv(n, v, 1);
        else ::unsetenv(n);
        psx_load_timing_env_reset();
    }
    ~EnvVar() {
        if (had) ::setenv(name, old.c_str(), 1);
        else ::unsetenv(name);
        psx_load_timing_env_reset();
    }
};

class LoadTimingTest : public BusTest {
protected:
    void SetUp() override {
        BusTest::SetUp();
        interrupts_init();
        timers_init();
        psx_load_timing_env_reset();
        g_psx_load_delay = 1;
        g_psx_mmio_wait = 1;
        g_psx_poll_proof = 0;
        fresh_cpu();
        std::memset(memory_get_ram_ptr(), 0, 0x10000);
    }
    void TearDown() override {
        psx_load_timing_env_reset();
        BusTest::TearDown();
    }
    void fresh_cpu() {
        std::memset(&cpu, 0, sizeof cpu);
        cpu.ld_which = 32;  // no load pending
    }
    // Guest cycles a call charged.
    template <class F>
    uint64_t charged(F f) {
        const uint64_t before = psx_get_cycle_count();
        f();
        return psx_get_cycle_count() - before;
    }
    CPUState cpu;
};

}  // namespace

TEST_F(LoadTimingTest, BackToBackRamLoadsRetireTheDelaySlot) {
    // First: base 1 + wait 3 + 2 + 2 with no load pending; the second
    // load retires the first one's slot and pays no extra 2.
    EXPECT_EQ(charged([&] { psx_cyc_load_word_slow(&cpu, 0x80001000, 8, 0); }), 8u);
    EXPECT_EQ(cpu.ld_which, 8u);
    EXPECT_EQ(cpu.ld_absorb, 5u);
    EXPECT_EQ(charged([&] { psx_cyc_load_word_slow(&cpu, 0x80001004, 9, 0); }), 6u);
    EXPECT_EQ(cpu.read_fudge, 8u);
    // A load to the register of the pending load discards its latency.
    EXPECT_EQ(charged([&] { psx_cyc_load_word_slow(&cpu, 0x80001008, 9, 0); }), 6u);
    EXPECT_EQ(cpu.read_fudge, 0u);
}

TEST_F(LoadTimingTest, BaseCyclesOverlapAnEarlierLoadsLatency) {
    cpu.read_absorb_which = 5;
    cpu.read_absorb[5] = 2;
    EXPECT_EQ(charged([&] { psx_cyc_base(&cpu); }), 0u);
    EXPECT_EQ(cpu.read_absorb[5], 1u);
    EXPECT_EQ(charged([&] { psx_cyc_base(&cpu); }), 0u);
    EXPECT_EQ(charged([&] { psx_cyc_base(&cpu); }), 1u);
    cpu.read_absorb[5] = 3;
    // The next load's base cycle is absorbed; its wait-state step clears the rest.
    EXPECT_EQ(charged([&] { psx_cyc_load_word_slow(&cpu, 0x80000000, 4, 0); }), 7u);
    EXPECT_EQ(cpu.read_absorb[5], 0u);
    EXPECT_EQ(cpu.read_absorb_which, 0u);
}

TEST_F(LoadTimingTest, SourceRegistersWaitForTheirLoads) {
    cpu.read_absorb[3] = 4;
    cpu.read_absorb[7] = 4;
    cpu.read_absorb[0] = 4;
    psx_cyc_load_word_slow(&cpu, 0x80000000, 2, (1u << 3) | 1u);
    EXPECT_EQ(cpu.read_absorb[3], 0u);
    EXPECT_EQ(cpu.read_absorb[7], 4u);
}

TEST_F(LoadTimingTest, WaitStatesByRegion) {
    const struct {
        uint32_t addr;
        int width;
        uint32_t wait;
    } cases[] = {
        {0x80001000, 4, 3},  {0xA0001000, 2, 3},  {0x00001001, 1, 3},  {0xBFC00000, 4, 0},  {0x1F000000, 4, 0},
        {0x1F801C00, 4, 36}, {0x1F801DAA, 2, 16}, {0x1F801800, 1, 6},  {0x1F801802, 2, 12}, {0x1F801810, 4, 1},
        {0x1F801824, 4, 1},  {0x1F801070, 4, 1},  {0x1F801044, 2, 1},  {0x1F8010F0, 4, 1},  {0x1F801010, 4, 1},
        {0x1F801104, 4, 1},  {0x1F801060, 4, 0},  {0x1F802000, 1, 0},
        // The edges of the decode: each region's last word and the one after it.
        {0x1F801020, 4, 1},  {0x1F801024, 4, 0},  {0x1F80107C, 4, 0},  {0x1F801814, 4, 1},  {0x1F801818, 4, 0},
        {0x1F80113C, 4, 1},  {0x1F801140, 4, 0},  {0x1F80180F, 1, 6},  {0x1F801FFE, 2, 16}, {0x1F801BFC, 4, 0},
    };
    for (const auto& c : cases) {
        fresh_cpu();
        const uint64_t n = charged([&] {
            if (c.width == 4) psx_cyc_load_word_slow(&cpu, c.addr, 2, 0);
            else if (c.width == 2) psx_cyc_load_half_slow(&cpu, c.addr, 2, 0);
            else psx_cyc_load_byte(&cpu, c.addr, 2, 0);
        });
        EXPECT_EQ(n, 1u + c.wait + 2 + 2) << std::hex << c.addr;
        EXPECT_EQ(cpu.ld_absorb, c.wait + 2) << std::hex << c.addr;
    }
    // Device waits switched off: only the base parts remain.
    g_psx_mmio_wait = 0;
    fresh_cpu();
    EXPECT_EQ(charged([&] { psx_cyc_load_word_slow(&cpu, 0x1F801C00, 2, 0); }), 5u);
    fresh_cpu();
    EXPECT_EQ(charged([&] { psx_cyc_load_word_slow(&cpu, 0x80000000, 2, 0); }), 8u);
}

TEST_F(LoadTimingTest, DeviceIsReadBeforeTheLoadsLastCycles) {
    // Root counter 0 counts every cycle, so its value shows when it was read.
    timers_write(0x1F801104, 0);
    psx_advance_cycles(10);
    const uint64_t start = psx_get_cycle_count();
    uint32_t v = 0;
    EXPECT_EQ(charged([&] { v = psx_cyc_load_word_slow(&cpu, 0x1F801100, 2, 0); }), 6u);
    EXPECT_EQ(v, uint32_t(start + 4));  // base 1 + wait 1 + fudge 2; the last 2 after the read
}

TEST_F(LoadTimingTest, ScratchpadLoadsPayOnlyTheBaseCycle) {
    psx_write_word(0x1F800010, 0xCAFEF00D);
    uint32_t v = 0;
    EXPECT_EQ(charged([&] { v = psx_cyc_load_word_slow(&cpu, 0x1F800010, 6, 0); }), 1u);
    EXPECT_EQ(v, 0xCAFEF00Du);
    EXPECT_EQ(cpu.ld_absorb, 0u);
    EXPECT_EQ(cpu.ld_which, 6u);
}

TEST_F(LoadTimingTest, ValuesAreZeroExtended) {
    psx_write_word(0x00002000, 0x89ABCDEF);
    EXPECT_EQ(psx_cyc_load_word_slow(&cpu, 0x80002000, 1, 0), 0x89ABCDEFu);
    EXPECT_EQ(psx_cyc_load_half_slow(&cpu, 0x80002002, 1, 0), 0x89ABu);
    EXPECT_EQ(psx_cyc_load_byte(&cpu, 0xA0002001, 1, 0), 0xCDu);
    EXPECT_EQ(psx_cyc_load_byte(&cpu, 0x1F800000 + 0x3FF, 1, 0), psx_read_byte(0x1F8003FF));
    EXPECT_EQ(psx_cyc_lwc2_read(&cpu, 0x00002000), 0x89ABCDEFu);
    // The byte fast path sees the RAM mirror like the bus does.
    EXPECT_EQ(psx_cyc_load_byte(&cpu, 0x80202000, 1, 0), psx_read_byte(0x80202000));
}

TEST_F(LoadTimingTest, LoadDelaySwitchedOffChargesNothing) {
    psx_write_word(0x00003000, 0x12345678);
    g_psx_load_delay = 0;
    uint32_t v = 0;
    EXPECT_EQ(charged([&] { v = psx_cyc_load_word_slow(&cpu, 0x80003000, 2, 0); }), 0u);
    EXPECT_EQ(v, 0x12345678u);
    EXPECT_EQ(charged([&] { v = psx_cyc_load_word_timing_only(&cpu, 0x80003000, 2, 0); }), 0u);
    EXPECT_EQ(v, 0u);
    // GTE data loads keep their timing: cost 1 + wait 3 (they retire no slot).
    EXPECT_EQ(charged([&] { v = psx_cyc_lwc2_read(&cpu, 0x80003000); }), 4u);
    EXPECT_EQ(v, 0x12345678u);
    EXPECT_EQ(cpu.ld_which, 32u);
}

TEST_F(LoadTimingTest, TimingOnlyChargesLikeAWordLoadBeforeTheAccess) {
    EXPECT_EQ(charged([&] { EXPECT_EQ(psx_cyc_load_word_timing_only(&cpu, 0x1F801814, 2, 0), 0u); }), 6u);
    fresh_cpu();
    EXPECT_EQ(charged([&] { psx_cyc_load_word_timing_only(&cpu, 0x80000000, 2, 0); }), 8u);
}

TEST_F(LoadTimingTest, PollProofAddsToRamLoadsOnly) {
    g_psx_poll_proof = 10;
    EXPECT_EQ(charged([&] { psx_cyc_load_word_slow(&cpu, 0x80000000, 2, 0); }), 18u);
    fresh_cpu();
    EXPECT_EQ(charged([&] { psx_cyc_load_word_slow(&cpu, 0x1F800000, 2, 0); }), 1u);
    fresh_cpu();
    EXPECT_EQ(charged([&] { psx_cyc_load_word_slow(&cpu, 0x1F801070, 2, 0); }), 6u);
}

TEST_F(LoadTimingTest, SwitchesFromTheEnvironment) {
    const struct {
        const char* name;
        const char* value;
        int (*get)();
        int want;
    } cases[] = {
        {"PSX_LOAD_DELAY", nullptr, [] { return psx_load_delay_enabled(); }, 1},
        {"PSX_LOAD_DELAY", "0", [] { return psx_load_delay_enabled(); }, 0},
        {"PSX_LOAD_DELAY", "0no", [] { return psx_load_delay_enabled(); }, 0},
        {"PSX_LOAD_DELAY", "1", [] { return psx_load_delay_enabled(); }, 1},
        {"PSX_LOAD_DELAY", "", [] { return psx_load_delay_enabled(); }, 1},
    };
    for (const auto& c : cases) {
        EnvVar e(c.name, c.value);
        EXPECT_EQ(c.get(), c.want) << c.name << "=" << (c.value ? c.value : "(unset)");
    }
    const struct {
        const char* value;
        uint64_t ram_load;
    } poll[] = {{nullptr, 8}, {"", 8}, {"10", 18}, {"x", 8}, {"-4", 8}, {"3", 11}};
    for (const auto& c : poll) {
        EnvVar e("PSX_POLL_PROOF", c.value);
        EnvVar d("PSX_LOAD_DELAY", nullptr);
        EnvVar w("PSX_MMIO_WAIT", nullptr);
        fresh_cpu();
        EXPECT_EQ(charged([&] { psx_cyc_load_word_slow(&cpu, 0x80000000, 2, 0); }), c.ram_load)
            << (c.value ? c.value : "(unset)");
    }
    {
        EnvVar w("PSX_MMIO_WAIT", "0");
        EnvVar d("PSX_LOAD_DELAY", nullptr);
        EnvVar p("PSX_POLL_PROOF", nullptr);
        fresh_cpu();
        EXPECT_EQ(charged([&] { psx_cyc_load_word_slow(&cpu, 0x1F801C00, 2, 0); }), 5u);
    }
}

TEST_F(LoadTimingTest, ChargesFollowTheGuestCycleScale) {
    // Scale 2: the base cycle and the 7 after it become 0.5 + 3.5 cycles.
    g_psx_gcs_recip_q16 = 0x8000;
    g_psx_gcs_frac = 0;
    const uint64_t n = charged([&] { psx_cyc_load_word_slow(&cpu, 0x80000000, 2, 0); });
    g_psx_gcs_recip_q16 = 0x10000;
    g_psx_gcs_frac = 0;
    EXPECT_EQ(n, 4u);
}
