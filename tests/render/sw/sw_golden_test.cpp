// Small VRAM and native-wide surface scenes against hand-checked goldens
// (sw_golden.h).
#include <functional>
#include <string>

#include "sw_golden.h"
#include "sw_test_util.h"

namespace {

using SwGolden = SwTest;

constexpr uint16_t RED = 0x001F, BLUE = 0x7C00;
// The same for Gouraud primitives, which take 24-bit colours.
constexpr uint32_t RED24 = 0x0000F8, BLUE24 = 0xF80000, W24 = 0xF8F8F8;

std::vector<uint16_t> region16() {
  std::vector<uint16_t> out(16 * 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) out[y * 16 + x] = SwTest::px(x, y);
  return out;
}

void check_golden(const std::string& name) {
  sw_check_golden(name, 16, 16, region16(), "; got:" + SwTest::dump(0, 0, 16, 16));
}

struct Scene {
  const char* name;
  std::function<void()> draw;
};

TEST_F(SwGolden, Scenes) {
  const Scene scenes[] = {
      // Two triangles sharing the diagonal: each pixel of the square except
      // the last row and column, exactly once.
      {"split_square",
       [] {
         sw_draw_flat_triangle(0, 0, 15, 0, 0, 15, RED);
         sw_draw_flat_triangle(15, 0, 15, 15, 0, 15, BLUE);
       }},
      // A 4-bit sprite (vertical stripes of CLUT entries 1..4) mirrored by
      // the stretched rectangle, over a half-transparent mode 0 background.
      {"mirrored_sprite",
       [] {
         for (int i = 0; i < 4; ++i) SwTest::px(128 + i, 0) = 0x4321;
         SwTest::px(0, 300) = 0;
         SwTest::px(1, 300) = RED;
         SwTest::px(2, 300) = 0x03E0;
         SwTest::px(3, 300) = BLUE;
         SwTest::px(4, 300) = 0x8000 | W;
         sw_fill_rect(0, 0, 16, 16, 0x2108);
         sw_set_semi_transparency(1, 0);
         for (int y = 0; y < 16; ++y) SwTest::px(128, y) = SwTest::px(129, y) = SwTest::px(130, y) = SwTest::px(131, y) = 0x4321;
         sw_draw_textured_rect_scaled(2, 2, 12, 12, 16, 0, 0, 16, 0, 300, 2);
       }},
      // Lines from the centre in eight directions, Gouraud on the diagonals.
      {"line_star",
       [] {
         sw_draw_line(7, 7, 15, 7, W);
         sw_draw_line(7, 7, 0, 7, W);
         sw_draw_line(7, 7, 7, 0, W);
         sw_draw_line(7, 7, 7, 15, W);
         sw_draw_shaded_line(7, 7, RED24, 15, 11, BLUE24);
         sw_draw_shaded_line(7, 7, RED24, 0, 0, BLUE24);
         sw_draw_shaded_line(7, 7, RED24, 3, 15, BLUE24);
         sw_draw_shaded_line(7, 7, RED24, 14, 0, BLUE24);
       }},
  };
  for (const Scene& s : scenes) {
    SCOPED_TRACE(s.name);
    SetUp();
    s.draw();
    check_golden(s.name);
  }
}

// Native-wide scenes on a surface 24 wide with margins of 4 for the display
// buffer at VRAM x 100 (its 4:3 area is x 100..115), at scales 1 and 2: the
// top 16 native rows of the whole surface width.
using SwWideGolden = SwWideTest;

void wide_setup(int scale) {
  for (int v = 0; v < 8; ++v)
    for (int u = 0; u < 8; ++u) SwTest::px(640 + u, v) = rgb5(4 * u + 3, 4 * v + 3, 16);
  sw_renderer_set_scale(scale);
  sw_wide_configure(24, 4);
  sw_wide_set_target(100);
}

std::vector<uint16_t> wide_region(int scale) {
  const int cols = 24 * scale;
  const uint16_t* surf = sw_wide_find(100);
  return std::vector<uint16_t>(surf, surf + size_t(cols) * 16 * scale);
}

TEST_F(SwWideGolden, Scenes) {
  const Scene scenes[] = {
      // Primitives reaching into both margins; the view clips one column on
      // each side and shifts everything right by one.
      {"wide_fanout",
       [] {
         sw_wide_set_view(1, 1, 1, 1);
         sw_draw_gouraud_triangle(95, 0, RED24, 121, 0, BLUE24, 95, 10, W24);
         sw_draw_textured_rect(104, 9, 8, 6, 0, 0, 0, 0, 0x100 | 10);
         sw_draw_line(95, 15, 121, 3, W);
       }},
      // As a backdrop (factor 24 / 16 about x 108): a flat rectangle over the
      // 4:3 area spans the surface; a narrower one, a sprite and a triangle
      // are stretched; a line is not.
      {"wide_backdrop",
       [] {
         gpu_ws_backdrop_answer_for_test(1);
         sw_draw_flat_rect(100, 0, 16, 3, 0x2108);
         sw_draw_flat_rect(104, 4, 8, 2, RED);
         sw_draw_textured_rect(100, 7, 8, 4, 0, 0, 0, 0, 0x100 | 10);
         sw_draw_flat_triangle(108, 7, 116, 7, 116, 12, BLUE);
         sw_draw_line(100, 14, 115, 14, W);
       }},
  };
  for (int scale : {1, 2})
    for (const Scene& s : scenes) {
      const std::string name = std::string(s.name) + "_" + std::to_string(scale) + "x";
      SCOPED_TRACE(name);
      SetUp();
      wide_setup(scale);
      s.draw();
      sw_check_golden(name, 24 * scale, 16 * scale, wide_region(scale));
    }
}

}  // namespace
