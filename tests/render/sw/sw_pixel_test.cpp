#include <iterator>
#include <random>

#include "render/sw/sw_internal.h"
#include "render/sw/sw_spans.h"
#include "sw_test_util.h"

namespace {

using SwPixel = SwTest;


TEST_F(SwPixel, SemiTransparencyModes) {
  struct Case {
    int mode;
    uint16_t dst, src, want;
  } cases[] = {
      {0, rgb5(1, 10, 31), rgb5(0, 20, 31), rgb5(0, 15, 31)},
      {0, rgb5(1, 0, 0), 0, 0},  // the average truncates
      {1, rgb5(20, 5, 0), rgb5(20, 5, 31), rgb5(31, 10, 31)},
      {2, rgb5(20, 5, 3), rgb5(10, 6, 3), rgb5(10, 0, 0)},
      {3, 0, 0x7FFF, rgb5(7, 7, 7)},
      {3, rgb5(30, 1, 0), rgb5(8, 31, 3), rgb5(31, 8, 0)},
      {1, m15(rgb5(1, 1, 1)), rgb5(1, 1, 1), rgb5(2, 2, 2)},  // result bit 15 clear
  };
  for (const Case& c : cases) {
    px(0, 0) = c.dst;
    sw_set_semi_transparency(1, c.mode);
    sw_draw_flat_rect(0, 0, 1, 1, c.src);
    EXPECT_EQ(px(0, 0), c.want) << "mode " << c.mode << " dst " << c.dst << " src " << c.src;
  }
  // Every untextured pixel blends, and set-mask marks it.
  px(0, 0) = rgb5(4, 4, 4);
  sw_set_semi_transparency(1, 0);
  sw_set_mask_bits(1, 0);
  sw_draw_flat_rect(0, 0, 1, 1, rgb5(8, 8, 8));
  EXPECT_EQ(px(0, 0), m15(rgb5(6, 6, 6)));
}

// The eight-pixel blend works all channels of a halfword at once; a carry
// or borrow between channels shows against the pixel rule: every
// destination against sources at each channel's ends and between.
TEST(SwSpans, EightPixelBlendEqualsThePixelRule) {
  std::vector<uint16_t> sources;
  for (const int r : {0, 1, 15, 16, 30, 31})
    for (const int g : {0, 1, 16, 31})
      for (const int b : {0, 3, 17, 31}) sources.push_back(uint16_t(r | g << 5 | b << 10 | (r & 1) << 15));
  const auto check = [&](auto mode_c, uint16_t (*rule)(uint16_t, uint16_t)) {
    constexpr int Mode = decltype(mode_c)::value;
    for (uint32_t d0 = 0; d0 < 0x10000; d0 += 8)
      for (const uint16_t s : sources) {
        sw_spans::v8u d, sv = sw_spans::v8u{} + s;
        for (int i = 0; i < 8; ++i) d[i] = uint16_t(d0 + i);
        const sw_spans::v8u got = sw_spans::blend8<Mode>(d, sv);
        for (int i = 0; i < 8; ++i)
          if (got[i] != rule(d[i], s)) {
            ADD_FAILURE() << "mode " << Mode << " dst " << d[i] << " src " << s << ": " << got[i] << ", want "
                          << rule(d[i], s);
            return;
          }
      }
  };
  check(std::integral_constant<int, 0>{}, sw_blend_mode<0>);
  check(std::integral_constant<int, 1>{}, sw_blend_mode<1>);
  check(std::integral_constant<int, 2>{}, sw_blend_mode<2>);
  check(std::integral_constant<int, 3>{}, sw_blend_mode<3>);
}

// The eight-pixel modulation takes green and blue from the high halves of
// products: every texel, each lane with its own factors (as shaded pixels
// have), at the factors' ends, around 128 and where a product first
// reaches the clamp.
TEST(SwSpans, EightPixelModulationEqualsThePixelRule) {
  const int factors[] = {0, 1, 2, 63, 64, 127, 128, 129, 131, 132, 200, 254, 255};
  constexpr int kFactors = int(std::size(factors));
  for (int rot = 0; rot < kFactors; ++rot)
    for (uint32_t t0 = 0; t0 < 0x10000; t0 += 8) {
      sw_spans::v8s t, kr, kg16, kb;
      int f[8][3];
      for (int i = 0; i < 8; ++i) {
        t[i] = int16_t(t0 + uint32_t(i));
        for (int k = 0; k < 3; ++k) f[i][k] = factors[(rot + i * (k + 1) + k * 5) % kFactors];
        kr[i] = int16_t(f[i][0]);
        kg16[i] = int16_t(f[i][1] * 16);
        kb[i] = int16_t(f[i][2]);
      }
      const sw_spans::v8s got = sw_spans::modulate8(t, kr, kg16, kb);
      for (int i = 0; i < 8; ++i) {
        const uint16_t want = sw_modulate(uint16_t(t[i]), f[i][0], f[i][1], f[i][2]);
        if (uint16_t(got[i]) != want) {
          ADD_FAILURE() << "texel " << uint16_t(t[i]) << " factors " << f[i][0] << ", " << f[i][1] << ", " << f[i][2]
                        << ": " << uint16_t(got[i]) << ", want " << want;
          return;
        }
      }
    }
}

TEST_F(SwPixel, CheckMaskProtectsEveryPrimitive) {
  sw_set_mask_bits(0, 1);
  for (int x = 0; x < 8; ++x) px(x, 0) = 0x8000;
  px(64, 0) = 0x7FFF;  // texel
  sw_draw_flat_rect(0, 0, 8, 1, 0x1F);
  sw_draw_flat_triangle(0, 0, 8, 0, 0, 1, 0x1F);
  sw_draw_gouraud_triangle(0, 0, 0xFF, 8, 0, 0xFF, 0, 1, 0xFF);
  sw_draw_textured_rect(0, 0, 8, 1, 0, 0, 0, 0, PAGE15);
  sw_draw_textured_triangle(0, 0, 0, 0, 8, 0, 0, 0, 0, 1, 0, 0, 0, 0, PAGE15);
  sw_draw_line(0, 0, 7, 0, 0x1F);
  for (int x = 0; x < 8; ++x) EXPECT_EQ(px(x, 0), 0x8000) << x;
}

TEST_F(SwPixel, TexturedWriteRule) {
  struct Case {
    const char* what;
    int semi, mode, set_mask, raw, mr, mg, mb;
    uint16_t texel, dst, want;
  } cases[] = {
      {"transparent texel", 1, 1, 1, 1, 128, 128, 128, 0x0000, 0x1111, 0x1111},
      {"black with bit 15 is drawn", 0, 0, 0, 0, 128, 128, 128, 0x8000, 0x1111, 0x8000},
      {"black with bit 15 blends", 1, 1, 0, 0, 128, 128, 128, 0x8000, 0x1111, 0x9111},
      {"set-mask on a raw texel", 0, 0, 1, 1, 128, 128, 128, 0x1234, 0, 0x9234},
      {"raw keeps bit 15", 0, 0, 0, 1, 0, 0, 0, 0x9234, 0, 0x9234},
      {"neutral modulation", 0, 0, 0, 0, 128, 128, 128, 0x9234, 0, 0x9234},
      {"no bit 15, no blend", 1, 1, 0, 0, 128, 128, 128, 0x1234, 0x7FFF, 0x1234},
      {"modulation saturates", 0, 0, 0, 0, 255, 0, 128, rgb5(10, 31, 7), 0, rgb5(19, 0, 7)},
      {"modulation clamps to 31", 0, 0, 0, 0, 255, 255, 255, rgb5(20, 17, 16), 0,
       rgb5(31, 31, 31)},
      {"blend uses the modulated colour", 1, 0, 0, 0, 64, 64, 64, m15(rgb5(20, 20, 20)),
       rgb5(0, 2, 4), m15(rgb5(5, 6, 7))},
  };
  for (const Case& c : cases) {
    px(0, 0) = c.dst;
    px(64, 0) = c.texel;
    sw_set_semi_transparency(c.semi, c.mode);
    sw_set_mask_bits(c.set_mask, 0);
    sw_set_color_modulation(c.mr, c.mg, c.mb, c.raw);
    sw_draw_textured_rect(0, 0, 1, 1, 0, 0, 0, 0, PAGE15);
    EXPECT_EQ(px(0, 0), c.want) << c.what;
  }
}

TEST_F(SwPixel, TextureWindowReplacesMaskedBits) {
  px(64 + 0x57, 0) = 0x0ABC;
  px(64 + 0x47, 0) = 0x0DEF;
  sw_set_texture_window(0x1F | (0x0A << 10));
  sw_draw_textured_rect(0, 0, 1, 1, 0x47, 0, 0, 0, PAGE15);
  EXPECT_EQ(px(0, 0), 0x0ABC);
  // Window in v: mask 0x01 with offset 1 forces bit 3 of v.
  px(64 + 1, 8 + 2) = 0x0123;
  sw_set_texture_window((1 << 5) | (1 << 15));
  sw_draw_textured_rect(1, 0, 1, 1, 1, 2, 0, 0, PAGE15);
  EXPECT_EQ(px(1, 0), 0x0123);
}

TEST_F(SwPixel, ClutLookups) {
  // 4-bit page at x base 128: nibbles of one VRAM word, CLUT at (1008, 5).
  px(128, 0) = 0xFEDC;
  for (int i = 0; i < 16; ++i) px(1008 + i, 5) = uint16_t(0x100 + i);
  sw_draw_textured_rect(0, 10, 4, 1, 0, 0, 1008, 5, 2);
  expect_region(0, 10, 4, 1, {0x10C, 0x10D, 0x10E, 0x10F});  // index 15 reads column 1023
  // 8-bit page: bytes of one word, CLUT at (0, 6).
  px(128, 1) = 0xAB12;
  px(0x12, 6) = 0x0312;
  px(0xAB, 6) = 0x03AB;
  sw_draw_textured_rect(0, 11, 2, 1, 0, 1, 0, 6, 0x80 | 2);
  expect_region(0, 11, 2, 1, {0x0312, 0x03AB});
  // 15-bit page in the lower half (page bit 4): rows 256 + v; depth 3 is direct too.
  px(64 + 2, 256 + 3) = 0x4321;
  sw_draw_textured_rect(0, 12, 1, 1, 2, 3, 0, 0, 0x180 | 0x10 | 1);
  EXPECT_EQ(px(0, 12), 0x4321);
  // A CLUT entry of 0 is transparent.
  px(1008 + 0xC, 5) = 0;
  px(0, 13) = 0x5555;
  sw_draw_textured_rect(0, 13, 1, 1, 0, 0, 1008, 5, 2);
  EXPECT_EQ(px(0, 13), 0x5555);
}

TEST_F(SwPixel, BilinearFilter) {
  const SwTexture tex = sw_texture(PAGE15, 0, 0);
  struct Case {
    const char* what;
    uint16_t t43, t53;  // texels at (4,3) and (5,3)
    float u, v;
    uint16_t want;
  } cases[] = {
      {"texel centre", rgb5(21, 0, 1), m15(rgb5(10, 3, 0)), 5.5f, 3.5f, m15(rgb5(10, 3, 0))},
      {"left edge averages", rgb5(21, 0, 1), rgb5(10, 3, 0), 5.0f, 3.5f, rgb5(15, 1, 0)},
      {"transparent neighbour ignored", 0, rgb5(10, 3, 0), 5.0f, 3.5f, rgb5(10, 3, 0)},
      {"transparent base", rgb5(21, 0, 1), 0, 5.0f, 3.5f, 0},
      {"half the weight has bit 15", rgb5(21, 0, 1), m15(rgb5(10, 3, 0)), 5.0f, 3.5f,
       m15(rgb5(15, 1, 0))},
      {"a quarter of the weight with bit 15 is not enough", m15(rgb5(20, 0, 0)), rgb5(0, 0, 1),
       5.25f, 3.5f, rgb5(5, 0, 0)},
  };
  for (const Case& c : cases) {
    std::memset(vram, 0, sizeof vram);
    px(64 + 4, 3) = c.t43;
    px(64 + 5, 3) = c.t53;
    EXPECT_EQ(sw_texel_fetch_bilinear(tex, c.u, c.v), c.want) << c.what;
  }
}

// Filtered CLUT texels equal the same colours filtered from a 15-bit page,
// for CLUTs that run to the end of their VRAM row and ones whose indices
// wrap to its start; one point at a time and in runs longer than a group.
TEST_F(SwPixel, BilinearClutTexelsMatchTheirColoursDrawnDirect) {
  struct Case {
    int depth;  // 0: 4-bit, 1: 8-bit
    int clut_x;
  } cases[] = {{0, 0}, {0, 1008}, {0, 1020}, {1, 768}, {1, 900}};
  std::mt19937 rng(77);
  constexpr int kClutY = 300;
  const SwTexture direct = sw_texture(0x100 | 8, 0, 0);  // 15-bit, x base 512
  for (const Case& c : cases) {
    std::memset(vram, 0, sizeof vram);
    // Colours with some transparent entries and some with bit 15.
    for (int x = 0; x < 1024; ++x) {
      const uint32_t r = rng();
      px(x, kClutY) = (r & 7) == 0 ? 0 : uint16_t(r >> 8) & ((r & 8) ? 0xFFFF : 0x7FFF);
    }
    const int bits = c.depth == 0 ? 4 : 8, per_word = 16 / bits;
    for (int v = 0; v < 256; ++v)
      for (int u = 0; u < 256; ++u) {
        const int index = int(rng() & ((1u << bits) - 1));
        px(u / per_word, v) |= uint16_t(index << ((u % per_word) * bits));
        px(512 + u, v) = px((c.clut_x + index) & 1023, kClutY);
      }
    const SwTexture clut = sw_texture(c.depth == 0 ? 0 : 0x80, c.clut_x, kClutY);
    std::uniform_real_distribution<float> coord(-2.0f, 258.0f);
    for (int i = 0; i < 400; ++i) {
      const float u = coord(rng), v = coord(rng);
      ASSERT_EQ(sw_texel_fetch_bilinear(clut, u, v), sw_texel_fetch_bilinear(direct, u, v))
          << "depth " << c.depth << " clut_x " << c.clut_x << " at " << u << "," << v;
    }
    float us[150], vs[150];
    for (int i = 0; i < 150; ++i) us[i] = coord(rng), vs[i] = coord(rng);
    uint16_t got[150], want[150];
    sw_texels_fetch_bilinear(clut, us, vs, 0.25f, 150, got);
    sw_texels_fetch_bilinear(direct, us, vs, 0.25f, 150, want);
    for (int i = 0; i < 150; ++i)
      ASSERT_EQ(got[i], want[i]) << "depth " << c.depth << " clut_x " << c.clut_x << " run point " << i;
  }
}

TEST_F(SwPixel, BilinearClampBoxKeepsNeighboursInside) {
  const SwTexture tex = sw_texture(PAGE15, 0, 0);
  px(64 + 3, 0) = rgb5(31, 0, 0);
  px(64 + 4, 0) = rgb5(1, 0, 0);
  EXPECT_EQ(sw_texel_fetch_bilinear(tex, 4.0f, 0.5f), rgb5(16, 0, 0));
  sw_set_uv_limits(4, 5, 0, 255);
  EXPECT_EQ(sw_texel_fetch_bilinear(tex, 4.0f, 0.5f), rgb5(1, 0, 0));
  // A texture window turns clamping off.
  sw_set_texture_window(0x01 | (0x00 << 10));
  px(64 + 2, 0) = rgb5(31, 0, 0);  // u 3 with bit 3 forced to 0 stays 3
  EXPECT_EQ(sw_texel_fetch_bilinear(tex, 4.0f, 0.5f), rgb5(16, 0, 0));
}

TEST_F(SwPixel, FilteredRectanglesSetTheClampBox) {
  sw_set_texture_filter(1);
  struct Case {
    int u, v, w, h, umin, umax, vmin, vmax;
  } cases[] = {{10, 20, 4, 2, 10, 13, 20, 21}, {250, 0, 10, 1, 0, 255, 0, 0}, {0, 255, 1, 1, 0, 0, 255, 255}};
  for (const Case& c : cases) {
    sw_draw_textured_rect(0, 0, c.w, c.h, c.u, c.v, 0, 0, PAGE15);
    EXPECT_EQ(g_sw.uv_umin, c.umin);
    EXPECT_EQ(g_sw.uv_umax, c.umax);
    EXPECT_EQ(g_sw.uv_vmin, c.vmin);
    EXPECT_EQ(g_sw.uv_vmax, c.vmax);
  }
  // Reversed stretched range: 16 down to 0 keeps 1..16.
  sw_draw_textured_rect_scaled(0, 0, 16, 1, 16, 0, 0, 1, 0, 0, PAGE15);
  EXPECT_EQ(g_sw.uv_umin, 1);
  EXPECT_EQ(g_sw.uv_umax, 16);
}

}  // namespace

namespace {

TEST_F(SwTest, FilteredPrimitivesSampleInsideTheirClampBox) {
  constexpr uint16_t PAGE15 = 0x100 | 1;
  px(64 + 4, 0) = rgb5(31, 0, 0);
  px(64 + 5, 0) = rgb5(1, 0, 0);
  px(64 + 6, 0) = rgb5(31, 0, 0);
  px(64 + 5, 1) = rgb5(0, 31, 0);
  sw_set_texture_filter(1);
  // At scale 1 the sample sits at u + 0.484375 and the rectangle's box
  // (5..5, 0..0) keeps the neighbours out: the texel itself.
  sw_draw_textured_rect(0, 0, 1, 1, 5, 0, 0, 0, PAGE15);
  EXPECT_EQ(px(0, 0), rgb5(1, 0, 0));
  // At scale 2 the copy samples u + j / 2 + 0.234375. Box u 4..5, v 0..0.
  sw_renderer_set_scale(2);
  sw_draw_textured_rect(0, 0, 2, 1, 4, 0, 0, 0, PAGE15);
  const uint16_t* c = g_sw.scaled;
  EXPECT_EQ(c[0], rgb5(31, 0, 0));  // u 4.234375: left neighbour 3 clamped to 4
  EXPECT_EQ(c[1], rgb5(23, 0, 0));  // u 4.734375: (196 * 31 + 60 * 1) / 256
  EXPECT_EQ(c[3], rgb5(1, 0, 0));   // u 5.734375: right neighbour 6 clamped to 5
  // A texture window turns clamping off: the right neighbour 6 counts.
  sw_set_texture_window(0x10);  // mask x bit 4 (u bit 7), offset 0: u 4..6 unchanged
  sw_draw_textured_rect(0, 0, 2, 1, 4, 0, 0, 0, PAGE15);
  EXPECT_EQ(c[3], rgb5(8, 0, 0));  // (196 * 1 + 60 * 31) / 256
  // Faithful authority turns the filter off: texels exactly.
  sw_set_texture_window(0);
  sw_set_faithful_authority(1);
  sw_draw_textured_rect(2, 0, 1, 2, 5, 0, 0, 0, PAGE15);
  EXPECT_EQ(px(2, 0), rgb5(1, 0, 0));
  EXPECT_EQ(px(2, 1), rgb5(0, 31, 0));
}

}  // namespace
