#include <cmath>

#include "render/sw/sw_internal.h"
#include "sw_test_util.h"

namespace {

using SwStateTest = SwTest;

TEST_F(SwStateTest, ScaleIsClampedAndTheCopyStartsZero) {
  struct Case {
    int asked, scale, copy_w, copy_h;
  } cases[] = {{0, 1, 1024, 512}, {-3, 1, 1024, 512}, {1, 1, 1024, 512},
               {2, 2, 2048, 1024}, {9, 4, 4096, 2048}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    vram[0] = 0x1234;  // the new copy is not an enlargement of VRAM
    EXPECT_EQ(sw_renderer_set_scale(c.asked), c.scale);
    EXPECT_EQ(sw_renderer_scale(), c.scale);
    EXPECT_EQ(g_sw.scaled_w, c.copy_w);
    EXPECT_EQ(g_sw.scaled_h, c.copy_h);
    EXPECT_EQ(g_sw.scaled != nullptr, c.scale > 1);
    if (g_sw.scaled) {
      bool all_zero = true;
      for (size_t i = 0; i < size_t(c.copy_w) * c.copy_h; ++i) all_zero &= g_sw.scaled[i] == 0;
      EXPECT_TRUE(all_zero);
    }
  }
}

TEST_F(SwStateTest, InitResetsDrawStateButKeepsScale) {
  sw_renderer_set_scale(3);
  sw_set_draw_area(10, 10, 20, 20);
  sw_set_mask_bits(1, 1);
  sw_set_semi_transparency(1, 2);
  sw_set_texture_window(0xFFFFF);
  sw_set_color_modulation(255, 0, 8, 1);
  sw_set_texture_filter(1);
  EXPECT_EQ(sw_renderer_init(vram), vram);
  int l, t, r, b;
  sw_get_draw_area(&l, &t, &r, &b);
  EXPECT_EQ(l, 0);
  EXPECT_EQ(t, 0);
  EXPECT_EQ(r, 1023);
  EXPECT_EQ(b, 511);
  EXPECT_EQ(g_sw.set_mask | g_sw.check_mask | g_sw.semi_enable | g_sw.semi_mode | g_sw.raw, 0);
  EXPECT_EQ(g_sw.tw_mask_x | g_sw.tw_mask_y | g_sw.tw_off_x | g_sw.tw_off_y, 0);
  EXPECT_EQ(g_sw.mod_r, 128);
  EXPECT_EQ(g_sw.mod_g, 128);
  EXPECT_EQ(g_sw.mod_b, 128);
  EXPECT_EQ(sw_texture_filter(), 0);
  EXPECT_EQ(sw_renderer_scale(), 3);
  EXPECT_NE(g_sw.scaled, nullptr);
}

TEST_F(SwStateTest, DrawAreaIsClampedAndAnInvertedAreaDrawsNothing) {
  sw_renderer_set_scale(2);
  sw_set_draw_area(-5, 600, 2000, -1);
  int l, t, r, b;
  sw_get_draw_area(&l, &t, &r, &b);
  EXPECT_EQ(l, 0);
  EXPECT_EQ(t, 511);
  EXPECT_EQ(r, 1023);
  EXPECT_EQ(b, 0);
  sw_draw_flat_rect(0, 0, 1024, 512, 0x7FFF);
  sw_draw_flat_triangle(0, 0, 1000, 0, 0, 500, 0x7FFF);
  sw_draw_line(0, 0, 600, 300, 0x7FFF);
  bool all_zero = true;
  for (uint16_t p : vram) all_zero &= p == 0;
  for (size_t i = 0; i < size_t(g_sw.scaled_w) * g_sw.scaled_h; ++i) all_zero &= g_sw.scaled[i] == 0;
  EXPECT_TRUE(all_zero);
}

TEST_F(SwStateTest, FaithfulAuthorityHoldsBackTheFilterAndRestoresIt) {
  sw_set_faithful_authority(1);
  sw_set_texture_filter(1);
  EXPECT_EQ(sw_texture_filter(), 0);
  sw_set_faithful_authority(0);
  EXPECT_EQ(sw_texture_filter(), 1);
  EXPECT_EQ(sw_faithful_authority(), 0);
  // Turning it on also drops pending precise and perspective requests.
  sw_set_precise_triangle(1, 0, 0, 0, 0, 0, 0);
  sw_set_perspective_triangle(1, 1.0f, 1.0f, 1.0f);
  EXPECT_EQ(g_sw.precise, 1);
  EXPECT_EQ(g_sw.perspective, 1);
  sw_set_faithful_authority(1);
  EXPECT_EQ(g_sw.precise, 0);
  EXPECT_EQ(g_sw.perspective, 0);
  EXPECT_EQ(sw_faithful_authority(), 1);
  sw_set_precise_triangle(1, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(g_sw.precise, 0);
}

TEST_F(SwStateTest, PerspectiveRequests) {
  struct Case {
    int faithful, enable;
    float w0, w1, w2;
    int flag, counted;
  } cases[] = {
      {0, 1, 1.0f, 0.0f, 1.0f, 0, 0},        // a zero weight is invalid
      {0, 1, 1.0f, NAN, 1.0f, 0, 0},         // so is NaN
      {0, 0, 1.0f, 2.0f, 0.5f, 0, 0},        // disabled
      {0, 1, 1.0f, 2.0f, 0.5f, 1, 1},        // valid
      {1, 1, 1.0f, 2.0f, 0.5f, 0, 1},        // valid but held back, still counted
      {0, 1, -1.0f, 2.0f, 0.5f, 0, 0},
  };
  for (const Case& c : cases) {
    sw_set_faithful_authority(c.faithful);
    const int before = sw_perspective_triangle_count();
    sw_set_perspective_triangle(c.enable, c.w0, c.w1, c.w2);
    EXPECT_EQ(g_sw.perspective, c.flag) << c.w0 << " " << c.w1 << " " << c.w2;
    EXPECT_EQ(sw_perspective_triangle_count() - before, c.counted);
    EXPECT_EQ(g_sw.persp_w[2], c.w2);  // stored whatever the outcome
  }
}

TEST_F(SwStateTest, SettersMaskTheirValues) {
  sw_set_color_modulation(0x1FF, 128, 0x100, 0);
  EXPECT_EQ(g_sw.mod_r, 255);
  EXPECT_EQ(g_sw.mod_g, 128);
  EXPECT_EQ(g_sw.mod_b, 0);
  sw_set_texture_window(0xFFFFF | 0xFFF00000u);
  EXPECT_EQ(g_sw.tw_mask_x, 31);
  EXPECT_EQ(g_sw.tw_mask_y, 31);
  EXPECT_EQ(g_sw.tw_off_x, 31);
  EXPECT_EQ(g_sw.tw_off_y, 31);
  sw_set_texture_window((3 << 15) | (5 << 10) | (7 << 5) | 9);
  EXPECT_EQ(g_sw.tw_mask_x, 9);
  EXPECT_EQ(g_sw.tw_mask_y, 7);
  EXPECT_EQ(g_sw.tw_off_x, 5);
  EXPECT_EQ(g_sw.tw_off_y, 3);
  sw_set_semi_transparency(1, 7);
  EXPECT_EQ(g_sw.semi_mode, 3);
}

TEST(SwPrecise, PositionsRoundHalvesAwayFromZero) {
  struct Case {
    int s, p, want;
  } cases[] = {{3, 98304, 5}, {3, -98304, -5}, {2, 65536, 2}, {1, 32768, 1}, {1, -32768, -1},
               {1, 32767, 0}, {4, -16383, -1}, {4, 0x7FFFFFFF, 131072}};
  for (const Case& c : cases) EXPECT_EQ(sw_precise_to_target(c.s, c.p), c.want) << c.s << " " << c.p;
}

TEST_F(SwStateTest, PreciseTriangleMovesOnlyTheScaledCopy) {
  sw_renderer_set_scale(2);
  // Native (0,0),(4,0),(0,4); precise positions shifted by +0.5 pixel in x.
  sw_set_precise_triangle(1, 32768, 0, 4 * 65536 + 32768, 0, 32768, 4 * 65536);
  sw_draw_flat_triangle(0, 0, 4, 0, 0, 4, 0x001F);
  EXPECT_EQ(g_sw.precise, 0);  // consumed
  // VRAM as given: row 0 covers x 0..3.
  EXPECT_EQ(px(0, 0), 0x001F);
  EXPECT_EQ(px(3, 0), 0x001F);
  EXPECT_EQ(px(4, 0), 0);
  // Scaled copy at (1,0),(9,0),(1,8): row 0 covers x 1..8.
  EXPECT_EQ(g_sw.scaled[0], 0);
  EXPECT_EQ(g_sw.scaled[1], 0x001F);
  EXPECT_EQ(g_sw.scaled[8], 0x001F);
  EXPECT_EQ(g_sw.scaled[9], 0);
}

}  // namespace
