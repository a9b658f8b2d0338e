#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bus_fixture.h"
#include "core/memory.h"
#include "core/mod_arena.h"

namespace {

class ModArenaTest : public BusTest {
protected:
    void SetUp() override {
        BusTest::SetUp();
        g_psx_render_pass_active = 0;
        psx_store_watch_refresh();
        ASSERT_EQ(psx_mod_memory_reset_session(), 1);
    }
    void TearDown() override {
        g_psx_render_pass_active = 0;
        psx_store_watch_refresh();
        render_pass_mod_arenas_rollback();
        psx_mod_memory_reset_session();
        BusTest::TearDown();
    }
};

TEST_F(ModArenaTest, AllocationRules) {
    struct Case {
        const char* name;
        bool gpu;
        uint32_t length, alignment, expect;
    } cases[] = {
        {"zero length", false, 0, 4, 0},
        {"alignment not a power of two", false, 16, 3, 0},
        {"alignment beyond a page", false, 16, 8192, 0},
        {"alignment 0 counts as 1", false, 3, 0, 0x9F000000},
        {"alignment 1", false, 3, 1, 0x9F000003},
        {"aligned up", false, 8, 16, 0x9F000010},
        {"page alignment", false, 1, 4096, 0x9F001000},
        {"rest of the arena", false, 0x100000 - 0x1001, 1, 0x9F001001},
        {"arena full", false, 1, 1, 0},
        {"GPU-DMA first", true, 8, 4, 0x80800000},
        {"GPU-DMA too long", true, 0x800000, 1, 0},
        {"GPU-DMA next", true, 4, 8, 0x80800008},
    };
    for (const Case& c : cases) {
        const uint32_t got = c.gpu ? psx_mod_gpu_dma_memory_alloc(c.length, c.alignment)
                                   : psx_mod_memory_alloc(c.length, c.alignment);
        EXPECT_EQ(got, c.expect) << c.name;
    }
    EXPECT_EQ(psx_mod_memory_used(), 0x100000u);
    EXPECT_EQ(psx_mod_gpu_dma_memory_used(), 12u);
    ASSERT_EQ(psx_mod_memory_reset_session(), 1);
    EXPECT_EQ(psx_mod_memory_alloc(0x100000, 1), 0x9F000000u) << "the whole arena at once";
    EXPECT_EQ(psx_mod_memory_alloc(1, 0), 0u);
}

TEST_F(ModArenaTest, OnlyUsedBytesAreMappedOnTheBus) {
    ASSERT_EQ(psx_mod_gpu_dma_memory_alloc(8, 4), 0x80800000u);
    psx_write_word(0x80800004, 0xCAFEF00D);
    EXPECT_EQ(psx_read_word(0x80800004), 0xCAFEF00Du);
    EXPECT_EQ(psx_read_word(0xA0800004), 0xCAFEF00Du);
    EXPECT_EQ(psx_read_word(0x80800008), 0u) << "beyond the used part";
    psx_write_word(0x80800008, 1);
    EXPECT_EQ(psx_read_word(0x80800008), 0u);
    EXPECT_EQ(psx_read_half(0x80800006), 0xCAFEu);
    EXPECT_EQ(psx_read_word(0x80800006), 0u) << "a word reaching past the used part";

    ASSERT_EQ(psx_mod_memory_alloc(4, 4), 0x9F000000u);
    psx_write_word(0x9F000000, 0x11223344);
    EXPECT_EQ(psx_read_byte(0xBF000003), 0x11u);
    // Allocation zeroes what it hands out, even after a reset.
    ASSERT_EQ(psx_mod_memory_reset_session(), 1);
    ASSERT_EQ(psx_mod_memory_alloc(4, 4), 0x9F000000u);
    EXPECT_EQ(psx_read_word(0x9F000000), 0u);
}

TEST_F(ModArenaTest, DmaAddressResolution) {
    ASSERT_NE(psx_mod_gpu_dma_memory_alloc(0x10, 4), 0u);
    struct Case {
        uint32_t address, expect;
    } at16[] = {
        {0x800010, 0x000010},  // the word would end beyond U2: RAM
        {0x80000C, 0x80000C},
        {0x80000E, 0x80000C},  // word aligned
        {0x000010, 0x000010},
        {0x7FFFFF, 0x1FFFFC},  // RAM, masked to 2 MiB
    };
    for (const Case& c : at16) EXPECT_EQ(psx_mod_gpu_dma_resolve_address(c.address), c.expect) << std::hex << c.address;
    ASSERT_NE(psx_mod_gpu_dma_memory_alloc(4, 4), 0u);  // U2 = 0x14
    EXPECT_EQ(psx_mod_gpu_dma_resolve_address(0x800010), 0x800010u);
    // Packet keys need physical 0x00800000-0x00FFFFFF for the arena.
    EXPECT_EQ(psx_gpu_packet_key(0x80800010), 0x800010u);
    EXPECT_EQ(psx_gpu_packet_key(0x81800010), 0x000010u);
    EXPECT_EQ(psx_gpu_packet_key(0x80000102), 0x000100u);

    EXPECT_TRUE(psx_mod_gpu_dma_memory_contains(0x80800000, 0x14));
    EXPECT_FALSE(psx_mod_gpu_dma_memory_contains(0x80800000, 0x15));
    EXPECT_FALSE(psx_mod_gpu_dma_memory_contains(0x80800000, 0));
    EXPECT_FALSE(psx_mod_gpu_dma_memory_contains(0x80000000, 4));
    EXPECT_NE(psx_mod_gpu_dma_read_view(0xA0800010, 4), nullptr);
    EXPECT_EQ(psx_mod_gpu_dma_read_view(0xA0800010, 5), nullptr);
}

TEST_F(ModArenaTest, HostWritesIntoTheGpuDmaArena) {
    ASSERT_NE(psx_mod_gpu_dma_memory_alloc(64, 4), 0u);
    const uint8_t src[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    struct Case {
        const char* name;
        uint32_t address;
        const void* source;
        uint32_t length;
        int ok;
    } cases[] = {
        {"inside", 0x80800010, src, 8, 1},
        {"zero length", 0x80800010, src, 0, 0},
        {"null source", 0x80800010, nullptr, 8, 0},
        {"KSEG2", 0xC0800010, src, 8, 0},
        {"past the used part", 0x8080003C, src, 8, 0},
        {"RAM", 0x80000010, src, 8, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(psx_mod_write_gpu_draw_memory(c.address, c.source, c.length), c.ok) << c.name;
    EXPECT_EQ(psx_read_word(0x80800014), 0x08070605u);
    // Overlapping ranges inside the arena are allowed.
    const uint8_t* view = psx_mod_gpu_dma_read_view(0x80800010, 8);
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(psx_mod_write_gpu_draw_memory(0x80800012, view, 6), 1);
    EXPECT_EQ(psx_read_word(0x80800014), 0x06050403u);
}

TEST_F(ModArenaTest, RenderPassJournalsEachPageOnceAndRollsBack) {
    ASSERT_NE(psx_mod_memory_alloc(0x3000, 4), 0u);
    ASSERT_NE(psx_mod_gpu_dma_memory_alloc(0x2000, 4), 0u);
    psx_write_word(0x9F000010, 0xAAAA0001);
    psx_write_word(0x80801FFC, 0xBBBB0002);
    g_render_pass_mod_pages = 0;

    g_psx_render_pass_active = 1;
    psx_store_watch_refresh();
    psx_write_word(0x9F000010, 1);
    psx_write_word(0x9F000010, 2);  // same page: journaled once
    psx_write_half(0x9F000FFE, 3);
    EXPECT_EQ(g_render_pass_mod_pages, 1u);
    psx_write_word(0x80801FFC, 4);
    EXPECT_EQ(g_render_pass_mod_pages, 2u);
    // A host write spanning two pages journals the one not yet copied.
    const uint8_t bytes[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    ASSERT_EQ(psx_mod_write_gpu_draw_memory(0x80800FFC, bytes, 8), 1);
    EXPECT_EQ(g_render_pass_mod_pages, 3u);
    EXPECT_EQ(psx_read_word(0x9F000010), 2u);
    const uint64_t changed = render_pass_mod_arenas_hash();
    // Begin session is refused during a pass.
    EXPECT_EQ(psx_mod_memory_begin_session(1), 0);
    EXPECT_EQ(psx_mod_memory_begin_session(0), 1);
    g_psx_render_pass_active = 0;
    psx_store_watch_refresh();

    render_pass_mod_arenas_rollback();
    EXPECT_EQ(psx_read_word(0x9F000010), 0xAAAA0001u);
    EXPECT_EQ(psx_read_half(0x9F000FFE), 0u);
    EXPECT_EQ(psx_read_word(0x80801FFC), 0xBBBB0002u);
    EXPECT_EQ(psx_read_word(0x80800FFC), 0u);
    EXPECT_NE(render_pass_mod_arenas_hash(), changed);

    // After the rollback a new pass journals again.
    g_psx_render_pass_active = 1;
    psx_store_watch_refresh();
    psx_write_word(0x9F000010, 5);
    g_psx_render_pass_active = 0;
    psx_store_watch_refresh();
    EXPECT_EQ(g_render_pass_mod_pages, 4u);
    render_pass_mod_arenas_rollback();
    EXPECT_EQ(psx_read_word(0x9F000010), 0xAAAA0001u);
}

TEST_F(ModArenaTest, RenderPassStoresOutsideTheArenasFollowThePassRules) {
    const uint64_t before = g_render_pass_dropped_writes[5];
    psx_write_word(0x80000400, 0x1234);
    g_psx_render_pass_active = 1;
    psx_store_watch_refresh();
    psx_write_word(0x80000400, 0xBAD);  // RAM: stored, the checkpoint puts it back
    psx_write_word(0x9F000000, 0xBAD);  // arena not allocated: not an arena store
    g_psx_render_pass_active = 0;
    psx_store_watch_refresh();
    EXPECT_EQ(ram_word(0x400), 0xBADu);
    EXPECT_EQ(g_render_pass_dropped_writes[5], before + 1);
}

TEST_F(ModArenaTest, HashIsFnvOverUsedBytes) {
    EXPECT_EQ(render_pass_mod_arenas_hash(), 0x14650FB0739D0383ull);
    ASSERT_NE(psx_mod_memory_alloc(1, 1), 0u);
    psx_write_byte(0x9F000000, 0x61);
    uint64_t h = 0x14650FB0739D0383ull;
    h = (h ^ 0x61) * 0x100000001B3ull;
    EXPECT_EQ(render_pass_mod_arenas_hash(), h);
    ASSERT_NE(psx_mod_gpu_dma_memory_alloc(1, 1), 0u);
    h = (h ^ 0) * 0x100000001B3ull;
    EXPECT_EQ(render_pass_mod_arenas_hash(), h);
}

TEST_F(ModArenaTest, SectionAndCookie) {
    EXPECT_EQ(psx_mod_memory_snapshot_bytes(), 0u);
    EXPECT_EQ(psx_mod_memory_layout_cookie(), 0u);
    ASSERT_NE(psx_mod_memory_alloc(4, 4), 0u);
    ASSERT_NE(psx_mod_gpu_dma_memory_alloc(8, 4), 0u);
    psx_write_word(0x9F000000, 0x04030201);
    psx_write_word(0x80800004, 0x0D0C0B0A);
    EXPECT_EQ(psx_mod_memory_layout_cookie(), (4u * 16777619u) ^ 8u ^ 0x4D4F4402u);
    ASSERT_EQ(psx_mod_memory_snapshot_bytes(), 28u);
    std::vector<uint8_t> b(28);
    psx_mod_memory_snapshot_write(b.data());
    const std::vector<uint8_t> golden = {1, 0, 0, 0, 0, 0, 0x80, 0, 4, 0, 0, 0, 8, 0, 0, 0,
                                         1, 2, 3, 4, 0, 0, 0, 0, 0x0A, 0x0B, 0x0C, 0x0D};
    EXPECT_EQ(b, golden);

    struct Case {
        const char* name;
        size_t poke_at;
        uint8_t poke;
        size_t size;
        int ok;
    } cases[] = {
        {"as written", 0, 1, 28, 1},
        {"version 2", 0, 2, 28, 0},
        {"other capacity", 6, 0x40, 28, 0},
        {"other U1, size consistent", 8, 8, 28, 0},
        {"other U2", 12, 4, 28, 0},
        {"short", 0, 1, 27, 0},
        {"header only", 0, 1, 16, 0},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> x = b;
        x[c.poke_at] = c.poke;
        EXPECT_EQ(psx_mod_memory_snapshot_validate(x.data(), c.size), c.ok) << c.name;
    }
    EXPECT_EQ(psx_mod_memory_snapshot_validate(nullptr, 28), 0);

    psx_write_word(0x9F000000, 0);
    psx_write_word(0x80800004, 0);
    std::vector<uint8_t> bad = b;
    bad[8] = 8;
    EXPECT_EQ(psx_mod_memory_snapshot_read(bad.data(), bad.size()), 0);
    EXPECT_EQ(psx_read_word(0x9F000000), 0u) << "a refused section changes nothing";
    ASSERT_EQ(psx_mod_memory_snapshot_read(b.data(), b.size()), 1);
    EXPECT_EQ(psx_read_word(0x9F000000), 0x04030201u);
    EXPECT_EQ(psx_read_word(0x80800004), 0x0D0C0B0Au);
    EXPECT_EQ(psx_mod_memory_used(), 4u);

    // A load during a render pass is journaled, so a rollback undoes it.
    psx_write_word(0x9F000000, 7);
    g_psx_render_pass_active = 1;
    psx_store_watch_refresh();
    ASSERT_EQ(psx_mod_memory_snapshot_read(b.data(), b.size()), 1);
    g_psx_render_pass_active = 0;
    psx_store_watch_refresh();
    render_pass_mod_arenas_rollback();
    EXPECT_EQ(psx_read_word(0x9F000000), 7u);
}

}  // namespace
