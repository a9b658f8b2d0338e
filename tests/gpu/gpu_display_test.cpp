// VBlank and deferred present, the description of the visible picture and
// the staging of 24-bit and placed pictures.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "exec/abi/cpu_state.h"
#include "gpu/gpu.h"
#include "core/gpu_services.h"
#include "gpu/gpu_state.h"
#include "gpu/gpu_vram.h"
#include "gpu_test_util.h"

namespace {

int s_presents = 0;
void count_present() { ++s_presents; }
// Arms another present from inside the callback once.
void rearm_once() {
  if (++s_presents == 1) gpu_vblank_arm_deferred_present();
}

class GpuDisplay : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    s_presents = 0;
  }
  void TearDown() override {
    gpu_set_vblank_callback(nullptr);
    gpu_vblank_clear_deferred_present();
    gpu_set_depth24_crop_to_picture(0);
    GpuTest::TearDown();
  }
  static void display(uint32_t mode, uint32_t x1, uint32_t x2, uint32_t y1, uint32_t y2) {
    gpu_write_gp1(0x08000000u | mode);
    gpu_write_gp1(0x06000000u | x1 | x2 << 12);
    gpu_write_gp1(0x07000000u | y1 | y2 << 10);
  }
};

struct InfoCase {
  const char* name;
  uint32_t mode;  // GP1(08) bits
  uint32_t x1, x2, y1, y2;
  int width, height, screen_offset_y;
};

TEST_F(GpuDisplay, PictureSizeFromRangesAndModes) {
  const InfoCase cases[] = {
      {"320 from x1 608 x2 3168", 0x01, 608, 3168, 16, 256, 320, 240, 0},
      {"256 at divider 10", 0x00, 608, 3168, 16, 256, 256, 240, 0},
      {"364 with hres2 (divider 7)", 0x40, 608, 3168, 16, 256, 364, 240, 0},
      {"no horizontal range takes the default width", 0x03, 3168, 608, 16, 256, 640, 240, 0},
      {"tiny range rounds to 4", 0x01, 100, 101, 16, 256, 4, 240, 0},
      {"NTSC 16-256 is centred", 0x01, 608, 3168, 16, 256, 320, 240, 0},
      {"PAL 20-308 is one line low", 0x09, 608, 3168, 20, 308, 320, 288, 1},
      {"empty vertical range gives 240", 0x01, 608, 3168, 100, 100, 320, 240, 0},
      {"range above the top is empty", 0x01, 608, 3168, 2, 10, 320, 0, 0},
      {"480-line NTSC doubles", 0x05, 608, 3168, 16, 256, 320, 480, 0},
      {"576-line PAL caps at 512", 0x0D, 608, 3168, 20, 308, 320, 512, 2},
      {"short range offset rounds toward zero", 0x01, 608, 3168, 16, 255, 320, 239, 0},
      {"range shifted up", 0x01, 608, 3168, 16, 200, 320, 184, -28},
  };
  for (const InfoCase& c : cases) {
    display(c.mode, c.x1, c.x2, c.y1, c.y2);
    GpuDisplayInfo d;
    gpu_get_display_info(&d);
    EXPECT_EQ(d.width, c.width) << c.name;
    EXPECT_EQ(d.height, c.height) << c.name;
    EXPECT_EQ(d.screen_offset_y, c.screen_offset_y) << c.name;
    EXPECT_EQ(d.screen_height, d.height) << c.name;
  }
}

TEST_F(GpuDisplay, SmallPicturesArePlacedInsideTheFullScreen) {
  // 256 wide from x1 = 688 at divider 10: the full width 256 is not more
  // than twice the picture, but 110 lines are less than half of 240.
  display(0x00, 688, 688 + 2560, 76, 186);
  GpuDisplayInfo d;
  gpu_get_display_info(&d);
  EXPECT_EQ(d.placed_on, 1);
  EXPECT_EQ(d.placed_width, 256);
  EXPECT_EQ(d.placed_height, 240);
  EXPECT_EQ(d.placed_x, 0);  // clamped to the free width
  EXPECT_EQ(d.placed_y, 60);
  display(0x01, 608, 3168, 16, 256);
  gpu_get_display_info(&d);
  EXPECT_EQ(d.placed_on, 0);
}

TEST_F(GpuDisplay, Depth24ScreenPlacementAndCrop) {
  display(0x11, 608, 3168, 10, 200);  // 24-bit, starts 6 lines above the top
  GpuDisplayInfo d;
  gpu_get_display_info(&d);
  EXPECT_EQ(d.depth24, 1);
  EXPECT_EQ(d.height, 184);
  EXPECT_EQ(d.screen_height, 240);
  EXPECT_EQ(d.screen_origin_y, 0);
  EXPECT_EQ(d.source_offset_y, 6);
  gpu_set_depth24_crop_to_picture(1);
  gpu_get_display_info(&d);
  EXPECT_EQ(d.screen_height, 184);
}

TEST_F(GpuDisplay, VblankTogglesFieldRaisesIrqAndRunsTheCallback) {
  gpu_set_vblank_callback(count_present);
  gpu_write_gp1(0x08000024u);  // interlaced
  i_stat = 0;
  uint32_t lcf = g_gpu.lcf;
  gpu_vblank_tick();
  EXPECT_EQ(g_gpu.lcf, lcf ^ 1);
  EXPECT_EQ(g_gpu.interlace_field, 1 - (g_gpu.lcf & 1));
  EXPECT_EQ(i_stat & 1u, 1u);
  EXPECT_EQ(s_presents, 1);
  gpu_vblank_tick();
  EXPECT_EQ(s_presents, 2);
  EXPECT_EQ(gpu_vblank_present_pending(), 0);
}

TEST_F(GpuDisplay, VblankResetsFrameStatistics) {
  gpu_vblank_tick();
  gpu_write_gp0(0xE5000000u | (7u << 11));
  gpu_write_gp0(0xE5000000u | (3u << 11));
  g_gpu_gpustat_poll_count = 5;
  gpu_vblank_tick();
  EXPECT_EQ(g_doff_min_last, 3);
  EXPECT_EQ(g_doff_max_last, 7);
  EXPECT_EQ(g_doff_cnt_last, 2u);
  EXPECT_EQ(g_doff_cnt_this, 0u);
  EXPECT_EQ(g_gpu_gpustat_poll_count, 0u);
  gpu_vblank_tick();  // a frame without offsets keeps the last ones
  EXPECT_EQ(g_doff_cnt_last, 2u);
}

TEST_F(GpuDisplay, SplitScreenAgesCountFramesWithoutTheirHalf) {
  GpuDisplayStaging& d = g_gpu_disp;
  d.split_age_left = d.split_age_right = 0;
  d.split_noted_w = 0;
  gpu_vblank_tick();
  gpu_vblank_tick();
  EXPECT_EQ(d.split_age_left, 2u);
  d.half_drawn_left = 1;
  gpu_vblank_tick();
  EXPECT_EQ(d.split_age_left, 0u);
  EXPECT_EQ(d.split_age_right, 3u);
  d.split_noted_w = 320;
  d.split_noted_h = 240;
  gpu_vblank_tick();
  EXPECT_EQ(d.split_age_left, 255u);
  EXPECT_EQ(d.split_age_right, 255u);
  d.split_noted_w = 320;
  d.split_noted_h = 240;
  d.half_drawn_right = 1;
  gpu_vblank_tick();  // same size again: no reset
  EXPECT_EQ(d.split_age_left, 255u);
  EXPECT_EQ(d.split_age_right, 0u);
}

TEST_F(GpuDisplay, DeferredPresentRunsOnceAtTheFlushAndRepeatsWhenRearmed) {
  gpu_vblank_flush_present();  // nothing pending, no callback
  gpu_set_vblank_callback(count_present);
  gpu_vblank_arm_deferred_present();
  gpu_vblank_flush_present();
  EXPECT_EQ(s_presents, 1);
  gpu_vblank_flush_present();
  EXPECT_EQ(s_presents, 1);
  s_presents = 0;
  gpu_set_vblank_callback(rearm_once);
  gpu_vblank_arm_deferred_present();
  gpu_vblank_flush_present();
  EXPECT_EQ(s_presents, 2);
  gpu_vblank_arm_deferred_present();
  gpu_vblank_clear_deferred_present();
  gpu_vblank_flush_present();
  EXPECT_EQ(s_presents, 2);
  gpu_set_vblank_callback(nullptr);
  gpu_vblank_arm_deferred_present();
  gpu_vblank_flush_present();
  EXPECT_EQ(gpu_vblank_present_pending(), 0);
}

TEST_F(GpuDisplay, Depth24RowsReadThreeBytesPerPixel) {
  uint8_t* row = reinterpret_cast<uint8_t*>(&vram[5 * GPU_VRAM_WIDTH]);
  for (int i = 0; i < 2048; ++i) row[i] = uint8_t(i);
  GpuDisplayInfo d{};
  d.display_x = 2;
  d.display_y = 5;
  d.depth24 = 1;
  uint32_t out[3];
  gpu_depth24_present_row(&d, 0, out, 3);
  EXPECT_EQ(out[0], 0xFF040506u);
  EXPECT_EQ(out[1], 0xFF070809u);
  d.display_x = 1023;  // d = 2046: no whole pixel left
  gpu_depth24_present_row(&d, 0, out, 3);
  EXPECT_EQ(out[0], 0xFF000000u);
  d.display_x = 1022;  // one pixel, then black
  gpu_depth24_present_row(&d, 0, out, 3);
  EXPECT_EQ(out[0], 0xFFFCFDFEu);
  EXPECT_EQ(out[1], 0xFF000000u);
}

TEST_F(GpuDisplay, Depth24StagingPlacesRowsAndCropsTheRightEdge) {
  display(0x11, 608, 3168, 16, 20);  // four 24-bit lines
  GpuDisplayInfo d;
  gpu_get_display_info(&d);
  for (int y = 0; y < 4; ++y) vram[y * GPU_VRAM_WIDTH] = 0x1234;
  std::vector<uint32_t> out(16 * size_t(d.screen_height), 7);
  EXPECT_EQ(gpu_depth24_stage_scanout(&d, out.data(), 16, 0), 4);
  EXPECT_EQ(out[0], 0xFF341200u);
  EXPECT_EQ(out[16 * 4], 0xFF000000u);  // below the picture
  // Uploads reached x 6: (6 - 0) * 2 / 3 = 4 pixels are kept.
  g_gpu_disp.depth24_upload_limit = 6;
  EXPECT_EQ(gpu_depth24_rgb_limit(0, 100), 4u);
  EXPECT_EQ(gpu_depth24_stage_scanout(&d, out.data(), 16, 2), 4);
  EXPECT_EQ(out[0], 0xFF341200u);
  for (int x = 4; x < 16; ++x) EXPECT_EQ(out[x], 0xFF000000u) << x;
  EXPECT_EQ(gpu_depth24_stage_scanout(nullptr, out.data(), 16, 0), 0);
  EXPECT_EQ(gpu_depth24_stage_scanout(&d, out.data(), 0, 0), 0);
}

TEST_F(GpuDisplay, RgbLimitRules) {
  gpu_write_gp1(0x08000011u);
  g_gpu_disp.depth24_upload_limit = 0;
  EXPECT_EQ(gpu_depth24_rgb_limit(0, 320), 0u);
  EXPECT_EQ(gpu_depth24_rgb_limit(0, 0), 0u);
  g_gpu_disp.depth24_upload_limit = 481;
  EXPECT_EQ(gpu_depth24_rgb_limit(0, 320), 320u);
  EXPECT_EQ(gpu_depth24_rgb_limit(480, 320), 0u);  // e = 2 < 4
  EXPECT_EQ(gpu_depth24_rgb_limit(1504, 320), 0u);  // x & 1023 = 480
  gpu_write_gp1(0x08000001u);
  EXPECT_EQ(gpu_depth24_rgb_limit(0, 320), 320u);  // 15-bit
}

TEST_F(GpuDisplay, PlacedPictureStagesIntoTheFullScreen) {
  display(0x00, 688, 688 + 2560, 76, 186);
  GpuDisplayInfo d;
  gpu_get_display_info(&d);
  ASSERT_EQ(d.placed_on, 1);
  vram[0] = 0x001F;  // red at the picture's origin
  std::vector<uint32_t> out(size_t(d.placed_width) * size_t(d.placed_height), 0);
  EXPECT_EQ(gpu_display_stage_placed(&d, out.data()), 110);
  EXPECT_EQ(out[0], 0xFF000000u);
  EXPECT_EQ(out[size_t(d.placed_y) * size_t(d.placed_width)], 0xFFFF0000u);
  d.placed_on = 0;
  EXPECT_EQ(gpu_display_stage_placed(&d, out.data()), 0);
}

TEST_F(GpuDisplay, SavestateLoadDropsTheHoldAndRowFlags) {
  g_gpu_disp.depth24_present_hold = 3;
  g_gpu_disp.depth24_present_hold_active = 1;
  g_gpu_disp.depth24_rows[7] = 1;
  g_gpu_disp.movie_latch = 1;
  gpu_depth24_on_savestate_loaded();
  EXPECT_EQ(g_gpu_disp.depth24_present_hold, 0u);
  EXPECT_EQ(gpu_depth24_present_hold_tick(), 0);
  EXPECT_EQ(g_gpu_disp.depth24_rows[7], 0);
  EXPECT_EQ(g_gpu_disp.movie_latch, 0u);
}

}  // namespace
