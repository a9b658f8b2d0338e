// Transfers that take guest time: MDEC, CD-ROM, GPU block upload, and the
// deadline queries of the scheduler and the interrupt checks.
#include "core/exec_services.h"
#include "core/gpu_services.h"
#include "devices/dma_internal.h"
#include "devices/mdec.h"
#include "dma_test_util.h"
#include "gpu/gpu_vram.h"
#include "mdec_ports.h"

using namespace dma_test;

namespace {


// Advances one cycle at a time and records how many words each cycle moved
// into the MDEC; stops when the channel is idle.
std::vector<uint32_t> mdec_in_bursts(uint32_t max_cycles) {
    std::vector<uint32_t> bursts;
    size_t seen = 0;
    for (uint32_t i = 0; i < max_cycles && (dma_channels_busy_mask() & 1u); ++i) {
        dma_advance(1);
        if (fake().mdec_in.size() != seen) bursts.push_back(uint32_t(fake().mdec_in.size() - seen));
        seen = fake().mdec_in.size();
    }
    return bursts;
}

TEST_F(DmaTest, MdecInputMovesInBursts) {
    struct Case {
        const char* name;
        uint32_t bcr;
        std::vector<uint32_t> bursts;
        uint32_t first_deadline;
    } cases[] = {
        {"10 words at once after 10 cycles", 10, {10}, 10},
        {"100 words in bursts of 32 and the rest", 100, {32, 32, 32, 4}, 32},
        {"2 blocks of 20 in sync mode 1", 0x00020014, {32, 8}, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        fake() = Fake{};
        fake().mdec_in_ready = true;
        for (uint32_t i = 0; i < 128; ++i) put(0x1000 + 4 * i, 0xC0DE0000u + i);
        w(kDicr, 0x00810000u);
        i_stat = 0;
        start(0, 0x1000, c.bcr, (c.bcr >> 16) ? kFromRam | 0x200u : kFromRam);
        EXPECT_EQ(dma_cycles_to_internal_event(), c.first_deadline);
        EXPECT_EQ(mdec_in_bursts(1000), c.bursts);
        EXPECT_FALSE(busy(0));
        EXPECT_TRUE(irq3());
        uint32_t total = 0;
        for (uint32_t b : c.bursts) total += b;
        ASSERT_EQ(fake().mdec_in.size(), total);
        for (uint32_t i = 0; i < total; ++i) EXPECT_EQ(fake().mdec_in[i], 0xC0DE0000u + i);
        EXPECT_EQ(r(reg(0, kMadr)), 0x1000u + 4 * total);
    }
}

TEST_F(DmaTest, MdecInputWrapsAtTheEndOfRamAndWaitsForTheDecoder) {
    put(0x1FFFF8, 1);
    put(0x1FFFFC, 2);
    put(0x0, 3);
    put(0x4, 4);
    fake().mdec_in_ready = true;
    start(0, 0x1FFFF8, 4, kFromRam);
    dma_advance(4);
    EXPECT_EQ(fake().mdec_in, (std::vector<uint32_t>{1, 2, 3, 4}));
    EXPECT_EQ(fake().mdec_in_calls, (std::vector<uint32_t>{2, 2})) << "one run per side of the wrap";
    EXPECT_FALSE(busy(0));

    // A decoder that stops accepting keeps the rest pending.
    fake() = Fake{};
    fake().mdec_in_ready = true;
    fake().mdec_in_cap = 3;
    start(0, 0x0, 8, kFromRam);
    dma_advance(100);
    EXPECT_EQ(fake().mdec_in.size(), 3u);
    EXPECT_TRUE(busy(0));
    EXPECT_EQ(r(reg(0, kMadr)), 0xCu);
    EXPECT_EQ(dma_cycles_to_internal_event(), kNoEvent) << "nothing to do until the decoder accepts input";
}

TEST_F(DmaTest, MdecInputDecrementing) {
    put(0x2000, 0xA);
    put(0x1FFC, 0xB);
    fake().mdec_in_ready = true;
    start(0, 0x2000, 2, kFromRam | 2u);
    dma_advance(2);
    EXPECT_EQ(fake().mdec_in, (std::vector<uint32_t>{0xA, 0xB}));
    EXPECT_EQ(r(reg(0, kMadr)), 0x1FF8u);
}

TEST_F(DmaTest, MdecOutputCostsFourteenCyclesAWord) {
    fake().mdec_out_ready = true;
    w(kDicr, 0x00820000u);
    start(1, 0x3000, 64, kToRam);
    EXPECT_EQ(dma_cycles_to_internal_event(), 14u * 32u);
    dma_advance(447);
    EXPECT_EQ(r(reg(1, kMadr)), 0x3000u) << "31 words of credit is not a burst";
    dma_advance(1);
    EXPECT_EQ(r(reg(1, kMadr)), 0x3080u);
    dma_advance(447);
    EXPECT_TRUE(busy(1));
    dma_advance(1);
    EXPECT_FALSE(busy(1));
    EXPECT_TRUE(irq3());
    for (uint32_t i = 0; i < 64; ++i) EXPECT_EQ(get(0x3000 + 4 * i), 0x5000u + i);
}

// The real decoder's output stored in runs against the same words stored one
// by one (ends whose read is not the decoder's own): RAM, the code marks, the
// low pages, the watched word's record and the store count, at every step.
TEST_F(DmaTest, MdecOutputRunsLeaveRamAndItsNotesAsWordByWordStores) {
    struct Case {
        const char* name;
        uint32_t dest;
        uint32_t code_page;  // a page whose code ran (0: none)
        uint32_t text_lo, text_len;  // a text image of RAM as armed (length 0: none)
    } cases[] = {
        {"inside one page", 0x20000u, 0, 0, 0},
        {"across into a page whose code ran", 0x20F80u, 0x21u, 0, 0},
        {"over the watched word", kPsxWatchedRamWord - 0x40u, 0, 0, 0},
        {"wrapping from the end of RAM into the low words", 0x1FFF00u, 0, 0, 0},
        {"across into a text image page, over its image", 0x20F80u, 0, 0x21100u, 0x100u},
        {"across into a text image page, beside its image", 0x20F80u, 0, 0x21800u, 0x100u},
        {"over a text image in a page whose code ran", 0x20F80u, 0x20u, 0x20000u, 0x2000u},
    };
    dma_set_device_ends(nullptr);
    DmaDeviceEnds one_by_one = *kxdma::g_ends;
    one_by_one.mdec_read_word = [] { return mdec_dma_read_word(); };
    struct Seen {
        StoreNotes notes;
        std::vector<uint32_t> madr;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = [&](const DmaDeviceEnds* ends) {
            reset();
            dma_set_device_ends(ends);
            const StoreNotes armed = arm_store_notes(c.code_page);
            if (c.text_len) dirty_ram_register_text_image(c.text_lo, memory_get_ram_ptr() + c.text_lo, c.text_len);
            mdec_init();
            mdec_write(kMdecData, 0x38000006u);  // 15-bit, one macroblock: 128 words out
            for (uint32_t i = 0; i < 6; ++i) mdec_write(kMdecData, 0xFE000000u | (0x40u * i + 0x13u));
            Seen s{};
            start(1, c.dest, 128, kToRam);
            for (int guard = 0; busy(1) && guard < 100; ++guard) {
                dma_advance(500);
                s.madr.push_back(r(reg(1, kMadr)));
            }
            s.notes = store_notes_since(armed);
            dirty_ram_unregister_text_image();
            return s;
        };
        const Seen words_seen = run(&one_by_one);
        const Seen runs_seen = run(nullptr);
        const StoreNotes &words = words_seen.notes, &runs = runs_seen.notes;
        EXPECT_FALSE(busy(1));
        EXPECT_EQ(runs_seen.madr, words_seen.madr);
        EXPECT_EQ(runs.stores, 128u);
        expect_same_store_notes(runs, words);
        if (c.code_page) {
            EXPECT_EQ(runs.exec_page >> (c.code_page & 31) & 1u, 0u) << "the page's marks stay";
        }
        if (c.dest > 0x1F0000u) {
            EXPECT_NE(runs.low_pages, 0u);
        }
        if (c.dest < kPsxWatchedRamWord && c.dest + 512u > kPsxWatchedRamWord) {
            EXPECT_EQ(runs.d44_seq, 1u);
        }
        if (c.text_len) {
            const uint32_t page = c.text_lo >> 12;
            const bool over = c.dest + 512u > c.text_lo && c.dest < c.text_lo + c.text_len;
            EXPECT_EQ((runs.text_diff[page >> 5] >> (page & 31)) & 1u, over ? 1u : 0u);
        }
    }
    dma_set_device_ends(fake_ends());
}

TEST_F(DmaTest, MdecWrongDirectionCompletesWithoutWords) {
    struct Case {
        int ch;
        uint32_t chcr;
    } cases[] = {{0, kToRam}, {1, kFromRam}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ch);
        reset();
        fake().mdec_in_ready = fake().mdec_out_ready = true;
        start(c.ch, 0x1000, 16, c.chcr);
        EXPECT_EQ(dma_cycles_to_internal_event(), 1u);
        dma_advance(1);
        EXPECT_FALSE(busy(c.ch));
        EXPECT_TRUE(fake().mdec_in.empty());
        EXPECT_EQ(r(reg(c.ch, kMadr)), 0x1000u);
    }
}

TEST_F(DmaTest, CdromTransfersAndOverlayCapture) {
    struct Case {
        const char* name;
        bool ram_8mb;
        uint32_t madr, bcr, chcr;
        int32_t lba;
        uint32_t words;
        bool capture_before, capture_on, log;
        uint32_t capture_len;
    } cases[] = {
        {"game area: captured and logged", false, 0x010000, 16, kToRam, 1234, 16, true, true, true, 64},
        {"excluded area", false, 0x1C0000, 16, kToRam, 1234, 16, false, false, false, 0},
        {"top of the excluded area", false, 0x1FFFC0, 16, kToRam, 1234, 16, false, false, false, 0},
        {"no seek target: captured, not logged", false, 0x020000, 16, kToRam, -1, 16, true, true, false, 64},
        {"decrementing: captured before only", false, 0x030000, 4, kToRam | 2u, 7, 4, true, false, false, 16},
        {"sector count from the drive", false, 0x040000, 0, kToRam, 9, 512, true, true, true, 2048},
        {"sync mode 1 blocks", false, 0x050000, 0x00030008, kToRam | 0x200u, 9, 24, true, true, true, 96},
        {"capture stops at the end of RAM", true, 0x7FFFF0, 8, kToRam, 5, 8, true, true, true, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boot(c.ram_8mb);
        reset();
        fake() = Fake{};
        fake().cd_ready = true;
        fake().lba = c.lba;
        w(kDicr, 0x00880000u);
        i_stat = 0;
        start(3, c.madr, c.bcr, c.chcr);
        EXPECT_EQ(dma_cdrom_transfer_active(), 1);
        EXPECT_EQ(dma_cycles_to_internal_event(), 1u);
        dma_advance(c.words - 1);
        EXPECT_TRUE(busy(3)) << "one word a cycle";
        dma_advance(1);
        EXPECT_FALSE(busy(3));
        EXPECT_TRUE(irq3());
        EXPECT_EQ(dma_cdrom_transfer_active(), 0);
        const uint32_t step = (c.chcr & 2u) ? uint32_t(-4) : 4u;
        const uint32_t mask = c.ram_8mb ? 0x7FFFFFu : 0x1FFFFFu;
        for (uint32_t i = 0; i < c.words; ++i) EXPECT_EQ(get((c.madr + step * i) & mask & ~3u), 0x7000u + i) << i;
        EXPECT_EQ(r(reg(3, kMadr)), (c.madr + step * c.words) & mask);
        ASSERT_EQ(fake().capture_before.size(), c.capture_before ? 1u : 0u);
        ASSERT_EQ(fake().capture_on.size(), c.capture_on ? 1u : 0u);
        ASSERT_EQ(fake().cd_log.size(), c.log ? 1u : 0u);
        if (c.capture_before) {
            EXPECT_EQ(fake().capture_before[0].first, c.madr);
            EXPECT_EQ(fake().capture_before[0].second, c.capture_len);
        }
        if (c.capture_on) {
            EXPECT_EQ(fake().capture_on[0].second, c.capture_len);
        }
        if (c.log) {
            EXPECT_EQ(fake().cd_log[0].lba, c.lba);
            EXPECT_EQ(fake().cd_log[0].dest, c.madr);
            EXPECT_EQ(fake().cd_log[0].size, c.capture_len);
        }
    }
}

// With no channel busy the query answers none at once; a completion still
// counting down on any one channel answers its cycles.
TEST_F(DmaTest, EachChannelsDelayedCompletionIsTheNextEvent) {
    EXPECT_EQ(dma_cycles_to_internal_event(), kNoEvent);
    for (int ch = 0; ch < 7; ++ch) {
        SCOPED_TRACE(::testing::Message() << "channel " << ch);
        reset();
        kxdma::schedule_delayed_complete(ch, 3u + uint32_t(ch), 2);
        EXPECT_EQ(dma_cycles_to_internal_event(), 2u * (3u + uint32_t(ch)));
        dma_advance(2u * (3u + uint32_t(ch)));
        EXPECT_EQ(dma_cycles_to_internal_event(), kNoEvent);
    }
}

TEST_F(DmaTest, CdromWaitsForTheDrive) {
    start(3, 0x1000, 4, kToRam);
    EXPECT_EQ(dma_cdrom_transfer_active(), 1);
    EXPECT_EQ(dma_cycles_to_internal_event(), kNoEvent);
    dma_advance(100);
    EXPECT_TRUE(busy(3));
    fake().cd_ready = true;
    dma_advance(2);
    EXPECT_EQ(r(reg(3, kMadr)), 0x1008u) << "credit earned while the drive was not ready is not kept";
    w(kDpcr, kAllEnabled & ~(8u << 12));
    EXPECT_EQ(dma_cdrom_transfer_active(), 0);
    w(reg(3, kChcr), 0);
    EXPECT_FALSE(busy(3));
    w(kDpcr, kAllEnabled);
    EXPECT_EQ(dma_cdrom_transfer_active(), 0) << "a stop clears the transfer";
}

TEST_F(DmaTest, GpuBlockUploadWrapsWithinTwoMegabytes) {
    boot(true);
    reset();
    put(0x1FFFF8, 0x11);
    put(0x1FFFFC, 0x22);
    put(0x200000, 0xBAD);
    put(0x0, 0x33);
    put(0x4, 0x44);
    w(kDicr, 0x00840000u);
    fake().queue_space = false;
    fake().queue_event = 37;
    start(2, 0x1FFFF8, 0x00000004, 0x01000201u);
    EXPECT_TRUE(busy(2));
    EXPECT_EQ(dma_cycles_to_internal_event(), 37u) << "the GPU queue's event while it is full";
    dma_advance(10);
    EXPECT_TRUE(fake().gp0.empty());
    fake().queue_space = true;
    EXPECT_EQ(dma_cycles_to_internal_event(), 1u);
    dma_advance(3);
    EXPECT_EQ(fake().gp0.size(), 3u) << "one word a cycle";
    dma_advance(5);
    EXPECT_EQ(fake().gp0, (std::vector<Gp0Word>{{0x1FFFF8, 0x11}, {0x1FFFFC, 0x22}, {0x0, 0x33}, {0x4, 0x44}}));
    EXPECT_EQ(r(reg(2, kMadr)), 0x8u);
    EXPECT_FALSE(busy(2));
    EXPECT_TRUE(irq3());
}

// A block upload's parameter and pixel words go in one step of a span; the
// words that start or complete a command keep their cycles.
TEST_F(DmaTest, SilentUploadWordsInASpanLeaveTheGpuAsCycleStepsDo) {
    const std::vector<uint32_t> words = {0x02102030u, 0x00000000u, 0x01000100u, 0x38102030u, 0x00000000u,
                                         0x00304050u, 0x00000020u, 0x00506070u, 0x00200000u, 0x00708090u,
                                         0x00200020u, 0xA0000000u, 0x00000100u, 0x00020004u, 1, 2, 3, 4,
                                         0x20405060u, 0x00100010u, 0x00100040u, 0x00400030u};
    const std::vector<size_t> pinned = {0, 2, 3, 10, 11, 13, 17, 18, 21};
    auto run = [&](bool per_cycle) {
        reset();
        for (size_t i = 0; i < words.size(); ++i) put(0x3000 + 4 * uint32_t(i), words[i]);
        return feed_gpu(per_cycle, [&] {
            gpu_write_gp0(0xE3000000u);
            gpu_write_gp0(0xE407FFFFu);
            start(2, 0x3000, uint32_t(words.size()), 0x01000201u);
        });
    };
    const GpuFeed stepped = run(true);
    ASSERT_EQ(stepped.cycles.size(), words.size());
    ASSERT_GT(stepped.cycles.back(), words.size()) << "the upload waits for the GPU's draw time";
    expect_same_feed(stepped, run(false), pinned);
}

// With the GPU's own ends, a block upload hands a VRAM write's pixels over in
// runs: VRAM, the write's cursor, the GPU's counts and the DMA's registers
// must come out as from the same words written one at a time.
TEST_F(DmaTest, UploadRunsLeaveVramAndTheGpuAsWordByWordWrites) {
    struct Case {
        const char* name;
        uint32_t xy, wh, mask;
        bool down;
        uint32_t base = 0x4000u;  // first word's address
    } cases[] = {
        {"16 wide, three rows", 0x00100020u, 0x00030010u, 0xE6000000u, false},
        {"7 wide: words straddle rows", 0x00050003u, 0x00050007u, 0xE6000000u, false},
        {"wraps at the right and bottom edges", 0x01FF03FAu, 0x0002000Cu, 0xE6000000u, false},
        {"mask bit forced and tested", 0x00080010u, 0x00030010u, 0xE6000003u, false},
        {"mask bit forced only", 0x00080010u, 0x00030011u, 0xE6000001u, false},
        {"decrementing addresses", 0x00200040u, 0x00040020u, 0xE6000000u, true, 0x8000u},
        {"words wrap at the end of RAM", 0x00100020u, 0x00060010u, 0xE6000000u, false, 0x1FFFC0u},
        {"decrementing words wrap at the start of RAM", 0x00100020u, 0x00060010u, 0xE6000000u, true, 0x40u},
    };
    struct Seen {
        std::vector<uint16_t> vram;
        uint32_t state, col, row, remaining, source;
        uint64_t words;
    };
    auto seen = [] {
        const GpuState& s = g_gpu;
        return Seen{std::vector<uint16_t>(vram, vram + 1024 * 512), s.gp0_state, s.vram_write_col, s.vram_write_row,
                    s.vram_write_remaining, s.gp0_next_source_addr, g_gpu_counters.gp0_words};
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t w = c.wh & 0xFFFFu, h = c.wh >> 16;
        std::vector<uint32_t> words = {0xA0000000u, c.xy, c.wh};
        for (uint32_t i = 0; i < (w * h + 1) / 2; ++i) words.push_back(0x00010002u * (i + 1) ^ ((i & 3) << 15));
        words.push_back(0x02000000u);  // a fill's first word after the write
        const uint32_t base = c.base;
        auto addr = [&](size_t i) {
            return (c.down ? base - 4u * uint32_t(i) : base + 4u * uint32_t(i)) & 0x1FFFFCu;
        };
        auto prime = [&] {
            gpu_set_draw_timing(0);
            gpu_init();
            for (uint32_t i = 0; i < 1024 * 512; ++i) vram[i] = uint16_t((i * 0x9E37u) & 0x8000u ? 0x8001u : 1u);
            gpu_write_gp0(c.mask);
            g_gpu_counters.gp0_words = 0;
        };

        prime();
        for (size_t i = 0; i < words.size(); ++i) {
            gpu_set_gp0_source(addr(i));
            gpu_write_gp0(words[i]);
        }
        const Seen one = seen();

        prime();
        reset();
        dma_set_device_ends(nullptr);
        for (size_t i = 0; i < words.size(); ++i) put(addr(i), words[i]);
        start(2, base, uint32_t(words.size()), 0x01000201u | (c.down ? 2u : 0u));
        // Between steps the GPU names the last word moved as its source.
        for (int guard = 0; busy(2) && guard < 1000; ++guard) {
            dma_advance(13);
            const uint32_t madr = r(reg(2, kMadr));
            if (busy(2) && madr != base)
                ASSERT_EQ(g_gpu.gp0_next_source_addr, (c.down ? madr + 4u : madr - 4u) & 0x1FFFFCu);
        }
        const Seen runs = seen();
        dma_set_device_ends(fake_ends());

        EXPECT_FALSE(busy(2));
        EXPECT_EQ(r(reg(2, kMadr)), addr(words.size()));
        EXPECT_TRUE(runs.vram == one.vram) << "VRAM differs";
        EXPECT_EQ(runs.state, one.state);
        EXPECT_EQ(runs.col, one.col);
        EXPECT_EQ(runs.row, one.row);
        EXPECT_EQ(runs.remaining, one.remaining);
        EXPECT_EQ(runs.source, one.source);
        EXPECT_EQ(runs.words, one.words);
    }
}

TEST_F(DmaTest, UploadDeadlineStillAsksALiveDrive) {
    // The upload's one-cycle answer ends the query early, but the drive's
    // ready check loads its FIFO and must still be made while it transfers.
    start(2, 0x1000, 8, 0x01000201u);
    start(3, 0x2000, 4, kToRam);
    fake().cd_ready_calls = 0;
    EXPECT_EQ(dma_cycles_to_internal_event(), 1u);
    EXPECT_EQ(fake().cd_ready_calls, 1u);
    w(reg(3, kChcr), 0);
    EXPECT_EQ(dma_cycles_to_internal_event(), 1u);
    EXPECT_EQ(fake().cd_ready_calls, 1u) << "no transfer, no check";
}

TEST_F(DmaTest, InterruptDeadlines) {
    fake().mdec_in_ready = true;
    start(0, 0x1000, 40, kFromRam);  // MDEC in: 40 words, no credit yet
    start(4, 0x2000, 2, kFromRam);   // SPU: completion in 96 cycles
    EXPECT_EQ(dma_cycles_to_irq(0x7F7u), kNoEvent) << "line 3 masked";
    EXPECT_EQ(dma_cycles_to_deliverable_irq(0x7F7u), kNoEvent);
    EXPECT_EQ(dma_cycles_to_irq(0x8u), 40u);
    EXPECT_EQ(dma_cycles_to_deliverable_irq(0x8u), kNoEvent) << "no channel's interrupt is enabled";
    w(kDicr, 0x00900000u);  // SPU only
    EXPECT_EQ(dma_cycles_to_deliverable_irq(0x8u), 96u) << "MDEC input ignored while its enable is clear";
    w(kDicr, 0x00910000u);
    EXPECT_EQ(dma_cycles_to_deliverable_irq(0x8u), 40u);
    w(kDicr, 0x00110000u);
    EXPECT_EQ(dma_cycles_to_deliverable_irq(0x8u), kNoEvent) << "master enable clear";
    dma_advance(10);
    EXPECT_EQ(dma_cycles_to_irq(0x8u), 30u) << "remaining words less the credit";
    EXPECT_EQ(dma_cycles_to_internal_event(), 22u);
}

TEST_F(DmaTest, SchedulerRunsTheDelayedCompletion) {
    start(4, 0x2000, 3, kFromRam);  // 144 cycles
    psx_devices_service_to_now();
    const uint64_t t0 = psx_cycle_count;
    psx_advance_cycles(143);
    psx_devices_service_to_now();
    EXPECT_TRUE(busy(4));
    psx_advance_cycles(1);
    psx_devices_service_to_now();
    EXPECT_FALSE(busy(4));
    EXPECT_EQ(psx_cycle_count - t0, 144u);
}

// A DMA register read brings the devices up to now only when an event may have
// come since their last service: a register write, or a device asking for a
// service at once, may have started one.
TEST_F(DmaTest, RegisterReadsCatchUpOnlyWhenAnEventMayHaveCome) {
    psx_devices_service_to_now();
    const uint64_t t0 = psx_devices_time();
    ASSERT_GT(psx_next_service_cycle, psx_cycle_count + 20);
    psx_cycle_count += 10;
    mmio_read32(reg(4, kChcr));
    EXPECT_EQ(psx_devices_time(), t0) << "nothing due: no catch-up";

    mmio_write32(reg(4, kMadr), 0x2000);
    mmio_write32(reg(4, kBcr), 2);
    mmio_write32(reg(4, kChcr), kFromRam);  // SPU: completion in 96 cycles
    const uint64_t deadline = psx_next_service_cycle;
    psx_cycle_count += 200;
    ASSERT_LT(psx_cycle_count, deadline) << "the deadline predates the write";
    EXPECT_EQ(mmio_read32(reg(4, kChcr)) & (1u << 24), 0u) << "the transfer the write started has ended";
    EXPECT_EQ(psx_devices_time(), psx_cycle_count);

    psx_cycle_count += 10;
    psx_next_service_cycle = 0;
    mmio_read32(reg(4, kChcr));
    EXPECT_EQ(psx_devices_time(), psx_cycle_count) << "a service asked for at once";
}

}  // namespace
