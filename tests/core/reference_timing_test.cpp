#include <gtest/gtest.h>

#include <cstdlib>

#include "core/interrupts.h"
#include "core/timers.h"
#include "core/reference_timing.h"
#include "exec/abi/cpu_state.h"

namespace {

constexpr uint64_t kNone = ~uint64_t(0);

// Guest cycles for G GPU clocks from a zero fraction.
uint64_t cycles_for(uint64_t g) { return (g * 65536 + 103895) / 103896; }

// GPU clocks from the initial record to the first VBlank rise (end of line
// 255): line 0 has a 3,212-clock body, then bodies alternate 3,212 / 3,213,
// each with a 200-clock tail.
uint64_t first_rise_clocks() {
    uint64_t g = 3212 + 200;
    for (uint32_t line = 1; line < 256; ++line) g += 3413 - (line & 1);
    return g;
}

struct ReferenceTiming : ::testing::Test {
    void SetUp() override {
        psx_reference_timing_reset();
        psx_cycle_count = 0;
        i_stat = 0;
    }
    void TearDown() override {
        psx_reference_timing_reset();
        psx_cycle_count = 0;
        i_stat = 0;
    }
    // Advances the raster clock and the guest clock together.
    static void advance(uint64_t n) {
        while (n) {
            const uint32_t step = n > 100000 ? 100000u : uint32_t(n);
            interrupts_raster_advance(step);
            psx_cycle_count += step;
            n -= step;
        }
    }
    static void raster_on(int timers = 0) {
        psx_reference_timing_test_switches(1, 1, timers);
        interrupts_raster_recompute_deadline();
    }
};

TEST_F(ReferenceTiming, FirstVBlankRiseAtLine256OfTheFirstField) {
    raster_on();
    const uint64_t first = cycles_for(first_rise_clocks());
    EXPECT_EQ(interrupts_raster_deadline(), first);
    advance(first - 1);
    EXPECT_EQ(*interrupts_raster_undelivered(), 0u);
    EXPECT_EQ(interrupts_raster_cycles_to_vblank(), 1u);
    advance(1);
    EXPECT_EQ(*interrupts_raster_undelivered(), 1u);
    EXPECT_EQ(interrupts_raster_cycles_to_vblank(), 0u);
    const PsxRasterRecord& r = *interrupts_raster_record();
    EXPECT_EQ(r.line, 256u);
    EXPECT_EQ(r.in_vblank, 1u);
    EXPECT_EQ(r.last_rise_cycle, first);
    uint32_t since = 99;
    ASSERT_EQ(interrupts_raster_take_vblank(&since), 1);
    EXPECT_EQ(since, 0u);
    EXPECT_EQ(interrupts_raster_take_vblank(&since), 0);
    // The next rise is one field later: 263 lines of 3,413 / 3,412 clocks.
    const uint64_t next = interrupts_raster_deadline();
    EXPECT_GT(next, first + 566000);
    EXPECT_LT(next, first + 566300);
}

TEST_F(ReferenceTiming, OneCycleMovesTheFractionBy38360) {
    raster_on();
    for (int i = 1; i <= 5; ++i) {
        advance(1);
        EXPECT_EQ(interrupts_raster_record()->fraction, uint32_t((uint64_t(i) * 38360) % 65536)) << i;
    }
}

TEST_F(ReferenceTiming, EmptyDisplayRangeRemovesTheRise) {
    raster_on();
    interrupts_raster_gp1(0x07000000u | (16u << 10) | 16u);
    EXPECT_EQ(interrupts_raster_deadline(), kNone);
    EXPECT_EQ(interrupts_raster_cycles_to_vblank(), kNone);
    advance(2 * 566122);
    EXPECT_EQ(*interrupts_raster_undelivered(), 0u);
    EXPECT_EQ(interrupts_raster_record()->vblank_rises, 0u);
    interrupts_raster_gp1(0x00000000u);  // reset: range 16 to 256 again
    EXPECT_NE(interrupts_raster_deadline(), kNone);
}

TEST_F(ReferenceTiming, GpuStatusBitsFollowTheRasterClock) {
    raster_on();
    uint32_t bits = 0;
    ASSERT_EQ(interrupts_raster_gpu_status(&bits), 1);
    EXPECT_EQ(bits, 0x2000u) << "field 0 gives bit 13";
    interrupts_raster_gp1(0x05000000u | (3u << 10));  // display area starts at VRAM line 3
    advance(cycles_for(first_rise_clocks()) - 100000);  // well inside the display
    ASSERT_EQ(interrupts_raster_gpu_status(&bits), 1);
    EXPECT_EQ(bits >> 31, interrupts_raster_record()->vram_line & 1u);
    psx_reference_timing_test_switches(1, 0, 0);
    EXPECT_EQ(interrupts_raster_gpu_status(&bits), 0);
}

TEST_F(ReferenceTiming, FieldClockPeriodsStayWithinOneCycle) {
    psx_reference_timing_reset();
    EXPECT_EQ(interrupts_field_clock()->next_period, 566122u);
    uint32_t prev = interrupts_field_clock()->next_period;
    for (int i = 0; i < 50; ++i) {
        interrupts_field_clock_edge();
        const uint32_t p = interrupts_field_clock()->next_period;
        EXPECT_LE(p > prev ? p - prev : prev - p, 1u) << i;
        EXPECT_TRUE(p == 566121u || p == 566122u) << p;
        EXPECT_LT(interrupts_field_clock()->fraction, 103896u);
        EXPECT_EQ(interrupts_field_clock()->field, 0);
        prev = p;
    }
}

TEST_F(ReferenceTiming, Timer1SyncMode2CountsOnlyInVBlank) {
    raster_on(1);
    timers_source_timer1_write(8, 0xFFFF);
    timers_source_timer1_write(4, 0x5);  // sync on, mode 2, system clock
    const uint64_t first = cycles_for(first_rise_clocks());
    advance(first - 10);
    EXPECT_EQ(timers_source_timer1_read(0), 0u) << "reset at the end of the first VBlank, paused since";
    advance(1010);
    const PsxRasterRecord& r = *interrupts_raster_record();
    EXPECT_EQ(timers_source_timer1_read(0), uint32_t(r.raster_cycle - r.last_rise_cycle));
}

TEST_F(ReferenceTiming, Timer2RepeatTargetInterruptEvery100Cycles) {
    psx_reference_timing_test_switches(0, 0, 1);
    timers_source_timer2_write(8, 100);
    timers_source_timer2_write(4, 0x58);  // reset at target, IRQ on target, repeat
    int irqs = 0;
    for (uint32_t cycle = 0; cycle < 1000;) {
        const uint32_t d = timers_source_timer2_cycles_to_irq();
        EXPECT_GE(d, 1u);
        EXPECT_LE(d, 1024u);
        timers_source_timer2_advance(d);
        cycle += d;
        if (i_stat & 0x40u) {
            ++irqs;
            EXPECT_EQ(cycle % 100, 0u);
            i_stat &= ~0x40u;
        }
    }
    EXPECT_EQ(irqs, 10);
    // Without a target interrupt the deadline stays at most 1,024 cycles.
    timers_source_timer2_write(4, 0x00);
    EXPECT_EQ(timers_source_timer2_cycles_to_irq(), 1024u);
}

using ReferenceTimingDeath = ReferenceTiming;

TEST_F(ReferenceTimingDeath, RefusalsExitWithStatus4) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* var;
        const char* value;
        const char* route;
        void (*init)();
        const char* message;
    } cases[] = {
        {"PSX_INPUT_ROUTE_FIELD_MODEL", "octoshock-2.2.2-ntsc-raster", nullptr, interrupts_reference_timing_init,
         "\\[input-field-clock\\] invalid model or missing input route"},
        {"PSX_INPUT_ROUTE_FIELD_MODEL", "bogus", "route.txt", interrupts_reference_timing_init,
         "\\[input-field-clock\\] invalid model or missing input route"},
        {"PSX_GPU_STATUS_MODEL", "octoshock-2.2.2-raster", "route.txt", interrupts_reference_timing_init,
         "\\[input-raster-status\\] invalid model or missing NTSC raster clock"},
        {"PSX_TIMER1_MODEL", "octoshock-2.2.2", "route.txt", timers_reference_timing_init,
         "\\[timer1-source-clock\\] requires named model, file route and NTSC raster clock"},
        {"PSX_TIMER2_MODEL", "octoshock-2.2.2", "route.txt", timers_reference_timing_init,
         "\\[timer2-source-clock\\] requires named model and source timer1 profile"},
    };
    for (const Case& c : cases) {
        ::setenv(c.var, c.value, 1);
        if (c.route) ::setenv("PSX_INPUT_ROUTE_FILE", c.route, 1);
        EXPECT_EXIT(c.init(), ::testing::ExitedWithCode(4), c.message) << c.var;
        ::unsetenv(c.var);
        ::unsetenv("PSX_INPUT_ROUTE_FILE");
    }
}

TEST_F(ReferenceTimingDeath, RunTimeStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    raster_on(1);
    psx_cycle_count = 5;  // record not advanced to now
    EXPECT_EXIT(interrupts_raster_gp1(0x08000000u), ::testing::ExitedWithCode(4),
                "\\[input-raster-clock\\] unsynchronized GP1 or unsupported PAL mode");
    uint32_t bits;
    EXPECT_EXIT(interrupts_raster_gpu_status(&bits), ::testing::ExitedWithCode(4),
                "\\[input-raster-status\\] unsynchronized GPUSTAT read");
    psx_cycle_count = 0;
    EXPECT_EXIT(interrupts_raster_gp1(0x08000008u), ::testing::ExitedWithCode(4),
                "unsynchronized GP1 or unsupported PAL mode");
    EXPECT_EXIT(timers_source_timer1_write(4, 0x10), ::testing::ExitedWithCode(4),
                "\\[timer1-source-clock\\] IRQ-enabled mode 0x0010 unsupported");
    timers_source_timer2_write(4, 0);
    EXPECT_EXIT(timers_source_timer2_advance(2000), ::testing::ExitedWithCode(4),
                "\\[timer2-source-clock\\] scheduler crossed timer deadline");
    *interrupts_raster_undelivered() = 1;
    EXPECT_EXIT(advance(cycles_for(first_rise_clocks())), ::testing::ExitedWithCode(4),
                "more than one undelivered VBlank");
}

TEST_F(ReferenceTiming, ObserverFieldState) {
    PsxObserverFieldState st{};
    interrupts_observer_field_state(&st);
    EXPECT_EQ(st.field, -1);
    EXPECT_EQ(st.period, g_psx_vblank_cycles);
    raster_on();
    interrupts_observer_field_state(&st);
    EXPECT_EQ(st.field, 0);
    EXPECT_EQ(st.period, interrupts_raster_deadline());
}

}  // namespace

namespace {

TEST(ReferenceTimingRestore, CyclesSinceVBlankNeedTheRasterSectionWhileAClockRuns) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    psx_reference_timing_reset();
    interrupts_set_cycles_since_vblank(7);  // no clock: fine
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 7u);
    psx_reference_timing_test_switches(1, 0, 0);
    EXPECT_EXIT(interrupts_reference_restore_check(0), ::testing::ExitedWithCode(4),
                "\\[input-field-clock\\] refuse: comparison profile restore without BS_SEC_RASTER");
    interrupts_reference_restore_check(1);
    psx_reference_timing_reset();
}

}  // namespace

namespace {

TEST(ReferenceTimingCounters, SnapshotAndRegistersComeFromTheReferenceClocks) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    psx_reference_timing_reset();
    psx_reference_timing_test_switches(0, 0, 1);
    timers_write(0x1F801128u, 500);
    timers_write(0x1F801124u, 0x200);  // system clock / 8
    timers_advance(83);
    uint16_t counters[3], targets[3];
    uint32_t modes[3], toggles[3], rems[3];
    timers_get_snapshot(counters, modes, targets, toggles, rems);
    EXPECT_EQ(counters[2], 10u);
    EXPECT_EQ(rems[2], 3u);
    EXPECT_EQ(targets[2], 500u);
    EXPECT_EQ(timers_read(0x1F801120u), 10u);
    EXPECT_EXIT(timers_write(0x1F801104u, 0x10), ::testing::ExitedWithCode(4),
                "\\[timer2-source-clock\\] timer0 IRQ modes unsupported in combined source profile");
    psx_reference_timing_reset();
}

}  // namespace
