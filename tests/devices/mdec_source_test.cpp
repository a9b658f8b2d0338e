// Reference-timed MDEC decoder: profiles, FIFOs and status, the per-block
// latency, the tables, the tiled output and its placement by output DMA.
#include <cstdlib>
#include <vector>

#include "devices/mdec.h"
#include "devices/mdec_internal.h"
#include "dma_test_util.h"
#include "exec/abi/cpu_state.h"
#include "exec/dma_source.h"
#include "mdec_ports.h"

using namespace dma_test;

namespace {

constexpr uint32_t kMdecCtrl = kMdecStatus;  // the status port, written

class MdecSourceTest : public DmaTest {
protected:
    void SetUp() override {
        DmaTest::SetUp();
        dma_set_device_ends(nullptr);
        use("octoshock-2.3");
    }
    void TearDown() override {
        unsetenv("PSX_MDEC_SOURCE_MODEL");
        mdec_init();
        mdec_shutdown();
        DmaTest::TearDown();
    }
    static void use(const char* profile) {
        setenv("PSX_MDEC_SOURCE_MODEL", profile, 1);
        mdec_init();
        reset();
        mdec_write(kMdecCtrl, 0x80000000u);
        mdec_write(kMdecCtrl, 0x60000000u);
    }
    static uint32_t status() { return mdec_read(kMdecCtrl); }
    // Scale table with a flat first row, so DC-only blocks decode to flat tiles.
    static void load_scale() {
        mdec_write(kMdecData, 0x60000000u);
        run(1);  // the command dispatches on the next cycle
        for (int i = 0; i < 32; ++i) mdec_write(kMdecData, i < 4 ? 0x5A825A82u : 0u);
    }
    static void run(uint32_t cycles) {
        while (cycles > 128) {
            mdec_source_advance(128);
            cycles -= 128;
        }
        mdec_source_advance(cycles);
    }
};

TEST_F(MdecSourceTest, MonochromeBlockIsReadyAfterTheProfilesBlockCost) {
    const struct {
        const char* profile;
        uint32_t cost;
    } cases[] = {{"octoshock-2.3", 474},   {"nymashock-1.29.0", 512}, {"nymashock-1.32.1", 512},
                 {"octoshock-2.4.2", 512}, {"octoshock-2.6.2", 512}};
    for (const auto& c : cases) {
        use(c.profile);
        ASSERT_EQ(mdec_source_active(), 1) << c.profile;
        mdec_write(kMdecData, 0x28000001u);  // decode, 8-bit monochrome, one word
        EXPECT_TRUE(status() & (1u << 29)) << "in a command";
        run(1);
        EXPECT_EQ(status() & 0xFFFFu, 0u) << "one parameter word expected";
        EXPECT_TRUE(status() & (1u << 28)) << "data-in request";
        mdec_write(kMdecData, 0xFE000010u);  // DC then end of block
        EXPECT_EQ(status() & 0xFFFFu, 0xFFFFu) << "after the last parameter word";
        run(c.cost - 1);
        EXPECT_TRUE(status() & 0x80000000u) << c.profile << ": output not yet ready";
        run(1);
        EXPECT_FALSE(status() & 0x80000000u) << c.profile;
        EXPECT_EQ(mdec_source_state().out_count, 16) << c.profile;
    }
}

TEST_F(MdecSourceTest, OutputDmaWaitsForAFullFifo) {
    mdec_write(kMdecData, 0x28000002u);
    run(1);
    mdec_write(kMdecData, 0xFE000010u);
    run(600);
    EXPECT_EQ(mdec_source_state().out_count, 16);
    EXPECT_EQ(mdec_dma_read_ready(), 0);
    mdec_write(kMdecData, 0xFE000020u);
    run(600);
    EXPECT_EQ(mdec_source_state().out_count, 32);
    EXPECT_EQ(mdec_dma_read_ready(), 1);
    EXPECT_TRUE(status() & (1u << 27)) << "data-out request";
    mdec_write(kMdecCtrl, 0x40000000u);
    EXPECT_EQ(mdec_dma_read_ready(), 0) << "needs control bit 29";
}

TEST_F(MdecSourceTest, QuantisationWithoutBit0LeavesChromaAlone) {
    const MdecShared t = mdec_shared_tables();
    EXPECT_EQ(t.luma[5], 0) << "tables start at 0";
    mdec_write(kMdecData, 0x40000001u);
    run(1);
    for (int i = 0; i < 32; ++i) mdec_write(kMdecData, i < 16 ? 0x01010101u : 0x07070707u);
    EXPECT_EQ(t.luma[63], 1);
    EXPECT_EQ(t.chroma[0], 7);
    mdec_write(kMdecData, 0x40000000u);
    run(1);
    for (int i = 0; i < 16; ++i) mdec_write(kMdecData, 0x03030303u);
    EXPECT_EQ(t.luma[0], 3);
    EXPECT_EQ(t.chroma[63], 7);
    EXPECT_EQ(status() & 0xFFFFu, 0xFFFFu);
}

TEST_F(MdecSourceTest, ControlResetKeepsTables) {
    mdec_write(kMdecData, 0x40000000u);
    run(1);
    for (int i = 0; i < 16; ++i) mdec_write(kMdecData, 0x05050505u);
    mdec_write(kMdecData, 0x28000004u);
    mdec_write(kMdecCtrl, 0x80000000u);
    EXPECT_EQ(status(), 0x8000FFFFu);
    EXPECT_EQ(mdec_shared_tables().luma[10], 5);
}

// Four distinct flat luma tiles over flat chroma: the data port returns the
// tiles one after another; output DMA places them as 16 rows of 48 bytes.
std::vector<uint32_t> macroblock_words() {
    return {0x30000006u, 0xFE000410u, 0xFE0007F0u, 0xFE000464u, 0xFE0004C8u, 0xFE000432u, 0xFE000700u};
}

TEST_F(MdecSourceTest, MacroblockThroughOutputDmaLandsAsRows) {
    load_scale();
    for (uint32_t w : macroblock_words()) mdec_write(kMdecData, w);
    std::vector<uint32_t> tiles;
    for (int i = 0; i < 20000 && tiles.size() < 192; ++i) {
        mdec_source_advance(16);
        while (mdec_source_state().out_count && tiles.size() < 192) tiles.push_back(mdec_read(kMdecData));
    }
    ASSERT_EQ(tiles.size(), 192u);
    EXPECT_NE(tiles[0], tiles[48]) << "tiles differ";

    use("octoshock-2.3");
    load_scale();
    for (uint32_t w : macroblock_words()) mdec_write(kMdecData, w);
    start(1, 0x8000, (6u << 16) | 32u, 0x01000200u);
    uint64_t t = psx_get_cycle_count();
    for (int i = 0; i < 2000 && busy(1); ++i) dma_source_gpu_service_at(t += 128);
    ASSERT_FALSE(busy(1));
    for (uint32_t row = 0; row < 16; ++row) {
        for (uint32_t j = 0; j < 12; ++j) {
            const uint32_t tile = (row / 8) * 2 + j / 6;
            const uint32_t expect = tiles[tile * 48 + (row % 8) * 6 + j % 6];
            ASSERT_EQ(get(0x8000 + row * 48 + j * 4), expect) << "row " << row << " word " << j;
        }
    }
}

TEST_F(MdecSourceTest, OnlyTheMdecReferenceStillResetsDpcr) {
    dma_init();
    EXPECT_EQ(dma_get_dpcr(), 0u);
}

using MdecSourceDeathTest = MdecSourceTest;

TEST_F(MdecSourceDeathTest, RefusalsStopWithStatus2) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("PSX_MDEC_SOURCE_MODEL", "octoshock-9", 1);
            mdec_init();
        },
        ::testing::ExitedWithCode(2), "\\[mdec-source\\] unknown model");
    EXPECT_EXIT(mdec_source_advance(1000001), ::testing::ExitedWithCode(2),
                "\\[mdec-source\\] unqualified operation or decode");
}

TEST_F(MdecSourceTest, SnapshotCarriesTheReferenceTail) {
    mdec_write(kMdecData, 0x28000002u);
    run(1);
    mdec_write(kMdecData, 0xFE000010u);
    run(100);  // mid-latency: budget negative, 16 words pending
    ASSERT_EQ(mdec_snapshot_bytes(), 340u + 913u);
    std::vector<uint8_t> sec(mdec_snapshot_bytes());
    mdec_snapshot_write(sec.data());
    EXPECT_EQ(std::memcmp(sec.data() + 340, "SMF1", 4), 0);
    const MdecSourceState saved = mdec_source_state();
    run(1000);
    mdec_write(kMdecData, 0xFE000020u);
    ASSERT_TRUE(mdec_snapshot_read(sec.data(), sec.size()));
    EXPECT_EQ(std::memcmp(&mdec_source_state(), &saved, sizeof saved), 0);
    run(474 - 100 - 1);
    EXPECT_EQ(mdec_source_state().out_count, 0) << "the latency continues where it was";
    run(1);
    EXPECT_EQ(mdec_source_state().out_count, 16);

    const struct {
        const char* name;
        size_t offset;
        uint8_t value;
    } bad[] = {{"magic", 340, 'X'},         {"profile cost", 344, 0x00},
               {"input read index", 340 + 456, 32}, {"phase 5", 340 + 480, 5},
               {"block counter 6", 340 + 496, 6},   {"unqualified flag", 340 + 653, 1}};
    for (const auto& b : bad) {
        std::vector<uint8_t> t = sec;
        t[b.offset] = b.value;
        EXPECT_FALSE(mdec_snapshot_validate(t.data(), t.size())) << b.name;
    }
    std::vector<uint8_t> shorter(sec.begin(), sec.end() - 1);
    EXPECT_FALSE(mdec_snapshot_validate(shorter.data(), shorter.size()));

    unsetenv("PSX_MDEC_SOURCE_MODEL");
    mdec_init();
    EXPECT_EQ(mdec_snapshot_bytes(), 340u);
    use("octoshock-2.6.2");
    EXPECT_FALSE(mdec_snapshot_validate(sec.data(), sec.size())) << "another profile's cost";
}

}  // namespace
