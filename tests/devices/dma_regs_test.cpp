// DMA register file, starts, the immediate transfers and DICR.
#include <cstdlib>

#include "core/exec_services.h"
#include "core/memory.h"
#include "devices/spu.h"
#include "exec/pgxp.h"
#include "dma_test_util.h"

#include <string>

using namespace dma_test;

namespace {

constexpr uint32_t kOtc = 0x11000002u;    // start, trigger, decrement
constexpr uint32_t kPioIn = 0x01000000u;  // start, to RAM, sync 0

TEST_F(DmaTest, InitialisedRegisters) {
    dma_init();
    EXPECT_EQ(r(kDpcr), 0x07654321u);
    EXPECT_EQ(r(kDicr), 0u);
    EXPECT_EQ(dma_get_dicr(), 0u);
    EXPECT_EQ(dma_channels_busy_mask(), 0u);
    for (int ch = 0; ch < 7; ++ch)
        for (uint32_t off : {kMadr, kBcr, kChcr}) EXPECT_EQ(r(reg(ch, off)), 0u);
}

TEST_F(DmaTest, RegisterMergesAndOpenBus) {
    struct Case {
        const char* name;
        unsigned width;  // bus store width
        uint32_t addr, value, read_addr, expect;
    } cases[] = {
        {"madr keeps 24 bits", 4, reg(1, kMadr), 0xFF123456u, reg(1, kMadr), 0x00123456u},
        {"madr upper halfword", 2, reg(1, kMadr) + 2, 0xABCDu, reg(1, kMadr), 0x00CD0000u},
        {"bcr all bits", 4, reg(4, kBcr), 0xFFFF0010u, reg(4, kBcr), 0xFFFF0010u},
        {"bcr single byte lane", 1, reg(4, kBcr) + 1, 0x77u, reg(4, kBcr), 0x00007700u},
        {"fourth word holds nothing", 4, reg(3, 0x1F80108Cu), 0x12345678u, reg(3, 0x1F80108Cu), 0u},
        {"dpcr merge", 2, kDpcr, 0x0000u, kDpcr, 0x0FED0000u},
        {"chcr lower half does not start", 2, reg(4, kChcr), 0x0201u, reg(4, kChcr), 0x00000201u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        if (c.width == 4) mmio_write32(c.addr, c.value);
        else if (c.width == 2) mmio_write16(c.addr, c.value);
        else mmio_write8(c.addr, c.value);
        EXPECT_EQ(mmio_read32(c.read_addr), c.expect);
        EXPECT_EQ(dma_channels_busy_mask(), 0u);
    }
    const uint64_t reads = g_io_openbus_reads, writes = g_io_openbus_writes;
    EXPECT_EQ(r(0x1F8010F8u), 0u);
    dma_write(0x1F8010FCu, 1);
    dma_write(0x1F801081u, 1);
    EXPECT_EQ(g_io_openbus_reads, reads + 1);
    EXPECT_EQ(g_io_openbus_writes, writes + 2);
}

TEST_F(DmaTest, UpperHalfwordOfChcrStartsTheChannel) {
    put(0x100, 0xDEADBEEF);
    w(reg(5, kMadr), 0x100);
    w(reg(5, kBcr), 1);
    mmio_write16(reg(5, kChcr), 0x0000);  // lower half: direction to RAM
    EXPECT_EQ(get(0x100), 0xDEADBEEFu);
    mmio_write16(reg(5, kChcr) + 2, 0x0100);  // bit 24
    EXPECT_EQ(get(0x100), 0u) << "PIO to RAM stores zero";
    EXPECT_EQ(r(reg(5, kMadr)), 0x104u);
    EXPECT_FALSE(busy(5));
}

TEST_F(DmaTest, DisabledChannelRunsOnceItIsEnabled) {
    w(kDpcr, kAllEnabled & ~(8u << 20));  // channel 5 off
    start(5, 0x200, 1, kPioIn);
    EXPECT_TRUE(busy(5)) << "a start with the channel disabled waits";
    w(kDpcr, kAllEnabled & ~(8u << 20) & ~(8u << 16));
    EXPECT_TRUE(busy(5)) << "enabling another channel leaves it waiting";
    w(kDpcr, kAllEnabled);
    EXPECT_FALSE(busy(5)) << "enabling the channel starts the waiting transfer";
    EXPECT_EQ(r(reg(5, kMadr)), 0x204u);
}

TEST_F(DmaTest, DicrFlagsAndInterrupt) {
    // Each step: a DICR write (value, mask) or a completion of channel 6
    // (OTC) or 5 (PIO); then the expected DICR read and whether interrupt 3
    // was raised by that step.
    enum Op { Write, Complete6, Complete5 };
    struct Step {
        Op op;
        uint32_t value, mask;
        uint32_t dicr;
        bool irq;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"enabled completion raises once, acknowledge rearms",
         {{Write, 0x00C00000u, ~0u, 0x00C00000u, false},
          {Complete6, 0, 0, 0xC0C00000u, true},
          {Write, 0x00C00000u, ~0u, 0xC0C00000u, false},
          {Write, 0x40C00000u, ~0u, 0x00C00000u, false},
          {Complete6, 0, 0, 0xC0C00000u, true}}},
        {"force bit raises once",
         {{Write, 0x00008000u, ~0u, 0x80008000u, true}, {Write, 0x00008000u, ~0u, 0x80008000u, false}}},
        {"channel enable without master sets no flag",
         {{Write, 0x00400000u, ~0u, 0x00400000u, false}, {Complete6, 0, 0, 0x00400000u, false}}},
        {"master enable with a pending flag raises",
         {{Write, 0x00C00000u, ~0u, 0x00C00000u, false},
          {Complete6, 0, 0, 0xC0C00000u, true},
          {Write, 0x00400000u, ~0u, 0x40400000u, false},
          {Write, 0x00800000u, 0x00FF0000u, 0xC0800000u, true}}},
        {"flags clear through their byte lane only",
         {{Write, 0x00E00000u, ~0u, 0x00E00000u, false},
          {Complete6, 0, 0, 0xC0E00000u, true},
          {Complete5, 0, 0, 0xE0E00000u, false},
          {Write, 0x00000000u, 0x00FF0000u, 0x60000000u, false},
          {Write, 0x40000000u, 0xFF000000u, 0x20000000u, false}}},
        {"low bits and reserved bits",
         {{Write, 0x7FFFFFFFu, ~0u, 0x80FF807Fu, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        int n = 0;
        for (const Step& s : c.steps) {
            SCOPED_TRACE(n++);
            i_stat = 0;
            if (s.op == Write) dma_write_masked(kDicr, s.value, s.mask);
            else if (s.op == Complete6) start(6, 0x100, 1, kOtc);
            else start(5, 0x100, 1, kPioIn);
            EXPECT_EQ(r(kDicr), s.dicr) << std::hex << r(kDicr);
            EXPECT_EQ(irq3(), s.irq);
        }
    }
}

TEST_F(DmaTest, OrderingTableClear) {
    struct Case {
        const char* name;
        bool ram_8mb;
        uint32_t madr, bcr, chcr;
        std::vector<std::pair<uint32_t, uint32_t>> words;  // address, value
        bool runs;
    } cases[] = {
        {"last word of 2 MiB, four entries", false, 0x1FFFFC, 4, kOtc,
         {{0x1FFFFC, 0x1FFFF8}, {0x1FFFF8, 0x1FFFF4}, {0x1FFFF4, 0x1FFFF0}, {0x1FFFF0, 0x00FFFFFF}}, true},
        {"single entry is the end marker", false, 0x1000, 1, kOtc, {{0x1000, 0x00FFFFFF}}, true},
        {"mirror address is folded into RAM", false, 0x00200010, 2, kOtc, {{0x10, 0x0C}, {0x0C, 0x00FFFFFF}}, true},
        {"8 MiB RAM keeps high addresses", true, 0x7FFFF8, 2, kOtc, {{0x7FFFF8, 0x7FFFF4}, {0x7FFFF4, 0x00FFFFFF}},
         true},
        {"direction and step bits ignored", false, 0x2000, 2, 0x11000001u, {{0x2000, 0x1FFC}, {0x1FFC, 0x00FFFFFF}},
         true},
        {"no trigger bit: no start", false, 0x3000, 2, 0x01000002u, {{0x3000, 0xAAAAAAAA}, {0x2FFC, 0xAAAAAAAA}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boot(c.ram_8mb);
        reset();
        for (const auto& word : c.words) put(word.first, 0xAAAAAAAA);
        start(6, c.madr, c.bcr, c.chcr);
        for (auto [a, v] : c.words) EXPECT_EQ(get(a), v) << std::hex << a;
        EXPECT_EQ(r(reg(6, kMadr)), c.madr & 0xFFFFFFu) << "madr is left unchanged";
        EXPECT_EQ(busy(6), !c.runs);
        if (c.runs) {
            EXPECT_EQ(r(reg(6, kChcr)) & 0x11000000u, 0u);
        }
    }
}

// The clear goes downward in runs; store tracking refuses runs without
// changing a store's notes, so it gives the word-by-word stores to compare.
TEST_F(DmaTest, OrderingTableClearRunsLeaveRamAndItsNotesAsWordByWordStores) {
    struct Case {
        const char* name;
        uint32_t madr, n;
        uint32_t code_page;  // a page whose code ran (0: none)
        uint32_t text_lo, text_len;  // a text image of RAM as armed (length 0: none)
    } cases[] = {
        {"down across into a page whose code ran", 0x21040u, 64, 0x20u, 0, 0},
        {"end marker on the watched word", kPsxWatchedRamWord + 60u, 16, 0, 0, 0},
        {"from word 0 to the top of RAM", 0x20u, 16, 0, 0, 0},
        {"several runs over the event block value", 0x2400u, 0x300u, 0, 0, 0},
        {"down across into a text image page, over its image", 0x21040u, 64, 0, 0x20F00u, 0x80u},
        {"down across into a text image page, beside its image", 0x21040u, 64, 0, 0x20800u, 0x80u},
        {"over a text image in a page whose code ran", 0x21040u, 0x400u, 0x20u, 0x20000u, 0x2000u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = [&](bool one_by_one) {
            reset();
            const StoreNotes armed = arm_store_notes(c.code_page);
            if (c.text_len) dirty_ram_register_text_image(c.text_lo, memory_get_ram_ptr() + c.text_lo, c.text_len);
            g_psx_track_last_store = one_by_one;
            psx_store_watch_refresh();
            start(6, c.madr, c.n, kOtc);
            g_psx_track_last_store = 0;
            psx_store_watch_refresh();
            const StoreNotes notes = store_notes_since(armed);
            dirty_ram_unregister_text_image();
            return notes;
        };
        const StoreNotes words = run(true);
        const StoreNotes runs = run(false);
        EXPECT_FALSE(busy(6));
        EXPECT_EQ(runs.stores, c.n);
        expect_same_store_notes(runs, words);
        const uint32_t last = (c.madr - 4u * (c.n - 1u)) & g_psx_ram_mask;
        EXPECT_EQ(get(last), 0x00FFFFFFu);
        if (c.code_page) {
            EXPECT_EQ(runs.exec_page >> (c.code_page & 31) & 1u, 0u) << "the page's marks stay";
        }
        if (c.madr < 0x10000u) {
            EXPECT_NE(runs.low_pages, 0u);
        }
        if (c.madr - 4u * c.n < kPsxWatchedRamWord && c.madr >= kPsxWatchedRamWord) {
            EXPECT_EQ(runs.d44_seq, 1u);
            EXPECT_EQ(runs.d44_value, 0x00FFFFFFu);
        }
        if (c.text_len) {
            const uint32_t page = c.text_lo >> 12, lowest = c.madr - 4u * (c.n - 1u);
            const bool over = c.madr + 4u > c.text_lo && lowest < c.text_lo + c.text_len;
            EXPECT_EQ((runs.text_diff[page >> 5] >> (page & 31)) & 1u, over ? 1u : 0u);
        }
    }
}

// With PGXP on, a clear in runs drops the shadows of the words it stores
// and of no other.
TEST_F(DmaTest, OrderingTableClearRunsDropTheShadowsOfTheirWordsOnly) {
    pgxp_set_enabled(1);
    ASSERT_EQ(pgxp_active(), 1);
    const uint32_t madr = 0x21040u, n = 64, lowest = madr - 4u * (n - 1u);
    const struct {
        uint32_t addr;
        bool stored;
    } words[] = {{madr + 4u, false}, {madr, true}, {0x21000u, true}, {0x20FFCu, true}, {lowest, true},
                 {lowest - 4u, false}};
    PGXPValue& r9 = *pgxp_test_register(1, 9);
    for (const auto& wd : words) {
        r9 = PGXPValue{};
        r9.x = 10 << 16;
        r9.y = 20 << 16;
        r9.flags = PGXP_X_VALID | PGXP_Y_VALID;
        r9.raw = wd.addr;
        r9.generation = pgxp_test_generation();
        psx_pgxp_store(nullptr, 0xAC090000u, 0x80000000u | wd.addr, wd.addr);  // sw $9, 0($0)
    }
    start(6, madr, n, kOtc);
    for (const auto& wd : words) {
        PGXPWordShadow s{};
        ASSERT_EQ(pgxp_capture_word_shadow(0x80000000u | wd.addr, wd.addr, &s), 1);
        EXPECT_EQ(s.valid, wd.stored ? 0u : 1u) << std::hex << wd.addr;
    }
    pgxp_test_reset();
}

TEST_F(DmaTest, GpuToRamAndSpuCompleteAfterTheirDelay) {
    struct Case {
        const char* name;
        int ch;
        uint32_t bcr, chcr;
        uint32_t words_moved, delay;  // delay 0: done within the start
        bool render_pass;
    } cases[] = {
        {"GPU to RAM sync 0 moves nothing", 2, 0x00010004, 0x01000000, 0, 0, false},
        {"GPU to RAM 2 blocks of 3", 2, 0x00020003, 0x01000200, 6, 6, false},
        {"GPU to RAM zero block count moves nothing", 2, 0x00000003, 0x01000200, 0, 0, false},
        {"SPU read of 5 words", 4, 0x00000005, 0x01000000, 5, 240, false},
        {"SPU 2 blocks of 4", 4, 0x00020004, 0x01000200, 8, 384, false},
        {"SPU inside a render pass", 4, 0x00000005, 0x01000000, 5, 0, true},
    };
    spu_init();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        g_psx_render_pass_active = c.render_pass;
        psx_store_watch_refresh();
        fake().gpuread_next = 0x1000;
        for (uint32_t i = 0; i < 16; ++i) put(0x4000 + 4 * i, 0xAAAAAAAA);
        w(kDicr, 0x00FF0000u | 0x00800000u);
        i_stat = 0;
        start(c.ch, 0x4000, c.bcr, c.chcr);
        EXPECT_EQ(r(reg(c.ch, kMadr)), 0x4000u + 4 * c.words_moved);
        if (c.ch == 2) {
            for (uint32_t i = 0; i < c.words_moved; ++i) EXPECT_EQ(get(0x4000 + 4 * i), 0x1000u + i);
        }
        EXPECT_EQ(get(0x4000 + 4 * c.words_moved), 0xAAAAAAAAu);
        if (c.delay) {
            EXPECT_TRUE(busy(c.ch));
            EXPECT_EQ(dma_cycles_to_internal_event(), c.delay);
            dma_advance(c.delay - 1);
            EXPECT_TRUE(busy(c.ch));
            EXPECT_FALSE(irq3());
            dma_advance(1);
        }
        EXPECT_FALSE(busy(c.ch));
        EXPECT_TRUE(irq3());
        EXPECT_EQ(dma_cycles_to_internal_event(), kNoEvent);
        g_psx_render_pass_active = 0;
        psx_store_watch_refresh();
    }
}

TEST_F(DmaTest, PioFromRamReadsWithoutWriting) {
    put(0x600, 0x11111111);
    start(5, 0x604, 2, 0x01000003u);  // from RAM, decrement
    EXPECT_EQ(r(reg(5, kMadr)), 0x5FCu);
    EXPECT_EQ(get(0x600), 0x11111111u);
}

TEST_F(DmaTest, CdromTowardTheDriveNeverStarts) {
    w(kDicr, 0x00880000u);
    start(3, 0x1000, 0x10, 0x11000001u);
    EXPECT_FALSE(busy(3));
    EXPECT_EQ(r(reg(3, kChcr)), 0x00000001u);
    EXPECT_EQ(r(kDicr), 0x00880000u) << "no flag";
    EXPECT_FALSE(irq3());
    EXPECT_EQ(dma_cdrom_transfer_active(), 0);
}

TEST_F(DmaTest, StopCancelsWithoutFlag) {
    w(kDicr, 0x00900000u);
    start(4, 0x1000, 4, 0x01000001u);  // SPU write, completion pending
    ASSERT_TRUE(busy(4));
    w(reg(4, kChcr), 0x00000001u);
    EXPECT_FALSE(busy(4));
    dma_advance(1000);
    EXPECT_EQ(r(kDicr), 0x00900000u);
    EXPECT_FALSE(irq3());
    EXPECT_EQ(dma_cycles_to_internal_event(), kNoEvent);
}

using DmaDeathTest = DmaTest;

TEST_F(DmaDeathTest, OversizedBlockTransferHalts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(start(4, 0x1000, 0x00118000u, 0x01000200u), ::testing::ExitedWithCode(1),
                "DMA ch4 insane transfer length 0x88000 words \\(MADR=0x00001000 BCR=0x00118000 "
                "CHCR=0x01000200\\)");
    // 0x80000 words exactly is still allowed.
    start(4, 0x1000, 0x00108000u, 0x01000200u);
    EXPECT_TRUE(busy(4));
}

TEST_F(DmaDeathTest, InvalidTimingModelOrMissingRouteStopsStartUp) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* var;
        const char* value;
        bool route;
        const char* message;
    } cases[] = {
        {"PSX_CD_DMA_MODEL", "bogus", true, "\\[dma-model\\] invalid source CD model or missing route"},
        {"PSX_CD_DMA_MODEL", "octoshock-2.2.2", false, "\\[dma-model\\] invalid source CD model or missing route"},
        {"PSX_GPU_DMA_MODEL", "octoshock-2.2.2-vram-upload", false,
         "\\[dma-model\\] invalid source GPU model or missing route"},
        {"PSX_INPUT_ROUTE_DMA_MODEL", "octoshock-2.2.2", true,
         "\\[dma-model\\] invalid source OTC model or missing route"},
        {"PSX_INPUT_ROUTE_DMA_MODEL", "octoshock-2.2.2-otc", false,
         "\\[dma-model\\] invalid source OTC model or missing route"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.var) + "=" + c.value);
        EXPECT_EXIT(
            {
                if (c.route)
                    setenv("PSX_INPUT_ROUTE_FILE", "/tmp/route", 1);
                else
                    unsetenv("PSX_INPUT_ROUTE_FILE");
                setenv(c.var, c.value, 1);
                dma_init();
            },
            ::testing::ExitedWithCode(2), c.message);
    }
}

}  // namespace
