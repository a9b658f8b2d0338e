#include <gtest/gtest.h>

#include <string>

#include "core/memory.h"
#include "exec/abi/psx_abi.h"
#include "exec/code_pages.h"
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
