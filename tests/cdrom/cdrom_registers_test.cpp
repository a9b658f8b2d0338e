// Register file, FIFOs, interrupt visibility and the command queue.
#include <gtest/gtest.h>

#include <cstring>

#include "cdrom_harness.h"
#include "exec/abi/cpu_state.h"

using cdrom::g_cd;
using cdtest::Disc;
using cdtest::Drive;

namespace {

constexpr uint32_t kStatus = 0x1F801800u, kR1 = 0x1F801801u, kR2 = 0x1F801802u, kR3 = 0x1F801803u;

TEST(CdromRegisters, StatusBitsFollowFifos) {
    Drive d;
    EXPECT_EQ(cdrom_read(kStatus), 0x18);  // index 0, params empty and not full
    d.reg_write(0, kR2, 0x11);
    EXPECT_EQ(cdrom_read(kStatus), 0x10);
    for (int i = 0; i < 20; i++) d.reg_write(0, kR2, static_cast<uint8_t>(i));
    EXPECT_EQ(g_cd.param_count, 16);  // pushes past 16 dropped
    EXPECT_EQ(g_cd.params[15], 14);
    EXPECT_EQ(cdrom_read(kStatus) & 0x18, 0);
    cdrom_write(kStatus, 0xFE);
    EXPECT_EQ(cdrom_read(kStatus) & 3, 2);
    EXPECT_EQ(cdrom_read(0x1F801804u), 0);
}

TEST(CdromRegisters, IndexedReadsAndWrites) {
    struct Case {
        uint8_t write_index;
        uint32_t write_addr;
        uint8_t read_index;
        uint32_t read_addr;
    };
    // Each volume register written through its index and read back.
    const Case cases[] = {
        {2, kR2, 2, kR1},  // left-to-left
        {2, kR3, 3, kR1},  // left-to-right
        {3, kR2, 2, kR2},  // right-to-left
        {3, kR1, 3, kR2},  // right-to-right
    };
    uint8_t v = 0x40;
    for (const Case& c : cases) {
        Drive d;
        d.reg_write(c.write_index, c.write_addr, v);
        EXPECT_EQ(d.reg_read(c.read_index, c.read_addr), v) << int(c.write_index) << " " << c.write_addr;
        EXPECT_EQ(g_cd.response_pos, 0);
        v++;
    }
    Drive d;
    d.reg_write(2, kR2, 0x11);
    d.reg_write(3, kR3, 0x1F);  // apply bit clear: nothing
    EXPECT_NE(g_cd.volume_applied[0], 0x11);
    d.reg_write(3, kR3, 0x20);
    EXPECT_EQ(g_cd.volume_applied[0], 0x11);
    d.reg_write(2, kR2, 0x22);
    EXPECT_EQ(g_cd.volume_applied[0], 0x11);  // pending until applied
    d.reg_write(1, kR2, 0xFF);
    EXPECT_EQ(d.reg_read(0, kR3), 0x1F);
    EXPECT_EQ(d.reg_read(2, kR3), 0x1F);
    EXPECT_EQ(d.reg_read(1, kR3), 0xE0);
}

TEST(CdromRegisters, ResponseFifoDrainsToZero) {
    Drive d;
    d.command(0x19, {0x20});
    ASSERT_TRUE(d.run(10000));
    EXPECT_EQ(d.events.back().bytes, (std::vector<uint8_t>{0x94, 0x09, 0x19, 0xC0}));
    EXPECT_EQ(d.reg_read(0, kR1), 0);
    EXPECT_EQ(d.reg_read(0, kR1), 0);
    EXPECT_EQ(cdrom_read(kStatus) & 0x20, 0);
}

TEST(CdromInterrupts, FirstResponseVisibleAfterDelay) {
    Drive d;
    d.command(0x01);
    EXPECT_EQ(cdrom_cycles_to_irq(0xFF), 5000u);
    EXPECT_EQ(cdrom_cycles_to_irq(0xFB), 0xFFFFFFFFu);  // line 2 masked
    EXPECT_FALSE(d.run(4999));
    EXPECT_EQ(cdrom_cycles_to_irq(0xFF), 1u);
    EXPECT_TRUE(d.run(1));
    EXPECT_EQ(d.events.back().cycle, 5000u);
}

TEST(CdromInterrupts, DataReadyVisibleAtOnce) {
    Drive d;
    cdrom::set_irq(1);
    cdrom::present_cdrom_irq();
    EXPECT_TRUE(i_stat & 4u);
}

TEST(CdromInterrupts, NothingScheduledWhenIdle) {
    Drive d;
    EXPECT_EQ(cdrom_cycles_to_irq(0xFF), 0xFFFFFFFFu);
}

TEST(CdromInterrupts, DisabledTypeIsNotRaised) {
    Drive d;
    d.reg_write(1, kR2, 0x04);  // only type 4 enabled
    d.command(0x01);
    EXPECT_FALSE(d.run(100000));
    EXPECT_EQ(g_cd.irq_flags, 3);
    d.reg_write(1, kR2, 0x1F);
    EXPECT_TRUE(d.run(10));
}

int g_in_handler = 1;
int probe() { return g_in_handler; }

TEST(CdromInterrupts, ExceptionProbeDelaysUpToLimit) {
    Drive d;
    cdrom_set_exception_probe(probe);
    g_in_handler = 1;
    d.command(0x01);
    EXPECT_FALSE(d.run(5000 + 564479));
    EXPECT_TRUE(d.run(10));
    EXPECT_EQ(d.events.back().cycle, 5000u + 564480u);
    d.ack();
    g_in_handler = 0;
    d.command(0x01);
    const uint64_t at = d.now();
    EXPECT_TRUE(d.run(10000));
    EXPECT_EQ(d.events.back().cycle - at, 5000u);
}

TEST(CdromInterrupts, RaisedOncePerSetting) {
    Drive d;
    d.command(0x01);
    ASSERT_TRUE(d.run(10000));
    EXPECT_FALSE(d.run(10000));  // not acknowledged: no second raise
    d.ack();
    d.command(0x01);
    EXPECT_TRUE(d.run(10000));
}

TEST(CdromQueue, CommandWhileUnacknowledgedRunsOnAckWithItsParameters) {
    Drive d;
    d.command(0x01);
    ASSERT_TRUE(d.run(10000));
    d.command(0x19, {0x20});  // queued
    EXPECT_EQ(cdrom_read(kStatus) & 0x80, 0x80);
    EXPECT_EQ(g_cd.param_count, 0);
    d.reg_write(0, kR2, 0x05);  // pushed after the write: not the command's
    d.ack();
    EXPECT_EQ(cdrom_read(kStatus) & 0x80, 0);
    ASSERT_TRUE(d.run(10000));
    EXPECT_EQ(d.events.back().bytes, (std::vector<uint8_t>{0x94, 0x09, 0x19, 0xC0}));
    EXPECT_EQ(g_cd.param_count, 0);
}

TEST(CdromQueue, SecondQueuedCommandReplacesFirst) {
    Drive d;
    d.command(0x01);
    ASSERT_TRUE(d.run(10000));
    d.command(0x19, {0x20});
    d.command(0x19, {0x05});
    d.ack();
    const auto ev = d.settle(100000);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].bytes, (std::vector<uint8_t>{0x00, 0x00}));
}

TEST(CdromQueue, PartialAcknowledgeKeepsCommandWaiting) {
    Drive d;
    d.command(0x01);
    ASSERT_TRUE(d.run(10000));
    d.command(0x19, {0x20});
    d.ack(0x01);  // type 3 has bits 0 and 1
    EXPECT_EQ(g_cd.irq_flags, 2);
    EXPECT_EQ(g_cd.irq_presented, 1);
    EXPECT_EQ(g_cd.cmd_busy, 1u);
    EXPECT_FALSE(d.run(20000));
    d.ack(0x02);
    EXPECT_EQ(g_cd.cmd_busy, 0u);
    EXPECT_TRUE(d.run(10000));
}

TEST(CdromQueue, AcknowledgeBit6ClearsOnlyParameters) {
    Drive d;
    d.reg_write(0, kR2, 0x01);
    d.reg_write(0, kR2, 0x02);
    d.ack(0x40);
    EXPECT_EQ(g_cd.param_count, 0);
    EXPECT_EQ(g_cd.irq_flags, 0);
    EXPECT_EQ(cdrom_cycles_to_irq(0xFF), 0xFFFFFFFFu);
}

TEST(CdromQueue, OwedDataReadyRetriesAfterAcknowledge) {
    Drive d;
    d.command(0x01);
    ASSERT_TRUE(d.run(10000));
    g_cd.int1_pending = 1;
    d.ack();
    EXPECT_EQ(g_cd.int1_retry_at, psx_cycle_count + 2000);
    EXPECT_EQ(cdrom_cycles_to_irq(0xFF), 2000u);
}

// Sector bytes put straight into the ring, as delivery would.
void seed_slot(int slot, int size, uint8_t base) {
    for (int i = 0; i < size; i++) cdrom::s_sector_ring[slot].data[i] = static_cast<uint8_t>(base + i);
    cdrom::s_sector_ring[slot].size = size;
    cdrom::s_sector_ring[slot].loaded = 0;
    g_cd.ring_write = (slot + 1) & 7;
}

// An advance of a drive with nothing to do returns at once; each kind of
// work that can be the only one pending must still be taken up.
TEST(CdromAdvance, LonePendingWorkIsTakenUp) {
    const struct {
        const char* name;
        void (*arrange)();
        bool (*done)();
    } cases[] = {
        {"queued command", [] { g_cd.cmd_busy = 1, g_cd.queued_cmd = 0x01; }, [] { return g_cd.cmd_busy == 0u; }},
        {"lid notice", [] { g_cd.lid_notice_pending = 1; }, [] { return g_cd.lid_notice_pending == 0; }},
        {"stale INT1 retry", [] { g_cd.int1_retry_at = psx_cycle_count; }, [] { return g_cd.int1_retry_at == 0u; }},
        {"owed CD-DA data end", [] { g_cd.cdda_end_pending = 1; },
         [] { return g_cd.cdda_end_pending == 0 && g_cd.irq_flags == 4; }},
        {"owed XA end of file", [] { g_cd.xa_eof_pending = 1; },
         [] { return g_cd.xa_eof_pending == 0 && g_cd.irq_flags == 4; }},
        {"unpresented interrupt", [] { g_cd.irq_flags = 3; }, [] { return g_cd.irq_presented != 0; }},
    };
    for (const auto& c : cases) {
        Drive d;
        ASSERT_EQ(cdrom_cycles_to_irq(0xFF), 0xFFFFFFFFu) << c.name;
        c.arrange();
        cdrom_advance(10);
        EXPECT_TRUE(c.done()) << c.name;
    }
}

TEST(CdromDma, PartialFinalWord) {
    Drive d;
    seed_slot(0, 6, 0x10);
    d.reg_write(0, kR3, 0x80);
    EXPECT_EQ(cdrom_read(kStatus) & 0x40, 0x40);
    EXPECT_EQ(cdrom_dma_sector_word_count(), 2u);
    EXPECT_TRUE(cdrom_dma_ready());
    EXPECT_EQ(cdrom_dma_read(), 0x13121110u);
    EXPECT_FALSE(cdrom_dma_ready());
    EXPECT_EQ(cdrom_dma_read(), 0u);  // two bytes left: not a whole word
    EXPECT_EQ(cdrom_dma_read_padded(), 0x00001514u);
    EXPECT_EQ(cdrom_dma_read_padded(), 0u);
}

TEST(CdromDma, RequestBit7ReloadsSameSector) {
    Drive d;
    seed_slot(0, 8, 0x20);
    d.reg_write(0, kR3, 0x80);
    EXPECT_EQ(cdrom_dma_read(), 0x23222120u);
    EXPECT_EQ(cdrom_dma_read(), 0x27262524u);
    EXPECT_EQ(cdrom_read(kStatus) & 0x40, 0);
    d.reg_write(0, kR3, 0x80);
    EXPECT_EQ(cdrom_dma_read(), 0x23222120u);
    EXPECT_EQ(d.reg_read(0, kR2), 0x24);  // byte reads share the FIFO
    d.reg_write(0, kR3, 0x00);
    EXPECT_EQ(cdrom_dma_read(), 0u);
    EXPECT_EQ(d.reg_read(0, kR2), 0);
}

int g_dma_running = 0;
int dma_probe() { return g_dma_running; }

TEST(CdromDma, ReadyRefillsOnlyDuringTransfer) {
    Drive d;
    cdrom::cdrom_test_set_dma_probe(dma_probe);
    seed_slot(0, 4, 0x30);
    d.reg_write(0, kR3, 0x80);
    EXPECT_EQ(cdrom_dma_read(), 0x33323130u);
    g_dma_running = 0;
    EXPECT_FALSE(cdrom_dma_ready());  // already loaded once
    seed_slot(0, 4, 0x40);            // a fresh delivery into the slot
    EXPECT_FALSE(cdrom_dma_ready());
    g_dma_running = 1;
    EXPECT_TRUE(cdrom_dma_ready());
    EXPECT_EQ(cdrom_dma_read(), 0x43424140u);
    g_dma_running = 0;
}

TEST(CdromDma, WordCountFollowsMode) {
    Drive d;
    EXPECT_EQ(cdrom_dma_sector_word_count(), 512u);
    d.command(0x0E, {0x20});
    d.settle(10000);
    EXPECT_EQ(cdrom_dma_sector_word_count(), 585u);
}

TEST(CdromInit, ResetsControllerKeepsVolumes) {
    Drive d;
    d.reg_write(2, kR2, 0x33);
    d.command(0x0E, {0x80});
    d.settle(10000);
    d.reg_write(1, kR2, 0x03);
    d.reg_write(0, kR2, 0x07);
    d.command(0x01);  // left unacknowledged
    d.run(10000);
    cdrom_init(nullptr);
    EXPECT_EQ(g_cd.index, 0);
    EXPECT_EQ(g_cd.irq_enable, 0x1F);
    EXPECT_EQ(g_cd.irq_flags, 0);
    EXPECT_EQ(g_cd.mode, 0);
    EXPECT_EQ(g_cd.param_count, 0);
    EXPECT_EQ(g_cd.response_len, 0);
    EXPECT_EQ(g_cd.setloc_lba, -1);
    EXPECT_EQ(g_cd.delivered_lba, -1);
    EXPECT_EQ(g_cd.speed, 1);
    EXPECT_EQ(g_cd.volume_pending[0], 0x33);
    EXPECT_EQ(g_cd.status, 0x02);  // the mounted disc stays
    EXPECT_EQ(g_cd.paused, 1);
}

}  // namespace
