// The drive's diagnostic rings, timing records and their statistics, the
// live-state snapshot, the last-sector copy and the netplay bisect line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>

#include "cdrom/cdrom_debug.h"
#include "cdrom_harness.h"
#include "exec/abi/cpu_state.h"
#include "net/netplay_services.h"

using cdrom::g_cd;
using cdtest::Drive;

namespace {

int s_dma_running = 0;
int diagnostics_dma_probe() { return s_dma_running; }

TEST(CdromDiagnostics, TraceRingWrapsAndKeepsTheTotal) {
    Drive d;
    cdrom_debug_clear_trace();
    for (int i = 0; i < 65537; i++) cdrom_read(0x1F801800u);
    const CdromTraceRecord* ring = nullptr;
    EXPECT_EQ(cdrom_debug_get_trace(&ring), 65537u);
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(ring[0].seq, 65536u);
    EXPECT_EQ(ring[1].seq, 1u);
    EXPECT_EQ(ring[0].kind, 'R');
    EXPECT_EQ(ring[0].address, 0x1F801800);
    EXPECT_EQ(ring[0].width, 1);
    CdromDebugSnapshot s;
    EXPECT_EQ(cdrom_debug_snapshot(&s), &s);
    EXPECT_EQ(s.trace_total, 65537u);
    EXPECT_EQ(cdrom_debug_snapshot(nullptr), nullptr);
    cdrom_debug_clear_trace();
    EXPECT_EQ(cdrom_debug_get_trace(nullptr), 0u);
}

TEST(CdromDiagnostics, TimingRecordsLeaveTheRingAfter4096) {
    Drive d;
    const uint64_t first = cdrom::cd_timing_begin_sector(5, 0);
    for (int i = 0; i < 4096; i++) cdrom::cd_timing_begin_sector(6, 0);
    const uint64_t total = cdrom_timing_total();
    ASSERT_EQ(total - first, 4097u);
    CdromTimingRecord r;
    EXPECT_EQ(cdrom_timing_record(first, &r), 0);
    EXPECT_EQ(cdrom_timing_record(first + 1, &r), 1);
    EXPECT_EQ(r.seq, first + 1);
    EXPECT_EQ(cdrom_timing_record(total, &r), 0);
    EXPECT_EQ(cdrom_timing_record(~uint64_t{0}, &r), 0);
    EXPECT_EQ(cdrom_timing_record(total - 1, nullptr), 0);
}

TEST(CdromDiagnostics, SectorFlagsTellHowTheSectorLeft) {
    Drive d;
    s_dma_running = 0;
    cdrom::cdrom_test_set_dma_probe(diagnostics_dma_probe);
    d.command(0x06);
    d.run(1000000);
    d.ack();
    // First sector delivered; leave its INT1 unacknowledged.
    ASSERT_TRUE(d.run(2000000));
    ASSERT_EQ(d.events.back().type, 1);
    const uint64_t delivered = cdrom_timing_total() - 1;
    d.run(460000);  // the next sector finds the interrupt set: its INT1 is owed
    const uint64_t pended = cdrom_timing_total() - 1;
    ASSERT_NE(pended, delivered);
    s_dma_running = 1;
    d.run(460000);  // with DMA draining, the sector goes straight to the FIFO
    const uint64_t dma = cdrom_timing_total() - 1;
    CdromTimingRecord r;
    ASSERT_EQ(cdrom_timing_record(delivered, &r), 1);
    EXPECT_EQ(r.flags & 0x3F, 0x01 | 0x10 | 0x20);
    ASSERT_EQ(cdrom_timing_record(pended, &r), 1);
    EXPECT_EQ(r.flags, 0x01 | 0x04);
    ASSERT_EQ(cdrom_timing_record(dma, &r), 1);
    EXPECT_EQ(r.flags, 0x01 | 0x02);
    cdrom::cdrom_test_set_dma_probe(nullptr);

    char json[4096];
    cdrom_timing_reset();
    const int n = cdrom_timing_stats_json(json, sizeof json);
    EXPECT_EQ(n, int(std::strlen(json)));
    const char* order[] = {"stream_starts", "records", "dropped", "data_sectors", "schedule_exact", "schedule_early",
                           "schedule_late", "late_cycles_avg", "late_cycles_max", "late_bins", "irq_armed",
                           "arm_delay_avg", "arm_delay_max", "intc_exposed", "exposure_delay_avg",
                           "exposure_delay_max", "exposure_over_1x_sector", "pended", "lost", "dma_refills",
                           "data_span_cycles", "window_cycles", "read_start_count", "read_start_cycles",
                           "pause_count", "pause_cycles", "seek_count", "seek_cycles", "motor_count", "motor_cycles",
                           "stop_count", "stop_cycles", "latency_upper_cycles"};
    std::string expected;
    for (const char* k : order) expected += std::string(expected.empty() ? "" : ",") + "\"" + k + "\":";
    std::string keys;
    const std::regex key("\"([a-z0-9_]+)\":");
    const std::string text(json, size_t(n));
    for (std::sregex_iterator it(text.begin(), text.end(), key), end; it != end; ++it)
        keys += std::string(keys.empty() ? "" : ",") + it->str();
    EXPECT_EQ(keys, expected);
    EXPECT_NE(std::string(json).find("\"records\":0,"), std::string::npos);
    EXPECT_EQ(cdrom_timing_stats_json(nullptr, 10), 0);
}

TEST(CdromDiagnostics, StatsCountTheWindow) {
    Drive d;
    cdrom_timing_reset();
    d.command(0x06);
    for (int i = 0; i < 3; i++) {
        d.run(2000000);
        d.ack();
    }
    char json[4096];
    cdrom_timing_stats_json(json, sizeof json);
    const std::string s(json);
    EXPECT_NE(s.find("\"stream_starts\":1,"), std::string::npos) << s;
    EXPECT_NE(s.find("\"read_start_count\":1,"), std::string::npos) << s;
    EXPECT_NE(s.find("\"schedule_exact\":2,"), std::string::npos) << s;
}

TEST(CdromDiagnostics, CopyLastSector) {
    Drive d;
    d.command(0x06);
    d.run(1000000);
    d.ack();
    ASSERT_TRUE(d.run(2000000));
    uint8_t out[16] = {};
    CdromLastSectorInfo info{};
    EXPECT_EQ(cdrom_debug_copy_last_sector(2040, 16, out, &info), 8);
    EXPECT_EQ(std::memcmp(out, cdrom::s_last_sector_buffer + 2040, 8), 0);
    info = CdromLastSectorInfo{};
    EXPECT_EQ(cdrom_debug_copy_last_sector(2048, 16, out, &info), 0);
    EXPECT_EQ(info.last_sector_len, 2048u);
    EXPECT_EQ(info.delivered_lba, g_cd.delivered_lba);
    EXPECT_EQ(info.header_state, g_cd.header_state);
    EXPECT_EQ(info.fifo_size, g_cd.data_fifo_size);
    EXPECT_EQ(cdrom_debug_copy_last_sector(0, 4, nullptr, &info), 0);
    const CdromSectorRecord* ring = nullptr;
    const uint64_t total = cdrom_debug_get_sector_history(&ring);
    ASSERT_GT(total, 0u);
    EXPECT_EQ(ring[(total - 1) % kCdromHistorySlots].lba, g_cd.delivered_lba);
    EXPECT_EQ(ring[(total - 1) % kCdromHistorySlots].data_delivered, 1);
}

TEST(CdromDiagnostics, CommandHistoryKeepsQueuedAndExecuted) {
    Drive d;
    cdrom_debug_clear_command_history();
    d.command(0x0D, {0x01, 0x02});
    d.command(0x01);  // queued behind the unacknowledged first response
    d.settle(100000);
    const CdromCommandRecord* ring = nullptr;
    ASSERT_EQ(cdrom_debug_get_command_history(&ring), 3u);
    EXPECT_EQ(ring[0].kind, 'C');
    EXPECT_EQ(ring[0].command, 0x0D);
    EXPECT_EQ(ring[0].param_count, 2);
    EXPECT_EQ(ring[0].params[1], 0x02);
    EXPECT_EQ(ring[0].response_len, 1);
    EXPECT_EQ(ring[1].kind, 'Q');
    EXPECT_EQ(ring[1].command, 0x01);
    EXPECT_EQ(ring[2].kind, 'C');
}

// The hook opens the window over every tick; one starting at tick 0 is open
// without a session too.
TEST(CdromDiagnostics, BisectLineOnlyWhileTheWindowIsOpen) {
    Drive d;
    const struct {
        int session, open;
        bool printed;
    } cases[] = {{0, 0, false}, {1, 0, false}, {0, 1, true}, {1, 1, true}};
    for (const auto& c : cases) {
        netplay_test_set_active(c.session);
        netplay_test_set_cd_bisect(c.open);
        ::testing::internal::CaptureStderr();
        d.command(0x19, {0x20});
        d.settle(100000);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.find("kestrix: rb cd-cmd ISSUE sim=0 cyc=") != std::string::npos, c.printed) << err;
        if (c.printed) {
            EXPECT_NE(err.find(" cmd=19 n=1 params=20 stat=02 rn=4 resp=94,09,19,c0 irq_f=03"), std::string::npos)
                << err;
        }
    }
    netplay_test_set_active(0);
    netplay_test_set_cd_bisect(0);
}

// Run in a fresh process (the switch is read once) without a disc, so that
// the child leaves no folder behind.
TEST(CdromDiagnostics, DmaTraceRecordsWordsWhenAskedFor) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("PSX_CD_DMA_TRACE", "1", 1);
            psx_cycle_count = 1000;
            cdrom_init(nullptr);
            g_cd.reading = 1;
            g_cd.read_command = 0x06;
            g_cd.read_countdown = 1;
            psx_cycle_count += 1;
            cdrom_advance(1);  // a zero-filled data sector without a disc
            cdrom_write(0x1F801800u, 0);
            cdrom_write(0x1F801803u, 0x80);
            const uint32_t w = cdrom_dma_read();
            const CdromTraceRecord* ring = nullptr;
            const uint64_t n = cdrom_debug_get_trace(&ring);
            const CdromTraceRecord& r = ring[(n - 1) % kCdromTraceSlots];
            std::exit(r.kind == 'D' && r.width == 4 && uint32_t(r.value) == w && g_cd.data_fifo_pos == 4 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
