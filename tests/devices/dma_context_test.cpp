// The transfer context (channel, address, block control, depth, initiator)
// that memory hooks see while a DMA writes guest RAM. The bus's watch of the
// RAM word 0x79D44 records it for every store there.
#include "core/memory.h"
#include "dma_test_util.h"

using namespace dma_test;

namespace {

constexpr uint32_t kWatch = 0x79D44u;

TEST_F(DmaTest, TransferContextDuringRamWrites) {
    struct Case {
        const char* name;
        int ch;
        uint32_t madr, bcr, chcr;
        uint32_t advance;  // cycles of device service after the start
    } cases[] = {
        {"ordering-table clear", 6, kWatch + 4, 2, 0x11000002u, 0},
        {"PIO to RAM", 5, kWatch, 1, 0x01000000u, 0},
        {"GPU to RAM", 2, kWatch, 0x00010001u, 0x01000200u, 0},
        {"SPU to RAM", 4, kWatch, 1, 0x01000000u, 0},
        {"MDEC out", 1, kWatch, 1, 0x01000000u, 14},
        {"CD-ROM", 3, kWatch, 1, 0x01000000u, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        fake().mdec_out_ready = true;
        fake().cd_ready = true;
        const uint64_t seq = g_d44_seq;
        g_debug_last_store_pc = 0x80012340u + uint32_t(c.ch);
        start(c.ch, c.madr, c.bcr, c.chcr);
        EXPECT_EQ(g_dma_initiator_pc, 0x80012340u + uint32_t(c.ch));
        g_debug_last_store_pc = 0x8001FFF0u;
        if (c.advance) dma_advance(c.advance);
        ASSERT_EQ(g_d44_seq, seq + 1) << "one store at the watched word";
        const PsxD44Record& rec = g_d44_ring[seq % 32];
        EXPECT_EQ(rec.dma_depth, 1);
        EXPECT_EQ(rec.dma_ch, c.ch);
        EXPECT_EQ(rec.dma_madr, kWatch);
        EXPECT_EQ(rec.dma_bcr, c.bcr);
        EXPECT_EQ(g_dma_initiator_pc, 0x80012340u + uint32_t(c.ch)) << "the start's store, not the latest";
        EXPECT_EQ(g_dma_cur_ch, -1);
        EXPECT_EQ(g_dma_exec_depth, 0);
    }
}

}  // namespace
