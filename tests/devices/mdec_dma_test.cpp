// MDEC fed and drained by DMA channels 0 and 1 through guest RAM.
#include "dma_test_util.h"

#include "devices/mdec.h"

using namespace dma_test;

namespace {


class MdecDmaTest : public DmaTest {
protected:
    void SetUp() override {
        DmaTest::SetUp();
        dma_set_device_ends(nullptr);
        mdec_init();
    }
    void TearDown() override {
        mdec_shutdown();
        DmaTest::TearDown();
    }
    static void run_until_idle(int ch) {
        for (int i = 0; i < 100000 && busy(ch); ++i) dma_advance(16);
    }
// Scale table (flat first row) then a 24-bit macroblock of luma 62: every byte 0xBE.
    static uint32_t stage_program(uint32_t at) {
    std::vector<uint32_t> w = {0x60000000u};
    for (int i = 0; i < 32; ++i) w.push_back(i < 4 ? 0x5A825A82u : 0u);
    w.push_back(0x30000006u);
    w.push_back(0xFE000000u);  // Cr
    w.push_back(0xFE000000u);  // Cb
    for (int y = 0; y < 4; ++y) w.push_back(0xFE0005F4u);  // DC 500 at scale 1
    for (size_t i = 0; i < w.size(); ++i) put(at + 4 * uint32_t(i), w[i]);
    return uint32_t(w.size());
}
};

TEST_F(MdecDmaTest, ChannelsZeroAndOneEndToEnd) {
    struct Case {
        const char* name;
        bool output_first;  // channel 1 armed before the input arrives
    } cases[] = {{"input then output", false}, {"output armed first", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        mdec_init();
        w(kDicr, 0x00830000u);
        i_stat = 0;
        const uint32_t n = stage_program(0x1000);
        for (uint32_t i = 0; i < 192; ++i) put(0x8000 + 4 * i, 0);
        if (c.output_first) {
            start(1, 0x8000, 192, kToRam);
            dma_advance(1000);
            EXPECT_TRUE(busy(1)) << "nothing to read yet";
        }
        start(0, 0x1000, n, kFromRam);
        run_until_idle(0);
        EXPECT_FALSE(busy(0));
        if (!c.output_first) {
            EXPECT_TRUE(mdec_dma_read_ready());
            start(1, 0x8000, 192, kToRam);
        }
        run_until_idle(1);
        EXPECT_FALSE(busy(1));
        EXPECT_EQ(r(kDicr) & 0x03000000u, 0x03000000u);
        for (uint32_t i = 0; i < 192; ++i) ASSERT_EQ(get(0x8000 + 4 * i), 0xBEBEBEBEu) << i;
        MdecDebugState d;
        mdec_debug_get_state(&d);
        EXPECT_EQ(d.decode_macroblocks, 1u);
        EXPECT_EQ(d.dma_in_words, n);
        EXPECT_EQ(d.dma_out_words, 192u);
        EXPECT_FALSE(mdec_dma_read_ready());
    }
}

}  // namespace
