#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "core/device_regs.h"
#include "core/interrupts.h"
#include "core/mmio.h"
#include "core/scheduler.h"
#include "core/timers.h"
#include "devices/spu.h"

namespace {

// Serial port seen by the VBlank clock: a sequence number and a card flag.
int32_t g_sio_seq;
int g_card_active;
int32_t test_sio_seq() { return g_sio_seq; }
int test_sio_card() { return g_card_active; }

// The mid-frame audio pump doubles as a probe of the state at each edge.
struct EdgeProbe {
    uint64_t cycle;
    uint32_t istat;
    uint32_t cause;
    uint32_t since;
    uint64_t raises;
    int32_t checks;
};
std::vector<EdgeProbe> g_edges;
uint32_t g_cause;
void probe_pump() {
    g_edges.push_back({psx_get_cycle_count(), i_stat, g_cause, interrupts_get_cycles_since_vblank(),
                       interrupts_vblank_raise_count(), g_psx_checks_since_vblank});
}

class InterruptsTest : public ::testing::Test {
protected:
    void SetUp() override {
        psx_video_timing_set_pal(0);
        psx_cycles_reset_for_boot();
        g_sio_seq = 0;
        g_card_active = 0;
        interrupts_set_test_sio(test_sio_seq, test_sio_card);
        interrupts_init();
        timers_init();
        g_cause = 0;
        psx_irq_set_cause_ptr(&g_cause);
        g_edges.clear();
        psx_set_midframe_audio_pump(nullptr);
    }
    void TearDown() override {
        psx_irq_set_cause_ptr(nullptr);
        psx_set_midframe_audio_pump(nullptr);
        interrupts_set_test_sio(nullptr, nullptr);
        psx_video_timing_set_pal(0);
    }
};

}  // namespace

TEST_F(InterruptsTest, RaiseSetsTheLineBitModulo32) {
    const struct {
        uint32_t line, bit;
    } cases[] = {{0, 0x001}, {2, 0x004}, {3, 0x008}, {6, 0x040}, {9, 0x200}, {10, 0x400}, {35, 0x008}, {32, 0x001}};
    for (const auto& c : cases) {
        i_stat = 0;
        psx_irq_raise(c.line, 0);
        EXPECT_EQ(i_stat, c.bit) << c.line;
    }
}

TEST_F(InterruptsTest, CauseIp2FollowsEnabledPendingBitsOnly) {
    const struct {
        uint32_t istat, imask, cause_before, cause_after;
    } cases[] = {
        {0x001, 0x001, 0x00000000, 0x00000400},
        {0x001, 0x002, 0x00000400, 0x00000000},
        {0x800, 0xFFFFFFFF, 0x00000000, 0x00000000},  // bit 11 is not a line
        {0x404, 0x400, 0xFFFFFBFF, 0xFFFFFFFF},       // other Cause bits kept
        {0x000, 0x7FF, 0x80000400, 0x80000000},
    };
    for (const auto& c : cases) {
        i_stat = c.istat;
        i_mask = c.imask;
        g_cause = c.cause_before;
        psx_irq_refresh_cause_ip2();
        EXPECT_EQ(g_cause, c.cause_after) << std::hex << c.istat << " " << c.imask;
    }
}

TEST_F(InterruptsTest, RegisterWritesAndRaisesRefreshIp2) {
    mmio_write32(0x1F801074, 0x004);
    EXPECT_EQ(g_cause, 0u);
    psx_irq_raise(2, 0);
    EXPECT_EQ(g_cause, 0x400u);
    mmio_write32(0x1F801070, ~0x004u);  // acknowledge line 2
    EXPECT_EQ(g_cause, 0u);
    psx_irq_raise(0, 0);
    EXPECT_EQ(g_cause, 0u);              // VBlank is masked
    mmio_write16(0x1F801074, 0x0001);    // enabling it makes it pending
    EXPECT_EQ(g_cause, 0x400u);
    mmio_write8(0x1F801071, 0x00);       // clears nothing in bits 0-7
    EXPECT_EQ(i_stat, 0x001u);
    EXPECT_EQ(g_cause, 0x400u);
}

TEST_F(InterruptsTest, SettingTheCausePointerRefreshesAtOnceAndNullWritesNothing) {
    psx_irq_set_cause_ptr(nullptr);
    i_mask = 1;
    psx_irq_raise(0, 0);
    EXPECT_EQ(i_stat, 1u);
    EXPECT_EQ(g_cause, 0u);
    mmio_write32(0x1F801070, 0);
    EXPECT_EQ(i_stat, 0u);
    i_stat = 1;
    psx_irq_set_cause_ptr(&g_cause);
    EXPECT_EQ(g_cause, 0x400u);
}

TEST_F(InterruptsTest, VideoTimingConstantsAndGeneration) {
    EXPECT_EQ(g_psx_vblank_cycles, 564480u);
    EXPECT_EQ(g_psx_hblank_cycles, 2146u);
    EXPECT_EQ(g_psx_lines_per_frame, 263u);
    const uint32_t gen = psx_video_timing_generation();
    EXPECT_EQ(psx_video_timing_set_pal(1), 1);
    EXPECT_EQ(psx_video_timing_set_pal(7), 0);  // normalised: still PAL
    EXPECT_EQ(psx_video_timing_generation(), gen + 1);
    EXPECT_EQ(psx_video_timing_is_pal(), 1);
    EXPECT_EQ(g_psx_vblank_cycles, 677376u);
    EXPECT_EQ(g_psx_hblank_cycles, 2157u);
    EXPECT_EQ(g_psx_lines_per_frame, 314u);
    interrupts_init();  // the constants survive a controller reset
    EXPECT_EQ(g_psx_vblank_cycles, 677376u);
    EXPECT_EQ(psx_video_timing_set_pal(0), 1);
    EXPECT_EQ(psx_video_timing_generation(), gen + 2);
    EXPECT_EQ(g_psx_vblank_cycles, 564480u);
}

TEST_F(InterruptsTest, OneAdvanceFiresEveryOverdueEdge) {
    psx_set_midframe_audio_pump(probe_pump);
    interrupts_advance_cycles(2 * 564480u + 5);
    EXPECT_EQ(g_edges.size(), 2u);
    EXPECT_EQ(interrupts_vblank_raise_count(), 2u);
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 5u);
    EXPECT_EQ(interrupts_cycles_to_vblank(), 564480u - 5);
}

TEST_F(InterruptsTest, EdgesLandOnExactCyclesUnderTheScheduler) {
    for (int pal = 0; pal < 2; ++pal) {
        SCOPED_TRACE(pal ? "PAL" : "NTSC");
        psx_video_timing_set_pal(pal);
        psx_cycles_reset_for_boot();
        interrupts_init();
        g_edges.clear();
        psx_set_midframe_audio_pump(probe_pump);
        const uint64_t period = pal ? 677376u : 564480u;
        // Odd-sized charges, as compiled code makes them.
        while (psx_get_cycle_count() < 3 * period + 100) psx_advance_cycles(37);
        ASSERT_EQ(g_edges.size(), 3u);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(g_edges[i].cycle, (i + 1) * period);
    }
}

TEST_F(InterruptsTest, EdgeRaisesLineZeroBeforeTheHostHooksRun) {
    i_mask = 1;
    g_psx_checks_since_vblank = 12;
    psx_set_midframe_audio_pump(probe_pump);
    interrupts_advance_cycles(564480u + 9);
    ASSERT_EQ(g_edges.size(), 1u);
    const EdgeProbe& e = g_edges[0];
    EXPECT_EQ(e.istat & 1u, 1u);
    EXPECT_EQ(e.cause, 0x400u);
    EXPECT_EQ(e.since, 9u);
    EXPECT_EQ(e.raises, 1u);
    EXPECT_EQ(e.checks, 0);
}

TEST_F(InterruptsTest, EveryServiceBumpsTheDeviceGeneration) {
    const uint64_t gen = g_psx_device_gen;
    interrupts_service_scheduled_events();
    interrupts_advance_cycles(10);
    EXPECT_EQ(g_psx_device_gen, gen + 2);
}

TEST_F(InterruptsTest, CardTransferHoldsVblankUntilTheCardIsQuiet) {
    const uint32_t period = 564480u;
    psx_set_midframe_audio_pump(probe_pump);
    g_card_active = 1;
    // SIO traffic 1,000 cycles before the edge is due.
    psx_cycle_count = period - 1000;
    g_sio_seq = 1;
    interrupts_service_scheduled_events();
    psx_cycle_count = period;
    interrupts_advance_cycles(period);
    EXPECT_TRUE(g_edges.empty());
    EXPECT_EQ(interrupts_cycles_to_vblank(), 0u);

    // One cycle short of ten quiet periods: still held.
    const uint64_t quiet_end = uint64_t(period - 1000) + 10ull * period;
    psx_cycle_count = quiet_end - 1;
    interrupts_advance_cycles(uint32_t(quiet_end - 1 - period));
    EXPECT_TRUE(g_edges.empty());
    // Ten periods quiet: every overdue edge fires in one service.
    psx_cycle_count = quiet_end;
    interrupts_advance_cycles(1);
    EXPECT_EQ(g_edges.size(), 10u);
    EXPECT_LT(interrupts_get_cycles_since_vblank(), period);

    // Without a card transaction nothing is held, whatever the traffic.
    g_card_active = 0;
    g_sio_seq = 2;
    g_edges.clear();
    interrupts_advance_cycles(period);
    EXPECT_EQ(g_edges.size(), 1u);
}

// Serial traffic is noted at the device step that first sees it, whether the
// sequence comes from the port itself or a test's stand-in, mid-frame or at
// a frame's end.
TEST_F(InterruptsTest, SerialTrafficIsNotedAtTheStepThatSeesIt) {
    const uint32_t period = 564480u;
    const struct {
        const char* name;
        bool port;  // the serial port's own sequence, not the stand-in's
        uint32_t since_vblank;
    } cases[] = {
        {"stand-in, mid-frame", false, 1000},
        {"stand-in, frame end", false, period},
        {"port, mid-frame", true, 1000},
        {"port, frame end", true, period},
    };
    for (const auto& c : cases) {
        interrupts_set_test_sio(c.port ? nullptr : test_sio_seq, test_sio_card);
        interrupts_set_cycles_since_vblank(c.since_vblank);
        const int32_t seq = c.port ? sio_get_seq() : g_sio_seq;
        interrupts_sio_timing_set(seq - 1, 7);
        psx_cycle_count = 123456;
        interrupts_service_scheduled_events();
        int32_t seen = 0;
        uint64_t last = 0;
        interrupts_sio_timing_get(&seen, &last);
        EXPECT_EQ(seen, seq) << c.name;
        EXPECT_EQ(last, 123456u) << c.name;
    }
}

TEST_F(InterruptsTest, NextEventOnlyCountsEnabledSources) {
    interrupts_advance_cycles(1000);
    i_mask = 0;
    EXPECT_EQ(cycles_to_next_event(), 0xFFFFFFFFu);
    i_mask = 1;
    EXPECT_EQ(cycles_to_next_event(), 564480u - 1000);
    // Root counter 0 interrupts every 100 cycles, enabled on line 4.
    timers_write(0x1F801108, 100);
    timers_write(0x1F801104, 0x58);
    EXPECT_EQ(cycles_to_next_event(), 564480u - 1000);
    i_mask = 0x11;
    EXPECT_EQ(cycles_to_next_event(), 100u);
    i_mask = 0x10;
    EXPECT_EQ(cycles_to_next_event(), 100u);
}

TEST_F(InterruptsTest, SpuSampleEventSwitchIsOffOnlyForExactlyZero) {
    const struct {
        const char* value;
        int on;
    } cases[] = {{nullptr, 1}, {"0", 0}, {"00", 1}, {"0 ", 1}, {"1", 1}, {"", 1}, {"off", 1}};
    for (const auto& c : cases) EXPECT_EQ(psx_spu_sample_events_switch_value(c.value), c.on) << (c.value ? c.value : "(unset)");
}

namespace {
int g_pumps;
void count_pump() { ++g_pumps; }
}  // namespace

TEST_F(InterruptsTest, SpuSampleEventsPumpAudioOnSampleBoundaries) {
    if (!psx_spu_sample_events_switch_value(std::getenv("PSX_SPU_SAMPLE_EVENTS")))
        GTEST_SKIP() << "PSX_SPU_SAMPLE_EVENTS=0 in this environment";
    spu_init();
    g_pumps = 0;
    PsxSpuSampleEventStats before;
    psx_spu_sample_event_get_stats(&before);  // counted for the whole process
    // No pump installed: no deadline.
    EXPECT_EQ(psx_spu_sample_event_cycles_to_next(), 0xFFFFFFFFu);
    psx_set_midframe_audio_pump(count_pump);
    // SPU interrupts disabled: no deadline either.
    EXPECT_EQ(psx_spu_sample_event_cycles_to_next(), 0xFFFFFFFFu);
    spu_write(0x1F801DAA, 0x0040);
    psx_advance_cycles(100);
    EXPECT_EQ(psx_spu_sample_event_cycles_to_next(), 668u);
    psx_advance_cycles(3 * 768 - 100);
    EXPECT_EQ(g_pumps, 3);
    EXPECT_EQ(psx_spu_sample_event_cycles_to_next(), 768u);
    spu_write(0x1F801DAA, 0x0000);
    psx_advance_cycles(2 * 768);
    EXPECT_EQ(g_pumps, 3);
    PsxSpuSampleEventStats st;
    psx_spu_sample_event_get_stats(&st);
    EXPECT_EQ(st.pumps_called, before.pumps_called + 3);
}

TEST_F(InterruptsTest, StateSectionRoundTripsAndAcceptsTheShortForm) {
    i_stat = 0x205;
    i_mask = 0x7FF;
    interrupts_advance_cycles(12345);
    uint8_t buf[PSX_IRQ_SECTION_BYTES];
    interrupts_state_write(buf);
    interrupts_init();
    ASSERT_EQ(interrupts_state_read(buf, sizeof buf), 1);
    EXPECT_EQ(i_stat, 0x205u);
    EXPECT_EQ(i_mask, 0x7FFu);
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 12345u);
    EXPECT_EQ(g_cause, 0x400u);

    // The 8-byte form keeps the cycles since VBlank; I_MASK stays in 11 bits.
    interrupts_set_cycles_since_vblank(77);
    uint8_t short_form[8] = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    ASSERT_EQ(interrupts_state_read(short_form, 8), 1);
    EXPECT_EQ(i_mask, 0x7FFu);
    EXPECT_EQ(i_stat, 0u);
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 77u);
    EXPECT_EQ(g_cause, 0u);

    for (size_t bad : {size_t(0), size_t(4), size_t(11), size_t(13)}) EXPECT_EQ(interrupts_state_read(buf, bad), 0) << bad;
    EXPECT_EQ(interrupts_state_read(nullptr, 12), 0);
}
