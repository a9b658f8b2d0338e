// Native-wide surfaces: their slots and lifecycle, clears, output, the
// feedback rectangle and the tile, and every primitive drawn into the
// current surface (mapping, clips, backdrop stretch, full-width rectangles).
#include <functional>

#include "sw_test_util.h"

namespace sw_wide_test {

using SwWide = SwWideTest;

// A 15-bit texture page at VRAM x 640.
constexpr uint16_t PAGE15_AT_640 = 0x100 | 10;

// Texel (u, v) of the 15-bit page: never zero.
constexpr uint16_t texel(int u, int v) { return rgb5((u & 15) + 1, (v & 15) + 1, 3); }

void fill_texture() {
  for (int v = 0; v < 64; ++v)
    for (int u = 0; u < 64; ++u) SwTest::px(640 + u, v) = texel(u, v);
}

int keys_in_use() {
  int n = 0;
  for (int i = 0; i < 4; ++i) n += g_sw.wide.surfaces[i] != nullptr;
  return n;
}

TEST_F(SwWide, SurfacesAreKeyedCreatedOnDemandAndNeverEvicted) {
  for (int s : {1, 2}) {
    SCOPED_TRACE(s);
    SetUp();
    sw_renderer_set_scale(s);
    sw_wide_configure(400, 40);
    EXPECT_EQ(sw_wide_width(), 400);
    const int keys[4] = {0, 320, 640, 960};
    for (int i = 0; i < 4; ++i) {
      sw_wide_set_target(keys[i]);
      ASSERT_NE(g_sw.wide.current, nullptr);
      EXPECT_EQ(g_sw.wide.current, g_sw.wide.surfaces[i]);  // first free slot, in order
      EXPECT_EQ(g_sw.wide.keys[i], keys[i]);
      EXPECT_TRUE(all_zero(g_sw.wide.current));
    }
    EXPECT_EQ(cols(), 400 * s);
    sw_wide_set_target(0);
    EXPECT_EQ(g_sw.wide.current, g_sw.wide.surfaces[0]);  // found again, not created

    // A fifth key gets none and evicts nothing; drawing stops meanwhile.
    sw_wide_set_target(100);
    EXPECT_EQ(g_sw.wide.current, nullptr);
    EXPECT_EQ(g_sw.wide.key, 100);
    EXPECT_EQ(sw_wide_find(100), nullptr);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(g_sw.wide.keys[i], keys[i]);
    sw_draw_flat_rect(330, 0, 8, 8, W);
    for (int k : keys) EXPECT_EQ(surface_box(k), PixelBox{}) << k;
    sw_wide_set_target(320);
    sw_draw_flat_rect(330, 0, 8, 8, W);
    EXPECT_EQ(surface_box(320), (PixelBox{50 * s, 0, 58 * s, 8 * s}));
  }
}

TEST_F(SwWide, FailedAllocationLeavesTheSlotFree) {
  // Far wider than any picture: the surface cannot be had.
  sw_wide_configure(1 << 20, 0);
  sw_wide_set_target(7);
  EXPECT_EQ(g_sw.wide.current, nullptr);
  EXPECT_EQ(g_sw.wide.key, 7);
  sw_wide_clear(7, 0, 4, W);
  sw_wide_clear_margins(7, 0, 4, W, 3);
  EXPECT_EQ(keys_in_use(), 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(g_sw.wide.keys[i], -1);
  sw_draw_flat_rect(0, 0, 4, 4, W);  // nothing to draw into beyond VRAM
  EXPECT_EQ(px(0, 0), W);
}

TEST_F(SwWide, ConfigurationKeepsOrFreesTheSurfaces) {
  struct Case {
    const char* name;
    std::function<void()> change;
    bool kept;
    int width, margin;
  } cases[] = {
      {"same width and margin", [] { sw_wide_configure(400, 40); }, true, 400, 40},
      {"same width, new margin", [] { sw_wide_configure(400, 24); }, true, 400, 24},
      {"new width", [] { sw_wide_configure(416, 48); }, false, 416, 48},
      {"zero width", [] { sw_wide_configure(0, 40); }, false, 0, 0},
      {"negative width", [] { sw_wide_configure(-3, 40); }, false, 0, 0},
      {"new scale", [] { sw_renderer_set_scale(2); }, false, 400, 40},
      {"same scale", [] { sw_renderer_set_scale(1); }, false, 400, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    sw_wide_configure(400, 40);
    sw_wide_set_target(0);
    sw_wide_set_target(320);
    sw_wide_clear(320, 0, 1, W);
    uint16_t* before = g_sw.wide.current;
    c.change();
    EXPECT_EQ(g_sw.wide.width, c.width);
    EXPECT_EQ(g_sw.wide.margin, c.margin);
    EXPECT_EQ(g_sw.wide.key, 320);
    if (c.kept) {
      EXPECT_EQ(g_sw.wide.current, before);
      EXPECT_EQ(sw_wide_find(320), before);
      EXPECT_EQ(spx(320, 0, 0), W);
      EXPECT_EQ(keys_in_use(), 2);
    } else {
      EXPECT_EQ(g_sw.wide.current, nullptr);
      EXPECT_EQ(keys_in_use(), 0);
      for (int i = 0; i < 4; ++i) EXPECT_EQ(g_sw.wide.keys[i], -1);
    }
  }
}

TEST_F(SwWide, ViewTargetAndDisable) {
  sw_wide_set_view(1, 12, 5, 6);
  EXPECT_EQ(g_sw.wide.view_x, 12);
  EXPECT_EQ(g_sw.wide.clip_left, 5);
  EXPECT_EQ(g_sw.wide.clip_right, 6);
  sw_wide_set_view(0, 12, 5, 5);
  EXPECT_EQ(g_sw.wide.view_enable | g_sw.wide.view_x | g_sw.wide.clip_left | g_sw.wide.clip_right, 0);

  sw_wide_set_target(64);  // no width yet: no surface, but the key is taken
  EXPECT_EQ(g_sw.wide.current, nullptr);
  EXPECT_EQ(g_sw.wide.key, 64);
  EXPECT_EQ(keys_in_use(), 0);

  sw_wide_configure(400, 40);
  sw_wide_set_target(320);
  ASSERT_NE(g_sw.wide.current, nullptr);
  sw_wide_disable_target();
  EXPECT_EQ(g_sw.wide.current, nullptr);
  EXPECT_EQ(g_sw.wide.key, 320);
  EXPECT_NE(sw_wide_find(320), nullptr);
}

TEST_F(SwWide, ClearFillsWholeRowsOfTheKeyedSurfaceOnly) {
  struct Case {
    int s, y, h, row_begin, row_end;
  } cases[] = {
      {1, 10, 4, 10, 14}, {2, 10, 4, 20, 28}, {2, -3, 5, 0, 4}, {2, 510, 10, 1020, 1024}, {1, 5, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "scale " << c.s << " y " << c.y << " h " << c.h);
    SetUp();
    sw_renderer_set_scale(c.s);
    sw_wide_configure(40, 4);
    sw_wide_set_target(0);
    uint16_t* current = g_sw.wide.current;
    const uint32_t counter = g_sw.change_counter;
    sw_wide_clear(64, c.y, c.h, 0x1234);
    ASSERT_NE(sw_wide_find(64), nullptr);
    EXPECT_EQ(g_sw.wide.current, current);
    EXPECT_EQ(g_sw.wide.key, 0);
    EXPECT_EQ(g_sw.change_counter, counter);
    EXPECT_TRUE(all_zero(current));
    bool rows_ok = true;
    for (int r = 0; r < rows(); ++r)
      for (int col = 0; col < cols(); ++col)
        rows_ok &= spx(64, col, r) == (r >= c.row_begin && r < c.row_end ? 0x1234 : 0);
    EXPECT_TRUE(rows_ok);
  }
  SetUp();
  sw_wide_clear(0, 0, 4, W);  // no width: no surface
  EXPECT_EQ(keys_in_use(), 0);
}

TEST_F(SwWide, ClearMarginsFillsOnlyTheMarginColumns) {
  struct Range {
    int begin, end;
  };
  struct Case {
    int s, width, margin, flags;
    Range left, right;
  } cases[] = {
      {2, 400, 40, 3, {0, 80}, {720, 800}}, {2, 400, 40, 1, {0, 80}, {0, 0}},
      {1, 400, 40, 2, {0, 0}, {360, 400}},  {1, 400, 0, 3, {0, 0}, {0, 0}},
      {1, 80, 40, 3, {0, 0}, {0, 0}},  // margins would cover the whole width
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "scale " << c.s << " width " << c.width << " margin " << c.margin
                                    << " flags " << c.flags);
    SetUp();
    sw_renderer_set_scale(c.s);
    sw_wide_configure(c.width, c.margin);
    sw_wide_set_target(0);
    sw_wide_clear_margins(320, 2, 3, W, c.flags);
    EXPECT_EQ(g_sw.wide.key, 0);
    EXPECT_EQ(g_sw.wide.current, sw_wide_find(0));
    ASSERT_NE(sw_wide_find(320), nullptr);
    bool ok = true;
    for (int r = 0; r < rows(); ++r)
      for (int col = 0; col < cols(); ++col) {
        const bool in_rows = r >= 2 * c.s && r < 5 * c.s;
        const bool in_cols = (col >= c.left.begin && col < c.left.end) || (col >= c.right.begin && col < c.right.end);
        ok &= spx(320, col, r) == (in_rows && in_cols ? W : 0);
      }
    EXPECT_TRUE(ok);
  }
}

TEST_F(SwWide, WideDisplayRepeatsTheEdgeRowsAndHonoursThePitch) {
  sw_wide_configure(400, 40);
  sw_wide_set_target(0);
  auto row_colour = [](int r) { return rgb5(r & 31, (r >> 5) & 31, 1); };
  for (int r = 0; r < 512; ++r) sw_wide_clear(0, r, 1, row_colour(r));
  auto argb = [](uint16_t p) {
    const uint32_t r = p & 31, g = (p >> 5) & 31, b = (p >> 10) & 31;
    return 0xFF000000u | ((r << 3 | r >> 2) << 16) | ((g << 3 | g >> 2) << 8) | (b << 3 | b >> 2);
  };
  const uint32_t counter = g_sw.change_counter;
  constexpr int kPitch = 410;
  std::vector<uint32_t> out(kPitch * 20, 0x12345678);
  EXPECT_EQ(sw_render_wide_display(out.data(), kPitch * 4, 0, 500, 20), 400 * 20);
  for (int j = 0; j < 20; ++j) {
    const uint32_t want = argb(row_colour(std::min(500 + j, 511)));
    EXPECT_EQ(out[j * kPitch], want) << j;
    EXPECT_EQ(out[j * kPitch + 399], want) << j;
    EXPECT_EQ(out[j * kPitch + 400], 0x12345678u) << j;
  }
  EXPECT_EQ(sw_render_wide_display(out.data(), kPitch * 4, 0, -2, 3), 400 * 3);
  EXPECT_EQ(out[0], argb(row_colour(0)));
  EXPECT_EQ(out[kPitch], argb(row_colour(0)));
  EXPECT_EQ(out[2 * kPitch], argb(row_colour(0)));
  EXPECT_EQ(g_sw.change_counter, counter);

  // Nothing without a surface for the key (none is made), a width or rows.
  EXPECT_EQ(sw_render_wide_display(out.data(), kPitch * 4, 77, 0, 1), 0);
  EXPECT_EQ(sw_wide_find(77), nullptr);
  EXPECT_EQ(sw_render_wide_display(out.data(), kPitch * 4, 0, 0, 0), 0);
  EXPECT_EQ(sw_render_wide_display(out.data(), kPitch * 4, 0, 0, -4), 0);
  sw_wide_configure(0, 0);
  EXPECT_EQ(sw_render_wide_display(out.data(), kPitch * 4, 0, 0, 1), 0);

  // At scale 2 each native row is two output rows of 2 W pixels.
  sw_renderer_set_scale(2);
  sw_wide_configure(400, 40);
  sw_wide_set_target(0);
  sw_wide_clear(0, 1, 1, W);
  std::vector<uint32_t> out2(800 * 4);
  EXPECT_EQ(sw_render_wide_display(out2.data(), 800 * 4, 0, 0, 2), 800 * 4);
  for (int j = 0; j < 4; ++j) EXPECT_EQ(out2[j * 800 + 799], j >= 2 ? 0xFFFFFFFFu : 0xFF000000u) << j;
}

TEST_F(SwWide, DumpFullNeedsRoomForTheWholeSurface) {
  sw_renderer_set_scale(2);
  sw_wide_configure(40, 4);
  sw_wide_set_target(0);
  sw_wide_clear(0, 511, 1, 0x001F);
  const int total = 80 * 1024;
  std::vector<uint32_t> out(total, 0x12345678);
  int w = -7, h = -7;
  EXPECT_EQ(sw_wide_dump_full(out.data(), total - 1, &w, &h, 0), 0);
  EXPECT_EQ(w, -7);
  EXPECT_EQ(h, -7);
  for (uint32_t p : out) ASSERT_EQ(p, 0x12345678u);
  EXPECT_EQ(sw_wide_dump_full(out.data(), total, &w, &h, 99), 0);
  EXPECT_EQ(sw_wide_find(99), nullptr);

  EXPECT_EQ(sw_wide_dump_full(out.data(), total, &w, &h, 0), total);
  EXPECT_EQ(w, 80);
  EXPECT_EQ(h, 1024);
  EXPECT_EQ(out[0], 0xFF000000u);
  EXPECT_EQ(out[total - 1], 0xFFFF0000u);
  EXPECT_EQ(out[total - 2 * 80], 0xFFFF0000u);  // rows 1022 and 1023
  EXPECT_EQ(out[total - 2 * 80 - 1], 0xFF000000u);
  EXPECT_EQ(sw_wide_dump_full(out.data(), total, nullptr, nullptr, 0), total);
}

// Source surface key 0 and current key 320; width 64, margin 8, view shift 2.
class SwWideFeedback : public SwWideTest {
 public:
  static constexpr uint16_t kSrc = rgb5(20, 10, 8), kBg = rgb5(4, 4, 4);
  static constexpr int kSrcX = 5, kSrcY = 3, kDstX = 320, kDstY = 10, kW = 6, kH = 4;

  void prepare(int s) {
    SetUp();
    sw_renderer_set_scale(s);
    sw_wide_configure(64, 8);
    sw_wide_set_view(1, 2, 0, 0);
    sw_wide_set_target(0);
    sw_wide_clear(0, 0, 512, kSrc);
    // One source column of zeros: the pixels under it are left alone.
    for (int r = 0; r < rows(); ++r) spx(0, s * 15 + 1, r) = 0;
    sw_wide_set_target(320);
    sw_wide_clear(320, 0, 512, kBg);
  }
  // The destination rectangle starts at surface column s * 10, row s * 10.
  static bool in_rect(int s, int col, int row) {
    return col >= 10 * s && col < 10 * s + kW * s && row >= kDstY * s && row < kDstY * s + kH * s;
  }
};

TEST_F(SwWideFeedback, CopiesTexelsWithTheBlendBitThroughTheWriteRule) {
  struct Case {
    const char* name;
    int r, g, b, raw, mode;
    uint16_t want;
  } cases[] = {
      {"opaque, neutral", 128, 128, 128, 0, -1, m15(kSrc)},
      {"modulated", 64, 128, 255, 0, -1, m15(rgb5(10, 10, 15))},
      {"raw ignores the colour", 64, 128, 255, 1, -1, m15(kSrc)},
      {"mode 1 adds", 128, 128, 128, 0, 1, m15(rgb5(24, 14, 12))},
      {"mode 2 subtracts", 128, 128, 128, 0, 2, m15(0)},
      {"mode above 3 leaves it unblended", 128, 128, 128, 0, 5, m15(kSrc)},
  };
  for (int s : {1, 2})
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << " at scale " << s);
      prepare(s);
      sw_set_semi_transparency(1, 2);
      const uint32_t counter = g_sw.change_counter;
      sw_wide_feedback_rect(0, kSrcX, kSrcY, kDstX, kDstY, kW, kH, c.r, c.g, c.b, c.raw, c.mode);
      EXPECT_NE(g_sw.change_counter, counter);
      EXPECT_EQ(g_sw.semi_enable, 1);
      EXPECT_EQ(g_sw.semi_mode, 2);
      bool ok = true;
      for (int r = 0; r < rows(); ++r)
        for (int col = 0; col < cols(); ++col) {
          const bool hole = col == 10 * s + 1;
          ok &= spx(320, col, r) == (in_rect(s, col, r) && !hole ? c.want : kBg);
        }
      EXPECT_TRUE(ok);
      EXPECT_EQ(spx(0, s * 15, s * 3), kSrc);  // the source is only read
    }
}

TEST_F(SwWideFeedback, SkipsRowsOutsideTheSourceAndClipsToTheTarget) {
  prepare(1);
  sw_wide_feedback_rect(0, kSrcX, 510, kDstX, 0, kW, 4, 128, 128, 128, 0, -1);
  for (int r = 0; r < 4; ++r) EXPECT_EQ(spx(320, 10, r), r < 2 ? m15(kSrc) : kBg) << r;
  prepare(1);
  sw_set_draw_area(0, 0, 1023, 11);
  sw_wide_feedback_rect(0, kSrcX, kSrcY, kDstX, kDstY, kW, kH, 128, 128, 128, 0, -1);
  for (int r = 10; r < 14; ++r) EXPECT_EQ(spx(320, 10, r), r <= 11 ? m15(kSrc) : kBg) << r;
}

TEST_F(SwWideFeedback, DoesNothingWithoutBothSurfacesOrASize) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    int src_key, w, h;
  } cases[] = {
      {"no current surface", [] { sw_wide_disable_target(); }, 0, kW, kH},
      {"source key without a surface", [] {}, 999, kW, kH},
      {"source is the current surface", [] {}, 320, kW, kH},
      {"no width", [] {}, 0, 0, kH},
      {"no height", [] {}, 0, kW, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    prepare(1);
    c.setup();
    const uint32_t counter = g_sw.change_counter;
    sw_wide_feedback_rect(c.src_key, kSrcX, kSrcY, kDstX, kDstY, c.w, c.h, 128, 128, 128, 0, 1);
    EXPECT_EQ(g_sw.change_counter, counter);
    EXPECT_EQ(sw_wide_find(999), nullptr);
    bool untouched = true;
    for (int r = 0; r < rows(); ++r)
      for (int col = 0; col < cols(); ++col) untouched &= spx(320, col, r) == kBg;
    EXPECT_TRUE(untouched);
  }
}

TEST_F(SwWide, TileDrawsIntoItsBandOfTheCurrentSurfaceOnly) {
  for (int s : {1, 2}) {
    SCOPED_TRACE(s);
    SetUp();
    fill_texture();
    sw_renderer_set_scale(s);
    sw_wide_configure(64, 8);
    sw_wide_set_view(1, 2, 20, 20);  // view clips and the draw area do not apply
    sw_set_draw_area(0, 0, 0, 0);
    sw_wide_set_target(320);
    const uint32_t counter = g_sw.change_counter;
    sw_wide_emit_tile(0, 316, 230, 0, 0, 0, 0, PAGE15_AT_640, 0x808080, 0, 0, 0);
    sw_wide_emit_tile(100, 346, 90, 0, 0, 0, 0, PAGE15_AT_640, 0x808080, 0, 0, 0);
    EXPECT_NE(g_sw.change_counter, counter);
    // Each texel covers s x s pixels; rows past the band are not drawn.
    bool ok = true;
    for (int v = 0; v < 16; ++v)
      for (int u = 0; u < 16; ++u)
        for (int a = 0; a < s; ++a) {
          ok &= spx(320, s * (6 + u) + a, s * (230 + v) + a) == (v < 10 ? texel(u, v) : 0);
          ok &= spx(320, s * (36 + u) + a, s * (90 + v) + a) == (v >= 10 ? texel(u, v) : 0);
        }
    EXPECT_TRUE(ok);
    EXPECT_EQ(surface_box(320), (PixelBox{6 * s, 100 * s, 52 * s, 240 * s}));
    for (int y = 0; y < 512; ++y)
      for (int x = 0; x < 640; ++x) ASSERT_EQ(px(x, y), 0) << x << "," << y;  // VRAM untouched
  }
}

TEST_F(SwWide, TileLeavesItsStateForLaterPrimitives) {
  fill_texture();
  sw_wide_configure(64, 8);
  sw_wide_emit_tile(0, 0, 0, 0, 0, 0, 0, PAGE15_AT_640, 0x204080, 1, 7, 1);  // no current surface
  EXPECT_EQ(g_sw.mod_g, 128);
  EXPECT_EQ(g_sw.raw, 0);
  sw_wide_set_target(0);
  sw_wide_emit_tile(0, 0, 0, 0, 0, 0, 0, PAGE15_AT_640, 0x204080, 1, 7, 1);
  EXPECT_EQ(g_sw.mod_r, 128);
  EXPECT_EQ(g_sw.mod_g, 64);
  EXPECT_EQ(g_sw.mod_b, 32);
  EXPECT_EQ(g_sw.raw, 1);
  EXPECT_EQ(g_sw.semi_enable, 1);
  EXPECT_EQ(g_sw.semi_mode, 3);
  sw_wide_emit_tile(0, 0, 0, 0, 0, 0, 0, PAGE15_AT_640, 0x204080, 0, 0, 0);
  sw_wide_disable_target();
  sw_draw_textured_rect(100, 100, 1, 1, 0, 0, 0, 0, PAGE15_AT_640);  // green halved by the tile's colour
  EXPECT_EQ(px(100, 100), rgb5(1, 1 * 8 >> 4, 3 * 4 >> 4));
}

// Width 100, margin 10, key 64 and view shift 3: VRAM x maps to surface
// column s (x - 51).
class SwWideFanOut : public SwWideTest {
 public:
  void prepare(int s, int left_clip) {
    SetUp();
    fill_texture();
    sw_renderer_set_scale(s);
    sw_wide_configure(100, 10);
    sw_wide_set_view(1, 3, left_clip, 4);
    sw_wide_set_target(64);
  }
};

// Each fills VRAM x 70..79, rows 20..29.
struct Primitive {
  const char* name;
  std::function<void()> draw;
};

const Primitive kPrimitives[] = {
    {"flat triangles",
     [] {
       sw_draw_flat_triangle(70, 20, 80, 20, 70, 30, W);
       sw_draw_flat_triangle(80, 20, 80, 30, 70, 30, W);
     }},
    {"Gouraud triangles",
     [] {
       sw_draw_gouraud_triangle(70, 20, 0xFFFFFF, 80, 20, 0x0000FF, 70, 30, 0xFF0000);
       sw_draw_gouraud_triangle(80, 20, 0xFFFFFF, 80, 30, 0x0000FF, 70, 30, 0xFF0000);
     }},
    {"textured triangles",
     [] {
       sw_draw_textured_triangle(70, 20, 0, 0, 80, 20, 10, 0, 70, 30, 0, 10, 0, 0, PAGE15_AT_640);
       sw_draw_textured_triangle(80, 20, 10, 0, 80, 30, 10, 10, 70, 30, 0, 10, 0, 0, PAGE15_AT_640);
     }},
    {"shaded textured triangles",
     [] {
       sw_draw_shaded_textured_triangle(70, 20, 0, 0, 0x808080, 80, 20, 10, 0, 0x808080, 70, 30, 0, 10,
                                        0x808080, 0, 0, PAGE15_AT_640, 0);
       sw_draw_shaded_textured_triangle(80, 20, 10, 0, 0x808080, 80, 30, 10, 10, 0x808080, 70, 30, 0, 10,
                                        0x808080, 0, 0, PAGE15_AT_640, 0);
     }},
    {"flat rectangle", [] { sw_draw_flat_rect(70, 20, 10, 10, W); }},
    {"textured rectangle", [] { sw_draw_textured_rect(70, 20, 10, 10, 0, 0, 0, 0, PAGE15_AT_640); }},
    {"stretched rectangle", [] { sw_draw_textured_rect_scaled(70, 20, 10, 10, 9, 0, 0, 9, 0, 0, PAGE15_AT_640); }},
    {"lines",
     [] {
       for (int y = 20; y < 30; ++y) sw_draw_line(70, y, 79, y, W);
     }},
    {"Gouraud lines",
     [] {
       for (int y = 20; y < 30; ++y) sw_draw_shaded_line(79, y, 0xFFFFFF, 70, y, 0x0000FF);
     }},
};

TEST_F(SwWideFanOut, PrimitivesLandAtTheMappedColumns) {
  for (int s : {1, 2})
    for (const Primitive& p : kPrimitives) {
      SCOPED_TRACE(testing::Message() << p.name << " at scale " << s);
      prepare(s, 2);
      p.draw();
      EXPECT_EQ(pixel_box(vram, 1024, 0, 0, 200, 100), (PixelBox{70, 20, 80, 30}));
      EXPECT_EQ(surface_box(64), (PixelBox{19 * s, 20 * s, 29 * s, 30 * s}));
    }
}

TEST_F(SwWideFanOut, SurfaceIsClippedByTheViewAndTheDrawAreaRowsAndMarksNoRow) {
  for (int s : {1, 2})
    for (const Primitive& p : kPrimitives) {
      SCOPED_TRACE(testing::Message() << p.name << " at scale " << s);
      prepare(s, 20);
      // The draw area keeps the primitive out of VRAM; only its rows clip
      // the surface.
      sw_set_draw_area(0, 22, 9, 25);
      gpu_vram_dirty_set_tracking(1);
      gpu_vram_dirty_clear();
      p.draw();
      EXPECT_EQ(pixel_box(vram, 1024, 0, 0, 200, 100), PixelBox{});
      for (int row = 0; row < 512; ++row) ASSERT_FALSE(row_dirty(row)) << row;
      EXPECT_EQ(surface_box(64), (PixelBox{20 * s, 22 * s, 29 * s, 26 * s}));
    }
}

// Flat rectangle (x, 4, w, 2) under each stretch setting: its left surface
// column and width.
TEST_F(SwWide, BackdropStretchMovesBothEdges) {
  struct Case {
    const char* name;
    int s, width, margin, key, view_x, pct, on, backdrop, x, w;
    int left, cols;
  } cases[] = {
      // N = 320, centre 160, factor 1.25.
      {"automatic factor", 1, 400, 40, 0, 0, 0, 1, 1, 100, 40, 125, 50},
      {"halves away from zero", 1, 400, 40, 0, 0, 0, 1, 1, 2, 160, 2, 201},
      {"halves away from zero at scale 2", 2, 400, 40, 0, 0, 0, 1, 1, 2, 160, 4, 402},
      {"after the view shift", 1, 400, 40, 0, 5, 0, 1, 1, 100, 40, 130, 50},
      // Centre 480.
      {"percent", 2, 400, 40, 320, 0, 150, 1, 1, 400, 20, 160, 60},
      {"percent below 100", 1, 400, 40, 0, 0, 50, 1, 3, 100, 40, 170, 20},
      {"stretch off", 1, 400, 40, 0, 0, 0, 0, 1, 100, 40, 140, 40},
      {"not a backdrop", 1, 400, 40, 0, 0, 0, 1, 0, 100, 40, 140, 40},
      {"no 4:3 area", 1, 80, 40, 0, 0, 0, 1, 1, 10, 20, 50, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    sw_renderer_set_scale(c.s);
    sw_wide_configure(c.width, c.margin);
    sw_wide_set_view(1, c.view_x, 0, 0);
    sw_wide_set_target(c.key);
    g_ws_bd_stretch_on = c.on;
    g_ws_bd_stretch_pct = c.pct;
    gpu_ws_backdrop_answer_for_test(c.backdrop);
    sw_draw_flat_rect(c.x, 4, c.w, 2, W);
    EXPECT_EQ(surface_box(c.key), (PixelBox{c.left, 4 * c.s, c.left + c.cols, 6 * c.s}));
    EXPECT_EQ(pixel_box(vram, 1024, 0, 0, 1024, 8), (PixelBox{c.x, 4, c.x + c.w, 6}));
  }
}

// Width 400, margin 40, key 0 under the backdrop: stretch centre 160.
class SwWideBackdrop : public SwWideTest {
 public:
  void prepare(int s, int pct) {
    SetUp();
    fill_texture();
    sw_renderer_set_scale(s);
    sw_wide_configure(400, 40);
    sw_wide_set_target(0);
    g_ws_bd_stretch_pct = pct;
    gpu_ws_backdrop_answer_for_test(1);
  }
};

TEST_F(SwWideBackdrop, TrianglesStretchButNotWithPrecisePositionsAndLinesNever) {
  prepare(1, 0);
  sw_draw_flat_triangle(100, 4, 140, 4, 100, 14, W);
  EXPECT_EQ(surface_box(0), (PixelBox{125, 4, 175, 14}));

  prepare(2, 0);
  sw_wide_set_view(1, 3, 0, 0);
  // 100.5, 140.5 and 4, 14 pixels: at scale 2 they are 201, 281 and 8, 28.
  sw_set_precise_triangle(1, 201 << 15, 8 << 15, 281 << 15, 8 << 15, 201 << 15, 28 << 15);
  sw_draw_flat_triangle(100, 4, 140, 4, 100, 14, W);
  EXPECT_EQ(surface_box(0), (PixelBox{86 + 201, 8, 86 + 281, 28}));
  EXPECT_EQ(g_sw.precise, 0);

  prepare(1, 0);
  sw_draw_line(100, 4, 139, 4, W);
  EXPECT_EQ(surface_box(0), (PixelBox{140, 4, 180, 5}));
}

TEST_F(SwWideBackdrop, TexturedRectangleSpreadsItsTexelsOverTheStretchedWidth) {
  for (int s : {1, 2}) {
    SCOPED_TRACE(s);
    // Factor 2: the edges 160 and 176 go to 160 and 192, columns s * 200 on.
    prepare(s, 200);
    sw_draw_textured_rect(160, 0, 16, 16, 0, 0, 0, 0, PAGE15_AT_640);
    EXPECT_EQ(surface_box(0), (PixelBox{200 * s, 0, 232 * s, 16 * s}));
    bool ok = true;
    for (int i = 0; i < 16 * s; ++i)
      for (int m = 0; m < 32 * s; ++m) ok &= spx(0, 200 * s + m, i) == texel(m / (2 * s), i / s);
    EXPECT_TRUE(ok);
  }
}

TEST_F(SwWide, FlatRectangleOverThe43AreaSpansTheSurface) {
  struct Case {
    const char* name;
    int x, w, backdrop;
    int left, right;  // surface columns at scale 1
  } cases[] = {
      {"exactly the 4:3 area", 64, 80, 0, 0, 100},
      {"from left of it", 50, 100, 0, 0, 100},
      {"also as a backdrop", 64, 80, 1, 0, 100},
      {"one column short", 64, 79, 0, 10, 89},
      {"from inside it", 65, 200, 0, 11, 100},
  };
  for (int s : {1, 2})
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << " at scale " << s);
      SetUp();
      sw_renderer_set_scale(s);
      sw_wide_configure(100, 10);
      sw_wide_set_target(64);
      gpu_ws_backdrop_answer_for_test(c.backdrop);
      sw_draw_flat_rect(c.x, 2, c.w, 2, W);
      EXPECT_EQ(surface_box(64), (PixelBox{c.left * s, 2 * s, c.right * s, 4 * s}));
    }
}

TEST_F(SwWide, ChangeCounterMovesForTileAndFeedbackOnly) {
  struct Case {
    const char* name;
    std::function<void()> op;
    bool moves;
  } cases[] = {
      {"clear", [] { sw_wide_clear(0, 0, 4, W); }, false},
      {"clear margins", [] { sw_wide_clear_margins(0, 0, 4, W, 3); }, false},
      {"display output",
       [] {
         std::vector<uint32_t> out(64 * 2);
         sw_render_wide_display(out.data(), 64 * 4, 0, 0, 2);
       },
       false},
      {"dump",
       [] {
         std::vector<uint32_t> out(64 * 512);
         sw_wide_dump_full(out.data(), 64 * 512, nullptr, nullptr, 0);
       },
       false},
      {"configure, view and target", [] {
         sw_wide_configure(64, 4);
         sw_wide_set_view(1, 1, 1, 1);
         sw_wide_set_target(320);
       }, false},
      {"feedback rectangle", [] { sw_wide_feedback_rect(0, 0, 0, 320, 0, 4, 4, 128, 128, 128, 0, -1); }, true},
      {"tile", [] { sw_wide_emit_tile(0, 320, 0, 0, 0, 0, 0, PAGE15_AT_640, 0x808080, 0, 0, 0); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    sw_wide_configure(64, 8);
    sw_wide_set_target(0);
    sw_wide_clear(0, 0, 512, W);
    sw_wide_set_target(320);
    const uint32_t counter = g_sw.change_counter;
    c.op();
    EXPECT_EQ(g_sw.change_counter != counter, c.moves);
  }
}

TEST_F(SwWide, FlatRectangleRepeatsAreNotSkippedWhileASurfaceIsCurrent) {
  sw_wide_configure(64, 8);
  sw_wide_set_target(0);
  uint64_t before[2], after[2];
  sw_flat_rect_repeat_stats(before);
  for (int i = 0; i < 3; ++i) sw_draw_flat_rect(10, 20, 4, 3, W);
  sw_flat_rect_repeat_stats(after);
  EXPECT_EQ(after[0] - before[0], 3u);
  EXPECT_EQ(after[1] - before[1], 0u);
  sw_wide_disable_target();
  for (int i = 0; i < 3; ++i) sw_draw_flat_rect(10, 20, 4, 3, W);
  sw_flat_rect_repeat_stats(before);
  EXPECT_EQ(before[1] - after[1], 1u);
}

}  // namespace
