// Reference-timed DMA machine: model selection, the slots' costs and order,
// the register differences, stops, holds, the CPU read wait and refusals.
#include <cstdlib>
#include <string>

#include "core/gpu_services.h"
#include "gpu/gpu.h"
#include "exec/abi/psx_abi.h"
#include "devices/mdec.h"
#include "exec/dma_source.h"
#include "devices/dma_snapshot.h"
#include "dma_test_util.h"

using namespace dma_test;

namespace {

const char* const kVars[] = {"PSX_GPU_DMA_MODEL", "PSX_CD_DMA_MODEL", "PSX_INPUT_ROUTE_DMA_MODEL",
                             "PSX_INPUT_ROUTE_FILE"};

class DsmTest : public DmaTest {
protected:
    void TearDown() override {
        psx_in_device_service = 0;
        for (const char* v : kVars) unsetenv(v);
        DmaTest::TearDown();
    }
    // Selects one model (with a route) and resets the controller.
    static void select(const char* var, const char* value) {
        setenv("PSX_INPUT_ROUTE_FILE", "/tmp/route", 1);
        setenv(var, value, 1);
        gpu_reset_state(0);  // a GPU left mid-command would be outside the profiles
        reset();
    }
    static DsmSlot& slot(int s) { return dsm_machine().slot[s]; }
    // Three nodes: empty (10), two commands (15 + 2), one command ending the
    // list (15 + 1).
    static void lay_bounded_list(uint32_t third_command) {
        put(0x5000, 0x00005100u);
        put(0x5100, 0x02005200u);
        put(0x5104, 0xE1000001u);
        put(0x5108, 0xE2000002u);
        put(0x5200, 0x01FFFFFFu);
        put(0x5204, third_command);
    }

    // Keeps the start from holding the CPU, so a test sees the slot mid-way.
    static void no_hold() { psx_in_device_service = 1; }
    static void serve(uint64_t cycles) {
        uint64_t last = 0;
        for (const DsmSlot& s : dsm_machine().slot) last = std::max(last, s.served_until);
        dsm_serve_at(last + cycles);
    }
};

TEST_F(DsmTest, ModelSelectionFlags) {
    const struct {
        const char* var;
        const char* value;
        uint32_t flags;
    } cases[] = {
        {"PSX_GPU_DMA_MODEL", "octoshock-2.2.2-vram-upload", 0x11},
        {"PSX_GPU_DMA_MODEL", "octoshock-2.2.2-bounded-linked-list", 0x12},
        {"PSX_GPU_DMA_MODEL", "octoshock-2.2.2-bounded-quad", 0x13},
        {"PSX_CD_DMA_MODEL", "octoshock-2.2.2", 0x04},
        {"PSX_INPUT_ROUTE_DMA_MODEL", "octoshock-2.2.2-otc", 0x08},
    };
    for (const auto& c : cases) {
        for (const char* v : kVars) unsetenv(v);
        select(c.var, c.value);
        EXPECT_EQ(dsm_flags() & 0x1F, c.flags) << c.value;
        EXPECT_EQ(dma_src_active(), 1) << c.value;
        EXPECT_EQ(dma_get_dpcr(), kAllEnabled) << "the test enabled every channel";
    }
    for (const char* v : kVars) unsetenv(v);
    dma_init();
    EXPECT_EQ(dsm_flags() & 0x1F, 0u);
    EXPECT_EQ(dma_src_active(), 0);
}

TEST_F(DsmTest, RegisterDifferencesUnderAModel) {
    select("PSX_CD_DMA_MODEL", "octoshock-2.2.2");
    dma_init();
    EXPECT_EQ(dma_get_dpcr(), 0u) << "dpcr resets to 0";
    w(kDpcr, kAllEnabled);
    w(reg(4, kChcr), 0xFFFFFFFEu & ~0x01000000u);
    EXPECT_EQ(r(reg(4, kChcr)), 0x71770702u & ~0x01000000u);
    EXPECT_EQ(r(reg(4, kChcr) + 4), r(reg(4, kChcr))) << "the fourth word mirrors chcr";
    w(reg(6, kChcr), 0x20000000u);
    EXPECT_EQ(r(reg(6, kChcr)), 0x00000002u) << "channel 6 keeps bits 30, 28, 24 and forces bit 1";
    w(kDicr, 0x00FF807Fu);
    EXPECT_EQ(dma_get_dicr() & 0x7Fu, 0x3Fu) << "bit 6 cannot be set";
}

TEST_F(DsmTest, OrderingTableClearOfFourEntriesTakesFourCycles) {
    select("PSX_INPUT_ROUTE_DMA_MODEL", "octoshock-2.2.2-otc");
    start(6, 0x1010, 4, 0x11000002u);
    EXPECT_FALSE(busy(6));
    EXPECT_EQ(get(0x1010), 0x100Cu);
    EXPECT_EQ(get(0x100C), 0x1008u);
    EXPECT_EQ(get(0x1008), 0x1004u);
    EXPECT_EQ(get(0x1004), 0x00FFFFFFu);
    EXPECT_EQ(slot(DSM_OTC).credit, 64 - 4);
    EXPECT_EQ(slot(DSM_OTC).node_count, 1u);
    EXPECT_FALSE(slot(DSM_OTC).running);
}

TEST_F(DsmTest, OrderingTableWaitsForItsTrigger) {
    select("PSX_INPUT_ROUTE_DMA_MODEL", "octoshock-2.2.2-otc");
    start(6, 0x2000, 100, 0x01000002u);
    EXPECT_TRUE(slot(DSM_OTC).running);
    EXPECT_TRUE(slot(DSM_OTC).held) << "no trigger yet";
    serve(1000);
    EXPECT_EQ(slot(DSM_OTC).credit, 0) << "no credit is banked while held";
    no_hold();
    w(reg(6, kChcr), 0x11000002u);
    serve(64);
    EXPECT_EQ(slot(DSM_OTC).words_left, 100u - 64u);
    EXPECT_TRUE(dma_cpu_source_halted()) << "an open OTC block halts the CPU";
    serve(128);
    EXPECT_FALSE(busy(6));
    EXPECT_EQ(get(0x2000 - 99 * 4), 0x00FFFFFFu);
    EXPECT_EQ(get(0x2000), 0x1FFCu);
}

TEST_F(DsmTest, StartHoldsTheCpuOverGridEdges) {
    select("PSX_INPUT_ROUTE_DMA_MODEL", "octoshock-2.2.2-otc");
    const uint64_t before = psx_get_cycle_count();
    start(6, 0x2000, 300, 0x11000002u);
    EXPECT_FALSE(busy(6)) << "the hold lasted until the table was clear";
    EXPECT_EQ(get(0x2000 - 299 * 4), 0x00FFFFFFu);
    const uint64_t after = psx_get_cycle_count();
    EXPECT_GE(after, before + 300 - 64);
    EXPECT_EQ(after % 128, 0u) << "held to 128-cycle boundaries";
    EXPECT_EQ(dma_cpu_source_halted(), 0);
}

struct BlockCost {
    const char* name;
    const char* var;
    const char* value;
    int ch;
    uint32_t chcr;
    int slot;
    uint32_t left_after_start, left_after_128;
};
const BlockCost kBlockCosts[] = {
    // 64 credit: ceil(64 / 9) words, then -8 + 128 = 120 gives 14 more.
    {"CD toward RAM 9 a word", "PSX_CD_DMA_MODEL", "octoshock-2.2.2", 3, 0x01000100u, DSM_CD, 100 - 8, 100 - 22},
    // 64 credit: 2 words (to -32), then 96 gives 2 more.
    {"SPU 48 a word", "PSX_GPU_DMA_MODEL", "octoshock-2.2.2-vram-upload", 4, 0x01000101u, DSM_SPU, 98, 96},
};

TEST_F(DsmTest, BlockCostsPerWord) {
    for (const auto& c : kBlockCosts) {
        for (const char* v : kVars) unsetenv(v);
        select(c.var, c.value);
        no_hold();
        start(c.ch, 0x3000, 100, c.chcr);
        EXPECT_EQ(slot(c.slot).words_left, c.left_after_start) << c.name;
        serve(128);
        EXPECT_EQ(slot(c.slot).words_left, c.left_after_128) << c.name;
        EXPECT_TRUE(busy(c.ch)) << c.name;
        psx_in_device_service = 0;
    }
}

// The device service's DMA step serves a model's slots whether or not a
// transfer of the plain controller is under way.
TEST_F(DsmTest, TheServiceStepServesTheModelsSlots) {
    for (const auto& c : kBlockCosts) {
        for (const char* v : kVars) unsetenv(v);
        select(c.var, c.value);
        no_hold();
        start(c.ch, 0x3000, 100, c.chcr);
        uint64_t last = 0;
        for (const DsmSlot& s : dsm_machine().slot) last = std::max(last, s.served_until);
        ASSERT_GT(last + 128, psx_cycle_count) << c.name;
        const uint32_t n = uint32_t(last + 128 - psx_cycle_count);
        psx_cycle_count += n;
        dma_advance(n);
        EXPECT_EQ(slot(c.slot).words_left, c.left_after_128) << c.name;
        psx_in_device_service = 0;
    }
}

// Programs the real GPU to expect a VRAM upload of w x h pixels.
void expect_vram_upload(uint32_t w, uint32_t h) {
    gpu_write_gp0(0xA0000000u);
    gpu_write_gp0(0);
    gpu_write_gp0((h << 16) | w);
}

TEST_F(DsmTest, StopDuringUploadFinishesTheOpenBlockWithinTheWrite) {
    select("PSX_GPU_DMA_MODEL", "octoshock-2.2.2-vram-upload");
    expect_vram_upload(16, 8);  // 64 words
    start(2, 0x4000, (4u << 16) | 16u, 0x01000201u);
    // 64 credit: 7 + 16, 7 + 16, 7 + 11 words.
    ASSERT_TRUE(slot(DSM_UPLOAD).running);
    EXPECT_EQ(fake().gp0.size(), 43u);
    EXPECT_EQ(slot(DSM_UPLOAD).words_left, 5u);
    EXPECT_EQ(slot(DSM_UPLOAD).node_count, 3u);
    EXPECT_EQ(r(reg(2, kBcr)) >> 16, 1u) << "one block not yet opened";
    EXPECT_EQ(dma_cpu_source_halted(), 0) << "sync mode 1 does not halt the CPU";
    w(reg(2, kChcr), 0x00000201u);
    EXPECT_EQ(fake().gp0.size(), 48u) << "the open block finished";
    EXPECT_FALSE(slot(DSM_UPLOAD).running);
    EXPECT_EQ(dma_get_dicr() & (1u << 26), 0u) << "a stop is no completion";
}

TEST_F(DsmTest, BoundedLinkedListCostsPerNodeAndWord) {
    select("PSX_GPU_DMA_MODEL", "octoshock-2.2.2-bounded-linked-list");
    lay_bounded_list(0x00000000u);
    w(kDicr, 1u << 18);  // channel 2's flag, without the master enable
    start(2, 0x5000, 0, 0x01000401u);
    EXPECT_FALSE(busy(2));
    EXPECT_EQ(slot(DSM_LL).node_count, 3u);
    EXPECT_EQ(slot(DSM_LL).credit, 64 - 10 - 17 - 16);
    ASSERT_EQ(fake().gp0.size(), 3u);
    EXPECT_EQ(fake().gp0[0], (Gp0Word{0x5104, 0xE1000001u}));
    EXPECT_EQ(fake().gp0[2], (Gp0Word{0x5204, 0}));
    EXPECT_TRUE(dma_get_dicr() & (1u << 26)) << "channel 2 completed";
}

TEST_F(DsmTest, CpuReadWaitFollowsTheUploadBlockSize) {
    const struct {
        uint32_t words;
        uint32_t wait;
    } cases[] = {{1, 0}, {16, 15}, {201, 200}, {300, 200}};
    for (const auto& c : cases) {
        for (const char* v : kVars) unsetenv(v);
        select("PSX_GPU_DMA_MODEL", "octoshock-2.2.2-vram-upload");
        gpu_reset_state(0);
        expect_vram_upload(1024, 512);
        start(2, 0x4000, (200u << 16) | c.words, 0x01000201u);
        ASSERT_TRUE(slot(DSM_UPLOAD).running) << c.words;
        EXPECT_EQ(dma_cpu_read_penalty(), c.wait) << c.words;
        w(reg(2, kChcr), 0x00000201u);
        EXPECT_EQ(dma_cpu_read_penalty(), 0u) << c.words;
    }
}

TEST_F(DsmTest, BusErrorAtBit23) {
    select("PSX_INPUT_ROUTE_DMA_MODEL", "octoshock-2.2.2-otc");
    i_stat = 0;
    start(6, 0x800010, 4, 0x11000002u);
    EXPECT_FALSE(slot(DSM_OTC).running);
    EXPECT_EQ(r(reg(6, kChcr)) & 0x11000000u, 0u);
    EXPECT_TRUE(dma_get_dicr() & 0x8000u);
    EXPECT_TRUE(irq3());
}

TEST_F(DsmTest, PerturbKnowsThePartsNames) {
    select("PSX_CD_DMA_MODEL", "octoshock-2.2.2");
    EXPECT_EQ(dma_src_perturb("cd.cursor"), 1);
    EXPECT_EQ(slot(DSM_CD).cursor, 1u);
    EXPECT_EQ(dma_src_perturb("mdec_out.served_until"), 1);
    EXPECT_EQ(slot(DSM_MDEC_OUT).served_until & 1u, 1u);
    EXPECT_EQ(dma_src_perturb("otc.credit"), 1);
    EXPECT_EQ(slot(DSM_OTC).credit, 1);
    for (const char* n : {"wait.live", "wait.published", "mdec.clock", "ll.link", "spu.held"})
        EXPECT_EQ(dma_src_perturb(n), 1) << n;
    for (const char* n : {"cdx.cursor", "cd.cursorx", "cd", "wait.other", "", "upload."})
        EXPECT_EQ(dma_src_perturb(n), 0) << n;
}

using DsmDeathTest = DsmTest;

TEST_F(DsmDeathTest, RunTimeRefusals) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char* name;
        const char* model;
        int ch;
        uint32_t bcr, chcr;
        const char* message;
    } cases[] = {
        {"linked list toward RAM", "octoshock-2.2.2-bounded-linked-list", 2, 0, 0x01000400u,
         "\\[dma-model\\] source GPU linked list: direction to RAM"},
        {"sync mode 2 on the SPU", "octoshock-2.2.2-vram-upload", 4, 4, 0x01000401u,
         "\\[dma-model\\] source DMA: SyncMode 2/3 outside channel 2"},
        {"upload larger than expected", "octoshock-2.2.2-vram-upload", 2, (2u << 16) | 16u, 0x01000201u,
         "\\[dma-model\\] source GPU upload: the GPU is not expecting this many VRAM words"},
        {"polygon in a bounded list", "octoshock-2.2.2-bounded-quad", 2, 0, 0x01000401u,
         "\\[dma-model\\] source GPU linked list: command outside the bounded profile"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                select("PSX_GPU_DMA_MODEL", c.model);
                lay_bounded_list(0x28000000u);
                start(c.ch, c.ch == 2 && (c.chcr & 0x400u) ? 0x5000 : 0x1000, c.bcr, c.chcr);
            },
            ::testing::ExitedWithCode(2), c.message);
    }
}

TEST_F(DsmTest, SectionTwelveSizesFollowTheModels) {
    EXPECT_EQ(dma_snapshot_bytes(), 271u);
    select("PSX_CD_DMA_MODEL", "octoshock-2.2.2");
    EXPECT_EQ(dma_snapshot_bytes(), 579u);
    setenv("PSX_MDEC_SOURCE_MODEL", "octoshock-2.3", 1);
    mdec_init();
    EXPECT_EQ(dma_snapshot_bytes(), 635u);
    for (const char* v : kVars) unsetenv(v);
    reset();
    EXPECT_EQ(dma_snapshot_bytes(), 327u);
    unsetenv("PSX_MDEC_SOURCE_MODEL");
    mdec_init();
    EXPECT_EQ(dma_snapshot_bytes(), 271u);
}

TEST_F(DsmTest, SectionTwelveRoundTripsTheMachine) {
    select("PSX_CD_DMA_MODEL", "octoshock-2.2.2");
    no_hold();
    start(3, 0x3000, 100, 0x01000100u);
    std::vector<uint8_t> sec(dma_snapshot_bytes());
    ASSERT_EQ(dma_snapshot_write(sec.data(), sec.size()), 579u);
    EXPECT_EQ(std::memcmp(sec.data() + 271, "SDB1", 4), 0);
    const DsmSlot saved = slot(DSM_CD);
    serve(1000);
    ASSERT_NE(slot(DSM_CD).words_left, saved.words_left);
    ASSERT_TRUE(dma_snapshot_read(sec.data(), sec.size()));
    EXPECT_EQ(slot(DSM_CD).words_left, saved.words_left);
    EXPECT_EQ(slot(DSM_CD).served_until, saved.served_until);

    const struct {
        const char* name;
        size_t offset;
        uint8_t value;
    } bad[] = {{"magic", 271, 'X'},
               {"model flags", 275, 0x08},
               {"a stopped slot with a stage", 283 + 2, 1},
               {"credit above the cap", 283 + 3 * 40 + 28 + 3, 0x41},
               {"wait above 200", 283 + 280, 201}};
    for (const auto& b : bad) {
        std::vector<uint8_t> s = sec;
        s[b.offset] = b.value;
        EXPECT_FALSE(dma_snapshot_validate(s.data(), s.size())) << b.name;
    }
    for (const char* v : kVars) unsetenv(v);
    reset();
    EXPECT_FALSE(dma_snapshot_validate(sec.data(), sec.size())) << "a section of another model";
}

TEST_F(DsmTest, SectionThirtyIsCheckedBeforeItApplies) {
    select("PSX_CD_DMA_MODEL", "octoshock-2.2.2");
    no_hold();
    start(3, 0x3000, 100, 0x01000100u);
    std::vector<uint8_t> wire(dma_src_wire_bytes());
    dma_src_wire_write(wire.data());
    const DsmSlot saved = slot(DSM_CD);
    serve(500);
    ASSERT_TRUE(dma_src_wire_read(wire.data(), wire.size()));
    EXPECT_EQ(slot(DSM_CD).words_left, saved.words_left);
    // served_until of the CD slot beyond the section's MDEC clock.
    std::vector<uint8_t> late = wire;
    late[3 * 40 + 32 + 7] = 0x7F;
    EXPECT_FALSE(dma_src_wire_read(late.data(), late.size()));
    EXPECT_EQ(slot(DSM_CD).served_until, saved.served_until) << "a refused section changes nothing";
}

}  // namespace
