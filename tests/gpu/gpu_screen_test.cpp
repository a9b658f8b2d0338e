// Screen colour model: the plain expansion, the television tables' spot
// values, the environment override and 24-bit pixels.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_vram.h"

namespace {

struct Rgb {
  int r, g, b;
};

Rgb pixel_of(uint16_t value) {
  vram[0] = value;
  GpuDisplayInfo d{};
  uint8_t r, g, b;
  gpu_display_pixel_rgb(&d, 0, 0, &r, &g, &b);
  return {r, g, b};
}

class ScreenModel : public ::testing::Test {
 protected:
  void TearDown() override {
    unsetenv("PSX_SCREEN");
    gpu_set_screen_kind(1);  // force a rebuild for the next test
    gpu_set_screen_kind(0);
  }
};

TEST_F(ScreenModel, KindsGiveTheirBlackLevelsAndRawExpandsLinearly) {
  struct Case {
    int kind;
    uint16_t value;
    Rgb want;
  } cases[] = {
      {0, 0x7FFF, {255, 255, 255}}, {0, 0x0001, {8, 0, 0}},    {0, 0x0000, {0, 0, 0}},
      {1, 0x0000, {13, 13, 13}},    {2, 0x0000, {29, 29, 29}}, {3, 0x0000, {7, 7, 7}},
      {7, 0x0001, {8, 0, 0}},  // out of range selects raw
  };
  for (const Case& c : cases) {
    gpu_set_screen_kind(c.kind);
    Rgb got = pixel_of(c.value);
    EXPECT_EQ(got.r, c.want.r) << "kind " << c.kind << " value " << c.value;
    EXPECT_EQ(got.g, c.want.g) << "kind " << c.kind << " value " << c.value;
    EXPECT_EQ(got.b, c.want.b) << "kind " << c.kind << " value " << c.value;
  }
}

TEST_F(ScreenModel, EnvironmentOverridesTheConfiguredKindAtRebuild) {
  setenv("PSX_SCREEN", "raw", 1);
  gpu_set_screen_kind(1);
  Rgb got = pixel_of(0x0000);
  EXPECT_EQ(got.r, 0);
  setenv("PSX_SCREEN", "nonsense", 1);
  gpu_set_screen_kind(2);
  got = pixel_of(0x0000);
  EXPECT_EQ(got.r, 29);
}

TEST_F(ScreenModel, NamesAndTables) {
  int kind = -1;
  EXPECT_EQ(screen_kind_from_name("trinitron", &kind), 1);
  EXPECT_EQ(kind, 3);
  EXPECT_EQ(screen_kind_from_name("CRT", &kind), 0);
  EXPECT_EQ(screen_kind_from_name(nullptr, &kind), 0);
  EXPECT_EQ(screen_kind_from_name("raw", nullptr), 0);

  uint8_t* pass = color_lut_create(nullptr);
  ASSERT_NE(pass, nullptr);
  EXPECT_EQ(color_lut_is_passthrough(pass), 1);
  uint8_t r, g, b;
  color_lut_map555(pass, 0x8000u | (31u << 10), &r, &g, &b);  // mask bit ignored
  EXPECT_EQ(r, 0);
  EXPECT_EQ(b, 255);
  color_lut_destroy(pass);
  EXPECT_EQ(color_lut_is_passthrough(nullptr), 0);

  // A wider target gamut changes the saturated primaries, not black.
  ColorLutParams srgb{1, -1.0, 0}, p3{1, -1.0, 1};
  uint8_t* a = color_lut_create(&srgb);
  uint8_t* c = color_lut_create(&p3);
  ASSERT_TRUE(a && c);
  EXPECT_EQ(color_lut_is_passthrough(a), 0);
  uint8_t ar, ag, ab, cr, cg, cb;
  color_lut_map555(a, 0, &ar, &ag, &ab);
  color_lut_map555(c, 0, &cr, &cg, &cb);
  EXPECT_EQ(ar, cr);
  color_lut_map555(a, 0x03E0, &ar, &ag, &ab);
  color_lut_map555(c, 0x03E0, &cr, &cg, &cb);
  EXPECT_NE(ag, cg);
  color_lut_destroy(a);
  color_lut_destroy(c);
}

TEST_F(ScreenModel, Depth24PixelsBypassTheTable) {
  gpu_set_screen_kind(1);
  uint8_t* row = reinterpret_cast<uint8_t*>(&vram[3 * GPU_VRAM_WIDTH]);
  row[2046] = 0x11;
  row[2047] = 0x22;
  row[0] = 0x40;
  row[1] = 0x50;
  row[2] = 0x60;
  GpuDisplayInfo d{};
  d.depth24 = 1;
  d.display_y = 3;
  EXPECT_EQ(gpu_display_pixel_argb(&d, 0, 0), 0xFF405060u);
  d.display_x = 1023;
  EXPECT_EQ(gpu_display_pixel_argb(&d, 0, 0), 0xFF000000u);
}

// The row form gives what the pixel form gives, including the wrap at the
// right edge of VRAM and 24-bit rows, under a colour table.
TEST_F(ScreenModel, RowsMatchPixels) {
  gpu_set_screen_kind(1);
  for (uint32_t i = 0; i < GPU_VRAM_WIDTH * GPU_VRAM_HEIGHT; ++i) vram[i] = uint16_t(i * 2654435761u >> 7);
  struct Case {
    int32_t x, y, width, depth24;
  };
  for (const Case c : {Case{0, 0, 320, 0}, Case{900, 500, 256, 0}, Case{100, 16, 640, 1}, Case{1000, 0, 368, 1}}) {
    GpuDisplayInfo d{};
    d.display_x = c.x;
    d.display_y = c.y;
    d.width = c.width;
    d.depth24 = c.depth24;
    for (uint32_t y : {0u, 7u, 20u}) {
      std::vector<uint32_t> row(size_t(c.width));
      gpu_display_row_argb(&d, y, row.data(), uint32_t(c.width));
      for (int x = 0; x < c.width; ++x)
        ASSERT_EQ(row[size_t(x)], gpu_display_pixel_argb(&d, uint32_t(x), y)) << c.x << "," << c.y << " x " << x;
    }
  }
}

}  // namespace
