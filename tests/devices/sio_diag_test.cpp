// Recording of serial-port traffic: card transaction records and their end
// reasons, handoff records, the byte trace ring and the present hold.
#include "devices/sio_diag.h"
#include "memcard_test_util.h"
#include "sio_test_util.h"

using namespace sio_test;

namespace {

class SioDiagTest : public SioTest {
protected:
    void SetUp() override {
        SioTest::SetUp();
        sio_diag_reset();
        dir = memcard_test::scratch_dir();
        memcard_init(dir.c_str());
    }
    void TearDown() override {
        memcard_test::reset_cards();
        std::filesystem::remove_all(dir);
        SioTest::TearDown();
    }
    const CardTxnRecord& last_txn() {
        const CardTxnRecord* ring;
        uint32_t index;
        int live;
        EXPECT_GT(sio_get_card_txns(&ring, &index, &live), 0u);
        return ring[(index + 65535) % 65536];
    }
    std::filesystem::path dir;
};

std::vector<uint8_t> read_cmd(int sector) {
    std::vector<uint8_t> v = {0x81, 'R', 0, 0, uint8_t(sector >> 8), uint8_t(sector), 0, 0, 0, 0};
    v.resize(140, 0);
    return v;
}

TEST_F(SioDiagTest, TransactionEndReasons) {
    struct Case {
        const char* name;
        std::vector<uint8_t> tx;
        uint8_t reason;
        uint16_t bytes;
        uint16_t sector;
    };
    const std::vector<Case> cases = {
        {"complete read", read_cmd(0x12), SIO_TXN_SUCCESS, 140, 0x12},
        {"identification (passes state 6 with no address)", {0x81, 'S', 0, 0, 0, 0, 0, 0}, SIO_TXN_SUCCESS, 8, 0},
        {"unknown command", {0x81, 'Q'}, SIO_TXN_ABORT_BAD_CMD, 2, 0xFFFF},
        {"read cut off after the probe", {0x81, 'R', 0}, SIO_TXN_ABORT_OTHER, 3, 0xFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        transact(0, c.tx);
        EXPECT_EQ(sio_get_card_txn_live(), nullptr) << "no live record between transactions";
        const CardTxnRecord& r = last_txn();
        EXPECT_EQ(r.end_reason, c.reason);
        EXPECT_EQ(r.bytes, c.bytes);
        EXPECT_EQ(r.sector, c.sector);
        EXPECT_EQ(r.tx[0], 0x81);
        EXPECT_EQ(r.cmd, c.tx[1] == 'Q' ? 0 : c.tx[1]);
    }
    // The cut-off read probe was recorded and armed the handoff ring.
    EXPECT_EQ(sio_card_handoff_armed(), 1);
    uint32_t index, count;
    const CardHandoffRecord* h = sio_get_card_handoff(&index, &count);
    bool probe = false;
    for (uint32_t i = 0; i < count && i < 256; ++i) probe |= h[i].kind == 1 && h[i].byte == 0x52;
    EXPECT_TRUE(probe);
}

TEST_F(SioDiagTest, HandoffRecordsFollowInterruptMaskWrites) {
    sio_card_handoff_on_imask(0, 0x80);
    uint32_t index, count;
    sio_get_card_handoff(&index, &count);
    EXPECT_EQ(count, 0u) << "nothing before arming";
    transact(0, {0x81, 'S', 0, 0, 0, 0, 0, 0});
    const uint32_t before = (sio_get_card_handoff(&index, &count), count);
    sio_card_handoff_on_imask(0, 0x80);
    sio_card_handoff_on_imask(0x80, 0);
    const CardHandoffRecord* h = sio_get_card_handoff(&index, &count);
    ASSERT_EQ(count, before + 2);
    EXPECT_EQ(h[(index + 254) % 256].kind, 2);
    EXPECT_EQ(h[(index + 255) % 256].kind, 3);
    EXPECT_EQ(sio_card_handoff_cap(), 256u);
}

TEST_F(SioDiagTest, TraceRingWraps) {
    for (uint32_t i = 0; i < (1u << 20) + 1; ++i) {
        sio_diag_trace_byte(0x01, 0, 0, 0);
        ++g_sio.byte_seq;
    }
    const SioTraceEntry* ring;
    uint32_t index;
    EXPECT_EQ(sio_get_trace(&ring, &index), (1u << 20) + 1);
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(ring[0].seq, 1u << 20);
}

TEST_F(SioDiagTest, PresentHoldReleasesWhenCardTrafficStalls) {
    psx_cycle_count = 1000;
    EXPECT_EQ(sio_hold_present_for_card(), 0) << "no card traffic";
    ctrl(kSelectPort0);
    for (uint8_t b : std::vector<uint8_t>{0x81, 'R', 0, 0})
        exchange(b);
    EXPECT_EQ(sio_hold_present_for_card(), 1);
    psx_cycle_count += 5644799;
    EXPECT_EQ(sio_hold_present_for_card(), 1);
    psx_cycle_count += 1;
    EXPECT_EQ(sio_hold_present_for_card(), 0) << "stalled for a sixth of a second";
    exchange(0);
    EXPECT_EQ(sio_hold_present_for_card(), 1) << "progress refreshes the hold";
    ctrl(0);
    EXPECT_EQ(sio_hold_present_for_card(), 0);
}

}  // namespace
