// CPU-to-VRAM pixel stream (odd widths, wrap, mask bits), the hand-over of
// finished uploads, and the dirty-row bitmap.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "gpu/gpu.h"
#include "gpu/gpu_draw.h"
#include "core/gpu_services.h"
#include "gpu/gpu_state.h"
#include "gpu/gpu_vram.h"
#include "gpu_test_util.h"
#include "render/sw/sw_raster.h"

namespace {

class VramTransfer : public GpuTest {
 protected:
  void SetUp() override { start(&SW_BACKEND); }
  void TearDown() override {
    gpu_vram_dirty_set_tracking(0);
    GpuTest::TearDown();
  }
};

uint16_t px(int x, int y) { return vram[y * 1024 + x]; }

TEST_F(VramTransfer, OddWidthCompletesInsideTheLastWord) {
  gp0({0xA0000000u, 0x00070002u, 0x00010003u});  // 3 x 1 at (2, 7)
  EXPECT_EQ(gpu_dma_vram_upload_words(), 2u);
  gp0({0x00220011u});
  EXPECT_EQ(gpu_dma_vram_upload_words(), 1u);
  gp0({0x77770033u});  // high half past the rectangle
  EXPECT_EQ(g_gpu.gp0_state, 0u);
  EXPECT_EQ(gpu_dma_vram_upload_words(), 0u);
  EXPECT_EQ(px(2, 7), 0x11);
  EXPECT_EQ(px(3, 7), 0x22);
  EXPECT_EQ(px(4, 7), 0x33);
  EXPECT_EQ(px(5, 7), 0);
  // The finished rectangle is packed with its own width.
  EXPECT_EQ(vram_write_pixels[0], 0x11);
  EXPECT_EQ(vram_write_pixels[2], 0x33);
}

TEST_F(VramTransfer, WrapsAtRightAndBottomEdges) {
  gp0({0xA0000000u, 0x01FF03FCu, 0x00020008u});  // 8 x 2 at (1020, 511)
  for (uint32_t i = 0; i < 8; ++i) gpu_write_gp0((2 * i + 1) | (2 * i + 2) << 16);
  EXPECT_EQ(g_gpu.gp0_state, 0u);
  for (int c = 0; c < 8; ++c) {
    EXPECT_EQ(px((1020 + c) & 1023, 511), c + 1) << c;
    EXPECT_EQ(px((1020 + c) & 1023, 0), c + 9) << c;
  }
  EXPECT_EQ(vram_write_pixels[8], 9);  // second packed row starts at index w
}

TEST_F(VramTransfer, MaskBitsSkipButAdvanceAndForce) {
  vram[10 * 1024 + 1] = 0x8123;
  gp0({0xE6000002u});  // check mask
  gp0({0xA0000000u, 0x000A0000u, 0x00010004u, 0x00020001u, 0x00040003u});
  EXPECT_EQ(px(0, 10), 1);
  EXPECT_EQ(px(1, 10), 0x8123);  // kept
  EXPECT_EQ(px(2, 10), 3);       // cursor still moved past it
  EXPECT_EQ(px(3, 10), 4);

  gp0({0xE6000001u});  // set mask only
  gp0({0xA0000000u, 0x000B0000u, 0x00010002u, 0x00020001u});
  EXPECT_EQ(px(0, 11), 0x8001);
  EXPECT_EQ(px(1, 11), 0x8002);
}

TEST_F(VramTransfer, CommitHandsRectangleToRenderer) {
  start(recording_backend());
  gp0({0xA0000000u, 0x00020001u, 0x00010002u, 0x00BB00AAu});
  EXPECT_NE(recording_log_text().find("vram_transfer_in 1 2 2 1 170"), std::string::npos)
      << recording_log_text();
}

TEST_F(VramTransfer, DepthTwentyFourUploadsRaiseRightEdge) {
  gpu_write_gp1(0x08000010u);  // 24-bit display
  g_gpu_disp.depth24_present_hold = 0;
  g_gpu_disp.depth24_upload_limit = 0;
  gp0({0xA0000000u, 0x000003FEu, 0x00010004u, 0, 0});  // right edge 1026 -> 1024
  EXPECT_EQ(g_gpu_disp.depth24_upload_limit, 1024u);
  g_gpu_disp.depth24_upload_limit = 100;
  gp0({0xA0000000u, 0, 0x00010002u, 0});
  EXPECT_EQ(g_gpu_disp.depth24_upload_limit, 100u);  // never lowered
  g_gpu_disp.depth24_present_hold = 2;
  g_gpu_disp.depth24_upload_limit = 0;
  gp0({0xA0000000u, 0, 0x00010002u, 0});
  EXPECT_EQ(g_gpu_disp.depth24_upload_limit, 0u);  // held
}

TEST_F(VramTransfer, TransferMarksWrittenRows) {
  gpu_vram_dirty_set_tracking(1);
  gpu_vram_dirty_clear();
  gp0({0xA0000000u, 0x01FF0000u, 0x00020002u, 0x00020001u, 0x00040003u});  // rows 511, 0
  EXPECT_EQ(gpu_vram_dirty_row_count(), 2);
  EXPECT_EQ(gpu_vram_dirty_mask()[7] >> 63, 1u);
  EXPECT_EQ(gpu_vram_dirty_mask()[0] & 1, 1u);
}

TEST_F(VramTransfer, PeekOutsideVramIsZero) {
  vram[511 * 1024 + 1023] = 0x4321;
  EXPECT_EQ(gpu_vram_peek(1023, 511), 0x4321);
  EXPECT_EQ(gpu_vram_peek(1024, 0), 0);
  EXPECT_EQ(gpu_vram_peek(0, 512), 0);
  EXPECT_EQ(gpu_vram_peek(0xFFFFFFFFu, 0), 0);
  EXPECT_EQ(gpu_get_vram_bytes(), 0x100000u);
  EXPECT_EQ(gpu_get_vram(), vram);
}

TEST(VramDirty, RowsExactnessAndCounts) {
  gpu_vram_dirty_set_tracking(0);
  EXPECT_EQ(gpu_vram_dirty_any(), 1);  // off: everything counts
  EXPECT_EQ(gpu_vram_dirty_row_count(), 512);
  gpu_vram_dirty_mark_rows(3, 2);       // ignored while off
  EXPECT_EQ(gpu_vram_dirty_mask()[0], 0u);

  gpu_vram_dirty_set_tracking(1);
  EXPECT_EQ(gpu_vram_dirty_row_count(), 512);  // unknown until the first clear
  EXPECT_EQ(gpu_vram_dirty_any(), 1);
  gpu_vram_dirty_clear();
  EXPECT_EQ(gpu_vram_dirty_any(), 0);
  EXPECT_EQ(gpu_vram_dirty_row_count(), 0);

  gpu_vram_dirty_mark_rows(510, 4);
  const uint64_t* m = gpu_vram_dirty_mask();
  EXPECT_EQ(m[7], uint64_t(3) << 62);
  EXPECT_EQ(m[0], uint64_t(3));
  EXPECT_EQ(gpu_vram_dirty_row_count(), 4);
  gpu_vram_dirty_mark_rows(0, 0);
  EXPECT_EQ(gpu_vram_dirty_row_count(), 4);

  gpu_vram_dirty_mark_rect(5, 100, 3, 2);
  EXPECT_EQ(gpu_vram_dirty_row_count(), 6);
  gpu_vram_dirty_mark_rect(5, 200, 0, 50);
  EXPECT_EQ(gpu_vram_dirty_row_count(), 6);

  struct Case { int kind; int a; } whole[] = {{0, 512}, {1, 512}, {2, 0}};
  for (const Case& c : whole) {
    gpu_vram_dirty_clear();
    if (c.kind == 0) gpu_vram_dirty_mark_rows(7, c.a);
    if (c.kind == 1) gpu_vram_dirty_mark_rect(0, 7, 4, c.a);
    if (c.kind == 2) gpu_vram_dirty_mark_all();
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512) << c.kind;
    EXPECT_EQ(gpu_vram_dirty_any(), 1) << c.kind;
  }
  gpu_vram_dirty_set_tracking(0);
  EXPECT_EQ(gpu_vram_dirty_mask()[3], 0u);
}

TEST(VramDirty, VerifySwitchValues) {
  struct Case { const char* v; int on; } cases[] = {
      {nullptr, 0}, {"", 0}, {"0", 0}, {"00", 0}, {"1", 1}, {"yes", 1}, {" 0", 1}};
  for (const Case& c : cases) EXPECT_EQ(gpu_vram_dirty_verify_parse(c.v), c.on) << (c.v ? c.v : "null");
}

TEST(VramDirty, VerifySwitchIsReadOnce) {
  // Only the first read counts; the process environment decides it.
  const char* v = std::getenv("PSX_NET_VRAM_DIRTY_VERIFY");
  const bool had = v != nullptr;
  const std::string saved = v ? v : "";
  int want = (v && v[0] && v[0] != '0') ? 1 : 0;
  EXPECT_EQ(gpu_vram_dirty_verify_enabled(), want);
  setenv("PSX_NET_VRAM_DIRTY_VERIFY", want ? "0" : "1", 1);
  EXPECT_EQ(gpu_vram_dirty_verify_enabled(), want);
  // The process keeps its first answer; leave the environment as found.
  if (had) setenv("PSX_NET_VRAM_DIRTY_VERIFY", saved.c_str(), 1);
  else unsetenv("PSX_NET_VRAM_DIRTY_VERIFY");
}

}  // namespace
