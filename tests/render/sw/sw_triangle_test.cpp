#include <random>

#include "render/sw/sw_internal.h"
#include "sw_test_util.h"

namespace {

using SwTriangle = SwTest;


// Texels with a distinct value per (u, v): u in red, v in green, bit 15 off.
void fill_texture_ramp() {
  for (int v = 0; v < 32; ++v)
    for (int u = 0; u < 32; ++u) SwTest::px(64 + u, v) = rgb5(u, v, 1);
}

TEST_F(SwTriangle, FlatTriangleSkipsLastColumnAndRow) {
  sw_draw_flat_triangle(0, 0, 4, 0, 0, 4, W);
  expect_region(0, 0, 5, 5, {W, W, W, W, 0,  //
                             W, W, W, 0, 0,  //
                             W, W, 0, 0, 0,  //
                             W, 0, 0, 0, 0,  //
                             0, 0, 0, 0, 0});
  // Vertex order does not matter.
  std::memset(vram, 0, sizeof vram);
  sw_draw_flat_triangle(0, 4, 0, 0, 4, 0, W);
  expect_region(0, 0, 5, 5, {W, W, W, W, 0, W, W, W, 0, 0, W, W, 0, 0, 0, W, 0, 0, 0, 0, 0, 0, 0, 0, 0});
}

TEST_F(SwTriangle, FlatTriangleEdgesRoundUpward) {
  // Right edge from (1,0) to (4,3) has slope 1 and the left edge from (1,0)
  // to (0,3) is inexact: x = ceil(1 - y/3) once rounded up, i.e. 1, 1, 1.
  sw_draw_flat_triangle(1, 0, 4, 3, 0, 3, W);
  expect_region(0, 0, 5, 4, {0, 0, 0, 0, 0,  //
                             0, W, 0, 0, 0,  //
                             0, W, W, 0, 0,  //
                             0, 0, 0, 0, 0});
}

TEST_F(SwTriangle, GouraudInterpolatesWithTruncation) {
  sw_draw_gouraud_triangle(0, 0, 0x00F800, 8, 0, 0x00F880, 0, 2, 0x00F800);
  // Red runs 0..128 over 8 pixels on every row (16 a pixel, cut to 5 bits:
  // 2 a pixel); row 1 ends at the middle of the short edge.
  for (int x = 0; x < 8; ++x) EXPECT_EQ(px(x, 0), rgb5(2 * x, 31, 0)) << x;
  for (int x = 0; x < 4; ++x) EXPECT_EQ(px(x, 1), rgb5(2 * x, 31, 0)) << x;
  EXPECT_EQ(px(8, 0), 0);
  EXPECT_EQ(px(4, 1), 0);
  // Equal colours stay exact everywhere.
  std::memset(vram, 0, sizeof vram);
  const uint16_t c = rgb5(13, 7, 29);
  sw_draw_gouraud_triangle(3, 1, 0xE83868, 40, 9, 0xE83868, 11, 30, 0xE83868);
  int drawn = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 48; ++x)
      if (px(x, y)) {
        ++drawn;
        EXPECT_EQ(px(x, y), c);
      }
  EXPECT_GT(drawn, 100);
}

TEST_F(SwTriangle, NoDitheringOutsideReferenceMode) {
  EXPECT_EQ(SW_BACKEND.set_dither, nullptr);
  // A horizontal ramp keeps the interpolated values exactly; a dither
  // pattern would move neighbouring pixels of one row apart.
  // 255 over 32 pixels is 7.96875 a pixel, half a level added.
  sw_draw_gouraud_triangle(0, 0, 0x000000, 32, 0, 0xFFFFFF, 0, 4, 0x000000);
  for (int x = 0; x < 32; ++x) {
    const int v = int(0.5 + 7.96875 * x) >> 3;
    EXPECT_EQ(px(x, 0), rgb5(v, v, v)) << x;
  }
}

TEST_F(SwTriangle, TexturedTriangleMapsTexelsToPixels) {
  fill_texture_ramp();
  sw_draw_textured_triangle(0, 100, 0, 0, 4, 100, 4, 0, 0, 104, 0, 4, 0, 0, PAGE15);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) {
      const uint16_t want = x < 4 - y ? rgb5(x, y, 1) : 0;
      EXPECT_EQ(px(x, 100 + y), want) << x << "," << y;
    }
}

TEST_F(SwTriangle, PerspectiveDividesByTheInterpolatedWeight) {
  fill_texture_ramp();
  sw_set_perspective_triangle(1, 1.0f, 3.0f, 1.0f);
  sw_draw_textured_triangle(0, 100, 0, 0, 4, 100, 8, 0, 0, 101, 0, 0, 0, 0, PAGE15);
  // u = 24f / (1 + 2f) at f = x / 4: 0, 4, 6, 7 (affine would be 0, 2, 4, 6).
  expect_region(0, 100, 4, 1, {rgb5(0, 0, 1), rgb5(4, 0, 1), rgb5(6, 0, 1), rgb5(7, 0, 1)});
  EXPECT_EQ(g_sw.perspective, 0);  // one triangle only
  sw_draw_textured_triangle(0, 101, 0, 0, 4, 101, 8, 0, 0, 102, 0, 0, 0, 0, PAGE15);
  expect_region(0, 101, 4, 1, {rgb5(0, 0, 1), rgb5(2, 0, 1), rgb5(4, 0, 1), rgb5(6, 0, 1)});
}

TEST_F(SwTriangle, ShadedTexturedModulatesPerPixel) {
  px(64, 0) = 0x7FFF;
  // 0x404040 is 8 in each 5-bit component: half brightness.
  sw_draw_shaded_textured_triangle(0, 10, 0, 0, 0x404040, 4, 10, 0, 0, 0x404040, 0, 14, 0, 0,
                                   0x404040, 0, 0, PAGE15, 0);
  EXPECT_EQ(px(0, 10), rgb5(15, 15, 15));
  EXPECT_EQ(px(3, 10), rgb5(15, 15, 15));
  // Its own raw flag, not the state's, decides.
  sw_set_color_modulation(128, 128, 128, 0);
  sw_draw_shaded_textured_triangle(0, 20, 0, 0, 0x404040, 4, 20, 0, 0, 0x404040, 0, 24, 0, 0,
                                   0x404040, 0, 0, PAGE15, 1);
  EXPECT_EQ(px(0, 20), 0x7FFF);
  // Colour ramp in red: 0 at the left, 255 at x = 8 (31.875 a pixel, half a
  // level added); each texel level times the 8-bit colour over 128.
  sw_draw_shaded_textured_triangle(0, 30, 0, 0, 0x000000, 8, 30, 0, 0, 0x0000FF, 0, 32, 0, 0,
                                   0x000000, 0, 0, PAGE15, 0);
  for (int x = 0; x < 8; ++x) {
    const int m = int(0.5 + 31.875 * x);
    const int r = std::min(31 * m >> 7, 31);
    EXPECT_EQ(px(x, 30), rgb5(r, 0, 0)) << x;
  }
}

TEST_F(SwTriangle, CollinearTexturedTriangleDrawsNothingAndDropsFlags) {
  fill_texture_ramp();
  sw_renderer_set_scale(2);
  sw_set_precise_triangle(1, 0, 0, 0, 0, 0, 0);
  sw_set_perspective_triangle(1, 1, 1, 1);
  sw_draw_textured_triangle(0, 0, 0, 0, 2, 2, 2, 2, 5, 5, 5, 5, 0, 0, PAGE15);
  EXPECT_EQ(g_sw.precise, 0);
  EXPECT_EQ(g_sw.perspective, 0);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(px(x, y), 0);
}

TEST_F(SwTriangle, FilteredTriangleClampBox) {
  sw_set_texture_filter(1);
  // u runs 0..16 along x only: the far value 16 is never reached.
  sw_draw_textured_triangle(0, 0, 0, 0, 16, 0, 16, 0, 0, 16, 0, 16, 0, 0, PAGE15);
  EXPECT_EQ(g_sw.uv_umin, 0);
  EXPECT_EQ(g_sw.uv_umax, 15);
  EXPECT_EQ(g_sw.uv_vmin, 0);
  EXPECT_EQ(g_sw.uv_vmax, 15);
  // u grows along both axes: full range kept.
  sw_draw_textured_triangle(0, 0, 0, 0, 16, 0, 16, 0, 0, 16, 16, 8, 0, 0, PAGE15);
  EXPECT_EQ(g_sw.uv_umin, 0);
  EXPECT_EQ(g_sw.uv_umax, 16);
  // Mirrored (u falls with x): the near value rises instead.
  sw_draw_textured_triangle(0, 0, 16, 0, 16, 0, 0, 0, 0, 16, 16, 16, 0, 0, PAGE15);
  EXPECT_EQ(g_sw.uv_umin, 1);
  EXPECT_EQ(g_sw.uv_umax, 16);
}

TEST_F(SwTriangle, InterlacedRowsAreSkippedOnEveryTarget) {
  sw_renderer_set_scale(2);
  set_skipped_row(1);
  sw_draw_flat_triangle(0, 0, 16, 0, 0, 16, W);
  for (int y = 0; y < 6; ++y) EXPECT_EQ(px(0, y) == W, y % 2 == 0) << y;
  for (int y = 0; y < 12; ++y)
    EXPECT_EQ(g_sw.scaled[size_t(y) * g_sw.scaled_w] == W, (y / 2) % 2 == 0) << y;
}

TEST_F(SwTriangle, ScaledCopyGetsTheTriangleAtScale) {
  sw_renderer_set_scale(2);
  sw_draw_flat_triangle(0, 0, 4, 0, 0, 4, W);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 9; ++x)
      EXPECT_EQ(g_sw.scaled[size_t(y) * g_sw.scaled_w + x] == W, x < 8 - y) << x << "," << y;
}

// Side of point p against the line a-b.
int64_t side(const int* a, const int* b, const int* p) {
  return int64_t(b[0] - a[0]) * (p[1] - a[1]) - int64_t(b[1] - a[1]) * (p[0] - a[0]);
}

TEST_F(SwTriangle, SharedEdgesAreDrawnExactlyOnce) {
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> coord(0, 40);
  sw_set_semi_transparency(1, 1);  // additive: a pixel drawn twice shows 2
  int quads = 0;
  std::vector<uint16_t> first(48 * 48);
  while (quads < 300) {
    int p[4][2];
    for (auto& q : p) q[0] = coord(rng), q[1] = coord(rng);
    // A, B shared; C, D on opposite sides; convex when A, B are on opposite sides of C-D too.
    const int *a = p[0], *b = p[1], *c = p[2], *d = p[3];
    const int64_t sc = side(a, b, c), sd = side(a, b, d);
    const int64_t sa = side(c, d, a), sb = side(c, d, b);
    if (!((sc > 0 && sd < 0) || (sc < 0 && sd > 0))) continue;
    if (!((sa > 0 && sb < 0) || (sa < 0 && sb > 0))) continue;
    ++quads;
    std::memset(vram, 0, sizeof vram);
    sw_draw_flat_triangle(a[0], a[1], b[0], b[1], c[0], c[1], 1);
    sw_draw_flat_triangle(d[0], d[1], a[0], a[1], b[0], b[1], 1);
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 48; ++x) {
        ASSERT_LE(px(x, y), 1) << "pixel " << x << "," << y << " drawn twice; quad " << a[0] << ","
                               << a[1] << " " << b[0] << "," << b[1] << " " << c[0] << "," << c[1]
                               << " " << d[0] << "," << d[1];
        first[y * 48 + x] = px(x, y);
      }
    // The other diagonal covers the same union.
    std::memset(vram, 0, sizeof vram);
    sw_draw_flat_triangle(c[0], c[1], d[0], d[1], a[0], a[1], 1);
    sw_draw_flat_triangle(b[0], b[1], c[0], c[1], d[0], d[1], 1);
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 48; ++x) ASSERT_EQ(px(x, y), first[y * 48 + x]) << x << "," << y;
  }
}

}  // namespace

namespace {

// One row, u = x exactly (a span of 8 divides exactly).
void draw_row_of_8(int y, uint16_t page, int clut_x, int clut_y) {
  sw_draw_textured_triangle(0, y, 0, 0, 8, y, 8, 0, 0, y + 1, 0, 0, uint16_t(clut_x), uint16_t(clut_y),
                            page);
}

TEST_F(SwTriangle, TexelDepthsAndCluts) {
  for (int i = 0; i < 256; ++i) px(i, 300) = uint16_t(0x100 + i);  // CLUT row
  px(128, 0) = 0xFEDC;
  px(129, 0) = 0x3210;
  draw_row_of_8(10, 2, 0, 300);
  expect_region(0, 10, 8, 1, {0x10C, 0x10D, 0x10E, 0x10F, 0x100, 0x101, 0x102, 0x103});
  for (int i = 0; i < 4; ++i) px(128 + i, 1) = uint16_t(((2 * i + 0x41) << 8) | (2 * i + 0x40));
  sw_draw_textured_triangle(0, 11, 0, 1, 8, 11, 8, 1, 0, 12, 0, 1, 0, 300, 0x82);
  expect_region(0, 11, 8, 1, {0x140, 0x141, 0x142, 0x143, 0x144, 0x145, 0x146, 0x147});
  for (int i = 0; i < 8; ++i) px(128 + i, 2) = uint16_t(0x2000 + i);
  sw_draw_textured_triangle(0, 12, 0, 2, 8, 12, 8, 2, 0, 13, 0, 2, 0, 0, 0x102);
  expect_region(0, 12, 8, 1, {0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007});
  // The CLUT column wraps at 1024.
  for (int i = 0; i < 16; ++i) px((1016 + i) & 1023, 301) = uint16_t(0x300 + i);
  draw_row_of_8(13, 2, 1016, 301);
  expect_region(0, 13, 8, 1, {0x30C, 0x30D, 0x30E, 0x30F, 0x300, 0x301, 0x302, 0x303});
  // So does an 8-bit CLUT's, on a row of two full groups of eight.
  for (int i = 0; i < 256; ++i) px((1000 + i) & 1023, 302) = uint16_t(0x400 + i);
  for (int u = 0; u < 16; u += 2) px(u / 2, 3) = uint16_t(((0xF9 + u) & 0xFF) << 8 | (0xF8 + u));
  sw_draw_textured_triangle(0, 14, 0, 3, 16, 14, 16, 3, 0, 15, 0, 3, 1000, 302, 0x80);
  for (int u = 0; u < 16; ++u) EXPECT_EQ(px(u, 14), 0x400 + ((0xF8 + u) & 0xFF)) << u;
}

// Every textured pixel of a triangle follows the same write rule as a
// textured rectangle, whatever the blend, mask and modulation state.
TEST_F(SwTriangle, TexturedWriteRuleMatchesRectangles) {
  struct State {
    int semi, mode, set_mask, check_mask, r, g, b, raw;
  } states[] = {{0, 0, 0, 0, 128, 128, 128, 0}, {1, 0, 0, 0, 128, 128, 128, 0}, {1, 1, 1, 0, 255, 64, 8, 0},
                {1, 2, 0, 1, 200, 100, 50, 0},  {1, 3, 1, 1, 0, 0, 0, 1},       {0, 0, 1, 0, 255, 255, 255, 0}};
  const uint16_t texels[] = {0x0000, 0x8000, 0x1234, 0x9234, 0x7FFF, 0xFFFF, rgb5(3, 17, 29)};
  const uint16_t dsts[] = {0x0000, 0x8000, rgb5(20, 10, 5), uint16_t(0x8000 | rgb5(31, 1, 16))};
  for (const State& s : states)
    for (uint16_t t : texels)
      for (uint16_t d : dsts) {
        for (int v = 0; v < 8; ++v)
          for (int u = 0; u < 8; ++u) px(64 + u, v) = t;
        for (int y = 0; y < 8; ++y)
          for (int x = 0; x < 9; ++x) px(x, 20 + y) = d;
        px(0, 40) = d;
        sw_set_semi_transparency(s.semi, s.mode);
        sw_set_mask_bits(s.set_mask, s.check_mask);
        sw_set_color_modulation(s.r, s.g, s.b, s.raw);
        sw_draw_textured_rect(0, 40, 1, 1, 0, 0, 0, 0, PAGE15);
        const uint16_t want = px(0, 40);
        sw_draw_textured_triangle(0, 20, 0, 0, 8, 20, 7, 0, 0, 28, 0, 7, 0, 0, PAGE15);
        EXPECT_EQ(px(0, 20), want) << std::hex << "texel " << t << " dst " << d << " mode " << s.mode;
        EXPECT_EQ(px(3, 22), want) << std::hex << "texel " << t << " dst " << d << " mode " << s.mode;
        EXPECT_EQ(px(8, 20), d);
      }
}

}  // namespace

namespace {

TEST_F(SwTest, OnlyVramWritesMarkDirtyRows) {
  sw_renderer_set_scale(2);
  gpu_vram_dirty_set_tracking(1);
  gpu_vram_dirty_clear();
  sw_draw_flat_triangle(0, 5, 8, 5, 0, 9, 0x7FFF);  // rows 5..8; the copy draws rows 10..17
  for (int row = 0; row < 20; ++row) EXPECT_EQ(row_dirty(row), row >= 5 && row <= 8) << row;
  // A row whose pixels are all protected by check-mask is not written, so not marked.
  gpu_vram_dirty_clear();
  sw_set_mask_bits(0, 1);
  for (int x = 0; x < 16; ++x) px(x, 30) = 0x8000;
  sw_draw_flat_rect(0, 29, 16, 3, 0x001F);
  EXPECT_TRUE(row_dirty(29));
  EXPECT_FALSE(row_dirty(30));
  EXPECT_TRUE(row_dirty(31));
}

}  // namespace

namespace {

// A textured row is marked only where a texel is not 0: a row of zero
// texels writes nothing. Every depth, on a full group of eight and a short
// one.
TEST_F(SwTest, TexturedRowsMarkDirtyOnlyWhereATexelIsDrawn) {
  struct Case {
    uint16_t page;
    int width;
  };
  const Case cases[] = {{0x02, 8}, {0x02, 5}, {0x82, 8}, {0x82, 5}, {0x102, 8}, {0x102, 5}};
  for (int i = 0; i < 256; ++i) px(i, 300) = i ? 0x0123 : 0;  // CLUT entry 0 is texel 0
  for (int u = 0; u < 64; ++u) {
    px(128 + u, 0) = 0;       // v = 0: every texel 0
    px(128 + u, 1) = 0x1111;  // v = 1: none
  }
  gpu_vram_dirty_set_tracking(1);
  for (const Case& c : cases) {
    gpu_vram_dirty_clear();
    for (int v = 0; v < 2; ++v)
      sw_draw_textured_triangle(0, 20 + v, 0, v, c.width, 20 + v, c.width, v, 0, 21 + v, 0, v, 0, 300, c.page);
    EXPECT_FALSE(row_dirty(20)) << std::hex << c.page << " width " << c.width;
    EXPECT_TRUE(row_dirty(21)) << std::hex << c.page << " width " << c.width;
    EXPECT_EQ(px(0, 21), c.page == 0x102 ? 0x1111 : 0x0123) << std::hex << c.page;
  }
}

}  // namespace
