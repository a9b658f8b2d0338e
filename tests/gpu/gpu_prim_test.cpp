// Polygon, rectangle and line commands through preparation and the router:
// size rejection, drawing-area culling, the rectangle shortcuts of quads,
// colour formats, texture-page side effects and the perspective counters.
#include <gtest/gtest.h>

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

uint32_t xy(int x, int y) { return (uint32_t(x) & 0xFFFF) | (uint32_t(y) & 0x7FF) << 16; }
uint32_t uv(int u, int v, uint32_t high = 0) { return uint32_t(u) | uint32_t(v) << 8 | high << 16; }

// The router's draw calls only (state calls left out), one per line.
std::string draw_calls() {
  std::string out;
  for (const std::string& l : recording_log())
    if (l.rfind("draw_", 0) == 0) out += l + "\n";
  return out;
}

class GpuPrim : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    gp0({0xE3000000u, 0xE407FFFFu, 0xE5000000u});  // whole VRAM, no offset
    recording_log().clear();
  }
};

struct DrawCase {
  const char* name;
  std::vector<uint32_t> words;
  const char* calls;
};

TEST_F(GpuPrim, CommandsProduceTheseDrawCalls) {
  const DrawCase cases[] = {
      {"triangle spanning 1024 in X is rejected",
       {0x20000010u, xy(-512, 0), xy(512, 0), xy(0, 10)}, ""},
      {"triangle spanning 1023 in X is kept",
       {0x20000010u, xy(-512, 0), xy(511, 0), xy(0, 10)},
       "draw_flat_triangle -512 0 511 0 0 10 2\n"},
      {"triangle spanning 512 in Y is rejected",
       {0x20000010u, xy(0, -256), xy(10, 0), xy(0, 256)}, ""},
      {"quad draws only the half that is small enough",
       {0x28000010u, xy(-1000, 0), xy(100, 0), xy(0, 20), xy(100, 20)},
       "draw_flat_triangle 0 20 100 0 100 20 2\n"},
      {"opaque axis-aligned flat quad stays two triangles",
       {0x28000010u, xy(0, 0), xy(16, 0), xy(0, 16), xy(16, 16)},
       "draw_flat_triangle 0 0 16 0 0 16 2\ndraw_flat_triangle 0 16 16 0 16 16 2\n"},
      {"semi-transparent axis-aligned flat quad becomes one rectangle",
       {0x2A000010u, xy(0, 0), xy(16, 0), xy(16, 8), xy(0, 8)},
       "draw_flat_rect 0 0 16 8 2\n"},
      {"semi-transparent slanted quad stays two triangles",
       {0x2A000010u, xy(0, 0), xy(16, 0), xy(1, 8), xy(16, 8)},
       "draw_flat_triangle 0 0 16 0 1 8 2\ndraw_flat_triangle 1 8 16 0 16 8 2\n"},
      {"textured sprite-order quad with matching spans becomes a rectangle",
       {0x2C808080u, xy(8, 8), uv(0, 0, 0x7FFF), xy(24, 8), uv(16, 0, 0x15), xy(8, 24),
        uv(0, 16), xy(24, 24), uv(16, 16)},
       "draw_textured_rect 8 8 16 16 0 0 1008 511 21\n"},
      {"mirrored texcoords become a scaled rectangle",
       {0x2C808080u, xy(8, 8), uv(16, 0), xy(24, 8), uv(0, 0, 0x15), xy(8, 24), uv(16, 16),
        xy(24, 24), uv(0, 16)},
       "draw_textured_rect_scaled 8 8 16 16 16 0 0 16 281565171023872\n"},
      {"gouraud triangle passes 24-bit colours",
       {0x300000FFu, xy(0, 0), 0x0000FF00u, xy(16, 0), 0x00FF0000u, xy(0, 16)},
       "draw_gouraud_triangle 0 0 255 16 0 65280 0 16 16711680\n"},
      {"gouraud textured triangle passes 24-bit colours and the raw bit",
       {0x350000FFu, xy(0, 0), uv(0, 0), 0x0000FF00u, xy(16, 0), uv(16, 0, 0x15),
        0x00FF0000u, xy(0, 16), uv(0, 16)},
       "draw_shaded_textured_triangle 0 0 0 0 255 16 0 16 0 65280 0 16 0 16 16711680 0 0 21 "
       "1\n"},
      {"variable rectangle clamps its size word",
       {0x60000010u, xy(0, 0), 0x02000500u}, "draw_flat_rect 0 0 1023 511 2\n"},
      {"textured variable rectangle masks its size word",
       {0x64808080u, xy(0, 0), uv(0, 0), 0x02000500u}, ""},
      {"line spanning 1024 in X is dropped", {0x40000010u, xy(-512, 0), xy(512, 0)}, ""},
      {"line spanning 1023 in X is drawn",
       {0x40000010u, xy(-512, 0), xy(511, 0)}, "draw_line -512 0 511 0 2\n"},
      {"gouraud line passes 24-bit colours",
       {0x500000FFu, xy(0, 0), 0x00FF0000u, xy(5, 5)},
       "draw_shaded_line 0 0 255 5 5 16711680\n"},
      {"fixed sprites take their sizes",
       {0x70000010u, xy(1, 2), 0x78000010u, xy(3, 4), 0x74808080u, xy(5, 6), uv(1, 2)},
       "draw_flat_rect 1 2 8 8 2\ndraw_flat_rect 3 4 16 16 2\n"
       "draw_textured_rect 5 6 8 8 1 2 0 0 0\n"},
  };
  for (const DrawCase& c : cases) {
    start(recording_backend());
    gp0({0xE3000000u, 0xE407FFFFu, 0xE5000000u});
    recording_log().clear();
    gp0(c.words);
    EXPECT_EQ(draw_calls(), c.calls) << c.name;
  }
}

// Texels the console shows for sprites and sprite-shaped quads, drawn by the
// software renderer from an 8x2 15-bit texture at (512, 0): row 0 holds red
// 1 to 8, row 1 red 9 to 16.
TEST_F(GpuPrim, SpritesAndSpriteShapedQuadsShowTheConsoleTexels) {
  struct Case {
    const char* name;
    std::vector<uint32_t> words;
    std::vector<uint16_t> row0, row1;  // from (0, 0) and (0, 1); an empty row is not checked
  } cases[] = {
      {"horizontal flip reads from u downwards",
       {0xE1001508u, 0x65808080u, 0, 0x00000003u, 0x00010004u}, {4, 3, 2, 1}, {}},
      {"vertical flip reads from v upwards",
       {0xE1002508u, 0x65808080u, 0, 0x00000100u, 0x00020004u}, {9, 10, 11, 12}, {1, 2, 3, 4}},
      {"both flips on an 8x8 sprite",
       {0xE1003508u, 0x75808080u, 0, 0x00000107u}, {16, 15, 14, 13, 12, 11, 10, 9},
       {8, 7, 6, 5, 4, 3, 2, 1}},
      {"horizontal flip on a 16x16 sprite, past u 0 into empty texels",
       {0xE1001508u, 0x7C808080u, 0, 0x00000007u},
       {8, 7, 6, 5, 4, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0}, {}},
      {"no flip", {0xE1000508u, 0x65808080u, 0, 0x00000003u, 0x00010004u}, {4, 5, 6, 7}, {}},
      {"sprite-shaped quad keeps the triangles' texels when stretched",
       {0x2D808080u, 0, 0, 0x00000004u, 0x01080001u, 0x00010000u, 0, 0x00010004u, 0x00000001u},
       {1, 1, 2, 2}, {}},
      {"mirrored sprite-shaped quad", {0x2D808080u, 0, 4, 0x00000004u, 0x01080000u, 0x00010000u, 4,
                                       0x00010004u, 0}, {5, 4, 3, 2}, {}},
      {"mirrored stretched sprite-shaped quad rounds to the nearest texel",
       {0x2D808080u, 0, 1, 0x00000004u, 0x01080000u, 0x00010000u, 1, 0x00010004u, 0},
       {2, 2, 2, 1}, {}},
      {"sprite-shaped quads ignore the flips",
       {0xE1003508u, 0x2D808080u, 0, 0, 0x00000004u, 0x01080004u, 0x00010000u, 0, 0x00010004u,
        0x00000004u},
       {1, 2, 3, 4}, {}},
  };
  for (const Case& c : cases) {
    start(&SW_BACKEND);
    std::memset(vram, 0, sizeof vram);
    gp0({0xE3000000u, 0xE407FFFFu, 0xE5000000u, 0xA0000000u, 0x00000200u, 0x00020008u,
         0x00020001u, 0x00040003u, 0x00060005u, 0x00080007u, 0x000A0009u, 0x000C000Bu,
         0x000E000Du, 0x0010000Fu});
    gp0(c.words);
    const std::vector<uint16_t>* rows[2] = {&c.row0, &c.row1};
    for (int y = 0; y < 2; ++y)
      for (size_t x = 0; x < rows[y]->size(); ++x)
        EXPECT_EQ(vram[y * 1024 + int(x)], (*rows[y])[x]) << c.name << " at " << x << "," << y;
  }
}

TEST_F(GpuPrim, DrawingAreaCullsByPrimitiveKind) {
  const DrawCase cases[] = {
      {"triangle wholly right of the area", {0x20000010u, xy(200, 0), xy(210, 0), xy(200, 10)},
       ""},
      {"triangle overlapping the area's corner",
       {0x20000010u, xy(90, 90), xy(110, 90), xy(90, 110)},
       "draw_flat_triangle 90 90 110 90 90 110 2\n"},
      {"dot outside is dropped", {0x68000010u, xy(200, 200)}, ""},
      {"textured dot outside is still drawn", {0x6C808080u, xy(200, 200), uv(0, 0)},
       "draw_textured_rect 200 200 1 1 0 0 0 0 0\n"},
      {"8x8 outside is dropped", {0x70000010u, xy(101, 0)}, ""},
      {"16x16 outside is drawn (no test)", {0x78000010u, xy(200, 0)},
       "draw_flat_rect 200 0 16 16 2\n"},
      {"rectangle touching the left edge from outside", {0x60000010u, xy(-8, 0), 0x00080008u},
       ""},
      {"rectangle overlapping by one column", {0x60000010u, xy(-7, 0), 0x00080008u},
       "draw_flat_rect -7 0 8 8 2\n"},
      {"line below the area", {0x40000010u, xy(0, 101), xy(50, 150)}, ""},
  };
  for (const DrawCase& c : cases) {
    start(recording_backend());
    gp0({0xE3000000u, 0xE4000000u | 100u | 100u << 10, 0xE5000000u});
    recording_log().clear();
    gp0(c.words);
    EXPECT_EQ(draw_calls(), c.calls) << c.name;
  }
}

TEST_F(GpuPrim, DrawingOffsetMovesVerticesBeforeTheAreaTest) {
  gp0({0xE5000000u | 100u | (uint32_t(-4) & 0x7FF) << 11});
  gp0({0x20000010u, xy(0, 10), xy(10, 10), xy(0, 20)});
  gp0({0x60000010u, xy(0, 10), 0x00020002u});
  EXPECT_EQ(draw_calls(),
            "draw_flat_triangle 100 6 110 6 100 16 2\ndraw_flat_rect 100 6 2 2 2\n");
}

TEST_F(GpuPrim, RejectedTexturedTriangleStillSetsTheDrawMode) {
  gp0({0xE1000000u});
  gp0({0x24808080u, xy(-600, 0), uv(0, 0), xy(600, 0), uv(0, 0, 0x1FF), xy(0, 10), uv(0, 0)});
  EXPECT_EQ(draw_calls(), "");
  EXPECT_EQ(g_gpu.texpage_x, 15u);
  EXPECT_EQ(g_gpu.texpage_y, 1u);
  EXPECT_EQ(g_gpu.semi_transparency, 3u);
  EXPECT_EQ(g_gpu.texpage_colors, 3u);
}

TEST_F(GpuPrim, TriangleStateCallsPrecedeTheDraw) {
  // Flat textured: modulation from word 0, semi-transparency with the page's
  // mode, precise and perspective state cleared once each, then the draw.
  gp0({0x26102030u, xy(0, 0), uv(0, 0), xy(16, 0), uv(16, 0, 0x40), xy(0, 16), uv(0, 16)});
  EXPECT_EQ(recording_log_text(),
            "set_color_modulation 48 32 16 0\n"
            "set_semi_transparency 1 2\n"
            "set_perspective_triangle 0 0 0 0\n"
            "set_precise_triangle 0 0 0 0 0 0 0\n"
            "set_skip_field -1\n"
            "draw_textured_triangle 0 0 0 0 16 0 16 0 0 16 0 16 0 0 64\n");
}

TEST_F(GpuPrim, PerspectiveCountersFollowTheCorrectionSwitchAndSource) {
  uint64_t before[5], after[5];
  const std::vector<uint32_t> tri = {0x24808080u, xy(0, 0), uv(0, 0),  xy(16, 0),
                                     uv(16, 0),   xy(0, 16), uv(0, 16)};
  auto stats = [](uint64_t* s) {
    gpu_texture_correction_stats(&s[0], &s[1], &s[2], &s[3], &s[4]);
  };
  struct Case {
    int correction;
    uint32_t source;
    int counter;  // which counter besides attempts moves
  } cases[] = {{0, 0xFFFFFFFFu, 2}, {1, 0xFFFFFFFFu, 3}, {1, 0x80010000u, 4}};
  for (const Case& c : cases) {
    gpu_texture_correction_set(c.correction);
    stats(before);
    gpu_set_gp0_source(c.source);
    gp0(tri);
    stats(after);
    EXPECT_EQ(after[0] - before[0], 1u);
    for (int i = 1; i < 5; ++i)
      EXPECT_EQ(after[i] - before[i], i == c.counter ? 1u : 0u) << "counter " << i;
  }
  gpu_texture_correction_set(0);
  gpu_set_gp0_source(0xFFFFFFFFu);
}

TEST(GpuPrimRules, PreciseXAgreesWithTheClampedRawX) {
  struct Case {
    int32_t raw_x;
    double precise;
    int ok;
  } cases[] = {
      {1023, 1023.5, 1}, {1023, 1022.9, 0}, {1023, 2000.0, 1}, {-1024, -1024.5, 1},
      {-1024, -1022.5, 0}, {17, 17.75, 1}, {17, 18.0, 0}, {-3, -2.5, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(gpu_precise_x_consistent(c.raw_x, int32_t(c.precise * 65536.0)), c.ok)
        << c.raw_x << " vs " << c.precise;
}

TEST(GpuPrimRules, PerspectiveWeightsAreInverseDepthsOverTheLargest) {
  const float depth[3] = {100, 200, 400};
  float w[3];
  ASSERT_EQ(gpu_perspective_weights(depth, w), 1);
  EXPECT_FLOAT_EQ(w[0], 1.0f);
  EXPECT_FLOAT_EQ(w[1], 0.5f);
  EXPECT_FLOAT_EQ(w[2], 0.25f);
  const float negative[3] = {-1, -2, -4};
  EXPECT_EQ(gpu_perspective_weights(negative, w), 0);
}

TEST_F(GpuPrim, ShadedQuadCaptureKeepsAtMostThirtyTwo) {
  gpu_arm_shaded_quad_capture();
  for (int i = 0; i < 40; ++i)
    gp0({0x380000FFu, xy(i, 0), 0x0000FF00u, xy(i + 8, 0), 0x00FF0000u, xy(i, 8), 0x00123456u,
         xy(i + 8, 8)});
  const uint32_t (*rec)[12] = nullptr;
  ASSERT_EQ(gpu_get_shaded_quad_capture(&rec), 32u);
  EXPECT_EQ(rec[3][0], 3u);
  EXPECT_EQ(rec[3][7], 8u);
  EXPECT_EQ(rec[3][8], 0xFFu);
  EXPECT_EQ(rec[3][11], 0x123456u);
}

TEST_F(GpuPrim, WideMarginIsZeroWithoutWidescreen) {
  EXPECT_EQ(draw_area_wide_x_margin(), 0);
  int left = -1, right = -1;
  draw_area_x_bounds(&left, &right);
  EXPECT_EQ(left, 0);
  EXPECT_EQ(right, 1023);
}

TEST_F(GpuPrim, XExtentCoversPolygonVerticesOrTheFirstVertex) {
  // Gouraud textured quad: vertex words 1, 4, 7, 10.
  g_gpu.gp0_cmd_buf[0] = 0x3C000000u;
  const int xs[4] = {-5, 30, 7, 2};
  for (int k = 0; k < 4; ++k) g_gpu.gp0_cmd_buf[1 + 3 * k] = xy(xs[k], 0);
  int32_t lo = 0, hi = 0;
  prim_sx_extent(0x3C, &lo, &hi);
  EXPECT_EQ(lo, -5);
  EXPECT_EQ(hi, 30);
  g_gpu.gp0_cmd_buf[1] = xy(1500, 0);  // 11-bit: -548
  prim_sx_extent(0x64, &lo, &hi);
  EXPECT_EQ(lo, -548);
  EXPECT_EQ(hi, -548);
}

}  // namespace
