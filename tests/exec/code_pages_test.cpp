#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/memory.h"
#include "exec/abi/psx_abi.h"
#include "core/code_pages.h"
#include "core/exec_services.h"
#include "support/synthetic_bios.h"

namespace {

class CodePagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        static const std::string bios = kx_write_temp_image(kx_synthetic_bios(6), "kx-pages-bios");
        psx_mod_set_main_ram_8mb(0);
        ASSERT_EQ(memory_init(bios.c_str()), 0);
        dirty_ram_reset_for_boot();
        g_text_image_lo = 0x20000u;
        g_overlay_region_floor = 0x98000u;
    }
    void TearDown() override {
        g_text_image_lo = 0x10000u;
        g_overlay_region_floor = 0x98000u;
        dirty_ram_reset_for_boot();
    }
};

TEST_F(CodePagesTest, RegionsAndStoresDecideDirty) {
    EXPECT_EQ(dirty_ram_is_dirty(0x80003000u), 0);  // kernel page never written
    EXPECT_EQ(dirty_ram_is_dirty(0x80018000u), 1);  // between 0x10000 and the text
    EXPECT_EQ(dirty_ram_is_dirty(0x80020000u), 0);  // game text
    EXPECT_EQ(dirty_ram_is_dirty(0x80098000u), 1);  // overlay floor and above
    EXPECT_EQ(dirty_ram_is_dirty(0x1F800000u), 0);  // not RAM
    psx_write_word(0x80003010u, 1);
    EXPECT_EQ(dirty_ram_is_dirty(0xA0003FFCu), 1);
    const uint32_t gen = g_dirty_ram_code_gen;
    dirty_ram_mark_executable_range(0x80021FFEu, 4);  // straddles two pages
    EXPECT_EQ(g_dirty_ram_code_gen, gen + 1);
    EXPECT_EQ(dirty_ram_is_dirty(0x80021000u), 1);
    EXPECT_EQ(dirty_ram_is_dirty(0x80022000u), 1);
    EXPECT_EQ(dirty_ram_is_dirty(0x80023000u), 0);
    EXPECT_EQ(dirty_ram_get_bitmap_word(1), 0x6u);
    EXPECT_EQ(dirty_ram_get_bitmap_word(64), 0u);
    EXPECT_EQ(dirty_ram_get_bitmap_word_count(), 16u);
    dirty_ram_clear_image_baseline();
    EXPECT_EQ(dirty_ram_is_dirty(0x80021000u), 0);
    EXPECT_EQ(dirty_ram_is_dirty(0x80003000u), 1);  // kernel pages stay
    const uint32_t words[2] = {0x1u, 0x8u};
    dirty_ram_set_bitmap_words(words, 2);
    EXPECT_EQ(dirty_ram_is_dirty(0x80000000u), 1);
    EXPECT_EQ(dirty_ram_is_dirty(0x80003000u), 0);
    EXPECT_EQ(dirty_ram_is_dirty(0x80023000u), 1);
}

// A call target found clean is kept: each change of what makes a page dirty
// must reach the next test of the same target. Steps in order; each tests
// its target twice, so the second answer comes from what the first kept.
TEST_F(CodePagesTest, CallTargetTestFollowsEachLayoutChange) {
    struct Step {
        const char* change;
        void (*apply)();
        uint32_t target;
        int dirty;
    } steps[] = {
        {"game text", [] { memory_text_range_set(0x20000u, 0x98000u); }, 0x80020000u, 0},
        {"marked executable", [] { dirty_ram_mark_executable_range(0x80020000u, 4); }, 0x80020000u, 1},
        {"baseline cleared", [] { dirty_ram_clear_image_baseline(); }, 0x80020000u, 0},
        {"text moved up", [] { memory_text_range_set(0x30000u, 0x98000u); }, 0x80020000u, 1},
        {"text moved back", [] { memory_text_range_set(0x20000u, 0x98000u); }, 0x80020000u, 0},
        {"bitmap restored",
         [] {
             static const uint32_t bits[2] = {0x0u, 0x1u};  // the page at 0x20000
             dirty_ram_set_bitmap_words(bits, 2);
         },
         0x80020000u, 1},
        {"boot reset", [] { dirty_ram_reset_for_boot(); }, 0x80020000u, 0},
        {"kernel page: no local target", [] { psx_write_word(0x80003010u, 1); }, 0x80003000u, 0},
        {"mirror of a kernel page", [] { dirty_ram_reset_for_boot(); }, 0x80203000u, 0},
        {"its page written", [] { psx_write_word(0x80003010u, 1); }, 0x80203000u, 1},
        {"2 MiB mirror of the text", [] {}, 0x80220000u, 0},
        {"8 MiB: above the floor", [] { psx_mod_set_main_ram_8mb(1); psx_ram_apply_size_request(); }, 0x80220000u, 1},
    };
    for (const Step& step : steps) {
        step.apply();
        EXPECT_EQ(dirty_ram_call_target_dirty(step.target), step.dirty) << step.change;
        EXPECT_EQ(dirty_ram_call_target_dirty(step.target), step.dirty) << step.change << ", again";
    }
    psx_mod_set_main_ram_8mb(0);
    psx_ram_apply_size_request();
}

TEST_F(CodePagesTest, WatchedPagesCountStores) {
    overlay_watch_set_range(0x80040000u, 0x2000);
    const uint32_t before = overlay_watch_pagegen_sum(0x80040000u, 0x2000);
    psx_write_word(0x80050000u, 1);  // unwatched
    EXPECT_EQ(overlay_watch_pagegen_sum(0x80040000u, 0x2000), before);
    psx_write_word(0x80041000u, 1);
    EXPECT_NE(overlay_watch_pagegen_sum(0x80040000u, 0x2000), before);
    EXPECT_EQ(overlay_watch_pagegen_sum(0x80040000u, 0), 0u);
    EXPECT_EQ(overlay_watch_pagegen_sum(0x1F800000u, 0x100), 0u);
    overlay_watch_clear_range(0x80041000u, 0x1000);
    const uint32_t after = overlay_watch_pagegen_sum(0x80040000u, 0x2000);
    psx_write_word(0x80041004u, 2);
    EXPECT_EQ(overlay_watch_pagegen_sum(0x80040000u, 0x2000), after);
}

}  // namespace

namespace {

// Game text at 0x20000: the image holds a counting pattern that is also
// copied into RAM, as start-up loads it.
class TextGuardTest : public CodePagesTest {
protected:
    void SetUp() override {
        CodePagesTest::SetUp();
        image.resize(0x3000);
        for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 7);
        for (size_t i = 0; i < image.size(); ++i) g_psx_ram[0x20000 + i] = image[i];
        dirty_ram_register_text_image(0x20000u, image.data(), uint32_t(image.size()));
    }
    void TearDown() override {
        dirty_ram_unregister_text_image();
        CodePagesTest::TearDown();
    }
    std::vector<uint8_t> image;
};

TEST_F(TextGuardTest, StoresDecideNativeEntryUntilBlessOrResync) {
    EXPECT_EQ(dirty_ram_text_native_ok(0x20000u), 1);
    // The same bytes written back: the page compares equal.
    psx_write_byte(0x80020010u, image[0x10]);
    EXPECT_EQ(dirty_ram_text_native_ok(0x20000u), 1);
    // A changed byte in the first 256 bytes blocks the page for good.
    psx_write_byte(0x80021020u, uint8_t(image[0x1020] + 1));
    EXPECT_EQ(dirty_ram_text_modified_bitmap_word(1), 1u << 1);  // page 0x21
    EXPECT_EQ(dirty_ram_text_native_ok(0x21000u), 0);
    EXPECT_EQ(dirty_ram_text_diverged_pages(), 1u);
    psx_write_byte(0x80021020u, image[0x1020]);  // restored, still diverged
    EXPECT_EQ(dirty_ram_text_native_ok(0x21000u), 0);
    EXPECT_EQ(dirty_ram_text_native_blocked(), 2u);
    // A host patch blesses the new bytes into the image.
    const uint8_t patch = uint8_t(image[0x1020] + 1);
    psx_write_byte(0x80021020u, patch);
    dirty_ram_text_bless(0x80021020u, &patch, 1);
    EXPECT_EQ(dirty_ram_text_diverged_pages(), 0u);
    EXPECT_EQ(dirty_ram_text_native_ok(0x21000u), 1);
    // Outside the image the answer is the inverse of the dirty test.
    EXPECT_EQ(dirty_ram_text_native_ok(0x30000u), 1);
    EXPECT_EQ(dirty_ram_text_native_ok(0x18000u), 0);
    // A restore that brings different RAM marks exactly the changed pages.
    g_psx_ram[0x22004] ^= 0xFF;
    dirty_ram_text_guard_resync_after_restore();
    EXPECT_EQ(dirty_ram_text_modified_bitmap_word(1), 1u << 2);
}

TEST_F(TextGuardTest, RangeListsCompareWholeRanges) {
    const uint32_t ok[] = {0x80020100u, 0x40, 0x80021000u, 0x800};
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(ok, 2), 1);
    const uint32_t outside[] = {0x8001FFF0u, 0x40};
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(outside, 1), 0);
    const uint32_t empty[] = {0x80020000u, 0};
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(empty, 1), 0);
    psx_write_byte(0x80021700u, uint8_t(image[0x1700] ^ 1));
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(ok, 2), 0);
    uint64_t count = 0;
    uint32_t detail[5] = {};
    dirty_ram_text_exact_mismatch_stats(&count, detail);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(detail[0], 0x21000u);
    EXPECT_EQ(detail[2], 0x21700u);
    EXPECT_EQ(detail[4], image[0x1700]);
    EXPECT_EQ(dirty_ram_text_ref_overlaps(0xA0022FFFu, 1), 1);
    EXPECT_EQ(dirty_ram_text_ref_overlaps(0x80023000u, 16), 0);
}

TEST_F(TextGuardTest, BootResetClearsEveryBitmapButKeepsTheImage) {
    psx_write_byte(0x80021020u, uint8_t(image[0x1020] + 1));
    EXPECT_EQ(dirty_ram_text_native_ok(0x21000u), 0);
    g_dirty_ram_exec_pc_bitmap[5] = 1;
    g_dirty_ram_dispatch_pc_bitmap[5] = 1;
    for (int m = 0; m < PSX_PC_SEG_MAPS; ++m) g_dirty_ram_dispatch_seg_bitmap[m * PSX_PC_BITMAP_WORDS + 5] = 1;
    g_dirty_ram_exec_page_bitmap[1] = 1;
    overlay_page_gen[3] = 9;
    const uint32_t gen = g_dirty_ram_code_gen;
    dirty_ram_reset_for_boot();
    EXPECT_NE(g_dirty_ram_code_gen, gen);
    EXPECT_EQ(dirty_ram_text_diverged_bitmap_word(1), 0u);
    EXPECT_EQ(dirty_ram_text_modified_bitmap_word(1), 0u);
    EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[5] | g_dirty_ram_dispatch_pc_bitmap[5] | g_dirty_ram_exec_page_bitmap[1], 0u);
    for (int m = 0; m < PSX_PC_SEG_MAPS; ++m)
        EXPECT_EQ(g_dirty_ram_dispatch_seg_bitmap[m * PSX_PC_BITMAP_WORDS + 5], 0u) << "segment map " << m;
    EXPECT_EQ(overlay_page_gen[3], 0u);
    EXPECT_EQ(dirty_ram_text_image_registered(), 1);
}

}  // namespace
