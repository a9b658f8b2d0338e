// CPU-to-VRAM pixel stream (odd widths, wrap, mask bits), the hand-over of
// finished uploads, and the dirty-row bitmap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

// Pixel words handed over in runs (as a DMA upload does) must leave VRAM,
// the finished rectangle and the port as the same words one at a time do:
// each pixel its word's half (with the mask bit when set), and the rectangle
// VRAM's pixels, wherever the rows wrap; the same rows marked dirty.
TEST_F(VramTransfer, PixelRunsLeaveVramAsWordByWordWrites) {
  struct Case {
    const char* name;
    uint32_t x, y, w, h;
    uint32_t mask;  // E6 word
    uint32_t run = 5;  // longest run handed over
  } cases[] = {
    {"inside a row", 16, 20, 32, 3, 0},
    {"odd width", 5, 7, 7, 4, 0},
    {"set mask bit", 100, 30, 20, 2, 1},
    {"check mask bit", 200, 40, 12, 2, 2},
    {"wraps at the right edge", 1016, 50, 16, 3, 0},
    {"wraps at the right edge, odd start, set mask", 1017, 60, 11, 2, 1},
    {"ends on the right edge", 992, 70, 32, 2, 0},
    {"wraps at the bottom", 300, 510, 10, 4, 0},
    {"the whole width", 0, 80, 1024, 2, 0},
    {"a row a run", 64, 90, 16, 4, 0, 8},
    {"several rows a run, wrapping at the bottom", 1012, 509, 16, 6, 1, 40},
    {"one-word rows", 7, 100, 2, 5, 0, 3},
    {"whole rows a run, wrapping at the bottom, set mask", 64, 508, 16, 8, 1, 40},
    {"whole rows a run, ending on the right edge", 1008, 120, 16, 5, 0, 24},
    {"whole rows after a part row", 30, 130, 16, 7, 0, 13},
    {"whole rows a run, odd width", 40, 140, 15, 6, 0, 40},
    {"whole rows a run, check mask bit", 50, 150, 16, 4, 2, 40},
    {"whole one-word rows a run", 9, 160, 2, 9, 1, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t words = (c.w * c.h + 1) / 2;
    std::vector<uint32_t> data(words);
    for (uint32_t i = 0; i < words; ++i) data[i] = (i * 0x9E3779B1u) & 0x7FFF7FFFu;
    auto run = [&](bool runs) {
      std::memset(vram, 0, sizeof vram);
      gpu_vram_dirty_set_tracking(1);
      gpu_vram_dirty_clear();
      vram[(c.y & 511) * 1024 + ((c.x + 1) & 1023)] = 0x8123;  // kept under the mask check
      gp0({c.mask | 0xE6000000u, 0xA0000000u, c.y << 16 | c.x, c.h << 16 | c.w});
      for (uint32_t n = 0; n < words;) {
        const uint32_t room = runs ? std::min(gpu_vram_run_room(), c.run) : 0u;
        if (room == 0) {
          gpu_write_gp0(data[n++]);
          continue;
        }
        const uint32_t k = std::min(room, words - n);
        gpu_write_gp0_vram_run(&data[n], k);
        n += k;
      }
      EXPECT_EQ(g_gpu.gp0_state, 0u);
      gp0({0xE6000000u});
      std::vector<uint16_t> seen(vram, vram + 1024 * 512);
      seen.insert(seen.end(), vram_write_pixels, vram_write_pixels + c.w * c.h);
      const uint64_t* dirty = gpu_vram_dirty_mask();
      for (int i = 0; i < 8; ++i)
        for (int b = 0; b < 64; b += 16) seen.push_back(uint16_t(dirty[i] >> b));
      gpu_vram_dirty_set_tracking(0);
      return seen;
    };
    const std::vector<uint16_t> one = run(false), in_runs = run(true);
    EXPECT_TRUE(in_runs == one) << "VRAM, the rectangle or the dirty rows differ";
    for (uint32_t r = 0; r < c.h; ++r)
      for (uint32_t k = 0; k < c.w; ++k) {
        const uint32_t p = r * c.w + k, at = ((c.y + r) & 511) * 1024 + ((c.x + k) & 1023);
        uint16_t want = uint16_t((p & 1) ? data[p / 2] >> 16 : data[p / 2]) | ((c.mask & 1) ? 0x8000 : 0);
        if ((c.mask & 2) && p == 1) want = 0x8123;
        ASSERT_EQ(one[at], want) << "row " << r << ", column " << k;
        ASSERT_EQ(vram_write_pixels[p], one[at]) << "row " << r << ", column " << k;
      }
  }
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
