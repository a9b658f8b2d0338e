#include "render/sw/sw_internal.h"
#include "sw_test_util.h"

namespace {

using SwVramOps = SwTest;

uint16_t scaled_px(int x, int y) { return g_sw.scaled[size_t(y) * g_sw.scaled_w + x]; }

TEST_F(SwVramOps, FillWrapsAtBothEdgesAndIgnoresMaskAndDrawArea) {
  px(1021, 510) = 0x8000;
  sw_set_mask_bits(0, 1);
  sw_set_draw_area(100, 100, 200, 200);
  gpu_vram_dirty_set_tracking(1);
  gpu_vram_dirty_clear();
  sw_fill_rect(1020, 510, 8, 4, 0x8123);
  for (int y : {510, 511, 0, 1})
    for (int x : {1020, 1023, 0, 3}) EXPECT_EQ(px(x, y), 0x8123) << x << "," << y;
  EXPECT_EQ(px(1019, 510), 0);
  EXPECT_EQ(px(4, 510), 0);
  EXPECT_EQ(px(1020, 2), 0);
  for (int row = 0; row < 512; ++row)
    EXPECT_EQ(row_dirty(row), row == 510 || row == 511 || row == 0 || row == 1) << row;
}

TEST_F(SwVramOps, FillWritesExactlyItsColumnsAtEveryWidth) {
  // Widths around the fill's store sizes (8 and 32 pixels) and its
  // overlapping last store, from even and odd columns and up to the right
  // edge; the pixels either side keep their marker.
  for (int x : {0, 1, 5, 990}) {
    for (int w = 1; w <= 72 && x + w <= 1024; ++w) {
      for (int c = 0; c < 1024; ++c) px(c, 3) = 0x1111;
      sw_fill_rect(x, 3, w, 1, 0x7ABC);
      for (int c = 0; c < 1024; ++c) {
        const bool inside = c >= x && c < x + w;
        ASSERT_EQ(px(c, 3), inside ? 0x7ABC : 0x1111) << "x " << x << " w " << w << " column " << c;
      }
    }
  }
}

TEST_F(SwVramOps, FillFollowsInTheScaledCopyWithWrap) {
  sw_renderer_set_scale(2);
  sw_fill_rect(1023, 511, 2, 1, 0x0042);
  // Native (1023,511) and (0,511) become 2x2 blocks.
  EXPECT_EQ(scaled_px(2046, 1022), 0x0042);
  EXPECT_EQ(scaled_px(2047, 1023), 0x0042);
  EXPECT_EQ(scaled_px(0, 1022), 0x0042);
  EXPECT_EQ(scaled_px(1, 1023), 0x0042);
  EXPECT_EQ(scaled_px(2, 1022), 0);
  EXPECT_EQ(scaled_px(0, 0), 0);
  // A fill larger than VRAM covers all of it, and all of the copy.
  sw_fill_rect(7, 9, 5000, 3000, 0x0123);
  bool all = true;
  for (uint16_t p : vram) all &= p == 0x0123;
  for (size_t i = 0; i < size_t(g_sw.scaled_w) * g_sw.scaled_h; ++i) all &= g_sw.scaled[i] == 0x0123;
  EXPECT_TRUE(all);
}

TEST_F(SwVramOps, CopyWithinARowDoesNotSmear) {
  const uint16_t src[4] = {1, 2, 3, 4};
  sw_vram_transfer_in(0, 0, 4, 1, src);
  sw_copy_rect(0, 0, 1, 0, 4, 1);
  expect_region(0, 0, 6, 1, {1, 1, 2, 3, 4, 0});
  sw_copy_rect(1, 0, 0, 0, 4, 1);  // and to the left
  expect_region(0, 0, 6, 1, {1, 2, 3, 4, 4, 0});
}

TEST_F(SwVramOps, CopyDownwardsOntoItselfRepeatsRows) {
  // Rows are taken top to bottom, so an overlapping copy one row down
  // repeats the first row.
  const uint16_t src[3] = {0x11, 0x22, 0x33};
  for (int r = 0; r < 3; ++r) sw_vram_write(0, r, src[r]);
  sw_copy_rect(0, 0, 0, 1, 1, 3);
  expect_region(0, 0, 1, 4, {0x11, 0x11, 0x11, 0x11});
}

// GP0 80000000 00C80001 00C90000 00020010 after a 16 x 2 ramp at (0, 200),
// red 1..16 over green 8: row 201 takes row 200 moved left, then row 202
// takes the row 201 just written, not the green one.
TEST_F(SwVramOps, OverlappingCopyDownwardReadsTheRowsItWrote) {
  for (int x = 0; x < 16; ++x) {
    px(x, 200) = rgb5(x + 1, 0, 0);
    px(x, 201) = rgb5(0, 8, 0);
  }
  sw_copy_rect(1, 200, 0, 201, 16, 2);
  for (int x = 0; x < 16; ++x) {
    EXPECT_EQ(px(x, 201), x < 15 ? rgb5(x + 2, 0, 0) : 0) << x;
    EXPECT_EQ(px(x, 202), x < 14 ? rgb5(x + 3, 0, 0) : 0) << x;
  }
}

// The console copies a row through a 128-pixel buffer: a copy to the right
// along its own row reads the second chunk after the first one wrote it.
TEST_F(SwVramOps, CopyAlongARowGoesThroughTheConsoleBuffer) {
  for (int x = 0; x < 256; ++x) px(x, 0) = uint16_t(x + 1);
  sw_copy_rect(0, 0, 64, 0, 256, 1);
  for (int x = 0; x < 128; ++x) EXPECT_EQ(px(64 + x, 0), uint16_t(x + 1)) << x;
  // Source 128..191 was overwritten by the first chunk with 65..128.
  for (int x = 128; x < 192; ++x) EXPECT_EQ(px(64 + x, 0), uint16_t(x - 63)) << x;
  for (int x = 192; x < 256; ++x) EXPECT_EQ(px(64 + x, 0), uint16_t(x + 1)) << x;
}

TEST_F(SwVramOps, CopyHonoursMaskBitsInVramAndScaledCopy) {
  sw_renderer_set_scale(2);
  const uint16_t src[3] = {0x0001, 0x0002, 0x0003};
  sw_vram_transfer_in(0, 0, 3, 1, src);
  sw_vram_write(11, 0, 0x8000);  // protected destination
  sw_set_mask_bits(1, 1);
  sw_copy_rect(0, 0, 10, 0, 3, 1);
  expect_region(10, 0, 3, 1, {0x8001, 0x8000, 0x8003});
  for (int r = 0; r < 2; ++r) {
    EXPECT_EQ(scaled_px(20, r), 0x8001);
    EXPECT_EQ(scaled_px(22, r), 0x8000);  // left alone
    EXPECT_EQ(scaled_px(23, r), 0x8000);
    EXPECT_EQ(scaled_px(25, r), 0x8003);
  }
}

TEST_F(SwVramOps, CopyWrapsAndMarksDestinationRows) {
  sw_vram_write(1023, 511, 0x0055);
  gpu_vram_dirty_set_tracking(1);
  gpu_vram_dirty_clear();
  sw_copy_rect(1023, 511, 1023, 3, 2, 2);  // source wraps to (0,0)
  EXPECT_EQ(px(1023, 3), 0x0055);
  EXPECT_TRUE(row_dirty(3));
  EXPECT_TRUE(row_dirty(4));
  EXPECT_FALSE(row_dirty(5));
  // A width of 0 copies nothing but still marks its rows.
  gpu_vram_dirty_clear();
  sw_copy_rect(0, 0, 0, 100, 0, 2);
  EXPECT_TRUE(row_dirty(100));
  EXPECT_TRUE(row_dirty(101));
  // Widths above 1024 are cut to one VRAM row.
  sw_copy_rect(0, 0, 0, 200, 5000, 1);
  EXPECT_EQ(px(1023, 200), px(1023, 0));
}

TEST_F(SwVramOps, TransferInWrapsAndKeepsBit15) {
  std::vector<uint16_t> src(48 * 20);
  for (size_t i = 0; i < src.size(); ++i) src[i] = uint16_t(0x8000 | i);
  sw_set_mask_bits(1, 1);  // transfers ignore mask bits
  sw_vram_transfer_in(1000, 500, 48, 20, src.data());
  EXPECT_EQ(px(1000, 500), 0x8000);
  EXPECT_EQ(px(1023, 511), uint16_t(0x8000 | (11 * 48 + 23)));
  EXPECT_EQ(px(0, 0), uint16_t(0x8000 | (12 * 48 + 24)));
  EXPECT_EQ(px(23, 7), uint16_t(0x8000 | (19 * 48 + 47)));
  EXPECT_EQ(px(24, 7), 0);
  EXPECT_EQ(px(0, 8), 0);
  std::vector<uint16_t> back(48 * 20);
  sw_vram_transfer_out(1000, 500, 48, 20, back.data());
  EXPECT_EQ(back, src);
}

TEST_F(SwVramOps, TransferOutPaths) {
  for (int i = 0; i < 1024 * 512; ++i) vram[i] = uint16_t(i * 7);
  std::vector<uint16_t> all(1024 * 512);
  sw_vram_transfer_out(0, 0, 1024, 512, all.data());
  EXPECT_EQ(0, std::memcmp(all.data(), vram, sizeof vram));
  uint16_t part[6];
  sw_vram_transfer_out(1025, 513, 3, 2, part);  // no wrap after reduction
  EXPECT_EQ(part[0], px(1, 1));
  EXPECT_EQ(part[5], px(3, 2));
  sw_vram_transfer_out(10, 0, 0, 2, part);  // nothing
  EXPECT_EQ(part[0], px(1, 1));
}

TEST_F(SwVramOps, WholeTransferRebuildsTheScaledCopy) {
  sw_renderer_set_scale(3);
  std::vector<uint16_t> src(1024 * 512);
  for (size_t i = 0; i < src.size(); ++i) src[i] = uint16_t(i * 13 + 5);
  sw_vram_transfer_in(0, 0, 1024, 512, src.data());
  bool same = true;
  for (int y = 0; y < 1536 && same; ++y)
    for (int x = 0; x < 3072; ++x)
      if (scaled_px(x, y) != src[(y / 3) * 1024 + x / 3]) {
        same = false;
        ADD_FAILURE() << "copy differs at " << x << "," << y;
        break;
      }
  EXPECT_EQ(0, std::memcmp(src.data(), vram, sizeof vram));
}

TEST_F(SwVramOps, SinglePixelsWrapAndFollowInTheCopy) {
  sw_renderer_set_scale(2);
  sw_vram_write(1025, 513, 0x8abc);
  EXPECT_EQ(px(1, 1), 0x8abc);
  EXPECT_EQ(sw_vram_read(1025, 513), 0x8abc);
  EXPECT_EQ(sw_vram_read(-1023, -511), 0x8abc);
  EXPECT_EQ(scaled_px(2, 2), 0x8abc);
  EXPECT_EQ(scaled_px(3, 3), 0x8abc);
  EXPECT_EQ(scaled_px(4, 2), 0);
}

}  // namespace
