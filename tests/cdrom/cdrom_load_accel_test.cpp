// Load acceleration: speed settings, instant mode, warm routes, bursts, the
// load queries, the rollback resync and the turbo-loads gate.
#include <gtest/gtest.h>

#include <string>

#include "cdrom/cdrom_load_accel.h"
#include "cdrom_harness.h"
#include "core/silent_read_stats.h"
#include "exec/abi/cpu_state.h"
#include "exec/abi/psx_abi.h"

using cdrom::g_cd;
using cdtest::Disc;
using cdtest::Drive;

namespace {

// Cycles between the first data-ready interrupts of a read.
std::vector<uint64_t> sector_gaps(Drive& d, uint8_t mode, int count) {
    d.command(0x0E, {mode});
    d.settle(100000);
    d.command(0x06);
    std::vector<uint64_t> at;
    while (int(at.size()) < count + 1 && d.run(10000000)) {
        if (d.events.back().type == 1) at.push_back(d.events.back().cycle);
        d.ack();
    }
    std::vector<uint64_t> gaps;
    for (size_t i = 1; i < at.size(); i++) gaps.push_back(at[i] - at[i - 1]);
    return gaps;
}

class LoadAccel : public ::testing::Test {
protected:
    void SetUp() override {
        cdrom_set_game_speed(1);
        cdrom_set_instant_rate(32);
    }
    void TearDown() override {
        cdrom_set_speed(1);
        cdrom_set_game_speed(1);
        cdrom_set_instant_rate(32);
    }
};

TEST_F(LoadAccel, InstantRateIsClamped) {
    Drive d;
    const struct {
        int in, stored;
    } cases[] = {{0, 1}, {-5, 1}, {1, 1}, {32, 32}, {4096, 4096}, {5000, 4096}};
    for (const auto& c : cases) {
        cdrom_set_instant_rate(c.in);
        EXPECT_EQ(cdrom_get_instant_rate(), c.stored) << c.in;
    }
}

TEST_F(LoadAccel, SectorSpacingFollowsSpeedButNotStreams) {
    const struct {
        const char* name;
        int speed, rate;
        uint8_t mode;
        uint64_t gap;
    } cases[] = {
        {"instant 32", 0, 32, 0x00, 17640},       {"instant 4096 floor", 0, 4096, 0x00, 500},
        {"speed 2", 2, 32, 0x00, 225792},         {"speed 2 mode 0x48", 2, 32, 0x48, 451584},
        {"native", 1, 32, 0x00, 451584},          {"fastest", -1, 32, 0x00, 500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Drive d;
        cdrom_set_speed(c.speed);
        cdrom_set_instant_rate(c.rate);
        const std::vector<uint64_t> gaps = sector_gaps(d, c.mode, 3);
        ASSERT_EQ(gaps.size(), 3u);
        for (uint64_t g : gaps) EXPECT_EQ(g, c.gap);
    }
    Drive d;
    cdrom_set_speed(2);
    g_cd.xa_streaming = 1;
    EXPECT_EQ(cdrom::sector_delay_cycles(), 451584);
}

TEST_F(LoadAccel, GameStartAndInitKeepTheTargets) {
    Drive d;
    cdrom_set_game_speed(4);
    cdrom_set_instant_rate(64);
    EXPECT_EQ(cdrom_get_speed(), 1);
    cdrom_notify_game_started();
    EXPECT_EQ(cdrom_get_speed(), 4);
    cdrom_init(nullptr);
    EXPECT_EQ(cdrom_get_speed(), 1);
    EXPECT_EQ(cdrom_get_game_speed(), 4);
    EXPECT_EQ(cdrom_get_instant_rate(), 64);
}

TEST_F(LoadAccel, WarmRouteArmsActivatesAndDrops) {
    Drive d;
    const uint32_t lbas[] = {200, 201};
    EXPECT_EQ(cdrom_register_warm_route(-1, lbas, 2, 8), 0);
    EXPECT_EQ(cdrom_register_warm_route(100, nullptr, 2, 8), 0);
    EXPECT_EQ(cdrom_register_warm_route(100, lbas, 0, 8), 0);
    EXPECT_EQ(cdrom_register_warm_route(100, lbas, 65, 8), 0);
    ASSERT_EQ(cdrom_register_warm_route(100, lbas, 2, 9000), 1);
    char json[1024];
    cdrom_warm_route_stats_json(json, sizeof json);
    EXPECT_STREQ(json,
                 "\"configured\":1,\"enabled\":1,\"armed\":0,\"active\":0,\"routes\":1,\"active_route\":-1,"
                 "\"arm_lba\":100,\"route_entries\":2,\"next_entry\":0,\"rate\":4096,\"matches\":0,\"mismatches\":0,"
                 "\"sectors\":0,\"consumer_waits\":0,\"consumer_wait_cycles\":0");
    d.command(0x02, {0x00, 0x03, 0x25});  // LBA 100: armed
    d.settle(100000);
    EXPECT_EQ(g_cd.warm_armed, 1);
    d.command(0x02, {0x00, 0x04, 0x50});  // LBA 200: active
    d.settle(100000);
    EXPECT_EQ(g_cd.warm_active, 1);
    // An active route sets the sector period by its rate.
    EXPECT_EQ(cdrom::sector_delay_cycles(), 564480 / 4096 < 500 ? 500 : 564480 / 4096);
    cdrom_warm_route_stats_json(json, sizeof json);
    EXPECT_STREQ(json,
                 "\"configured\":1,\"enabled\":1,\"armed\":0,\"active\":1,\"routes\":1,\"active_route\":0,"
                 "\"arm_lba\":100,\"route_entries\":2,\"next_entry\":1,\"rate\":4096,\"matches\":1,\"mismatches\":0,"
                 "\"sectors\":0,\"consumer_waits\":0,\"consumer_wait_cycles\":0");
    d.command(0x02, {0x00, 0x05, 0x00});  // LBA 225: not the next entry
    d.settle(100000);
    EXPECT_EQ(g_cd.warm_active, 0);
    EXPECT_EQ(g_cd.warm_mismatches, 1u);
    // Truncated to the buffer.
    char small[8];
    EXPECT_EQ(cdrom_warm_route_stats_json(small, sizeof small), 7);
    EXPECT_STREQ(small, "\"config");
    EXPECT_EQ(cdrom_warm_route_stats_json(nullptr, 8), 0);
}

TEST_F(LoadAccel, LoadInProgressAndBursts) {
    Drive d;
    const uint64_t total0 = cdrom_get_burst_total();
    const uint64_t frame0 = s_frame_count;
    s_frame_count = 1000;
    d.command(0x06);
    while (d.run(10000000) && d.events.back().type != 1) d.ack();
    d.ack();
    EXPECT_EQ(cdrom_load_in_progress(), 1);
    d.command(0x09);
    d.settle(10000000);
    ASSERT_EQ(g_cd.reading, 0);
    s_frame_count = 1030;
    EXPECT_EQ(cdrom_load_in_progress(), 1);
    s_frame_count = 1031;
    EXPECT_EQ(cdrom_load_in_progress(), 0);
    EXPECT_EQ(cdrom_get_burst_total(), total0 + 1);

    // A sector within 30 frames extends the newest burst; later ones start new bursts.
    s_frame_count = 1025;
    cdrom::burst_note_sector();
    s_frame_count = 1100;
    cdrom::burst_note_sector();
    EXPECT_EQ(cdrom_get_burst_total(), total0 + 2);
    CdromBurst b[4];
    ASSERT_EQ(cdrom_get_bursts(b, 4), int(std::min<uint64_t>(4, total0 + 2)));
    EXPECT_EQ(b[0].start_frame, 1100);
    EXPECT_EQ(b[0].sectors, 1);
    EXPECT_EQ(b[1].start_frame, 1000);
    EXPECT_EQ(b[1].last_frame, 1025);
    EXPECT_GE(b[1].sectors, 2);
    EXPECT_EQ(cdrom_get_bursts(b, 0), 0);
    EXPECT_EQ(cdrom_get_bursts(nullptr, 4), 0);

    // After loading an earlier state the frame count is behind the newest
    // burst: no load is in progress, and the next sector starts a new burst.
    s_frame_count = 1090;
    EXPECT_EQ(cdrom_load_in_progress(), 0);
    cdrom::burst_note_sector();
    EXPECT_EQ(cdrom_get_burst_total(), total0 + 3);
    s_frame_count = frame0;
}

TEST_F(LoadAccel, QueriesFollowTheReadState) {
    Drive d;
    EXPECT_EQ(cdrom_data_load_read_now(), 0);
    d.command(0x06);
    d.settle(100000);
    EXPECT_EQ(cdrom_data_load_read_now(), 1);
    EXPECT_EQ(cdrom_data_read_active(), 1);
    EXPECT_EQ(cdrom_fmv_stream_pending(), 0);
    g_cd.mode = 0x40;
    EXPECT_EQ(cdrom_data_load_read_now(), 0);
    EXPECT_EQ(cdrom_xa_mode_enabled(), 1);
    EXPECT_EQ(cdrom_fmv_stream_pending(), 1);
    g_cd.xa_streaming = 1;
    EXPECT_EQ(cdrom_data_read_active(), 0);
    EXPECT_EQ(cdrom_xa_stream_active(), 1);
    EXPECT_EQ(cdrom_load_in_progress(), 0);
}

TEST_F(LoadAccel, ResyncAfterARollbackLoad) {
    Drive d;
    g_cd.reading = 1;
    g_cd.read_countdown = 1234;
    g_cd.lid_open = g_cd.shell_open_latch = g_cd.lid_notice_pending = 1;
    g_cd.lid_irq_pending = 1;
    g_cd.lid_irq_status = 0x16;
    g_cd.lid_deadline = 99;
    cdrom_resync_deadlines_after_restore();
    EXPECT_EQ(g_cd.next_sector_at, psx_cycle_count + 1234);
    EXPECT_EQ(g_cd.lid_open + g_cd.shell_open_latch + g_cd.lid_notice_pending + g_cd.lid_irq_status, 0);
    EXPECT_EQ(g_cd.lid_irq_pending, 0u);
    EXPECT_EQ(g_cd.lid_deadline, 0u);
    g_cd.reading = 0;
    g_cd.next_sector_at = 5;
    cdrom_resync_deadlines_after_restore();
    EXPECT_EQ(g_cd.next_sector_at, 0u);
}

TEST_F(LoadAccel, SilentReadStarts) {
    Drive d;
    uint32_t starts0 = 0, silent0 = 0, run0 = 0;
    cdrom_silent_read_stats(&starts0, &silent0, &run0);
    d.command(0x06);  // started and paused before any sector is due
    d.settle(100000);
    d.command(0x09);
    d.settle(100000);
    uint32_t starts = 0, silent = 0;
    cdrom_silent_read_stats(&starts, &silent, nullptr);
    EXPECT_EQ(starts, starts0 + 1);
    EXPECT_EQ(silent, silent0 + 1);
}

TEST(TurboGate, EngagesOnTheFortiethReadAndHolds) {
    TurboLoadsGate g;
    turbo_loads_gate_reset(&g);
    for (int f = 1; f < 40; f++) EXPECT_EQ(turbo_loads_gate_step(&g, 1, 0, 3), 0) << f;
    EXPECT_EQ(turbo_loads_gate_window_reads(&g), 39);
    EXPECT_EQ(turbo_loads_gate_step(&g, 1, 0, 3), 1);
    // Three frames of hold, released on the fourth without reading or keep.
    for (int f = 0; f < 3; f++) EXPECT_EQ(turbo_loads_gate_step(&g, 0, 0, 3), 1) << f;
    EXPECT_EQ(turbo_loads_gate_step(&g, 0, 0, 3), 0);
    EXPECT_EQ(g.engaged, 0);
    EXPECT_EQ(g.window, 0u);
    // Keep renews the hold; the window only holds 60 frames.
    for (int f = 0; f < 100; f++) turbo_loads_gate_step(&g, 1, 0, 3);
    EXPECT_EQ(turbo_loads_gate_window_reads(&g), 60);
    for (int f = 0; f < 10; f++) EXPECT_EQ(turbo_loads_gate_step(&g, 0, 1, 3), 1);
    EXPECT_EQ(turbo_loads_gate_allowed(1, 0, 0, 0), 1);
    EXPECT_EQ(turbo_loads_gate_allowed(1, 1, 0, 0), 0);
    EXPECT_EQ(turbo_loads_gate_allowed(1, 0, 1, 0), 0);
    EXPECT_EQ(turbo_loads_gate_allowed(1, 0, 0, 1), 0);
    EXPECT_EQ(turbo_loads_gate_allowed(0, 0, 0, 0), 0);
}

}  // namespace
