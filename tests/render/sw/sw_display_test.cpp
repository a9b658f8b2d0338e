#include "render/sw/sw_internal.h"
#include "sw_test_util.h"

namespace {

using SwDisplay = SwTest;

TEST_F(SwDisplay, ConvertsBgr555ToArgb) {
  struct Case {
    uint16_t in;
    uint32_t out;
  } cases[] = {{0x7FFF, 0xFFFFFFFF}, {0x8000, 0xFF000000}, {0x001F, 0xFFFF0000},
               {0x7C00, 0xFF0000FF}, {0x03E0, 0xFF00FF00}, {rgb5(1, 16, 30), 0xFF0884F7}};
  for (const Case& c : cases) {
    px(0, 0) = c.in;
    uint32_t out = 0;
    EXPECT_EQ(sw_render_display(&out, 4, 0, 0, 1, 1), 1);
    EXPECT_EQ(out, c.out) << std::hex << c.in;
  }
}

TEST_F(SwDisplay, WrapsAndHonoursThePitch) {
  for (int x = 0; x < 1024; ++x) px(x, 511) = uint16_t(x & 31), px(x, 0) = uint16_t((x & 31) << 5);
  std::vector<uint32_t> out(64 * 2 + 64 * 2, 0x12345678);  // pitch of 128 pixels
  EXPECT_EQ(sw_render_display(out.data(), 128 * 4, 1000, 511, 64, 2), 128);
  auto red = [](uint32_t p) { return (p >> 16) & 0xFF; };
  auto green = [](uint32_t p) { return (p >> 8) & 0xFF; };
  for (int k = 0; k < 64; ++k) {
    const int c = ((1000 + k) & 1023) & 31;
    EXPECT_EQ(red(out[k]), uint32_t((c << 3) | (c >> 2))) << k;
    EXPECT_EQ(green(out[128 + k]), uint32_t((c << 3) | (c >> 2))) << k;
  }
  EXPECT_EQ(out[64], 0x12345678u);  // beyond the row, untouched
  EXPECT_EQ(sw_render_display(out.data(), 4, 0, 0, 0, 5), 0);
  EXPECT_EQ(sw_render_display(out.data(), 4, 0, 0, 5, -1), 0);
}

TEST_F(SwDisplay, HiresReadsTheScaledCopy) {
  // Without a scaled copy it is the native conversion.
  px(0, 0) = 0x001F;
  uint32_t one = 0;
  EXPECT_EQ(sw_render_display_hires(&one, 4, 0, 0, 1, 1), 1);
  EXPECT_EQ(one, 0xFFFF0000u);
  sw_renderer_set_scale(2);
  sw_draw_flat_rect(1, 1, 1, 1, 0x7C00);
  std::vector<uint32_t> out(640 * 480);
  EXPECT_EQ(sw_render_display_hires(out.data(), 640 * 4, 0, 0, 320, 240), 307200);
  EXPECT_EQ(out[0], 0xFF000000u);  // the copy starts zero; VRAM's pixel is not enlarged
  EXPECT_EQ(out[2 * 640 + 2], 0xFF0000FFu);
  EXPECT_EQ(out[3 * 640 + 3], 0xFF0000FFu);
  EXPECT_EQ(out[4 * 640 + 4], 0xFF000000u);
}

TEST_F(SwDisplay, ReadsEveryPixelAs15BitEvenIn24BitData) {
  // Packed 24-bit data (two pixels in three halfwords) is not decoded here;
  // each halfword converts on its own.
  px(0, 0) = 0x00FF;
  px(1, 0) = 0xFF00;
  uint32_t out[2];
  sw_render_display(out, 8, 0, 0, 2, 1);
  EXPECT_EQ(out[0], 0xFFFF3900u);
  EXPECT_EQ(out[1], 0xFF00C6FFu);
}

TEST(SwBackendTable, NameSlotsAndEmptyEntries) {
  EXPECT_STREQ(SW_BACKEND.name, "software");
  void* const* slots = reinterpret_cast<void* const*>(&SW_BACKEND);
  for (int i = 1; i < 47; ++i) {
    const bool empty = i == 12 || i == 13 || (i >= 42 && i <= 44) || i == 46;
    EXPECT_EQ(slots[i] == nullptr, empty) << "slot " << i;
  }
  EXPECT_EQ(SW_BACKEND.fill_rect, &sw_fill_rect);
  EXPECT_EQ(SW_BACKEND.render_display_hires, &sw_render_display_hires);
  EXPECT_EQ(SW_BACKEND.get_draw_area, &sw_get_draw_area);
  EXPECT_EQ(SW_BACKEND.wide_configure, &sw_wide_configure);
  EXPECT_EQ(SW_BACKEND.wide_set_view, &sw_wide_set_view);
  EXPECT_EQ(SW_BACKEND.wide_set_target, &sw_wide_set_target);
  EXPECT_EQ(SW_BACKEND.wide_disable_target, &sw_wide_disable_target);
  EXPECT_EQ(SW_BACKEND.wide_clear, &sw_wide_clear);
  EXPECT_EQ(SW_BACKEND.wide_clear_margins, &sw_wide_clear_margins);
  EXPECT_EQ(SW_BACKEND.render_wide_display, &sw_render_wide_display);
  EXPECT_EQ(SW_BACKEND.wide_dump_full, &sw_wide_dump_full);
  EXPECT_EQ(SW_BACKEND.wide_feedback_rect, &sw_wide_feedback_rect);
}

}  // namespace
