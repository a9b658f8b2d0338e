// DMA section 12: layout, round trip, a walk restored mid-node, refusals;
// section 30 sizes.
#include "dma_test_util.h"

#include "core/scheduler.h"
#include "devices/dma_snapshot.h"
#include "support/byte_fields.h"

using namespace dma_test;

namespace {

using kxtest::put32;

constexpr size_t kMdecIn = 92, kMdecOut = 110, kCd = 128;


std::vector<uint8_t> save_dma() {
    std::vector<uint8_t> s(dma_snapshot_bytes());
    EXPECT_EQ(dma_snapshot_write(s.data(), s.size()), s.size());
    return s;
}

class DmaSnapshotTest : public DmaTest {
protected:
    void SetUp() override {
        DmaTest::SetUp();
        psx_devices_service_to_now();
    }
    void lay_list() {
        put(0x10000, (2u << 24) | 0x10100u);
        put(0x10004, 0xE1000123u);
        put(0x10008, 0xE2000456u);
        put(0x10100, 0x00010200u);
        put(0x10200, (3u << 24) | 0xFFFFFFu);
        put(0x10204, 0x20FF0000u);
        put(0x10208, 0x00100010u);
        put(0x1020C, 0x00200020u);
    }
};

TEST_F(DmaSnapshotTest, SizesAndRoundTrip) {
    EXPECT_EQ(dma_snapshot_bytes(), 271u);
    EXPECT_EQ(dma_snapshot_write(nullptr, 0), 271u);
    std::vector<uint8_t> small(270);
    EXPECT_EQ(dma_snapshot_write(small.data(), small.size()), 0u);

    start(0, 0x1000, 20, 0x01000201u);  // MDEC input waiting for the decoder
    start(4, 0x2000, 0x00010004, 0x01000201u);
    w(kDicr, 0x00810000u);
    const std::vector<uint8_t> a = save_dma();
    EXPECT_EQ(a[kMdecIn], 1);  // MDEC input active
    reset();
    ASSERT_TRUE(dma_snapshot_read(a.data(), a.size()));
    EXPECT_EQ(save_dma(), a);
    EXPECT_EQ(r(reg(0, kMadr)), 0x1000u);
    EXPECT_EQ(r(kDicr), 0x00810000u);
    EXPECT_TRUE(busy(0));
}

TEST_F(DmaSnapshotTest, WalkSavedMidNodeResumesFromTheSameNode) {
    lay_list();
    fake().queue_space = false;
    fake().queue_event = 50;
    start(2, 0x10000, 0, kLinkedList);
    ASSERT_EQ(dma_debug_walker()->state, GPU_LL_PAYLOAD);
    const std::vector<uint8_t> mid = save_dma();

    fake().queue_space = true;
    dma_advance(200);
    ASSERT_FALSE(busy(2));
    const std::vector<Gp0Word> straight = fake().gp0;
    ASSERT_EQ(straight.size(), 5u);

    reset();
    fake() = Fake{};
    ASSERT_TRUE(dma_snapshot_read(mid.data(), mid.size()));
    ASSERT_TRUE(dma_debug_walker()->active);
    EXPECT_EQ(dma_debug_walker()->cur, 0x10000u);
    dma_advance(200);
    EXPECT_FALSE(busy(2));
    EXPECT_EQ(fake().gp0, straight);
}

TEST_F(DmaSnapshotTest, Refusals) {
    const std::vector<uint8_t> good = save_dma();
    struct Case {
        const char* name;
        size_t at;
        uint32_t value;
        size_t size;
        bool ok;
    } cases[] = {
        {"327 bytes (a section with the MDEC tail)", 0, 0, 327, false},
        {"one byte short", 0, 0, 270, false},
        {"CD-ROM address outside RAM", kCd + 14, 0x200000u, 271, false},
        {"CD-ROM address in RAM", kCd + 14, 0x1FFFFCu, 271, true},
        {"CD-ROM total above 0x80000 words", kCd + 2, 0x80001u, 271, false},
        {"MDEC output remaining above total", kMdecOut + 6, 9, 271, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> s = good;
        s.resize(c.size);
        if (c.at) put32(s, c.at, c.value);
        EXPECT_EQ(dma_snapshot_validate(s.data(), s.size()), c.ok);
        reset();
        w(reg(5, kMadr), 0x4444);
        EXPECT_EQ(dma_snapshot_read(s.data(), s.size()), c.ok);
        if (!c.ok) {
            EXPECT_EQ(r(reg(5, kMadr)), 0x4444u) << "nothing applied";
        }
    }
    EXPECT_FALSE(dma_snapshot_read(nullptr, 271));
}

TEST_F(DmaSnapshotTest, SaturatedMdecBudgetMovesOneSpanPerAdvance) {
    // 128 blocks of 4096 words (the longest transfer), saved while the decoder waits.
    start(0, 0x1000, 0x00801000u, 0x01000201u);
    std::vector<uint8_t> s = save_dma();
    put32(s, kMdecIn + 10, 0xFFFFFFFFu);
    reset();
    ASSERT_TRUE(dma_snapshot_read(s.data(), s.size()));
    fake().mdec_in_ready = true;
    dma_advance(1);
    EXPECT_EQ(fake().mdec_in.size(), size_t{PSX_SERVICE_MAX_SPAN});
    EXPECT_TRUE(busy(0));
    EXPECT_EQ(dma_cycles_to_internal_event(), 1u) << "the banked credit is still owed";
    dma_advance(1);
    EXPECT_EQ(fake().mdec_in.size(), size_t{2 * PSX_SERVICE_MAX_SPAN});
}

TEST_F(DmaSnapshotTest, CdAddressFromALargerRamIsRefused) {
    boot(true);  // 8 MiB
    reset();
    std::vector<uint8_t> s = save_dma();
    put32(s, kCd + 14, 0x300000u);
    EXPECT_TRUE(dma_snapshot_validate(s.data(), s.size()));
    boot(false);
    reset();
    EXPECT_FALSE(dma_snapshot_validate(s.data(), s.size()));
}

TEST_F(DmaSnapshotTest, SectionThirty) {
    EXPECT_EQ(dma_src_active(), 0);
    EXPECT_EQ(dma_src_wire_bytes(), 296u);
    std::vector<uint8_t> s(296, 0xAA);
    dma_src_wire_write(s.data());
    EXPECT_EQ(std::vector<uint8_t>(s.begin(), s.begin() + 280), std::vector<uint8_t>(280, 0)) << "idle slots";
    EXPECT_TRUE(dma_src_wire_read(s.data(), 296));
    EXPECT_FALSE(dma_src_wire_read(s.data(), 295));
}

}  // namespace
