// DMA diagnostics: the trace ring, the CD-ROM history, the CD log, the state
// records, and host CD-ROM writes.
#include "dma_test_util.h"

#include "devices/dma_trace.h"

using namespace dma_test;

namespace {


TEST_F(DmaTest, TraceRingWrapsAndRecordsRegisters) {
    w(kDicr, 0x00810000u);
    const DmaTraceEntry* ring = nullptr;
    ASSERT_EQ(dma_debug_get_trace(&ring), 1u);
    EXPECT_EQ(ring[0].kind, uint32_t(DMA_TRACE_WRITE));
    EXPECT_EQ(ring[0].ch, 0xFFFFFFFFu);
    EXPECT_EQ(ring[0].address, 0x1F8010F4u);
    EXPECT_EQ(ring[0].value, 0x00810000u);
    EXPECT_EQ(ring[0].dicr_after, 0x00810000u);

    start(6, 0x100, 4, 0x11000002u);  // ordering-table clear: start and completion
    ASSERT_EQ(dma_debug_get_trace(&ring), 3u);
    EXPECT_EQ(ring[1].kind, uint32_t(DMA_TRACE_START));
    EXPECT_EQ(ring[1].ch, 6u);
    EXPECT_EQ(ring[1].words, 4u);
    EXPECT_EQ(ring[1].dpcr, kAllEnabled);
    EXPECT_EQ(ring[2].kind, uint32_t(DMA_TRACE_COMPLETE));
    EXPECT_EQ(ring[2].words, 0u);
    EXPECT_EQ(ring[2].dicr_after & 0x80000000u, 0u);

    dma_debug_clear_trace();
    for (uint32_t i = 0; i < 16385; ++i) trace_dma(DMA_TRACE_START, 1, i, 0, 0);
    EXPECT_EQ(dma_debug_get_trace(&ring), 16385u);
    EXPECT_EQ(ring[0].seq, 16384u) << "the oldest entry was overwritten";
    EXPECT_EQ(ring[0].words, 16384u);
    EXPECT_EQ(ring[1].seq, 1u);
}

TEST_F(DmaTest, CdromHistoryKeepsFirstAndLastWords) {
    fake().cd_ready = true;
    start(3, 0x10000, 40, kToRam);
    dma_advance(40);
    ASSERT_FALSE(busy(3));
    start(3, 0x20000, 10, kToRam);
    dma_advance(3);
    w(reg(3, kChcr), 0);  // cancelled after three words
    const CdDmaHistoryEntry* ring = nullptr;
    ASSERT_EQ(dma_debug_get_cdrom_history(&ring), 2u);
    const CdDmaHistoryEntry& a = ring[0];
    EXPECT_EQ(a.requested_words, 40u);
    EXPECT_EQ(a.moved_words, 40u);
    EXPECT_EQ(a.start_addr, 0x10000u);
    EXPECT_EQ(a.final_addr, 0x10000u + 160u);
    EXPECT_EQ(a.completed, 1);
    EXPECT_EQ(a.first_words[0], 0x7000u);
    EXPECT_EQ(a.first_words[15], 0x7000u + 15);
    EXPECT_EQ(a.last_words[0], 0x7000u + 24) << "oldest of the last sixteen";
    EXPECT_EQ(a.last_words[15], 0x7000u + 39);
    const CdDmaHistoryEntry& b = ring[1];
    EXPECT_EQ(b.moved_words, 3u);
    EXPECT_EQ(b.last_count, 3u);
    EXPECT_EQ(b.completed, 0);
    dma_debug_clear_cdrom_history();
    EXPECT_EQ(dma_debug_get_cdrom_history(&ring), 0u);
}

TEST_F(DmaTest, CdLogEntries) {
    const uint32_t base = cd_dma_log_get_total();
    cd_dma_log_append(77, 0x1000, 2048);
    int32_t lba = 0;
    uint32_t addr = 0, size = 0;
    cd_dma_log_get_entry(base, &lba, &addr, &size);
    EXPECT_EQ(lba, 77);
    EXPECT_EQ(addr, 0x1000u);
    EXPECT_EQ(size, 2048u);
    cd_dma_log_get_entry(cd_dma_log_get_total(), &lba, &addr, &size);
    EXPECT_EQ(lba, -1);
    for (uint32_t i = 0; i < CD_DMA_LOG_RING; ++i) cd_dma_log_append(1, 0, 0);
    cd_dma_log_get_entry(base, &lba, &addr, &size);
    EXPECT_EQ(lba, -1) << "older than the last 65,536";
    cd_dma_log_get_entry(base + 1, &lba, &addr, &size);
    EXPECT_EQ(lba, 1);
}

TEST_F(DmaTest, DebugStateReportsTransferRecords) {
    fake().mdec_in_ready = false;
    start(0, 0x1000, 20, 0x01000201u);
    start(4, 0x2000, 0x00010004, 0x01000201u);  // SPU: a delayed completion
    DmaDebugState s;
    dma_debug_get_state(&s);
    EXPECT_EQ(s.dpcr, kAllEnabled);
    EXPECT_EQ(s.ch[0].active, 1u);
    EXPECT_EQ(s.ch[0].remaining_words, 20u);
    EXPECT_EQ(s.ch[0].madr, 0x1000u);
    EXPECT_EQ(s.ch[4].active, 1u);
    EXPECT_EQ(s.ch[4].remaining_words, 4u);
    EXPECT_EQ(s.ch[4].cycles_accum, 4u * 48u);
    EXPECT_EQ(s.ch[1].active, 0u);
    DmaOtStats ot;
    dma_debug_get_gpu_ot_stats(&ot);
    EXPECT_EQ(ot.active, 0u);
}

TEST_F(DmaTest, HostCdromWrite) {
    const uint8_t data[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    struct Case {
        const char* name;
        uint32_t addr;
        const void* data;
        uint32_t len;
        int32_t lba;
        int result;
        bool captured, logged;
    } cases[] = {
        {"game area", 0x80010000u, data, 16, 42, 1, true, true},
        {"no lba: captured, not logged", 0x00020000u, data, 16, -1, 1, true, false},
        {"excluded area", 0x001C0000u, data, 16, 42, 1, false, false},
        {"length not a multiple of 4", 0x10000u, data, 6, 42, 0, false, false},
        {"address not aligned", 0x10002u, data, 4, 42, 0, false, false},
        {"null data", 0x10000u, nullptr, 4, 42, 0, false, false},
        {"null data, zero length", 0x10000u, nullptr, 0, 42, 1, false, false},
        {"past the end of RAM", 0x1FFFF8u, data, 16, 42, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake() = Fake{};
        const uint32_t p = c.addr & 0x1FFFFCu;
        if (c.result && c.len) put(p, 0);
        EXPECT_EQ(dma_host_cdrom_write(c.addr, c.data, c.len, c.lba), c.result);
        if (c.result && c.len) {
            EXPECT_EQ(get(p), 0x04030201u);
            EXPECT_EQ(get(p + 12), 0x100F0E0Du);
        }
        EXPECT_EQ(fake().capture_before.size(), c.captured ? 1u : 0u);
        EXPECT_EQ(fake().capture_on.size(), c.captured ? 1u : 0u);
        ASSERT_EQ(fake().cd_log.size(), c.logged ? 1u : 0u);
        if (c.logged) {
            EXPECT_EQ(fake().cd_log[0].dest, p);
            EXPECT_EQ(fake().cd_log[0].size, 16u);
        }
        EXPECT_EQ(g_dma_exec_depth, 0);
        EXPECT_EQ(g_dma_cur_ch, -1);
    }
}

}  // namespace
